// The Uninstaller removes the passwords the notifier saved in KWallet on
// KDE (through QtKeychain), against a scripted KWallet daemon on a private
// bus without a Secret Service. The run is a KDE session
// (XDG_CURRENT_DESKTOP=KDE, KDE_SESSION_VERSION=5), so the notifier's own
// keyring class writes its entries there as it does on KDE.

#include "platform/Keyring.h"
#include "tests/fixtures/SecretServiceBus.h"
#include "tests/uninstaller/ScriptedKWallet.h"
#include "tests/uninstaller/TestSupport.h"
#include "uninstaller/KeyringCleanup.h"
#include "uninstaller/Uninstall.h"

#include <QRegularExpression>
#include <QTest>

namespace {

using namespace norvane::uninstaller;
using namespace uninstaller_test;
using norvane::Keyring;

// A KDE session, before QtKeychain first looks (it chooses its store once).
const bool kKdeSession = [] {
    ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    ::setenv("KDE_SESSION_VERSION", "5", 1);
    return true;
}();

::testing::Environment* const kBusEnvironment =
    ::testing::AddGlobalTestEnvironment(new norvane::test::SecretServiceBusEnvironment("uninstaller_kwallet_test"));

const QString kNorvane = QStringLiteral("Norvane");

class KWalletCleanupTest : public ::testing::Test {
protected:
    std::unique_ptr<ScriptedKWallet> StartWallet(const std::vector<ScriptedKWallet::Daemon>& daemons)
    {
        auto wallet = std::make_unique<ScriptedKWallet>(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), daemons);
        EXPECT_TRUE(wallet->Error().isEmpty()) << wallet->Error().toStdString();
        return wallet;
    }

    // The notifier's two accounts and another program's entry under the
    // same account name.
    static void FillWallet(ScriptedKWallet& wallet)
    {
        wallet.Put(kNorvane, QStringLiteral("alice@kelvo.test"), QStringLiteral("pw-a"));
        wallet.Put(kNorvane, QStringLiteral("bob@orvik.test"), QStringLiteral("pw-b"));
        wallet.Put(QStringLiteral("OtherMailer"), QStringLiteral("alice@kelvo.test"), QStringLiteral("pw-other"));
    }

    static constexpr const char* kFilled =
        "Norvane/alice@kelvo.test=pw-a; Norvane/bob@orvik.test=pw-b; OtherMailer/alice@kelvo.test=pw-other";
    static constexpr const char* kOthersOnly = "OtherMailer/alice@kelvo.test=pw-other";

    KeyringCleanup Remove(std::string& err)
    {
        testing::internal::CaptureStderr();
        const KeyringCleanup result = RemoveKeyringEntries();
        err = testing::internal::GetCapturedStderr();
        return result;
    }

    TempDir tmp;
    EnvGuard env;
};

// Whichever KDE release runs the wallet, the whole uninstall empties the
// notifier's folder, asking under the notifier's name, and closes what it
// opened.
TEST_F(KWalletCleanupTest, TheNotifiersFolderGoesUnderEachDaemonName)
{
    for (const auto& daemon : {ScriptedKWallet::Kwalletd6(), ScriptedKWallet::Kwalletd5(), ScriptedKWallet::Kwalletd4()}) {
        SCOPED_TRACE(daemon.first.toStdString());
        auto wallet = StartWallet({daemon});
        FillWallet(*wallet);
        env.Set("APPDATA", (tmp / "appdata").string());
        env.Set("XDG_CONFIG_HOME", (tmp / "config").string());  // never the user's autostart folder
        WriteFile(tmp / "appdata/norvanedata/norvane.db", "db");

        testing::internal::CaptureStderr();
        EXPECT_EQ(RunUninstall(PlacesWithoutInstall(tmp.path())), UninstallOutcome::ScriptFailed);
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(err.find("keyring"), std::string::npos) << err;
        EXPECT_EQ(wallet->ContentsText(), kOthersOnly);
        const QStringList calls = wallet->Calls();
        EXPECT_TRUE(calls.contains(QStringLiteral("open kdewallet Norvane"))) << calls.join(", ").toStdString();
        EXPECT_EQ(calls.value(calls.size() - 1), QStringLiteral("close Norvane"));
    }
}

// What the notifier's keyring class saved on KDE (QtKeychain's KWallet
// form) is what the Uninstaller finds and removes.
TEST_F(KWalletCleanupTest, WhatTheNotifierSavedOnKdeIsRemoved)
{
    auto wallet = StartWallet({ScriptedKWallet::Kwalletd5()});
    const auto write = [](const char* service, const std::string& key, const std::string& secret) {
        Keyring keyring(QString::fromLatin1(service));
        std::optional<Keyring::Result> result;
        keyring.Write(key, secret, [&](Keyring::Result r) { result = r; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
        return result.value_or(Keyring::Result::Unavailable);
    };
    ASSERT_EQ(write("Norvane", "alice@kelvo.test", "pw-a"), Keyring::Result::Ok);
    ASSERT_EQ(write("Norvane", "bob@orvik.test", "pw-b"), Keyring::Result::Ok);
    ASSERT_EQ(write("OtherMailer", "alice@kelvo.test", "pw-other"), Keyring::Result::Ok);
    ASSERT_EQ(wallet->ContentsText(), kFilled) << wallet->Calls().join(", ").toStdString();

    std::string err;
    const KeyringCleanup result = Remove(err);
    EXPECT_TRUE(result.reached);
    EXPECT_EQ(result.removed, 2);
    EXPECT_EQ(result.left, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(wallet->ContentsText(), kOthersOnly);
}

// A closed wallet would ask for its password: it is not opened, its
// entries stay and that is said.
TEST_F(KWalletCleanupTest, ClosedWalletIsNotOpenedAndIsReported)
{
    auto wallet = StartWallet({ScriptedKWallet::Kwalletd5()});
    FillWallet(*wallet);
    wallet->SetWalletOpen(false);

    std::string err;
    const KeyringCleanup result = Remove(err);
    EXPECT_TRUE(result.reached);
    EXPECT_EQ(result.removed, 0);
    EXPECT_EQ(result.unopened, 1);
    EXPECT_NE(err.find("not removed: KWallet's wallet \"kdewallet\" is closed"), std::string::npos) << err;
    EXPECT_EQ(wallet->ContentsText(), kFilled);
    for (const QString& call : wallet->Calls())
        EXPECT_FALSE(call.startsWith(QStringLiteral("open"))) << call.toStdString();
}

TEST_F(KWalletCleanupTest, RefusalsAreReportedAndWhatStaysIsKept)
{
    const struct {
        const char* label;
        bool accessRefused;
        const char* keptKey;  // an entry the wallet will not remove
        int removed, left, unopened;
        const char* message;
        const char* contents;  // the folder stays with what is left in it
    } cases[] = {
        {"access denied", true, nullptr, 0, 0, 1, "not removed: KWallet refused access to \"kdewallet\"", kFilled},
        {"one entry refused", false, "bob@orvik.test", 1, 1, 0, "not removed: KWallet: 1 left (the wallet refused)",
         "Norvane/bob@orvik.test=pw-b; OtherMailer/alice@kelvo.test=pw-other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto wallet = StartWallet({ScriptedKWallet::Kwalletd5()});
        FillWallet(*wallet);
        wallet->SetAccessRefused(c.accessRefused);
        if (c.keptKey)
            wallet->RefuseRemoval(QString::fromLatin1(c.keptKey));

        std::string err;
        const KeyringCleanup result = Remove(err);
        EXPECT_EQ(result.removed, c.removed);
        EXPECT_EQ(result.left, c.left);
        EXPECT_EQ(result.unopened, c.unopened);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(wallet->ContentsText(), c.contents);
    }
}

// A newer daemon also answers under the older name; the wallet is opened
// once, not once per name.
TEST_F(KWalletCleanupTest, OneDaemonUnderTwoNamesIsAskedOnce)
{
    auto wallet = StartWallet({ScriptedKWallet::Kwalletd6(), ScriptedKWallet::Kwalletd5()});
    FillWallet(*wallet);

    std::string err;
    const KeyringCleanup result = Remove(err);
    EXPECT_EQ(result.removed, 2);
    EXPECT_EQ(err, "");
    EXPECT_EQ(wallet->ContentsText(), kOthersOnly);
    EXPECT_EQ(wallet->Calls().filter(QRegularExpression(QStringLiteral("^open "))).size(), 1)
        << wallet->Calls().join(", ").toStdString();
}

}  // namespace
