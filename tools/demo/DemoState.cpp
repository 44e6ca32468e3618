/*
 * Builds, saves and reloads the demo deployment: the settings, the demo accounts and the upgrade
 * signing seed that the demo services and the notifier share. MakeDemoState fills a DemoState from
 * the chosen ports, and each key or password that has the expected length in a previous state is
 * kept, so rewriting a folder keeps the secrets the running services already use. WriteDemoState
 * writes the seed, account and INI files into the state folder, each through a temporary file and
 * a rename. LoadDemoState reads them back, the IMAP ports coming from a [demo] section. ApplyPorts
 * and PortsOf convert between DemoPorts and the host, port and URL fields of Settings.
 */
#include "tools/demo/DemoState.h"

#include "tools/demo/DemoText.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace norvane::demo {

namespace {

const char* const kKelvoDomain = "kelvo.test";
const char* const kOrvikDomain = "orvik.test";
const char* const kEnterpriseDomain = "acme.test";
// Every demo host is this IPv4 loopback address, so all services are reached on this machine only.
const char* const kLoopback = "127.0.0.1";

// Returns true when the write failed and false on success, because the -1 and 0 below convert to
// bool; WriteDemoState's `||` chain depends on this meaning.
bool WriteFile(const std::string& path, const std::string& text, mode_t mode, std::string& error)
{
    // Written beside the target and renamed, so a reader never sees half a
    // file and an existing file's keys are not lost to a failed write.
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot write " + tmp;
            return -1;
        }
        out << text;
        out.flush();
        if (!out) {
            error = "cannot write " + tmp;
            return -1;
        }
    }
    // The mode is set on the temporary file before the rename, so the target appears under its
    // final name already restricted (0600 for every state file).
    chmod(tmp.c_str(), mode);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path;
        // On a failed rename the temporary copy is removed and the existing target stays as it
        // was.
        std::remove(tmp.c_str());
        return -1;
    }
    return 0;
}

// Reads the whole file in binary mode; false only when it cannot be opened, so an empty file gives
// true with empty text.
bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

// Keeps a stored secret only when its length is what a fresh one would have, so a missing field or
// one of the wrong size is replaced. For example, a 6-character previous databaseKey fails the
// length-8 check and a new RandomAlnum(8) is used.
std::string Keep(const std::string& previous, size_t length, std::string fresh)
{
    return previous.size() == length ? previous : fresh;
}

uint16_t PortOfUrl(const std::string& url)
{
    size_t scheme = url.find("://");
    size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    size_t hostEnd = url.find('/', hostStart);
    std::string host = url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    size_t colon = host.rfind(':');
    if (colon == std::string::npos) return 80;
    std::string digits = host.substr(colon + 1);
    if (!AllDigits(digits) || digits.size() > 5) return 0;
    unsigned long port = std::stoul(digits);
    return port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

// The [demo] section of the settings file: what only the demo reads.
void ReadDemoSection(const std::string& path, DemoState& state)
{
    std::string text;
    if (!ReadFile(path, text)) return;
    std::istringstream in(text);
    std::string line;
    bool inDemo = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // Each section header switches reading on or off, so keys are taken only between
            // "[demo]" and the next header.
            inDemo = line == "[demo]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!inDemo || eq == std::string::npos) continue;
        auto trim = [](std::string v) {
            v.erase(0, v.find_first_not_of(" \t"));
            v.erase(v.find_last_not_of(" \t") + 1);
            return v;
        };
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        // A value that is not one to five digits, or is above 65535, is skipped and leaves that
        // port as it was.
        if (!AllDigits(value) || value.empty() || value.size() > 5) continue;
        const unsigned long port = std::stoul(value);
        if (port > 65535) continue;
        // Unknown keys are ignored; only the two IMAP ports are read.
        if (key == "imapPort") state.imapPort = static_cast<uint16_t>(port);
        if (key == "imapsPort") state.imapsPort = static_cast<uint16_t>(port);
    }
}

}  // namespace

// The checks run in order: exact Kelvo or Orvik domain first, then an address without a domain is
// Other, then a domain listed in popDomains is Other and any remaining domain is Enterprise. Under
// the faithful rules the Orvik domain is also listed, but it is still Orvik because its check
// comes first.
MailboxKind KindOf(const Settings& settings, const std::string& address)
{
    std::string domain = DomainPart(address);
    if (domain == settings.kelvoDomain) return MailboxKind::Kelvo;
    if (domain == settings.orvikDomain) return MailboxKind::Orvik;
    if (domain.empty()) return MailboxKind::Other;
    bool listed = std::find(settings.popDomains.begin(), settings.popDomains.end(), domain) != settings.popDomains.end();
    return listed ? MailboxKind::Other : MailboxKind::Enterprise;
}

// Linear search by exact, case-sensitive address; the pointer stays valid only while accounts is
// not changed.
const DemoAccount* DemoState::Find(const std::string& address) const
{
    for (const DemoAccount& a : accounts)
        if (a.address == address) return &a;
    return nullptr;
}

const DemoAccount* DemoState::FirstOf(MailboxKind kind) const
{
    // Each account's kind is worked out again from the current settings, so the answer follows the
    // settings' domains and popDomains.
    for (const DemoAccount& a : accounts)
        if (KindOf(settings, a.address) == kind) return &a;
    return nullptr;
}

std::string WebBaseUrl(uint16_t webPort)
{
    return std::string("http://") + kLoopback + ":" + std::to_string(webPort);
}

void ApplyPorts(Settings& s, const DemoPorts& ports)
{
    s.pop3Port = ports.pop3;
    s.pop3sPort = ports.pop3s;
    s.mailApiHost = kLoopback;
    s.mailApiPort = ports.mailApi;
    s.mailApiScheme = "http";
    std::string web = WebBaseUrl(ports.web);
    s.webPersonalBaseUrl = web;
    s.webEnterpriseBaseUrl = web + "/corp";
    s.kelvoHomePage = web + "/kelvo/";
    s.orvikRegisterUrl = web + "/orvik/register";
    s.kelvoRegisterUrl = web + "/kelvo/register";
    s.smsHost = kLoopback;
    s.smsPort = ports.sms;
    s.agentHost = kLoopback;
    s.agentPort = ports.agent;
    s.newsHost = kLoopback;
    s.newsPort = ports.news;
}

DemoPorts PortsOf(const DemoState& state)
{
    // The web port is recovered from webPersonalBaseUrl, so a settings file written by ApplyPorts
    // gives back the same web port.
    DemoPorts p = PortsOf(state.settings);
    p.imap = state.imapPort;
    p.imaps = state.imapsPort;
    return p;
}

std::string ImapServerOf(const DemoState& state)
{
    // With no IMAPS port the result is empty, which marks that the state names no IMAP server.
    return state.imapsPort ? std::string(kLoopback) + ":" + std::to_string(state.imapsPort) : std::string();
}

DemoPorts PortsOf(const Settings& s)
{
    DemoPorts p;
    p.pop3 = s.pop3Port;
    p.pop3s = s.pop3sPort;
    p.mailApi = s.mailApiPort;
    // Settings hold no plain web port, so it is parsed back from the personal base URL; a URL
    // without a port yields 80.
    p.web = PortOfUrl(s.webPersonalBaseUrl);
    p.sms = s.smsPort;
    p.agent = s.agentPort;
    p.news = s.newsPort;
    return p;
}

DemoState MakeDemoState(const DemoPorts& ports, bool faithfulPopRules, const DemoState* previous)
{
    const Settings empty;
    // With no previous state, a default Settings stands in for it, and Keep then draws a fresh
    // value wherever a stored field lacks the expected length.
    const Settings& old = previous ? previous->settings : empty;
    DemoState state;
    Settings& s = state.settings;

    s.kelvoDomain = kKelvoDomain;
    s.orvikDomain = kOrvikDomain;
    if (faithfulPopRules) {
        s.popDomains = {kKelvoDomain, "public2.test", "public3.test", "public4.test", "public5.test",
                        "public6.test", "public7.test", kOrvikDomain, "public9.test"};
    } else {
        s.popDomains = {"public1.test", "public2.test", "public3.test", kKelvoDomain, "public5.test",
                        "public6.test", "public7.test", "public8.test", "public9.test"};
    }
    s.popEntry4Host = kLoopback;
    s.orvikEnterprisePopHost = kLoopback;

    s.databaseKey = Keep(old.databaseKey, 8, RandomAlnum(8));
    s.mailApiAppKey = Keep(old.mailApiAppKey, 11, RandomDigits(11));
    // RandomHex(16) gives 32 hex characters, which is why 32 is the length Keep checks here and
    // for webAppKey.
    s.mailApiAppSecret = Keep(old.mailApiAppSecret, 32, RandomHex(16));
    s.mailApiPasswordKey1 = Keep(old.mailApiPasswordKey1, 8, RandomAlnum(8));
    s.mailApiPasswordKey2 = Keep(old.mailApiPasswordKey2, 8, RandomAlnum(8));
    s.mailApiPasswordKey3 = Keep(old.mailApiPasswordKey3, 8, RandomAlnum(8));

    s.webSysId = Keep(old.webSysId, 9, RandomDigits(9));
    s.webAppKey = Keep(old.webAppKey, 32, RandomHex(16));
    s.webSignKey1 = Keep(old.webSignKey1, 8, RandomAlnum(8));
    s.webSignKey2 = Keep(old.webSignKey2, 8, RandomAlnum(8));
    s.webSignKey3 = Keep(old.webSignKey3, 8, RandomAlnum(8));

    s.smsKey1 = Keep(old.smsKey1, 8, RandomAlnum(8));
    s.smsKey2 = Keep(old.smsKey2, 8, RandomAlnum(8));
    s.smsKey3 = Keep(old.smsKey3, 8, RandomAlnum(8));
    s.smsMessageKey = Keep(old.smsMessageKey, 20, RandomAlnum(20));

    // rfind with position 0 is a prefix test: a credential that starts with "norvane-demo:" is
    // kept whatever follows, and any other value is replaced by the prefix plus 16 random
    // characters.
    s.agentCredential = old.agentCredential.rfind("norvane-demo:", 0) == 0 ? old.agentCredential
                                                                             : "norvane-demo:" + RandomAlnum(16);
    s.phonePrefixes = {"134", "135", "136", "137", "138"};

    // The previous seed is kept only if it derives a 64-character public key, that is, if it is
    // valid hex for exactly crypto_sign_SEEDBYTES bytes; otherwise a new seed of that many random
    // bytes, in hex, is drawn.
    state.upgradeSeedHex = previous && PublicKeyOfSeed(previous->upgradeSeedHex).size() == 64
                               ? previous->upgradeSeedHex
                               : RandomHex(crypto_sign_SEEDBYTES);
    // The public key written into the settings is always derived from the seed just chosen, so the
    // two cannot disagree.
    s.upgradePublicKey = PublicKeyOfSeed(state.upgradeSeedHex);

    // Ports are applied after the keys, and they come from the caller, not from `previous`, so a
    // regenerated state may move to new ports while keeping its secrets.
    ApplyPorts(s, ports);
    state.imapPort = ports.imap;
    state.imapsPort = ports.imaps;

    const std::vector<std::string> addresses = {std::string("xiaoming@") + kKelvoDomain,
                                                std::string("alice@") + kOrvikDomain,
                                                std::string("bob@") + kEnterpriseDomain, kAddedAccount};
    // The account list is always these four addresses in this order; a previous account with
    // another address is dropped, and a kept address with an empty password gets a fresh
    // 10-character one.
    for (const std::string& address : addresses) {
        const DemoAccount* kept = previous ? previous->Find(address) : nullptr;
        state.accounts.push_back({address, kept && !kept->password.empty() ? kept->password : RandomAlnum(10)});
    }
    return state;
}

// Fails when the name does not resolve. Addresses of a family other than IPv4 or IPv6 neither pass
// nor fail the test.
bool ResolvesToLoopback(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
    bool all = true;
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            uint32_t addr = ntohl(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
            all = all && (addr >> 24) == 127;
        } else if (ai->ai_family == AF_INET6) {
            all = all && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
        }
    }
    freeaddrinfo(result);
    return all;
}

// popSecurity is rebuilt with one entry per popDomains entry, in the same order, so it has to run
// after popDomains is set (after MakeDemoState).
void UseDemoTls(DemoState& state, const std::string& caFile)
{
    Settings& s = state.settings;
    s.caFile = caFile;
    s.popSecurity.clear();
    for (const std::string& domain : s.popDomains)
        s.popSecurity.push_back(domain == kKelvoDomain ? "tls" : "plain");
    s.enterprisePopSecurity = "plain";
}

// The section and key names written here are what LoadSettingsFile reads back in LoadDemoState,
// and the [demo] section is what ReadDemoSection reads.
std::string FormatSettingsIni(const DemoState& state)
{
    const Settings& s = state.settings;
    auto join = [](const std::vector<std::string>& items) {
        std::string out;
        for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
        return out;
    };
    std::ostringstream o;
    o << "; Demo deployment of NorvaneClient, written by norvane-demo-services.\n"
         "; Every host is this machine; the keys were drawn at random for this\n"
         "; demo and are used nowhere else.\n\n";
    o << "[mail]\n"
      << "kelvoDomain = " << s.kelvoDomain << "\n"
      << "orvikDomain = " << s.orvikDomain << "\n";
    // The note is written only when the Orvik domain is absent from popDomains, which happens
    // without faithful POP rules.
    if (std::find(s.popDomains.begin(), s.popDomains.end(), s.orvikDomain) == s.popDomains.end())
        o << "; \"pop.\" + domain names do not resolve here: the Kelvo domain takes entry 4,\n"
             "; whose POP3 host is fixed, and the Orvik domain is served by the enterprise host.\n";
    o << "popDomains = " << join(s.popDomains) << "\n"
      << "popEntry4Host = " << s.popEntry4Host << "\n"
      << "orvikEnterprisePopHost = " << s.orvikEnterprisePopHost << "\n"
      << "pop3Port = " << s.pop3Port << "\n"
      << "; Implicit TLS port, and the security of each domain entry and of the enterprise host.\n"
      << "pop3sPort = " << s.pop3sPort << "\n"
      << "popSecurity = " << join(s.popSecurity) << "\n"
      << "enterprisePopSecurity = " << s.enterprisePopSecurity << "\n\n";
    // The [tls] section appears only after UseDemoTls has set a CA file.
    if (!s.caFile.empty())
        o << "[tls]\n"
          << "; The demo's throwaway CA (made by scripts/demo-env at start).\n"
          << "caFile = " << s.caFile << "\n\n";
    o << "[storage]\n"
      << "databaseKey = " << s.databaseKey << "\n\n";
    o << "[mailapi]\n"
      << "host = " << s.mailApiHost << "\n"
      << "port = " << s.mailApiPort << "\n"
      << "scheme = " << s.mailApiScheme << "\n"
      << "appKey = " << s.mailApiAppKey << "\n"
      << "appSecret = " << s.mailApiAppSecret << "\n"
      << "passwordKey1 = " << s.mailApiPasswordKey1 << "\n"
      << "passwordKey2 = " << s.mailApiPasswordKey2 << "\n"
      << "passwordKey3 = " << s.mailApiPasswordKey3 << "\n\n";
    o << "[weblogin]\n"
      << "sysId = " << s.webSysId << "\n"
      << "appKey = " << s.webAppKey << "\n"
      << "signKey1 = " << s.webSignKey1 << "\n"
      << "signKey2 = " << s.webSignKey2 << "\n"
      << "signKey3 = " << s.webSignKey3 << "\n"
      << "personalBaseUrl = " << s.webPersonalBaseUrl << "\n"
      << "enterpriseBaseUrl = " << s.webEnterpriseBaseUrl << "\n"
      << "kelvoHomePage = " << s.kelvoHomePage << "\n\n";
    o << "[sms]\n"
      << "host = " << s.smsHost << "\n"
      << "port = " << s.smsPort << "\n"
      << "key1 = " << s.smsKey1 << "\n"
      << "key2 = " << s.smsKey2 << "\n"
      << "key3 = " << s.smsKey3 << "\n"
      << "messageKey = " << s.smsMessageKey << "\n\n";
    o << "[agent]\n"
      << "host = " << s.agentHost << "\n"
      << "port = " << s.agentPort << "\n"
      << "credential = " << s.agentCredential << "\n\n";
    o << "[news]\n"
      << "host = " << s.newsHost << "\n"
      << "port = " << s.newsPort << "\n\n";
    o << "[login]\n"
      << "orvikRegisterUrl = " << s.orvikRegisterUrl << "\n"
      << "kelvoRegisterUrl = " << s.kelvoRegisterUrl << "\n"
      << "phonePrefixes = " << join(s.phonePrefixes) << "\n\n";
    o << "[upgrade]\n"
      << "publicKey = " << s.upgradePublicKey << "\n\n";
    o << "[http]\n"
      << "connectTimeout = " << s.httpConnectTimeout << "\n"
      << "lowSpeedTime = " << s.httpLowSpeedTime << "\n"
      << "totalTimeout = " << s.httpTotalTimeout << "\n\n";
    o << "[app]\n"
      << "version = " << s.version << "\n"
      << "channel = " << s.channel << "\n";
    // When both IMAP ports are 0 there is no [demo] section, and a reload leaves both ports at 0.
    if (state.imapPort || state.imapsPort)
        o << "\n[demo]\n"
          << "; The demo Dovecot's IMAP ports (IDLE offered); the notifier does not read them.\n"
          << "imapPort = " << state.imapPort << "\n"
          << "imapsPort = " << state.imapsPort << "\n";
    return o.str();
}

// One "address password" line per account after two '#' comment lines, which is the shape
// ParseAccounts accepts; a password containing a space would not survive the round trip.
std::string FormatAccounts(const std::vector<DemoAccount>& accounts)
{
    std::string out =
        "# Demo mail accounts: address and password. Read by the demo services and\n"
        "# the demo Dovecot; the notifier itself never reads this file.\n";
    for (const DemoAccount& a : accounts) out += a.address + " " + a.password + "\n";
    return out;
}

// Line numbers in the error count from 1 and include blank and comment lines, so they match the
// file as shown in an editor.
int ParseAccounts(const std::string& text, std::vector<DemoAccount>& accounts, std::string& error)
{
    accounts.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        // Lines that are blank, all whitespace, or whose first non-blank character is '#' are
        // skipped.
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream fields(line);
        DemoAccount a;
        std::string extra;
        // A line is accepted only with exactly two whitespace-separated fields and an '@' in the
        // first; any bad line clears the list already built, so the caller never gets part of the
        // accounts.
        if (!(fields >> a.address >> a.password) || (fields >> extra) || a.address.find('@') == std::string::npos) {
            error = "line " + std::to_string(number) + " is not \"address password\"";
            accounts.clear();
            return -1;
        }
        accounts.push_back(a);
    }
    return 0;
}

int WriteDemoState(const std::string& dir, const DemoState& state, std::string& error)
{
    // Creates only the last folder level; an existing folder is accepted, but a missing parent
    // makes this fail.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create " + dir;
        return -1;
    }
    // The files are written in this order and writing stops at the first failure, so earlier files
    // may already be replaced while later ones are not.
    if (WriteFile(dir + "/" + kUpgradeKeyFile, state.upgradeSeedHex + "\n", 0600, error) ||
        WriteFile(dir + "/" + kAccountsFile, FormatAccounts(state.accounts), 0600, error) ||
        WriteFile(dir + "/" + kSettingsFile, FormatSettingsIni(state), 0600, error))
        return -1;
    return 0;
}

int LoadDemoState(const std::string& dir, DemoState& state, std::string& error)
{
    // The state is reset first, so fields the files do not supply, such as the IMAP ports, come
    // out as their defaults.
    state = DemoState{};
    std::string path = dir + "/" + kSettingsFile;
    // The settings and account files are required, while the [demo] section and the seed file are
    // optional.
    if (LoadSettingsFile(path, state.settings) != 0) {
        error = "cannot read " + path;
        return -1;
    }
    std::string text;
    path = dir + "/" + kAccountsFile;
    if (!ReadFile(path, text)) {
        error = "cannot read " + path;
        return -1;
    }
    if (ParseAccounts(text, state.accounts, error) != 0) {
        error = path + ": " + error;
        return -1;
    }
    // The settings file is read a second time, because LoadSettingsFile does not fill the IMAP
    // ports of the state.
    ReadDemoSection(dir + "/" + kSettingsFile, state);
    path = dir + "/" + kUpgradeKeyFile;
    if (ReadFile(path, text)) {
        // Newlines, carriage returns and spaces are removed, so the trailing "\n" added by
        // WriteDemoState does not end up in the seed.
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == ' '; }),
                   text.end());
        state.upgradeSeedHex = text;
    }
    return 0;
}

// The 32 bytes of the public key give 64 hex characters; a seed that is not valid hex, has the
// wrong size, or finds libsodium unusable gives an empty string.
std::string PublicKeyOfSeed(const std::string& seedHex)
{
    auto seed = HexDecode(seedHex);
    if (!seed || seed->size() != crypto_sign_SEEDBYTES || sodium_init() < 0) return {};
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed->data()));
    // Only the public half is needed, so the derived secret key is wiped from the stack before
    // returning.
    sodium_memzero(sk, sizeof sk);
    return HexLower(std::string(reinterpret_cast<const char*>(pk), sizeof pk));
}

}  // namespace norvane::demo
