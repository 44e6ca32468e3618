#pragma once
// One object per table of "norvane.db", each with its own SQLite connection.
// Account names (and remembered passwords) are stored only in the protected
// form of DesEncryptHex; every value is bound as a statement parameter.
//
// Three connections to the file exist at once on two threads. Within the
// process, the objects of one file take turns (one operation at a time), so
// they never meet each other's locks; towards other processes each
// connection waits up to kBusyTimeoutMs for a lock, and every write runs in
// a BEGIN IMMEDIATE transaction. So a write that meets a lock waits instead
// of being lost. No operation leaves a transaction open, so two objects used
// in turn on one thread never hold overlapping transactions.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace norvane {

inline constexpr const char* kDatabaseFileName = "norvane.db";
inline constexpr const char* kLoginMailTable = "login_mail_table";
inline constexpr const char* kMailIndexTable = "mail_index_table";
inline constexpr const char* kMailInfoTable = "mail_info_table";

inline constexpr const char* kCreateLoginMailTable =
    "create table if not exists login_mail_table(user varchar(128),pwd varchar(128),date nvarchar(64),"
    "time nvarchar(64),issavepwd integer,autologin integer,popserver varchar(64),smtpserver varchar(64))";
// A column that earlier versions added to login_mail_table for the POP3
// security. Its values now live in account_options; opening the login table
// moves them there and drops the column, so that login_mail_table keeps the
// eight columns that older builds insert positionally.
inline constexpr const char* kLoginSecurityColumn = "popsecurity";
inline constexpr const char* kCreateMailIndexTable =
    "create table if not exists mail_index_table(user varchar(128),maxsize integer)";
inline constexpr const char* kCreateMailInfoTable =
    "create table if not exists mail_info_table(user varchar(128),subject varchar(128),date varchar(56),"
    "frommail varchar(32),frommailname varchar(32),mailbody varchar(1024),messageid varchar(128),msid varchar(32))";

// Per-account settings of our own, one row per account, created by the login
// table object's Open. user: the protected account as in login_mail_table;
// security: 0 plain, 1 SSL/TLS, 2 STARTTLS; watched: 1 when the account is
// signed in at every start; position: the order of the watched accounts;
// protocol: 0 POP3, 1 IMAP; uidvalidity and lastuid: an IMAP account's
// mailbox as last announced. NULL where never set.
inline constexpr const char* kAccountOptionsTable = "account_options";
inline constexpr const char* kCreateAccountOptionsTable =
    "create table if not exists account_options(user varchar(128) primary key, security integer,"
    " watched integer, position integer, protocol integer, uidvalidity integer, lastuid integer)";

// GetDataDir() + "norvane.db".
std::string DatabasePath();

// One row of mail_info_table besides the account: the fields of an announced
// mail summary under the same names.
struct MailInfoRow {
    std::string subject;
    std::string date;
    std::string frommail;
    std::string frommailname;
    std::string mailbody;
    std::string messageid;
    int msid = 0;
};

// What was last announced of an IMAP account's INBOX: its UIDVALIDITY and
// the highest UID announced; zero: nothing yet.
struct ImapState {
    uint32_t uidValidity = 0;
    uint32_t lastUid = 0;
};

class SqliteTable {
public:
    static constexpr int kBusyTimeoutMs = 5000;

    // Stores both strings; opens nothing.
    SqliteTable(std::string path, std::string table);
    ~SqliteTable();
    SqliteTable(const SqliteTable&) = delete;
    SqliteTable& operator=(const SqliteTable&) = delete;

    // Opens the file read-write (created when missing) and runs the create
    // statement. `key` is the deployment's 8-character database key; a key
    // shorter than 8 bytes is refused like a file that cannot be opened.
    // Logs "sqlitedb Init Ok" or "sqlitedb Init error". 0 or -1.
    // The login table object also creates account_options and moves the
    // values of an older file's popsecurity column there (one transaction;
    // when that fails the file stays as it was and Open still succeeds).
    int Open(const std::string& createStatement, const std::string& key);

    // Runs one statement; logs " sqlite CreateTable OK" or " sqlite CreateTable error".
    int CreateTable(const std::string& statement);

    // login_mail_table: replaces the account's row (which moves to the end);
    // autologin != 0 clears the flag of every other row; issavepwd == 0
    // stores an empty pwd; an empty `pwd` argument only removes the row.
    // pwdInKeyring: the remembered password is held by the desktop keyring,
    // so the row keeps issavepwd with an empty pwd.
    int InsertLoginAccoutToDB(const std::string& user, const std::string& pwd, const std::string& popserver,
                              const std::string& smtpserver, const std::string& date, const std::string& time,
                              int issavepwd, int autologin, bool pwdInKeyring = false);

    // login_mail_table: empties the pwd column of the account's row when it
    // still holds `pwd` (the keyring has taken that password over). 0 when
    // the statement ran, whether or not a row matched; -1 on failure.
    int ClearStoredPassword(const std::string& user, const std::string& pwd);

    // login_mail_table: true when the account has a row; the out-values are
    // then set (pwd decrypted, empty when not remembered).
    bool LoadAccount(const std::string& user, std::string& pwd, int& issavepwd, int& autologin,
                     std::string& popserver, std::string& smtpserver);

    // account_options: the account's POP3 security. Get gives 0 with the
    // value, or -1 when none is stored (value unchanged). Set creates the
    // account's options row when missing: 0 or -1.
    int GetPopSecurity(const std::string& user, int& security);
    int SetPopSecurity(const std::string& user, int security);

    // account_options: whether the account is signed in at every start. A
    // newly watched account goes after every other (position = highest + 1);
    // un-watching keeps the row and its other options. 0 or -1.
    int SetWatched(const std::string& user, bool watched);

    // account_options: the watched accounts by position. 0 when at least one,
    // else -1 (the list is emptied first in every case).
    int WatchedAccounts(std::vector<std::string>& users);

    // account_options: the account's mail protocol, 0 POP3 or 1 IMAP. Get
    // gives -1 when unset (value unchanged); Set refuses other values.
    int GetProtocol(const std::string& user, int& protocol);
    // account_options: the UIDVALIDITY of an IMAP account's INBOX and the
    // highest UID announced in it. Get: -1 when never stored. Set writes
    // nothing when unchanged.
    int GetImapState(const std::string& user, uint32_t& uidValidity, uint32_t& lastUid);
    int SetImapState(const std::string& user, uint32_t uidValidity, uint32_t lastUid);
    int SetProtocol(const std::string& user, int protocol);

    // login_mail_table: every account in row order. 0 when at least one row
    // was read, else -1 (the list is emptied first in every case).
    int loadDbAllUserInVector(std::vector<std::string>& users);

    // login_mail_table: the account marked for auto-login. 0 when found,
    // -1 when none is marked or the query failed (out-values unchanged).
    int LoadAutoLoginAccount(std::string& user, std::string& pwd);

    // Any table: removes every row of the account; the login table object
    // also removes the account's options. 0 or -1.
    int DeleteUserRows(const std::string& user);

    // mail_index_table: the stored message count. 0 when a row was read,
    // -1 when there is none or the query failed (count unchanged).
    int GetMaxSize(const std::string& user, int& count);

    // mail_index_table: replaces the account's count. A count equal to the
    // stored one writes nothing (an idle check must not touch the disk).
    // 0 or -1.
    int SetMaxSize(const std::string& user, int count);

    // mail_info_table: true when the account has at least one row.
    bool HasUserRows(const std::string& user);

    // mail_info_table: replaces the account's rows by one row per record, in
    // order. `Records` is any list of records with the fields of MailInfoRow
    // (the mail summary record). A `count` of 0 or more also replaces the
    // account's count in mail_index_table, in the same transaction: a check
    // that brought mail is stored with one commit, all or nothing. A `mark`
    // goes into account_options in that commit too (an IMAP check's place).
    // Any table object of the file may store them. 0, or -1 when nothing
    // could be written.
    template <class Records>
    int SaveMails(const std::string& user, const Records& records, int count = -1,
                  const std::optional<ImapState>& mark = std::nullopt)
    {
        std::vector<MailInfoRow> rows;
        rows.reserve(records.size());
        for (const auto& r : records)
            rows.push_back({r.subject, r.date, r.frommail, r.frommailname, r.mailbody, r.messageid, r.msid});
        return SaveMailRows(user, rows, count, mark);
    }
    int SaveMailRows(const std::string& user, const std::vector<MailInfoRow>& rows, int count = -1,
                     const std::optional<ImapState>& mark = std::nullopt);

    bool IsOpened() const { return m_bOpened; }
    const std::string& Path() const { return m_strPath; }
    const std::string& Table() const { return m_strTable; }

private:
    int CreateTableLocked(const std::string& statement);
    int GetImapStateLocked(const std::string& user, uint32_t& uidValidity, uint32_t& lastUid);
    bool PutImapStateLocked(const std::string& user, const ImapState& mark);
    int OpenOptionsLocked();
    int MoveSecurityColumnLocked();
    int GetOptionLocked(const char* column, const std::string& user, int& value);
    int SetOptionLocked(const char* column, const std::string& user, int value);
    std::string QuotedTable() const;
    std::string Protect(const std::string& plain) const;
    int DeleteRows(const std::string& encryptedUser);
    void Close();

    std::string m_strPath;
    sqlite3* m_db = nullptr;
    bool m_bOpened = false;
    std::string m_strTable;
    std::string m_strKey;
    std::shared_ptr<std::mutex> m_fileTurn;  // shared by every object of this file
};

}  // namespace norvane
