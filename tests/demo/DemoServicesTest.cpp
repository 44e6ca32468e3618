// The demo services driven by the project's own clients: what a correct
// client sends is accepted, and a tampered or wrong request is refused with
// an error answer and a line on the services' log.

#include "services/MailApi.h"
#include "services/NewsClient.h"
#include "services/SmsClient.h"
#include "services/UsageReport.h"
#include "services/VersionCheck.h"
#include "tests/demo/DemoTestEnv.h"
#include "tools/demo/DemoServices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace norvane::test {

namespace {

// The three demo addresses the tests sign in with. Each must be an account of the state built in
// SetUp, because Password uses the result of Find directly.
const char* const kKelvo = "xiaoming@kelvo.test";
const char* const kOrvik = "alice@orvik.test";
const char* const kEnterprise = "bob@acme.test";

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, because
// the iterator range is then empty.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Each test gets a fresh demo state with default ports and starts its own services. The services'
// log lines are collected in m_log, which the log callback and the readers touch only while
// holding m_logMutex.
class DemoServicesTest : public TempDataDir {
protected:
    void SetUp() override
    {
        TempDataDir::SetUp();
        // The settings the tests use are not taken from this state. Start reads them back from the
        // running services, which carry the ports actually bound.
        m_state = demo::MakeDemoState(demo::DemoPorts{}, false, nullptr);
    }
    void TearDown() override
    {
        // The services are destroyed before the temporary data directory is torn down, so nothing
        // of theirs is still running when it goes.
        m_services.reset();
        TempDataDir::TearDown();
    }

    // Starts the services; the settings then carry the ports bound.
    void Start(std::function<void(demo::ServiceOptions&)> adjust = {})
    {
        demo::ServiceOptions opt;
        // The log callback is set before adjust runs, so a test's adjust may replace it or change
        // any other option, such as smsDaily or offerUpgrade.
        opt.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back(line);
        };
        if (adjust) adjust(opt);
        m_services = std::make_unique<demo::DemoServices>(m_state, opt);
        std::string error;
        // A fatal assertion inside this void helper returns only from Start, not from the test.
        // The test then goes on with m_settings unset.
        ASSERT_EQ(m_services->Start(error), 0) << error;
        m_settings = m_services->State().settings;
    }

    // Looks the address up in m_state, not in the running services' state. Only the three
    // constants above are passed in.
    std::string Password(const std::string& address) const { return m_state.Find(address)->password; }

    // True when a log line since the last call holds `fragment`.
    bool Logged(const std::string& fragment)
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        bool found = false;
        // Every line is scanned and then the whole log is cleared. Each check therefore sees only
        // what was written since the previous Logged call, so a fragment from an earlier case
        // cannot satisfy a later one.
        for (const std::string& line : m_log) found = found || line.find(fragment) != std::string::npos;
        m_log.clear();
        return found;
    }
    std::string LogText()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        // Unlike Logged, this leaves the log as it is. It is used only to show the log in failure
        // messages.
        std::string all;
        for (const std::string& line : m_log) all += line + "\n";
        return all;
    }

    demo::DemoState m_state;
    Settings m_settings;
    std::unique_ptr<demo::DemoServices> m_services;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

// ---- mail open API and the Kelvo web mailbox ---------------------------------

TEST_F(DemoServicesTest, KelvoSignOnOpensTheMailShown)
{
    Start();
    // The client is built from the started services' settings, so it talks to the ports they
    // bound.
    MailApiClient client(m_settings);
    std::string token;
    // Signs in with the local part "xiaoming" rather than the full address, with the current Unix
    // time and the client's own appKey. A result of 0 and a non-empty token are needed by the
    // single sign-on below.
    ASSERT_EQ(GetAccessToken(client, UnixTimeString(), "xiaoming", Password(kKelvo), client.appKey, token,
                             "accesstoken.xml"),
              0)
        << LogText();
    ASSERT_FALSE(token.empty());

    std::string url;
    // The subject holds &, < and >, so the page must show them as &amp;, &lt; and &gt;.
    ASSERT_EQ(SsoMailLogin(client, "会议纪要 & <notes>", "xiaoming", "UID42", token, url, "mail_login.xml"), 0)
        << LogText();
    // Calling rfind with position 0 only matches at the start. The URL must therefore begin with
    // the web base URL followed by the kelvo sso path and a ticket.
    ASSERT_EQ(url.rfind(demo::WebBaseUrl(demo::PortsOf(m_settings).web) + "/kelvo/sso?ticket=", 0), 0u) << url;
    Fetched page = FetchUrl(url);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("signed in as <b>xiaoming@kelvo.test</b>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("UID42"), std::string::npos);
    EXPECT_NE(page.body.find("会议纪要 &amp; &lt;notes&gt;"), std::string::npos) << "subject escaped by the client";

    // The whole sign-on as the window runs it lands on a login URL, not on
    // the fallback home page.
    MailSummary shown;
    // An empty subject with message UID7. The opened page must show the mail id and the subject
    // text that stands in for an empty one.
    shown.subject = "";
    shown.messageid = "UID7";
    std::vector<std::string> opened;
    // The open callback records each URL instead of opening it and reports success. Exactly one
    // URL is expected, and it is fetched to check where it lands.
    EnterKelvoMailbox(client, &shown, kKelvo, Password(kKelvo), false, [&](const std::string& u) {
        opened.push_back(u);
        return true;
    });
    ASSERT_EQ(opened.size(), 1u);
    Fetched second = FetchUrl(opened[0]);
    EXPECT_NE(second.body.find("opening mail UID7"), std::string::npos) << opened[0];
    EXPECT_NE(second.body.find("无主题"), std::string::npos) << "an empty subject travels as 无主题";
}

TEST_F(DemoServicesTest, AccessTokenRefusesWrongRequests)
{
    Start();
    // Each case spoils one input of an otherwise good request. It names the error code
    // GetAccessToken must return and a fragment the services must log.
    struct Case {
        const char* what;
        std::function<void(Settings&, std::string& account, std::string& password, std::string& timestamp)> spoil;
        int code;
        const char* logged;
    };
    // The codes expected are 1004 for a wrong password, an unknown account or an Orvik user name,
    // 1002 for a signature made with another secret, 1005 for another password key, 1001 for an
    // unknown appKey, and 1003 for a timestamp an hour in the past.
    const Case cases[] = {
        {"wrong password", [](Settings&, std::string&, std::string& p, std::string&) { p += "x"; }, 1004,
         "with a wrong password"},
        {"tampered signature (other secret)",
         [](Settings& s, std::string&, std::string&, std::string&) { s.mailApiAppSecret[5] ^= 1; }, 1002,
         "appSignature is not the HMAC-SHA1"},
        {"password encrypted with other keys",
         [](Settings& s, std::string&, std::string&, std::string&) { s.mailApiPasswordKey2 = "otherkey"; }, 1005,
         "password is not the hex"},
        {"unknown account", [](Settings&, std::string& a, std::string&, std::string&) { a = "nobody"; }, 1004,
         "which is no Kelvo demo account"},
        {"an Orvik user name", [](Settings&, std::string& a, std::string&, std::string&) { a = "alice"; }, 1004,
         "which is no Kelvo demo account"},
        {"unknown appKey", [](Settings& s, std::string&, std::string&, std::string&) { s.mailApiAppKey = "10000000001"; },
         1001, "unknown appKey"},
        {"stale timestamp",
         [](Settings&, std::string&, std::string&, std::string& t) { t = std::to_string(std::time(nullptr) - 3600); },
         1003, "is not the current Unix time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils its own copy of the settings, so a changed secret or key does not carry
        // into the next case.
        Settings settings = m_settings;
        std::string account = "xiaoming", password = Password(kKelvo), timestamp = UnixTimeString();
        c.spoil(settings, account, password, timestamp);
        MailApiClient client(settings);
        std::string token;
        EXPECT_EQ(GetAccessToken(client, timestamp, account, password, client.appKey, token, "accesstoken.xml"),
                  c.code);
        // On every refusal the token must stay empty as well as the code being returned.
        EXPECT_TRUE(token.empty());
        EXPECT_TRUE(Logged(c.logged)) << "log lacks: " << c.logged;
    }
}

TEST_F(DemoServicesTest, SingleSignOnRefusesWrongRequests)
{
    Start();
    MailApiClient good(m_settings);
    std::string token;
    ASSERT_EQ(GetAccessToken(good, UnixTimeString(), "xiaoming", Password(kKelvo), good.appKey, token,
                             "accesstoken.xml"),
              0);

    Settings otherSecret = m_settings;
    // The first character of the secret is set to 'b' if it was 'a', and to 'a' otherwise. It
    // changes whatever it held: for example '7' becomes 'a' and 'a' becomes 'b'.
    otherSecret.mailApiAppSecret[0] = otherSecret.mailApiAppSecret[0] == 'a' ? 'b' : 'a';
    MailApiClient tampered(otherSecret);
    struct Case {
        const char* what;
        MailApiClient* client;
        std::string account;
        std::string token;
        int code;
        const char* logged;
    };
    // Appending "0" yields a token the services never issued, which gives code 1. The other cases
    // keep the real token but use a changed secret (1002) or an account other than the token's
    // (1006).
    const Case cases[] = {
        {"unknown access token", &good, "xiaoming", token + "0", 1, "unknown or expired AccessToken"},
        {"tampered signature", &tampered, "xiaoming", token, 1002, "Signature is not the HMAC-SHA1"},
        {"another account than the token's", &good, "someone", token, 1006, "is not the account of the access token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The url starts non-empty, so the check below shows that a refused call clears it.
        std::string url = "stale";
        EXPECT_EQ(SsoMailLogin(*c.client, "", c.account, "", c.token, url, "mail_login.xml"), c.code);
        EXPECT_TRUE(url.empty());
        EXPECT_TRUE(Logged(c.logged)) << "log lacks: " << c.logged;
    }

    // Error code 1 sends the window to the home page at once.
    std::vector<std::string> opened;
    // With another first password key the sign-on cannot succeed. Passing a null mail and true,
    // the window must then open the Kelvo home page exactly once.
    Settings badKeys = m_settings;
    badKeys.mailApiPasswordKey1 = "otherkey";
    MailApiClient broken(badKeys);
    EnterKelvoMailbox(broken, nullptr, kKelvo, Password(kKelvo), true, [&](const std::string& u) {
        opened.push_back(u);
        return true;
    });
    ASSERT_EQ(opened.size(), 1u);
    // The home page is served by the demo services as well, so fetching it must give 200.
    EXPECT_EQ(opened[0], m_settings.kelvoHomePage);
    EXPECT_EQ(FetchUrl(opened[0]).status, 200);
}

// ---- Orvik web single login -------------------------------------------------

TEST_F(DemoServicesTest, OrvikSingleLoginChecksTheSignedDocument)
{
    Start();
    // A case with status 200 is checked on the page body. Any other status is checked by finding
    // the shown fragment in the log.
    struct Case {
        const char* what;
        const char* account;
        bool enterprise;
        const char* messageId;
        std::function<void(WebLoginConfig&)> spoil;
        std::function<void(std::string& url)> tamper;
        int status;
        const char* shown;   // on the page (200) or in the log (refused)
    };
    const Case cases[] = {
        {"personal inbox", kOrvik, false, "", {}, {}, 200, "signed in as <b>alice@orvik.test</b>, opening the inbox"},
        {"enterprise mail", kEnterprise, true, "UID9", {}, {}, 200, "signed in as <b>bob@acme.test</b>, opening mail UID9"},
        {"Orvik account through the enterprise address", kOrvik, true, "", {}, {}, 403, "no enterprise demo account"},
        {"signed with other keys", kOrvik, false, "", [](WebLoginConfig& c) { c.signKey3 = "otherkey"; }, {}, 403,
         "sign keys"},
        {"other appKey", kOrvik, false, "", [](WebLoginConfig& c) { c.appKey = std::string(32, 'e'); }, {}, 403,
         "unknown appKey"},
        {"tampered signature", kOrvik, false, "",
         {},
         [](std::string& url) {
             // 13 is the length of "appSignature=", and 4 more moves into the value. The character
             // there is set to '1' if it was '0' and to '0' otherwise, so it always changes; an
             // 'f' becomes '0'.
             size_t at = url.find("appSignature=") + 13 + 4;
             url[at] = url[at] == '0' ? '1' : '0';
         },
         400, "login document is not"},
        {"other sysId", kOrvik, false, "", {},
         [](std::string& url) {
             // 6 is the length of "sysId=". The first character of the value becomes '2' if it was
             // '1' and '1' otherwise.
             size_t at = url.find("sysId=") + 6;
             url[at] = url[at] == '1' ? '2' : '1';
         },
         403, "unknown sysId"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebLoginConfig config(m_settings);
        if (c.spoil) c.spoil(config);
        // spoil changes the config before the URL is built, while tamper edits the finished URL.
        // Enterprise cases use the enterprise base URL and the rest use the personal one.
        std::string url = BuildWebSingleLoginUrl(c.account, c.messageId, config,
                                                 c.enterprise ? config.enterpriseBaseUrl : config.personalBaseUrl);
        if (c.tamper) c.tamper(url);
        Fetched page = FetchUrl(url);
        EXPECT_EQ(page.status, c.status) << url;
        if (c.status == 200)
            EXPECT_NE(page.body.find(c.shown), std::string::npos) << page.body;
        else
            EXPECT_TRUE(Logged(c.shown)) << "log lacks: " << c.shown;
    }
}

// ---- SMS gateway --------------------------------------------------------------

TEST_F(DemoServicesTest, SmsFirstUseNeedsTheCodeThenSpendsTheQuota)
{
    // A daily limit of 3 lets the test use up the quota in three sends.
    Start([](demo::ServiceOptions& o) { o.smsDaily = 3; });
    ServiceEndpoints endpoints(m_settings);
    SmsKeys keys = SmsKeysFromSettings(m_settings);
    int same = -1, other = -1, today = -1, todayQuota = -1;
    // Before any send the services report 50 for one counter, 30 for the other, and 3 left today
    // out of 3.
    SmsGetQuota(kKelvo, "quota.xml", endpoints, keys, same, other, today, todayQuota);
    EXPECT_EQ(same, 50);
    EXPECT_EQ(other, 30);
    EXPECT_EQ(today, 3);
    EXPECT_EQ(todayQuota, 3);

    // Chinese text, ASCII and an emoji together, so the logged message shows whether multi-byte
    // text survives the send.
    const std::string text = "晚上七点见 | see you 👋";
    std::string serverText;
    SmsSecret secret;
    // The first send from this account returns kSmsNeedsVerification with a secret. That secret
    // must be passed to SmsVerifyCode.
    ASSERT_EQ(SmsSend(kKelvo, "sendsms.xml", endpoints, keys, text, "13800138000", serverText, secret),
              kSmsNeedsVerification)
        << LogText();
    ASSERT_FALSE(secret.Get().empty());
    EXPECT_TRUE(Logged("verification needed"));

    std::string errorText;
    // A wrong code gives -1000601 with an error text. A wrong secret is refused even with the
    // accepted code, and only that code with the real secret returns 0.
    EXPECT_EQ(SmsVerifyCode("000000", endpoints, keys, kKelvo, secret.Get(), errorText), -1000601);
    EXPECT_FALSE(errorText.empty());
    EXPECT_TRUE(Logged("wrong verification code"));
    EXPECT_NE(SmsVerifyCode("246810", endpoints, keys, kKelvo, "not-the-secret", errorText), 0);
    ASSERT_EQ(SmsVerifyCode("246810", endpoints, keys, kKelvo, secret.Get(), errorText), 0) << LogText();

    // 138 is one of the operator's prefixes, 159 is not.
    ASSERT_EQ(SmsSend(kKelvo, "sendsms.xml", endpoints, keys, text, "13800138000", serverText, secret), kSmsSent)
        << LogText();
    EXPECT_TRUE(Logged("to 13800138000: \"" + text + "\"")) << "the message decrypts to what was typed";
    // The 138 number lowered one counter and the 159 number the other. So 50 becomes 49 and 30
    // becomes 29, while today's count falls from 3 to 1 after two sends.
    ASSERT_EQ(SmsSend(kKelvo, "sendsms.xml", endpoints, keys, "hi", "15900001111", serverText, secret), kSmsSent);
    SmsGetQuota(kKelvo, "quota.xml", endpoints, keys, same, other, today, todayQuota);
    EXPECT_EQ(same, 49);
    EXPECT_EQ(other, 29);
    EXPECT_EQ(today, 1);

    // The third send uses the last daily unit. The fourth is refused with kSmsQuotaExhausted and a
    // log line.
    ASSERT_EQ(SmsSend(kKelvo, "sendsms.xml", endpoints, keys, "three", "13800138000", serverText, secret), kSmsSent);
    EXPECT_EQ(SmsSend(kKelvo, "sendsms.xml", endpoints, keys, "four", "13800138000", serverText, secret),
              kSmsQuotaExhausted);
    EXPECT_TRUE(Logged("quota used up"));
}

TEST_F(DemoServicesTest, SmsRefusesWrongRequests)
{
    Start();
    ServiceEndpoints endpoints(m_settings);
    struct Case {
        const char* what;
        std::function<void(SmsKeys&)> spoil;
        const char* account;
        const char* receiver;
        int result;
        const char* logged;
    };
    // -1000001 for a token made with another key, -1000002 for an unknown account, -1000004 for a
    // message key of twenty 'x', and -1000005 for a 7-digit receiver.
    const Case cases[] = {
        {"token of other keys", [](SmsKeys& k) { k.key1 = "otherkey"; }, kKelvo, "13800138000", -1000001, "userToken"},
        {"unknown account", {}, "nobody@kelvo.test", "13800138000", -1000002, "which is no Kelvo demo account"},
        {"message without the message key", [](SmsKeys& k) { k.messageKey = std::string(20, 'x'); }, kKelvo,
         "13800138000", -1000004, "does not start with the message key"},
        {"short receiver", {}, kKelvo, "1380013", -1000005, "is not an 11-digit mobile number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmsKeys keys = SmsKeysFromSettings(m_settings);
        if (c.spoil) c.spoil(keys);
        std::string serverText;
        SmsSecret secret;
        EXPECT_EQ(SmsSend(c.account, "sendsms.xml", endpoints, keys, "hello", c.receiver, serverText, secret),
                  c.result);
        // Even a refused send hands back the services' answer text.
        EXPECT_FALSE(serverText.empty());
        EXPECT_TRUE(Logged(c.logged)) << "log lacks: " << c.logged;
    }
}

// ---- agent host ---------------------------------------------------------------

TEST_F(DemoServicesTest, VersionAndUsageNeedTheBasicCredential)
{
    Start();
    ServiceEndpoints endpoints(m_settings);
    // The CPU string from this machine info must appear verbatim, quoted, in the services' log
    // after ReportUsage.
    MachineInfo machine{"00-16-3E-12-34-56", "Linux", "6.1", "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", "7856"};
    VersionInfo info;
    info.registTips = "stale";
    ASSERT_EQ(CheckVersion(endpoints, "1.9.131127", kKelvo, "channel_1", "newvesion.xml", info), 0) << LogText();
    // An empty registVersion after a 0 result means no newer version was offered.
    EXPECT_TRUE(info.registVersion.empty()) << "no newer version by default";
    EXPECT_TRUE(Logged("no newer version"));
    EXPECT_EQ(ReportUsage(endpoints, kKelvo, "channel_1", machine), 0) << LogText();
    EXPECT_TRUE(Logged("cpu \"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\""));

    Settings wrong = m_settings;
    // With a wrong Basic credential both calls return -1. ReportUsage fails because the 401 answer
    // is not XML.
    wrong.agentCredential = "norvane-demo:wrong";
    ServiceEndpoints wrongEndpoints(wrong);
    VersionInfo untouched;
    EXPECT_EQ(CheckVersion(wrongEndpoints, "1.9.131127", kKelvo, "channel_1", "newvesion.xml", untouched), -1);
    EXPECT_TRUE(Logged("wrong Basic credential"));
    EXPECT_EQ(ReportUsage(wrongEndpoints, kKelvo, "channel_1", machine), -1) << "a refusal is no XML answer";
    EXPECT_TRUE(Logged("setUserInfoClient refused with 401"));

    // With the right credential but channel_9, ReportUsage still returns -1, and the log names the
    // channel.
    EXPECT_EQ(ReportUsage(endpoints, kKelvo, "channel_9", machine), -1);
    EXPECT_TRUE(Logged("channelId \"channel_9\""));
}

TEST_F(DemoServicesTest, OfferedPackageCarriesAValidSignature)
{
    // offerUpgrade makes the services offer 1.9.140301 to the older client version.
    Start([](demo::ServiceOptions& o) { o.offerUpgrade = true; });
    ServiceEndpoints endpoints(m_settings);
    VersionInfo info;
    ASSERT_EQ(CheckVersion(endpoints, "1.9.131127", kKelvo, "channel_1", "newvesion.xml", info), 0) << LogText();
    ASSERT_FALSE(info.registVersion.empty());
    EXPECT_EQ(info.registRealVersion, "1.9.140301");

    std::string setup = m_root + "/setup.exe";
    // A result of 1 means the download succeeded here. The file's size, written as a decimal
    // string, must equal packageSize.
    ASSERT_EQ(DownloadUpgrade(info.registVersion, setup), 1);
    EXPECT_EQ(std::to_string(ReadAll(setup).size()), info.packageSize);
    EXPECT_EQ(VerifyUpgradePackage(setup, UpgradeSignaturePath(setup), m_settings.upgradePublicKey), 0);

    // A package changed on the way no longer matches its signature.
    std::string bytes = ReadAll(setup);
    // XOR with 0x20 always changes the middle byte, so the package no longer matches its signature
    // and verification returns -1.
    bytes[bytes.size() / 2] ^= 0x20;
    std::ofstream(setup, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(VerifyUpgradePackage(setup, UpgradeSignaturePath(setup), m_settings.upgradePublicKey), -1);

    // The current version is offered nothing.
    VersionInfo current;
    // Asking with the offered version itself must leave registVersion empty.
    ASSERT_EQ(CheckVersion(endpoints, "1.9.140301", kKelvo, "channel_1", "newvesion.xml", current), 0);
    EXPECT_TRUE(current.registVersion.empty());
}

// ---- news -----------------------------------------------------------------------

TEST_F(DemoServicesTest, NewsThreadShowsTheCurrentArticle)
{
    Start();
    NewsItem item;
    NewsThreadConfig config = NewsThreadConfig::FromSettings(m_settings);
    config.picturePath = m_root + "/news_popup.jpg";
    // An atomic is used because the callback sets the flag while the test thread polls it.
    std::atomic<bool> ready{false};
    config.onNewsReady = [&] { ready = true; };
    NewsWorker worker;
    ASSERT_TRUE(worker.Start(item, config));
    // Polls up to 1000 times at 20 ms, which is at most 20 seconds, and stops as soon as ready is
    // set. The worker is stopped and joined before the item is read.
    for (int i = 0; i < 1000 && !ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    worker.RequestStop();
    worker.Join();
    ASSERT_TRUE(ready) << LogText();

    NewsSnapshot news;
    ASSERT_TRUE(ReadNewsItem(item, news));
    EXPECT_FALSE(news.title.empty());
    EXPECT_FALSE(news.summary.empty());
    EXPECT_EQ(news.noPicture, 0);
    // The first three bytes must be the JPEG start bytes.
    EXPECT_EQ(ReadAll(config.picturePath).substr(0, 3), "\xFF\xD8\xFF") << "the picture is a JPEG";
    Fetched article = FetchUrl(news.linkUrl);
    EXPECT_EQ(article.status, 200);
    EXPECT_NE(article.body.find(news.title), std::string::npos);

    // Asks for channel 2, page 2, which the services refuse with 400 and a log line.
    std::string other = "http://127.0.0.1:" + std::to_string(m_settings.newsPort) +
                        "/api/getArticalList.do?channels=eqChannelId:2,pageNo:2";
    EXPECT_EQ(FetchUrl(other).status, 400);
    EXPECT_TRUE(Logged("does not ask for channel 1"));
}

TEST_F(DemoServicesTest, NewsFeedMovesOnToANewArticle)
{
    // A one-second interval lets the feed move to another article well before the 20-second
    // deadline.
    Start([](demo::ServiceOptions& o) { o.newsIntervalSeconds = 1; });
    std::string host = m_settings.newsHost;
    std::string first, text;
    // lastTimeStamp is carried between ParseNewsAnswer calls. After the first article it holds
    // that article's timeStamp, so an answer with the same timeStamp does not parse as 1.
    int lastTimeStamp = 0;
    NewsArticle a, b;
    ASSERT_EQ(HttpRequestToFile(first, host, m_settings.newsPort, kNewsPath, "GET", nullptr, 0, m_root + "/n1", ""), 1);
    ASSERT_EQ(ParseNewsAnswer(first, lastTimeStamp, a), 1) << first;
    // Asked again until the feed has moved on: the same article keeps its
    // timeStamp, a later one comes with a new one.
    int parsed = 0;
    // Requests every 50 ms until an answer parses as 1 or 20 seconds pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (parsed != 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(HttpRequestToFile(text, host, m_settings.newsPort, kNewsPath, "GET", nullptr, 0, m_root + "/n2", ""),
                  1);
        // b is reset on each round, so a title left from an answer that was not new cannot pass
        // the checks below.
        b = NewsArticle();
        parsed = ParseNewsAnswer(text, lastTimeStamp, b);
    }
    ASSERT_EQ(parsed, 1) << "a later article has a later timeStamp";
    ASSERT_TRUE(a.title && b.title);
    // Only the first three characters of the titles are compared, matching how the client compares
    // them.
    EXPECT_NE(FirstChars(*a.title, 3), FirstChars(*b.title, 3)) << "titles differ where the client compares them";
}

TEST_F(DemoServicesTest, BusyPortFailsTheStartAndLeavesNothingRunning)
{
    Start();
    demo::ServiceOptions opt;
    opt.log = [](const std::string&) {};
    // Reuses the news port the running services hold. The second Start must return -1 with an
    // error naming news, and the first services must still serve the home page.
    opt.ports.news = m_settings.newsPort;  // taken by the running services
    demo::DemoServices second(m_state, opt);
    std::string error;
    EXPECT_EQ(second.Start(error), -1);
    EXPECT_NE(error.find("news"), std::string::npos) << error;
    second.Stop();
    EXPECT_EQ(FetchUrl(m_settings.kelvoHomePage).status, 200) << "the first services still answer";
}

}  // namespace norvane::test
