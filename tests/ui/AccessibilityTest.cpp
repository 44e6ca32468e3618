// The popups and the SMS windows with the keyboard and a screen reader:
// every control a user acts on is in the accessibility tree with a role and
// a name and is reached with Tab; Esc, Enter and the page keys do what the
// mouse does.

#include "tests/ui/AccessibilityAudit.h"
#include "tests/ui/SmsTestSupport.h"
#include "ui/CupgradeDlg.h"
#include "ui/NewsDlg.h"
#include "ui/PopNewMailDlg.h"
#include "ui/PopRemindDlg.h"
#include "ui/VerifyDlg.h"
#include "ui/WriteMessageDlg.h"

#include <QAccessibleActionInterface>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <functional>
#include <memory>

namespace norvane::test {
namespace {

MailSummary Mail(int n)
{
    MailSummary m;
    m.frommail = "sender" + std::to_string(n) + "@kelvo.example";
    m.frommailname = "发件人" + std::to_string(n);
    m.date = "2024-05-0" + std::to_string(n) + " 09:30";
    m.subject = "第" + std::to_string(n) + "封邮件";
    m.mailbody = "正文 " + std::to_string(n);
    m.messageid = "UIDL-" + std::to_string(n);
    return m;
}

// Sends the key to the window's handle, as a real keypress arrives, so it goes to whichever widget
// holds the focus and through the window's own key handling, rather than to one chosen widget.
void Press(QWidget* window, Qt::Key key)
{
    QTest::keyClick(window->windowHandle(), key);
}

// Tab until `target` holds the focus; false when Tab never gets there.
bool TabTo(QWidget* window, QWidget* target)
{
    for (int i = 0; i < 20 && window->focusWidget() != target; ++i)
        Press(window, Qt::Key_Tab);
    return window->focusWidget() == target;
}

// Popups live in `m_windows` and are destroyed in TearDown; SMS windows are created with plain
// `new` and followed through `QPointer`, so one the owner has already deleted reads as null.
class AccessibilityTest : public SmsWindowTest {
protected:
    void SetUp() override
    {
        SmsWindowTest::SetUp();
        // The popups' own skin, as they are shipped.
        if (const char* source = std::getenv("NORVANE_SOURCE_DIR"))
            SetSkinRoot(std::string(source) + "/res");
    }
    void TearDown() override
    {
        // The popups are destroyed before the base class's TearDown runs; deleting a null
        // `QPointer`'s data does nothing, so windows already gone are skipped.
        m_windows.clear();
        for (const QPointer<WriteMessageDlg>& w : m_smsWindows)
            delete w.data();
        SmsWindowTest::TearDown();
    }

    template <class Popup>
    Popup* Keep(std::unique_ptr<Popup> popup)
    {
        // The raw pointer is taken before ownership moves into `m_windows` and stays valid until
        // TearDown clears it.
        Popup* raw = popup.get();
        m_windows.push_back(std::unique_ptr<QWidget>(popup.release()));
        return raw;
    }

    // A popup as the owner shows it: placed and faded in.
    static void ShowCorner(PopBaseDlg& popup)
    {
        // `FinishAnimation` jumps the fade to its end, so visibility and geometry are final before
        // the exposure wait; a failed ASSERT here only leaves this helper, and the caller goes on.
        popup.PlaceInSlot(ScreenHeight() / 2, false);
        ASSERT_TRUE(popup.ShowPopup(0, kAwBlend));
        popup.FinishAnimation();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    }

    PopNewMailDlg* NewMailPopup(int mails)
    {
        auto* popup = Keep(std::make_unique<PopNewMailDlg>(m_settings, nullptr, &m_owner));
        EXPECT_TRUE(popup->Create());
        // Mail i carries i in every field, so page p shows the subject "第p封邮件" that the page tests
        // compare against.
        for (int i = 1; i <= mails; ++i)
            popup->m_mails.push_back(Mail(i));
        // Total and current page are set by hand, then page 1 is drawn from the stored list, so
        // every new-mail popup starts on page 1.
        popup->m_nTotal = mails;
        popup->m_nCurrent = 1;
        popup->ShowPage(1, mails, popup->m_mails);
        ShowCorner(*popup);
        return popup;
    }
    NewsDlg* NewsPopup()
    {
        auto* popup = Keep(std::make_unique<NewsDlg>(nullptr, &m_owner));
        EXPECT_TRUE(popup->Create());
        popup->SetNoPicture(true);
        popup->SetNews(QStringLiteral("今日新闻"), QStringLiteral("正文预览：摘要..."), "",
                       "http://news.example/a/1");
        ShowCorner(*popup);
        return popup;
    }
    PopRemindDlg* RemindPopup()
    {
        auto* popup = Keep(std::make_unique<PopRemindDlg>(nullptr, &m_owner));
        EXPECT_TRUE(popup->Create());
        popup->SetReminder(QStringLiteral("登录错误提醒"), QStringLiteral("  请输入账号"));
        ShowCorner(*popup);
        return popup;
    }
    CupgradeDlg* UpgradePopup()
    {
        auto* popup = Keep(std::make_unique<CupgradeDlg>(nullptr, &m_owner));
        EXPECT_TRUE(popup->Create());
        popup->SetUpgradeTexts(QStringLiteral("您好！有新版本"), QStringLiteral("有新的升级包，点击确认即可马上安装..."));
        ShowCorner(*popup);
        return popup;
    }
    WriteMessageDlg* SmsWindow()
    {
        auto* dlg = new WriteMessageDlg(m_settings, "bob@kelvo.example", &m_owner);
        // The owner is pointed at the window as well as owning its close request; `m_smsWindows`
        // keeps a guarded pointer for TearDown.
        m_owner.smsWindow = dlg;
        m_smsWindows.push_back(dlg);
        dlg->Create();
        dlg->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg));
        return dlg;
    }
    VerifyDlg* VerifyWindow()
    {
        auto* dlg = new VerifyDlg(Endpoints(), Keys(), "bob@kelvo.example", m_owner.Handle());
        // Qt deletes the dialog itself when it closes, which is why it is kept in no list and the
        // verification test watches it with a `QPointer`.
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->Open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg));
        return dlg;
    }

    std::vector<std::unique_ptr<QWidget>> m_windows;
    std::vector<QPointer<WriteMessageDlg>> m_smsWindows;  // the owner deletes them on a close request
};

TEST_F(AccessibilityTest, EveryControlHasARoleANameAndIsReachedWithTab)
{
    struct Row {
        const char* window;
        // Links are passed to the audit explicitly because `ActionableControls` finds them by no
        // widget type of its own.
        std::function<std::pair<QWidget*, std::vector<QWidget*>>()> open;  // the window and its text links
    };
    const Row rows[] = {
        {"new-mail popup",
         [this] {
             PopNewMailDlg* p = NewMailPopup(3);
             return std::pair<QWidget*, std::vector<QWidget*>>{
                 p, {p->Control(PopNewMailDlg::kIdSubject), p->Control(PopNewMailDlg::kIdPrev),
                     p->Control(PopNewMailDlg::kIdNext)}};
         }},
        {"news popup",
         [this] {
             NewsDlg* p = NewsPopup();
             return std::pair<QWidget*, std::vector<QWidget*>>{
                 p, {p->Control(NewsDlg::kIdTitle), p->Control(NewsDlg::kIdLink)}};
         }},
        {"reminder popup", [this] { return std::pair<QWidget*, std::vector<QWidget*>>{RemindPopup(), {}}; }},
        {"upgrade popup", [this] { return std::pair<QWidget*, std::vector<QWidget*>>{UpgradePopup(), {}}; }},
        {"SMS window", [this] { return std::pair<QWidget*, std::vector<QWidget*>>{SmsWindow(), {}}; }},
        {"verification dialog", [this] { return std::pair<QWidget*, std::vector<QWidget*>>{VerifyWindow(), {}}; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.window);
        // Each window is opened only when its row comes round; an ASSERT failure on one ends the
        // whole test, not only that row.
        auto [window, links] = row.open();
        ASSERT_NE(window, nullptr);
        const std::vector<QWidget*> controls = ActionableControls(window, links);
        // A window with no actionable controls would pass the audit with nothing checked, so an
        // empty list fails here first.
        EXPECT_FALSE(controls.empty());
        const std::vector<std::string> problems = AuditWindow(window, links);
        EXPECT_TRUE(problems.empty()) << JoinLines(problems);
        // Each window is hidden before the next opens but stays alive until TearDown.
        window->hide();
    }
}

TEST_F(AccessibilityTest, ImageButtonsAreNamedByWhatTheyDo)
{
    // All four windows are open at once; each named button is looked up in its own window.
    WriteMessageDlg* sms = SmsWindow();
    VerifyDlg* verify = VerifyWindow();
    PopRemindDlg* remind = RemindPopup();
    CupgradeDlg* upgrade = UpgradePopup();
    const struct {
        QWidget* window;
        const char* object;
        const char* name;
    } cases[] = {
        {sms, "minimizeButton", "最小化"}, {sms, "closeButton", "关闭"},  {sms, "sendButton", "发送"},
        {sms, "cancelButton", "取消"},     {verify, "okButton", "确定"},  {verify, "closeButton", "关闭"},
        {remind, "hideButton", "隐藏"},    {upgrade, "okButton", "确定"},
    };
    for (const auto& c : cases) {
        // `findChild` matches both the object name and the image-button type, so a null result
        // means either one differs.
        auto* button = c.window->findChild<CTransparentBitmapButton*>(c.object);
        ASSERT_NE(button, nullptr) << c.object;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Button) << c.object;
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(c.name)) << c.object;
        // The accessible name and the tooltip must both equal the expected text.
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(c.name)) << c.object;
        ASSERT_NE(iface->actionInterface(), nullptr);
        EXPECT_TRUE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
}

TEST_F(AccessibilityTest, NewMailPopupTurnsItsPagesFromTheKeyboard)
{
    PopNewMailDlg* popup = NewMailPopup(3);
    const struct {
        Qt::Key key;
        int page;
    } steps[] = {
        {Qt::Key_Right, 2}, {Qt::Key_PageDown, 3}, {Qt::Key_Right, 3},   // never past the last
        {Qt::Key_Left, 2},  {Qt::Key_PageUp, 1},   {Qt::Key_PageUp, 1},  // never before the first
    };
    for (const auto& s : steps) {
        Press(popup, s.key);
        EXPECT_EQ(popup->m_nCurrent, s.page) << s.key;
        EXPECT_EQ(popup->ControlText(PopNewMailDlg::kIdIndex), QString::number(s.page)) << s.key;
        EXPECT_EQ(popup->ControlText(PopNewMailDlg::kIdSubject),
                  QString::fromStdString("第" + std::to_string(s.page) + "封邮件"))
            << s.key;
    }

    QWidget* subject = popup->Control(PopNewMailDlg::kIdSubject);
    QWidget* prev = popup->Control(PopNewMailDlg::kIdPrev);
    QWidget* next = popup->Control(PopNewMailDlg::kIdNext);
    // With the subject focused, the cycle starts after it: prev, next, the hide strip, then the
    // subject; the next Tab lands on prev again, which ends `TabCycle`.
    subject->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(TabCycle(popup), (std::vector<QWidget*>{prev, next, &popup->m_hideBtn, subject}));

    // The page keys also work while a link holds the focus, and Enter or
    // Space on a link does what its click does.
    ASSERT_TRUE(TabTo(popup, popup->Control(PopNewMailDlg::kIdNext)));
    // After the page steps the popup is on page 1: Right with the next link focused gives 2,
    // Return on next gives 3, and Space on prev gives 2.
    Press(popup, Qt::Key_Right);
    EXPECT_EQ(popup->m_nCurrent, 2);
    Press(popup, Qt::Key_Return);
    EXPECT_EQ(popup->m_nCurrent, 3);
    ASSERT_TRUE(TabTo(popup, popup->Control(PopNewMailDlg::kIdPrev)));
    Press(popup, Qt::Key_Space);
    EXPECT_EQ(popup->m_nCurrent, 2);
    // Turning pages from the links must leave the popup showing.
    EXPECT_TRUE(popup->isVisible());
}

TEST_F(AccessibilityTest, EnterOnTheSubjectOpensTheMailAndHidesThePopup)
{
    // As a click does: the owner is asked to open the shown mail, page 2.
    PopNewMailDlg* popup = NewMailPopup(2);
    // Two mails: Right moves to page 2 before the subject is activated.
    Press(popup, Qt::Key_Right);
    ASSERT_TRUE(TabTo(popup, popup->Control(PopNewMailDlg::kIdSubject)));
    Press(popup, Qt::Key_Return);
    // Exactly one open-mailbox message of any kind, and exactly one whose parameter is page 2, so
    // no second open with another page slips through.
    EXPECT_EQ(std::count_if(m_owner.received.begin(), m_owner.received.end(),
                            [](const auto& m) { return m.first == WM_OPENMAILBOX; }),
              1);
    EXPECT_EQ(std::count(m_owner.received.begin(), m_owner.received.end(),
                         std::pair<unsigned, WParam>{WM_OPENMAILBOX, 2}),
              1);
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(AccessibilityTest, EscapeHidesEveryPopupAsTheHideStripDoes)
{
    const std::function<PopBaseDlg*()> open[] = {
        [this] { return NewMailPopup(1); },
        [this] { return NewsPopup(); },
        [this] { return RemindPopup(); },
        [this] { return UpgradePopup(); },
    };
    for (const auto& o : open) {
        PopBaseDlg* popup = o();
        SCOPED_TRACE(popup->metaObject()->className());
        // The popup is moved to y 200 before Esc; the saved top checked below must come back as
        // that 200.
        popup->move(popup->x(), 200);
        Press(popup, Qt::Key_Escape);
        EXPECT_EQ(popup->LastAnimation().flags, PopBaseDlg::kHideFlags);
        popup->FinishAnimation();
        EXPECT_FALSE(popup->isVisible());
        EXPECT_EQ(popup->m_nSavedTop, 200) << "the next showing comes back where it was";
        // After a hide by Esc the popup must not be left set to hide itself again.
        EXPECT_EQ(popup->m_bAutoHideArmed, 0);
    }
}

TEST_F(AccessibilityTest, UpgradePopupTakesEnterAndSpaceForItsOkButton)
{
    CupgradeDlg* popup = UpgradePopup();
    // Counts, across the whole test, the owner's install messages with parameter 0; the count only
    // rises.
    auto installs = [this] {
        return std::count(m_owner.received.begin(), m_owner.received.end(),
                          std::pair<unsigned, WParam>{WM_INSTALLUPGRADE, 0});
    };
    // Activated, the popup gives the focus to its OK button, not to the
    // hide strip: Enter installs, and so does Space.
    popup->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(popup));
    EXPECT_EQ(popup->focusWidget(), &popup->m_btnOk);
    Press(popup, Qt::Key_Return);
    // Pending events are run before counting.
    QCoreApplication::processEvents();
    EXPECT_EQ(installs(), 1);
    Press(popup, Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_EQ(installs(), 2);
    // Enter that reaches the popup itself is the OK button too.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // `sendEvent` hands the key to the popup directly and synchronously, bypassing the focus
    // widget, so the count is checked with no `processEvents`.
    QCoreApplication::sendEvent(popup, &enter);
    EXPECT_EQ(installs(), 3);
    EXPECT_TRUE(popup->isVisible());

    // Starting on OK, Tab reaches the hide strip, then OK, then the hide strip again, which stops
    // the cycle; so the focus ends on the hide strip, as the next ASSERT needs.
    EXPECT_EQ(TabCycle(popup), (std::vector<QWidget*>{&popup->m_hideBtn, &popup->m_btnOk}));
    // Space on the hide strip hides the popup.
    ASSERT_EQ(popup->focusWidget(), &popup->m_hideBtn);
    Press(popup, Qt::Key_Space);
    QCoreApplication::processEvents();
    popup->FinishAnimation();
    EXPECT_FALSE(popup->isVisible());
    // Hiding through the strip adds no install: the count stays at 3.
    EXPECT_EQ(installs(), 3);
}

TEST_F(AccessibilityTest, SmsWindowSendsOnEnterAndClosesOnEscape)
{
    WriteMessageDlg* dlg = SmsWindow();
    auto* number = dlg->findChild<QLineEdit*>("number");
    auto* body = dlg->findChild<QPlainTextEdit*>("body");
    ASSERT_TRUE(number && body);

    // Enter in the message box is a new line, not a send.
    body->setFocus();
    QTest::keyClicks(body, QStringLiteral("hello"));
    // Keys go straight to the widget here, not through the window as `Press` sends them.
    QTest::keyClick(body, Qt::Key_Return);
    EXPECT_EQ(body->toPlainText(), QStringLiteral("hello\n"));
    EXPECT_TRUE(m_owner.ResultCodes().empty());

    // Enter in the number box sends: a short number is refused as by 发送.
    number->setFocus();
    // A seven-digit number is too short; it must be refused with `kSmsBadNumber`, and no request
    // may reach the send path.
    QTest::keyClicks(number, QStringLiteral("1380013"));
    QTest::keyClick(number, Qt::Key_Return);
    EXPECT_EQ(m_owner.ResultCodes(), std::vector<int>{kSmsBadNumber});
    EXPECT_TRUE(RequestsTo(kSendPath).empty());

    QTest::keyClick(number, Qt::Key_Escape);
    // Esc in the number box must give the owner exactly one close request.
    EXPECT_EQ(m_owner.CloseRequests(), 1);
}

TEST_F(AccessibilityTest, VerificationDialogTabsThroughCodeOkAndClose)
{
    VerifyDlg* dlg = VerifyWindow();
    auto* code = dlg->findChild<QLineEdit*>("codeEdit");
    auto* ok = dlg->findChild<QWidget*>("okButton");
    auto* close = dlg->findChild<QWidget*>("closeButton");
    ASSERT_TRUE(code && ok && close);
    // The dialog opens with the focus in the code box; two Tabs reach OK and then close.
    EXPECT_EQ(dlg->focusWidget(), code);
    Press(dlg, Qt::Key_Tab);
    EXPECT_EQ(dlg->focusWidget(), ok);
    Press(dlg, Qt::Key_Tab);
    EXPECT_EQ(dlg->focusWidget(), close);
    // Enter on the close button is the close button, not a check.
    QPointer<VerifyDlg> guard(dlg);
    Press(dlg, Qt::Key_Return);
    // The guard covers the dialog being deleted on close; the wait ends when it is gone or reports
    // that it has ended, and neither a check request nor a result code may follow.
    ASSERT_TRUE(SpinUntil([&] { return !guard || guard->IsEnded(); }));
    EXPECT_TRUE(RequestsTo(kVerifyPath).empty());
    EXPECT_TRUE(m_owner.ResultCodes().empty());
}

}  // namespace
}  // namespace norvane::test
