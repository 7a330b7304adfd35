// The trace writer: queued lines, daily-checked log file with rotation, second output.
#include "core/debug_trace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "core/utilities.h"

namespace {

// Indexed by the level's low 16 bits; only 0..TRACE_DETAIL are valid indexes, so callers check
// that range and use "---" above it.
constexpr const char* kLevelTags[] = {"-C-", "-E-", "-D-", "-T-"};
constexpr const wchar_t* kLevelTagsW[] = {L"-C-", L"-E-", L"-D-", L"-T-"};
// Narrow records and UTF-8 datagrams are cut to this many bytes so that their length fits the two
// length bytes of the datagram header.
constexpr size_t kMaxPayload = 0xFFFF;           // the length field is 16 bits
// Wide lines are cut to 16382 characters; at most 4 UTF-8 bytes each gives 65528 bytes, leaving
// room for a line end within 0xFFFF.
constexpr size_t kMaxWidePayload = 0xFFFF / 4;   // wide characters of a wide record
// TraceW tries scratch sizes 1024, 4096, 16384, 65536, 262144 and 1048576 wide characters, growing
// by four each time.
constexpr size_t kWideScratchStart = 1024;
constexpr size_t kWideScratchLimit = 1048576;
constexpr uint8_t kKindNarrow = 3;
constexpr uint8_t kKindWide = 4;
constexpr uint8_t kKindUtf8 = 5;
// First two header bytes of a datagram: kind, and marker 0xAA for text; marker 0 marks raw data,
// which is written as a hex dump.
constexpr uint8_t kMarkerText = 0xAA;

// SOCK_CLOEXEC keeps the socket out of programs started by exec.
int SocketOpen() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
void SocketClose(int fd) {
    if (fd >= 0) close(fd);
}

// Used when the constructor gets a null clock.
void DefaultClock(struct tm* out) { CUtilities::GetLocalTime(out); }

// Writes the whole text, going on after partial writes; a failing log write loses the line.
void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    // A log descriptor of -1 makes this a no-op, so callers need not check whether a log file is
    // open.
    while (fd >= 0 && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A signal before any byte was written is retried; zero bytes or another error ends the
        // write.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
void CutUtf8(std::string& text, size_t limit) {
    if (text.size() <= limit) return;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

std::string WideToUtf8Lossy(const std::wstring& text) {
    try {
        return CUtilities::WideToUtf8(text);
    } catch (const std::range_error&) {
        std::wstring clean(text);
        for (wchar_t& c : clean) {
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        }
        return CUtilities::WideToUtf8(clean);
    }
}

constexpr char kDroppedNote[] = " trace lines dropped: the trace output was too slow";

// Writes a 12-byte header: kind, marker, the sequence as 8 big-endian bytes, the length as 2
// big-endian bytes. Example: seq 258 and length 300 end in 01 02 and 01 2C.
void PutHeader(std::string& out, uint8_t kind, uint8_t marker, uint64_t seq, size_t length) {
    out.push_back(static_cast<char>(kind));
    out.push_back(static_cast<char>(marker));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(seq >> shift));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
}

}  // namespace

// One queued line: kind tells whether bytes or wide holds the text, marker 0 marks raw data, and
// seq is set by the writer when the record is written.
struct CDebugTrace::TraceRecord {
    uint8_t kind = kKindNarrow;
    uint8_t marker = kMarkerText;
    uint64_t seq = 0;
    std::string bytes;    // narrow text (without line end) or raw data
    std::wstring wide;    // wide text (without line end)

    // The queue's byte budget adds this on enqueue and subtracts it on dequeue, so neither text
    // field may change while the record is queued.
    size_t TextBytes() const { return bytes.size() + wide.size() * sizeof(wchar_t); }
};

CDebugTrace::CDebugTrace(const std::string& threadName, const std::string& directory,
                         const std::string& subDirectory, const std::string& fileName,
                         const std::string& tag, const std::string& version, TraceClock clock)
    : CThreadBase(threadName),
      m_strDirectory(directory),
      m_strSubDirectory(subDirectory),
      m_strFileName(fileName),
      m_strTag(tag),
      m_strVersion(version),
      m_pfnClock(clock ? clock : &DefaultClock) {
    // Opened before the writer runs, so lines written directly by Enqueue already reach the file.
    CheckLogFile();
    m_wstrTag = CUtilities::MultiByteToWide(m_strTag);
}

CDebugTrace::~CDebugTrace() {
    // The thread is stopped first so that the writer no longer uses the socket or the log
    // descriptor closed next.
    StopThreadAndWait();
    CloseUdpSocket();
    if (m_nLogFd >= 0) close(m_nLogFd);
}

bool CDebugTrace::PassesFilter(int level) const {
    // Category bits in TRACE_CATEGORY_MASK exempt a line from m_nTraceOff; the low 16 bits are
    // compared to the level limit, so TRACE_DEBUG (2) with m_nTraceLevel 1 is dropped. The
    // raw-data bit makes the int negative, which the mask strips.
    if ((level & TRACE_CATEGORY_MASK) == 0 && m_nTraceOff.load() != 0) return false;
    return (level & 0xFFFF) <= m_nTraceLevel.load();
}

std::string CDebugTrace::Stamp() {
    if (!m_bStamp) return {};
    struct tm now {};
    m_pfnClock(&now);
    char stamp[32];
    // tm_mon counts from 0, hence +1; the result looks like "[03-07 14:05:09] ".
    std::snprintf(stamp, sizeof stamp, "[%02d-%02d %02d:%02d:%02d] ", now.tm_mon + 1, now.tm_mday,
                  now.tm_hour, now.tm_min, now.tm_sec);
    return stamp;
}

void CDebugTrace::Trace(int level, const char* format, ...) {
    if (format == nullptr || !PassesFilter(level)) return;
    va_list args;
    va_start(args, format);
    // The bytes and their count are passed to TraceData, which applies the filter again.
    if (static_cast<unsigned>(level) & TRACE_RAW_DATA) {
        int count = va_arg(args, int);
        va_end(args);
        TraceData(level, format, count);
        return;
    }
    std::string text;
    int length = CUtilities::FormatStringV(text, format, args);
    va_end(args);
    // A formatting failure loses the line.
    if (length < 0) return;
    int lvl = level & 0xFFFF;
    auto record = std::make_unique<TraceRecord>();
    std::string& line = record->bytes;
    line = m_strTag;
    line += lvl <= TRACE_DETAIL ? kLevelTags[lvl] : "---";
    line += Stamp();
    line += text;
    // The cut comes after the tag, level tag and stamp are put in front, so only the text's tail
    // is lost.
    CutUtf8(line, kMaxPayload);
    Enqueue(std::move(record));
}

void CDebugTrace::TraceData(int level, const void* data, int count) {
    if (data == nullptr || count <= 0 || !PassesFilter(level)) return;
    auto record = std::make_unique<TraceRecord>();
    record->marker = 0;
    record->bytes.assign(static_cast<const char*>(data),
                         std::min(static_cast<size_t>(count), kMaxPayload));
    Enqueue(std::move(record));
}

void CDebugTrace::TraceW(int level, const wchar_t* format, ...) {
    // No wide form of raw data exists, so the raw-data bit drops the call.
    if (format == nullptr || (static_cast<unsigned>(level) & TRACE_RAW_DATA) ||
        !PassesFilter(level)) {
        return;
    }
    std::vector<wchar_t> scratch;
    int length = -1;
    // vswprintf returns a negative value when the text does not fit, so the buffer grows until it
    // fits or passes 1048576; each try takes a new va_list since a used one cannot be reread.
    for (size_t size = kWideScratchStart; size <= kWideScratchLimit && length < 0; size *= 4) {
        scratch.assign(size, L'\0');
        va_list args;
        va_start(args, format);
        length = std::vswprintf(scratch.data(), size, format, args);
        va_end(args);
    }
    if (length < 0) return;  // does not fit even the largest scratch buffer
    int lvl = level & 0xFFFF;
    auto record = std::make_unique<TraceRecord>();
    record->kind = kKindWide;
    std::wstring& line = record->wide;
    line = m_wstrTag;
    line += lvl <= TRACE_DETAIL ? kLevelTagsW[lvl] : L"---";
    line += CUtilities::MultiByteToWide(Stamp());
    line.append(scratch.data(), static_cast<size_t>(length));
    if (line.size() > kMaxWidePayload - 1) line.resize(kMaxWidePayload - 1);
    Enqueue(std::move(record));
}

void CDebugTrace::Enqueue(RecordPtr record) {
    if (m_bRunning.load()) {
        {
            std::lock_guard<std::mutex> lock(m_mtxQueue);
            const size_t bytes = record->TextBytes();
            // Once full, the queue takes nothing until the writer has caught up to half of it.
            if (m_nDropped > 0 || m_queue.size() >= TRACE_MAX_QUEUED_LINES ||
                m_nQueuedBytes + bytes > TRACE_MAX_QUEUED_BYTES) {
                ++m_nDropped;
                return;
            }
            m_nQueuedBytes += bytes;
            m_queue.push_back(std::move(record));
        }
        // Notified after the lock is released, so the woken writer does not block on it at once.
        m_cvQueue.notify_one();
        return;
    }
    // No writer thread: the line goes straight to the log file, without second output.
    if (record->marker == 0) return;
    std::string text = record->kind == kKindWide ? WideToUtf8Lossy(record->wide) : record->bytes;
    if (m_bLineEnd) text += '\n';
    // Shared with the writer, so direct writes and the writer's writes are not interleaved.
    std::lock_guard<std::mutex> lock(m_mtxFile);
    WriteAll(m_nLogFd, text);
}

void CDebugTrace::QueueDropNote() {
    // Returns unless lines were dropped and the queue is down to 5000 lines and 2 MiB or less.
    if (m_nDropped == 0 || m_queue.size() > TRACE_MAX_QUEUED_LINES / 2 ||
        m_nQueuedBytes > TRACE_MAX_QUEUED_BYTES / 2) {
        return;
    }
    // The note carries the count alone: nothing of the dropped lines.
    auto note = std::make_unique<TraceRecord>();
    note->bytes = m_strTag + kLevelTags[TRACE_ERROR] + Stamp();
    note->bytes += std::to_string(m_nDropped) + kDroppedNote;
    // The note is pushed past the bound checks; resetting the count then reopens the queue to
    // Enqueue.
    m_nQueuedBytes += note->TextBytes();
    m_queue.push_back(std::move(note));
    m_nDropped = 0;
}

void CDebugTrace::Run() {
    while (m_bRunning.load()) WriteNextRecord();
}

void CDebugTrace::InterruptThread() {
    // Taken and released so that the writer is either before its check or inside its wait.
    { std::lock_guard<std::mutex> lock(m_mtxQueue); }
    // Wakes the writer so that it sees m_bRunning cleared.
    m_cvQueue.notify_all();
}

void CDebugTrace::WriteNextRecord() {
    RecordPtr record;
    {
        std::unique_lock<std::mutex> lock(m_mtxQueue);
        m_cvQueue.wait(lock, [this] { return !m_queue.empty() || !m_bRunning.load(); });
        // Woken by the stop with nothing queued: Run checks m_bRunning again, and AfterThread
        // clears what remains.
        if (m_queue.empty()) return;
        record = std::move(m_queue.front());
        m_queue.pop_front();
        // Subtracted before QueueDropNote so that its half-bound check sees the space just freed.
        m_nQueuedBytes -= record->TextBytes();
        QueueDropNote();
    }
    // The file lock covers every output, so SetOutput cannot swap the socket or callbacks during a
    // write.
    std::lock_guard<std::mutex> fileLock(m_mtxFile);
    // Called for every record but acts at most once per calendar day.
    CheckLogFile();
    // Numbers records in write order, which a datagram receiver can use to see lost or reordered
    // datagrams.
    record->seq = m_nSeq++;

    std::string line;  // the record's text without line end
    if (record->marker == 0) {
        line = FormatHexDump(*record);
    } else if (record->kind == kKindWide) {
        line = WideToUtf8Lossy(record->wide);
    } else {
        line = record->bytes;
    }
    // Hex dumps always end with a line end; text lines only when m_bLineEnd is set.
    if (m_nLogFd >= 0) WriteAll(m_nLogFd, m_bLineEnd || record->marker == 0 ? line + '\n' : line);

    switch (m_nOutputMode.load()) {
        case TRACE_OUTPUT_STDOUT:
            // puts adds its own line end.
            std::puts(line.c_str());
            break;
        case TRACE_OUTPUT_CALLBACK:
            if (record->kind == kKindWide) {
                if (auto callback = m_pfnWideCallback.load()) {
                    std::wstring wide = record->wide;
                    if (m_bLineEnd) wide += L'\n';
                    callback(wide.c_str(), static_cast<int>(wide.size()));
                }
            } else if (auto callback = m_pfnTextCallback.load()) {
                // The text callback receives the stored bytes, never a line end; for raw data
                // these are the raw bytes rather than the hex dump.
                callback(record->bytes.c_str(), static_cast<int>(record->bytes.size()));
            }
            break;
        case TRACE_OUTPUT_UDP: {
            std::string datagram;
            // Wide lines travel as UTF-8 (kind 5) with the line end; narrow and raw records go as
            // stored, already within 65535 bytes.
            if (record->kind == kKindWide) {
                std::string utf8 = line;
                if (m_bLineEnd) utf8 += '\n';
                CutUtf8(utf8, kMaxPayload);
                PutHeader(datagram, kKindUtf8, kMarkerText, record->seq, utf8.size());
                datagram += utf8;
            } else {
                PutHeader(datagram, record->kind, record->marker, record->seq, record->bytes.size());
                datagram += record->bytes;
            }
            SendDatagram(datagram.data(), datagram.size());
            break;
        }
        default:
            break;
    }
}

// Tag, then the stamp and a line break when stamping is on, then two hex digits per byte: a space
// after each 4th byte, a line break after each 16th, nothing after the last. 20 bytes give one
// line of four 8-digit groups and a second line of one.
std::string CDebugTrace::FormatHexDump(const TraceRecord& record) {
    std::string dump = m_strTag;
    if (m_bStamp) dump += Stamp() + "\n";
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.bytes.data());
    size_t count = record.bytes.size();
    for (size_t i = 0; i < count; ++i) {
        char hex[2];
        CUtilities::HexEncode(&bytes[i], 1, hex, 2);
        dump.append(hex, 2);
        bool lineEnd = (i % 16) == 15;
        if (i + 1 == count) break;
        if (lineEnd) {
            dump += '\n';
        } else if ((i % 4) == 3) {
            dump += ' ';
        }
    }
    return dump;
}

std::string CDebugTrace::Folder() const {
    return m_strSubDirectory.empty() ? m_strDirectory : m_strDirectory + "/" + m_strSubDirectory;
}

// Directory d, subfolder s and name n give d/s/n_log.txt; an empty subfolder gives d/n_log.txt.
std::string CDebugTrace::LogPath() const { return Folder() + "/" + m_strFileName + "_log.txt"; }

std::string CDebugTrace::BackupPath() const {
    return Folder() + "/" + m_strFileName + "_log_bk.txt";
}

void CDebugTrace::CheckLogFile() {
    struct tm now {};
    m_pfnClock(&now);
    // A directory shorter than two characters, such as an empty one, opens no file; writes then go
    // nowhere.
    if (m_strDirectory.size() < 2) return;
    // Checked once per calendar day of the clock; the day is recorded before the checks below.
    if (now.tm_year == m_nLastCheckYear && now.tm_yday == m_nLastCheckYday) return;
    m_nLastCheckYear = now.tm_year;
    m_nLastCheckYday = now.tm_yday;

    struct stat info {};
    if (m_nLogFd >= 0) {
        // A file still within m_nMaxFileSize stays open; a larger one is closed and rotated below.
        if (fstat(m_nLogFd, &info) != 0 || info.st_size <= m_nMaxFileSize) return;
        close(m_nLogFd);
        m_nLogFd = -1;
    }
    std::string folder = Folder();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        // Folders are private to the user: every level created here is 0700.
        std::string path;
        // Creates each path prefix in turn; for an absolute path the first part is the root, which
        // already exists. Failed mkdir calls are not reported.
        for (const auto& part : std::filesystem::path(folder)) {
            path = (std::filesystem::path(path) / part).string();
            if (!std::filesystem::exists(path, ec)) mkdir(path.c_str(), 0700);
        }
    }
    std::string logPath = LogPath();
    std::string backupPath = BackupPath();
    // When the subfolder could not be made, the files go into the directory itself.
    if (!std::filesystem::is_directory(folder, ec)) {
        logPath = m_strDirectory + "/" + m_strFileName + "_log.txt";
        backupPath = m_strDirectory + "/" + m_strFileName + "_log_bk.txt";
    }
    // One backup only: the previous backup is deleted before the oversized log takes its name.
    if (stat(logPath.c_str(), &info) == 0 && info.st_size > m_nMaxFileSize) {
        unlink(backupPath.c_str());
        rename(logPath.c_str(), backupPath.c_str());
    }
    // O_APPEND puts every write at the end whether it comes from a caller or the writer; a failed
    // open leaves -1.
    m_nLogFd = open(logPath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void CDebugTrace::SetOutput(int mode, uint16_t port, uint32_t address,
                            TraceTextCallback textCallback, TraceWideCallback wideCallback) {
    // Taken so that the writer is not in the middle of an output while it changes.
    std::lock_guard<std::mutex> lock(m_mtxFile);
    int current = m_nOutputMode.load();
    // Only a current value above TRACE_OUTPUT_STDOUT (4) leaves the output unchanged.
    if (current > TRACE_OUTPUT_STDOUT) return;
    if (current == TRACE_OUTPUT_UDP) CloseUdpSocket();
    // Port 0 selects the default 7890.
    m_wUdpPort = port == 0 ? TRACE_DEFAULT_UDP_PORT : port;
    m_dwUdpAddress = address;
    if (mode == TRACE_OUTPUT_UDP) {
        OpenUdpSocket();
    } else if (mode == TRACE_OUTPUT_CALLBACK) {
        // Callback mode without a text callback becomes no output; a null wide callback keeps the
        // one set before.
        if (textCallback == nullptr) mode = TRACE_OUTPUT_NONE;
        m_pfnTextCallback = textCallback;
        if (wideCallback != nullptr) m_pfnWideCallback = wideCallback;
    }
    m_nOutputMode = mode;
}

void CDebugTrace::OpenUdpSocket() {
    // An open socket is reused; only the target changes.
    if (m_nUdpSocket < 0) m_nUdpSocket = SocketOpen();
    m_addrUdp = sockaddr_in{};
    m_addrUdp.sin_family = AF_INET;
    m_addrUdp.sin_port = htons(m_wUdpPort);
    // The address is stored as given, so sockaddr_in needs it in network byte order; the port is
    // converted by htons.
    m_addrUdp.sin_addr.s_addr = m_dwUdpAddress;
}

void CDebugTrace::CloseUdpSocket() {
    SocketClose(m_nUdpSocket);
    m_nUdpSocket = -1;
    m_addrUdp = sockaddr_in{};
}

void CDebugTrace::SendDatagram(const void* data, size_t size) {
    if (m_nUdpSocket < 0) return;
    // A failed send is ignored: tracing never stops the program.
    sendto(m_nUdpSocket, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_addrUdp),
           sizeof m_addrUdp);
}

void CDebugTrace::ClearQueue() {
    // Called after the thread ends: unwritten lines are lost and the counters reset, so a
    // restarted writer starts with an open queue.
    std::lock_guard<std::mutex> lock(m_mtxQueue);
    m_queue.clear();
    m_nQueuedBytes = 0;
    m_nDropped = 0;
}
