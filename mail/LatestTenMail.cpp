#include "mail/LatestTenMail.h"

#include "support/Log.h"
#include "support/Settings.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace norvane {

namespace {

std::mutex g_instanceMutex;
std::shared_ptr<LatestTenMail> g_instance;

}  // namespace

PopServerRules PopServerRules::FromSettings(const Settings& settings)
{
    PopServerRules rules;
    rules.domains = settings.popDomains;
    rules.entry4Host = settings.popEntry4Host;
    rules.enterpriseHost = settings.orvikEnterprisePopHost;
    rules.prefix = settings.popPrefix;
    return rules;
}

LatestTenMailConfig LatestTenMailConfig::FromSettings(const Settings& settings)
{
    LatestTenMailConfig config;
    config.rules = PopServerRules::FromSettings(settings);
    config.port = settings.pop3Port;
    config.databaseKey = settings.databaseKey;
    return config;
}

std::shared_ptr<LatestTenMail> LatestTenMail::GetInstance(const LatestTenMailConfig& config)
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = std::make_shared<LatestTenMail>(config);
    return g_instance;
}

std::shared_ptr<LatestTenMail> LatestTenMail::GetInstance(const Settings& settings)
{
    return GetInstance(LatestTenMailConfig::FromSettings(settings));
}

void LatestTenMail::ReleaseInstance()
{
    std::shared_ptr<LatestTenMail> released;  // destroyed outside the lock
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance && g_instance->m_bLoggedIn)
        released = std::move(g_instance);
}

LatestTenMail::LatestTenMail(LatestTenMailConfig config) : m_config(std::move(config))
{
}

LatestTenMail::~LatestTenMail()
{
    // Log-out sends no QUIT, but the socket is not left behind either.
    if (m_socket != -1)
        pop3_disconnect(m_socket, &m_host);
    std::fill(m_strPassword.begin(), m_strPassword.end(), '\0');
}

int LatestTenMail::PopServerForAccount(const PopServerRules& rules, const std::string& account, std::string& server)
{
    size_t at = account.rfind('@');
    if (at == std::string::npos)
        return 3;
    const std::string domain = account.substr(at + 1);
    for (size_t i = 0; i < rules.domains.size(); ++i) {
        if (rules.domains[i] == domain) {
            server = i == 3 ? rules.entry4Host : rules.prefix + domain;
            return 0;
        }
    }
    server = rules.enterpriseHost;
    return 0;
}

bool LatestTenMail::IsErrReply(const char* reply)
{
    return reply && std::strstr(reply, "-ERR") != nullptr;
}

void LatestTenMail::DropConnection()
{
    if (m_socket != -1)
        pop3_disconnect(m_socket, &m_host);
    m_socket = -1;
}

int LatestTenMail::SignIn(bool log)
{
    // A connection left from an earlier failed attempt is closed first.
    DropConnection();
    m_socket = pop3_prepare(m_strServer.c_str(), m_config.port, &m_addr, &m_host, m_config.timeouts);
    if (m_socket == -1)
        return 1;

    if (log)
        WriteLog("start pop3_connect()");
    const char* greeting = pop3_connect(m_socket, &m_addr);
    if (log)
        WriteLog("  end pop3_connect()");
    if (!greeting || IsErrReply(greeting))
        return 2;

    if (log)
        WriteLog("start pop3_user()");
    const char* user = pop3_user(m_socket, m_strAccount.c_str());
    if (log)
        WriteLog("  end pop3_user()");
    if (!user || IsErrReply(user))
        return 3;

    if (log)
        WriteLog("start pop3_pass()");
    const char* pass = pop3_pass(m_socket, m_strPassword.c_str());
    if (log)
        WriteLog("  end pop3_pass()");
    if (!pass || IsErrReply(pass))
        return 3;
    return 0;
}

int LatestTenMail::Init(const std::string& account, const std::string& server, const std::string& password)
{
    m_bLoggedIn = false;
    m_strAccount = account;
    m_strPassword = password;
    if (!server.empty()) {
        m_strServer = server;
    } else if (PopServerForAccount(account, m_strServer) == 3) {
        return 3;
    }

    m_pIndexDb = std::make_unique<SqliteTable>(DatabasePath(), kMailIndexTable);
    m_pIndexDb->Open(kCreateMailIndexTable, m_config.databaseKey);

    libspopc_init();
    int rc = SignIn(true);
    if (rc == 0)
        m_bLoggedIn = true;
    return rc;
}

int LatestTenMail::Reconnect()
{
    if (m_bLoggedIn && m_socket != -1) {
        pop3_quit(m_socket);
        pop3_disconnect(m_socket, &m_host);
        m_socket = -1;
    }
    return SignIn(false);
}

int LatestTenMail::CheckMail(int popupFlag)
{
    m_rawMails.clear();
    m_bLastCheckOk = false;

    // Without a session or a count the mailbox state is unknown: storing
    // a made-up count would announce old mails again at the next check.
    if (Reconnect() != 0)
        return -1;
    const int count = stat2num(pop3_stat(m_socket));
    if (count < 0)
        return -1;
    m_bLastCheckOk = true;

    int stored = 0;
    if (m_pIndexDb)
        m_pIndexDb->GetMaxSize(m_strAccount, stored);
    if (popupFlag != 0) {
        if (stored > count) {
            if (m_pIndexDb)
                m_pIndexDb->SetMaxSize(m_strAccount, count);
            return 0;
        }
        if (stored == count)
            return 0;
    }

    const int n = std::min(count, kMaxMails);
    std::vector<std::string> ids{"0"};
    if (const char* listing = pop3_uidl(m_socket, 0))
        ids = uidl2array(listing);

    for (int k = 0; k < n && pop3_connected(m_socket); ++k) {
        const int number = count - k;
        RawMail mail;
        const char* text = retr2msg(pop3_retr(m_socket, number));
        if (text)
            mail.text.assign(text, strnlen(text, RawMail::kMaxText));
        mail.index = number - 1;
        if (static_cast<size_t>(number) < ids.size())
            mail.uid = ids[number];
        m_rawMails.push_back(std::move(mail));
    }

    // A connection lost part-way leaves a batch of blanks and halves: none
    // of it is announced and the count is not kept, so the next check that
    // gets through announces these mails, complete.
    if (!pop3_connected(m_socket)) {
        m_rawMails.clear();
        m_bLastCheckOk = false;
        return -1;
    }
    if (m_pIndexDb)
        m_pIndexDb->SetMaxSize(m_strAccount, count);
    return 0;
}

}  // namespace norvane
