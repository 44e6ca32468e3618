/*
 * Computes SHA-1 digests incrementally and HMAC-SHA1 on top of them. Sha1 buffers input in 64-byte
 * blocks, and Transform folds each full block into the five-word state while the message length is
 * counted in bits. Final pads the message, appends that count, writes the big-endian digest and
 * resets. HmacSha1Context reuses one Sha1 for both hash passes, so one context must not serve two
 * Compute calls at once.
 */
#include "support/HmacSha1.h"

#include <cstring>

namespace norvane {
namespace {

// Rotates left. Callers pass only 1, 5 and 30, so the right shift by 32 - n stays below 32.
constexpr uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void Sha1::Reset() {
    m_state[0] = 0x67452301u;
    m_state[1] = 0xEFCDAB89u;
    m_state[2] = 0x98BADCFEu;
    m_state[3] = 0x10325476u;
    m_state[4] = 0xC3D2E1F0u;
    m_countLow = 0;
    m_countHigh = 0;
    std::memset(m_buffer, 0, sizeof m_buffer);
}

void Sha1::Transform(const unsigned char block[kBlockSize]) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        // Words are read big-endian: bytes 01 02 03 04 give 0x01020304.
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
               (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
    }
    for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        // All additions wrap modulo 2^32 in uint32_t.
        const uint32_t t = Rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rol(b, 30);
        b = a;
        a = t;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
}

void Sha1::Update(const unsigned char* data, size_t length) {
    if (length == 0) return;
    // Bytes already waiting in m_buffer are the bit count's low word divided by 8, modulo 64. They
    // are read before the count is increased.
    size_t used = (m_countLow >> 3) & 63;
    // Bit count modulo 2^64, as the padding records it.
    const uint64_t bits = (uint64_t(m_countHigh) << 32 | m_countLow) + (uint64_t(length) << 3);
    m_countLow = static_cast<uint32_t>(bits);
    m_countHigh = static_cast<uint32_t>(bits >> 32);

    if (used > 0) {
        const size_t take = length < kBlockSize - used ? length : kBlockSize - used;
        std::memcpy(m_buffer + used, data, take);
        used += take;
        data += take;
        length -= take;
        // Still a partial block, so the bytes stay buffered for the next call.
        if (used < kBlockSize) return;
        Transform(m_buffer);
    }
    // Full blocks are hashed straight from the caller's data without copying.
    for (; length >= kBlockSize; data += kBlockSize, length -= kBlockSize) Transform(data);
    if (length > 0) std::memcpy(m_buffer, data, length);
}

void Sha1::Final(unsigned char digest[kDigestSize]) {
    // The bit count is captured first because the padding Updates below add to it.
    unsigned char length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<unsigned char>(m_countHigh >> (24 - 8 * i));
        length[4 + i] = static_cast<unsigned char>(m_countLow >> (24 - 8 * i));
    }
    const unsigned char pad[kBlockSize] = {0x80};
    const size_t used = (m_countLow >> 3) & 63;
    // Pads to 56 bytes past a block boundary so the 8 length bytes complete a block. For example,
    // 10 used bytes take 46 pad bytes (0x80 then zeros), and 60 used bytes take 60 so the total
    // reaches 128.
    Update(pad, used < 56 ? 56 - used : 120 - used);
    Update(length, 8);
    // Each state word is written big-endian, four bytes per word.
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<unsigned char>(m_state[i / 4] >> (24 - 8 * (i % 4)));
    Reset();
}

void HmacSha1Context::Compute(const unsigned char* key, size_t keyLength, const unsigned char* message,
                              size_t messageLength, unsigned char digest[Sha1::kDigestSize]) {
    unsigned char block[Sha1::kBlockSize] = {};
    m_sha.Reset();
    // Keys longer than a block are replaced by their 20-byte digest and shorter keys are copied.
    // Either way, block stays zero-padded to 64 bytes.
    if (keyLength > Sha1::kBlockSize) {
        m_sha.Update(key, keyLength);
        m_sha.Final(block);
    } else if (keyLength > 0) {
        std::memcpy(block, key, keyLength);
    }

    unsigned char pad[Sha1::kBlockSize];
    unsigned char inner[Sha1::kDigestSize];
    for (size_t i = 0; i < Sha1::kBlockSize; ++i) pad[i] = block[i] ^ 0x36;
    m_sha.Update(pad, sizeof pad);
    if (messageLength > 0) m_sha.Update(message, messageLength);
    // Final also resets m_sha, so the outer pass starts from a fresh state.
    m_sha.Final(inner);

    for (size_t i = 0; i < Sha1::kBlockSize; ++i) pad[i] = block[i] ^ 0x5C;
    m_sha.Update(pad, sizeof pad);
    m_sha.Update(inner, sizeof inner);
    m_sha.Final(digest);
}

void HmacSha1(HmacSha1Context& context, const unsigned char* key, size_t keyLength, const unsigned char* message,
              size_t messageLength, unsigned char digest[Sha1::kDigestSize]) {
    context.Compute(key, keyLength, message, messageLength, digest);
}

std::string HmacSha1Hex(HmacSha1Context& context, std::string_view key, std::string_view message) {
    unsigned char digest[Sha1::kDigestSize];
    context.Compute(reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                    reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
    return DigestToUpperHex(digest);
}

std::string DigestToUpperHex(const unsigned char digest[Sha1::kDigestSize]) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * Sha1::kDigestSize);
    for (size_t i = 0; i < Sha1::kDigestSize; ++i) {
        // The high nibble comes first: 0xAB gives 'A' then 'B'.
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 15]);
    }
    return out;
}

}  // namespace norvane
