#include "storage/SqliteTable.h"

#include "storage/DesHex.h"
#include "support/DataDir.h"
#include "support/Log.h"

#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace norvane {

namespace {

// A prepared statement, finalized on every path so that no read keeps a
// shared lock on the file longer than its own call.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql)
    {
        if (db && sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_stmt != nullptr; }

    bool Bind(int index, const std::string& text)
    {
        return m_stmt && sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                                           SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool Bind(int index, int value) { return m_stmt && sqlite3_bind_int(m_stmt, index, value) == SQLITE_OK; }
    bool Bind64(int index, int64_t value)
    {
        return m_stmt && sqlite3_bind_int64(m_stmt, index, value) == SQLITE_OK;
    }
    int64_t Int64(int col) const { return m_stmt ? sqlite3_column_int64(m_stmt, col) : 0; }

    int Step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }

    // Runs a statement that returns no rows.
    bool Run() { return Step() == SQLITE_DONE; }

    bool IsNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    std::string Text(int col) const
    {
        const unsigned char* p = sqlite3_column_text(m_stmt, col);
        int n = sqlite3_column_bytes(m_stmt, col);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }
    int Int(int col) const
    {
        sqlite3_int64 v = sqlite3_column_int64(m_stmt, col);
        if (v > INT_MAX)
            return INT_MAX;
        if (v < INT_MIN)
            return INT_MIN;
        return static_cast<int>(v);
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// BEGIN IMMEDIATE takes the write lock up front (waiting out the busy
// time-out), so a writer never holds a read lock it must upgrade, which is
// the case SQLite answers with an immediate SQLITE_BUSY.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : m_db(db)
    {
        m_open = db && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteTransaction()
    {
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    bool Open() const { return m_open; }
    bool Commit()
    {
        if (!m_open)
            return false;
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;  // the destructor rolls back
        m_open = false;
        return true;
    }

private:
    sqlite3* m_db;
    bool m_open = false;
};

// One turn lock per database file, shared by the objects of that file.
std::shared_ptr<std::mutex> FileTurn(const std::string& path)
{
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<std::mutex>> registry;
    std::lock_guard<std::mutex> lock(registryMutex);
    std::shared_ptr<std::mutex> turn = registry[path].lock();
    if (!turn) {
        turn = std::make_shared<std::mutex>();
        registry[path] = turn;
    }
    return turn;
}

// 1 when the table has the column, 0 when not, -1 when that cannot be read.
// The decrypted accounts of a query whose first column is user: 0 when at
// least one was read, else -1 (`users` unchanged then).
int ReadUsers(Statement& st, const std::string& key, std::vector<std::string>& users)
{
    std::vector<std::string> read;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW)
        read.push_back(DesDecryptHex(st.Text(0), key));
    if (rc != SQLITE_DONE || read.empty())
        return -1;
    users = std::move(read);
    return 0;
}

int HasColumn(sqlite3* db, const std::string& quotedTable, const char* column)
{
    Statement info(db, "pragma table_info(" + quotedTable + ")");
    int rc;
    bool found = false;
    while ((rc = info.Step()) == SQLITE_ROW)
        found = found || info.Text(1) == column;
    return rc == SQLITE_DONE ? (found ? 1 : 0) : -1;
}

}  // namespace

std::string DatabasePath()
{
    return GetDataDir() + kDatabaseFileName;
}

SqliteTable::SqliteTable(std::string path, std::string table)
    : m_strPath(std::move(path)), m_strTable(std::move(table)), m_fileTurn(FileTurn(m_strPath))
{
}

SqliteTable::~SqliteTable()
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    Close();
}

void SqliteTable::Close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_bOpened = false;
}

std::string SqliteTable::QuotedTable() const
{
    // The table name comes from code, yet it is still quoted as an
    // identifier so that it can never become part of the statement.
    std::string quoted = "\"";
    for (char c : m_strTable) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string SqliteTable::Protect(const std::string& plain) const
{
    return DesEncryptHex(plain, m_strKey);
}

int SqliteTable::Open(const std::string& createStatement, const std::string& key)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    Close();
    m_strKey = key;
    if (std::strlen(key.c_str()) < 8) {
        // Without the deployment's key nothing may be stored: a made-up key
        // would be a built-in one.
        WriteLog("sqlitedb Init error");
        return -1;
    }

    // Before SQLite starts: no page cache set aside up front for each
    // connection (tens of KB each, for tables of a few rows that stay open
    // while the notifier idles); pages are taken as they are needed.
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(m_strPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        if (db)
            sqlite3_close_v2(db);
        WriteLog("sqlitedb Init error");
        return -1;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // A write-ahead log: a commit syncs the disk once where a rollback
    // journal syncs it four times, and a reader never waits for a writer.
    // Kept in the file, so any SQLite since 3.7 opens it as before. Where
    // the log cannot be had (a file system without shared memory) the
    // journal stays.
    sqlite3_exec(db, "pragma journal_mode=wal; pragma synchronous=full", nullptr, nullptr, nullptr);
    m_db = db;
    WriteLog("sqlitedb Init Ok");
    m_bOpened = true;
    const int created = CreateTableLocked(createStatement);
    if (created == 0 && m_strTable == kLoginMailTable)
        OpenOptionsLocked();
    return created;
}

// The options live beside the login table. Neither a failure to create them
// nor one to move older values costs the accounts themselves: the login
// table still opens.
int SqliteTable::OpenOptionsLocked()
{
    Statement create(m_db, kCreateAccountOptionsTable);
    if (!(create.Ok() && create.Run())) {
        WriteLog(" sqlite CreateTable error");
        return -1;
    }
    // Columns added to the options since the table was first made.
    for (const char* column : {"uidvalidity", "lastuid"}) {
        if (HasColumn(m_db, kAccountOptionsTable, column) == 0) {
            Statement add(m_db, std::string("alter table ") + kAccountOptionsTable + " add column " + column +
                                    " integer");
            if (!(add.Ok() && add.Run()))
                WriteLog(" sqlite AddColumn error");
        }
    }
    if (MoveSecurityColumnLocked() != 0) {
        // Rolled back: the file is as it was, and the next open tries again.
        WriteLog(" sqlite DropColumn error");
        return -1;
    }
    return 0;
}

// Older builds that insert the eight values of a row positionally fail on a
// ninth column, so the security choice moves to account_options: every
// value set is copied (the last row of an account wins), then the column
// goes, all in one transaction.
int SqliteTable::MoveSecurityColumnLocked()
{
    const int present = HasColumn(m_db, QuotedTable(), kLoginSecurityColumn);
    if (present <= 0)
        return present;  // the usual case: a plain read, no transaction
    WriteTransaction txn(m_db);
    if (!txn.Open())
        return -1;
    const int stillPresent = HasColumn(m_db, QuotedTable(), kLoginSecurityColumn);
    if (stillPresent <= 0)
        return stillPresent;  // another process moved it meanwhile
    const std::string column = kLoginSecurityColumn;
    Statement copy(m_db, std::string("insert into ") + kAccountOptionsTable + "(user,security) select user," + column +
                             " from " + QuotedTable() + " where " + column +
                             " is not null order by rowid on conflict(user) do update set security=excluded.security");
    if (!(copy.Ok() && copy.Run()))
        return -1;
    Statement drop(m_db, "alter table " + QuotedTable() + " drop column " + column);
    if (!(drop.Ok() && drop.Run()))
        return -1;
    return txn.Commit() ? 0 : -1;
}

int SqliteTable::GetOptionLocked(const char* column, const std::string& user, int& value)
{
    Statement st(m_bOpened ? m_db : nullptr,
                 std::string("select ") + column + " from " + kAccountOptionsTable + " where user=?");
    if (!st.Bind(1, Protect(user)) || st.Step() != SQLITE_ROW || st.IsNull(0))
        return -1;
    value = st.Int(0);
    return 0;
}

int SqliteTable::SetOptionLocked(const char* column, const std::string& user, int value)
{
    WriteTransaction txn(m_bOpened ? m_db : nullptr);
    const std::string col = column;
    Statement st(m_db, std::string("insert into ") + kAccountOptionsTable + "(user," + col +
                           ") values(?,?) on conflict(user) do update set " + col + "=excluded." + col);
    if (!txn.Open() || !(st.Bind(1, Protect(user)) && st.Bind(2, value) && st.Run()))
        return -1;
    return txn.Commit() ? 0 : -1;
}

int SqliteTable::GetPopSecurity(const std::string& user, int& security)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    return GetOptionLocked("security", user, security);
}

int SqliteTable::SetPopSecurity(const std::string& user, int security)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    return SetOptionLocked("security", user, security);
}

int SqliteTable::GetProtocol(const std::string& user, int& protocol)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    return GetOptionLocked("protocol", user, protocol);
}

int SqliteTable::SetProtocol(const std::string& user, int protocol)
{
    if (protocol != 0 && protocol != 1)
        return -1;
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    return SetOptionLocked("protocol", user, protocol);
}

int SqliteTable::GetImapStateLocked(const std::string& user, uint32_t& uidValidity, uint32_t& lastUid)
{
    Statement st(m_bOpened ? m_db : nullptr,
                 std::string("select uidvalidity, lastuid from ") + kAccountOptionsTable + " where user=?");
    if (!st.Bind(1, Protect(user)) || st.Step() != SQLITE_ROW || st.IsNull(0) || st.IsNull(1))
        return -1;
    uidValidity = static_cast<uint32_t>(st.Int64(0));
    lastUid = static_cast<uint32_t>(st.Int64(1));
    return 0;
}

int SqliteTable::GetImapState(const std::string& user, uint32_t& uidValidity, uint32_t& lastUid)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    return GetImapStateLocked(user, uidValidity, lastUid);
}

int SqliteTable::SetImapState(const std::string& user, uint32_t uidValidity, uint32_t lastUid)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    // Unchanged: nothing written, as for the message count.
    uint32_t oldValidity = 0, oldLast = 0;
    if (GetImapStateLocked(user, oldValidity, oldLast) == 0 && oldValidity == uidValidity && oldLast == lastUid)
        return 0;
    WriteTransaction txn(m_bOpened ? m_db : nullptr);
    if (!txn.Open() || !PutImapStateLocked(user, {uidValidity, lastUid}))
        return -1;
    return txn.Commit() ? 0 : -1;
}

bool SqliteTable::PutImapStateLocked(const std::string& user, const ImapState& mark)
{
    Statement st(m_db, std::string("insert into ") + kAccountOptionsTable +
                           "(user,uidvalidity,lastuid) values(?,?,?) on conflict(user) do update set "
                           "uidvalidity=excluded.uidvalidity, lastuid=excluded.lastuid");
    return st.Bind(1, Protect(user)) && st.Bind64(2, mark.uidValidity) && st.Bind64(3, mark.lastUid) && st.Run();
}

int SqliteTable::SetWatched(const std::string& user, bool watched)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    WriteTransaction txn(m_bOpened ? m_db : nullptr);
    if (!txn.Open())
        return -1;
    const std::string encUser = Protect(user);
    {
        // Already so: nothing to write, and a watched account keeps its place.
        Statement st(m_db, std::string("select watched from ") + kAccountOptionsTable + " where user=?");
        if (!st.Bind(1, encUser))
            return -1;
        const int rc = st.Step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return -1;
        const bool was = rc == SQLITE_ROW && !st.IsNull(0) && st.Int(0) != 0;
        if (was == watched)
            return txn.Commit() ? 0 : -1;
    }
    const std::string sql =
        watched ? std::string("insert into ") + kAccountOptionsTable +
                      "(user,watched,position) values(?,1,(select coalesce(max(position),0)+1 from " +
                      kAccountOptionsTable +
                      ")) on conflict(user) do update set watched=1, position=excluded.position"
                : std::string("update ") + kAccountOptionsTable + " set watched=0 where user=?";
    Statement st(m_db, sql);
    if (!(st.Bind(1, encUser) && st.Run()))
        return -1;
    return txn.Commit() ? 0 : -1;
}

int SqliteTable::WatchedAccounts(std::vector<std::string>& users)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    users.clear();
    if (!m_bOpened)
        return -1;
    Statement st(m_db,
                 std::string("select user from ") + kAccountOptionsTable + " where watched=? order by position,rowid");
    if (!st.Bind(1, 1))
        return -1;
    return ReadUsers(st, m_strKey, users);
}

int SqliteTable::CreateTable(const std::string& statement)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    return CreateTableLocked(statement);
}

int SqliteTable::CreateTableLocked(const std::string& statement)
{
    Statement st(m_bOpened ? m_db : nullptr, statement);
    if (st.Ok() && st.Run()) {
        WriteLog(" sqlite CreateTable OK");
        return 0;
    }
    WriteLog(" sqlite CreateTable error");
    return -1;
}

int SqliteTable::DeleteRows(const std::string& encryptedUser)
{
    Statement st(m_db, "delete from " + QuotedTable() + " where user=?");
    return st.Bind(1, encryptedUser) && st.Run() ? 0 : -1;
}

int SqliteTable::InsertLoginAccoutToDB(const std::string& user, const std::string& pwd, const std::string& popserver,
                                       const std::string& smtpserver, const std::string& date,
                                       const std::string& time, int issavepwd, int autologin, bool pwdInKeyring)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    WriteLog("start ---InsertLoginAccoutToDB ------");
    WriteTransaction txn(m_bOpened ? m_db : nullptr);
    bool ok = txn.Open();

    const std::string encUser = Protect(user);
    if (ok)
        ok = DeleteRows(encUser) == 0;
    if (ok && autologin != 0) {
        Statement st(m_db, "update " + QuotedTable() + " set autologin=? where autologin=?");
        ok = st.Bind(1, 0) && st.Bind(2, 1) && st.Run();
    }
    if (ok && !pwd.empty()) {
        const std::string encPwd = issavepwd != 0 && !pwdInKeyring ? Protect(pwd) : std::string();
        Statement st(m_db, "insert into " + QuotedTable() +
                               "(user,pwd,date,time,issavepwd,autologin,popserver,smtpserver) values(?,?,?,?,?,?,?,?)");
        ok = st.Bind(1, encUser) && st.Bind(2, encPwd) && st.Bind(3, date) && st.Bind(4, time) &&
             st.Bind(5, issavepwd) && st.Bind(6, autologin) && st.Bind(7, popserver) && st.Bind(8, smtpserver) &&
             st.Run();
    }
    if (ok)
        ok = txn.Commit();

    WriteLog(ok ? "InsertLoginAccoutToDB OK" : "InsertLoginAccoutToDB Error");
    return ok ? 0 : -1;
}

int SqliteTable::ClearStoredPassword(const std::string& user, const std::string& pwd)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    const std::string encPwd = Protect(pwd);
    if (encPwd.empty())
        return 0;
    WriteTransaction txn(m_bOpened ? m_db : nullptr);
    Statement st(m_db, "update " + QuotedTable() + " set pwd=? where user=? and pwd=?");
    if (!txn.Open() || !(st.Bind(1, std::string()) && st.Bind(2, Protect(user)) && st.Bind(3, encPwd) && st.Run()))
        return -1;
    return txn.Commit() ? 0 : -1;
}

bool SqliteTable::LoadAccount(const std::string& user, std::string& pwd, int& issavepwd, int& autologin,
                              std::string& popserver, std::string& smtpserver)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    if (!m_bOpened)
        return false;
    Statement st(m_db, "select pwd,issavepwd,autologin,popserver,smtpserver from " + QuotedTable() +
                           " where user=? order by rowid");
    if (!st.Bind(1, Protect(user)))
        return false;

    bool found = false;
    while (st.Step() == SQLITE_ROW) {  // one row per account; the last one wins
        found = true;
        if (st.IsNull(0)) {
            pwd.clear();
            issavepwd = 0;
            autologin = 0;
            popserver.clear();
            smtpserver.clear();
            continue;
        }
        std::string stored = st.Text(0);
        pwd = stored.empty() ? std::string() : DesDecryptHex(stored, m_strKey);
        issavepwd = st.Int(1);
        autologin = st.Int(2);
        popserver = st.Text(3);
        smtpserver = st.Text(4);
    }
    return found;
}

int SqliteTable::loadDbAllUserInVector(std::vector<std::string>& users)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    users.clear();
    if (!m_bOpened)
        return -1;
    Statement st(m_db, "select user from " + QuotedTable() + " order by rowid");
    return ReadUsers(st, m_strKey, users);
}

int SqliteTable::LoadAutoLoginAccount(std::string& user, std::string& pwd)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    if (!m_bOpened)
        return -1;
    Statement st(m_db, "select user,pwd from " + QuotedTable() + " where autologin=? order by rowid");
    if (!st.Bind(1, 1) || st.Step() != SQLITE_ROW)
        return -1;
    user = DesDecryptHex(st.Text(0), m_strKey);
    std::string stored = st.Text(1);
    pwd = stored.empty() ? std::string() : DesDecryptHex(stored, m_strKey);
    return 0;
}

int SqliteTable::DeleteUserRows(const std::string& user)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    WriteTransaction txn(m_bOpened ? m_db : nullptr);
    const std::string encUser = Protect(user);
    if (!txn.Open() || DeleteRows(encUser) != 0)
        return -1;
    if (m_strTable == kLoginMailTable) {
        Statement st(m_db, std::string("delete from ") + kAccountOptionsTable + " where user=?");
        if (!(st.Bind(1, encUser) && st.Run()))
            return -1;
    }
    return txn.Commit() ? 0 : -1;
}

int SqliteTable::GetMaxSize(const std::string& user, int& count)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    if (!m_bOpened)
        return -1;
    Statement st(m_db, "select maxsize from " + QuotedTable() + " where user=? order by rowid");
    if (!st.Bind(1, Protect(user)) || st.Step() != SQLITE_ROW)
        return -1;
    count = st.Int(0);
    return 0;
}

int SqliteTable::SetMaxSize(const std::string& user, int count)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    const std::string encUser = Protect(user);
    {
        // A check that finds the count it stored last time writes nothing:
        // no transaction, no sync, no spun-down disk woken.
        Statement st(m_bOpened ? m_db : nullptr, "select count(*), count(case when maxsize=? then 1 end) from " +
                                                     QuotedTable() + " where user=?");
        if (st.Bind(1, count) && st.Bind(2, encUser) && st.Step() == SQLITE_ROW && st.Int(0) > 0 &&
            st.Int(0) == st.Int(1))
            return 0;
    }
    WriteTransaction txn(m_bOpened ? m_db : nullptr);
    if (!txn.Open())
        return -1;
    if (DeleteRows(encUser) != 0)
        return -1;
    Statement st(m_db, "insert into " + QuotedTable() + "(user,maxsize) values(?,?)");
    if (!(st.Bind(1, encUser) && st.Bind(2, count) && st.Run()))
        return -1;
    return txn.Commit() ? 0 : -1;
}

bool SqliteTable::HasUserRows(const std::string& user)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    if (!m_bOpened)
        return false;
    Statement st(m_db, "select 1 from " + QuotedTable() + " where user=? limit 1");
    return st.Bind(1, Protect(user)) && st.Step() == SQLITE_ROW;
}

int SqliteTable::SaveMailRows(const std::string& user, const std::vector<MailInfoRow>& rows, int count,
                              const std::optional<ImapState>& mark)
{
    std::lock_guard<std::mutex> turn(*m_fileTurn);
    WriteTransaction txn(m_bOpened ? m_db : nullptr);
    if (!txn.Open())
        return -1;
    const std::string encUser = Protect(user);
    // Named, not this object's table: the check stores through the count
    // table's connection. A table not made yet is made as its Open would.
    auto replace = [this, &encUser](const char* create, const char* table) {
        Statement made(m_db, create);
        if (!made.Run())
            return false;
        Statement drop(m_db, std::string("delete from ") + table + " where user=?");
        return drop.Bind(1, encUser) && drop.Run();
    };
    if (!replace(kCreateMailInfoTable, kMailInfoTable))
        return -1;
    if (count >= 0) {
        if (!replace(kCreateMailIndexTable, kMailIndexTable))
            return -1;
        Statement put(m_db, std::string("insert into ") + kMailIndexTable + "(user,maxsize) values(?,?)");
        if (!(put.Bind(1, encUser) && put.Bind(2, count) && put.Run()))
            return -1;
    }
    if (mark && !PutImapStateLocked(user, *mark))
        return -1;
    const std::string sql = std::string("insert into ") + kMailInfoTable +
                            "(user,subject,date,frommail,frommailname,mailbody,messageid,msid) values(?,?,?,?,?,?,?,?)";
    for (const MailInfoRow& r : rows) {
        // One record that cannot be stored does not cost the others.
        Statement st(m_db, sql);
        (void)(st.Bind(1, encUser) && st.Bind(2, r.subject) && st.Bind(3, r.date) && st.Bind(4, r.frommail) &&
               st.Bind(5, r.frommailname) && st.Bind(6, r.mailbody) && st.Bind(7, r.messageid) &&
               st.Bind(8, std::to_string(r.msid)) && st.Run());
    }
    return txn.Commit() ? 0 : -1;
}

}  // namespace norvane
