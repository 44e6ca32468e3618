#include "mail/HeaderDecode.h"

#include "support/Encoding.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace norvane {

namespace {

enum class WordClass { GbBase64, GbQ, Utf8Base64, Utf8Q };

struct Prefix {
    const char* text;
    WordClass kind;
};

// The words decoded as they always were, tried first at every "=?".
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

char AsciiLowerChar(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i]))
            return false;
    }
    return true;
}

bool AllDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The value without its comments, each replaced by a blank: "(" ... ")",
// nested, with "\" quoting the next character.
std::string WithoutComments(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    int depth = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (depth > 0 && c == '\\') {
            ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            if (--depth == 0)
                out += ' ';
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

// Words split at blanks, line breaks and commas.
std::vector<std::string> DateWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int DaysInMonth(int64_t year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A zone as seconds east of UTC.
std::optional<int> ZoneOffset(const std::string& zone)
{
    if ((zone[0] == '+' || zone[0] == '-') && zone.size() == 5 && AllDigits(zone.substr(1))) {
        const int hours = std::stoi(zone.substr(1, 2));
        const int minutes = std::stoi(zone.substr(3, 2));
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        const int seconds = hours * 3600 + minutes * 60;
        return zone[0] == '-' ? -seconds : seconds;
    }
    struct Named {
        const char* name;
        int hours;
    };
    static constexpr Named kNamed[] = {{"UT", 0},   {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4},
                                       {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8},
                                       {"PDT", -7}};
    for (const Named& named : kNamed) {
        if (EqualsNoCase(zone, named.name))
            return named.hours * 3600;
    }
    // The military letters were defined with the wrong sign; they say
    // nothing reliable about the zone but the time is taken as UTC.
    if (zone.size() == 1 && ((zone[0] >= 'A' && zone[0] <= 'Z') || (zone[0] >= 'a' && zone[0] <= 'z')) &&
        zone[0] != 'J' && zone[0] != 'j')
        return 0;
    return std::nullopt;
}

// "h:mm" or "h:mm:ss", one or two digits each.
bool ReadTime(const std::string& word, int& hour, int& minute, int& second)
{
    int parts[3] = {0, 0, 0};
    int count = 0;
    size_t start = 0;
    for (;;) {
        const size_t colon = word.find(':', start);
        const std::string part = word.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (count == 3 || !AllDigits(part) || part.size() > 2)
            return false;
        parts[count++] = std::stoi(part);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (count < 2)
        return false;
    hour = parts[0];
    minute = parts[1];
    second = parts[2];
    return true;
}

}  // namespace

std::optional<int64_t> ParseMailDate(const std::string& value)
{
    const std::vector<std::string> words = DateWords(WithoutComments(value));
    static constexpr const char* kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    size_t at = 0;
    if (at < words.size()) {
        for (const char* weekday : kWeekdays) {
            if (EqualsNoCase(words[at], weekday)) {
                ++at;
                break;
            }
        }
    }
    if (words.size() - at < 5)
        return std::nullopt;
    const std::string& dayWord = words[at];
    const std::string& monthWord = words[at + 1];
    const std::string& yearWord = words[at + 2];
    const std::string& timeWord = words[at + 3];
    const std::string& zoneWord = words[at + 4];

    if (!AllDigits(dayWord) || dayWord.size() > 2 || !AllDigits(yearWord) || yearWord.size() < 2 ||
        yearWord.size() > 4)
        return std::nullopt;
    int month = 0;
    for (int m = 0; m < 12 && month == 0; ++m) {
        if (EqualsNoCase(monthWord, kMonths[m]))
            month = m + 1;
    }
    if (month == 0)
        return std::nullopt;
    int64_t year = std::stoi(yearWord);
    if (yearWord.size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (yearWord.size() == 3)
        year += 1900;
    const int day = std::stoi(dayWord);
    if (day < 1 || day > DaysInMonth(year, month))
        return std::nullopt;

    int hour = 0, minute = 0, second = 0;
    if (!ReadTime(timeWord, hour, minute, second) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // A leap second stays in its minute.
    if (second == 60)
        second = 59;
    const std::optional<int> offset = ZoneOffset(zoneWord);
    if (!offset)
        return std::nullopt;
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - *offset;
}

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

// How the bytes of a run of adjacent words become UTF-8.
enum class Family { Gb, Utf8, Other };

struct Word {
    Family family = Family::Utf8;
    std::string charset;  // Family::Other: the name the bytes are read in
    std::string bytes;
    size_t end = 0;  // where the word ends in the value
};

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The encoded text of a word whose text starts at `start`: it runs to the
// next "?=", or to the end of the value when there is none.
std::string EncodedText(const std::string& value, size_t start, size_t& end)
{
    const size_t close = value.find("?=", start);
    end = close == std::string::npos ? value.size() : close + 2;
    return value.substr(start, close == std::string::npos ? std::string::npos : close - start);
}

// One of the listed words at `pos`, decoded to its bytes up to their first
// NUL.
bool ReadListedWord(const std::string& value, size_t pos, Word& word)
{
    for (const Prefix& prefix : kPrefixes) {
        const size_t length = std::strlen(prefix.text);
        if (value.compare(pos, length, prefix.text) != 0)
            continue;
        const std::string encoded = EncodedText(value, pos + length, word.end);
        const WordClass kind = prefix.kind;
        const bool base64 = kind == WordClass::GbBase64 || kind == WordClass::Utf8Base64;
        word.bytes = UpToNul(base64 ? Base64DecodeBytes(encoded) : QDecodeBytes(encoded));
        word.family = kind == WordClass::GbBase64 || kind == WordClass::GbQ ? Family::Gb : Family::Utf8;
        word.charset.clear();
        return true;
    }
    return false;
}

// RFC 2047's Q: "_" is a blank, "=" and two hex digits a byte; a malformed
// escape stays as it is written.
std::string QWordBytes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const int high = i + 2 < text.size() ? HexValue(static_cast<unsigned char>(text[i + 1])) : -1;
        const int low = high >= 0 ? HexValue(static_cast<unsigned char>(text[i + 2])) : -1;
        if (c == '=' && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c == '_' ? ' ' : c;
        }
    }
    return out;
}

// Any other word at `pos` in a charset that iconv knows: "=?", the charset
// (an RFC 2231 language after "*" is ignored), "?", B or Q in either case,
// "?". The GB and UTF-8 names written otherwise than listed join the words
// of their family.
bool ReadOtherWord(const std::string& value, size_t pos, Word& word)
{
    constexpr size_t kMaxCharset = 64;
    const size_t nameStart = pos + 2;
    const size_t mark = value.find('?', nameStart);
    if (mark == std::string::npos || mark == nameStart || mark - nameStart > kMaxCharset ||
        mark + 2 >= value.size() || value[mark + 2] != '?')
        return false;
    const char encoding = AsciiLower(value[mark + 1]);
    if (encoding != 'b' && encoding != 'q')
        return false;
    std::string charset = value.substr(nameStart, mark - nameStart);
    if (size_t star = charset.find('*'); star != std::string::npos)
        charset.resize(star);
    std::string lower = charset;
    for (char& c : lower)
        c = AsciiLower(c);
    Family family = Family::Other;
    if (lower == "gb2312" || lower == "gbk" || lower == "gb18030")
        family = Family::Gb;
    else if (lower == "utf-8" || lower == "utf8" || lower == "us-ascii")
        family = Family::Utf8;
    else if (!IsKnownCharset(lower))
        return false;
    const std::string encoded = EncodedText(value, mark + 3, word.end);
    word.bytes = encoding == 'b' ? Base64DecodeBytes(encoded) : QWordBytes(encoded);
    // A NUL ends the text; in a charset such as UTF-16 only once converted.
    if (family != Family::Other)
        word.bytes = UpToNul(word.bytes);
    word.family = family;
    word.charset = family == Family::Other ? lower : std::string();
    return true;
}

bool ReadWord(const std::string& value, size_t pos, Word& word)
{
    return ReadListedWord(value, pos, word) || ReadOtherWord(value, pos, word);
}

std::string RunToUtf8(Family family, const std::string& charset, const std::string& bytes)
{
    if (family == Family::Gb)
        return GbToAnsi(bytes);
    if (family == Family::Utf8)
        return Utf8ToAnsi(bytes);
    std::string text;
    CharsetToUtf8(charset, bytes, text);
    return UpToNul(text);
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
    Family runFamily = Family::Utf8;
    std::string runCharset;
    bool inRun = false;
    auto flush = [&] {
        if (inRun)
            out += RunToUtf8(runFamily, runCharset, run);
        run.clear();
        inRun = false;
    };
    size_t copied = 0;  // value before this is in `out` or `run`
    for (size_t at = value.find("=?"); at != std::string::npos;) {
        Word word;
        if (!ReadWord(value, at, word)) {
            at = value.find("=?", at + 1);
            continue;
        }
        const bool blank = value.find_first_not_of(" \t\r\n", copied) >= at;
        if (!inRun || !blank) {
            flush();
            out.append(value, copied, at - copied);
        }
        if (inRun && (word.family != runFamily || word.charset != runCharset))
            flush();
        run += word.bytes;
        runFamily = word.family;
        runCharset = std::move(word.charset);
        inRun = true;
        decodedAny = true;
        copied = word.end;
        at = value.find("=?", word.end);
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
    // A date whose instant is known is shown in the reader's time, not the
    // writer's.
    if (const std::optional<int64_t> sent = ParseMailDate(value)) {
        const time_t t = static_cast<time_t>(*sent);
        struct tm local {};
        if (localtime_r(&t, &local)) {
            char text[48];
            std::snprintf(text, sizeof text, "%02d/%d %02d:%02d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min);
            return text;
        }
    }
    if (value.find('-') != std::string::npos && value.find(',') == std::string::npos)
        return HyphenDate(value);
    return Rfc2822Date(value);
}

}  // namespace norvane
