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

}  // namespace norvane
