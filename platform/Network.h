#pragma once
// Whether the machine is connected: some network interface other than the
// loopback is up and carries a route. NetworkWatch follows it through the
// kernel's notices of link, address and route changes, so nobody polls.

#include <QObject>

#include <optional>

class QSocketNotifier;
class QTimer;

namespace norvane {

// True when connected. The environment variable NORVANE_NETWORK_STATE
// ("up" or "down") or SetNetworkStateOverride decides instead, for tests;
// the override set in code wins.
bool IsNetworkConnected();

// Tests: forces the answer of IsNetworkConnected; std::nullopt removes it.
// Every NetworkWatch asks again, at once when it lives on the calling
// thread, as it would on a notice of the kernel.
void SetNetworkStateOverride(std::optional<bool> connected);

// Tells when IsNetworkConnected changes. It reads a netlink route socket
// (links, IPv4 and IPv6 addresses and routes) through the event loop and
// asks IsNetworkConnected again after each burst of notices; the thread
// sleeps in between. Where no such socket can be had it asks once a second.
class NetworkWatch : public QObject {
    Q_OBJECT

public:
    static constexpr int kFallbackPollMs = 1000;

    explicit NetworkWatch(QObject* parent = nullptr);
    ~NetworkWatch() override;

    // The answer of the last look.
    bool IsUp() const { return m_bUp; }
    // False when it polls instead.
    bool IsEventDriven() const { return m_notifier != nullptr; }

    // Looks again now (what a kernel notice does); emits changed when the
    // answer differs from the last one.
    void Recheck();

signals:
    void changed(bool up);

private:
    void OnReadable();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_poll = nullptr;
    bool m_bUp = false;
};

}  // namespace norvane
