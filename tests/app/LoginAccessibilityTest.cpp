// The login window and its advanced panel with the keyboard and a screen
// reader: every control has a role and a name and is reached with Tab, the
// links and image buttons act on Enter and Space, Enter in the panel signs
// in and Esc there hands the keyboard back to the login window.

#include "app/AdvanceDlg.h"
#include "app/AppMessages.h"
#include "tests/app/AppTestSupport.h"
#include "tests/ui/AccessibilityAudit.h"
#include "ui/PopRemindDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

namespace norvane::test {
namespace {

class LoginAccessibilityTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        m_settings = FakePop3Settings();
    }

    CNorvaneClientDlg& ShowLogin()
    {
        CNorvaneClientDlg& w = MakeWindow(m_settings);
        App().ShowAtStart();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }

    static void Press(QWidget* window, Qt::Key key) { QTest::keyClick(window->windowHandle(), key); }

    static bool TabTo(QWidget* window, QWidget* target)
    {
        for (int i = 0; i < 20 && window->focusWidget() != target; ++i)
            Press(window, Qt::Key_Tab);
        return window->focusWidget() == target;
    }

    Settings m_settings;
};

TEST_F(LoginAccessibilityTest, EveryControlHasARoleANameAndIsReachedWithTab)
{
    CNorvaneClientDlg& w = ShowLogin();
    const struct {
        const char* window;
        std::function<QWidget*()> open;
        std::vector<const char*> links;
    } rows[] = {
        {"login window", [&w] { return &w; }, {"registerLink", "advanceLink"}},
        {"advanced panel",
         [&w] {
             w.OnAdvanceToggle();
             w.Advance()->activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(w.Advance()));
             return w.Advance();
         },
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.window);
        QWidget* window = row.open();
        ASSERT_TRUE(window->isVisible());
        std::vector<QWidget*> links;
        for (const char* name : row.links) {
            links.push_back(window->findChild<QLabel*>(name));
            ASSERT_NE(links.back(), nullptr) << name;
        }
        EXPECT_FALSE(ActionableControls(window, links).empty());
        const std::vector<std::string> problems = AuditWindow(window, links);
        EXPECT_TRUE(problems.empty()) << JoinLines(problems);
    }
}

TEST_F(LoginAccessibilityTest, TabGoesFromTheAccountDownTheWindowAndTheButtonsSayWhatTheyDo)
{
    CNorvaneClientDlg& w = ShowLogin();
    const struct {
        const char* object;
        const char* name;
    } buttons[] = {
        {"loginButton", "登录"}, {"downListButton", "账号列表"}, {"minimizeButton", "最小化"}, {"closeButton", "关闭"}};
    for (const auto& b : buttons) {
        auto* button = w.findChild<QWidget*>(b.object);
        ASSERT_NE(button, nullptr) << b.object;
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), QString::fromUtf8(b.name));
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(b.name));
    }

    w.AccountBox()->setFocus(Qt::TabFocusReason);
    const std::vector<QWidget*> expected = {
        w.findChild<QWidget*>("downListButton"), w.PasswordBox(), w.SavePwdBox(), w.AutoLoginBox(),
        w.findChild<QWidget*>("loginButton"),    w.findChild<QWidget*>("registerLink"),
        w.findChild<QWidget*>("advanceLink"),    w.findChild<QWidget*>("minimizeButton"),
        w.findChild<QWidget*>("closeButton")};
    for (size_t i = 0; i < expected.size(); ++i) {
        Press(&w, Qt::Key_Tab);
        EXPECT_EQ(w.focusWidget(), expected[i]) << "stop " << i + 1 << ": " << Describe(w.focusWidget());
    }
    Press(&w, Qt::Key_Tab);
    EXPECT_TRUE(w.focusWidget() == w.AccountBox() || w.focusWidget() == w.AccountBox()->lineEdit())
        << "round to the account box, not " << Describe(w.focusWidget());
}

TEST_F(LoginAccessibilityTest, LinksAndTheLoginButtonWorkFromTheKeyboard)
{
    CNorvaneClientDlg& w = ShowLogin();

    // 高级 with Enter opens the panel, with Space closes it again.
    auto* advance = w.findChild<QLabel*>("advanceLink");
    ASSERT_TRUE(TabTo(&w, advance));
    Press(&w, Qt::Key_Return);
    EXPECT_TRUE(w.Advance()->isVisible());
    EXPECT_EQ(w.IsAdvanceShown(), 1);
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    Press(&w, Qt::Key_Space);
    EXPECT_FALSE(w.Advance()->isVisible());
    EXPECT_EQ(w.IsAdvanceShown(), 0);

    // 新用户注册 opens its menu under the link.
    auto* reg = w.findChild<QLabel*>("registerLink");
    ASSERT_TRUE(TabTo(&w, reg));
    Press(&w, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return w.RegisterMenu()->isVisible(); }, 5000));
    EXPECT_EQ(w.RegisterMenu()->pos(), reg->mapToGlobal(QPoint(0, reg->height())));
    w.RegisterMenu()->hide();

    // Space on 登录 signs in as a click does: here refused, nothing typed.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(TabTo(&w, w.findChild<QWidget*>("loginButton")));
    QTest::keyPress(w.windowHandle(), Qt::Key_Space);
    QTest::keyRelease(w.windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(WaitUntil([&] { return Popups().LastReminderText() == "  请输入账号"; }, 5000));
}

TEST_F(LoginAccessibilityTest, EnterInThePanelSignsInAndEscapeReturnsToTheLoginWindow)
{
    CNorvaneClientDlg& w = ShowLogin();
    const int connections = SharedFakePop3().Connections();
    w.OnAdvanceToggle();
    AdvanceDlg* panel = w.Advance();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    panel->PopEdit()->setFocus();
    QTest::keyClicks(panel->PopEdit(), "pop.typed.example");

    // Escape: back to the login window; the panel and what was typed stay.
    Press(panel, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->PopServer(), "pop.typed.example");

    // Enter in a server box signs in with what the boxes hold; here the
    // account is missing, so the window says so and nothing is sent.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    Press(panel, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return Popups().LastReminderText() == "  请输入账号"; }, 5000));
    EXPECT_EQ(SharedFakePop3().Connections(), connections);
}

}  // namespace
}  // namespace norvane::test
