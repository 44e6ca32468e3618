// The demo settings: the notifier's own reader takes every key, the server
// rules lead every demo account to the demo POP3 server, and a rewrite keeps
// the keys and passwords drawn before.

#include "mail/LatestTenMail.h"
#include "tools/demo/DemoState.h"
#include "tests/demo/DemoTestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace norvane::test {

namespace {

// Fills the six leading fields of DemoPorts in order from base upward, and the first test expects
// them as POP3, mail API, web, SMS, agent and news, so SomePorts(20000) gives 20000 to 20005. The
// IMAP ports are then set by name at base + 7 and base + 8, which is 20007 and 20008 for 20000.
demo::DemoPorts SomePorts(uint16_t base)
{
    demo::DemoPorts ports{base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2),
                          static_cast<uint16_t>(base + 3), static_cast<uint16_t>(base + 4),
                          static_cast<uint16_t>(base + 5)};
    ports.imap = static_cast<uint16_t>(base + 7);
    ports.imaps = static_cast<uint16_t>(base + 8);
    return ports;
}

// True only for a non-empty string whose every byte passes pred. Bytes go through as unsigned char
// so that values above 127 reach the <cctype> functions as non-negative ints, as those functions
// require.
bool AllOf(const std::string& s, int (*pred)(int))
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [&](unsigned char c) { return pred(c) != 0; });
}

// Accepts digits and a to f only, so an upper-case hex digit fails the check.
int IsLowerHex(int c)
{
    return std::isdigit(c) || (c >= 'a' && c <= 'f');
}
int IsAlnum(int c)
{
    return std::isalnum(c);
}
int IsDigit(int c)
{
    return std::isdigit(c);
}

}  // namespace

using DemoStateTest = TempDataDir;

TEST_F(DemoStateTest, WrittenSettingsLoadWithTheFormsTheClientsNeed)
{
    // false picks the layout where pop.<domain> does not resolve, and nullptr means no earlier
    // state, so every key is drawn fresh.
    demo::DemoState state = demo::MakeDemoState(SomePorts(20000), false, nullptr);
    std::string error;
    // WriteDemoState returns 0 on success and otherwise leaves its reason in error, which the
    // failed assertion prints.
    ASSERT_EQ(demo::WriteDemoState(m_root + "/state", state, error), 0) << error;

    Settings s;
    // Read back through the notifier's own settings loader, so the values are checked in the form
    // the clients get them.
    ASSERT_EQ(LoadSettingsFile(m_root + "/state/norvane.ini", s), 0);
    struct Field {
        const char* name;
        std::string value;
        size_t length;
        int (*pred)(int);
    };
    // Each key with its expected length and character class. For example, the mail API secret must
    // be exactly 32 lower-case hex characters.
    const Field fields[] = {
        {"databaseKey", s.databaseKey, 8, IsAlnum},
        {"mailapi.appKey", s.mailApiAppKey, 11, IsDigit},
        {"mailapi.appSecret", s.mailApiAppSecret, 32, IsLowerHex},
        {"mailapi.passwordKey3", s.mailApiPasswordKey3, 8, IsAlnum},
        {"weblogin.sysId", s.webSysId, 9, IsDigit},
        {"weblogin.appKey", s.webAppKey, 32, IsLowerHex},
        {"weblogin.signKey1", s.webSignKey1, 8, IsAlnum},
        {"sms.key2", s.smsKey2, 8, IsAlnum},
        {"sms.messageKey", s.smsMessageKey, 20, IsAlnum},
        {"upgrade.publicKey", s.upgradePublicKey, 64, IsLowerHex},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.value.size(), f.length) << f.value;
        EXPECT_TRUE(AllOf(f.value, f.pred)) << f.value;
    }
    EXPECT_EQ(s.smsHost, "127.0.0.1");
    EXPECT_EQ(s.pop3Port, 20000);
    EXPECT_EQ(s.mailApiPort, 20001);
    EXPECT_EQ(s.webPersonalBaseUrl, "http://127.0.0.1:20002");
    EXPECT_EQ(s.smsPort, 20003);
    EXPECT_EQ(s.agentPort, 20004);
    EXPECT_EQ(s.newsPort, 20005);
    // rfind from position 0 can only match at the start, so this checks that the credential begins
    // with the prefix.
    EXPECT_EQ(s.agentCredential.rfind("norvane-demo:", 0), 0u);
    EXPECT_EQ(s.popDomains.size(), 9u);
    EXPECT_EQ(s.phonePrefixes.size(), 5u);
    // PortsOf must recover the web port from the loaded settings alone.
    EXPECT_EQ(demo::PortsOf(s).web, 20002);

    // Keys and passwords are secrets: the files are the owner's alone.
    for (const char* file : {"norvane.ini", "demo-accounts.txt", "upgrade-signing.key"}) {
        // Only the others-read bit is checked; group bits are not examined.
        auto perms = std::filesystem::status(m_root + "/state/" + file).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::others_read, std::filesystem::perms::none) << file;
    }
}

TEST_F(DemoStateTest, EveryDemoAccountReachesTheDemoPop3Server)
{
    struct Layout {
        bool faithful;
        const char* kelvo;
        const char* orvik;
    };
    // In the first layout pop.<domain> does not resolve, so both public kinds point at 127.0.0.1.
    // In the second, each domain gets its own pop host. The enterprise host comes from the
    // settings in both.
    for (const Layout& layout : {Layout{false, "127.0.0.1", "127.0.0.1"}, Layout{true, "pop.kelvo.test", "pop.orvik.test"}}) {
        SCOPED_TRACE(layout.faithful ? "pop.<domain> resolves" : "pop.<domain> does not resolve");
        demo::DemoState state = demo::MakeDemoState(SomePorts(20000), layout.faithful, nullptr);
        PopServerRules rules = PopServerRules::FromSettings(state.settings);
        ASSERT_EQ(state.accounts.size(), 4u);
        ASSERT_NE(state.Find(demo::kAddedAccount), nullptr) << "the account a demo user adds";
        for (const demo::DemoAccount& account : state.accounts) {
            std::string server;
            ASSERT_EQ(LatestTenMail::PopServerForAccount(rules, account.address, server), 0);
            // KindOf classifies each address by the settings. An account of kind Other fails the
            // test, since every demo account must belong to one of the three served kinds.
            switch (demo::KindOf(state.settings, account.address)) {
            case demo::MailboxKind::Kelvo: EXPECT_EQ(server, layout.kelvo) << account.address; break;
            case demo::MailboxKind::Orvik: EXPECT_EQ(server, layout.orvik) << account.address; break;
            case demo::MailboxKind::Enterprise:
                EXPECT_EQ(server, state.settings.orvikEnterprisePopHost) << account.address;
                break;
            case demo::MailboxKind::Other: ADD_FAILURE() << account.address << " has no demo kind"; break;
            }
        }
        // Each of the three kinds needs at least one account, so none of them goes unexercised.
        for (auto kind : {demo::MailboxKind::Kelvo, demo::MailboxKind::Orvik, demo::MailboxKind::Enterprise})
            EXPECT_NE(state.FirstOf(kind), nullptr);
    }
}

TEST_F(DemoStateTest, RewriteKeepsKeysAndPasswordsButTakesNewPorts)
{
    std::string dir = m_root + "/state";
    std::string error;
    demo::DemoState first = demo::MakeDemoState(SomePorts(20000), false, nullptr);
    ASSERT_EQ(demo::WriteDemoState(dir, first, error), 0) << error;
    demo::DemoState loaded;
    ASSERT_EQ(demo::LoadDemoState(dir, loaded, error), 0) << error;
    // The IMAP ports, which the notifier's settings do not hold, come back
    // from the file too, and make the IMAP account's server.
    EXPECT_EQ(loaded.imapPort, 20007);
    EXPECT_EQ(loaded.imapsPort, 20008);
    EXPECT_EQ(demo::ImapServerOf(loaded), "127.0.0.1:20008");
    EXPECT_EQ(demo::PortsOf(loaded).imaps, 20008);
    // Passing the loaded state as the earlier one keeps its drawn keys, seed and passwords, while
    // the ports come from the new base 30000. The mail API port check below shows this as 30001.
    demo::DemoState second = demo::MakeDemoState(SomePorts(30000), false, &loaded);

    EXPECT_EQ(second.settings.mailApiAppSecret, first.settings.mailApiAppSecret);
    EXPECT_EQ(second.settings.smsMessageKey, first.settings.smsMessageKey);
    EXPECT_EQ(second.settings.agentCredential, first.settings.agentCredential);
    EXPECT_EQ(second.settings.databaseKey, first.settings.databaseKey);
    EXPECT_EQ(second.upgradeSeedHex, first.upgradeSeedHex);
    EXPECT_EQ(second.settings.upgradePublicKey, first.settings.upgradePublicKey);
    // Each account of the first state must exist in the second with the same password.
    for (const demo::DemoAccount& a : first.accounts) EXPECT_EQ(second.Find(a.address)->password, a.password);
    EXPECT_EQ(second.settings.mailApiPort, 30001);

    // A fresh state draws fresh keys.
    demo::DemoState other = demo::MakeDemoState(SomePorts(20000), false, nullptr);
    EXPECT_NE(other.settings.mailApiAppSecret, first.settings.mailApiAppSecret);
    EXPECT_NE(other.upgradeSeedHex, first.upgradeSeedHex);

    // A damaged accounts file is reported, not half read.
    std::ofstream(dir + "/demo-accounts.txt", std::ios::trunc) << "xiaoming@kelvo.test\n";
    EXPECT_EQ(demo::LoadDemoState(dir, loaded, error), -1);
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}

}  // namespace norvane::test
