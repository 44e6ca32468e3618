#pragma once
// Deployment settings of the notifier, read once at start from "norvane.ini".
// Hosts, domains, keys, secrets and URLs have no compiled-in value: a
// deployment supplies them. Only fixed, non-secret values have defaults.

#include <cstdint>
#include <string>
#include <vector>

namespace norvane {

struct Settings {
    // [mail] domains and POP3 server rules
    std::string kelvoDomain;              // mail.kelvoDomain
    std::string orvikDomain;              // mail.orvikDomain
    std::vector<std::string> popDomains;  // mail.popDomains: nine domains, comma separated, in rule order
    std::string popEntry4Host;            // mail.popEntry4Host: fixed POP3 host for domain entry 4
    std::string orvikEnterprisePopHost;   // mail.orvikEnterprisePopHost
    std::string popPrefix = "pop.";       // fixed prefix of a domain's POP3 host
    uint16_t pop3Port = 110;              // mail.pop3Port (tests use a free port)
    uint16_t pop3sPort = 995;             // mail.pop3sPort: implicit TLS (POP3S)
    // mail.popSecurity: security of the nine domain entries, comma separated
    // in rule order ("plain", "tls", "starttls"); missing entries are plain.
    std::vector<std::string> popSecurity;
    std::string enterprisePopSecurity = "plain";  // mail.enterprisePopSecurity
    // mail.imapServers: the IMAP server of a domain, comma separated
    // "domain=host" or "domain=host:port"; a domain not named reads
    // "imap." + domain.
    std::vector<std::string> imapServers;

    // [tls]
    std::string caFile;                   // tls.caFile: PEM CA certificates trusted besides the system store

    // [storage]
    std::string databaseKey;              // storage.databaseKey: 8 characters

    // [mailapi] open API
    std::string mailApiHost;              // mailapi.host
    uint16_t mailApiPort = 8081;          // mailapi.port
    std::string mailApiScheme = "http";   // mailapi.scheme
    std::string mailApiAppKey;            // mailapi.appKey: 11 digits
    std::string mailApiAppSecret;         // mailapi.appSecret: 32 hex characters
    std::string mailApiPasswordKey1;      // mailapi.passwordKey1..3: 8 characters each
    std::string mailApiPasswordKey2;
    std::string mailApiPasswordKey3;

    // [weblogin] web-mail single login
    std::string webSysId;                 // weblogin.sysId: 9 digits
    std::string webAppKey;                // weblogin.appKey: 32 hex characters
    std::string webSignKey1;              // weblogin.signKey1..3
    std::string webSignKey2;
    std::string webSignKey3;
    std::string webPersonalBaseUrl;       // weblogin.personalBaseUrl (scheme and host)
    std::string webEnterpriseBaseUrl;     // weblogin.enterpriseBaseUrl
    std::string kelvoHomePage;            // weblogin.kelvoHomePage

    // [sms] gateway
    std::string smsHost;                  // sms.host: IPv4 address
    uint16_t smsPort = 8060;              // sms.port
    std::string smsScheme = "http";       // sms.scheme: "http" or "https"
    std::string smsKey1;                  // sms.key1..3: 8 characters each
    std::string smsKey2;
    std::string smsKey3;
    std::string smsMessageKey;            // sms.messageKey: 20 characters

    // [agent] version and statistics host
    std::string agentHost;                // agent.host
    uint16_t agentPort = 8091;            // agent.port
    std::string agentScheme = "http";     // agent.scheme: "http" or "https"
    std::string agentCredential;          // agent.credential: "user:password"

    // [news]
    std::string newsHost;                 // news.host
    uint16_t newsPort = 80;               // news.port
    std::string newsScheme = "http";      // news.scheme: "http" or "https"

    // [login] registration pages and phone prefixes
    std::string orvikRegisterUrl;         // login.orvikRegisterUrl
    std::string kelvoRegisterUrl;         // login.kelvoRegisterUrl
    std::vector<std::string> phonePrefixes; // login.phonePrefixes: five three-digit prefixes

    // [upgrade]
    std::string upgradePublicKey;         // upgrade.publicKey: Ed25519 key, 64 hex characters

    // [http] time-outs in seconds (a silent server must not hang a thread)
    long httpConnectTimeout = 15;         // http.connectTimeout
    long httpLowSpeedTime = 30;           // http.lowSpeedTime: seconds below 1 byte/s
    long httpTotalTimeout = 120;          // http.totalTimeout

    // [app] fixed values
    std::string version = "1.9.131127";   // app.version
    std::string channel = "channel_1";    // app.channel

    bool loaded = false;                  // a file was found and read
    std::string sourcePath;               // the file that was read, if any
};

// Reads an INI file into a Settings; unknown keys are ignored, missing keys
// keep their defaults. Returns 0 on success, -1 when the file cannot be read
// (the result then holds only defaults).
int LoadSettingsFile(const std::string& path, Settings& out);

// Where the deployment file is looked for: $NORVANE_SETTINGS, else
// "norvane.ini" in the installation directory given.
std::string SettingsFilePath(const std::string& installDir);

// Loads once per process (from SettingsFilePath(installDir)) and logs the
// outcome; later calls return the same object. Tests use LoadSettingsFile.
const Settings& LoadSettings(const std::string& installDir);

// What is wrong in the settings that turns a service off, one log text
// each (today: a scheme other than http or https, named with its key).
std::vector<std::string> SettingsProblems(const Settings& settings);

// Splits a comma separated list, trimming blanks; empty items are dropped.
std::vector<std::string> SplitList(const std::string& text);

}  // namespace norvane
