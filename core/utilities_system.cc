// Time, sleep, IPv4 address, network interface and version-text helpers.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>

#include "core/utilities.h"

// Splits the delay into whole seconds and nanoseconds for nanosleep, e.g. 2500 ms becomes {2,
// 500000000}. The remaining time is not asked for, so a signal ends the sleep early and nanosleep
// returns -1.
int CUtilities::SleepMs(int ms) {
    if (ms < 0) {
        errno = EINVAL;
        return -1;
    }
    timespec request{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    return nanosleep(&request, nullptr);
}

// Wall-clock milliseconds since the epoch, so it jumps when the system time is set. GetMonotonicMs
// below is the one to use for intervals.
int64_t CUtilities::GetTickCountMs() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

int64_t CUtilities::GetMonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Leaves *out unchanged when out is null or localtime_r fails.
void CUtilities::GetLocalTime(struct tm* out) {
    if (out == nullptr) return;
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr) *out = local;
}

// A zero start or a zero duration counts as not set and never elapses. With start 100 and seconds
// 30, the result turns true once time() reaches 130.
bool CUtilities::IsTimeElapsed(const time_t* start, const time_t* seconds) {
    if (start == nullptr || seconds == nullptr || *start == 0 || *seconds == 0) return false;
    return time(nullptr) >= *start + *seconds;
}

uint32_t CUtilities::TextToIPv4(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return 0;
    return address.s_addr;
}

uint32_t CUtilities::WideToIPv4(const std::wstring& text) {
    return TextToIPv4(WideToMultiByte(text));
}

uint32_t CUtilities::ResolveHostIPv4(const std::string& host) {
    // Names of fewer than two characters give 0 without a lookup.
    if (host.size() < 2) return 0;
    // A dotted address that does not parse gives 0, not the all-ones broadcast address.
    if (!std::isalpha(static_cast<unsigned char>(host[0]))) return TextToIPv4(host);
    // A name that starts with a letter goes to the resolver, limited to IPv4 stream results. Only
    // the first result is used.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return 0;
    uint32_t address = 0;
    if (result->ai_family == AF_INET && result->ai_addr != nullptr) {
        address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    }
    // The address is copied out of the result list before the list is freed.
    freeaddrinfo(result);
    return address;
}

int CUtilities::GetNetworkInterfaces(std::multimap<std::string, InterfaceAddressInfo>& out) {
    out.clear();
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0) return 0;
    // The unique_ptr frees the list once ListNetworkInterfaces returns, even when it throws.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(first, &freeifaddrs);
    return ListNetworkInterfaces(list.get(), out);
}

// A first pass collects every IPv4 and IPv6 address and the first usable hardware address of each
// interface name. A second pass attaches those hardware addresses to the collected entries.
int CUtilities::ListNetworkInterfaces(const ifaddrs* first,
                                      std::multimap<std::string, InterfaceAddressInfo>& out) {
    out.clear();
    std::map<std::string, std::string> macs;
    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
        int family = entry->ifa_addr->sa_family;
        char text[INET6_ADDRSTRLEN] = {};
        if (family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (in->sin_addr.s_addr == 0) continue;
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            out.emplace(entry->ifa_name, InterfaceAddressInfo{AF_INET, text, ""});
        } else if (family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) continue;
            out.emplace(entry->ifa_name, InterfaceAddressInfo{AF_INET6, text, ""});
        } else if (family == AF_PACKET && macs.count(entry->ifa_name) == 0) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            // Only 6-byte hardware addresses are used, written as 12 lowercase hex digits plus the
            // terminator.
            if (ll->sll_halen != 6) continue;
            const unsigned char* b = ll->sll_addr;
            // An all-zero hardware address, as a loopback interface has, counts as none.
            if ((b[0] | b[1] | b[2] | b[3] | b[4] | b[5]) == 0) continue;
            char mac[13];
            std::snprintf(mac, sizeof mac, "%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
                          b[4], b[5]);
            macs[entry->ifa_name] = mac;
        }
    }
    // Once any interface has a hardware address, entries of interfaces without one are erased.
    // When none has one, every address stays with an empty MAC.
    if (!macs.empty()) {
        for (auto it = out.begin(); it != out.end();) {
            auto mac = macs.find(it->first);
            if (mac == macs.end()) {
                it = out.erase(it);
            } else {
                it->second.m_strMac = mac->second;
                ++it;
            }
        }
    }
    return static_cast<int>(out.size());
}

namespace {

// A non-empty run of ASCII digits that fits an int.
bool ReadDigitRun(const std::string& text, int* value) {
    // Returns false and leaves *value unchanged on failure. Checking after each digit keeps v at
    // most INT_MAX before the next multiply, so "2147483648" fails on its last digit.
    if (!CUtilities::IsDigitString(text)) return false;
    long long v = 0;
    for (char c : text) {
        v = v * 10 + (c - '0');
        if (v > INT_MAX) return false;
    }
    *value = static_cast<int>(v);
    return true;
}

}  // namespace

bool CUtilities::ParseVersionText(std::string& text, bool* shortForm, int* major, int* minor,
                                  int* patch, char* kind) {
    // Fewer than 5 characters or a null output gives false. Fewer than two dot-separated pieces
    // gives true with nothing written.
    if (text.size() < 5 || shortForm == nullptr || major == nullptr || minor == nullptr ||
        patch == nullptr) {
        return false;
    }
    std::vector<std::string> pieces;
    SplitString(text, ".", pieces);
    if (pieces.size() < 2) return true;
    if (pieces.size() == 2) {
        // Two-piece short form: the major is taken from the first character alone. A letter is
        // rewritten in text, e.g. 'a' becomes 'A' (65) minus 16, which is 49, the character '1',
        // so major is 1 and kind is 'T'.
        if (std::isalpha(static_cast<unsigned char>(text[0]))) {
            text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])) - 16);
            if (kind) *kind = 'T';
        } else if (kind) {
            *kind = 'R';
        }
        *major = text[0] - '0';
        *shortForm = true;
        return true;
    }
    const std::string& first = pieces[0];
    if (first.empty()) return false;
    bool lettered = std::isalpha(static_cast<unsigned char>(first[0])) != 0;
    // A leading letter becomes the kind in uppercase, and the digits after it form the major. For
    // "v2.10.3" this gives kind 'V', 2, 10 and 3, and text becomes "2.10.3". Pieces after the
    // third are ignored.
    if (lettered) {
        if (kind) *kind = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
        if (!ReadDigitRun(first.substr(1), major)) return false;
    } else if (!ReadDigitRun(first, major)) {
        return false;
    }
    if (!ReadDigitRun(pieces[1], minor) || !ReadDigitRun(pieces[2], patch)) return false;
    // The letter is removed only after all three numbers were read, so a failed parse leaves text
    // as given, although major or minor may already be written.
    if (lettered) text.erase(0, 1);
    *shortForm = false;
    return true;
}

bool CUtilities::IsDigitString(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Without leadingOnly every whitespace character goes, inner ones too: "a b\t c" becomes "abc".
void CUtilities::RemoveWhiteSpace(std::string& text, bool leadingOnly) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    if (leadingOnly) {
        size_t first = 0;
        while (first < text.size() && blank(text[first])) ++first;
        text.erase(0, first);
        return;
    }
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (!blank(c)) out += c;
    }
    text.swap(out);
}
