#include "mail/Pop3.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <strings.h>
#include <utility>

namespace norvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxStatusLine = 64 * 1024;
constexpr size_t kReceiveChunk = 64 * 1024;  // bytes asked of the transport per read
// A long reply comes in segments of a few KB; waking for each costs more
// than reading it. Past a point it is read in batches, waiting at most a
// pause for each, so its end may come up to that much later: a listing
// (one per check, thousands of lines on a full mailbox) soon and in larger
// batches, a message (ten per check) only when it is long.
struct Batching {
    size_t after;  // bytes of the reply read one wake-up at a time
    int bytes;     // then wait for this many at once ...
    int pauseMs;   // ... but no longer than this
};
constexpr Batching kListingBatching{8 * 1024, 64 * 1024, 3};
constexpr Batching kMessageBatching{128 * 1024, 32 * 1024, 1};
constexpr size_t kMaxSpareReply = 1024 * 1024;  // larger reply buffers are not kept for the next connection
constexpr int kQuitWaitMs = 5000;  // QUIT's reply is ignored; do not wait long for it

struct Session {
    // Written on the thread that uses the connection; pop3_abort reads it
    // from another one under fdMutex, which every write also holds.
    int fd = -1;
    std::mutex fdMutex;
    bool aborted = false;  // under fdMutex
    int family = AF_UNSPEC;
    Pop3Timeouts timeouts;
    // Received bytes not yet taken: inbox[inboxPos, inboxEnd).
    std::unique_ptr<char[]> inbox;
    size_t inboxCap = 0;
    size_t inboxPos = 0;
    size_t inboxEnd = 0;
    // The last plain read left the socket's queue empty: wait before the
    // next read instead of trying one that would only say "nothing yet".
    bool drained = false;
    int lowWater = 1;  // SO_RCVLOWAT of the socket
    std::string reply;  // the last reply handed out
    bool connected = false;
    // The transport: the plain socket while `tls` is null, else the channel.
    std::unique_ptr<TlsChannel> tls;
    Pop3TlsOptions tlsOptions;
    std::string hostName;  // as named by the caller: what the certificate must carry
    Pop3TlsError tlsError = Pop3TlsError::kNone;
    std::string tlsDetail;
};

// The buffers of a closed connection, kept for the next one: the mail check
// opens a new connection every time, and fresh buffers for a long listing
// cost more in page faults than reading it does. Sets are made only when
// none is spare, so there are as many as connections were open at once.
struct SpareBuffers {
    std::string reply;
    std::unique_ptr<char[]> inbox;
    size_t inboxCap = 0;
};

// The registry outlives every other static: a session object destroyed at
// exit (a mailbox session a static still holds) still disconnects through it.
struct Registry {
    std::mutex mutex;
    std::map<int, std::shared_ptr<Session>> sessions;
    int nextHandle = 1;
    std::vector<SpareBuffers> spares;  // at most kPop3MaxSpareBufferSets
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
    {
        std::lock_guard<std::mutex> lock(s.fdMutex);
        if (s.fd >= 0)
            ::close(s.fd);
        s.fd = -1;
    }
    s.connected = false;
    s.inboxPos = s.inboxEnd = 0;
    s.drained = false;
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
        const int fd = OpenSocket(e.addr.ss_family);
        {
            std::lock_guard<std::mutex> lock(s.fdMutex);
            s.fd = fd;
            if (s.aborted && fd >= 0)
                ::shutdown(fd, SHUT_RDWR);  // an aborted connection tries no other address
        }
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

// How many bytes must be waiting before the plain socket counts as readable
// (a closed connection always does).
void SetLowWater(Session& s, int bytes)
{
    if (s.lowWater != bytes && ::setsockopt(s.fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0)
        s.lowWater = bytes;
}

// Reads more bytes into the inbox, as many as the transport has ready (up
// to a chunk), straight behind those not yet taken; `batch` first waits a
// short while for a batch. False when the peer closed, failed or stayed
// silent past the limits.
bool Receive(Session& s, int idleMs, Clock::time_point deadline, const Batching* batch = nullptr)
{
    if (s.inboxPos == s.inboxEnd) {
        s.inboxPos = s.inboxEnd = 0;
    } else if (s.inboxPos > 0) {
        std::memmove(s.inbox.get(), s.inbox.get() + s.inboxPos, s.inboxEnd - s.inboxPos);
        s.inboxEnd -= s.inboxPos;
        s.inboxPos = 0;
    }
    if (s.inboxCap - s.inboxEnd < kReceiveChunk / 2) {
        size_t cap = std::max(s.inboxCap * 2, s.inboxEnd + kReceiveChunk);
        std::unique_ptr<char[]> grown(new char[cap]);
        if (s.inboxEnd > 0)
            std::memcpy(grown.get(), s.inbox.get(), s.inboxEnd);
        s.inbox = std::move(grown);
        s.inboxCap = cap;
    }
    char* into = s.inbox.get() + s.inboxEnd;
    const size_t room = s.inboxCap - s.inboxEnd;
    for (;;) {
        short want = POLLIN;
        if (!s.tls && s.drained) {
            if (batch) {
                // Whatever came when the pause ends is read; a read that
                // finds nothing then waits as usual.
                SetLowWater(s, batch->bytes);
                WaitFor(s, want, batch->pauseMs, deadline);
                batch = nullptr;
            } else {
                SetLowWater(s, 1);
                if (!WaitFor(s, want, idleMs, deadline))
                    return false;
            }
            s.drained = false;
        }
        ssize_t n = s.tls ? s.tls->Read(into, room, want) : ::recv(s.fd, into, room, 0);
        if (n > 0) {
            s.inboxEnd += static_cast<size_t>(n);
            s.drained = static_cast<size_t>(n) < room;
            return true;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (s.tls) {
            if (!WaitFor(s, want, idleMs, deadline))
                return false;
        } else {
            s.drained = true;
        }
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
    for (;;) {
        const char* from = s.inbox.get() + s.inboxPos;
        const size_t avail = s.inboxEnd - s.inboxPos;
        const char* lf = avail ? static_cast<const char*>(std::memchr(from, '\n', avail)) : nullptr;
        // Without a line end yet, what there is is taken, so that an endless
        // line cannot grow memory past `keep`.
        size_t count = lf ? static_cast<size_t>(lf + 1 - from) : avail;
        size_t room = keep > line.size() ? keep - line.size() : 0;
        if (count > room)
            cut = true;
        if (count > 0 && room > 0)
            line.append(from, std::min(count, room));
        s.inboxPos += count;
        if (lf)
            return true;
        if (!Receive(s, idleMs, deadline))
            return false;
    }
}

size_t LengthWithoutLineEnd(const std::string& line)
{
    size_t n = line.size();
    if (n > 0 && line[n - 1] == '\n')
        --n;
    if (n > 0 && line[n - 1] == '\r')
        --n;
    return n;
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
    s.reply.assign(line, 0, LengthWithoutLineEnd(line));  // keeps the reply's buffer for the body
    return s.reply.c_str();
}

const char* SingleLineCommand(int handle, const std::string& command)
{
    auto s = Find(handle);
    if (!s || !s->connected)
        return nullptr;
    if (!SendAll(*s, command + "\r\n"))
        return Fail(*s);
    return ReadStatus(*s, s->timeouts.readMs, Clock::now() + std::chrono::milliseconds(s->timeouts.replyMs));
}

// Appends up to `n` bytes to a reply that keeps at most kPop3MaxKeptReply.
void AppendKept(std::string& reply, const char* p, size_t n)
{
    if (reply.size() < kPop3MaxKeptReply)
        reply.append(p, std::min(n, kPop3MaxKeptReply - reply.size()));
}

// The body of a multi-line reply, after its status line: lines up to one
// holding only "." (CR LF or LF), which is taken but not kept. Any other
// line that starts with "." loses that octet (RFC 1939); line ends are
// kept as received. Works on the received bytes in whole runs: only a "."
// at the start of a line needs a look, so a line split across reads and a
// terminator split anywhere are decided once enough bytes are in.
bool ReadMultiLineBody(Session& s, std::string& reply, const Batching& batching, Clock::time_point deadline)
{
    const size_t start = reply.size();
    bool lineStart = true;
    for (;;) {
        const char* p = s.inbox.get() + s.inboxPos;
        const char* end = s.inbox.get() + s.inboxEnd;
        while (p < end) {
            if (lineStart && *p == '.') {
                // ".\n", ".\r\n" end the reply; ".\r" needs one more byte to tell.
                const size_t avail = static_cast<size_t>(end - p);
                if (avail < 2 || (p[1] == '\r' && avail < 3))
                    break;
                if (p[1] == '\n' || (p[1] == '\r' && p[2] == '\n')) {
                    s.inboxPos = static_cast<size_t>(p + (p[1] == '\n' ? 2 : 3) - s.inbox.get());
                    return true;
                }
                ++p;  // a stuffed line: its first "." is dropped
            }
            // Copy up to the next "." that starts a line, or all there is.
            const char* dot = static_cast<const char*>(std::memchr(p, '.', static_cast<size_t>(end - p)));
            while (dot && (dot == p || dot[-1] != '\n'))
                dot = static_cast<const char*>(std::memchr(dot + 1, '.', static_cast<size_t>(end - dot - 1)));
            const char* stop = dot ? dot : end;
            if (stop > p) {
                AppendKept(reply, p, static_cast<size_t>(stop - p));
                lineStart = stop[-1] == '\n';
            }
            p = stop;
        }
        s.inboxPos = static_cast<size_t>(p - s.inbox.get());
        if (!Receive(s, s.timeouts.readMs, deadline, reply.size() - start >= batching.after ? &batching : nullptr))
            return false;
    }
}

// A multi-line reply: the status line, CR LF, then the body.
const char* MultiLineCommand(int handle, const std::string& command, const Batching& batching = kMessageBatching)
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

    // Built in place: the buffer of the previous reply is reused.
    s->reply.append("\r\n");
    const bool whole = ReadMultiLineBody(*s, s->reply, batching, deadline);
    if (s->connected)
        SetLowWater(*s, 1);  // the next reply is waited for byte by byte again
    if (!whole)
        return Fail(*s);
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
    if (!r.spares.empty()) {
        SpareBuffers& spare = r.spares.back();
        s->reply.swap(spare.reply);
        s->inbox = std::move(spare.inbox);
        s->inboxCap = spare.inboxCap;
        r.spares.pop_back();
    }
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
    if (s->inboxPos < s->inboxEnd) {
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
        return MultiLineCommand(sock, "UIDL", kListingBatching);
    return SingleLineCommand(sock, "UIDL " + std::to_string(num));
}

namespace {

// Walks the lines of a UIDL listing body and calls f(number, id, idLength)
// for each line with a valid message number from first to last; returns
// the number of lines. One pass, and nothing more than the number is looked
// at in lines outside the range.
template <typename F>
size_t ForEachUidlLine(const char* body, size_t first, size_t last, F f)
{
    size_t lines = 0;
    for (const char* p = body; *p; ++lines) {
        const char* lf = std::strchr(p, '\n');
        const char* next = lf ? lf + 1 : p + std::strlen(p);
        const char* end = lf ? lf : next;
        const char* c = p;
        p = next;
        if (end > c && end[-1] == '\r')
            --end;

        while (c < end && *c == ' ')
            ++c;
        const char* digits = c;
        long number = 0;
        for (; c < end; ++c) {
            const unsigned digit = static_cast<unsigned char>(*c) - unsigned{'0'};
            if (digit > 9)
                break;
            number = number * 10 + digit;
            if (number > INT_MAX) {
                ++c;
                break;
            }
        }
        if (c == digits || number < 1 || number > INT_MAX || (c < end && *c != ' '))
            continue;
        if (static_cast<size_t>(number) < first || static_cast<size_t>(number) > last)
            continue;
        while (c < end && *c == ' ')
            ++c;
        const char* idEnd = static_cast<const char*>(std::memchr(c, ' ', static_cast<size_t>(end - c)));
        f(static_cast<size_t>(number), c, static_cast<size_t>((idEnd ? idEnd : end) - c));
    }
    return lines;
}

// The body of a positive UIDL listing (after its status line), or null for
// a null, refused or status-only listing.
const char* UidlBody(const char* listing)
{
    if (!IsPositive(listing))
        return nullptr;
    const char* body = std::strchr(listing, '\n');
    return body ? body + 1 : nullptr;
}

}  // namespace

std::vector<std::string> uidl2array(const char* listing)
{
    std::vector<std::string> ids{"0"};
    const char* body = UidlBody(listing);
    if (!body)
        return ids;
    const size_t length = std::strlen(body);
    size_t lines = static_cast<size_t>(std::count(body, body + length, '\n'));
    if (length > 0 && body[length - 1] != '\n')
        ++lines;  // a last line without its end
    ids.resize(lines + 1);
    std::vector<unsigned char> taken(lines + 1, 0);
    size_t highest = 0;
    ForEachUidlLine(body, 1, lines, [&](size_t number, const char* id, size_t idLength) {
        if (taken[number])
            return;
        taken[number] = 1;
        ids[number].assign(id, idLength);
        highest = std::max(highest, number);
    });
    ids.resize(highest + 1);
    ids[0] = std::to_string(highest);
    return ids;
}

namespace {

// uidl2range, with the number of lines of the listing in `lines`.
std::vector<std::string> UidlRange(const char* listing, int first, int last, size_t& lines)
{
    lines = 0;
    if (first < 1 || last < first)
        return {};
    const size_t lo = static_cast<size_t>(first);
    const size_t count = static_cast<size_t>(last - first) + 1;
    std::vector<std::string> ids(count);
    const char* body = UidlBody(listing);
    if (!body)
        return ids;
    std::vector<unsigned char> taken(count, 0);
    lines = ForEachUidlLine(body, lo, static_cast<size_t>(last), [&](size_t number, const char* id, size_t idLength) {
        if (taken[number - lo])
            return;
        taken[number - lo] = 1;
        ids[number - lo].assign(id, idLength);
    });
    for (size_t i = 0; i < count; ++i) {
        if (lo + i > lines)
            ids[i].clear();
    }
    return ids;
}

// A quick fingerprint of an id, a word at a time: the listing's lines are
// checked against the range's few ids by it before any id is compared.
uint64_t IdPrint(const char* id, size_t length)
{
    uint64_t h = (length + 1) * 0x9e3779b97f4a7c15ull;
    auto mix = [&h](uint64_t word) {
        h = (h ^ word) * 0xff51afd7ed558ccdull;
        h ^= h >> 29;
    };
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, id + i, 8);
        mix(word);
    }
    if (i < length) {
        uint64_t word = 0;
        std::memcpy(&word, id + i, length - i);
        mix(word);
    }
    return h;
}

}  // namespace

// The same rules as uidl2array; the line count is known only at the end,
// so ids of numbers above it are dropped then.
std::vector<std::string> uidl2range(const char* listing, int first, int last)
{
    size_t lines = 0;
    return UidlRange(listing, first, last, lines);
}

std::vector<std::string> uidl2uniquerange(const char* listing, int first, int last)
{
    size_t lines = 0;
    std::vector<std::string> ids = UidlRange(listing, first, last, lines);
    const char* body = UidlBody(listing);
    if (!body)
        return ids;
    // For each id of the range: the lowest other number whose first line
    // names it too. Sorted by fingerprint; `filter` has a bit for each, so
    // that most lines of a long listing stop at one test.
    struct Owner {
        uint64_t print;
        size_t index;  // in ids
        size_t other = 0;
    };
    std::vector<Owner> owners;
    uint64_t filter = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].empty())
            continue;
        const uint64_t print = IdPrint(ids[i].data(), ids[i].size());
        owners.push_back(Owner{print, i});
        filter |= uint64_t{1} << (print >> 58);
    }
    if (owners.empty())
        return ids;
    std::sort(owners.begin(), owners.end(), [](const Owner& a, const Owner& b) { return a.print < b.print; });
    const size_t lo = static_cast<size_t>(first);
    std::vector<unsigned char> taken(lines + 1, 0);
    ForEachUidlLine(body, 1, lines, [&](size_t number, const char* id, size_t idLength) {
        if (taken[number])
            return;  // the first id of a number wins
        taken[number] = 1;
        const uint64_t print = IdPrint(id, idLength);
        if (!(filter & (uint64_t{1} << (print >> 58))))
            return;
        auto it = std::lower_bound(owners.begin(), owners.end(), print,
                                   [](const Owner& o, uint64_t p) { return o.print < p; });
        for (; it != owners.end() && it->print == print; ++it) {
            const std::string& own = ids[it->index];
            if (lo + it->index != number && own.size() == idLength && std::memcmp(own.data(), id, idLength) == 0 &&
                (it->other == 0 || number < it->other))
                it->other = number;
        }
    });
    for (const Owner& o : owners)
        if (o.other != 0)
            ids[o.index].clear();
    return ids;
}

const char* pop3_retr(int sock, int num)
{
    if (num < 1)
        return nullptr;
    return MultiLineCommand(sock, "RETR " + std::to_string(num));
}

const char* pop3_top(int sock, int num, int lines)
{
    if (num < 1 || lines < 0)
        return nullptr;
    return MultiLineCommand(sock, "TOP " + std::to_string(num) + " " + std::to_string(lines));
}

const char* pop3_capa(int sock)
{
    return MultiLineCommand(sock, "CAPA");
}

int capa2logindelay(const char* listing)
{
    if (!IsPositive(listing))
        return 0;
    // One capability per line after the status line: "LOGIN-DELAY 900",
    // before a sign-in possibly with " USER" behind it.
    for (const char* p = std::strchr(listing, '\n'); p && *p; p = std::strchr(p, '\n')) {
        ++p;
        constexpr char kName[] = "LOGIN-DELAY ";
        if (strncasecmp(p, kName, sizeof kName - 1) != 0)
            continue;
        p += sizeof kName - 1;
        long seconds = 0;
        const char* digit = p;
        for (; *p >= '0' && *p <= '9' && seconds <= INT_MAX; ++p)
            seconds = seconds * 10 + (*p - '0');
        if (p == digit || seconds > INT_MAX)
            continue;
        return static_cast<int>(seconds);
    }
    return 0;
}

Pop3Refusal pop3_refusal(const char* reply)
{
    if (!reply || std::strncmp(reply, "-ERR", 4) != 0) {
        // A positive reply with "-ERR" further on counts as refused, for no
        // reason given.
        return reply && std::strstr(reply, "-ERR") ? Pop3Refusal::kOther : Pop3Refusal::kNone;
    }
    const char* text = reply + 4;
    while (*text == ' ')
        ++text;
    Pop3Refusal coded = Pop3Refusal::kOther;
    if (*text == '[') {
        const char* close = std::strchr(text, ']');
        const std::string code = close ? std::string(text + 1, close) : std::string();
        // Codes are hierarchical ("SYS/TEMP/DISK"); the known start decides.
        auto is = [&code](const char* name) {
            const size_t n = std::strlen(name);
            return code.size() >= n && strncasecmp(code.c_str(), name, n) == 0 &&
                   (code.size() == n || code[n] == '/');
        };
        if (is("IN-USE"))
            return Pop3Refusal::kInUse;
        if (is("LOGIN-DELAY"))
            return Pop3Refusal::kLoginDelay;
        if (is("SYS/TEMP"))
            return Pop3Refusal::kSysTemp;
        if (is("SYS/PERM"))
            return Pop3Refusal::kSysPerm;
        if (is("AUTH"))
            coded = Pop3Refusal::kAuth;
        if (close)
            text = close + 1;
    }
    // Servers that refuse a sign-in in clear say so in words, some behind
    // [AUTH] (Dovecot: "[AUTH] Plaintext authentication disallowed on
    // non-secure (SSL/TLS) connections"): the words win over that code.
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"tls", "ssl", "encrypt", "plaintext", "plain text", "plain-text", "cleartext",
                             "clear text", "clear-text"}) {
        if (lower.find(word) != std::string::npos)
            return Pop3Refusal::kTlsRequired;
    }
    return coded;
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
    return pop3_quit_send(sock) == 0 ? pop3_quit_reply(sock) : nullptr;
}

int pop3_quit_send(int sock)
{
    auto s = Find(sock);
    if (!s || !s->connected)
        return -1;
    if (!SendAll(*s, "QUIT\r\n")) {
        Fail(*s);
        return -1;
    }
    return 0;
}

const char* pop3_quit_reply(int sock)
{
    auto s = Find(sock);
    if (!s || !s->connected)
        return nullptr;
    const int wait = std::min(kQuitWaitMs, s->timeouts.readMs);
    return ReadStatus(*s, wait, Clock::now() + std::chrono::milliseconds(std::min(kQuitWaitMs, s->timeouts.replyMs)));
}

void pop3_trim(int sock)
{
    auto s = Find(sock);
    if (s && s->reply.capacity() > kMaxSpareReply)
        std::string().swap(s->reply);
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
    // A connection that never read (no inbox) has nothing worth keeping.
    if (s.use_count() == 1 && s->inbox) {  // and no command of another thread still holds it
        SpareBuffers spare;
        if (s->reply.capacity() <= kMaxSpareReply) {
            s->reply.clear();
            spare.reply.swap(s->reply);
        }
        spare.inbox = std::move(s->inbox);
        spare.inboxCap = s->inboxCap;
        // Freed outside the lock when there is no room: the smallest set
        // goes, so that the buffers of long replies stay.
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.spares.size() < kPop3MaxSpareBufferSets) {
            r.spares.push_back(std::move(spare));
        } else {
            auto size = [](const SpareBuffers& b) { return b.reply.capacity() + b.inboxCap; };
            auto smallest = std::min_element(r.spares.begin(), r.spares.end(),
                                             [&](const SpareBuffers& a, const SpareBuffers& b) { return size(a) < size(b); });
            if (size(spare) > size(*smallest))
                std::swap(spare, *smallest);
        }
    }
    return 0;
}

size_t pop3_spare_buffer_sets()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.spares.size();
}

void pop3_abort(int sock)
{
    auto s = Find(sock);
    if (!s)
        return;
    std::lock_guard<std::mutex> lock(s->fdMutex);
    s->aborted = true;
    // Wakes a wait on the socket at once; the owner's next step fails and
    // closes it. Nothing more can be sent.
    if (s->fd >= 0)
        ::shutdown(s->fd, SHUT_RDWR);
}

bool pop3_connected(int sock)
{
    auto s = Find(sock);
    return s && s->connected;
}

}  // namespace norvane
