#pragma once
// The SIP layer: a small SIP user agent that other subsystems include. It stands in for a SIP
// stack kit and is this program's own layer over sofia-sip (nua). One stack thread runs every
// transaction, timer and callback; other threads hand requests to it through a locked queue and
// a wake-up. It sends MESSAGE (binary bodies) and REGISTER, answers MESSAGE at once (retransmissions
// are absorbed, each request reaches the application once), and answers INVITE with what the
// application returns: a reliable 180 (100rel) with the application's own SDP, or a final status.
// PRACK, UPDATE, CANCEL, BYE and OPTIONS are answered by the layer. The kernel drops datagrams
// and connection attempts from anyone but the configured gateway before the stack sees them, so a
// stranger gets silence and never a connection; methods the layer does not handle get 405. What
// the gateway can hold is capped too: lingering transactions (503 with Retry-After past the cap,
// its requests dropped by the kernel past a second bound), connections, idle and half-sent time,
// unread stream bytes, ringing calls.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sipkit {

enum class Transport { Udp, Tcp };

struct Config {
    std::string m_strLocalAddress;            // IPv4 literal the stack binds to
    Transport m_eTransport = Transport::Udp;
    std::vector<uint16_t> m_vecPorts;         // candidate local ports in order; empty: random
    int m_nPortTries = 20;                    // random candidates in 49152-65535 before giving up
    std::string m_strGatewayAddress;          // IPv4 literal; only its requests are accepted
    uint16_t m_nGatewayPort = 0;              // UDP source port of the gateway (0: any)
    unsigned m_nT1Ms = 3000;
    unsigned m_nT2Ms = 15000;
    unsigned m_nLingerMs = 32000;             // how long a finished transaction absorbs repeats
    // Transactions from the gateway taken and alive at once, lingering ones included. Past it
    // every request gets 503 with a Retry-After that gives it a turn when a taken one ends; a
    // refused transaction lingers as any other (the library's timers are shared with the client's
    // own requests and are never changed for the gateway's) but is not counted here.
    size_t m_nMaxTransactions = 1000;
    // Past this many (refused ones included; about 10 KB each over UDP) the kernel drops the
    // gateway's requests over UDP, its answers still pass, until a quarter of them have ended:
    // what refusing holds stays bounded whatever the rate, and the gateway's retransmissions are
    // answered later. Never below the cap.
    size_t m_nMaxLingering = 3000;
    // Server transactions open at once over TCP, by the library's own count: the gateway's ringing
    // calls, and answered INVITEs until their ACK (a held connection delivers none) or the linger
    // time (about 12-15 KB each when the gateway sends them back to back).
    // Past it the connections the gateway opened to us are read no more, so TCP holds it back,
    // until a quarter have ended; the library's own connection to the gateway, which carries its
    // answers, is always read. Never below the cap.
    size_t m_nMaxStreamInvites = 1200;
    size_t m_nMaxStreams = 32;                // connections the gateway may open to us at once
    unsigned m_nStreamIdleMs = 120000;        // a connection that carried nothing this long is closed
    unsigned m_nStreamMessageMs = 10000;      // a message not received whole by then closes its connection
    unsigned m_nRingTimeoutMs = 32000;        // a ringing call neither answered nor ended then ends
    size_t m_nMaxMessageBytes = 65536;        // whole received SIP message, headers included
    // Unread bytes each TCP connection may hold (the kernel's receive buffer): the library reads
    // all of them at once and judges them against the message limit as if they were one message,
    // and keeps with each message read a copy of what followed it in the same read, so a small
    // buffer keeps what lingering requests sent back to back hold small (16 KB cost three times
    // the memory of 4 KB in a flood).
    int m_nStreamReceiveBytes = 4096;
    // Sizes each UDP receive buffer, and keeps requests up to it on UDP where a TCP transport is
    // bound too (a 1025-byte body with its headers needs about 1.5 KB; sofia's default is 1300).
    unsigned m_nUdpMtu = 8192;
    size_t m_nMaxBodyBytes = 65536;           // received bodies above this are refused (413)
    size_t m_nMaxQueuedRequests = 4096;       // requests waiting for the stack thread
    int m_nStartTimeoutMs = 5000;             // Start waits at most this long for the stack
    int m_nShutdownWaitMs = 1000;             // un-registering and call clean-up at Stop
};

using CallId = uint32_t;

struct IncomingMessage {
    std::string m_strContentType;  // the header's value, parameters included
    const uint8_t* m_pBody = nullptr;
    size_t m_nLength = 0;
};

struct IncomingInvite {
    CallId m_nCallId = 0;
    std::string m_strFromUser;  // user parts of the From and To addresses
    std::string m_strToUser;
    std::string m_strSdp;       // the offer's body (empty when none)
};

// What the application answers to an INVITE: 180 sends a reliable provisional response with the
// SDP; any other status (>= 300) ends the call with it.
struct InviteAnswer {
    int m_nStatus = 180;
    std::string m_strSdp;
};

// Upward calls of the stack. Every call runs on the stack thread; the handler outlives Stop.
class Handler {
public:
    virtual ~Handler() = default;
    // False when the message cannot be taken now (its queue is full): the sender gets 503 and
    // sends it again later.
    virtual bool OnMessage(const IncomingMessage& message) = 0;
    virtual InviteAnswer OnInvite(const IncomingInvite& invite) = 0;
    virtual void OnPrack(CallId) {}
    virtual void OnCallEnded(CallId) {}
    virtual void OnMessageAnswered(int /*status*/) {}
    virtual void OnRegisterAnswered(int /*status*/) {}
    virtual void OnLog(const std::string& /*line*/) {}
};

struct OutgoingMessage {
    std::string m_strRequestUri;
    std::string m_strTo;    // header values without their "To:"/"From:" names
    std::string m_strFrom;
    std::string m_strContentType;
    std::vector<uint8_t> m_vecBody;
};

struct Registration {
    std::string m_strRegistrar;
    std::string m_strTo;
    std::string m_strFrom;
    std::string m_strContact;
    std::string m_strContentType;
};

struct StackCore;

// Lives on the thread that starts and stops it; SendMessage and Register work from any thread.
class Stack {
public:
    Stack();
    ~Stack();  // stops the stack
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    // Starts the stack thread and waits (bounded) until it runs or has failed. False when a
    // stack already runs, the address is not an IPv4 literal or no candidate port could be bound.
    bool Start(const Config& config, Handler* handler);
    // Un-registers, ends calls (bounded wait), closes the stack and joins its thread.
    void Stop();
    bool IsAlive() const;
    uint16_t LocalPort() const;
    // Queue a request for the stack thread; false when the stack is down or the queue is full.
    bool SendMessage(OutgoingMessage message);
    bool Register(Registration registration);

private:
    std::unique_ptr<StackCore> m_pImpl;
};

struct SdpMedia {
    unsigned long m_nPort = 0;
    std::map<std::string, std::string> m_mapAttributes;  // first value of each name
};

struct SdpSession {
    std::string m_strOriginUser;
    uint64_t m_nOriginId = 0;
    uint64_t m_nOriginVersion = 0;
    std::string m_strSubject;
    std::string m_strConnection;  // session-level connection address
    std::vector<SdpMedia> m_vecMedia;
};

// Reads an SDP text; false when it does not parse.
bool ParseSdp(const std::string& text, SdpSession& out);

}  // namespace sipkit
