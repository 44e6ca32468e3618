/*
 * Exercises the mail API client against a local recording HTTP server: the access-token request,
 * the signed single-sign-on login request, answer parsing, retries, the browser fallback, and the
 * web single-login URL carrying an encrypted document. Expected signatures and ciphertexts are
 * recomputed here with libcrypto's HMAC-SHA1 and Triple DES, so requests are compared byte for
 * byte rather than against the client's own helpers. The fixture points Settings at the recording
 * server with fixed keys. It replaces the browser with a lambda that records each URL and returns
 * m_openerWorks. Tests script answers per path, clear recorded requests between cases, and filter
 * them by path.
 */
#include "services/MailApi.h"

#include "services/HttpClient.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/fixtures/SilentServer.h"
#include "tests/services/HttpTestEnv.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace norvane {
namespace {

using test::RecordedRequest;
using test::RecordingHttpServer;
using test::ScriptedAnswer;
using test::RefusingPort;

// These constants both configure the client and feed the expected signatures and headers, so both
// sides always agree on them.
const char kAppKey[] = "12345678901";
const char kAppSecret[] = "0123456789abcdef0123456789abcdef";
const char kTokenPath[] = "/mailApi/api/getAccessToken.do";
const char kLoginPath[] = "/mailApi/api/sSOVmailLogin.do";

// Independent of the code under test: libcrypto's HMAC and Triple DES.
std::string HmacHex(const std::string& key, const std::string& message)
{
    // EVP_MAX_MD_SIZE fits any digest, and len receives the real size: 20 bytes for SHA-1, giving
    // 40 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), digest, &len);
    std::string out;
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        // The digits are upper-case here, while ToHex writes lower case. buf holds two digits plus
        // the terminator.
        std::snprintf(buf, sizeof buf, "%02X", digest[i]);
        out += buf;
    }
    return out;
}

std::string Des3(bool encrypt, const std::string& input, const std::string& k1, const std::string& k2,
                 const std::string& k3)
{
    // The 24-byte Triple DES key joins the first eight bytes of each of the three key strings, in
    // order.
    std::string key = k1.substr(0, 8) + k2.substr(0, 8) + k3.substr(0, 8);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // One 16-byte margin beyond the input covers the padding block, which is at most one 8-byte
    // block in ECB mode.
    std::string out(input.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    // ECB takes no IV. The flag selects encryption or decryption, and OpenSSL's default PKCS
    // padding stays on.
    EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                      encrypt ? 1 : 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                     reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size()));
    int ok = EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    // Decrypting with the wrong keys or from corrupted bytes usually fails the padding check. The
    // marker text then makes the mismatching assertion readable.
    if (ok != 1) return "<bad padding>";
    // The result is trimmed to the bytes actually written. For example, the 9-byte password
    // "s3cr&t=pw" encrypts to 16 bytes, which is 32 hex digits.
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

std::string ToHex(const std::string& bytes)
{
    std::string out;
    char buf[3];
    for (unsigned char c : bytes) {
        // Lower-case hex matches what the client sends, both in the password member and in the
        // web-login URL, whose pattern accepts only [0-9a-f].
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

std::string FromHex(const std::string& hex)
{
    std::string out;
    // Digits are read two at a time, and a trailing odd digit is ignored. For example, "4142"
    // becomes "AB".
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// "a=1&b=2" as an ordered list of pairs.
std::vector<std::pair<std::string, std::string>> FormPairs(const std::string& body)
{
    // Splits on '&', then on the first '=' of each part. A part without '=' gets an empty value,
    // an empty body gives no pairs, and nothing is percent-decoded, so values are seen as sent.
    // For example, "a=1&b" gives {a,1} and {b,""}.
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    while (pos <= body.size() && !body.empty()) {
        size_t amp = body.find('&', pos);
        std::string part = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = part.find('=');
        out.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return out;
}

// Builds an answer that sets only the body and leaves ScriptedAnswer's other members at their
// defaults.
ScriptedAnswer Text(const std::string& body)
{
    ScriptedAnswer a;
    a.body = body;
    return a;
}

class MailApiTest : public test::HttpTestBase {
protected:
    void SetUp() override
    {
        // The base SetUp runs first; m_dataDir, which the answer-file checks use, comes from it.
        HttpTestBase::SetUp();
        ASSERT_TRUE(m_server.IsRunning());
        m_settings.mailApiHost = "127.0.0.1";
        m_settings.mailApiPort = m_server.Port();
        m_settings.mailApiAppKey = kAppKey;
        m_settings.mailApiAppSecret = kAppSecret;
        m_settings.mailApiPasswordKey1 = "pwdkey01";
        m_settings.mailApiPasswordKey2 = "pwdkey02";
        m_settings.mailApiPasswordKey3 = "pwdkey03";
        m_settings.kelvoHomePage = "http://mail.kelvo.example/";
        m_settings.webSysId = "100000001";
        m_settings.webAppKey = "fedcba9876543210fedcba9876543210";
        m_settings.webSignKey1 = "signkey1";
        m_settings.webSignKey2 = "signkey2";
        m_settings.webSignKey3 = "signkey3";
        m_settings.webPersonalBaseUrl = "http://mail.orvik.example";
        m_settings.webEnterpriseBaseUrl = "http://corp.orvik.example";
        // Each opened URL is recorded in order. The returned flag lets a case make the browser
        // refuse.
        m_opener = [this](const std::string& url) {
            m_opened.push_back(url);
            return m_openerWorks;
        };
    }

    std::string Head(const std::string& path) const
    {
        // These are the header lines both requests start with: request line, Host with the
        // recording server's port, fixed User-Agent, no-cache pair, and form content type. Callers
        // append the rest.
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_server.Port()) +
               "\r\nUser-Agent: User-Agent\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n";
    }

    std::vector<RecordedRequest> RequestsTo(const std::string& path) const
    {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : m_server.Requests()) {
            // Requests keep the order they were recorded in, so index 0 is the first try.
            if (r.Path() == path) out.push_back(r);
        }
        return out;
    }

    // The login request checked as the server would: its signature over the
    // Date it carries, the header lines in order, the body.
    void ExpectSignedLogin(const RecordedRequest& r, const std::string& token, const std::string& body)
    {
        // The date is read from the request itself, because the client chooses the time.
        // regex_match must match the whole string, so a trailing zone such as " GMT" would fail.
        const std::string date = r.Header("Date");
        EXPECT_TRUE(std::regex_match(date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                                                      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                      "\\d{4} \\d\\d:\\d\\d:\\d\\d")))
            << date;
        // The signed text is AccessToken, Operate, RequestURI and Date joined as a form, keyed
        // with the app secret.
        const std::string signature =
            HmacHex(kAppSecret, "AccessToken=" + token + "&Operate=POST&RequestURI=" + kLoginPath + "&Date=" + date);
        // After the shared head, the order is fixed: Date, appKey, AccessToken, Signature,
        // Content-Length, a blank line, then the body.
        EXPECT_EQ(r.raw, Head(kLoginPath) + "Date: " + date + "\r\nappKey: " + kAppKey + "\r\nAccessToken: " + token +
                             "\r\nSignature: " + signature + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body);
    }

    RecordingHttpServer m_server;
    Settings m_settings;
    std::vector<std::string> m_opened;
    bool m_openerWorks = true;
    UrlOpener m_opener;
};

TEST_F(MailApiTest, AccessTokenRequestByteForByte)
{
    m_server.SetAnswer(kTokenPath, Text("{\"accessToken\":\"tok-123\"}"));
    MailApiClient client(m_settings);
    std::string token;
    // The arguments are timestamp, account, plain password, app key, token out and answer-file
    // name. A token answer returns 0.
    EXPECT_EQ(GetAccessToken(client, "1425888301", "alice", "s3cr&t=pw", kAppKey, token, "accesstoken.xml"), 0);
    EXPECT_EQ(token, "tok-123");

    // The app signature covers only appKey and timestamp, not the account or the password.
    const std::string signature = HmacHex(kAppSecret, std::string("appKey=") + kAppKey + "&timestamp=1425888301");
    EXPECT_EQ(client.lastSignature, signature);
    // The password is encrypted and then hex-encoded. Its '&' and '=' therefore never reach the
    // form as separators.
    const std::string password = ToHex(Des3(true, "s3cr&t=pw", "pwdkey01", "pwdkey02", "pwdkey03"));
    // The members appear in a fixed order: accountName, appKey, appSignature, timestamp, password.
    const std::string body = std::string("accountName=alice&appKey=") + kAppKey + "&appSignature=" + signature +
                             "&timestamp=1425888301&password=" + password;
    std::vector<RecordedRequest> got = m_server.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, Head(kTokenPath) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // Round trip: the last form member decrypts back to the original password.
    EXPECT_EQ(Des3(false, FromHex(FormPairs(got[0].body).back().second), "pwdkey01", "pwdkey02", "pwdkey03"),
              "s3cr&t=pw");

    // The answer file sits in the account's directory and keeps no token.
    EXPECT_TRUE(Exists(m_dataDir + "alice/accesstoken.xml"));
    // The answer file is created in the account's directory but left empty, as is the shared
    // temporary file.
    EXPECT_EQ(ReadFile(m_dataDir + "alice/accesstoken.xml"), "");
    EXPECT_EQ(ReadFile(m_dataDir + "httptmp.xml"), "");
}

TEST_F(MailApiTest, AccessTokenAnswers)
{
    struct Case {
        const char* what;
        std::string answer;
        int result;
        std::string token;
    } cases[] = {
        {"token", "{\"accessToken\":\"abc\"}", 0, "abc"},
        {"names in any case, text before the document", "HTTP junk {\"ACCESSTOKEN\":\"abc\",\"x\":1}", 0, "abc"},
        {"error code ends the walk", "{\"errorCode\":3,\"accessToken\":\"abc\"}", 3, ""},
        {"token then error code zero", "{\"accessToken\":\"abc\",\"errorCode\":0}", 0, "abc"},
        {"error code as text is no error code", "{\"errorCode\":\"3\"}", 0, ""},
        {"plain text", "service unavailable", 0, ""},
        {"empty answer", "", 0, ""},
        {"broken document", "{\"accessToken\":\"abc\"", 0, ""},
        {"token that would split a header line", "{\"accessToken\":\"abc\\r\\nX-Evil: 1\"}", 0, ""},
    };
    // One client serves every case. Each case starts its token as "stale", so a case expecting ""
    // proves the client clears it when no token is found.
    MailApiClient client(m_settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_server.SetAnswer(kTokenPath, Text(c.answer));
        std::string token = "stale";
        // The result is the numeric errorCode when one is met first, and 0 otherwise. A token
        // containing CR or LF is refused, so it cannot inject header lines.
        EXPECT_EQ(GetAccessToken(client, "1", "alice", "pw", kAppKey, token, "accesstoken.xml"), c.result);
        EXPECT_EQ(token, c.token);
    }
}

TEST_F(MailApiTest, AccessTokenFailures)
{
    MailApiClient client(m_settings);
    std::string token;
    // No answer file can be made for a name longer than a directory name.
    EXPECT_EQ(GetAccessToken(client, "1", std::string(300, 'a'), "pw", kAppKey, token, "accesstoken.xml"), -1);
    // No request is sent when the answer file cannot be made.
    EXPECT_EQ(m_server.RequestCount(), 0u);

    m_settings.mailApiPort = RefusingPort();
    MailApiClient offline(m_settings);
    // A refused connection still returns 0 with an empty token. Only the answer-file failure above
    // gives -1.
    EXPECT_EQ(GetAccessToken(offline, "1", "alice", "pw", kAppKey, token, "accesstoken.xml"), 0);
    EXPECT_EQ(token, "");
}

TEST_F(MailApiTest, AccountNameCannotAddFormMembers)
{
    m_server.SetAnswer(kTokenPath, Text("{}"));
    MailApiClient client(m_settings);
    std::string token;
    // The return value is ignored here. Only the shape of the form that was sent matters.
    GetAccessToken(client, "1", "bob+tag&appKey=1", "pw", kAppKey, token, "accesstoken.xml");
    ASSERT_EQ(m_server.RequestCount(), 1u);
    auto pairs = FormPairs(m_server.Requests()[0].body);
    // Exactly five members prove that '&' and '=' in the name did not split the form. '+', '&' and
    // '=' arrive as %2B, %26 and %3D.
    ASSERT_EQ(pairs.size(), 5u);
    EXPECT_EQ(pairs[0], std::make_pair(std::string("accountName"), std::string("bob%2Btag%26appKey%3D1")));
}

TEST_F(MailApiTest, LoginRequestSignedAndFormed)
{
    struct Case {
        const char* what;
        std::string subject, messageId, body;
    } cases[] = {
        {"mail with subject", "Hello World: 中", "UID-7", "accountName=alice&messageId=UID-7&subject=Hello+World%3A+%E4%B8%AD"},
        {"empty subject with a mail becomes 无主题", "", "UID-7",
         "accountName=alice&messageId=UID-7&subject=%E6%97%A0%E4%B8%BB%E9%A2%98"},
        {"inbox only: neither member", "", "", "accountName=alice"},
        {"subject without message-id", "Hi", "", "accountName=alice&subject=Hi"},
    };
    // Every case gets the same URL answer, so each case differs only in the request it sends.
    m_server.SetAnswer(kLoginPath, Text("http://mail.kelvo.example/sso?t=1"));
    MailApiClient client(m_settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests are cleared per case, so each case must show exactly one request.
        m_server.ClearRequests();
        std::string url;
        // The arguments are subject, account, messageId, token, URL out and answer-file name.
        EXPECT_EQ(SsoMailLogin(client, c.subject, "alice", c.messageId, "tok-123", url, "mail_login.xml"), 0);
        EXPECT_EQ(url, "http://mail.kelvo.example/sso?t=1");
        std::vector<RecordedRequest> got = m_server.Requests();
        ASSERT_EQ(got.size(), 1u);
        ExpectSignedLogin(got[0], "tok-123", c.body);
    }
    EXPECT_EQ(ReadFile(m_dataDir + "alice/mail_login.xml"), "");
}

TEST_F(MailApiTest, LoginAnswersAndRepetitions)
{
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        int result;
        std::string url;
        size_t requests;
    } cases[] = {
        {"plain text is the URL", {"http://a.example/x?y=1\r\n"}, 0, "http://a.example/x?y=1", 1},
        {"empty answers: three more tries", {"", "", "", "", "http://late.example/"}, 0, "", 4},
        {"empty, then an answer", {"", "http://b.example/"}, 0, "http://b.example/", 2},
        {"error page is tried again", {"<html>502</html>", "http://c.example/"}, 0, "http://c.example/", 2},
        {"error code 1", {"{\"errorCode\":1}"}, 1, "", 1},
        {"error code 5", {"{\"errorCode\":5}"}, 5, "", 1},
        {"document without error code is the URL", {"{\"url\":\"x\"}"}, 0, "{\"url\":\"x\"}", 1},
    };
    MailApiClient client(m_settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_server.ClearRequests();
        std::vector<ScriptedAnswer> answers;
        for (const std::string& a : c.answers) answers.push_back(Text(a));
        // The answers are served in order, one per request. The "requests" count shows how many of
        // them were asked for.
        m_server.SetSequence(kLoginPath, answers);
        std::string url = "stale";
        // A nonzero errorCode is returned at once. Empty or error-page answers are retried up to
        // three more times, four requests in all, so the fifth scripted answer is never fetched.
        // Plain text, with its trailing CRLF removed, or JSON without errorCode becomes the URL.
        EXPECT_EQ(SsoMailLogin(client, "", "alice", "", "tok", url, "mail_login.xml"), c.result);
        EXPECT_EQ(url, c.url);
        std::vector<RecordedRequest> got = m_server.Requests();
        ASSERT_EQ(got.size(), c.requests);
        // Repetitions are the same request: same date, same signature.
        for (const RecordedRequest& r : got) EXPECT_EQ(r.raw, got[0].raw);
    }
}

TEST_F(MailApiTest, KelvoSignOnOpensTheShownMail)
{
    m_server.SetAnswer(kTokenPath, Text("{\"accessToken\":\"tok-9\",\"errorCode\":0}"));
    m_server.SetAnswer(kLoginPath, Text("http://mail.kelvo.example/sso?k=1"));
    MailApiClient client(m_settings);
    MailSummary mail;
    mail.subject = "Budget";
    mail.messageid = "UIDL-42";
    // The arguments are shown mail, address, password, inbox-only flag and opener. The success
    // path opens only the returned login URL.
    EnterKelvoMailbox(client, &mail, "alice@kelvo.example", "pw", false, m_opener);
    EXPECT_EQ(m_opened, std::vector<std::string>{"http://mail.kelvo.example/sso?k=1"});
    std::vector<RecordedRequest> tokens = RequestsTo(kTokenPath);
    ASSERT_EQ(tokens.size(), 1u);
    // The account name sent is the part of the address before '@'.
    EXPECT_EQ(FormPairs(tokens[0].body)[0].second, "alice");
    std::vector<RecordedRequest> logins = RequestsTo(kLoginPath);
    ASSERT_EQ(logins.size(), 1u);
    // The mail's message-id and subject travel in the login body, signed with the token from the
    // first answer.
    ExpectSignedLogin(logins[0], "tok-9", "accountName=alice&messageId=UIDL-42&subject=Budget");
    EXPECT_TRUE(Exists(m_dataDir + "alice/accesstoken.xml"));
    EXPECT_TRUE(Exists(m_dataDir + "alice/mail_login.xml"));

    // The main window's command opens the inbox: no mail members.
    m_server.ClearRequests();
    // With the inbox-only flag set, the body keeps only accountName even though a mail is passed.
    EnterKelvoMailbox(client, &mail, "alice@kelvo.example", "pw", true, m_opener);
    logins = RequestsTo(kLoginPath);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].body, "accountName=alice");
}

TEST_F(MailApiTest, KelvoSignOnFallsBackToHomePage)
{
    struct Case {
        const char* what;
        std::string tokenAnswer, loginAnswer;
        bool openerWorks;
        size_t tokenRequests, loginRequests;
        std::vector<std::string> opened;
    } cases[] = {
        {"error code 1: home page at once", "{\"accessToken\":\"t\"}", "{\"errorCode\":1}", true, 1, 1,
         {"http://mail.kelvo.example/"}},
        {"error code 5: three more attempts", "{\"accessToken\":\"t\"}", "{\"errorCode\":5}", true, 1, 4,
         {"http://mail.kelvo.example/"}},
        {"token error: three more token attempts", "{\"errorCode\":2}", "http://x.example/", true, 4, 1,
         {"http://x.example/"}},
        {"answer that is no web address", "{\"accessToken\":\"t\"}", "javascript:alert(1)", true, 1, 1,
         {"http://mail.kelvo.example/"}},
        {"browser refuses the URL", "{\"accessToken\":\"t\"}", "http://x.example/", false, 1, 1,
         {"http://x.example/", "http://mail.kelvo.example/"}},
        {"empty answers", "{\"accessToken\":\"t\"}", "", true, 1, 4, {"http://mail.kelvo.example/"}},
    };
    MailApiClient client(m_settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_server.ClearRequests();
        m_opened.clear();
        // Each case sets the opener's result before the sign-on, so a refused URL can be followed
        // by the home page.
        m_openerWorks = c.openerWorks;
        m_server.SetAnswer(kTokenPath, Text(c.tokenAnswer));
        m_server.SetAnswer(kLoginPath, Text(c.loginAnswer));
        // The home page is the configured home-page setting. An errorCode of 1 falls back at once,
        // and 5 retries first. A token error retries the token request up to four in all, and
        // login still follows. An answer that is not a web address, or one the browser refuses,
        // ends at the home page.
        EnterKelvoMailbox(client, nullptr, "alice@kelvo.example", "pw", false, m_opener);
        EXPECT_EQ(RequestsTo(kTokenPath).size(), c.tokenRequests);
        EXPECT_EQ(RequestsTo(kLoginPath).size(), c.loginRequests);
        EXPECT_EQ(m_opened, c.opened);
    }
}

TEST_F(MailApiTest, KelvoSignOnWithoutNetworkStillOpensABrowser)
{
    // A refused port makes every request fail, yet the home page still opens.
    m_settings.mailApiPort = RefusingPort();
    MailApiClient client(m_settings);
    EnterKelvoMailbox(client, nullptr, "alice@kelvo.example", "pw", false, m_opener);
    EXPECT_EQ(m_opened, std::vector<std::string>{"http://mail.kelvo.example/"});
}

// A server that accepts and then stays silent costs the user at most the
// sign-on budget: the first request uses it up, no further one is sent, and
// the home page still opens.
TEST_F(MailApiTest, KelvoSignOnIsBoundedAgainstASilentServer)
{
    // The shipped budget stays at or below 45 seconds. The test shortens it to 1.5 s so that the
    // silent server costs only that much.
    EXPECT_LE(MailApiClient::kSignOnBudget, std::chrono::seconds(45));
    test::SilentServer silent;
    m_settings.mailApiPort = silent.Port();
    MailApiClient client(m_settings);
    client.signOnBudget = std::chrono::milliseconds(1500);
    EnterKelvoMailbox(client, nullptr, "alice@kelvo.example", "pw", false, m_opener);
    EXPECT_EQ(m_opened, std::vector<std::string>{"http://mail.kelvo.example/"});
    // Exactly one connection is accepted: once the budget is spent, neither retries nor the login
    // request are sent.
    EXPECT_EQ(silent.Accepted(), 1);

}

// An answer with an error status gives neither a token nor a login URL; an
// error code in it still counts, as the service's way of refusing.
TEST_F(MailApiTest, ErrorStatusAnswersGiveNoTokenAndNoUrl)
{
    struct Case {
        const char* what;
        int tokenStatus;
        std::string tokenAnswer;
        int loginStatus;
        std::string loginAnswer;
        size_t tokenRequests, loginRequests;
        std::vector<std::string> opened;
    } cases[] = {
        {"login URL on an error page", 200, "{\"accessToken\":\"t\"}", 500, "http://evil.example/", 1, 4,
         {"http://mail.kelvo.example/"}},
        {"HTML error page: asked again as before", 200, "{\"accessToken\":\"t\"}", 502, "<html>Bad Gateway</html>",
         1, 4, {"http://mail.kelvo.example/"}},
        {"error code 1 with its status: home page at once", 200, "{\"accessToken\":\"t\"}", 401,
         "{\"errorCode\":1}", 1, 1, {"http://mail.kelvo.example/"}},
        {"token on an error page is not taken", 500, "{\"accessToken\":\"stolen\"}", 200, "http://x.example/", 1, 1,
         {"http://x.example/"}},
        {"token error code with its status: three more attempts", 401, "{\"errorCode\":2}", 200,
         "http://x.example/", 4, 1, {"http://x.example/"}},
    };
    MailApiClient client(m_settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_server.ClearRequests();
        m_opened.clear();
        test::ScriptedAnswer token, login;
        token.status = c.tokenStatus;
        token.body = c.tokenAnswer;
        login.status = c.loginStatus;
        login.body = c.loginAnswer;
        m_server.SetAnswer(kTokenPath, token);
        m_server.SetAnswer(kLoginPath, login);
        // On an error status the body never becomes a URL; it is retried like an empty answer,
        // four login requests in all. An errorCode in it still counts, so 1 falls back at once. A
        // token carried by an error status is ignored.
        EnterKelvoMailbox(client, nullptr, "alice@kelvo.example", "pw", false, m_opener);
        EXPECT_EQ(RequestsTo(kTokenPath).size(), c.tokenRequests);
        EXPECT_EQ(RequestsTo(kLoginPath).size(), c.loginRequests);
        EXPECT_EQ(m_opened, c.opened);
        for (const RecordedRequest& r : RequestsTo(kLoginPath))
            EXPECT_EQ(r.Header("AccessToken"), c.tokenStatus == 200 ? "t" : "");
    }
}

class WebLoginTest : public MailApiTest {
protected:
    // The document inside an opened URL, decrypted with the sign keys.
    std::string Document(const std::string& url, const std::string& base)
    {
        // The URL must be the base, the fixed login path and sysId, followed by the hex ciphertext
        // as appSignature.
        const std::string prefix = base + "/webmail/loginSingle.perform?sysId=100000001&appSignature=";
        EXPECT_EQ(url.substr(0, prefix.size()), prefix);
        const std::string hex = url.substr(prefix.size());
        // The hex must cover whole 8-byte blocks, 16 digits each, as Triple DES ECB produces. It
        // is decrypted with the three sign keys.
        EXPECT_TRUE(std::regex_match(hex, std::regex("([0-9a-f]{16})+"))) << hex;
        return Des3(false, FromHex(hex), "signkey1", "signkey2", "signkey3");
    }
};

TEST_F(WebLoginTest, DocumentWithAndWithoutMail)
{
    WebLoginConfig config(m_settings);
    MailSummary mail;
    mail.messageid = "ZC1234-abc";
    struct Case {
        const char* what;
        // Kind 2 uses the personal base URL and 3 the enterprise one. The next test shows that
        // kinds 1 and 4 open nothing.
        int kind;
        const MailSummary* shown;
        bool inboxOnly;
        std::string base;
        std::string tail;  // the document after the time stamp
    } cases[] = {
        {"personal, inbox", 2, nullptr, false, "http://mail.orvik.example",
         ",appKey:\"fedcba9876543210fedcba9876543210\",sysId:\"100000001\"}"},
        {"enterprise, shown mail: six members, flag last", 3, &mail, false, "http://corp.orvik.example",
         ",appKey:\"fedcba9876543210fedcba9876543210\",sysId:\"100000001\",messageId:\"ZC1234-abc\",flag:\"1\"}"},
        {"shown mail but inbox only", 2, &mail, true, "http://mail.orvik.example",
         ",appKey:\"fedcba9876543210fedcba9876543210\",sysId:\"100000001\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_opened.clear();
        // The two surrounding stamps bound the document's stamp. Equal-width 14-digit stamps
        // compare as strings in time order.
        const std::string before = CompactTimeStamp();
        EnterOrvikMailbox(config, c.shown, "bob@orvik.example", c.kind, c.inboxOnly, m_opener);
        const std::string after = CompactTimeStamp();
        ASSERT_EQ(m_opened.size(), 1u);
        const std::string doc = Document(m_opened[0], c.base);
        // The call stores the document it sent, and the host it used, in config.
        EXPECT_EQ(doc, config.loginJson);
        EXPECT_EQ(config.webHost, c.base);
        // The document has unquoted member names and quoted string values, with the account first
        // and the stamp second.
        const std::string head = "{account:\"bob@orvik.example\",timeStamp:";
        ASSERT_EQ(doc.substr(0, head.size()), head);
        const std::string stamp = doc.substr(head.size(), 14);
        EXPECT_TRUE(std::regex_match(stamp, std::regex("\\d{14}")));
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
        // The tail holds appKey and sysId, then messageId and flag "1" only when a mail is shown
        // and the inbox-only flag is off.
        EXPECT_EQ(doc.substr(head.size() + 14), c.tail);
    }
}

TEST_F(WebLoginTest, OtherKindsAndQuotes)
{
    WebLoginConfig config(m_settings);
    EnterOrvikMailbox(config, nullptr, "bob@orvik.example", 1, false, m_opener);
    EnterOrvikMailbox(config, nullptr, "bob@orvik.example", 4, false, m_opener);
    EXPECT_TRUE(m_opened.empty());

    // A quote in the account cannot close the member early.
    WebSingleLogin("a\"b\\c", "", config, "http://mail.orvik.example", m_opener);
    ASSERT_EQ(m_opened.size(), 1u);
    const std::string doc = Document(m_opened[0], "http://mail.orvik.example");
    const std::string expected = "{account:\"a\\\"b\\\\c\",timeStamp:";
    EXPECT_EQ(doc.substr(0, expected.size()), expected);

    // A base address that is no web address opens nothing.
    m_opened.clear();
    WebSingleLogin("bob", "", config, "file:///etc", m_opener);
    EXPECT_TRUE(m_opened.empty());
}

TEST(MailApiTimeTest, Formats)
{
    // Unix time has at least ten digits, the compact stamp exactly fourteen, and the HTTP date
    // carries no time zone.
    EXPECT_TRUE(std::regex_match(UnixTimeString(), std::regex("\\d{10,}")));
    EXPECT_TRUE(std::regex_match(CompactTimeStamp(), std::regex("\\d{14}")));
    EXPECT_TRUE(std::regex_match(HttpDateString(), std::regex("[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                                                              "\\d\\d:\\d\\d:\\d\\d")));
}

TEST(MailApiUrlTest, OpenableUrls)
{
    struct Case {
        std::string url;
        bool ok;
    } cases[] = {
        {"http://a.example/x?y=1", true}, {"HTTPS://a.example/", true}, {"http://", false},
        {"javascript:alert(1)", false},   {"file:///etc/passwd", false}, {"http://a b", false},
        {"http://a\r\nb", false},         {"", false},
    };
    // Only http and https URLs with a host pass, the scheme in any case. Empty hosts, other
    // schemes, spaces, CR/LF and the empty string fail.
    for (const Case& c : cases) EXPECT_EQ(IsOpenableUrl(c.url), c.ok) << c.url;
}

}  // namespace
}  // namespace norvane
