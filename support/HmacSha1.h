#pragma once
// SHA-1 (FIPS 180-1) and HMAC-SHA1 (RFC 2104) as the mail API signs its
// requests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

// Incremental SHA-1.
class Sha1 {
public:
    static constexpr size_t kDigestSize = 20;
    static constexpr size_t kBlockSize = 64;

    Sha1() { Reset(); }
    void Reset();
    void Update(const unsigned char* data, size_t length);
    // Writes the digest and leaves the object ready for a new message.
    void Final(unsigned char digest[kDigestSize]);

private:
    void Transform(const unsigned char block[kBlockSize]);

    uint32_t m_state[5];
    uint32_t m_countLow;   // message length in bits, low and high words
    uint32_t m_countHigh;
    unsigned char m_buffer[kBlockSize];
};

// Created once by its owner and reused for every signature; messages and
// keys of any length are accepted and nothing is allocated per call.
class HmacSha1Context {
public:
    void Compute(const unsigned char* key, size_t keyLength, const unsigned char* message, size_t messageLength,
                 unsigned char digest[Sha1::kDigestSize]);

private:
    Sha1 m_sha;
};

// The raw 20-byte digest.
void HmacSha1(HmacSha1Context& context, const unsigned char* key, size_t keyLength, const unsigned char* message,
              size_t messageLength, unsigned char digest[Sha1::kDigestSize]);

// The digest as 40 uppercase hex characters, the form every signature uses.
std::string HmacSha1Hex(HmacSha1Context& context, std::string_view key, std::string_view message);

// 20 digest bytes as 40 uppercase hex characters.
std::string DigestToUpperHex(const unsigned char digest[Sha1::kDigestSize]);

}  // namespace norvane
