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

// Text in any charset iconv knows, named as mails name it (any case), to
// UTF-8, appended to `out`: undecodable bytes become U+FFFD, one per byte
// skipped, and an incomplete sequence at the end one U+FFFD. A few labels
// are read as the Windows code page that mailers really write under them
// (ISO-8859-1 as windows-1252, EUC-KR and ks_c_5601-1987 as CP949,
// Shift_JIS as CP932, ISO-2022-JP with the half-width katakana of
// ISO-2022-JP-2). False, with `out` unchanged, for a name iconv does
// not know or that is not a charset name at all.
bool CharsetToUtf8(std::string_view charset, std::string_view text, std::string& out);

// Whether CharsetToUtf8 reads the charset.
bool IsKnownCharset(std::string_view charset);

// True when the text is well-formed UTF-8 (ASCII included).
bool IsValidUtf8(std::string_view text);

}  // namespace norvane
