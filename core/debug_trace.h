#pragma once
// CDebugTrace: the trace writer thread. Any thread formats a line and queues it; the writer
// thread writes it to the daily-checked log file and to one second output (standard output, a
// UDP datagram per line, or callbacks). Log files are created 0600 in 0700 folders. The writer
// sleeps until a line is queued or it is stopped. The queue is bounded in lines and bytes: while
// the outputs are slow, lines beyond the bound are dropped and counted, and once the writer has
// caught up to half the bound one line says how many were dropped.
#include <netinet/in.h>
#include <time.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/thread_base.h"

enum TraceLevel : int {
    TRACE_CRITICAL = 0,  // "-C-"
    TRACE_ERROR = 1,     // "-E-"
    TRACE_DEBUG = 2,     // "-D-"
    TRACE_DETAIL = 3,    // "-T-"
};
inline constexpr int TRACE_CATEGORY_MASK = 0x0FFF0000;
inline constexpr unsigned TRACE_RAW_DATA = 0x80000000u;

enum TraceOutputMode : int {
    TRACE_OUTPUT_NONE = 0,
    TRACE_OUTPUT_UDP = 1,
    TRACE_OUTPUT_CALLBACK = 3,
    TRACE_OUTPUT_STDOUT = 4,
};
inline constexpr uint16_t TRACE_DEFAULT_UDP_PORT = 7890;
inline constexpr int64_t TRACE_DEFAULT_MAX_FILE_SIZE = 20000000;
inline constexpr size_t TRACE_MAX_QUEUED_LINES = 10000;
inline constexpr size_t TRACE_MAX_QUEUED_BYTES = 4 << 20;  // of the lines' text

using TraceTextCallback = void (*)(const char* text, int length);
using TraceWideCallback = void (*)(const wchar_t* text, int length);
// Source of local time; tests pass their own clock.
using TraceClock = void (*)(struct tm* out);

// Traces with the caller's function name and line in front, as every caller's lines begin.
#define ZOR_TRACE(trace, level, fmt, ...)                                                   \
    do {                                                                                    \
        if (trace) (trace)->Trace((level), "%s:%d: " fmt, __func__, __LINE__, ##__VA_ARGS__); \
    } while (0)

class CDebugTrace : public CThreadBase {
public:
    CDebugTrace(const std::string& threadName, const std::string& directory,
                const std::string& subDirectory, const std::string& fileName,
                const std::string& tag, const std::string& version, TraceClock clock = nullptr);
    ~CDebugTrace() override;

    // A narrow line. With TRACE_RAW_DATA in the level word, `format` points to bytes and the
    // next argument (int) is their count; they are written as a hex dump.
    void Trace(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void TraceData(int level, const void* data, int count);
    void TraceW(int level, const wchar_t* format, ...);
    void SetOutput(int mode, uint16_t port, uint32_t address, TraceTextCallback textCallback,
                   TraceWideCallback wideCallback);

    std::string LogPath() const;
    std::string BackupPath() const;

    std::atomic<int> m_nTraceLevel{0};
    std::atomic<int> m_nTraceOff{0};
    int64_t m_nMaxFileSize = TRACE_DEFAULT_MAX_FILE_SIZE;
    bool m_bStamp = true;
    uint8_t m_bLineEnd = 1;

protected:
    void Run() override;
    void InterruptThread() override;
    bool BeforeThread() override { return true; }
    void AfterThread() override { ClearQueue(); }

private:
    struct TraceRecord;
    using RecordPtr = std::unique_ptr<TraceRecord>;

    bool PassesFilter(int level) const;
    std::string Stamp();
    void Enqueue(RecordPtr record);
    // After the writer took a record: once the queue is down to half its bound, the line that
    // counts the dropped ones is queued and lines are taken again. Under m_mtxQueue.
    void QueueDropNote();
    // Waits for a queued record (or the stop) and writes it.
    void WriteNextRecord();
    void CheckLogFile();
    std::string FormatHexDump(const TraceRecord& record);
    void SendDatagram(const void* data, size_t size);
    void OpenUdpSocket();
    void CloseUdpSocket();
    void ClearQueue();
    std::string Folder() const;

    int m_nUdpSocket = -1;
    sockaddr_in m_addrUdp{};
    std::string m_strDirectory;
    std::string m_strSubDirectory;
    std::string m_strFileName;
    std::string m_strTag;
    std::wstring m_wstrTag;
    std::string m_strVersion;
    int m_nLogFd = -1;
    int m_nLastCheckYear = -1;   // year and day of the last log check; -1: never checked
    int m_nLastCheckYday = -1;
    std::atomic<int> m_nOutputMode{TRACE_OUTPUT_NONE};
    uint32_t m_dwUdpAddress = 0;
    uint16_t m_wUdpPort = TRACE_DEFAULT_UDP_PORT;
    std::atomic<TraceTextCallback> m_pfnTextCallback{nullptr};
    std::atomic<TraceWideCallback> m_pfnWideCallback{nullptr};
    std::mutex m_mtxQueue;
    std::condition_variable m_cvQueue;
    std::deque<RecordPtr> m_queue;
    size_t m_nQueuedBytes = 0;  // m_mtxQueue: text bytes of the records in m_queue
    uint64_t m_nDropped = 0;    // m_mtxQueue: lines dropped since the queue was last full
    uint64_t m_nSeq = 0;
    TraceClock m_pfnClock;
    std::mutex m_mtxFile;   // the log file is written by callers until the writer runs
};
