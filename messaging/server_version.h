#pragma once
// ServerVersion: the software version of the unified-communications or call server, learnt from
// received messages and copied whole between the controller and the message objects.
#include <cstdint>

struct ServerVersion {
    int32_t m_nKind = 0;  // the kind letter of the version text ('R', 'T', ...)
    int32_t m_nMajor = 0;
    int32_t m_nMinor = 0;
    int32_t m_nPatch = 0;
};
static_assert(sizeof(ServerVersion) == 16, "the record is copied whole as 16 bytes");

// Servers after 6.0.2 take some texts in UTF-8 instead of their code page.
inline bool IsNewerThan602(const ServerVersion& version) {
    if (version.m_nMajor != 6) return version.m_nMajor > 6;
    if (version.m_nMinor != 0) return version.m_nMinor > 0;
    return version.m_nPatch > 2;
}
