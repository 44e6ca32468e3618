#pragma once
// Blocking HTTP/1.1 requests to the operator's services. Each call keeps the
// answer in memory, in a response file and in "httptmp.xml".

#include "support/Settings.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace norvane {

// Time-outs (seconds) used by every request; set once at start from the
// settings, before any worker thread runs.
struct HttpTimeouts {
    long connect = 15;
    long lowSpeedTime = 30;   // below 1 byte/s for this long ends the call
    long total = 120;
};
void SetHttpTimeouts(const HttpTimeouts& timeouts);
HttpTimeouts HttpTimeoutsFromSettings(const Settings& settings);

// Call once before any thread starts (curl_global_init, SIGPIPE ignored).
void HttpGlobalInit();

// Returns 1 when the response file and "httptmp.xml" could be created,
// whatever happened on the network; 0 when either could not (nothing sent).
// responseText receives the answer (UTF-8). verb is "GET" or "POST", exact.
int HttpRequestToFile(std::string& responseText, const std::string& host, uint16_t port,
                      const std::string& path, const std::string& verb, const char* body,
                      size_t bodyLength, const std::string& responseFilePath,
                      const std::string& extraHeaders);

// Fetches "http://host[:port]/path" into targetPath. 0 when the URL cannot be
// used, 1 otherwise whether or not anything arrived.
int DownloadToFile(const std::string& targetPath, const std::string& url);

// data directory + account + "/" + fileName; creates the account directory.
std::string ResponseFilePath(const std::string& fileName, const std::string& account);

// Endpoints shared by the SMS, version and statistics clients.
struct ServiceEndpoints {
    explicit ServiceEndpoints(const Settings& settings);

    std::string smsHost;
    uint16_t smsPort = 8060;
    std::string agentHost;
    uint16_t agentPort = 8091;
    std::string smsHeaders;       // empty
    std::string agentHeaders;     // "Authorization: Basic ...\r\n"
    std::string agentCredential;  // "user:password"
};

}  // namespace norvane
