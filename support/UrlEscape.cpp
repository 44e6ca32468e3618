/*
 * Both escapers share one byte loop and differ only in whether ':' and '-' are kept and in the
 * case of the hex digits. Utf8UrlEscape converts to UTF-8 first, so a non-ASCII character becomes
 * several %XX groups.
 */
#include "support/UrlEscape.h"

#include "support/Encoding.h"

namespace norvane {
namespace {

bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The range '\t'..'\r' covers tab, LF, VT, FF and CR.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Escape(std::string_view text, bool keepColonHyphen, const char* digits) {
    std::string out;
    // Reserves three times the input, the worst case where every byte becomes %xx.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (IsAsciiAlnum(c) || (keepColonHyphen && (c == ':' || c == '-'))) {
            out.push_back(ch);
        } else if (IsSpace(c)) {
            out.push_back('+');
        } else {
            out.push_back('%');
            // '/' (0x2F) becomes "%2f" in form encoding and "%2F" in UTF-8 escaping.
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

}  // namespace

std::string FormUrlEncode(std::string_view text) { return Escape(text, true, "0123456789abcdef"); }

std::string Utf8UrlEscape(std::string_view text) { return Escape(AnsiToUtf8(text), false, "0123456789ABCDEF"); }

}  // namespace norvane
