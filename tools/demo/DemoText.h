#pragma once
// Small text helpers of the demo services: reading what clients send
// (form bodies that are not escaped, percent escapes, hex), writing what a
// browser shows, and the clocks the request checks compare against.

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::demo {

// "a=1&b=2" split on '&' and the first '=' of each item, values kept exactly
// as sent: the clients insert their values without escaping, so decoding
// would change them. A later duplicate name does not replace the first.
std::map<std::string, std::string> ParseRawForm(std::string_view body);

// Percent escapes and '+' (as a blank) decoded; a '%' not followed by two
// hex digits is kept as it is.
std::string PercentDecode(std::string_view text);

// Hex text (either case, even length) to bytes; nullopt otherwise.
std::optional<std::string> HexDecode(std::string_view hex);
std::string HexLower(std::string_view bytes);

// UTF-8 text reversed character by character, which undoes the way the SMS
// client hides its message (it reverses UTF-16 units but keeps a surrogate
// pair whole); nullopt when the input is not valid UTF-8.
std::optional<std::string> ReverseCharacters(std::string_view utf8);

std::string HtmlEscape(std::string_view text);

// Part of an address before the last '@' and after it ("" when absent).
std::string UserPart(std::string_view address);
std::string DomainPart(std::string_view address);

bool AllDigits(std::string_view text);

// Broken-down local time of `t` read as if it were UTC, so two such values
// can be subtracted with timegm without a time zone getting in the way.
int64_t LocalClockSeconds(std::time_t t);

// Seconds of a local-time text (as LocalClockSeconds counts them), nullopt
// when the text is not in the form. Forms:
//   "%a, %d %b %Y %H:%M:%S" with English names (the mail API's Date line)
//   "%Y%m%d%H%M%S"          (14 digits, the web login document)
//   "%Y-%m-%d %H:%M:%S mmm" (23 characters, the SMS gateway)
std::optional<int64_t> ParseHttpDateLocal(std::string_view text);
std::optional<int64_t> ParseCompactLocal(std::string_view text);
std::optional<int64_t> ParseSmsTimestamp(std::string_view text);

// Random bytes from the system's generator, as lowercase hex / as letters
// and digits / as decimal digits (the first one not zero).
std::string RandomHex(size_t bytes);
std::string RandomAlnum(size_t length);
std::string RandomDigits(size_t length);

}  // namespace norvane::demo
