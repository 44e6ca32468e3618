// Single DES (FIPS 46-3) in the usual table-driven form: the S-boxes and the
// P permutation are folded into eight 64-entry tables built at compile time,
// and the initial and final permutations are done by bit-group swaps.
#include "support/Des.h"

#include <array>

namespace norvane {
namespace {

// The eight S-boxes, row-major: row = outer bits, column = inner four bits.
constexpr unsigned char kSBox[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// P: output bit i (1-based, MSB first) is input bit kP[i-1].
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                                  2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};

constexpr unsigned char kPc1[56] = {57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
                                    10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
                                    63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
                                    14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};

constexpr unsigned char kPc2[48] = {14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
                                    23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
                                    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// kSp[i][v]: S-box i applied to the six-bit input v, placed at its output
// nibble, passed through P, and rotated left by one (the rounds keep both
// halves rotated so that every S-box input is six adjacent bits).
using SpTables = std::array<std::array<uint32_t, 64>, 8>;

constexpr SpTables MakeSpTables() {
    SpTables t{};
    for (int box = 0; box < 8; ++box) {
        for (int v = 0; v < 64; ++v) {
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            const uint32_t s = static_cast<uint32_t>(kSBox[box][row * 16 + col]) << (28 - 4 * box);
            uint32_t p = 0;
            for (int i = 0; i < 32; ++i) {
                if (s & (0x80000000u >> (kP[i] - 1))) p |= 0x80000000u >> i;
            }
            t[box][v] = Rol(p, 1);
        }
    }
    return t;
}

constexpr SpTables kSp = MakeSpTables();

// PC-2 byte by byte: kPc2Bytes[p][v] is the 48-bit subkey part that byte p
// (most significant first) of the 56-bit C:D value contributes when it is v.
using Pc2Tables = std::array<std::array<uint64_t, 256>, 7>;

constexpr Pc2Tables MakePc2Tables() {
    Pc2Tables t{};
    for (int p = 0; p < 7; ++p) {
        for (int v = 0; v < 256; ++v) {
            uint64_t out = 0;
            for (int i = 0; i < 48; ++i) {
                const int q = kPc2[i] - 1;  // 0-based C:D bit, most significant first
                if (q / 8 == p && (v & (0x80 >> (q % 8)))) out |= uint64_t(1) << (47 - i);
            }
            t[p][v] = out;
        }
    }
    return t;
}

constexpr Pc2Tables kPc2Bytes = MakePc2Tables();

inline uint32_t LoadBe(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBe(uint32_t v, unsigned char* p) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Exchanges the bits of a selected by (mask << shift) with the bits of b
// selected by mask.
inline void SwapBits(uint32_t& a, uint32_t& b, int shift, uint32_t mask) {
    const uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

}  // namespace

void DesSetKey(DesKeySchedule& schedule, const unsigned char key[8], bool encrypt) {
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];

    // PC-1 into the two 28-bit halves C and D (parity bits drop out here).
    uint32_t c = 0, d = 0;
    for (int i = 0; i < 28; ++i) {
        c = (c << 1) | static_cast<uint32_t>((k >> (64 - kPc1[i])) & 1);
        d = (d << 1) | static_cast<uint32_t>((k >> (64 - kPc1[28 + i])) & 1);
    }

    uint32_t rounds[16][2];
    for (int r = 0; r < 16; ++r) {
        c = ((c << kShifts[r]) | (c >> (28 - kShifts[r]))) & 0x0FFFFFFFu;
        d = ((d << kShifts[r]) | (d >> (28 - kShifts[r]))) & 0x0FFFFFFFu;
        const uint64_t cd = (uint64_t(c) << 28) | d;
        uint64_t sub = 0;  // 48 bits, bit 1 of the subkey is the highest
        for (int p = 0; p < 7; ++p) sub |= kPc2Bytes[p][(cd >> (48 - 8 * p)) & 0xFF];
        uint32_t six[8];
        for (int b = 0; b < 8; ++b) six[b] = static_cast<uint32_t>((sub >> (42 - 6 * b)) & 0x3F);
        // Odd S-boxes pair with the rotated half, even ones with the half itself.
        rounds[r][0] = (six[0] << 24) | (six[2] << 16) | (six[4] << 8) | six[6];
        rounds[r][1] = (six[1] << 24) | (six[3] << 16) | (six[5] << 8) | six[7];
    }
    for (int r = 0; r < 16; ++r) {
        const int src = encrypt ? r : 15 - r;
        schedule.subkeys[2 * r] = rounds[src][0];
        schedule.subkeys[2 * r + 1] = rounds[src][1];
    }
}

namespace {

// Initial permutation; both halves come out rotated left by one.
inline void InitialPermutation(uint32_t& left, uint32_t& right) {
    SwapBits(left, right, 4, 0x0F0F0F0Fu);
    SwapBits(left, right, 16, 0x0000FFFFu);
    SwapBits(right, left, 2, 0x33333333u);
    SwapBits(right, left, 8, 0x00FF00FFu);
    right = Rol(right, 1);
    const uint32_t t = (left ^ right) & 0xAAAAAAAAu;
    left ^= t;
    right ^= t;
    left = Rol(left, 1);
}

// Final permutation of (a, b) = (R16, L16): the initial one undone step by step.
inline void FinalPermutation(uint32_t& a, uint32_t& b) {
    a = Ror(a, 1);
    const uint32_t t = (a ^ b) & 0xAAAAAAAAu;
    a ^= t;
    b ^= t;
    b = Ror(b, 1);
    SwapBits(b, a, 8, 0x00FF00FFu);
    SwapBits(b, a, 2, 0x33333333u);
    SwapBits(a, b, 16, 0x0000FFFFu);
    SwapBits(a, b, 4, 0x0F0F0F0Fu);
}

inline uint32_t F(uint32_t half, const uint32_t* key) {
    uint32_t w = Ror(half, 4) ^ key[0];
    uint32_t v = kSp[6][w & 0x3F] | kSp[4][(w >> 8) & 0x3F] | kSp[2][(w >> 16) & 0x3F] | kSp[0][(w >> 24) & 0x3F];
    w = half ^ key[1];
    v |= kSp[7][w & 0x3F] | kSp[5][(w >> 8) & 0x3F] | kSp[3][(w >> 16) & 0x3F] | kSp[1][(w >> 24) & 0x3F];
    return v;
}

// The sixteen rounds on the permuted halves; leaves (left, right) = (L16, R16).
inline void Rounds(const DesKeySchedule& schedule, uint32_t& left, uint32_t& right) {
    const uint32_t* k = schedule.subkeys;
    for (int r = 0; r < 16; r += 2) {
        left ^= F(right, k + 2 * r);
        right ^= F(left, k + 2 * r + 2);
    }
}

}  // namespace

void DesCryptBlock(const DesKeySchedule& schedule, const unsigned char in[8], unsigned char out[8]) {
    uint32_t left = LoadBe(in);
    uint32_t right = LoadBe(in + 4);
    InitialPermutation(left, right);
    Rounds(schedule, left, right);
    FinalPermutation(right, left);
    StoreBe(right, out);
    StoreBe(left, out + 4);
}

void DesEde3Crypt(const DesKeySchedule& first, const DesKeySchedule& second, const DesKeySchedule& third,
                  const unsigned char* in, unsigned char* out, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i, in += 8, out += 8) {
        uint32_t left = LoadBe(in);
        uint32_t right = LoadBe(in + 4);
        InitialPermutation(left, right);
        // The final permutation of one pass and the initial one of the next
        // cancel; only the halves change places between passes.
        Rounds(first, left, right);
        Rounds(second, right, left);
        Rounds(third, left, right);
        FinalPermutation(right, left);
        StoreBe(right, out);
        StoreBe(left, out + 4);
    }
}

}  // namespace norvane
