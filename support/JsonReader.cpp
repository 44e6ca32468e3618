#include "support/JsonReader.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <system_error>

namespace norvane {

void JsonNode::Append(JsonNode* child) {
    child->parent = this;
    if (lastChild) {
        lastChild->nextSibling = child;
    } else {
        firstChild = child;
    }
    lastChild = child;
}

JsonBlockAllocator::JsonBlockAllocator(size_t blockSize) : m_blockSize(blockSize) {}

JsonBlockAllocator::~JsonBlockAllocator() { Free(); }

JsonNode* JsonBlockAllocator::AllocNode() {
    constexpr size_t kAlign = alignof(JsonNode);
    constexpr size_t kHeader = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;
    constexpr size_t kNode = (sizeof(JsonNode) + kAlign - 1) / kAlign * kAlign;
    static_assert(alignof(Block) <= kAlign || kAlign % alignof(Block) == 0);

    if (m_head == nullptr || m_head->size - m_head->used < kNode) {
        const size_t size = m_blockSize > kHeader + kNode ? m_blockSize : kHeader + kNode;
        void* memory = std::malloc(size);
        if (memory == nullptr) return nullptr;
        Block* block = static_cast<Block*>(memory);
        block->next = m_head;
        block->size = size;
        block->used = kHeader;
        m_head = block;
    }
    void* place = reinterpret_cast<unsigned char*>(m_head) + m_head->used;
    m_head->used += kNode;
    return new (place) JsonNode{};  // value-initialised: every field zero
}

void JsonBlockAllocator::Free() {
    while (m_head) {
        Block* next = m_head->next;
        std::free(m_head);
        m_head = next;
    }
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Compares the text at p with word; stops at the first difference, so it
// never reads past a NUL.
bool StartsWith(const char* p, const char* word) {
    for (; *word; ++p, ++word) {
        if (*p != *word) return false;
    }
    return true;
}

// Optional sign and decimal digits in 32 bits (overflow wraps). Returns
// false unless the whole token [first, last) is used.
bool ParseInteger(const char* first, const char* last, int32_t& value) {
    bool negative = false;
    if (first < last && (*first == '+' || *first == '-')) negative = *first++ == '-';
    uint32_t acc = 0;
    while (first < last && IsDigit(*first)) acc = acc * 10u + static_cast<uint32_t>(*first++ - '0');
    value = static_cast<int32_t>(negative ? 0u - acc : acc);
    return first == last;
}

// The accepted form: optional sign, digits, optionally "." and digits,
// optionally "e" or "E", a sign and digits; every digit run may be empty.
// The value is the float nearest to the decimal number (std::from_chars),
// with an empty run read as 0, infinity past the range and 0 below it.
bool ParseFloat(const char* first, const char* last, float& value) {
    const char* p = first;
    const bool plus = p < last && *p == '+';
    const bool minus = p < last && *p == '-';
    if (plus || minus) ++p;
    const char* intBegin = p;
    while (p < last && IsDigit(*p)) ++p;
    const char* intEnd = p;
    const char* fracBegin = p;
    const char* fracEnd = p;
    if (p < last && *p == '.') {
        fracBegin = ++p;
        while (p < last && IsDigit(*p)) ++p;
        fracEnd = p;
    }
    const char* expBegin = p;
    const char* expEnd = p;
    bool expMinus = false;
    if (p < last && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < last && (*p == '+' || *p == '-')) expMinus = *p++ == '-';
        expBegin = p;
        while (p < last && IsDigit(*p)) ++p;
        expEnd = p;
    }
    if (p != last) return false;

    // The usual token goes to from_chars as it stands.
    const char* start = plus ? first + 1 : first;
    std::from_chars_result r{start, std::errc::invalid_argument};
    if (intBegin != intEnd || fracBegin != fracEnd) r = std::from_chars(start, last, value);
    if (r.ptr != last || r.ec == std::errc::invalid_argument) {
        // Empty runs made explicit; the digit runs themselves are copied,
        // however long, so no precision is lost.
        std::string normal;
        normal.reserve(static_cast<size_t>(last - first) + 8);
        if (minus) normal += '-';
        normal.append(intBegin, intEnd);
        if (intBegin == intEnd) normal += '0';
        normal += '.';
        normal.append(fracBegin, fracEnd);
        if (fracBegin == fracEnd) normal += '0';
        normal += expMinus ? "e-" : "e";
        normal.append(expBegin, expEnd);
        if (expBegin == expEnd) normal += '0';
        r = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    }
    if (r.ec == std::errc::result_out_of_range) {
        // The decimal exponent of the first significant digit tells
        // overflow from underflow; the two are hundreds of decades apart.
        long long magnitude = 0;
        const char* digit = intBegin;
        while (digit < intEnd && *digit == '0') ++digit;
        if (digit < intEnd) {
            magnitude = intEnd - digit;
        } else {
            digit = fracBegin;
            while (digit < fracEnd && *digit == '0') ++digit;
            magnitude = -(digit - fracBegin);
        }
        long long exponent = 0;
        for (const char* e = expBegin; e < expEnd && exponent < 1000000000LL; ++e) exponent = exponent * 10 + (*e - '0');
        magnitude += expMinus ? -exponent : exponent;
        const float sign = minus ? -1.0f : 1.0f;
        value = magnitude > 0 ? sign * std::numeric_limits<float>::infinity() : sign * 0.0f;
    }
    return true;
}

}  // namespace

JsonNode* JsonParse(char* text, char*& errorPosition, const char*& errorMessage, int& errorLine,
                    JsonBlockAllocator& allocator) {
    errorPosition = nullptr;
    errorMessage = nullptr;
    errorLine = 0;
    if (text == nullptr) return nullptr;

    JsonNode* root = nullptr;
    JsonNode* top = nullptr;  // innermost open object or array
    char* name = nullptr;     // member name waiting for its value
    int lines = 0;            // line feeds passed between tokens

    auto fail = [&](char* position, const char* message) -> JsonNode* {
        errorPosition = position;
        errorMessage = message;
        errorLine = 1 + lines;
        return nullptr;
    };
    auto newNode = [&](JsonType type) -> JsonNode* {
        JsonNode* node = allocator.AllocNode();
        if (node == nullptr) return nullptr;
        node->type = type;
        node->name = name;
        name = nullptr;
        return node;
    };

    char* it = text;
    while (*it) {
        switch (*it) {
        case '{':
        case '[': {
            JsonNode* node = newNode(*it == '{' ? JsonType::Object : JsonType::Array);
            if (node == nullptr) return fail(it, "Out of memory");
            ++it;
            if (top) {
                top->Append(node);
            } else if (!root) {
                root = node;
            } else {
                return fail(it, "Second root. Only one root allowed");
            }
            top = node;
            break;
        }
        case '}':
        case ']': {
            const JsonType expected = *it == '}' ? JsonType::Object : JsonType::Array;
            if (!top || top->type != expected) return fail(it, "Mismatch closing brace/bracket");
            ++it;
            top = top->parent;
            // A name left without a value belongs to the container just closed.
            name = nullptr;
            break;
        }
        case ':':
            if (!top || top->type != JsonType::Object) return fail(it, "Unexpected character");
            ++it;
            break;
        case ',':
            if (!top) return fail(it, "Unexpected character");
            ++it;
            break;
        case '"': {
            if (!top) return fail(it, "Unexpected character");
            ++it;
            char* first = it;
            char* last = it;
            while (*it) {
                const unsigned char c = static_cast<unsigned char>(*it);
                if (c < 0x20) return fail(first, "Control characters not allowed in strings");
                if (c == '\\') {
                    switch (it[1]) {
                    case '"': *last = '"'; break;
                    case '\\': *last = '\\'; break;
                    case '/': *last = '/'; break;
                    case 'b': *last = '\b'; break;
                    case 'f': *last = '\f'; break;
                    case 'n': *last = '\n'; break;
                    case 'r': *last = '\r'; break;
                    case 't': *last = '\t'; break;
                    case 'u': {
                        unsigned codepoint = 0;
                        for (int i = 2; i < 6; ++i) {
                            const int digit = HexValue(it[i]);  // a NUL stops the loop here
                            if (digit < 0) return fail(it, "Bad unicode codepoint");
                            codepoint = codepoint * 16 + static_cast<unsigned>(digit);
                        }
                        // Six bytes of escape become at most three, so the
                        // write never overtakes the read.
                        if (codepoint < 0x80) {
                            *last = static_cast<char>(codepoint);
                        } else if (codepoint < 0x800) {
                            *last++ = static_cast<char>(0xC0 | (codepoint >> 6));
                            *last = static_cast<char>(0x80 | (codepoint & 0x3F));
                        } else {
                            *last++ = static_cast<char>(0xE0 | (codepoint >> 12));
                            *last++ = static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
                            *last = static_cast<char>(0x80 | (codepoint & 0x3F));
                        }
                        it += 4;
                        break;
                    }
                    default:
                        return fail(first, "Unrecognized escape sequence");
                    }
                    ++last;
                    ++it;
                } else if (c == '"') {
                    break;
                } else {
                    *last++ = *it;
                }
                ++it;
            }
            // The closing quote, or the end of the text, ends the string.
            const bool closed = *it == '"';
            *last = '\0';
            if (closed) ++it;

            if (top->type == JsonType::Object && name == nullptr) {
                name = first;
            } else {
                JsonNode* node = newNode(JsonType::String);
                if (node == nullptr) return fail(first, "Out of memory");
                node->stringValue = first;
                top->Append(node);
            }
            break;
        }
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            if (!top) return fail(it, "Unexpected character");
            char* first = it;
            bool isFloat = false;
            while (*it && !IsBlank(*it) && *it != ',' && *it != ']' && *it != '}') {
                if (*it == '.' || *it == 'e' || *it == 'E') isFloat = true;
                ++it;
            }
            JsonNode* node = newNode(isFloat ? JsonType::Float : JsonType::Integer);
            if (node == nullptr) return fail(first, "Out of memory");
            if (isFloat) {
                if (!ParseFloat(first, it, node->floatValue)) return fail(first, "Bad float number");
            } else {
                if (!ParseInteger(first, it, node->intValue)) return fail(first, "Bad integer number");
            }
            top->Append(node);
            break;
        }
        case 't':
        case 'f':
        case 'n': {
            if (!top) return fail(it, "Unexpected character");
            JsonNode* node;
            if (StartsWith(it, "true")) {
                node = newNode(JsonType::Boolean);
                if (node) node->intValue = 1;
                it += 4;
            } else if (StartsWith(it, "false")) {
                node = newNode(JsonType::Boolean);
                it += 5;
            } else if (StartsWith(it, "null")) {
                node = newNode(JsonType::Null);
                it += 4;
            } else {
                return fail(it, "Unknown identifier");
            }
            if (node == nullptr) return fail(it, "Out of memory");
            top->Append(node);
            break;
        }
        default:
            return fail(it, "Unexpected character");
        }

        while (IsBlank(*it)) {
            if (*it == '\n') ++lines;
            ++it;
        }
    }

    if (top) return fail(it, "Not all objects/arrays have been properly closed");
    return root;
}

JsonNode* JsonParse(char* text, JsonBlockAllocator& allocator) {
    char* position;
    const char* message;
    int line;
    return JsonParse(text, position, message, line, allocator);
}

}  // namespace norvane
