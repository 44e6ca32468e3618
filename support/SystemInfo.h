#pragma once
// What the usage report says about the machine: the system release, the
// processor, the memory and the first network adapter's hardware address.
// Each result is text in the form the report sends.

#include <cstdint>
#include <string>
#include <vector>

namespace norvane {

// Distribution name and version from os-release (NAME, VERSION_ID);
// "Unknow system" / "0.0" for what is unknown. Writes the log entries
// "vesion" and "systemname". Always returns 1.
int GetOsNameAndVersion(std::string& name, std::string& version);

// The processor's brand text (at most 48 characters, leading blanks kept).
std::string GetCpuModel();

// Installed physical memory in MiB, rounded down, in decimal.
std::string GetTotalMemoryMb();

// "%02X-%02X-%02X-%02X-%02X-%02X" of the first non-loopback adapter, or
// empty when there is none.
std::string GetFirstMacAddress();

// ---- The pieces above, apart from the system, so they can be checked ----

// Reads NAME and VERSION_ID of an os-release text (quotes and escapes
// removed); a missing or empty value gives "Unknow system" resp. "0.0".
void ParseOsRelease(const std::string& text, std::string& name, std::string& version);

// The brand string of the three identification leaves, given as their
// EAX, EBX, ECX, EDX in that order (12 registers): up to the first NUL.
std::string CpuBrandFromRegisters(const uint32_t registers[12]);

// The first "model name" of a /proc/cpuinfo text, or empty.
std::string CpuModelFromCpuinfo(const std::string& text);

// bytes >> 20 in decimal.
std::string MemoryMbText(uint64_t bytes);

struct NetAdapter {
    std::string name;
    bool loopback = false;
    std::vector<unsigned char> hardwareAddress;
};

// The system's adapters with a link-layer address, in interface order.
std::vector<NetAdapter> ListNetAdapters();

// The first adapter that is not a loopback and has a hardware address,
// formatted as six bytes (a shorter address is padded with zeros).
std::string FirstMacAddress(const std::vector<NetAdapter>& adapters);

}  // namespace norvane
