/*
 * Builds three DES key schedules in encrypt, decrypt, encrypt order and runs ECB in place over the
 * padded buffer. Decryption builds the schedules from the keys in reverse with each direction
 * flipped, then checks and strips the padding. The Base64 and hex forms only re-encode the raw
 * encryption.
 */
#include "support/TripleDes.h"

#include <cstring>

#include "support/Base64.h"
#include "support/Des.h"

namespace norvane {
namespace {

void SetKey(DesKeySchedule& schedule, std::string_view key, bool encrypt) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, key.data(), key.size() < 8 ? key.size() : 8);
    DesSetKey(schedule, bytes, encrypt);
}

struct Tdea {
    DesKeySchedule first, second, third;

    void Crypt(std::string& data) const {
        auto* bytes = reinterpret_cast<unsigned char*>(data.data());
        // Processes size/8 whole blocks in place; every caller passes a multiple of 8, so no tail
        // is left unprocessed.
        DesEde3Crypt(first, second, third, bytes, bytes, data.size() / 8);
    }
};

}  // namespace

std::string TripleDesEncrypt(const std::string& plaintext, std::string_view k1, std::string_view k2,
                             std::string_view k3) {
    Tdea tdea;
    SetKey(tdea.first, k1, true);
    SetKey(tdea.second, k2, false);
    SetKey(tdea.third, k3, true);

    // The receiving services read the plaintext as a C string.
    const size_t n = std::strlen(plaintext.c_str());
    // The pad is always 1..8: 13 bytes get 3 pad bytes of value 3 (16 in all), and 16 bytes get a
    // full extra block of eight 8s (24 in all).
    const size_t pad = 8 - n % 8;
    std::string block;
    block.reserve(n + pad);
    block.append(plaintext.data(), n);
    block.append(pad, static_cast<char>(pad));
    tdea.Crypt(block);
    return block;
}

std::string TripleDesEncryptBase64(const std::string& plaintext, std::string_view k1, std::string_view k2,
                                   std::string_view k3) {
    return Base64Encode(TripleDesEncrypt(plaintext, k1, k2, k3));
}

std::string TripleDesEncryptHex(const std::string& plaintext, std::string_view k1, std::string_view k2,
                                std::string_view k3) {
    static const char kDigits[] = "0123456789abcdef";
    const std::string cipher = TripleDesEncrypt(plaintext, k1, k2, k3);
    std::string out;
    out.reserve(cipher.size() * 2);
    for (unsigned char c : cipher) {
        // The high nibble comes first, so byte 0x3A becomes "3a".
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

int TripleDesDecrypt(std::string_view cipher, std::string_view k1, std::string_view k2, std::string_view k3,
                     std::string& plaintext) {
    plaintext.clear();
    if (cipher.empty() || cipher.size() % 8 != 0) return -1;
    Tdea tdea;
    // Decrypting with K3, encrypting with K2 and decrypting with K1 undoes E(K3, D(K2, E(K1, x)))
    // step by step.
    SetKey(tdea.first, k3, false);
    SetKey(tdea.second, k2, true);
    SetKey(tdea.third, k1, false);

    std::string out(cipher);
    tdea.Crypt(out);
    // The last byte gives the pad count, and each of the last pad bytes must equal it. Since the
    // length is at least 8, a count of 1..8 always lies within the buffer.
    const unsigned pad = static_cast<unsigned char>(out.back());
    if (pad < 1 || pad > 8) return -1;
    for (size_t i = out.size() - pad; i < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) != pad) return -1;
    }
    plaintext.assign(out, 0, out.size() - pad);
    return 0;
}

}  // namespace norvane
