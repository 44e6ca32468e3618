// norvane-demo-services: the operator's services played on 127.0.0.1, and
// the writer of the demo deployment settings that match them.

#include "tools/demo/DemoServices.h"
#include "tools/demo/DemoState.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

using namespace norvane::demo;

namespace {

const char* const kUsage =
    "usage:\n"
    "  norvane-demo-services settings --state DIR [--pop3-port N] [--pop3s-port N] [--imap-port N]\n"
    "                                 [--imaps-port N] [PORTS] [--fresh-ports]\n"
    "      Writes DIR/norvane.ini, DIR/demo-accounts.txt and DIR/upgrade-signing.key.\n"
    "      Keys and passwords of an existing state are kept; ports not given are\n"
    "      kept when still free, otherwise free ones are chosen.\n"
    "  norvane-demo-services serve --state DIR [PORTS] [--offer-upgrade]\n"
    "                              [--news-interval SECONDS] [--verify-code CODE]\n"
    "                              [--sms-daily N] [--log FILE]\n"
    "      Serves on the ports of DIR/norvane.ini (a port given as 0: a free one;\n"
    "      the settings file is then rewritten) until interrupted.\n"
    "  PORTS: --mailapi-port N --web-port N --sms-port N --agent-port N --news-port N\n";

struct Args {
    std::string command;
    std::string state;
    std::string logFile;
    bool freshPorts = false;
    bool offerUpgrade = false;
    int newsInterval = 180;
    int smsDaily = 5;
    std::string verifyCode = "246810";
    // -1: not given
    int pop3 = -1, pop3s = -1, imap = -1, imaps = -1, mailApi = -1, web = -1, sms = -1, agent = -1, news = -1;
};

// Accepts only a whole decimal number within [low, high]; "", "80x" and "-1" with low 0 are all
// rejected, and out is left unchanged when the text fails.
bool ParseInt(const char* text, int low, int high, int& out)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

// Options start after the command word. Each option that takes a value consumes the next argument
// through `value`, which advances i. A missing or bad value stops parsing with a message and
// returns false. A later repeat of an option overwrites the earlier one.
bool ParseArgs(int argc, char** argv, Args& a)
{
    if (argc < 2) return false;
    a.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string opt = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        auto port = [&](int& out) {
            const char* v = value();
            // Port 0 passes here; Serve and PortPicker both take 0 to mean a free port chosen by
            // the system.
            return v && ParseInt(v, 0, 65535, out);
        };
        bool ok = true;
        if (opt == "--state") {
            const char* v = value();
            ok = v != nullptr;
            if (ok) a.state = v;
        } else if (opt == "--log") {
            const char* v = value();
            ok = v != nullptr;
            if (ok) a.logFile = v;
        } else if (opt == "--verify-code") {
            const char* v = value();
            ok = v && *v;
            if (ok) a.verifyCode = v;
        } else if (opt == "--news-interval") {
            const char* v = value();
            ok = v && ParseInt(v, 1, 86400, a.newsInterval);
        } else if (opt == "--sms-daily") {
            const char* v = value();
            ok = v && ParseInt(v, 0, 100000, a.smsDaily);
        } else if (opt == "--fresh-ports") {
            a.freshPorts = true;
        } else if (opt == "--offer-upgrade") {
            a.offerUpgrade = true;
        } else if (opt == "--pop3-port") {
            ok = port(a.pop3);
        } else if (opt == "--pop3s-port") {
            ok = port(a.pop3s);
        } else if (opt == "--imap-port") {
            ok = port(a.imap);
        } else if (opt == "--imaps-port") {
            ok = port(a.imaps);
        } else if (opt == "--mailapi-port") {
            ok = port(a.mailApi);
        } else if (opt == "--web-port") {
            ok = port(a.web);
        } else if (opt == "--sms-port") {
            ok = port(a.sms);
        } else if (opt == "--agent-port") {
            ok = port(a.agent);
        } else if (opt == "--news-port") {
            ok = port(a.news);
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "norvane-demo-services: bad option or value: " << opt << "\n";
            return false;
        }
    }
    // The command is checked only after all options are read, and --state is required for both
    // commands.
    return !a.state.empty() && (a.command == "settings" || a.command == "serve");
}

// Free ports chosen together, so no two are the same.
class PortPicker {
public:
    // Every bound socket is held open until the picker is destroyed, so a later Pick cannot get a
    // port an earlier one already took.
    ~PortPicker()
    {
        for (int fd : m_fds) close(fd);
    }
    // `wanted` when it can be bound now, else a free one; 0 on failure.
    uint16_t Pick(uint16_t wanted)
    {
        // A wanted port that is busy falls back to a system-chosen one, so the result can differ
        // from the request.
        if (wanted && Hold(wanted)) return wanted;
        return Hold(0);
    }

private:
    uint16_t Hold(uint16_t port)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return 0;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        socklen_t len = sizeof addr;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            close(fd);
            return 0;
        }
        m_fds.push_back(fd);
        return ntohs(addr.sin_port);
    }
    std::vector<int> m_fds;
};

// The IMAP ports are taken from the state's own fields; every other port comes from the settings.
void PrintEndpoints(const DemoState& state)
{
    const norvane::Settings& s = state.settings;
    DemoPorts p = PortsOf(s);
    std::cout << "  POP3 (Dovecot)  127.0.0.1:" << p.pop3 << " (STLS), " << p.pop3s << " (TLS)\n"
              << "  IMAP (Dovecot)  127.0.0.1:" << state.imapPort << " (STARTTLS), " << state.imapsPort
              << " (TLS), IDLE offered\n"
              << "  mail open API   http://127.0.0.1:" << p.mailApi << "\n"
              << "  web mailbox     " << WebBaseUrl(p.web) << "/\n"
              << "  SMS gateway     http://127.0.0.1:" << p.sms << "/KelvoCustomerSmsGW/\n"
              << "  agent host      http://127.0.0.1:" << p.agent << "/astat/\n"
              << "  news            http://127.0.0.1:" << p.news << "/api/getArticalList.do\n";
}

int WriteSettings(const Args& a)
{
    DemoState previous;
    std::string error;
    // A missing or unreadable earlier state is not an error here; its message is discarded and
    // fresh values are used.
    bool havePrevious = LoadDemoState(a.state, previous, error) == 0;
    // With --fresh-ports, or when no earlier state exists, the ports are taken from a
    // value-initialised DemoPorts instead of the earlier settings.
    DemoPorts old = havePrevious && !a.freshPorts ? PortsOf(previous) : DemoPorts{};
    // A port given on the command line (>= 0) wins over the kept one; -1 means the option was not
    // given.
    auto choose = [](int given, uint16_t kept) { return given >= 0 ? static_cast<uint16_t>(given) : kept; };

    PortPicker picker;
    DemoPorts ports;
    ports.pop3 = picker.Pick(choose(a.pop3, old.pop3));
    // Settings of an older demo name no TLS port (the default 995): pick one.
    ports.pop3s = picker.Pick(choose(a.pop3s, old.pop3s == 995 ? 0 : old.pop3s));
    ports.imap = picker.Pick(choose(a.imap, old.imap));
    ports.imaps = picker.Pick(choose(a.imaps, old.imaps));
    ports.mailApi = picker.Pick(choose(a.mailApi, old.mailApi));
    ports.web = picker.Pick(choose(a.web, old.web));
    ports.sms = picker.Pick(choose(a.sms, old.sms));
    ports.agent = picker.Pick(choose(a.agent, old.agent));
    ports.news = picker.Pick(choose(a.news, old.news));
    // Pick returns 0 only when even a system-chosen port could not be bound, so a single zero
    // aborts before anything is written.
    for (uint16_t p : {ports.pop3, ports.pop3s, ports.imap, ports.imaps, ports.mailApi, ports.web, ports.sms,
                       ports.agent, ports.news})
        if (p == 0) {
            std::cerr << "norvane-demo-services: no free port on 127.0.0.1\n";
            return 1;
        }

    bool faithful = ResolvesToLoopback("pop.kelvo.test") && ResolvesToLoopback("pop.orvik.test");
    // The earlier state is passed on only when it loaded, so MakeDemoState receives null
    // otherwise.
    DemoState state = MakeDemoState(ports, faithful, havePrevious ? &previous : nullptr);
    UseDemoTls(state, a.state + "/" + kDemoCaFile);
    if (WriteDemoState(a.state, state, error) != 0) {
        std::cerr << "norvane-demo-services: " << error << "\n";
        return 1;
    }
    std::cout << "Demo settings written to " << a.state << "/" << kSettingsFile << "\n";
    PrintEndpoints(state);
    std::cout << "  demo accounts (" << a.state << "/" << kAccountsFile << "):\n";
    for (const DemoAccount& acc : state.accounts) std::cout << "    " << acc.address << "  " << acc.password << "\n";
    return 0;
}

int Serve(const Args& a)
{
    DemoState state;
    std::string error;
    if (LoadDemoState(a.state, state, error) != 0) {
        std::cerr << "norvane-demo-services: " << error << " (run the settings command first)\n";
        return 1;
    }
    std::ofstream logFile;
    if (!a.logFile.empty()) {
        logFile.open(a.logFile, std::ios::app);
        if (!logFile) {
            std::cerr << "norvane-demo-services: cannot open " << a.logFile << "\n";
            return 1;
        }
    }

    ServiceOptions opt;
    DemoPorts configured = PortsOf(state.settings);
    // Only the five HTTP services can be moved here; the mail ports stay as the settings name
    // them.
    auto choose = [](int given, uint16_t configuredPort) {
        return given >= 0 ? static_cast<uint16_t>(given) : configuredPort;
    };
    opt.ports.mailApi = choose(a.mailApi, configured.mailApi);
    opt.ports.web = choose(a.web, configured.web);
    opt.ports.sms = choose(a.sms, configured.sms);
    opt.ports.agent = choose(a.agent, configured.agent);
    opt.ports.news = choose(a.news, configured.news);
    opt.offerUpgrade = a.offerUpgrade;
    opt.newsIntervalSeconds = a.newsInterval;
    opt.smsDaily = a.smsDaily;
    opt.verifyCode = a.verifyCode;
    // Serving threads call opt.log concurrently; the mutex keeps each line whole on stdout and in
    // the log file.
    std::mutex outMutex;
    // The lambda captures logFile and outMutex by reference. Both are declared before `services`,
    // so they are destroyed after it.
    opt.log = [&](const std::string& line) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char stamp[16];
        std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
        std::lock_guard<std::mutex> lock(outMutex);
        std::cout << stamp << " " << line << std::endl;
        if (logFile.is_open()) logFile << stamp << " " << line << std::endl;
    };

    // Signals are taken by sigwait below, not by the serving threads.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // The mask is set before Start so the threads it creates inherit it. INT, TERM and HUP then
    // reach only the sigwait below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a socket a client has closed fails with an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    DemoServices services(state, opt);
    if (services.Start(error) != 0) {
        std::cerr << "norvane-demo-services: " << error << "\n";
        return 1;
    }
    // Ports differ from the settings when one was given as 0 or on the command line; the settings
    // file is then rewritten to match what is bound.
    DemoPorts bound = services.Ports();
    if (bound.mailApi != configured.mailApi || bound.web != configured.web || bound.sms != configured.sms ||
        bound.agent != configured.agent || bound.news != configured.news) {
        if (WriteDemoState(a.state, services.State(), error) != 0) {
            std::cerr << "norvane-demo-services: " << error << "\n";
            return 1;
        }
        std::cout << "Ports changed: " << a.state << "/" << kSettingsFile << " rewritten\n";
    }
    std::cout << "norvane-demo-services ready (pid " << getpid() << ")\n";
    PrintEndpoints(services.State());
    if (a.offerUpgrade) std::cout << "  the version service offers a signed demo package\n";
    std::cout << "  SMS verification code: " << a.verifyCode << "\n" << std::flush;

    int sig = 0;
    // Blocks until one of the three stop signals arrives; services.Stop runs afterwards on this
    // thread.
    sigwait(&stopSignals, &sig);
    std::cout << "norvane-demo-services stopping (" << strsignal(sig) << ")\n" << std::flush;
    services.Stop();
    return 0;
}

}  // namespace

// Exit codes: 2 for a usage error, 1 for any failure or escaped exception, 0 on success.
int main(int argc, char** argv)
{
    Args args;
    if (!ParseArgs(argc, argv, args)) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        return args.command == "settings" ? WriteSettings(args) : Serve(args);
    } catch (const std::exception& e) {
        std::cerr << "norvane-demo-services: " << e.what() << "\n";
        return 1;
    }
}
