/*
 * A client for an IMAP mailbox, opened read-only, over a non-blocking TCP socket, optionally
 * wrapped in TLS. Connect resolves the host, tries each address in turn, and secures the link
 * either before the greeting or after STARTTLS; then it makes sure capabilities are known. Every
 * command goes through CommandWithLiterals, which sends tagged lines and reads until the matching
 * tagged answer. Each untagged response passes through Untagged, which keeps the message count, a
 * new-mail flag, the BYE text and the capability list. Fail records an error and tears the
 * connection down. Cancel may run while another call is waiting: m_fdMutex guards the connection,
 * and the shutdown socket makes that call fail. The expected order is Connect, Login,
 * ExamineInbox, then searches, fetches, Idle or Noop, and Logout.
 */
#include "mail/Imap.h"

#include "mail/LatestTenMail.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

namespace norvane {

namespace {

using Clock = std::chrono::steady_clock;

// Steady-clock milliseconds, used only to build deadlines, so changes to the wall clock never
// stretch or cut a wait.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Time left until `deadlineMs`, clamped into poll's int range. A deadline already passed gives 0,
// and callers read 0 as no time left.
int LeftMs(int64_t deadlineMs)
{
    const int64_t left = deadlineMs - NowMs();
    return left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
}

// kChunk is the receive buffer size per read. kUidsPerFetch keeps each UID FETCH line bounded: 250
// UIDs go out as three commands of 100, 100 and 50. kLogoutWaitMs caps how long LOGOUT may wait.
constexpr size_t kChunk = 16 * 1024;
constexpr size_t kUidsPerFetch = 100;
constexpr int kLogoutWaitMs = 2000;

// True when `s` can go as a quoted string; otherwise it goes as a literal
// (8-bit bytes, CR, LF).
bool Quotable(const std::string& s)
{
    // The range starts at 0x01, so a NUL also forces a literal. Login rejects NULs before it gets
    // here anyway.
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x01 && u <= 0x7f && c != '\r' && c != '\n';
    });
}

// Escapes only double quotes and backslashes, e.g. a"b becomes "a\"b". Callers must check Quotable
// first, because CR, LF and 8-bit bytes pass through unescaped.
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Comma list of uids[from, to), e.g. {5, 9, 12} with from 0 and to 3 gives "5,9,12". An empty
// range gives an empty string.
std::string UidSet(const std::vector<uint32_t>& uids, size_t from, size_t to)
{
    std::string set;
    for (size_t i = from; i < to; ++i) {
        if (!set.empty())
            set += ',';
        set += std::to_string(uids[i]);
    }
    return set;
}

}  // namespace

// A fixed English text for each error. A value outside the enum falls through to "unknown error".
const char* ImapErrorText(ImapError error)
{
    switch (error) {
    case ImapError::kNone: return "no error";
    case ImapError::kResolve: return "server name does not resolve";
    case ImapError::kConnect: return "server does not answer";
    case ImapError::kTls: return "tls failed";
    case ImapError::kLoginDisabled: return "server takes no login without tls";
    case ImapError::kAuth: return "login refused";
    case ImapError::kRefused: return "command refused";
    case ImapError::kProtocol: return "malformed reply";
    case ImapError::kTimeout: return "timed out";
    case ImapError::kClosed: return "connection closed";
    case ImapError::kCancelled: return "cancelled";
    }
    return "unknown error";
}

// The open connection: the socket and, once a handshake has finished, its TLS channel. A null
// m_conn means no connection, and it is replaced or reset only under m_fdMutex.
struct ImapClient::Conn {
    int fd = -1;
    std::unique_ptr<TlsChannel> tls;
};

// A port of 0 picks the default for the security mode: the implicit-TLS port for kTls, the plain
// port otherwise. The literal limit is at least kImapBodyBytes, so a body fetched by FetchMails
// always fits in one literal.
ImapClient::ImapClient(ImapOptions options)
    : m_options(std::move(options)),
      m_reader(kImapMaxLine, std::max<size_t>(ImapResponseReader::kDefaultMaxLiteral, kImapBodyBytes))
{
    if (m_options.port == 0)
        m_options.port = m_options.security == Pop3Security::kTls ? kImapsDefaultPort : kImapDefaultPort;
}

// Only closes the socket. No LOGOUT is sent, and the TLS channel goes away with m_conn without a
// shutdown.
ImapClient::~ImapClient()
{
    std::lock_guard<std::mutex> lock(m_fdMutex);
    if (m_conn && m_conn->fd >= 0)
        ::close(m_conn->fd);
}

bool ImapClient::Connected() const
{
    return m_conn && m_conn->fd >= 0;
}

// Always returns false, so callers can write `return Fail(...)`. A pending cancel overrides the
// given error. The TLS close is skipped after a cancel because Cancel has already shut the socket
// down. Fail(kNone, "") serves as a plain disconnect in Connect and Logout.
bool ImapClient::Fail(ImapError error, const std::string& detail)
{
    if (m_cancelled)
        error = ImapError::kCancelled;
    m_error = error;
    m_detail = detail;
    std::lock_guard<std::mutex> lock(m_fdMutex);
    if (m_conn) {
        if (m_conn->tls && error != ImapError::kCancelled)
            m_conn->tls->Shutdown();
        m_conn->tls.reset();
        if (m_conn->fd >= 0)
            ::close(m_conn->fd);
        m_conn.reset();
    }
    return false;
}

// The flag is set before the shutdown, so any failure it causes is reported as kCancelled. No
// method here clears it, and Connect checks it first.
void ImapClient::Cancel()
{
    m_cancelled = true;
    std::lock_guard<std::mutex> lock(m_fdMutex);
    // Wakes a wait on the socket at once; the owner's next step fails.
    if (m_conn && m_conn->fd >= 0)
        ::shutdown(m_conn->fd, SHUT_RDWR);
}

// The query is upper-cased and compared exactly with the entries of m_caps as they were stored.
bool ImapClient::HasCapability(const std::string& name) const
{
    std::string upper(name);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return std::find(m_caps.begin(), m_caps.end(), upper) != m_caps.end();
}

// Tags run n1, n2, … and keep counting across reconnects, so two commands never share a tag.
std::string ImapClient::NextTag()
{
    std::string tag = "n";
    tag += std::to_string(++m_tagCount);
    return tag;
}

namespace {

// Waits for `events`, at most `ms`; false on time-out or a failed poll.
bool WaitFd(int fd, short events, int ms)
{
    // An EINTR restarts the poll with the full `ms` again, so a signal can lengthen the total
    // wait.
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, ms);
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace

// A fresh reader drops any bytes buffered from an earlier connection. An open connection is closed
// through Fail(kNone), which leaves m_error at kNone.
bool ImapClient::Connect()
{
    m_error = ImapError::kNone;
    m_tlsError = Pop3TlsError::kNone;
    m_detail.clear();
    m_caps.clear();
    m_reader =
        ImapResponseReader(kImapMaxLine, std::max<size_t>(ImapResponseReader::kDefaultMaxLiteral, kImapBodyBytes));
    m_exists = 0;
    m_grew = false;
    m_bye.clear();
    if (m_cancelled)
        return Fail(ImapError::kCancelled, "cancelled");
    if (Connected())
        Fail(ImapError::kNone, "");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG returns only address families the host has configured, e.g. no IPv6 addresses
    // on a machine without IPv6.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    // The port range is checked before resolving. Every failure here reports the host name as its
    // detail.
    if (m_options.host.empty() || m_options.port < 1 || m_options.port > 65535 ||
        ::getaddrinfo(m_options.host.c_str(), std::to_string(m_options.port).c_str(), &hints, &found) != 0 || !found)
        return Fail(ImapError::kResolve, m_options.host);

    bool connected = false;
    // m_conn is set under the mutex before connect, so a Cancel during the connect wait can shut
    // this socket down. The loop stops at the first address that connects.
    for (addrinfo* ai = found; ai && !connected && !m_cancelled; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(m_fdMutex);
            m_conn = std::make_unique<Conn>();
            m_conn->fd = fd;
        }
        // A non-blocking connect either succeeds at once or reports EINPROGRESS. In that case the
        // socket becoming writable ends the wait, and SO_ERROR tells whether the connect worked.
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS && WaitFd(fd, POLLOUT, m_options.timeouts.connectMs)) {
            int err = 0;
            socklen_t len = sizeof err;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (!connected) {
            std::lock_guard<std::mutex> lock(m_fdMutex);
            ::close(fd);
            m_conn.reset();
        }
    }
    ::freeaddrinfo(found);
    // If a cancel broke off the attempts, Fail turns kConnect into kCancelled.
    if (!connected || m_cancelled)
        return Fail(ImapError::kConnect, m_options.host + ":" + std::to_string(m_options.port));

    // Implicit TLS: the handshake comes before the greeting, so the greeting is read through the
    // channel.
    if (m_options.security == Pop3Security::kTls && !StartTls())
        return false;

    ImapResponse greeting;
    if (!ReadResponse(greeting, m_options.timeouts.readMs, NowMs() + m_options.timeouts.replyMs))
        return false;
    // Only an untagged answer with a status other than BAD or NO counts as a greeting. A BYE
    // closes the connection and shows the server's text.
    if (greeting.kind != ImapResponse::Kind::kUntagged || greeting.status.empty() || greeting.status == "BAD" ||
        greeting.status == "NO")
        return Fail(ImapError::kProtocol, "no greeting");
    if (greeting.status == "BYE")
        return Fail(ImapError::kClosed, "server said: " + greeting.text);
    // A greeting that carries capabilities fills m_caps here, which spares the CAPABILITY command
    // at the end.
    Untagged(greeting);

    // STARTTLS is sent only if the server announces it. If the server refuses it but the
    // connection stands, this counts as a TLS handshake failure. If the connection broke, the
    // error already set by Fail stays.
    if (m_options.security == Pop3Security::kStartTls) {
        if (m_caps.empty() && !ReadCapabilities())
            return false;
        if (!HasCapability("STARTTLS")) {
            m_tlsError = Pop3TlsError::kNoStls;
            return Fail(ImapError::kTls, "server offers no STARTTLS");
        }
        ImapResponse done;
        if (!Command("STARTTLS", nullptr, &done)) {
            if (Connected()) {
                m_tlsError = Pop3TlsError::kHandshake;
                return Fail(ImapError::kTls, "STARTTLS refused");
            }
            return false;
        }
        // Bytes sent in clear after the answer must not pass as protected.
        ImapResponse early;
        // Fails if the reader holds either a partial or a complete response left over from before
        // the handshake.
        if (m_reader.MidResponse() || m_reader.Next(early))
            return Fail(ImapError::kProtocol, "data after STARTTLS");
        if (!StartTls())
            return false;
        m_caps.clear();  // what was said in clear is not to be trusted
    }
    // Capabilities are read again if none are known, which is always the case after STARTTLS.
    return !m_caps.empty() || ReadCapabilities();
}

// Needs a live m_conn. The handshake is driven step by step: 1 means done, a negative value means
// failure, and anything else means wait for the direction the channel asked for in `want`. Each
// wait lasts at most readMs and the whole handshake at most replyMs. The channel is stored only on
// success, so until then reads and writes use the bare socket.
bool ImapClient::StartTls()
{
    std::string detail;
    std::unique_ptr<TlsChannel> channel = TlsChannel::Create(m_conn->fd, m_options.host, m_options.caFile, detail);
    if (!channel) {
        m_tlsError = Pop3TlsError::kHandshake;
        return Fail(ImapError::kTls, detail);
    }
    const int64_t deadline = NowMs() + m_options.timeouts.replyMs;
    for (;;) {
        short want = POLLIN;
        const int rc = channel->Handshake(want);
        if (rc == 1)
            break;
        if (rc < 0 || m_cancelled) {
            std::string why;
            m_tlsError = channel->Failure(why);
            if (!detail.empty())
                why += " (" + detail + ")";
            return Fail(ImapError::kTls, why);
        }
        if (!WaitFd(m_conn->fd, want, std::min(m_options.timeouts.readMs, LeftMs(deadline)))) {
            m_tlsError = Pop3TlsError::kHandshake;
            return Fail(ImapError::kTls, "timed out");
        }
    }
    m_conn->tls = std::move(channel);
    return true;
}

bool ImapClient::ReadCapabilities()
{
    // Any failure of CAPABILITY, refused or otherwise, ends as kProtocol with the connection
    // closed, unless a cancel turns it into kCancelled.
    return Command("CAPABILITY", nullptr) || Fail(ImapError::kProtocol, "no capabilities: " + m_detail);
}

// Writes until every byte is out. A TLS write may ask to wait for input, so the wait uses `want`.
// Each wait lasts at most readMs, the whole send at most replyMs. Without a connection it returns
// false and leaves m_error as it was.
bool ImapClient::Send(const std::string& data)
{
    if (!Connected())
        return false;
    const int64_t deadline = NowMs() + m_options.timeouts.replyMs;
    size_t sent = 0;
    while (sent < data.size()) {
        if (m_cancelled)
            return Fail(ImapError::kCancelled, "cancelled");
        short want = POLLOUT;
        const ssize_t n = m_conn->tls ? m_conn->tls->Write(data.data() + sent, data.size() - sent, want)
                                      : ::send(m_conn->fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFd(m_conn->fd, want, std::min(m_options.timeouts.readMs, LeftMs(deadline))))
                return Fail(ImapError::kTimeout, "sending timed out");
        } else {
            return Fail(ImapError::kClosed, "sending failed");
        }
    }
    return true;
}

// One response, reading as needed; each silence at most `idleMs`, all of
// it until `deadlineMs`. Time-outs fail the connection unless `timedOut`
// is given: then it is set and the connection stays.
bool ImapClient::ReadResponse(ImapResponse& out, int idleMs, int64_t deadlineMs, bool* timedOut)
{
    char buf[kChunk];
    for (;;) {
        // Responses already buffered are returned before reading again, so one read that holds
        // several responses serves several calls.
        if (m_reader.Next(out))
            return true;
        if (m_reader.Failed())
            return Fail(ImapError::kProtocol, m_reader.FailReason());
        if (!Connected() || m_cancelled)
            return Fail(m_cancelled ? ImapError::kCancelled : ImapError::kClosed, "not connected");
        short want = POLLIN;
        const ssize_t n =
            m_conn->tls ? m_conn->tls->Read(buf, sizeof buf, want) : ::recv(m_conn->fd, buf, sizeof buf, 0);
        if (m_cancelled)
            return Fail(ImapError::kCancelled, "cancelled");
        if (n > 0) {
            m_reader.Feed(buf, static_cast<size_t>(n));
            continue;
        }
        // End of stream. If the server sent BYE earlier, its text explains the close.
        if (n == 0)
            return Fail(ImapError::kClosed, m_bye.empty() ? "server closed the connection" : "server said: " + m_bye);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Fail(ImapError::kClosed, std::string("reading failed: ") + std::strerror(errno));
        // A silence may last the smaller of the idle limit and the time left, e.g. idle 30000 ms
        // with 500 ms left waits 500 ms.
        const int wait = std::min(idleMs, LeftMs(deadlineMs));
        if (wait <= 0 || !WaitFd(m_conn->fd, want, wait)) {
            if (m_cancelled)
                return Fail(ImapError::kCancelled, "cancelled");
            // Only Idle passes `timedOut`, so the connection survives to send DONE.
            if (timedOut) {
                *timedOut = true;
                return false;
            }
            return Fail(ImapError::kTimeout, "server silent");
        }
    }
}

// An EXISTS count above the last one sets m_grew, e.g. 10 followed by "* 12 EXISTS" sets it and
// stores 12. EXPUNGE lowers the count but never below 0. A BYE text is kept for the close message.
// Any response that carries capabilities replaces the list.
void ImapClient::Untagged(const ImapResponse& r)
{
    if (r.hasNumber && r.keyword == "EXISTS") {
        if (r.number > m_exists)
            m_grew = true;
        m_exists = r.number;
    } else if (r.hasNumber && r.keyword == "EXPUNGE") {
        if (m_exists > 0)
            --m_exists;
    } else if (r.status == "BYE") {
        m_bye = r.text;
    }
    std::vector<std::string> caps;
    if (ParseImapCapabilities(r, caps))
        m_caps = std::move(caps);
}

// A command without literals, run with the default timeouts.
bool ImapClient::Command(const std::string& command, std::vector<ImapResponse>* untagged, ImapResponse* tagged)
{
    return CommandWithLiterals({command}, untagged, tagged, 0);
}

// Sends the segments one after the other, each ending its line; every
// segment but the last ends with a literal's announcement, and the next
// goes only once the server asked for it. Then reads up to the tagged answer: true for OK; false
// for NO or BAD (kRefused, the connection stays) or a failure.
bool ImapClient::CommandWithLiterals(const std::vector<std::string>& segments, std::vector<ImapResponse>* untagged,
                                     ImapResponse* tagged, int timeoutMs)
{
    if (!Connected())
        return Fail(m_cancelled ? ImapError::kCancelled : ImapError::kClosed, "not connected");
    const std::string tag = NextTag();
    // A positive `timeoutMs` replaces both limits, e.g. 5000 allows 5 s of silence and 5 s in all.
    // 0 keeps readMs and replyMs.
    const int idleMs = timeoutMs > 0 ? timeoutMs : m_options.timeouts.readMs;
    const int64_t deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : m_options.timeouts.replyMs);
    size_t next = 0;
    if (!Send(tag + " " + segments[next++] + "\r\n"))
        return false;
    for (;;) {
        ImapResponse r;
        if (!ReadResponse(r, idleMs, deadline))
            return false;
        // A continuation asks for the next segment. One more continuation than there are segments
        // breaks the protocol.
        if (r.kind == ImapResponse::Kind::kContinuation) {
            if (next >= segments.size())
                return Fail(ImapError::kProtocol, "unexpected continuation");
            if (!Send(segments[next++] + "\r\n"))
                return false;
            continue;
        }
        if (r.kind == ImapResponse::Kind::kUntagged) {
            Untagged(r);
            if (untagged)
                untagged->push_back(std::move(r));
            continue;
        }
        // Commands run one at a time, so a tagged answer with another tag means the server and
        // client are out of step.
        if (r.tag != tag)
            return Fail(ImapError::kProtocol, "answer to another command");
        // A tagged OK may carry a capability code, e.g. after LOGIN.
        std::vector<std::string> caps;
        if (ParseImapCapabilities(r, caps))
            m_caps = std::move(caps);
        const bool ok = r.status == "OK";
        // NO and BAD set kRefused without Fail, so the connection stays usable.
        if (!ok) {
            m_error = ImapError::kRefused;
            m_detail = "server said: " + r.text;
        }
        if (tagged)
            *tagged = std::move(r);
        return ok;
    }
}

// A NUL in the name or password fails with kAuth without closing the connection. For user "bob"
// and a 5-byte password with an 8-bit byte, the segments are "LOGIN \"bob\" {5}" and the password
// itself, sent after the server's continuation.
bool ImapClient::Login(const std::string& user, const std::string& password)
{
    if (!Connected())
        return Fail(m_cancelled ? ImapError::kCancelled : ImapError::kClosed, "not connected");
    if (HasCapability("LOGINDISABLED"))
        return Fail(ImapError::kLoginDisabled, "server announces LOGINDISABLED");
    if (user.find('\0') != std::string::npos || password.find('\0') != std::string::npos) {
        m_error = ImapError::kAuth;
        m_detail = "name or password holds a NUL";
        return false;
    }
    // The segments: each literal's announcement ends one, its bytes begin
    // the next.
    std::vector<std::string> segments{"LOGIN "};
    for (const std::string* arg : {&user, &password}) {
        std::string& cur = segments.back();
        if (arg == &password)
            cur += ' ';
        if (Quotable(*arg)) {
            cur += Quote(*arg);
        } else {
            cur += "{" + std::to_string(arg->size()) + "}";
            segments.push_back(*arg);
        }
    }
    ImapResponse tagged;
    if (CommandWithLiterals(segments, nullptr, &tagged, 0))
        return true;
    // Only a refusal becomes kAuth. Transport failures keep the error Fail gave them.
    if (Connected() && m_error == ImapError::kRefused) {
        m_error = ImapError::kAuth;
        m_detail = "server said: " + tagged.text;
    }
    return false;
}

// The count is reset so the EXISTS in the answer sets it afresh. UIDVALIDITY is required; UIDNEXT
// stays at ImapMailbox's default when the server gives none. m_grew is cleared so the initial
// EXISTS does not count as new mail.
bool ImapClient::ExamineInbox(ImapMailbox& out)
{
    out = ImapMailbox();
    m_exists = 0;
    std::vector<ImapResponse> untagged;
    if (!Command("EXAMINE INBOX", &untagged))
        return false;
    bool validity = false;
    for (const ImapResponse& r : untagged) {
        if (r.code == "UIDVALIDITY")
            validity = ParseImapNumber(r.codeArg, out.uidValidity);
        else if (r.code == "UIDNEXT")
            ParseImapNumber(r.codeArg, out.uidNext);
    }
    if (!validity)
        return Fail(ImapError::kProtocol, "no UIDVALIDITY");
    out.exists = m_exists;
    m_grew = false;
    return true;
}

bool ImapClient::SearchUids(uint32_t fromUid, std::vector<uint32_t>& out)
{
    out.clear();
    std::vector<ImapResponse> untagged;
    // A fromUid of 0 is sent as 1, since UIDs start at 1. The answers of every SEARCH response are
    // merged.
    if (!Command("UID SEARCH UID " + std::to_string(std::max<uint32_t>(fromUid, 1)) + ":*", &untagged))
        return false;
    for (const ImapResponse& r : untagged) {
        std::vector<uint32_t> uids;
        if (ParseImapSearch(r, uids))
            out.insert(out.end(), uids.begin(), uids.end());
    }
    // "n:*" names the last mail even when its UID is below n.
    out.erase(std::remove_if(out.begin(), out.end(), [&](uint32_t uid) { return uid < fromUid; }), out.end());
    // The result is sorted and free of duplicates.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return true;
}

// With a count of 0 or an empty mailbox, the list is empty and the result only tells whether the
// connection stands. With 25 messages and a count of 10, the first sequence number is 16 and
// "FETCH 16:* (UID)" is sent. Only the `count` highest UIDs are kept.
bool ImapClient::NewestUids(uint32_t count, std::vector<uint32_t>& out)
{
    out.clear();
    if (count == 0 || m_exists == 0)
        return Connected() || Fail(m_cancelled ? ImapError::kCancelled : ImapError::kClosed, "not connected");
    const uint32_t first = m_exists > count ? m_exists - count + 1 : 1;
    std::vector<ImapResponse> untagged;
    if (!Command("FETCH " + std::to_string(first) + ":* (UID)", &untagged))
        return false;
    for (const ImapResponse& r : untagged) {
        ImapFetch f;
        if (ParseImapFetch(r, f) && f.uid != 0 && f.seq >= first)
            out.push_back(f.uid);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.size() > count)
        out.erase(out.begin(), out.end() - count);
    return true;
}

// Works in batches of kUidsPerFetch. Each mail is its header followed by at most kImapBodyBytes of
// body. The result follows the order of `uids`, and a UID with no answer, such as an expunged
// mail, is left out.
bool ImapClient::FetchMails(const std::vector<uint32_t>& uids, std::vector<ImapMail>& out)
{
    out.clear();
    for (size_t from = 0; from < uids.size(); from += kUidsPerFetch) {
        const size_t to = std::min(uids.size(), from + kUidsPerFetch);
        std::vector<ImapResponse> untagged;
        if (!Command("UID FETCH " + UidSet(uids, from, to) + " (UID BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0." +
                         std::to_string(kImapBodyBytes) + ">)",
                     &untagged))
            return false;
        std::vector<ImapMail> got;
        for (const ImapResponse& r : untagged) {
            ImapFetch f;
            if (!ParseImapFetch(r, f) || f.uid == 0 || !f.hasHeader)
                continue;  // flag news about another mail, say
            ImapMail mail;
            mail.uid = f.uid;
            mail.text = f.header.data + f.text.data;
            // Kept as a POP3 check keeps a mail, so both give the same summary.
            mail.text.resize(std::min({mail.text.size(), mail.text.find('\0'), RawMail::kMaxText}));
            got.push_back(std::move(mail));
        }
        // Restores the caller's order within the batch, e.g. a server answering 9 before 5 still
        // yields 5 then 9 for the request {5, 9}.
        for (size_t i = from; i < to; ++i) {
            auto it = std::find_if(got.begin(), got.end(), [&](const ImapMail& m) { return m.uid == uids[i]; });
            if (it != got.end())
                out.push_back(std::move(*it));
        }
    }
    return true;
}

bool ImapClient::FetchFlags(const std::vector<uint32_t>& uids, std::vector<std::vector<std::string>>& out)
{
    // The result is parallel to `uids`. An entry stays empty when the server sends no flags for
    // that UID, and every copy of a repeated UID gets the same flags.
    out.assign(uids.size(), {});
    for (size_t from = 0; from < uids.size(); from += kUidsPerFetch) {
        const size_t to = std::min(uids.size(), from + kUidsPerFetch);
        std::vector<ImapResponse> untagged;
        if (!Command("UID FETCH " + UidSet(uids, from, to) + " (UID FLAGS)", &untagged))
            return false;
        for (const ImapResponse& r : untagged) {
            ImapFetch f;
            if (!ParseImapFetch(r, f) || !f.hasFlags)
                continue;
            for (size_t i = from; i < to; ++i)
                if (uids[i] == f.uid)
                    out[i] = f.flags;
        }
    }
    return true;
}

// Growth seen since the last call returns kNewMail at once, without sending IDLE. A missing IDLE
// capability fails without closing. The server has replyMs to answer IDLE with a continuation;
// untagged data before that is taken in.
ImapClient::Wait ImapClient::Idle(int timeoutMs)
{
    if (!Connected()) {
        Fail(m_cancelled ? ImapError::kCancelled : ImapError::kClosed, "not connected");
        return m_cancelled ? Wait::kCancelled : Wait::kFailed;
    }
    if (!HasCapability("IDLE")) {
        m_error = ImapError::kRefused;
        m_detail = "server offers no IDLE";
        return Wait::kFailed;
    }
    if (std::exchange(m_grew, false))
        return Wait::kNewMail;
    const std::string tag = NextTag();
    if (!Send(tag + " IDLE\r\n"))
        return m_cancelled ? Wait::kCancelled : Wait::kFailed;
    const int64_t replyBy = NowMs() + m_options.timeouts.replyMs;
    for (;;) {
        ImapResponse r;
        if (!ReadResponse(r, m_options.timeouts.readMs, replyBy))
            return m_cancelled ? Wait::kCancelled : Wait::kFailed;
        if (r.kind == ImapResponse::Kind::kContinuation)
            break;
        if (r.kind == ImapResponse::Kind::kTagged) {
            if (r.tag != tag) {
                Fail(ImapError::kProtocol, "answer to another command");
                return Wait::kFailed;
            }
            m_error = ImapError::kRefused;
            m_detail = "server said: " + r.text;
            return Wait::kFailed;
        }
        Untagged(r);
    }
    // In IDLE: wait for news until the time is up.
    Wait result = Wait::kTimeout;
    // The wait is clamped to [0, kImapMaxIdleMs]; a negative timeoutMs gives 0 and ends IDLE at
    // once with DONE.
    const int64_t until = NowMs() + std::clamp(timeoutMs, 0, kImapMaxIdleMs);
    while (!m_grew) {
        ImapResponse r;
        bool timedOut = false;
        const int left = LeftMs(until);
        if (left <= 0)
            break;
        // A time-out leaves the connection open so DONE can end IDLE.
        if (!ReadResponse(r, left, until, &timedOut)) {
            if (timedOut)
                break;
            return m_cancelled ? Wait::kCancelled : Wait::kFailed;
        }
        // Inside IDLE only untagged data may arrive; a tagged answer or a continuation fails the
        // connection.
        if (r.kind != ImapResponse::Kind::kUntagged) {
            Fail(ImapError::kProtocol, "unexpected answer in IDLE");
            return Wait::kFailed;
        }
        Untagged(r);
    }
    if (m_grew) {
        m_grew = false;
        result = Wait::kNewMail;
    }
    // DONE is sent whatever ended the wait, and the tagged OK must follow within replyMs.
    if (!Send("DONE\r\n"))
        return m_cancelled ? Wait::kCancelled : Wait::kFailed;
    const int64_t doneBy = NowMs() + m_options.timeouts.replyMs;
    for (;;) {
        ImapResponse r;
        if (!ReadResponse(r, m_options.timeouts.readMs, doneBy))
            return m_cancelled ? Wait::kCancelled : Wait::kFailed;
        if (r.kind == ImapResponse::Kind::kUntagged) {
            Untagged(r);
            continue;
        }
        if (r.kind != ImapResponse::Kind::kTagged || r.tag != tag || r.status != "OK") {
            Fail(ImapError::kProtocol, "IDLE did not end well: " + r.text);
            return Wait::kFailed;
        }
        break;
    }
    // News that came with the end of IDLE counts too.
    if (std::exchange(m_grew, false))
        result = Wait::kNewMail;
    return result;
}

// The timeout is at least 1 ms because 0 would mean the default limits in CommandWithLiterals.
// EXISTS news during NOOP sets m_grew, and the next Idle then returns kNewMail at once.
bool ImapClient::Noop(int timeoutMs)
{
    if (!Connected())
        return Fail(m_cancelled ? ImapError::kCancelled : ImapError::kClosed, "not connected");
    if (CommandWithLiterals({"NOOP"}, nullptr, nullptr, std::max(timeoutMs, 1)))
        return true;
    return false;
}

// LOGOUT gets a short wait and its outcome is ignored. After a cancel it is not sent, since the
// socket is already shut down. The connection is then closed, and the error that was current
// before the call is restored.
void ImapClient::Logout()
{
    const ImapError error = m_error;
    const std::string detail = m_detail;
    if (Connected() && !m_cancelled)
        CommandWithLiterals({"LOGOUT"}, nullptr, nullptr, std::min(kLogoutWaitMs, m_options.timeouts.readMs));
    Fail(ImapError::kNone, "");
    m_error = error;  // the last real failure stays readable
    m_detail = detail;
}

}  // namespace norvane
