#pragma once
// The voice layer's own log. One process-default instance (Logger::Default) serves the default
// engine; a test may make its own. Lines are written only while the logger is started: to the file
// sink once the sinks are started, otherwise to standard output when the console fallback is on.
// Thread-safe; never written from audio callbacks.
#include <cstdio>
#include <mutex>
#include <string>

namespace voicekit {

// Syslog order: a lower value is more severe; Trace is the most detailed.
enum class LogLevel : int {
    Emergency = 0,
    Alert,
    Critical,
    Error,
    Warning,
    Notice,
    Info,
    Debug,
    Trace,
};

enum class LogFacility : int {
    Kit = 0,  // the layer's own lines and those of its users
    Engine,
    Audio,
    Rtp,
    Srtp,
    Codec,
    Count,
};

class Logger {
public:
    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    static Logger& Default();

    void Start();
    // Stops writing and closes the file sink; the sink's path is forgotten.
    void Stop();
    bool IsStarted() const;

    void SetLevel(LogLevel level);  // every facility
    void SetLevel(LogFacility facility, LogLevel level);
    void SetConsoleFallback(bool on);
    // Lines are appended to this file once the sinks are started.
    void SetFileSink(const std::string& path);
    void StartSinks();

    void Write(LogLevel level, LogFacility facility, const std::string& text);
    // printf-style convenience for the layer's own lines.
    void Writef(LogLevel level, LogFacility facility, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

private:
    bool Passes(LogLevel level, LogFacility facility) const;

    mutable std::mutex m_mutex;
    bool m_started = false;
    bool m_console = false;
    bool m_sinksStarted = false;
    std::string m_filePath;
    FILE* m_file = nullptr;
    LogLevel m_levels[static_cast<int>(LogFacility::Count)];
};

}  // namespace voicekit
