#pragma once
// Collects what the interface reports through its three plain-function callbacks, so that a test
// can wait for a number of reports. One log per process; Reset() between cases.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/msg_packet.h"

namespace ipkts_test {

struct Report {
    char kind = 0;  // 'I' event, 'Z' embedded ZOR message, 'C' control
    unsigned slot = 0;
    int id = 0;
    std::wstring text;        // JSON, control text
    std::wstring requestId;   // control
    bool hasPacket = false;   // 'Z'
    int packetParams = 0;     // 'Z'
};

class CallbackLog {
public:
    static CallbackLog& Get() {
        static CallbackLog log;
        return log;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_reports.clear();
    }
    void Add(Report report) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_reports.push_back(std::move(report));
        m_changed.notify_all();
    }
    // The reports, once there are at least `count` (or after a few seconds).
    std::vector<Report> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_reports.size() >= count; });
        return m_reports;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

inline void OnEvent(unsigned slot, int id, const std::wstring& json) {
    CallbackLog::Get().Add({'I', slot, id, json, L"", false, 0});
}
inline void OnZor(CMsgPacket* packet) {
    Report report{'Z', 0, 0, L"", L"", packet != nullptr, 0};
    if (packet) report.packetParams = static_cast<int>(packet->GetParamCount());
    CallbackLog::Get().Add(report);
}
inline void OnControl(int type, const std::wstring& requestId, const std::wstring& text) {
    CallbackLog::Get().Add({'C', 0, type, text, requestId, false, 0});
}

}  // namespace ipkts_test
