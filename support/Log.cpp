/*
 * Writes text entries to one log file through a process-wide logger whose mutex guards the file
 * handle, so opening, closing and writing may happen on different threads. Each entry is cut to
 * fit Logger::kMaxEntry with its CRLF, written with one fwrite, then flushed.
 */
#include "support/Log.h"

namespace norvane {

Logger& Logger::Instance()
{
    // Never destroyed: workers may still log while the process exits.
    static Logger* instance = new Logger();
    return *instance;
}

int Logger::Open(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An open file is closed even when the new path is empty and -1 is returned.
    if (m_fp) {
        std::fclose(m_fp);
        m_fp = nullptr;
    }
    if (path.empty())
        return -1;
    m_fp = std::fopen(path.c_str(), "w+");
    return m_fp ? 0 : -1;
}

void Logger::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fp) {
        std::fclose(m_fp);
        m_fp = nullptr;
    }
}

bool Logger::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fp != nullptr;
}

std::string FormatLogEntry(const std::string& body)
{
    // Keeping at most kMaxEntry - 2 bytes lets the entry with its CRLF fit in kMaxEntry.
    std::string entry = body.substr(0, Logger::kMaxEntry - 2);
    entry += "\r\n";
    return entry;
}

void Logger::WriteEntry(const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries written while no file is open are dropped.
    if (!m_fp)
        return;
    const std::string entry = FormatLogEntry(body);
    // One write per entry so that lines of several threads never mix.
    if (std::fwrite(entry.data(), 1, entry.size(), m_fp) == entry.size())
        std::fflush(m_fp);
}

void Logger::WriteLog(const char* text)
{
    WriteEntry(text ? text : "");
}

void Logger::WriteLogPair(const char* name, const char* value)
{
    std::string body = name ? name : "";
    body += " : ";
    body += value ? value : "";
    WriteEntry(body);
}

}  // namespace norvane
