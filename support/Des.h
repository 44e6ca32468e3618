#pragma once
// Single DES (FIPS 46-3), table-driven, and the three-pass form built on it.

#include <cstddef>
#include <cstdint>

namespace norvane {

struct DesKeySchedule {
    uint32_t subkeys[32];
};

// Builds the schedule from the first 8 bytes of key (parity bits ignored);
// encrypt = false gives the decryption schedule.
void DesSetKey(DesKeySchedule& schedule, const unsigned char key[8], bool encrypt);

// Encrypts or decrypts one block, as the schedule was built.
void DesCryptBlock(const DesKeySchedule& schedule, const unsigned char in[8], unsigned char out[8]);

// Three passes over each of `blocks` 8-byte blocks (in may equal out), as
// DesCryptBlock with first, then second, then third would give.
void DesEde3Crypt(const DesKeySchedule& first, const DesKeySchedule& second, const DesKeySchedule& third,
                  const unsigned char* in, unsigned char* out, size_t blocks);

}  // namespace norvane
