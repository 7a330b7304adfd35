#pragma once
// Free-port search: tries to bind one socket to the any-address at successive ports. The port is
// only tested, not held.
#include <cstdint>

inline constexpr int PORT_KIND_TCP = 1;
inline constexpr int PORT_KIND_UDP = 2;

// Tries start .. end - 1 and gives the first port that binds, or 0. An end of 0 means
// start + 1000 (65535 from 64536 on); a start above the end is returned untried.
// Kind PORT_KIND_UDP searches UDP ports, any other kind TCP ports.
uint16_t FindFreePort(int kind, uint16_t start, uint16_t end, bool ipv6);
uint16_t FindFreeUdpPort(uint16_t start, uint16_t end, bool ipv6);
uint16_t FindFreeTcpPort(uint16_t start, uint16_t end, bool ipv6);
