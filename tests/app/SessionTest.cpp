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
        m_settings = FakePop3Settings();
        ASSERT_TRUE(SharedFakePop3().Listening());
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
    App().ShowAtStart();
    const int before = Pop3().Connections();
    Pop3().holdGreeting = true;
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    Command(IDC_LOGIN);

    // The window keeps running its loop and shows its logging-in state.
    EXPECT_TRUE(w.ReasonLabel()->text().isEmpty());
    EXPECT_TRUE(Session().IsSignInRunning());
    EXPECT_TRUE(Session().IsLoginRunning());
    ASSERT_TRUE(WaitUntil([&] { return Pop3().Connections() == before + 1; }, 5000));
    Pump(200);
    EXPECT_TRUE(w.StatusLabel()->isVisible());
    EXPECT_FALSE(w.AccountBox()->isVisible());
    EXPECT_FALSE(Session().IsLoggedIn());
    // Enter again meanwhile starts nothing.
    Command(IDOK_ENTER);
    Pump(200);
    EXPECT_EQ(Pop3().Connections(), before + 1);

    Pop3().Release();
    ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; }));
    EXPECT_EQ(Session().LastLoginResult(), 0);
    EXPECT_EQ(Session().MailboxKind(), 1);
    EXPECT_EQ(Session().Current().popServer, "127.0.0.1");
    EXPECT_EQ(Session().Account(Session().User())->TimerPeriod(kTimerPollMail), kPollMailMs);
    // The login window goes once the first check has reported.
    ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }));
    EXPECT_FALSE(Session().IsTimerActive(kTimerConnect)) << "no blink between checks";
    EXPECT_TRUE(Popups().NewMailDlg()->isVisible());
    ASSERT_EQ(Session().PopupMails().size(), 3u);
    EXPECT_EQ(Session().PopupMails()[0].subject, "Mail number 3");
    EXPECT_EQ(Session().PopupMails()[0].messageid, "uid-3");
}

TEST_F(SessionTest, LogoutDuringARunningCheckDropsItsResultAndSwitchesAutoLoginOff)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    Pop3().holdStat = true;
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    w.AutoLoginBox()->click();
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; }));
    EXPECT_EQ(LoadStored(m_settings, "alice@kelvo.test").autoLogin, 1);
    ASSERT_TRUE(WaitUntil([&] { return Pop3().StatsSeen() >= 1; }));
    ASSERT_TRUE(Session().IsCheckRunning());

    Command(ID_LOGOUT);
    EXPECT_FALSE(Session().IsLoggedIn());
    EXPECT_FALSE(Session().IsCheckRunning());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.AccountBox()->isVisible());
    EXPECT_TRUE(w.AccountBox()->currentText().isEmpty());
    EXPECT_EQ(TrayTip(), QString("NorvanePC"));
    EXPECT_FALSE(Session().TrayIsColoured());
    EXPECT_FALSE(Session().IsTimerActive(kTimerConnect));
    const StoredAccount stored = LoadStored(m_settings, "alice@kelvo.test");
    EXPECT_TRUE(stored.found);
    EXPECT_EQ(stored.autoLogin, 0);

    // The check of the ended session finishes now; nothing of it shows.
    Pop3().Release();
    ASSERT_TRUE(WaitUntil([&] { return Pop3().StatsAnswered() >= 1; }));
    EXPECT_FALSE(WaitUntil([&] { return Popups().NewMailDlg()->isVisible() || !w.isVisible(); }, 1500));
    EXPECT_TRUE(Session().PopupMails().empty());

    // The next session signs in; the ended check stored the count, so only
    // a mail that arrives later is announced.
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; }));
    ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }));
    EXPECT_FALSE(Popups().NewMailDlg()->isVisible());
    Pop3().messages = 4;
    Session().TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return Popups().NewMailDlg()->isVisible(); }));
    ASSERT_EQ(Session().PopupMails().size(), 4u);
    EXPECT_EQ(Session().PopupMails()[0].subject, "Mail number 4");
}

TEST_F(SessionTest, TrayCheckRightAfterACheckAnnouncesAgain)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return Popups().NewMailDlg()->isVisible(); }));
    PopNewMailDlg* popup = Popups().NewMailDlg();
    for (int round = 0; round < 3; ++round) {
        // At once, while the last check's thread may still be returning:
        // the check the user asked for fetches although nothing is new.
        ASSERT_FALSE(Session().IsCheckRunning());
        popup->m_nCurrent = 2;
        Command(ID_CHECKMAIL);
        ASSERT_TRUE(WaitUntil([&] { return popup->m_nCurrent == 1 && !Session().IsCheckRunning(); })) << round;
        EXPECT_EQ(Session().PopupMails().size(), 3u);
    }
    // A timer tick with nothing new announces nothing.
    popup->m_nCurrent = 2;
    const int stats = Pop3().StatsAnswered();
    Session().TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return Pop3().StatsAnswered() > stats && !Session().IsCheckRunning(); }));
    EXPECT_EQ(popup->m_nCurrent, 2);
}

TEST_F(SessionTest, ACheckThatLosesItsConnectionAnnouncesAndStoresNothing)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return Popups().NewMailDlg()->isVisible(); }));
    const std::vector<std::string> firstBatch = {"Mail number 3", "Mail number 2", "Mail number 1"};
    EXPECT_EQ(StoredSubjects(), firstBatch);

    // Two new mails; the connection drops in the second RETR.
    PopNewMailDlg* popup = Popups().NewMailDlg();
    popup->m_nCurrent = 2;
    Pop3().messages = 5;
    Pop3().cutRetr = 4;
    const int stats = Pop3().StatsAnswered();
    Session().TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return Pop3().StatsAnswered() > stats && !Session().IsCheckRunning(); }));
    Pump(200);
    EXPECT_EQ(popup->m_nCurrent, 2) << "nothing announced";
    ASSERT_EQ(Session().PopupMails().size(), 3u);
    EXPECT_EQ(Session().PopupMails()[0].subject, "Mail number 3");
    EXPECT_EQ(StoredSubjects(), firstBatch) << "the stored batch is not overwritten";

    // The next check that gets through announces them.
    Pop3().cutRetr = 0;
    Session().TriggerTimer(kTimerPollMail);
    ASSERT_TRUE(WaitUntil([&] { return popup->m_nCurrent == 1 && !Session().IsCheckRunning(); }));
    ASSERT_EQ(Session().PopupMails().size(), 5u);
    EXPECT_EQ(Session().PopupMails()[0].subject, "Mail number 5");
    EXPECT_EQ(Session().PopupMails()[0].frommail, "sender5@mail.test");
    EXPECT_EQ(StoredSubjects().size(), 5u);
}

TEST_F(SessionTest, ExitDuringARunningCheckEndsCleanly)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    Pop3().holdStat = true;
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return Pop3().StatsSeen() >= 1; }));
    Command(ID_EXIT);
    EXPECT_TRUE(Session().IsEnded());
    EXPECT_FALSE(Tray()->IsAdded());
    Pop3().Release();
    // The window's destruction waits for the check, whose report is dropped.
    m_notifier.reset();
    EXPECT_GE(Pop3().StatsAnswered(), 1);
}

// A news popup retracted into the edge takes the next article whole: its
// title, text and link together, never beside the old ones.
TEST_F(SessionTest, RetractedNewsPopupTakesTheNextArticleWhole)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    TypeLogin(w, "alice@kelvo.test", FakePop3::kPassword);
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; }));
    auto store = [&](const char* title, const char* summary, const char* link) {
        NewsItem& news = Session().News();
        news.lock.acquire();
        news.title = title;
        news.summary = summary;
        news.linkUrl = link;
        news.picturePath.clear();
        news.noPicture = 1;
        news.lock.release();
    };
    NewsDlg* popup = Popups().NewsPopup();
    store("第一条新闻", "旧的正文", "http://news.test/1");
    Session().SendMessage(WM_NEWSREADY);
    ASSERT_TRUE(WaitUntil([&] { return popup->isVisible(); }, 5000));
    popup->FinishAnimation();
    popup->SlideToEdge();
    for (int i = 0; i < 100 && !popup->m_bSlideDone; ++i) popup->TriggerTimer(PopBaseDlg::kSlideTimerId);
    ASSERT_EQ(popup->m_bDocked, 1);

    store("第二条新闻", "新的正文", "http://news.test/2");
    Session().SendMessage(WM_NEWSREADY);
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
    MakeWindow(m_settings);
    App().ShowAtStart();
    SetUrlOpenHook({});
    SetBrowserOpeners({{QStringLiteral("/nonexistent/norvane-opener"), {}}});
    Command(ID_REG_KELVO);
    EXPECT_TRUE(WaitUntil([&] { return Popups().LastReminderText() == "  无法打开浏览器"; }, 5000));
    EXPECT_TRUE(Popups().RemindDlg()->isVisible());
    SetBrowserOpeners({});
}

TEST_F(SessionTest, RefusedPasswordOpensTheAdvancedPanel)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    TypeLogin(w, "alice@kelvo.test", "wrong");
    Command(IDC_LOGIN);
    ASSERT_TRUE(WaitUntil([&] { return !Session().IsSignInRunning(); }));
    EXPECT_EQ(Session().LastLoginResult(), 3);
    EXPECT_EQ(Popups().LastReminderText(), "  账号或密码有误,同时请确认您的pop收件服务器地址是否正确？");
    EXPECT_TRUE(WaitUntil([&] { return w.Advance()->isVisible(); }, 3000));
    // The reason stays in the window's status line (cut to its width, whole
    // in its tool tip) after the reminder has gone.
    EXPECT_EQ(w.ReasonLabel()->toolTip(), QString::fromUtf8(Popups().LastReminderText().c_str()).trimmed());
    EXPECT_FALSE(w.ReasonLabel()->text().isEmpty());
    EXPECT_FALSE(Session().IsLoggedIn());
    EXPECT_FALSE(Session().IsLoginRunning());
    EXPECT_TRUE(w.AccountBox()->isVisible());
    EXPECT_FALSE(Session().TrayIsColoured());
    EXPECT_FALSE(LoadStored(m_settings, "alice@kelvo.test").found);
}

}  // namespace
}  // namespace norvane::test
