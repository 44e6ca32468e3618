#include "support/Encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace norvane {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Length of the well-formed sequence at text[i], or 0 when it is not one;
// `end` is where the maximal invalid prefix ends (the next position to read).
size_t Utf8Sequence(std::string_view text, size_t i, size_t& end)
{
    const size_t n = text.size();
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        end = i + 1;
        return 1;
    }
    // Length of the sequence and the allowed range of its second byte
    // (excluding overlong forms, surrogates and values above U+10FFFF).
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    }
    if (length == 0) {
        end = i + 1;
        return 0;
    }
    size_t j = i + 1;
    for (; j < i + length && j < n; ++j) {
        const unsigned char b = static_cast<unsigned char>(text[j]);
        const unsigned char lo = j == i + 1 ? low : 0x80;
        const unsigned char hi = j == i + 1 ? high : 0xBF;
        if (b < lo || b > hi) break;
    }
    end = j;
    return j == i + length ? length : 0;
}

// One GB18030 converter per thread, opened on first use and reused: opening
// one costs more than converting a preview.
iconv_t GbConverter()
{
    struct Holder {
        iconv_t cd = iconv_open("UTF-8", "GB18030");
        ~Holder()
        {
            if (cd != kNoConverter) iconv_close(cd);
        }
    };
    thread_local Holder holder;
    if (holder.cd != kNoConverter) iconv(holder.cd, nullptr, nullptr, nullptr, nullptr);
    return holder.cd;
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The name iconv is asked for, or empty when `charset` cannot be one. The
// name comes from a mail: only the characters of charset names pass, so
// that no iconv option ("//IGNORE") or path rides along.
std::string IconvName(std::string_view charset)
{
    constexpr size_t kMaxName = 64;
    if (charset.empty() || charset.size() > kMaxName)
        return std::string();
    std::string name;
    for (char c : charset) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && c != '-' && c != '_' && c != '.' && c != ':' && c != '+')
            return std::string();
        name += Lower(c);
    }
    // Mailers write text in these supersets under the older names.
    static constexpr struct {
        const char* label;
        const char* iconvName;
    } kSupersets[] = {
        {"iso-8859-1", "CP1252"},
        {"iso_8859-1", "CP1252"},
        {"iso8859-1", "CP1252"},
        {"latin1", "CP1252"},
        {"euc-kr", "CP949"},
        {"ks_c_5601-1987", "CP949"},
        {"shift_jis", "CP932"},
        {"shift-jis", "CP932"},
        {"sjis", "CP932"},
        {"x-sjis", "CP932"},
        {"iso-2022-jp", "ISO-2022-JP-2"},  // half-width katakana
    };
    for (const auto& superset : kSupersets) {
        if (name == superset.label)
            return superset.iconvName;
    }
    return name;
}

// An iconv converter to UTF-8, closed with the object.
class Converter {
public:
    explicit Converter(std::string_view charset)
    {
        const std::string name = IconvName(charset);
        if (!name.empty())
            m_cd = iconv_open("UTF-8", name.c_str());
    }
    ~Converter()
    {
        if (m_cd != kNoConverter) iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Valid() const { return m_cd != kNoConverter; }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd = kNoConverter;
};

}  // namespace

bool IsKnownCharset(std::string_view charset)
{
    return Converter(charset).Valid();
}

bool CharsetToUtf8(std::string_view charset, std::string_view text, std::string& out)
{
    Converter converter(charset);
    if (!converter.Valid()) return false;
    iconv_t cd = converter.Get();

    // iconv never writes through its input pointer.
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[4096];
    // A stateful charset (ISO-2022-JP) carries its shift state from one
    // call to the next; skipping a bad byte keeps it.
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        out += kReplacement;
        if (errno == EILSEQ) {
            ++in;
            --inLeft;
        } else {
            in += inLeft;  // EINVAL: the text ends inside a sequence
            inLeft = 0;
        }
    }
    // Hands over what the converter still holds back (a base character
    // waiting for a combining mark).
    for (;;) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1) || errno != E2BIG) break;
    }
    return true;
}

size_t AnsiToUtf8Append(std::string_view text, size_t from, size_t until, std::string& out)
{
    const size_t stop = std::min(until, text.size());
    size_t i = from;
    while (i < stop) {
        // Runs of ASCII are copied in one step.
        size_t ascii = i;
        while (ascii < stop && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
        if (ascii > i) {
            out.append(text.data() + i, ascii - i);
            i = ascii;
            continue;
        }
        size_t end = 0;
        const size_t length = Utf8Sequence(text, i, end);
        if (length != 0) {
            out.append(text.data() + i, length);
        } else {
            out += kReplacement;  // the valid prefix is replaced as one unit
        }
        i = end;
    }
    return std::max(i, from);
}

std::string AnsiToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    AnsiToUtf8Append(text, 0, text.size(), out);
    return out;
}

bool IsValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        size_t end = 0;
        if (Utf8Sequence(text, i, end) == 0) return false;
        i = end;
    }
    return true;
}

size_t Gb18030ToUtf8Append(std::string_view text, size_t from, size_t until, std::string& out)
{
    // A sequence has at most four bytes: a piece that long always gets on.
    const size_t stop = std::min(std::max(until, from + 4), text.size());
    if (from >= stop) return from;
    iconv_t cd = GbConverter();
    if (cd == kNoConverter) return AnsiToUtf8Append(text, from, stop, out);

    // iconv never writes through its input pointer.
    char* in = const_cast<char*>(text.data()) + from;
    size_t inLeft = stop - from;
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        if (errno == EINVAL && stop < text.size()) {
            // The piece ends inside a sequence: the next piece takes it whole.
            break;
        }
        out += kReplacement;
        if (errno == EILSEQ) {
            ++in;
            --inLeft;
        } else {
            in += inLeft;  // EINVAL: the text ends inside a sequence
            inLeft = 0;
        }
    }
    return static_cast<size_t>(in - text.data());
}

std::string Gb18030ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 3 / 2 + 16);
    Gb18030ToUtf8Append(text, 0, text.size(), out);
    return out;
}

}  // namespace norvane
