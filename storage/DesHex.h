#pragma once
// Protection of stored account names and passwords: single DES in ECB mode,
// zero padding to whole blocks, uppercase hex text. Deterministic on purpose:
// rows are found by comparing the protected form of the account.

#include <string>

namespace norvane {

// Encrypts `plain` up to its first NUL byte with the first 8 bytes of `key`
// (a shorter key is completed with zero bytes). The result has two uppercase
// hex digits per cipher byte; an empty input gives an empty string. Inputs of
// any length are handled.
std::string DesEncryptHex(const std::string& plain, const std::string& key);

// Reverses DesEncryptHex: reads `hex` up to its first NUL, two digits per byte
// ("0"-"9", "A"-"F"; a trailing odd digit is ignored), decrypts block by
// block (a partial last block is completed with zero bytes) and returns the
// bytes up to the first NUL. Text with any other digit, lowercase included,
// is not something DesEncryptHex wrote and gives an empty string.
std::string DesDecryptHex(const std::string& hex, const std::string& key);

}  // namespace norvane
