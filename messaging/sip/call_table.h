#pragma once
// The incoming calls of the SIP application layer: a fixed number of slots, each holding the
// session read from the offer and three TCP sockets bound to ephemeral ports (the first one's port
// goes into the own SDP). A slot's sockets close when its call ends. Stack thread only.
#include <array>
#include <optional>

#include "messaging/sip/sip_app.h"
#include "platform/sipkit/sipkit.h"

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return m_fd; }
    void Reset();

private:
    int m_fd = -1;
};

struct CallSlot {
    bool m_bUsed = false;
    sipkit::CallId m_nCallId = 0;
    std::array<UniqueFd, 3> m_sockets;
    uint16_t m_nMediaPort = 0;
    SipSessionInfo m_session;
};

class CallTable {
public:
    // A free slot with its sockets open, or null when every slot is busy or no socket opens.
    CallSlot* Open(sipkit::CallId call);
    CallSlot* Find(sipkit::CallId call);
    void Close(sipkit::CallId call);
    void CloseAll();
    int InUse() const;

private:
    std::array<CallSlot, SIP_CALL_SLOTS> m_slots;
};
