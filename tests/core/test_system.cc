/*
 * Checks the CUtilities system helpers: sleeping, wall and monotonic clocks, IPv4 conversion and
 * name resolution, interface listing, version parsing, and digit and whitespace tests.
 * InterfaceList chains ifaddrs entries in memory so that ListNetworkInterfaces sees chosen input,
 * and ListOf flattens the result into an order-free set for comparison. GetNetworkInterfaces runs
 * against the machine's own interfaces, where only the shape of each entry can be asserted.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <set>
#include <utility>

#include "core/utilities.h"

namespace {

// SleepMs returns 0 after at least the requested time has passed on the steady clock, and -1 for a
// negative duration.
TEST(Sleep, SleepsAndRefusesNegative) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CUtilities::SleepMs(30), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(CUtilities::SleepMs(-1), -1);
}

TEST(Clock, TickCountIsWallClockMilliseconds) {
    int64_t ms = CUtilities::GetTickCountMs();
    // Dividing by 1000 drops the milliseconds, so 1700000000123 becomes 1700000000 and can be
    // compared with time(); the 2-second margin covers a second boundary passing between the two
    // calls.
    EXPECT_NEAR(static_cast<double>(ms / 1000), static_cast<double>(time(nullptr)), 2.0);
    int64_t a = CUtilities::GetMonotonicMs();
    EXPECT_GE(CUtilities::GetMonotonicMs(), a);
}

TEST(Clock, IsTimeElapsed) {
    time_t zero = 0, now = time(nullptr), ten = 10, past = now - 20;
    // A zero start or a zero interval never counts as elapsed; a start 20 seconds back passes a
    // 10-second interval, and a start of now does not.
    EXPECT_FALSE(CUtilities::IsTimeElapsed(&zero, &ten));
    EXPECT_FALSE(CUtilities::IsTimeElapsed(&now, &zero));
    EXPECT_FALSE(CUtilities::IsTimeElapsed(&now, &ten));
    EXPECT_TRUE(CUtilities::IsTimeElapsed(&past, &ten));
}

TEST(Address, ConversionsAndResolution) {
    // TextToIPv4 only parses dotted text and gives network byte order like inet_addr, so a host
    // name gives 0; ResolveHostIPv4 also looks names up.
    EXPECT_EQ(CUtilities::TextToIPv4("10.1.2.3"), inet_addr("10.1.2.3"));
    EXPECT_EQ(CUtilities::TextToIPv4("localhost"), 0u);
    EXPECT_EQ(CUtilities::WideToIPv4(L"192.168.0.9"), inet_addr("192.168.0.9"));
    EXPECT_EQ(CUtilities::ResolveHostIPv4(""), 0u);
    EXPECT_EQ(CUtilities::ResolveHostIPv4("x"), 0u);
    EXPECT_EQ(CUtilities::ResolveHostIPv4("127.0.0.2"), inet_addr("127.0.0.2"));
    // A malformed dotted address is no address, never the broadcast value.
    EXPECT_EQ(CUtilities::ResolveHostIPv4("1.2.3.999"), 0u);
    EXPECT_EQ(CUtilities::ResolveHostIPv4("12"), 0u);
    EXPECT_EQ(CUtilities::ResolveHostIPv4("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(CUtilities::ResolveHostIPv4("localhost"), inet_addr("127.0.0.1"));
    EXPECT_EQ(CUtilities::ResolveHostIPv4("no-such-host.invalid"), 0u);
}

// A list of interface addresses as getifaddrs makes it, built from its entries.
class InterfaceList {
public:
    void AddIPv4(const char* name, const char* address) {
        sockaddr_in& in = Storage<sockaddr_in>();
        in.sin_family = AF_INET;
        inet_pton(AF_INET, address, &in.sin_addr);
        Add(name, reinterpret_cast<sockaddr*>(&in));
    }
    void AddIPv6(const char* name, const char* address) {
        sockaddr_in6& in6 = Storage<sockaddr_in6>();
        in6.sin6_family = AF_INET6;
        inet_pton(AF_INET6, address, &in6.sin6_addr);
        Add(name, reinterpret_cast<sockaddr*>(&in6));
    }
    void AddLink(const char* name, std::initializer_list<unsigned char> mac) {
        sockaddr_ll& ll = Storage<sockaddr_ll>();
        ll.sll_family = AF_PACKET;
        ll.sll_halen = static_cast<unsigned char>(mac.size());
        std::copy(mac.begin(), mac.end(), ll.sll_addr);
        Add(name, reinterpret_cast<sockaddr*>(&ll));
    }
    const ifaddrs* First() { return m_entries.empty() ? nullptr : &m_entries.front(); }

private:
    // Each address gets its own sockaddr_storage, which is large enough for all three types; a
    // deque never moves existing elements on append, so pointers already stored in ifa_addr stay
    // valid.
    template <class T>
    T& Storage() {
        m_addresses.emplace_back();
        return *reinterpret_cast<T*>(&m_addresses.back());
    }
    void Add(const char* name, sockaddr* address) {
        // Value-initialised, so the last entry's ifa_next is null and ends the chain, and unused
        // fields stay null.
        ifaddrs entry{};
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_addr = address;
        m_entries.push_back(entry);
        for (size_t i = 0; i + 1 < m_entries.size(); ++i) m_entries[i].ifa_next = &m_entries[i + 1];
    }
    std::deque<ifaddrs> m_entries;
    std::deque<sockaddr_storage> m_addresses;
};

using Listed = std::multiset<std::pair<std::string, std::string>>;

// A multiset compares without regard to order but keeps duplicates; an interface without a MAC
// leaves a trailing space after its address.
Listed ListOf(const std::multimap<std::string, InterfaceAddressInfo>& list) {
    Listed listed;
    for (const auto& [name, info] : list) listed.insert({name, info.m_strAddress + " " + info.m_strMac});
    return listed;
}

TEST(Interfaces, LoopbackIsLeftOutWhenAnyInterfaceHasALinkAddress) {
    InterfaceList withLinks;
    withLinks.AddLink("lo", {0, 0, 0, 0, 0, 0});
    withLinks.AddIPv4("lo", "127.0.0.1");
    withLinks.AddIPv6("lo", "::1");
    withLinks.AddLink("eth0", {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f});
    withLinks.AddIPv4("eth0", "192.0.2.5");
    withLinks.AddIPv6("eth0", "2001:db8::5");
    withLinks.AddIPv4("eth0", "0.0.0.0");
    withLinks.AddIPv4("tun0", "10.8.0.2");
    std::multimap<std::string, InterfaceAddressInfo> list;
    EXPECT_EQ(CUtilities::ListNetworkInterfaces(withLinks.First(), list), 2);
    EXPECT_EQ(ListOf(list), (Listed{{"eth0", "192.0.2.5 0a1b2c3d4e5f"},
                                    {"eth0", "2001:db8::5 0a1b2c3d4e5f"}}));

    // Without any link-layer address every interface stays, loopback too.
    InterfaceList without;
    without.AddIPv4("lo", "127.0.0.1");
    without.AddIPv4("tun0", "10.8.0.2");
    // The map is reused, so the call must replace its contents rather than add to them.
    EXPECT_EQ(CUtilities::ListNetworkInterfaces(without.First(), list), 2);
    EXPECT_EQ(ListOf(list), (Listed{{"lo", "127.0.0.1 "}, {"tun0", "10.8.0.2 "}}));

    // The machine's own list follows the same rule.
    const int listed = CUtilities::GetNetworkInterfaces(list);
    EXPECT_EQ(listed, static_cast<int>(list.size()));
    bool anyMac = false;
    // If any entry has a MAC, every listed entry must carry a 12-digit one.
    for (const auto& [name, info] : list) anyMac |= !info.m_strMac.empty();
    for (const auto& [name, info] : list) {
        EXPECT_TRUE(info.m_nFamily == AF_INET || info.m_nFamily == AF_INET6);
        if (anyMac) {
            EXPECT_EQ(info.m_strMac.size(), 12u) << name;
        }
    }
}

// The table sets the rules. A leading R or r sets kind 'R' and is removed, and no letter leaves
// '?'. A fourth number is accepted but not returned. The short form rewrites its first character
// ('C.234' becomes '3.234', kind 'T'). 'R6015x' succeeds and sets nothing. On failure the text
// stays as given, though major and kind may already be set.
TEST(Version, ParsesLongAndShortForms) {
    struct Case {
        const char* text;
        bool ok;
        const char* textAfter;
        bool shortForm;
        int major, minor, patch;
        char kind;
    };
    const Case cases[] = {
        {"R6.1.5", true, "6.1.5", false, 6, 1, 5, 'R'},
        {"r10.20.30.4", true, "10.20.30.4", false, 10, 20, 30, 'R'},
        {"6.1.15", true, "6.1.15", false, 6, 1, 15, '?'},
        {"C.234", true, "3.234", true, 3, -1, -1, 'T'},
        {"5.234", true, "5.234", true, 5, -1, -1, 'R'},
        {"R6015x", true, "R6015x", false, -1, -1, -1, '?'},
        {"R6.x.5", false, "R6.x.5", false, 6, -1, -1, 'R'},
        {".1.2.3", false, ".1.2.3", false, -1, -1, -1, '?'},
        {"R6.1", false, "R6.1", false, -1, -1, -1, '?'},
        {"R99999999999.1.2", false, "R99999999999.1.2", false, -1, -1, -1, 'R'},
    };
    // Outputs are reset to -1 and '?' for each case, so a field the parser never writes shows as
    // that default.
    for (const auto& c : cases) {
        std::string text = c.text;
        bool shortForm = false;
        int major = -1, minor = -1, patch = -1;
        char kind = '?';
        EXPECT_EQ(CUtilities::ParseVersionText(text, &shortForm, &major, &minor, &patch, &kind), c.ok)
            << c.text;
        EXPECT_EQ(text, c.textAfter) << c.text;
        EXPECT_EQ(shortForm, c.shortForm) << c.text;
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
        EXPECT_EQ(patch, c.patch) << c.text;
        EXPECT_EQ(kind, c.kind) << c.text;
    }
}

// Empty text is not a digit string. With true, RemoveWhiteSpace strips only leading whitespace;
// with false, it removes every whitespace character.
TEST(TextTests, DigitsAndWhiteSpace) {
    EXPECT_TRUE(CUtilities::IsDigitString("0123"));
    EXPECT_FALSE(CUtilities::IsDigitString(""));
    EXPECT_FALSE(CUtilities::IsDigitString("12a"));
    std::string text = " \t a b \n";
    CUtilities::RemoveWhiteSpace(text, true);
    EXPECT_EQ(text, "a b \n");
    CUtilities::RemoveWhiteSpace(text, false);
    EXPECT_EQ(text, "ab");
}

}  // namespace
