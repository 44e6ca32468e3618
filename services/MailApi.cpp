/*
 * Signs a user into a web mailbox by one of two routes. For the kelvo route, EnterKelvoMailbox
 * first obtains an access token through a signed form POST: an HMAC-SHA1 signature, with the
 * password run through TripleDesEncryptHex. It then makes a second POST, signed in its headers,
 * whose answer is the login URL handed to the opener. If that fails, it opens the configured home
 * page. The Orvik route makes no request: it builds the login URL locally from a JSON document run
 * through TripleDesEncryptHex. Both routes write side results into their client or config objects
 * (lastSignature, loginJson, webHost).
 */
#include "services/MailApi.h"

#include "services/HttpClient.h"
#include "support/DataDir.h"
#include "support/JsonReader.h"
#include "support/Log.h"
#include "support/TextUtil.h"
#include "support/TripleDes.h"
#include "support/UrlEscape.h"

#include <strings.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace norvane {

namespace {

constexpr const char* kAccessTokenPath = "mailApi/api/getAccessToken.do";
// Sent as the request path and also signed as RequestURI, so the text must stay identical in both
// places.
constexpr const char* kLoginPath = "/mailApi/api/sSOVmailLogin.do";
// Answers of this size or more are neither parsed nor taken as a login URL.
constexpr size_t kAnswerBufferSize = 512 * 1024;
// Retries after the first try, so each step makes at most four requests.
constexpr int kExtraAttempts = 3;

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// A form value as the server's form decoder reads it back unchanged: plain
// names go out as they are, while '&', '=', '+', '%' and the like can no
// longer add or alter members of the body.
std::string FormValue(const std::string& value)
{
    // Each byte outside the unreserved set and '@' becomes "%XX" in uppercase hex: "a b&c" gives
    // "a%20b%26c".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (IsUnreserved(c) || c == '@') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// A value inside a double-quoted member of the login document.
std::string JsonStringValue(const std::string& value)
{
    std::string out;
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// An access token goes into a header line: printable ASCII only.
bool IsHeaderSafe(const std::string& value)
{
    for (unsigned char c : value) {
        // Space, control bytes, DEL and any non-ASCII byte fail; an empty value passes.
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

bool NameIs(const JsonNode* node, const char* name)
{
    // Case-insensitive; unnamed nodes such as array elements never match.
    return node->name != nullptr && ::strcasecmp(node->name, name) == 0;
}

// The answer from its first '{' or '[' on, parsed in a private buffer.
class JsonAnswer {
public:
    explicit JsonAnswer(const std::string& answer) : m_allocator(JsonBlockAllocator::kDefaultBlockSize)
    {
        // Root stays null here, so callers see "no document".
        if (answer.size() >= kAnswerBufferSize) return;  // would not fit the work buffer
        // Any text before the first brace is skipped; with no brace at all the root stays null.
        size_t start = answer.find_first_of("{[");
        if (start == std::string::npos) return;
        m_buffer.assign(answer.begin() + static_cast<std::ptrdiff_t>(start), answer.end());
        // JsonParse gets a NUL-terminated copy held in this object, which lives as long as the
        // tree.
        m_buffer.push_back('\0');
        m_root = JsonParse(m_buffer.data(), m_allocator);
    }
    const JsonNode* Root() const { return m_root; }

    // The value of an integer member "errorCode" of the root, if any.
    bool ErrorCode(int& code) const
    {
        if (!m_root) return false;
        // Only direct members of the root are searched; the first integer "errorCode" wins, and
        // one given as a string is ignored.
        for (const JsonNode* n = m_root->firstChild; n; n = n->nextSibling) {
            if (NameIs(n, "errorCode") && n->type == JsonType::Integer) {
                code = n->intValue;
                return true;
            }
        }
        return false;
    }

private:
    std::vector<char> m_buffer;
    JsonBlockAllocator m_allocator;
    JsonNode* m_root = nullptr;
};

// One POST to the mail API. An answer with an error status counts only for
// the error code it carries: neither a token nor a login URL is ever taken
// from an error page.
std::string PostToApi(const MailApiClient& client, const char* path, const std::string& body,
                      const std::string& responseFile, const std::string& headers, int& result)
{
    std::string answer;
    long status = 0;
    // The status pointer makes the client keep non-2xx answers, so their error codes can be read
    // below.
    result = HttpRequestToFile(answer, client.apiHost, client.apiPort, path, "POST", body.data(), body.size(),
                               responseFile, headers, client.apiScheme, &status);
    if (status >= 200 && status <= 299) return answer;
    int code = 0;
    // A non-2xx answer is reduced to its code alone: a 500 page holding {"errorCode":1003,...}
    // becomes {"errorCode":1003}. Status 0 or no code gives an empty string.
    if (status != 0 && JsonAnswer(answer).ErrorCode(code)) return "{\"errorCode\":" + std::to_string(code) + "}";
    return std::string();
}

// The answer files of these calls hold the access token and a signed-in
// URL; nothing reads them, so they are not left on disk.
void WipeAnswerFiles(const std::string& responseFile)
{
    // Opening with "wb" truncates the file to zero length; a file that cannot be opened is left as
    // it is.
    for (const std::string& path : {responseFile, GetDataDir() + "httptmp.xml"}) {
        if (std::FILE* fp = std::fopen(path.c_str(), "wb")) std::fclose(fp);
    }
}

std::tm LocalNow()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // Uses the reentrant form, since requests may run on worker threads.
    localtime_r(&now, &tm);
    return tm;
}

void OpenHomePage(const MailApiClient& client, const UrlOpener& openUrl)
{
    if (!IsOpenableUrl(client.kelvoHomePage)) {
        WriteLog("kelvo home page not set");
        return;
    }
    // A missing opener and one that returns false are both logged.
    if (!openUrl || !openUrl(client.kelvoHomePage)) WriteLog("cannot open kelvo home page");
}

}  // namespace

MailApiClient::MailApiClient(const Settings& settings)
    : appKey(settings.mailApiAppKey),
      appSecret(settings.mailApiAppSecret),
      passwordKey1(settings.mailApiPasswordKey1),
      passwordKey2(settings.mailApiPasswordKey2),
      passwordKey3(settings.mailApiPasswordKey3),
      apiHost(settings.mailApiHost),
      apiPort(settings.mailApiPort),
      apiScheme(settings.mailApiScheme),
      kelvoHomePage(settings.kelvoHomePage)
{
}

WebLoginConfig::WebLoginConfig(const Settings& settings)
    : sysId(settings.webSysId),
      appKey(settings.webAppKey),
      signKey1(settings.webSignKey1),
      signKey2(settings.webSignKey2),
      signKey3(settings.webSignKey3),
      personalBaseUrl(settings.webPersonalBaseUrl),
      enterpriseBaseUrl(settings.webEnterpriseBaseUrl)
{
}

std::string UnixTimeString()
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(std::time(nullptr)));
    return buf;
}

std::string HttpDateString()
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Local time in "Day, DD Mon YYYY hh:mm:ss" with no zone; the modulo keeps the table indexes
    // in range.
    std::tm tm = LocalNow();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d", days[tm.tm_wday % 7], tm.tm_mday,
                  months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string CompactTimeStamp()
{
    // Fourteen digits, YYYYMMDDhhmmss, local time.
    std::tm tm = LocalNow();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string MakeAccessTokenSignature(MailApiClient& client, const std::string& timestamp)
{
    // Hex HMAC-SHA1 keyed by appSecret over "appKey=...&timestamp=..."; the client remembers it in
    // lastSignature.
    client.lastSignature =
        HmacSha1Hex(client.hmac, client.appSecret, "appKey=" + client.appKey + "&timestamp=" + timestamp);
    return client.lastSignature;
}

std::string MakeRequestSignature(MailApiClient& client, const std::string& accessToken, const std::string& operate,
                                 const std::string& requestUri, const std::string& date)
{
    // The members must keep this order and match the headers sent, or the server's check differs.
    return HmacSha1Hex(client.hmac, client.appSecret,
                       "AccessToken=" + accessToken + "&Operate=" + operate + "&RequestURI=" + requestUri +
                           "&Date=" + date);
}

int GetAccessToken(MailApiClient& client, const std::string& timestamp, const std::string& accountName,
                   const std::string& password, const std::string& appKey, std::string& accessToken,
                   const std::string& fileName)
{
    // Cleared first, so every failure leaves the token empty.
    accessToken.clear();
    const std::string signature = MakeAccessTokenSignature(client, timestamp);
    // Only the account name is form-escaped; the other members are inserted as given.
    const std::string body = "accountName=" + FormValue(accountName) + "&appKey=" + appKey +
                             "&appSignature=" + signature + "&timestamp=" + timestamp + "&password=" +
                             TripleDesEncryptHex(password, client.passwordKey1, client.passwordKey2,
                                                 client.passwordKey3);
    const std::string responseFile = ResponseFilePath(fileName, accountName);
    int r = 0;
    const std::string answer = PostToApi(client, kAccessTokenPath, body, responseFile, "", r);
    // -1 means the answer files could not be created and nothing was sent.
    if (r == 0) return -1;
    // Wiped before parsing, so the token never stays on disk.
    WipeAnswerFiles(responseFile);

    JsonAnswer json(answer);
    if (!json.Root()) return 0;
    // Members are read in order. An errorCode returns at once, and an accessToken seen earlier
    // stays set. Finding neither returns 0 with an empty token.
    for (const JsonNode* n = json.Root()->firstChild; n; n = n->nextSibling) {
        if (NameIs(n, "accessToken") && n->type == JsonType::String) {
            // A null string value counts as empty.
            std::string token = n->stringValue ? n->stringValue : "";
            if (IsHeaderSafe(token)) {
                accessToken = token;
            } else {
                WriteLog("access token refused");
            }
        } else if (NameIs(n, "errorCode") && n->type == JsonType::Integer) {
            return n->intValue;
        }
    }
    return 0;
}

int SsoMailLogin(MailApiClient& client, const std::string& subject, const std::string& accountName,
                 const std::string& messageId, const std::string& accessToken, std::string& loginUrl,
                 const std::string& fileName)
{
    loginUrl.clear();
    std::string token = accessToken;
    // An unusable token is replaced by an empty one, and the request is still sent.
    if (!IsHeaderSafe(token)) {
        WriteLog("access token refused");
        token.clear();
    }
    std::string shownSubject = subject;
    // The placeholder subject is used only when a message is named.
    if (shownSubject.empty() && !messageId.empty()) shownSubject = "无主题";
    shownSubject = Utf8UrlEscape(shownSubject);

    std::string body = "accountName=" + FormValue(accountName);
    if (!messageId.empty()) body += "&messageId=" + FormValue(messageId);
    if (!shownSubject.empty()) body += "&subject=" + shownSubject;

    const std::string date = HttpDateString();
    // Signed over the token actually sent and the same date string as the Date header.
    const std::string signature = MakeRequestSignature(client, token, "POST", kLoginPath, date);
    const std::string headers = "Date: " + date + "\r\n" + "appKey: " + client.appKey + "\r\n" +
                                "AccessToken: " + token + "\r\n" + "Signature: " + signature + "\r\n";
    const std::string responseFile = ResponseFilePath(fileName, accountName);

    int r = 0;
    std::string answer = PostToApi(client, kLoginPath, body, responseFile, headers, r);
    // An empty answer or an error page ('<') is asked for again.
    for (int i = 0; i < kExtraAttempts && (answer.empty() || answer.find('<') != std::string::npos); ++i)
        answer = PostToApi(client, kLoginPath, body, responseFile, headers, r);
    if (r == 0) return -1;
    WipeAnswerFiles(responseFile);

    JsonAnswer json(answer);
    int code = 0;
    // Otherwise the whole trimmed answer is taken as the login URL; its form is checked only by
    // the caller.
    if (json.ErrorCode(code)) return code;
    if (answer.size() < kAnswerBufferSize) loginUrl = Trim(answer);
    return 0;
}

void EnterKelvoMailbox(MailApiClient& client, const MailSummary* shownMail, const std::string& account,
                       const std::string& password, bool inboxOnly, const UrlOpener& openUrl)
{
    // Requests past the budget are not sent; the home page then follows.
    ScopedHttpDeadline deadline(client.signOnBudget);
    const std::string timestamp = UnixTimeString();
    const size_t at = account.find('@');
    // The part before the first '@'; with no '@' the name is empty and is still sent.
    const std::string accountName = at == std::string::npos ? std::string() : account.substr(0, at);

    std::string token;
    int result = GetAccessToken(client, timestamp, accountName, password, client.appKey, token, "accesstoken.xml");
    // Retries on -1 or a server code while no token came. The timestamp, and so the signature,
    // stays the same on every try. A 0 with no token ends the loop.
    for (int i = 0; i < kExtraAttempts && result != 0 && token.empty(); ++i)
        result = GetAccessToken(client, timestamp, accountName, password, client.appKey, token, "accesstoken.xml");

    std::string messageId;
    std::string subject;
    if (!inboxOnly && shownMail) {
        messageId = shownMail->messageid;
        subject = shownMail->subject;
    }

    std::string url;
    int r = SsoMailLogin(client, subject, accountName, messageId, token, url, "mail_login.xml");
    // Error code 1 goes straight to the home page, with no retries.
    if (r == 1) {
        OpenHomePage(client, openUrl);
        return;
    }
    // Any other non-zero result is retried; a 0 stops even when the URL is empty.
    for (int i = 0; i < kExtraAttempts && r != 0; ++i)
        r = SsoMailLogin(client, subject, accountName, messageId, token, url, "mail_login.xml");

    // A refused URL, a missing opener or a failed open all fall back to the home page.
    if (!url.empty()) {
        if (!IsOpenableUrl(url)) {
            WriteLog("login url refused");
        } else if (openUrl && openUrl(url)) {
            return;
        }
    }
    OpenHomePage(client, openUrl);
}

std::string BuildWebSingleLoginUrl(const std::string& account, const std::string& messageId, WebLoginConfig& config,
                                   const std::string& baseUrl)
{
    const std::string timeStamp = CompactTimeStamp();
    // Member names are unquoted and timeStamp is a bare number. Account and messageId are escaped;
    // appKey and sysId go in raw.
    std::string json = "{account:\"" + JsonStringValue(account) + "\",timeStamp:" + timeStamp + ",appKey:\"" +
                       config.appKey + "\",sysId:\"" + config.sysId + "\"";
    // flag "1" goes with messageId and only with it.
    if (!messageId.empty()) json += ",messageId:\"" + JsonStringValue(messageId) + "\",flag:\"1\"";
    json += "}";
    // Keeps the signed document and base URL in the config for later reading.
    config.loginJson = json;
    config.webHost = baseUrl;
    const std::string appSignature = TripleDesEncryptHex(json, config.signKey1, config.signKey2, config.signKey3);
    return baseUrl + "/webmail/loginSingle.perform" + "?" + "sysId=" + config.sysId + "&appSignature=" + appSignature;
}

void WebSingleLogin(const std::string& account, const std::string& messageId, WebLoginConfig& config,
                    const std::string& baseUrl, const UrlOpener& openUrl)
{
    const std::string url = BuildWebSingleLoginUrl(account, messageId, config, baseUrl);
    if (!IsOpenableUrl(url)) {
        WriteLog("web login url refused");
        return;
    }
    // The opener's result is ignored; this route has no fallback page.
    if (openUrl) openUrl(url);
}

void EnterOrvikMailbox(WebLoginConfig& config, const MailSummary* shownMail, const std::string& account, int kind,
                       bool inboxOnly, const UrlOpener& openUrl)
{
    std::string baseUrl;
    // Any other kind returns without opening anything.
    if (kind == kKindOrvikEnterprise) {
        baseUrl = config.enterpriseBaseUrl;
    } else if (kind == kKindOrvik) {
        baseUrl = config.personalBaseUrl;
    } else {
        return;
    }
    const std::string messageId = (!inboxOnly && shownMail) ? shownMail->messageid : std::string();
    WebSingleLogin(account, messageId, config, baseUrl, openUrl);
}

bool IsOpenableUrl(const std::string& url)
{
    size_t prefix = 0;
    // Case-insensitive scheme match; a shorter string fails at its terminator.
    if (::strncasecmp(url.c_str(), "http://", 7) == 0) {
        prefix = 7;
    } else if (::strncasecmp(url.c_str(), "https://", 8) == 0) {
        prefix = 8;
    } else {
        return false;
    }
    if (url.size() == prefix) return false;
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace norvane
