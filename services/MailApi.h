#pragma once
// Opening the web mailbox already signed in: the mail open API (an access
// token, then a login URL) for Kelvo mailboxes, a locally signed login URL
// for Orvik mailboxes.
//
// Everything here blocks its caller for the length of the HTTP calls. The
// browser is opened through a function the window layer hands in, so this
// library stays free of any toolkit.

#include "mail/MailSummary.h"
#include "support/HmacSha1.h"
#include "support/Settings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace norvane {

// Opens url in the default browser; true when it was opened.
using UrlOpener = std::function<bool(const std::string& url)>;

// The kind of an account's mailbox, which decides how its web mailbox is
// opened signed in; 0 means no session. The one numbering of the program.
enum MailboxKind : int { kKindNone = 0, kKindKelvo = 1, kKindOrvik = 2, kKindOrvikEnterprise = 3, kKindOther = 4 };

// Client of the mail open API; one per owner window.
struct MailApiClient {
    explicit MailApiClient(const Settings& settings);

    std::string lastSignature;   // the last access-token signature (40 hex characters)
    std::string appKey;          // 11 digits
    std::string appSecret;       // HMAC key: 32 hex characters used as ASCII bytes
    std::string passwordKey1;    // Triple DES keys of the password
    std::string passwordKey2;
    std::string passwordKey3;
    std::string apiHost;
    uint16_t apiPort = 8081;
    std::string apiScheme = "http";
    std::string kelvoHomePage;   // the fallback page of every failure
    // The whole Kelvo sign-on, retries included, so that a server that
    // accepts and stays silent still lets the user's click be answered.
    std::chrono::milliseconds signOnBudget{kSignOnBudget};
    HmacSha1Context hmac;

    static constexpr std::chrono::milliseconds kSignOnBudget{40000};
};

// Signed web-mail single login of the Orvik mailboxes; one per owner window.
struct WebLoginConfig {
    explicit WebLoginConfig(const Settings& settings);

    std::string sysId;           // 9 digits
    std::string loginJson;       // scratch: the last login document built
    std::string appKey;          // 32 hex characters
    std::string signKey1;        // Triple DES keys of the login signature
    std::string signKey2;
    std::string signKey3;
    std::string webHost;         // scratch: the base URL of the last login
    uint16_t webPort = 80;       // not used in any URL
    std::string personalBaseUrl;
    std::string enterpriseBaseUrl;
};

// Seconds since 1970-01-01 00:00:00 UTC, in decimal.
std::string UnixTimeString();

// Local time as "Mon, 09 Mar 2015 08:05:01" with English names whatever the
// locale (no time zone).
std::string HttpDateString();

// Local time as 14 digits "YYYYMMDDhhmmss".
std::string CompactTimeStamp();

// HMAC-SHA1 over "appKey=<appKey>&timestamp=<timestamp>", 40 uppercase hex
// characters; also kept in client.lastSignature.
std::string MakeAccessTokenSignature(MailApiClient& client, const std::string& timestamp);

// HMAC-SHA1 over "AccessToken=..&Operate=..&RequestURI=..&Date=..".
std::string MakeRequestSignature(MailApiClient& client, const std::string& accessToken, const std::string& operate,
                                 const std::string& requestUri, const std::string& date);

// 0 (token found or not), an error code of the server, or -1 when the
// request could not be made.
int GetAccessToken(MailApiClient& client, const std::string& timestamp, const std::string& accountName,
                   const std::string& password, const std::string& appKey, std::string& accessToken,
                   const std::string& fileName);

// 0 with loginUrl set (possibly empty), an error code of the server (loginUrl
// empty), or -1 when the request could not be made.
int SsoMailLogin(MailApiClient& client, const std::string& subject, const std::string& accountName,
                 const std::string& messageId, const std::string& accessToken, std::string& loginUrl,
                 const std::string& fileName);

// The whole Kelvo sign-on; opens the mail shown (shownMail, may be null)
// unless inboxOnly, and falls back to the home page on any failure.
void EnterKelvoMailbox(MailApiClient& client, const MailSummary* shownMail, const std::string& account,
                       const std::string& password, bool inboxOnly, const UrlOpener& openUrl);

// Builds the signed login URL for baseUrl and opens it.
void WebSingleLogin(const std::string& account, const std::string& messageId, WebLoginConfig& config,
                    const std::string& baseUrl, const UrlOpener& openUrl);

// The login URL WebSingleLogin opens (config.loginJson is updated).
std::string BuildWebSingleLoginUrl(const std::string& account, const std::string& messageId, WebLoginConfig& config,
                                   const std::string& baseUrl);

// Kind 2 or 3: WebSingleLogin with the personal or enterprise base URL; any
// other kind does nothing.
void EnterOrvikMailbox(WebLoginConfig& config, const MailSummary* shownMail, const std::string& account, int kind,
                       bool inboxOnly, const UrlOpener& openUrl);

// True for an http or https URL without blanks or control characters: the
// only kind of text handed to the browser.
bool IsOpenableUrl(const std::string& url);

}  // namespace norvane
