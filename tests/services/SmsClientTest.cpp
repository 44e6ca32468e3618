#include "services/SmsClient.h"
#include "support/Base64.h"
#include "support/Log.h"
#include "support/TripleDes.h"
#include "support/UrlEscape.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/services/HttpTestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <regex>

using namespace norvane;
using norvane::test::FormDecode;
using norvane::test::RecordedRequest;
using norvane::test::RecordingHttpServer;

namespace {

const char* const kSendPath = "/KelvoCustomerSmsGW/sendSms";
const char* const kVerifyPath = "/KelvoCustomerSmsGW/verifyCodeActive";
const char* const kQuotaPath = "/KelvoCustomerSmsGW/getQuota";

SmsKeys TestKeys()
{
    return SmsKeys{"smskey01", "smskey02", "smskey03", "NorvaneSmsMessageKey"};
}

// Base64, then Triple DES with the three keys.
std::string Decrypt(const std::string& base64, const SmsKeys& keys = TestKeys())
{
    std::string cipher, plain;
    EXPECT_EQ(Base64Decode(base64, cipher), 0) << base64;
    EXPECT_EQ(TripleDesDecrypt(cipher, keys.key1, keys.key2, keys.key3, plain), 0) << base64;
    return plain;
}

std::string Reversed(std::string s)
{
    std::reverse(s.begin(), s.end());
    return s;
}

// The raw (still escaped) query values of a request target, in order.
std::vector<std::pair<std::string, std::string>> QueryFields(const std::string& target)
{
    std::vector<std::pair<std::string, std::string>> fields;
    size_t q = target.find('?');
    if (q == std::string::npos)
        return fields;
    std::string query = target.substr(q + 1);
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        std::string item = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = item.find('=');
        fields.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        if (amp == std::string::npos)
            break;
        pos = amp + 1;
    }
    return fields;
}

class SmsClientTest : public norvane::test::HttpTestBase {
protected:
    void SetUp() override
    {
        HttpTestBase::SetUp();
        ASSERT_TRUE(m_server.IsRunning());
        Logger::Instance().Open(m_dataDir + "log.txt");
        m_settings.smsHost = m_server.Host();
        m_settings.smsPort = m_server.Port();
        m_settings.smsKey1 = "smskey01";
        m_settings.smsKey2 = "smskey02";
        m_settings.smsKey3 = "smskey03";
        m_settings.smsMessageKey = "NorvaneSmsMessageKey";
    }
    void TearDown() override
    {
        Logger::Instance().Close();
        HttpTestBase::TearDown();
    }

    ServiceEndpoints Endpoints() const { return ServiceEndpoints(m_settings); }
    SmsKeys Keys() const { return SmsKeysFromSettings(m_settings); }

    // Send, verification and quota all fail as they do for no answer.
    void ExpectEveryCallFails(std::string& serverText, std::string& errorText)
    {
        SmsSecret secret;
        EXPECT_EQ(Send("text", "13800138000", serverText, secret), -1);
        EXPECT_EQ(SmsVerifyCode("1234", Endpoints(), Keys(), m_account, "s", errorText), -1);
        int a = 7, b = 7, c = 7, d = 7;
        EXPECT_EQ(SmsGetQuota(m_account, "quota.xml", Endpoints(), Keys(), a, b, c, d), 1);
        EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({0, 0, 0, 0}));
    }

    // The single request the server saw.
    RecordedRequest OnlyRequest() const
    {
        auto requests = m_server.Requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests.front();
    }

    int Send(const std::string& text, const std::string& receiver, std::string& serverText, SmsSecret& secret)
    {
        return SmsSend(m_account, "sendsms.xml", Endpoints(), Keys(), text, receiver, serverText, secret);
    }

    RecordingHttpServer m_server;
    Settings m_settings;
    std::string m_account = "alice@kelvo.example";
};

}  // namespace

TEST(SmsToken, TimestampHasTheGatewayForm)
{
    std::string ts = SmsTimestamp();
    EXPECT_EQ(ts.size(), 23u);
    EXPECT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \d{3})"))) << ts;
}

TEST(SmsToken, DecryptedAndReversedGivesUserBarTimestamp)
{
    const std::string ts = "2013-11-27 09:05:03 042";
    struct Row {
        const char* account;
        const char* user;
    } rows[] = {
        {"alice@kelvo.example", "alice"},
        {"13800138000", "13800138000"},  // no "@": the whole account
        {"a.b@c@d", "a.b"},              // up to the first "@"
        {"@kelvo.example", ""},
    };
    for (const Row& r : rows) {
        std::string token = MakeUserToken(r.account, ts, TestKeys());
        EXPECT_EQ(Reversed(Decrypt(token)), std::string(r.user) + "|" + ts) << r.account;
    }
    // The keys are used as three keys in their order.
    SmsKeys swapped{"smskey02", "smskey01", "smskey03", ""};
    EXPECT_NE(MakeUserToken("alice", ts, swapped), MakeUserToken("alice", ts, TestKeys()));
}

TEST(SmsToken, MessageIsReversedByCharacters)
{
    const std::string ts = "2013-11-27 09:05:03 042";
    const std::string key = "NorvaneSmsMessageKey";
    struct Row {
        const char* what;
        std::string text;
        std::string textReversed;
    } rows[] = {
        {"ASCII", "Hello", "olleH"},
        {"Chinese", "你好，世界", "界世，好你"},
        {"outside the BMP stays whole", "a😀b𠀋", "𠀋b😀a"},
        {"empty", "", ""},
    };
    for (const Row& r : rows) {
        std::string plain = Decrypt(MakeSmsMessage(r.text, key, "13800138000", ts, TestKeys()));
        EXPECT_EQ(plain, r.textReversed + "|" + Reversed(ts) + "|00083100831|" + Reversed(key)) << r.what;
    }
    // Invalid bytes become U+FFFD before the reversal, never a broken sequence.
    std::string plain = Decrypt(MakeSmsMessage("x\xff", "k", "1", "t", TestKeys()));
    EXPECT_EQ(plain, "\xEF\xBF\xBDx|t|1|k");
}

TEST_F(SmsClientTest, SendRequestCarriesOneTimestampEverywhere)
{
    m_server.SetAnswer(kSendPath, "<?xml version=\"1.0\"?><response><result>0</result></response>");
    std::string serverText = "unchanged";
    SmsSecret secret;
    const std::string text = "Hi 你好 & bye";
    EXPECT_EQ(Send(text, "13800138000", serverText, secret), kSmsSent);
    EXPECT_EQ(serverText, "unchanged");

    RecordedRequest req = OnlyRequest();
    EXPECT_EQ(req.Method(), "GET");
    EXPECT_EQ(req.Path(), kSendPath);
    EXPECT_FALSE(req.HasHeader("Authorization"));
    EXPECT_FALSE(req.HasHeader("Content-Type"));
    EXPECT_TRUE(req.body.empty());

    auto fields = QueryFields(req.Target());
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].first, "userToken");
    EXPECT_EQ(fields[1].first, "imessage");
    EXPECT_EQ(fields[2].first, "timeStamp");
    // The blank travels as "+", colons and hyphens stay.
    EXPECT_TRUE(std::regex_match(fields[2].second, std::regex(R"(\d{4}-\d{2}-\d{2}\+\d{2}:\d{2}:\d{2}\+\d{3})")))
        << fields[2].second;
    std::string ts = FormDecode(fields[2].second);

    EXPECT_EQ(Reversed(Decrypt(FormDecode(fields[0].second))), "alice|" + ts);
    EXPECT_EQ(Decrypt(FormDecode(fields[1].second)),
              "eyb & 好你 iH|" + Reversed(ts) + "|00083100831|" + Reversed("NorvaneSmsMessageKey"));

    // Byte for byte: each value is FormUrlEncode of what the client builds.
    EXPECT_EQ(req.requestLine, std::string("GET ") + kSendPath + "?userToken=" +
                                   FormUrlEncode(MakeUserToken(m_account, ts, Keys())) + "&imessage=" +
                                   FormUrlEncode(MakeSmsMessage(text, "NorvaneSmsMessageKey", "13800138000", ts, Keys())) +
                                   "&timeStamp=" + FormUrlEncode(ts) + " HTTP/1.1");
    // Base64 "+", "/" and "=" are escaped in lowercase hex.
    for (int i : {0, 1}) {
        EXPECT_EQ(fields[i].second.find_first_of("+/= "), std::string::npos) << fields[i].second;
        const std::string& v = fields[i].second;
        for (size_t p = v.find('%'); p != std::string::npos; p = v.find('%', p + 1))
            EXPECT_TRUE(p + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[p + 1])) &&
                        std::isxdigit(static_cast<unsigned char>(v[p + 2])) && !std::isupper(v[p + 1]) &&
                        !std::isupper(v[p + 2]))
                << "lowercase hex after %: " << v.substr(p, 3);
    }

    EXPECT_TRUE(Exists(m_dataDir + m_account + "/sendsms.xml"));
}

TEST_F(SmsClientTest, LongChineseMessageIsSentWhole)
{
    m_server.SetAnswer(kSendPath, "<r><result>0</result></r>");
    std::string text;
    for (int i = 0; i < 310; ++i)
        text += (i % 2) ? "短" : "信";
    std::string serverText;
    SmsSecret secret;
    ASSERT_EQ(Send(text, "13800138000", serverText, secret), kSmsSent);

    auto fields = QueryFields(OnlyRequest().Target());
    ASSERT_EQ(fields.size(), 3u);
    std::string imessage = FormDecode(fields[1].second);
    EXPECT_GT(imessage.size(), 1020u);
    std::string plain = Decrypt(imessage);
    std::string reversedText;
    for (int i = 309; i >= 0; --i)
        reversedText += (i % 2) ? "短" : "信";
    EXPECT_EQ(plain.substr(0, reversedText.size()), reversedText);
}

TEST_F(SmsClientTest, SendAnswersAndTheirOutputs)
{
    // 20 000 nested elements would overflow the parser's stack.
    std::string deep = "<r>";
    for (int i = 0; i < 20000; ++i)
        deep += "<e>";
    deep += "</r>";
    struct Row {
        const char* what;
        std::string answer;
        int result;
        const char* serverText;  // nullptr: unchanged
        const char* secret;      // nullptr: unchanged
    } rows[] = {
        {"sent", "<r><result>0</result><msg>ok</msg></r>", 0, nullptr, nullptr},
        {"pretty printed", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>\r\n  <result>-1002000</result>\r\n  <msg>m</msg>\r\n</r>\r\n",
         kSmsQuotaExhausted, "m", nullptr},
        {"verification asked", "<r><result>-1000600</result><msg>请验证</msg><secretData>S3c+r/t=</secretData></r>",
         kSmsNeedsVerification, "请验证", "S3c+r/t="},
        {"verification without secret", "<r><result>-1000600</result><msg>m</msg></r>", kSmsNeedsVerification, "m", ""},
        {"quota exhausted", "<r><result>-1002000</result><msg>额度不够</msg><x>y</x></r>", kSmsQuotaExhausted, "额度不够",
         nullptr},
        {"other code, atoi rules", "<r><result>  -17abc</result><msg>refused</msg></r>", -17, "refused", nullptr},
        {"status instead of result", "<r><status>0</status><result>0</result></r>", -1, nullptr, nullptr},
        {"comment before result", "<r><!-- note --><result>0</result></r>", -1, nullptr, nullptr},
        {"Result in another case", "<r><Result>0</Result></r>", -1, nullptr, nullptr},
        {"empty result text: no answer, not sent", "<r><result></result></r>", -1, nullptr, nullptr},
        {"result without a number", "<r><result>ok</result><msg>m</msg></r>", -1, nullptr, nullptr},
        {"root without children", "<r/>", -1, nullptr, nullptr},
        {"empty answer", "", -1, nullptr, nullptr},
        {"not XML", "Service Unavailable", -1, nullptr, nullptr},
        {"HTML error page", "<html><body><h1>502</h1></body></html>", -1, nullptr, nullptr},
        {"nested too deep", deep, -1, nullptr, nullptr},
    };

    for (const Row& r : rows) {
        m_server.SetAnswer(kSendPath, r.answer);
        std::string serverText = "before";
        SmsSecret secret;
        secret.Set("old");
        EXPECT_EQ(Send("text", "13800138000", serverText, secret), r.result) << r.what;
        EXPECT_EQ(serverText, r.serverText ? r.serverText : "before") << r.what;
        EXPECT_EQ(secret.Get(), r.secret ? r.secret : "old") << r.what;
    }
}

TEST_F(SmsClientTest, UnreachableGatewayGivesMinusOneAndZeroQuota)
{
    m_settings.smsPort = 1;  // nothing listens there
    std::string serverText, errorText;
    ExpectEveryCallFails(serverText, errorText);
}

TEST_F(SmsClientTest, VerificationUsesTheSecretOfTheSendAnswer)
{
    m_server.SetAnswer(kSendPath, "<r><result>-1000600</result><msg>code sent</msg><secretData>ab12-XY:9</secretData></r>");
    m_server.SetAnswer(kVerifyPath, "<check><code>0</code></check>");
    std::string serverText;
    ASSERT_EQ(Send("hello", "13800138000", serverText, smsSecretData), kSmsNeedsVerification);
    EXPECT_EQ(serverText, "code sent");
    ASSERT_EQ(smsSecretData.Get(), "ab12-XY:9");

    m_server.ClearRequests();
    std::string errorText = "unchanged";
    EXPECT_EQ(SmsVerifyCode("482913", Endpoints(), Keys(), m_account, smsSecretData.Get(), errorText), 0);
    EXPECT_EQ(errorText, "unchanged");

    RecordedRequest req = OnlyRequest();
    auto fields = QueryFields(req.Target());
    ASSERT_EQ(fields.size(), 4u);
    std::string ts = FormDecode(fields[1].second);
    EXPECT_EQ(req.requestLine, std::string("GET ") + kVerifyPath + "?userToken=" +
                                   FormUrlEncode(MakeUserToken(m_account, ts, Keys())) + "&timeStamp=" +
                                   FormUrlEncode(ts) + "&verifyCode=482913&secretData=ab12-XY:9 HTTP/1.1");
    EXPECT_EQ(Reversed(Decrypt(FormDecode(fields[0].second))), "alice|" + ts);
    EXPECT_TRUE(Exists(m_dataDir + m_account + "/check.xml"));
}

TEST_F(SmsClientTest, VerificationValuesCannotAddParameters)
{
    m_server.SetAnswer(kVerifyPath, "<check><code>0</code></check>");
    std::string errorText;
    SmsVerifyCode("12 3&x=1", Endpoints(), Keys(), m_account, "a+b/c=", errorText);
    auto fields = QueryFields(OnlyRequest().Target());
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[2].first, "verifyCode");
    EXPECT_EQ(FormDecode(fields[2].second), "12 3&x=1");
    EXPECT_EQ(fields[3].first, "secretData");
    EXPECT_EQ(FormDecode(fields[3].second), "a+b/c=");
}

TEST_F(SmsClientTest, VerificationAnswers)
{
    struct Row {
        const char* what;
        const char* answer;
        int result;
        const char* errorText;
    } rows[] = {
        {"accepted, any element name", "<check><ok>0</ok><why>x</why></check>", 0, "before"},
        {"rejected with text", "<check><code>-3</code><why>验证码错误</why></check>", -3, "验证码错误"},
        {"rejected without text", "<check><code>5</code></check>", 5, ""},
        {"first element after a comment", "<check><!-- c --><code>0</code></check>", 0, "before"},
        {"no child element", "<check>0</check>", -1, "before"},
        {"empty code: no answer, not accepted", "<check><code></code><why>x</why></check>", -1, "before"},
        {"HTML page", "<html><head><title>Error</title></head><body>0</body></html>", -1, "before"},
        {"empty answer", "", -1, "before"},
    };
    for (const Row& r : rows) {
        m_server.SetAnswer(kVerifyPath, r.answer);
        std::string errorText = "before";
        EXPECT_EQ(SmsVerifyCode("1234", Endpoints(), Keys(), m_account, "s", errorText), r.result) << r.what;
        EXPECT_EQ(errorText, r.errorText) << r.what;
    }
}

TEST_F(SmsClientTest, AnswersWithoutSuccessStatusAreNone)
{
    // Bodies that would count as success, sent with a status that is not.
    for (int status : {500, 404, 403, 302, 400}) {
        SCOPED_TRACE(status);
        auto answer = [status](const char* body) {
            test::ScriptedAnswer a;
            a.status = status;
            a.body = body;
            a.contentType = "text/xml";
            return a;
        };
        m_server.SetAnswer(kSendPath, answer("<r><result>0</result></r>"));
        m_server.SetAnswer(kVerifyPath, answer("<check><code>0</code></check>"));
        m_server.SetAnswer(kQuotaPath, answer("<q><g><accountType>01</accountType><quota>9</quota><balance>9</balance>"
                                              "</g></q>"));
        std::string serverText = "before", errorText = "before";
        ExpectEveryCallFails(serverText, errorText);
        EXPECT_EQ(serverText, "before");
        EXPECT_EQ(errorText, "before");
    }
}

TEST_F(SmsClientTest, HostileXmlAnswersAreRefusedWithoutHarm)
{
    // A processing instruction or a declaration ends at its first '>': what
    // follows is real nesting, deep enough to overflow the parser's stack.
    std::string deep;
    for (int i = 0; i < 40000; ++i)
        deep += "<a>";
    for (const char* prologue : {"<?x>", "<?xml version=\"1.0\" >"}) {
        SCOPED_TRACE(prologue);
        for (size_t levels : {deep.size(), deep.size() / 2}) {
            const std::string answer = prologue + deep.substr(0, levels);
            m_server.SetAnswer(kSendPath, answer);
            m_server.SetAnswer(kVerifyPath, answer);
            m_server.SetAnswer(kQuotaPath, answer);
            std::string serverText, errorText;
            ExpectEveryCallFails(serverText, errorText);
        }
    }
    // The same declaration before an ordinary answer is read as before.
    m_server.SetAnswer(kSendPath, "<?xml version=\"1.0\" ><r><result>-1002000</result><msg>m</msg></r>");
    std::string serverText;
    SmsSecret secret;
    EXPECT_EQ(Send("text", "13800138000", serverText, secret), kSmsQuotaExhausted);
    EXPECT_EQ(serverText, "m");
}

TEST_F(SmsClientTest, QuotaRequestAndWalk)
{
    auto group = [](const char* type, const char* quota, const char* balance) {
        return std::string("<item><accountType>") + type + "</accountType><quota>" + quota + "</quota><balance>" +
               balance + "</balance></item>";
    };
    struct Row {
        const char* what;
        std::string answer;
        int same, other, todayLeft, todayTotal;
    } rows[] = {
        {"example", "<q>" + group("01", "0", "5") + group("04", "0", "3") + group("03", "10", "2") + "</q>", 8, 0, 2, 10},
        {"all kinds", "<q>" + group("02", "0", "4") + group("05", "0", "1") + group("07", "0", "2") + group("06", "0", "3") +
                          group("01", "0", "1") + "</q>",
         1, 7, 0, 0},
        {"a later 01 replaces the additions", "<q>" + group("04", "0", "3") + group("01", "0", "5") + "</q>", 5, 0, 0, 0},
        {"pretty printed", "<q>\n <item>\n  <accountType>03</accountType>\n  <quota>10</quota>\n  <balance>4</balance>\n </item>\n</q>\n",
         0, 0, 4, 10},
        {"unknown types ignored", "<q>" + group("08", "9", "9") + group("1", "9", "9") + "</q>", 0, 0, 0, 0},
        {"huge balances saturate", "<q>" + group("01", "0", "99999999999") + group("04", "0", "2147483647") + "</q>",
         INT_MAX, 0, 0, 0},
        {"empty answer", "", 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        m_server.SetAnswer(kQuotaPath, r.answer);
        int same = -1, other = -1, left = -1, total = -1;
        EXPECT_EQ(SmsGetQuota(m_account, "quota.xml", Endpoints(), Keys(), same, other, left, total), 1);
        EXPECT_EQ(std::vector<int>({same, other, left, total}),
                  std::vector<int>({r.same, r.other, r.todayLeft, r.todayTotal}))
            << r.what;
    }

    RecordedRequest req = m_server.Requests().front();
    auto fields = QueryFields(req.Target());
    ASSERT_EQ(fields.size(), 2u);
    std::string ts = FormDecode(fields[1].second);
    EXPECT_EQ(req.requestLine, std::string("GET ") + kQuotaPath + "?userToken=" +
                                   FormUrlEncode(MakeUserToken(m_account, ts, Keys())) + "&timeStamp=" +
                                   FormUrlEncode(ts) + " HTTP/1.1");
}

TEST_F(SmsClientTest, QuotaFileGroupsCarryTheirValuesOver)
{
    std::string path = ResponseFilePath("quota.xml", m_account);
    std::ofstream(path) << "<q>"
                           "<g><accountType>01</accountType><quota>3</quota><balance>1</balance></g>"
                           "<g><balance>2</balance></g>"                        // type and quota carried over
                           "<g><accountType/><quota>x</quota><balance>4</balance></g>"  // empty type, quota 0
                           "<g><quota>7</quota></g>"                            // no balance: no entry
                           "<g><Balance>9</Balance><balance> 5 </balance><note>n</note></g>"
                           "text<balance>99</balance>"                          // not inside a group
                           "</q>";
    auto entries = ParseQuotaFile("quota.xml", m_account);
    ASSERT_EQ(entries.size(), 4u);
    struct Expect {
        const char* type;
        int quota, balance;
    } expected[] = {{"01", 3, 1}, {"01", 3, 2}, {"", 0, 4}, {"", 7, 5}};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].accountType, expected[i].type) << i;
        EXPECT_EQ(entries[i].quota, expected[i].quota) << i;
        EXPECT_EQ(entries[i].balance, expected[i].balance) << i;
    }
    EXPECT_TRUE(ParseQuotaFile("missing.xml", m_account).empty());
}

TEST(SmsXml, AtoiTextFollowsCRulesWithoutOverflow)
{
    struct Row {
        const char* text;
        int value;
    } rows[] = {
        {nullptr, 0}, {"", 0}, {"42", 42}, {"  -1000600", -1000600}, {"+7x", 7}, {"abc", 0},
        {"- 5", 0}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"\t\n12", 12},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AtoiText(r.text), r.value) << (r.text ? r.text : "(null)");
}
