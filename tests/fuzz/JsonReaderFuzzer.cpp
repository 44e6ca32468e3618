// One text through the in-place JSON reader, and a walk over every node of
// the tree it gives.

#include "support/JsonReader.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Touches every node and string; iterative, as the tree may be deep.
size_t Walk(const norvane::JsonNode* root)
{
    size_t bytes = 0;
    const norvane::JsonNode* node = root;
    while (node) {
        if (node->name)
            bytes += std::strlen(node->name);
        if (node->type == norvane::JsonType::String && node->stringValue)
            bytes += std::strlen(node->stringValue);
        if (node->firstChild) {
            node = node->firstChild;
            continue;
        }
        while (node && node != root && !node->nextSibling)
            node = node->parent;
        node = (node && node != root) ? node->nextSibling : nullptr;
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    norvane::fuzz::RunUnit([&] {
        // The parse works in place: every run gets a fresh copy.
        std::vector<char> text(data, data + size);
        text.push_back('\0');
        // Small blocks: a fresh default block per input would dominate the time,
        // and chained blocks get exercised too.
        norvane::JsonBlockAllocator allocator(4096);
        char* errorPosition = nullptr;
        const char* errorMessage = nullptr;
        int errorLine = 0;
        const norvane::JsonNode* root =
            norvane::JsonParse(text.data(), errorPosition, errorMessage, errorLine, allocator);
        if (root) {
            (void)Walk(root);
        } else if (errorMessage && (errorPosition < text.data() || errorPosition > text.data() + size)) {
            __builtin_trap();  // the error position lies inside the text
        }
    });
    return 0;
}
