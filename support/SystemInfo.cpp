/*
 * Gathers the machine facts of the usage report from Linux sources: os-release for the system name
 * and version, CPUID brand leaves or /proc/cpuinfo for the processor, sysconf for memory, and
 * getifaddrs packet entries for the hardware address. Each Get function reads the system and
 * passes the raw text or bytes to a pure helper that can be fed made-up input. No state is kept
 * between calls.
 */
#include "support/SystemInfo.h"

#include "support/Log.h"
#include "support/TextUtil.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace norvane {

namespace {

constexpr const char* kUnknownName = "Unknow system";
constexpr const char* kUnknownVersion = "0.0";

std::string ReadTextFile(const char* path)
{
    // A missing or unreadable file gives empty text, which callers treat the same as absent.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// os-release values follow shell quoting: "..." or '...', with backslash
// escapes inside double quotes.
std::string UnquoteShellValue(const std::string& raw)
{
    std::string v = Trim(raw);
    // Single-quoted content is taken verbatim, with no escape handling.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
        return v.substr(1, v.size() - 2);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        for (size_t i = 1; i + 1 < v.size(); ++i) {
            // A backslash is dropped only when a character other than the closing quote follows
            // it: "a\"b" yields a"b, while a backslash just before the closing quote is kept.
            if (v[i] == '\\' && i + 2 < v.size())
                ++i;
            out += v[i];
        }
        return out;
    }
    return v;
}

}  // namespace

void ParseOsRelease(const std::string& text, std::string& name, std::string& version)
{
    std::string foundName, foundVersion;
    std::istringstream lines(text);
    std::string line;
    // A key that appears again overrides the earlier line, since the found values are simply
    // reassigned.
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = Trim(line.substr(0, eq));
        if (key == "NAME")
            foundName = UnquoteShellValue(line.substr(eq + 1));
        else if (key == "VERSION_ID")
            foundVersion = UnquoteShellValue(line.substr(eq + 1));
    }
    // An empty value, as in NAME="", also falls back to the fixed texts.
    name = foundName.empty() ? kUnknownName : foundName;
    version = foundVersion.empty() ? kUnknownVersion : foundVersion;
}

int GetOsNameAndVersion(std::string& name, std::string& version)
{
    std::string text = ReadTextFile("/etc/os-release");
    // The second file is read only when the first is missing or empty; if both are absent, the
    // defaults come out of ParseOsRelease.
    if (text.empty())
        text = ReadTextFile("/usr/lib/os-release");
    ParseOsRelease(text, name, version);
    WriteLogPair("vesion", version);
    WriteLogPair("systemname", name);
    // The result is 1 whatever was found.
    return 1;
}

std::string CpuBrandFromRegisters(const uint32_t registers[12])
{
    char brand[48];
    // Twelve registers of four bytes give the 48 brand characters; the low byte comes first, so
    // 0x44434241 contributes "ABCD".
    for (int i = 0; i < 12; ++i) {
        uint32_t r = registers[i];
        // The registers hold the text in little-endian byte order.
        for (int b = 0; b < 4; ++b)
            brand[i * 4 + b] = static_cast<char>((r >> (8 * b)) & 0xFF);
    }
    size_t len = 0;
    // The text ends at the first NUL, or runs the full 48 bytes when there is none.
    while (len < sizeof brand && brand[len] != '\0')
        ++len;
    return std::string(brand, len);
}

std::string CpuModelFromCpuinfo(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The key is trimmed because cpuinfo pads it with tabs before the colon; only the first
        // processor's line is used.
        if (Trim(line.substr(0, colon)) == "model name") {
            std::string value = line.substr(colon + 1);
            if (!value.empty() && value.front() == ' ')
                value.erase(0, 1);  // the separator's blank, not the processor's
            if (!value.empty() && value.back() == '\r')
                value.pop_back();
            // Capped at 48 to match the length of the CPUID brand text.
            return value.substr(0, 48);
        }
    }
    return {};
}

std::string GetCpuModel()
{
#if defined(__i386__) || defined(__x86_64__)
    // Queries the highest extended leaf; the three brand leaves need it to reach 0x80000004,
    // otherwise, and on every non-x86 build, cpuinfo is read instead.
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000004u) {
        uint32_t regs[12];
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            unsigned a = 0, b = 0, c = 0, d = 0;
            // The leaves 0x80000002..0x80000004 fill the array in EAX, EBX, ECX, EDX order, the
            // layout CpuBrandFromRegisters expects.
            __cpuid(0x80000002u + leaf, a, b, c, d);
            regs[leaf * 4 + 0] = a;
            regs[leaf * 4 + 1] = b;
            regs[leaf * 4 + 2] = c;
            regs[leaf * 4 + 3] = d;
        }
        return CpuBrandFromRegisters(regs);
    }
#endif
    return CpuModelFromCpuinfo(ReadTextFile("/proc/cpuinfo"));
}

std::string MemoryMbText(uint64_t bytes)
{
    // Shifting by 20 divides by 1 048 576 and rounds down: 8 589 934 592 bytes give "8192".
    return std::to_string(bytes >> 20);
}

std::string GetTotalMemoryMb()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 on failure, which is reported as "0".
    if (pages <= 0 || pageSize <= 0)
        return MemoryMbText(0);
    // The product is formed in uint64_t, so sizes beyond 4 GiB do not overflow.
    return MemoryMbText(static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize));
}

std::vector<NetAdapter> ListNetAdapters()
{
    std::vector<NetAdapter> adapters;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return adapters;
    for (struct ifaddrs* it = list; it; it = it->ifa_next) {
        // Only AF_PACKET entries carry a link-layer address; IPv4 and IPv6 entries of the same
        // interface are skipped.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
        NetAdapter adapter;
        adapter.name = it->ifa_name ? it->ifa_name : "";
        adapter.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        size_t len = ll->sll_halen;
        // The reported length is clamped to the sll_addr array, so copying never reads past it.
        if (len > sizeof ll->sll_addr)
            len = sizeof ll->sll_addr;
        adapter.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + len);
        adapters.push_back(std::move(adapter));
    }
    // Freed only after the name and address bytes have been copied out, because they point into
    // this list.
    freeifaddrs(list);
    return adapters;
}

std::string FirstMacAddress(const std::vector<NetAdapter>& adapters)
{
    for (const NetAdapter& a : adapters) {
        // Tunnels have no hardware address; they are not the machine's adapter.
        if (a.loopback || a.hardwareAddress.empty())
            continue;
        unsigned char b[6] = {0, 0, 0, 0, 0, 0};
        // A shorter address is padded with zeros, and a longer one keeps only its first six bytes.
        for (size_t i = 0; i < 6 && i < a.hardwareAddress.size(); ++i)
            b[i] = a.hardwareAddress[i];
        // The buffer holds 17 characters plus the NUL, for text such as 00-1A-2B-3C-4D-5E in
        // uppercase.
        char text[18];
        std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
        return text;
    }
    return {};
}

std::string GetFirstMacAddress()
{
    return FirstMacAddress(ListNetAdapters());
}

}  // namespace norvane
