// The session controller against a POP3 server that can be held at a
// chosen point: the sign-in off the window thread, a log-out or an exit
// while a check runs, and a second login after it.

#include "app/AdvanceDlg.h"
#include "app/AppMessages.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/FakePop3.h"
#include "ui/NewsDlg.h"
#include "ui/NewsFormat.h"
#include "ui/PopNewMailDlg.h"
#include "ui/PopRemindDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <sqlite3.h>

namespace norvane::test {
namespace {

class SessionTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(SharedFakePop3().Listening());
        SharedFakePop3().Reset();
        m_settings = BaseSettings();
        m_settings.pop3Port = SharedFakePop3().Port();
    }
    void TearDown() override
    {
        SharedFakePop3().Release();
        AppTest::TearDown();
    }

    FakePop3& Pop3() { return SharedFakePop3(); }

    void TypeLogin(CNorvaneClientDlg& w, const char* account, const char* password)
    {
        w.AccountBox()->setEditText(QString::fromUtf8(account));
        w.PasswordBox()->setText(QString::fromUtf8(password));
    }

    // Subjects of the batch stored in mail_info_table, in order.
    static std::vector<std::string> StoredSubjects()
    {
        std::vector<std::string> subjects;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(DatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "select subject from mail_info_table order by rowid", -1, &st, nullptr) ==
                SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW)
                    subjects.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return subjects;
    }

    Settings m_settings;
};

TEST_F(SessionTest, SignInRunsOffTheWindowThreadAndAdmitsNoSecondLogin)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    w.ShowAtStart();
    const int before = Pop3().Connections();
    Pop3().holdGreeting = true;
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    w.OnCommand(IDC_LOGIN);

    // The window keeps running its loop and shows its logging-in state.
    EXPECT_TRUE(w.IsSignInRunning());
    EXPECT_TRUE(w.IsLoginRunning());
    ASSERT_TRUE(WaitUntil([&] { return Pop3().Connections() == before + 1; }, 5000));
    Pump(200);
    EXPECT_TRUE(w.StatusLabel()->isVisible());
    EXPECT_FALSE(w.AccountBox()->isVisible());
    EXPECT_FALSE(w.IsLoggedIn());
    // Enter again meanwhile starts nothing.
    w.OnCommand(IDOK_ENTER);
    Pump(200);
    EXPECT_EQ(Pop3().Connections(), before + 1);

    Pop3().Release();
    ASSERT_TRUE(WaitUntil([&] { return w.IsLoggedIn() != 0; }));
    EXPECT_EQ(w.LastLoginResult(), 0);
    EXPECT_EQ(w.MailboxKind(), 1);
    EXPECT_EQ(w.Current().popServer, "127.0.0.1");
    EXPECT_EQ(w.TimerPeriod(kTimerConnect), kConnectMs);
    EXPECT_EQ(w.TimerPeriod(kTimerPollMail), kPollMailMs);
    // The login window goes once the first check has reported.
    ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }));
    EXPECT_TRUE(w.NewMailDlg()->isVisible());
    ASSERT_EQ(w.PopupMails().size(), 3u);
    EXPECT_EQ(w.PopupMails()[0].subject, "Mail number 3");
    EXPECT_EQ(w.PopupMails()[0].messageid, "uid-3");
}

TEST_F(SessionTest, LogoutDuringARunningCheckDropsItsResultAndSwitchesAutoLoginOff)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    w.ShowAtStart();
    Pop3().holdStat = true;
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    w.AutoLoginBox()->click();
    w.OnCommand(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return w.IsLoggedIn() != 0; }));
    EXPECT_EQ(LoadStored(m_settings, "alice@kelvo.test").autoLogin, 1);
    ASSERT_TRUE(WaitUntil([&] { return Pop3().StatsSeen() >= 1; }));
    ASSERT_TRUE(w.IsCheckRunning());

    w.OnCommand(ID_LOGOUT);
    EXPECT_FALSE(w.IsLoggedIn());
    EXPECT_FALSE(w.IsCheckRunning());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.AccountBox()->isVisible());
    EXPECT_TRUE(w.AccountBox()->currentText().isEmpty());
    EXPECT_EQ(w.TrayTip(), QString("NorvanePC"));
    EXPECT_FALSE(w.TrayIsColoured());
    EXPECT_FALSE(w.IsTimerActive(kTimerConnect));
    const StoredAccount stored = LoadStored(m_settings, "alice@kelvo.test");
    EXPECT_TRUE(stored.found);
    EXPECT_EQ(stored.autoLogin, 0);

    // The check of the ended session finishes now; nothing of it shows.
    Pop3().Release();
    ASSERT_TRUE(WaitUntil([&] { return Pop3().StatsAnswered() >= 1; }));
    EXPECT_FALSE(WaitUntil([&] { return w.NewMailDlg()->isVisible() || !w.isVisible(); }, 1500));
    EXPECT_TRUE(w.PopupMails().empty());

    // The next session signs in; the ended check stored the count, so only
    // a mail that arrives later is announced.
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    w.OnCommand(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return w.IsLoggedIn() != 0; }));
    ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }));
    EXPECT_FALSE(w.NewMailDlg()->isVisible());
    Pop3().messages = 4;
    w.TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return w.NewMailDlg()->isVisible(); }));
    ASSERT_EQ(w.PopupMails().size(), 4u);
    EXPECT_EQ(w.PopupMails()[0].subject, "Mail number 4");
}

TEST_F(SessionTest, TrayCheckRightAfterACheckAnnouncesAgain)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    w.OnCommand(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return w.NewMailDlg()->isVisible(); }));
    PopNewMailDlg* popup = w.NewMailDlg();
    for (int round = 0; round < 3; ++round) {
        // At once, while the last check's thread may still be returning:
        // the check the user asked for fetches although nothing is new.
        ASSERT_FALSE(w.IsCheckRunning());
        popup->m_nCurrent = 2;
        w.OnCommand(ID_CHECKMAIL);
        ASSERT_TRUE(WaitUntil([&] { return popup->m_nCurrent == 1 && !w.IsCheckRunning(); })) << round;
        EXPECT_EQ(w.PopupMails().size(), 3u);
    }
    // A timer tick with nothing new announces nothing.
    popup->m_nCurrent = 2;
    const int stats = Pop3().StatsAnswered();
    w.TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return Pop3().StatsAnswered() > stats && !w.IsCheckRunning(); }));
    EXPECT_EQ(popup->m_nCurrent, 2);
}

TEST_F(SessionTest, ACheckThatLosesItsConnectionAnnouncesAndStoresNothing)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    w.OnCommand(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return w.NewMailDlg()->isVisible(); }));
    const std::vector<std::string> firstBatch = {"Mail number 3", "Mail number 2", "Mail number 1"};
    EXPECT_EQ(StoredSubjects(), firstBatch);

    // Two new mails; the connection drops in the second RETR.
    PopNewMailDlg* popup = w.NewMailDlg();
    popup->m_nCurrent = 2;
    Pop3().messages = 5;
    Pop3().cutRetr = 4;
    const int stats = Pop3().StatsAnswered();
    w.TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return Pop3().StatsAnswered() > stats && !w.IsCheckRunning(); }));
    Pump(200);
    EXPECT_EQ(popup->m_nCurrent, 2) << "nothing announced";
    ASSERT_EQ(w.PopupMails().size(), 3u);
    EXPECT_EQ(w.PopupMails()[0].subject, "Mail number 3");
    EXPECT_EQ(StoredSubjects(), firstBatch) << "the stored batch is not overwritten";

    // The next check that gets through announces them.
    Pop3().cutRetr = 0;
    w.TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return popup->m_nCurrent == 1 && !w.IsCheckRunning(); }));
    ASSERT_EQ(w.PopupMails().size(), 5u);
    EXPECT_EQ(w.PopupMails()[0].subject, "Mail number 5");
    EXPECT_EQ(w.PopupMails()[0].frommail, "sender5@mail.test");
    EXPECT_EQ(StoredSubjects().size(), 5u);
}

TEST_F(SessionTest, ExitDuringARunningCheckEndsCleanly)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    Pop3().holdStat = true;
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    w.OnCommand(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return Pop3().StatsSeen() >= 1; }));
    w.OnCommand(ID_EXIT);
    EXPECT_TRUE(w.IsEnded());
    EXPECT_FALSE(w.Tray()->IsAdded());
    Pop3().Release();
    // The window's destruction waits for the check, whose report is dropped.
    m_window.reset();
    EXPECT_GE(Pop3().StatsAnswered(), 1);
}

// A news popup retracted into the edge takes the next article whole: its
// title, text and link together, never beside the old ones.
TEST_F(SessionTest, RetractedNewsPopupTakesTheNextArticleWhole)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    w.ShowAtStart();
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    w.OnCommand(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return w.IsLoggedIn() != 0; }));
    auto store = [&](const char* title, const char* summary, const char* link) {
        NewsItem& news = w.News();
        news.lock.acquire();
        news.title = title;
        news.summary = summary;
        news.linkUrl = link;
        news.picturePath.clear();
        news.noPicture = 1;
        news.lock.release();
    };
    NewsDlg* popup = w.NewsPopup();
    store("第一条新闻", "旧的正文", "http://news.test/1");
    w.SendMessage(WM_NEWSREADY);
    ASSERT_TRUE(WaitUntil([&] { return popup->isVisible(); }, 5000));
    popup->FinishAnimation();
    popup->SlideToEdge();
    for (int i = 0; i < 100 && !popup->m_bSlideDone; ++i) popup->TriggerTimer(PopBaseDlg::kSlideTimerId);
    ASSERT_EQ(popup->m_bDocked, 1);

    store("第二条新闻", "新的正文", "http://news.test/2");
    w.SendMessage(WM_NEWSREADY);
    NewsSnapshot second;
    second.title = "第二条新闻";
    second.summary = "新的正文";
    const NewsTexts texts = FormatNewsTexts(second);
    EXPECT_EQ(popup->ControlText(NewsDlg::kIdTitle), texts.title);
    EXPECT_EQ(popup->ControlText(NewsDlg::kIdText), texts.text);
    EXPECT_EQ(popup->m_strLink, QStringLiteral("http://news.test/2"));
    EXPECT_EQ(popup->m_bAutoHideArmed, 1) << "slid out again for the new article";
}

// A page that no program can open is told with a reminder.
TEST_F(SessionTest, APageThatCannotBeOpenedIsTold)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    w.ShowAtStart();
    SetUrlOpenHook({});
    SetBrowserOpeners({{QStringLiteral("/nonexistent/norvane-opener"), {}}});
    w.OnCommand(ID_REG_KELVO);
    EXPECT_TRUE(WaitUntil([&] { return w.LastReminderText() == "无法打开浏览器"; }, 5000));
    EXPECT_TRUE(w.RemindDlg()->isVisible());
    SetBrowserOpeners({});
}

TEST_F(SessionTest, RefusedPasswordOpensTheAdvancedPanel)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    w.ShowAtStart();
    TypeLogin(w, "alice@kelvo.test", "wrong");
    w.OnCommand(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return !w.IsSignInRunning(); }));
    EXPECT_EQ(w.LastLoginResult(), 3);
    EXPECT_EQ(w.LastReminderText(), "  账号或密码有误,同时请确认您的pop收件服务器地址是否正确？");
    EXPECT_TRUE(WaitUntil([&] { return w.Advance()->isVisible(); }, 3000));
    EXPECT_FALSE(w.IsLoggedIn());
    EXPECT_FALSE(w.IsLoginRunning());
    EXPECT_TRUE(w.AccountBox()->isVisible());
    EXPECT_FALSE(w.TrayIsColoured());
    EXPECT_FALSE(LoadStored(m_settings, "alice@kelvo.test").found);
}

}  // namespace
}  // namespace norvane::test
