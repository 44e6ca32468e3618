#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648).

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane {

// One line, no breaks. Any length is accepted.
std::string Base64Encode(const unsigned char* data, size_t length);
std::string Base64Encode(std::string_view bytes);

// The same text with "\r\n" after every 76 characters of complete 3-byte
// groups, also after the last group when it completes a line; the padded
// tail group is never followed by a break.
std::string Base64EncodeLines(const unsigned char* data, size_t length);
std::string Base64EncodeLines(std::string_view bytes);

// Decodes text in the above forms; CR and LF are skipped anywhere, padding
// is optional at the end. Returns 0, or -1 (bytes empty) on any other
// character, a misplaced "=" or a dangling single character.
int Base64Decode(std::string_view text, std::string& bytes);

}  // namespace norvane
