/*
 * Keeps remembered passwords in the desktop keyring when it answers, with the account table as the
 * fallback. Each account has an Entry whose serial Begin raises for every store or removal.
 * Keyring callbacks capture that serial, and Current lets them drop an answer overtaken by a later
 * call. Store writes the table row first and asks the keyring only after that, clearing the column
 * once the keyring confirms. Recall goes to the keyring only for a remembered row with an empty
 * column. m_pending counts the answers still outstanding.
 */
#include "app/SavedPasswords.h"

#include "storage/SqliteTable.h"
#include "support/Log.h"

#include <utility>

namespace norvane {

SavedPasswords::SavedPasswords(SqliteTable& table) : m_table(table), m_keyring(QString::fromLatin1(kKeyringService))
{
}

unsigned SavedPasswords::Begin(const std::string& user)
{
    // operator[] creates the entry on first use, so the first serial handed out is 1.
    Entry& e = m_entries[user];
    ++e.serial;
    e.held = false;
    e.pwd.clear();
    return e.serial;
}

bool SavedPasswords::Current(const std::string& user, unsigned serial) const
{
    const auto it = m_entries.find(user);
    return it != m_entries.end() && it->second.serial == serial;
}

int SavedPasswords::Store(const std::string& user, const std::string& pwd, const std::string& popserver,
                           const std::string& smtpserver, const std::string& date, const std::string& time,
                           int issavepwd, int autologin)
{
    if (issavepwd != 0 && !pwd.empty()) {
        const auto it = m_entries.find(user);
        // The keyring already holds this same password from this run, so the row is written with
        // the extra flag set and no keyring call follows.
        if (it != m_entries.end() && it->second.held && it->second.pwd == pwd) {
            const int rc =
                m_table.InsertLoginAccoutToDB(user, pwd, popserver, smtpserver, date, time, issavepwd, autologin, true);
            if (rc == 0)
                WriteLog("saved password: keyring");
            return rc;
        }
    }
    const int rc = m_table.InsertLoginAccoutToDB(user, pwd, popserver, smtpserver, date, time, issavepwd, autologin);
    // A row that was not written changes nothing: the keyring keeps what
    // goes with the old row.
    if (rc != 0)
        return rc;

    // Begin clears held, so an older write's answer is dropped and the shortcut above stays off
    // until this write is confirmed.
    const unsigned serial = Begin(user);
    ++m_pending;
    if (issavepwd == 0 || pwd.empty()) {  // the row remembers no password (or is gone)
        m_keyring.Remove(user, [this](Keyring::Result r) {
            --m_pending;
            WriteLog(std::string("saved password: none (keyring removal ") + Keyring::Describe(r) + ")");
        });
        return 0;
    }
    m_keyring.Write(user, pwd, [this, user, pwd, serial](Keyring::Result r) {
        --m_pending;
        if (!Current(user, serial))
            return;  // a later store or removal of the account decides
        if (r != Keyring::Result::Ok) {
            WriteLog(std::string("saved password: account table (keyring ") + Keyring::Describe(r) + ")");
            return;
        }
        Entry& e = m_entries[user];
        e.held = true;
        e.pwd = pwd;
        // Only the value the keyring now holds leaves the column.
        if (m_table.ClearStoredPassword(user, pwd) == 0)
            WriteLog("saved password: keyring");
        else
            WriteLog("saved password: keyring; account table not cleared");
    });
    return 0;
}

void SavedPasswords::Recall(const std::string& user, Recalled done)
{
    std::string pwd, pop, smtp;
    int savePwd = 0, autoLogin = 0;
    // A missing row, a password already in the column, or a row that remembers none answers at
    // once; only savePwd 1 with an empty column goes on to the keyring.
    if (!m_table.LoadAccount(user, pwd, savePwd, autoLogin, pop, smtp) || !pwd.empty() || savePwd == 0) {
        done(pwd);
        return;
    }
    RecallFromKeyring(user, std::move(done));
}

void SavedPasswords::RecallFromKeyring(const std::string& user, Recalled done)
{
    // A read starts no new serial, so a store begun meanwhile makes this answer count as overtaken
    // and hand back an empty string.
    const unsigned serial = m_entries[user].serial;
    ++m_pending;
    m_keyring.Read(user, [this, user, serial, done = std::move(done)](Keyring::Result r, const std::string& pwd) {
        --m_pending;
        const bool current = Current(user, serial);
        const bool found = r == Keyring::Result::Ok && !pwd.empty() && current;
        WriteLog(std::string("saved password read from keyring (") +
                 (found ? "ok" : current ? Keyring::Describe(r) : "overtaken") + ")");
        if (found) {
            Entry& e = m_entries[user];
            e.held = true;
            e.pwd = pwd;
        }
        done(found ? pwd : std::string());
    });
}

}  // namespace norvane
