/*
 * Tests an in-place JSON parser that writes decoded names and strings back into the caller's
 * NUL-terminated buffer and links nodes from a block allocator through parent, firstChild,
 * lastChild and nextSibling pointers. The fixture copies each text into its own vector, calls
 * JsonParse, and keeps the error message, position and line that the parser reports through
 * out-parameters. Each Parse call overwrites that one buffer, so names and strings from an earlier
 * tree must not be read after the next call. The cases cover tree shape, error reports, lenient
 * separators, integer wrap, float rounding against std::from_chars, string escapes and the
 * allocator's Free and Reset.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/JsonReader.h"

namespace norvane {
namespace {

class JsonReaderTest : public ::testing::Test {
protected:
    // JsonParse takes no length, so the pushed NUL is what ends the text; on failure m_position,
    // m_message and m_line describe where and why.
    JsonNode* Parse(std::string_view text) {
        m_buffer.assign(text.begin(), text.end());
        m_buffer.push_back('\0');
        return JsonParse(m_buffer.data(), m_position, m_message, m_line, m_allocator);
    }
    // Index of the reported error position in the copied text; for "[1}" it is 2, the mismatched
    // brace.
    ptrdiff_t Offset() const { return m_position - m_buffer.data(); }
    // The range includes the terminating NUL; the tests use it to show that decoded names and
    // strings stay inside the input rather than in separate memory.
    bool InBuffer(const char* p) const { return p >= m_buffer.data() && p < m_buffer.data() + m_buffer.size(); }

    // The only child of an array root, for value tests.
    JsonNode* ParseSingle(const std::string& value) {
        // Scalars are wrapped in brackets because a bare scalar root such as "5" or "true" fails
        // with "Unexpected character".
        JsonNode* root = Parse("[" + value + "]");
        // Null covers both a failed parse and an array that does not hold exactly one element.
        if (root == nullptr || root->firstChild == nullptr || root->firstChild != root->lastChild) return nullptr;
        return root->firstChild;
    }

    // One allocator serves every Parse in a test; nothing frees it between calls, so nodes from
    // all parses stay allocated side by side.
    JsonBlockAllocator m_allocator;
    std::vector<char> m_buffer;
    char* m_position = nullptr;
    const char* m_message = nullptr;
    // Starts at -1, which is not a valid line, so a stale value cannot pass for a reported one.
    int m_line = -1;
};

// Counts by walking nextSibling rather than trusting lastChild, so the tests can check lastChild
// separately.
size_t ChildCount(const JsonNode* node) {
    size_t n = 0;
    for (const JsonNode* c = node->firstChild; c; c = c->nextSibling) ++n;
    return n;
}

TEST_F(JsonReaderTest, BuildsLinkedTreeInPlace) {
    JsonNode* root = Parse("{\"errorCode\": 0,\n \"accessToken\" : \"tok\\/en\",\n"
                           " \"list\":[true,false,null,1.5,{}],\"empty\":[]}");
    ASSERT_NE(nullptr, root) << m_message;
    EXPECT_EQ(nullptr, m_message);
    EXPECT_EQ(JsonType::Object, root->type);
    EXPECT_EQ(nullptr, root->parent);
    EXPECT_EQ(nullptr, root->name);
    ASSERT_EQ(4u, ChildCount(root));

    const JsonNode* code = root->firstChild;
    EXPECT_STREQ("errorCode", code->name);
    EXPECT_EQ(JsonType::Integer, code->type);
    // Integers and booleans share intValue; the booleans below read 1 and 0.
    EXPECT_EQ(0, code->intValue);

    const JsonNode* token = code->nextSibling;
    EXPECT_STREQ("accessToken", token->name);
    ASSERT_EQ(JsonType::String, token->type);
    // The escaped slash is decoded in place, which is why the shortened text still lies inside
    // m_buffer.
    EXPECT_STREQ("tok/en", token->stringValue);
    EXPECT_TRUE(InBuffer(token->name));
    EXPECT_TRUE(InBuffer(token->stringValue));

    const JsonNode* list = token->nextSibling;
    EXPECT_STREQ("list", list->name);
    ASSERT_EQ(JsonType::Array, list->type);
    ASSERT_EQ(5u, ChildCount(list));
    const JsonNode* item = list->firstChild;
    EXPECT_EQ(JsonType::Boolean, item->type);
    EXPECT_EQ(1, item->intValue);
    EXPECT_EQ(nullptr, item->name);  // array elements carry no name
    item = item->nextSibling;
    EXPECT_EQ(JsonType::Boolean, item->type);
    EXPECT_EQ(0, item->intValue);
    item = item->nextSibling;
    EXPECT_EQ(JsonType::Null, item->type);
    item = item->nextSibling;
    EXPECT_EQ(JsonType::Float, item->type);
    EXPECT_FLOAT_EQ(1.5f, item->floatValue);
    item = item->nextSibling;
    EXPECT_EQ(JsonType::Object, item->type);
    EXPECT_EQ(nullptr, item->firstChild);
    EXPECT_EQ(item, list->lastChild);
    EXPECT_EQ(list, item->parent);
    EXPECT_EQ(nullptr, item->nextSibling);

    const JsonNode* empty = list->nextSibling;
    EXPECT_STREQ("empty", empty->name);
    EXPECT_EQ(JsonType::Array, empty->type);
    EXPECT_EQ(0u, ChildCount(empty));
    EXPECT_EQ(empty, root->lastChild);
}

TEST_F(JsonReaderTest, EmptyTextAndEmptyObject) {
    // Empty text is the one case that returns no root and also sets no message.
    EXPECT_EQ(nullptr, Parse(""));
    EXPECT_EQ(nullptr, m_message);

    JsonNode* root = Parse("{}");
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(JsonType::Object, root->type);
    EXPECT_EQ(nullptr, root->firstChild);
    EXPECT_EQ(nullptr, root->lastChild);

    // Trailing whitespace is skipped, while the error table shows that leading whitespace is not.
    ASSERT_NE(nullptr, Parse("[]\r\n\t "));  // blanks after the root are fine
}

TEST_F(JsonReaderTest, ErrorsWithPositionAndLine) {
    const char* kUnexpected = "Unexpected character";
    const char* kSecondRoot = "Second root. Only one root allowed";
    const char* kMismatch = "Mismatch closing brace/bracket";
    const char* kNotClosed = "Not all objects/arrays have been properly closed";
    const char* kControl = "Control characters not allowed in strings";
    const char* kEscape = "Unrecognized escape sequence";
    const char* kUnicode = "Bad unicode codepoint";
    struct Case {
        std::string text;
        const char* message;
        ptrdiff_t offset;
        int line;
    } cases[] = {
        {"5", kUnexpected, 0, 1},
        {" {}", kUnexpected, 0, 1},  // nothing is skipped before the first token
        {"\"a\"", kUnexpected, 0, 1},
        {"true", kUnexpected, 0, 1},
        {"-1", kUnexpected, 0, 1},
        {":", kUnexpected, 0, 1},
        {",", kUnexpected, 0, 1},
        {"[:]", kUnexpected, 1, 1},  // a colon only inside an object
        {"{\"a\":1},", kUnexpected, 7, 1},
        {"[truex]", kUnexpected, 5, 1},  // the word is taken, the rest is a new token
        {"[\"x\"]\x01", kUnexpected, 5, 1},
        {"{}{}", kSecondRoot, 3, 1},  // just after the second bracket
        {"{}\n\n[]", kSecondRoot, 5, 3},
        {"[1}", kMismatch, 2, 1},
        {"{]", kMismatch, 1, 1},
        {"]", kMismatch, 0, 1},
        {"{\"a\":1", kNotClosed, 6, 1},
        {"{\n \"a\": 1,\n", kNotClosed, 11, 3},
        {"[\"abc", kNotClosed, 5, 1},
        {"{\"a\":12x}", "Bad integer number", 5, 1},
        {"[1 2x]", "Bad integer number", 3, 1},
        {"[--1]", "Bad integer number", 1, 1},
        {"{\"a\":1.5.2}", "Bad float number", 5, 1},
        {"[1e5e]", "Bad float number", 1, 1},
        {"{\"a\":nul}", "Unknown identifier", 5, 1},
        {"[\n\ntru]", "Unknown identifier", 3, 3},
        {"[\"a\x01\"]", kControl, 2, 1},  // at the string start
        {"[\"a\nb\"]", kControl, 2, 1},
        {"{\"a\":\"\\x\"}", kEscape, 6, 1},
        {"[\"a\\", kEscape, 2, 1},  // a backslash at the very end
        {"[\"a\\n\",\n\"\\q\"]", kEscape, 9, 2},  // a decoded \n is no new line
        {"[\"\\n\\n\x01\"]", kControl, 2, 1},
        {"[\"ab\\u12G4\"]", kUnicode, 4, 1},  // at the backslash
        {"[\"\\u12", kUnicode, 2, 1},
        {"[\"\\u\"]", kUnicode, 2, 1},
    };
    // SCOPED_TRACE tags every failing expectation with the input text, since all cases share one
    // loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nullptr, Parse(c.text));
        ASSERT_NE(nullptr, m_message);
        EXPECT_STREQ(c.message, m_message);
        // In the \q case the backslash is at offset 9, and the line is 2 because only the raw
        // newline counts, not the decoded \n.
        EXPECT_EQ(c.offset, Offset());
        EXPECT_EQ(c.line, m_line);
    }
}

TEST_F(JsonReaderTest, LenientSeparatorsAndNames) {
    // Empty elements between commas and a trailing comma add no node.
    JsonNode* root = Parse("[1,,2]");
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(2u, ChildCount(root));
    root = Parse("[1,2,]");
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(2u, ChildCount(root));

    // A value right after its name, without a colon, is that member.
    root = Parse("{\"a\" 1 \"b\" \"x\"}");
    ASSERT_NE(nullptr, root);
    ASSERT_EQ(2u, ChildCount(root));
    EXPECT_STREQ("a", root->firstChild->name);
    EXPECT_EQ(1, root->firstChild->intValue);
    EXPECT_STREQ("b", root->lastChild->name);
    EXPECT_STREQ("x", root->lastChild->stringValue);

    // A name without a value is dropped, also when its object is nested.
    root = Parse("{\"a\"}");
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(0u, ChildCount(root));
    root = Parse("{\"a\":{\"b\"},\"c\":2}");
    ASSERT_NE(nullptr, root);
    ASSERT_EQ(2u, ChildCount(root));
    EXPECT_EQ(0u, ChildCount(root->firstChild));
    EXPECT_STREQ("c", root->lastChild->name);
    EXPECT_EQ(JsonType::Integer, root->lastChild->type);
}

// Integers wrap modulo 2^32: 4294967297 is 2^32 + 1 and gives 1, and -(2^64 + 1) gives -1. A lone
// "-" reads as 0, and leading zeros are accepted.
TEST_F(JsonReaderTest, Numbers) {
    struct IntCase {
        const char* token;
        int32_t value;
    } ints[] = {
        {"0", 0}, {"-5", -5}, {"2147483647", 2147483647},
        {"2147483648", std::numeric_limits<int32_t>::min()},  // 32-bit wrap
        {"4294967297", 1}, {"-18446744073709551617", -1}, {"-", 0}, {"007", 7},
    };
    for (const IntCase& c : ints) {
        JsonNode* node = ParseSingle(c.token);
        ASSERT_NE(nullptr, node) << c.token;
        EXPECT_EQ(JsonType::Integer, node->type) << c.token;
        EXPECT_EQ(c.value, node->intValue) << c.token;
    }

    struct FloatCase {
        const char* token;
        float value;
    } floats[] = {
        {"1e3", 1000.0f}, {"1E2", 100.0f}, {"0.5", 0.5f}, {"1.5", 1.5f}, {"-.5", -0.5f},
        {"-1.25e-2", -0.0125f}, {"2.5e+1", 25.0f}, {"1e", 1.0f}, {"1e-999999999", 0.0f},
    };
    // "1e" and "1e-999999999" show that an empty exponent counts as 0 and that an exponent far
    // below the range gives zero.
    for (const FloatCase& c : floats) {
        JsonNode* node = ParseSingle(c.token);
        ASSERT_NE(nullptr, node) << c.token;
        EXPECT_EQ(JsonType::Float, node->type) << c.token;
        EXPECT_FLOAT_EQ(c.value, node->floatValue) << c.token;
    }

    // Floats are the nearest single-precision value of the decimal number,
    // also for long fractions and at the ends of the range; the lenient
    // forms read empty digit runs as 0.
    struct ExactCase {
        const char* token;
        float value;
    } exact[] = {
        {"0.1", 0.1f}, {"0.30000001192092896", 0.3f}, {"3.4028235e38", std::numeric_limits<float>::max()},
        {"1.17549435e-38", std::numeric_limits<float>::min()}, {"16777217.0", 16777216.0f},
        {"123456.789e-3", 123.456789f}, {"0.000000000000000000000000000000000000000000001", 1e-45f},
        {"1.", 1.0f}, {"1.e2", 100.0f}, {"1e+", 1.0f}, {"-.", -0.0f}, {"-e5", -0.0f},
        {"1e39", std::numeric_limits<float>::infinity()}, {"-1e39", -std::numeric_limits<float>::infinity()},
        {"1e-50", 0.0f}, {"0.0e99999", 0.0f},
    };
    // "16777217.0" lies exactly halfway between 16777216 and 16777218, and ties-to-even picks
    // 16777216.
    JsonNode* node = nullptr;
    for (const ExactCase& c : exact) {
        node = ParseSingle(c.token);
        ASSERT_NE(nullptr, node) << c.token;
        EXPECT_EQ(JsonType::Float, node->type) << c.token;
        EXPECT_EQ(c.value, node->floatValue) << c.token;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is checked on its own for cases
        // like "-." and "-e5".
        EXPECT_EQ(std::signbit(c.value), std::signbit(node->floatValue)) << c.token;
    }

    // Random short and long numbers against the library's nearest float.
    std::mt19937 rng(7);
    auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += static_cast<char>('0' + rng() % 10);
        return d;
    };
    for (int i = 0; i < 20000; ++i) {
        // Up to 9 integer digits, up to 11 fraction digits and an exponent of at most 25 keep
        // every value finite and at least 1e-36, well inside float range.
        std::string token = (rng() % 4 == 0 ? "-" : "") + digits(1 + rng() % 9);
        token += "." + digits(rng() % 12);
        if (rng() % 3 == 0) token += (rng() % 2 ? "e-" : "e+") + std::to_string(rng() % 26);  // stays in range
        float expected = 0;
        // std::from_chars gives the correctly rounded reference value for the same token.
        std::from_chars(token.data(), token.data() + token.size(), expected);
        node = ParseSingle(token);
        ASSERT_NE(nullptr, node) << token;
        EXPECT_EQ(expected, node->floatValue) << token;
    }

    // Short decimals near the point halfway between two floats, where a
    // conversion through double can round the wrong way.
    for (int i = 0; i < 20000; ++i) {
        // below is a random float with a full 23-bit mantissa and a binary exponent from -30 to
        // 29; the midpoint to the next float up is exact in double because float has only 24
        // significant bits.
        const float below = std::ldexp(1.0f + static_cast<float>(rng() % (1u << 23)) / (1u << 23), int(rng() % 60) - 30);
        const double halfway = (static_cast<double>(below) + std::nextafter(below, 1e30f)) / 2;
        char token[64];
        // Printing the midpoint with 0 to 15 digits after the point gives decimals just above or
        // below the tie, which is where rounding to double and then to float can differ from
        // direct rounding.
        std::snprintf(token, sizeof token, "%.*e", int(rng() % 16), halfway);
        float expected = 0;
        std::from_chars(token, token + std::strlen(token), expected);
        node = ParseSingle(token);
        ASSERT_NE(nullptr, node) << token;
        EXPECT_EQ(expected, node->floatValue) << token;
    }

    // A huge exponent ends quickly, in infinity.
    node = ParseSingle("1e99999999999999999999");
    ASSERT_NE(nullptr, node);
    EXPECT_TRUE(std::isinf(node->floatValue));
}

TEST_F(JsonReaderTest, StringEscapes) {
    struct Case {
        const char* literal;
        std::string bytes;
    } cases[] = {
        {"\"\\u4e2d\"", "\xE4\xB8\xAD"},
        {"\"\\u4E2D\"", "\xE4\xB8\xAD"},
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u0041\"", "A"},
        {"\"\\u07ff\\u0800\"", "\xDF\xBF\xE0\xA0\x80"},
        {"\"\\ud83d\\ude00\"", "\xED\xA0\xBD\xED\xB8\x80"},  // surrogates are not combined
        {"\"\\u12345\"", "\xE1\x88\xB4" "5"},
        {"\"a\\u0000b\"", "a"},  // \u0000 ends the decoded text
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        {"\"\xE4\xB8\xAD\"", "\xE4\xB8\xAD"},  // raw UTF-8 passes through
        {"\"\"", ""},
    };
    for (const Case& c : cases) {
        JsonNode* node = ParseSingle(c.literal);
        ASSERT_NE(nullptr, node) << c.literal;
        ASSERT_EQ(JsonType::String, node->type) << c.literal;
        EXPECT_EQ(c.bytes, std::string(node->stringValue)) << c.literal;
    }

    // Plain runs of every length around escapes, and a control character
    // or the end of the text at every place in a long string.
    const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ\xE4\xB8\xAD";
    // The escape is placed after every prefix length, and the plain run after it takes the lengths
    // 0, 1, 15, 16, 17 and the full string, so plain scanning is tested at every offset.
    for (size_t before = 0; before <= plain.size(); ++before) {
        for (size_t after : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, plain.size()}) {
            const std::string literal = "\"" + plain.substr(0, before) + "\\n" + plain.substr(0, after) + "\\u4e2d\"";
            JsonNode* node = ParseSingle(literal);
            ASSERT_NE(nullptr, node) << literal;
            EXPECT_EQ(plain.substr(0, before) + "\n" + plain.substr(0, after) + "\xE4\xB8\xAD",
                      std::string(node->stringValue))
                << literal;
        }
        // Even with a long plain prefix, the control character is reported at offset 2, the first
        // character inside the quotes.
        EXPECT_EQ(nullptr, Parse("[\"" + plain.substr(0, before) + "\x1F" + plain + "\"]"));
        EXPECT_STREQ("Control characters not allowed in strings", m_message);
        EXPECT_EQ(2, Offset());
        EXPECT_EQ(nullptr, Parse("[\"\\t" + plain.substr(0, before) + "\x01\"]"));
        EXPECT_STREQ("Control characters not allowed in strings", m_message);
        // An unclosed string ends with the text.
        JsonNode* root = Parse("[\"" + plain.substr(0, before));
        EXPECT_EQ(nullptr, root);
        EXPECT_STREQ("Not all objects/arrays have been properly closed", m_message);
        EXPECT_EQ(static_cast<ptrdiff_t>(before + 2), Offset());
    }

    // Decoded names work the same way.
    JsonNode* root = Parse("{\"\\u4e2d\\n\":1}");
    ASSERT_NE(nullptr, root);
    EXPECT_STREQ("\xE4\xB8\xAD\n", root->firstChild->name);
}

TEST(JsonBlockAllocatorTest, SmallBlocksAndReuse) {
    // A block size below one node still yields one node per block.
    JsonBlockAllocator allocator(1);
    std::string text = "[";
    for (int i = 0; i < 300; ++i) text += std::to_string(i) + ",";
    text += "\"end\"]";
    for (int round = 0; round < 2; ++round) {
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        JsonNode* root = JsonParse(buffer.data(), allocator);
        ASSERT_NE(nullptr, root);
        int expected = 0;
        // The loop stops at lastChild, the "end" string, so exactly the 300 integers are checked
        // in order.
        for (JsonNode* n = root->firstChild; n != root->lastChild; n = n->nextSibling) {
            ASSERT_EQ(expected++, n->intValue);
        }
        EXPECT_EQ(300, expected);
        // The second round shows that the allocator parses again normally after Free.
        allocator.Free();
    }

    // Nodes are zero after Free and after Reset; Reset hands out the
    // places it already had before taking new memory.
    JsonBlockAllocator big(4096);
    std::set<JsonNode*> before;
    for (int round = 0; round < 3; ++round) {
        std::set<JsonNode*> seen;
        for (int i = 0; i < 1000; ++i) {  // spans several blocks
            JsonNode* node = big.AllocNode();
            ASSERT_NE(nullptr, node);
            EXPECT_EQ(nullptr, node->parent);
            EXPECT_EQ(nullptr, node->firstChild);
            EXPECT_EQ(nullptr, node->name);
            EXPECT_EQ(0, node->intValue);
            EXPECT_EQ(JsonType::Null, node->type);
            // Any non-null value would do; it only needs to show up if the next round hands out
            // this node without clearing it.
            node->name = reinterpret_cast<char*>(node);  // scribble for the next round
            node->intValue = -1;
            seen.insert(node);
        }
        EXPECT_EQ(1000u, seen.size());
        if (round == 2) {
            EXPECT_EQ(before, seen);
        }
        before = seen;
        if (round == 0) big.Free(); else big.Reset();
    }
}

}  // namespace
}  // namespace norvane
