#include "support/Encoding.h"

#include <iconv.h>

#include <cerrno>

namespace norvane {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

}  // namespace

std::string AnsiToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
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
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        for (; j < i + length && j < n; ++j) {
            const unsigned char b = static_cast<unsigned char>(text[j]);
            const unsigned char lo = j == i + 1 ? low : 0x80;
            const unsigned char hi = j == i + 1 ? high : 0xBF;
            if (b < lo || b > hi) break;
        }
        if (j == i + length) {
            out.append(text.substr(i, length));
        } else {
            out += kReplacement;  // the valid prefix is replaced as one unit
        }
        i = j;
    }
    return out;
}

std::string Gb18030ToUtf8(std::string_view text) {
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return AnsiToUtf8(text);

    std::string input(text);
    std::string out;
    out.reserve(text.size() * 3 / 2 + 16);
    char* in = input.data();
    size_t inLeft = input.size();
    char buffer[1024];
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
            break;  // EINVAL: the text ends inside a sequence
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace norvane
