#include "mail/Pop3.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>

namespace norvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxStatusLine = 64 * 1024;
constexpr int kQuitWaitMs = 5000;  // QUIT's reply is ignored; do not wait long for it

struct Session {
    int fd = -1;
    int family = AF_UNSPEC;
    Pop3Timeouts timeouts;
    std::string inbox;    // received bytes; those before inboxPos are consumed
    size_t inboxPos = 0;
    std::string reply;  // the last reply handed out
    bool connected = false;
    // The transport: the plain socket while `tls` is null, else the channel.
    std::unique_ptr<TlsChannel> tls;
    Pop3TlsOptions tlsOptions;
    std::string hostName;  // as named by the caller: what the certificate must carry
    Pop3TlsError tlsError = Pop3TlsError::kNone;
    std::string tlsDetail;
};

// The registry outlives every other static: a session object destroyed at
// exit (the process-wide mailbox session) still disconnects through it.
struct Registry {
    std::mutex mutex;
    std::map<int, std::shared_ptr<Session>> sessions;
    int nextHandle = 1;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry();
    return *registry;
}

std::shared_ptr<Session> Find(int handle)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.sessions.find(handle);
    return it == r.sessions.end() ? nullptr : it->second;
}

void CloseFd(Session& s)
{
    if (s.tls)
        s.tls->Shutdown();
    s.tls.reset();
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
    s.connected = false;
    s.inbox.clear();
    s.inboxPos = 0;
}

int OpenSocket(int family)
{
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits for `events` on the socket, at most the read time-out and never past
// the deadline. False on time-out or error.
bool WaitFor(Session& s, short events, int idleMs, Clock::time_point deadline)
{
    for (;;) {
        int wait = std::min(idleMs, RemainingMs(deadline));
        if (wait <= 0)
            return false;
        pollfd p{s.fd, events, 0};
        int rc = ::poll(&p, 1, wait);
        if (rc > 0)
            return true;  // readable, writable, or an error that recv/send will report
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

bool ConnectOne(Session& s, const Pop3Address::Entry& e)
{
    if (s.fd < 0 || s.family != e.addr.ss_family) {
        CloseFd(s);
        s.fd = OpenSocket(e.addr.ss_family);
        s.family = e.addr.ss_family;
        if (s.fd < 0)
            return false;
    }
    int rc = ::connect(s.fd, reinterpret_cast<const sockaddr*>(&e.addr), e.len);
    if (rc == 0)
        return true;
    if (errno != EINPROGRESS && errno != EINTR) {
        CloseFd(s);
        return false;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(s.timeouts.connectMs);
    if (!WaitFor(s, POLLOUT, s.timeouts.connectMs, deadline)) {
        CloseFd(s);
        return false;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        CloseFd(s);
        return false;
    }
    return true;
}

bool SendAll(Session& s, const std::string& data)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(s.timeouts.replyMs);
    size_t sent = 0;
    while (sent < data.size()) {
        short want = POLLOUT;
        ssize_t n = s.tls ? s.tls->Write(data.data() + sent, data.size() - sent, want)
                          : ::send(s.fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(s, want, s.timeouts.readMs, deadline))
            continue;
        return false;
    }
    return true;
}

// Reads more bytes into the inbox. False when the peer closed, failed or
// stayed silent past the limits.
bool Receive(Session& s, int idleMs, Clock::time_point deadline)
{
    if (s.inboxPos > 0) {
        s.inbox.erase(0, s.inboxPos);
        s.inboxPos = 0;
    }
    char buf[65536];
    for (;;) {
        short want = POLLIN;
        ssize_t n = s.tls ? s.tls->Read(buf, sizeof buf, want) : ::recv(s.fd, buf, sizeof buf, 0);
        if (n > 0) {
            s.inbox.append(buf, static_cast<size_t>(n));
            return true;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (!WaitFor(s, want, idleMs, deadline))
            return false;
    }
}

void SetTlsError(Session& s, Pop3TlsError error, std::string detail)
{
    s.tlsError = error;
    s.tlsDetail = std::move(detail);
}

// Puts a TLS channel under the connected socket; each silence of the server
// is bounded by the read time-out and the whole handshake by the reply
// time-out. False with the reason recorded (the caller closes the socket).
bool StartTls(Session& s)
{
    std::string detail;
    std::unique_ptr<TlsChannel> channel = TlsChannel::Create(s.fd, s.hostName, s.tlsOptions.caFile, detail);
    if (!channel) {
        SetTlsError(s, Pop3TlsError::kHandshake, detail);
        return false;
    }
    if (!detail.empty())
        SetTlsError(s, Pop3TlsError::kNone, detail);  // a CA file that did not load: said if the handshake fails
    auto deadline = Clock::now() + std::chrono::milliseconds(s.timeouts.replyMs);
    for (;;) {
        short want = POLLIN;
        const int rc = channel->Handshake(want);
        if (rc == 1)
            break;
        if (rc < 0) {
            std::string why;
            Pop3TlsError error = channel->Failure(why);
            if (!s.tlsDetail.empty())
                why += " (" + s.tlsDetail + ")";
            SetTlsError(s, error, why);
            return false;
        }
        if (!WaitFor(s, want, s.timeouts.readMs, deadline)) {
            SetTlsError(s, Pop3TlsError::kHandshake, "timed out");
            return false;
        }
    }
    SetTlsError(s, Pop3TlsError::kNone, std::string());
    s.tls = std::move(channel);
    return true;
}

// Takes one line from the connection, its line end (LF or CR LF) included.
// Bytes of a line beyond `keep` are dropped; the line is still read whole.
bool ReadLine(Session& s, std::string& line, size_t keep, bool& cut, int idleMs, Clock::time_point deadline)
{
    line.clear();
    cut = false;
    auto append = [&](size_t from, size_t count) {
        size_t room = keep > line.size() ? keep - line.size() : 0;
        if (count > room) {
            cut = true;
            count = room;
        }
        line.append(s.inbox, from, count);
    };
    for (;;) {
        size_t lf = s.inbox.find('\n', s.inboxPos);
        if (lf != std::string::npos) {
            append(s.inboxPos, lf + 1 - s.inboxPos);
            s.inboxPos = lf + 1;
            if (s.inboxPos == s.inbox.size()) {
                s.inbox.clear();
                s.inboxPos = 0;
            }
            return true;
        }
        // No line end yet: take what there is, so that an endless line
        // cannot grow memory past `keep`.
        append(s.inboxPos, s.inbox.size() - s.inboxPos);
        s.inbox.clear();
        s.inboxPos = 0;
        if (!Receive(s, idleMs, deadline))
            return false;
    }
}

std::string StripLineEnd(const std::string& line)
{
    size_t n = line.size();
    if (n > 0 && line[n - 1] == '\n')
        --n;
    if (n > 0 && line[n - 1] == '\r')
        --n;
    return line.substr(0, n);
}

bool IsPositive(const char* text)
{
    return text && std::strncmp(text, "+OK", 3) == 0;
}

const char* Fail(Session& s)
{
    CloseFd(s);
    s.reply.clear();
    return nullptr;
}

// Reads one status line; the session's reply is that line without its end.
const char* ReadStatus(Session& s, int idleMs, Clock::time_point deadline)
{
    std::string line;
    bool cut = false;
    if (!ReadLine(s, line, kMaxStatusLine, cut, idleMs, deadline) || cut)
        return Fail(s);
    s.reply = StripLineEnd(line);
    return s.reply.c_str();
}

const char* SingleLineCommand(int handle, const std::string& command, int waitMs = -1)
{
    auto s = Find(handle);
    if (!s || !s->connected)
        return nullptr;
    if (!SendAll(*s, command + "\r\n"))
        return Fail(*s);
    int idle = waitMs >= 0 ? std::min(waitMs, s->timeouts.readMs) : s->timeouts.readMs;
    int total = waitMs >= 0 ? std::min(waitMs, s->timeouts.replyMs) : s->timeouts.replyMs;
    return ReadStatus(*s, idle, Clock::now() + std::chrono::milliseconds(total));
}

// A multi-line reply: status line, then lines up to a line holding only ".".
// Line ends are kept as received; the leading "." of a stuffed line is removed.
const char* MultiLineCommand(int handle, const std::string& command)
{
    auto s = Find(handle);
    if (!s || !s->connected)
        return nullptr;
    if (!SendAll(*s, command + "\r\n"))
        return Fail(*s);
    auto deadline = Clock::now() + std::chrono::milliseconds(s->timeouts.replyMs);
    if (!ReadStatus(*s, s->timeouts.readMs, deadline))
        return nullptr;
    if (!IsPositive(s->reply.c_str()))
        return s->reply.c_str();  // a refusal has no body

    std::string reply = s->reply + "\r\n";
    std::string line;
    for (;;) {
        bool cut = false;
        // A line longer than the whole limit is still read to its end.
        if (!ReadLine(*s, line, kPop3MaxKeptReply + 3, cut, s->timeouts.readMs, deadline))
            return Fail(*s);
        if (!cut && (line == ".\r\n" || line == ".\n"))
            break;
        // RFC 1939: any other line that starts with "." loses that octet.
        size_t from = (!line.empty() && line[0] == '.') ? 1 : 0;
        if (reply.size() < kPop3MaxKeptReply)
            reply.append(line, from, std::min(line.size() - from, kPop3MaxKeptReply - reply.size()));
    }
    s->reply = std::move(reply);
    return s->reply.c_str();
}

bool HasLineBreak(const char* text)
{
    return std::strpbrk(text, "\r\n") != nullptr;
}

}  // namespace

void libspopc_init()
{
}

int pop3_prepare(const char* servername, int port, Pop3Address* addr, Pop3HostEntry* host,
                 const Pop3Timeouts& timeouts, const Pop3TlsOptions& tls)
{
    if (!servername || !*servername || !addr || !host || port < 0 || port > 65535)
        return -1;
    if (port == 0)
        port = kPop3DefaultPort;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(servername, service.c_str(), &hints, &found) != 0 || !found)
        return -1;

    addr->entries.clear();
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Pop3Address::Entry e;
        std::memcpy(&e.addr, ai->ai_addr, ai->ai_addrlen);
        e.len = ai->ai_addrlen;
        addr->entries.push_back(e);
    }
    ::freeaddrinfo(found);
    if (addr->entries.empty())
        return -1;

    auto s = std::make_shared<Session>();
    s->timeouts = timeouts;
    s->tlsOptions = tls;
    s->hostName = servername;
    s->family = addr->entries.front().addr.ss_family;
    s->fd = OpenSocket(s->family);
    if (s->fd < 0)
        return -1;
    host->name = servername;
    host->port = static_cast<uint16_t>(port);

    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    do {
        if (r.nextHandle == INT_MAX)
            r.nextHandle = 1;
        ++r.nextHandle;
    } while (r.sessions.count(r.nextHandle));
    r.sessions[r.nextHandle] = s;
    return r.nextHandle;
}

const char* pop3_connect(int sock, const Pop3Address* addr)
{
    auto s = Find(sock);
    if (!s || !addr || s->connected)
        return nullptr;
    for (const Pop3Address::Entry& e : addr->entries) {
        if (ConnectOne(*s, e)) {
            if (s->tlsOptions.security == Pop3Security::kTls && !StartTls(*s))
                return Fail(*s);
            s->connected = true;
            auto deadline = Clock::now() + std::chrono::milliseconds(s->timeouts.replyMs);
            return ReadStatus(*s, s->timeouts.readMs, deadline);
        }
    }
    return Fail(*s);
}

int pop3_stls(int sock)
{
    auto s = Find(sock);
    if (!s || !s->connected || s->tls)
        return -1;
    const char* capa = MultiLineCommand(sock, "CAPA");
    if (!capa) {
        SetTlsError(*s, Pop3TlsError::kHandshake, "no answer to CAPA");
        return -1;
    }
    bool offered = false;
    if (IsPositive(capa)) {
        // One capability per line after the status line: "STLS" alone.
        for (const char* p = std::strchr(capa, '\n'); p && *p; p = std::strchr(p, '\n')) {
            ++p;
            size_t len = std::strcspn(p, " \r\n");
            if (len == 4 && strncasecmp(p, "STLS", 4) == 0)
                offered = true;
        }
    }
    if (!offered) {
        SetTlsError(*s, Pop3TlsError::kNoStls, "CAPA does not list STLS");
        return -1;
    }
    const char* reply = SingleLineCommand(sock, "STLS");
    if (!reply || !IsPositive(reply)) {
        SetTlsError(*s, reply ? Pop3TlsError::kNoStls : Pop3TlsError::kHandshake,
                    reply ? "STLS refused" : "no answer to STLS");
        return -1;
    }
    // Bytes that came in clear after the reply would be taken as protected
    // answers later: a server (or someone in between) sending them is refused.
    if (s->inboxPos < s->inbox.size()) {
        SetTlsError(*s, Pop3TlsError::kHandshake, "clear-text data after the STLS reply");
        Fail(*s);
        return -1;
    }
    if (!StartTls(*s)) {
        Fail(*s);
        return -1;
    }
    return 0;
}

Pop3TlsError pop3_tls_error(int sock, std::string* detail)
{
    auto s = Find(sock);
    if (!s)
        return Pop3TlsError::kNone;
    if (detail)
        *detail = s->tlsError == Pop3TlsError::kNone ? std::string() : s->tlsDetail;
    return s->tlsError;
}

const char* pop3_user(int sock, const char* name)
{
    if (!name || HasLineBreak(name))
        return nullptr;
    return SingleLineCommand(sock, std::string("USER ") + name);
}

const char* pop3_pass(int sock, const char* pw)
{
    if (!pw || HasLineBreak(pw))
        return nullptr;
    return SingleLineCommand(sock, std::string("PASS ") + pw);
}

const char* pop3_stat(int sock)
{
    return SingleLineCommand(sock, "STAT");
}

int stat2num(const char* resp)
{
    if (!IsPositive(resp) || std::strstr(resp, "-ERR"))
        return -1;
    const char* p = resp + 3;
    if (*p != ' ')
        return -1;
    while (*p == ' ')
        ++p;
    if (*p < '0' || *p > '9')
        return -1;
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > INT_MAX)
            return -1;
    }
    if (*p != '\0' && *p != ' ')
        return -1;
    return static_cast<int>(n);
}

const char* pop3_uidl(int sock, int num)
{
    if (num < 0)
        return nullptr;
    if (num == 0)
        return MultiLineCommand(sock, "UIDL");
    return SingleLineCommand(sock, "UIDL " + std::to_string(num));
}

namespace {

// Calls f(number, id, idLength) for every line of a UIDL listing body with a
// valid message number.
template <typename F>
void ForEachUidlLine(const char* body, F f)
{
    for (const char* p = body; *p;) {
        const char* end = std::strchr(p, '\n');
        const char* next = end ? end + 1 : p + std::strlen(p);
        if (!end)
            end = next;
        if (end > p && end[-1] == '\r')
            --end;

        const char* c = p;
        p = next;
        while (c < end && *c == ' ')
            ++c;
        long number = 0;
        size_t digits = 0;
        for (; c < end && *c >= '0' && *c <= '9' && number <= INT_MAX; ++c, ++digits)
            number = number * 10 + (*c - '0');
        if (digits == 0 || number < 1 || number > INT_MAX || (c < end && *c != ' '))
            continue;
        while (c < end && *c == ' ')
            ++c;
        const char* idEnd = static_cast<const char*>(std::memchr(c, ' ', static_cast<size_t>(end - c)));
        f(static_cast<size_t>(number), c, static_cast<size_t>((idEnd ? idEnd : end) - c));
    }
}

}  // namespace

std::vector<std::string> uidl2array(const char* listing)
{
    std::vector<std::string> ids{"0"};
    if (!IsPositive(listing))
        return ids;
    const char* body = std::strchr(listing, '\n');
    if (!body)
        return ids;
    ++body;

    // Passes over the listing instead of a copy of it: the line count, the
    // highest number (which must not exceed it), then each id copied
    // straight into its place.
    size_t lines = 0;
    const char* last = body;
    for (const char* p = body; (p = std::strchr(p, '\n')) != nullptr; last = ++p)
        ++lines;
    if (*last)
        ++lines;  // a last line without its end
    size_t highest = 0;
    ForEachUidlLine(body, [&](size_t number, const char*, size_t) {
        if (number <= lines)
            highest = std::max(highest, number);
    });
    ids.assign(highest + 1, std::string());
    std::vector<bool> taken(highest + 1, false);
    ForEachUidlLine(body, [&](size_t number, const char* id, size_t length) {
        if (number > highest || taken[number])
            return;
        taken[number] = true;
        ids[number].assign(id, length);
    });
    ids[0] = std::to_string(highest);
    return ids;
}

const char* pop3_retr(int sock, int num)
{
    if (num < 1)
        return nullptr;
    return MultiLineCommand(sock, "RETR " + std::to_string(num));
}

const char* retr2msg(const char* resp)
{
    if (!IsPositive(resp))
        return nullptr;
    const char* body = std::strchr(resp, '\n');
    return body ? body + 1 : nullptr;
}

const char* pop3_quit(int sock)
{
    return SingleLineCommand(sock, "QUIT", kQuitWaitMs);
}

int pop3_disconnect(int sock, Pop3HostEntry* /*host*/)
{
    std::shared_ptr<Session> s;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.sessions.find(sock);
        if (it == r.sessions.end())
            return -1;
        s = it->second;
        r.sessions.erase(it);
    }
    CloseFd(*s);
    return 0;
}

bool pop3_connected(int sock)
{
    auto s = Find(sock);
    return s && s->connected;
}

}  // namespace norvane
