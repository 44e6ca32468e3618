#pragma once
// Blocking HTTP/1.1 requests to the operator's services. Each call keeps the
// answer in memory, in a response file and in "httptmp.xml".

#include "support/Settings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace norvane {

// Time-outs (seconds) used by every request; set once at start from the
// settings, before any worker thread runs.
struct HttpTimeouts {
    long connect = 15;
    long lowSpeedTime = 30;   // below 1 byte/s for this long ends the call
    long total = 120;
};
// Non-positive values fall back to the defaults above.
void SetHttpTimeouts(const HttpTimeouts& timeouts);
HttpTimeouts HttpTimeoutsFromSettings(const Settings& settings);
HttpTimeouts GetHttpTimeouts();

// HTTPS: certificates and host names are always verified against the system
// trust store; a CA file (PEM, from the settings; may be empty) is trusted
// besides it. Set once at start, before any worker thread runs.
void SetHttpCaFile(const std::string& caFile);

// An answer of HttpRequestToFile beyond this size is cut off and treated as
// no answer (empty text and files); a download beyond the second limit is
// abandoned and its file removed.
inline constexpr size_t kMaxAnswerBytes = 4u * 1024 * 1024;
inline constexpr size_t kMaxDownloadBytes = 256u * 1024 * 1024;

// A time budget for every request this thread makes while the object
// lives: each request gets at most what is left, and once it is spent
// requests are not sent (they end as with no network).
class ScopedHttpDeadline {
public:
    explicit ScopedHttpDeadline(std::chrono::milliseconds budget);
    ~ScopedHttpDeadline();
    ScopedHttpDeadline(const ScopedHttpDeadline&) = delete;
    ScopedHttpDeadline& operator=(const ScopedHttpDeadline&) = delete;

private:
    std::optional<std::chrono::steady_clock::time_point> m_previous;
};

// Call once before any thread starts (SIGPIPE ignored). The HTTP library is
// loaded by the first request and stays until HttpUnloadIdle.
void HttpGlobalInit();

// Unloads the HTTP library when no request is running (and no look-up left
// behind by a timed-out one may still use it); the next request loads it
// again. True when it is not loaded afterwards.
bool HttpUnloadIdle();

// Returns 1 when the response file and "httptmp.xml" could be created,
// whatever happened on the network; 0 when either could not (nothing sent).
// Only an answer with a 2xx status counts: any other status, like a failed
// or cut exchange, leaves the text and both files empty.
// responseText receives the answer (UTF-8). verb is "GET" or "POST", exact.
int HttpRequestToFile(std::string& responseText, const std::string& host, uint16_t port,
                      const std::string& path, const std::string& verb, const char* body,
                      size_t bodyLength, const std::string& responseFilePath,
                      const std::string& extraHeaders);
// The same over scheme "http" or "https" (anything else sends nothing).
// With httpStatus given, an answer of any status is kept and its status
// reported there (0 when none came): for callers that read the error
// documents of their service themselves.
int HttpRequestToFile(std::string& responseText, const std::string& host, uint16_t port,
                      const std::string& path, const std::string& verb, const char* body,
                      size_t bodyLength, const std::string& responseFilePath,
                      const std::string& extraHeaders, const std::string& scheme, long* httpStatus = nullptr);

// A plain GET whose answer is kept in memory only (the news feed). Returns 0,
// or -1 with text empty when the exchange failed, the status was not 2xx or
// the answer exceeded maxBytes.
int HttpFetchText(std::string& text, const std::string& host, uint16_t port, const std::string& path,
                  const std::string& userAgent, size_t maxBytes, const std::string& scheme = "http");

// The request target: path with a leading "/" added when it has none.
std::string NormalizeRequestPath(const std::string& path);

// Fetches "http[s]://host[:port]/path" into targetPath (port 80 or 443 when none). 0 when the URL cannot be
// used, 1 otherwise whether or not anything arrived. The file is written
// only for a 2xx answer and removed when the transfer fails.
int DownloadToFile(const std::string& targetPath, const std::string& url);

// data directory + account + "/" + fileName; creates the account directory.
// The account becomes one directory name inside the data directory: '/',
// '\\', '%', control bytes and a leading '.' are written as "%XX". An empty
// account gives the data directory itself.
std::string ResponseFilePath(const std::string& fileName, const std::string& account);
std::string SafeAccountDirName(const std::string& account);

// Endpoints shared by the SMS, version and statistics clients.
struct ServiceEndpoints {
    explicit ServiceEndpoints(const Settings& settings);

    std::string smsHost;
    uint16_t smsPort = 8060;
    std::string smsScheme = "http";
    std::string agentHost;
    uint16_t agentPort = 8091;
    std::string agentScheme = "http";
    std::string smsHeaders;       // empty
    std::string agentHeaders;     // "Authorization: Basic ...\r\n"
    std::string agentCredential;  // "user:password"
};

}  // namespace norvane
