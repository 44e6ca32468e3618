/*
 * Tests system queries in two layers: pure functions that parse os-release text, CPU brand
 * registers, cpuinfo text, byte counts and adapter lists are checked against fixed tables, and the
 * live queries are compared with the same files or kernel views read directly. Before the live OS
 * query writes its log, the test sets APPDATA to a fresh temporary directory and asks GetDataDir
 * for the log location. The test then checks the exact log text that GetOsNameAndVersion writes.
 */
#include "support/DataDir.h"
#include "support/Log.h"
#include "support/SystemInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace norvane;
namespace fs = std::filesystem;

namespace {

// If the file cannot be opened, inserting its unopened buffer extracts nothing, so the result is
// an empty string; the os-release fallback below relies on that.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Little-endian registers of a 48-byte brand buffer, as the processor gives them.
void BrandToRegisters(const std::string& brand, uint32_t regs[12])
{
    unsigned char buf[48] = {};
    std::copy_n(brand.data(), std::min<size_t>(brand.size(), 48), buf);
    for (int i = 0; i < 12; ++i)
        regs[i] = buf[i * 4] | (buf[i * 4 + 1] << 8) | (buf[i * 4 + 2] << 16) | (uint32_t(buf[i * 4 + 3]) << 24);
}

}  // namespace

TEST(SystemInfoOsRelease, NameAndVersionIdWithQuotingAndUnknowns)
{
    struct Row {
        const char* what;
        const char* text;
        const char* name;
        const char* version;
    } rows[] = {
        {"Debian, double quotes", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux", "12"},
        {"unquoted values", "NAME=Fedora\nVERSION_ID=39\n", "Fedora", "39"},
        {"single quotes, CR LF", "NAME='Arch Linux'\r\nVERSION_ID='2024.01'\r\n", "Arch Linux", "2024.01"},
        {"escape inside double quotes", "NAME=\"Say \\\"hi\\\" OS\"\nVERSION_ID=1.0\n", "Say \"hi\" OS", "1.0"},
        {"rolling release without VERSION_ID", "NAME=\"Debian GNU/Linux\"\nID=debian\n", "Debian GNU/Linux", "0.0"},
        {"no NAME", "VERSION_ID=\"22.04\"\n", "Unknow system", "22.04"},
        {"PRETTY_NAME is not NAME", "PRETTY_NAME=\"X 1\"\n", "Unknow system", "0.0"},
        {"empty file", "", "Unknow system", "0.0"},
        {"empty values", "NAME=\"\"\nVERSION_ID=\n", "Unknow system", "0.0"},
    };
    // Both outputs start as "old", so each row also proves that the defaults "Unknow system" and
    // "0.0" overwrite them when a key is missing or empty.
    for (const Row& r : rows) {
        std::string name = "old", version = "old";
        ParseOsRelease(r.text, name, version);
        EXPECT_EQ(name, r.name) << r.what;
        EXPECT_EQ(version, r.version) << r.what;
    }
}

TEST(SystemInfoOsRelease, LiveQueryLogsVersionThenName)
{
    // The directory name includes the process id, so concurrent runs on one machine do not share a
    // log.
    fs::path dir = fs::temp_directory_path() / ("norvane-sysinfo-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("APPDATA", dir.c_str(), 1);
    std::string logPath = GetDataDir() + "log.txt";
    ASSERT_EQ(Logger::Instance().Open(logPath), 0);

    std::string name, version;
    EXPECT_EQ(GetOsNameAndVersion(name, version), 1);
    Logger::Instance().Close();

    std::string expectName, expectVersion;
    // The expected values come from the same fallback order: /usr/lib/os-release is read only when
    // /etc/os-release is missing or empty.
    std::string text = ReadAll("/etc/os-release");
    if (text.empty())
        text = ReadAll("/usr/lib/os-release");
    ParseOsRelease(text, expectName, expectVersion);
    EXPECT_EQ(name, expectName);
    EXPECT_EQ(version, expectVersion);
    // The log must hold exactly two lines in this order, version first, each ending in CR LF.
    EXPECT_EQ(ReadAll(logPath), "vesion : " + version + "\r\nsystemname : " + name + "\r\n");
    fs::remove_all(dir);
}

TEST(SystemInfoCpu, BrandStringEndsAtFirstNulAndKeepsLeadingBlanks)
{
    struct Row {
        std::string brand;
        std::string expected;
    } rows[] = {
        {std::string("       Intel(R) Xeon(R) CPU E5-2680 0 @ 2.70GHz") + '\0', "       Intel(R) Xeon(R) CPU E5-2680 0 @ 2.70GHz"},
        {std::string("AMD EPYC 7B13 64-Core Processor") + '\0' + "junk after", "AMD EPYC 7B13 64-Core Processor"},
        {std::string(48, 'x'), std::string(48, 'x')},  // no NUL at all: all 48 bytes
        {std::string(), std::string()},
    };
    // In each row the brand is packed into registers the way the processor returns them, and the
    // result must stop at the first NUL.
    for (const Row& r : rows) {
        uint32_t regs[12];
        BrandToRegisters(r.brand, regs);
        EXPECT_EQ(CpuBrandFromRegisters(regs), r.expected);
    }
}

TEST(SystemInfoCpu, CpuinfoModelNameAndLiveQuery)
{
    // Only the first "model name" line counts; a cpuinfo without one gives an empty string.
    EXPECT_EQ(CpuModelFromCpuinfo("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5 @ 3.0GHz\n"
                                  "model name\t: second\n"),
              "Intel(R) Core(TM) i5 @ 3.0GHz");
    EXPECT_EQ(CpuModelFromCpuinfo("processor : 0\nBogoMIPS : 48.00\n"), "");

    std::string cpu = GetCpuModel();
    // The brand string fills at most 48 bytes, and the result must stop at the first NUL.
    EXPECT_LE(cpu.size(), 48u);
    EXPECT_EQ(cpu.find('\0'), std::string::npos);
}

TEST(SystemInfoMemory, MebibytesRoundedDown)
{
    struct Row {
        uint64_t bytes;
        const char* text;
    } rows[] = {
        {8ull << 30, "8192"},
        {static_cast<uint64_t>(3.9 * (1ull << 30)), "3993"},  // 3993.6 MiB
        {(1ull << 20) - 1, "0"},
        {64ull << 30, "65536"},  // beyond 32 bits of bytes
    };
    for (const Row& r : rows)
        EXPECT_EQ(MemoryMbText(r.bytes), r.text) << r.bytes;

    // The live value is the kernel's MemTotal in MiB.
    std::istringstream meminfo(ReadAll("/proc/meminfo"));
    std::string key;
    uint64_t kb = 0;
    // The meminfo file is read token by token until "MemTotal:"; the next token is the size in kB,
    // and multiplying by 1024 before the shift matches the byte-based rounding.
    while (meminfo >> key && key != "MemTotal:") {
    }
    meminfo >> kb;
    ASSERT_GT(kb, 0u);
    EXPECT_EQ(GetTotalMemoryMb(), std::to_string((kb * 1024) >> 20));
}

TEST(SystemInfoMac, FirstNonLoopbackAdapterWithAHardwareAddress)
{
    // The rule: the first adapter that is not loopback and has a non-empty hardware address wins.
    // Its first six bytes are written as uppercase hex pairs joined by '-', with zeros added when
    // it has fewer.
    auto adapter = [](const char* name, bool loopback, std::vector<unsigned char> hw) {
        NetAdapter a;
        a.name = name;
        a.loopback = loopback;
        a.hardwareAddress = std::move(hw);
        return a;
    };
    std::vector<unsigned char> eth = {0x02, 0xfc, 0x0a, 0xb0, 0x00, 0x01};
    struct Row {
        const char* what;
        std::vector<NetAdapter> adapters;
        const char* mac;
    } rows[] = {
        {"no adapters", {}, ""},
        {"loopback only", {adapter("lo", true, {0, 0, 0, 0, 0, 0})}, ""},
        {"loopback, tunnel, ethernet", {adapter("lo", true, {0, 0, 0, 0, 0, 0}), adapter("tun0", false, {}), adapter("eth0", false, eth)},
         "02-FC-0A-B0-00-01"},
        {"first of two", {adapter("eth0", false, eth), adapter("eth1", false, {1, 2, 3, 4, 5, 6})}, "02-FC-0A-B0-00-01"},
        {"long address: first six bytes", {adapter("ib0", false, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x11, 0x22})}, "AA-BB-CC-DD-EE-FF"},
        {"short address: zero padded", {adapter("arc0", false, {0x7f})}, "7F-00-00-00-00-00"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FirstMacAddress(r.adapters), r.mac) << r.what;
}

TEST(SystemInfoMac, LiveAddressMatchesTheKernelsView)
{
    std::string mac = GetFirstMacAddress();
    std::vector<NetAdapter> adapters = ListNetAdapters();
    auto first = std::find_if(adapters.begin(), adapters.end(),
                              [](const NetAdapter& a) { return !a.loopback && !a.hardwareAddress.empty(); });
    // With no such adapter, the result is expected to be empty.
    if (first == adapters.end()) {
        EXPECT_EQ(mac, "");
        return;
    }
    EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9A-F]{2}-){5}[0-9A-F]{2}"))) << mac;
    std::string sys = ReadAll(fs::path("/sys/class/net") / first->name / "address");
    // sysfs shows addresses longer than six bytes in full, so the comparison runs only for
    // six-byte addresses. Its lowercase, colon-separated form is then converted to this format.
    if (sys.size() >= 17 && first->hardwareAddress.size() == 6) {
        std::string expected = sys.substr(0, 17);
        std::replace(expected.begin(), expected.end(), ':', '-');
        std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) { return std::toupper(c); });
        EXPECT_EQ(mac, expected);
    }
}
