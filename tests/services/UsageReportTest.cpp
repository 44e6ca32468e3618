#include "services/UsageReport.h"
#include "support/Log.h"
#include "support/SystemInfo.h"
#include "tests/fixtures/RecordingHttpServer.h"
#include "tests/services/HttpTestEnv.h"

#include <gtest/gtest.h>

#include <regex>

using namespace norvane;
using norvane::test::RecordedRequest;
using norvane::test::RecordingHttpServer;

namespace {

const char* const kUsagePath = "/astat/setUserInfoClient.do";

class UsageReportTest : public norvane::test::AgentHostTestBase {
protected:
    // A machine without network adapter, with blanks in its processor text.
    static MachineInfo Windows7NoAdapter()
    {
        return MachineInfo{"", "Windows 7", "6.1", "       Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz", "8192"};
    }

    std::string m_account = "alice@kelvo.example";
};

// The time stamp inside a body, checked for its 14-digit form.
std::string BodyTimeStamp(const std::string& body)
{
    std::smatch m;
    if (!std::regex_search(body, m, std::regex("&timeStamp=([0-9]{14})&")))
        return {};
    return m[1];
}

}  // namespace

TEST(UsageBody, FieldsInOrderAndUnescaped)
{
    MachineInfo machine{"", "Windows 7", "6.1", "  AMD EPYC 7B13 64-Core Processor", "3993"};
    EXPECT_EQ(BuildUsageBody("bob.smith+tag@orvik.example", "20131127090503", machine, "channel_1"),
              "emailName=bob.smith+tag@orvik.example&timeStamp=20131127090503&MACAddress=&osVersion=Windows 7:6.1"
              "&CPUModel=  AMD EPYC 7B13 64-Core Processor&memoryCapacity=3993&channelId=channel_1");
    machine.mac = "02-FC-00-00-00-01";
    EXPECT_NE(BuildUsageBody("a", "t", machine, "c").find("&MACAddress=02-FC-00-00-00-01&osVersion="), std::string::npos);
    EXPECT_TRUE(std::regex_match(UsageTimeStamp(), std::regex("[0-9]{14}")));
}

TEST_F(UsageReportTest, RequestOnTheWireAndLogEntries)
{
    m_server.SetAnswer(kUsagePath, "<result>0</result>");
    MachineInfo machine = Windows7NoAdapter();
    ASSERT_EQ(ReportUsage(Endpoints(), m_account, "channel_1", machine), 0);

    auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& req = requests.front();
    EXPECT_EQ(req.requestLine, "POST /astat/setUserInfoClient.do HTTP/1.1");
    EXPECT_EQ(req.Header("Authorization"), "Basic bm9ydmFuZTphZ2VudHBhc3M=");
    EXPECT_EQ(req.Header("Content-Type"), "application/x-www-form-urlencoded");
    std::string ts = BodyTimeStamp(req.body);
    ASSERT_FALSE(ts.empty()) << req.body;
    const std::string body = "emailName=alice@kelvo.example&timeStamp=" + ts +
                             "&MACAddress=&osVersion=Windows 7:6.1"
                             "&CPUModel=       Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz&memoryCapacity=8192"
                             "&channelId=channel_1";
    EXPECT_EQ(req.body, body);
    EXPECT_TRUE(Exists(m_dataDir + m_account + "/userInfo.xml"));

    EXPECT_EQ(Log(), "sysname =  : Windows 7\r\n"
                     "cputype =  :        Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz\r\n"
                     "memstr =  : 8192\r\n"
                     "UserInfo =  : " + body + "\r\n");
}

TEST_F(UsageReportTest, ResultDependsOnlyOnAWellFormedAnswer)
{
    struct Row {
        const char* what;
        const char* answer;
        int result;
    } rows[] = {
        {"empty answer", "", -1},
        {"any root element", "<ok/>", 0},
        {"root with content", "<?xml version=\"1.0\"?><resp><code>-9</code></resp>", 0},
        {"well-formed HTML error page", "<html><body>Forbidden</body></html>", -1},
        {"plain text", "OK", -1},
        {"broken XML", "<resp><code>", -1},
    };
    for (const Row& r : rows) {
        m_server.SetAnswer(kUsagePath, r.answer);
        EXPECT_EQ(ReportUsage(Endpoints(), m_account, "channel_1", Windows7NoAdapter()), r.result) << r.what;
    }
    // A well-formed answer with an error status is none.
    for (int status : {500, 404, 302}) {
        test::ScriptedAnswer error;
        error.status = status;
        error.body = "<resp><code>0</code></resp>";
        m_server.SetAnswer(kUsagePath, error);
        EXPECT_EQ(ReportUsage(Endpoints(), m_account, "channel_1", Windows7NoAdapter()), -1) << status;
    }
    // A declaration that ends at its first '>' hides no deep nesting.
    std::string deep = "<?xml version=\"1.0\" >";
    for (int i = 0; i < 40000; ++i)
        deep += "<a>";
    m_server.SetAnswer(kUsagePath, deep);
    EXPECT_EQ(ReportUsage(Endpoints(), m_account, "channel_1", Windows7NoAdapter()), -1);
    m_settings.agentPort = 1;  // nothing listens
    EXPECT_EQ(ReportUsage(Endpoints(), m_account, "channel_1", Windows7NoAdapter()), -1);
}

TEST_F(UsageReportTest, ThreadReportsThisMachineAndEnds)
{
    EXPECT_EQ(UsageReportThread(nullptr), 1);

    m_server.SetAnswer(kUsagePath, "<ok/>");
    UsageReportParams params{Endpoints(), m_account, "channel_1"};
    EXPECT_EQ(UsageReportThread(&params), 0);

    auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string osRelease = ReadFile("/etc/os-release");
    if (osRelease.empty())
        osRelease = ReadFile("/usr/lib/os-release");
    std::string name, version;
    ParseOsRelease(osRelease, name, version);
    MachineInfo machine{GetFirstMacAddress(), name, version, GetCpuModel(), GetTotalMemoryMb()};
    EXPECT_EQ(requests.front().body,
              BuildUsageBody(m_account, BodyTimeStamp(requests.front().body), machine, "channel_1"));

    std::string log = Log();
    EXPECT_EQ(log.find("vesion : " + version + "\r\nsystemname : " + name + "\r\nsysname =  : " + name + "\r\n"), 0u)
        << log;
    const std::string last = "---End---StartCheckEffectUserThread\r\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last);
}
