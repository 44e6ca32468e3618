#include "services/XmlAnswer.h"

#include <tinyxml.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <fstream>
#include <string_view>

namespace norvane {

namespace {

// Bytes TinyXML's UTF-8 mode takes as one character, by lead byte.
size_t Utf8Length(unsigned char c)
{
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

// True when every lead byte is followed by as many continuation bytes as
// TinyXML's UTF-8 mode skips with it: only then can that mode not step over
// markup.
bool IsWholeUtf8(const char* p, size_t n)
{
    for (size_t i = 0; i < n;) {
        size_t len = Utf8Length(static_cast<unsigned char>(p[i]));
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(p[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

// Reads the structure of a text the way TinyXML 2.6 parses it, without
// building anything: where the parser would stop with an error, so does the
// scan (nothing after that point reaches the parser's stack).
class XmlShapeScan {
public:
    XmlShapeScan(const char* text, size_t n, bool utf8) : m_t(text), m_n(n), m_utf8(utf8) {}

    void Run()
    {
        size_t i = Ws(0);
        while (i < m_n && m_t[i] == '<') {
            i = Node(i);
            if (i == kStop) return;
            i = Ws(i);
        }
    }

    bool Utf8() const { return m_utf8; }

    int deepest = 0;
    int mostAttributes = 0;
    int nodes = 0;

private:
    static constexpr size_t kStop = static_cast<size_t>(-1);

    bool IsWs(size_t i) const
    {
        unsigned char c = static_cast<unsigned char>(m_t[i]);
        return std::isspace(c) || c == '\n' || c == '\r';
    }
    bool IsAlpha(size_t i) const
    {
        unsigned char c = static_cast<unsigned char>(m_t[i]);
        return c >= 127 || std::isalpha(c);
    }
    bool IsNameChar(size_t i) const
    {
        unsigned char c = static_cast<unsigned char>(m_t[i]);
        return c >= 127 || std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
    }
    bool StartsWith(size_t i, const char* s, bool ignoreCase = false) const
    {
        size_t len = std::strlen(s);
        if (i + len > m_n) return false;
        return ignoreCase ? ::strncasecmp(m_t + i, s, len) == 0 : std::memcmp(m_t + i, s, len) == 0;
    }
    // In UTF-8 mode the parser also skips byte order marks as blanks.
    size_t Ws(size_t i) const
    {
        while (i < m_n) {
            if (m_utf8 && (StartsWith(i, "\xEF\xBB\xBF") || StartsWith(i, "\xEF\xBF\xBE") ||
                           StartsWith(i, "\xEF\xBF\xBF"))) {
                i += 3;
            } else if (IsWs(i)) {
                ++i;
            } else {
                break;
            }
        }
        return i;
    }
    // Just past the first `terminator` at or after from, or kStop.
    size_t Past(const char* terminator, size_t from) const
    {
        const std::string_view all(m_t, m_n);
        size_t pos = from <= m_n ? all.find(terminator, from) : std::string_view::npos;
        return pos == std::string_view::npos ? kStop : pos + std::strlen(terminator);
    }
    size_t Name(size_t i) const
    {
        while (i < m_n && IsNameChar(i)) ++i;
        return i;
    }

    // name [ws] '=' [ws] value; just past the value, or kStop.
    size_t Attribute(size_t i) const
    {
        if (i >= m_n || !(IsAlpha(i) || m_t[i] == '_')) return kStop;
        i = Ws(Name(i));
        if (i >= m_n || m_t[i] != '=') return kStop;
        i = Ws(i + 1);
        if (i >= m_n) return kStop;
        if (m_t[i] == '"' || m_t[i] == '\'') {
            const char quote[2] = {m_t[i], '\0'};
            return Past(quote, i + 1);
        }
        while (i < m_n && !IsWs(i) && m_t[i] != '/' && m_t[i] != '>') {
            if (m_t[i] == '"' || m_t[i] == '\'') return kStop;
            ++i;
        }
        return i;
    }

    // "<?xml": ends at the first '>' outside the quoted values of the
    // version, encoding and standalone pseudo-attributes.
    size_t Declaration(size_t i) const
    {
        i += 5;
        while (i < m_n) {
            if (m_t[i] == '>') return i + 1;
            i = Ws(i);
            if (i >= m_n) return kStop;
            if (StartsWith(i, "version", true) || StartsWith(i, "encoding", true) ||
                StartsWith(i, "standalone", true)) {
                i = Attribute(i);
                if (i == kStop) return kStop;
            } else {
                while (i < m_n && m_t[i] != '>' && !IsWs(i)) ++i;
            }
        }
        return kStop;
    }

    // One node starting at '<' inside an element of the given depth (0 at
    // the top); just past it, or kStop.
    size_t Node(size_t i, int depth = 0)
    {
        if (++nodes > kMaxXmlNodes) return kStop;  // refused anyway
        if (StartsWith(i, "<?xml", true)) return Declaration(i);
        if (StartsWith(i, "<!--")) return Past("-->", i + 4);
        if (StartsWith(i, "<![CDATA[")) return Past("]]>", i + 9);
        if (i + 1 < m_n && (IsAlpha(i + 1) || m_t[i + 1] == '_')) return Element(i, depth + 1);
        // "<!DOCTYPE", "<?pi", "</x>" at the top, "< x": to the first '>'.
        return Past(">", i + 1);
    }

    size_t Element(size_t i, int depth)
    {
        deepest = std::max(deepest, depth);
        if (depth > kMaxXmlAnswerDepth) return kStop;  // refused anyway; keeps this scan shallow
        i = Name(i + 1);
        int attributes = 0;
        while (true) {
            i = Ws(i);
            if (i >= m_n) return kStop;
            if (m_t[i] == '/') return i + 1 < m_n && m_t[i + 1] == '>' ? i + 2 : kStop;
            if (m_t[i] == '>') break;
            i = Attribute(i);
            if (i == kStop || i >= m_n) return kStop;
            mostAttributes = std::max(mostAttributes, ++attributes);
            if (++nodes > kMaxXmlNodes) return kStop;
        }
        // Content up to the end tag.
        i = Ws(i + 1);
        while (i < m_n) {
            if (m_t[i] != '<') {
                i = std::string_view(m_t, m_n).find('<', i);
                if (i == std::string_view::npos) return kStop;
            } else if (StartsWith(i, "</")) {
                // "</name" [ws] '>' or an error: either way the first '>'.
                return Past(">", i + 2);
            } else {
                i = Node(i, depth);
                if (i == kStop) return kStop;
            }
            i = Ws(i);
        }
        return kStop;
    }

    const char* m_t;
    size_t m_n;
    bool m_utf8;
};

XmlShapeScan Scan(const std::string& text)
{
    const size_t n = std::strlen(text.c_str());  // the parser stops at a NUL
    XmlShapeScan scan(text.c_str(), n, IsWholeUtf8(text.c_str(), n));
    scan.Run();
    return scan;
}

}  // namespace

int AtoiText(const char* text)
{
    if (!text)
        return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
        ++p;
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool HasNumber(const char* text)
{
    if (!text)
        return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    return *p >= '0' && *p <= '9';
}

int XmlNestingDepth(const std::string& text)
{
    return Scan(text).deepest;
}

int ParseXmlAnswer(const std::string& text, TiXmlDocument& doc)
{
    doc.Clear();
    if (text.empty() || text.size() > kMaxXmlAnswerBytes)
        return -1;
    const XmlShapeScan scan = Scan(text);
    if (scan.deepest > kMaxXmlAnswerDepth || scan.mostAttributes > kMaxXmlAttributes ||
        scan.nodes > kMaxXmlNodes)
        return -1;
    // The mode is chosen here, not guessed by the parser from a declaration:
    // the scan above read the text in the same mode.
    doc.Parse(text.c_str(), nullptr, scan.Utf8() ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_LEGACY);
    const TiXmlElement* root = doc.RootElement();
    if (doc.Error() || !root)
        return -1;
    // An error page is not an answer, whatever its status line said.
    if (::strcasecmp(root->Value(), "html") == 0)
        return -1;
    return 0;
}

int LoadXmlAnswerFile(const std::string& path, TiXmlDocument& doc)
{
    doc.Clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return -1;
    std::string text;
    char buf[8192];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxXmlAnswerBytes)
            return -1;
    }
    return ParseXmlAnswer(text, doc);
}

}  // namespace norvane
