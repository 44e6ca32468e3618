#pragma once
// Reading IMAP4rev1 server responses (RFC 3501) without sockets: bytes go in
// as they arrive, whole responses come out. A response is one line, or
// several when it carries literals ({n} at a line end, then n octets).
//
// Everything is bounded: a line longer than the line limit, or a response
// whose lines together pass it, fails the reader (the connection must be
// dropped); a literal is kept up to the literal limit and the rest of it is
// read and dropped, never held whole.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace norvane {

struct ImapLiteral {
    std::string data;  // the octets kept (at most the literal limit)
    uint64_t size = 0; // the size the server announced
    bool cut = false;  // data holds fewer octets than announced
};

struct ImapResponse {
    enum class Kind { kUntagged, kTagged, kContinuation };
    Kind kind = Kind::kUntagged;
    std::string tag;    // tagged responses only
    // The text after "* ", the tag or "+ ". Each literal is replaced by one
    // NUL byte (lines cannot hold NUL); literals[k] is the k-th of them.
    std::string text;
    std::vector<ImapLiteral> literals;

    // Status responses: "OK", "NO", "BAD", "PREAUTH", "BYE" (upper case);
    // empty for other responses.
    std::string status;
    // The response code in brackets after a status, its atom upper-cased
    // ("UIDVALIDITY", "CAPABILITY") and the rest inside the brackets.
    std::string code;
    std::string codeArg;
    // "* n KEYWORD ...": the number and the keyword upper-cased ("EXISTS",
    // "EXPUNGE", "FETCH"); for "* KEYWORD ..." only the keyword
    // ("CAPABILITY", "SEARCH", "FLAGS").
    bool hasNumber = false;
    uint32_t number = 0;
    std::string keyword;
};

class ImapResponseReader {
public:
    static constexpr size_t kDefaultMaxLine = 64 * 1024;
    static constexpr size_t kDefaultMaxLiteral = 128 * 1024;
    // All literals of one response together keep at most this much.
    static constexpr size_t kDefaultMaxKept = 4 * 1024 * 1024;

    explicit ImapResponseReader(size_t maxLine = kDefaultMaxLine, size_t maxLiteral = kDefaultMaxLiteral,
                                size_t maxKept = kDefaultMaxKept);

    // Takes the bytes; complete responses queue up for Next. False once the
    // stream broke a bound or the grammar of a response line (then and
    // afterwards: the connection cannot be trusted to be in step).
    bool Feed(const char* data, size_t size);
    bool Next(ImapResponse& out);
    bool Failed() const { return m_failed; }
    const std::string& FailReason() const { return m_reason; }
    // True while a response has begun but not ended.
    bool MidResponse() const { return m_inLiteral || !m_line.empty() || !m_cur.text.empty(); }

private:
    bool EndLine();
    bool Fail(const char* reason);

    size_t m_maxLine;
    size_t m_maxLiteral;
    size_t m_maxKept;
    std::string m_line;      // the line being read, without its end
    ImapResponse m_cur;      // text so far of a response with literals
    size_t m_kept = 0;       // literal bytes kept for m_cur
    bool m_inLiteral = false;
    uint64_t m_literalLeft = 0;
    std::deque<ImapResponse> m_ready;
    bool m_failed = false;
    std::string m_reason;
};

// A value of a response's text.
struct ImapToken {
    enum class Type { kEnd, kAtom, kNumber, kString, kNil, kOpen, kClose, kBad };
    Type type = Type::kEnd;
    std::string text;        // atom (as sent), string contents, number digits
    uint64_t number = 0;     // kNumber
    int literal = -1;        // the literal's index when a string came as one
};

// Walks the values of a response's text: atoms (with brackets and angle
// parts, as "BODY[HEADER]" or "BODY[TEXT]<0>"), numbers, quoted strings,
// literals, NIL and parentheses.
class ImapTokenizer {
public:
    explicit ImapTokenizer(const std::string& text) : m_text(text) {}
    ImapToken Next();

private:
    const std::string& m_text;
    size_t m_pos = 0;
    int m_literals = 0;
};

// The parts of one FETCH response this client asks for.
struct ImapFetch {
    uint32_t seq = 0;
    uint32_t uid = 0;  // 0 when the response carries none
    bool hasHeader = false;
    bool hasText = false;
    ImapLiteral header;  // BODY[HEADER]
    ImapLiteral text;    // BODY[TEXT]<0>
    bool hasFlags = false;
    std::vector<std::string> flags;
};

// False when the response is not a well-formed "* n FETCH (...)".
bool ParseImapFetch(const ImapResponse& response, ImapFetch& out);

// The numbers of "* SEARCH n n n"; false when it is not one.
bool ParseImapSearch(const ImapResponse& response, std::vector<uint32_t>& out);

// The capability names (upper-cased) of "* CAPABILITY ..." or of a
// [CAPABILITY ...] response code; false when the response has neither.
bool ParseImapCapabilities(const ImapResponse& response, std::vector<std::string>& out);

// A 32-bit unsigned number (1..2^32-1 as IMAP's nz-number, 0 allowed here)
// from decimal digits only; false on anything else or overflow.
bool ParseImapNumber(const std::string& digits, uint32_t& out);

}  // namespace norvane
