// Drives the notifier's checks through its own session code (the
// SessionController and AccountSession the notifier runs, without
// windows), signed in to one POP3 account, for the figures the notifier's
// check timer would take minutes to give.
//
//   norvane-bench-checks syncs SETTINGS USER PASSWORD DELIVER
//       Signs in, lets the first check settle, then runs a check that finds
//       nothing new and, after running the command DELIVER (one mail more
//       in the mailbox), a check that stores it. Each check is fenced by a
//       marker syscall, access("/norvane-bench-mark/<name>"), so that a
//       trace of the process (strace -f) can count the syncs of each:
//       idle-begin, idle-end, store-begin, store-end.
//   norvane-bench-checks rss SETTINGS USER PASSWORD CHECKS [DELIVER]
//       Signs in (its first check is check 1) and runs checks up to CHECKS,
//       a mail delivered before every tenth when DELIVER is given. Prints
//       "rss KB_AFTER_1 KB_AFTER_CHECKS", each read once the program's
//       memory trim after a check has run.
//
// Checks are the timer's kind (fetch only when the count grew). Exit 0 when
// every check ran, 1 on a failed sign-in or a check that never ended.

#include "bench/EventLoop.h"
#include "app/AppMessages.h"
#include "app/SessionController.h"
#include "platform/Network.h"
#include "support/Settings.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

using namespace norvane;

namespace {

class Counting : public SessionPresenter {
public:
    int signedIn = 0;
    int failed = 0;
    int checksDone = 0;
    int newMail = 0;
    void OnSignedIn(const std::string&) override { ++signedIn; }
    void OnSignInFailed(const std::string&, int, const std::string&) override { ++failed; }
    void OnCheckDone(const std::string&) override { ++checksDone; }
    void OnNewMail(const std::string&, const std::vector<MailSummary>&) override { ++newMail; }
};

// Polled every 50 ms where no event tells of the condition.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    return bench::PumpUntil(done, timeoutMs, 50);
}

void Settle(int ms)
{
    PumpUntil([] { return false; }, ms);
}

void Mark(const char* name)
{
    const std::string path = std::string("/norvane-bench-mark/") + name;
    (void)::access(path.c_str(), F_OK);
}

long RssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

bool Deliver(const std::string& command)
{
    if (command.empty())
        return true;
    const int rc = std::system(command.c_str());
    if (rc != 0)
        std::fprintf(stderr, "norvane-bench-checks: the delivery ended with %d\n", rc);
    return rc == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool syncs = mode == "syncs" && argc == 6;
    const bool rss = mode == "rss" && (argc == 6 || argc == 7);
    if (!syncs && !rss) {
        std::fprintf(stderr,
                     "usage: norvane-bench-checks syncs SETTINGS USER PASSWORD DELIVER\n"
                     "       norvane-bench-checks rss SETTINGS USER PASSWORD CHECKS [DELIVER]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    Settings settings;
    if (LoadSettingsFile(argv[2], settings) != 0) {
        std::fprintf(stderr, "norvane-bench-checks: cannot read %s\n", argv[2]);
        return 2;
    }
    // The demo serves on loopback: a machine without a default route must
    // not hold the checks back as if offline.
    SetNetworkStateOverride(true);

    Counting presenter;
    auto controller = std::make_unique<SessionController>(settings);
    controller->AddPresenter(&presenter);
    LoginRequest request;
    request.user = argv[3];
    request.password = argv[4];
    controller->ManualLogin(request);
    if (!PumpUntil([&] { return presenter.checksDone >= 1 || presenter.failed > 0; }, 60000) ||
        presenter.signedIn == 0) {
        std::fprintf(stderr, "norvane-bench-checks: the sign-in or its first check did not end well\n");
        return 1;
    }

    // One check of the timer's kind, waited for; its storing, if any, is
    // done on the GUI thread right after the presenters hear of it.
    auto check = [&] {
        const int before = presenter.checksDone;
        controller->StartCheckNewMailThread(1);
        if (!PumpUntil([&] { return presenter.checksDone > before; }, 60000)) {
            std::fprintf(stderr, "norvane-bench-checks: a check did not end\n");
            return false;
        }
        return true;
    };
    // Past the memory trim that follows a check.
    const int trimSettleMs = kTrimMs + 1000;

    int rc = 0;
    if (syncs) {
        Settle(1000);
        const int newBefore = presenter.newMail;
        Mark("idle-begin");
        const bool idleOk = check();
        Settle(1000);
        Mark("idle-end");
        if (presenter.newMail != newBefore)
            std::fprintf(stderr, "norvane-bench-checks: the idle check found new mail\n");
        const bool delivered = Deliver(argv[5]);
        Mark("store-begin");
        const bool storeOk = check();
        Settle(1000);
        Mark("store-end");
        if (delivered && presenter.newMail == newBefore)
            std::fprintf(stderr, "norvane-bench-checks: the storing check found no new mail\n");
        rc = idleOk && storeOk && delivered ? 0 : 1;
    } else {
        const int checks = std::max(1, std::atoi(argv[5]));
        const std::string deliver = argc == 7 ? argv[6] : "";
        Settle(trimSettleMs);
        const long first = RssKb();
        for (int n = 2; n <= checks && rc == 0; ++n) {
            if (n % 10 == 0)
                Deliver(deliver);
            if (!check())
                rc = 1;
        }
        Settle(trimSettleMs);
        std::printf("rss %ld %ld\n", first, RssKb());
    }
    controller->Logout();
    controller.reset();
    SetNetworkStateOverride(std::nullopt);
    return rc;
}
