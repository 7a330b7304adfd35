#pragma once
// A running SIP interface on loopback beside the fake gateway (tests/peers/sip/gateway.py), with
// the trace lines and the received messages collected.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/debug_trace.h"
#include "messaging/msg_packet.h"
#include "messaging/sip/sip_app.h"
#include "messaging/sip/sip_interface.h"
#include "core/utilities.h"
#include "tests/common/peer_process.h"
#include "tests/common/test_support.h"
#include "tests/messaging/msg_test_util.h"
#include "tests/sip/stranger.h"

namespace sip_test {

// What ZORCallBack saw of one packet (the packet is deleted after the call).
struct Received {
    uint16_t m_wFCode = 0;
    uint8_t m_nSvrBlk = 0;
    uint32_t m_dwCallID = 0;
    std::vector<std::pair<uint16_t, std::string>> m_params;
};

struct Collected {
    std::mutex m_mtx;
    std::condition_variable m_cvHold;
    bool m_bHold = false;  // ZORCallBack waits while set, as a slow controller would
    std::vector<Received> m_packets;
    std::vector<std::string> m_lines;

    size_t Packets() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_packets.size();
    }
    Received Packet(size_t i) {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_packets.at(i);
    }
    bool HasLine(const std::string& part) {
        std::lock_guard<std::mutex> lock(m_mtx);
        for (const std::string& line : m_lines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
    size_t CountLines(const std::string& part) {
        std::lock_guard<std::mutex> lock(m_mtx);
        size_t n = 0;
        for (const std::string& line : m_lines) n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::string AllLines() {
        std::lock_guard<std::mutex> lock(m_mtx);
        std::string all;
        for (const std::string& line : m_lines) all += line + "\n";
        return all;
    }
};

inline Collected& Seen() {
    static Collected collected;
    return collected;
}

inline void CollectPacket(CMsgPacket* packet) {
    Received r;
    r.m_wFCode = packet->m_wFCode;
    r.m_nSvrBlk = packet->m_nSvrBlk;
    r.m_dwCallID = packet->m_dwCallID;
    for (size_t i = 0; i < packet->GetParamCount(); ++i) {
        const CMsgParam& p = packet->GetParamAt(i);
        r.m_params.emplace_back(p.ID(), std::string(reinterpret_cast<const char*>(p.Value()),
                                                    p.ValueLength()));
    }
    std::unique_lock<std::mutex> lock(Seen().m_mtx);
    Seen().m_cvHold.wait(lock, [] { return !Seen().m_bHold; });
    Seen().m_packets.push_back(std::move(r));
}

inline void HoldDelivery(bool hold) {
    std::lock_guard<std::mutex> lock(Seen().m_mtx);
    Seen().m_bHold = hold;
    Seen().m_cvHold.notify_all();
}

inline void CollectLine(const char* text, int length) {
    std::lock_guard<std::mutex> lock(Seen().m_mtx);
    Seen().m_lines.emplace_back(text, static_cast<size_t>(length));
}

inline void IgnoreCtl(int, const std::wstring&, const std::wstring&) {}

// Lower-case hex, as the gateway prints bytes.
inline std::string Hex(const uint8_t* data, size_t length) {
    return CUtilities::ToLower(zor_test::ToHex(data, length));
}

// One framed packet for sending: parameters (id, text) with the given SvrBlk and function code.
inline std::unique_ptr<CMsgPacket> MakePacket(uint8_t svrBlk, uint32_t callId, uint8_t mfc,
                                              uint8_t sfc,
                                              const std::vector<std::pair<uint16_t, std::string>>& params) {
    auto packet = std::make_unique<CMsgPacket>(true);
    for (const auto& [id, value] : params) {
        packet->AddParam(id, static_cast<uint16_t>(value.size()), value.data());
    }
    packet->MakeSendBuf(1, svrBlk, 0, 0x11, 0x22, callId, mfc, sfc, 0);
    return packet;
}

// The value of the line "<prefix...> <n>" after asking the gateway for its counts; -1 when none.
inline int GatewayCount(zor_test::PeerProcess& gateway, const std::vector<std::string>& prefix) {
    if (!gateway.Command("counts")) return -1;
    int n = -1;
    while (auto line = gateway.Await(prefix, std::chrono::milliseconds(0))) n = std::stoi(line->at(prefix.size()));
    return n;
}

class SipFixture {
public:
    explicit SipFixture(bool withGateway = true) {
        if (withGateway) m_gateway = std::make_unique<zor_test::PeerProcess>("tests/peers/sip/gateway.py");
        {
            std::lock_guard<std::mutex> lock(Seen().m_mtx);
            Seen().m_packets.clear();
            Seen().m_lines.clear();
            Seen().m_bHold = false;
        }
        m_pTrace = std::make_unique<CDebugTrace>("DebugTread", m_dir.path(), "trace", "ZORClient",
                                                 "[Tsl]", "1.0", nullptr);
        m_pTrace->m_nTraceLevel = 4;
        m_pTrace->SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, &CollectLine, nullptr);
        m_pTrace->StartThread(0);
        // Lines traced before the writer runs go only to the log file, not to the callback.
        zor_test::WaitFor([this] { return m_pTrace->IsRunning(); });
    }
    ~SipFixture() {
        HoldDelivery(false);
        if (m_pSip) m_pSip->Release();
        m_pSip.reset();
        m_pTrace->StopThreadAndWait();
    }

    bool Start(bool tcp, unsigned ringTimeoutMs = 32000) {
        SipAppTuning tuning;
        tuning.m_nRingTimeoutMs = ringTimeoutMs;
        tuning.m_nT1Ms = 500;  // the reliable 180 repeats within a second
        tuning.m_nT2Ms = 4000;
        dllSetTuning(tuning);
        m_pSip = std::make_unique<CSIPInterface>("SIPInterface");
        m_pSip->m_pfnZORCallBack = &CollectPacket;
        m_pSip->m_pfnCtlCallBack = &IgnoreCtl;
        m_pSip->m_bTraceOn = true;
        return m_pSip->Initialize("127.0.0.1", "127.0.0.1", 0, "", tcp ? 1 : 0, m_pTrace.get());
    }

    // Sends a login fragment; the gateway answers with these values.
    void Login(const std::string& loginArgs = "131 0 R6.1.5 abcd1234") {
        ASSERT_TRUE(m_gateway->Command("login " + loginArgs));
        ASSERT_TRUE(m_pSip->SendMsgPacket(nullptr, MakePacket(1, 0x77, 0x01, 0x01, {{0x0D01, "user"}})));
        ASSERT_TRUE(m_gateway->Wait("LOGIN_ANSWERED").has_value());
        ASSERT_TRUE(zor_test::WaitFor([] { return Seen().Packets() >= 1; }));
    }

    // The REGISTER that follows the login, answered. The stack looks at its sockets when the answer
    // arrives: descriptors are counted after that.
    void AwaitRegistered() {
        ASSERT_TRUE(m_gateway->Await({"REQ", "REGISTER"}));
        ASSERT_TRUE(zor_test::WaitFor([] { return Seen().HasLine("REGISTER answer 200"); }));
    }

    zor_test::TempDir m_dir;
    std::unique_ptr<zor_test::PeerProcess> m_gateway;  // the fake gateway, when asked for
    std::unique_ptr<CDebugTrace> m_pTrace;
    std::unique_ptr<CSIPInterface> m_pSip;
};

}  // namespace sip_test
