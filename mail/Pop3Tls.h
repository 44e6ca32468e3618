#pragma once
// The TLS side of the POP3 transport seam (OpenSSL): one client channel on an
// already connected non-blocking socket. The POP3 commands do not see it;
// the connection reads and writes through it instead of recv/send.
//
// Certificates are always verified: the chain against the system trust
// store plus an optional CA file, and the host name (the name the
// connection was opened with, never the resolved address). TLS 1.2 or later.
//
// The process keeps one client context for all connections on all threads,
// made at the first one; it is made anew only when the CA file changes.

#include <sys/types.h>

#include <memory>
#include <string>

struct ssl_st;

namespace norvane {

// How a POP3 connection is protected.
enum class Pop3Security {
    kPlain = 0,     // RFC 1939 in clear text
    kTls = 1,       // implicit TLS from the first byte (POP3S)
    kStartTls = 2,  // STLS after CAPA shows it (RFC 2595); required, never falls back
};

// Why a protected connection could not be made.
enum class Pop3TlsError {
    kNone = 0,
    kCertUnverified,  // chain not trusted (unknown CA, self-signed, ...)
    kCertExpired,     // expired or not yet valid
    kHostMismatch,    // valid certificate for another name
    kNoStls,          // STARTTLS chosen and the server offers no STLS
    kHandshake,       // any other handshake failure, time-outs included
};

// A short English reason for the log ("certificate host name mismatch").
const char* Pop3TlsErrorText(Pop3TlsError error);

// "tls", "starttls", "plain" (case-insensitive; also "ssl", "ssl/tls", "none")
// into a security; false for anything else.
bool ParsePop3Security(const std::string& text, Pop3Security& out);
const char* Pop3SecurityName(Pop3Security security);

// How many times the process has made its client context (and read the CA
// file): once, then once more for each change of the CA file.
int TlsClientContextLoads();

class TlsChannel {
public:
    // A channel on `fd` for `host`; `caFile` may be empty. Null (with
    // `detail`) when the TLS library could not be set up.
    static std::unique_ptr<TlsChannel> Create(int fd, const std::string& host, const std::string& caFile,
                                              std::string& detail);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // One handshake step: 1 done, 0 wait for `events` on the socket and call
    // again, -1 failed (Failure() tells why).
    int Handshake(short& events);

    // Like recv/send on a non-blocking socket: bytes moved; 0 from Read when
    // the peer closed; -1 with errno EAGAIN and `events` to wait for, or -1
    // with another errno on failure.
    ssize_t Read(char* buf, size_t len, short& events);
    ssize_t Write(const char* buf, size_t len, short& events);

    // Why the handshake failed, with a detail for the log.
    Pop3TlsError Failure(std::string& detail) const;

    // Sends close_notify without waiting for the peer's.
    void Shutdown();

private:
    TlsChannel() = default;
    ssize_t Finish(int rc, short& events);

    ssl_st* m_ssl = nullptr;
    std::string m_lastError;
};

}  // namespace norvane
