/*
 * Checks the data-folder lookup, the log writer, the settings loader and a UTF-16 to UTF-8 cut.
 * The TempAppData fixture gives each process its own temporary folder and points APPDATA at it
 * before each test. After each test it closes the shared Logger singleton and deletes the folder,
 * so logs stay inside the folder and one test's open log does not carry into the next. GetDataDir
 * is checked through its fallbacks in the order APPDATA, XDG_DATA_HOME, HOME and TMPDIR, including
 * the refusal of temporary folders that others can write to, that are links, or that belong to
 * another user. The settings tests read the example file found through NORVANE_SOURCE_DIR and
 * small files written during the test.
 */
#include "support/DataDir.h"
#include "support/Log.h"
#include "support/Settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace norvane;
namespace fs = std::filesystem;

namespace {

// Reading in binary mode keeps CR LF pairs byte for byte. A file that cannot be opened reads as an
// empty string.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TempAppData : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes that run at the same time apart.
        // remove_all first clears anything left by an earlier run that had the same id.
        m_dir = fs::temp_directory_path() / ("norvane-foundation-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // The last argument 1 makes the test folder replace any APPDATA already set.
        setenv("APPDATA", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        // The log is closed before the folder is removed, because the singleton may still hold a
        // file opened inside it.
        Logger::Instance().Close();
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
};

}  // namespace

TEST_F(TempAppData, DataDirIsCreatedUnderAppDataAndRecreatedWhenDeleted)
{
    std::string dir = GetDataDir();
    // The result is APPDATA plus "norvanedata" and a trailing slash, so file names can be appended
    // directly.
    EXPECT_EQ(dir, (m_dir / "norvanedata").string() + "/");
    EXPECT_TRUE(fs::is_directory(dir));
    // Masking with perms::all keeps only the permission bits, which must be exactly 0700.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << "private to its user";
    fs::remove_all(dir);
    // After the folder is deleted, the next call creates it again, empty, at the same path.
    EXPECT_EQ(GetDataDir(), dir);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(TempAppData, DataDirFallsBackToXdgAndNeverToTheRoot)
{
    unsetenv("APPDATA");
    setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
    EXPECT_EQ(GetDataDir(), (m_dir / "norvanedata").string() + "/");

    unsetenv("XDG_DATA_HOME");
    // getenv may return null, and a later setenv may invalidate its pointer, so the value is
    // copied into a string first.
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/", 1);
    std::string dir = GetDataDir();
    // A HOME of "/" must not lead to a folder placed directly under the root. The path chosen
    // instead still ends with '/'.
    EXPECT_NE(dir, "/norvanedata/");
    EXPECT_EQ(dir.rfind('/'), dir.size() - 1);
    if (!oldHome.empty())
        setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(TempAppData, TemporaryFolderFallbackTakesOnlyAPrivateFolderOfItsOwn)
{
    // No APPDATA, no XDG_DATA_HOME, no usable HOME: the temporary folder.
    unsetenv("APPDATA");
    unsetenv("XDG_DATA_HOME");
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("HOME", "/", 1);
    setenv("TMPDIR", m_dir.c_str(), 1);
    // The TMPDIR fallback is named after the user id. Each case below first puts this folder into
    // a different state.
    const fs::path usual = m_dir / ("norvane-" + std::to_string(::getuid()));
    // This is the target of the link case; any returned path inside it would mean the link was
    // followed.
    const fs::path elsewhere = m_dir / "elsewhere";
    fs::create_directories(elsewhere);

    // prepare sets up the folder state, and used says whether GetDataDir must accept that folder.
    struct Case {
        const char* what;
        std::function<bool()> prepare;  // false: cannot be set up here
        bool used;
    } cases[] = {
        {"missing: made private and used", [] { return true; }, true},
        {"ours and private: used",
         [&] { return fs::create_directory(usual) && ::chmod(usual.c_str(), 0700) == 0; }, true},
        {"writable by others: refused",
         [&] { return fs::create_directory(usual) && ::chmod(usual.c_str(), 0777) == 0; }, false},
        {"writable by the group: refused",
         [&] { return fs::create_directory(usual) && ::chmod(usual.c_str(), 0770) == 0; }, false},
        {"a link to another folder: refused",
         [&] {
             fs::create_directory_symlink(elsewhere, usual);
             return true;
         },
         false},
        {"owned by another user: refused",
         [&] { return fs::create_directory(usual) && ::chown(usual.c_str(), 65534, 65534) == 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the folder. remove_all deletes a symlink itself, not the folder
        // it points to.
        fs::remove_all(usual);
        // Changing the owner to another user needs root rights, so runs without root skip that
        // case. A root run that cannot prepare a case fails here instead of skipping it.
        if (!c.prepare()) {
            EXPECT_NE(::getuid(), 0u) << "only root may skip a case";
            continue;
        }
        const std::string dir = GetDataDir();
        // rfind(prefix, 0) == 0 tests whether dir starts with the folder plus '/', that is,
        // whether it lies inside it.
        const bool underUsual = dir.rfind(usual.string() + "/", 0) == 0;
        EXPECT_EQ(underUsual, c.used) << dir;
        // No returned path may start with the link's target.
        EXPECT_EQ(dir.rfind(elsewhere.string(), 0), std::string::npos) << dir;
        if (c.used) {
            EXPECT_EQ(fs::status(usual).permissions() & fs::perms::all, fs::perms::owner_all);
            EXPECT_TRUE(fs::is_directory(dir));
        } else {
            // A private folder of this run instead, never the refused one.
            struct stat st {};
            // Because dir ends with '/', the first parent_path only drops the empty last part, and
            // the second gives the folder that holds the data folder.
            const std::string parent = fs::path(dir).parent_path().parent_path().string();
            // lstat does not follow links, so a link here shows up as something other than a
            // directory.
            ASSERT_EQ(::lstat(parent.c_str(), &st), 0) << parent;
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, ::getuid());
            // The folder must have no group or other permission bits.
            EXPECT_EQ(st.st_mode & 077, 0u);
        }
    }
    fs::remove_all(usual);
    setenv("HOME", oldHome.c_str(), 1);
    // TMPDIR is unset again if it was unset before the test.
    if (oldTmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", oldTmp.c_str(), 1);
}

TEST_F(TempAppData, LongMessageGivesOneEntryOf1023BytesEndingInCrLf)
{
    fs::path log = fs::path(GetDataDir()) / "log.txt";
    ASSERT_EQ(Logger::Instance().Open(log.string()), 0);
    // The 2000-byte message is cut so that its entry takes 1023 bytes: 1021 'x' bytes and then CR
    // LF. The next entry starts at offset 1023.
    WriteLog(std::string(2000, 'x'));
    WriteLogPair("name", "value");
    std::string text = ReadAll(log);
    ASSERT_EQ(text.size(), 1023u + std::string("name : value\r\n").size());
    EXPECT_EQ(text.substr(1021, 2), "\r\n");
    EXPECT_EQ(text.substr(0, 1021), std::string(1021, 'x'));
    EXPECT_EQ(text.substr(1023), "name : value\r\n");
}

TEST_F(TempAppData, SecondStartLeavesOnlyItsOwnLines)
{
    fs::path log = fs::path(GetDataDir()) / "log.txt";
    ASSERT_EQ(Logger::Instance().Open(log.string()), 0);
    WriteLog("first run");
    // Opening the same path again drops the lines of the earlier open, so only the second run's
    // line remains.
    ASSERT_EQ(Logger::Instance().Open(log.string()), 0);
    WriteLog("second run");
    EXPECT_EQ(ReadAll(log), "second run\r\n");
}

TEST_F(TempAppData, UnopenableLogStaysSilent)
{
    // The folder "missing" does not exist, so Open returns -1, creates nothing, and later writes
    // do nothing.
    EXPECT_EQ(Logger::Instance().Open((m_dir / "missing" / "log.txt").string()), -1);
    WriteLog("nothing");  // must not crash or create anything
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
    EXPECT_FALSE(Logger::Instance().IsOpen());
}

TEST(Settings, ExampleFileFillsEveryKey)
{
    // The test needs this variable to name the source tree that holds norvane.ini.example.
    const char* src = std::getenv("NORVANE_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    Settings s;
    ASSERT_EQ(LoadSettingsFile(std::string(src) + "/norvane.ini.example", s), 0);
    EXPECT_TRUE(s.loaded);
    EXPECT_EQ(s.kelvoDomain, "kelvo.example");
    EXPECT_EQ(s.orvikDomain, "orvik.example");
    // Fixed values are compared directly. Entries that hold key material are checked only by their
    // length.
    ASSERT_EQ(s.popDomains.size(), 9u);
    EXPECT_EQ(s.popDomains[0], "kelvo.example");
    EXPECT_EQ(s.popDomains[7], "orvik.example");
    EXPECT_EQ(s.popEntry4Host, "pop.enterprise.four.example");
    EXPECT_EQ(s.orvikEnterprisePopHost, "pop.corp.orvik.example");
    EXPECT_EQ(s.pop3Port, 110);
    EXPECT_EQ(s.pop3sPort, 995);
    ASSERT_EQ(s.popSecurity.size(), 9u);
    EXPECT_EQ(s.popSecurity[0], "plain");
    EXPECT_EQ(s.imapServers, std::vector<std::string>{"four.example=mail.enterprise.four.example"});
    EXPECT_EQ(s.enterprisePopSecurity, "plain");
    EXPECT_TRUE(s.caFile.empty()) << "the example names no CA file";
    EXPECT_EQ(s.smsScheme, "http");
    EXPECT_EQ(s.agentScheme, "http");
    EXPECT_EQ(s.newsScheme, "http");
    EXPECT_EQ(s.databaseKey.size(), 8u);
    EXPECT_EQ(s.mailApiHost, "api.orvik.example");
    EXPECT_EQ(s.mailApiPort, 8081);
    EXPECT_EQ(s.mailApiScheme, "http");
    EXPECT_EQ(s.mailApiAppKey.size(), 11u);
    EXPECT_EQ(s.mailApiAppSecret.size(), 32u);
    EXPECT_EQ(s.mailApiPasswordKey1, "pwdkey01");
    EXPECT_EQ(s.mailApiPasswordKey2, "pwdkey02");
    EXPECT_EQ(s.mailApiPasswordKey3, "pwdkey03");
    EXPECT_EQ(s.webSysId.size(), 9u);
    EXPECT_EQ(s.webAppKey.size(), 32u);
    EXPECT_EQ(s.webSignKey1, "signkey1");
    EXPECT_EQ(s.webSignKey2, "signkey2");
    EXPECT_EQ(s.webSignKey3, "signkey3");
    EXPECT_EQ(s.webPersonalBaseUrl, "http://mail.orvik.example");
    EXPECT_EQ(s.webEnterpriseBaseUrl, "http://corp.orvik.example");
    EXPECT_EQ(s.kelvoHomePage, "http://mail.kelvo.example/");
    EXPECT_EQ(s.smsHost, "127.0.0.1");
    EXPECT_EQ(s.smsPort, 8060);
    EXPECT_EQ(s.smsKey1, "smskey01");
    EXPECT_EQ(s.smsKey2, "smskey02");
    EXPECT_EQ(s.smsKey3, "smskey03");
    EXPECT_EQ(s.smsMessageKey.size(), 20u);
    EXPECT_EQ(s.agentHost, "agent.orvik.example");
    EXPECT_EQ(s.agentPort, 8091);
    EXPECT_EQ(s.agentCredential, "norvane:agentpass");
    EXPECT_EQ(s.newsHost, "news.orvik.example");
    EXPECT_EQ(s.newsPort, 80);
    EXPECT_EQ(s.orvikRegisterUrl, "http://reg.orvik.example/register");
    EXPECT_EQ(s.kelvoRegisterUrl, "http://reg.kelvo.example/register");
    EXPECT_EQ(s.phonePrefixes, (std::vector<std::string>{"134", "135", "136", "137", "138"}));
    EXPECT_EQ(s.upgradePublicKey.size(), 64u);
    EXPECT_EQ(s.httpConnectTimeout, 15);
    EXPECT_EQ(s.httpLowSpeedTime, 30);
    EXPECT_EQ(s.httpTotalTimeout, 120);
    EXPECT_EQ(s.version, "1.9.131127");
    EXPECT_EQ(s.channel, "channel_1");
}

TEST(Settings, MissingFileGivesEmptyDeploymentValuesAndFixedDefaults)
{
    Settings s;
    // A value set beforehand shows that a failed load clears the deployment fields while keeping
    // the built-in ports, version, channel and popPrefix.
    s.kelvoDomain = "stale";
    EXPECT_EQ(LoadSettingsFile("/nonexistent/norvane.ini", s), -1);
    EXPECT_FALSE(s.loaded);
    EXPECT_TRUE(s.kelvoDomain.empty());
    EXPECT_TRUE(s.databaseKey.empty());
    EXPECT_TRUE(s.mailApiAppSecret.empty());
    EXPECT_TRUE(s.agentCredential.empty());
    EXPECT_TRUE(s.upgradePublicKey.empty());
    EXPECT_TRUE(s.popDomains.empty());
    EXPECT_EQ(s.version, "1.9.131127");
    EXPECT_EQ(s.channel, "channel_1");
    EXPECT_EQ(s.pop3Port, 110);
    EXPECT_EQ(s.smsPort, 8060);
    EXPECT_EQ(s.agentPort, 8091);
    EXPECT_EQ(s.mailApiPort, 8081);
    EXPECT_EQ(s.newsPort, 80);
    EXPECT_EQ(s.popPrefix, "pop.");
}

TEST(Settings, PortOverridesAndEnvironmentPath)
{
    fs::path file = fs::temp_directory_path() / ("norvane-settings-" + std::to_string(::getpid()) + ".ini");
    {
        std::ofstream out(file);
        // The file holds a numeric port, a port that is not a number, and a domain list with an
        // empty entry and spaces around names.
        out << "[sms]\nport = 18060\n[agent]\nport = notanumber\n[mail]\npopDomains = a.example,, b.example \n";
    }
    Settings s;
    ASSERT_EQ(LoadSettingsFile(file.string(), s), 0);
    EXPECT_EQ(s.smsPort, 18060);
    EXPECT_EQ(s.agentPort, 8091);  // an unusable value keeps the default
    // The list is split on commas, each entry is trimmed, and empty entries are dropped.
    EXPECT_EQ(s.popDomains, (std::vector<std::string>{"a.example", "b.example"}));

    setenv("NORVANE_SETTINGS", file.c_str(), 1);
    // When NORVANE_SETTINGS is set, it wins over the folder argument.
    EXPECT_EQ(SettingsFilePath("/opt/norvane/"), file.string());
    unsetenv("NORVANE_SETTINGS");
    // Without it, "norvane.ini" is joined to the folder, with a '/' added when the folder lacks
    // one.
    EXPECT_EQ(SettingsFilePath("/opt/norvane"), "/opt/norvane/norvane.ini");
    fs::remove(file);
}

// A scheme is matched without regard to case; one that is neither http nor
// https is named among the problems (the service stays off) instead of
// turning the service off unseen.
TEST(Settings, SchemesIgnoreCaseAndAnUnknownOneIsReported)
{
    fs::path file = fs::temp_directory_path() / ("norvane-schemes-" + std::to_string(::getpid()) + ".ini");
    {
        std::ofstream out(file);
        // HTTPS and Http should become lowercase, while ftp and htps are schemes that are not
        // recognised.
        out << "[mailapi]\nscheme = HTTPS\n[sms]\nscheme = Http\n[agent]\nscheme = ftp\n[news]\nscheme = htps\n";
    }
    Settings s;
    ASSERT_EQ(LoadSettingsFile(file.string(), s), 0);
    fs::remove(file);
    EXPECT_EQ(s.mailApiScheme, "https");
    EXPECT_EQ(s.smsScheme, "http");
    const std::vector<std::string> problems = SettingsProblems(s);
    // Only the two unknown schemes are reported, agent before news.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], "agent.scheme is \"ftp\", not http or https: that service is off");
    EXPECT_EQ(problems[1], "news.scheme is \"htps\", not http or https: that service is off");
    EXPECT_TRUE(SettingsProblems(Settings{}).empty()) << "the defaults are fine";
}

TEST(WideToUtf8, CutsAt255BytesOnACharacterBoundary)
{
    EXPECT_EQ(WideToUtf8(u"abc"), "abc");
    EXPECT_EQ(WideToUtf8(u"\u4e2d"), "\xE4\xB8\xAD");
    // U+4E2D takes 3 bytes in UTF-8, and 255 / 3 = 85 whole characters.
    std::u16string chinese(100, u'\u4e2d');  // 300 bytes in UTF-8
    std::string out = WideToUtf8(chinese);
    EXPECT_EQ(out.size(), 255u);  // 85 whole characters
    std::u16string mixed = u"a" + chinese;
    // One byte plus 84 characters makes 253 bytes. An 85th character would bring the total to 256,
    // so it is dropped whole rather than split.
    EXPECT_EQ(WideToUtf8(mixed).size(), 253u);  // 1 + 84*3, no split character
}
