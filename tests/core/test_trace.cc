/*
 * Tests CDebugTrace, a logger that filters by level and writes tagged, stamped lines to a private
 * log file. It rotates that file by size at construction and on the first record of a new day.
 * Once its writer thread runs, it also sends each line to a second output, either UDP datagrams or
 * a callback, and under a stalled output its queue stays bounded and reports what it dropped. The
 * clock function passed to the constructor reads g_now, so each test sets the date, and MakeTrace
 * gives every test a logger in a fresh temporary directory.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/debug_trace.h"
#include "core/utilities.h"
#include "tests/common/test_support.h"

namespace {

// The trace writer's clock in these tests: a fixed local time that a test can move.
struct tm g_now;
// Guards g_now, which the writer thread reads while a test moves the day.
std::mutex g_nowLock;

void FakeClock(struct tm* out) {
    std::lock_guard<std::mutex> lock(g_nowLock);
    *out = g_now;
}

// The time is fixed at 08:09:10, so every stamp reads [MM-DD 08:09:10].
void SetDay(int year, int month, int day) {
    struct tm day_tm {};
    day_tm.tm_year = year - 1900;
    day_tm.tm_mon = month - 1;
    day_tm.tm_mday = day;
    day_tm.tm_hour = 8;
    day_tm.tm_min = 9;
    day_tm.tm_sec = 10;
    mktime(&day_tm);  // fills in the day of the year
    std::lock_guard<std::mutex> lock(g_nowLock);
    g_now = day_tm;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// -1 marks a missing file, as distinct from an empty file's 0.
off_t FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { SetDay(2026, 3, 15); }

    // Constructing the logger creates the trace folder and the log file. Level 4 lets TRACE_DETAIL
    // through and drops level 5, and m_nTraceOff at 0 holds back nothing the level allows.
    std::unique_ptr<CDebugTrace> MakeTrace() {
        auto trace = std::make_unique<CDebugTrace>("DebugTread", dir.path(), "trace", "ZORClient",
                                                   "[Tsl]", "1.0.1", &FakeClock);
        trace->m_nTraceLevel = 4;
        trace->m_nTraceOff = 0;
        return trace;
    }
    std::string LogPath() const { return dir.path() + "/trace/ZORClient_log.txt"; }
    std::string BackupPath() const { return dir.path() + "/trace/ZORClient_log_bk.txt"; }

    zor_test::TempDir dir;
};

// No writer thread is started, so each record is in the file when Trace returns. A line holds the
// tag, a one-letter level code, the [MM-DD HH:MM:SS] stamp and the text. Level 5 exceeds
// m_nTraceLevel and is dropped. With m_nTraceOff at 1 a plain error is dropped, but the same level
// with bit 0x00010000 set passes. A null format writes nothing.
TEST_F(TraceTest, LevelsTagsStampAndFilter) {
    auto trace = MakeTrace();
    trace->Trace(TRACE_CRITICAL, "%s:%d: critical", "Fn", 1);
    trace->Trace(TRACE_ERROR, "error");
    trace->Trace(TRACE_DEBUG, "debug");
    trace->Trace(TRACE_DETAIL, "detail");
    trace->Trace(5, "too detailed");
    trace->m_nTraceOff = 1;
    trace->Trace(TRACE_ERROR, "dropped while off");
    trace->Trace(TRACE_ERROR | 0x00010000, "category passes");
    trace->Trace(TRACE_DEBUG, nullptr);
    EXPECT_EQ(ReadFile(LogPath()),
              "[Tsl]-C-[03-15 08:09:10] Fn:1: critical\n"
              "[Tsl]-E-[03-15 08:09:10] error\n"
              "[Tsl]-D-[03-15 08:09:10] debug\n"
              "[Tsl]-T-[03-15 08:09:10] detail\n"
              "[Tsl]-E-[03-15 08:09:10] category passes\n");
}

TEST_F(TraceTest, LogAndFolderArePrivate) {
    auto trace = MakeTrace();
    struct stat info {};
    ASSERT_EQ(stat((dir.path() + "/trace").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(LogPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TraceTest, FirstOfJanuaryIsWrittenLikeAnyOtherDay) {
    SetDay(2027, 1, 1);
    auto trace = MakeTrace();
    trace->Trace(TRACE_ERROR, "new year");
    EXPECT_EQ(ReadFile(LogPath()), "[Tsl]-E-[01-01 08:09:10] new year\n");
}

// Each round clears the backup and makes a sparse log of the given size. Exactly the limit stays
// in place; one byte over moves to the backup, and a new empty log is opened. ENOENT is allowed
// because the log may not exist in the first round.
TEST_F(TraceTest, RotationAtConstructionJustOverTheLimit) {
    mkdir((dir.path() + "/trace").c_str(), 0700);
    for (off_t size : {TRACE_DEFAULT_MAX_FILE_SIZE, TRACE_DEFAULT_MAX_FILE_SIZE + 1}) {
        unlink(BackupPath().c_str());
        ASSERT_EQ(truncate(LogPath().c_str(), 0) == 0 || errno == ENOENT, true);
        int fd = open(LogPath().c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_EQ(ftruncate(fd, size), 0);  // sparse: cheap to make
        close(fd);
        auto trace = MakeTrace();
        if (size > TRACE_DEFAULT_MAX_FILE_SIZE) {
            EXPECT_EQ(FileSize(BackupPath()), size);
            EXPECT_EQ(FileSize(LogPath()), 0);
        } else {
            EXPECT_EQ(FileSize(BackupPath()), -1);
            EXPECT_EQ(FileSize(LogPath()), size);
        }
    }
}

// The log is made oversized after construction. A same-day record does not rotate, since size is
// checked once per day; the next day's first record moves the log to the backup and starts a fresh
// log holding only that line. Both waits are needed because the writer thread does the move and
// the write.
TEST_F(TraceTest, RotationOnTheFirstRecordOfANewDay) {
    auto trace = MakeTrace();
    ASSERT_EQ(truncate(LogPath().c_str(), TRACE_DEFAULT_MAX_FILE_SIZE + 10), 0);
    ASSERT_TRUE(trace->StartThread(0));
    ASSERT_TRUE(zor_test::WaitFor([&] { return trace->IsRunning(); }));
    trace->Trace(TRACE_ERROR, "same day");
    ASSERT_TRUE(zor_test::WaitFor([&] {
        return FileSize(LogPath()) > TRACE_DEFAULT_MAX_FILE_SIZE + 10;
    }));
    EXPECT_EQ(FileSize(BackupPath()), -1) << "checked only once per day";

    SetDay(2026, 3, 16);
    trace->Trace(TRACE_ERROR, "next day");
    ASSERT_TRUE(zor_test::WaitFor([&] { return FileSize(BackupPath()) > 0; }));
    ASSERT_TRUE(zor_test::WaitFor([&] { return FileSize(LogPath()) > 0; }));
    trace->StopThread();
    EXPECT_EQ(ReadFile(LogPath()), "[Tsl]-E-[03-16 08:09:10] next day\n");
}

class UdpReceiver {
public:
    // Binds to loopback. Port 0 lets the system pick a free port, which getsockname reads back so
    // the logger can be pointed at it.
    explicit UdpReceiver(uint16_t port = 0) {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        m_bBound = bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        socklen_t len = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~UdpReceiver() { close(m_fd); }
    uint16_t port() const { return m_port; }
    bool bound() const { return m_bBound; }
    std::string Receive() {
        pollfd p{m_fd, POLLIN, 0};
        // Waits up to 5 seconds; a timeout gives empty text.
        if (poll(&p, 1, 5000) != 1) return {};
        // Larger than any UDP datagram, so no datagram is cut short.
        char buffer[70000];
        ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    int m_fd;
    uint16_t m_port = 0;
    bool m_bBound = false;
};

// Bytes 2 to 9 hold the sequence number big-endian: the eight bytes 00 00 00 00 00 00 00 02 give
// 2.
uint64_t Seq(const std::string& d) {
    uint64_t seq = 0;
    for (int i = 2; i < 10; ++i) seq = (seq << 8) | static_cast<unsigned char>(d[i]);
    return seq;
}
// Bytes 10 and 11 hold the payload length big-endian: 0x01 0x2C gives 300.
size_t Length(const std::string& d) {
    return (static_cast<unsigned char>(d[10]) << 8) | static_cast<unsigned char>(d[11]);
}

// Each datagram carries a 12-byte header, then the line. Byte 0 is 3 for narrow text and raw data,
// and 5 for a wide line sent as UTF-8. Byte 1 is 0xAA for text and 0 for raw data. The sequence
// counts every datagram from 0. Narrow text goes without a line end, while the wide line keeps its
// newline. Raw bytes go unchanged, while the file gets them as hex.
TEST_F(TraceTest, UdpDatagramsCarrySequenceAndLengthBigEndian) {
    UdpReceiver receiver;
    auto trace = MakeTrace();
    trace->SetOutput(TRACE_OUTPUT_UDP, receiver.port(), htonl(INADDR_LOOPBACK), nullptr, nullptr);
    ASSERT_TRUE(trace->StartThread(0));
    ASSERT_TRUE(zor_test::WaitFor([&] { return trace->IsRunning(); }));
    trace->Trace(TRACE_DEBUG, "first");
    trace->Trace(TRACE_DEBUG, "second");
    trace->TraceW(TRACE_DEBUG, L"wide \u00e9\u6771");
    const unsigned char raw[] = {1, 2, 3};
    trace->TraceData(TRACE_DEBUG | static_cast<int>(TRACE_RAW_DATA), raw, 3);

    std::string d0 = receiver.Receive(), d1 = receiver.Receive(), d2 = receiver.Receive(),
                d3 = receiver.Receive();
    ASSERT_GE(d0.size(), 12u);
    ASSERT_GE(d3.size(), 12u);
    EXPECT_EQ(d0[0], 3);
    EXPECT_EQ(static_cast<unsigned char>(d0[1]), 0xAA);
    EXPECT_EQ(Seq(d0), 0u);
    EXPECT_EQ(Seq(d1), 1u);
    EXPECT_EQ(d0.substr(12), "[Tsl]-D-[03-15 08:09:10] first");
    EXPECT_EQ(Length(d0), d0.size() - 12);
    EXPECT_EQ(d2[0], 5);  // a wide line travels as UTF-8
    EXPECT_EQ(Seq(d2), 2u);
    EXPECT_EQ(d2.substr(12), "[Tsl]-D-[03-15 08:09:10] wide \xC3\xA9\xE6\x9D\xB1\n");
    EXPECT_EQ(Length(d2), d2.size() - 12);
    EXPECT_EQ(d3[0], 3);
    EXPECT_EQ(d3[1], 0);
    EXPECT_EQ(d3.substr(12), std::string("\x01\x02\x03"));
    trace->StopThread();
    EXPECT_NE(ReadFile(LogPath()).find("010203"), std::string::npos);
}

std::vector<std::wstring> g_wideLines;
void CollectWide(const wchar_t* text, int length) {
    g_wideLines.emplace_back(text, static_cast<size_t>(length));
}

TEST_F(TraceTest, UdpPortZeroMeans7890AndCallbackModeNeedsACallback) {
    // Binds the default port first, so a port already in use fails the test with a clear message
    // instead of losing datagrams.
    UdpReceiver receiver(TRACE_DEFAULT_UDP_PORT);
    ASSERT_TRUE(receiver.bound()) << "port 7890 is taken";
    g_wideLines.clear();
    auto trace = MakeTrace();
    // Without the stamp, a line is just the tag, the level code and the text.
    trace->m_bStamp = false;
    trace->SetOutput(TRACE_OUTPUT_UDP, 0, htonl(INADDR_LOOPBACK), nullptr, nullptr);
    ASSERT_TRUE(trace->StartThread(0));
    ASSERT_TRUE(zor_test::WaitFor([&] { return trace->IsRunning(); }));
    trace->Trace(TRACE_DEBUG, "to 7890");
    EXPECT_EQ(receiver.Receive().substr(12), "[Tsl]-D-to 7890");

    // Callback mode without a text callback falls back to no second output: the wide callback
    // given with it is kept but not called, and nothing more goes to the UDP port.
    trace->SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, nullptr, &CollectWide);
    trace->TraceW(TRACE_DEBUG, L"to no second output");
    ASSERT_TRUE(zor_test::WaitFor(
        [&] { return ReadFile(LogPath()).find("no second output") != std::string::npos; }));
    trace->SetOutput(TRACE_OUTPUT_UDP, 0, htonl(INADDR_LOOPBACK), nullptr, nullptr);
    trace->Trace(TRACE_DEBUG, "back on 7890");
    EXPECT_EQ(receiver.Receive().substr(12), "[Tsl]-D-back on 7890");
    trace->StopThread();
    EXPECT_TRUE(g_wideLines.empty());
    EXPECT_EQ(ReadFile(LogPath()), "[Tsl]-D-to 7890\n[Tsl]-D-to no second output\n[Tsl]-D-back on 7890\n");
}

std::vector<std::string> g_lines;
// The length excludes the line end, so the stored line has none.
void CollectLine(const char* text, int length) { g_lines.emplace_back(text, static_cast<size_t>(length)); }

TEST_F(TraceTest, CallbackModeGetsLinesWithoutLineEnd) {
    g_lines.clear();
    auto trace = MakeTrace();
    trace->SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, &CollectLine, nullptr);
    ASSERT_TRUE(trace->StartThread(0));
    ASSERT_TRUE(zor_test::WaitFor([&] { return trace->IsRunning(); }));
    trace->Trace(TRACE_ERROR, "to the callback");
    ASSERT_TRUE(zor_test::WaitFor([&] { return FileSize(LogPath()) > 0; }));
    trace->StopThread();
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "[Tsl]-E-[03-15 08:09:10] to the callback");
}

// The second output in these tests: it holds the writer in each line beyond the ones allowed,
// as a stalled output would.
struct OutputGate {
    std::mutex mutex;
    std::condition_variable changed;
    // Counts GatedOutput calls; call number k returns only once allowed is at least k.
    size_t calls = 0;
    size_t allowed = 0;

    void WaitForCalls(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return calls >= count; });
    }
    void Allow(size_t count) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            allowed = count;
        }
        changed.notify_all();
    }
};
OutputGate* g_gate = nullptr;
// A plain function cannot carry context, so it reaches the gate through g_gate. Notifying after
// counting wakes WaitForCalls, and the wait then holds this call until Allow lets it go.
void GatedOutput(const char*, int) {
    std::unique_lock<std::mutex> lock(g_gate->mutex);
    const size_t call = ++g_gate->calls;
    g_gate->changed.notify_all();
    g_gate->changed.wait(lock, [call] { return call <= g_gate->allowed; });
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// While the output stalls the queue keeps what its bound allows (in lines for short lines, in
// bytes for long ones) and drops the rest, and it takes nothing again until the writer has caught
// up to half of it; then one line gives the count, and lines are written again after it.
TEST_F(TraceTest, StalledOutputKeepsTheQueueBoundedAndCountsWhatItDropped) {
    struct Case {
        const char* name;
        size_t textSize;
        size_t kept;  // lines the queue holds behind the one stuck in the output
    };
    const std::string prefix = "[Tsl]-D-";
    const size_t longText = 60000;
    // Short lines reach the line bound first and long ones the byte bound, each line counting
    // prefix and text. For example, with a byte bound of 600000, lines of 8 + 60000 bytes would
    // keep 9, since 600000 / 60008 is 9.99.
    const Case cases[] = {
        {"short lines: the line bound", 10, TRACE_MAX_QUEUED_LINES},
        {"long lines: the byte bound", longText,
         TRACE_MAX_QUEUED_BYTES / (prefix.size() + longText)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(LogPath().c_str());
        OutputGate gate;
        g_gate = &gate;
        auto trace = MakeTrace();
        trace->m_bStamp = false;
        trace->SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, &GatedOutput, nullptr);
        ASSERT_TRUE(trace->StartThread(0));
        ASSERT_TRUE(zor_test::WaitFor([&] { return trace->IsRunning(); }));
        // This line blocks inside GatedOutput, so everything traced after it queues.
        trace->Trace(TRACE_DEBUG, "stuck in the output");
        gate.WaitForCalls(1);
        const size_t flooded = 500;
        // The first kept lines fit and the 500 after them are dropped. Each text starts with its
        // index so the order can be checked.
        for (size_t i = 0; i < c.kept + flooded; ++i) {
            std::string text = std::to_string(i) + " ";
            text.resize(c.textSize, 'x');
            trace->Trace(TRACE_DEBUG, "%s", text.c_str());
        }
        // The writer takes one more line: the room it leaves is not taken yet.
        gate.Allow(1);
        gate.WaitForCalls(2);
        trace->Trace(TRACE_DEBUG, "while still behind");
        gate.Allow(SIZE_MAX);

        // The note is written at error level and counts 501 dropped lines.
        const std::string note = "[Tsl]-E-" + std::to_string(flooded + 1) +
                                 " trace lines dropped: the trace output was too slow";
        ASSERT_TRUE(
            zor_test::WaitFor([&] { return ReadFile(LogPath()).find(note) != std::string::npos; }));
        trace->Trace(TRACE_DEBUG, "after the stall");
        ASSERT_TRUE(zor_test::WaitFor(
            [&] { return ReadFile(LogPath()).find("after the stall") != std::string::npos; }));
        trace->StopThread();

        const std::vector<std::string> lines = Lines(ReadFile(LogPath()));
        // The stuck line, the kept lines, the note and the last line make kept + 3.
        ASSERT_EQ(lines.size(), c.kept + 3);
        EXPECT_EQ(lines.front(), prefix + "stuck in the output");
        for (size_t i = 0; i < c.kept; ++i) {
            ASSERT_EQ(lines[i + 1].rfind(prefix + std::to_string(i) + " ", 0), 0u) << lines[i + 1];
            ASSERT_EQ(lines[i + 1].size(), prefix.size() + c.textSize);
        }
        EXPECT_EQ(lines[c.kept + 1], note);
        EXPECT_EQ(lines[c.kept + 2], prefix + "after the stall");
    }
}

TEST_F(TraceTest, ManyThreadsTraceAtOnce) {
    auto trace = MakeTrace();
    trace->m_bStamp = false;
    ASSERT_TRUE(trace->StartThread(0));
    ASSERT_TRUE(zor_test::WaitFor([&] { return trace->IsRunning(); }));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Four threads of 25 lines each; every line must reach the file, giving 100 line ends.
            for (int i = 0; i < 25; ++i) trace->Trace(TRACE_DEBUG, "t%d line %d", t, i);
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(zor_test::WaitFor([&] {
        std::string text = ReadFile(LogPath());
        return std::count(text.begin(), text.end(), '\n') == 100;
    }));
}

}  // namespace
