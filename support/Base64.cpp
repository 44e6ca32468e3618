/*
 * Converts bytes to standard Base64 text and back. Encode sends each whole three-byte group
 * through EncodeGroup, optionally adding CRLF after every nineteenth group, then encodes a one- or
 * two-byte tail with "=" padding. The four public encoders only pick the input form and line
 * breaking. Base64Decode gathers six bits per character, emits three bytes per four characters,
 * and turns a partial final group into one or two bytes.
 */
#include "support/Base64.h"

namespace norvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the four characters of one group of up to three bytes.
void EncodeGroup(const unsigned char* p, size_t count, std::string& out) {
    // Packs the group most significant byte first: one byte 0x4D gives v = 0x4D0000, so the
    // characters are 'T', 'Q', then two '='.
    const unsigned v = (unsigned(p[0]) << 16) | (count > 1 ? unsigned(p[1]) << 8 : 0u) | (count > 2 ? p[2] : 0u);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(count > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(count > 2 ? kAlphabet[v & 63] : '=');
}

std::string Encode(const unsigned char* data, size_t length, bool lines) {
    std::string out;
    // A null pointer yields empty text whatever the length.
    if (data == nullptr) return out;
    const size_t full = length / 3;
    // Room for the whole groups plus one tail group, and two break characters per 19 groups plus
    // one.
    out.reserve((full + 1) * 4 + (lines ? (full / 19 + 1) * 2 : 0));
    for (size_t g = 0; g < full; ++g) {
        EncodeGroup(data + 3 * g, 3, out);
        if (lines && (g + 1) % 19 == 0) out += "\r\n";  // 19 groups make 76 characters
    }
    if (length % 3 != 0) EncodeGroup(data + 3 * full, length % 3, out);
    return out;
}

int DecodeChar(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64Encode(const unsigned char* data, size_t length) { return Encode(data, length, false); }

std::string Base64Encode(std::string_view bytes) {
    return Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), false);
}

std::string Base64EncodeLines(const unsigned char* data, size_t length) { return Encode(data, length, true); }

std::string Base64EncodeLines(std::string_view bytes) {
    return Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true);
}

int Base64Decode(std::string_view text, std::string& bytes) {
    bytes.clear();
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    unsigned acc = 0;
    int count = 0;    // characters in the current group
    int padding = 0;  // "=" seen; only more "=" or line breaks may follow
    for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        if (c == '=') {
            // "=" needs at least two data characters before it, and the group cannot pass four
            // characters.
            if (count < 2 || count + padding >= 4) return -1;
            ++padding;
            continue;
        }
        const int v = DecodeChar(c);
        if (v < 0 || padding > 0) return -1;
        acc = (acc << 6) | unsigned(v);
        if (++count == 4) {
            out.push_back(static_cast<char>(acc >> 16));
            out.push_back(static_cast<char>(acc >> 8));
            out.push_back(static_cast<char>(acc));
            acc = 0;
            count = 0;
        }
    }
    // One leftover character holds only six bits, less than a byte.
    if (count == 1) return -1;
    if (padding > 0 && count + padding != 4) return -1;
    // "TQ" gives acc = 19 << 6 | 16 = 0x4D0, and its top eight bits are the byte 0x4D; the low
    // padding bits are dropped.
    if (count == 2) {
        out.push_back(static_cast<char>(acc >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<char>(acc >> 10));
        out.push_back(static_cast<char>(acc >> 2));
    }
    // On every failure `bytes` stays empty, since it was cleared above and is assigned only here.
    bytes = std::move(out);
    return 0;
}

}  // namespace norvane
