#include "mail/LatestTenMail.h"

#include "support/Log.h"
#include "support/Settings.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace norvane {

namespace {

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PopServerRules PopServerRules::FromSettings(const Settings& settings)
{
    PopServerRules rules;
    rules.domains = settings.popDomains;
    rules.entry4Host = settings.popEntry4Host;
    rules.enterpriseHost = settings.orvikEnterprisePopHost;
    rules.prefix = settings.popPrefix;
    for (const std::string& text : settings.popSecurity) {
        Pop3Security security = Pop3Security::kPlain;
        if (!ParsePop3Security(text, security))
            WriteLogPair("unknown POP3 security in the settings, plain used", text.c_str());
        rules.security.push_back(security);
    }
    if (!ParsePop3Security(settings.enterprisePopSecurity, rules.enterpriseSecurity)) {
        WriteLogPair("unknown POP3 security in the settings, plain used", settings.enterprisePopSecurity.c_str());
        rules.enterpriseSecurity = Pop3Security::kPlain;
    }
    return rules;
}

LatestTenMailConfig LatestTenMailConfig::FromSettings(const Settings& settings)
{
    LatestTenMailConfig config;
    config.rules = PopServerRules::FromSettings(settings);
    config.port = settings.pop3Port;
    config.tlsPort = settings.pop3sPort;
    config.caFile = settings.caFile;
    config.databaseKey = settings.databaseKey;
    return config;
}

LatestTenMail::LatestTenMail(LatestTenMailConfig config) : m_config(std::move(config))
{
}

LatestTenMail::~LatestTenMail()
{
    // A session still open (the login's, kept for a first check that never
    // came) is logged out without waiting for the answer.
    if (m_socket != -1) {
        pop3_quit_send(m_socket);
        pop3_disconnect(m_socket, &m_host);
    }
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

bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port)
{
    host = text;
    port = 0;
    std::string digits;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return false;
            digits = text.substr(close + 2);
            if (digits.empty())
                return false;
        }
    } else if (size_t colon = text.find(':'); colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        host = text.substr(0, colon);
        digits = text.substr(colon + 1);
        if (digits.empty())
            return false;
    }
    if (host.empty())
        return false;
    if (!digits.empty()) {
        if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const long value = std::stol(digits);
        if (value < 1 || value > 65535)
            return false;
        port = static_cast<uint16_t>(value);
    }
    return true;
}

Pop3Security LatestTenMail::ResolveSecurity(const PopServerRules& rules, const std::string& account,
                                            const std::string& server, std::optional<Pop3Security> chosen,
                                            Pop3Security typedDefault)
{
    if (chosen)
        return *chosen;
    std::string ruleServer;
    const bool ruled = PopServerForAccount(rules, account, ruleServer) == 0;
    std::string host;
    uint16_t port = 0;
    if (!server.empty() && !(ruled && SplitHostPort(server, host, port) && host == ruleServer))
        return typedDefault;
    if (!ruled)
        return typedDefault;
    const std::string domain = account.substr(account.rfind('@') + 1);
    for (size_t i = 0; i < rules.domains.size(); ++i)
        if (rules.domains[i] == domain)
            return i < rules.security.size() ? rules.security[i] : Pop3Security::kPlain;
    return rules.enterpriseSecurity;
}

bool LatestTenMail::IsErrReply(const char* reply)
{
    return reply && std::strstr(reply, "-ERR") != nullptr;
}

void LatestTenMail::NoteTlsFailure()
{
    std::string detail;
    m_tlsError = pop3_tls_error(m_socket, &detail);
    if (m_tlsError != Pop3TlsError::kNone)
        WriteLogPair("pop3 tls failed", (std::string(Pop3TlsErrorText(m_tlsError)) + " (" + m_strHost + ":" +
                                         std::to_string(m_nPort) + "): " + detail).c_str());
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
    m_bHeldForCheck = false;
    m_tlsError = Pop3TlsError::kNone;
    m_refusal = Pop3Refusal::kNone;
    if (m_strHost.empty())
        return 1;
    // A cancelled sign-in sends nothing after the step it was waiting on.
    auto cancelled = [this] {
        if (!m_bCancelled.load())
            return false;
        DropConnection();
        return true;
    };
    if (cancelled())
        return 2;
    Pop3TlsOptions tls;
    tls.security = m_security;
    tls.caFile = m_config.caFile;
    m_socket = pop3_prepare(m_strHost.c_str(), m_nPort, &m_addr, &m_host, m_config.timeouts, tls);
    if (m_socket == -1)
        return 1;
    // Published before the flag is read again: a cancel either sees the
    // handle and aborts it, or this sees the flag.
    m_nSigningSocket = m_socket;
    struct Unpublish {
        std::atomic<int>& handle;
        ~Unpublish() { handle = -1; }
    } unpublish{m_nSigningSocket};
    if (cancelled())
        return 2;

    if (log)
        WriteLog("start pop3_connect()");
    const char* greeting = pop3_connect(m_socket, &m_addr);
    if (log)
        WriteLog("  end pop3_connect()");
    if (!greeting || IsErrReply(greeting)) {
        m_refusal = pop3_refusal(greeting);
        NoteTlsFailure();
        return 2;
    }
    if (cancelled())
        return 2;
    // STARTTLS is required, never tried: no USER or PASS goes out before the
    // connection is protected.
    if (m_security == Pop3Security::kStartTls && pop3_stls(m_socket) != 0) {
        NoteTlsFailure();
        DropConnection();
        return 2;
    }
    if (cancelled())
        return 2;

    if (log)
        WriteLog("start pop3_user()");
    const char* user = pop3_user(m_socket, m_strAccount.c_str());
    if (log)
        WriteLog("  end pop3_user()");
    if (!user || IsErrReply(user)) {
        m_refusal = pop3_refusal(user);
        return 3;
    }
    if (cancelled())
        return 2;

    if (log)
        WriteLog("start pop3_pass()");
    const char* pass = pop3_pass(m_socket, m_strPassword.c_str());
    if (log)
        WriteLog("  end pop3_pass()");
    if (!pass || IsErrReply(pass)) {
        m_refusal = pop3_refusal(pass);
        return 3;
    }
    m_lastSignInMs = SteadyMs();
    return 0;
}

void LatestTenMail::EndConnection()
{
    m_bHeldForCheck = false;
    if (m_socket == -1)
        return;
    if (pop3_connected(m_socket))
        pop3_quit(m_socket);
    DropConnection();
}

void LatestTenMail::CancelSignIn()
{
    m_bCancelled = true;
    const int handle = m_nSigningSocket.load();
    if (handle != -1)
        pop3_abort(handle);
}

int64_t LatestTenMail::MsUntilSignIn() const
{
    const int delay = m_nLoginDelay.load();
    const int64_t last = m_lastSignInMs.load();
    if (delay <= 0 || last == 0 || m_bHeldForCheck.load())
        return 0;
    const int64_t left = last + int64_t{delay} * 1000 - SteadyMs();
    return left > 0 ? left : 0;
}

int LatestTenMail::Init(const std::string& account, const std::string& server, const std::string& password,
                        std::optional<Pop3Security> security)
{
    m_bLoggedIn = false;
    m_refusal = Pop3Refusal::kNone;
    m_strAccount = account;
    m_strPassword = password;
    if (!server.empty()) {
        m_strServer = server;
    } else if (PopServerForAccount(account, m_strServer) == 3) {
        return 3;
    }
    m_security = ResolveSecurity(m_config.rules, account, server, security, Pop3Security::kPlain);
    uint16_t port = 0;
    if (!SplitHostPort(m_strServer, m_strHost, port))
        m_strHost.clear();  // no usable server: the sign-in fails as unresolvable
    m_nPort = port != 0 ? port : (m_security == Pop3Security::kTls ? m_config.tlsPort : m_config.port);

    m_pIndexDb = std::make_unique<SqliteTable>(DatabasePath(), kMailIndexTable);
    m_pIndexDb->Open(kCreateMailIndexTable, m_config.databaseKey);

    libspopc_init();
    m_nLoginDelay = 0;
    m_bTopRefused = false;
    int rc = SignIn(true);
    if (rc != 0) {
        EndConnection();
        return rc;
    }
    m_bLoggedIn = true;
    // Signed in, the server tells this user's LOGIN-DELAY (RFC 2449).
    m_nLoginDelay = capa2logindelay(pop3_capa(m_socket));
    if (m_nLoginDelay > 0 && pop3_connected(m_socket))
        m_bHeldForCheck = true;
    else
        EndConnection();
    return 0;
}

int LatestTenMail::Reconnect()
{
    // Every session is ended when its work is done; one still open here
    // is logged out before the next signs in.
    EndConnection();
    return SignIn(false);
}

bool LatestTenMail::TopMayBeCutShort(const char* text)
{
    if (!text)
        return false;
    size_t lines = 0;
    size_t length = 0;
    for (const char* p = text; *p; ++p, ++length) {
        if (length >= RawMail::kMaxText)
            return false;
        if (*p == '\n')
            ++lines;
    }
    return lines >= static_cast<size_t>(kTopBodyLines);
}

const char* LatestTenMail::Fetch(int number)
{
    if (m_bTopRefused)
        return pop3_retr(m_socket, number);
    const char* top = pop3_top(m_socket, number, kTopBodyLines);
    if (top && std::strncmp(top, "+OK", 3) == 0)
        return TopMayBeCutShort(retr2msg(top)) ? pop3_top(m_socket, number, kTopAllKeptLines) : top;
    if (!top || !pop3_connected(m_socket))
        return top;
    // Refused: a server without TOP, or a mail gone since STAT. RETR tells
    // which; without TOP every later mail goes by RETR straight away.
    const char* retr = pop3_retr(m_socket, number);
    if (retr && std::strncmp(retr, "+OK", 3) == 0) {
        m_bTopRefused = true;
        WriteLog("pop3: the server refuses TOP; mails are fetched with RETR");
    }
    return retr;
}

int LatestTenMail::StoreCheck(int count, const std::vector<MailSummary>& records)
{
    if (!m_pIndexDb)
        return -1;
    return records.empty() ? m_pIndexDb->SetMaxSize(m_strAccount, count)
                           : m_pIndexDb->SaveMails(m_strAccount, records, count);
}

int LatestTenMail::CheckMail(int popupFlag, const MailSink& sink, int* countToStore)
{
    if (countToStore)
        *countToStore = -1;
    m_rawMails.clear();
    m_bLastCheckOk = false;
    m_nPreviousCount = -1;

    // However the check ends, the session ends with it: a server that locks
    // the mailbox lets the user's own mail program in between checks.
    struct Ending {
        LatestTenMail* self;
        ~Ending() { self->EndConnection(); }
    } ending{this};

    // The login's own session, kept under a LOGIN-DELAY, serves the first
    // check; every other check signs in anew.
    const bool held = m_bHeldForCheck.exchange(false) && pop3_connected(m_socket);
    // Without a session or a count the mailbox state is unknown: storing
    // a made-up count would announce old mails again at the next check.
    if (!held && Reconnect() != 0)
        return -1;
    const int count = stat2num(pop3_stat(m_socket));
    if (count < 0)
        return -1;
    m_bLastCheckOk = true;

    int stored = 0;
    if (m_pIndexDb)
        m_pIndexDb->GetMaxSize(m_strAccount, stored);
    m_nPreviousCount = stored;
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
    // Only the ids of the mails fetched are taken from the listing, which
    // may name thousands; an id it gives to two mails is no id.
    const int oldest = count - n + 1;
    std::vector<std::string> ids;
    if (const char* listing = pop3_uidl(m_socket, 0))
        ids = uidl2uniquerange(listing, oldest, count);

    RawMail mail;
    for (int k = 0; k < n && pop3_connected(m_socket); ++k) {
        const int number = count - k;
        const char* text = retr2msg(Fetch(number));
        // Assigned whole every time: after a move the buffer is unspecified.
        mail.text.assign(text ? text : "", text ? strnlen(text, RawMail::kMaxText) : 0);
        mail.index = number - 1;
        mail.uid = static_cast<size_t>(number - oldest) < ids.size() ? std::move(ids[number - oldest]) : std::string();
        if (sink)
            sink(mail);
        else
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
    if (countToStore)
        *countToStore = count;
    else if (m_pIndexDb)
        m_pIndexDb->SetMaxSize(m_strAccount, count);
    return 0;
}

}  // namespace norvane
