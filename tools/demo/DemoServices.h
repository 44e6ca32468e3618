#pragma once
// The operator's web services, played locally on 127.0.0.1: the mail open
// API, the web mailbox pages, the SMS gateway, the agent host (version and
// usage report) and the news feed. Each checks what a correct client sends
// and answers as the real service does; every request that fails a check
// gets an error answer and a line on the log saying what was wrong.

#include "tools/demo/DemoState.h"

#include <functional>
#include <memory>
#include <string>

namespace norvane::demo {

struct ServiceOptions {
    DemoPorts ports;                     // 0: a free port (pop3 is not served here)
    std::string verifyCode = "246810";   // the code the gateway "sends" by SMS
    int smsMonthSameNetwork = 50;        // monthly messages to numbers of the operator's prefixes
    int smsMonthOtherNetwork = 30;       // monthly messages to other numbers
    int smsDaily = 5;                    // messages per day
    bool offerUpgrade = false;           // the version service offers a signed demo package
    std::string upgradeVersion = "1.9.140301";
    int newsIntervalSeconds = 180;       // a new article this often
    int clockToleranceSeconds = 900;     // how far a request's time may be from ours
    // Receives every log line (no end of line). Unset: standard error.
    std::function<void(const std::string&)> log;
};

class DemoServices {
public:
    DemoServices(DemoState state, ServiceOptions options);
    ~DemoServices();
    DemoServices(const DemoServices&) = delete;
    DemoServices& operator=(const DemoServices&) = delete;

    // Binds every service and serves each on its own thread. 0, or -1 with
    // error (nothing left running).
    int Start(std::string& error);
    void Stop();

    // The state with the ports actually bound.
    const DemoState& State() const;
    DemoPorts Ports() const;

    // The demo upgrade package and its detached Ed25519 signature, as served.
    std::string UpgradePackage() const;
    std::string UpgradeSignature() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace norvane::demo
