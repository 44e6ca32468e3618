/*
 * Text helpers for the demo tools: decoding raw form bodies and percent escapes, hex conversion,
 * reversing UTF-8 text by character, HTML escaping, splitting mail addresses, and drawing random
 * strings from libsodium. Three timestamp parsers take fixed-width formats to seconds with timegm,
 * reading the clock fields as if they were UTC. These results match LocalClockSeconds, which
 * shifts a real time by the local offset in the same way. Every random helper first runs
 * EnsureSodium.
 */
#include "tools/demo/DemoText.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace norvane::demo {

namespace {

// Value of one hex digit in either case, or -1.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly `width` digits at text[pos].
bool ReadNumber(std::string_view text, size_t pos, size_t width, int& value)
{
    // Fails when the field would run past the end or holds a non-digit, so callers need no
    // separate length check for each field.
    if (pos + width > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < width; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::optional<int64_t> ToSeconds(int year, int month, int day, int hour, int minute, int second)
{
    // Day is checked only against 31, so timegm normalises a day past the month's end: 2015-02-31
    // becomes 2015-03-03. Second 60 is allowed and rolls over into the next minute.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<int64_t>(timegm(&tm));
}

void EnsureSodium()
{
    // sodium_init runs once per process; if it failed, every later call throws again.
    static const int ready = sodium_init();
    if (ready < 0) throw std::runtime_error("libsodium cannot be initialised");
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Names and values are kept undecoded, a repeated name keeps its first value because emplace does
// not overwrite, empty items such as those from "a=1&&b" are skipped, and a name without '=' gets
// an empty value.
std::map<std::string, std::string> ParseRawForm(std::string_view body)
{
    std::map<std::string, std::string> form;
    size_t start = 0;
    // `<=` lets the last item, the one after the final '&', be read; the loop ends once start
    // passes the end.
    while (start <= body.size()) {
        size_t amp = body.find('&', start);
        if (amp == std::string_view::npos) amp = body.size();
        std::string_view item = body.substr(start, amp - start);
        if (!item.empty()) {
            size_t eq = item.find('=');
            std::string name(item.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : std::string(item.substr(eq + 1));
            form.emplace(std::move(name), std::move(value));
        }
        start = amp + 1;
    }
    return form;
}

std::string PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Form encoding: '+' is a space, "%41" becomes 'A', and a '%' not followed by two hex
        // digits is copied unchanged.
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> HexDecode(std::string_view hex)
{
    // Odd lengths and non-hex characters are rejected outright, with no partial result.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexValue(hex[i]);
        int lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string HexLower(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// Decodes strictly, rejecting truncated sequences, overlong forms, surrogates and values above
// 0x10FFFF, then re-encodes the code points in reverse. For example "ab中" becomes "中ba".
std::optional<std::string> ReverseCharacters(std::string_view utf8)
{
    std::vector<uint32_t> chars;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        size_t extra;
        if (b < 0x80) { cp = b; extra = 0; }
        else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; extra = 1; }
        else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; extra = 2; }
        else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; extra = 3; }
        else return std::nullopt;
        // The extra continuation bytes must all lie inside the text; for a one-byte character this
        // never fails.
        if (i + extra >= utf8.size()) return std::nullopt;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (c & 0x3F);
        }
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // minimum[extra] is the smallest code point needing that many bytes, so "C0 80" (0 in two
        // bytes) is refused.
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        chars.push_back(cp);
        i += extra + 1;
    }
    std::string out;
    out.reserve(utf8.size());
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) AppendUtf8(out, *it);
    return out;
}

std::string HtmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string UserPart(std::string_view address)
{
    // The last '@' splits the address; without one, UserPart is the whole text and DomainPart is
    // empty.
    size_t at = address.rfind('@');
    return std::string(at == std::string_view::npos ? address : address.substr(0, at));
}

std::string DomainPart(std::string_view address)
{
    size_t at = address.rfind('@');
    return at == std::string_view::npos ? std::string() : std::string(address.substr(at + 1));
}

bool AllDigits(std::string_view text)
{
    // Empty text is not digits, so callers need not test for emptiness first.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Local wall-clock time read as if it were UTC, so the result is t plus the local UTC offset: at
// UTC+8, t = 0 gives 28800.
int64_t LocalClockSeconds(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    return static_cast<int64_t>(timegm(&tm));
}

std::optional<int64_t> ParseHttpDateLocal(std::string_view text)
{
    // "Mon, 09 Mar 2015 08:05:01"
    static const std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The layout is fixed at 25 characters with no zone; the weekday must be a valid name but is
    // not checked against the date.
    if (text.size() != 25 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[19] != ':' || text[22] != ':')
        return std::nullopt;
    if (std::none_of(days.begin(), days.end(), [&](const char* d) { return text.substr(0, 3) == d; }))
        return std::nullopt;
    auto month = std::find_if(months.begin(), months.end(), [&](const char* m) { return text.substr(8, 3) == m; });
    if (month == months.end()) return std::nullopt;
    int day, year, hour, minute, second;
    if (!ReadNumber(text, 5, 2, day) || !ReadNumber(text, 12, 4, year) || !ReadNumber(text, 17, 2, hour) ||
        !ReadNumber(text, 20, 2, minute) || !ReadNumber(text, 23, 2, second))
        return std::nullopt;
    return ToSeconds(year, static_cast<int>(month - months.begin()) + 1, day, hour, minute, second);
}

// Fourteen digits, "YYYYMMDDhhmmss", e.g. "20150309080501".
std::optional<int64_t> ParseCompactLocal(std::string_view text)
{
    int year, month, day, hour, minute, second;
    if (text.size() != 14 || !ReadNumber(text, 0, 4, year) || !ReadNumber(text, 4, 2, month) ||
        !ReadNumber(text, 6, 2, day) || !ReadNumber(text, 8, 2, hour) || !ReadNumber(text, 10, 2, minute) ||
        !ReadNumber(text, 12, 2, second))
        return std::nullopt;
    return ToSeconds(year, month, day, hour, minute, second);
}

std::optional<int64_t> ParseSmsTimestamp(std::string_view text)
{
    // "2015-03-09 08:05:01 042"
    int year, month, day, hour, minute, second, millis;
    if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':' || text[19] != ' ' || !ReadNumber(text, 0, 4, year) || !ReadNumber(text, 5, 2, month) ||
        !ReadNumber(text, 8, 2, day) || !ReadNumber(text, 11, 2, hour) || !ReadNumber(text, 14, 2, minute) ||
        !ReadNumber(text, 17, 2, second) || !ReadNumber(text, 20, 3, millis))
        return std::nullopt;
    // The three millisecond digits must be present but are dropped from the result.
    return ToSeconds(year, month, day, hour, minute, second);
}

std::string RandomHex(size_t bytes)
{
    EnsureSodium();
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    // Each random byte becomes two characters, so RandomHex(16) is 32 characters long.
    return HexLower(raw);
}

std::string RandomAlnum(size_t length)
{
    EnsureSodium();
    // I, O, l, 0 and 1 are left out of the alphabet; `sizeof alphabet - 1` excludes the
    // terminating NUL from the draw.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::string out;
    for (size_t i = 0; i < length; ++i) out += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return out;
}

std::string RandomDigits(size_t length)
{
    EnsureSodium();
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += static_cast<char>('0' + (i == 0 ? 1 + randombytes_uniform(9) : randombytes_uniform(10)));
    return out;
}

}  // namespace norvane::demo
