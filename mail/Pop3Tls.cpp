#include "mail/Pop3Tls.h"

#include "support/TextUtil.h"

#include <poll.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <climits>
#include <csignal>
#include <map>
#include <mutex>
#include <strings.h>

namespace norvane {

namespace {

std::string OpenSslErrors()
{
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty())
            text += "; ";
        text += buf;
    }
    return text;
}

// Whether the system's CAs can be looked up one by one in the hashed
// directory. That reads the one CA a handshake asks for; the bundle file
// would parse every CA of the system (tens of milliseconds) and keep them
// all in memory for as long as the process runs. A CA file named in the
// environment is the user's choice and is loaded as it is.
bool SystemStoreIsHashed()
{
    if (std::getenv(X509_get_default_cert_file_env()))
        return false;
    const char* dir = std::getenv(X509_get_default_cert_dir_env());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir ? dir : X509_get_default_cert_dir(), ec)) {
        const std::string name = entry.path().filename().string();
        // Subject hash links: eight hex digits, ".", a sequence number.
        if (name.size() >= 10 && name[8] == '.' &&
            name.find_first_not_of("0123456789abcdef") == 8 && name.find_first_not_of("0123456789", 9) == std::string::npos)
            return true;
    }
    return false;
}

// One context per CA file for the whole process: loading the system trust
// store for every connection would cost more than the handshake itself.
// Contexts are never freed (they live as long as the process).
SSL_CTX* ContextFor(const std::string& caFile, std::string& detail)
{
    static std::mutex* mutex = new std::mutex();
    static auto* contexts = new std::map<std::string, SSL_CTX*>();
    std::lock_guard<std::mutex> lock(*mutex);
    if (contexts->empty()) {
        // OpenSSL writes with write(), not send(MSG_NOSIGNAL): a server that
        // resets the connection under a write must not end the program.
        struct sigaction old {};
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
    }
    if (auto it = contexts->find(caFile); it != contexts->end())
        return it->second;

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        detail = "cannot create a TLS context: " + OpenSslErrors();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if ((SystemStoreIsHashed() ? SSL_CTX_set_default_verify_dir(ctx) : SSL_CTX_set_default_verify_paths(ctx)) != 1)
        ERR_clear_error();  // no system store: only the CA file can vouch
    if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
        // Not fatal: the system store still works, and a certificate that
        // needed this CA is refused as unverifiable.
        detail = "CA file not loaded: " + OpenSslErrors();
    }
    (*contexts)[caFile] = ctx;
    return ctx;
}

}  // namespace

const char* Pop3TlsErrorText(Pop3TlsError error)
{
    switch (error) {
    case Pop3TlsError::kNone: return "no error";
    case Pop3TlsError::kCertUnverified: return "server certificate could not be verified";
    case Pop3TlsError::kCertExpired: return "server certificate expired or not yet valid";
    case Pop3TlsError::kHostMismatch: return "server certificate is for another host name";
    case Pop3TlsError::kNoStls: return "server does not offer STLS";
    case Pop3TlsError::kHandshake: return "TLS handshake failed";
    }
    return "unknown";
}

bool ParsePop3Security(const std::string& text, Pop3Security& out)
{
    const char* t = text.c_str();
    if (strcasecmp(t, "plain") == 0 || strcasecmp(t, "none") == 0) {
        out = Pop3Security::kPlain;
    } else if (strcasecmp(t, "tls") == 0 || strcasecmp(t, "ssl") == 0 || strcasecmp(t, "ssl/tls") == 0) {
        out = Pop3Security::kTls;
    } else if (strcasecmp(t, "starttls") == 0 || strcasecmp(t, "stls") == 0) {
        out = Pop3Security::kStartTls;
    } else {
        return false;
    }
    return true;
}

const char* Pop3SecurityName(Pop3Security security)
{
    switch (security) {
    case Pop3Security::kPlain: return "plain";
    case Pop3Security::kTls: return "tls";
    case Pop3Security::kStartTls: return "starttls";
    }
    return "plain";
}

std::unique_ptr<TlsChannel> TlsChannel::Create(int fd, const std::string& host, const std::string& caFile,
                                               std::string& detail)
{
    SSL_CTX* ctx = ContextFor(caFile, detail);
    if (!ctx)
        return nullptr;
    std::unique_ptr<TlsChannel> channel(new TlsChannel());
    channel->m_ssl = SSL_new(ctx);
    if (!channel->m_ssl || SSL_set_fd(channel->m_ssl, fd) != 1) {
        detail = "cannot create a TLS session: " + OpenSslErrors();
        return nullptr;
    }
    bool named = true;
    if (IsAddressLiteral(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(channel->m_ssl), host.c_str()) == 1;
    } else {
        // SNI goes only with names; the name is also what the certificate must carry.
        named = SSL_set_tlsext_host_name(channel->m_ssl, host.c_str()) == 1 &&
                SSL_set1_host(channel->m_ssl, host.c_str()) == 1;
    }
    if (!named) {
        detail = "cannot set the host name to verify: " + OpenSslErrors();
        return nullptr;
    }
    SSL_set_connect_state(channel->m_ssl);
    return channel;
}

TlsChannel::~TlsChannel()
{
    if (m_ssl)
        SSL_free(m_ssl);
}

ssize_t TlsChannel::Finish(int rc, short& events)
{
    const int err = SSL_get_error(m_ssl, rc);
    switch (err) {
    case SSL_ERROR_WANT_READ:
        events = POLLIN;
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_WANT_WRITE:
        events = POLLOUT;
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        if (errno == 0 || errno == EAGAIN)
            errno = ECONNRESET;  // closed without close_notify
        m_lastError = "connection closed";
        ERR_clear_error();
        return -1;
    default:
        m_lastError = OpenSslErrors();
        errno = EPROTO;
        return -1;
    }
}

int TlsChannel::Handshake(short& events)
{
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_connect(m_ssl);
    if (rc == 1)
        return 1;
    if (Finish(rc, events) < 0 && errno == EAGAIN)
        return 0;
    if (m_lastError.empty())
        m_lastError = "connection closed during the handshake";
    return -1;
}

ssize_t TlsChannel::Read(char* buf, size_t len, short& events)
{
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_read(m_ssl, buf, static_cast<int>(len > INT_MAX ? INT_MAX : len));
    return rc > 0 ? rc : Finish(rc, events);
}

ssize_t TlsChannel::Write(const char* buf, size_t len, short& events)
{
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_write(m_ssl, buf, static_cast<int>(len > INT_MAX ? INT_MAX : len));
    return rc > 0 ? rc : Finish(rc, events);
}

Pop3TlsError TlsChannel::Failure(std::string& detail) const
{
    const long verify = SSL_get_verify_result(m_ssl);
    if (verify != X509_V_OK) {
        detail = X509_verify_cert_error_string(verify);
        switch (verify) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return Pop3TlsError::kHostMismatch;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return Pop3TlsError::kCertExpired;
        default:
            return Pop3TlsError::kCertUnverified;
        }
    }
    detail = m_lastError.empty() ? "no answer" : m_lastError;
    return Pop3TlsError::kHandshake;
}

void TlsChannel::Shutdown()
{
    ERR_clear_error();
    if (SSL_is_init_finished(m_ssl))
        SSL_shutdown(m_ssl);
    ERR_clear_error();
}

}  // namespace norvane
