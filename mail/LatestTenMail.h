#pragma once
// The POP3 session of one watched account: server choice, sign-in at login,
// a fresh sign-in before every check, and the check that fetches the newest
// mails when the mailbox has grown. One object per account, e.g.
// std::make_shared<LatestTenMail>(LatestTenMailConfig::FromSettings(settings)).

#include "mail/MailSummary.h"
#include "mail/Pop3.h"
#include "storage/SqliteTable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
    // Security of each listed domain (by position; missing entries plain)
    // and of enterpriseHost. The deployment decides; plain by default.
    std::vector<Pop3Security> security;
    Pop3Security enterpriseSecurity = Pop3Security::kPlain;

    static PopServerRules FromSettings(const Settings& settings);
};

// A server as the user may type it: "host", "host:port", "[v6]:port" or a
// bare IPv6 address. port 0 when none was given. False for an empty host
// or a port outside 1..65535.
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port);

// What the session copies from the deployment settings.
struct LatestTenMailConfig {
    PopServerRules rules;
    uint16_t port = kPop3DefaultPort;     // plain and STARTTLS
    uint16_t tlsPort = kPop3sDefaultPort; // implicit TLS
    std::string caFile;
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
    // Body lines a check asks for with TOP, which leaves a mail unread where
    // RETR marks it seen. Text, base64 and quoted-printable lines run to
    // 70-76 octets: this many hold the RawMail::kMaxText bytes that are kept
    // of a RETR anyway, so the parser sees the same text. A longer mail is
    // not sent whole.
    static constexpr int kTopBodyLines = 1200;
    // A mail of shorter lines that TOP cut at kTopBodyLines is asked for
    // again with this many: every line on the wire takes at least its CRLF,
    // so they hold the kept bytes whatever the lines, and the summary is
    // the one RETR would give.
    static constexpr int kTopAllKeptLines = static_cast<int>(RawMail::kMaxText / 2 + 1);
    // True when a mail's text as TOP gave it (after the +OK line) may have
    // stopped at kTopBodyLines before the bytes a check keeps: it is
    // shorter than those and has that many lines.
    static bool TopMayBeCutShort(const char* text);

    explicit LatestTenMail(LatestTenMailConfig config);
    ~LatestTenMail();
    LatestTenMail(const LatestTenMail&) = delete;
    LatestTenMail& operator=(const LatestTenMail&) = delete;

    // Sign-in at login, then CAPA for the server's LOGIN-DELAY and QUIT: the
    // mailbox is not held between checks. With a LOGIN-DELAY the session
    // stays signed in instead, for the first check to run on it (a new
    // sign-in would come too soon). Note the order: account, server,
    // password; an empty server lets the domain rules choose. 0 signed in, 1 the server could
    // not be resolved or no socket made, 2 no greeting or an error greeting,
    // 3 account without "@" (and no server) or USER/PASS refused.
    // `security` is the caller's choice; without one, a server the rules
    // choose (or a typed one naming the same host) gets the rule's security
    // and any other server plain text, as before (the login window passes
    // SSL/TLS for a server the user typed). A TLS failure gives code 2 (no
    // usable greeting); LastTlsError says what failed.
    int Init(const std::string& account, const std::string& server, const std::string& password,
             std::optional<Pop3Security> security = std::nullopt);

    // The security for a sign-in: `chosen` when given, else the rules' for
    // the rules' host, else `typedDefault` (what a server not chosen by the
    // rules gets).
    static Pop3Security ResolveSecurity(const PopServerRules& rules, const std::string& account,
                                        const std::string& server, std::optional<Pop3Security> chosen,
                                        Pop3Security typedDefault = Pop3Security::kTls);

    // From another thread: the sign-in under way sends nothing more; a wait
    // on the server ends at once, its connection is closed, and it ends
    // with 2 (1 while still connecting). Later sign-ins of this object end
    // the same way.
    void CancelSignIn();

    // Why the last sign-in failed on TLS, kNone when it did not.
    Pop3TlsError LastTlsError() const { return m_tlsError; }
    // What the server said when it refused the last sign-in (greeting, USER
    // or PASS), kNone when it was not refused in words (or not refused).
    Pop3Refusal LastRefusal() const { return m_refusal.load(); }

    // Ends the previous connection and signs in again with the stored
    // values. Same codes as Init (3 only for a refused USER/PASS).
    int Reconnect();

    // Takes each mail of a check as soon as it is read, newest first; the
    // mail is valid during the call only.
    using MailSink = std::function<void(const RawMail&)>;

    // One mail check; fills m_rawMails newest first, or hands each mail to
    // `sink` instead (one text buffer then serves every mail, where ten long
    // texts held at once would be faulted in anew at every check). popupFlag
    // 1 fetches only when the message count grew, 0 always fetches. Signs in
    // anew (or takes the login's session, see Init), fetches with TOP (RETR
    // where the server refuses TOP) and ends with QUIT. Returns 0, or -1
    // when the check failed (no sign-in, no count, or the connection lost
    // part-way): then m_rawMails is empty, whatever went to the sink is not
    // to be used, and the stored count is unchanged. A mail refused on a
    // live connection gives that mail an empty text. With `countToStore`,
    // a check that fetched leaves its count there (else -1) instead of
    // storing it, for StoreCheck.
    int CheckMail(int popupFlag, const MailSink& sink = nullptr, int* countToStore = nullptr);
    // Stores the mailbox's count and the records of the batch fetched (the
    // latest ten, newest first) for this account, with one commit: a
    // batch without records stores the count alone. 0 or -1.
    int StoreCheck(int count, const std::vector<MailSummary>& records);

    // Seconds of LOGIN-DELAY the server announced at login (0: none).
    int LoginDelay() const { return m_nLoginDelay.load(); }
    // How long a new sign-in must wait under that delay: milliseconds from
    // now, 0 when it may come at once (or the login's session is still
    // there for the first check).
    int64_t MsUntilSignIn() const;

    // Ends the connection in use (QUIT, when it is still in step) and
    // closes it.
    void EndConnection();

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
    // The last CheckMail returned 0 (RunCheckMail hands it over in the
    // check's outcome, on the check thread).
    bool m_bLastCheckOk = true;
    // The count stored before the last check: mails at this position and
    // above were not in the mailbox then. -1 when that check got no count.
    int m_nPreviousCount = -1;
    std::unique_ptr<SqliteTable> m_pIndexDb;
    // Where m_strServer leads: host, port and protection in use.
    std::string m_strHost;
    uint16_t m_nPort = 0;
    Pop3Security m_security = Pop3Security::kPlain;

private:
    int SignIn(bool log);
    void NoteTlsFailure();
    void DropConnection();

    // One message as TOP gives it, or RETR where the server refuses TOP.
    const char* Fetch(int number);

    LatestTenMailConfig m_config;
    Pop3TlsError m_tlsError = Pop3TlsError::kNone;
    std::atomic<bool> m_bCancelled{false};
    // The connection a sign-in is making, for CancelSignIn; -1 when none.
    std::atomic<int> m_nSigningSocket{-1};
    std::atomic<Pop3Refusal> m_refusal{Pop3Refusal::kNone};
    // Read by the GUI thread to time the next check; written by a sign-in.
    std::atomic<int> m_nLoginDelay{0};
    std::atomic<int64_t> m_lastSignInMs{0};  // steady clock; 0: never
    std::atomic<bool> m_bHeldForCheck{false};
    bool m_bTopRefused = false;
};

}  // namespace norvane
