/*
 * Runs five loopback HTTP servers (a mail open API, a web mailbox, an SMS gateway, an agent host
 * and a news feed) that check each client request's signatures, 3DES-encrypted fields and clock
 * freshness, and log why each refusal happened. DemoServices owns an Impl that holds the
 * DemoState, the options, the five httplib servers and the mutex-guarded maps of tokens, login
 * tickets and SMS quotas. Start builds and signs the upgrade package, routes the handlers, binds
 * the ports and writes the bound ports back into the settings before any listener thread starts.
 * Stop halts and joins the listeners. A stopped instance cannot start again. One flow spans two
 * servers: getAccessToken issues a token, sSOVmailLogin turns it into a ticket URL, and the web
 * mailbox's /kelvo/sso redeems that ticket.
 */
#include "tools/demo/DemoServices.h"

#include "support/Base64.h"
#include "support/HmacSha1.h"
#include "support/TripleDes.h"
#include "tools/demo/DemoText.h"
#include "tools/demo/NewsPicture.h"

#include <httplib.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace norvane::demo {

namespace {

using httplib::Request;
using httplib::Response;

// kSsoPath is also part of the string signed for sSOVmailLogin, so the route and the signed text
// must stay identical.
const char* const kAccessTokenPath = "/mailApi/api/getAccessToken.do";
const char* const kSsoPath = "/mailApi/api/sSOVmailLogin.do";
// IsFormPost matches this as a prefix, so a Content-Type that adds a charset parameter still
// counts as a form post.
const char* const kFormType = "application/x-www-form-urlencoded";
const char* const kJsonType = "application/json;charset=UTF-8";
const char* const kXmlType = "text/xml;charset=UTF-8";
const char* const kHtmlType = "text/html;charset=UTF-8";
const char* const kTextType = "text/plain;charset=UTF-8";
const int kTokenLifetime = 7200;   // seconds an access token stays valid
const int kTicketLifetime = 600;   // seconds a login URL stays valid

// Mail open API error codes. 1 tells the client that retrying is useless.
enum MailApiCode {
    // kTokenUnknown is used only when sSOVmailLogin finds no live access token; every other
    // refusal uses the 1000 range.
    kTokenUnknown = 1,
    kMalformed = 1000,
    kBadAppKey = 1001,
    kBadSignature = 1002,
    kBadTime = 1003,
    kBadAccount = 1004,
    kBadPassword = 1005,
    kAccountMismatch = 1006,
};

// SMS gateway result codes.
enum SmsResult {
    kSmsOk = 0,
    kSmsBadToken = -1000001,
    kSmsUnknownAccount = -1000002,
    kSmsBadTime = -1000003,
    kSmsBadMessage = -1000004,
    kSmsBadReceiver = -1000005,
    kSmsMalformed = -1000006,
    // kSmsVerify answers a first send from an unverified account and carries the secretData that
    // verifyCodeActive must echo; kSmsNoPending and kSmsWrongCode are the two ways that echo can
    // fail.
    kSmsVerify = -1000600,
    kSmsWrongCode = -1000601,
    kSmsNoPending = -1000602,
    kSmsNoQuota = -1002000,
};

// One news item. picture decides whether the list row and the article page refer to a /pic image.
struct Article {
    const char* title;
    const char* desc;
    const char* body;
    bool picture;
};

// Consecutive titles differ in their first three characters, so the client
// shows each one.
const Article kArticles[] = {
    {"冬季出行安全提示：雨雪天气注意防滑", "气象部门预计本周将有大范围雨雪天气，出行请注意交通安全，合理安排行程。",
     "气象部门预计本周将有大范围雨雪天气。请尽量乘坐公共交通工具，驾车出行时减速慢行，保持安全车距。", true},
    {"Kelvo 邮箱推出全新网页版", "全新网页版邮箱界面更简洁，收信更快，并支持大附件和邮件搜索。",
     "Kelvo 邮箱全新网页版今日上线：界面更简洁，打开更快，支持 2GB 超大附件和全文搜索。", true},
    {"Weekend reading: five mail habits", "Small habits that keep an inbox calm: filters, folders and the two-minute rule.",
     "Keep an inbox calm with five habits: filter newsletters, answer what takes two minutes, archive the rest, "
     "unsubscribe freely and check mail at set times.",
     true},
    {"国内主要城市空气质量周报", "本周全国主要城市空气质量总体良好，北方部分城市出现轻度污染。",
     "本周全国主要城市空气质量总体良好。受冷空气影响，北方部分城市周中出现轻度污染，周末明显好转。", true},
    {"Tech brief: faster web mail search", "Search in the web mailbox now finds words inside attachments as well.",
     "Search in the web mailbox now looks inside PDF and Office attachments, and results arrive twice as fast.",
     false},
    {"春节假期邮件服务安排公告", "春节期间邮件服务正常运行，客服热线服务时间调整为每天 9:00 至 17:00。",
     "春节期间邮件服务正常运行。客服热线服务时间调整为每天 9:00 至 17:00，节后恢复正常。", true},
    {"Photo of the week: harbour lights", "Readers' pictures of the harbour at night, chosen by our editors.",
     "This week's pictures show the harbour at night: ferries, cranes and the old lighthouse.", true},
    {"免费短信功能使用指南", "Kelvo 邮箱用户可每月免费发送短信，首次使用需输入短信验证码。",
     "Kelvo 邮箱用户每月可免费发送短信。首次使用时网关会发送一条验证码短信，输入后即可开始使用。", true},
};
// CurrentArticle cycles through the table modulo this count; the table holds eight entries.
constexpr int kArticleCount = static_cast<int>(std::size(kArticles));

std::string JsonEscape(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Escapes the title but inserts body as raw HTML, so every caller escapes any request text it
// places in body.
std::string Page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
           "</title>\n<style>body{font-family:sans-serif;max-width:46em;margin:2em auto;color:#222}"
           "h1{font-size:1.4em}.box{border:1px solid #ccc;border-radius:6px;padding:1em;background:#f8f8f8}"
           ".err{color:#a00}</style></head>\n<body>\n" +
           body + "\n</body></html>\n";
}

// Equal without revealing where two secrets differ.
bool SecretEqual(const std::string& a, const std::string& b)
{
    // Lengths are compared first because sodium_memcmp needs two buffers of the same size; the
    // comparison therefore does not hide the length.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool IsFormPost(const Request& req)
{
    std::string type = req.get_header_value("Content-Type");
    // rfind from position 0 only looks for a match at the start, which makes this a prefix test.
    return type.rfind(kFormType, 0) == 0;
}

// Compares dot-separated numbers part by part and treats a missing part, or one that fails
// AllDigits, as 0. Example: "2.10" against "2.9": 2 equals 2, then 10 > 9, so the result is 1.
// "1.0" against "1" gives 0.
int CompareVersions(const std::string& a, const std::string& b)
{
    std::istringstream sa(a), sb(b);
    std::string pa, pb;
    while (true) {
        bool ha = static_cast<bool>(std::getline(sa, pa, '.'));
        bool hb = static_cast<bool>(std::getline(sb, pb, '.'));
        if (!ha && !hb) return 0;
        // Only the first nine digits are read, and 999999999 fits in a long, so stol cannot
        // overflow on a long part.
        long va = ha && AllDigits(pa) ? std::stol(pa.substr(0, 9)) : 0;
        long vb = hb && AllDigits(pb) ? std::stol(pb.substr(0, 9)) : 0;
        if (va != vb) return va < vb ? -1 : 1;
    }
}

// One name:value pair of a decrypted login document, kept in document order so SingleLogin can
// compare the order of the names.
struct LoginMember {
    std::string name;
    std::string value;
};

// {account:"A",timeStamp:T,appKey:"K",sysId:"S"[,messageId:"M",flag:"1"]}:
// names bare, values quoted or bare, nothing escaped.
std::optional<std::vector<LoginMember>> ParseLoginDocument(const std::string& text)
{
    // Requires at least the two braces. Example: for {a:"x",b:5}, the first pass reads name a and
    // quoted value x, skips the comma, then reads name b with bare value 5 up to the closing brace
    // and stops. "{}" yields an empty list rather than nullopt.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
    std::vector<LoginMember> members;
    size_t pos = 1;
    const size_t end = text.size() - 1;
    while (pos < end) {
        size_t colon = text.find(':', pos);
        if (colon == std::string::npos || colon >= end) return std::nullopt;
        LoginMember m{text.substr(pos, colon - pos), {}};
        pos = colon + 1;
        // A quoted value ends at the next quote because nothing is escaped, so a value cannot
        // contain a quote character.
        if (pos < end && text[pos] == '"') {
            size_t close = text.find('"', pos + 1);
            if (close == std::string::npos || close > end) return std::nullopt;
            m.value = text.substr(pos + 1, close - pos - 1);
            pos = close + 1;
        } else {
            size_t stop = text.find(',', pos);
            // A bare value runs to the next comma or to the closing brace, so a bare value cannot
            // contain a comma.
            if (stop == std::string::npos || stop > end) stop = end;
            m.value = text.substr(pos, stop - pos);
            pos = stop;
        }
        members.push_back(std::move(m));
        if (pos == end) break;
        // After a quoted value the next character must be a comma or the closing brace; text such
        // as "x"y is rejected here.
        if (text[pos] != ',') return std::nullopt;
        ++pos;
    }
    return members;
}

struct LocalDate {
    int year, month, day;
};

// Returns the local calendar date. localtime_r fills a caller-owned tm, so handler threads calling
// this at the same time do not share a static buffer.
LocalDate Today()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

}  // namespace

// State shared by every handler. Handlers run on httplib pool threads, so the maps below are
// touched only under mutex, while state and opt are read without a lock once Start has applied the
// ports.
struct DemoServices::Impl {
    DemoState state;
    ServiceOptions opt;

    httplib::Server mailApi, web, sms, agent, news;
    std::vector<std::thread> threads;
    bool running = false;
    // used becomes true at the first Start and is never reset, which is what blocks a restart
    // after Stop.
    bool used = false;

    std::mutex mutex;  // guards everything below
    struct Token {
        std::string address;
        std::time_t expiry;
    };
    // Maps an access token to the address it was issued for. Expired entries stay until the next
    // getAccessToken purges them, so every lookup also checks expiry.
    std::map<std::string, Token> tokens;
    struct Ticket {
        std::string address, messageId, subject;
        std::time_t expiry;
    };
    // Maps a ticket id to the login it opens. Redeeming a ticket does not remove it, so a login
    // URL works repeatedly until it expires.
    std::map<std::string, Ticket> tickets;
    // Per-address SMS state: whether a code was accepted, the secretData of the latest
    // verification request, three remaining quotas, and the local day they were last refreshed
    // for. That day starts at 0/0/0 so the first SmsState fills the quotas.
    struct SmsAccount {
        bool verified = false;
        std::string pendingSecret;
        int monthSame = 0, monthOther = 0, daily = 0;
        LocalDate day{0, 0, 0};
    };
    std::map<std::string, SmsAccount> smsAccounts;
    // Set by Start; article rotation and the list's published time count whole intervals from
    // here.
    std::time_t newsStart = 0;

    // Upgrade package bytes and their detached libsodium signature, both filled by BuildPackage.
    std::string package;
    std::string signature;
    // This lock is separate from mutex, so handlers can log while holding mutex without
    // deadlocking, and each log line is written whole.
    std::mutex logMutex;

    void Log(const char* service, const std::string& text)
    {
        std::string line = std::string("[") + service + "] " + text;
        std::lock_guard<std::mutex> lock(logMutex);
        if (opt.log)
            opt.log(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    const Settings& S() const { return state.settings; }
    // Reads the ports from the settings, so the values reflect what Start bound rather than what
    // was requested.
    std::string WebBase() const { return WebBaseUrl(Ports().web); }
    DemoPorts Ports() const { return PortsOf(state.settings); }
    std::string PackageName() const { return "norvane-setup-" + opt.upgradeVersion + ".run"; }

    // Accepts a local wall-clock stamp within clockToleranceSeconds of now, in either direction,
    // with now taken through LocalClockSeconds. Example: with a tolerance of 300, a stamp 200 s
    // old passes and one 301 s old fails.
    bool Fresh(int64_t localSeconds) const
    {
        int64_t now = LocalClockSeconds(std::time(nullptr));
        return std::llabs(now - localSeconds) <= opt.clockToleranceSeconds;
    }

    // ---- mail open API ----------------------------------------------------

    void MailApiError(Response& res, int status, int code, const std::string& message, const std::string& why)
    {
        // The client sees only the HTTP status, errorCode and short message; the detailed reason
        // goes only to the log.
        Log("mailapi", "refused with errorCode " + std::to_string(code) + ": " + why);
        res.status = status;
        res.set_content("{\"errorCode\":" + std::to_string(code) + ",\"errorMsg\":\"" + JsonEscape(message) + "\"}",
                        kJsonType);
    }

    // Checks, in this order, the form type, the five fields, the appKey, the timestamp, the HMAC
    // signature, the 3DES password, the account and the password. The first failure answers; only
    // a request that passes every check gets a fresh token valid for kTokenLifetime seconds.
    void AccessToken(const Request& req, Response& res)
    {
        if (!IsFormPost(req))
            return MailApiError(res, 400, kMalformed, "bad request", "getAccessToken without a form body type");
        // Presence is checked before any form[...] lookup, so those lookups read values that were
        // sent rather than inserting empty ones.
        auto form = ParseRawForm(req.body);
        for (const char* name : {"accountName", "appKey", "appSignature", "timestamp", "password"})
            if (!form.count(name))
                return MailApiError(res, 400, kMalformed, "bad request",
                                    std::string("getAccessToken without \"") + name + "\"");
        const std::string& appKey = form["appKey"];
        const std::string& timestamp = form["timestamp"];
        if (appKey != S().mailApiAppKey)
            return MailApiError(res, 403, kBadAppKey, "unknown appKey", "getAccessToken with an unknown appKey");
        // The 12-digit cap keeps stoll from overflowing. This timestamp is Unix seconds, unlike
        // the local-time stamps of the other services, so it is compared with time() directly
        // instead of through Fresh.
        if (!AllDigits(timestamp) || timestamp.size() > 12 ||
            std::llabs(static_cast<long long>(std::time(nullptr)) - std::stoll(timestamp)) > opt.clockToleranceSeconds)
            return MailApiError(res, 401, kBadTime, "timestamp out of range",
                                "getAccessToken timestamp \"" + timestamp + "\" is not the current Unix time");
        HmacSha1Context hmac;
        // The signed text is "appKey=K&timestamp=T" built from the received values, keyed with the
        // application secret.
        std::string expected = HmacSha1Hex(hmac, S().mailApiAppSecret, "appKey=" + appKey + "&timestamp=" + timestamp);
        if (form["appSignature"] != expected)
            return MailApiError(res, 401, kBadSignature, "signature mismatch",
                                "getAccessToken appSignature is not the HMAC-SHA1 of appKey and timestamp "
                                "with the application secret (40 uppercase hex characters)");
        std::string password;
        // The password arrives as hex of 3DES ciphertext under the three password keys; a non-hex
        // value and a failed decryption both give kBadPassword.
        auto cipher = HexDecode(form["password"]);
        if (!cipher ||
            TripleDesDecrypt(*cipher, S().mailApiPasswordKey1, S().mailApiPasswordKey2, S().mailApiPasswordKey3,
                             password) != 0)
            return MailApiError(res, 401, kBadPassword, "password cannot be read",
                                "getAccessToken password is not the hex of a 3DES encryption with the password keys");
        const std::string& user = form["accountName"];
        // Only the user part is sent; the address is completed with the configured domain before
        // the lookup, and an empty user is refused.
        std::string address = user + "@" + S().kelvoDomain;
        const DemoAccount* account = state.Find(address);
        if (user.empty() || !account)
            return MailApiError(res, 401, kBadAccount, "account or password wrong",
                                "getAccessToken for \"" + user + "\", which is no Kelvo demo account");
        // A wrong password gets the same code and message as an unknown account, so the answer
        // does not reveal which check failed.
        if (!SecretEqual(password, account->password))
            return MailApiError(res, 401, kBadAccount, "account or password wrong",
                                "getAccessToken for \"" + user + "\" with a wrong password");
        std::string token = RandomHex(16);
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::time_t now = std::time(nullptr);
            // Expired tokens are dropped on every issue, which stops abandoned tokens from
            // accumulating.
            std::erase_if(tokens, [&](const auto& t) { return t.second.expiry < now; });
            tokens[token] = {address, now + kTokenLifetime};
        }
        Log("mailapi", "access token issued to " + address);
        res.set_content("{\"accessToken\":\"" + token + "\",\"expiresIn\":" + std::to_string(kTokenLifetime) + "}",
                        kJsonType);
    }

    // Turns a live access token into a login URL. The headers carry Date, appKey, AccessToken and
    // Signature; the form carries accountName and, optionally, messageId and a percent-encoded
    // subject. The plain-text answer is a web mailbox URL holding a new ticket id.
    void SsoLogin(const Request& req, Response& res)
    {
        if (!IsFormPost(req))
            return MailApiError(res, 400, kMalformed, "bad request", "sSOVmailLogin without a form body type");
        for (const char* name : {"Date", "appKey", "AccessToken", "Signature"})
            if (!req.has_header(name))
                return MailApiError(res, 400, kMalformed, "bad request",
                                    std::string("sSOVmailLogin without the header line \"") + name + "\"");
        std::string date = req.get_header_value("Date");
        std::string token = req.get_header_value("AccessToken");
        if (req.get_header_value("appKey") != S().mailApiAppKey)
            return MailApiError(res, 403, kBadAppKey, "unknown appKey", "sSOVmailLogin with an unknown appKey");
        // Date is local wall time in HTTP-date shape, so after parsing it goes through the same
        // Fresh check as the other local stamps.
        auto when = ParseHttpDateLocal(date);
        if (!when)
            return MailApiError(res, 400, kBadTime, "bad Date",
                                "sSOVmailLogin Date \"" + date + "\" is not \"Www, DD Mmm YYYY HH:MM:SS\"");
        if (!Fresh(*when))
            return MailApiError(res, 401, kBadTime, "Date out of range",
                                "sSOVmailLogin Date \"" + date + "\" is not the current local time");
        std::string address;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = tokens.find(token);
            // The address is copied out under the lock so the signature check below runs unlocked.
            // An expired token is treated the same as an unknown one.
            if (it != tokens.end() && it->second.expiry >= std::time(nullptr)) address = it->second.address;
        }
        if (address.empty())
            return MailApiError(res, 401, kTokenUnknown, "access token unknown or expired",
                                "sSOVmailLogin with an unknown or expired AccessToken");
        HmacSha1Context hmac;
        // The Date header text is signed exactly as received, so the client must sign the same
        // string it sends.
        std::string expected = HmacSha1Hex(
            hmac, S().mailApiAppSecret,
            "AccessToken=" + token + "&Operate=POST&RequestURI=" + kSsoPath + "&Date=" + date);
        if (req.get_header_value("Signature") != expected)
            return MailApiError(res, 401, kBadSignature, "signature mismatch",
                                "sSOVmailLogin Signature is not the HMAC-SHA1 of AccessToken, Operate, "
                                "RequestURI and Date with the application secret");
        auto form = ParseRawForm(req.body);
        // accountName must equal the user part of the token's address, so a token only opens the
        // mailbox it was issued for.
        if (form["accountName"] != UserPart(address))
            return MailApiError(res, 403, kAccountMismatch, "account does not match the access token",
                                "sSOVmailLogin accountName \"" + form["accountName"] +
                                    "\" is not the account of the access token");
        // An absent messageId stays empty, and MailboxPage then shows the inbox. The subject is
        // percent-decoded here, once.
        Ticket ticket{address, form["messageId"], PercentDecode(form["subject"]),
                      std::time(nullptr) + kTicketLifetime};
        std::string id = RandomHex(16);
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::time_t now = std::time(nullptr);
            std::erase_if(tickets, [&](const auto& t) { return t.second.expiry < now; });
            tickets[id] = ticket;
        }
        Log("mailapi", "login URL issued to " + address +
                           (ticket.messageId.empty() ? std::string(" for the inbox")
                                                     : " for mail " + ticket.messageId + " \"" + ticket.subject + "\""));
        // The URL uses the web port applied at Start, so it points at the server that can redeem
        // the ticket.
        res.set_content(WebBase() + "/kelvo/sso?ticket=" + id, kTextType);
    }

    // ---- web mailbox --------------------------------------------------------

    void WebError(Response& res, int status, const std::string& shown, const std::string& why)
    {
        // The page shows only the short localized reason, HTML-escaped; the technical reason is
        // logged.
        Log("web", "refused: " + why);
        res.status = status;
        res.set_content(Page("登录失败", "<h1 class=\"err\">登录失败 / Sign-in refused</h1><p>" + HtmlEscape(shown) + "</p>"),
                        kHtmlType);
    }

    // Every caller-supplied value is escaped. An empty messageId means the inbox, and an empty
    // subject leaves out the quoted title.
    std::string MailboxPage(const std::string& brand, const std::string& address, const std::string& messageId,
                            const std::string& subject)
    {
        std::string opening =
            messageId.empty() ? std::string("opening the inbox")
                              : "opening mail " + HtmlEscape(messageId) +
                                    (subject.empty() ? std::string() : " &ldquo;" + HtmlEscape(subject) + "&rdquo;");
        return Page(brand + " 邮箱",
                    "<h1>" + HtmlEscape(brand) + " 邮箱 &middot; demo web mailbox</h1>\n<div class=\"box\"><p>signed in as <b>" +
                        HtmlEscape(address) + "</b>, " + opening +
                        "</p></div>\n<p>This page stands in for the operator's web mailbox.</p>");
    }

    // Serves both single-login paths. enterprise selects the log label, the mailbox kind the
    // account must have, and the page brand. appSignature is hex of a 3DES-encrypted login
    // document that ParseLoginDocument splits into members.
    void SingleLogin(const Request& req, Response& res, bool enterprise)
    {
        const char* path = enterprise ? "enterprise loginSingle.perform" : "loginSingle.perform";
        std::string sysId = req.get_param_value("sysId");
        std::string signature = req.get_param_value("appSignature");
        // get_param_value returns empty text for an absent parameter, so presence is decided here
        // rather than by the values read above.
        if (!req.has_param("sysId") || !req.has_param("appSignature"))
            return WebError(res, 400, "请求参数不完整", std::string(path) + " without sysId or appSignature");
        if (sysId != S().webSysId)
            return WebError(res, 403, "系统标识错误", std::string(path) + " with an unknown sysId \"" + sysId + "\"");
        std::string document;
        auto cipher = HexDecode(signature);
        if (!cipher || TripleDesDecrypt(*cipher, S().webSignKey1, S().webSignKey2, S().webSignKey3, document) != 0)
            return WebError(res, 403, "签名无效",
                            std::string(path) + " appSignature is not the hex of a 3DES encryption with the sign keys");
        auto members = ParseLoginDocument(document);
        // Member names must equal one of these lists exactly, in the same order; a missing, extra,
        // duplicated or reordered member is refused.
        static const std::vector<std::string> inbox = {"account", "timeStamp", "appKey", "sysId"};
        static const std::vector<std::string> mail = {"account", "timeStamp", "appKey", "sysId", "messageId", "flag"};
        std::vector<std::string> names;
        if (members)
            for (const LoginMember& m : *members) names.push_back(m.name);
        if (!members || (names != inbox && names != mail))
            return WebError(res, 400, "签名内容格式错误",
                            std::string(path) + " login document is not {account:\"\",timeStamp:,appKey:\"\",sysId:\"\""
                                                "[,messageId:\"\",flag:\"1\"]}");
        // Returns the first member with that name, or empty text. After the list check each name
        // appears once.
        auto value = [&](const char* name) {
            for (const LoginMember& m : *members)
                if (m.name == name) return m.value;
            return std::string();
        };
        if (value("appKey") != S().webAppKey)
            return WebError(res, 403, "应用标识错误", std::string(path) + " login document with an unknown appKey");
        // Ties the encrypted document to this request: its sysId must equal the query parameter.
        if (value("sysId") != sysId)
            return WebError(res, 403, "系统标识错误",
                            std::string(path) + " login document sysId differs from the sysId parameter");
        // timeStamp is local time written as YYYYMMDDHHMMSS; a value that does not parse and a
        // stale one give the same refusal.
        auto when = ParseCompactLocal(value("timeStamp"));
        if (!when || !Fresh(*when))
            return WebError(res, 401, "登录已过期",
                            std::string(path) + " timeStamp \"" + value("timeStamp") +
                                "\" is not the current local time as YYYYMMDDHHMMSS");
        // flag exists only in the mail form of the document, so only that form checks it.
        if (names == mail && value("flag") != "1")
            return WebError(res, 400, "签名内容格式错误", std::string(path) + " flag is not \"1\"");
        std::string address = value("account");
        MailboxKind wanted = enterprise ? MailboxKind::Enterprise : MailboxKind::Orvik;
        // The account must exist and be of the kind this path serves, so an enterprise account
        // cannot sign in through the plain path or the other way round.
        if (!state.Find(address) || KindOf(S(), address) != wanted)
            return WebError(res, 403, "账号不存在",
                            std::string(path) + " for \"" + address + "\", which is no " +
                                (enterprise ? "enterprise" : "Orvik") + " demo account");
        Log("web", std::string(enterprise ? "enterprise" : "Orvik") + " single login of " + address +
                       (names == mail ? " opening mail " + value("messageId") : std::string(" opening the inbox")));
        // The subject is empty because the login document carries none.
        res.set_content(MailboxPage(enterprise ? "Orvik 企业" : "Orvik", address, value("messageId"), ""), kHtmlType);
    }

    // Redeems a ticket issued by SsoLogin. The ticket is copied under the lock and the page is
    // built after the lock is released.
    void KelvoSso(const Request& req, Response& res)
    {
        std::string id = req.get_param_value("ticket");
        Ticket ticket;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = tickets.find(id);
            if (it == tickets.end() || it->second.expiry < std::time(nullptr))
                return WebError(res, 403, "登录链接无效或已过期", "Kelvo login URL with an unknown or expired ticket");
            ticket = it->second;
        }
        Log("web", "Kelvo single sign-on of " + ticket.address);
        res.set_content(MailboxPage("Kelvo", ticket.address, ticket.messageId, ticket.subject), kHtmlType);
    }

    void WebIndex(const Request&, Response& res)
    {
        // Links are built from the ports applied at Start, and the news link follows the current
        // rotation.
        DemoPorts p = Ports();
        std::string host = "http://127.0.0.1:";
        std::ostringstream b;
        b << "<h1>Norvane demo services</h1>\n<ul>\n"
          << "<li>mail open API: " << host << p.mailApi << "</li>\n"
          << "<li>web mailbox: <a href=\"/kelvo/\">Kelvo home page</a></li>\n"
          << "<li>SMS gateway: " << host << p.sms << "/KelvoCustomerSmsGW/</li>\n"
          << "<li>agent host: " << host << p.agent << "/astat/</li>\n"
          << "<li>news: <a href=\"" << host << p.news << "/article/" << CurrentArticle() << ".html\">current article</a></li>\n"
          << "<li>POP3: 127.0.0.1:" << p.pop3 << "</li>\n</ul>\n";
        res.set_content(Page("Norvane demo", b.str()), kHtmlType);
    }

    // ---- SMS gateway ----------------------------------------------------------

    void SmsAnswer(Response& res, int result, const std::string& desc, const std::string& secret = {})
    {
        // Every gateway answer has this XML shape. desc is escaped and secret is inserted as it
        // is; secretData appears only when a secret is given.
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><result>" + std::to_string(result) +
                          "</result><resultDesc>" + HtmlEscape(desc) + "</resultDesc>";
        if (!secret.empty()) xml += "<secretData>" + secret + "</secretData>";
        xml += "</response>";
        res.set_content(xml, kXmlType);
    }

    void SmsRefuse(Response& res, const char* operation, int result, const std::string& desc, const std::string& why)
    {
        Log("sms", std::string(operation) + " refused with " + std::to_string(result) + ": " + why);
        SmsAnswer(res, result, desc);
    }

    // Checks userToken and timeStamp; returns the account's address or ""
    // after answering.
    std::string SmsCaller(const Request& req, Response& res, const char* operation)
    {
        // Each refusal below has already answered the request, so the caller only checks for an
        // empty result.
        if (!req.has_param("userToken") || !req.has_param("timeStamp")) {
            SmsRefuse(res, operation, kSmsMalformed, "参数错误", "without userToken or timeStamp");
            return {};
        }
        std::string ts = req.get_param_value("timeStamp");
        auto when = ParseSmsTimestamp(ts);
        if (!when) {
            SmsRefuse(res, operation, kSmsBadTime, "时间戳错误",
                      "timeStamp \"" + ts + "\" is not \"YYYY-MM-DD HH:MM:SS mmm\"");
            return {};
        }
        if (!Fresh(*when)) {
            SmsRefuse(res, operation, kSmsBadTime, "时间戳错误", "timeStamp \"" + ts + "\" is not the current local time");
            return {};
        }
        // userToken is Base64 of 3DES ciphertext under the gateway keys; its plaintext, read
        // backwards, must be user|timeStamp.
        std::string cipher, plain;
        if (Base64Decode(req.get_param_value("userToken"), cipher) != 0 ||
            TripleDesDecrypt(cipher, S().smsKey1, S().smsKey2, S().smsKey3, plain) != 0) {
            SmsRefuse(res, operation, kSmsBadToken, "用户令牌无效",
                      "userToken is not the Base64 of a 3DES encryption with the gateway keys");
            return {};
        }
        // std::reverse reverses bytes, unlike the ReverseCharacters used for the message body in
        // SendSms.
        std::reverse(plain.begin(), plain.end());
        size_t bar = plain.rfind('|');
        // The last bar splits the text. Example: if the reversed plaintext is u1|T, where T equals
        // the timeStamp parameter, the user part is u1. T must match the parameter byte for byte.
        if (bar == std::string::npos || plain.substr(bar + 1) != ts) {
            SmsRefuse(res, operation, kSmsBadToken, "用户令牌无效",
                      "userToken does not hold user + \"|\" + timeStamp (reversed)");
            return {};
        }
        std::string address = plain.substr(0, bar) + "@" + S().kelvoDomain;
        if (!state.Find(address)) {
            SmsRefuse(res, operation, kSmsUnknownAccount, "账号未开通免费短信",
                      "userToken names \"" + plain.substr(0, bar) + "\", which is no Kelvo demo account");
            return {};
        }
        return address;
    }

    // The caller holds `mutex`.
    SmsAccount& SmsState(const std::string& address)
    {
        // operator[] creates a zeroed entry whose day never equals today, so the first call fills
        // the quotas. A new month refills both monthly quotas and the daily one; a new day in the
        // same month refills only the daily one. Example: last seen on day 5, called on day 6 of
        // the same month: only daily resets.
        SmsAccount& a = smsAccounts[address];
        LocalDate today = Today();
        if (a.day.year != today.year || a.day.month != today.month) {
            a.monthSame = opt.smsMonthSameNetwork;
            a.monthOther = opt.smsMonthOtherNetwork;
        }
        if (a.day.year != today.year || a.day.month != today.month || a.day.day != today.day) a.daily = opt.smsDaily;
        a.day = today;
        return a;
    }

    // After SmsCaller, imessage is Base64 of 3DES ciphertext whose plaintext, reversed by
    // character, reads key|receiver|timeStamp|text. Only the first three bars split it, so the
    // text may contain bars.
    void SendSms(const Request& req, Response& res)
    {
        std::string address = SmsCaller(req, res, "sendSms");
        if (address.empty()) return;
        std::string ts = req.get_param_value("timeStamp");
        std::string cipher, plain;
        if (!req.has_param("imessage") || Base64Decode(req.get_param_value("imessage"), cipher) != 0 ||
            TripleDesDecrypt(cipher, S().smsKey1, S().smsKey2, S().smsKey3, plain) != 0)
            return SmsRefuse(res, "sendSms", kSmsBadMessage, "短信内容无效",
                             "imessage is not the Base64 of a 3DES encryption with the gateway keys");
        // Reverses by character so multibyte UTF-8 text stays whole; nullopt means the plaintext
        // was not decodable text.
        auto joined = ReverseCharacters(plain);
        if (!joined)
            return SmsRefuse(res, "sendSms", kSmsBadMessage, "短信内容无效",
                             "imessage does not decrypt to reversed UTF-8 text");
        // Once one find fails, the later positions stay npos, so checking b3 alone covers all
        // three. Example: K|12345678901|T|hi gives b1=1, b2=13, b3=15; key K, receiver
        // 12345678901, time stamp T, text hi.
        size_t b1 = joined->find('|');
        size_t b2 = b1 == std::string::npos ? b1 : joined->find('|', b1 + 1);
        size_t b3 = b2 == std::string::npos ? b2 : joined->find('|', b2 + 1);
        if (b3 == std::string::npos)
            return SmsRefuse(res, "sendSms", kSmsBadMessage, "短信内容无效",
                             "imessage is not key|receiver|timeStamp|text");
        std::string key = joined->substr(0, b1);
        std::string receiver = joined->substr(b1 + 1, b2 - b1 - 1);
        std::string innerTs = joined->substr(b2 + 1, b3 - b2 - 1);
        std::string text = joined->substr(b3 + 1);
        if (!SecretEqual(key, S().smsMessageKey))
            return SmsRefuse(res, "sendSms", kSmsBadMessage, "短信内容无效",
                             "imessage does not start with the message key");
        if (innerTs != ts)
            return SmsRefuse(res, "sendSms", kSmsBadTime, "时间戳错误",
                             "imessage time stamp \"" + innerTs + "\" differs from timeStamp");
        if (receiver.size() != 11 || !AllDigits(receiver))
            return SmsRefuse(res, "sendSms", kSmsBadReceiver, "收信人号码错误",
                             "receiver \"" + receiver + "\" is not an 11-digit mobile number");
        if (text.empty())
            return SmsRefuse(res, "sendSms", kSmsBadMessage, "短信内容为空", "empty message text");

        // The first three digits of the receiver decide which monthly quota is charged.
        bool sameNetwork = std::find(S().phonePrefixes.begin(), S().phonePrefixes.end(), receiver.substr(0, 3)) !=
                           S().phonePrefixes.end();
        // The lock covers the rest of the send, so the quota check and the decrements cannot
        // interleave with another request for the same account.
        std::lock_guard<std::mutex> lock(mutex);
        SmsAccount& a = SmsState(address);
        // On first use nothing is sent and no quota is charged. Each call replaces pendingSecret,
        // so only the secretData from the latest answer can verify.
        if (!a.verified) {
            a.pendingSecret = RandomHex(8);
            Log("sms", "first use by " + address + ": verification needed; the code sent by SMS is " + opt.verifyCode);
            return SmsAnswer(res, kSmsVerify, "初次使用，请输入短信验证码", a.pendingSecret);
        }
        // A reference, so the decrement below changes the account's stored quota for that network.
        int& month = sameNetwork ? a.monthSame : a.monthOther;
        // Both the monthly quota for the receiver's network and the daily quota must be above
        // zero.
        if (month <= 0 || a.daily <= 0) {
            Log("sms", "sendSms by " + address + " refused with " + std::to_string(kSmsNoQuota) + ": quota used up");
            return SmsAnswer(res, kSmsNoQuota, "您的额度不够");
        }
        --month;
        --a.daily;
        Log("sms", "sent for " + address + " to " + receiver + ": \"" + text + "\" (left: month " +
                       std::to_string(month) + ", today " + std::to_string(a.daily) + ")");
        SmsAnswer(res, kSmsOk, "发送成功");
    }

    // secretData must equal the pendingSecret from the latest kSmsVerify answer, and verifyCode
    // must equal opt.verifyCode. A wrong code keeps the pending secret so the client can retry
    // with it; success clears the secret so it cannot be reused.
    void VerifyCode(const Request& req, Response& res)
    {
        std::string address = SmsCaller(req, res, "verifyCodeActive");
        if (address.empty()) return;
        std::string code = req.get_param_value("verifyCode");
        std::string secret = req.get_param_value("secretData");
        std::lock_guard<std::mutex> lock(mutex);
        SmsAccount& a = SmsState(address);
        // The empty check is needed because an absent secretData would otherwise equal an empty
        // pendingSecret.
        if (a.pendingSecret.empty() || !SecretEqual(secret, a.pendingSecret))
            return SmsRefuse(res, "verifyCodeActive", kSmsNoPending, "验证信息已失效，请重新发送",
                             "secretData does not match the last verification request of " + address);
        if (!SecretEqual(code, opt.verifyCode))
            return SmsRefuse(res, "verifyCodeActive", kSmsWrongCode, "验证码错误",
                             "wrong verification code from " + address);
        a.verified = true;
        a.pendingSecret.clear();
        Log("sms", address + " verified");
        SmsAnswer(res, kSmsOk, "验证成功");
    }

    // Reports item 01 for the same network, 02 for other networks and 03 for the day, each with
    // its full quota and remaining balance. SmsState runs first, so a new day or month already
    // shows refilled balances.
    void GetQuota(const Request& req, Response& res)
    {
        std::string address = SmsCaller(req, res, "getQuota");
        if (address.empty()) return;
        std::lock_guard<std::mutex> lock(mutex);
        SmsAccount& a = SmsState(address);
        auto group = [](const char* type, int quota, int balance) {
            return std::string("<item><accountType>") + type + "</accountType><quota>" + std::to_string(quota) +
                   "</quota><balance>" + std::to_string(balance) + "</balance></item>";
        };
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><result>0</result>" +
                          group("01", opt.smsMonthSameNetwork, a.monthSame) +
                          group("02", opt.smsMonthOtherNetwork, a.monthOther) + group("03", opt.smsDaily, a.daily) +
                          "</response>";
        Log("sms", "quota of " + address + ": month " + std::to_string(a.monthSame) + "/" + std::to_string(a.monthOther) +
                       ", today " + std::to_string(a.daily));
        res.set_content(xml, kXmlType);
    }

    // ---- agent host -------------------------------------------------------------

    bool CheckBasic(const Request& req, Response& res, const char* operation)
    {
        // The decoded credential is compared as one user:password string against agentCredential,
        // after spaces and tabs are stripped from the Base64 part. On failure this answers 401
        // with a Basic challenge and returns false, so callers just return.
        std::string header = req.get_header_value("Authorization");
        std::string why;
        std::string decoded;
        if (header.empty()) {
            why = "no Authorization header";
        } else if (header.rfind("Basic ", 0) != 0) {
            why = "Authorization is not Basic";
        } else {
            std::string encoded = header.substr(6);
            encoded.erase(std::remove_if(encoded.begin(), encoded.end(), [](char c) { return c == ' ' || c == '\t'; }),
                          encoded.end());
            // A wrong credential logs only the text before the first colon, so the password part
            // stays out of the log.
            if (Base64Decode(encoded, decoded) != 0)
                why = "Basic credential is not Base64";
            else if (!SecretEqual(decoded, S().agentCredential))
                why = "wrong Basic credential (user \"" + decoded.substr(0, decoded.find(':')) + "\")";
        }
        if (why.empty()) return true;
        Log("agent", std::string(operation) + " refused with 401: " + why);
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"astat\"");
        res.set_content("401 Unauthorized\n", kTextType);
        return false;
    }

    void AgentRefuse(Response& res, const char* operation, const std::string& why)
    {
        // Agent refusals put the reason in the 400 body as well as the log.
        Log("agent", std::string(operation) + " refused with 400: " + why);
        res.status = 400;
        res.set_content("400 Bad Request: " + why + "\n", kTextType);
    }

    // Answers the client's upgrade check after Basic authentication and the form checks. When
    // offerUpgrade is set and the reported version is below upgradeVersion, it offers the download
    // URL, version, date, tips and size; otherwise regist_version is empty.
    void Version(const Request& req, Response& res)
    {
        if (!CheckBasic(req, res, "findRegistVersionClient")) return;
        if (!IsFormPost(req)) return AgentRefuse(res, "findRegistVersionClient", "no form body type");
        auto form = ParseRawForm(req.body);
        std::string version = form["version"];
        // Only digits and dots are allowed: "1.2.3" passes and "1.2b" is refused.
        if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos)
            return AgentRefuse(res, "findRegistVersionClient", "version \"" + version + "\" is not a version number");
        if (form["regist_type"] != S().channel)
            return AgentRefuse(res, "findRegistVersionClient",
                               "regist_type \"" + form["regist_type"] + "\" is not the channel " + S().channel);
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response>";
        // The comparison is numeric per part. Example: "1.9" against "1.10" compares 9 with 10, so
        // the upgrade is offered where a plain string comparison would not offer it.
        if (opt.offerUpgrade && CompareVersions(version, opt.upgradeVersion) < 0) {
            // The URL uses the bound agent port and PackageName, matching the Download route, and
            // package_size is the byte size Download will serve.
            std::string url = "http://127.0.0.1:" + std::to_string(Ports().agent) + "/download/" + PackageName();
            xml += "<regist_version>" + url + "</regist_version><regist_real_version>" + opt.upgradeVersion +
                   "</regist_real_version><updatetime>" + UpgradeDate() +
                   "</updatetime><regist_tips>演示升级包：更快的新邮件提醒，修正若干问题。</regist_tips><package_size>" +
                   std::to_string(package.size()) + "</package_size>";
            Log("agent", "version " + version + " offered the demo package " + opt.upgradeVersion);
        } else {
            xml += "<regist_version></regist_version>";
            Log("agent", "version " + version + ": no newer version");
        }
        xml += "</response>";
        res.set_content(xml, kXmlType);
    }

    static std::string UpgradeDate()
    {
        // Today's local date, formatted as YYYY-MM-DD for updatetime.
        LocalDate d = Today();
        char buf[40];  // room for any int the formatter could be given
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
        return buf;
    }

    // Checks a usage report after Basic authentication: all seven fields must be present,
    // emailName must contain @, timeStamp must be fresh YYYYMMDDHHMMSS local time, osVersion must
    // contain a colon and channelId must match the channel. The report is then logged and answered
    // with result 0.
    void Usage(const Request& req, Response& res)
    {
        if (!CheckBasic(req, res, "setUserInfoClient")) return;
        if (!IsFormPost(req)) return AgentRefuse(res, "setUserInfoClient", "no form body type");
        auto form = ParseRawForm(req.body);
        for (const char* name :
             {"emailName", "timeStamp", "MACAddress", "osVersion", "CPUModel", "memoryCapacity", "channelId"})
            if (!form.count(name))
                return AgentRefuse(res, "setUserInfoClient", std::string("no \"") + name + "\"");
        if (form["emailName"].find('@') == std::string::npos)
            return AgentRefuse(res, "setUserInfoClient", "emailName \"" + form["emailName"] + "\" is no mail address");
        auto when = ParseCompactLocal(form["timeStamp"]);
        if (!when || !Fresh(*when))
            return AgentRefuse(res, "setUserInfoClient",
                               "timeStamp \"" + form["timeStamp"] + "\" is not the current local time as YYYYMMDDHHMMSS");
        if (form["osVersion"].find(':') == std::string::npos)
            return AgentRefuse(res, "setUserInfoClient", "osVersion \"" + form["osVersion"] + "\" is not name:version");
        if (form["channelId"] != S().channel)
            return AgentRefuse(res, "setUserInfoClient", "channelId \"" + form["channelId"] + "\" is not " + S().channel);
        Log("agent", "usage report of " + form["emailName"] + ": os \"" + form["osVersion"] + "\", cpu \"" +
                         form["CPUModel"] + "\", memory " + form["memoryCapacity"] + ", mac \"" + form["MACAddress"] +
                         "\"");
        res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><result>0</result></response>", kXmlType);
    }

    void Download(const Request& req, Response& res)
    {
        // The route regex limits the name to letters, digits, dot, underscore and hyphen.
        std::string name = req.matches[1];
        // Only the package name and the same name with .sig are served, and only while
        // offerUpgrade is set; anything else gets 404.
        if (!opt.offerUpgrade || (name != PackageName() && name != PackageName() + ".sig")) {
            Log("agent", "download of unknown file \"" + name + "\"");
            res.status = 404;
            res.set_content("404 Not Found\n", kTextType);
            return;
        }
        // The name is one of the two accepted names here, so any name other than the package name
        // is the signature.
        bool sig = name != PackageName();
        Log("agent", std::string("download of the demo ") + (sig ? "package signature" : "package"));
        res.set_content(sig ? signature : package, "application/octet-stream");
    }

    // ---- news -----------------------------------------------------------------

    int CurrentArticle() const
    {
        // The index advances once per newsIntervalSeconds since newsStart and wraps at
        // kArticleCount; clamping the interval to 1 avoids a division by zero. Example: interval
        // 60 and 130 s elapsed gives 2; at 500 s, 8 % 8 gives 0.
        std::time_t elapsed = std::time(nullptr) - newsStart;
        return static_cast<int>((elapsed / std::max(1, opt.newsIntervalSeconds)) % kArticleCount);
    }

    void ArticleList(const Request& req, Response& res)
    {
        std::string channels = req.get_param_value("channels");
        // The channel must appear with its trailing comma, so a request that lists channel 1 as
        // the last entry without a comma is refused.
        if (channels.find("eqChannelId:1,") == std::string::npos) {
            Log("news", "getArticalList refused: channels \"" + channels + "\" does not ask for channel 1");
            res.status = 400;
            res.set_content("{\"error\":\"unknown channel\"}", kJsonType);
            return;
        }
        std::time_t elapsed = std::time(nullptr) - newsStart;
        int interval = std::max(1, opt.newsIntervalSeconds);
        int number = CurrentArticle();
        const Article& a = kArticles[number];
        // published is the start of the current interval, so it stays fixed while the same article
        // is shown. Example: interval 60 and 130 s elapsed gives newsStart + 120.
        long long published = static_cast<long long>(newsStart) + (elapsed / interval) * interval;
        std::string base = "http://127.0.0.1:" + std::to_string(Ports().news);
        // articleId is one-based, while the pic and article URLs use the zero-based table index.
        std::string row = "{\"articleId\":" + std::to_string(number + 1) + ",\"articleTitle\":\"" +
                          JsonEscape(a.title) + "\",\"articleDesc\":\"" + JsonEscape(a.desc) + "\"";
        if (a.picture) row += ",\"articleFirstPic\":\"" + base + "/pic/" + std::to_string(number) + ".jpg\"";
        row += ",\"articleUrl\":\"" + base + "/article/" + std::to_string(number) + ".html\"}";
        std::string json = "{\"timeStamp\":" + std::to_string(published) +
                           ",\"result\":{\"channel1\":{\"total\":1,\"pageNo\":1,\"rows\":[" + row + "]}}}";
        Log("news", std::string("article list: \"") + a.title + "\"");
        res.set_content(json, kJsonType);
    }

    int ArticleNumber(const Request& req, Response& res)
    {
        std::string digits = req.matches[1];
        // More than three digits is treated as out of range so stoi cannot overflow. Example:
        // "007" gives 7 and "8" gives a 404.
        int n = digits.size() < 4 ? std::stoi(digits) : -1;
        if (n < 0 || n >= kArticleCount) {
            Log("news", "no article " + digits);
            res.status = 404;
            res.set_content("404 Not Found\n", kTextType);
            // The 404 is already answered, so callers only check for a negative result.
            return -1;
        }
        return n;
    }

    void Picture(const Request& req, Response& res)
    {
        int n = ArticleNumber(req, res);
        // A picture is served for any valid index, including articles whose picture flag is off.
        if (n >= 0) res.set_content(MakeNewsPicture(n), "image/jpeg");
    }

    void ArticlePage(const Request& req, Response& res)
    {
        int n = ArticleNumber(req, res);
        if (n < 0) return;
        const Article& a = kArticles[n];
        std::string body = "<h1>" + HtmlEscape(a.title) + "</h1>\n";
        // The image path is relative, so it resolves against the news server that served the page.
        if (a.picture) body += "<p><img src=\"/pic/" + std::to_string(n) + ".jpg\" width=\"91\" height=\"91\"></p>\n";
        body += "<p>" + HtmlEscape(a.body) + "</p>";
        res.set_content(Page(a.title, body), kHtmlType);
    }

    // ---- plumbing -------------------------------------------------------------

    void Prepare(httplib::Server& server, const char* name)
    {
        // Each server gets its own pool of four worker threads.
        server.new_task_queue = [] { return new httplib::ThreadPool(4); };
        // No client of these services sends more than a few hundred bytes.
        server.set_payload_max_length(64 * 1024);
        // httplib's default adds SO_REUSEPORT, which would let a second demo
        // share a busy port and take half of its requests; a busy port must
        // fail the start instead.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // Logs each handled request with its final status.
        server.set_logger([this, name](const Request& req, const Response& res) {
            Log(name, req.method + " " + req.target + " -> " + std::to_string(res.status));
        });
        server.set_error_handler([this, name](const Request& req, Response& res) {
            // Fills in a body only for a 404 that has none, so handlers that set their own 404
            // text keep it.
            if (res.status == 404 && res.body.empty()) {
                Log(name, "no service at " + req.method + " " + req.path);
                res.set_content("404 Not Found\n", kTextType);
            }
        });
    }

    void Route()
    {
        // Wraps a member handler into the (Request, Response) callable httplib expects. The
        // servers are members of this Impl, so the captured this outlives them.
        auto bind = [this](auto member) {
            return [this, member](const Request& req, Response& res) { (this->*member)(req, res); };
        };
        Prepare(mailApi, "mailapi");
        mailApi.Post(kAccessTokenPath, bind(&Impl::AccessToken));
        mailApi.Post(kSsoPath, bind(&Impl::SsoLogin));

        Prepare(web, "web");
        web.Get("/", bind(&Impl::WebIndex));
        web.Get("/webmail/loginSingle.perform", [this](const Request& q, Response& r) { SingleLogin(q, r, false); });
        web.Get("/corp/webmail/loginSingle.perform", [this](const Request& q, Response& r) { SingleLogin(q, r, true); });
        web.Get("/kelvo/sso", bind(&Impl::KelvoSso));
        web.Get("/kelvo/", [this](const Request&, Response& r) {
            r.set_content(Page("Kelvo 邮箱", "<h1>Kelvo 邮箱</h1><p>Demo home page of the Kelvo web mailbox. "
                                              "Please sign in.</p>"),
                          kHtmlType);
        });
        // matches[1] is either kelvo or orvik, which selects the brand shown.
        web.Get(R"(/(kelvo|orvik)/register)", [this](const Request& q, Response& r) {
            std::string brand = q.matches[1] == "kelvo" ? "Kelvo" : "Orvik";
            r.set_content(Page(brand + " 注册", "<h1>" + brand + " 邮箱注册</h1><p>Demo registration page.</p>"),
                          kHtmlType);
        });

        Prepare(sms, "sms");
        sms.Get("/KelvoCustomerSmsGW/sendSms", bind(&Impl::SendSms));
        sms.Get("/KelvoCustomerSmsGW/verifyCodeActive", bind(&Impl::VerifyCode));
        sms.Get("/KelvoCustomerSmsGW/getQuota", bind(&Impl::GetQuota));

        Prepare(agent, "agent");
        agent.Post("/astat/findRegistVersionClient.do", bind(&Impl::Version));
        agent.Post("/astat/setUserInfoClient.do", bind(&Impl::Usage));
        agent.Get(R"(/download/([A-Za-z0-9._-]+))", bind(&Impl::Download));

        Prepare(news, "news");
        news.Get("/api/getArticalList.do", bind(&Impl::ArticleList));
        // The \d+ capture is passed to ArticleNumber, which reads it from matches[1].
        news.Get(R"(/pic/(\d+)\.jpg)", bind(&Impl::Picture));
        news.Get(R"(/article/(\d+)\.html)", bind(&Impl::ArticlePage));
    }

    // Builds the script text from upgradeVersion. It then signs the text only when upgradeSeedHex
    // decodes to exactly crypto_sign_SEEDBYTES bytes and sodium initialises. Any failure leaves
    // signature empty, which Start reports as an error when offerUpgrade is set.
    void BuildPackage()
    {
        package = "#!/bin/sh\n# Norvane demo upgrade package " + opt.upgradeVersion +
                  ". It installs nothing.\n"
                  "echo \"Norvane demo upgrade " +
                  opt.upgradeVersion + ": the signed package arrived and was started.\"\n";
        signature.clear();
        auto seed = HexDecode(state.upgradeSeedHex);
        if (!seed || seed->size() != crypto_sign_SEEDBYTES || sodium_init() < 0) return;
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        // Deriving the key pair from the seed gives the same key pair every time for the same
        // seed.
        crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed->data()));
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(package.data()), package.size(), sk);
        // The secret key is wiped from the stack once the signature is made.
        sodium_memzero(sk, sizeof sk);
        signature.assign(reinterpret_cast<const char*>(sig), sizeof sig);
    }
};

// The constructor only stores the state and options; nothing binds or listens until Start.
DemoServices::DemoServices(DemoState state, ServiceOptions options) : m(std::make_unique<Impl>())
{
    m->state = std::move(state);
    m->opt = std::move(options);
}

DemoServices::~DemoServices()
{
    // Stopping here joins the listener threads so none outlive the Impl they call into.
    Stop();
}

// Returns 0 when already running. Otherwise it returns -1 with error set after any earlier Start,
// on a missing signing key, or when a port cannot be bound.
int DemoServices::Start(std::string& error)
{
    if (m->running) return 0;
    if (m->used) {
        error = "the services were stopped and cannot start again";
        return -1;
    }
    // used is set before any failure can occur, so even a failed start rules out another attempt.
    m->used = true;
    m->BuildPackage();
    if (m->opt.offerUpgrade && m->signature.empty()) {
        error = "the upgrade signing key is missing or malformed";
        return -1;
    }
    // Handlers are registered before any port is bound, so a server that begins listening already
    // has its routes.
    m->Route();
    m->newsStart = std::time(nullptr);

    struct Entry {
        httplib::Server* server;
        uint16_t wanted;
        const char* name;
        int bound;
    };
    // A wanted port of 0 asks for any free port on the loopback address.
    Entry entries[] = {{&m->mailApi, m->opt.ports.mailApi, "mail API", 0},
                       {&m->web, m->opt.ports.web, "web mailbox", 0},
                       {&m->sms, m->opt.ports.sms, "SMS gateway", 0},
                       {&m->agent, m->opt.ports.agent, "agent host", 0},
                       {&m->news, m->opt.ports.news, "news", 0}};
    bool failed = false;
    for (Entry& e : entries) {
        // bind_to_any_port returns the chosen port or a negative value; the bool from bind_to_port
        // is mapped to the wanted port or -1.
        e.bound = e.wanted ? (e.server->bind_to_port("127.0.0.1", e.wanted) ? e.wanted : -1)
                           : e.server->bind_to_any_port("127.0.0.1");
        if (e.bound <= 0) {
            error = std::string("cannot listen for the ") + e.name + " on 127.0.0.1:" + std::to_string(e.wanted);
            failed = true;
            // Breaking leaves the later entries with bound 0, so they are neither listened on nor
            // waited for below.
            break;
        }
    }
    if (!failed) {
        // The handlers read the settings: they get their ports before any
        // request can arrive.
        DemoPorts ports = m->opt.ports;
        // The POP3 ports come from the current settings rather than the options, because they are
        // not bound here.
        ports.pop3 = m->state.settings.pop3Port;
        ports.pop3s = m->state.settings.pop3sPort;
        ports.mailApi = static_cast<uint16_t>(entries[0].bound);
        ports.web = static_cast<uint16_t>(entries[1].bound);
        ports.sms = static_cast<uint16_t>(entries[2].bound);
        ports.agent = static_cast<uint16_t>(entries[3].bound);
        ports.news = static_cast<uint16_t>(entries[4].bound);
        ApplyPorts(m->state.settings, ports);
    }
    // Every bound server is brought to listening before anything is stopped:
    // httplib closes a bound socket only through stop() on a running server.
    for (Entry& e : entries)
        if (e.bound > 0) m->threads.emplace_back([server = e.server] { server->listen_after_bind(); });
    for (Entry& e : entries) {
        // Polls each bound server in 1 ms steps, for about five seconds at most, until it reports
        // running. That lets the Stop on the failure path close its socket, and on success the
        // servers already accept requests when Start returns.
        for (int i = 0; e.bound > 0 && !e.server->is_running() && i < 5000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (failed) {
        Stop();
        return -1;
    }
    m->running = true;
    return 0;
}

void DemoServices::Stop()
{
    if (!m) return;
    // stop is called on every server, including any that never listened, before the threads are
    // joined.
    for (httplib::Server* s : {&m->mailApi, &m->web, &m->sms, &m->agent, &m->news}) s->stop();
    for (std::thread& t : m->threads)
        if (t.joinable()) t.join();
    m->threads.clear();
    // running is cleared but used stays set, so a later Start refuses instead of restarting.
    m->running = false;
}

const DemoState& DemoServices::State() const
{
    return m->state;
}

DemoPorts DemoServices::Ports() const
{
    // Reads the settings, so after Start these are the bound ports rather than the requested ones.
    return PortsOf(m->state.settings);
}

std::string DemoServices::UpgradePackage() const
{
    // Before Start the package is empty, so the first call builds it and later calls reuse it.
    if (m->package.empty()) m->BuildPackage();
    return m->package;
}

std::string DemoServices::UpgradeSignature() const
{
    // The signature is empty when the seed is absent or malformed, even after this build.
    if (m->package.empty()) m->BuildPackage();
    return m->signature;
}

}  // namespace norvane::demo
