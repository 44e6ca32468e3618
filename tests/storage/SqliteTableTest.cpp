#include "storage/DesHex.h"
#include "storage/SqliteTable.h"
#include "support/DataDir.h"
#include "support/Log.h"
#include "tests/fixtures/WalCommits.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

using namespace norvane;
using norvane::test::WalCommits;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "K3yD4t4b";

struct Summary {  // same field names as the mail summary record
    std::string frommail, frommailname, date, subject, mailbody;
    int msid = 0;
    std::string messageid;
};

class SqliteTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("norvane-storage-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        setenv("APPDATA", m_dir.c_str(), 1);
        m_log = GetDataDir() + "log.txt";
        Logger::Instance().Open(m_log);
    }
    void TearDown() override
    {
        Logger::Instance().Close();
        fs::remove_all(m_dir);
    }

    std::string LogText() const
    {
        std::ifstream in(m_log, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Rows of a table as seen by a plain connection of our own.
    std::vector<std::vector<std::string>> Raw(const std::string& sql)
    {
        sqlite3* db = nullptr;
        std::vector<std::vector<std::string>> rows;
        EXPECT_EQ(sqlite3_open_v2(DatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }

    // Runs statements on a read-write connection of our own.
    void Exec(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
        sqlite3_free(error);
        sqlite3_close(db);
    }

    std::vector<std::string> Columns(const std::string& table)
    {
        std::vector<std::string> names;
        for (const auto& row : Raw("select name from pragma_table_info('" + table + "')"))
            names.push_back(row[0]);
        return names;
    }

    fs::path m_dir;
    std::string m_log;
};

// Notices every commit that reaches the file from any other connection.
class WriteWatch {
public:
    WriteWatch()
    {
        EXPECT_EQ(sqlite3_open(DatabasePath().c_str(), &m_db), SQLITE_OK);
        m_start = Version();
    }
    ~WriteWatch() { sqlite3_close(m_db); }
    bool Written() { return Version() != m_start; }

private:
    long long Version()
    {
        sqlite3_stmt* st = nullptr;
        long long v = -1;
        if (sqlite3_prepare_v2(m_db, "pragma data_version", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    sqlite3* m_db = nullptr;
    long long m_start = -1;
};

const std::vector<std::string> kLoginColumns = {"user",      "pwd",       "date",      "time",
                                                "issavepwd", "autologin", "popserver", "smtpserver"};

int Save(SqliteTable& t, const std::string& user, const std::string& pwd, int savePwd, int autoLogin,
         const std::string& pop = "pop.example.org", const std::string& smtp = "")
{
    return t.InsertLoginAccoutToDB(user, pwd, pop, smtp, "20240102", "030405", savePwd, autoLogin);
}

}  // namespace

TEST_F(SqliteTableTest, OpenCreatesTheThreeTablesAndLogsEachStep)
{
    SqliteTable login(DatabasePath(), kLoginMailTable);
    SqliteTable index(DatabasePath(), kMailIndexTable);
    SqliteTable info(DatabasePath(), kMailInfoTable);
    ASSERT_EQ(login.Open(kCreateLoginMailTable, kKey), 0);
    ASSERT_EQ(index.Open(kCreateMailIndexTable, kKey), 0);
    ASSERT_EQ(info.Open(kCreateMailInfoTable, kKey), 0);
    EXPECT_EQ(login.Open(kCreateLoginMailTable, kKey), 0) << "a second open finds the table in place";

    // SQLite keeps the statement's text after "create table if not exists".
    auto schema = [&](const std::string& table) {
        auto rows = Raw("select sql from sqlite_master where name='" + table + "'");
        return rows.empty() ? std::string() : rows[0][0];
    };
    EXPECT_EQ(schema("login_mail_table"),
              "CREATE TABLE login_mail_table(user varchar(128),pwd varchar(128),date nvarchar(64),time nvarchar(64),"
              "issavepwd integer,autologin integer,popserver varchar(64),smtpserver varchar(64))");
    EXPECT_EQ(schema("account_options"),
              "CREATE TABLE account_options(user varchar(128) primary key, security integer, watched integer, "
              "position integer, protocol integer, uidvalidity integer, lastuid integer)");
    EXPECT_EQ(schema("mail_index_table"), "CREATE TABLE mail_index_table(user varchar(128),maxsize integer)");
    EXPECT_EQ(schema("mail_info_table"),
              "CREATE TABLE mail_info_table(user varchar(128),subject varchar(128),date varchar(56),"
              "frommail varchar(32),frommailname varchar(32),mailbody varchar(1024),messageid varchar(128),"
              "msid varchar(32))");

    SqliteTable broken(DatabasePath(), "x");
    EXPECT_EQ(broken.Open("create tabel nonsense", kKey), -1);
    EXPECT_EQ(LogText(),
              "sqlitedb Init Ok\r\n sqlite CreateTable OK\r\n"
              "sqlitedb Init Ok\r\n sqlite CreateTable OK\r\n"
              "sqlitedb Init Ok\r\n sqlite CreateTable OK\r\n"
              "sqlitedb Init Ok\r\n sqlite CreateTable OK\r\n"
              "sqlitedb Init Ok\r\n sqlite CreateTable error\r\n");
}

TEST_F(SqliteTableTest, AnUnopenedTableFailsEveryOperation)
{
    struct Case {
        const char* what;
        std::string path, key;
    } cases[] = {
        {"missing folder", (m_dir / "no" / "such" / "dir" / "norvane.db").string(), kKey},
        {"no database key", DatabasePath(), ""},
        {"short database key", DatabasePath(), "short"},
    };
    for (const Case& c : cases) {
        Logger::Instance().Open(m_log);
        SqliteTable t(c.path, kLoginMailTable);
        EXPECT_EQ(t.Open(kCreateLoginMailTable, c.key), -1) << c.what;
        EXPECT_FALSE(t.IsOpened()) << c.what;
        EXPECT_EQ(LogText(), "sqlitedb Init error\r\n") << c.what;

        std::string pwd = "keep", user = "keep", pop, smtp;
        int save = 7, autoLogin = 7, count = 42, option = 42;
        std::vector<std::string> users{"stale"}, watched{"stale"};
        EXPECT_EQ(Save(t, "a@example.org", "pw", 1, 1), -1) << c.what;
        EXPECT_FALSE(t.LoadAccount("a@example.org", pwd, save, autoLogin, pop, smtp)) << c.what;
        EXPECT_EQ(t.loadDbAllUserInVector(users), -1) << c.what;
        EXPECT_TRUE(users.empty()) << c.what;
        EXPECT_EQ(t.LoadAutoLoginAccount(user, pwd), -1) << c.what;
        EXPECT_EQ(t.DeleteUserRows("a@example.org"), -1) << c.what;
        EXPECT_EQ(t.GetMaxSize("a@example.org", count), -1) << c.what;
        EXPECT_EQ(t.SetMaxSize("a@example.org", 3), -1) << c.what;
        EXPECT_FALSE(t.HasUserRows("a@example.org")) << c.what;
        EXPECT_EQ(t.SaveMails("a@example.org", std::vector<Summary>(1)), -1) << c.what;
        EXPECT_EQ(t.SetPopSecurity("a@example.org", 1), -1) << c.what;
        EXPECT_EQ(t.GetPopSecurity("a@example.org", option), -1) << c.what;
        EXPECT_EQ(t.SetProtocol("a@example.org", 1), -1) << c.what;
        EXPECT_EQ(t.GetProtocol("a@example.org", option), -1) << c.what;
        EXPECT_EQ(t.SetWatched("a@example.org", true), -1) << c.what;
        EXPECT_EQ(t.WatchedAccounts(watched), -1) << c.what;
        EXPECT_TRUE(watched.empty()) << c.what;
        EXPECT_EQ(count, 42);
        EXPECT_EQ(option, 42);
        EXPECT_EQ(user, "keep");
    }
    EXPECT_FALSE(fs::exists(DatabasePath())) << "nothing is created without a key";
}

TEST_F(SqliteTableTest, SavingAnAccountKeepsOneRowAndMovesItToTheEnd)
{
    SqliteTable t(DatabasePath(), kLoginMailTable);
    ASSERT_EQ(t.Open(kCreateLoginMailTable, kKey), 0);
    std::vector<std::string> users;
    EXPECT_EQ(t.loadDbAllUserInVector(users), -1) << "no rows yet";

    EXPECT_EQ(Save(t, "a@example.org", "pa", 1, 0), 0);
    EXPECT_EQ(Save(t, "b@example.org", "pb", 1, 0), 0);
    EXPECT_EQ(Save(t, "a@example.org", "pa2", 1, 0, "pop.other.org", "smtp.other.org"), 0);
    ASSERT_EQ(t.loadDbAllUserInVector(users), 0);
    EXPECT_EQ(users, (std::vector<std::string>{"b@example.org", "a@example.org"}));

    std::string pwd, pop, smtp;
    int save = -1, autoLogin = -1;
    ASSERT_TRUE(t.LoadAccount("a@example.org", pwd, save, autoLogin, pop, smtp));
    EXPECT_EQ(pwd, "pa2");
    EXPECT_EQ(save, 1);
    EXPECT_EQ(autoLogin, 0);
    EXPECT_EQ(pop, "pop.other.org");
    EXPECT_EQ(smtp, "smtp.other.org");
    EXPECT_FALSE(t.LoadAccount("c@example.org", pwd, save, autoLogin, pop, smtp));

    // Names and passwords never reach the file in clear.
    auto rows = Raw("select user, pwd, date, time from login_mail_table order by rowid");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], DesEncryptHex("a@example.org", kKey));
    EXPECT_EQ(rows[1][1], DesEncryptHex("pa2", kKey));
    EXPECT_EQ(rows[1][2], "20240102");
    EXPECT_EQ(rows[1][3], "030405");

    EXPECT_EQ(LogText().find("start ---InsertLoginAccoutToDB ------\r\nInsertLoginAccoutToDB OK\r\n") !=
                  std::string::npos,
              true);
}

TEST_F(SqliteTableTest, OnlyTheLastAccountSavedWithAutoLoginKeepsTheFlag)
{
    SqliteTable t(DatabasePath(), kLoginMailTable);
    ASSERT_EQ(t.Open(kCreateLoginMailTable, kKey), 0);
    std::string user, pwd;
    EXPECT_EQ(t.LoadAutoLoginAccount(user, pwd), -1);

    EXPECT_EQ(Save(t, "a@example.org", "pa", 1, 1), 0);
    EXPECT_EQ(Save(t, "b@example.org", "pb", 1, 1), 0);
    EXPECT_EQ(Save(t, "c@example.org", "pc", 1, 0), 0) << "autologin 0 leaves b's flag";
    ASSERT_EQ(t.LoadAutoLoginAccount(user, pwd), 0);
    EXPECT_EQ(user, "b@example.org");
    EXPECT_EQ(pwd, "pb");
    EXPECT_EQ(Raw("select count(*) from login_mail_table where autologin=1")[0][0], "1");

    // Logging out saves the account again with autologin 0.
    EXPECT_EQ(Save(t, "b@example.org", "pb", 1, 0), 0);
    EXPECT_EQ(t.LoadAutoLoginAccount(user, pwd), -1);
}

TEST_F(SqliteTableTest, PasswordIsKeptOnlyWhenAskedAndAnEmptyOneRemovesTheRow)
{
    SqliteTable t(DatabasePath(), kLoginMailTable);
    ASSERT_EQ(t.Open(kCreateLoginMailTable, kKey), 0);

    EXPECT_EQ(Save(t, "a@example.org", "secret", 0, 1), 0);
    EXPECT_EQ(Raw("select pwd from login_mail_table")[0][0], "");
    std::string pwd = "x", pop, smtp, user;
    int save = -1, autoLogin = -1;
    ASSERT_TRUE(t.LoadAccount("a@example.org", pwd, save, autoLogin, pop, smtp));
    EXPECT_EQ(pwd, "");
    EXPECT_EQ(save, 0);
    EXPECT_EQ(autoLogin, 1);
    ASSERT_EQ(t.LoadAutoLoginAccount(user, pwd), 0);
    EXPECT_EQ(user, "a@example.org");
    EXPECT_EQ(pwd, "");

    EXPECT_EQ(Save(t, "a@example.org", "", 1, 0), 0) << "reported as success";
    EXPECT_FALSE(t.LoadAccount("a@example.org", pwd, save, autoLogin, pop, smtp));
    EXPECT_EQ(Raw("select count(*) from login_mail_table")[0][0], "0");
}

TEST_F(SqliteTableTest, MessageCountPerAccount)
{
    SqliteTable t(DatabasePath(), kMailIndexTable);
    ASSERT_EQ(t.Open(kCreateMailIndexTable, kKey), 0);
    int count = 0;
    EXPECT_EQ(t.GetMaxSize("a@example.org", count), -1);
    EXPECT_EQ(count, 0) << "a new account leaves the caller's count alone";

    EXPECT_EQ(t.SetMaxSize("a@example.org", 25), 0);
    EXPECT_EQ(t.SetMaxSize("a@example.org", 24), 0);
    EXPECT_EQ(t.SetMaxSize("b@example.org", 3), 0);
    EXPECT_EQ(t.GetMaxSize("a@example.org", count), 0);
    EXPECT_EQ(count, 24);
    EXPECT_EQ(Raw("select count(*) from mail_index_table")[0][0], "2");

    EXPECT_EQ(t.DeleteUserRows("a@example.org"), 0);
    count = 5;
    EXPECT_EQ(t.GetMaxSize("a@example.org", count), -1);
    EXPECT_EQ(count, 5);
}

TEST_F(SqliteTableTest, SaveMailsReplacesTheAccountsBatch)
{
    SqliteTable t(DatabasePath(), kMailInfoTable);
    ASSERT_EQ(t.Open(kCreateMailInfoTable, kKey), 0);
    EXPECT_FALSE(t.HasUserRows("a@example.org"));

    std::vector<Summary> batch(3);
    for (int i = 0; i < 3; ++i) {
        batch[i].subject = "subject " + std::to_string(i);
        batch[i].msid = 24 - i;
        batch[i].messageid = "uid" + std::to_string(i);
    }
    EXPECT_EQ(t.SaveMails("a@example.org", batch), 0);
    EXPECT_EQ(t.SaveMails("b@example.org", batch), 0);
    batch.resize(2);
    EXPECT_EQ(t.SaveMails("a@example.org", batch), 0);
    EXPECT_TRUE(t.HasUserRows("a@example.org"));

    const std::string enc = DesEncryptHex("a@example.org", kKey);
    auto rows = Raw("select subject, msid, messageid from mail_info_table where user='" + enc + "' order by rowid");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"subject 0", "24", "uid0"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"subject 1", "23", "uid1"}));

    EXPECT_EQ(t.SaveMails("a@example.org", std::vector<Summary>{}), 0);
    EXPECT_FALSE(t.HasUserRows("a@example.org"));
    EXPECT_TRUE(t.HasUserRows("b@example.org"));
}

TEST_F(SqliteTableTest, HostileTextIsStoredVerbatim)
{
    const std::string texts[] = {
        "o'brien@example.org",
        "x'); drop table login_mail_table; --",
        "\"; delete from mail_info_table where 1=1; select '",
        "' or '1'='1",
        "select * from sqlite_master; vacuum;",
    };
    SqliteTable login(DatabasePath(), kLoginMailTable);
    SqliteTable index(DatabasePath(), kMailIndexTable);
    SqliteTable info(DatabasePath(), kMailInfoTable);
    ASSERT_EQ(login.Open(kCreateLoginMailTable, kKey), 0);
    ASSERT_EQ(index.Open(kCreateMailIndexTable, kKey), 0);
    ASSERT_EQ(info.Open(kCreateMailInfoTable, kKey), 0);

    std::vector<std::string> expectUsers;
    for (const std::string& s : texts) {
        ASSERT_EQ(login.InsertLoginAccoutToDB(s, s, s, s, s, s, 1, 0), 0) << s;
        expectUsers.push_back(s);
        std::string pwd, pop, smtp;
        int save = 0, autoLogin = 0;
        ASSERT_TRUE(login.LoadAccount(s, pwd, save, autoLogin, pop, smtp)) << s;
        EXPECT_EQ(pwd, s);
        EXPECT_EQ(pop, s);
        EXPECT_EQ(smtp, s);

        EXPECT_EQ(index.SetMaxSize(s, 7), 0) << s;
        int count = 0;
        EXPECT_EQ(index.GetMaxSize(s, count), 0) << s;
        EXPECT_EQ(count, 7);

        Summary m{s, s, s, s, s, 1, s};
        EXPECT_EQ(info.SaveMails(s, std::vector<Summary>{m}), 0) << s;
        EXPECT_TRUE(info.HasUserRows(s)) << s;
    }
    std::vector<std::string> users;
    ASSERT_EQ(login.loadDbAllUserInVector(users), 0);
    EXPECT_EQ(users, expectUsers);
    for (const std::string& s : texts) {
        auto rows = Raw("select subject, date, frommail, frommailname, mailbody, messageid from mail_info_table "
                        "where user='" + DesEncryptHex(s, kKey) + "'");
        ASSERT_EQ(rows.size(), 1u) << s;
        for (const std::string& cell : rows[0])
            EXPECT_EQ(cell, s);
    }
    EXPECT_EQ(Raw("select count(*) from mail_index_table")[0][0], std::to_string(std::size(texts)));
}

// The mail check writes the count on its worker while the window thread
// saves accounts and batches through two more connections: no write may be
// lost to another connection's lock.
TEST_F(SqliteTableTest, ThreeConnectionsOnTwoThreadsLoseNothing)
{
    SqliteTable login(DatabasePath(), kLoginMailTable);
    SqliteTable index(DatabasePath(), kMailIndexTable);
    SqliteTable info(DatabasePath(), kMailInfoTable);
    ASSERT_EQ(login.Open(kCreateLoginMailTable, kKey), 0);
    ASSERT_EQ(index.Open(kCreateMailIndexTable, kKey), 0);
    ASSERT_EQ(info.Open(kCreateMailInfoTable, kKey), 0);

    constexpr int kRounds = 100;
    std::atomic<int> workerFailures{0};
    std::thread worker([&] {
        for (int i = 1; i <= kRounds; ++i) {
            int count = -1;
            if (index.SetMaxSize("a@example.org", i) != 0 || index.GetMaxSize("a@example.org", count) != 0 ||
                count != i)
                ++workerFailures;
        }
    });
    int uiFailures = 0;
    for (int i = 0; i < kRounds; ++i) {
        const std::string user = "user" + std::to_string(i % 10) + "@example.org";
        if (Save(login, user, "pw" + std::to_string(i), 1, i % 2) != 0)
            ++uiFailures;
        std::string pwd, pop, smtp;
        int save = 0, autoLogin = 0;
        if (!login.LoadAccount(user, pwd, save, autoLogin, pop, smtp) || pwd != "pw" + std::to_string(i))
            ++uiFailures;
        if (info.SaveMails(user, std::vector<Summary>(3)) != 0 || !info.HasUserRows(user))
            ++uiFailures;
    }
    worker.join();

    EXPECT_EQ(workerFailures.load(), 0);
    EXPECT_EQ(uiFailures, 0);
    int count = 0;
    EXPECT_EQ(index.GetMaxSize("a@example.org", count), 0);
    EXPECT_EQ(count, kRounds);
    EXPECT_EQ(Raw("select count(*) from login_mail_table")[0][0], "10");
    EXPECT_EQ(Raw("select count(*) from mail_info_table")[0][0], "30");
    EXPECT_EQ(Raw("select count(*) from mail_index_table")[0][0], "1");
}

// A connection from elsewhere (another process, a tool) holds the write
// lock for a moment: the write waits for it instead of failing.
TEST_F(SqliteTableTest, AWriteWaitsOutAForeignLock)
{
    SqliteTable index(DatabasePath(), kMailIndexTable);
    ASSERT_EQ(index.Open(kCreateMailIndexTable, kKey), 0);
    sqlite3* foreign = nullptr;
    ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &foreign), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(foreign, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([foreign] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(foreign, "COMMIT", nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(index.SetMaxSize("a@example.org", 9), 0);
    release.join();
    sqlite3_close(foreign);
    int count = 0;
    EXPECT_EQ(index.GetMaxSize("a@example.org", count), 0);
    EXPECT_EQ(count, 9);
}

// A check's batch and its count, or an IMAP check's batch and its place,
// go in with one commit, and a failure on either table leaves both as they
// were.
TEST_F(SqliteTableTest, ABatchAndItsCountAreOneTransaction)
{
    auto commits = [] { return WalCommits(DatabasePath()); };
    SqliteTable info(DatabasePath(), kMailInfoTable);
    ASSERT_EQ(info.Open(kCreateMailInfoTable, kKey), 0);
    SqliteTable index(DatabasePath(), kMailIndexTable);
    ASSERT_EQ(index.Open(kCreateMailIndexTable, kKey), 0);
    std::vector<Summary> batch(2);
    batch[0].subject = "new";
    batch[1].subject = "old";
    const std::string enc = DesEncryptHex("a@example.org", kKey);
    auto subjects = [&] { return Raw("select subject from mail_info_table where user='" + enc + "' order by rowid"); };

    // Through the count table's object, as a check stores.
    const int before = commits();
    ASSERT_EQ(index.SaveMails("a@example.org", batch, 7), 0);
    EXPECT_EQ(commits(), before + 1);
    int count = -1;
    EXPECT_EQ(index.GetMaxSize("a@example.org", count), 0);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(subjects().size(), 2u);

    // The count cannot be written: the batch stays the one before, too.
    Exec("create trigger no_count before insert on mail_index_table begin select raise(abort, 'full'); end");
    batch.resize(1);
    EXPECT_EQ(info.SaveMails("a@example.org", batch, 8), -1);
    EXPECT_EQ(index.GetMaxSize("a@example.org", count), 0);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(subjects().size(), 2u);
    // Without a count only the batch is written.
    EXPECT_EQ(info.SaveMails("a@example.org", batch), 0);
    EXPECT_EQ(subjects().size(), 1u);

    // An IMAP check's place in the INBOX goes with its batch, in one commit.
    SqliteTable login(DatabasePath(), kLoginMailTable);
    ASSERT_EQ(login.Open(kCreateLoginMailTable, kKey), 0);
    batch.resize(3);
    const int beforeImap = commits();
    ASSERT_EQ(info.SaveMails("a@example.org", batch, -1, ImapState{5, 42}), 0);
    EXPECT_EQ(commits(), beforeImap + 1);
    uint32_t validity = 0, last = 0;
    ASSERT_EQ(login.GetImapState("a@example.org", validity, last), 0);
    EXPECT_EQ(validity, 5u);
    EXPECT_EQ(last, 42u);
    EXPECT_EQ(subjects().size(), 3u);
    EXPECT_EQ(login.SetImapState("a@example.org", 5, 42), 0);
    EXPECT_EQ(commits(), beforeImap + 1) << "the place stored with the batch is not written again";
    // The place cannot be written: the batch stays the one before.
    Exec("create trigger no_place before update on account_options begin select raise(abort, 'full'); end");
    batch.resize(1);
    EXPECT_EQ(info.SaveMails("a@example.org", batch, -1, ImapState{5, 43}), -1);
    ASSERT_EQ(login.GetImapState("a@example.org", validity, last), 0);
    EXPECT_EQ(last, 42u);
    EXPECT_EQ(subjects().size(), 3u);
}

// The stored count of an idle check is the one already there: nothing may
// reach the file then (a sync per check wakes a spun-down disk).
TEST_F(SqliteTableTest, AnUnchangedCountWritesNothing)
{
    struct Case {
        const char* what;
        int stored;  // -1: no row
        int count;
        bool written;
    } cases[] = {
        {"same count", 24, 24, false},
        {"same zero count", 0, 0, false},
        {"one more mail", 24, 25, true},
        {"one mail deleted", 24, 23, true},
        {"first check", -1, 24, true},
    };
    for (const Case& c : cases) {
        fs::remove(DatabasePath());
        SqliteTable t(DatabasePath(), kMailIndexTable);
        ASSERT_EQ(t.Open(kCreateMailIndexTable, kKey), 0) << c.what;
        if (c.stored >= 0) {
            ASSERT_EQ(t.SetMaxSize("a@example.org", c.stored), 0) << c.what;
        }
        ASSERT_EQ(t.SetMaxSize("b@example.org", c.count), 0) << c.what;  // another account's equal count

        WriteWatch watch;
        EXPECT_EQ(t.SetMaxSize("a@example.org", c.count), 0) << c.what;
        EXPECT_EQ(watch.Written(), c.written) << c.what;
        int count = -1;
        EXPECT_EQ(t.GetMaxSize("a@example.org", count), 0) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(Raw("select count(*) from mail_index_table where user='" + DesEncryptHex("a@example.org", kKey) +
                      "'")[0][0],
                  "1")
            << c.what;
    }
}

// A file as the previous build left it: its login table has the security
// column that build added. Opening moves the values to the options table and
// gives the login table back its eight columns.
TEST_F(SqliteTableTest, TheSecurityColumnMovesToTheOptionsTable)
{
    struct Row {
        const char* user;
        const char* security;  // SQL literal
        int expect;            // -1: nothing stored
    } rows[] = {
        {"plain@example.org", "0", 0},
        {"tls@example.org", "1", 1},
        {"starttls@example.org", "2", 2},
        {"old@example.org", "NULL", -1},
    };
    std::string sql = std::string(kCreateLoginMailTable) + "; alter table login_mail_table add column popsecurity integer;";
    for (const Row& r : rows)
        sql += "insert into login_mail_table values('" + DesEncryptHex(r.user, kKey) + "','" + DesEncryptHex("pw", kKey) +
               "','20240102','030405',1,0,'pop." + r.user + "','smtp.example.org'," + r.security + ");";
    Exec(sql);
    const std::string keep = "select user,pwd,date,time,issavepwd,autologin,popserver,smtpserver from login_mail_table "
                             "order by rowid";
    const auto before = Raw(keep);

    SqliteTable t(DatabasePath(), kLoginMailTable);
    ASSERT_EQ(t.Open(kCreateLoginMailTable, kKey), 0);
    EXPECT_EQ(Columns("login_mail_table"), kLoginColumns);
    EXPECT_EQ(Raw(keep), before);
    for (const Row& r : rows) {
        int security = -1;
        EXPECT_EQ(t.GetPopSecurity(r.user, security), r.expect < 0 ? -1 : 0) << r.user;
        EXPECT_EQ(security, r.expect) << r.user;
        std::string pwd, pop, smtp;
        int save = 0, autoLogin = 0;
        ASSERT_TRUE(t.LoadAccount(r.user, pwd, save, autoLogin, pop, smtp)) << r.user;
        EXPECT_EQ(pwd, "pw");
        EXPECT_EQ(pop, std::string("pop.") + r.user);
    }
    EXPECT_EQ(Raw("select count(*) from account_options")[0][0], "3") << "no row for a value never set";

    // An older build inserts the eight values positionally.
    Exec("insert into login_mail_table values('" + DesEncryptHex("older@example.org", kKey) +
         "','','20240103','040506',0,0,'pop.example.org','')");
    std::vector<std::string> users;
    ASSERT_EQ(t.loadDbAllUserInVector(users), 0);
    EXPECT_EQ(users.back(), "older@example.org");

    // Opening again changes nothing.
    const auto schema = Raw("select type,name,sql from sqlite_master order by name");
    WriteWatch watch;
    SqliteTable again(DatabasePath(), kLoginMailTable);
    ASSERT_EQ(again.Open(kCreateLoginMailTable, kKey), 0);
    EXPECT_FALSE(watch.Written());
    EXPECT_EQ(Raw("select type,name,sql from sqlite_master order by name"), schema);
    int security = -1;
    EXPECT_EQ(again.GetPopSecurity("starttls@example.org", security), 0);
    EXPECT_EQ(security, 2);
    EXPECT_EQ(LogText().find("error"), std::string::npos);
}

// A file with only the three original tables opens without any change to
// them; the options are kept beside the account rows and follow the account,
// not its row.
TEST_F(SqliteTableTest, AnOriginalFileOpensUnchangedAndGainsOptions)
{
    Exec(std::string(kCreateLoginMailTable) + "; " + kCreateMailIndexTable + "; " + kCreateMailInfoTable +
         "; insert into login_mail_table values('" + DesEncryptHex("old@example.org", kKey) + "','" +
         DesEncryptHex("pw", kKey) + "','20240102','030405',1,1,'pop.corp.example','smtp.corp.example')");
    const auto original = Raw("select name,sql from sqlite_master order by name");
    const auto rows = Raw("select * from login_mail_table");

    SqliteTable t(DatabasePath(), kLoginMailTable);
    ASSERT_EQ(t.Open(kCreateLoginMailTable, kKey), 0);
    auto now = Raw("select name,sql from sqlite_master where name<>'account_options' and "
                   "name not like 'sqlite_autoindex%' order by name");
    EXPECT_EQ(now, original);
    EXPECT_EQ(Raw("select * from login_mail_table"), rows);
    std::string user, pwd;
    ASSERT_EQ(t.LoadAutoLoginAccount(user, pwd), 0);
    EXPECT_EQ(user, "old@example.org");
    EXPECT_EQ(pwd, "pw");

    struct Option {
        const char* what;
        int (SqliteTable::*set)(const std::string&, int);
        int (SqliteTable::*get)(const std::string&, int&);
        std::vector<int> good, refused;
    } options[] = {
        {"security", &SqliteTable::SetPopSecurity, &SqliteTable::GetPopSecurity, {0, 1, 2}, {}},
        {"protocol", &SqliteTable::SetProtocol, &SqliteTable::GetProtocol, {0, 1}, {-1, 2}},
    };
    for (const Option& o : options) {
        int value = -7;
        EXPECT_EQ((t.*o.get)("old@example.org", value), -1) << o.what << ": nothing stored yet";
        EXPECT_EQ(value, -7) << o.what;
        for (int v : o.good) {
            // An account with a login row and one without.
            for (const char* account : {"old@example.org", "nobody@example.org"}) {
                EXPECT_EQ((t.*o.set)(account, v), 0) << o.what << " " << v << " " << account;
                EXPECT_EQ((t.*o.get)(account, value), 0) << o.what << " " << account;
                EXPECT_EQ(value, v) << o.what << " " << account;
            }
        }
        for (int v : o.refused) {
            EXPECT_EQ((t.*o.set)("old@example.org", v), -1) << o.what << " " << v;
            EXPECT_EQ((t.*o.get)("old@example.org", value), 0) << o.what;
            EXPECT_EQ(value, o.good.back()) << o.what << ": a refused value leaves the stored one";
        }
    }
    // One option leaves the others alone.
    int security = -1, protocol = -1;
    EXPECT_EQ(t.GetPopSecurity("old@example.org", security), 0);
    EXPECT_EQ(t.GetProtocol("old@example.org", protocol), 0);
    EXPECT_EQ(security, 2);
    EXPECT_EQ(protocol, 1);

    // Later logins replace the row, or remove it when nothing is remembered.
    ASSERT_EQ(Save(t, "old@example.org", "pw", 1, 0), 0);
    EXPECT_EQ(t.GetPopSecurity("old@example.org", security), 0);
    EXPECT_EQ(security, 2);
    EXPECT_EQ(Columns("login_mail_table"), kLoginColumns);
    EXPECT_EQ(Raw("select user from account_options where user like '%@%'").size(), 0u)
        << "accounts are stored only in their protected form";
}

// The move fails (here: an index on the column forbids dropping it). The file
// stays as it was, values and all, and the accounts still work.
TEST_F(SqliteTableTest, AFailedMoveLeavesTheFileAsItWas)
{
    Exec(std::string(kCreateLoginMailTable) +
         "; alter table login_mail_table add column popsecurity integer;"
         " create index by_security on login_mail_table(popsecurity);"
         " insert into login_mail_table values('" +
         DesEncryptHex("a@example.org", kKey) + "','','20240102','030405',0,1,'pop.example.org','',1)");
    const auto before = Raw("select * from login_mail_table");

    SqliteTable t(DatabasePath(), kLoginMailTable);
    EXPECT_EQ(t.Open(kCreateLoginMailTable, kKey), 0);
    EXPECT_NE(LogText().find(" sqlite DropColumn error\r\n"), std::string::npos);
    EXPECT_EQ(Raw("select * from login_mail_table"), before);
    EXPECT_EQ(Raw("select count(*) from account_options")[0][0], "0") << "the copy is rolled back too";
    std::string user, pwd;
    ASSERT_EQ(t.LoadAutoLoginAccount(user, pwd), 0);
    EXPECT_EQ(user, "a@example.org");

    // Once nothing stands in the way, the next open completes the move.
    Exec("drop index by_security");
    SqliteTable again(DatabasePath(), kLoginMailTable);
    ASSERT_EQ(again.Open(kCreateLoginMailTable, kKey), 0);
    EXPECT_EQ(Columns("login_mail_table"), kLoginColumns);
    int security = -1;
    EXPECT_EQ(again.GetPopSecurity("a@example.org", security), 0);
    EXPECT_EQ(security, 1);
}

TEST_F(SqliteTableTest, WatchedAccountsKeepTheOrderTheyWereAddedIn)
{
    SqliteTable t(DatabasePath(), kLoginMailTable);
    ASSERT_EQ(t.Open(kCreateLoginMailTable, kKey), 0);
    using List = std::vector<std::string>;
    struct Step {
        const char* user;
        bool watched;
        List expect;  // empty: none watched
    } steps[] = {
        {"a@example.org", true, {"a@example.org"}},
        {"b@example.org", true, {"a@example.org", "b@example.org"}},
        {"c@example.org", true, {"a@example.org", "b@example.org", "c@example.org"}},
        {"a@example.org", true, {"a@example.org", "b@example.org", "c@example.org"}},  // keeps its place
        {"a@example.org", false, {"b@example.org", "c@example.org"}},
        {"a@example.org", false, {"b@example.org", "c@example.org"}},
        {"d@example.org", false, {"b@example.org", "c@example.org"}},  // never watched
        {"a@example.org", true, {"b@example.org", "c@example.org", "a@example.org"}},  // back at the end
        {"c@example.org", false, {"b@example.org", "a@example.org"}},
        {"b@example.org", false, {"a@example.org"}},
        {"a@example.org", false, {}},
    };
    List users{"stale"};
    EXPECT_EQ(t.WatchedAccounts(users), -1);
    EXPECT_TRUE(users.empty());
    ASSERT_EQ(t.SetPopSecurity("a@example.org", 2), 0);
    for (const Step& s : steps) {
        EXPECT_EQ(t.SetWatched(s.user, s.watched), 0) << s.user;
        users = {"stale"};
        EXPECT_EQ(t.WatchedAccounts(users), s.expect.empty() ? -1 : 0) << s.user;
        EXPECT_EQ(users, s.expect) << s.user << (s.watched ? " watched" : " un-watched");
    }
    int security = -1;
    EXPECT_EQ(t.GetPopSecurity("a@example.org", security), 0) << "un-watching keeps the other options";
    EXPECT_EQ(security, 2);
}

// An IMAP account's mailbox as last announced: kept per account, whole
// 32-bit UIDs, and an options table made before the columns gains them.
TEST_F(SqliteTableTest, ImapStateIsKeptPerAccount)
{
    Exec("create table account_options(user varchar(128) primary key, security integer, watched integer,"
         " position integer, protocol integer)");
    SqliteTable t(DatabasePath(), kLoginMailTable);
    ASSERT_EQ(t.Open(kCreateLoginMailTable, kKey), 0);
    uint32_t validity = 7, last = 7;
    EXPECT_EQ(t.GetImapState("a@example.org", validity, last), -1) << "never stored";
    EXPECT_EQ(validity, 7u);
    ASSERT_EQ(t.SetPopSecurity("a@example.org", 1), 0);
    EXPECT_EQ(t.GetImapState("a@example.org", validity, last), -1) << "an options row without it";
    const struct {
        const char* user;
        uint32_t validity;
        uint32_t last;
    } cases[] = {{"a@example.org", 1, 0}, {"a@example.org", 4000000000u, 4294967295u}, {"b@example.org", 3, 9}};
    for (const auto& c : cases)
        ASSERT_EQ(t.SetImapState(c.user, c.validity, c.last), 0) << c.user;
    ASSERT_EQ(t.GetImapState("a@example.org", validity, last), 0);
    EXPECT_EQ(validity, 4000000000u);
    EXPECT_EQ(last, 4294967295u);
    ASSERT_EQ(t.GetImapState("b@example.org", validity, last), 0);
    EXPECT_EQ(validity, 3u);
    EXPECT_EQ(last, 9u);
    int security = -1;
    ASSERT_EQ(t.GetPopSecurity("a@example.org", security), 0);
    EXPECT_EQ(security, 1) << "the other options of the row stay";
}

TEST_F(SqliteTableTest, DeletingAnAccountRemovesItsOptions)
{
    SqliteTable login(DatabasePath(), kLoginMailTable);
    SqliteTable index(DatabasePath(), kMailIndexTable);
    ASSERT_EQ(login.Open(kCreateLoginMailTable, kKey), 0);
    ASSERT_EQ(index.Open(kCreateMailIndexTable, kKey), 0);
    for (const char* user : {"a@example.org", "b@example.org"}) {
        ASSERT_EQ(Save(login, user, "pw", 1, 0), 0);
        ASSERT_EQ(login.SetPopSecurity(user, 1), 0);
        ASSERT_EQ(login.SetProtocol(user, 1), 0);
        ASSERT_EQ(login.SetWatched(user, true), 0);
        ASSERT_EQ(index.SetMaxSize(user, 3), 0);
    }
    EXPECT_EQ(index.DeleteUserRows("a@example.org"), 0);
    int value = -1;
    EXPECT_EQ(login.GetPopSecurity("a@example.org", value), 0) << "the count's table has no say over options";

    EXPECT_EQ(login.DeleteUserRows("a@example.org"), 0);
    EXPECT_EQ(login.GetPopSecurity("a@example.org", value), -1);
    EXPECT_EQ(login.GetProtocol("a@example.org", value), -1);
    std::vector<std::string> users;
    EXPECT_EQ(login.WatchedAccounts(users), 0);
    EXPECT_EQ(users, std::vector<std::string>{"b@example.org"});
    EXPECT_EQ(login.loadDbAllUserInVector(users), 0);
    EXPECT_EQ(users, std::vector<std::string>{"b@example.org"});
    EXPECT_EQ(login.GetPopSecurity("b@example.org", value), 0);
    EXPECT_EQ(value, 1);
}
