#include "mail/MimeMessage.h"

#include <mimetic/parser/itparser.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvane {

namespace {

bool IsNewline(char c)
{
    return c == '\r' || c == '\n';
}

// The first CR or LF of [p, p + n), or p + n.
const char* FindNewline(const char* p, size_t n)
{
    const char* end = p + n;
#if defined(__SSE2__)
    // Sixteen bytes at a time: most lines of a mail are long.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end && !IsNewline(*p))
        ++p;
    return p;
}

}  // namespace

// mimetic's own input-iterator parser over the raw text in memory: headers,
// structure and boundaries stay mimetic's; only its body loop is replaced,
// because it copies the text a byte at a time.
class RangeParser : public mimetic::IteratorParser<const char*, std::input_iterator_tag> {
public:
    explicit RangeParser(MimeMessage& message)
        : mimetic::IteratorParser<const char*, std::input_iterator_tag>(message.m_root), m_message(message)
    {
    }

protected:
    void copy_until_boundary(mimetic::ParsingElem pe) override
    {
        CopyUntilBoundary(pe);
        // Every part that is no multipart and no attached message has its
        // body read here. Nesting needs a header per level, so the text's
        // size bounds it well enough; empty parts cost a boundary line each.
        if (pe == peBody && ++m_parts >= MimeMessage::kMaxParts) {
            m_bit = m_eit;
            m_lastBoundary = NoBoundary;
        }
    }

private:
    // mimetic's loop, step for step: lines collect in a block of 4096 bytes;
    // a full block hands over its complete lines, or the one long line it
    // holds. A boundary is looked for where a line begins in the block (so,
    // after a long line was handed over, at that point inside it), and the
    // newline before a boundary is dropped only while it is still in the
    // block. Everything handed over is one stretch of the raw text, so the
    // block is kept as offsets into it and the stretch passed on once.
    void CopyUntilBoundary(mimetic::ParsingElem pe)
    {
        constexpr size_t kFull = 4096 - 3;
        const char* p = m_bit;
        const char* const end = m_eit;
        const char* const start = p;
        const char* block = p;  // where the block begins in the raw text
        size_t used = 0;        // bytes in the block
        size_t lineStart = 0;   // offset of the current line in the block
        while (p != end) {
            if (used >= kFull) {
                size_t handed = lineStart == 0 ? used : lineStart;
                block += handed;
                used -= handed;
                lineStart = 0;
            }
            const char c = *p;
            if (!IsNewline(c)) {
                const char* stop = FindNewline(p, std::min(kFull - used, static_cast<size_t>(end - p)));
                used += static_cast<size_t>(stop - p);
                p = stop;
                continue;
            }
            size_t newline = 1;
            ++p;
            if (p != end && *p == (c == '\r' ? '\n' : '\r')) {
                ++p;
                newline = 2;
            }
            if (lineStart + 1 < used && block[lineStart] == '-' && block[lineStart + 1] == '-' &&
                isBoundary(std::string(block + lineStart, used - lineStart))) {
                if (lineStart >= 2 && isnl(block[lineStart - 1], block[lineStart - 2]))
                    lineStart -= 2;
                else if (lineStart >= 1 && IsNewline(block[lineStart - 1]))
                    --lineStart;
                Emit(pe, start, block + lineStart);
                m_bit = p;
                return;
            }
            used += newline;
            lineStart = used;
        }
        Emit(pe, start, block + used);
        m_bit = end;
    }

    void Emit(mimetic::ParsingElem pe, const char* from, const char* to)
    {
        mimetic::MimeEntity* entity = m_entityStack.top();
        const size_t n = static_cast<size_t>(to - from);
        switch (pe) {
        case pePreamble:
            entity->body().preamble().append(from, n);
            break;
        case peEpilogue:
            entity->body().epilogue().append(from, n);
            break;
        case peBody: {
            auto [it, added] = m_message.m_bodies.try_emplace(entity, from, n);
            if (!added) {
                entity->body().append(it->second);
                it->second = std::string_view(from, n);
            }
            break;
        }
        default:
            break;
        }
    }

    MimeMessage& m_message;
    size_t m_parts = 0;
};

MimeMessage::MimeMessage(std::string_view raw)
{
    RangeParser parser(*this);
    parser.run(raw.data(), raw.data() + raw.size());
}

std::string_view MimeMessage::Body(mimetic::MimeEntity& entity)
{
    auto it = m_bodies.find(&entity);
    if (it == m_bodies.end())
        return entity.body();
    if (entity.body().empty())
        return it->second;
    entity.body().append(it->second);
    m_bodies.erase(it);
    return entity.body();
}

namespace {

// Copies the bytes from `p` up to the first blank, control byte or "=".
// The output never runs ahead of the input, so a whole block may be stored
// before its end is known.
void CopyPlainRun(const unsigned char*& p, const unsigned char* end, char*& o)
{
#if defined(__SSE2__)
    const __m128i eq = _mm_set1_epi8('=');
    const __m128i space = _mm_set1_epi8(' ');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        // v <= ' ' unsigned: the minimum of the two is v.
        __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, eq), _mm_cmpeq_epi8(_mm_min_epu8(v, space), v));
        int mask = _mm_movemask_epi8(stop);
        if (mask != 0) {
            const int n = __builtin_ctz(static_cast<unsigned>(mask));
            p += n;
            o += n;
            return;
        }
        p += 16;
        o += 16;
    }
#endif
    while (p != end && *p > ' ' && *p != '=')
        *o++ = static_cast<char>(*p++);
}

}  // namespace

void DecodeQuotedPrintable(std::string_view in, std::string& out)
{
    // mimetic's decoder, state for state, with runs of plain bytes copied at
    // once. What it holds back (blanks, "=", "=" and blanks, "=" and one hex
    // digit) is always the stretch of input just read, kept as offsets.
    enum State { WaitingChar, Blank, AfterEq, FirstHex, SecondHex, Newline };
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    auto newline = [](unsigned char c) { return c == '\r' || c == '\n'; };
    auto hexValue = [](unsigned char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };

    // Never longer than the input.
    out.resize(in.size());
    char* o = out.data();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
    const unsigned char* const end = p + in.size();
    State state = WaitingChar;
    const unsigned char* held = p;
    size_t heldLen = 0;
    unsigned char firstNewline = 0;
    auto flushHeld = [&] {
        std::memcpy(o, held, heldLen);
        o += heldLen;
        heldLen = 0;
    };

    while (p != end) {
        const unsigned char c = *p;
        switch (state) {
        case WaitingChar:
            if (c == '=' && end - p >= 3) {
                // The two usual cases whole: an escape and a soft line break.
                const int high = hexValue(p[1]);
                const int low = hexValue(p[2]);
                if (high >= 0 && low >= 0) {
                    *o++ = static_cast<char>(high << 4 | low);
                    p += 3;
                    break;
                }
                if (p[1] == '\r' && p[2] == '\n') {
                    p += 3;
                    break;
                }
            }
            if (c > ' ' && c != '=') {
                CopyPlainRun(p, end, o);
            } else if (blank(c) && end - p >= 2 && !blank(p[1]) && !newline(p[1])) {
                *o++ = static_cast<char>(c);  // one blank inside a line
                ++p;
            } else if (blank(c)) {
                state = Blank;
                held = p++;
                heldLen = 1;
            } else if (newline(c)) {
                state = Newline;
                firstNewline = c;
                ++p;
            } else if (c == '=') {
                state = AfterEq;
                held = p++;
                heldLen = 1;
            } else {
                ++p;  // other control characters are dropped
            }
            break;
        case Blank:
            if (blank(c)) {
                ++heldLen;
                ++p;
            } else if (newline(c)) {
                // Trailing blanks go, and with them this newline byte.
                heldLen = 0;
                state = WaitingChar;
                ++p;
            } else {
                flushHeld();
                state = WaitingChar;
            }
            break;
        case AfterEq:
            if (blank(c)) {
                ++heldLen;
                ++p;
            } else if (newline(c)) {
                state = Newline;
                firstNewline = c;
                ++p;
            } else if (heldLen > 1) {
                flushHeld();
                state = WaitingChar;
            } else {
                state = FirstHex;
            }
            break;
        case FirstHex:
            if (hexValue(c) < 0) {
                flushHeld();
                *o++ = static_cast<char>(c);
                state = WaitingChar;
            } else {
                ++heldLen;
                state = SecondHex;
            }
            ++p;
            break;
        case SecondHex:
            if (hexValue(c) < 0) {
                flushHeld();
                *o++ = static_cast<char>(c);
            } else {
                *o++ = static_cast<char>(hexValue(held[1]) << 4 | hexValue(c));
                heldLen = 0;
            }
            state = WaitingChar;
            ++p;
            break;
        case Newline: {
            // A newline after "=" (and blanks) is a soft break.
            if (heldLen == 0 || held[0] != '=')
                *o++ = '\n';
            heldLen = 0;
            state = WaitingChar;
            const bool pair = c == (firstNewline == '\r' ? '\n' : '\r');
            firstNewline = 0;
            if (pair)
                ++p;
            break;
        }
        }
    }
    if (heldLen) {
        *o++ = '=';
        if (heldLen > 1 && held[1] != ' ')
            *o++ = static_cast<char>(held[1]);
    } else if (firstNewline) {
        *o++ = '\n';
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

namespace {

// mimetic's decoding table: the alphabet's values, its pad marker for "=",
// and no value (skipped) for everything else, except that mimetic reads one
// entry past its 124-entry table for "|", where the library holds 0.
constexpr unsigned char kSkip = 0xFF;
constexpr unsigned char kPad = 100;

struct Base64Table {
    unsigned char value[256];
    constexpr Base64Table() : value()
    {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (unsigned char& v : value)
            v = kSkip;
        for (unsigned char i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(alphabet[i])] = i;
        value[static_cast<unsigned char>('=')] = kPad;
        value[static_cast<unsigned char>('|')] = 0;
    }
};

constexpr Base64Table kBase64;

}  // namespace

void DecodeBase64(std::string_view in, std::string& out)
{
    // mimetic's decoder: four values make a group; its first two give a
    // byte, and the third and fourth each one more unless they are the pad
    // marker (a pad in the first two places is arithmetic like any value).
    // A short last group is completed with pads, one value alone is dropped.
    auto put = [](const unsigned char* ch, char*& o) {
        *o++ = static_cast<char>(ch[0] << 2 | ((ch[1] >> 4) & 0x3));
        if (ch[2] == kPad)
            return;
        *o++ = static_cast<char>(ch[1] << 4 | ((ch[2] >> 2) & 0xF));
        if (ch[3] == kPad)
            return;
        *o++ = static_cast<char>(ch[2] << 6 | ch[3]);
    };

    // A group of four gives at most three bytes; a short last group fewer.
    out.resize(in.size() / 4 * 3 + 3);
    char* o = out.data();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
    const unsigned char* const end = p + in.size();
    unsigned char ch[4];
    int count = 0;
    while (p != end) {
        if (count == 0 && end - p >= 4) {
            // A whole group of plain values at once: the usual case.
            const unsigned a = kBase64.value[p[0]], b = kBase64.value[p[1]];
            const unsigned c = kBase64.value[p[2]], d = kBase64.value[p[3]];
            if ((a | b | c | d) < 64) {
                *o++ = static_cast<char>(a << 2 | b >> 4);
                *o++ = static_cast<char>(b << 4 | c >> 2);
                *o++ = static_cast<char>(c << 6 | d);
                p += 4;
                continue;
            }
        }
        const unsigned char v = kBase64.value[*p++];
        if (v == kSkip)
            continue;
        ch[count++] = v;
        if (count == 4) {
            put(ch, o);
            count = 0;
        }
    }
    if (count >= 2) {
        for (int i = count; i < 4; ++i)
            ch[i] = kPad;
        put(ch, o);
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

}  // namespace norvane
