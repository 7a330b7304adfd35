// Events from four reporter threads while the UI thread destroys the controller: each event is
// delivered or dropped, never sent through a released browser or handler, and what one reporter
// sent arrives in its order, with nothing missing before the point where events stop.
#include <atomic>
#include <map>
#include <thread>

#include "messaging/msg_packet.h"
#include "tests/controller/controller_fixture.h"

namespace zor_test {
namespace {

// Each reporter sends the sequence numbers 0 through 1499, one per call.
constexpr int kPerThread = 1500;
// The controller is destroyed only after every reporter has finished this many calls, and at least
// this many events of each kind must then have been received.
constexpr int kBeforeDestruction = 150;

// The number sits between two '#' marks so that the parser below can find where it starts, and
// std::stoi stops reading at the closing mark.
std::wstring Marked(int seq) {
    return L"#" + std::to_wstring(seq) + L"#";
}

// Builds a packet on the sending side, serializes it, and parses that buffer into a receiving-side
// packet, so ZORCallBack gets an object in received form. The second parameter carries the marked
// sequence number.
std::unique_ptr<CMsgPacket> ZorPacket(int seq) {
    CMsgPacket sent(true);
    const std::string marked = "#" + std::to_string(seq) + "#";
    sent.AddParam(0x0DA9, 4, "1058");
    sent.AddParam(0x0D01, static_cast<uint16_t>(marked.size()), marked.data());
    sent.MakeSendBuf(0, 1, 1, 2, 3, 4, 1, 2, 5);
    auto received = std::make_unique<CMsgPacket>(false);
    int remaining = 0;
    received->ParseRcvBuf(sent.GetSendBuf(1), sent.GetSendBufLen(1), &remaining);
    return received;
}

using ThreadTest = ControllerTest;

TEST_F(ThreadTest, EventsRacingTheControllersDestructionAreDeliveredInOrderOrDropped) {
    ASSERT_TRUE(Ask("tesselTest").success);
    // The packets are built before any thread starts, so the fourth reporter only hands out
    // pointers. The vector outlives every use because the threads are joined before it goes out of
    // scope.
    std::vector<std::unique_ptr<CMsgPacket>> packets;
    for (int i = 0; i < kPerThread; ++i) packets.push_back(ZorPacket(i));

    const std::vector<std::function<void(int)>> reporters = {
        [](int i) { NotifyCallBack(i, Marked(i)); },
        [](int i) { IPKTSCallBack(7, i, Marked(i)); },
        [](int i) { CtlEventCallBack(-1, L"id", Marked(i)); },
        [&packets](int i) { ZORCallBack(packets[i].get()); },
    };
    // Every thread spins until this flag is set, so all four start sending at nearly the same
    // moment.
    std::atomic<bool> go{false};
    std::vector<std::atomic<int>> sent(reporters.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < reporters.size(); ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kPerThread; ++i) {
                reporters[t](i);
                // The counter rises only after the call returns, so it counts completed calls. The
                // UI thread reads it through reached().
                ++sent[t];
            }
        });
    }
    go = true;
    // True once every reporter has completed 150 calls. The UI is pumped while waiting so that
    // queued events reach the page.
    auto reached = [&] {
        for (auto& count : sent) {
            if (count.load() < kBeforeDestruction) return false;
        }
        return true;
    };
    while (!reached()) fake.PumpUi();
    // The reporters are still sending their remaining calls while the controller is destroyed.
    DestroyHandler();
    for (auto& thread : threads) thread.join();

    const char* kinds[] = {"{\"CmdType\":\"notify\"", "{\"CmdType\":\"ipkts\"", "{\"CtlEvtType\"",
                           "{\"CmdType\":\"zor\""};
    std::map<size_t, std::vector<int>> received;
    for (const PageEvent& event : Events()) {
        size_t kind = 0;
        while (kind < std::size(kinds) && event.header.rfind(kinds[kind], 0) != 0) ++kind;
        ASSERT_LT(kind, std::size(kinds)) << event;
        size_t open = event.payload.find('#');
        ASSERT_NE(open, std::string::npos) << event;
        received[kind].push_back(std::stoi(event.payload.substr(open + 1)));
    }
    for (size_t t = 0; t < reporters.size(); ++t) {
        SCOPED_TRACE(kinds[t]);
        const std::vector<int>& seqs = received[t];
        EXPECT_GE(seqs.size(), static_cast<size_t>(kBeforeDestruction));
        // Requiring seqs[i] == i means the sequence starts at 0 with no gaps and no reordering, so
        // any dropped events can only be at the end.
        for (size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], static_cast<int>(i));
    }
}

}  // namespace
}  // namespace zor_test
