#include "platform/Network.h"

#include "support/DataDir.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace norvane {

namespace {

// 0: no override, 1: down, 2: up.
std::atomic<int> g_override{0};

// Interfaces that are up and running, not the loopback, and carry an
// address.
std::set<std::string> UsableInterfaces()
{
    std::set<std::string> names;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return names;
    for (const ifaddrs* i = all; i; i = i->ifa_next) {
        if (!i->ifa_name || !i->ifa_addr)
            continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;  // a link-level entry is no address
        const unsigned flags = i->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK))
            continue;
        names.insert(i->ifa_name);
    }
    ::freeifaddrs(all);
    return names;
}

// Routes of the kernel's IPv4 and IPv6 tables whose interface is usable.
// Returns -1 when neither table can be read.
int CountRoutes(const std::set<std::string>& usable)
{
    int count = 0;
    bool readAny = false;
    {
        std::ifstream in("/proc/net/route");
        if (in) {
            readAny = true;
            std::string line;
            std::getline(in, line);  // header
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::string iface, dest, gateway, flagsHex;
                if (!(fields >> iface >> dest >> gateway >> flagsHex))
                    continue;
                unsigned long flags = std::strtoul(flagsHex.c_str(), nullptr, 16);
                if ((flags & 0x1) && usable.count(iface))  // RTF_UP
                    ++count;
            }
        }
    }
    {
        std::ifstream in("/proc/net/ipv6_route");
        if (in) {
            readAny = true;
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::string f[10];
                int n = 0;
                while (n < 10 && fields >> f[n])
                    ++n;
                if (n < 10)
                    continue;
                unsigned long flags = std::strtoul(f[8].c_str(), nullptr, 16);
                if ((flags & 0x1) && usable.count(f[9]))
                    ++count;
            }
        }
    }
    return readAny ? count : -1;
}

}  // namespace

void SetNetworkStateOverride(std::optional<bool> connected)
{
    g_override = connected ? (*connected ? 2 : 1) : 0;
}

bool IsNetworkConnected()
{
    int forced = g_override.load();
    if (forced)
        return forced == 2;
    auto [has, value] = GetEnvVar("NORVANE_NETWORK_STATE");
    if (has && value == "up")
        return true;
    if (has && value == "down")
        return false;

    const auto usable = UsableInterfaces();
    if (usable.empty())
        return false;
    int routes = CountRoutes(usable);
    return routes != 0;  // without a readable route table an up interface counts
}

}  // namespace norvane
