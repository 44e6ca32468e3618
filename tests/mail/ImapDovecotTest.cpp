// The IMAP client against a real Dovecot: sign-in over each road, the
// certificate and clear-text refusals, the new mails as POP3 sees them,
// IDLE, and nothing marked as read.
#include "mail/Imap.h"
#include "mail/LatestTenMail.h"
#include "mail/MailParser.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/TestPki.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace norvane;
using norvane::test::DovecotServer;
using norvane::test::TestCert;
using norvane::test::TestPki;
namespace fs = std::filesystem;

namespace {

const std::string kUser = "watch@example.org";
const std::string kPassword = "s3cret-pw";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ImapDovecotTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pki = new TestPki;
        s_good = new TestCert(s_pki->Issue("good", {"localhost"}));
        s_server = new DovecotServer;
        s_server->EnableImap();
        s_server->SetTls(DovecotServer::Tls::kYes, s_good->cert, s_good->key);
        s_started = s_pki->Ok() && s_server->AddUser(kUser, kPassword) && s_server->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_good;
        delete s_pki;
        s_server = nullptr;
        s_good = nullptr;
        s_pki = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_started) << s_pki->LastError() << s_server->LastError(); }

    static ImapOptions Options(const DovecotServer& server, Pop3Security security)
    {
        ImapOptions o;
        o.host = "localhost";
        o.security = security;
        o.port = security == Pop3Security::kTls ? server.ImapTlsPort() : server.ImapPort();
        o.caFile = s_pki->CaFile();
        o.timeouts.connectMs = 5000;
        o.timeouts.readMs = 10000;
        o.timeouts.replyMs = 30000;
        return o;
    }

    // A client signed in to `user` with INBOX examined.
    static std::unique_ptr<ImapClient> SignedIn(const std::string& user, ImapMailbox& box,
                                                Pop3Security security = Pop3Security::kTls)
    {
        auto client = std::make_unique<ImapClient>(Options(*s_server, security));
        EXPECT_TRUE(client->Connect()) << client->LastDetail();
        EXPECT_TRUE(client->Login(user, kPassword)) << client->LastDetail();
        EXPECT_TRUE(client->ExamineInbox(box)) << client->LastDetail();
        return client;
    }

    static TestPki* s_pki;
    static TestCert* s_good;
    static DovecotServer* s_server;
    static bool s_started;
};

TestPki* ImapDovecotTest::s_pki = nullptr;
TestCert* ImapDovecotTest::s_good = nullptr;
DovecotServer* ImapDovecotTest::s_server = nullptr;
bool ImapDovecotTest::s_started = false;

// Each road signs in and reads the mailbox; passwords that need quoting or
// a literal get through, a wrong one is refused as such.
TEST_F(ImapDovecotTest, SignsInOverEachRoadAndReadsTheMailbox)
{
    const std::string user = "roads@example.org";
    struct Password {
        std::string password;
        bool valid;
    } passwords[] = {
        {"pa\"ss\\word", true},
        {"\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c", true},  // UTF-8: sent as a literal
    };
    ASSERT_TRUE(s_server->AddUser(user, passwords[0].password));
    ASSERT_TRUE(s_server->AddUser("utf8@example.org", passwords[1].password));
    for (int i = 1; i <= 2; ++i)
        ASSERT_TRUE(s_server->Deliver(user, "Subject: m" + std::to_string(i) + "\r\n\r\nbody\r\n"));

    uint32_t validity = 0;
    for (Pop3Security security : {Pop3Security::kPlain, Pop3Security::kTls, Pop3Security::kStartTls}) {
        SCOPED_TRACE(Pop3SecurityName(security));
        ImapClient client(Options(*s_server, security));
        ASSERT_TRUE(client.Connect()) << client.LastDetail();
        EXPECT_EQ(client.LastTlsError(), Pop3TlsError::kNone);
        ASSERT_TRUE(client.Login(user, passwords[0].password)) << client.LastDetail();
        ImapMailbox box;
        ASSERT_TRUE(client.ExamineInbox(box)) << client.LastDetail();
        EXPECT_NE(box.uidValidity, 0u);
        if (validity != 0) {
            EXPECT_EQ(box.uidValidity, validity);  // the same mailbox each time
        }
        validity = box.uidValidity;
        EXPECT_EQ(box.exists, 2u);
        EXPECT_EQ(box.uidNext, 3u);
        std::vector<uint32_t> uids;
        ASSERT_TRUE(client.SearchUids(1, uids));
        EXPECT_EQ(uids, (std::vector<uint32_t>{1, 2}));
        ASSERT_TRUE(client.SearchUids(box.uidNext, uids));
        EXPECT_TRUE(uids.empty());  // "3:*" names mail 2, which is not new
        ASSERT_TRUE(client.NewestUids(1, uids));
        EXPECT_EQ(uids, std::vector<uint32_t>{2});
        ASSERT_TRUE(client.NewestUids(10, uids));
        EXPECT_EQ(uids, (std::vector<uint32_t>{1, 2}));
        EXPECT_TRUE(client.Noop(5000));
        client.Logout();
        EXPECT_FALSE(client.Connected());
    }

    ImapClient utf8(Options(*s_server, Pop3Security::kTls));
    ASSERT_TRUE(utf8.Connect());
    EXPECT_TRUE(utf8.Login("utf8@example.org", passwords[1].password)) << utf8.LastDetail();

    ImapClient wrong(Options(*s_server, Pop3Security::kTls));
    ASSERT_TRUE(wrong.Connect());
    EXPECT_FALSE(wrong.Login(user, "not-it"));
    EXPECT_EQ(wrong.LastError(), ImapError::kAuth);
    EXPECT_EQ(wrong.LastDetail().find("not-it"), std::string::npos);
}

// A faulty certificate ends the connection before any LOGIN, over both
// roads; the server sees no sign-in attempt.
TEST_F(ImapDovecotTest, CertificateFaultsAreRefusedBeforeLogin)
{
    struct Case {
        const char* name;
        TestCert cert;
        Pop3TlsError expected;
    } cases[] = {
        {"unknown CA", s_pki->Issue("unknown", {"localhost"}, -1, 30, true), Pop3TlsError::kCertUnverified},
        {"other host", s_pki->Issue("other", {"mail.other.example"}), Pop3TlsError::kHostMismatch},
        {"expired", s_pki->Issue("expired", {"localhost"}, -30, -1), Pop3TlsError::kCertExpired},
    };
    for (const Case& c : cases) {
        DovecotServer server;
        server.EnableImap();
        server.AddUser(kUser, kPassword);
        server.SetTls(DovecotServer::Tls::kYes, c.cert.cert, c.cert.key);
        ASSERT_TRUE(server.Start()) << server.LastError();
        for (Pop3Security security : {Pop3Security::kTls, Pop3Security::kStartTls}) {
            SCOPED_TRACE(std::string(c.name) + " over " + Pop3SecurityName(security));
            ImapClient client(Options(server, security));
            EXPECT_FALSE(client.Connect());
            EXPECT_EQ(client.LastError(), ImapError::kTls);
            EXPECT_EQ(client.LastTlsError(), c.expected) << client.LastDetail();
            EXPECT_FALSE(client.Login(kUser, kPassword));
            EXPECT_FALSE(client.Connected());
        }
        server.Stop();
        EXPECT_EQ(server.LogText().find("Login:"), std::string::npos) << server.LogText();
        EXPECT_EQ(server.LogText().find(kUser), std::string::npos) << server.LogText();
    }
}

// STARTTLS chosen on a server without it is refused before anything else
// is sent: no sign-in in clear.
TEST_F(ImapDovecotTest, StartTlsMissingIsRefused)
{
    DovecotServer noTls;
    noTls.EnableImap();
    noTls.AddUser(kUser, kPassword);
    ASSERT_TRUE(noTls.Start()) << noTls.LastError();
    ImapClient starttls(Options(noTls, Pop3Security::kStartTls));
    EXPECT_FALSE(starttls.Connect());
    EXPECT_EQ(starttls.LastError(), ImapError::kTls);
    EXPECT_EQ(starttls.LastTlsError(), Pop3TlsError::kNoStls);
    EXPECT_FALSE(starttls.Login(kUser, kPassword));
    noTls.Stop();
    EXPECT_EQ(noTls.LogText().find(kUser), std::string::npos) << noTls.LogText();
}

// The fixture mails, and one longer than what is kept, read over IMAP give
// the same summary as over POP3, and reading marks none of them as read.
TEST_F(ImapDovecotTest, NewMailsGiveTheSameSummaryAsOverPop3AndStayUnread)
{
    const std::string user = "diff@example.org";
    ASSERT_TRUE(s_server->AddUser(user, kPassword));
    std::vector<std::string> mails;
    for (const char* name : {"plain-with-angle-address-one-line.eml", "gb2312-base64-converted.eml",
                             "mixed-previews-last-text-attachment.eml", "iso-2022-jp-subject-and-body.eml",
                             "truncated-multipart-no-crash.eml"})
        mails.push_back(ReadFile(fs::path(std::getenv("NORVANE_SOURCE_DIR") ? std::getenv("NORVANE_SOURCE_DIR") : ".") /
                                 "tests/mail/fixtures" / name));
    std::string longMail = "From: Long <long@example.org>\r\nSubject: long\r\n\r\n";
    for (int i = 0; longMail.size() < 200000; ++i)
        longMail += "line " + std::to_string(i) + " of a long mail\r\n";
    mails.push_back(longMail);
    for (const std::string& m : mails) {
        ASSERT_FALSE(m.empty());
        ASSERT_TRUE(s_server->Deliver(user, m));
    }

    // POP3, as a first check reads them.
    const fs::path dir = fs::temp_directory_path() / ("norvane-imap-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    setenv("APPDATA", dir.c_str(), 1);
    LatestTenMailConfig config;
    config.rules.enterpriseHost = s_server->Host();
    config.port = s_server->Port();
    config.databaseKey = "K3yD4t4b";
    LatestTenMail pop(config);
    ASSERT_EQ(pop.Init(user, s_server->Host(), kPassword, Pop3Security::kPlain), 0);
    ASSERT_EQ(pop.CheckMail(0), 0);
    ASSERT_EQ(pop.m_rawMails.size(), mails.size());

    ImapMailbox box;
    auto imap = SignedIn(user, box);
    std::vector<uint32_t> uids;
    ASSERT_TRUE(imap->SearchUids(1, uids));
    ASSERT_EQ(uids.size(), mails.size());
    std::vector<ImapMail> got;
    ASSERT_TRUE(imap->FetchMails(uids, got)) << imap->LastDetail();
    ASSERT_EQ(got.size(), mails.size());

    for (size_t i = 0; i < mails.size(); ++i) {
        SCOPED_TRACE(i);
        // POP3 lists the newest first.
        const RawMail& raw = pop.m_rawMails[mails.size() - 1 - i];
        EXPECT_EQ(got[i].uid, uids[i]);
        EXPECT_LE(got[i].text.size(), RawMail::kMaxText);
        MailParser viaPop, viaImap;
        viaPop.Parse(raw.text.c_str());
        viaImap.Parse(got[i].text.c_str());
        EXPECT_FALSE(viaImap.m_cur.subject.empty());
        EXPECT_EQ(viaImap.m_cur.subject, viaPop.m_cur.subject);
        EXPECT_EQ(viaImap.m_cur.frommail, viaPop.m_cur.frommail);
        EXPECT_EQ(viaImap.m_cur.frommailname, viaPop.m_cur.frommailname);
        EXPECT_EQ(viaImap.m_cur.date, viaPop.m_cur.date);
        EXPECT_EQ(viaImap.m_cur.sentAt, viaPop.m_cur.sentAt);
        EXPECT_EQ(viaImap.m_cur.mailbody, viaPop.m_cur.mailbody);
    }
    std::vector<std::vector<std::string>> flags;
    ASSERT_TRUE(imap->FetchFlags(uids, flags));
    for (const std::vector<std::string>& f : flags)
        EXPECT_EQ(std::count(f.begin(), f.end(), "\\Seen"), 0);
    imap->Logout();
    for (const std::string& f : s_server->MessageFlags(user))
        EXPECT_EQ(f.find('S'), std::string::npos) << f;
    fs::remove_all(dir);
}

// A mail delivered during IDLE ends the wait as new mail and is the one
// the next search finds; a quiet mailbox runs out the time; Cancel from
// another thread ends the wait at once.
TEST_F(ImapDovecotTest, IdleWakesOnDeliveryTimesOutAndCancels)
{
    const std::string user = "idle@example.org";
    ASSERT_TRUE(s_server->AddUser(user, kPassword));
    ASSERT_TRUE(s_server->Deliver(user, "Subject: old\r\n\r\nold\r\n"));
    ImapMailbox box;
    auto client = SignedIn(user, box);
    ASSERT_TRUE(client->HasCapability("IDLE"));
    EXPECT_EQ(client->Idle(50), ImapClient::Wait::kTimeout);

    ImapClient::Wait woke = ImapClient::Wait::kFailed;
    std::thread waiter([&] { woke = client->Idle(120000); });
    ASSERT_TRUE(s_server->Deliver(user, "Subject: fresh\r\n\r\nnew\r\n"));
    waiter.join();
    ASSERT_EQ(woke, ImapClient::Wait::kNewMail) << client->LastDetail();
    std::vector<uint32_t> uids;
    ASSERT_TRUE(client->SearchUids(box.uidNext, uids));
    ASSERT_EQ(uids.size(), 1u);
    std::vector<ImapMail> mails;
    ASSERT_TRUE(client->FetchMails(uids, mails));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].text.find("Subject: fresh"), std::string::npos);

    ImapClient::Wait cancelled = ImapClient::Wait::kFailed;
    std::thread idler([&] { cancelled = client->Idle(120000); });
    client->Cancel();
    idler.join();
    EXPECT_EQ(cancelled, ImapClient::Wait::kCancelled);
    EXPECT_EQ(client->LastError(), ImapError::kCancelled);
    EXPECT_FALSE(client->Noop(1000));
}

// A server that does not announce IDLE is seen as such; the connection
// stays usable for polling.
TEST_F(ImapDovecotTest, ServerWithoutIdleIsDetected)
{
    DovecotServer server;
    server.EnableImap(false);
    server.AddUser(kUser, kPassword);
    ASSERT_TRUE(server.Start()) << server.LastError();
    ImapClient client(Options(server, Pop3Security::kPlain));
    ASSERT_TRUE(client.Connect()) << client.LastDetail();
    ASSERT_TRUE(client.Login(kUser, kPassword)) << client.LastDetail();
    ImapMailbox box;
    ASSERT_TRUE(client.ExamineInbox(box));
    EXPECT_FALSE(client.HasCapability("IDLE"));
    EXPECT_EQ(client.Idle(1000), ImapClient::Wait::kFailed);
    EXPECT_EQ(client.LastError(), ImapError::kRefused);
    EXPECT_TRUE(client.Noop(5000)) << client.LastDetail();
}

}  // namespace
