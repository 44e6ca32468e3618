#pragma once
// The process-wide run log "log.txt": no time stamps, no levels, one entry
// per line ending in CR LF, at most 1 023 bytes an entry.

#include <cstdio>
#include <mutex>
#include <string>

namespace norvane {

class Logger {
public:
    static constexpr size_t kMaxEntry = 1023;  // bytes, CR LF included

    // The single instance; created silent (no file) on first use.
    static Logger& Instance();

    // Opens `path` with truncation, replacing any stream open before.
    // Returns 0 on success, -1 when the file cannot be opened (the logger
    // then stays silent).
    int Open(const std::string& path);
    void Close();
    bool IsOpen() const;

    void WriteLog(const char* text);
    void WriteLogPair(const char* name, const char* value);

private:
    Logger() = default;
    void WriteEntry(const std::string& body);

    mutable std::mutex m_mutex;
    std::FILE* m_fp = nullptr;
};

// Formats one entry: `body` cut to 1 021 bytes, then CR LF.
std::string FormatLogEntry(const std::string& body);

inline void WriteLog(const char* text) { Logger::Instance().WriteLog(text); }
inline void WriteLog(const std::string& text) { Logger::Instance().WriteLog(text.c_str()); }
inline void WriteLogPair(const char* name, const char* value) { Logger::Instance().WriteLogPair(name, value); }
inline void WriteLogPair(const std::string& name, const std::string& value)
{
    Logger::Instance().WriteLogPair(name.c_str(), value.c_str());
}

}  // namespace norvane
