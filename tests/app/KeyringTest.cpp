// Remembered passwords and the desktop keyring, against a real Secret
// Service (gnome-keyring) on a private session bus, and against a bus with
// no Secret Service on it. NORVANE_TEST_KEYRING chooses which one this run
// starts ("gnome" or "none"); CTest runs the executable once for each.

#include "app/AppMessages.h"
#include "app/SavedPasswords.h"
#include "platform/Keyring.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/FakePop3.h"
#include "tests/fixtures/SecretServiceBus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <fstream>
#include <sstream>
#include <vector>

namespace norvane::test {
namespace {

::testing::Environment* const kBusEnvironment = ::testing::AddGlobalTestEnvironment(new SecretServiceBusEnvironment);

constexpr const char* kAlice = "alice@kelvo.test";
constexpr const char* kBob = "bob@kelvo.test";

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the process has mapped now, one mapping per line.
std::string ProcessMaps()
{
    return FileText("/proc/self/maps");
}

class KeyringTestBase : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        m_settings = FakePop3Settings();
        ASSERT_TRUE(SharedFakePop3().Listening());
        // Entries of an earlier test must not answer for this one.
        for (const char* user : {kAlice, kBob})
            ASSERT_NE(RemoveEntry(user), Keyring::Result::NotFound);
    }
    void TearDown() override
    {
        if (m_notifier)
            Settle();
        AppTest::TearDown();
    }

    // Waits until the session has its keyring answers.
    void Settle()
    {
        ASSERT_TRUE(WaitUntil([&] { return Session().Passwords().Pending() == 0; }));
    }

    // Logs in through the login window with the given choices and waits
    // for the session and the keyring.
    void LogIn(CNorvaneClientDlg& w, const char* user, bool savePwd, bool autoLogin)
    {
        w.AccountBox()->setEditText(QString::fromUtf8(user));
        w.PasswordBox()->setText(QString::fromUtf8(FakePop3::kPassword));
        w.SavePwdBox()->setChecked(savePwd);
        w.AutoLoginBox()->setChecked(autoLogin);
        Command(IDC_LOGIN);
        ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; }));
        Settle();
    }

    // Ends the run as the program does at exit (the window goes; its
    // account rows stay as they are).
    CNorvaneClientDlg& Restart()
    {
        Settle();
        m_notifier.reset();
        return MakeWindow(m_settings);
    }

    // What the keyring holds for the account, asked directly.
    struct KeyringAnswer {
        Keyring::Result result = Keyring::Result::Unavailable;
        std::string secret;
    };
    static KeyringAnswer Lookup(const std::string& user)
    {
        Keyring keyring(QString::fromLatin1(SavedPasswords::kKeyringService));
        KeyringAnswer a;
        bool done = false;
        keyring.Read(user, [&](Keyring::Result r, const std::string& s) {
            a = {r, s};
            done = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return done; }));
        return a;
    }
    static Keyring::Result RemoveEntry(const std::string& user)
    {
        Keyring keyring(QString::fromLatin1(SavedPasswords::kKeyringService));
        Keyring::Result result = Keyring::Result::NotFound;  // "no answer"
        bool done = false;
        keyring.Remove(user, [&](Keyring::Result r) {
            result = r;
            done = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return done; }));
        return result;
    }

    // The user picks a remembered account from the list.
    static void PickAccount(CNorvaneClientDlg& w, int index)
    {
        w.AccountBox()->setCurrentIndex(index);
        w.OnAccountSelChange();
    }

    static std::string LogText() { return FileText(GetDataDir() + "log.txt"); }

    // The row as stored: the password column empty shows as pwd "" with savePwd 1.
    void ExpectRow(const char* user, const std::string& pwd, int savePwd, int autoLogin, const char* step)
    {
        const StoredAccount a = LoadStored(m_settings, user);
        EXPECT_TRUE(a.found) << step;
        EXPECT_EQ(a.pwd, pwd) << step;
        EXPECT_EQ(a.savePwd, savePwd) << step;
        EXPECT_EQ(a.autoLogin, autoLogin) << step;
    }

    // An account row as a run with a keyring leaves it: remembered, column empty.
    void RememberInKeyringOnly(const char* user, int autoLogin)
    {
        SqliteTable table(DatabasePath(), kLoginMailTable);
        ASSERT_EQ(table.Open(kCreateLoginMailTable, m_settings.databaseKey), 0);
        ASSERT_EQ(table.InsertLoginAccoutToDB(user, FakePop3::kPassword, "", "", "20240101", "120000", 1, autoLogin,
                                              true),
                  0);
    }

    Settings m_settings;
};

// Each suite runs in the run that has its kind of bus.
class KeyringTest : public KeyringTestBase {
protected:
    void SetUp() override
    {
        if (!WantKeyring())
            GTEST_SKIP() << "run with NORVANE_TEST_KEYRING=gnome";
        KeyringTestBase::SetUp();
    }
};

class NoKeyringTest : public KeyringTestBase {
protected:
    void SetUp() override
    {
        if (WantKeyring())
            GTEST_SKIP() << "run with NORVANE_TEST_KEYRING=none";
        KeyringTestBase::SetUp();
    }
};

TEST_F(KeyringTest, SavedPasswordGoesToTheKeyringAndComesBackWhenTheAccountIsPicked)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    LogIn(w, kAlice, true, false);
    ExpectRow(kAlice, "", 1, 0, "after the login");
    KeyringAnswer held = Lookup(kAlice);
    EXPECT_EQ(held.result, Keyring::Result::Ok);
    EXPECT_EQ(held.secret, FakePop3::kPassword);

    // Storing the row again (log-out) keeps the column empty.
    Session().Logout();
    Settle();
    ExpectRow(kAlice, "", 1, 0, "after the log-out");
    const std::string log = LogText();  // of this run; the next one starts its own
    EXPECT_NE(log.find("saved password: keyring"), std::string::npos) << log;
    EXPECT_EQ(log.find(FakePop3::kPassword), std::string::npos) << "the password reached the log";

    CNorvaneClientDlg& again = Restart();
    PickAccount(again, 0);
    EXPECT_TRUE(again.SavePwdBox()->isChecked());
    ASSERT_TRUE(WaitUntil([&] { return again.PasswordBox()->text() == QString::fromUtf8(FakePop3::kPassword); }));
    EXPECT_NE(LogText().find("saved password read from keyring (ok)"), std::string::npos);
}

TEST_F(KeyringTest, UntickingSaveAndLoggingInRemovesTheEntry)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    LogIn(w, kAlice, true, true);
    ASSERT_EQ(Lookup(kAlice).result, Keyring::Result::Ok);
    Session().Logout();

    LogIn(w, kAlice, false, false);
    ExpectRow(kAlice, "", 0, 0, "after the login without saving");
    EXPECT_EQ(Lookup(kAlice).result, Keyring::Result::NotFound);
}

TEST_F(KeyringTest, AnotherAccountTakingTheAutoLoginLeavesTheFirstOnesPassword)
{
    // The first account keeps 保存密码 in its row, so its entry stays too.
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    LogIn(w, kAlice, true, true);
    Session().Logout();
    LogIn(w, kBob, true, true);
    ExpectRow(kAlice, "", 1, 0, "alice after bob took the auto-login");
    ExpectRow(kBob, "", 1, 1, "bob");
    EXPECT_EQ(Lookup(kAlice).secret, FakePop3::kPassword);
    EXPECT_EQ(Lookup(kBob).secret, FakePop3::kPassword);
}

TEST_F(KeyringTest, EarlierRowMovesIntoTheKeyringAndTheNextStartWaitsForIt)
{
    // A row of an earlier run: the password in the table's protected form.
    RememberAccount(m_settings, kAlice, FakePop3::kPassword, 1, 1);
    ExpectRow(kAlice, FakePop3::kPassword, 1, 1, "before the start");

    MakeWindow(m_settings);
    ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; }));
    Settle();
    ExpectRow(kAlice, "", 1, 1, "after the first login");
    EXPECT_EQ(Lookup(kAlice).secret, FakePop3::kPassword);

    // Now the password comes from the keyring, without holding the window
    // thread: the start returns before the answer, signs in after it.
    const int connections = SharedFakePop3().Connections();
    CNorvaneClientDlg& next = Restart();
    EXPECT_FALSE(Session().IsSignInRunning());
    EXPECT_FALSE(Session().IsLoggedIn());
    EXPECT_EQ(SharedFakePop3().Connections(), connections);
    App().ShowAtStart();
    ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; }));
    EXPECT_FALSE(next.isVisible());
    Settle();
    ExpectRow(kAlice, "", 1, 1, "after the second login");
}

TEST_F(KeyringTest, MissingEntryAsksForThePasswordWithSaveStillTicked)
{
    RememberInKeyringOnly(kAlice, 1);  // the entry itself is gone
    const int connections = SharedFakePop3().Connections();
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    ASSERT_TRUE(WaitUntil([&] { return w.isVisible(); }));
    EXPECT_FALSE(Session().IsLoggedIn());
    EXPECT_EQ(SharedFakePop3().Connections(), connections);
    EXPECT_EQ(w.AccountBox()->currentText().toStdString(), kAlice);
    EXPECT_TRUE(w.PasswordBox()->text().isEmpty());
    EXPECT_TRUE(w.SavePwdBox()->isChecked());

    // Picking the account asks the keyring again; the box stays empty.
    PickAccount(w, 0);
    Settle();
    EXPECT_TRUE(w.PasswordBox()->text().isEmpty());
    EXPECT_TRUE(w.SavePwdBox()->isChecked());
    ExpectRow(kAlice, "", 1, 1, "while the entry is missing");

    // Typing it once puts it back.
    LogIn(w, kAlice, true, true);
    EXPECT_EQ(Lookup(kAlice).secret, FakePop3::kPassword);
    ExpectRow(kAlice, "", 1, 1, "after typing it again");
}

TEST_F(KeyringTest, AnswersOvertakenByALaterChangeOfTheAccountDecideNothing)
{
    SqliteTable table(DatabasePath(), kLoginMailTable);
    ASSERT_EQ(table.Open(kCreateLoginMailTable, m_settings.databaseKey), 0);
    SavedPasswords saved(table);
    const auto settle = [&] { ASSERT_TRUE(WaitUntil([&] { return saved.Pending() == 0; })); };

    // Unticked before the keyring confirmed the first store.
    saved.Store(kAlice, "pw-1", "", "", "20240101", "120000", 1, 0);
    saved.Store(kAlice, "pw-1", "", "", "20240101", "120001", 0, 0);
    settle();
    ExpectRow(kAlice, "", 0, 0, "unticked");
    EXPECT_EQ(Lookup(kAlice).result, Keyring::Result::NotFound);

    // Ticked again: the late confirmation of the first store must not have
    // left the belief that the keyring still holds it.
    saved.Store(kAlice, "pw-1", "", "", "20240101", "120002", 1, 0);
    settle();
    ExpectRow(kAlice, "", 1, 0, "ticked again");
    EXPECT_EQ(Lookup(kAlice).secret, "pw-1");

    // A new password before the keyring has answered for the old one.
    saved.Store(kAlice, "pw-2", "", "", "20240101", "120003", 1, 0);
    saved.Store(kAlice, "pw-3", "", "", "20240101", "120004", 1, 0);
    settle();
    ExpectRow(kAlice, "", 1, 0, "new password");
    EXPECT_EQ(Lookup(kAlice).secret, "pw-3");
}

// The GLib check needs a process that has made no KDE call yet (QtKeychain
// loads libsecret for good): a suite of its own, which the suite's
// registration runs in a process of its own, and which says so instead of
// failing when something earlier in the same process loaded the libraries.
class KeyringProcessTest : public KeyringTest {};

constexpr const char* kGLibStack[] = {"libsecret-1", "libgio-2.0", "libgobject-2.0", "libgmodule-2.0"};

TEST_F(KeyringProcessTest, TheKeyringLoadsNoGLibStack)
{
    const std::string before = ProcessMaps();
    for (const char* library : kGLibStack) {
        if (before.find(library) != std::string::npos)
            GTEST_SKIP() << library << " was loaded by an earlier test of this process; run this suite alone";
    }
    // The keyring is reached over QtDBus alone: after a write and a read,
    // neither libsecret nor GIO (nor what they pull in) is in the process.
    const std::string user = "maps@kelvo.test";
    Keyring keyring(QString::fromLatin1(SavedPasswords::kKeyringService));
    std::vector<Keyring::Result> results;
    keyring.Write(user, "pw", [&](Keyring::Result r) { results.push_back(r); });
    keyring.Read(user, [&](Keyring::Result r, const std::string&) { results.push_back(r); });
    keyring.Remove(user, [&](Keyring::Result r) { results.push_back(r); });
    ASSERT_TRUE(WaitUntil([&] { return results.size() == 3; }));
    EXPECT_EQ(results, std::vector<Keyring::Result>(3, Keyring::Result::Ok));

    const std::string maps = ProcessMaps();
    ASSERT_NE(maps.find("libQt6DBus"), std::string::npos) << "the check reads the right list";
    for (const char* library : kGLibStack)
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped";
}

// On KDE the keyring goes through QtKeychain (KWallet there; with no
// KWallet on this bus it takes the Secret Service through libsecret), and
// either way reads what the other wrote.
TEST_F(KeyringTest, OnKdeQtKeychainCarriesTheSameEntries)
{
    const std::string user = "kde@kelvo.test";
    struct SavedEnv {
        QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP"), session = qgetenv("KDE_SESSION_VERSION");
        ~SavedEnv()
        {
            for (auto [name, value] : {std::pair{"XDG_CURRENT_DESKTOP", desktop}, {"KDE_SESSION_VERSION", session}}) {
                if (value.isEmpty())
                    qunsetenv(name);
                else
                    qputenv(name, value);
            }
        }
    } saved;
    auto run = [&](bool kde, auto call) {
        if (kde) {
            qputenv("XDG_CURRENT_DESKTOP", "KDE");
            qputenv("KDE_SESSION_VERSION", "5");
        } else {
            qunsetenv("XDG_CURRENT_DESKTOP");
            qunsetenv("KDE_SESSION_VERSION");
        }
        Keyring keyring(QString::fromLatin1(SavedPasswords::kKeyringService));
        bool answered = false;
        call(keyring, answered);
        EXPECT_TRUE(WaitUntil([&] { return answered; }));
    };
    auto write = [&](const std::string& secret) {
        return [&, secret](Keyring& k, bool& answered) {
            k.Write(user, secret, [&](Keyring::Result r) {
                EXPECT_EQ(r, Keyring::Result::Ok);
                answered = true;
            });
        };
    };
    auto read = [&](const std::string& expected) {
        return [&, expected](Keyring& k, bool& answered) {
            k.Read(user, [&, expected](Keyring::Result r, const std::string& secret) {
                EXPECT_EQ(r, Keyring::Result::Ok);
                EXPECT_EQ(secret, expected);
                answered = true;
            });
        };
    };
    run(true, write("written on kde"));
    run(false, read("written on kde"));
    run(false, write("written elsewhere"));
    run(true, read("written elsewhere"));

    EXPECT_NE(ProcessMaps().find("libsecret-1"), std::string::npos) << "the KDE calls went through QtKeychain";
    run(true, [&](Keyring& k, bool& answered) {
        k.Remove(user, [&](Keyring::Result r) {
            EXPECT_EQ(r, Keyring::Result::Ok);
            answered = true;
        });
    });
    run(false, [&](Keyring& k, bool& answered) {
        k.Read(user, [&](Keyring::Result r, const std::string&) {
            EXPECT_EQ(r, Keyring::Result::NotFound);
            answered = true;
        });
    });
}

TEST_F(NoKeyringTest, PasswordStaysInTheTableAsBefore)
{
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    LogIn(w, kAlice, true, true);
    ExpectRow(kAlice, FakePop3::kPassword, 1, 1, "after the login");
    EXPECT_NE(LogText().find("saved password: account table (keyring unavailable)"), std::string::npos)
        << LogText();

    // The next start signs in from the table at once, as it always did.
    CNorvaneClientDlg& next = Restart();
    EXPECT_TRUE(Session().IsSignInRunning() || Session().IsLoggedIn());
    ASSERT_TRUE(WaitUntil([&] { return Session().IsLoggedIn() != 0; }));
    Settle();
    ExpectRow(kAlice, FakePop3::kPassword, 1, 1, "after the auto-login");

    Session().Logout();
    Settle();
    PickAccount(next, 0);
    EXPECT_EQ(next.PasswordBox()->text().toStdString(), FakePop3::kPassword);

    LogIn(next, kAlice, false, false);
    ExpectRow(kAlice, "", 0, 0, "after the login without saving");
}

TEST_F(NoKeyringTest, RowWhoseKeyringIsGoneAsksForThePassword)
{
    RememberInKeyringOnly(kAlice, 1);
    CNorvaneClientDlg& w = MakeWindow(m_settings);
    App().ShowAtStart();
    ASSERT_TRUE(WaitUntil([&] { return w.isVisible(); }));
    EXPECT_FALSE(Session().IsLoggedIn());
    EXPECT_TRUE(w.PasswordBox()->text().isEmpty());
    EXPECT_TRUE(w.SavePwdBox()->isChecked());

    // With no keyring to take it, the typed password goes to the table.
    LogIn(w, kAlice, true, true);
    ExpectRow(kAlice, FakePop3::kPassword, 1, 1, "after typing it");
}

}  // namespace
}  // namespace norvane::test
