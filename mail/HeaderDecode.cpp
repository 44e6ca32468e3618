#include "mail/HeaderDecode.h"

#include "support/Encoding.h"

#include <cstring>
#include <utility>

namespace norvane {

namespace {

enum class WordClass { GbBase64, GbQ, Utf8Base64, Utf8Q };

struct Prefix {
    const char* text;
    WordClass kind;
};

// Searched in this order; the first one present anywhere in the value wins.
constexpr Prefix kPrefixes[] = {
    {"=?gb2312?B?", WordClass::GbBase64},
    {"=?gb2312?Q?", WordClass::GbQ},
    {"=?GB2312?B?", WordClass::GbBase64},
    {"=?GB18030?B?", WordClass::GbBase64},
    {"=?gbk?B?", WordClass::GbBase64},
    {"=?gb18030?B?", WordClass::GbBase64},
    {"=?GBK?B?", WordClass::GbBase64},
    {"=?utf-8?B?", WordClass::Utf8Base64},
    {"=?utf-8?b?", WordClass::Utf8Base64},
    {"=?UTF-8?B?", WordClass::Utf8Base64},
    {"=?UTF-8?Q?", WordClass::Utf8Q},
    {"=?utf-8?Q?", WordClass::Utf8Q},
    {"=?utf-8?q?", WordClass::Utf8Q},
};

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string UpToNul(const std::string& s)
{
    size_t nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Text before the next `sep` in `rest`; drops it and the separator. A
// missing separator yields an empty part and drops nothing.
std::string TakeUntil(std::string& rest, char sep)
{
    size_t pos = rest.find(sep);
    if (pos == std::string::npos)
        return std::string();
    std::string part = rest.substr(0, pos);
    rest.erase(0, pos + 1);
    return part;
}

std::string PadTwo(const std::string& s)
{
    return s.size() == 1 ? "0" + s : s;
}

std::string HyphenDate(const std::string& value)
{
    std::string rest = value;
    size_t first = rest.find('-');
    if (first != std::string::npos)
        rest.erase(0, first + 1);  // the year
    std::string month = TakeUntil(rest, '-');
    std::string day = TakeUntil(rest, ' ');
    std::string hour = TakeUntil(rest, ':');
    size_t colon = rest.find(':');
    std::string minute = colon == std::string::npos ? std::string() : rest.substr(0, colon);
    return PadTwo(month) + "/" + PadTwo(day) + " " + hour + ":" + minute;
}

std::string Rfc2822Date(const std::string& value)
{
    std::string rest = value;
    size_t comma = rest.find(',');
    if (comma != std::string::npos)
        rest.erase(0, comma + 1);
    size_t start = rest.find_first_not_of(" \t\r\n");
    rest.erase(0, start == std::string::npos ? rest.size() : start);
    std::string day = TakeUntil(rest, ' ');
    std::string month = TakeUntil(rest, ' ');
    for (int m = 0; m < 12; ++m) {
        if (month == kMonths[m]) {
            char twoDigits[3] = {static_cast<char>('0' + (m + 1) / 10), static_cast<char>('0' + (m + 1) % 10), '\0'};
            month = twoDigits;
            break;
        }
    }
    TakeUntil(rest, ' ');  // the year
    std::string hour = TakeUntil(rest, ':');
    size_t colon = rest.find(':');
    std::string minute = colon == std::string::npos ? std::string() : rest.substr(0, colon);
    return month + "/" + day + " " + hour + ":" + minute;
}

}  // namespace

std::string Base64DecodeBytes(const char* text, size_t length)
{
    std::string out;
    if (!text)
        return out;
    out.reserve(length / 4 * 3 + 3);
    size_t i = 0;
    while (i < length) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        // Positions past the end read as zero-valued, never as "=".
        char ch[4];
        int v[4];
        for (int k = 0; k < 4; ++k) {
            ch[k] = i + k < length ? text[i + k] : 'A';
            v[k] = Base64Value(static_cast<unsigned char>(ch[k]));
        }
        out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
        if (ch[2] != '=') {
            out += static_cast<char>(((v[1] & 0x0F) << 4) | (v[2] >> 2));
            if (ch[3] != '=')
                out += static_cast<char>(((v[2] & 0x03) << 6) | v[3]);
        }
        i += 4;
    }
    return out;
}

std::string QDecodeBytes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '=') {
            out += c;
            ++i;
            continue;
        }
        if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
            i += 3;  // soft line break
            continue;
        }
        int hi = i + 1 < text.size() ? HexValue(static_cast<unsigned char>(text[i + 1])) : -1;
        if (hi < 0)
            break;  // a malformed escape ends the text
        int lo = i + 2 < text.size() ? HexValue(static_cast<unsigned char>(text[i + 2])) : -1;
        out += static_cast<char>(lo < 0 ? hi : hi * 16 + lo);
        i += 3;  // the escape always takes three characters
    }
    return out;
}

std::string Utf8ToAnsi(const std::string& bytes)
{
    return AnsiToUtf8(UpToNul(bytes));
}

std::string GbToAnsi(const std::string& bytes)
{
    return Gb18030ToUtf8(UpToNul(bytes));
}

std::string CollapseRuns(const std::string& text, char c)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == c && i > 0 && text[i - 1] == c)
            continue;
        out += text[i];
    }
    return out;
}

namespace {

bool IsGbClass(WordClass kind)
{
    return kind == WordClass::GbBase64 || kind == WordClass::GbQ;
}

// A recognised encoded word at `pos`: its decoded bytes (up to their first
// NUL) and where it ends. The encoded text runs to the next "?=", or to the
// end of the value when there is none.
bool ReadWord(const std::string& value, size_t pos, WordClass& kind, std::string& bytes, size_t& end)
{
    for (const Prefix& prefix : kPrefixes) {
        const size_t length = std::strlen(prefix.text);
        if (value.compare(pos, length, prefix.text) != 0)
            continue;
        const size_t start = pos + length;
        const size_t close = value.find("?=", start);
        const std::string encoded = value.substr(start, close == std::string::npos ? std::string::npos : close - start);
        end = close == std::string::npos ? value.size() : close + 2;
        kind = prefix.kind;
        const bool base64 = kind == WordClass::GbBase64 || kind == WordClass::Utf8Base64;
        bytes = UpToNul(base64 ? Base64DecodeBytes(encoded) : QDecodeBytes(encoded));
        return true;
    }
    return false;
}

// RFC 2047 over a whole value: every recognised word decoded in place,
// plain text (unrecognised words included) kept as it stands, and the
// blanks between two adjacent words dropped. Adjacent words of one charset
// family are converted together, so that a character a mailer split over
// two words comes out whole.
std::string DecodeWords(const std::string& value, bool& decodedAny)
{
    decodedAny = false;
    std::string out;
    std::string run;  // bytes of the adjacent words not yet converted
    bool runGb = false;
    bool inRun = false;
    auto flush = [&] {
        if (inRun)
            out += runGb ? GbToAnsi(run) : Utf8ToAnsi(run);
        run.clear();
        inRun = false;
    };
    size_t copied = 0;  // value before this is in `out` or `run`
    for (size_t at = value.find("=?"); at != std::string::npos;) {
        WordClass kind;
        std::string bytes;
        size_t end = 0;
        if (!ReadWord(value, at, kind, bytes, end)) {
            at = value.find("=?", at + 1);
            continue;
        }
        const bool blank = value.find_first_not_of(" \t\r\n", copied) >= at;
        if (!inRun || !blank) {
            flush();
            out.append(value, copied, at - copied);
        }
        if (inRun && IsGbClass(kind) != runGb)
            flush();
        run += bytes;
        runGb = IsGbClass(kind);
        inRun = true;
        decodedAny = true;
        copied = end;
        at = value.find("=?", end);
    }
    flush();
    out.append(value, copied, std::string::npos);
    return out;
}

}  // namespace

std::string DecodeEncodedWord(const std::string& value)
{
    bool decodedAny = false;
    return DecodeWords(value, decodedAny);
}

std::string DecodeSubject(const std::string& value)
{
    return CollapseRuns(DecodeEncodedWord(value), '\'');
}

MailFrom ParseFrom(const std::string& value)
{
    MailFrom from;
    size_t lt = value.find('<');
    if (lt == std::string::npos) {
        from.name = value;
        from.address = value;
        return from;
    }
    // The blank before "<" is not part of the name; a name written right
    // against "<" keeps its last character (an encoded word keeps its "=").
    size_t nameEnd = lt;
    if (nameEnd > 0 && (value[nameEnd - 1] == ' ' || value[nameEnd - 1] == '\t'))
        --nameEnd;
    from.name = DecodeEncodedWord(lt > 0 ? value.substr(0, nameEnd) : value);
    // Many mailers quote an encoded name; those quotes only held the words
    // together and are not shown. A quoted plain name keeps its quotes.
    if (lt > 0 && nameEnd >= 2 && value[0] == '"' && value[nameEnd - 1] == '"') {
        bool decodedAny = false;
        std::string inner = DecodeWords(value.substr(1, nameEnd - 2), decodedAny);
        if (decodedAny)
            from.name = std::move(inner);
    }
    size_t gt = value.find('>', lt + 1);
    from.address = value.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
    return from;
}

std::string FormatMailDate(const std::string& value)
{
    if (value.find('-') != std::string::npos && value.find(',') == std::string::npos)
        return HyphenDate(value);
    return Rfc2822Date(value);
}

}  // namespace norvane
