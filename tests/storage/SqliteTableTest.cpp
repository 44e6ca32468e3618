#include "storage/DesHex.h"
#include "storage/SqliteTable.h"
#include "support/DataDir.h"
#include "support/Log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace norvane;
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

    fs::path m_dir;
    std::string m_log;
};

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
              "issavepwd integer,autologin integer,popserver varchar(64),smtpserver varchar(64), "
              "popsecurity integer)");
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
        int save = 7, autoLogin = 7, count = 42;
        std::vector<std::string> users{"stale"};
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
        EXPECT_EQ(count, 42);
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

// A file written before the POP3 security existed: its accounts are read as
// they were, the table gains the column, and the value then stays with the
// account across the row replacements of later logins.
TEST_F(SqliteTableTest, AnOlderAccountTableIsReadAndExtended)
{
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
        const std::string insert = "insert into login_mail_table values('" + DesEncryptHex("old@example.org", kKey) +
                                   "','" + DesEncryptHex("pw", kKey) +
                                   "','20240102','030405',1,1,'pop.corp.example','smtp.corp.example')";
        ASSERT_EQ(sqlite3_exec(db, kCreateLoginMailTable, nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    SqliteTable t(DatabasePath(), kLoginMailTable);
    ASSERT_EQ(t.Open(kCreateLoginMailTable, kKey), 0);
    std::string pwd, pop, smtp;
    int savePwd = 0, autoLogin = 0;
    ASSERT_TRUE(t.LoadAccount("old@example.org", pwd, savePwd, autoLogin, pop, smtp));
    EXPECT_EQ(pwd, "pw");
    EXPECT_EQ(pop, "pop.corp.example");
    EXPECT_EQ(smtp, "smtp.corp.example");
    EXPECT_EQ(autoLogin, 1);
    int security = -7;
    EXPECT_EQ(t.GetPopSecurity("old@example.org", security), -1) << "an old row has no choice yet";
    EXPECT_EQ(security, -7);
    std::string user;
    EXPECT_EQ(t.LoadAutoLoginAccount(user, pwd), 0);
    EXPECT_EQ(user, "old@example.org");

    EXPECT_EQ(t.SetPopSecurity("old@example.org", 2), 0);
    EXPECT_EQ(t.SetPopSecurity("nobody@example.org", 1), -1);
    ASSERT_EQ(Save(t, "old@example.org", "pw", 1, 0), 0);  // a later login replaces the row
    ASSERT_EQ(Save(t, "new@example.org", "pw2", 1, 1), 0);
    EXPECT_EQ(t.GetPopSecurity("old@example.org", security), 0);
    EXPECT_EQ(security, 2);
    EXPECT_EQ(t.GetPopSecurity("new@example.org", security), -1);

    // A second open finds the column in place; the older columns mean what they meant.
    SqliteTable again(DatabasePath(), kLoginMailTable);
    ASSERT_EQ(again.Open(kCreateLoginMailTable, kKey), 0);
    EXPECT_EQ(Raw("select popserver,smtpserver,issavepwd,autologin,popsecurity from login_mail_table order by rowid"),
              (std::vector<std::vector<std::string>>{{"pop.example.org", "", "1", "0", "2"},
                                                     {"pop.example.org", "", "1", "1", "<null>"}}));
    EXPECT_EQ(LogText().find("AddColumn error"), std::string::npos);
}
