/*
 * Checks the DES block primitive and the triple-DES helpers against published known answers and
 * against OpenSSL's DES-EDE3-ECB. DesBlock runs one 8-byte block through a key schedule built for
 * that call, and OpenSslTdea produces reference ciphertext, with or without PKCS#5 padding.
 * RandomBytes draws inputs from a seeded generator, so a failing case repeats on every run. The
 * triple-DES tests cover the padded length 8*(n/8+1), the hex and Base64 text forms, how keys and
 * plaintext are cut, and the 0 / -1 results of decryption.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "support/Des.h"
#include "support/TripleDes.h"
#include "TestHex.h"

namespace norvane {
namespace {

using test::FromHex;
using test::ToHex;

// The direction is fixed when the schedule is set up, because DesSetKey takes the encrypt flag.
// Callers pass an 8-byte key and an 8-byte block, and exactly 8 output bytes are written.
std::string DesBlock(const std::string& key, const std::string& in, bool encrypt) {
    DesKeySchedule schedule;
    DesSetKey(schedule, test::Bytes(key), encrypt);
    std::string out(8, '\0');
    DesCryptBlock(schedule, test::Bytes(in), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Reference TDEA-ECB from OpenSSL; padding as PKCS#5 when asked.
std::string OpenSslTdea(const std::string& k1, const std::string& k2, const std::string& k3, const std::string& in,
                        bool pad) {
    // OpenSSL's three-key DES-EDE3 takes one 24-byte key, so the three 8-byte keys are joined in
    // the order k1, k2, k3.
    const std::string key = k1 + k2 + k3;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding adds at most one 8-byte block, so 16 spare bytes are enough. The string is cut down
    // to the bytes actually written at the end.
    std::string out(in.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, test::Bytes(key), nullptr));
    // With padding off, the input must be a whole number of 8-byte blocks, or EVP_EncryptFinal_ex
    // fails and the expectation below reports it.
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    EXPECT_EQ(1, EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1, test::Bytes(in),
                                   static_cast<int>(in.size())));
    EXPECT_EQ(1, EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2));
    EVP_CIPHER_CTX_free(ctx);
    // n1 counts the bytes written by the update step and n2 those written by the final step. For
    // example, 24 input bytes with padding give 24 + 8 = 32.
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

std::string RandomBytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    // Only the low 8 bits of each draw are kept, one draw per byte, so the bytes depend only on
    // the seed and the order of the calls.
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// FIPS 81 and NIST SP 800-17 known answers (key, plaintext, ciphertext).
TEST(DesTest, KnownAnswersBothWays) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},  // FIPS 81 "Now is t"
        {"0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},
        {"0123456789abcdef", "666f7220616c6c20", "893d51ec4b563b53"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},  // variable plaintext
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
        {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},  // variable key
        {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
        {"0101010101010102", "0000000000000000", "869efd7f9f265a09"},
    };
    // Each case encrypts the plaintext and also decrypts the expected ciphertext, so schedules
    // built for both directions are checked against the same vector.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.plain);
        const std::string key = FromHex(c.key);
        EXPECT_EQ(c.cipher, ToHex(DesBlock(key, FromHex(c.plain), true)));
        EXPECT_EQ(c.plain, ToHex(DesBlock(key, FromHex(c.cipher), false)));
    }
}

// DES ignores the low bit of every key byte, which is a parity bit. XOR-ing each byte with 1
// changes only those bits, so the ciphertext must stay the same.
TEST(DesTest, ParityBitsAreIgnored) {
    const std::string key = FromHex("133457799bbcdff1");
    std::string flipped = key;
    for (char& c : flipped) c = static_cast<char>(c ^ 1);
    const std::string block = FromHex("0123456789abcdef");
    EXPECT_EQ(DesBlock(key, block, true), DesBlock(flipped, block, true));
}

// Random keys and blocks against OpenSSL: single DES is TDEA with three
// equal keys.
TEST(DesTest, MatchesReferenceOnRandomBlocks) {
    std::mt19937 rng(20131127);
    for (int i = 0; i < 300; ++i) {
        const std::string key = RandomBytes(rng, 8);
        const std::string block = RandomBytes(rng, 8);
        const std::string cipher = DesBlock(key, block, true);
        // ASSERT stops at the first mismatch, and the hex key is printed so that the failing case
        // can be rebuilt.
        ASSERT_EQ(ToHex(OpenSslTdea(key, key, key, block, false)), ToHex(cipher)) << ToHex(key);
        ASSERT_EQ(ToHex(block), ToHex(DesBlock(key, cipher, false)));
    }
}

// NIST SP 800-67 example: three independent keys; our padding adds one
// more block after the three given ones.
TEST(TripleDesTest, Sp80067KnownAnswer) {
    const std::string k1 = FromHex("0123456789abcdef");
    const std::string k2 = FromHex("23456789abcdef01");
    const std::string k3 = FromHex("456789abcdef0123");
    const std::string hex = TripleDesEncryptHex("The qufck brown fox jump", k1, k2, k3);
    // 24 plaintext bytes plus a full padding block make 32 cipher bytes, which is 64 hex
    // characters. Only the first 48 characters are the published value.
    ASSERT_EQ(64u, hex.size());
    EXPECT_EQ("a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900", hex.substr(0, 48));
    // The last, padding-only block has no published value, so the whole string is compared with
    // OpenSSL's PKCS#5 output.
    EXPECT_EQ(ToHex(OpenSslTdea(k1, k2, k3, "The qufck brown fox jump", true)), hex);
}

TEST(TripleDesTest, EqualKeysGiveSingleDes) {
    const std::string key = FromHex("0123456789abcdef");
    // FIPS 81 ECB example, then the full padding block.
    const std::string hex = TripleDesEncryptHex("Now is the time for all ", key, key, key);
    // With k1 = k2 = k3, encrypt-decrypt-encrypt reduces to single DES. The result is therefore
    // the three FIPS 81 blocks from the first test, followed by eight 0x08 bytes encrypted once,
    // which is the padding of a 24-byte input.
    EXPECT_EQ("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53" + ToHex(DesBlock(key, std::string(8, '\x08'), true)),
              hex);
}

TEST(TripleDesTest, MatchesReferenceWithPaddingForAllLengths) {
    std::mt19937 rng(42);
    const std::string k1 = "abcdefgh", k2 = "12345678", k3 = "ABCDEFGH";
    // Every length from 0 to 40 covers each remainder mod 8 several times. After that, steps of 97
    // (137, 234, ...) reach inputs above 1000 bytes.
    for (size_t n = 0; n <= 1100; n += (n < 40 ? 1 : 97)) {
        std::string plain = RandomBytes(rng, n);
        // Setting the low bit removes zero bytes, since a NUL would end the plaintext early, as
        // the C-string test below shows.
        for (char& c : plain) c = static_cast<char>(c | 1);  // no NUL bytes
        const std::string cipher = TripleDesEncrypt(plain, k1, k2, k3);
        // Padding always adds 1 to 8 bytes: n = 15 gives 16, and n = 16 gives 24.
        ASSERT_EQ(8 * (n / 8 + 1), cipher.size()) << n;
        ASSERT_EQ(ToHex(OpenSslTdea(k1, k2, k3, plain, true)), ToHex(cipher)) << n;
        std::string back;
        ASSERT_EQ(0, TripleDesDecrypt(cipher, k1, k2, k3, back));
        EXPECT_EQ(plain, back);
    }
}

TEST(TripleDesTest, TextFormsAndLengths) {
    const std::string k1 = "key1key1", k2 = "key2key2", k3 = "key3key3";
    // The empty string and 7 bytes both fill exactly one block (16 hex characters), while 8 bytes
    // need a second, padding-only block.
    EXPECT_EQ(16u, TripleDesEncryptHex("", k1, k2, k3).size());
    EXPECT_EQ(16u, TripleDesEncryptHex("1234567", k1, k2, k3).size());
    EXPECT_EQ(32u, TripleDesEncryptHex("12345678", k1, k2, k3).size());

    const std::string hex = TripleDesEncryptHex("password", k1, k2, k3);
    // The hex form uses lowercase digits only.
    EXPECT_EQ(std::string::npos, hex.find_first_not_of("0123456789abcdef"));
    EXPECT_EQ(ToHex(TripleDesEncrypt("password", k1, k2, k3)), hex);

    // Far beyond the old 504/760-byte limits.
    for (size_t n : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 100u, 759u, 760u, 761u, 2000u}) {
        const std::string plain(n, 'x');
        // This is the padded cipher length. For example, n = 7 gives 8 bytes, 12 Base64
        // characters, and a final '=' because 8 % 3 != 0, while n = 16 gives 24 bytes, 32
        // characters, and no '='.
        const size_t cipherLength = 8 * (n / 8 + 1);
        const std::string b64 = TripleDesEncryptBase64(plain, k1, k2, k3);
        EXPECT_EQ(4 * ((cipherLength + 2) / 3), b64.size()) << n;
        EXPECT_EQ(cipherLength % 3 != 0, b64.back() == '=') << n;
        EXPECT_EQ(2 * cipherLength, TripleDesEncryptHex(plain, k1, k2, k3).size()) << n;
    }
}

TEST(TripleDesTest, KeysAndPlaintextAreCutAsCStrings) {
    const std::string k1 = "abcdefgh", k2 = "12345678", k3 = "ABCDEFGH";
    // Only the first 8 bytes of a key count; a short key is padded with zeros.
    EXPECT_EQ(TripleDesEncryptHex("x", k1, k2, k3), TripleDesEncryptHex("x", "abcdefghIGNORED", k2, k3));
    // A key shorter than 8 bytes gives the same result as that key filled out to 8 bytes with zero
    // bytes.
    EXPECT_EQ(TripleDesEncryptHex("x", std::string("abc\0\0\0\0\0", 8), k2, k3), TripleDesEncryptHex("x", "abc", k2, k3));
    // The plaintext ends at its first NUL byte.
    EXPECT_EQ(TripleDesEncryptHex("abc", k1, k2, k3), TripleDesEncryptHex(std::string("abc\0def", 7), k1, k2, k3));
    // The caller's text is untouched by the padding.
    const std::string plain = "12345678";
    // The result is discarded here; only whether plain changed is checked.
    TripleDesEncryptHex(plain, k1, k2, k3);
    EXPECT_EQ("12345678", plain);
}

TEST(TripleDesTest, DecryptRejectsMalformedCipher) {
    const std::string k1 = "abcdefgh", k2 = "12345678", k3 = "ABCDEFGH";
    std::string plain = "stale";
    // Even on failure, the output is cleared, which is why "stale" is gone afterwards.
    EXPECT_EQ(-1, TripleDesDecrypt("", k1, k2, k3, plain));
    EXPECT_TRUE(plain.empty());
    // Seven bytes is not a whole 8-byte block.
    EXPECT_EQ(-1, TripleDesDecrypt("1234567", k1, k2, k3, plain));
    // Wrong keys leave garbage padding behind (for this fixed input).
    const std::string cipher = TripleDesEncrypt("secret text", k1, k2, k3);
    // Decrypting with the keys in reverse order gives a last block whose padding check fails for
    // this input.
    EXPECT_EQ(-1, TripleDesDecrypt(cipher, k3, k2, k1, plain));
    // Blocks whose padding is 0, above 8, or inconsistent; with three equal
    // keys a single DES block stands for the cipher.
    const std::string key = "samekey!";
    // The last bytes are 0, then 9, then 2 preceded by 3: a zero count, a count above 8, and two
    // padding bytes that disagree. With equal keys, single-DES encryption of a block is the
    // triple-DES ciphertext of that block.
    for (const std::string& block : {std::string("1234567\0", 8), std::string("1234567\x09"),
                                     std::string("123456\x03\x02")}) {
        EXPECT_EQ(-1, TripleDesDecrypt(DesBlock(key, block, true), key, key, key, plain)) << ToHex(block);
    }
    // The last two bytes are both 2, so the padding is valid and both are stripped, leaving six
    // bytes.
    EXPECT_EQ(0, TripleDesDecrypt(DesBlock(key, "123456\x02\x02", true), key, key, key, plain));
    EXPECT_EQ("123456", plain);
}

}  // namespace
}  // namespace norvane
