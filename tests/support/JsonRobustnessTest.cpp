// Truncated, mutated and random inputs, each in a heap buffer of exactly its
// own size so that the sanitizer build catches any read past the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/JsonReader.h"

namespace norvane {
namespace {

// Besides ordinary responses, the seeds contain every lenient form the parser accepts: empty and
// trailing elements, a name without a colon, a name without a value, a surrogate pair, a wrapping
// integer, a bare minus and a huge exponent. SeedsParse requires that each of them parses.
const char* const kSeeds[] = {
    "{\"errorCode\":0,\"accessToken\":\"8f2a\\u4e2d\\n\",\"expires\":7200}",
    "{\"result\":{\"list\":[{\"id\":10,\"title\":\"\\u65b0\\u95fb\",\"pic\":\"http:\\/\\/x\\/a.jpg\","
    "\"desc\":\"a\\\"b\",\"score\":-1.5e-3,\"top\":true,\"tag\":null},{\"id\":11,\"ok\":false}],\"n\":2}}",
    "[1,,2,]",
    "{\"a\" 1 \"b\"}",
    "[\"\\ud83d\\ude00\", 2147483648, -, 1e99999]",
    "{\n  \"k\" : [ [], {}, [[[\"deep\"]]] ],\r\n\t\"x\": \"\\b\\f\\r\\t\\/\\\\\"\n}",
};

// ok stays true until a check fails; why then holds the most recent failure.
struct Outcome {
    bool ok = true;
    std::string why;
};

// Checks the invariants of one parse: exactly one of root and error for a
// non-empty text, positions inside the buffer, a consistent tree.
Outcome ParseChecked(const std::string& input) {
    const size_t n = input.size();
    // The buffer is exactly the text plus its NUL, so end points at the NUL; an error there, as
    // with an unclosed string, is a valid position.
    std::unique_ptr<char[]> buffer(new char[n + 1]);
    std::copy(input.begin(), input.end(), buffer.get());
    buffer[n] = '\0';
    const char* begin = buffer.get();
    const char* end = begin + n;

    // 256-byte blocks hold only a few nodes each, so even short inputs cross block boundaries.
    JsonBlockAllocator allocator(256);  // small blocks: many block changes
    char* position = nullptr;
    const char* message = nullptr;
    int line = 0;
    JsonNode* root = JsonParse(buffer.get(), position, message, line, allocator);

    Outcome out;
    auto fail = [&](const std::string& why) {
        out.ok = false;
        out.why = why;
    };
    // The line count starts at 1 and rises with each raw newline; a reported line must fall
    // between 1 and that count.
    int maxLine = 1;
    for (char c : input) maxLine += c == '\n';

    // A text that starts with NUL counts as empty, because the parser sees nothing past the first
    // NUL.
    if (input.empty() || input[0] == '\0') {
        if (root || message) fail("empty text must give nothing");
        return out;
    }
    if ((root == nullptr) == (message == nullptr)) {
        fail("exactly one of root and error expected");
        return out;
    }
    if (message) {
        if (position < begin || position > end) fail("error position outside the text");
        if (line < 1 || line > maxLine) fail("error line " + std::to_string(line));
        return out;
    }

    // Walk the tree without recursion.
    std::vector<const JsonNode*> stack{root};
    if (root->parent || root->nextSibling) fail("root has links");
    while (!stack.empty() && out.ok) {
        const JsonNode* node = stack.back();
        stack.pop_back();
        if (node->name && (node->name < begin || node->name > end)) fail("name outside the buffer");
        if (node->type == JsonType::String && (node->stringValue < begin || node->stringValue > end)) {
            fail("string outside the buffer");
        }
        const JsonNode* last = nullptr;
        for (const JsonNode* c = node->firstChild; c; c = c->nextSibling) {
            if (c->parent != node) fail("broken parent link");
            last = c;
            stack.push_back(c);
        }
        // For a node without children both values are null, so the check holds for scalars as
        // well.
        if (last != node->lastChild) fail("broken lastChild");
        const bool container = node->type == JsonType::Object || node->type == JsonType::Array;
        if (!container && node->firstChild) fail("a scalar with children");
    }
    return out;
}

TEST(JsonRobustnessTest, SeedsParse) {
    for (const char* seed : kSeeds) {
        std::vector<char> buffer(seed, seed + std::strlen(seed) + 1);
        JsonBlockAllocator allocator;
        EXPECT_NE(nullptr, JsonParse(buffer.data(), allocator)) << seed;
    }
}

TEST(JsonRobustnessTest, EveryTruncation) {
    for (const std::string seed : kSeeds) {
        // Every prefix, from empty to full, is parsed; most of them fail, and only the invariants
        // are required to hold.
        for (size_t n = 0; n <= seed.size(); ++n) {
            const Outcome o = ParseChecked(seed.substr(0, n));
            ASSERT_TRUE(o.ok) << o.why << " in: " << seed.substr(0, n);
        }
    }
}

TEST(JsonRobustnessTest, RandomMutations) {
    static const char kAlphabet[] = "{}[]\":,\\/unbfrtlsae0123456789.-+eE \n\t\r\x01\x7f\x80\xff";
    std::mt19937 rng(0x4e6f7276);
    for (int i = 0; i < 30000; ++i) {
        std::string text = kSeeds[rng() % std::size(kSeeds)];
        const int edits = 1 + static_cast<int>(rng() % 4);
        // The empty check matters because rng() % text.size() needs a non-zero size once
        // truncation or erasure has emptied the text.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = rng() % text.size();
            const char c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
            // The edits are: replace one byte, insert one, erase 1 to 3, or cut the text at a
            // random point.
            switch (rng() % 4) {
            case 0: text[at] = c; break;
            case 1: text.insert(text.begin() + static_cast<ptrdiff_t>(at), c); break;
            case 2: text.erase(at, 1 + rng() % 3); break;
            default: text.resize(at); break;
            }
        }
        const Outcome o = ParseChecked(text);
        ASSERT_TRUE(o.ok) << o.why << " in: " << text;
    }
}

TEST(JsonRobustnessTest, RandomBytes) {
    std::mt19937 rng(1127);
    for (int i = 0; i < 20000; ++i) {
        std::string text(rng() % 40, '\0');
        for (char& c : text) {
            // Mostly structural characters, so that inputs get deep.
            c = rng() % 3 ? "[{\"\\u,:]}1-e.tfn "[rng() % 17] : static_cast<char>(rng() & 0xFF);
        }
        const Outcome o = ParseChecked(text);
        ASSERT_TRUE(o.ok) << o.why;
    }
}

}  // namespace
}  // namespace norvane
