/*
 * Reads a deployment INI file into a Settings in two passes: every "key = value" line is first
 * flattened into a map keyed "section.key", then each known key is copied by a small setter that
 * leaves the field at its default when the key is absent or its number does not parse. Because the
 * map is assigned, a key repeated in the same section keeps its last value. SplitList turns comma
 * separated values into vectors, and SettingsProblems inspects the loaded schemes afterwards.
 * LoadSettings resolves the path, loads once per process under std::call_once and logs whether the
 * file was read.
 */
#include "support/Settings.h"

#include "support/Log.h"
#include "support/TextUtil.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace norvane {

namespace {

// Values may be quoted to keep leading or trailing blanks.
std::string Unquote(const std::string& v)
{
    // Only a value that both starts and ends with a double quote loses them, so a lone '"' of size
    // 1 stays as it is; for example "\" a \"" yields " a " with its blanks kept.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return v.substr(1, v.size() - 2);
    return v;
}

void SetPort(const std::map<std::string, std::string>& kv, const char* key, uint16_t& port)
{
    auto it = kv.find(key);
    if (it == kv.end())
        return;
    char* end = nullptr;
    long v = std::strtol(it->second.c_str(), &end, 10);
    // The parse must consume the whole text and give 1..65535: "2110" sets the port, while
    // "2110x", "0" or "70000" leave the default.
    if (end && *end == '\0' && v > 0 && v < 65536)
        port = static_cast<uint16_t>(v);
}

void SetLong(const std::map<std::string, std::string>& kv, const char* key, long& value)
{
    auto it = kv.find(key);
    if (it == kv.end())
        return;
    char* end = nullptr;
    long v = std::strtol(it->second.c_str(), &end, 10);
    // Zero and any positive number are accepted; a negative number or trailing text leaves the
    // default.
    if (end && *end == '\0' && v >= 0)
        value = v;
}

void SetText(const std::map<std::string, std::string>& kv, const char* key, std::string& value)
{
    auto it = kv.find(key);
    if (it != kv.end())
        value = it->second;
}

// URL schemes are matched without regard to case ("HTTPS" is https).
void SetScheme(const std::map<std::string, std::string>& kv, const char* key, std::string& value)
{
    SetText(kv, key, value);
    // Lowercases after the copy, so an absent key lowercases the default instead; the cast to
    // unsigned char keeps tolower defined for bytes above 127.
    for (char& c : value)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    size_t start = 0;
    // Using <= lets the loop visit the empty item after a trailing comma once. For example, "a,
    // ,b," gives "a", a blank item that is dropped, "b", and a final empty item that is dropped,
    // so the result is {a, b}.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string item = Trim(text.substr(start, comma - start));
        if (!item.empty())
            items.push_back(item);
        start = comma + 1;
    }
    return items;
}

int LoadSettingsFile(const std::string& path, Settings& out)
{
    // Resetting first means a failed open returns pure defaults, and a reused Settings keeps
    // nothing from an earlier load.
    out = Settings{};
    // Binary mode keeps any CR at the end of a line, and Trim then removes it, so CR LF files
    // parse the same as LF files.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return -1;

    std::map<std::string, std::string> kv;
    std::string section;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        // Only whole lines are comments; a ';' later in a line stays part of the value.
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        // A header sets the prefix for every following key until the next header. Keys before any
        // header, or after "[]", are stored without a prefix and so match none of the known keys.
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line.substr(1, line.size() - 2));
            continue;
        }
        // The split is at the first '=', so a value may itself contain '='.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = Trim(line.substr(0, eq));
        std::string value = Unquote(Trim(line.substr(eq + 1)));
        // Under "[mail]", the line "pop3Port = 2110" is stored as "mail.pop3Port" with the value
        // "2110".
        kv[section.empty() ? key : section + "." + key] = value;
    }

    SetText(kv, "mail.kelvoDomain", out.kelvoDomain);
    SetText(kv, "mail.orvikDomain", out.orvikDomain);
    // A list key replaces the whole vector; a present but empty value gives an empty vector, not
    // the default.
    if (auto it = kv.find("mail.popDomains"); it != kv.end())
        out.popDomains = SplitList(it->second);
    SetText(kv, "mail.popEntry4Host", out.popEntry4Host);
    SetText(kv, "mail.orvikEnterprisePopHost", out.orvikEnterprisePopHost);
    SetPort(kv, "mail.pop3Port", out.pop3Port);
    SetPort(kv, "mail.pop3sPort", out.pop3sPort);
    if (auto it = kv.find("mail.popSecurity"); it != kv.end())
        out.popSecurity = SplitList(it->second);
    SetText(kv, "mail.enterprisePopSecurity", out.enterprisePopSecurity);
    if (auto it = kv.find("mail.imapServers"); it != kv.end())
        out.imapServers = SplitList(it->second);
    SetText(kv, "tls.caFile", out.caFile);

    SetText(kv, "storage.databaseKey", out.databaseKey);

    SetText(kv, "mailapi.host", out.mailApiHost);
    SetPort(kv, "mailapi.port", out.mailApiPort);
    SetScheme(kv, "mailapi.scheme", out.mailApiScheme);
    SetText(kv, "mailapi.appKey", out.mailApiAppKey);
    SetText(kv, "mailapi.appSecret", out.mailApiAppSecret);
    SetText(kv, "mailapi.passwordKey1", out.mailApiPasswordKey1);
    SetText(kv, "mailapi.passwordKey2", out.mailApiPasswordKey2);
    SetText(kv, "mailapi.passwordKey3", out.mailApiPasswordKey3);

    SetText(kv, "weblogin.sysId", out.webSysId);
    SetText(kv, "weblogin.appKey", out.webAppKey);
    SetText(kv, "weblogin.signKey1", out.webSignKey1);
    SetText(kv, "weblogin.signKey2", out.webSignKey2);
    SetText(kv, "weblogin.signKey3", out.webSignKey3);
    SetText(kv, "weblogin.personalBaseUrl", out.webPersonalBaseUrl);
    SetText(kv, "weblogin.enterpriseBaseUrl", out.webEnterpriseBaseUrl);
    SetText(kv, "weblogin.kelvoHomePage", out.kelvoHomePage);

    SetText(kv, "sms.host", out.smsHost);
    SetPort(kv, "sms.port", out.smsPort);
    SetScheme(kv, "sms.scheme", out.smsScheme);
    SetText(kv, "sms.key1", out.smsKey1);
    SetText(kv, "sms.key2", out.smsKey2);
    SetText(kv, "sms.key3", out.smsKey3);
    SetText(kv, "sms.messageKey", out.smsMessageKey);

    SetText(kv, "agent.host", out.agentHost);
    SetPort(kv, "agent.port", out.agentPort);
    SetScheme(kv, "agent.scheme", out.agentScheme);
    SetText(kv, "agent.credential", out.agentCredential);

    SetText(kv, "news.host", out.newsHost);
    SetPort(kv, "news.port", out.newsPort);
    SetScheme(kv, "news.scheme", out.newsScheme);

    SetText(kv, "login.orvikRegisterUrl", out.orvikRegisterUrl);
    SetText(kv, "login.kelvoRegisterUrl", out.kelvoRegisterUrl);
    if (auto it = kv.find("login.phonePrefixes"); it != kv.end())
        out.phonePrefixes = SplitList(it->second);

    SetText(kv, "upgrade.publicKey", out.upgradePublicKey);

    SetLong(kv, "http.connectTimeout", out.httpConnectTimeout);
    SetLong(kv, "http.lowSpeedTime", out.httpLowSpeedTime);
    SetLong(kv, "http.totalTimeout", out.httpTotalTimeout);

    SetText(kv, "app.version", out.version);
    SetText(kv, "app.channel", out.channel);

    // loaded and sourcePath are set only on this success path, so a failed load leaves them false
    // and empty.
    out.loaded = true;
    out.sourcePath = path;
    return 0;
}

std::vector<std::string> SettingsProblems(const Settings& settings)
{
    std::vector<std::string> problems;
    const std::pair<const char*, const std::string*> schemes[] = {
        {"mailapi.scheme", &settings.mailApiScheme},
        {"sms.scheme", &settings.smsScheme},
        {"agent.scheme", &settings.agentScheme},
        {"news.scheme", &settings.newsScheme},
    };
    // The comparison is exact, which relies on SetScheme having lowercased the value: "HTTPS" in
    // the file passes, but an empty or "ftp" value produces one message naming its key.
    for (const auto& [key, scheme] : schemes)
        if (*scheme != "http" && *scheme != "https")
            problems.push_back(std::string(key) + " is \"" + *scheme +
                               "\", not http or https: that service is off");
    return problems;
}

std::string SettingsFilePath(const std::string& installDir)
{
    const char* env = std::getenv("NORVANE_SETTINGS");
    // An empty variable counts as unset.
    if (env && *env)
        return env;
    std::string dir = installDir;
    // A '/' is added only when missing, and an empty installDir gives the relative path
    // "norvane.ini".
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "norvane.ini";
}

const Settings& LoadSettings(const std::string& installDir)
{
    // Both statics live for the process, so the installDir of the first call decides the file and
    // later arguments are ignored. If that load fails, the object holds defaults with loaded
    // false.
    static Settings settings;
    static std::once_flag once;
    std::call_once(once, [&] {
        std::string path = SettingsFilePath(installDir);
        if (LoadSettingsFile(path, settings) == 0)
            WriteLogPair("Settings loaded", path.c_str());
        else
            WriteLogPair("Settings file missing or unreadable", path.c_str());
    });
    return settings;
}

}  // namespace norvane
