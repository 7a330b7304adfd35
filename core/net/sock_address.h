#pragma once
// CSockAddress: one resolved IPv4 or IPv6 socket address with its numeric text. Sessions only
// ever connect to dotted IPv4 addresses; any other host text resolves to an empty address.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

class CSockAddress {
public:
    CSockAddress() = default;

    // Empties the object, then takes a dotted IPv4 host text with the port (network byte order).
    // Other texts leave the address empty; false only when the numeric lookup itself fails.
    bool Resolve(const std::string& host, uint16_t portNetworkOrder);
    void Set(const sockaddr_in& address);
    void Set(const sockaddr_in6& address);
    void Clear();

    const sockaddr* GetAddress() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
    // 16 for IPv4, 28 for IPv6, 0 when empty.
    socklen_t GetLength() const;
    int GetFamily() const { return m_addr.ss_family; }
    // Port in network byte order; 0 when empty.
    uint16_t GetPort() const;
    bool IsIPv6() const { return m_bIPv6; }
    bool IsEmpty() const { return m_addr.ss_family == AF_UNSPEC; }
    const std::string& GetText() const { return m_strText; }
    const std::wstring& GetTextW() const { return m_wstrText; }

private:
    bool m_bIPv6 = false;
    sockaddr_storage m_addr{};
    std::wstring m_wstrText;
    std::string m_strText;
};
