#pragma once
// A small IMAP4rev1 client (RFC 3501) for watching an INBOX: sign-in over
// plain TCP, implicit TLS or STARTTLS (with the POP3 client's TLS channel
// and its certificate and host-name checks), EXAMINE, the new mails by UID
// without marking them read, and IDLE (RFC 2177).
//
// One thread uses a client; Cancel may come from any other. Every wait is
// bounded like POP3's (Pop3Timeouts); after a failure the connection is
// closed and every later call fails at once.

#include "mail/ImapResponse.h"
#include "mail/Pop3.h"
#include "mail/Pop3Tls.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane {

inline constexpr int kImapDefaultPort = 143;
inline constexpr int kImapsDefaultPort = 993;

// Body bytes asked for per mail: what POP3 keeps of a mail.
inline constexpr uint32_t kImapBodyBytes = 81920;

// The longest IDLE: servers may end one after 30 minutes (RFC 2177).
inline constexpr int kImapMaxIdleMs = 29 * 60 * 1000;

// The longest response line the client takes: a SEARCH of a large mailbox
// comes on one line (a million bytes hold well over 100 000 UIDs).
inline constexpr size_t kImapMaxLine = 1024 * 1024;

struct ImapOptions {
    std::string host;
    int port = 0;  // 0: 993 for implicit TLS, else 143
    Pop3Security security = Pop3Security::kTls;
    std::string caFile;  // trusted besides the system store; may be empty
    Pop3Timeouts timeouts;
};

enum class ImapError {
    kNone = 0,
    kResolve,        // the name does not resolve
    kConnect,        // no address answered
    kTls,            // TLS refused or failed (LastTlsError tells why)
    kLoginDisabled,  // the server takes no LOGIN on this connection
    kAuth,           // the server refused the credentials
    kRefused,        // the server refused another command
    kProtocol,       // a reply that breaks the protocol or a bound
    kTimeout,        // the server stayed silent too long
    kClosed,         // the server closed the connection (or said BYE)
    kCancelled,      // Cancel was called
};

const char* ImapErrorText(ImapError error);

struct ImapMailbox {
    uint32_t uidValidity = 0;
    uint32_t uidNext = 0;  // 0 when the server did not say
    uint32_t exists = 0;
};

struct ImapMail {
    uint32_t uid = 0;
    // Header, then the body's first kImapBodyBytes, as POP3 keeps a mail:
    // at most RawMail::kMaxText bytes and nothing from a NUL on.
    std::string text;
};

class ImapClient {
public:
    explicit ImapClient(ImapOptions options);
    ~ImapClient();
    ImapClient(const ImapClient&) = delete;
    ImapClient& operator=(const ImapClient&) = delete;

    // Connects, protects the connection as the options say, and reads the
    // capabilities. STARTTLS is required when chosen: a server that does
    // not offer it is refused (kTls with kNoStls) and nothing else is sent.
    bool Connect();

    // LOGIN with the name and password sent as quoted strings, or as
    // literals when they hold characters a quoted string cannot. Refused
    // (kLoginDisabled, nothing sent) when the server announces
    // LOGINDISABLED.
    bool Login(const std::string& user, const std::string& password);

    // EXAMINE INBOX: read-only, so watching never changes a flag.
    bool ExamineInbox(ImapMailbox& out);

    // UIDs of the mails from `fromUid` on (UID SEARCH), ascending.
    bool SearchUids(uint32_t fromUid, std::vector<uint32_t>& out);

    // UIDs of the newest `count` mails of the examined mailbox, ascending
    // (what a first check announces).
    bool NewestUids(uint32_t count, std::vector<uint32_t>& out);

    // The header and the first body bytes of each mail (BODY.PEEK), in the
    // order of `uids`; a UID the server no longer has is left out.
    bool FetchMails(const std::vector<uint32_t>& uids, std::vector<ImapMail>& out);

    // The flags of the mails (UID FETCH FLAGS), by UID order as given.
    bool FetchFlags(const std::vector<uint32_t>& uids, std::vector<std::vector<std::string>>& out);

    bool HasCapability(const std::string& name) const;

    enum class Wait { kNewMail, kTimeout, kCancelled, kFailed };
    // IDLE until the server tells of more mail (EXISTS growing), the time
    // runs out or Cancel is called; then DONE. kNewMail also when EXISTS
    // came before IDLE began (after the last EXAMINE or wait). Needs IDLE
    // in the capabilities (kFailed with kRefused otherwise). A wait longer
    // than kImapMaxIdleMs ends as a time-out after that long: IDLE again.
    Wait Idle(int timeoutMs);

    // NOOP answered within `timeoutMs`: false when the connection is dead.
    bool Noop(int timeoutMs);

    // LOGOUT, waiting briefly for the answer, and closes.
    void Logout();

    // From any thread: ends the exchange at once; a wait returns
    // kCancelled, every call after it fails.
    void Cancel();

    bool Connected() const;
    uint32_t Exists() const { return m_exists; }
    ImapError LastError() const { return m_error; }
    Pop3TlsError LastTlsError() const { return m_tlsError; }
    // A detail for the log; never holds the password.
    const std::string& LastDetail() const { return m_detail; }

private:
    struct Conn;
    bool Fail(ImapError error, const std::string& detail);
    bool Send(const std::string& data);
    bool ReadResponse(ImapResponse& out, int idleMs, int64_t deadlineMs, bool* timedOut = nullptr);
    bool Command(const std::string& command, std::vector<ImapResponse>* untagged, ImapResponse* tagged = nullptr);
    bool CommandWithLiterals(const std::vector<std::string>& segments, std::vector<ImapResponse>* untagged,
                             ImapResponse* tagged, int timeoutMs);
    void Untagged(const ImapResponse& r);
    bool StartTls();
    bool ReadCapabilities();
    std::string NextTag();

    ImapOptions m_options;
    std::unique_ptr<Conn> m_conn;
    std::mutex m_fdMutex;
    std::atomic<bool> m_cancelled{false};
    ImapResponseReader m_reader;
    std::vector<std::string> m_caps;
    unsigned m_tagCount = 0;
    uint32_t m_exists = 0;
    bool m_grew = false;  // EXISTS grew since the last EXAMINE or wait
    std::string m_bye;  // the text of the server's BYE
    ImapError m_error = ImapError::kNone;
    Pop3TlsError m_tlsError = Pop3TlsError::kNone;
    std::string m_detail;
};

}  // namespace norvane
