// The Uninstaller's windows driven headlessly: texts, the confirm and refuse
// paths, the about box and the application object.

#include <functional>
#include <vector>

#include <QAction>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/ui/AccessibilityAudit.h"
#include "tests/uninstaller/TestSupport.h"
#include "uninstaller/AboutDlg.h"
#include "uninstaller/MessageBox.h"
#include "uninstaller/UninstallerApp.h"
#include "uninstaller/UninstallerDlg.h"

using namespace norvane::uninstaller;
using namespace uninstaller_test;

namespace {

const QString kPrompt = QStringLiteral("您好！您即将卸载Norvane，请确认是否卸载？");

// The same one-time pattern as before, with the uninstaller's own application object, which the
// widgets and QTest calls need.
CUninstallerApp& App()
{
    static int argc = 1;
    static char name[] = "test_uninstaller_dialog";
    static char* argv[] = {name, nullptr};
    static CUninstallerApp* app = new CUninstallerApp(argc, argv);
    return *app;
}

// One message box as the hook saw it, kept in the order shown.
struct ShownBox {
    QString title, text;
    QMessageBox::Icon icon;
};

// Runs `act` once the modal dialog of class T is up; reports whether it was.
template <class T>
class OnModal {
public:
    explicit OnModal(std::function<void(T*)> act) : m_act(std::move(act))
    {
        // exec() blocks the test, so a 10 ms timer polls from inside the modal loop; it stops
        // before act runs, so act runs once per OnModal. An OnModal must be made before the modal
        // dialog opens.
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget())) {
                m_timer.stop();
                m_seen = true;
                m_act(dlg);
            }
        });
        m_timer.start();
    }
    bool seen() const { return m_seen; }

private:
    std::function<void(T*)> m_act;
    QTimer m_timer;
    bool m_seen = false;
};

class UninstallerDlgTest : public ::testing::Test {
protected:
    // Each test gets a data directory with two files, an install folder with a script that writes
    // the marker, and a process list without the notifier; the hook records every box and answers
    // Ok, so no real box blocks.
    void SetUp() override
    {
        App();
        env.Set("APPDATA", (tmp / "appdata").string());
        env.Set("XDG_DATA_HOME", std::nullopt);
        env.Set("HOME", (tmp / "home").string());
        env.Set("XDG_CONFIG_HOME", (tmp / "config").string());
        WriteFile(tmp / "appdata/norvanedata/norvane.db", "db");
        WriteFile(tmp / "appdata/norvanedata/res/news_popup.jpg", "jpg");
        fs::create_directories(tmp / "install");
        fs::create_directories(tmp / "fakeproc");  // a process list without the notifier
        WriteUninstallScript(tmp / "install", tmp / "marker");
        places.procRoot = (tmp / "fakeproc").string();
        places.installDir = QString::fromStdString((tmp / "install").string());
        SetMessageBoxHook([this](const QString& title, const QString& text, QMessageBox::Icon icon) {
            boxes.push_back({title, text, icon});
            return QMessageBox::Ok;
        });
    }
    // The hook captures this, so it is cleared before the fixture goes away.
    void TearDown() override { SetMessageBoxHook(nullptr); }

    void ExpectNothingChanged()
    {
        EXPECT_EQ(ReadFile(tmp / "appdata/norvanedata/norvane.db"), "db");
        EXPECT_EQ(ReadFile(tmp / "appdata/norvanedata/res/news_popup.jpg"), "jpg");
        QTest::qWait(300);  // the script is never waited for; give a wrong start time to show
        EXPECT_FALSE(fs::exists(tmp / "marker"));
    }

    TempDir tmp;
    EnvGuard env;
    UninstallPlaces places;
    std::vector<ShownBox> boxes;
};

// Only code points above ASCII are checked against the font; for "确定" both characters must be
// present.
bool HasGlyphs(const QFont& font, const QString& text)
{
    QFontMetrics fm(font);
    for (char32_t c : text.toUcs4())
        if (c > 0x7F && !fm.inFontUcs4(c))
            return false;
    return true;
}

TEST_F(UninstallerDlgTest, ShowsItsTextsAndButtons)
{
    CUninstallerDlg dlg(nullptr, places);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Norvane"));
    auto* prompt = dlg.findChild<QLabel*>(QStringLiteral("promptLabel"));
    auto* ok = dlg.findChild<QPushButton*>(QStringLiteral("okButton"));
    auto* cancel = dlg.findChild<QPushButton*>(QStringLiteral("cancelButton"));
    auto* about = dlg.findChild<QAction*>(QStringLiteral("aboutAction"));
    ASSERT_TRUE(prompt && ok && cancel && about);
    EXPECT_EQ(prompt->text(), kPrompt);
    EXPECT_TRUE(prompt->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    EXPECT_EQ(about->text(), QStringLiteral("关于 Uninstaller(&A)..."));
    EXPECT_TRUE(dlg.actions().contains(about));
    EXPECT_EQ(dlg.contextMenuPolicy(), Qt::ActionsContextMenu);

    // The Chinese texts need a font that has them, and room to be read whole.
    for (const QString& text : {kPrompt, ok->text(), cancel->text(), about->text()})
        EXPECT_TRUE(HasGlyphs(dlg.font(), text)) << text.toStdString();
    // The label must be at least as wide as the prompt's advance so it is not cut off; Cancel must
    // end inside the window and OK must sit left of it.
    EXPECT_GE(prompt->width(), QFontMetrics(prompt->font()).horizontalAdvance(kPrompt));
    EXPECT_LT(cancel->geometry().right(), dlg.width());
    EXPECT_LT(ok->geometry().right(), cancel->geometry().left());
}

TEST_F(UninstallerDlgTest, CancelAndCloseChangeNothing)
{
    const struct {
        const char* label;
        std::function<void(CUninstallerDlg&)> leave;
    } cases[] = {
        {"取消", [](CUninstallerDlg& d) { QTest::mouseClick(d.findChild<QPushButton*>("cancelButton"), Qt::LeftButton); }},
        {"close", [](CUninstallerDlg& d) { d.close(); }},
        {"Escape", [](CUninstallerDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    };
    // A fresh dialog for each row; every way of leaving must give Rejected, change nothing and
    // show no box.
    for (const auto& c : cases) {
        CUninstallerDlg dlg(nullptr, places);
        OnModal<CUninstallerDlg> leave([&](CUninstallerDlg* d) { c.leave(*d); });
        EXPECT_EQ(dlg.exec(), QDialog::Rejected) << c.label;
        EXPECT_TRUE(leave.seen());
        ExpectNothingChanged();
        EXPECT_TRUE(boxes.empty()) << c.label;
    }
}

TEST_F(UninstallerDlgTest, ConfirmRemovesTheDataAndStartsTheScript)
{
    CUninstallerDlg dlg(nullptr, places);
    OnModal<CUninstallerDlg> confirm(
        [](CUninstallerDlg* d) { QTest::mouseClick(d->findChild<QPushButton*>("okButton"), Qt::LeftButton); });
    // Confirming accepts the dialog, deletes the data, starts the script and shows exactly one
    // information box.
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(fs::exists(tmp / "appdata/norvanedata"));
    EXPECT_TRUE(fs::is_directory(tmp / "appdata"));
    EXPECT_TRUE(WaitForFile(tmp / "marker"));
    ASSERT_EQ(boxes.size(), 1u) << "it says that it finished";
    EXPECT_EQ(boxes[0].text, kUninstallDoneText);
    EXPECT_EQ(boxes[0].title, QStringLiteral("提醒"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
}

TEST_F(UninstallerDlgTest, ScriptThatCannotStartIsNotCalledDone)
{
    // The folder does not exist, so the script is missing: the data still goes, but a warning says
    // the uninstall is incomplete.
    places.installDir = QString::fromStdString((tmp / "no-install").string());
    CUninstallerDlg dlg(nullptr, places);
    dlg.show();
    testing::internal::CaptureStderr();
    // The dialog is only shown, not run modally; the click handler runs to its end, with the hook
    // answering each box at once.
    QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kUninstallIncompleteText);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(fs::exists(tmp / "appdata/norvanedata"));
}

TEST_F(UninstallerDlgTest, RunningNotifierIsRefusedWithAWarning)
{
    TempDir bin;
    DummyProcess dummy(bin.path(), "NorvaneClient");
    ASSERT_TRUE(dummy.started());
    places.procRoot = "/proc";

    CUninstallerDlg dlg(nullptr, places);
    dlg.show();
    QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("提醒"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Norvane 正在运行，请退出后重试!"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    // The dialog's result is Accepted even though nothing was removed; only the warning box tells
    // the cases apart.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ExpectNothingChanged();
}

// When the process list cannot be read no box is shown and nothing changes.
TEST_F(UninstallerDlgTest, UnreadableProcessListChangesNothingSilently)
{
    places.procRoot = (tmp / "no-proc").string();
    CUninstallerDlg dlg(nullptr, places);
    dlg.show();
    QTest::mouseClick(dlg.findChild<QPushButton*>("okButton"), Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    ExpectNothingChanged();
}

TEST_F(UninstallerDlgTest, AboutEntryOpensTheAboutBox)
{
    CUninstallerDlg dlg(nullptr, places);
    dlg.show();
    QString title, version, okText;
    // The texts are read before the box is closed; without an okButton it is rejected, so the
    // modal loop still ends.
    OnModal<CAboutDlg> check([&](CAboutDlg* about) {
        title = about->windowTitle();
        if (auto* label = about->findChild<QLabel*>("versionLabel"))
            version = label->text();
        auto* ok = about->findChild<QPushButton*>("okButton");
        if (ok) {
            okText = ok->text();
            QTest::mouseClick(ok, Qt::LeftButton);
        } else {
            about->reject();
        }
    });
    // Triggering the action opens the about box modally; the OnModal above closes it.
    dlg.findChild<QAction*>("aboutAction")->trigger();
    ASSERT_TRUE(check.seen());
    EXPECT_EQ(title, QStringLiteral("关于 Uninstaller"));
    EXPECT_EQ(version, QStringLiteral("Uninstaller，1.0 版"));
    EXPECT_EQ(okText, QStringLiteral("确定"));
    EXPECT_TRUE(HasGlyphs(DialogFont(), version));
}

TEST_F(UninstallerDlgTest, OnlyTheAboutCommandsOpenTheAboutBox)
{
    const struct {
        unsigned id;
        bool about;
    } cases[] = {{0x0010, true}, {0x001F, true}, {0x0020, false}, {0x0000, false}, {0xF060, false}};
    CUninstallerDlg dlg(nullptr, places);
    dlg.show();
    // seen() is read right after OnSysCommand returns, so an about box must have opened and closed
    // within the call; only ids marked true in the table may open it.
    for (const auto& c : cases) {
        OnModal<CAboutDlg> close([](CAboutDlg* about) { about->reject(); });
        dlg.OnSysCommand(c.id);
        EXPECT_EQ(close.seen(), c.about) << std::hex << c.id;
    }
    EXPECT_TRUE(dlg.isVisible()) << "no command closes the dialog";
}

TEST_F(UninstallerDlgTest, ApplicationRunsTheDialogOnceAndEnds)
{
    OnModal<CUninstallerDlg> cancel(
        [](CUninstallerDlg* d) { QTest::mouseClick(d->findChild<QPushButton*>("cancelButton"), Qt::LeftButton); });
    // InitInstance runs the dialog to its end and returns false; cancelling changes nothing.
    EXPECT_FALSE(App().InitInstance());
    EXPECT_TRUE(cancel.seen());
    ExpectNothingChanged();
}

TEST_F(UninstallerDlgTest, KeyboardAndScreenReadersReachEveryControl)
{
    CUninstallerDlg dlg(nullptr, places);
    CAboutDlg about;
    const struct {
        const char* window;
        QWidget* widget;
    } rows[] = {{"confirmation", &dlg}, {"about box", &about}};
    // Each window is shown and audited in turn; it must have controls to act on, and every problem
    // the audit reports is printed.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.window);
        row.widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(row.widget));
        EXPECT_FALSE(norvane::test::ActionableControls(row.widget).empty());
        const std::vector<std::string> problems = norvane::test::AuditWindow(row.widget);
        EXPECT_TRUE(problems.empty()) << norvane::test::JoinLines(problems);
        row.widget->hide();
    }
}

TEST_F(UninstallerDlgTest, EnterIsTheDefaultButton)
{
    CUninstallerDlg dlg(nullptr, places);
    // Return must trigger the default okButton, so the confirm path runs just as with a click.
    OnModal<CUninstallerDlg> enter([](CUninstallerDlg* d) { QTest::keyClick(d, Qt::Key_Return); });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(enter.seen());
    EXPECT_FALSE(fs::exists(tmp / "appdata/norvanedata"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kUninstallDoneText);
}

TEST_F(UninstallerDlgTest, ScriptIsLookedForNextToTheExecutable)
{
    const fs::path oldCwd = fs::current_path();
    // The working directory is moved to tmp, so a lookup relative to it would answer tmp instead
    // of the executable's folder.
    fs::current_path(tmp.path());
    const QString dir = UninstallPlaces::ForThisProgram().installDir;
    fs::current_path(oldCwd);
    EXPECT_EQ(dir, QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
}

}  // namespace
