#pragma once
// Single DES (FIPS 46-3), table-driven, one 8-byte block at a time.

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

}  // namespace norvane
