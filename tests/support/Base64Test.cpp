#include <gtest/gtest.h>

#include <string>

#include "support/Base64.h"

namespace norvane {
namespace {

// RFC 4648 section 10, plus bytes that use the last alphabet characters.
TEST(Base64Test, Rfc4648TableBothWays) {
    struct Case {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
        {std::string("\0\0\0\xfb", 4), "AAAA+w=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, Base64Encode(c.bytes));
        EXPECT_EQ(c.text, Base64Encode(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()));
        EXPECT_EQ(c.text, Base64EncodeLines(c.bytes));
        std::string decoded = "stale";
        EXPECT_EQ(0, Base64Decode(c.text, decoded));
        EXPECT_EQ(c.bytes, decoded);
    }
}

TEST(Base64Test, LongInputHasNoLimitAndNoBreaks) {
    std::string bytes(3000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string text = Base64Encode(bytes);
    EXPECT_EQ(4000u, text.size());
    EXPECT_EQ(std::string::npos, text.find('\r'));
    std::string back;
    ASSERT_EQ(0, Base64Decode(text, back));
    EXPECT_EQ(bytes, back);
}

// A break follows every 76 characters of complete groups (19 groups of 3
// bytes), also at the very end; the padded tail group never gets one.
TEST(Base64Test, LineBreaks) {
    struct Case {
        size_t length;
        std::string layout;  // 'L' a full 76-character line + CRLF, 'T' a tail of n characters
        size_t tail;
    } cases[] = {
        {9, "T", 12}, {56, "T", 76}, {57, "L", 0}, {58, "LT", 4}, {113, "LT", 76}, {114, "LL", 0}, {115, "LLT", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string bytes(c.length, 'u');
        const std::string plain = Base64Encode(bytes);
        std::string expected;
        size_t at = 0;
        for (char part : c.layout) {
            const size_t n = part == 'L' ? 76 : c.tail;
            expected += plain.substr(at, n);
            if (part == 'L') expected += "\r\n";
            at += n;
        }
        EXPECT_EQ(expected, Base64EncodeLines(bytes));
        std::string back;
        ASSERT_EQ(0, Base64Decode(Base64EncodeLines(bytes), back));
        EXPECT_EQ(bytes, back);
    }
}

TEST(Base64Test, DecodeRejectsMalformedText) {
    std::string bytes;
    for (const char* bad : {"Z", "Zg=", "Zm9vY", "Zm9v!", "Zg==Zg==", "=Zg=", "Zm9v=", "Zg===", "Zm 9v"}) {
        bytes = "stale";
        EXPECT_EQ(-1, Base64Decode(bad, bytes)) << bad;
        EXPECT_TRUE(bytes.empty()) << bad;
    }
    // Padding may be left off.
    ASSERT_EQ(0, Base64Decode("Zm8", bytes));
    EXPECT_EQ("fo", bytes);
}

}  // namespace
}  // namespace norvane
