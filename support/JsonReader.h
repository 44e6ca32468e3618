#pragma once
// A small in-place JSON reader: the text buffer is decoded where it lies and
// the tree's names and strings point into it, so the buffer must stay alive
// (and unchanged) while the tree is used. Nodes come from a block allocator
// the caller owns and frees in one step.

#include <cstddef>
#include <cstdint>
#include <new>

namespace norvane {

enum class JsonType : int {
    Null = 0,
    Object = 1,
    Array = 2,
    String = 3,
    Integer = 4,
    Float = 5,
    Boolean = 6,  // intValue 1 for true, 0 for false
};

struct JsonNode {
    JsonNode* parent;       // null for the root
    JsonNode* nextSibling;  // null for the last member or element
    JsonNode* firstChild;   // null when empty
    JsonNode* lastChild;
    char* name;             // member name of an object's member, else null
    union {
        char* stringValue;  // String
        int32_t intValue;   // Integer, Boolean
        float floatValue;   // Float
    };
    JsonType type;

    void Append(JsonNode* child);
};

class JsonBlockAllocator {
public:
    static constexpr size_t kDefaultBlockSize = 524288;

    explicit JsonBlockAllocator(size_t blockSize = kDefaultBlockSize);
    ~JsonBlockAllocator();
    JsonBlockAllocator(const JsonBlockAllocator&) = delete;
    JsonBlockAllocator& operator=(const JsonBlockAllocator&) = delete;

    // A zero-filled node, or null when memory is exhausted.
    JsonNode* AllocNode() {
        if (m_head != nullptr && m_head->size - m_head->used >= sizeof(JsonNode)) {
            void* place = reinterpret_cast<unsigned char*>(m_head) + m_head->used;
            m_head->used += sizeof(JsonNode);
            return new (place) JsonNode{};  // value-initialised: every field zero
        }
        return AllocNodeInNextBlock();
    }
    // Releases every node handed out so far.
    void Free();
    // Makes every node handed out so far invalid but keeps the blocks for
    // the nodes to come: a caller parsing one answer after another then
    // writes into memory it already has instead of fresh pages.
    void Reset();

private:
    struct Block {
        Block* next;
        size_t size;  // bytes, header included
        size_t used;  // bytes, header included
    };

    // Block headers are padded so that nodes stay aligned.
    static constexpr size_t kHeaderSize = (sizeof(Block) + alignof(JsonNode) - 1) / alignof(JsonNode) * alignof(JsonNode);

    JsonNode* AllocNodeInNextBlock();
    static void FreeList(Block*& list);

    Block* m_head = nullptr;
    Block* m_spare = nullptr;  // kept by Reset, taken before new blocks
    size_t m_blockSize;
};

// Parses the writable, NUL-terminated text in place. Returns the root, or
// null with errorMessage, errorPosition (inside text) and errorLine set when
// the text is not accepted; null with errorMessage null when text is empty.
JsonNode* JsonParse(char* text, char*& errorPosition, const char*& errorMessage, int& errorLine,
                    JsonBlockAllocator& allocator);

// The same for callers that only need to know whether a root came back.
JsonNode* JsonParse(char* text, JsonBlockAllocator& allocator);

}  // namespace norvane
