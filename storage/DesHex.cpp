/*
 * Turns text into uppercase hex DES ciphertext and back, block by block, with the key schedule set
 * once per call through the single-block routines of support/Des.h.
 */
#include "storage/DesHex.h"

#include "support/Des.h"

#include <cstring>

namespace norvane {

namespace {

void KeyBytes(const std::string& key, unsigned char out[8])
{
    // The key is read up to its first NUL and cut to 8 bytes; for example, "abc" gives a, b, c and
    // five zero bytes.
    std::memset(out, 0, 8);
    size_t n = std::strlen(key.c_str());  // the key is a C string as well
    std::memcpy(out, key.data(), n < 8 ? n : 8);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Lowercase and any other character give -1, which makes DesDecryptHex return an empty string.
    return -1;
}

}  // namespace

std::string DesEncryptHex(const std::string& plain, const std::string& key)
{
    const size_t n = std::strlen(plain.c_str());
    if (n == 0)
        return {};

    unsigned char k[8];
    KeyBytes(key, k);
    DesKeySchedule schedule;
    DesSetKey(schedule, k, true);

    static const char kDigits[] = "0123456789ABCDEF";
    // Rounds up to whole blocks: 13 bytes give 16, that is two blocks and 32 hex digits, the last
    // block holding 5 bytes and 3 zeros.
    const size_t padded = (n + 7) / 8 * 8;
    std::string out;
    out.reserve(padded * 2);
    for (size_t off = 0; off < padded; off += 8) {
        unsigned char in[8] = {0};
        std::memcpy(in, plain.data() + off, n - off < 8 ? n - off : 8);
        unsigned char cipher[8];
        DesCryptBlock(schedule, in, cipher);
        for (unsigned char b : cipher) {
            out.push_back(kDigits[b >> 4]);
            out.push_back(kDigits[b & 0x0F]);
        }
    }
    return out;
}

std::string DesDecryptHex(const std::string& hex, const std::string& key)
{
    const size_t chars = std::strlen(hex.c_str());
    const size_t bytes = chars / 2;
    if (bytes == 0)
        return {};

    std::string cipher(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) {
        int hi = HexDigit(hex[2 * i]);
        int lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        cipher[i] = static_cast<char>((hi << 4) | lo);
    }

    unsigned char k[8];
    KeyBytes(key, k);
    DesKeySchedule schedule;
    DesSetKey(schedule, k, false);

    std::string plain;
    plain.reserve((bytes + 7) / 8 * 8);
    for (size_t off = 0; off < bytes; off += 8) {
        unsigned char in[8] = {0};
        std::memcpy(in, cipher.data() + off, bytes - off < 8 ? bytes - off : 8);
        unsigned char out[8];
        DesCryptBlock(schedule, in, out);
        plain.append(reinterpret_cast<const char*>(out), 8);
    }
    // Cuts at the first NUL, which removes the zero padding and anything after an embedded zero
    // byte.
    plain.resize(std::strlen(plain.c_str()));
    return plain;
}

}  // namespace norvane
