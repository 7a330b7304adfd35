/*
 * Formats and writes the voice layer's log lines, with one mutex guarding every field. A line goes
 * out only after Start, and only if its level is at or below its facility's threshold in number.
 * It then goes to the file once StartSinks has opened one, else to stdout when the console
 * fallback is on, else nowhere. SetFileSink only records a path and StartSinks opens it, so a new
 * path takes effect at the next StartSinks.
 */
#include "platform/voicekit/logger.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>

namespace voicekit {
namespace {

constexpr const char* kLevelNames[] = {"EMERG", "ALERT", "CRIT", "ERROR", "WARN",
                                       "NOTICE", "INFO", "DEBUG", "TRACE"};
constexpr const char* kFacilityNames[] = {"kit", "engine", "audio", "rtp", "srtp", "codec"};
static_assert(sizeof(kFacilityNames) / sizeof(kFacilityNames[0]) ==
              static_cast<size_t>(LogFacility::Count));

// Local time to the millisecond: the date and time, then, for example, ".042" when tv_usec is 42
// 500. The 40 bytes leave room for both parts.
std::string Stamp() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[40];
    size_t n = strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    snprintf(text + n, sizeof(text) - n, ".%03d", static_cast<int>(now.tv_usec / 1000));
    return text;
}

}  // namespace

Logger::Logger() {
    // Every facility starts at Info, so Debug and Trace lines are dropped until SetLevel allows
    // them.
    for (auto& level : m_levels) level = LogLevel::Info;
}

Logger::~Logger() {
    if (m_file) fclose(m_file);
}

Logger& Logger::Default() {
    static Logger logger;
    return logger;
}

void Logger::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = true;
}

void Logger::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = false;
    m_sinksStarted = false;
    m_filePath.clear();
    if (m_file) {
        fclose(m_file);
        m_file = nullptr;
    }
}

bool Logger::IsStarted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_started;
}

void Logger::SetLevel(LogLevel level) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& each : m_levels) each = level;
}

void Logger::SetLevel(LogFacility facility, LogLevel level) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_levels[static_cast<int>(facility)] = level;
}

void Logger::SetConsoleFallback(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_console = on;
}

void Logger::SetFileSink(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) {
        fclose(m_file);
        m_file = nullptr;
    }
    m_filePath = path;
    // The new file is opened only at the next StartSinks. Until then, lines go to the console if
    // the fallback is on, because the old file is already closed.
    m_sinksStarted = false;
}

void Logger::StartSinks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no path, or with a file already open, nothing is opened and the flag just follows
    // whether a file is open, so a second call changes nothing.
    if (m_filePath.empty() || m_file) {
        m_sinksStarted = m_file != nullptr;
        return;
    }
    // open() is used rather than fopen() so that mode 0600 and O_CLOEXEC apply. If fdopen fails,
    // the descriptor is closed here because no FILE owns it.
    int fd = open(m_filePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        m_file = fdopen(fd, "a");
        if (!m_file) close(fd);
    }
    m_sinksStarted = m_file != nullptr;
}

bool Logger::Passes(LogLevel level, LogFacility facility) const {
    int index = static_cast<int>(facility);
    // An out-of-range facility is judged by the Kit threshold. Example: with the threshold at Info
    // (6), a Debug line (7) fails.
    if (index < 0 || index >= static_cast<int>(LogFacility::Count)) index = 0;
    return static_cast<int>(level) <= static_cast<int>(m_levels[index]);
}

void Logger::Write(LogLevel level, LogFacility facility, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started || !Passes(level, facility)) return;
    // Once the sinks are started the file is used even when the console fallback is on; stdout
    // serves only while no file sink is running.
    FILE* out = m_sinksStarted ? m_file : (m_console ? stdout : nullptr);
    if (!out) return;
    int levelIndex = static_cast<int>(level);
    // Out-of-range values print as EMERG and kit instead of indexing past the name tables.
    if (levelIndex < 0 || levelIndex > static_cast<int>(LogLevel::Trace)) levelIndex = 0;
    int facilityIndex = static_cast<int>(facility);
    if (facilityIndex < 0 || facilityIndex >= static_cast<int>(LogFacility::Count)) facilityIndex = 0;
    fprintf(out, "%s %s %s: %s\n", Stamp().c_str(), kLevelNames[levelIndex],
            kFacilityNames[facilityIndex], text.c_str());
    // Each line is flushed as it is written, so it has left the process's buffer before Write
    // returns.
    fflush(out);
}

void Logger::Writef(LogLevel level, LogFacility facility, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Text longer than 511 characters is cut; vsnprintf still terminates the buffer.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Write(level, facility, text);
}

}  // namespace voicekit
