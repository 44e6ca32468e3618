// scripts/demo-env end to end: it brings up Dovecot with the sample
// mailboxes and the services, the project's own POP3 session signs in with
// the demo accounts from the written settings and sees the sample mails, a
// delivered mail shows up as the newest, the IMAP account's watch is told of
// a delivered mail by IDLE, and stop ends everything.

#include "mail/CheckMailThread.h"
#include "mail/ImapWatch.h"
#include "mail/LatestTenMail.h"
#include "mail/MailParser.h"
#include "tests/demo/DemoTestEnv.h"
#include "tools/demo/DemoState.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace norvane::test {

class DemoEnvTest : public TempDataDir {
protected:
    void SetUp() override
    {
        TempDataDir::SetUp();
        const char* source = std::getenv("NORVANE_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        m_script = std::string(source) + "/scripts/demo-env";
        // Dovecot reads the mail as its own user, who must reach the folder.
        chmod(m_root.c_str(), 0755);
        m_state = m_root + "/demo";
    }
    void TearDown() override
    {
        if (m_started) Run("stop");
        TempDataDir::TearDown();
    }

    // Runs the script with a time limit; its output goes to m_output.
    int Run(const std::string& args)
    {
        std::string out = m_root + "/script.out";
        std::string cmd = "NORVANE_DEMO_STATE='" + m_state + "' timeout 300 bash '" + m_script + "' " + args + " >'" +
                          out + "' 2>&1 </dev/null";
        int status = std::system(cmd.c_str());
        std::ifstream in(out, std::ios::binary);
        m_output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<MailSummary> Check(const std::shared_ptr<LatestTenMail>& session, int popupFlag)
    {
        session->m_rawMails.clear();
        return RunCheckMail(CheckMailBlock{session, popupFlag}).records;
    }

    std::string m_script;
    std::string m_state;
    std::string m_output;
    bool m_started = false;
};

TEST_F(DemoEnvTest, BringsUpTheSampleMailboxesAndDeliversOneMore)
{
    m_started = true;
    ASSERT_EQ(Run("start --background"), 0) << m_output;
    EXPECT_NE(m_output.find("Norvane demo environment is up"), std::string::npos) << m_output;

    demo::DemoState state;
    std::string error;
    ASSERT_EQ(demo::LoadDemoState(m_state, state, error), 0) << error;
    const Settings& settings = state.settings;
    // The account to add beside the first is named with its password.
    const demo::DemoAccount* added = state.Find(demo::kAddedAccount);
    ASSERT_NE(added, nullptr);
    EXPECT_NE(m_output.find("Account to add:  " + added->address + " " + added->password), std::string::npos)
        << m_output;

    // Every demo account signs in through the server rules of the settings.
    for (const demo::DemoAccount& account : state.accounts) {
        SCOPED_TRACE(account.address);
        auto session = std::make_shared<LatestTenMail>(LatestTenMailConfig::FromSettings(settings));
        EXPECT_EQ(session->Init(account.address, "", account.password), 0);
    }
    auto wrong = std::make_shared<LatestTenMail>(LatestTenMailConfig::FromSettings(settings));
    EXPECT_EQ(wrong->Init(state.accounts[0].address, "", state.accounts[0].password + "x"), 3);

    const demo::DemoAccount* kelvo = state.FirstOf(demo::MailboxKind::Kelvo);
    ASSERT_NE(kelvo, nullptr);
    auto session = std::make_shared<LatestTenMail>(LatestTenMailConfig::FromSettings(settings));
    ASSERT_EQ(session->Init(kelvo->address, "", kelvo->password), 0);
    EXPECT_EQ(session->m_security, Pop3Security::kTls) << "the Kelvo demo account signs in over TLS";
    EXPECT_EQ(session->m_nPort, settings.pop3sPort);
    // The plain port offers STLS, verified against the demo CA.
    const demo::DemoAccount& other = state.accounts[1];
    auto stls = std::make_shared<LatestTenMail>(LatestTenMailConfig::FromSettings(settings));
    EXPECT_EQ(stls->Init(other.address, "127.0.0.1", other.password, Pop3Security::kStartTls), 0);
    std::vector<MailSummary> mails = Check(session, 0);
    ASSERT_EQ(mails.size(), 10u);
    EXPECT_EQ(mails[0].msid, 24) << "25 sample mails, the newest last";
    EXPECT_EQ(mails[0].subject, "明天上午十点开会");
    EXPECT_EQ(mails[0].frommailname, "张伟");
    EXPECT_FALSE(mails[0].messageid.empty());
    EXPECT_NE(mails[0].mailbody.find("演示环境"), std::string::npos) << mails[0].mailbody;
    // Some of the odd ones: a GB2312 sender and subject, and a mail larger
    // than the notifier reads.
    EXPECT_EQ(mails[2].frommailname, "陈静");
    EXPECT_EQ(mails[2].subject, "下周的出差报销单");
    EXPECT_EQ(mails[5].subject, "Photos from the trip");
    EXPECT_NE(mails[5].mailbody.find("photos from the trip"), std::string::npos) << mails[5].mailbody;

    // The added account has a few mails of its own, sent between the Kelvo
    // account's newest: merged by the time sent, the newest alternate.
    auto second = std::make_shared<LatestTenMail>(LatestTenMailConfig::FromSettings(settings));
    ASSERT_EQ(second->Init(added->address, "", added->password), 0);
    const std::vector<MailSummary> few = Check(second, 0);
    ASSERT_EQ(few.size(), 5u);
    std::vector<std::pair<int64_t, bool>> merged;  // sent at, of the added account
    for (const MailSummary& m : mails) merged.emplace_back(m.sentAt, false);
    for (const MailSummary& m : few) merged.emplace_back(m.sentAt, true);
    std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_NE(merged[i].first, 0) << i;
        EXPECT_EQ(merged[i].second, i % 2 == 0) << "newest mail " << i;
    }

    // The IMAP account signs in over IMAP, with TLS on its port and with
    // STARTTLS on the plain one, both checked against the demo CA.
    const demo::DemoAccount* imapAccount = state.Find(demo::kImapAccount);
    ASSERT_NE(imapAccount, nullptr);
    ASSERT_NE(state.imapsPort, 0);
    ImapAccount imap;
    imap.user = imapAccount->address;
    imap.password = imapAccount->password;
    imap.options.host = "127.0.0.1";
    imap.options.port = state.imapsPort;
    imap.options.security = Pop3Security::kTls;
    imap.options.caFile = settings.caFile;
    imap.pollMs = 3600 * 1000;  // no check timer: only IDLE can tell of the mail in time
    EXPECT_EQ(ImapSignIn(imap), 0);
    ImapAccount starttls = imap;
    starttls.options.port = state.imapPort;
    starttls.options.security = Pop3Security::kStartTls;
    EXPECT_EQ(ImapSignIn(starttls), 0);
    EXPECT_NE(m_output.find("IMAP (Dovecot)   127.0.0.1:" + std::to_string(state.imapPort)), std::string::npos)
        << m_output;

    // Watched in IDLE, a mail delivered by the script is handed over by the
    // watch alone.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<MailSummary>> outcomes;
    ImapWatch watch(imap, ImapState{}, [&](CheckOutcome outcome, ImapState, bool) {
        std::lock_guard<std::mutex> lock(mutex);
        outcomes.push_back(outcome.records);
        changed.notify_all();
    });
    watch.Start();
    // Waits until an outcome holds a mail with that subject.
    const auto waitForSubject = [&](const std::string& subject) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::any_of(outcomes.begin(), outcomes.end(), [&](const std::vector<MailSummary>& records) {
                return std::any_of(records.begin(), records.end(),
                                   [&](const MailSummary& m) { return m.subject == subject; });
            });
        });
    };
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return !outcomes.empty(); }));
        EXPECT_EQ(outcomes[0].size(), 5u) << "the first sign-in hands over the newest mails";
    }
    EXPECT_TRUE(watch.HasIdle());
    ASSERT_EQ(Run("deliver --to " + imapAccount->address + " --subject 'IMAP delivery check'"), 0) << m_output;
    EXPECT_TRUE(waitForSubject("IMAP delivery check")) << "the delivered mail is told without a check timer";
    watch.Stop();

    ASSERT_EQ(Run("deliver --to " + kelvo->address + " --subject 'Demo delivery check' --body 'One more mail.'"), 0)
        << m_output;
    mails = Check(session, 1);
    ASSERT_EQ(mails.size(), 10u) << "the mailbox grew, so the newest ten are announced";
    EXPECT_EQ(mails[0].msid, 25);
    EXPECT_EQ(mails[0].subject, "Demo delivery check");
    EXPECT_NE(mails[0].mailbody.find("One more mail."), std::string::npos);

    // The services run on the ports the settings name.
    std::string web = settings.webPersonalBaseUrl + "/";
    EXPECT_EQ(FetchUrl(web).status, 200);

    ASSERT_EQ(Run("stop"), 0) << m_output;
    m_started = false;
    EXPECT_EQ(FetchUrl(web).status, 0) << "the services are gone";
    auto after = std::make_shared<LatestTenMail>(LatestTenMailConfig::FromSettings(settings));
    EXPECT_NE(after->Init(kelvo->address, "", kelvo->password), 0) << "Dovecot is gone";
    ASSERT_EQ(Run("status"), 0);
    EXPECT_NE(m_output.find("demo Dovecot:  stopped"), std::string::npos) << m_output;
}

}  // namespace norvane::test
