#pragma once
// What the demo services and the demo mailbox share with the notifier: the
// deployment settings ("norvane.ini"), the demo accounts and the key that
// signs the demo upgrade package. Keys and passwords are drawn at random the
// first time a state folder is written and kept on later writes, so they
// exist nowhere but in that folder.

#include "support/Settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::demo {

inline constexpr const char* kSettingsFile = "norvane.ini";
inline constexpr const char* kAccountsFile = "demo-accounts.txt";
// The demo CA certificate, made by scripts/demo-env, relative to the state folder.
inline constexpr const char* kDemoCaFile = "tls/ca.crt";
inline constexpr const char* kUpgradeKeyFile = "upgrade-signing.key";
// The account a demo user adds beside the first one (添加账户): a mailbox of
// a few mails sent at other times than the others', so that one popup for
// both interleaves them. scripts/demo-env names it too.
inline constexpr const char* kAddedAccount = "xiaohong@orvik.test";
// The demo account watched over IMAP (IDLE): the one added beside the first,
// so that one popup shows the mail of a POP3 and an IMAP account.
inline constexpr const char* kImapAccount = kAddedAccount;

struct DemoAccount {
    std::string address;
    std::string password;
};

enum class MailboxKind { Kelvo, Orvik, Enterprise, Other };

// Kind of an address under the demo settings: the Kelvo and Orvik domains,
// or any other domain (served by the enterprise host).
MailboxKind KindOf(const Settings& settings, const std::string& address);

struct DemoPorts {
    uint16_t pop3 = 0;   // plain POP3, STLS offered
    uint16_t mailApi = 0;
    uint16_t web = 0;
    uint16_t sms = 0;
    uint16_t agent = 0;
    uint16_t news = 0;
    uint16_t pop3s = 0;  // implicit TLS (last: callers list the others in order)
    uint16_t imap = 0;   // plain IMAP, STARTTLS offered
    uint16_t imaps = 0;  // IMAP over implicit TLS
};

struct DemoState {
    Settings settings;
    std::vector<DemoAccount> accounts;
    std::string upgradeSeedHex;  // Ed25519 seed, 64 hex characters
    // The demo Dovecot's IMAP ports. The notifier has no IMAP setting: they
    // live in a [demo] section of the settings file, which it ignores.
    uint16_t imapPort = 0;
    uint16_t imapsPort = 0;

    const DemoAccount* Find(const std::string& address) const;
    // The first account of that kind, or null.
    const DemoAccount* FirstOf(MailboxKind kind) const;
};

// The server field ("host:port") stored with the IMAP demo account: IMAP over
// TLS, checked against the demo CA. Empty when the state names no IMAP port.
std::string ImapServerOf(const DemoState& state);

// The demo's base address of every web page ("http://127.0.0.1:<web>").
std::string WebBaseUrl(uint16_t webPort);

// Sets every host, port and URL of the settings to the demo ports.
void ApplyPorts(Settings& settings, const DemoPorts& ports);
// The ports the settings name (the web port is read from the personal
// web-mail address); the IMAP ports are the state's.
DemoPorts PortsOf(const Settings& settings);
DemoPorts PortsOf(const DemoState& state);

// A complete demo state on the given ports. `previous` (may be null)
// supplies keys, passwords and the signing key to keep. `faithfulPopRules`
// lists the Kelvo and Orvik domains where the server rules put them, which
// needs "pop.<domain>" to resolve to this machine; without it the Kelvo
// domain takes the list entry whose POP3 host is fixed and the Orvik domain
// stays unlisted, so both reach 127.0.0.1 without any name to resolve.
DemoState MakeDemoState(const DemoPorts& ports, bool faithfulPopRules, const DemoState* previous);

// The Kelvo mailbox signs in over TLS, trusting the demo CA in `caFile` (made
// by scripts/demo-env); every other one stays plain.
void UseDemoTls(DemoState& state, const std::string& caFile);

// True when every address `host` resolves to is a loopback address.
bool ResolvesToLoopback(const std::string& host);

std::string FormatSettingsIni(const DemoState& state);
std::string FormatAccounts(const std::vector<DemoAccount>& accounts);
// Lines "address password"; '#' starts a comment. Returns -1 on a malformed
// line (error says which).
int ParseAccounts(const std::string& text, std::vector<DemoAccount>& accounts, std::string& error);

// Writes and reads the three files of a state folder. 0 or -1 with error.
int WriteDemoState(const std::string& dir, const DemoState& state, std::string& error);
int LoadDemoState(const std::string& dir, DemoState& state, std::string& error);

// Ed25519 public key of a seed, 64 lowercase hex characters ("" when the
// seed is not 64 hex characters).
std::string PublicKeyOfSeed(const std::string& seedHex);

}  // namespace norvane::demo
