/*
 * Drives one call-server connection through a protocol stack. Initialize starts the stack and
 * opens the application read queue and the transmit queue, then starts a thread whose Run loop
 * reads task messages. Run turns stack events and server messages into JSON for the callbacks and
 * answers alive checks itself. Outgoing packets go through SendPacket, which runs a NAT test for
 * register and slot messages and writes the NAT elements, then posts each fragment and remembers
 * its bytes so a given-up send can be matched to its request id. System type, language and server
 * version are learned from received packets and copied into every packet built here.
 */
#include "ipkts/interface/ipkts_interface.h"

#include <arpa/inet.h>
#include <errno.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/debug_trace.h"
#include "core/utilities.h"
#include "ipkts/interface/ipkts_record.h"
#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_taskmsg.h"

namespace {

// Trace levels passed to ZOR_TRACE.
constexpr int LEVEL_ERROR = 0;
constexpr int LEVEL_INFO = 1;
constexpr int LEVEL_DETAIL = 2;

// Task message types on the application queue.
constexpr uint8_t TASK_STACK_EVENT = 1;
// Run skips task type 3 and every type above 7; type 1 goes to ProcessStackEvent first.
constexpr uint8_t TASK_SERVER_FIRST_UNUSED = 3;
constexpr uint8_t TASK_LAST = 7;
// Code of a TCP event whose payload carries elements to report.
constexpr uint32_t TCP_EVENT_ELEMENTS = 9;

// Application message types the interface handles itself.
constexpr uint8_t MSG_ALIVE_SENT = 0;
// Application message types used for dispatch on receive and for NAT handling on send.
constexpr uint8_t MSG_REGISTER = 1;
constexpr uint8_t MSG_ALIVE = 29;
constexpr uint8_t MSG_NAT_INFO = 30;
constexpr uint8_t MSG_SLOT = 31;
constexpr uint8_t MSG_PHONE = 0xA0;
constexpr uint8_t MSG_ZOR = 0xD7;
// Message types accepted without matching the current session call id.
constexpr uint8_t SESSIONLESS_TYPES[] = {1, 26, 31, 161};
// A body byte with this value, or 0xAB from type-7 servers, suppresses the alive reply.
constexpr uint8_t ALIVE_MARKER = 0xAA;
constexpr uint8_t ALIVE_MARKER_TYPE7 = 0xAB;
constexpr uint32_t SYSTEM_TYPE_7 = 7;
constexpr uint8_t PHONE_COMMAND = 1;
constexpr uint8_t PHONE_LAMPS = 2;

// NAT test states and the elements it fills in.
constexpr int NAT_READY = 2;
constexpr int NAT_RUNNING = 8;
constexpr int NAT_DONE = 16;
constexpr int NAT_FAILED = 32;
constexpr int NAT_POLL_MS = 10;
// Element ids that SetNATElements writes.
constexpr uint8_t IE_LOCAL_PORT = 0x07;
constexpr uint8_t IE_SYMMETRIC = 0x09;
constexpr uint8_t IE_NO_NAT = 0x0E;
constexpr uint8_t IE_FEATURES = 0x3F;
constexpr uint8_t IE_MAPPED_ADDR = 0x4C;
constexpr uint8_t IE_MAPPED_PORT = 0x4D;
// Feature bit cleared when a NAT test finds no NAT.
constexpr unsigned FEATURE_NAT = 0x200;

// Pause after posting the second and each later fragment.
constexpr int FRAGMENT_PAUSE_MS = 10;
// A slot message whose server address has at most 3 characters is posted as multicast.
constexpr size_t MULTICAST_ADDR_MAX = 3;
// An alive reply needs a server address of at least 5 characters.
constexpr size_t ALIVE_ADDR_MIN = 5;
// Fixed source, type and code passed to PostMsg for every fragment.
constexpr uint8_t POST_SOURCE = 0;
constexpr uint8_t POST_TYPE = 5;
constexpr uint32_t POST_CODE = 1;
// Messages whose request id is kept: a given-up message is among them unless the page sent that
// many more while the stack was still retrying it (then it is reported without an id).
constexpr size_t SENT_REMEMBERED = 64;

// Returns the address in host byte order, or 0 for text that is not a dotted IPv4 address.
uint32_t TextToIPv4Host(const std::string& text) {
    in_addr addr{};
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return 0;
    return ntohl(addr.s_addr);
}

// Turns a host-order address back into dotted text.
std::string DottedHost(uint32_t ipHost) {
    in_addr addr{};
    addr.s_addr = htonl(ipHost);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

// Removes the element first, so the packet carries the new text instead of the old one.
void ReplaceIE(CIPKTSPacket& packet, uint8_t id, const std::wstring& text) {
    packet.RemoveIE(id);
    packet.AddIE(id, text);
}

}  // namespace

// Without a stack argument, RealIPKTSStack is used; a caller can pass another IPKTSStackApi.
CIPKTSInterface::CIPKTSInterface(const std::string& threadName,
                                 std::shared_ptr<IPKTSStackApi> stack)
    : CThreadBase(threadName), m_pStack(stack ? std::move(stack) : std::make_shared<RealIPKTSStack>()) {}

// Stops the thread first, then releases the stack only if it is still up.
CIPKTSInterface::~CIPKTSInterface() {
    StopThreadAndWait();
    if (m_bProtocolUp) m_pStack->Release();
}

bool CIPKTSInterface::Initialize(const std::string& localAddr, const uint8_t* mac,
                                 const std::string& serverAddr, int serverPort, uint8_t,
                                 uint8_t, CDebugTrace* trace) {
    m_pTrace = trace;
    // m_dwLocalIP is kept in network byte order and converted back with ntohl where host order is
    // needed.
    m_dwLocalIP = htonl(TextToIPv4Host(localAddr));
    m_nInitResult = m_pStack->Initialize(m_dwLocalIP, mac, m_strBaseDir.c_str());
    // A negative stack result ends here, before any queue is opened or the protocol is marked up.
    if (m_nInitResult < 0) {
        ZOR_TRACE(m_pTrace, LEVEL_DETAIL, "ERR: ptKTSProtInitialize %d", m_nInitResult);
        return false;
    }
    m_strLocalAddr = CUtilities::Utf8ToWide(localAddr);
    m_strServerAddr = serverAddr;
    m_strServerAddrW = CUtilities::Utf8ToWide(serverAddr);
    m_wServerPort = static_cast<uint16_t>(serverPort);
    m_wAliveSlotID = 0;
    m_bProtocolUp = true;
    // The queues open before the thread starts, so that a message sent right after this call
    // finds the transmit queue.
    m_pStack->SetNATReport(1);
    m_hAppMainQueue = m_pStack->OpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ);
    m_hProtTxQueue = m_pStack->OpenQueue(PT_QUEUE_PROTTX, PT_QMODE_WRITE);
    // If the thread does not start, Release undoes the stack setup.
    if (StartIPKTSThread()) {
        ZOR_TRACE(m_pTrace, LEVEL_DETAIL, "Init Succes!");
        return true;
    }
    Release();
    ZOR_TRACE(m_pTrace, LEVEL_DETAIL, "Init fail!");
    return false;
}

bool CIPKTSInterface::StartIPKTSThread() {
    if (!m_bProtocolUp) {
        ZOR_TRACE(m_pTrace, LEVEL_DETAIL, "Protocol is not initialized ");
        return false;
    }
    if (IsRunning()) {
        ZOR_TRACE(m_pTrace, LEVEL_DETAIL, "Already, Server is running");
        return false;
    }
    const bool started = StartThread(0);
    if (started)
        ZOR_TRACE(m_pTrace, LEVEL_DETAIL, "Start Thread Success");
    else
        ZOR_TRACE(m_pTrace, LEVEL_DETAIL, "Network Initialize Fail:Error%d", m_nInitResult);
    return started;
}

bool CIPKTSInterface::BeforeThread() {
    // Returns false unless all three callbacks are set and the read queue is open.
    const bool ready = m_pfnCtlCallBack && m_pfnZORCallBack && m_pfnIPKTSCallBack;
    if (!ready) {
        ZOR_TRACE(m_pTrace, LEVEL_ERROR, "Invalid pointer [Ctl:%p, ZOR:%p, IPKTS:%p]",
                  reinterpret_cast<void*>(m_pfnCtlCallBack), reinterpret_cast<void*>(m_pfnZORCallBack),
                  reinterpret_cast<void*>(m_pfnIPKTSCallBack));
    }
    return ready && m_hAppMainQueue.load() >= 0;
}

void CIPKTSInterface::InterruptThread() {
    // Turning both directions off ends Run's loop and makes SendFragments skip posting.
    // exchange(-1) closes each queue once, even on a repeated call.
    m_bRecvEnabled = false;
    m_bSendEnabled = false;
    const int tx = m_hProtTxQueue.exchange(-1);
    if (tx >= 0) m_pStack->CloseQueue(tx);
    // Closing the read handle wakes a read blocked on it.
    const int appMain = m_hAppMainQueue.exchange(-1);
    if (appMain >= 0) m_pStack->CloseQueue(appMain);
}

void CIPKTSInterface::Run() {
    std::vector<uint8_t> buffer(PT_TASK_MSG_MAX);
    while (IsRunning() && m_bRecvEnabled.load()) {
        const int handle = m_hAppMainQueue.load();
        if (handle < 0) break;
        // Waits for a task message; a closed queue ends the wait.
        const int length = m_pStack->Receive(handle, buffer.data(), static_cast<int>(buffer.size()));
        // Checked again after the read, because stopping the thread is what wakes the read.
        if (!IsRunning()) break;
        if (length <= 0) {
            // Interrupted or would-block reads retry; any other error ends the loop.
            if (length < 0 && errno != EINTR && errno != EAGAIN) break;  // the queue is gone
            continue;
        }
        uint8_t type = 0;
        if (ptKTSProtGetMsgType(buffer.data(), &type) != 0) continue;
        // A stack event that ProcessStackEvent does not handle, marked by -1, is handled as a
        // server message.
        if (type == TASK_STACK_EVENT) {
            if (ProcessStackEvent(buffer.data(), length) == -1)
                ProcessServerMessage(buffer.data(), length);
        } else if (type < TASK_SERVER_FIRST_UNUSED || (type > TASK_SERVER_FIRST_UNUSED && type <= TASK_LAST)) {
            ProcessServerMessage(buffer.data(), length);
        }
    }
}

// Copies the learned system type, language, text coders and server version into a packet, so its
// decoding and encoding follow what this server has sent so far.
void CIPKTSInterface::SetUpPacket(CIPKTSPacket& packet) const {
    packet.m_nSystemType = m_nSystemType.load();
    packet.SetLanguage(m_nLanguage.load(), m_pLanguageData.load());
    packet.m_pfnGetEncoding = m_pfnGetEncoding;
    packet.m_pfnDecodeText = m_pfnDecodeText;
    packet.m_pfnEncodeText = m_pfnEncodeText;
    packet.SetServerVersion(m_pServerVersionSeen.load());
}

void CIPKTSInterface::Report(int commandId, const std::wstring& json) {
    // The report carries the current slot id.
    if (m_pfnIPKTSCallBack) m_pfnIPKTSCallBack(m_nSlotID.load(), commandId, json);
}

// Returns 0 when the event was handled or ignored, and -1 for sources other than timer, transmit
// and TCP so Run passes them on.
int CIPKTSInterface::ProcessStackEvent(const uint8_t* msg, int length) {
    uint8_t source = 0;
    ptKTSProtGetMsgSource(msg, &source);
    if (source == PT_SRC_TIMER) return 0;
    if (source == PT_SRC_TX) {
        PtTaskView given;
        // A given-up send is matched by its exact bytes to the request id that SendFragments
        // remembered; with no match, the id is empty.
        if (ptTaskMsgParse(msg, static_cast<size_t>(length), &given) &&
            given.code == PT_EVENT_GIVEN_UP && m_pfnCtlCallBack)
            m_pfnCtlCallBack(-1, RequestOfSent(given.payload, given.payloadLen), L"Send Fail!");
        return 0;
    }
    if (source != PT_SRC_TCP) return -1;
    PtTaskView view;
    if (!ptTaskMsgParse(msg, static_cast<size_t>(length), &view)) return 0;
    // Only element events with a payload are decoded and reported, with command id 0.
    if (view.code != TCP_EVENT_ELEMENTS || view.payloadLen == 0) return 0;
    CIPKTSPacket packet;
    SetUpPacket(packet);
    packet.DecodeIEs(view.payload, view.payloadLen);
    std::wstring json;
    packet.ToJson(json);
    Report(0, json);
    return 0;
}

void CIPKTSInterface::ProcessServerMessage(const uint8_t* msg, int length) {
    PtTaskView view;
    if (!ptTaskMsgParse(msg, static_cast<size_t>(length), &view)) return;
    IPKTSMsgHeader header;
    if (!header.Read(view.payload, view.payloadLen)) return;
    const uint8_t type = header.nMsgType;
    if (type == MSG_NAT_INFO) return;
    bool sessionless = false;
    for (uint8_t t : SESSIONLESS_TYPES) sessionless = sessionless || t == type;
    const uint32_t session = m_dwSessionCallID.load();
    // All other types need an open session whose call id equals the header's.
    if (!sessionless && (session == IPKTS_NO_SESSION || session != header.dwCallID)) return;

    const uint8_t* body = view.payload + IPKTS_HEADER_SIZE;
    const size_t received = view.payloadLen - IPKTS_HEADER_SIZE;
    // The body length is the header's value capped by the bytes actually received.
    const size_t bodyLength = std::min<size_t>(header.wMsgLength, received);
    if (type == MSG_ALIVE) {
        bool marked = false;
        for (size_t i = 0; i < bodyLength && !marked; ++i) {
            marked = body[i] == ALIVE_MARKER ||
                     (m_nSystemType.load() == SYSTEM_TYPE_7 && body[i] == ALIVE_MARKER_TYPE7);
        }
        // The reply is sent unless a marker byte appears in the body.
        if (!marked) SendAliveReply();
    } else if (type == MSG_SLOT) {
        // A slot message sets the slot id, then is also decoded and reported below.
        m_nSlotID = header.nSlotID;
    } else if (type == MSG_PHONE) {
        // Byte 0 chooses command or lamps, byte 1 gives a length or count, and the data follows.
        // Example: body 01 03 a b c d builds a command from 3 bytes, min(3, 4).
        if (bodyLength < 2) return;
        const uint8_t* data = body + 2;
        const uint16_t available = static_cast<uint16_t>(bodyLength - 2);
        bool done = false;
        if (body[0] == PHONE_COMMAND)
            done = PhoneCommandToJson(m_strRecordJson, data, std::min<uint16_t>(body[1], available));
        else if (body[0] == PHONE_LAMPS)
            done = LampListToJson(m_strRecordJson, data, body[1], available);
        if (done) Report(MSG_PHONE, m_strRecordJson);
        return;
    }

    CIPKTSPacket packet;
    SetUpPacket(packet);
    packet.Decode(view.payload + 6, view.payloadLen - 6);
    // The first nonzero system type and language stick; later packets do not change them.
    if (m_nSystemType.load() == 0 && packet.m_nSystemType != 0) m_nSystemType = packet.m_nSystemType;
    if (m_nLanguage.load() == 0 && packet.GetLanguage() != 0) {
        m_pLanguageData = packet.GetLanguageData();
        m_nLanguage = packet.GetLanguage();
    }
    ServerVersion version;
    // The first version seen is kept. m_pServerVersionSeen publishes a pointer to it for
    // GetServerVersion and SetUpPacket.
    if (!m_pServerVersion && packet.CopyServerVersion(&version)) {
        m_pServerVersion = std::make_unique<ServerVersion>(version);
        m_pServerVersionSeen = m_pServerVersion.get();
    }
    std::wstring json;
    packet.ToJson(json);
    // ZOR messages go to their own callback with the message packet; all others are reported as
    // JSON, with the type as command id.
    if (type == MSG_ZOR) {
        if (m_pfnZORCallBack) m_pfnZORCallBack(packet.GetMsgPacket());
    } else {
        Report(type, json);
    }
}

void CIPKTSInterface::SendAliveReply() {
    const uint16_t slot = m_wAliveSlotID.load();
    // Nothing is sent until a type-0 packet has recorded a nonzero slot in SendFragments.
    if (m_strServerAddrW.size() < ALIVE_ADDR_MIN || slot == 0) return;
    auto packet = std::make_unique<CIPKTSPacket>();
    SetUpPacket(*packet);
    // Built from empty JSON with the current session, the slot and the server address.
    if (!packet->BuildFromJson(m_dwSessionCallID.load(), slot, m_strServerAddrW, m_wServerPort,
                               MSG_ALIVE, L""))
        return;
    SendPacket(L"", std::move(packet));
}

void CIPKTSInterface::SendPacket(const std::wstring& requestId,
                                 std::unique_ptr<CIPKTSPacket> packet) {
    if (!packet) return;
    // When the NAT check fails, "STUN Fail!" is reported with the request id instead of sending.
    if (CheckSTUN(*packet)) {
        SendFragments(*packet, requestId);
    } else if (m_pfnCtlCallBack) {
        m_pfnCtlCallBack(-1, requestId, L"STUN Fail!");
    }
}

bool CIPKTSInterface::CheckSTUN(CIPKTSPacket& packet) {
    const uint8_t type = packet.GetMsgType();
    // NAT info packets get the current NAT elements without a new test. Register and slot packets
    // run a test first, and other types pass unchanged.
    if (type == MSG_NAT_INFO) {
        SetNATElements(packet, false);
        return true;
    }
    if (type != MSG_REGISTER && type != MSG_SLOT) return true;
    const bool passed = RunNATTest();
    // A server address of at most one character is refused even after a passing test.
    if (passed && m_strServerAddr.size() <= 1) {
        ZOR_TRACE(m_pTrace, LEVEL_DETAIL, "Send IP is wrong");
        return false;
    }
    // The elements are written even when the test failed, though SendPacket then does not send the
    // packet.
    SetNATElements(packet, true);
    return passed;
}

bool CIPKTSInterface::RunNATTest() {
    const uint32_t server = TextToIPv4Host(m_strServerAddr);
    m_pStack->SetAltAuthAddr(0);
    m_pStack->StartNATCheck(0, server, m_wServerPort);
    // With NAT disabled, only the local port is recorded and the test counts as failed.
    if (!m_pStack->IsNATEnabled()) {
        m_wLocalPort = ntohs(m_pStack->GetLocalPort());
        return false;
    }
    m_pStack->SetNATOverTCP(0);
    // The stack's own timers end every test; the deadline only guards against a stuck one.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nNATWaitLimitMs);
    for (;;) {
        const int state = m_pStack->GetNATState();
        if (state == NAT_RUNNING) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ZOR_TRACE(m_pTrace, LEVEL_INFO, "STUN Fail - Timeout!");
                return false;
            }
            CUtilities::SleepMs(NAT_POLL_MS);
            continue;
        }
        // Ready and failed both start a new check for the next attempt and report failure; a
        // failure also clears the mapping.
        if (state == NAT_READY) {
            m_pStack->StartNATCheck(0, server, m_wServerPort);
            ZOR_TRACE(m_pTrace, LEVEL_DETAIL, "STUN Fail - Ready!");
            return false;
        }
        if (state == NAT_FAILED) {
            m_dwMappedIP = 0;
            m_wMappedPort = 0;
            m_pStack->StartNATCheck(0, server, m_wServerPort);
            ZOR_TRACE(m_pTrace, LEVEL_INFO, "STUN Fail!");
            return false;
        }
        if (state == NAT_DONE) break;
        // Any state not listed counts as a failure.
        return false;
    }
    ZOR_TRACE(m_pTrace, LEVEL_INFO, "STUN Success!");
    uint32_t ip1 = 0, ip2 = 0;
    uint16_t port1 = 0, port2 = 0;
    // Sets the alternate auth address to the first address, then only logs where the server sits
    // relative to NAT; that finding is not kept.
    if (m_pStack->GetNATAddrs(&ip1, &port1, &ip2, &port2) == 0) {
        m_pStack->SetAltAuthAddr(ip1);
        const std::string addr1 = DottedHost(ip1), addr2 = DottedHost(ip2);
        ZOR_TRACE(m_pTrace, LEVEL_DETAIL, "Addr1 %s:%u, Addr2 %s:%u, Server %s", addr1.c_str(),
                  port1, addr2.c_str(), port2, m_strServerAddr.c_str());
        const char* position = "Call Server is under the ASymmetric NAT-2";
        if (m_strServerAddr == addr1)
            position = "Call Server is under the No NAT";
        else if (m_strServerAddr == addr2)
            position = "Call Server is under the Symmetric NAT";
        else if (addr1 == addr2)
            position = "Call Server is under the ASymmetric NAT";
        ZOR_TRACE(m_pTrace, LEVEL_DETAIL, "%s", position);
    }
    uint32_t mappedIp = 0;
    uint16_t mappedPort = 0;
    m_pStack->GetMappedAddr(&mappedIp, &mappedPort);
    m_dwMappedIP = mappedIp;
    m_wMappedPort = mappedPort;
    m_bSymmetricNAT = m_pStack->IsSymmetricNAT() != 0;
    ZOR_TRACE(m_pTrace, LEVEL_DETAIL, "Symmetric NAT: %s, Server %s, Mapped %s:%u",
              m_bSymmetricNAT.load() ? "YES" : "NO", m_strServerAddr.c_str(),
              DottedHost(mappedIp).c_str(), mappedPort);
    // The local port is not refreshed when the caller will refuse the address.
    if (m_strServerAddr.size() <= 1) return true;  // the caller refuses the address
    // The stack's port is converted with ntohs and stored in host order.
    m_wLocalPort = ntohs(m_pStack->GetLocalPort());
    return true;
}

void CIPKTSInterface::SetNATElements(CIPKTSPacket& packet, bool natTest) {
    const uint32_t mapped = m_dwMappedIP.load();
    // Mapped elements are written only when NAT is enabled and a mapping is known; the local port
    // element is always written.
    if (m_pStack->IsNATEnabled() && mapped != 0) {
        ReplaceIE(packet, IE_MAPPED_ADDR, CUtilities::Utf8ToWide(DottedHost(mapped)));
        ReplaceIE(packet, IE_MAPPED_PORT, std::to_wstring(m_wMappedPort.load()));
        ReplaceIE(packet, IE_SYMMETRIC, m_bSymmetricNAT.load() ? L"1" : L"0");
    }
    ReplaceIE(packet, IE_LOCAL_PORT, std::to_wstring(m_wLocalPort.load()));
    // Counts as behind NAT when the NAT is symmetric, or when the host-order local address or the
    // local port differs from the mapped one.
    const bool behindNat = m_bSymmetricNAT.load() || ntohl(m_dwLocalIP) != mapped ||
                           m_wLocalPort.load() != m_wMappedPort.load();
    std::wstring features;
    // Only after a NAT test that found no NAT, and only when the packet has a features element.
    // Example: features 515 (0x203) becomes 3, and IE_NO_NAT is added.
    if (natTest && !behindNat && packet.GetIEText(IE_FEATURES, features)) {
        const unsigned long value = std::wcstoul(features.c_str(), nullptr, 10);
        ReplaceIE(packet, IE_FEATURES, std::to_wstring(value & ~static_cast<unsigned long>(FEATURE_NAT)));
        packet.AddIE(IE_NO_NAT, L"1");
    }
}

std::wstring CIPKTSInterface::RequestOfSent(const uint8_t* message, size_t length) {
    std::lock_guard<std::mutex> guard(m_sentLock);
    // Searches newest first, so among identical sent bytes the latest request id wins.
    for (auto sent = m_sent.rbegin(); sent != m_sent.rend(); ++sent) {
        if (sent->first.size() == length && std::equal(sent->first.begin(), sent->first.end(), message))
            return sent->second;
    }
    return std::wstring();
}

void CIPKTSInterface::SendFragments(const CIPKTSPacket& packet, const std::wstring& requestId) {
    // Sending a type-0 packet records its slot for later alive replies.
    if (packet.GetMsgType() == MSG_ALIVE_SENT) m_wAliveSlotID = packet.GetSlotID();
    const int count = packet.GetFragmentCount();
    uint8_t addrBlock[16];
    // One destination block serves all fragments.
    const size_t addrLength = ptTaskAddrMake(addrBlock, TextToIPv4Host(packet.GetServerAddr()),
                                             packet.GetServerPort());
    const bool multicast =
        packet.GetMsgType() == MSG_SLOT && packet.GetServerAddr().size() <= MULTICAST_ADDR_MAX;
    std::vector<uint8_t> fragment;
    for (int i = 1; i <= count; ++i) {
        // Fragments are numbered from 1. One that cannot be built is skipped, and so is each
        // fragment while sending is off.
        if (!packet.GetFragment(m_nSlotID.load(), fragment, i) || !m_bSendEnabled.load()) continue;
        const int tx = m_hProtTxQueue.load();
        const uint16_t length = static_cast<uint16_t>(fragment.size());
        {
            std::lock_guard<std::mutex> guard(m_sentLock);
            // Drops the oldest entry at 64, keeping the list bounded.
            if (m_sent.size() == SENT_REMEMBERED) m_sent.pop_front();
            m_sent.emplace_back(fragment, requestId);
        }
        if (multicast)
            m_pStack->PostMulticast(tx, POST_SOURCE, fragment.data(), length);
        else
            m_pStack->PostMsg(tx, POST_SOURCE, POST_TYPE, POST_CODE, addrBlock,
                              static_cast<uint16_t>(addrLength), fragment.data(), length);
        // No pause follows the first fragment; a pause follows the second and each later one.
        if (i >= 2) CUtilities::SleepMs(FRAGMENT_PAUSE_MS);
    }
}

bool CIPKTSInterface::ChangeLocalAddr(const std::string& addr) {
    m_dwLocalIP = htonl(TextToIPv4Host(addr));
    m_strLocalAddr = CUtilities::Utf8ToWide(addr);
    // Updates the stack's local and auth addresses, then sets NAT mode to 0 and back to 1; the
    // call always reports true.
    m_pStack->SetLocalIP(m_dwLocalIP);
    m_pStack->SetAuthAddr(ntohl(m_dwLocalIP));
    m_pStack->SetNATMode(0);
    m_pStack->SetNATMode(1);
    return true;
}

const ServerVersion* CIPKTSInterface::GetServerVersion() const { return m_pServerVersionSeen.load(); }

bool CIPKTSInterface::Release() {
    // The thread goes first: closing its queue wakes a blocked read, and it never reads a queue
    // that the stack's release has already closed.
    StopThreadAndWait();
    // Releases the stack only once, so a later call or the destructor does not release it again.
    if (m_bProtocolUp) {
        m_pStack->Release();
        m_bProtocolUp = false;
    }
    ZOR_TRACE(m_pTrace, LEVEL_DETAIL, "Stop Thread Success");
    return true;
}
