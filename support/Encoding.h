#pragma once
// Code-page conversions. The system code page is UTF-8, so text "in the
// system code page" is UTF-8 that may carry invalid bytes from outside.

#include <string>
#include <string_view>

namespace norvane {

// Text in the system code page to UTF-8: valid UTF-8 is kept byte for byte;
// every maximal invalid subsequence becomes one U+FFFD (EF BF BD).
std::string AnsiToUtf8(std::string_view text);

// GB18030 (and thus GBK and GB2312) bytes to UTF-8; undecodable bytes become
// U+FFFD, one per byte skipped, and an incomplete sequence at the end one
// U+FFFD.
std::string Gb18030ToUtf8(std::string_view text);

// Piecewise forms of the two conversions, for callers that need only the
// start of a long text: each converts whole sequences of `text` from `from`
// onwards until it has passed `until` (or, for GB18030, until the sequence
// that `until` cuts), appends the UTF-8 to `out` and returns the position to
// go on from. Converting a text piece by piece gives exactly the whole
// conversion.
size_t AnsiToUtf8Append(std::string_view text, size_t from, size_t until, std::string& out);
size_t Gb18030ToUtf8Append(std::string_view text, size_t from, size_t until, std::string& out);

// True when the text is well-formed UTF-8 (ASCII included).
bool IsValidUtf8(std::string_view text);

}  // namespace norvane
