/*
 * Checks the SHA-1 and HMAC-SHA1 helpers against FIPS 180 vectors, RFC 2202 vectors, and OpenSSL's
 * HMAC over many key and message lengths. Sha1 is fed through Update and read out with Final.
 * HmacSha1 writes 20 raw bytes and takes a caller-owned HmacSha1Context that each test reuses, so
 * every result must be independent of earlier calls on the same context. HmacSha1Hex and
 * DigestToUpperHex must give the same digest as uppercase hex.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <string>

#include "support/HmacSha1.h"
#include "TestHex.h"

namespace norvane {
namespace {

using test::Bytes;
using test::FromHex;
using test::ToHex;

// Hashes the message in a single Update and returns the 20-byte digest as lowercase hex.
std::string Sha1Hex(const std::string& message) {
    Sha1 sha;
    sha.Update(Bytes(message), message.size());
    unsigned char digest[Sha1::kDigestSize];
    sha.Final(digest);
    return ToHex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

TEST(Sha1Test, Fips180Vectors) {
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", Sha1Hex(""));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", Sha1Hex("abc"));
    EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1",
              Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));

    // One million 'a', fed in uneven pieces to exercise the block buffer.
    Sha1 sha;
    // 997 is not a multiple of 64, so the pieces fall across block boundaries. 1003 pieces make
    // 999991 bytes, and the last piece is 9 bytes.
    const std::string piece(997, 'a');
    size_t left = 1000000;
    while (left > 0) {
        const size_t n = left < piece.size() ? left : piece.size();
        sha.Update(Bytes(piece), n);
        left -= n;
    }
    unsigned char digest[Sha1::kDigestSize];
    sha.Final(digest);
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", ToHex(std::string(reinterpret_cast<char*>(digest), 20)));
}

// RFC 2202, section 3, all seven cases (6 and 7 use an 80-byte key).
TEST(HmacSha1Test, Rfc2202Vectors) {
    struct Case {
        std::string key;
        std::string data;
        const char* digest;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    HmacSha1Context context;  // one context reused, as the mail-API client does
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        unsigned char digest[Sha1::kDigestSize];
        HmacSha1(context, Bytes(c.key), c.key.size(), Bytes(c.data), c.data.size(), digest);
        EXPECT_EQ(c.digest, ToHex(std::string(reinterpret_cast<char*>(digest), 20)));

        std::string upper = c.digest;
        // The cast to unsigned char keeps toupper defined for bytes above 0x7F.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(upper, HmacSha1Hex(context, c.key, c.data));
        EXPECT_EQ(upper, DigestToUpperHex(digest));
    }
}

TEST(HmacSha1Test, KeyLongerThanBlockIsHashedFirst) {
    HmacSha1Context context;
    const std::string key(65, 'k');
    // A key longer than the 64-byte block is replaced by its 20-byte SHA-1, so passing that hash
    // as the key gives the same MAC.
    const std::string hashedKey = FromHex(Sha1Hex(key));
    EXPECT_EQ(HmacSha1Hex(context, hashedKey, "message"), HmacSha1Hex(context, key, "message"));
    // A 64-byte key is used as it is, so the same trick must not hold.
    const std::string blockKey(64, 'k');
    EXPECT_NE(HmacSha1Hex(context, FromHex(Sha1Hex(blockKey)), "message"), HmacSha1Hex(context, blockKey, "message"));
}

// Random keys and messages (including 32-character secrets and messages far
// above the old 4032-byte bound) against OpenSSL.
TEST(HmacSha1Test, MatchesReferenceForManyLengths) {
    std::mt19937 rng(7);
    HmacSha1Context context;
    // The key lengths 63, 64 and 65 sit around the block size, 200 forces hashing of the key, and
    // 0 is the empty key.
    for (size_t keyLength : {0u, 1u, 32u, 63u, 64u, 65u, 200u}) {
        // With 55 bytes, the padding (0x80 plus 8 length bytes) still fits in the last block,
        // while 56 needs one more block. 63, 64 and 10000 test other block edges and long input.
        for (size_t messageLength : {0u, 1u, 55u, 56u, 63u, 64u, 4032u, 4033u, 10000u}) {
            std::string key(keyLength, '\0'), message(messageLength, '\0');
            for (char& c : key) c = static_cast<char>(rng());
            for (char& c : message) c = static_cast<char>(rng());
            unsigned char expected[EVP_MAX_MD_SIZE];
            unsigned int expectedLength = 0;
            // OpenSSL's one-shot HMAC gives the reference digest, and its length must be 20.
            HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), Bytes(message), message.size(), expected,
                 &expectedLength);
            ASSERT_EQ(20u, expectedLength);
            unsigned char digest[Sha1::kDigestSize];
            HmacSha1(context, Bytes(key), key.size(), Bytes(message), message.size(), digest);
            ASSERT_EQ(ToHex(std::string(reinterpret_cast<char*>(expected), 20)),
                      ToHex(std::string(reinterpret_cast<char*>(digest), 20)))
                << keyLength << " " << messageLength;
        }
    }
}

}  // namespace
}  // namespace norvane
