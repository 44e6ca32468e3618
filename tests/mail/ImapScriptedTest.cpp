// The IMAP client against servers that misbehave or refuse: what a real
// Dovecot on loopback will not do, scripted.
#include "mail/Imap.h"
#include "mail/ImapWatch.h"
#include "tests/fixtures/ScriptedLineServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace norvane;
using norvane::test::ScriptedLineServer;
using norvane::test::ScriptedPeer;

namespace {

// Answers each command of the client with `answer(tag, command)` until it
// closes.
template <class Answer>
void Serve(ScriptedPeer& peer, Answer answer)
{
    std::string line;
    while (peer.ReadLine(line)) {
        const size_t blank = line.find(' ');
        if (!answer(line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1)))
            return;
    }
}

}  // namespace

// Each server fails the client's sign-in and IDLE at some step with its
// reason; where it would sign in in clear or on an unprotected answer, no
// LOGIN ever reaches the server.
TEST(ImapScriptedTest, RefusalsAndBrokenServersEndWithTheirReason)
{
    struct Case {
        const char* name;
        Pop3Security security;
        ScriptedLineServer::Script script;
        ImapError expected;
        bool loginSent;
        const char* detail;  // in LastDetail
    } cases[] = {
        {"LOGINDISABLED announced", Pop3Security::kPlain,
         [](ScriptedPeer& p) {
             p.Send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n");
             Serve(p, [&](const std::string& tag, const std::string&) { return p.Send(tag + " BAD no\r\n"); });
         },
         ImapError::kLoginDisabled, false, "LOGINDISABLED"},
        {"clear bytes behind the STARTTLS answer", Pop3Security::kStartTls,
         [](ScriptedPeer& p) {
             p.Send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n");
             Serve(p, [&](const std::string& tag, const std::string&) {
                 return p.Send(tag + " OK begin\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\r\n");
             });
         },
         ImapError::kProtocol, false, "after STARTTLS"},
        {"silent after LOGIN", Pop3Security::kPlain,
         [](ScriptedPeer& p) {
             p.Send("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n");
             std::string line;
             p.ReadLine(line);
             p.WaitUntilClosed();
         },
         ImapError::kTimeout, true, "silent"},
        {"BYE during IDLE", Pop3Security::kPlain,
         [](ScriptedPeer& p) {
             p.Send("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n");
             Serve(p, [&](const std::string& tag, const std::string& command) {
                 if (command.rfind("IDLE", 0) == 0) {
                     p.Send("+ idling\r\n* BYE going down\r\n");
                     return false;
                 }
                 return p.Send(tag + " OK done\r\n");
             });
         },
         ImapError::kClosed, true, "going down"},
        {"greeting line without end", Pop3Security::kPlain,
         [](ScriptedPeer& p) {
             p.Send("* OK " + std::string(kImapMaxLine + 1000, 'x'));
             p.WaitUntilClosed();
         },
         ImapError::kProtocol, false, "too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLineServer server(c.script);
        ASSERT_TRUE(server.Listening());
        ImapOptions o;
        o.host = server.Host();
        o.port = server.Port();
        o.security = c.security;
        o.timeouts.connectMs = 5000;
        o.timeouts.readMs = 300;
        o.timeouts.replyMs = 5000;
        ImapClient client(o);
        const bool ok = client.Connect() && client.Login("user", "pw") &&
                        client.Idle(10000) == ImapClient::Wait::kNewMail;
        EXPECT_FALSE(ok);
        EXPECT_EQ(client.LastError(), c.expected) << client.LastDetail();
        EXPECT_NE(client.LastDetail().find(c.detail), std::string::npos) << client.LastDetail();
        const std::vector<std::string> lines = server.Lines();
        const bool login = std::any_of(lines.begin(), lines.end(),
                                       [](const std::string& l) { return l.find("LOGIN") != std::string::npos; });
        EXPECT_EQ(login, c.loginSent);
    }
}

namespace norvane {
namespace {

// The IMAP server of an account whose server box is empty.
TEST(ImapServerForAccount, DomainRuleElseImapPrefix)
{
    const std::vector<std::string> rules = {"corp.example=mail.corp.example:993", "Kelvo.Example=imap.k.example",
                                            "broken", "=nohost.example"};
    const struct {
        const char* account;
        const char* server;
    } cases[] = {
        {"a@corp.example", "mail.corp.example:993"},
        {"b@kelvo.example", "imap.k.example"},  // the domain compared without case
        {"c@other.example", "imap.other.example"},
        {"d@sub.corp.example", "imap.sub.corp.example"},  // a subdomain is another domain
        {"no-at-sign", ""},
        {"trailing@", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImapServerForAccount(rules, c.account), c.server) << c.account;
}

}  // namespace
}  // namespace norvane
