#pragma once
// A small POP3 client (RFC 1939 over plain TCP, implicit TLS or STLS; IPv4 and
// IPv6) with the calls of the libspopc library that the mail check uses. The
// commands read and write through the connection's transport (plain socket or
// TLS channel, mail/Pop3Tls.h) and do not care which it is.
//
// A connection is an int handle from pop3_prepare. Reply texts belong to the
// handle: a returned pointer stays valid until the next call on the same
// handle or pop3_disconnect, and is never freed by the caller.
//
// Every wait is bounded: connecting, each silence while a reply is due and
// each reply as a whole have a time limit, so a silent, slow or vanished
// server ends in a null reply instead of a hang. After such a failure the
// handle is out of step with the server; it is closed and every later call
// on it returns null at once.

#include "mail/Pop3Tls.h"

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace norvane {

struct Pop3Timeouts {
    int connectMs = 30000;   // per address tried
    int readMs = 60000;      // longest silence while a reply is due
    int replyMs = 300000;    // longest time one whole reply may take
};

// Addresses of the server, filled by pop3_prepare and used by pop3_connect.
struct Pop3Address {
    struct Entry {
        sockaddr_storage addr{};
        socklen_t len = 0;
    };
    std::vector<Entry> entries;
};

// The server as it was named, filled by pop3_prepare.
struct Pop3HostEntry {
    std::string name;
    uint16_t port = 0;
};

// How a connection is protected. The certificate must be valid for the
// server name given to pop3_prepare.
struct Pop3TlsOptions {
    Pop3Security security = Pop3Security::kPlain;  // kTls: pop3_connect handshakes first
    std::string caFile;                            // trusted besides the system store; may be empty
};

inline constexpr int kPop3DefaultPort = 110;
inline constexpr int kPop3sDefaultPort = 995;

// Replies to multi-line commands are kept up to this size; the rest is read
// and dropped so that the connection stays in step.
inline constexpr size_t kPop3MaxKeptReply = 64u * 1024u * 1024u;

// Nothing to set up on this platform; kept for the callers' order of calls.
void libspopc_init();

// Resolves `servername` (port 0 means 110) and opens a socket for it.
// Returns a handle, or -1 when the name does not resolve or no socket can be
// made.
int pop3_prepare(const char* servername, int port, Pop3Address* addr, Pop3HostEntry* host,
                 const Pop3Timeouts& timeouts = {}, const Pop3TlsOptions& tls = {});

// Connects to the first address that answers and reads the greeting; with
// implicit TLS the handshake comes first, bounded by the read and reply
// time-outs. Returns the greeting line (without its line end; may be empty)
// or null (pop3_tls_error tells a TLS failure).
const char* pop3_connect(int sock, const Pop3Address* addr);

// STLS (RFC 2595) on a plain connection after its greeting: CAPA must list
// STLS, then the handshake runs. 0 when the connection is protected; -1
// otherwise (pop3_tls_error tells why). After kNoStls the plain connection
// is still open and nothing but CAPA was sent.
int pop3_stls(int sock);

// Why the last handshake or STLS on the handle failed (kNone when none did),
// with a detail for the log.
Pop3TlsError pop3_tls_error(int sock, std::string* detail = nullptr);

// USER and PASS: the reply line or null. A name or password holding CR or LF
// is not sent (it would smuggle in another command): null.
const char* pop3_user(int sock, const char* name);
const char* pop3_pass(int sock, const char* pw);

// STAT: the reply line or null.
const char* pop3_stat(int sock);

// The message count of a STAT reply; -1 for a null, refused or malformed reply.
int stat2num(const char* resp);

// UIDL for all messages (num 0: the listing, status line first, line ends as
// received) or for message num (one line). Null when no complete reply came.
const char* pop3_uidl(int sock, int num);

// Unique ids by message number from a UIDL listing: element 0 holds the
// highest message number n listed (decimal), elements 1..n the ids, empty
// where the listing names none. A null or refused listing gives {"0"}.
// Lines without a valid number are skipped; the first id of a number wins;
// numbers above the listing's line count are ignored (they cannot be real
// and would only make the array huge).
std::vector<std::string> uidl2array(const char* listing);

// The ids uidl2array gives for message numbers first..last, element k for
// number first + k (empty where it gives none), without building the whole
// array: a check wants ten ids of a listing that may name thousands. Empty
// when last < first or first < 1.
std::vector<std::string> uidl2range(const char* listing, int first, int last);

// CAPA (RFC 2449): the listing, status line first, or null when no complete
// reply came; a server without CAPA answers with a refusal.
const char* pop3_capa(int sock);

// The seconds of a "LOGIN-DELAY n" line in a positive CAPA listing, 0 when
// it lists none (or for a null or refused listing).
int capa2logindelay(const char* listing);

// TOP (RFC 1939): the status line, then the message's header, the blank line
// and at most `lines` lines of its body, read like RETR. A server without TOP
// refuses it; the connection stays in step then.
const char* pop3_top(int sock, int num, int lines);

// Why a server refused a command, from an RFC 2449 / RFC 3206 response code
// in brackets after "-ERR", or else from a text that names TLS.
enum class Pop3Refusal {
    kNone = 0,     // not a refusal (or no reply at all)
    kOther,        // refused, no code and nothing that tells why
    kAuth,         // [AUTH]: the credentials
    kInUse,        // [IN-USE]: another session holds the mailbox
    kLoginDelay,   // [LOGIN-DELAY]: signed in again too soon
    kSysTemp,      // [SYS/TEMP]: a passing fault of the server
    kSysPerm,      // [SYS/PERM]: a lasting fault of the server or account
    kTlsRequired,  // a text that wants TLS before a sign-in in clear
};
Pop3Refusal pop3_refusal(const char* reply);

// The same, except that an id the listing gives to more than one message
// is left empty: it tells those messages apart from nothing (servers that
// derive ids from the content give equal mails equal ids).
std::vector<std::string> uidl2uniquerange(const char* listing, int first, int last);

// RETR: the status line, then the message with dot-stuffing undone and
// without the terminating "." line. Null when the reply did not end with its
// terminating line (a closed or silent connection), never a shorter message.
const char* pop3_retr(int sock, int num);

// The message text of a RETR reply (after the status line), or null when the
// reply is null or not positive.
const char* retr2msg(const char* resp);

// Sends QUIT and waits briefly for the reply, which callers ignore.
const char* pop3_quit(int sock);

// The same in two steps, so that other work can overlap the server's
// logging out: pop3_quit_send sends QUIT (0, or -1 when it cannot), and
// pop3_quit_reply waits as briefly as pop3_quit for the reply.
int pop3_quit_send(int sock);
const char* pop3_quit_reply(int sock);

// Lets go of the reply buffer once it has grown past what a connection
// keeps between checks (after a long message); the connection stays open
// and the last reply's text is gone.
void pop3_trim(int sock);

// Closes the connection and forgets the handle. 0, or -1 for an unknown handle.
// Its buffers are kept for a later pop3_prepare: as many sets as connections
// were open at once (accounts checking together), up to this many.
int pop3_disconnect(int sock, Pop3HostEntry* host);
inline constexpr size_t kPop3MaxSpareBufferSets = 4;
// Sets of buffers that closed connections left for the next ones.
size_t pop3_spare_buffer_sets();

// From any thread: ends the connection's exchange at once. A call waiting on
// the server returns null, nothing more is sent, and the owner closes the
// handle as after any failure. Does nothing for an unknown handle.
void pop3_abort(int sock);

// True while the handle's connection is open and in step with the server.
bool pop3_connected(int sock);

}  // namespace norvane
