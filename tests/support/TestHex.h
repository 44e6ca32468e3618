/*
 * Converts between raw byte strings and two-digit hex text for fixtures. FromHex reads digit pairs
 * of either case, ToHex writes lowercase digits, and Bytes views a string's storage as unsigned
 * bytes.
 */
#pragma once
// Hex helpers for the test fixtures.

#include <string>
#include <string_view>

namespace norvane::test {

inline std::string FromHex(std::string_view hex) {
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return c - 'A' + 10;
    };
    std::string out;
    // An odd trailing digit is ignored: with five digits, i stops at 4 because 4 + 1 is not less
    // than 5.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1])));
    return out;
}

inline std::string ToHex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

inline const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace norvane::test
