// The Uninstaller's steps without its windows: finding the notifier, the
// data directory, the deletion, the autostart entry and the uninstall script.

#include <algorithm>
#include <functional>
#include <unistd.h>

#include <QCoreApplication>

#include "platform/Autostart.h"
#include "tests/uninstaller/TestSupport.h"
#include "uninstaller/Uninstall.h"

using namespace norvane::uninstaller;
using namespace uninstaller_test;

namespace {

// Creates the application object on the first call and hands back the same one afterwards; argc
// and argv are static because QCoreApplication keeps references to them, which must stay valid
// while it exists.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "test_uninstaller_core";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

class UninstallTest : public ::testing::Test {
protected:
    // Points APPDATA, HOME and XDG_CONFIG_HOME into the test's own temporary directory and clears
    // XDG_DATA_HOME, so by the first row of DataDirectoryChoice the data directory is
    // tmp/appdata/norvanedata/ and the autostart entry lies under tmp/config/autostart.
    void SetUp() override
    {
        // The Qt application object must exist before any Qt class the code under test uses.
        App();
        env.Set("APPDATA", (tmp / "appdata").string());
        env.Set("XDG_DATA_HOME", std::nullopt);
        env.Set("HOME", (tmp / "home").string());
        env.Set("XDG_CONFIG_HOME", (tmp / "config").string());
        // The temporary directory of the fallback is the test's own.
        env.Set("TMPDIR", (tmp / "systmp").string());
        // Only the parents are made; each test writes the data directory itself, so a test that
        // writes nothing sees it missing.
        fs::create_directories(tmp / "appdata");
        fs::create_directories(tmp / "systmp");
    }

    // Members are destroyed in reverse order, so env is torn down before tmp.
    TempDir tmp;
    EnvGuard env;
};

// Matching is exact on the whole name with an optional ".exe" ending, in any case: a prefix, a
// trailing "2", a longer ending such as ".exe.old" and the empty name all fail.
TEST(NotifierName, MatchesBothNamesInAnyCase)
{
    const struct {
        const char* name;
        bool notifier;
    } cases[] = {
        {"NorvaneClient", true},
        {"norvaneclient", true},
        {"NORVANECLIENT", true},
        {"NorvaneClient.exe", true},
        {"norvaneCLIENT.EXE", true},
        {"NorvaneClient.ex", false},
        {"NorvaneClient.exe.old", false},
        {"NorvaneClient2", false},
        {"MyNorvaneClient", false},
        {"Norvane", false},
        {"Uninstaller", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNotifierExeName(c.name), c.notifier) << c.name;
}

// The rows trace the order: a non-empty APPDATA wins; else XDG_DATA_HOME if it is absolute; else
// HOME plus "/.local/share". The result always ends in "norvanedata/", and a trailing '/' on
// APPDATA is not doubled. With no usable value, an empty HOME or HOME "/", the result is "".
TEST_F(UninstallTest, DataDirectoryChoice)
{
    const std::string home = (tmp / "home").string();
    const struct {
        const char* label;
        std::optional<std::string> appData, xdg, home;
        std::string expected;
    } cases[] = {
        {"APPDATA wins", "/a/roaming", "/x/data", home, "/a/roaming/norvanedata/"},
        {"APPDATA with slash", "/a/roaming/", std::nullopt, home, "/a/roaming/norvanedata/"},
        {"empty APPDATA, XDG", "", "/x/data", home, "/x/data/norvanedata/"},
        {"XDG", std::nullopt, "/x/data", std::nullopt, "/x/data/norvanedata/"},
        {"relative XDG ignored", std::nullopt, "rel/data", home, home + "/.local/share/norvanedata/"},
        {"HOME", std::nullopt, std::nullopt, home, home + "/.local/share/norvanedata/"},
        {"no home at all", std::nullopt, std::nullopt, std::nullopt, ""},
        {"empty HOME", std::nullopt, "", "", ""},
        {"HOME is the root", std::nullopt, std::nullopt, "/", ""},
    };
    // Every row sets all three variables, so nothing carries over from the previous row.
    for (const auto& c : cases) {
        env.Set("APPDATA", c.appData);
        env.Set("XDG_DATA_HOME", c.xdg);
        env.Set("HOME", c.home);
        EXPECT_EQ(NotifierDataDir(), c.expected) << c.label;
    }
}

// Hidden files, read-only files, deep and empty folders and awkward names must all go, while the
// trailing '/' passed in must not take the parent with it.
TEST_F(UninstallTest, DeletesNestedTreeWithReadOnlyFiles)
{
    const fs::path data = tmp / "appdata/norvanedata";
    WriteFile(data / "log.txt", "log");
    WriteFile(data / "norvane.db", "db");
    WriteFile(data / ".hidden", "h");
    WriteFile(data / "a/b/c/deep.txt", "deep");
    // A name beginning with '-' and holding a newline would be misread by anything that parses
    // paths as command arguments or as lines.
    WriteFile(data / "a/-odd name\nwith newline", "x");
    fs::create_directories(data / "a/empty/also-empty");
    WriteFile(data / "a/b/readonly.txt", "ro");
    // The mode is replaced by read-only for the owner; on POSIX unlinking a file depends on its
    // folder's write permission, not on the file's own mode.
    fs::permissions(data / "a/b/readonly.txt", fs::perms::owner_read, fs::perm_options::replace);
    fs::permissions(data / "norvane.db", fs::perms::owner_read, fs::perm_options::replace);

    EXPECT_TRUE(DeleteDirectory(data.string() + "/"));
    // symlink_status does not follow links, so a dangling link left at that path would still count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
    EXPECT_TRUE(fs::is_directory(tmp / "appdata")) << "the parent stays";
}

// Links to a folder, to a file, to nowhere and back up the tree must each be unlinked; following
// any of them would delete or loop into things outside the data directory.
TEST_F(UninstallTest, LinksAreRemovedNeverFollowed)
{
    const fs::path data = tmp / "appdata/norvanedata";
    const fs::path outside = tmp / "outside";
    WriteFile(outside / "keep.txt", "keep");
    WriteFile(outside / "sub/keep2.txt", "keep2");
    WriteFile(tmp / "outside-file.txt", "file");
    WriteFile(data / "own.txt", "own");
    fs::create_directories(data / "nested");
    fs::create_directory_symlink(outside, data / "dirlink");
    fs::create_directory_symlink(outside, data / "nested/dirlink2");
    fs::create_symlink(tmp / "outside-file.txt", data / "filelink");
    fs::create_symlink(tmp / "nowhere", data / "dangling");
    // Relative to nested, ".." is the data directory itself, so following this link would lead
    // back into the tree being deleted.
    fs::create_directory_symlink("..", data / "nested/up");

    EXPECT_TRUE(DeleteDirectory(data.string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
    EXPECT_EQ(ReadFile(outside / "keep.txt"), "keep");
    EXPECT_EQ(ReadFile(outside / "sub/keep2.txt"), "keep2");
    EXPECT_EQ(ReadFile(tmp / "outside-file.txt"), "file");
    EXPECT_TRUE(fs::is_directory(tmp / "appdata"));
}

// When the data directory is itself a link, only the link goes and the target's contents stay.
TEST_F(UninstallTest, DataDirectoryThatIsALinkLosesOnlyTheLink)
{
    const fs::path target = tmp / "elsewhere";
    WriteFile(target / "norvane.db", "db");
    fs::create_directory_symlink(target, tmp / "appdata/norvanedata");

    // With the trailing '/' the caller passes, too.
    EXPECT_TRUE(DeleteDirectory((tmp / "appdata/norvanedata/").string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "appdata/norvanedata")));
    EXPECT_EQ(ReadFile(target / "norvane.db"), "db");
}

// A regular file, a missing path and the empty string each give false, and the file is left as it
// was.
TEST_F(UninstallTest, NonDirectoriesAndNothingAreLeftAlone)
{
    WriteFile(tmp / "plain.txt", "plain");
    EXPECT_FALSE(DeleteDirectory((tmp / "plain.txt").string()));
    EXPECT_EQ(ReadFile(tmp / "plain.txt"), "plain");
    EXPECT_FALSE(DeleteDirectory((tmp / "missing").string()));
    EXPECT_FALSE(DeleteDirectory(""));
}

// Each row starts a real process under that name from its own fresh folder and looks for its pid
// in /proc; other processes may also match, so only this pid's presence is checked.
TEST_F(UninstallTest, FindsTheNotifierByExecutableNameInAnyCase)
{
    const struct {
        const char* exe;
        bool notifier;
    } cases[] = {
        {"NorvaneClient", true},
        {"norvaneclient", true},
        {"NORVANECLIENT.EXE", true},
        {"NorvaneClient.exe", true},
        {"NorvaneClient2", false},
        {"NorvaneClient.exe.old", false},
    };
    for (const auto& c : cases) {
        TempDir bin;
        DummyProcess dummy(bin.path(), c.exe);
        ASSERT_TRUE(dummy.started()) << c.exe;
        auto pids = FindNotifierProcesses("/proc");
        ASSERT_TRUE(pids.has_value());
        const bool found = std::find(pids->begin(), pids->end(), dummy.pid()) != pids->end();
        EXPECT_EQ(found, c.notifier) << c.exe;
    }
    // A process-list folder that does not exist gives no value at all, which differs from an empty
    // list of pids.
    EXPECT_FALSE(FindNotifierProcesses((tmp / "no-proc").string()).has_value());
}

// A running notifier stops the whole run before any step: the data stays and the script's marker
// never appears. An unreadable process list stops it the same way with NoProcessList, rather than
// being taken as a list with no notifier in it.
TEST_F(UninstallTest, RunningNotifierChangesNothing)
{
    TempDir bin;
    DummyProcess dummy(bin.path(), "NorvaneClient");
    ASSERT_TRUE(dummy.started());
    const fs::path install = tmp / "install";
    fs::create_directories(install);
    WriteUninstallScript(install, tmp / "marker");
    WriteFile(tmp / "appdata/norvanedata/norvane.db", "db");

    UninstallPlaces places;
    places.installDir = QString::fromStdString(install.string());
    // Only installDir is set; with procRoot at its default the running dummy must be seen for this
    // outcome.
    EXPECT_EQ(RunUninstall(places), UninstallOutcome::NotifierRunning);
    EXPECT_EQ(ReadFile(tmp / "appdata/norvanedata/norvane.db"), "db");
    EXPECT_FALSE(fs::exists(tmp / "marker"));

    places.procRoot = (tmp / "no-proc").string();
    EXPECT_EQ(RunUninstall(places), UninstallOutcome::NoProcessList);
    EXPECT_EQ(ReadFile(tmp / "appdata/norvanedata/norvane.db"), "db");
    EXPECT_FALSE(fs::exists(tmp / "marker"));
}

// A process belongs to the owner of its folder in the process list. Another
// user's notifier works on that user's data, not on ours, and does not stop
// the removal.
TEST_F(UninstallTest, OnlyTheUsersOwnNotifierBlocks)
{
    // other is simply some uid that differs from the test's own.
    const uid_t me = getuid();
    const uid_t other = me + 4242;
    const fs::path proc = tmp / "fakeproc";
    // Each pid folder gets an optional "exe" link and an optional "cmdline" file, an empty
    // argument skipping that part. Pid 101 is found through its link, 102 has no link and is found
    // through the first NUL-separated field of its cmdline, and 103 runs another program.
    const auto addProcess = [&](int pid, const std::string& exe, const std::string& cmdline) {
        const fs::path dir = proc / std::to_string(pid);
        fs::create_directories(dir);
        if (!exe.empty())
            fs::create_symlink(exe, dir / "exe");
        if (!cmdline.empty())
            WriteFile(dir / "cmdline", cmdline);
        return dir;
    };
    addProcess(101, "/usr/bin/NorvaneClient", "");
    // sizeof counts the embedded NUL and the terminator, so the string keeps "--x" after the first
    // NUL; std::string(cmdline) alone would stop at it.
    const char cmdline[] = "/opt/n/NorvaneClient.exe\0--x";
    addProcess(102, "", std::string(cmdline, sizeof cmdline));
    addProcess(103, "/usr/bin/bash", "");

    using Pids = std::vector<int>;
    const auto found = [&](uid_t user) {
        // value_or turns a missing list into {-1}, so a failure to read shows up apart from an
        // empty result; sorting removes the directory order.
        Pids pids = FindNotifierProcesses(proc.string(), user).value_or(Pids{-1});
        std::sort(pids.begin(), pids.end());
        return pids;
    };
    EXPECT_EQ(found(me), (Pids{101, 102}));
    // Every folder the test made belongs to the running user, so for another uid none of them
    // counts.
    EXPECT_EQ(found(other), Pids{}) << "seen as another user";

    // A folder that really is another user's, where the test may hand it over.
    const fs::path foreign = addProcess(104, "/usr/bin/NorvaneClient", "");
    // Handing a file to another user usually needs privilege; when lchown fails this part is
    // skipped. A gid of -1 leaves the group as it was.
    if (lchown(foreign.c_str(), other, static_cast<gid_t>(-1)) == 0) {
        EXPECT_EQ(found(me), (Pids{101, 102}));
        EXPECT_EQ(found(other), Pids{104});
    }

    // The whole run: the notifiers of the list stop it only for their user,
    // not for a user who runs none; on the real process list, too.
    const uid_t stranger = other + 1;
    TempDir bin;
    DummyProcess dummy(bin.path(), "NorvaneClient");
    ASSERT_TRUE(dummy.started());
    // The same run against the built list and against the real /proc, where the dummy is running.
    for (const std::string& root : {proc.string(), std::string("/proc")}) {
        SCOPED_TRACE(root);
        WriteFile(tmp / "appdata/norvanedata/norvane.db", "db");
        // These places have no script to start, so a run that gets past the process check deletes
        // the data and then ends in ScriptFailed.
        UninstallPlaces places = PlacesWithoutInstall(tmp.path());
        places.procRoot = root;
        EXPECT_EQ(RunUninstall(places), UninstallOutcome::NotifierRunning);
        EXPECT_EQ(ReadFile(tmp / "appdata/norvanedata/norvane.db"), "db");

        // A uid that runs no notifier in either list is not blocked, so the data directory goes.
        places.user = stranger;
        // The missing-script message goes to stderr; it is captured only to keep the output quiet
        // and then thrown away.
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunUninstall(places), UninstallOutcome::ScriptFailed) << "only the missing script is reported";
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(fs::exists(tmp / "appdata/norvanedata"));
    }
}

// Only the plain "Exec" key inside the "[Desktop Entry]" group counts, and only its program word:
// after unquoting and escapes, and after an "env" with its VAR=value words, that word's base name
// must be the notifier's exactly. Arguments, folder names, TryExec, localised keys, comments,
// other groups and a shell wrapper do not match.
TEST(AutostartEntry, RecognisesOnlyEntriesThatStartTheNotifier)
{
    const struct {
        const char* label;
        std::string text;
        bool notifier;
    } cases[] = {
        {"plain path", "[Desktop Entry]\nType=Application\nExec=/usr/bin/NorvaneClient\n", true},
        {"quoted path with a space", "[Desktop Entry]\nExec=\"/opt/my apps/NorvaneClient\"\n", true},
        {"escapes in quotes", "[Desktop Entry]\nExec=\"/opt/a\\\\\"b\\\\$c/NorvaneClient\"\n", true},
        {"string escape", "[Desktop Entry]\nExec=\"/opt/my\\sapps/NorvaneClient\" --x\n", true},
        {"with arguments", "[Desktop Entry]\nExec=/usr/bin/NorvaneClient --settings \"/x y/norvane.ini\"\n", true},
        {"through env", "[Desktop Entry]\nExec=env NORVANE_SETTINGS=/etc/n.ini /usr/bin/NorvaneClient\n", true},
        {"spaces around =, CRLF", "[Desktop Entry]\r\nName=Norvane\r\nExec = /usr/bin/NorvaneClient\r\n", true},
        {"bare name", "[Desktop Entry]\nExec=NorvaneClient\n", true},
        {"another program", "[Desktop Entry]\nExec=/usr/bin/othermailer\n", false},
        {"a longer name", "[Desktop Entry]\nExec=/usr/bin/NorvaneClient2\n", false},
        {"a folder of that name", "[Desktop Entry]\nExec=/opt/NorvaneClient/othermailer\n", false},
        {"only an argument", "[Desktop Entry]\nExec=/usr/bin/othermailer /usr/bin/NorvaneClient\n", false},
        {"through a shell", "[Desktop Entry]\nExec=sh -c /usr/bin/NorvaneClient\n", false},
        {"env without a program", "[Desktop Entry]\nExec=env NorvaneClient=1\n", false},
        {"only TryExec", "[Desktop Entry]\nTryExec=/usr/bin/NorvaneClient\nExec=/usr/bin/othermailer\n", false},
        {"localised key", "[Desktop Entry]\nExec[de]=/usr/bin/NorvaneClient\n", false},
        {"comment", "[Desktop Entry]\n# Exec=/usr/bin/NorvaneClient\n", false},
        {"another group", "[Desktop Entry]\nName=x\n[Desktop Action a]\nExec=/usr/bin/NorvaneClient\n", false},
        {"no group", "Exec=/usr/bin/NorvaneClient\n", false},
        {"empty Exec", "[Desktop Entry]\nExec=\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNotifierAutostartEntry(c.text), c.notifier) << c.label;
}

// The entry the notifier's 开机启动 writes goes with the program, whatever
// path it names; anything else under that name or in that folder stays.
TEST_F(UninstallTest, RemovesTheNotifiersAutostartEntryAndNoOther)
{
    // An empty process-list folder, so no notifier is ever seen running.
    fs::create_directories(tmp / "fakeproc");
    const fs::path autostart = tmp / "config/autostart";
    const fs::path entry = autostart / "norvane.desktop";
    // Both the uninstaller's path and the one the notifier writes to must agree with
    // XDG_CONFIG_HOME; if they differed, removal would look right while the real entry stayed.
    ASSERT_EQ(AutostartEntryPath(), entry.string());
    ASSERT_EQ(norvane::AutostartEntryPath().toStdString(), entry.string()) << "the notifier writes it there";
    // Each run deletes the data directory, so it is written again first; stderr is swallowed
    // because with no script every run reports one.
    const auto uninstall = [&] {
        WriteFile(tmp / "appdata/norvanedata/norvane.db", "db");
        testing::internal::CaptureStderr();
        const UninstallOutcome outcome = RunUninstall(PlacesWithoutInstall(tmp.path()));
        testing::internal::GetCapturedStderr();
        return outcome;
    };

    // Spaces, quotes, '$', a backtick, a backslash and '%' must survive the quoting in the written
    // entry and still be recognised when read back.
    for (const char* program : {"/usr/bin/NorvaneClient", "/home/u/My Apps/NorvaneClient",
                                "/opt/a\"b$c`d\\e/NorvaneClient", "/opt/100%/NorvaneClient"}) {
        ASSERT_TRUE(norvane::EnableAutostart(QString::fromUtf8(program))) << program;
        // The outcome is ScriptFailed only for the missing script; the entry must already be gone.
        EXPECT_EQ(uninstall(), UninstallOutcome::ScriptFailed) << program;
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << program;
    }

    // Linked from the menu's own entry: the link goes, the menu entry stays.
    const fs::path menuEntry = tmp / "share/applications/norvane.desktop";
    WriteFile(menuEntry, "[Desktop Entry]\nExec=/usr/bin/NorvaneClient\n");
    // The entry is now a link to the menu's file; removing it must unlink it, not delete the
    // target.
    fs::create_symlink(menuEntry, entry);
    uninstall();
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    EXPECT_TRUE(fs::exists(menuEntry));

    // Not ours: another program under the name, ours under another name.
    WriteFile(entry, "[Desktop Entry]\nExec=/usr/bin/othermailer\n");
    WriteFile(autostart / "mine.desktop", "[Desktop Entry]\nExec=/usr/bin/NorvaneClient\n");
    uninstall();
    EXPECT_EQ(ReadFile(entry), "[Desktop Entry]\nExec=/usr/bin/othermailer\n");
    EXPECT_TRUE(fs::exists(autostart / "mine.desktop"));

    // Without an absolute XDG_CONFIG_HOME the entry is the one in ~/.config.
    env.Set("XDG_CONFIG_HOME", "relative/config");
    const fs::path homeEntry = tmp / "home/.config/autostart/norvane.desktop";
    ASSERT_TRUE(norvane::EnableAutostart(QStringLiteral("/usr/bin/NorvaneClient")));
    ASSERT_TRUE(fs::exists(homeEntry));
    uninstall();
    EXPECT_FALSE(fs::exists(homeEntry));
    EXPECT_TRUE(fs::exists(entry)) << "the other folder is not looked at";

    // While the notifier runs nothing changes, the entry included.
    ASSERT_TRUE(norvane::EnableAutostart(QStringLiteral("/usr/bin/NorvaneClient")));
    TempDir bin;
    DummyProcess dummy(bin.path(), "NorvaneClient");
    ASSERT_TRUE(dummy.started());
    UninstallPlaces places = PlacesWithoutInstall(tmp.path());
    places.procRoot = "/proc";
    EXPECT_EQ(RunUninstall(places), UninstallOutcome::NotifierRunning);
    EXPECT_TRUE(fs::exists(homeEntry));
}

// The script next to the program runs, not one in the current directory, and
// it is started without a shell: a folder name full of shell syntax is only
// a name.
TEST_F(UninstallTest, StartsTheScriptNextToTheProgramWithoutAShell)
{
    // If this folder name reached a shell, the touch commands would create INJECTED files in the
    // current directory.
    const fs::path install = tmp / "inst dir;touch INJECTED;$(touch INJECTED2)";
    const fs::path cwd = tmp / "cwd";
    fs::create_directories(install);
    fs::create_directories(cwd);
    fs::create_directories(tmp / "fakeproc");
    WriteUninstallScript(install, tmp / "marker");
    // A second script in the current directory, so a lookup by relative path would run the decoy
    // instead.
    WriteUninstallScript(cwd, tmp / "decoy");
    WriteFile(tmp / "appdata/norvanedata/sub/log.txt", "log");
    // The working directory is restored before any assertion, so a failing ASSERT cannot leave
    // later tests running in cwd.
    const fs::path oldCwd = fs::current_path();
    fs::current_path(cwd);

    UninstallPlaces places;
    places.procRoot = (tmp / "fakeproc").string();
    places.installDir = QString::fromStdString(install.string());
    const UninstallOutcome outcome = RunUninstall(places);
    fs::current_path(oldCwd);

    EXPECT_EQ(outcome, UninstallOutcome::Done);
    // RunUninstall does not wait for the script, so the marker is polled for.
    ASSERT_TRUE(WaitForFile(tmp / "marker"));
    EXPECT_EQ(ReadFile(tmp / "marker"), "ran " + install.string()) << "runs in the installation folder";
    EXPECT_FALSE(fs::exists(tmp / "decoy"));
    EXPECT_FALSE(fs::exists(cwd / "INJECTED"));
    EXPECT_FALSE(fs::exists(cwd / "INJECTED2"));
    EXPECT_FALSE(fs::exists(tmp / "appdata/norvanedata"));
}

// Both a missing script and one written without execute permission end in ScriptFailed, with a
// message on stderr naming install/uninstaller.sh, and the data directory is still deleted.
TEST_F(UninstallTest, ScriptThatCannotRunIsReportedAndDataStillGoes)
{
    const struct {
        const char* label;
        bool present;
        const char* message;
    } cases[] = {
        {"missing", false, "uninstall script not found: "},
        {"not executable", true, "uninstall script could not be started: "},
    };
    fs::create_directories(tmp / "fakeproc");
    for (const auto& c : cases) {
        TempDir install;
        if (c.present)
            WriteUninstallScript(install.path(), tmp / "marker", false);
        WriteFile(tmp / "appdata/norvanedata/norvane.db", "db");

        UninstallPlaces places;
        places.procRoot = (tmp / "fakeproc").string();
        places.installDir = QString::fromStdString(install.path().string());
        testing::internal::CaptureStderr();
        const UninstallOutcome outcome = RunUninstall(places);
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(outcome, UninstallOutcome::ScriptFailed) << c.label << ": not reported as done";
        EXPECT_NE(err.find(std::string(c.message) + (install.path() / "uninstaller.sh").string()), std::string::npos)
            << c.label << ": " << err;
        EXPECT_FALSE(fs::exists(tmp / "appdata/norvanedata")) << c.label;
    }
}

// With no data directory the run still leaves none behind and keeps its parent; ScriptFailed comes
// only from the missing script.
TEST_F(UninstallTest, MissingDataDirectoryIsCreatedAndRemovedAgain)
{
    const UninstallPlaces places = PlacesWithoutInstall(tmp.path());
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunUninstall(places), UninstallOutcome::ScriptFailed);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(tmp / "appdata/norvanedata"));
    EXPECT_TRUE(fs::is_directory(tmp / "appdata"));
}

// With APPDATA and HOME unset and XDG_DATA_HOME cleared in SetUp, no home-based data directory
// exists, and the temporary fallback under TMPDIR has not been made, so the run ends in NoDataDir.
// The copy under cwd checks that no relative path is tried.
TEST_F(UninstallTest, WithoutAnyHomeNothingIsDeleted)
{
    env.Set("APPDATA", std::nullopt);
    env.Set("HOME", std::nullopt);
    const fs::path install = tmp / "install";
    const fs::path cwd = tmp / "cwd";
    fs::create_directories(install);
    fs::create_directories(tmp / "fakeproc");
    WriteUninstallScript(install, tmp / "marker");
    // A relative fallback would land here.
    WriteFile(cwd / "norvanedata/norvane.db", "db");
    WriteFile(tmp / "appdata/norvanedata/norvane.db", "db");
    const fs::path oldCwd = fs::current_path();
    fs::current_path(cwd);

    UninstallPlaces places;
    places.procRoot = (tmp / "fakeproc").string();
    places.installDir = QString::fromStdString(install.string());
    const UninstallOutcome outcome = RunUninstall(places);
    fs::current_path(oldCwd);

    EXPECT_EQ(outcome, UninstallOutcome::NoDataDir);
    EXPECT_EQ(ReadFile(cwd / "norvanedata/norvane.db"), "db");
    EXPECT_EQ(ReadFile(tmp / "appdata/norvanedata/norvane.db"), "db");
    EXPECT_TRUE(WaitForFile(tmp / "marker")) << "the package's own step still runs";
}

// Without APPDATA and any home the notifier keeps its data in
// "<tmp>/norvane-<uid>/norvanedata/", and uses that folder only when it is
// its own: a real directory of the user's that nobody else can write to.
// The Uninstaller removes it under the same rule and leaves any other alone.
TEST_F(UninstallTest, TemporaryFallbackGoesOnlyWhenItIsTheNotifiers)
{
    env.Set("APPDATA", std::nullopt);
    env.Set("HOME", std::nullopt);
    // The fallback base is TMPDIR/norvane-<uid>, and TMPDIR points into the test's directory.
    const fs::path base = tmp / "systmp" / ("norvane-" + std::to_string(getuid()));
    ASSERT_EQ(TempFallbackBase(), base.string());
    const fs::path data = base / "norvanedata";
    // Creates the folder and sets its mode to exactly owner read, write and execute.
    const auto privateDir = [](const fs::path& p) {
        fs::create_directories(p);
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
    };
    const struct {
        const char* label;
        std::function<void()> make;
        bool removed;
    } cases[] = {
        {"the notifier's own", [&] { privateDir(base); privateDir(data); }, true},
        {"data folder not made yet", [&] { privateDir(base); }, true},
        {"base writable by others",
         [&] {
             privateDir(data);
             fs::permissions(base, fs::perms::all, fs::perm_options::replace);
         },
         false},
        {"base writable by the group",
         [&] {
             privateDir(data);
             fs::permissions(base, fs::perms::owner_all | fs::perms::group_write, fs::perm_options::replace);
         },
         false},
        {"data folder writable by others",
         [&] {
             privateDir(data);
             fs::permissions(data, fs::perms::all, fs::perm_options::replace);
         },
         false},
        {"base is a link",
         [&] {
             privateDir(tmp / "elsewhere/norvanedata");
             fs::permissions(tmp / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(tmp / "elsewhere", base);
         },
         false},
        {"data folder is a link",
         [&] {
             privateDir(base);
             privateDir(tmp / "elsewhere/norvanedata");
             fs::create_directory_symlink(tmp / "elsewhere/norvanedata", data);
         },
         false},
    };
    fs::create_directories(tmp / "fakeproc");
    const fs::path install = tmp / "install";
    fs::create_directories(install);
    WriteUninstallScript(install, tmp / "marker");
    // Each row starts from no base and no target, builds its layout, and drops a probe file that
    // must survive whenever the row is not removed.
    for (const auto& c : cases) {
        std::error_code ec;
        // The error_code overload keeps a missing path from throwing.
        fs::remove_all(base, ec);
        fs::remove_all(tmp / "elsewhere", ec);
        c.make();
        // is_directory follows links, so the probe lands in data when data is a folder or a link
        // to one, otherwise in base.
        const fs::path probe = fs::is_directory(data) ? data / "norvane.db" : base / "keep.txt";
        WriteFile(probe, "db");

        UninstallPlaces places;
        places.procRoot = (tmp / "fakeproc").string();
        places.installDir = QString::fromStdString(install.string());
        const UninstallOutcome outcome = RunUninstall(places);
        if (c.removed) {
            EXPECT_EQ(outcome, UninstallOutcome::Done) << c.label;
            EXPECT_FALSE(fs::exists(fs::symlink_status(data))) << c.label;
        } else {
            EXPECT_EQ(outcome, UninstallOutcome::NoDataDir) << c.label;
            EXPECT_EQ(ReadFile(probe), "db") << c.label;
        }
    }
    // Once empty, the fallback's own folder goes too; not while it holds
    // something else.
    fs::remove_all(base);
    fs::remove_all(tmp / "elsewhere");
    privateDir(data);
    UninstallPlaces places;
    places.procRoot = (tmp / "fakeproc").string();
    places.installDir = QString::fromStdString(install.string());
    EXPECT_EQ(RunUninstall(places), UninstallOutcome::Done);
    EXPECT_FALSE(fs::exists(base));
}

}  // namespace
