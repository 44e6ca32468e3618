#pragma once
// Escaping of query and form values for the web services.

#include <string>
#include <string_view>

namespace norvane {

// Byte by byte: ASCII letters, digits, ':' and '-' are kept, white space
// (blank, tab, LF, VT, FF, CR) becomes '+', every other byte "%xx" with
// lowercase hex digits.
std::string FormUrlEncode(std::string_view text);

// Converts the text to UTF-8 (AnsiToUtf8), then: ASCII letters and digits
// are kept, white space becomes '+', every other byte "%XX" with uppercase
// hex digits.
std::string Utf8UrlEscape(std::string_view text);

}  // namespace norvane
