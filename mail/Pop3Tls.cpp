#include "mail/Pop3Tls.h"

#include "support/TextUtil.h"

#include <poll.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <strings.h>
#include <vector>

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

// OpenSSL writes with write(), not send(MSG_NOSIGNAL): a server that
// resets the connection under a write must not end the program.
void IgnoreSigpipe()
{
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
}

// Whether the system's CAs can be looked up one by one in the hashed
// directory. That reads the one CA a handshake asks for; the bundle file
// would parse every CA of the system (tens of milliseconds) and keep them
// all in memory for as long as the process runs.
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

// One DER header: the tag and the length of the contents that follow `p`,
// which need not all be there.
bool ReadHeader(const unsigned char*& p, const unsigned char* end, unsigned char& tag, size_t& len)
{
    if (end - p < 2)
        return false;
    tag = *p++;
    const unsigned char first = *p++;
    if (first < 0x80) {
        len = first;
    } else {
        int bytes = first & 0x7f;
        if (bytes == 0 || bytes > 4 || end - p < bytes)
            return false;
        len = 0;
        while (bytes-- > 0)
            len = (len << 8) | *p++;
    }
    return true;
}

// One DER header whose contents are all there.
bool ReadTlv(const unsigned char*& p, const unsigned char* end, unsigned char& tag, size_t& len)
{
    return ReadHeader(p, end, tag, len) && static_cast<size_t>(end - p) >= len;
}

void AppendField(std::string& out, const unsigned char* data, size_t len)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((len >> shift) & 0xff);
    out.append(reinterpret_cast<const char*>(data), len);
}

// A quick first match for distinguished names. OpenSSL compares names in a
// canonical form (string types unified, ASCII lowercased, white space
// folded); this key is coarser (the white space dropped, the attributes of
// one RDN sorted), so names that OpenSSL finds equal always share it. Empty
// when a value is one the key cannot stand for (wide or non-ASCII 8-bit
// strings): such a name may match any other.
std::string NameKey(const unsigned char* der, size_t size)
{
    const unsigned char* p = der;
    const unsigned char* end = der + size;
    unsigned char tag;
    size_t len;
    if (!ReadTlv(p, end, tag, len) || tag != 0x30)
        return {};
    end = p + len;
    std::string key = "{";
    std::vector<size_t> starts;  // of the attributes of one RDN in `key`
    while (p < end) {
        if (!ReadTlv(p, end, tag, len) || tag != 0x31)
            return {};
        const unsigned char* rdnEnd = p + len;
        starts.clear();
        while (p < rdnEnd) {
            if (!ReadTlv(p, rdnEnd, tag, len) || tag != 0x30)
                return {};
            const unsigned char* attrEnd = p + len;
            if (!ReadTlv(p, attrEnd, tag, len) || tag != 0x06)
                return {};
            starts.push_back(key.size());
            AppendField(key, p, len);
            p += len;
            if (!ReadTlv(p, attrEnd, tag, len) || p + len != attrEnd)
                return {};
            if (tag == 0x0c || tag == 0x13 || tag == 0x14 || tag == 0x16 || tag == 0x1a) {
                key += 't';
                const size_t valueAt = key.size();
                AppendField(key, p, 0);
                for (size_t i = 0; i < len; ++i) {
                    const unsigned char c = p[i];
                    if (c >= 0x80 && tag != 0x0c)
                        return {};  // Latin-1 to UTF-8: not worth following here
                    if (c == ' ' || (c >= '\t' && c <= '\r'))
                        continue;
                    key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                }
                const size_t valueLen = key.size() - valueAt - 4;
                for (int i = 0; i < 4; ++i)
                    key[valueAt + i] = static_cast<char>((valueLen >> (24 - 8 * i)) & 0xff);
            } else if (tag == 0x1e || tag == 0x1c) {
                return {};  // BMP and universal strings
            } else {
                key += static_cast<char>(tag);  // kept as it is by OpenSSL too
                AppendField(key, p, len);
            }
            p = attrEnd;
        }
        if (starts.size() > 1) {
            std::vector<std::string> attributes;
            for (size_t i = 0; i < starts.size(); ++i) {
                const size_t next = i + 1 < starts.size() ? starts[i + 1] : key.size();
                attributes.push_back(key.substr(starts[i], next - starts[i]));
            }
            std::sort(attributes.begin(), attributes.end());
            key.resize(starts.front());
            for (const std::string& a : attributes)
                key += a;
        }
        key += '|';
    }
    key += '}';
    return key;
}

// The subject of a DER certificate, which may be cut after it: false when
// it is not all in the bytes given.
bool CertSubject(const std::string& der, const unsigned char*& subject, size_t& size)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* end = p + der.size();
    unsigned char tag;
    size_t len;
    if (!ReadHeader(p, end, tag, len) || tag != 0x30 || !ReadHeader(p, end, tag, len) || tag != 0x30)
        return false;
    if (static_cast<size_t>(end - p) > len)
        end = p + len;  // the signed part
    if (p < end && *p == 0xa0) {  // version
        if (!ReadTlv(p, end, tag, len))
            return false;
        p += len;
    }
    for (int skip = 0; skip < 4; ++skip) {  // serial number, signature, issuer, validity
        if (!ReadTlv(p, end, tag, len))
            return false;
        p += len;
    }
    subject = p;
    if (!ReadTlv(p, end, tag, len) || tag != 0x30)
        return false;
    size = static_cast<size_t>(p - subject) + len;
    return true;
}

// The bytes of a PEM body, the first `limit` of them at most; false on a
// character that has no place there.
bool DecodeBase64(std::string_view text, std::string& out, size_t limit = std::string::npos)
{
    // 0-63 the digit's value, 64 white space, 65 the padding, 66 anything else.
    static const auto kValues = [] {
        std::array<unsigned char, 256> values;
        values.fill(66);
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (unsigned char v = 0; v < 64; ++v)
            values[static_cast<unsigned char>(digits[v])] = v;
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'})
            values[c] = 64;
        values['='] = 65;
        return values;
    }();
    out.resize(std::min(text.size() / 4 * 3 + 3, limit));
    char* to = out.data();
    const char* const full = to + out.size();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const inEnd = in + text.size();
    unsigned bits = 0;
    int count = 0;
    while (in < inEnd && to < full) {
        // Four digits at once, the bulk of a PEM line.
        if (count == 0 && inEnd - in >= 4 && full - to >= 3) {
            const unsigned char a = kValues[in[0]], b = kValues[in[1]], c = kValues[in[2]], d = kValues[in[3]];
            if ((a | b | c | d) < 64) {
                const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
                *to++ = static_cast<char>(v >> 16);
                *to++ = static_cast<char>((v >> 8) & 0xff);
                *to++ = static_cast<char>(v & 0xff);
                in += 4;
                continue;
            }
        }
        const unsigned char v = kValues[*in++];
        if (v < 64) {
            bits = (bits << 6) | v;
            if ((count += 6) >= 8) {
                count -= 8;
                *to++ = static_cast<char>((bits >> count) & 0xff);
            }
        } else if (v == 65) {
            break;
        } else if (v != 64) {
            return false;
        }
    }
    out.resize(static_cast<size_t>(to - out.data()));
    return true;
}

// The CA bundle of the system (or the one SSL_CERT_FILE names), read once:
// its text is kept with the key of each certificate's subject, and a
// certificate is decoded and parsed only when a handshake asks for its
// subject. Parsing all of them up front costs more CPU than the whole mail
// check.
class CaBundle {
public:
    explicit CaBundle(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
        if (size <= 0)
            return;
        m_pem.resize(static_cast<size_t>(size));
        in.seekg(0);
        if (!in.read(m_pem.data(), size))
            return;
        static constexpr std::string_view kBegin = "-----BEGIN ";
        static constexpr std::string_view kEnd = "-----END ";
        // Enough of a certificate for its subject, most of the time.
        static constexpr size_t kHead = 512;
        std::string head;
        size_t at = 0;
        while ((at = m_pem.find(kBegin, at)) != std::string::npos) {
            const size_t labelStart = at + kBegin.size();
            const size_t labelEnd = m_pem.find("-----", labelStart);
            const size_t bodyStart = labelEnd == std::string::npos ? labelEnd : m_pem.find('\n', labelEnd);
            const size_t bodyEnd = bodyStart == std::string::npos ? bodyStart : m_pem.find(kEnd, bodyStart);
            if (bodyEnd == std::string::npos)
                break;
            at = bodyEnd + kEnd.size();
            const std::string_view label(m_pem.data() + labelStart, labelEnd - labelStart);
            const bool aux = label == "TRUSTED CERTIFICATE";
            if (label != "CERTIFICATE" && label != "X509 CERTIFICATE" && !aux)
                continue;  // CRLs and keys: not used for trust
            const Entry entry{bodyStart, bodyEnd - bodyStart, {}, aux};
            const unsigned char* subject = nullptr;
            size_t size = 0;
            bool found = false;
            for (size_t limit : {kHead, std::string::npos}) {
                if (!DecodeBase64(Body(entry), head, limit))
                    break;
                if ((found = CertSubject(head, subject, size)))
                    break;
            }
            if (!found)
                continue;
            m_entries.push_back(entry);
            m_entries.back().subjectKey = NameKey(subject, size);
        }
    }

    // Adds to `store` every certificate of the bundle whose subject is
    // `name`, and appends their issuers' names to `issuers`.
    void AddMatches(X509_STORE* store, const X509_NAME* name, std::vector<X509_NAME*>& issuers) const
    {
        unsigned char* nameDer = nullptr;
        const int size = i2d_X509_NAME(name, &nameDer);
        if (size <= 0)
            return;
        const std::string key = NameKey(nameDer, static_cast<size_t>(size));
        OPENSSL_free(nameDer);
        std::string der;
        for (const Entry& entry : m_entries) {
            if (!key.empty() && !entry.subjectKey.empty() && entry.subjectKey != key)
                continue;
            if (!DecodeBase64(Body(entry), der))
                continue;
            const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
            const long len = static_cast<long>(der.size());
            X509* cert = entry.aux ? d2i_X509_AUX(nullptr, &p, len) : d2i_X509(nullptr, &p, len);
            if (!cert)
                continue;
            if (X509_NAME_cmp(X509_get_subject_name(cert), name) == 0 && X509_STORE_add_cert(store, cert) == 1)
                issuers.push_back(X509_NAME_dup(X509_get_issuer_name(cert)));
            X509_free(cert);
        }
    }

private:
    struct Entry {
        size_t body;  // the base64 text in m_pem
        size_t bodySize;
        std::string subjectKey;
        bool aux;  // with OpenSSL's trust settings
    };
    std::string_view Body(const Entry& entry) const
    {
        return std::string_view(m_pem).substr(entry.body, entry.bodySize);
    }

    std::string m_pem;
    std::vector<Entry> m_entries;
};

// What one context trusts besides its own store: the bundle, with the names
// already looked up in it (their certificates are in the store from then on).
struct BundleState {
    std::shared_ptr<const CaBundle> bundle;
    std::mutex mutex;
    std::set<std::string> done;
};

// Before OpenSSL builds the chain, the bundle's certificates for every name
// the chain may ask for go into the store: the subjects and issuers of what
// the server sent, then the issuers of what was found, to the roots. The
// verification itself is OpenSSL's, unchanged.
int VerifyWithBundle(X509_STORE_CTX* verify, void* arg)
{
    auto* state = static_cast<BundleState*>(arg);
    X509_STORE* store = X509_STORE_CTX_get0_store(verify);
    std::vector<X509_NAME*> names;
    auto addNamesOf = [&names](X509* cert) {
        names.push_back(X509_NAME_dup(X509_get_subject_name(cert)));
        names.push_back(X509_NAME_dup(X509_get_issuer_name(cert)));
    };
    if (X509* leaf = X509_STORE_CTX_get0_cert(verify))
        addNamesOf(leaf);
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(verify)) {
        for (int i = 0; i < sk_X509_num(sent); ++i)
            addNamesOf(sk_X509_value(sent, i));
    }
    ERR_set_mark();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        while (!names.empty()) {
            X509_NAME* name = names.back();
            names.pop_back();
            unsigned char* der = nullptr;
            const int size = name ? i2d_X509_NAME(name, &der) : -1;
            if (size > 0 && state->done.insert(std::string(reinterpret_cast<char*>(der), size)).second) {
                state->bundle->AddMatches(store, name, names);
                // Certificates of that name from the CA file or the hashed
                // directory may have their issuer in the bundle.
                if (STACK_OF(X509)* known = X509_STORE_CTX_get1_certs(verify, name)) {
                    for (int i = 0; i < sk_X509_num(known); ++i)
                        names.push_back(X509_NAME_dup(X509_get_issuer_name(sk_X509_value(known, i))));
                    sk_X509_pop_free(known, X509_free);
                }
            }
            OPENSSL_free(der);
            X509_NAME_free(name);
        }
    }
    ERR_pop_to_mark();
    return X509_verify_cert(verify);
}

void FreeBundleState(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*)
{
    delete static_cast<BundleState*>(ptr);
}

// The system's trust: the hashed directory, and the CA bundle unless the
// directory alone serves. Read once: the environment does not change.
struct SystemStore {
    std::shared_ptr<const CaBundle> bundle;  // null: the directory alone
};

const SystemStore& TheSystemStore()
{
    static const SystemStore store = [] {
        SystemStore s;
        if (!SystemStoreIsHashed()) {
            const char* file = std::getenv(X509_get_default_cert_file_env());
            s.bundle = std::make_shared<CaBundle>(file ? file : X509_get_default_cert_file());
        }
        return s;
    }();
    return store;
}

// The one client context of the process: made at the first connection and
// shared by every connection after it on any thread (OpenSSL allows that
// once it is set up). A different CA file makes a new one; connections on
// the old one keep it alive until they end.
struct SharedContext {
    std::mutex mutex;
    SSL_CTX* ctx = nullptr;
    std::string caFile;
    std::string caError;  // why the CA file did not load, said with every connection
    int loads = 0;
};

SharedContext& TheContext()
{
    static auto* shared = new SharedContext();  // never destroyed: threads may still connect at exit
    return *shared;
}

SSL_CTX* NewContext(const std::string& caFile, std::string& caError, std::string& detail)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        detail = "cannot create a TLS context: " + OpenSslErrors();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_set_default_verify_dir(ctx) != 1)
        ERR_clear_error();  // no system store: only the CA file can vouch
    if (const SystemStore& system = TheSystemStore(); system.bundle) {
        static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeBundleState);
        auto* state = new BundleState;
        state->bundle = system.bundle;
        if (index < 0 || SSL_CTX_set_ex_data(ctx, index, state) != 1) {
            delete state;
            SSL_CTX_free(ctx);
            detail = "cannot create a TLS context: " + OpenSslErrors();
            return nullptr;
        }
        SSL_CTX_set_cert_verify_callback(ctx, VerifyWithBundle, state);
    }
    caError.clear();
    if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
        // Not fatal: the system store still works, and a certificate that
        // needed this CA is refused as unverifiable.
        caError = "CA file not loaded: " + OpenSslErrors();
    }
    return ctx;
}

// The shared context with a reference for the caller (SSL_CTX_free it), or
// null with `detail`. `detail` also tells of a CA file that did not load.
SSL_CTX* AcquireContext(const std::string& caFile, std::string& detail)
{
    SharedContext& shared = TheContext();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.ctx || shared.caFile != caFile) {
        if (!shared.ctx)
            IgnoreSigpipe();
        std::string caError;
        SSL_CTX* ctx = NewContext(caFile, caError, detail);
        if (!ctx)
            return nullptr;
        if (shared.ctx)
            SSL_CTX_free(shared.ctx);
        shared.ctx = ctx;
        shared.caFile = caFile;
        shared.caError = std::move(caError);
        ++shared.loads;
    }
    SSL_CTX_up_ref(shared.ctx);
    detail = shared.caError;
    return shared.ctx;
}

}  // namespace

int TlsClientContextLoads()
{
    SharedContext& shared = TheContext();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return shared.loads;
}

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
    SSL_CTX* ctx = AcquireContext(caFile, detail);
    if (!ctx)
        return nullptr;
    std::unique_ptr<TlsChannel> channel(new TlsChannel());
    channel->m_ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the session holds its own reference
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
