// Skin paths, URL opening, program start, network state, message boxes, the
// tray icon and the CJK font mapping.

#include "platform/Fonts.h"
#include "platform/MessageBox.h"
#include "platform/Network.h"
#include "platform/Shell.h"
#include "platform/Skin.h"
#include "platform/TrayIcon.h"
#include "platform/WindowBase.h"
#include "support/DataDir.h"
#include "support/Log.h"
#include "tests/platform/QtAppEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QObject>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace norvane {
namespace {

// Creates the parent directories, then a one-byte file; an existing file is overwritten.
void Touch(const std::string& path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "x";
}

// ------------------------------------------------------------------ skin

TEST(SkinPath, NormalisesBothSeparators)
{
    // Backslashes and doubled separators become one '/', "./" segments drop and an absolute path
    // stays absolute. Each path here with a ".." segment gives an empty string, as
    // res/../../etc/passwd does.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"res//x.png", "res/x.png"},       {"res\\x.png", "res/x.png"},     {"res\\\\x.png", "res/x.png"},
        {"./res/x.png", "res/x.png"},      {"res/./sub//y.png", "res/sub/y.png"},
        {"/abs/pic.jpg", "/abs/pic.jpg"},  {"res/../../etc/passwd", ""},    {"..\\x.png", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeSkinPath(c.in), c.out) << c.in;
}

// A temporary tree holding res/x.png. NORVANE_RES_DIR is cleared before and after each test, and
// TearDown resets the root set in code, so no test's root leaks into the next.
class SkinResolve : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_res = m_dir.path().toStdString() + "/res";
        Touch(m_res + "/x.png");
        ::unsetenv("NORVANE_RES_DIR");
    }
    void TearDown() override
    {
        SetSkinRoot("");
        ::unsetenv("NORVANE_RES_DIR");
    }
    QTemporaryDir m_dir;
    std::string m_res;
};

// The environment root is used while no root is set in code; SetSkinRoot then takes over, and its
// trailing '/' gives no doubled separator. A missing file still resolves inside the root, a ".."
// path gives "" and an absolute path comes back unchanged.
TEST_F(SkinResolve, ARootFromCodeOrEnvironmentWins)
{
    ::setenv("NORVANE_RES_DIR", m_res.c_str(), 1);
    EXPECT_EQ(ResolveSkinPath(std::string("res//x.png")), m_res + "/x.png");
    EXPECT_EQ(ResolveSkinPath(std::string("res\\x.png")), m_res + "/x.png");
    EXPECT_EQ(ResolveSkinPath(QStringLiteral("res\\x.png")), QString::fromStdString(m_res + "/x.png"));

    QTemporaryDir other;
    const std::string otherRes = other.path().toStdString() + "/res";
    Touch(otherRes + "/x.png");
    SetSkinRoot(otherRes + "/");
    EXPECT_EQ(ResolveSkinPath(std::string("res//x.png")), otherRes + "/x.png") << "SetSkinRoot beats the variable";

    EXPECT_EQ(ResolveSkinPath(std::string("res//missing.png")), otherRes + "/missing.png");
    EXPECT_EQ(ResolveSkinPath(std::string("res/../secret")), "");
    EXPECT_EQ(ResolveSkinPath(std::string("/data/news_popup.jpg")), "/data/news_popup.jpg");
}

// The current directory holds a res/zz_skin_probe.png that must not be taken. With no root set,
// the file under install/../share/norvane/res is found until one is placed in install/res, which
// then wins. GetInstallDir ends with '/', and the shared path is compared after weakly_canonical
// because it contains "..".
TEST_F(SkinResolve, DefaultsToTheInstallationNeverTheCurrentDirectory)
{
    // A decoy in the current directory must not be taken.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.path().toStdString());
    const std::string install = GetInstallDir();
    const std::string shared = install + "../share/norvane/res/zz_skin_probe.png";
    Touch(shared);
    Touch(m_res + "/zz_skin_probe.png");

    EXPECT_EQ(std::filesystem::weakly_canonical(ResolveSkinPath(std::string("res\\zz_skin_probe.png"))),
              std::filesystem::weakly_canonical(shared))
        << "second candidate: ../share/norvane/res";
    const std::string beside = install + "res/zz_skin_probe.png";
    Touch(beside);
    EXPECT_EQ(ResolveSkinPath(std::string("res//zz_skin_probe.png")), beside) << "first: beside the executable";

    std::filesystem::remove(beside);
    std::filesystem::remove(shared);
    // Removes the probe files, then each directory made for them. The error code keeps a missing
    // or non-empty directory from throwing.
    std::error_code ec;
    std::filesystem::remove(install + "res", ec);
    std::filesystem::remove(install + "../share/norvane/res", ec);
    std::filesystem::remove(install + "../share/norvane", ec);
    std::filesystem::remove(install + "../share", ec);
    std::filesystem::current_path(cwd);
}

// The test expects kTrayIconColourPath to resolve to res/tray_colour.png under the root; a missing
// file gives a null icon.
TEST_F(SkinResolve, IconsLoadFromTheSkin)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::blue);
    ASSERT_TRUE(pm.save(QString::fromStdString(m_res + "/tray_colour.png")));
    SetSkinRoot(m_res);
    EXPECT_FALSE(LoadSkinIcon(QString::fromLatin1(kTrayIconColourPath)).isNull());
    EXPECT_TRUE(LoadSkinIcon(QStringLiteral("res/none.png")).isNull());
}

// ----------------------------------------------------------------- shell

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Each URL that reached the open hook, in order.
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls << url; }
};

// The hook takes the browser's place and counts as opened when it returns true. Only http and
// https with a host get through, and the scheme is compared without case. Each refusal returns -1,
// leaves the hook uncalled and is logged without the URL.
TEST(ShellUrl, OnlyHttpAndHttpsReachTheBrowser)
{
    QTemporaryDir dir;
    const std::string logPath = dir.path().toStdString() + "/log.txt";
    ASSERT_EQ(Logger::Instance().Open(logPath), 0);

    UrlCatcher catcher;
    SetUrlOpenHook([&catcher](const QString& url) {
        // The hook receives a string; strict parsing turns anything malformed into an invalid QUrl
        // in the list.
        catcher.Open(QUrl(url, QUrl::StrictMode));
        return true;
    });

    struct Case {
        const char* url;
        bool opened;
    } cases[] = {
        {"http://mail.example.test/webmail/loginSingle.perform?sid=SECRET1", true},
        {"HTTPS://news.example.test/a", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.test/x", false},
        {"/usr/bin/xterm", false},
        {"http://", false},
        {"", false},
        {"mailto:someone@example.test?body=SECRET2", false},
    };
    for (const auto& c : cases) {
        // Counting by the size difference checks that each case calls the hook once or not at all.
        const int before = static_cast<int>(catcher.urls.size());
        EXPECT_EQ(OpenUrl(std::string(c.url)), c.opened ? 0 : -1) << c.url;
        EXPECT_EQ(catcher.urls.size() - before, c.opened ? 1 : 0) << c.url;
    }
    // Cleared so later tests do not reach this catcher.
    SetUrlOpenHook({});
    Logger::Instance().Close();

    std::ifstream in(logPath);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("OpenUrl refused"), std::string::npos);
    EXPECT_EQ(log.str().find("SECRET"), std::string::npos) << "URLs are not logged";
}

namespace {

// A stand-in for xdg-open: records its arguments, echoes the URL on both
// outputs (as real openers do when they fail) and ends with `code`.
QString FakeOpener(const QTemporaryDir& dir, const QString& name, int code)
{
    // The script writes its argument count, then each argument on its own line, to name.args. It
    // prints "opening …" on standard output and "cannot open …" on standard error, then exits with
    // code. The .args path and code are filled in through QString::arg, and the file is made
    // executable for its owner only.
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    const QString args = dir.filePath(name + QStringLiteral(".args"));
    f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" > '%1'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                           "echo \"opening $*\"\necho \"cannot open $*\" >&2\nexit %2\n")
                .arg(args)
                .arg(code)
                .toUtf8());
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Our own standard output and error, captured while `run` runs.
std::string CaptureOutputs(const std::function<void()>& run)
{
    // Flushes the C streams, saves descriptors 1 and 2 and points both at a temporary file while
    // run runs, then flushes and restores them. Flushing on both sides keeps earlier output out of
    // the file and run's output out of the terminal. Child processes started in run inherit the
    // redirected descriptors, unless the code under test gives them others.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("out")).toStdString();
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    run();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(fd);
    ::close(savedOut);
    ::close(savedErr);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// The first opener does not exist, so the second, with its "--new" argument, is used. The URL
// holds shell syntax and quotes, yet the args file must show two arguments with the URL whole as
// the second, and no pwned file may appear. The opener echoes the URL, so finding no SECRET3 in
// the capture shows that OpenUrl keeps the opener's outputs off ours.
TEST(ShellUrl, TheOpenerGetsTheUrlAsOneArgumentAndNothingEchoesIt)
{
    QTemporaryDir dir;
    QCoreApplication::sendPostedEvents();  // reports of earlier tests go nowhere
    int failures = 0;
    SetBrowserFailureHandler([&failures] { ++failures; });
    const QString url = QStringLiteral("http://mail.example.test/login?sid=SECRET3&x=$(touch%20pwned);y='z'");
    const QString opener = FakeOpener(dir, QStringLiteral("opener"), 0);
    SetBrowserOpeners({{QStringLiteral("/nonexistent/norvane-opener"), {}}, {opener, {QStringLiteral("--new")}}});
    const std::string out = CaptureOutputs([&] {
        EXPECT_EQ(OpenUrl(url), 0);
        // Waits up to 10 s for the opener to run, inside the capture so its output is caught.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("opener.args"))), 10000);
        QTest::qWait(200);  // the opener ends; its end is handled
    });
    QFile args(dir.filePath(QStringLiteral("opener.args")));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(args.readAll()), QStringLiteral("2\n--new\n") + url + QStringLiteral("\n"));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    EXPECT_EQ(out.find("SECRET3"), std::string::npos) << out;
    // Exit code 0 is not counted as a failure.
    EXPECT_EQ(failures, 0);
    SetBrowserOpeners({});
    SetBrowserFailureHandler({});
}

// With no opener to start, OpenUrl gives -1 at once; an opener that starts and then exits with 3
// gives 0. Either way the failure handler runs once, from the event loop after OpenUrl returns,
// and the log says "OpenUrl failed" without the URL.
TEST(ShellUrl, WhenNothingCanOpenThePageTheUserIsToldAndNothingIsPrinted)
{
    QTemporaryDir dir;
    const std::string logPath = dir.filePath(QStringLiteral("log.txt")).toStdString();
    ASSERT_EQ(Logger::Instance().Open(logPath), 0);
    QCoreApplication::sendPostedEvents();  // reports of earlier tests go nowhere
    int failures = 0;
    SetBrowserFailureHandler([&failures] { ++failures; });
    const QString url = QStringLiteral("https://mail.example.test/sso?token=SECRET4");
    struct Case {
        const char* what;
        std::vector<BrowserOpener> openers;
        int result;
    } cases[] = {
        {"no opener installed", {{QStringLiteral("/nonexistent/norvane-opener"), {}}}, -1},
        {"the opener gives up", {{FakeOpener(dir, QStringLiteral("failing"), 3), {}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        failures = 0;
        SetBrowserOpeners(c.openers);
        const std::string out = CaptureOutputs([&] {
            EXPECT_EQ(OpenUrl(url), c.result);
            EXPECT_EQ(failures, 0) << "told later, not from inside the call";
            // QTRY spins the event loop until the deferred report arrives, for up to 10 s.
            QTRY_COMPARE_WITH_TIMEOUT(failures, 1, 10000);
        });
        EXPECT_EQ(out.find("SECRET4"), std::string::npos) << out;
    }
    // A refused address is told too.
    failures = 0;
    // A refused scheme also reports one failure.
    EXPECT_EQ(OpenUrl(QStringLiteral("file:///etc/passwd")), -1);
    QTRY_COMPARE_WITH_TIMEOUT(failures, 1, 10000);
    SetBrowserOpeners({});
    SetBrowserFailureHandler({});
    Logger::Instance().Close();
    std::ifstream in(logPath);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("OpenUrl failed"), std::string::npos);
    EXPECT_EQ(log.str().find("SECRET"), std::string::npos) << "URLs are not logged";
}

// The single argument, spaces, semicolon and $( ) included, must become one file name, and neither
// pwned file may appear. A program that cannot be found, or an empty name, gives -1. The
// std::string overload takes a long long pid.
TEST(ShellProgram, ArgumentsReachTheProgramVerbatimWithoutAShell)
{
    QTemporaryDir dir;
    const QString evil = QStringLiteral("a b; touch pwned $(touch pwned2)");
    qint64 pid = 0;
    ASSERT_EQ(StartProgram(QStringLiteral("touch"), {evil}, dir.path(), &pid), 0);
    EXPECT_GT(pid, 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(evil)), 10000);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pwned2"))));

    EXPECT_EQ(StartProgram(std::string("/nonexistent/norvane-program"), {}), -1);
    EXPECT_EQ(StartProgram(QString(), {}), -1);
    long long pid2 = 0;
    ASSERT_EQ(StartProgram(std::string("touch"), {"second file"}, dir.path().toStdString(), &pid2), 0);
    EXPECT_GT(pid2, 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("second file"))), 10000);
}

// --------------------------------------------------------------- network

TEST(NetworkState, OverridesDecide)
{
    // An override set in code decides alone. nullopt removes it, so NORVANE_NETWORK_STATE ("down"
    // or "up") decides, and a code override set again wins over the variable.
    SetNetworkStateOverride(false);
    EXPECT_FALSE(IsNetworkConnected());
    SetNetworkStateOverride(true);
    EXPECT_TRUE(IsNetworkConnected());
    SetNetworkStateOverride(std::nullopt);

    ::setenv("NORVANE_NETWORK_STATE", "down", 1);
    EXPECT_FALSE(IsNetworkConnected());
    ::setenv("NORVANE_NETWORK_STATE", "up", 1);
    EXPECT_TRUE(IsNetworkConnected());
    SetNetworkStateOverride(false);
    EXPECT_FALSE(IsNetworkConnected()) << "the override in code wins over the environment";
    SetNetworkStateOverride(std::nullopt);
    ::unsetenv("NORVANE_NETWORK_STATE");
    (void)IsNetworkConnected();  // the real query answers without failing
}

// ----------------------------------------------------------- message box

TEST(MessageBoxHook, AnswersInsteadOfTheUser)
{
    // The queued answer is returned with no hook set. With a hook, the first box gets the hook's
    // answer. For the second box the queued kIdCancel is returned, yet the hook still sees it, so
    // seen holds two entries.
    SetNextMessageBoxAnswer(kIdNo);
    EXPECT_EQ(MessageBox(nullptr, QStringLiteral("您还没有登录不能注销"), QStringLiteral("Norvane"), kMbYesNo), kIdNo);

    std::vector<std::tuple<QString, QString, unsigned>> seen;
    // The hook gets the title first and the text second, the other way round from MessageBox's
    // arguments.
    SetMessageBoxHook([&](const QString& title, const QString& text, unsigned type) {
        seen.emplace_back(title, text, type);
        return kIdOk;
    });
    EXPECT_EQ(MessageBox(nullptr, QStringLiteral("text 1"), QStringLiteral("title 1")), kIdOk);
    SetNextMessageBoxAnswer(kIdCancel);
    EXPECT_EQ(MessageBox(nullptr, QStringLiteral("text 2"), QStringLiteral("title 2"), kMbOkCancel), kIdCancel);
    SetMessageBoxHook({});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::get<1>(seen[0]), QStringLiteral("text 1"));
    // With no type given, MessageBox passes kMbOk | kMbIconInformation.
    EXPECT_EQ(std::get<2>(seen[0]), kMbOk | kMbIconInformation);
    EXPECT_EQ(std::get<0>(seen[1]), QStringLiteral("title 2"));
}

// ------------------------------------------------------------------ tray

class TrayTarget : public WindowBase {
public:
    // Every message the window receives, with both parameters, in order.
    std::vector<std::tuple<unsigned, WParam, LParam>> got;

protected:
    LResult OnMessage(unsigned msg, WParam w, LParam l) override
    {
        got.emplace_back(msg, w, l);
        return 0;
    }
};

// A middle click has no code and gives 0.
TEST(Tray, MouseCodesOfTheActivations)
{
    EXPECT_EQ(TrayIcon::MouseCodeFor(QSystemTrayIcon::Trigger), 513);
    EXPECT_EQ(TrayIcon::MouseCodeFor(QSystemTrayIcon::DoubleClick), 515);
    EXPECT_EQ(TrayIcon::MouseCodeFor(QSystemTrayIcon::Context), 517);
    EXPECT_EQ(TrayIcon::MouseCodeFor(QSystemTrayIcon::MiddleClick), 0);
}

// The icon sends kMsg with id 128 as WParam and a code as LParam; kWmLButtonDown arrives as 513
// and kWmRButtonUp as 517. Nothing is sent, and Modify fails, before the icon is added and after
// it is deleted. A second Add or Delete fails, and a 200-character tip is cut to kMaxTipLength.
TEST(Tray, AddModifyDeleteAndCallback)
{
    TrayTarget window;
    constexpr unsigned kMsg = kWmApp + 1002;
    TrayIcon tray(window.Handle(), kMsg, 128);
    tray.Activate(kWmLButtonDown);
    EXPECT_TRUE(window.got.empty()) << "no callback before the icon is added";
    EXPECT_FALSE(tray.Modify(QIcon(), QStringLiteral("x")));

    QPixmap grey(16, 16);
    grey.fill(Qt::gray);
    ASSERT_TRUE(tray.Add(QIcon(grey), QStringLiteral("NorvanePC")));
    EXPECT_FALSE(tray.Add(QIcon(grey), QStringLiteral("again"))) << "second add fails harmlessly";
    EXPECT_EQ(tray.Tip(), QStringLiteral("NorvanePC"));
    EXPECT_TRUE(tray.ModifyTip(QString(200, QLatin1Char('a'))));
    EXPECT_EQ(tray.Tip().size(), TrayIcon::kMaxTipLength);

    for (LParam code : {kWmLButtonDown, kWmLButtonDblClk, kWmRButtonUp})
        tray.Activate(code);
    ASSERT_EQ(window.got.size(), 3u);
    EXPECT_EQ(window.got[0], std::make_tuple(kMsg, WParam{128}, LParam{513}));
    EXPECT_EQ(window.got[2], std::make_tuple(kMsg, WParam{128}, LParam{517}));

    EXPECT_TRUE(tray.Delete());
    EXPECT_FALSE(tray.Delete());
    EXPECT_FALSE(tray.IsAdded());
    tray.Activate(kWmLButtonDown);
    EXPECT_EQ(window.got.size(), 3u);
}

// ----------------------------------------------------------------- fonts

TEST(Fonts, SongTiMapsToAnInstalledCjkFamily)
{
    // When the preferred family is installed, CjkFamily must name it; elsewhere only its match
    // with the family Qt picks is checked.
    const QString family = CjkFamily();
    if (QFontDatabase::families().contains(QStringLiteral("WenQuanYi Micro Hei"))) {
        EXPECT_EQ(family, QStringLiteral("WenQuanYi Micro Hei"));
    }
    // Pixel size 12 and weight 600; the font must report bold and underline, and Qt must resolve
    // it to the CJK family.
    const QFont font = SongFont(12, 600, true);
    EXPECT_EQ(font.pixelSize(), 12);
    EXPECT_TRUE(font.bold());
    EXPECT_TRUE(font.underline());
    EXPECT_EQ(QFontInfo(font).family(), family);
    EXPECT_TRUE(QFontMetrics(font).inFontUcs4(0x4E2D)) << "中 must have a glyph";
    EXPECT_EQ(SongFont(12, 0).weight(), 400) << "weight 0 is normal";

    // After the substitutions, a font asked for by the Song name resolves to the same family.
    InstallFontSubstitutions();
    QFont named(QStringLiteral("宋体"));
    named.setPixelSize(12);
    EXPECT_EQ(QFontInfo(named).family(), family);
    EXPECT_TRUE(QFontMetrics(named).inFontUcs4(0x90AE)) << "邮";
}

// How much ink a text leaves: the sum of darkness over its pixels.
long Ink(const QFont& font, const QString& text)
{
    // A 240×24 white image with the text drawn in black from x 2 on baseline 17. Each pixel adds
    // 255 minus its grey level, so a blank image gives 0 and a black pixel adds 255.
    QImage image(240, 24, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(2, 17, text);
    painter.end();
    long ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += 255 - qGray(image.pixel(x, y));
    return ink;
}

// The popups' titles ask for semi-bold 600; the CJK family has a single
// regular face, and Qt synthesises bold only from 700 up. Drawn, the title
// must be clearly heavier than normal text, Chinese and Latin alike.
TEST(Fonts, SemiBoldTitlesAreDrawnBoldWithoutABoldFace)
{
    // Both weights must leave more than a quarter more ink than weight 0, so a normal of 10 000
    // needs over 12 500; the integer division rounds that bar down.
    for (const QString& text : {QStringLiteral("新邮件提醒无主题"), QStringLiteral("Subject line")}) {
        const long normal = Ink(SongFont(12, 0), text);
        ASSERT_GT(normal, 0);
        for (int weight : {600, 700}) {
            const long bold = Ink(SongFont(12, weight), text);
            EXPECT_GT(bold, normal * 5 / 4) << weight << " " << text.toStdString();
        }
    }
}

}  // namespace
}  // namespace norvane

#include "DesktopTest.moc"
