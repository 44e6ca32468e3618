#pragma once
// Three-key Triple DES (TDEA keying option 1: E(K3, D(K2, E(K1, x)))) in ECB
// mode with PKCS#5 padding, in the text forms the web services expect.
//
// Each key is the first 8 bytes of its string (a shorter string is padded
// with zero bytes); parity bits are ignored. The plaintext is read up to its
// first NUL byte. Inputs of any length are accepted.

#include <string>
#include <string_view>

namespace norvane {

// Raw cipher bytes of the padded plaintext (always a non-zero multiple of 8).
std::string TripleDesEncrypt(const std::string& plaintext, std::string_view k1, std::string_view k2,
                             std::string_view k3);

// The cipher bytes in Base64 (no line breaks).
std::string TripleDesEncryptBase64(const std::string& plaintext, std::string_view k1, std::string_view k2,
                                   std::string_view k3);

// The cipher bytes as lowercase hex, two digits per byte.
std::string TripleDesEncryptHex(const std::string& plaintext, std::string_view k1, std::string_view k2,
                                std::string_view k3);

// Reverses TripleDesEncrypt. Returns 0 and the plaintext, or -1 (plaintext
// empty) when the length is not a non-zero multiple of 8 or the padding is
// not valid PKCS#5.
int TripleDesDecrypt(std::string_view cipher, std::string_view k1, std::string_view k2, std::string_view k3,
                     std::string& plaintext);

}  // namespace norvane
