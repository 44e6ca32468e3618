#pragma once
// The POP3 session of the signed-in account: server choice, sign-in at login,
// a fresh sign-in before every check, and the check that fetches the newest
// mails when the mailbox has grown.

#include "mail/Pop3.h"
#include "storage/SqliteTable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

struct Settings;

// Which POP3 host serves an account's domain.
struct PopServerRules {
    std::vector<std::string> domains;  // nine, compared in this order
    std::string entry4Host;            // replaces "pop." + domain for domains[3]
    std::string enterpriseHost;        // every domain not listed
    std::string prefix = "pop.";

    static PopServerRules FromSettings(const Settings& settings);
};

// What the session copies from the deployment settings.
struct LatestTenMailConfig {
    PopServerRules rules;
    uint16_t port = kPop3DefaultPort;
    Pop3Timeouts timeouts;
    std::string databaseKey;

    static LatestTenMailConfig FromSettings(const Settings& settings);
};

// One fetched message.
struct RawMail {
    static constexpr size_t kMaxText = 81919;
    std::string text;  // at most kMaxText bytes, no NUL inside (c_str() ends it)
    int index = 0;     // POP3 message number - 1
    std::string uid;   // from UIDL, empty when none was listed
};

class LatestTenMail {
public:
    static constexpr int kMaxMails = 10;

    // The process-wide instance, created on the first call and after
    // ReleaseInstance with a copy of `config` (later calls ignore it). The
    // caller may keep the pointer: a check running on a worker keeps the
    // session alive after ReleaseInstance.
    static std::shared_ptr<LatestTenMail> GetInstance(const LatestTenMailConfig& config);
    static std::shared_ptr<LatestTenMail> GetInstance(const Settings& settings);

    // Log-out: when signed in, drops the process-wide instance so that the
    // next GetInstance builds a fresh one; otherwise does nothing. Sends
    // nothing to the server.
    static void ReleaseInstance();

    explicit LatestTenMail(LatestTenMailConfig config);
    ~LatestTenMail();
    LatestTenMail(const LatestTenMail&) = delete;
    LatestTenMail& operator=(const LatestTenMail&) = delete;

    // Sign-in at login. Note the order: account, server, password; an empty
    // server lets the domain rules choose. 0 signed in, 1 the server could
    // not be resolved or no socket made, 2 no greeting or an error greeting,
    // 3 account without "@" (and no server) or USER/PASS refused.
    int Init(const std::string& account, const std::string& server, const std::string& password);

    // Ends the previous connection and signs in again with the stored
    // values. Same codes as Init (3 only for a refused USER/PASS).
    int Reconnect();

    // One mail check; fills m_rawMails newest first. popupFlag 1 fetches
    // only when the message count grew, 0 always fetches. Returns 0, or -1
    // when the check failed (no sign-in, no count, or the connection lost
    // part-way): then m_rawMails is empty and the stored count unchanged.
    // A RETR refused on a live connection gives that mail an empty text.
    int CheckMail(int popupFlag);

    // 0 with `server` set, or 3 when the account holds no "@" (server unchanged).
    static int PopServerForAccount(const PopServerRules& rules, const std::string& account, std::string& server);
    int PopServerForAccount(const std::string& account, std::string& server) const
    {
        return PopServerForAccount(m_config.rules, account, server);
    }

    // A reply is a refusal when "-ERR" occurs anywhere in it.
    static bool IsErrReply(const char* reply);

    std::string m_strServer;
    std::string m_strAccount;
    std::string m_strPassword;
    int m_socket = -1;
    Pop3Address m_addr;
    Pop3HostEntry m_host;
    std::vector<RawMail> m_rawMails;
    bool m_bLoggedIn = false;
    // The last CheckMail returned 0 (read by the owner once the check
    // thread has handed its records over).
    bool m_bLastCheckOk = true;
    std::unique_ptr<SqliteTable> m_pIndexDb;

private:
    int SignIn(bool log);
    void DropConnection();

    LatestTenMailConfig m_config;
};

}  // namespace norvane
