#pragma once
// A POP3 server played by a script, for the session tests that must hold
// the server at a chosen point (before its greeting, inside STAT). It
// accepts the password "secret" for any user and serves `messages` small
// mails. One instance serves a whole test executable: the program's POP3
// session is process-wide and keeps the port it was first made with.

#include "tests/fixtures/ScriptedLineServer.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace norvane::test {

class FakePop3 {
public:
    static constexpr const char* kPassword = "secret";

    FakePop3() : m_server([this](ScriptedPeer& peer) { Serve(peer); }) {}
    ~FakePop3() { Release(); }

    uint16_t Port() const { return m_server.Port(); }
    bool Listening() const { return m_server.Listening(); }
    int Connections() const { return m_server.Connections(); }
    // Every command line the server has read, in order.
    std::vector<std::string> Lines() const { return m_server.Lines(); }
    // Connections whose client has not yet quit or gone.
    int Active() const { return m_active.load(); }
    int StatsSeen() const { return m_stats.load(); }
    int StatsAnswered() const { return m_statsAnswered.load(); }

    std::atomic<bool> holdGreeting{false};
    std::atomic<bool> holdStat{false};
    std::atomic<int> messages{3};
    // Closes every new connection at once, without a greeting.
    std::atomic<bool> dropConnections{false};
    // RETR of this message number sends half the mail and closes; 0: never.
    std::atomic<int> cutRetr{0};

    // Lets every held connection go on.
    void Release()
    {
        holdGreeting = false;
        holdStat = false;
    }
    void Reset()
    {
        Release();
        dropConnections = false;
        messages = 3;
        cutRetr = 0;
        m_stats = 0;
        m_statsAnswered = 0;
    }

private:
    static void WaitWhile(const std::atomic<bool>& hold)
    {
        // Bounded, so that a test that forgets to release cannot hang.
        for (int i = 0; i < 6000 && hold.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void Serve(ScriptedPeer& peer)
    {
        if (dropConnections)
            return;
        ++m_active;
        struct Leave {
            std::atomic<int>& active;
            ~Leave() { --active; }
        } leave{m_active};
        WaitWhile(holdGreeting);
        peer.Send("+OK fake POP3 ready\r\n");
        std::string line;
        std::string pass;
        while (peer.ReadLine(line)) {
            std::string command = line.substr(0, line.find(' '));
            for (char& c : command)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
            const int n = messages.load();
            if (command == "USER") {
                peer.Send("+OK\r\n");
            } else if (command == "PASS") {
                peer.Send(argument == kPassword ? "+OK signed in\r\n" : "-ERR [AUTH] wrong password\r\n");
            } else if (command == "STAT") {
                ++m_stats;
                WaitWhile(holdStat);
                ++m_statsAnswered;
                peer.Send("+OK " + std::to_string(n) + " " + std::to_string(n * 100) + "\r\n");
            } else if (command == "UIDL") {
                std::string reply = "+OK\r\n";
                for (int i = 1; i <= n; ++i)
                    reply += std::to_string(i) + " uid-" + std::to_string(i) + "\r\n";
                peer.Send(reply + ".\r\n");
            } else if (command == "RETR") {
                const std::string k = argument;
                const std::string mail = "From: Sender " + k + " <sender" + k + "@mail.test>\r\nSubject: Mail number " +
                                         k + "\r\nDate: Mon, 9 Mar 2015 08:05:01 +0800\r\n\r\nBody of mail " + k +
                                         "\r\n";
                if (k == std::to_string(cutRetr.load())) {
                    peer.Send("+OK\r\n" + mail.substr(0, mail.size() / 2));
                    return;
                }
                peer.Send("+OK\r\n" + mail + ".\r\n");
            } else if (command == "QUIT") {
                peer.Send("+OK bye\r\n");
                return;
            } else {
                peer.Send("-ERR unknown\r\n");
            }
        }
    }

    std::atomic<int> m_stats{0};
    std::atomic<int> m_active{0};
    std::atomic<int> m_statsAnswered{0};
    ScriptedLineServer m_server;
};

// The executable's one fake server.
inline FakePop3& SharedFakePop3()
{
    static FakePop3 server;
    return server;
}

}  // namespace norvane::test
