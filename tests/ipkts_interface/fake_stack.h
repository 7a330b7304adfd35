/*
 * Deliver wraps a test's application message in a stack task message and queues it, and a blocked
 * Receive on the application-main handle then hands it to the interface thread. Receive counts its
 * waiting readers, which is how WaitForReader tells a test that the interface thread has reached
 * its read. CloseQueue wakes any reader with EBADF, and reopening the application-main queue
 * clears the closed flag. PostMsg and PostMulticast record traffic only for the transmit handle,
 * and the NAT calls replay natStates from the start after each StartNATCheck. One mutex guards the
 * queue, the records, the reader count and the NAT step, while the public fields are set by tests
 * without it.
 */
#pragma once
// A stack that stands in for the process-wide IPKTS stack: the application queue is fed by the
// test, posted messages are recorded with the time they were posted, and the NAT test follows
// a script of states. A read blocks until a message arrives or the queue is closed.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "ipkts/interface/ipkts_stack_api.h"
#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_taskmsg.h"

namespace ipkts_test {

using Bytes = std::vector<uint8_t>;

// One recorded send. The steady-clock stamp lets a test measure the gaps between fragments.
struct Posted {
    bool multicast = false;
    Bytes addrBlock;
    Bytes message;
    std::chrono::steady_clock::time_point at;
};

class FakeStack : public IPKTSStackApi {
public:
    static constexpr int APPMAIN = 100;
    static constexpr int PROTTX = 104;

    // A message of the call server as the stack queues it.
    void Deliver(const Bytes& appMessage, uint8_t taskType = 2, uint8_t source = PT_SRC_RX) {
        // The view points into appMessage, which stays alive until ptTaskMsgBuild has copied it
        // into the task buffer.
        PtTaskView view;
        view.source = source;
        view.type = taskType;
        view.payload = appMessage.data();
        view.payloadLen = static_cast<uint16_t>(appMessage.size());
        // The buffer starts at the largest task size and is shrunk to the length ptTaskMsgBuild
        // reports.
        Bytes task(PT_TASK_MSG_MAX);
        task.resize(ptTaskMsgBuild(task.data(), task.size(), view));
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(task);
        m_wake.notify_all();
    }
    std::vector<Posted> PostedMessages() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_posted;
    }
    // Returns false if no Receive is waiting within 10 seconds.
    bool WaitForReader() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_wake.wait_for(lock, std::chrono::seconds(10), [&] { return m_readers > 0; });
    }

    int Initialize(uint32_t, const uint8_t*, const char*) override { return initResult; }
    int Release() override { ++releases; return 0; }
    void SetLocalIP(uint32_t) override {}
    void SetAuthAddr(uint32_t) override {}
    void SetAltAuthAddr(uint32_t) override {}
    uint16_t GetLocalPort() override { return localPortNet; }
    // Any index other than the application-main one gets the transmit handle.
    int OpenQueue(int index, int) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (index == PT_QUEUE_APPMAIN) {
            m_closed = false;
            return APPMAIN;
        }
        return PROTTX;
    }
    // Closing the application-main handle notifies waiters, so a Receive blocked in wait returns
    // -1 with EBADF.
    int CloseQueue(int handle) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (handle == APPMAIN) m_closed = true;
        m_wake.notify_all();
        return 0;
    }
    // Other handles, or a closed queue, fail at once with EINVAL. The reader count is raised and
    // announced before blocking, and closing takes priority over any messages still queued.
    int Receive(int handle, uint8_t* buffer, int size) override {
        std::unique_lock<std::mutex> lock(m_lock);
        if (handle != APPMAIN || m_closed) {
            errno = EINVAL;
            return -1;
        }
        ++m_readers;
        m_wake.notify_all();
        m_wake.wait(lock, [&] { return m_closed || !m_queue.empty(); });
        --m_readers;
        if (m_closed) {
            errno = EBADF;
            return -1;
        }
        Bytes task = m_queue.front();
        m_queue.pop_front();
        // A task longer than the caller's buffer is cut to `size` bytes, and the rest is dropped.
        const int length = std::min<int>(size, static_cast<int>(task.size()));
        std::copy(task.begin(), task.begin() + length, buffer);
        return length;
    }
    // Only the transmit handle records; other handles return -1.
    int PostMsg(int handle, uint8_t, uint8_t, uint32_t, const uint8_t* addrBlock, uint16_t addrLen,
                const uint8_t* payload, uint16_t payloadLen) override {
        if (handle != PROTTX) return -1;
        Record(false, Bytes(addrBlock, addrBlock + addrLen), Bytes(payload, payload + payloadLen));
        return 0;
    }
    int PostMulticast(int handle, uint8_t, const uint8_t* payload, uint16_t length) override {
        if (handle != PROTTX) return -1;
        Record(true, {}, Bytes(payload, payload + length));
        return 0;
    }
    int StartNATCheck(uint8_t, uint32_t, uint16_t) override {
        std::lock_guard<std::mutex> lock(m_lock);
        ++natStarts;
        m_natStep = 0;
        return 0;
    }
    // With an empty script the state is 0. Otherwise the step stops at the last entry, so {8, 8,
    // 16} yields 8, 8, 16, 16, … and {8} yields 8 forever.
    int GetNATState() override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (natStates.empty()) return 0;
        const size_t step = std::min(m_natStep++, natStates.size() - 1);
        return natStates[step];
    }
    int IsNATEnabled() override { return natEnabled ? 1 : 0; }
    void SetNATMode(int) override {}
    void SetNATReport(int) override {}
    int GetMappedAddr(uint32_t* ip, uint16_t* port) override {
        *ip = mappedIp;
        *port = mappedPort;
        return 0;
    }
    int GetNATAddrs(uint32_t* ip1, uint16_t* port1, uint32_t* ip2, uint16_t* port2) override {
        *ip1 = *ip2 = mappedIp;
        *port1 = *port2 = mappedPort;
        return 0;
    }
    int IsSymmetricNAT() override { return 0; }
    int SetNATOverTCP(int) override { return 0; }

    // Nonzero makes Initialize on the interface fail.
    int initResult = 0;
    // Counts Release calls, so a test can check that the stack was released exactly once.
    int releases = 0;
    uint16_t localPortNet = 0xD415;  // 5588
    bool natEnabled = true;
    std::vector<int> natStates = {16};
    int natStarts = 0;
    uint32_t mappedIp = 0x7F000001;
    uint16_t mappedPort = 5588;

private:
    void Record(bool multicast, Bytes addr, Bytes message) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_posted.push_back({multicast, std::move(addr), std::move(message),
                            std::chrono::steady_clock::now()});
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Bytes> m_queue;
    bool m_closed = false;
    int m_readers = 0;
    size_t m_natStep = 0;
    std::vector<Posted> m_posted;
};

}  // namespace ipkts_test
