#include "services/HttpClient.h"

#include "services/CurlLibrary.h"
#include "support/Base64.h"
#include "support/DataDir.h"
#include "support/Log.h"
#include "support/TextUtil.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace norvane {

namespace {

std::atomic<long> g_connectTimeout{HttpTimeouts{}.connect};
std::atomic<long> g_lowSpeedTime{HttpTimeouts{}.lowSpeedTime};
std::atomic<long> g_totalTimeout{HttpTimeouts{}.total};

std::once_flag g_initOnce;

// The end of the current caller's time budget (ScopedHttpDeadline), if any.
thread_local std::optional<std::chrono::steady_clock::time_point> t_deadline;

// Milliseconds left of the caller's budget, capped at the total time-out; 0
// when the budget is spent (nothing is sent then).
long TimeoutMs()
{
    const long total = g_totalTimeout.load() * 1000;
    if (!t_deadline) return total;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t_deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return std::min<long>(total, static_cast<long>(left.count()));
}

bool IsSuccessStatus(CURL* curl)
{
    long status = 0;
    Curl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299;
}

std::mutex g_caMutex;
std::string g_caFile;  // set at start; read by every request

std::string CaFile()
{
    std::lock_guard<std::mutex> lock(g_caMutex);
    return g_caFile;
}

// Adds the settings' CA file to the trust store libcurl set up (the system
// one), so that both vouch.
CURLcode AddCaFile(CURL*, void* sslCtx, void* caFile)
{
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    if (X509_STORE_load_file(store, static_cast<const std::string*>(caFile)->c_str()) != 1) {
        ERR_clear_error();
        WriteLog("http CA file not loaded");
    }
    return CURLE_OK;
}

bool IsTokenChar(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Host names and literal addresses only: anything that could turn the URL we
// build into another one (user info, path, query, blanks) is refused.
bool IsValidHost(const std::string& host)
{
    if (host.empty() || host.size() > 253) return false;
    for (unsigned char c : host) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_' || c == ':';
        if (!ok) return false;
    }
    return true;
}

std::string HostForUrl(const std::string& host)
{
    // A literal IPv6 address needs brackets in a URL.
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

struct CurlList {
    curl_slist* head = nullptr;
    ~CurlList()
    {
        if (head) Curl().slist_free_all(head);
    }
    bool Add(const std::string& line)
    {
        curl_slist* next = Curl().slist_append(head, line.c_str());
        if (!next) return false;
        head = next;
        return true;
    }
};

// A transfer's handle; the library stays loaded while it lives (the lease
// is made first and ends last).
struct CurlEasy {
    CurlLease lease;
    CURL* handle = lease ? lease->easy_init() : nullptr;
    ~CurlEasy()
    {
        if (handle) lease->easy_cleanup(handle);
    }
};

// Whether the host of a URL is a literal address (looked up by nobody).
bool HasLiteralHost(const char* url)
{
    const char* start = url ? std::strstr(url, "://") : nullptr;
    if (!start) return false;
    start += 3;
    std::string host(start, std::strcspn(start, "/?#"));
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        host = close == std::string::npos ? std::string() : host.substr(1, close - 1);
    } else if (size_t colon = host.rfind(':'); colon != std::string::npos) {
        host.resize(colon);
    }
    return IsAddressLiteral(host);
}

// libcurl looks host names up on a thread of its own, which a transfer that
// ends before the answer (a time-out) leaves running: the library must not
// be unloaded under it then.
CURLcode Perform(CURL* curl)
{
    const CURLcode rc = Curl().easy_perform(curl);
    if (rc == CURLE_OK) return rc;
    curl_off_t lookup = 0;
    char* url = nullptr;
    const bool looked = Curl().easy_getinfo(curl, CURLINFO_NAMELOOKUP_TIME_T, &lookup) == CURLE_OK && lookup > 0;
    if (!looked && !(Curl().easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && HasLiteralHost(url)))
        CurlKeepLoaded();
    return rc;
}

std::string HeaderName(const std::string& line)
{
    size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : line.substr(0, colon);
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Adds one header line, replacing an earlier line of the same name in place.
void AddOrReplace(std::vector<std::string>& lines, const std::string& line)
{
    std::string name = HeaderName(line);
    for (std::string& existing : lines) {
        if (SameName(HeaderName(existing), name)) {
            existing = line;
            return;
        }
    }
    lines.push_back(line);
}

// Splits the caller's "Name: value\r\n..." text. A line without a proper
// name or with a stray CR, LF or NUL is dropped: it would otherwise end the
// head early or smuggle in a header of its own.
std::vector<std::string> SplitHeaderLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 2;
        if (line.empty()) continue;
        std::string name = HeaderName(line);
        bool ok = !name.empty();
        for (unsigned char c : name) ok = ok && IsTokenChar(c);
        for (unsigned char c : line) ok = ok && c != '\r' && c != '\n' && c != '\0';
        if (!ok) {
            WriteLog("http header line dropped");
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

// libcurl takes "Name:" as "remove this header"; "Name;" sends it empty.
std::string ForCurl(const std::string& line)
{
    size_t colon = line.find(':');
    if (line.find_first_not_of(" \t", colon + 1) == std::string::npos) return line.substr(0, colon) + ";";
    return line;
}

void ApplyCommonOptions(CURL* curl, const char* userAgent)
{
    Curl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(curl, CURLOPT_USERAGENT, userAgent);
    Curl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, g_connectTimeout.load());
    Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, g_lowSpeedTime.load());
    // (0 would mean no limit at all to libcurl.)
    Curl().easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, TimeoutMs()));
    // The path goes out exactly as the caller wrote it.
    Curl().easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    Curl().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // No connection is shared between calls (the handle is ours alone).
    Curl().easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // HTTPS: verified always, TLS 1.2 or later.
    Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    Curl().easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
}

// The CA file lives in `caFile` (the caller's) for the whole transfer.
void ApplyCaFile(CURL* curl, const std::string& caFile)
{
    if (caFile.empty())
        return;
    Curl().easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddCaFile);
    Curl().easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &caFile);
}

// Header lines after Host and User-Agent, and the headers libcurl would add
// on its own that must not go out.
struct HeaderPlan {
    std::vector<std::string> lines;
    std::vector<std::string> suppressed;  // names
};

// Every request: no accept list, and always a fresh answer rather than a
// cached one.
HeaderPlan BaseHeaders()
{
    HeaderPlan plan;
    plan.suppressed.push_back("Accept");
    plan.lines.push_back("Cache-Control: no-cache");
    plan.lines.push_back("Pragma: no-cache");
    return plan;
}

bool BuildList(const HeaderPlan& plan, CurlList& list)
{
    for (const std::string& name : plan.suppressed) {
        if (!list.Add(name + ":")) return false;
    }
    for (const std::string& line : plan.lines) {
        if (!list.Add(ForCurl(line))) return false;
    }
    return true;
}

struct AnswerSink {
    std::FILE* response = nullptr;
    std::FILE* scratch = nullptr;
    std::string* text = nullptr;
    size_t limit = 0;
    bool tooLarge = false;
};

size_t WriteAnswer(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<AnswerSink*>(user);
    size_t n = size * count;
    if (sink->text->size() + n > sink->limit) {
        sink->tooLarge = true;
        return 0;  // ends the transfer
    }
    sink->text->append(data, n);
    if (sink->response) std::fwrite(data, 1, n, sink->response);
    if (sink->scratch) std::fwrite(data, 1, n, sink->scratch);
    return n;
}

// Answers may carry account data: readable by their owner only.
std::FILE* OpenForWriting(const std::string& path)
{
    if (path.empty()) return nullptr;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* fp = ::fdopen(fd, "wb");
    if (!fp) ::close(fd);
    return fp;
}

// Empties a file that is open for writing.
void Truncate(std::FILE*& fp, const std::string& path)
{
    if (!fp) return;
    std::fclose(fp);
    fp = OpenForWriting(path);
}

struct DownloadSink {
    std::string path;
    CURL* curl = nullptr;
    std::FILE* fp = nullptr;
    bool failed = false;  // the file could not be created or written
    size_t written = 0;
    bool tooLarge = false;

    bool Open()
    {
        if (fp || failed) return fp != nullptr;
        fp = std::fopen(path.c_str(), "wb");
        if (!fp) failed = true;
        return fp != nullptr;
    }
};

size_t DownloadHeader(char*, size_t size, size_t count, void* user)
{
    // A successful answer has begun: the file is made now, even when the
    // body turns out to be empty. (Redirects and error pages make none.)
    auto* sink = static_cast<DownloadSink*>(user);
    if (IsSuccessStatus(sink->curl)) sink->Open();
    return size * count;
}

size_t DownloadWrite(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<DownloadSink*>(user);
    size_t n = size * count;
    if (sink->written + n > kMaxDownloadBytes) {
        sink->tooLarge = true;
        return 0;
    }
    // An error page is never kept in place of the file.
    if (!IsSuccessStatus(sink->curl)) return 0;
    if (!sink->Open()) return 0;
    if (std::fwrite(data, 1, n, sink->fp) != n) {
        sink->failed = true;
        return 0;
    }
    sink->written += n;
    return n;
}

// Number of UTF-16 units of UTF-8 text, or -1 when it is not valid UTF-8.
long Utf16Length(const std::string& text)
{
    long units = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > text.size()) return -1;
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return -1;
        }
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

}  // namespace

void SetHttpTimeouts(const HttpTimeouts& timeouts)
{
    HttpTimeouts defaults;
    g_connectTimeout = timeouts.connect > 0 ? timeouts.connect : defaults.connect;
    g_lowSpeedTime = timeouts.lowSpeedTime > 0 ? timeouts.lowSpeedTime : defaults.lowSpeedTime;
    g_totalTimeout = timeouts.total > 0 ? timeouts.total : defaults.total;
}

HttpTimeouts HttpTimeoutsFromSettings(const Settings& settings)
{
    HttpTimeouts t;
    if (settings.httpConnectTimeout > 0) t.connect = settings.httpConnectTimeout;
    if (settings.httpLowSpeedTime > 0) t.lowSpeedTime = settings.httpLowSpeedTime;
    if (settings.httpTotalTimeout > 0) t.total = settings.httpTotalTimeout;
    return t;
}

void SetHttpCaFile(const std::string& caFile)
{
    std::lock_guard<std::mutex> lock(g_caMutex);
    g_caFile = caFile;
}

HttpTimeouts GetHttpTimeouts()
{
    HttpTimeouts t;
    t.connect = g_connectTimeout;
    t.lowSpeedTime = g_lowSpeedTime;
    t.total = g_totalTimeout;
    return t;
}

void HttpGlobalInit()
{
    // A peer closing the socket under a write must not end the program.
    // (libcurl itself is loaded by the first request.)
    std::call_once(g_initOnce, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::string NormalizeRequestPath(const std::string& path)
{
    if (path.empty()) return "/";
    return path[0] == '/' ? path : "/" + path;
}

bool HttpUnloadIdle()
{
    return CurlUnloadIdle();
}

int HttpRequestToFile(std::string& responseText, const std::string& host, uint16_t port, const std::string& path,
                      const std::string& verb, const char* body, size_t bodyLength,
                      const std::string& responseFilePath, const std::string& extraHeaders)
{
    return HttpRequestToFile(responseText, host, port, path, verb, body, bodyLength, responseFilePath, extraHeaders,
                             "http");
}

int HttpRequestToFile(std::string& responseText, const std::string& host, uint16_t port, const std::string& path,
                      const std::string& verb, const char* body, size_t bodyLength,
                      const std::string& responseFilePath, const std::string& extraHeaders,
                      const std::string& scheme, long* httpStatus)
{
    responseText.clear();
    if (httpStatus) *httpStatus = 0;
    AnswerSink sink;
    sink.response = OpenForWriting(responseFilePath);
    if (!sink.response) return 0;
    const std::string scratchPath = GetDataDir() + "httptmp.xml";
    sink.scratch = OpenForWriting(scratchPath);
    if (!sink.scratch) {
        std::fclose(sink.response);
        return 0;
    }
    sink.text = &responseText;
    sink.limit = kMaxAnswerBytes;

    HttpGlobalInit();
    bool verbOk = !verb.empty();
    for (unsigned char c : verb) verbOk = verbOk && IsTokenChar(c);
    if (body == nullptr) bodyLength = 0;

    CurlEasy easy;
    CURL* curl = easy.handle;
    if (curl && IsValidHost(host) && verbOk && (scheme == "http" || scheme == "https")) {
        const std::string url = scheme + "://" + HostForUrl(host) + ":" + std::to_string(port) +
                                NormalizeRequestPath(path);
        HeaderPlan plan = BaseHeaders();
        const bool isPost = verb == "POST";
        if (isPost || bodyLength > 0) plan.suppressed.push_back("Expect");
        if (isPost) {
            AddOrReplace(plan.lines, "Content-Type: application/x-www-form-urlencoded");
            for (const std::string& line : SplitHeaderLines(extraHeaders)) AddOrReplace(plan.lines, line);
        } else if (bodyLength > 0) {
            // A body on another verb goes without a content type of ours.
            plan.suppressed.push_back("Content-Type");
        }
        CurlList list;
        bool ready = BuildList(plan, list);
        ApplyCommonOptions(curl, "User-Agent");
        const std::string caFile = CaFile();
        ApplyCaFile(curl, caFile);
        ready = ready && Curl().easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
        Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, list.head);
        if (isPost || bodyLength > 0) {
            Curl().easy_setopt(curl, CURLOPT_POST, 1L);
            Curl().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
            Curl().easy_setopt(curl, CURLOPT_POSTFIELDS, bodyLength > 0 ? body : "");
            if (!isPost) Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
        } else if (verb == "GET") {
            Curl().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else {
            Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
        }
        Curl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteAnswer);
        Curl().easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        if (ready && TimeoutMs() == 0) {
            WriteLogPair("http request not sent, time is up", host.c_str());
        } else if (ready) {
            CURLcode rc = Perform(curl);
            if (httpStatus && rc == CURLE_OK) Curl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, httpStatus);
            const bool success = httpStatus || IsSuccessStatus(curl);
            if (sink.tooLarge || rc != CURLE_OK || !success) {
                if (httpStatus) *httpStatus = 0;
                if (sink.tooLarge)
                    WriteLogPair("http answer too large", host.c_str());
                else if (rc != CURLE_OK)
                    WriteLogPair("http request failed", (host + " " + Curl().easy_strerror(rc)).c_str());
                else
                    WriteLogPair("http error status", host.c_str());
                // A cut answer would parse as something it is not (a login
                // URL cut short, half a document), and an error page is no
                // answer of the service: either counts as none.
                responseText.clear();
                Truncate(sink.response, responseFilePath);
                Truncate(sink.scratch, scratchPath);
            }
        } else {
            WriteLogPair("http request not sent", host.c_str());
        }
    } else {
        WriteLogPair("http request not sent", host.c_str());
    }
    if (sink.response) std::fclose(sink.response);
    if (sink.scratch) std::fclose(sink.scratch);
    return 1;
}

int HttpFetchText(std::string& text, const std::string& host, uint16_t port, const std::string& path,
                  const std::string& userAgent, size_t maxBytes, const std::string& scheme)
{
    text.clear();
    HttpGlobalInit();
    if (!IsValidHost(host) || (scheme != "http" && scheme != "https")) return -1;
    CurlEasy easy;
    if (!easy.handle) return -1;
    CURL* curl = easy.handle;
    CurlList list;
    if (!BuildList(BaseHeaders(), list)) return -1;
    const std::string url = scheme + "://" + HostForUrl(host) + ":" + std::to_string(port) + NormalizeRequestPath(path);
    ApplyCommonOptions(curl, userAgent.c_str());
    const std::string caFile = CaFile();
    ApplyCaFile(curl, caFile);
    if (Curl().easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK) return -1;
    Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, list.head);
    Curl().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    AnswerSink sink;
    sink.text = &text;
    sink.limit = maxBytes;
    Curl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteAnswer);
    Curl().easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = Perform(curl);
    if (sink.tooLarge || rc != CURLE_OK || !IsSuccessStatus(curl)) {
        text.clear();
        return -1;
    }
    return 0;
}

int DownloadToFile(const std::string& targetPath, const std::string& url)
{
    long units = Utf16Length(url);
    if (units < 0 || units > 511) return 0;
    size_t schemePos = url.find("http://");
    const bool https = schemePos == std::string::npos;
    if (https) schemePos = url.find("https://");
    if (schemePos == std::string::npos) return 0;
    size_t hostStart = schemePos + (https ? 8 : 7);
    size_t slash = url.find('/', hostStart);
    if (slash == std::string::npos) return 0;
    std::string host = url.substr(hostStart, slash - hostStart);
    std::string path = url.substr(slash + 1);

    // An explicit port is honoured (a local server in tests and demos);
    // otherwise the scheme's.
    long port = https ? 443 : 80;
    size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(':') == colon) {
        std::string digits = host.substr(colon + 1);
        host.resize(colon);
        port = -1;
        if (!digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos)
            port = std::stol(digits);
        if (port <= 0 || port > 65535) port = -1;
    }

    HttpGlobalInit();
    CurlEasy easy;
    if (!easy.handle || port < 0 || !IsValidHost(host)) {
        WriteLogPair("download not started", host.c_str());
        return 1;
    }
    CURL* curl = easy.handle;
    CurlList list;
    const std::string fullUrl = (https ? "https://" : "http://") + host + ":" + std::to_string(port) + "/" + path;
    DownloadSink sink;
    sink.path = targetPath;
    sink.curl = curl;
    ApplyCommonOptions(curl, "request");
    const std::string caFile = CaFile();
    ApplyCaFile(curl, caFile);
    if (BuildList(BaseHeaders(), list) && Curl().easy_setopt(curl, CURLOPT_URL, fullUrl.c_str()) == CURLE_OK) {
        Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, list.head);
        Curl().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        // Pictures and packages may sit behind a redirect; stay on http(s).
        Curl().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        Curl().easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        Curl().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        Curl().easy_setopt(curl, CURLOPT_HEADERFUNCTION, DownloadHeader);
        Curl().easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
        Curl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, DownloadWrite);
        Curl().easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        CURLcode rc = Perform(curl);
        if (rc != CURLE_OK || !IsSuccessStatus(curl)) {
            const char* why = rc != CURLE_OK ? Curl().easy_strerror(rc) : "error status";
            WriteLogPair("download failed", (host + " " + why).c_str());
            // A cut file is of no use to anyone; leave none behind.
            if (sink.fp) {
                std::fclose(sink.fp);
                sink.fp = nullptr;
                std::remove(targetPath.c_str());
            }
        }
    } else {
        WriteLogPair("download not started", host.c_str());
    }
    if (sink.fp) std::fclose(sink.fp);
    return 1;
}

ScopedHttpDeadline::ScopedHttpDeadline(std::chrono::milliseconds budget) : m_previous(t_deadline)
{
    auto end = std::chrono::steady_clock::now() + budget;
    // A nested budget never extends an outer one.
    t_deadline = m_previous ? std::min(*m_previous, end) : end;
}

ScopedHttpDeadline::~ScopedHttpDeadline()
{
    t_deadline = m_previous;
}

std::string SafeAccountDirName(const std::string& account)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < account.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(account[i]);
        bool escape = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '%' || (i == 0 && c == '.');
        if (escape) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string ResponseFilePath(const std::string& fileName, const std::string& account)
{
    std::string dir = GetDataDir();
    if (!account.empty()) {
        dir += SafeAccountDirName(account);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            WriteLogPair("cannot create directory", dir.c_str());
        dir += '/';
    }
    return dir + fileName;
}

ServiceEndpoints::ServiceEndpoints(const Settings& settings)
    : smsHost(settings.smsHost),
      smsPort(settings.smsPort),
      smsScheme(settings.smsScheme),
      agentHost(settings.agentHost),
      agentPort(settings.agentPort),
      agentScheme(settings.agentScheme),
      agentCredential(settings.agentCredential)
{
    // One header line: the line breaks of the encoder would split it.
    std::string encoded = Base64EncodeLines(agentCredential);
    std::string joined;
    for (char c : encoded) {
        if (c != '\r' && c != '\n') joined += c;
    }
    agentHeaders = "Authorization: Basic " + joined + "\r\n";
}

}  // namespace norvane
