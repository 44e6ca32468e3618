// The Uninstaller removes the notifier's saved passwords from the keyring:
// against a real Secret Service on a private bus, and with a bus that has
// none. NORVANE_TEST_KEYRING chooses which one this run starts.

#include "platform/Keyring.h"
#include "tests/fixtures/SecretServiceBus.h"
#include "tests/uninstaller/TestSupport.h"
#include "uninstaller/KeyringCleanup.h"
#include "uninstaller/Uninstall.h"

#include <QTest>

namespace {

using namespace norvane::uninstaller;
using namespace uninstaller_test;
using norvane::Keyring;
using norvane::test::SecretServiceBus;
using norvane::test::WantKeyring;

// The uninstaller's keyring calls need an application object on the bus.
::testing::Environment* const kBusEnvironment =
    ::testing::AddGlobalTestEnvironment(new norvane::test::SecretServiceBusEnvironment("uninstaller_keyring_test"));

// One keyring call, waited for.
Keyring::Result Write(const char* service, const std::string& key, const std::string& secret)
{
    Keyring keyring(QString::fromLatin1(service));
    std::optional<Keyring::Result> result;
    keyring.Write(key, secret, [&](Keyring::Result r) { result = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
    return result.value_or(Keyring::Result::Unavailable);
}

std::string Read(const char* service, const std::string& key)
{
    Keyring keyring(QString::fromLatin1(service));
    std::optional<std::string> secret;
    keyring.Read(key, [&](Keyring::Result, const std::string& s) { secret = s; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return secret.has_value(); }, 20000));
    return secret.value_or("");
}

class KeyringCleanupTest : public ::testing::Test {
protected:
    // Runs the whole uninstall with the notifier absent; returns its stderr.
    std::string Uninstall()
    {
        env.Set("APPDATA", (tmp / "appdata").string());
        env.Set("XDG_CONFIG_HOME", (tmp / "config").string());  // never the user's autostart folder
        WriteFile(tmp / "appdata/norvanedata/norvane.db", "db");
        const UninstallPlaces places = PlacesWithoutInstall(tmp.path());
        testing::internal::CaptureStderr();
        // No install folder here, so the script part is reported as failed;
        // the data and the keyring entries still go.
        EXPECT_EQ(RunUninstall(places), UninstallOutcome::ScriptFailed);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(fs::exists(tmp / "appdata/norvanedata"));
        return err;
    }

    TempDir tmp;
    EnvGuard env;
};

TEST_F(KeyringCleanupTest, RemovesTheNotifiersEntriesAndOnlyThose)
{
    if (!WantKeyring())
        GTEST_SKIP() << "run with NORVANE_TEST_KEYRING=gnome";
    ASSERT_EQ(Write("Norvane", "alice@kelvo.test", "pw-a"), Keyring::Result::Ok);
    ASSERT_EQ(Write("Norvane", "bob@orvik.test", "pw-b"), Keyring::Result::Ok);
    ASSERT_EQ(Write("OtherMailer", "alice@kelvo.test", "pw-other"), Keyring::Result::Ok);

    const std::string err = Uninstall();
    EXPECT_EQ(err.find("keyring"), std::string::npos) << err;
    EXPECT_EQ(Read("Norvane", "alice@kelvo.test"), "");
    EXPECT_EQ(Read("Norvane", "bob@orvik.test"), "");
    EXPECT_EQ(Read("OtherMailer", "alice@kelvo.test"), "pw-other");

    // Nothing left: a second run finds nothing and reports nothing.
    const KeyringCleanup again = RemoveKeyringEntries();
    EXPECT_TRUE(again.reached);
    EXPECT_EQ(again.removed, 0);
    EXPECT_EQ(again.left, 0);
}

TEST_F(KeyringCleanupTest, WithoutASecretServiceItIsReportedAndTheDataStillGoes)
{
    if (WantKeyring())
        GTEST_SKIP() << "run with NORVANE_TEST_KEYRING=none";
    const std::string err = Uninstall();
    EXPECT_NE(err.find("saved passwords in the keyring were not removed: no Secret Service"), std::string::npos)
        << err;
}

}  // namespace
