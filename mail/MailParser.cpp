#include "mail/MailParser.h"

#include "mail/HeaderDecode.h"
#include "mail/MimeMessage.h"
#include "support/Encoding.h"
#include "support/TextUtil.h"

#include <mimetic/mimetic.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvane {

namespace {

constexpr size_t npos = std::string::npos;

// How a text part's bytes become UTF-8: kept (Local), repaired, converted
// from GB18030, or converted from another charset through iconv.
enum class PartCharset { Local, Utf8, Gb, Other };

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return AsciiLower(c); });
    return s;
}

char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The first position in [p, last] where `a` is followed by `b` or `bUpper`,
// or null; last[1] must be readable. The HTML in mails is full of "<", so
// looking for the first two bytes of a start at once saves stopping at
// every tag.
const char* FindPair(const char* p, const char* last, char a, char b, char bUpper)
{
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vB = _mm_set1_epi8(bUpper);
    while (last - p >= 15) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(x, va), _mm_or_si128(_mm_cmpeq_epi8(y, vb), _mm_cmpeq_epi8(y, vB)));
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p <= last; ++p) {
        if (p[0] == a && (p[1] == b || p[1] == bUpper))
            return p;
    }
    return nullptr;
}

// `needle` is lower case and starts with a character that has no case; the
// rest of the text is compared ignoring ASCII case, as the patterns' icase
// option does.
size_t FindNoCase(const std::string& text, std::string_view needle, size_t from)
{
    const size_t n = text.size();
    const size_t m = needle.size();
    if (from > n || m > n - from || m == 0)
        return npos;
    const char* base = text.data();
    const char* p = base + from;
    if (m == 1) {
        p = static_cast<const char*>(std::memchr(p, needle[0], n - from));
        return p ? static_cast<size_t>(p - base) : npos;
    }
    const char* last = base + (n - m);
    while (p <= last) {
        p = FindPair(p, last, needle[0], needle[1], AsciiUpper(needle[1]));
        if (!p)
            return npos;
        size_t k = 2;
        while (k < m && AsciiLower(p[k]) == needle[k])
            ++k;
        if (k == m)
            return static_cast<size_t>(p - base);
        ++p;
    }
    return npos;
}

// ---------------------------------------------------------------------------
// The six HTML rules, each a linear finder of the leftmost, shortest match of
// its pattern. A start without its closing part is dangling: no later start
// can close either, so the rest of the text stays as it is.

struct Match {
    size_t begin = npos;
    size_t end = 0;
    bool dangling = false;
};

Match FindDelimited(const std::string& text, size_t from, std::string_view open, std::string_view close)
{
    Match m;
    size_t s = FindNoCase(text, open, from);
    if (s == npos)
        return m;
    size_t e = FindNoCase(text, close, s + open.size());
    if (e == npos) {
        m.dangling = true;
        return m;
    }
    m.begin = s;
    m.end = e + close.size();
    return m;
}

Match FindDoctype(const std::string& text, size_t from)
{
    return FindDelimited(text, from, "<!doctype", ">");
}

Match FindComment(const std::string& text, size_t from)
{
    return FindDelimited(text, from, "<!--", "-->");
}

// "<name.*?>.*?</name>": the first ">" after the start, then the first
// closing tag after that.
Match FindElement(const std::string& text, size_t from, std::string_view open, std::string_view close)
{
    Match m;
    size_t s = FindNoCase(text, open, from);
    if (s == npos)
        return m;
    size_t g = text.find('>', s + open.size());
    size_t e = g == npos ? npos : FindNoCase(text, close, g + 1);
    if (e == npos) {
        m.dangling = true;
        return m;
    }
    m.begin = s;
    m.end = e + close.size();
    return m;
}

Match FindScript(const std::string& text, size_t from)
{
    return FindElement(text, from, "<script", "</script>");
}

Match FindStyle(const std::string& text, size_t from)
{
    return FindElement(text, from, "<style", "</style>");
}

// "&.{2,5};|&#.{2,5};": greedy, so the farthest ";" within reach wins, and
// the second alternative only adds a ";" six characters after "&#".
Match FindEntity(const std::string& text, size_t from)
{
    Match m;
    const size_t n = text.size();
    for (size_t i = text.find('&', from); i != npos; i = text.find('&', i + 1)) {
        for (size_t k = 5; k >= 2; --k) {
            size_t semi = i + 1 + k;
            if (semi < n && text[semi] == ';') {
                m.begin = i;
                m.end = semi + 1;
                return m;
            }
        }
        if (i + 1 < n && text[i + 1] == '#') {
            for (size_t k = 5; k >= 2; --k) {
                size_t semi = i + 2 + k;
                if (semi < n && text[semi] == ';') {
                    m.begin = i;
                    m.end = semi + 1;
                    return m;
                }
            }
        }
    }
    return m;
}

Match FindTag(const std::string& text, size_t from)
{
    return FindDelimited(text, from, "<", ">");
}

// What a rule's match starts with, so that a rule can be skipped when the
// text holds no such start.
constexpr unsigned kLeadBang = 1;   // "<!"
constexpr unsigned kLeadS = 2;      // "<s", any case
constexpr unsigned kLeadAmp = 4;    // "&"
constexpr unsigned kLeadAngle = 8;  // "<"

struct HtmlRule {
    const char* replacement;
    Match (*find)(const std::string&, size_t);
    unsigned lead;
};

const HtmlRule kHtmlRules[] = {
    {"", FindDoctype, kLeadBang},
    {"", FindComment, kLeadBang},
    {"", FindScript, kLeadS},
    {"", FindStyle, kLeadS},
    {"", FindEntity, kLeadAmp},  // entities are dropped, not decoded
    {" ", FindTag, kLeadAngle},
};

// The leads in the text: most mails have no doctype, comment, script or
// style.
unsigned LeadsOf(const std::string& text)
{
    const char* p = text.data();
    const size_t n = text.size();
    unsigned leads = std::memchr(p, '&', n) ? kLeadAmp : 0;
    if (!std::memchr(p, '<', n))
        return leads;
    leads |= kLeadAngle;
    if (n >= 2 && FindPair(p, p + n - 2, '<', '!', '!'))
        leads |= kLeadBang;
    if (n >= 2 && FindPair(p, p + n - 2, '<', 's', 'S'))
        leads |= kLeadS;
    return leads;
}

// Applies one rule in place. A replacement is never longer than its match
// and the finders read only from where they are asked to start, so the
// text written stays behind the text still to be read. False when the rule
// matched nothing.
bool ReplaceInPlace(std::string& text, const HtmlRule& rule)
{
    Match m = rule.find(text, 0);
    if (m.begin == npos)
        return false;
    char* data = text.data();
    const size_t replacementSize = std::strlen(rule.replacement);
    size_t write = m.begin;
    size_t pos = m.begin;
    while (m.begin != npos) {
        std::memmove(data + write, data + pos, m.begin - pos);
        write += m.begin - pos;
        std::memcpy(data + write, rule.replacement, replacementSize);
        write += replacementSize;
        pos = m.end;
        m = rule.find(text, pos);
    }
    std::memmove(data + write, data + pos, text.size() - pos);
    text.resize(write + text.size() - pos);
    return true;
}

void RemoveControlChars(std::string& s)
{
    // BEL goes, VT stays: the set the preview has always removed.
    s.erase(std::remove_if(s.begin(), s.end(),
                           [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\a'; }),
            s.end());
}

void CutPreview(std::string& s)
{
    size_t cut = MailParser::kMaxPreview;
    if (s.size() <= cut)
        return;
    auto byteAt = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if ((byteAt(cut) & 0xC0) == 0x80) {
        // The first dropped byte continues a character: keep that character
        // out whole rather than show half of it.
        size_t lead = cut;
        while (lead > 0 && cut - lead < 3 && (byteAt(lead) & 0xC0) == 0x80)
            --lead;
        unsigned char c = byteAt(lead);
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (c >= 0xC0 && lead + len > cut)
            cut = lead;
    }
    s.resize(cut);
}

// The three CollapseRuns passes (apostrophes, line feeds, blanks) in one:
// a character of the three is dropped when the one before it in the input is
// the same, which is what the passes one after the other do. Appending
// further input continues the text exactly.
class Collapser {
public:
    void Append(const char* p, size_t n)
    {
        for (const char* end = p + n; p != end; ++p) {
            char c = *p;
            if (!((c == '\'' || c == '\n' || c == ' ') && c == m_prev))
                m_out += c;
            m_prev = c;
        }
    }
    void Append(std::string_view s) { Append(s.data(), s.size()); }
    // More than the preview can keep: the cut below is decided.
    bool Full() const { return m_out.size() > MailParser::kMaxPreview; }
    std::string Take() { return std::move(m_out); }

private:
    std::string m_out;
    char m_prev = '\0';
};

// Converts `r` piece by piece until the collapsed text is long enough to
// decide the preview, so a long body is converted only as far as it is shown.
template <typename Convert>
void ConvertUntilFull(std::string_view r, Collapser& out, Convert convert)
{
    constexpr size_t kPiece = 2048;
    std::string piece;
    size_t pos = 0;
    while (pos < r.size() && !out.Full()) {
        piece.clear();
        pos = convert(r, pos, pos + kPiece, piece);
        out.Append(piece);
    }
}

void CollapseInto(std::string_view r, PartCharset charset, Collapser& out)
{
    if (charset == PartCharset::Utf8) {
        ConvertUntilFull(r, out, AnsiToUtf8Append);
    } else if (charset == PartCharset::Gb) {
        ConvertUntilFull(r, out, Gb18030ToUtf8Append);
    } else {
        // Blocks of the kept bytes until the preview is decided.
        constexpr size_t kPiece = 2048;
        for (size_t pos = 0; pos < r.size() && !out.Full(); pos += kPiece)
            out.Append(r.substr(pos, kPiece));
    }
}

void ApplyRulesAndClean(std::string& r)
{
    ApplyHtmlRules(r);
    RemoveControlChars(r);
}

// `text` is the part's text up to its first NUL, which this may change.
// The HTML rules run on the whole body, or its first `limit` bytes (their
// matches may reach far); converting and collapsing stop once the 500 bytes
// are decided.
std::string BodyPreview(std::string& text, PartCharset charset, size_t limit = MailParser::kMaxBodyText)
{
    // Whether the rules run is decided by the text as received, even where
    // it is longer than what they run on.
    const bool html = text.find('<') != npos;
    if (text.size() > limit)
        text.resize(limit);
    if (html)
        ApplyRulesAndClean(text);
    Collapser out;
    // Conversion neither makes nor removes a "<", so whether the rules run
    // again is known before converting.
    if (text.find('<') == npos) {
        CollapseInto(text, charset, out);
    } else {
        std::string converted;
        std::string* r = &text;
        if (charset == PartCharset::Utf8)
            r = &(converted = AnsiToUtf8(text));
        else if (charset == PartCharset::Gb)
            r = &(converted = Gb18030ToUtf8(text));
        ApplyRulesAndClean(*r);
        CollapseInto(*r, PartCharset::Local, out);
    }
    std::string preview = out.Take();
    CutPreview(preview);
    return preview;
}

struct BodyCharset {
    PartCharset kind = PartCharset::Local;
    std::string name;  // PartCharset::Other: the charset iconv reads
};

// The charset a part's label names, or nothing for a part without one.
std::optional<BodyCharset> LabelledCharset(const mimetic::ContentType& type, const std::string& typeText)
{
    // Only the exact lower-case parameter name with these two spellings of
    // the value marks UTF-8; other spellings keep their bytes.
    if (typeText.find("charset=\"utf-8\"") != npos || typeText.find("charset=\"UTF-8\"") != npos)
        return BodyCharset{PartCharset::Utf8, {}};
    std::optional<std::string> label;
    for (const mimetic::ContentType::Param& p : type.paramList()) {
        if (AsciiLower(p.name()) != "charset")
            continue;
        std::string value = AsciiLower(p.value());
        if (value == "gb2312" || value == "gbk" || value == "gb18030")
            return BodyCharset{PartCharset::Gb, {}};
        if (!label)
            label = Trim(value);
    }
    if (!label)
        return std::nullopt;
    // UTF-8 and ASCII text keeps its bytes (ASCII-labelled mail is often
    // UTF-8 in fact), as does a charset iconv does not know; any other is
    // converted.
    if (*label == "utf-8" || *label == "utf8" || *label == "us-ascii" || *label == "ascii" ||
        !IsKnownCharset(*label))
        return BodyCharset{PartCharset::Local, {}};
    return BodyCharset{PartCharset::Other, std::move(*label)};
}

// Which header fields are settled: taken from the message header, which
// always wins, or from the nested part that gives the value.
struct HeaderSeen {
    bool subject = false;
    bool from = false;
    bool date = false;

    bool All() const { return subject && from && date; }
};

bool HasType(const mimetic::Header& header, std::string_view type, std::string_view subtype)
{
    if (!header.hasField("Content-Type"))
        return false;
    const mimetic::ContentType& ct = header.contentType();
    return AsciiLower(Trim(ct.type())) == type && AsciiLower(Trim(ct.subtype())) == subtype;
}

// The content type in mimetic's string form, with the defaults of RFC 2045
// and RFC 2046: no Content-Type is text/plain, or message/rfc822 for a part
// of a digest; the type "text" without a subtype is text/plain.
std::string TypeText(const mimetic::Header& header, bool digestMessage)
{
    if (!header.hasField("Content-Type"))
        return digestMessage ? "message/rfc822" : "text/plain";
    std::string typeText = header.contentType().str();
    if (Trim(header.contentType().type()) == "text" && Trim(header.contentType().subtype()).empty())
        typeText = "text/plain" + typeText.substr(typeText.find('/') + 1);
    return typeText;
}

// The body of an entity of `message`, or of a tree mimetic built itself
// (`message` null).
std::string_view BodyOf(MimeMessage* message, mimetic::MimeEntity& entity)
{
    return message ? message->Body(entity) : std::string_view(entity.body());
}

// The text part whose body becomes the preview.
struct TextPart {
    mimetic::MimeEntity* entity = nullptr;
    MimeMessage* message = nullptr;
    std::string typeText;
    std::string encoding;
};

// Reads the header fields of one entity. The message's own header is read
// first and always wins; nested parts (attached messages) come last to
// first (see WalkEntity), so the first value found of a field it lacks is
// the one that counts.
void ReadFields(const mimetic::Header& header, bool topLevel, MailSummary& cur, HeaderSeen& seen)
{
    if (header.hasField("Subject") && (topLevel || !seen.subject)) {
        cur.subject = DecodeSubject(header.field("Subject").value());
        seen.subject = true;
    }
    if (header.hasField("From") && (topLevel || !seen.from)) {
        MailFrom from = ParseFrom(header.field("From").value());
        cur.frommailname = from.name;
        cur.frommail = from.address;
        seen.from = true;
    }
    if (header.hasField("Date") && (topLevel || !seen.date)) {
        const std::string value = header.field("Date").value();
        cur.date = FormatMailDate(value);
        // Only the message's own date says when it was sent; an attached
        // message's is older and would misplace it among the others.
        if (topLevel)
            cur.sentAt = ParseMailDate(value).value_or(0);
        seen.date = true;
    }
}

// Notes the entity when it is a text part. Only the first one noted gives
// the preview, so no other body is ever decoded.
void NoteTextPart(MimeMessage* message, mimetic::MimeEntity& entity, bool digestMessage, TextPart& text)
{
    if (text.entity)
        return;
    const mimetic::Header& header = entity.header();
    std::string typeText = TypeText(header, digestMessage);
    if (typeText.find("text/html") != npos || typeText.find("text/plain") != npos) {
        text.entity = &entity;
        text.message = message;
        text.typeText = std::move(typeText);
        text.encoding = digestMessage ? std::string() : AsciiLower(header.contentTransferEncoding().str());
    }
}

// `text` receives the part's decoded body.
std::string TextPreview(TextPart& part, std::string& text)
{
    std::string_view body = BodyOf(part.message, *part.entity);
    if (part.encoding == "quoted-printable")
        DecodeQuotedPrintable(body, text);
    else if (part.encoding == "base64")
        DecodeBase64(body, text);
    else
        text.assign(body);
    std::optional<BodyCharset> charset = LabelledCharset(part.entity->header().contentType(), part.typeText);
    size_t limit = MailParser::kMaxBodyText;
    if (charset && charset->kind == PartCharset::Other) {
        // Converted before the HTML rules look for "<": in ISO-2022-JP that
        // byte can be half of a character. The limit is on the bytes received.
        if (text.size() > limit)
            text.resize(limit);
        std::string converted;
        CharsetToUtf8(charset->name, text, converted);
        text.swap(converted);
        charset->kind = PartCharset::Local;
        limit = npos;
    }
    // Read as a NUL-terminated text (in UTF-16 only once converted).
    if (size_t nul = text.find('\0'); nul != npos)
        text.resize(nul);
    // No charset at all: bytes that are not UTF-8 come from a mail program
    // writing in the users' local code page, GB18030.
    if (!charset)
        charset = BodyCharset{IsValidUtf8(text) ? PartCharset::Local : PartCharset::Gb, {}};
    return BodyPreview(text, charset->kind, limit);
}

// The preview is the last text part in depth-first order (parents before
// their parts), and a field the message header lacks is the last nested
// part's. So the tree is walked backwards — an entity's parts last to first,
// then the entity — and the walk ends once the text part and every field
// are found: for most mails within the last part. Without recursion of our
// own (the nesting depth is the sender's choice), and never past
// MimeMessage::kMaxParts parts without parts of their own, those of attached
// digests included.
void WalkEntity(MimeMessage& root, MailSummary& cur, std::string& textBuffer)
{
    struct Pending {
        MimeMessage* message;
        mimetic::MimeEntity* entity;
        bool digestPart;
        bool expanded;  // its parts are on the stack above it
    };
    HeaderSeen seen;
    TextPart text;
    mimetic::MimeEntity& top = root.Root();
    ReadFields(top.header(), true, cur, seen);
    std::vector<Pending> pending{{&root, &top, false, false}};
    // mimetic reads a digest's untyped parts as text; they are messages,
    // parsed here from their raw text as mimetic parses a message/rfc822 part.
    std::vector<std::unique_ptr<mimetic::MimeEntity>> messages;
    size_t leaves = 0;
    while (!pending.empty() && !(text.entity && seen.All())) {
        Pending& next = pending.back();
        mimetic::MimeEntity& entity = *next.entity;
        MimeMessage* const owner = next.message;
        const bool message = next.digestPart && !entity.header().hasField("Content-Type");
        if (next.expanded) {
            pending.pop_back();
            if (&entity != &top)
                ReadFields(entity.header(), false, cur, seen);
            NoteTextPart(owner, entity, message, text);
            continue;
        }
        if (!message && entity.body().parts().empty() && ++leaves > MimeMessage::kMaxParts)
            break;
        next.expanded = true;  // `next` is not used past this point: the stack grows
        if (message) {
            std::string_view raw = BodyOf(owner, entity);
            messages.push_back(std::make_unique<mimetic::MimeEntity>(raw.begin(), raw.end()));
            pending.push_back({nullptr, messages.back().get(), false, false});
            continue;
        }
        const bool digest = HasType(entity.header(), "multipart", "digest");
        // In order, so that the last part is taken first.
        for (mimetic::MimeEntity* part : entity.body().parts()) {
            if (part)
                pending.push_back({owner, part, digest, false});
        }
    }
    // A mail without a text part has an empty preview.
    cur.mailbody = text.entity ? TextPreview(text, textBuffer) : std::string();
}

struct ParseBuffers {
    std::string mail;  // the mail, where its header block had to be mended
    std::string text;  // the decoded body of the previewed part
};

// Whether a line of a header block is a field: a name of printable
// characters without ":", blanks perhaps, then ":", as mimetic reads one.
bool IsFieldLine(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && line[i] > ' ' && line[i] < 127 && line[i] != ':')
        ++i;
    if (i == 0)
        return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i < line.size() && line[i] == ':';
}

// The mail as mimetic is to read it: without a byte-order mark before the
// first field, and with a blank before every line of the header block that
// neither starts with white space nor is a field, so that it continues the
// field before it. Large mail servers fold long fields that way; mimetic
// would end the header block there and show the rest as the body. `mended`
// holds the text when it had to change. Lines end as mimetic ends them: at
// CR LF, LF CR, CR or LF.
std::string_view MailText(std::string_view raw, std::string& mended)
{
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (raw.substr(0, kBom.size()) == kBom)
        raw.remove_prefix(kBom.size());
    std::vector<size_t> continuations;
    bool field = false;
    for (size_t pos = 0; pos < raw.size();) {
        const size_t eol = raw.find_first_of("\r\n", pos);
        if (eol == pos)
            break;  // the empty line that ends the header block
        const std::string_view line = raw.substr(pos, eol == npos ? npos : eol - pos);
        const bool folded = line[0] == ' ' || line[0] == '\t';
        if (IsFieldLine(line))
            field = true;
        else if (field && !folded)
            continuations.push_back(pos);
        else if (!field && line[0] != ':')
            break;  // no field yet: mimetic starts the body here (and skips a line of ":")
        if (eol == npos)
            break;
        pos = eol + 1;
        if (pos < raw.size() && raw[pos] == (raw[eol] == '\r' ? '\n' : '\r'))
            ++pos;
    }
    if (continuations.empty())
        return raw;
    mended.clear();
    mended.reserve(raw.size() + continuations.size());
    size_t copied = 0;
    for (size_t at : continuations) {
        mended.append(raw, copied, at - copied);
        mended += ' ';
        copied = at;
    }
    mended.append(raw, copied);
    return mended;
}

}  // namespace

int ApplyHtmlRules(std::string& text)
{
    unsigned leads = LeadsOf(text);
    for (const HtmlRule& rule : kHtmlRules) {
        // Removing a match can join the text around it into a new start,
        // so after a change every later rule runs.
        if ((leads & rule.lead) && ReplaceInPlace(text, rule))
            leads = ~0u;
    }
    return 0;
}

int MailParser::Parse(const char* rawText)
{
    m_cur.frommail.clear();
    m_cur.frommailname.clear();
    m_cur.date.clear();
    m_cur.subject.clear();
    m_cur.mailbody.clear();
    m_cur.sentAt = 0;

    try {
        // Parsed where it lies: the mail never goes through a file, so a
        // full or unwritable disk cannot turn it into an empty record.
        const std::string_view raw = rawText ? std::string_view(rawText) : std::string_view();
        // The check parses its mails one after the other on one thread:
        // the large buffers are kept for the next mail rather than given
        // back to the system and faulted in again.
        thread_local ParseBuffers buffers;
        MimeMessage message(MailText(raw, buffers.mail));
        WalkEntity(message, m_cur, buffers.text);
    } catch (...) {
        // A mail mimetic cannot take keeps whatever fields were found.
    }

    try {
        m_list.push_back(m_cur);
    } catch (...) {
    }
    return 0;
}

}  // namespace norvane
