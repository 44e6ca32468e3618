// One sign-in plus a full check (STAT, UIDL, ten TOP, QUIT) on loopback against a
// real Dovecot, in plain text, over implicit TLS and over STLS. The TLS runs
// should cost little more than the plain one: the handshake is the only extra.
#include "mail/LatestTenMail.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/TestPki.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace norvane;
using norvane::test::DovecotServer;
using norvane::test::TestPki;

namespace {

const std::string kUser = "bench@example.org";
const std::string kPassword = "bench-pw";

struct World {
    TestPki pki;
    DovecotServer server;
    std::string appData;
    bool ok = false;

    World()
    {
        appData = std::filesystem::temp_directory_path() / ("norvane-bench-pop3-" + std::to_string(::getpid()));
        std::filesystem::create_directories(appData);
        setenv("APPDATA", appData.c_str(), 1);
        auto cert = pki.Issue("server", {"localhost"});
        server.AddUser(kUser, kPassword);
        server.SetTls(DovecotServer::Tls::kYes, cert.cert, cert.key);
        ok = pki.Ok() && server.Start();
        // A realistic mailbox: twenty mails of about 6 KB.
        std::string body;
        for (int line = 0; line < 80; ++line)
            body += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\r\n";
        for (int i = 1; ok && i <= 20; ++i)
            ok = server.Deliver(kUser, "From: a@example.org\r\nSubject: mail " + std::to_string(i) + "\r\n\r\n" + body);
    }
    ~World()
    {
        std::error_code ec;
        std::filesystem::remove_all(appData, ec);
    }
};

World& TheWorld()
{
    static World* world = new World;  // one server for every run of the process
    return *world;
}

void SignInAndCheck(benchmark::State& state, Pop3Security security)
{
    World& w = TheWorld();
    if (!w.ok) {
        state.SkipWithError("dovecot did not start");
        return;
    }
    LatestTenMailConfig config;
    config.rules.domains = {"listed.example"};
    config.rules.enterpriseHost = "localhost";
    config.port = w.server.Port();
    config.tlsPort = w.server.TlsPort();
    config.caFile = w.pki.CaFile();
    config.databaseKey = "B3nchK3y";
    for (auto _ : state) {
        LatestTenMail session(config);
        if (session.Init(kUser, "", kPassword, security) != 0 || session.CheckMail(0) != 0 ||
            session.m_rawMails.size() != 10) {
            state.SkipWithError("sign-in or check failed");
            return;
        }
        benchmark::DoNotOptimize(session.m_rawMails.data());
    }
}

// A listing of a mailbox with 10 000 mails: the whole array, and the ten
// ids a check takes from it.
std::string BigListing()
{
    std::string listing = "+OK\r\n";
    char line[64];
    for (int n = 1; n <= 10000; ++n) {
        std::snprintf(line, sizeof line, "%d %08x%08x\r\n", n, n, 0x6b22f3f9);
        listing += line;
    }
    return listing;
}

void BM_UidlArray10000(benchmark::State& state)
{
    const std::string listing = BigListing();
    for (auto _ : state)
        benchmark::DoNotOptimize(uidl2array(listing.c_str()));
}

void BM_UidlRange10000(benchmark::State& state)
{
    const std::string listing = BigListing();
    for (auto _ : state)
        benchmark::DoNotOptimize(uidl2range(listing.c_str(), 9991, 10000));
}

void BM_Pop3SignInCheck_Plain(benchmark::State& state) { SignInAndCheck(state, Pop3Security::kPlain); }
void BM_Pop3SignInCheck_Tls(benchmark::State& state) { SignInAndCheck(state, Pop3Security::kTls); }
void BM_Pop3SignInCheck_StartTls(benchmark::State& state) { SignInAndCheck(state, Pop3Security::kStartTls); }

}  // namespace

BENCHMARK(BM_UidlArray10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UidlRange10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pop3SignInCheck_Plain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Pop3SignInCheck_Tls)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Pop3SignInCheck_StartTls)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
