#pragma once
// Where a remembered password lives. When the desktop keyring answers, it
// holds the password (service "Norvane", key = account) and the account's
// row keeps issavepwd = 1 with an empty pwd column; without a keyring the
// column holds it in its protected form, as the table always did. A
// password is first written to the column and moved into the keyring once
// the keyring has confirmed it, so a keyring that fails or never answers
// costs nothing; the same step moves rows of earlier runs over at their
// next successful login. The log names the store used, never the password.
//
// Window thread only. Keyring answers arrive through the event loop; one
// that has been overtaken by a later store or removal of the same account
// is dropped.

#include "platform/Keyring.h"

#include <functional>
#include <map>
#include <string>

namespace norvane {

class SqliteTable;

class SavedPasswords {
public:
    static constexpr char kKeyringService[] = "Norvane";
    using Recalled = std::function<void(const std::string& pwd)>;

    explicit SavedPasswords(SqliteTable& table);

    // Saves the account's row as InsertLoginAccoutToDB does, with its
    // result (-1: the row could not be written, the old one stays). A
    // remembered password goes to the keyring when one takes it; a password
    // that is not remembered (issavepwd == 0) also leaves the keyring.
    int Store(const std::string& user, const std::string& pwd, const std::string& popserver,
               const std::string& smtpserver, const std::string& date, const std::string& time, int issavepwd,
               int autologin);

    // The account's remembered password: the column's when it has one (then
    // `done` runs before Recall returns), else, for a row with issavepwd,
    // the keyring's. `done` gets an empty string when nothing is remembered,
    // the keyring has no entry or there is no keyring.
    void Recall(const std::string& user, Recalled done);
    // The keyring's entry of the account only.
    void RecallFromKeyring(const std::string& user, Recalled done);

    // Keyring answers still outstanding (tests wait for none).
    int Pending() const { return m_pending; }

private:
    // What this run knows about one account's keyring entry.
    struct Entry {
        unsigned serial = 0;  // of the last store or removal started
        bool held = false;    // the keyring is known to hold `pwd`
        std::string pwd;
    };

    // Starts a store or removal of the account; returns its serial.
    unsigned Begin(const std::string& user);
    bool Current(const std::string& user, unsigned serial) const;

    SqliteTable& m_table;
    Keyring m_keyring;
    std::map<std::string, Entry> m_entries;
    int m_pending = 0;
};

}  // namespace norvane
