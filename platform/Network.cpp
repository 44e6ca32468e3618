#include "platform/Network.h"

#include "support/DataDir.h"

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// The live watches, told when the override changes.
std::mutex g_watchesMutex;
std::vector<NetworkWatch*> g_watches;

}  // namespace

void SetNetworkStateOverride(std::optional<bool> connected)
{
    g_override = connected ? (*connected ? 2 : 1) : 0;
    // Watches of other threads get a queued call (posted under the lock, so
    // none is deleted meanwhile); those of this one are called outside it,
    // since their slots may create or delete watches.
    std::vector<QPointer<NetworkWatch>> here;
    {
        std::lock_guard<std::mutex> lock(g_watchesMutex);
        for (NetworkWatch* watch : g_watches) {
            if (watch->thread() == QThread::currentThread())
                here.emplace_back(watch);
            else
                QMetaObject::invokeMethod(watch, &NetworkWatch::Recheck, Qt::QueuedConnection);
        }
    }
    for (const QPointer<NetworkWatch>& watch : here) {
        if (watch)
            watch->Recheck();
    }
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

NetworkWatch::NetworkWatch(QObject* parent) : QObject(parent)
{
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_fd >= 0) {
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                          RTMGRP_IPV6_ROUTE;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &NetworkWatch::OnReadable);
    } else {
        // No netlink (a sandbox): the old way, but no more often than needed
        // for a check within a second of the network coming back.
        m_poll = new QTimer(this);
        connect(m_poll, &QTimer::timeout, this, &NetworkWatch::Recheck);
        m_poll->start(kFallbackPollMs);
    }
    m_bUp = IsNetworkConnected();
    std::lock_guard<std::mutex> lock(g_watchesMutex);
    g_watches.push_back(this);
}

NetworkWatch::~NetworkWatch()
{
    {
        std::lock_guard<std::mutex> lock(g_watchesMutex);
        g_watches.erase(std::remove(g_watches.begin(), g_watches.end(), this), g_watches.end());
    }
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void NetworkWatch::OnReadable()
{
    // What changed does not matter, only the answer after the whole burst:
    // the messages are drained and the state asked once.
    char buffer[8192];
    for (;;) {
        ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        break;  // drained (EAGAIN), or ENOBUFS after an overflow: ask anyway
    }
    Recheck();
}

void NetworkWatch::Recheck()
{
    const bool up = IsNetworkConnected();
    if (up == m_bUp)
        return;
    m_bUp = up;
    emit changed(up);
}

}  // namespace norvane
