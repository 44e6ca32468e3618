/*
 * Turns raw server bytes into classified IMAP responses and picks values out of their text.
 * ImapResponseReader::Feed splits the stream at line ends and collects announced literals, bounded
 * by the reader's limits. EndLine then joins a response's lines, replacing each literal with a NUL
 * in the text, and queues the result after Classify has filled its status, response code, number
 * and keyword. ImapTokenizer walks that text, mapping each NUL back to the next literal in order.
 * ParseImapFetch, ParseImapSearch and ParseImapCapabilities build on the tokenizer or on the
 * classified fields.
 */
#include "mail/ImapResponse.h"

#include <algorithm>
#include <cstring>

namespace norvane {

namespace {

// Literals larger than this are taken for a broken stream, not a mail: no
// server announces terabytes, and the count must not overflow.
constexpr uint64_t kMaxLiteralSize = uint64_t{1} << 40;

// ASCII only, independent of the locale, so protocol keywords compare the same everywhere.
char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperWord(const std::string& s)
{
    std::string out(s);
    for (char& c : out)
        c = Upper(c);
    return out;
}

// An empty string is not a number.
bool IsDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The word starting at `pos` (up to a blank or the end) and the position
// after it and its blank.
std::string Word(const std::string& text, size_t& pos)
{
    const size_t end = std::min(text.find(' ', pos), text.size());
    std::string word = text.substr(pos, end - pos);
    // Example: in "3 EXISTS" from 0, the word is "3" and pos moves to 2; with no blank left, pos
    // stops at the end, so later calls return empty words.
    pos = end < text.size() ? end + 1 : end;
    return word;
}

// Fills the status, code, number and keyword of a response from its text.
void Classify(ImapResponse& r)
{
    if (r.kind == ImapResponse::Kind::kContinuation)
        return;
    size_t pos = 0;
    std::string first = Word(r.text, pos);
    uint32_t n = 0;
    // "* 3 EXISTS" gives number 3 and keyword EXISTS; a numbered response never gets a status or a
    // response code.
    if (r.kind == ImapResponse::Kind::kUntagged && ParseImapNumber(first, n)) {
        r.hasNumber = true;
        r.number = n;
        r.keyword = UpperWord(Word(r.text, pos));
        return;
    }
    r.keyword = UpperWord(first);
    // Only these five keywords are statuses; "* CAPABILITY ..." or "* SEARCH ..." keep just their
    // keyword.
    if (r.keyword == "OK" || r.keyword == "NO" || r.keyword == "BAD" || r.keyword == "PREAUTH" ||
        r.keyword == "BYE") {
        r.status = r.keyword;
        // Example: "OK [UIDVALIDITY 42] done" gives code UIDVALIDITY and codeArg "42";
        // "[READ-ONLY]" gives an empty codeArg; a '[' with no ']' leaves the code empty.
        if (pos < r.text.size() && r.text[pos] == '[') {
            const size_t close = r.text.find(']', pos);
            if (close != std::string::npos) {
                const std::string inside = r.text.substr(pos + 1, close - pos - 1);
                const size_t blank = inside.find(' ');
                r.code = UpperWord(inside.substr(0, blank));
                r.codeArg = blank == std::string::npos ? std::string() : inside.substr(blank + 1);
            }
        }
    }
}

bool IsTagChar(char c)
{
    // astring-char without '+' (RFC 3501 tag), as printable ASCII.
    return c > ' ' && c < 0x7f && c != '(' && c != ')' && c != '{' && c != '%' && c != '*' && c != '"' &&
           c != '\\' && c != '+';
}

}  // namespace

bool ParseImapNumber(const std::string& digits, uint32_t& out)
{
    // At most 10 digits keeps the uint64_t sum far from overflow, so only the 32-bit bound is left
    // to check.
    if (!IsDigits(digits) || digits.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : digits)
        v = v * 10 + static_cast<uint64_t>(c - '0');
    // Example: "4294967296" has 10 digits but passes UINT32_MAX and is refused; leading zeros are
    // accepted.
    if (v > UINT32_MAX)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

ImapResponseReader::ImapResponseReader(size_t maxLine, size_t maxLiteral, size_t maxKept)
    : m_maxLine(maxLine), m_maxLiteral(maxLiteral), m_maxKept(maxKept)
{
}

bool ImapResponseReader::Fail(const char* reason)
{
    // The first reason is kept. The partial line and response are dropped, but responses already
    // queued stay available to Next.
    if (!m_failed)
        m_reason = reason;
    m_failed = true;
    m_line.clear();
    m_cur = ImapResponse();
    return false;
}

bool ImapResponseReader::Feed(const char* data, size_t size)
{
    size_t i = 0;
    while (i < size && !m_failed) {
        if (m_inLiteral) {
            // Literal octets are consumed by count, not by line, so CR, LF and NUL inside a
            // literal are ordinary data.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(m_literalLeft, size - i));
            ImapLiteral& lit = m_cur.literals.back();
            // Neither subtraction can underflow: keep never exceeds room, so the literal's data
            // stays within m_maxLiteral and m_kept within m_maxKept.
            const size_t room = std::min(m_maxLiteral - lit.data.size(), m_maxKept - m_kept);
            const size_t keep = std::min(take, room);
            lit.data.append(data + i, keep);
            m_kept += keep;
            // Example: with a 128 KiB literal limit and a 200 KiB literal, 128 KiB are kept, cut
            // is set, and the other 72 KiB are read and dropped.
            if (keep < take)
                lit.cut = true;
            m_literalLeft -= take;
            i += take;
            if (m_literalLeft == 0)
                m_inLiteral = false;
            continue;
        }
        const char* lf = static_cast<const char*>(std::memchr(data + i, '\n', size - i));
        const size_t end = lf ? static_cast<size_t>(lf - data) : size;
        // m_cur.text holds the earlier lines of a response with literals, so this bound covers the
        // whole response text, not just one line.
        if (m_line.size() + m_cur.text.size() + (end - i) > m_maxLine)
            return Fail("response line too long");
        m_line.append(data + i, end - i);
        // Without a line feed the bytes wait in m_line for the next Feed.
        i = lf ? end + 1 : end;
        if (lf && !EndLine())
            return false;
    }
    return !m_failed;
}

bool ImapResponseReader::EndLine()
{
    if (!m_line.empty() && m_line.back() == '\r')
        m_line.pop_back();
    // NUL marks a literal's place in the text, so a NUL sent in a line would be mistaken for one.
    if (m_line.find('\0') != std::string::npos)
        return Fail("NUL in a response line");
    // A literal announced at the line end: {n} or {n+}.
    if (!m_line.empty() && m_line.back() == '}') {
        const size_t open = m_line.rfind('{');
        if (open != std::string::npos) {
            // "{12}" and "{12+}" both give "12"; anything that is not all digits ends the line as
            // ordinary text.
            std::string digits = m_line.substr(open + 1, m_line.size() - open - 2);
            if (!digits.empty() && digits.back() == '+')
                digits.pop_back();
            if (IsDigits(digits)) {
                // 13 digits stay below 10^13, which fits the sum; the 2^40 bound then refuses the
                // rest.
                if (digits.size() > 13)
                    return Fail("literal too large");
                uint64_t n = 0;
                for (char c : digits)
                    n = n * 10 + static_cast<uint64_t>(c - '0');
                if (n > kMaxLiteralSize)
                    return Fail("literal too large");
                // The text before the brace, plus one NUL standing for the literal; the response
                // goes on with the line after the literal.
                m_cur.text += m_line.substr(0, open);
                m_cur.text += '\0';
                m_line.clear();
                ImapLiteral lit;
                lit.size = n;
                m_cur.literals.push_back(std::move(lit));
                m_literalLeft = n;
                // A zero-length literal has no octets, so the next bytes are read at once as the
                // continuation line.
                m_inLiteral = n > 0;
                return true;
            }
        }
    }
    m_cur.text += m_line;
    m_line.clear();
    std::string full;
    full.swap(m_cur.text);
    ImapResponse r;
    r.literals.swap(m_cur.literals);
    m_cur = ImapResponse();
    m_kept = 0;
    // Every literal adds a NUL to the text, so an empty text here means a bare CRLF.
    if (full.empty() && r.literals.empty())
        return true;  // a stray blank line says nothing
    // "+ Ready" gives "Ready"; a lone "+" gives an empty text.
    if (full[0] == '+') {
        r.kind = ImapResponse::Kind::kContinuation;
        r.text = full.substr(full.size() > 1 && full[1] == ' ' ? 2 : 1);
    } else if (full.compare(0, 2, "* ") == 0) {
        r.kind = ImapResponse::Kind::kUntagged;
        r.text = full.substr(2);
    } else {
        const size_t blank = full.find(' ');
        r.tag = full.substr(0, blank);
        // A malformed tag means the stream is out of step, so the whole reader fails rather than
        // dropping one line.
        if (r.tag.empty() || !std::all_of(r.tag.begin(), r.tag.end(), IsTagChar))
            return Fail("malformed response line");
        r.kind = ImapResponse::Kind::kTagged;
        r.text = blank == std::string::npos ? std::string() : full.substr(blank + 1);
    }
    Classify(r);
    m_ready.push_back(std::move(r));
    return true;
}

bool ImapResponseReader::Next(ImapResponse& out)
{
    if (m_ready.empty())
        return false;
    out = std::move(m_ready.front());
    m_ready.pop_front();
    return true;
}

ImapToken ImapTokenizer::Next()
{
    ImapToken t;
    while (m_pos < m_text.size() && m_text[m_pos] == ' ')
        ++m_pos;
    // The type stays kEnd, and every later call returns kEnd again.
    if (m_pos >= m_text.size())
        return t;
    const char c = m_text[m_pos];
    if (c == '(' || c == ')') {
        ++m_pos;
        t.type = c == '(' ? ImapToken::Type::kOpen : ImapToken::Type::kClose;
        return t;
    }
    // Literal indexes count NULs in text order, matching the order EndLine pushed the literals.
    if (c == '\0') {
        ++m_pos;
        t.type = ImapToken::Type::kString;
        t.literal = m_literals++;
        return t;
    }
    if (c == '"') {
        for (size_t i = m_pos + 1; i < m_text.size(); ++i) {
            char d = m_text[i];
            // A backslash takes the next character as it is; one at the very end falls through and
            // is kept literally.
            if (d == '\\' && i + 1 < m_text.size()) {
                t.text += m_text[++i];
            } else if (d == '"') {
                m_pos = i + 1;
                t.type = ImapToken::Type::kString;
                return t;
            } else if (d == '\0') {
                break;  // a literal cannot sit inside a quoted string
            } else {
                t.text += d;
            }
        }
        // An unterminated string jumps to the end, so the caller sees kBad and then only kEnd.
        m_pos = m_text.size();
        t.type = ImapToken::Type::kBad;
        return t;
    }
    // An atom, with its bracketed section and angle part taken whole
    // ("BODY[HEADER.FIELDS (DATE)]<0>").
    size_t i = m_pos;
    while (i < m_text.size()) {
        const char d = m_text[i];
        if (d == '[') {
            const size_t close = m_text.find(']', i);
            // Section brackets may hold blanks and parentheses, so they are jumped over whole; a
            // ']' missing, or one that only comes after a literal, makes the token bad.
            if (close == std::string::npos || m_text.find('\0', i) < close) {
                t.type = ImapToken::Type::kBad;
                m_pos = m_text.size();
                return t;
            }
            i = close + 1;
            continue;
        }
        if (d == ' ' || d == '(' || d == ')' || d == '"' || d == '\0')
            break;
        ++i;
    }
    t.text = m_text.substr(m_pos, i - m_pos);
    m_pos = i;
    // Up to 19 digits always fit uint64_t; a longer run of digits stays an atom.
    if (IsDigits(t.text) && t.text.size() <= 19) {
        t.type = ImapToken::Type::kNumber;
        for (char d : t.text)
            t.number = t.number * 10 + static_cast<uint64_t>(d - '0');
    } else if (UpperWord(t.text) == "NIL") {
        t.type = ImapToken::Type::kNil;
    } else {
        t.type = ImapToken::Type::kAtom;
    }
    return t;
}

namespace {

// Skips one value whose first token is `t` (a list is skipped whole).
bool SkipValue(ImapTokenizer& tok, const ImapToken& t)
{
    // A value cannot start with ')' or the end of the text. An atom, number, string or NIL is one
    // token, so only lists need depth counting.
    if (t.type == ImapToken::Type::kEnd || t.type == ImapToken::Type::kBad || t.type == ImapToken::Type::kClose)
        return false;
    if (t.type != ImapToken::Type::kOpen)
        return true;
    size_t depth = 1;
    while (depth > 0) {
        const ImapToken n = tok.Next();
        if (n.type == ImapToken::Type::kEnd || n.type == ImapToken::Type::kBad)
            return false;
        if (n.type == ImapToken::Type::kOpen)
            ++depth;
        else if (n.type == ImapToken::Type::kClose)
            --depth;
    }
    return true;
}

bool TakeString(const ImapResponse& r, const ImapToken& t, ImapLiteral& out)
{
    if (t.type == ImapToken::Type::kNil) {
        out = ImapLiteral();
        return true;
    }
    if (t.type != ImapToken::Type::kString)
        return false;
    // A literal index past the response's literals refuses the value instead of reading out of
    // range.
    if (t.literal >= 0) {
        if (static_cast<size_t>(t.literal) >= r.literals.size())
            return false;
        out = r.literals[static_cast<size_t>(t.literal)];
    } else {
        out = ImapLiteral();
        out.data = t.text;
        out.size = t.text.size();
    }
    return true;
}

}  // namespace

bool ParseImapFetch(const ImapResponse& r, ImapFetch& out)
{
    out = ImapFetch();
    if (r.kind != ImapResponse::Kind::kUntagged || !r.hasNumber || r.keyword != "FETCH")
        return false;
    out.seq = r.number;
    ImapTokenizer tok(r.text);
    // Classify has already matched the number and FETCH, so these two tokens are skipped
    // unchecked.
    tok.Next();  // the number
    tok.Next();  // FETCH
    if (tok.Next().type != ImapToken::Type::kOpen)
        return false;
    for (;;) {
        const ImapToken name = tok.Next();
        // Input that ends before ')' yields kEnd here, which is not an atom and fails the parse.
        if (name.type == ImapToken::Type::kClose)
            return true;
        if (name.type != ImapToken::Type::kAtom)
            return false;
        const std::string item = UpperWord(name.text);
        const ImapToken value = tok.Next();
        if (item == "UID") {
            // A UID must fit 32 bits; a missing or non-numeric value refuses the whole response.
            if (value.type != ImapToken::Type::kNumber || value.number > UINT32_MAX)
                return false;
            out.uid = static_cast<uint32_t>(value.number);
        } else if (item == "FLAGS") {
            if (value.type != ImapToken::Type::kOpen)
                return false;
            out.hasFlags = true;
            // Only a flat list of atoms is taken: a nested list, a string or the end of the text
            // fails.
            for (ImapToken f = tok.Next(); f.type != ImapToken::Type::kClose; f = tok.Next()) {
                if (f.type != ImapToken::Type::kAtom)
                    return false;
                out.flags.push_back(f.text);
            }
        } else if (item == "BODY[HEADER]") {
            if (!TakeString(r, value, out.header))
                return false;
            out.hasHeader = true;
        } else if (item == "BODY[TEXT]" || item == "BODY[TEXT]<0>") {
            if (!TakeString(r, value, out.text))
                return false;
            out.hasText = true;
        } else if (!SkipValue(tok, value)) {
            return false;
        }
    }
}

bool ParseImapSearch(const ImapResponse& r, std::vector<uint32_t>& out)
{
    out.clear();
    if (r.kind != ImapResponse::Kind::kUntagged || r.hasNumber || r.keyword != "SEARCH")
        return false;
    ImapTokenizer tok(r.text);
    tok.Next();  // SEARCH
    // "* SEARCH" with no numbers yields true and an empty list; any other token, a parenthesis for
    // one, refuses the response.
    for (ImapToken t = tok.Next(); t.type != ImapToken::Type::kEnd; t = tok.Next()) {
        if (t.type != ImapToken::Type::kNumber || t.number > UINT32_MAX)
            return false;
        out.push_back(static_cast<uint32_t>(t.number));
    }
    return true;
}

bool ParseImapCapabilities(const ImapResponse& r, std::vector<std::string>& out)
{
    out.clear();
    std::string list;
    // The list comes either from "* CAPABILITY ..." or from a [CAPABILITY ...] code, which
    // Classify only sets on status responses.
    if (r.kind == ImapResponse::Kind::kUntagged && !r.hasNumber && r.keyword == "CAPABILITY") {
        size_t pos = 0;
        Word(r.text, pos);
        list = r.text.substr(pos);
    } else if (r.code == "CAPABILITY") {
        list = r.codeArg;
    } else {
        return false;
    }
    size_t pos = 0;
    // Repeated blanks give empty words, which are dropped.
    while (pos < list.size()) {
        std::string w = Word(list, pos);
        if (!w.empty())
            out.push_back(UpperWord(w));
    }
    return true;
}

}  // namespace norvane
