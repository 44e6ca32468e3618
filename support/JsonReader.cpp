#include "support/JsonReader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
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

JsonNode* JsonBlockAllocator::AllocNodeInNextBlock() {
    static_assert(alignof(Block) <= alignof(JsonNode) || alignof(JsonNode) % alignof(Block) == 0);
    constexpr size_t kNode = sizeof(JsonNode);  // a multiple of its alignment

    if (m_spare != nullptr) {
        // Every block has room for at least one node.
        Block* block = m_spare;
        m_spare = block->next;
        block->next = m_head;
        block->used = kHeaderSize;
        m_head = block;
    } else {
        const size_t size = m_blockSize > kHeaderSize + kNode ? m_blockSize : kHeaderSize + kNode;
        void* memory = std::malloc(size);
        if (memory == nullptr) return nullptr;
        Block* block = static_cast<Block*>(memory);
        block->next = m_head;
        block->size = size;
        block->used = kHeaderSize;
        m_head = block;
    }
    void* place = reinterpret_cast<unsigned char*>(m_head) + m_head->used;
    m_head->used += kNode;
    return new (place) JsonNode{};
}

void JsonBlockAllocator::FreeList(Block*& list) {
    while (list) {
        Block* next = list->next;
        std::free(list);
        list = next;
    }
}

void JsonBlockAllocator::Free() {
    FreeList(m_head);
    FreeList(m_spare);
}

void JsonBlockAllocator::Reset() {
    while (m_head) {
        Block* next = m_head->next;
        m_head->next = m_spare;
        m_spare = m_head;
        m_head = next;
    }
}

namespace {

// What a character means inside a number token.
constexpr unsigned char kEndsNumber = 1;
constexpr unsigned char kFloatMark = 2;
constexpr auto kNumberClass = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned char c : {'\0', ' ', '\t', '\r', '\n', ',', ']', '}'}) table[c] = kEndsNumber;
    for (unsigned char c : {'.', 'e', 'E'}) table[c] = kFloatMark;
    return table;
}();

// Characters a string holds as they are.
constexpr auto kPlainInString = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 256; ++c) table[c] = c != '"' && c != '\\';
    return table;
}();

#if defined(__SSE2__)
// One bit for each of the 16 bytes at p that a string cannot hold as it
// is: a quote, a backslash or a control character (the NUL included).
int StopMask(const char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_set1_epi8(0x1F);
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                                   _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                                      _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
    return _mm_movemask_epi8(stop);
}
#endif

// The first byte from p on that a string cannot hold as it is, or the
// terminating NUL at `end`. Sixteen bytes at a time where the processor
// allows, never reading past `end`.
char* SkipPlain(char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        if (const int mask = StopMask(p)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#else
    (void)end;
#endif
    while (kPlainInString[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// Moves the run of plain characters at `from` down to `to` (which is behind
// it) and leaves both past the run.
void MovePlainDown(char*& from, char*& to, const char* end) {
#if defined(__SSE2__)
    // Each block is read before it is written over: `to` stays behind.
    for (; end - from >= 16 && StopMask(from) == 0; from += 16, to += 16)
        std::memmove(to, from, 16);
#else
    (void)end;
#endif
    while (kPlainInString[static_cast<unsigned char>(*from)]) *to++ = *from++;
}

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

// The nearest float for the common short number without a library call:
// a digit string worth at most 2^53 is exact in a double, and so are the powers
// of ten up to 1e22; one multiplication by such a power is the decimal
// value correctly rounded, and a multiplication by the double nearest a
// negative power is within two units of the last place of it. Rounding that
// double to float gives the float nearest to the decimal unless the double
// lies within those two units of a point halfway between two floats; those
// numbers, and everything else, go the exact way.
bool FastFloat(bool minus, uint64_t digits, long fracLength, bool expMinus, const char* expBegin, const char* expEnd,
               float& value) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    static constexpr double kNegativePow10[] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                                1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                                1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
    if (expEnd - expBegin > 3 || digits > (uint64_t{1} << 53)) return false;
    int exponent = 0;
    for (const char* p = expBegin; p < expEnd; ++p) exponent = exponent * 10 + (*p - '0');
    if (expMinus) exponent = -exponent;
    if (fracLength > 22) return false;
    exponent -= static_cast<int>(fracLength);
    if (exponent < -22 || exponent > 22) return false;
    double approx = static_cast<double>(digits);
    approx *= exponent < 0 ? kNegativePow10[-exponent] : kPow10[exponent];
    uint64_t bits;
    std::memcpy(&bits, &approx, sizeof bits);
    // A normal float keeps 24 of the double's 53 significant bits; the 29
    // dropped bits read 1000...0 halfway between two floats.
    const uint64_t dropped = bits & 0x1FFFFFFFu;
    if (dropped + 2 >= 0x10000000u && dropped <= 0x10000000u + 2) return false;
    // Outside the normal float range the subnormal and overflow rules apply.
    if (approx != 0.0 && (approx < 1.1754943508222875e-38 || approx > 3.4028234663852886e38)) return false;
    value = static_cast<float>(minus ? -approx : approx);
    return true;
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
    // The digits are gathered on the way for the quick conversion, which
    // takes them only when there are at most 19 (no wrapping).
    uint64_t digits = 0;
    auto take = [&] { digits = digits * 10 + static_cast<uint64_t>(*p++ - '0'); };
    const char* intBegin = p;
    while (p < last && IsDigit(*p)) take();
    const char* intEnd = p;
    const char* fracBegin = p;
    const char* fracEnd = p;
    if (p < last && *p == '.') {
        fracBegin = ++p;
        while (p < last && IsDigit(*p)) take();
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
    if ((intBegin != intEnd || fracBegin != fracEnd) && (intEnd - intBegin) + (fracEnd - fracBegin) <= 19 &&
        FastFloat(minus, digits, fracEnd - fracBegin, expMinus, expBegin, expEnd, value))
        return true;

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

// The usual number in one pass: "-", digits, then optionally "." and
// digits and an exponent, up to where a number token ends. Sets the node's
// type and value and moves it past the number; false (it unchanged) leaves
// any other token to the general reading, which gives the same values.
bool ReadUsualNumber(char*& it, JsonNode& node) {
    const char* p = it;
    const bool minus = *p == '-';
    if (minus) ++p;
    // All digits in one sum; it wraps past 19 digits, which keeps its low
    // 32 bits the integer value (that wraps in 32 bits too).
    uint64_t digits = 0;
    auto take = [&] { digits = digits * 10 + static_cast<unsigned>(*p++ - '0'); };
    const char* intBegin = p;
    while (IsDigit(*p)) take();
    long count = p - intBegin;
    if (count == 0) return false;
    auto endsHere = [&] { return (kNumberClass[static_cast<unsigned char>(*p)] & kEndsNumber) != 0; };
    if (*p != '.' && *p != 'e' && *p != 'E') {
        if (!endsHere()) return false;
        node.type = JsonType::Integer;
        const auto low = static_cast<uint32_t>(digits);
        node.intValue = static_cast<int32_t>(minus ? 0u - low : low);
        it += p - it;
        return true;
    }
    const char* fracBegin = p;
    if (*p == '.') {
        fracBegin = ++p;
        while (IsDigit(*p)) take();
    }
    const long fracLength = p - fracBegin;
    count += fracLength;
    bool expMinus = false;
    const char* expBegin = p;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') expMinus = *p++ == '-';
        expBegin = p;
        while (IsDigit(*p)) ++p;
    }
    if (!endsHere()) return false;
    node.type = JsonType::Float;
    if (!(count <= 19 && FastFloat(minus, digits, fracLength, expMinus, expBegin, p, node.floatValue)) &&
        !ParseFloat(it, p, node.floatValue))
        return false;
    it += p - it;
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
    // Decoding writes only behind the reading position, so the text ahead
    // keeps its end.
    const char* const end = text + std::strlen(text);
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
            // Up to the first quote, backslash or control character the
            // text stays where it is.
            it = SkipPlain(it, end);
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
                    MovePlainDown(it, last, end);
                    continue;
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
            JsonNode* node = newNode(JsonType::Integer);
            if (node == nullptr) return fail(first, "Out of memory");
            if (!ReadUsualNumber(it, *node)) {
                bool isFloat = false;
                for (unsigned char c; !((c = static_cast<unsigned char>(*it)), kNumberClass[c] & kEndsNumber); ++it)
                    isFloat |= (kNumberClass[c] & kFloatMark) != 0;
                node->type = isFloat ? JsonType::Float : JsonType::Integer;
                if (isFloat) {
                    if (!ParseFloat(first, it, node->floatValue)) return fail(first, "Bad float number");
                } else {
                    if (!ParseInteger(first, it, node->intValue)) return fail(first, "Bad integer number");
                }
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
