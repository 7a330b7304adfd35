/*
 * Holds a socket address of either family together with its text forms. Resolve turns a dotted
 * IPv4 literal into an address without any name lookup, the Set overloads copy a ready address and
 * render its text, and GetLength and GetPort read values back according to the stored family.
 */
#include "core/net/sock_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "core/utilities.h"

namespace {

// Decimal digits with exactly three dots: the only host texts a session connects to.
bool LooksLikeDottedIPv4(const std::string& host) {
    // Only the dots are counted, so a text such as "1..2.3" passes here and is left for
    // getaddrinfo to reject; an empty text has no dots and fails.
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

}  // namespace

void CSockAddress::Clear() {
    m_bIPv6 = false;
    m_addr = sockaddr_storage{};
    m_strText.clear();
    m_wstrText.clear();
}

bool CSockAddress::Resolve(const std::string& host, uint16_t portNetworkOrder) {
    Clear();
    // Any other host text returns true with the address left cleared, so no port is stored either.
    if (!LooksLikeDottedIPv4(host)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof(address));
    freeaddrinfo(found);
    // The port is stored as given, already in network order, for example htons(443); GetPort hands
    // it back the same way.
    address.sin_port = portNetworkOrder;
    Set(address);
    return true;
}

void CSockAddress::Set(const sockaddr_in& address) {
    Clear();
    std::memcpy(&m_addr, &address, sizeof(address));
    m_addr.ss_family = AF_INET;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) != nullptr) m_strText = text;
    m_wstrText = CUtilities::MultiByteToWide(m_strText);
}

void CSockAddress::Set(const sockaddr_in6& address) {
    Clear();
    std::memcpy(&m_addr, &address, sizeof(address));
    m_addr.ss_family = AF_INET6;
    m_bIPv6 = true;
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof(text)) != nullptr) m_strText = text;
    m_wstrText = CUtilities::MultiByteToWide(m_strText);
}

// A cleared address has neither family, so it gives length 0 and port 0.
socklen_t CSockAddress::GetLength() const {
    switch (m_addr.ss_family) {
        case AF_INET:
            return sizeof(sockaddr_in);
        case AF_INET6:
            return sizeof(sockaddr_in6);
        default:
            return 0;
    }
}

uint16_t CSockAddress::GetPort() const {
    if (m_addr.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in*>(&m_addr)->sin_port;
    if (m_addr.ss_family == AF_INET6) {
        return reinterpret_cast<const sockaddr_in6*>(&m_addr)->sin6_port;
    }
    return 0;
}
