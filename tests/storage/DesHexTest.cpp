#include "storage/DesHex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace norvane;

namespace {

std::string Bytes(std::initializer_list<unsigned> values)
{
    std::string s;
    for (unsigned v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

}  // namespace

// Published single-DES ECB vectors: FIPS 81 appendix B and the classic
// worked example of the key 133457799BBCDFF1.
TEST(DesHex, PublishedVectorsInUppercaseHex)
{
    struct Case {
        std::string plain, key, hex;
    } cases[] = {
        {"Now is the time for all ", Bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}),
         "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
        {Bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}),
         Bytes({0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1}), "85E813540F0AB405"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DesEncryptHex(c.plain, c.key), c.hex) << c.plain;
        EXPECT_EQ(DesDecryptHex(c.hex, c.key), c.plain) << c.hex;
    }
}

TEST(DesHex, ZeroPaddingAddsNoBlockToWholeBlocks)
{
    const std::string key = "K3yD4t4b";
    struct Case {
        size_t plainLen, hexLen;
    } cases[] = {{0, 0}, {1, 16}, {7, 16}, {8, 16}, {16, 32}, {17, 48}, {504, 1008}, {600, 1200}};
    for (const Case& c : cases)
        EXPECT_EQ(DesEncryptHex(std::string(c.plainLen, 'x'), key).size(), c.hexLen) << c.plainLen;

    // The padding is zero bytes: a short text encrypts like the same text
    // with its NULs spelled out, and the NULs are dropped again on the way back.
    EXPECT_EQ(DesEncryptHex("Now is", key), DesEncryptHex(std::string("Now is\0\0", 8), key));
    EXPECT_EQ(DesDecryptHex(DesEncryptHex("Now is", key), key), "Now is");
}

TEST(DesHex, RoundTripsEveryLengthUpToSixHundredBytes)
{
    const std::string key = "K3yD4t4b";
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(1, 255);
    for (size_t len = 0; len <= 600; ++len) {
        std::string plain;
        for (size_t i = 0; i < len; ++i)
            plain.push_back(static_cast<char>(byte(rng)));
        std::string hex = DesEncryptHex(plain, key);
        ASSERT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << len;
        ASSERT_EQ(DesDecryptHex(hex, key), plain) << len;
    }
}

TEST(DesHex, InputStopsAtTheFirstNulAndForeignHexGivesNothing)
{
    const std::string key = "K3yD4t4b";
    EXPECT_EQ(DesEncryptHex(std::string("abc\0def", 7), key), DesEncryptHex("abc", key));

    const std::string hex = DesEncryptHex("account@example.org", key);
    EXPECT_EQ(DesDecryptHex(hex + "F", key), "account@example.org") << "a trailing odd digit is ignored";
    std::string lower = hex;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != hex) {
        EXPECT_EQ(DesDecryptHex(lower, key), "");
    }
    EXPECT_EQ(DesDecryptHex("ZZ" + hex.substr(2), key), "");
    EXPECT_EQ(DesDecryptHex("", key), "");

    EXPECT_NE(DesEncryptHex("account@example.org", "OtherKey"), hex);
    EXPECT_NE(DesDecryptHex(hex, "OtherKey"), "account@example.org");
}
