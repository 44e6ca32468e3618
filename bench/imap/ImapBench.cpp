// The IMAP figures of scripts/bench, against a private Dovecot (the test
// suite's fixture) on 127.0.0.1:
//   - delivery to announcement over IDLE: the notifier's session core (a
//     SessionController with one IMAP account, timed at OnNewMail) beside a
//     bare IDLE client (bare_idle.py, timed at the EXISTS line), both idling
//     on the same mailbox when a mail is delivered, timed from the start of
//     the delivery;
//   - client CPU of a first check of ten 80 KB mails over IMAP against the
//     same mails over POP3.
//
//   norvane-bench-imap [--rounds N] --bare SCRIPT
//   norvane-bench-imap remember SETTINGS SERVER USER PASSWORD
//       (stores the account for IMAP over TLS at SERVER ("host:port") with
//       its password in $APPDATA, watched and signed in at start: for the
//       idle figures)

#include "bench/EventLoop.h"
#include "app/SessionController.h"
#include "mail/CheckMailThread.h"
#include "mail/Imap.h"
#include "mail/ImapWatch.h"
#include "mail/LatestTenMail.h"
#include "platform/Network.h"
#include "storage/SqliteTable.h"
#include "support/Settings.h"
#include "tests/fixtures/DovecotServer.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace norvane;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

int g_rounds = 9;
const char* const kPassword = "secret";

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintRow(const std::string& what, double a, double b, double ratio, const std::string& goal)
{
    std::printf("%-58s %10.3f %10.3f %7.2fx  %s\n", what.c_str(), a, b, ratio, goal.c_str());
    std::fflush(stdout);
}

double ProcessCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

int64_t NowNs()
{
    // steady_clock is CLOCK_MONOTONIC, the clock the bare client reads.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A plain-text mail of about `size` bytes.
std::string Mail(int n, size_t size)
{
    std::string mail = "From: =?utf-8?B?5byg5Lyf?= <zhangwei@example.com>\r\nTo: user@example.org\r\n"
                       "Subject: =?utf-8?B?5Lya6K6u?= " +
                       std::to_string(n) +
                       "\r\nDate: Tue, 5 Mar 2024 09:03:07 +0800\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    const std::string line = "A line of a long mail, \xE4\xB8\xAD\xE6\x96\x87 and some more words here.\r\n";
    while (mail.size() + line.size() <= size)
        mail += line;
    return mail;
}

// Polled every 10 ms where no event tells of the condition: a delivery's
// latency is what is measured.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    return bench::PumpUntil(done, timeoutMs, 10);
}

// ------------------------------------------------------ IMAP vs POP3 check

void BenchCheck(test::DovecotServer& server, const std::string& user)
{
    const std::string host = server.Host();
    auto imapCheck = [&](size_t& fetched) {
        ImapOptions options;
        options.host = host;
        options.port = server.ImapPort();
        options.security = Pop3Security::kPlain;
        const double t0 = ProcessCpu();
        ImapClient client(options);
        ImapMailbox mailbox;
        ImapState state;  // a first check: the newest ten
        CheckOutcome outcome;
        if (client.Connect() && client.Login(user, kPassword) && client.ExamineInbox(mailbox))
            outcome = ImapFetchNew(client, mailbox, state, false);
        client.Logout();
        fetched = outcome.records.size();
        return ProcessCpu() - t0;
    };
    auto pop3Check = [&](size_t& fetched) {
        LatestTenMailConfig config;
        config.port = server.Port();
        config.databaseKey = "K3yD4t4b";
        auto session = std::make_shared<LatestTenMail>(config);
        session->Init(user, host, kPassword);  // the sign-in, not timed
        const double t0 = ProcessCpu();
        fetched = RunCheckMail(CheckMailBlock{session, 0}).records.size();
        return ProcessCpu() - t0;
    };
    size_t imapFetched = 0, popFetched = 0;
    imapCheck(imapFetched);  // warm-up
    pop3Check(popFetched);
    if (imapFetched != 10 || popFetched != 10)
        std::fprintf(stderr, "warning: the checks brought %zu mails over IMAP and %zu over POP3, not 10\n",
                     imapFetched, popFetched);
    // A check costs a few ms of CPU, of the order of this machine's noise:
    // more pairs than rounds keep the median steady.
    const int pairs = g_rounds > 1 ? 5 * g_rounds : 1;
    std::vector<double> imap, pop, ratio;
    for (int r = 0; r < pairs; ++r) {
        const double x = imapCheck(imapFetched);
        const double y = pop3Check(popFetched);
        imap.push_back(x * 1e3);
        pop.push_back(y * 1e3);
        ratio.push_back(x / std::max(y, 1e-6));
    }
    PrintRow("first IMAP check CPU, 10 x 80 KB, vs POP3 (" + std::to_string(pairs) + " pairs)",
             Median(imap), Median(pop), Median(ratio), "(info)");
}

// ------------------------------------------------ delivery to announcement

// The bare client as a child process; its lines read on a thread.
class BareClient {
public:
    bool Start(const std::string& script, const std::string& host, uint16_t port, const std::string& user)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            const std::string portText = std::to_string(port);
            execlp("python3", "python3", script.c_str(), host.c_str(), portText.c_str(), user.c_str(), kPassword,
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            return false;
        }
        m_reader = std::thread([this, fd = fds[0]] { Read(fd); });
        return true;
    }
    ~BareClient()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_reader.joinable())
            m_reader.join();
    }
    size_t Idling() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_idling;
    }
    std::vector<int64_t> Exists() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_exists;
    }

private:
    void Read(int fd)
    {
        FILE* in = fdopen(fd, "r");
        if (!in) {
            close(fd);
            return;
        }
        char line[256];
        while (std::fgets(line, sizeof line, in)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            long long ns = 0;
            if (std::sscanf(line, "exists %lld", &ns) == 1)
                m_exists.push_back(ns);
            else if (std::strncmp(line, "idling", 6) == 0)
                ++m_idling;
        }
        std::fclose(in);
    }

    pid_t m_pid = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    size_t m_idling = 0;
    std::vector<int64_t> m_exists;
};

// Times every announcement.
class TimingPresenter : public SessionPresenter {
public:
    std::vector<int64_t> announced;
    size_t lastSize = 0;
    void OnNewMail(const std::string&, const std::vector<MailSummary>& mails) override
    {
        announced.push_back(NowNs());
        lastSize = mails.size();
    }
};

void BenchIdle(test::DovecotServer& server, const std::string& user, const std::string& bareScript)
{
    const char* what = "IMAP IDLE, delivery to announcement: ours vs bare";
    BareClient bare;
    if (!bare.Start(bareScript, server.Host(), server.ImapPort(), user)) {
        std::printf("%-58s (the bare client did not start)\n", what);
        return;
    }
    // The account's watch alone (the mail layer, no session around it),
    // idling beside the two: where the notifier's time goes.
    std::mutex watchMutex;
    std::vector<int64_t> watchTold;
    ImapAccount watchAccount;
    watchAccount.options.host = server.Host();
    watchAccount.options.port = server.ImapPort();
    watchAccount.options.security = Pop3Security::kPlain;
    watchAccount.user = user;
    watchAccount.password = kPassword;
    ImapWatch watch(watchAccount, ImapState{}, [&](CheckOutcome outcome, ImapState, bool) {
        const int64_t now = NowNs();
        std::lock_guard<std::mutex> lock(watchMutex);
        if (!outcome.records.empty())
            watchTold.push_back(now);
    });
    watch.Start();
    const auto watchCount = [&] {
        std::lock_guard<std::mutex> lock(watchMutex);
        return watchTold.size();
    };

    Settings settings;
    settings.databaseKey = "K3yD4t4b";
    // Loopback only: a machine without a default route must not hold the
    // checks back as if offline.
    SetNetworkStateOverride(true);
    TimingPresenter presenter;
    auto controller = std::make_unique<SessionController>(settings);
    controller->AddPresenter(&presenter);
    LoginRequest request;
    request.user = user;
    request.password = kPassword;
    request.popServer = server.Host() + ":" + std::to_string(server.ImapPort());
    request.security = Pop3Security::kPlain;
    request.protocol = AccountSession::kProtocolImap;
    controller->ManualLogin(request);
    // Signed in: the first batch is announced, then the watch idles.
    const bool ready =
        PumpUntil([&] { return !presenter.announced.empty() && bare.Idling() >= 1 && watchCount() >= 1; }, 60000);
    const AccountSession* account = controller->Account(user);
    if (!ready || !account || !account->WatchesByIdle()) {
        std::printf("%-58s (no IDLE: %s)\n", what,
                    !ready ? "no first announcement or the bare client is not idling" : "the watch does not idle");
        controller.reset();
        SetNetworkStateOverride(std::nullopt);
        return;
    }

    std::vector<double> ours, theirs, diff, watchAlone, watchDiff;
    for (int r = -1; r < g_rounds; ++r) {  // round -1: warm-up
        // Both back in IDLE after the last round's mail.
        const size_t idling = bare.Idling();
        PumpUntil([] { return false; }, 1500);
        const size_t announcedBefore = presenter.announced.size();
        const size_t existsBefore = bare.Exists().size();
        const size_t watchBefore = watchCount();
        if (bare.Idling() < idling)
            break;
        const int64_t t0 = NowNs();
        server.Deliver(user, Mail(1000 + r, 2000));
        const bool both = PumpUntil(
            [&] {
                return presenter.announced.size() > announcedBefore && bare.Exists().size() > existsBefore &&
                       watchCount() > watchBefore;
            },
            30000);
        if (!both) {
            std::fprintf(stderr, "warning: a delivery was not told to %s\n",
                         presenter.announced.size() > announcedBefore ? "the bare client" : "the notifier");
            continue;
        }
        if (r < 0)
            continue;
        const double x = (presenter.announced[announcedBefore] - t0) / 1e6;
        const double y = (bare.Exists()[existsBefore] - t0) / 1e6;
        ours.push_back(x);
        theirs.push_back(y);
        diff.push_back(x - y);
        double w = 0;
        {
            std::lock_guard<std::mutex> lock(watchMutex);
            w = (watchTold[watchBefore] - t0) / 1e6;
        }
        watchAlone.push_back(w);
        watchDiff.push_back(w - y);
    }
    watch.Stop();
    controller->Logout();
    controller.reset();
    SetNetworkStateOverride(std::nullopt);
    if (ours.empty()) {
        std::printf("%-58s (nothing measured)\n", what);
        return;
    }
    char goal[96];
    std::snprintf(goal, sizeof goal, "%+.1f ms median (<= +10 ms)", Median(diff));
    std::vector<double> ratio;
    for (size_t i = 0; i < ours.size(); ++i)
        ratio.push_back(ours[i] / std::max(theirs[i], 1e-6));
    PrintRow(std::string(what) + " (" + std::to_string(ours.size()) + ")", Median(ours), Median(theirs),
             Median(ratio), goal);
    // The same deliveries as told by the watch alone: the fetch after the
    // EXISTS, without the session's handling of the batch.
    std::snprintf(goal, sizeof goal, "%+.1f ms median (info)", Median(watchDiff));
    ratio.clear();
    for (size_t i = 0; i < watchAlone.size(); ++i)
        ratio.push_back(watchAlone[i] / std::max(theirs[i], 1e-6));
    PrintRow("  of it: the IMAP watch alone (mail fetched) vs bare", Median(watchAlone), Median(theirs),
             Median(ratio), goal);
}

// Stores one account for IMAP over TLS, watched and signed in at start.
int Remember(const std::string& settingsPath, const std::string& server, const std::string& user,
             const std::string& password)
{
    Settings settings;
    if (LoadSettingsFile(settingsPath, settings) != 0)
        return 1;
    SqliteTable table(DatabasePath(), kLoginMailTable);
    if (table.Open(kCreateLoginMailTable, settings.databaseKey) != 0)
        return 1;
    if (table.InsertLoginAccoutToDB(user, password, server, "", "", "", 1, 1) != 0 ||
        table.SetWatched(user, true) != 0 || table.SetProtocol(user, AccountSession::kProtocolImap) != 0 ||
        table.SetPopSecurity(user, static_cast<int>(Pop3Security::kTls)) != 0)
        return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "remember")
        return Remember(argv[2], argv[3], argv[4], argv[5]);
    std::string bareScript;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            g_rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--bare" && i + 1 < argc)
            bareScript = argv[++i];
    }
    if (bareScript.empty()) {
        std::fprintf(stderr, "usage: norvane-bench-imap [--rounds N] --bare SCRIPT\n");
        return 2;
    }
    // The session's database and the parser's files go here.
    char tmpl[] = "/tmp/norvane-bench-imap-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    ::setenv("APPDATA", dir ? dir : "/tmp", 1);
    QCoreApplication app(argc, argv);

    test::DovecotServer server;
    server.EnableImap(true);
    const std::string tenUser = "ten@example.org", idleUser = "idle@example.org";
    server.AddUser(tenUser, kPassword);
    server.AddUser(idleUser, kPassword);
    if (!server.Start()) {
        std::printf("%-58s (Dovecot did not start: %s)\n", "IMAP", server.LastError().c_str());
        return 1;
    }
    for (int i = 0; i < 10; ++i)
        server.Deliver(tenUser, Mail(i, 80 * 1024));
    for (int i = 0; i < 3; ++i)
        server.Deliver(idleUser, Mail(i, 2000));

    BenchCheck(server, tenUser);
    BenchIdle(server, idleUser, bareScript);
    if (dir)
        fs::remove_all(dir);
    return 0;
}
