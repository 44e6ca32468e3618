#include "app/SessionController.h"

#include "app/PopSecurityChoice.h"
#include "app/SavedPasswords.h"
#include "app/SessionRules.h"
#include "mail/LatestTenMail.h"
#include "platform/Memory.h"
#include "platform/Network.h"
#include "platform/Shell.h"
#include "services/HttpClient.h"
#include "services/UsageReport.h"
#include "storage/SqliteTable.h"
#include "support/DataDir.h"
#include "support/Log.h"

#include <QDateTime>
#include <QString>

#include <algorithm>

namespace norvane {

namespace {

constexpr char kCheckFailTitle[] = "检查新邮件提醒";
constexpr char kCheckOfflineText[] = "  网络未连接，无法检查新邮件";
constexpr char kCheckFailText[] = "  无法连接邮件服务器，请稍后再试";
constexpr char kWrongPasswordText[] = "  账号或密码有误,同时请确认您的pop收件服务器地址是否正确？";

// Written when new mail is announced and when the user asks for a check.
constexpr char kShowNewMailLogLine[] = "--ShowNewMailInfoDlg--\n---end OnNewMailPopup---------";

// What the user is told when the server refused a sign-in and said why;
// empty when it gave no reason this program knows.
std::string RefusalReminder(Pop3Refusal refusal)
{
    switch (refusal) {
    case Pop3Refusal::kInUse:
        return "  邮箱正被其他程序使用（如另一个收信软件），请关闭它或稍后再试";
    case Pop3Refusal::kLoginDelay:
        return "  邮件服务器限制了两次登录的间隔，请稍后再试";
    case Pop3Refusal::kSysTemp:
        return "  邮件服务器暂时无法登录，请稍后再试";
    case Pop3Refusal::kSysPerm:
        return "  邮件服务器拒绝了登录，请联系您的邮箱服务商";
    case Pop3Refusal::kTlsRequired:
        return "  邮件服务器要求加密连接，请在高级设置中选择安全连接后再登录";
    case Pop3Refusal::kAuth:
        return kWrongPasswordText;
    default:
        return {};
    }
}

// When a mail was sent, or else when it was first fetched: the order of
// the merged announcement.
int64_t SortTime(const MailSummary& mail)
{
    return mail.sentAt != 0 ? mail.sentAt : mail.arrivedAt;
}

}  // namespace

// What the version thread shares with the controller: its inputs, and the
// answer it fills before it posts WM_NEWVERSION.
struct SessionController::VersionContext {
    explicit VersionContext(const Settings& settings) : params{ServiceEndpoints(settings), {}, {}, {}, {}} {}
    VersionCheckParams params;
    VersionInfo info;
};

// Pages a sign-on worker wants opened; they are opened on the GUI thread.
struct SessionController::UrlQueue {
    std::mutex mutex;
    std::deque<std::string> urls;
};

// ------------------------------------------------------------ construction

SessionController::SessionController(const Settings& settings, QObject* parent)
    : MessageWindow(parent), m_settings(settings), m_urls(std::make_shared<UrlQueue>())
{
    setObjectName("session");
    // The log holds the current run only; it is the first thing written.
    Logger::Instance().Open(GetDataDir() + "log.txt");
    WriteLogPair("settings", m_settings.loaded ? m_settings.sourcePath.c_str() : "none found, defaults only");
    for (const std::string& problem : SettingsProblems(m_settings))
        WriteLogPair("settings", problem.c_str());
    initSqlite();
    if (m_pLoginDb->loadDbAllUserInVector(m_accounts) == -1)
        WriteLog("loadDbAllUserInVector no data Or error");
    m_strVersion = m_settings.version;
    m_status.version = m_strVersion;
    m_netWatch = std::make_unique<NetworkWatch>();
    connect(m_netWatch.get(), &NetworkWatch::changed, this, &SessionController::OnNetworkChanged);
}

SessionController::~SessionController()
{
    // No handler runs from here on: workers blocked in a send to this
    // controller return at once, so each of them can be waited for.
    Shutdown();
    m_newsWorker.RequestStop();
    WaitDelivering([this] { return !m_newsWorker.Running() || m_newsWorker.Finished(); }, -1);
    m_newsWorker.Join();
    for (const auto& account : m_sessions)
        account->End();
    m_sessions.clear();
    m_endedSessions.clear();
    m_versionThread.Join();
    m_mailboxThread.Join();
}

void SessionController::initSqlite()
{
    WriteLog("--start initSqlite-----");
    m_pLoginDb = std::make_unique<SqliteTable>(GetDataDir() + kDatabaseFileName, kLoginMailTable);
    if (m_pLoginDb->Open(kCreateLoginMailTable, m_settings.databaseKey) == -1)
        WriteLog("mail_logindb Init error");
    else
        WriteLog("---mail_logindb Init Ok----end initSqlite--------");
    m_savedPwds = std::make_unique<SavedPasswords>(*m_pLoginDb);
    m_pMailDb = std::make_unique<SqliteTable>(GetDataDir() + kDatabaseFileName, kMailInfoTable);
    if (m_pMailDb->Open(kCreateMailInfoTable, m_settings.databaseKey) != 0)
        WriteLog("mail_info_table Init error");
}

void SessionController::AddPresenter(SessionPresenter* presenter)
{
    if (presenter && std::find(m_presenters.begin(), m_presenters.end(), presenter) == m_presenters.end()) {
        m_presenters.push_back(presenter);
        presenter->OnStatusChanged(m_status);
    }
}

void SessionController::RemovePresenter(SessionPresenter* presenter)
{
    m_presenters.erase(std::remove(m_presenters.begin(), m_presenters.end(), presenter), m_presenters.end());
}

template <typename F>
void SessionController::Tell(F&& f)
{
    // A presenter may be removed while it is told (the tray going away):
    // walk a copy, skipping the ones gone meanwhile.
    const std::vector<SessionPresenter*> presenters = m_presenters;
    for (SessionPresenter* p : presenters)
        if (std::find(m_presenters.begin(), m_presenters.end(), p) != m_presenters.end())
            f(*p);
}

AccountSession* SessionController::First() const
{
    for (const auto& account : m_sessions)
        if (account->IsSignedIn())
            return account.get();
    return nullptr;
}

AccountSession* SessionController::Account(const std::string& account) const
{
    for (const auto& a : m_sessions)
        if (a->User() == account)
            return a.get();
    return nullptr;
}

std::vector<std::string> SessionController::SessionAccounts() const
{
    std::vector<std::string> users;
    for (const auto& a : m_sessions)
        users.push_back(a->User());
    return users;
}

bool SessionController::IsSignInRunning() const
{
    return std::any_of(m_sessions.begin(), m_sessions.end(),
                       [](const std::unique_ptr<AccountSession>& a) { return a->IsSignInRunning(); });
}

int SessionController::IsCheckRunning() const
{
    return std::any_of(m_sessions.begin(), m_sessions.end(),
                       [](const std::unique_ptr<AccountSession>& a) { return a->IsCheckRunning(); });
}

int SessionController::IsMailPending() const
{
    return std::any_of(m_sessions.begin(), m_sessions.end(),
                       [](const std::unique_ptr<AccountSession>& a) { return a->IsCheckPending(); });
}

int SessionController::MailboxKind() const
{
    const AccountSession* first = First();
    return first ? first->MailboxKind() : kKindNone;
}

const std::string& SessionController::User() const
{
    if (const AccountSession* first = First())
        return first->User();
    // The account of a sign-in under way, as the login window shows it.
    return m_sessions.empty() ? m_strNoUser : m_sessions.front()->User();
}

const LoginRecord& SessionController::Current() const
{
    if (const AccountSession* first = First())
        return first->Record();
    return m_sessions.empty() ? m_noRecord : m_sessions.front()->Record();
}

void SessionController::PublishStatus()
{
    const AccountSession* first = First();
    m_status.signedIn = first != nullptr;
    m_status.account = first ? first->User() : std::string();
    m_status.mailboxKind = first ? first->MailboxKind() : kKindNone;
    m_status.autoLogin = first && first->AutoLogin();
    m_status.accounts.clear();
    m_status.announced = 0;
    m_status.lastCheck = CheckState::None;
    m_status.lastCheckTime.clear();
    for (const auto& a : m_sessions) {
        AccountStatus s;
        s.account = a->User();
        s.mailboxKind = a->MailboxKind();
        s.signedIn = a->IsSignedIn();
        s.reachable = a->IsSignedIn() && a->Reachable() && !m_bNetDown;
        s.lastCheckTime = a->LastCheckTime();
        s.lastCheck = a->LastCheck();
        s.announced = a->IsSignedIn() ? a->Announced() : 0;
        m_status.announced += s.announced;
        // The latest check of any account ("HH:MM:SS" of today compares as
        // text).
        if (s.lastCheck != CheckState::None && s.lastCheckTime >= m_status.lastCheckTime) {
            m_status.lastCheckTime = s.lastCheckTime;
            m_status.lastCheck = s.lastCheck;
        }
        m_status.accounts.push_back(std::move(s));
    }
    Tell([this](SessionPresenter& p) { p.OnStatusChanged(m_status); });
}

// ------------------------------------------------------------------ start

bool SessionController::Start()
{
    // The account marked for auto-login first, then every other watched one.
    std::vector<std::string> users;
    std::string autoUser, autoPwd;
    if (m_pLoginDb->LoadAutoLoginAccount(autoUser, autoPwd) == 0)
        users.push_back(autoUser);
    std::vector<std::string> watched;
    m_pLoginDb->WatchedAccounts(watched);
    for (const std::string& user : watched)
        if (std::find(users.begin(), users.end(), user) == users.end())
            users.push_back(user);
    if (users.empty())
        return false;
    WriteLog("------AutoLogin");
    m_bStartupAutoLogin = 1;
    for (const std::string& user : users) {
        m_savedPwds->Recall(user, [this, user](const std::string& pwd) { OnStartupPassword(user, pwd); });
        if (m_bEnded)
            break;
    }
    return true;
}

void SessionController::OnStartupPassword(const std::string& user, const std::string& pwd)
{
    // A sign-in of the account, an exit or a cancel that came first wins
    // over a late answer.
    if (!m_bStartupAutoLogin || m_bEnded || Account(user))
        return;
    if (!pwd.empty()) {
        // The account signs in as it was saved: its server and security.
        StoredLogin stored;
        LoadAccount(user, stored);
        m_bSavePwd = 1;
        m_bAutoLogin = 1;
        m_nProtocol = stored.protocol;
        mainlogin(user, pwd, stored.popServer, stored.smtpServer, StoredSecurity(user, stored.popServer));
        return;
    }
    WriteLog("AutoLogin: no saved password, asking for it");
    m_passwordNeeded.push_back(user);
    if (m_strAskedAccount.empty())
        AskNextPassword();
}

void SessionController::AskNextPassword()
{
    // One account at a time: the login window shows one.
    m_strAskedAccount.clear();
    while (!m_passwordNeeded.empty() && !m_bEnded) {
        const std::string user = m_passwordNeeded.front();
        m_passwordNeeded.pop_front();
        if (Account(user))
            continue;
        m_strAskedAccount = user;
        Tell([&user](SessionPresenter& p) { p.OnPasswordNeeded(user); });
        return;
    }
}

std::optional<Pop3Security> SessionController::StoredSecurity(const std::string& account,
                                                              const std::string& popServer) const
{
    return StoredPopSecurity(*m_pLoginDb, PopServerRules::FromSettings(m_settings), account, popServer);
}

bool SessionController::LoadAccount(const std::string& account, StoredLogin& out) const
{
    out = StoredLogin{};
    if (!m_pLoginDb->LoadAccount(account, out.password, out.savePwd, out.autoLogin, out.popServer, out.smtpServer)) {
        out = StoredLogin{};
        return false;
    }
    int protocol = 0;
    if (m_pLoginDb->GetProtocol(account, protocol) == 0)
        out.protocol = protocol;
    return true;
}

// ------------------------------------------------------------------ login

int SessionController::ManualLogin(const LoginRequest& request)
{
    // One login from the window at a time.
    if (!m_strManualAccount.empty())
        return kLoginPending;
    if (AccountSession* running = Account(request.user)) {
        // Already watched (or signing in at start): nothing to add.
        if (running->IsSignedIn())
            Remind(kLoginErrorTitle, kAlreadyWatchedText);
        return kLoginPending;
    }
    // What is stored with the account follows the boxes the user sees.
    m_bSavePwd = request.savePwd;
    m_bAutoLogin = request.autoLogin;
    m_nProtocol = request.protocol;
    m_strManualAccount = request.user;
    const int r = mainlogin(request.user, request.password, request.popServer, request.smtpServer, request.security);
    if (r != kLoginPending) {
        m_strManualAccount.clear();
        m_bLoginRunning = 0;
    }
    return r;
}

AccountSession* SessionController::NewAccount(const std::string& user)
{
    // A child: an ended one handed to deleteLater still goes with the
    // controller.
    auto owned = std::make_unique<AccountSession>(m_settings, user, this);
    AccountSession* account = owned.get();
    account->SetSavePwd(m_bSavePwd);
    account->SetAutoLogin(m_bAutoLogin);
    account->SetProtocol(m_nProtocol);
    if (m_nProtocol == AccountSession::kProtocolImap) {
        ImapState state;
        if (m_pLoginDb->GetImapState(user, state.uidValidity, state.lastUid) == 0)
            account->SetImapState(state);
    }
    connect(account, &AccountSession::imapStateChanged, this, [this, account](const ImapState& state) {
        m_pLoginDb->SetImapState(account->User(), state.uidValidity, state.lastUid);
    });
    connect(account, &AccountSession::signInDone, this,
            [this, account](int result) { OnAccountSignInDone(account, result); });
    connect(account, &AccountSession::checkStarted, this, [this, account] { OnAccountCheckStarted(account); });
    connect(account, &AccountSession::checkWaits, this,
            [this, account](int64_t ms, bool userAsked) { OnAccountCheckWaits(account, ms, userAsked); });
    connect(account, &AccountSession::checkDone, this,
            [this, account](const CheckReport& report) { OnAccountCheckDone(account, report); });
    connect(account, &AccountSession::pollDue, this, [this, account] { StartAccountCheck(*account, 1); });
    m_sessions.push_back(std::move(owned));
    return account;
}

int SessionController::mainlogin(const std::string& user, const std::string& pwd, const std::string& popField,
                                 const std::string& smtpField, std::optional<Pop3Security> chosen)
{
    if (Account(user))
        return kLoginPending;
    m_bLoginRunning = 1;
    WriteLog("-----start---mianLogin()----");
    if (user.empty() || pwd.empty()) {
        WriteLog("No Valid Useraccout and pwd");
        return 3;
    }
    std::string domain;
    if (!MatchAccount(user, nullptr, &domain)) {
        ShowLoginError(user, -1, "  您的账号输入有误请重新输入");
        return 3;
    }
    // IMAP: the choice, else TLS (the POP3 rules name no IMAP server).
    const std::optional<Pop3Security> security =
        m_nProtocol == AccountSession::kProtocolImap
            ? std::optional<Pop3Security>(chosen.value_or(Pop3Security::kTls))
            : EffectivePopSecurity(chosen, PopServerRules::FromSettings(m_settings), user, popField);
    AccountSession* account = NewAccount(user);
    Tell([&user](SessionPresenter& p) { p.OnSigningIn(user); });
    PublishStatus();
    // The sign-in runs on a worker so that the window keeps painting its
    // logging-in state; its result continues the login in
    // OnAccountSignInDone (at once when no worker could start).
    account->SignIn(pwd, popField, smtpField, security);
    const AccountSession* running = Account(user);
    return running && running->IsSignInRunning() ? kLoginPending : m_nLastLoginResult;
}

void SessionController::StoreAccount(const AccountSession& account, int autoLogin)
{
    const LoginRecord& r = account.Record();
    if (m_savedPwds->Store(r.user, r.password, r.popServer, r.smtpServer, m_strLoginDate, m_strLoginTime,
                           account.SavePwd(), autoLogin) != 0)
        Remind(kSaveFailTitle, kSaveFailText);
}

void SessionController::CancelSignIn()
{
    // The login window's own sign-in; else every one under way.
    std::vector<AccountSession*> cancelled;
    for (const auto& a : m_sessions)
        if (a->IsSignInRunning() && (m_strManualAccount.empty() || a->User() == m_strManualAccount))
            cancelled.push_back(a.get());
    if (cancelled.empty())
        return;
    m_strManualAccount.clear();
    m_bLoginRunning = 0;
    for (AccountSession* a : cancelled) {
        const std::string user = a->User();
        a->CancelSignIn();
        EndAccount(a);
        Tell([&user](SessionPresenter& p) { p.OnSignInFailed(user, kLoginCancelled, std::string()); });
    }
    if (m_sessions.empty())
        m_bStartupAutoLogin = 0;
    SetTrayIcon(m_status.coloured && First() != nullptr);
    PublishStatus();
}

void SessionController::OnAccountSignInDone(AccountSession* account, int r)
{
    const std::string user = account->User();
    m_nLastLoginResult = r;
    WriteLog("End LatestTenMail::GetInstance()->Init");
    // IsLoginRunning stays set after a sign-in at start, as it always did.
    if (user == m_strManualAccount) {
        m_strManualAccount.clear();
        m_bLoginRunning = 0;
    }

    switch (r) {
    case 0: {
        WriteLog("Login mainlogin success ");
        LocalDateTimeStrings(m_strLoginDate, m_strLoginTime);
        // The auto-login flag of the account table stays on one row: the
        // first watched account. The others are watched through the options.
        bool earlierWatched = false;
        for (const auto& a : m_sessions) {
            if (a.get() == account)
                break;
            earlierWatched = earlierWatched || (a->IsSignedIn() && a->AutoLogin());
        }
        StoreAccount(*account, account->AutoLogin() && !earlierWatched ? 1 : 0);
        m_pLoginDb->SetWatched(user, account->AutoLogin() != 0);
        m_pLoginDb->SetProtocol(user, account->Protocol());
        RememberPopSecurity(*m_pLoginDb, user, account->Security());
        m_pLoginDb->loadDbAllUserInVector(m_accounts);
        account->SetMailboxKind(ClassifyMailbox(user, account->Record().popServer));
        m_status.coloured = true;
        PublishStatus();
        Tell([&user](SessionPresenter& p) { p.OnSignedIn(user); });
        StartAccountCheck(*account, 1);
        WriteLog("StartCheckNewMailThread");
        // Once per program run.
        if (!m_bVersionChecked) {
            m_bVersionChecked = true;
            StartCheckNewVesionThread();
            WriteLog("StartCheckNewVesionThread");
        }
        StartNewsPopThread();
        WriteLog("StartCheckEffectUserThread");
        if (user == m_strAskedAccount)
            AskNextPassword();
        return;
    }
    case 1:
        ShowLoginError(user, r, "  网络错误");
        break;
    case 2: {
        // A protected connection that failed says what failed, and so does
        // a server that refuses with a reason.
        const std::string refused = RefusalReminder(account->LastRefusal());
        ShowLoginError(user, r,
                       account->LastTlsError() != Pop3TlsError::kNone
                           ? TlsFailureReminder(account->LastTlsError())
                           : !refused.empty() ? refused
                                              : std::string("  服务器连接失败，请确认您的pop收件服务器地址是否正确？"));
        break;
    }
    case 3: {
        const std::string refused = RefusalReminder(account->LastRefusal());
        ShowLoginError(user, r, refused.empty() ? std::string(kWrongPasswordText) : refused);
        break;
    }
    default:
        WriteLog("---end mainlogin()-------");
        break;
    }
}

void SessionController::ShowLoginError(const std::string& user, int result, const std::string& text)
{
    if (m_strManualAccount.empty())
        m_bLoginRunning = 0;
    WriteLog("mainlogin error");
    if (AccountSession* account = Account(user); account && !account->IsSignedIn())
        EndAccount(account);
    Remind(kLoginErrorTitle, text);
    if (!First())
        SetTrayIcon(false);
    PublishStatus();
    Tell([&user, result, &text](SessionPresenter& p) { p.OnSignInFailed(user, result, text); });
}

int SessionController::ClassifyMailbox(const std::string& user, const std::string& popServer) const
{
    return norvane::ClassifyMailbox(user, popServer, m_settings.kelvoDomain, m_settings.orvikDomain,
                                    m_settings.orvikEnterprisePopHost);
}

int SessionController::CheckNetWorkSate()
{
    if (IsNetworkConnected())
        return 1;
    WriteLog("--CheckNetWorkSate----Disconnect--");
    return 0;
}

// ----------------------------------------------------------- session work

void SessionController::ReapWorkers()
{
    // Join only workers that have ended; a running one is left alone.
    for (WorkerThread* w : {&m_versionThread, &m_mailboxThread})
        if (w->IsStarted() && !w->IsRunning())
            w->Join();
    // Deleted from the event loop: this may run inside one of its signals.
    std::erase_if(m_endedSessions, [](std::unique_ptr<AccountSession>& a) {
        if (a->Busy())
            return false;
        a.release()->deleteLater();
        return true;
    });
}

void SessionController::EndAccount(AccountSession* account)
{
    const auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                                 [account](const std::unique_ptr<AccountSession>& a) { return a.get() == account; });
    if (it == m_sessions.end())
        return;
    std::unique_ptr<AccountSession> owned = std::move(*it);
    m_sessions.erase(it);
    owned->End();
    // Its signals would name an account that is gone.
    owned->disconnect(this);
    // It may be the one whose signal runs now, and a worker of it may still
    // wait on a server: it goes later, never waited for here.
    m_endedSessions.push_back(std::move(owned));
    QMetaObject::invokeMethod(this, [this] { ReapWorkers(); }, Qt::QueuedConnection);
}

void SessionController::StartCheckNewMailThread(int popupFlag, const std::string& account)
{
    std::vector<AccountSession*> targets;
    for (const auto& a : m_sessions)
        if (a->IsSignedIn() && (account.empty() || a->User() == account))
            targets.push_back(a.get());
    for (AccountSession* a : targets)
        StartAccountCheck(*a, popupFlag);
}

void SessionController::StartAccountCheck(AccountSession& account, int popupFlag)
{
    if (!CheckNetWorkSate()) {
        m_bNetDown = 1;
        account.DeferCheck(popupFlag);
        if (popupFlag == 0) {
            // The user asked: say so now rather than wait for the network.
            account.NoteOffline();
            PublishStatus();
            Remind(kCheckFailTitle, kCheckOfflineText);
        }
        UpdateConnectTimer();
        return;
    }
    m_bNetDown = 0;
    account.StartCheck(popupFlag);
    UpdateConnectTimer();
}

void SessionController::OnAccountCheckStarted(AccountSession* account)
{
    const std::string& user = account->User();
    Tell([&user](SessionPresenter& p) { p.OnCheckStarted(user); });
    UpdateConnectTimer();
}

void SessionController::OnAccountCheckWaits(AccountSession* account, int64_t ms, bool userAsked)
{
    if (!userAsked)
        return;
    const QString at = QDateTime::currentDateTime().addMSecs(ms).toString("HH:mm:ss");
    std::string text = "  邮件服务器要求两次登录间隔" + std::to_string(account->LoginDelay()) + "秒，将于" +
                       at.toStdString() + "检查新邮件";
    if (m_sessions.size() > 1)
        text = "  " + account->User() + ":" + text;
    Remind(kCheckFailTitle, text);
}

// What happens when a check ends, and when new mail arrives.
void SessionController::OnAccountCheckDone(AccountSession* account, const CheckReport& report)
{
    WriteLog("--- start OnNewMailPopup-----");
    const std::string user = account->User();
    // The blink ends with the last check.
    if (!IsCheckRunning())
        SetTrayIcon(AnyReachable());
    UpdateConnectTimer();
    SetTimer(kTimerTrim, kTrimMs);  // once the popups are drawn and the worker is gone
    Tell([&user](SessionPresenter& p) { p.OnCheckDone(user); });
    if (!report.reached && report.userAsked) {
        const std::string refused = RefusalReminder(report.refusal);
        std::string text = refused.empty() ? std::string(kCheckFailText) : refused;
        if (m_sessions.size() > 1)
            text = "  " + user + ":" + text;
        Remind(kCheckFailTitle, text);
    }
    if (!report.fetched) {
        PublishStatus();
        WriteLog("----m_mailpraservector is NULL----\n----end OnNewMailPopup---------");
        return;
    }
    // New mail: merged, announced by every presenter, then stored per
    // account where the check has not stored it with its count already
    // (the disk's sync is no delay of the announcement).
    MergeMails();
    m_status.coloured = true;
    PublishStatus();
    Tell([this, &user](SessionPresenter& p) { p.OnNewMail(user, m_popupMails); });
    if (m_pMailDb && Account(user) && !report.stored)
        m_pMailDb->SaveMails(user, account->LatestMails(), -1, report.imapState);
    WriteLog("start m_timer_CheckMail");
    WriteLog(kShowNewMailLogLine);
}

void SessionController::MergeMails()
{
    // The ten newest of every account's latest batch, by the time each was
    // sent; a tie keeps the accounts' order and each batch's own order.
    std::vector<MailSummary> all;
    for (const auto& a : m_sessions)
        if (a->IsSignedIn())
            all.insert(all.end(), a->LatestMails().begin(), a->LatestMails().end());
    std::stable_sort(all.begin(), all.end(),
                     [](const MailSummary& x, const MailSummary& y) { return SortTime(x) > SortTime(y); });
    if (all.size() > static_cast<size_t>(LatestTenMail::kMaxMails))
        all.resize(LatestTenMail::kMaxMails);
    m_popupMails = std::move(all);
}

int SessionController::StartCheckNewVesionThread()
{
    auto context = std::make_shared<VersionContext>(m_settings);
    context->params.account = User();
    context->params.version = m_strVersion;
    context->params.channel = m_settings.channel;
    context->params.setupPath = UpgradeSetupPath();
    RemoveUpgradeFiles(context->params.setupPath);
    ReapWorkers();
    const WindowHandle self = Handle();
    const unsigned serial = m_nSession;
    // The package is downloaded on the worker, before anyone hears of it.
    const int rc = m_versionThread.Start([context, self, serial] {
        VersionCheckThread(context->params, context->info,
                           [self, serial](const VersionInfo&) { self.PostMessage(WM_NEWVERSION, serial); });
    });
    if (rc != 0)
        return -1;
    m_upgrade = context;
    return 0;
}

void SessionController::StartNewsPopThread()
{
    if (!CheckNetWorkSate()) {
        m_bNetDown = 1;
        m_bNewsPending = 1;
        return;
    }
    m_bNewsPending = 0;
    m_bNetDown = 0;
    if (m_newsWorker.Running() && !m_newsWorker.Finished()) {
        // A thread that was asked to end is restarted once it has; one that
        // runs on is left to its cycle.
        if (m_news.stop.load()) {
            m_bNewsPending = 1;
            UpdateConnectTimer();
        }
        return;
    }
    NewsThreadConfig config = NewsThreadConfig::FromSettings(m_settings);
    const WindowHandle self = Handle();
    config.onNewsReady = [self] { self.SendMessage(WM_NEWSREADY); };
    if (!m_newsWorker.Start(m_news, std::move(config))) {
        m_bNewsPending = 1;
        UpdateConnectTimer();
    }
}

void SessionController::StopNewsThread()
{
    if (!m_newsWorker.Running())
        return;
    m_newsWorker.RequestStop();
    // The thread may be inside its synchronous send to this controller:
    // keep handling sent messages while waiting.
    WaitDelivering([this] { return m_newsWorker.Finished(); }, -1);
    m_newsWorker.Join();
}

void SessionController::OnNewsReady()
{
    // News that reaches a controller without a session is not shown.
    if (!First())
        return;
    SetTrayIcon(true);
    SetTimer(kTimerTrim, kTrimMs);
    NewsSnapshot news;
    const bool read = ReadNewsItem(m_news, news, std::chrono::milliseconds(500));
    Tell([&](SessionPresenter& p) { p.OnNews(read ? &news : nullptr); });
}

void SessionController::OnNewVersion(WParam serial)
{
    if (serial != m_nSession || !First() || !m_upgrade)
        return;
    Tell([](SessionPresenter& p) { p.OnUpgradeOffer(); });
}

void SessionController::InstallUpgrade()
{
    const std::string setup = m_upgrade ? m_upgrade->params.setupPath : UpgradeSetupPath();
    if (::norvane::InstallUpgrade(setup, m_settings.upgradePublicKey) == 0) {
        // The installer replaces the program's files: the notifier makes way.
        WriteLog("upgrade: the installer has started; the notifier quits");
        ExitProgram();
        return;
    }
    WriteLog("upgrade: the installer could not be started");
    Remind(kUpgradeFailTitle, kUpgradeFailText);
}

void SessionController::Logout(const std::string& user)
{
    if (!First()) {
        Tell([](SessionPresenter& p) { p.OnNotice("您还没有登录不能注销"); });
        return;
    }
    std::vector<AccountSession*> leaving;
    for (const auto& a : m_sessions)
        if (user.empty() || a->User() == user)
            leaving.push_back(a.get());
    const bool all = leaving.size() == m_sessions.size();
    for (AccountSession* account : leaving) {
        const std::string name = account->User();
        // Not signed in at the next start.
        LocalDateTimeStrings(m_strLoginDate, m_strLoginTime);
        if (account->IsSignedIn()) {
            StoreAccount(*account, 0);
            m_pLoginDb->SetWatched(name, false);
        }
        EndAccount(account);
        m_passwordNeeded.erase(std::remove(m_passwordNeeded.begin(), m_passwordNeeded.end(), name),
                               m_passwordNeeded.end());
        if (name == m_strManualAccount)
            m_strManualAccount.clear();
        MergeMails();
        PublishStatus();
        Tell([&name](SessionPresenter& p) { p.OnSignedOut(name); });
    }
    m_pLoginDb->loadDbAllUserInVector(m_accounts);
    if (!all && First()) {
        // The first watched account that remains carries the auto-login
        // flag of the account table now.
        for (const auto& a : m_sessions) {
            if (a->IsSignedIn() && a->AutoLogin()) {
                StoreAccount(*a, 1);
                break;
            }
        }
        return;
    }
    // Nothing signed in is left.
    ++m_nSession;
    m_bLoginRunning = 0;
    m_bSavePwd = 0;
    m_bAutoLogin = 0;
    m_bStartupAutoLogin = 0;
    m_bNewsPending = 0;
    m_popupMails.clear();
    KillTimer(kTimerConnect);
    StopNewsThread();
    m_status.coloured = false;
    PublishStatus();
}

void SessionController::ExitProgram()
{
    if (m_bEnded)
        return;
    ++m_nSession;
    while (!m_sessions.empty())
        EndAccount(m_sessions.back().get());
    for (int id : {kTimerConnect, kTimerTrim})
        KillTimer(id);
    Tell([](SessionPresenter& p) { p.OnEnded(); });
    StopNewsThread();
    // The controller is gone for every worker from here on.
    Shutdown();
    m_bEnded = true;
    emit ended();
}

// --------------------------------------------------------------- commands

bool SessionController::OnCommand(int id, const std::string& account)
{
    if (m_bEnded)
        return true;
    switch (id) {
    case IDC_CLOSE:
    case ID_EXIT:
        ExitProgram();
        return true;
    case ID_OPENMAILBOX:
        if (First())
            OpenMailbox(account, 1);
        else
            Tell([](SessionPresenter& p) { p.OnNotice("您还没有登录不能操作"); });
        return true;
    case ID_CHECKMAIL:
        if (First()) {
            StartCheckNewMailThread(0, account);
            WriteLog(kShowNewMailLogLine);
        }
        return true;
    case ID_NEWS:
        OnNewsCommand();
        return true;
    case ID_SMS:
        OnSmsCommand(account);
        return true;
    case ID_LOGOUT:
        Logout(account);
        return true;
    case ID_AUTOLOGIN:
        OnAutoLoginToggle();
        return true;
    default:
        return false;
    }
}

void SessionController::OnNewsCommand()
{
    if (!First()) {
        Tell([](SessionPresenter& p) { p.OnNotice("您还没有登录不能查看新闻"); });
        return;
    }
    if (m_bNetDown)
        return;
    WriteLog("StartNewsPopThread");
    if (m_newsWorker.Running() && !m_newsWorker.Finished()) {
        // "Now": the sleeping thread ends and a new one fetches at once
        // (timer 7 starts it, without blocking the GUI thread).
        m_newsWorker.RequestStop();
        m_bNewsPending = 1;
        UpdateConnectTimer();
    } else {
        StartNewsPopThread();
    }
}

void SessionController::OnAutoLoginToggle()
{
    // The first account's: the one the account table marks.
    AccountSession* first = First();
    if (!first)
        return;
    LocalDateTimeStrings(m_strLoginDate, m_strLoginTime);
    if (first->AutoLogin()) {
        first->SetAutoLogin(0);
    } else {
        first->SetAutoLogin(1);
        first->SetSavePwd(1);
    }
    m_bAutoLogin = first->AutoLogin();
    StoreAccount(*first, first->AutoLogin());
    m_pLoginDb->SetWatched(first->User(), first->AutoLogin() != 0);
    PublishStatus();
}

void SessionController::OnSmsCommand(const std::string& user)
{
    if (!First() || m_bNetDown)
        return;
    // The named account, or the only Kelvo account there is.
    // With several Kelvo accounts the menu names one; without a name the
    // first one's window opens.
    AccountSession* kelvo = nullptr;
    for (const auto& a : m_sessions) {
        if (a->IsSignedIn() && a->MailboxKind() == kKindKelvo && (user.empty() || a->User() == user)) {
            kelvo = a.get();
            break;
        }
    }
    if (!kelvo) {
        Remind("发送提醒", "免费发短信目前仅支持Ostrel号码注册的Kelvo邮箱帐号");
        return;
    }
    const std::string account = kelvo->User();
    Tell([&account](SessionPresenter& p) { p.OnOpenSms(account); });
}

// ------------------------------------------------------- mailbox, status

void SessionController::SetTrayIcon(bool coloured)
{
    if (m_status.coloured == coloured)
        return;
    m_status.coloured = coloured;
    PublishStatus();
}

void SessionController::Remind(const std::string& title, const std::string& text)
{
    Tell([&](SessionPresenter& p) { p.OnReminder(title, text); });
}

void SessionController::OnMailboxOpened(const std::string& user)
{
    bool changed = false;
    for (const auto& a : m_sessions) {
        if ((user.empty() || a->User() == user) && a->Announced() != 0) {
            a->ClearAnnounced();
            changed = true;
        }
    }
    if (changed)
        PublishStatus();
}

void SessionController::OpenMail(const MailSummary& mail)
{
    AccountSession* account = mail.account.empty() ? First() : Account(mail.account);
    if (!account || !account->IsSignedIn())
        return;
    OpenAccountMailbox(*account, 0, &mail);
}

void SessionController::OpenMailbox(const std::string& user, int inboxOnly)
{
    // Unnamed: the first account whose web mailbox can be opened.
    AccountSession* account = user.empty() ? First() : Account(user);
    if (user.empty())
        for (const auto& a : m_sessions)
            if (a->IsSignedIn() && a->MailboxKind() != kKindOther) {
                account = a.get();
                break;
            }
    if (!account || !account->IsSignedIn())
        return;
    OpenAccountMailbox(*account, inboxOnly, nullptr);
}

void SessionController::OpenAccountMailbox(AccountSession& account, int inboxOnly, const MailSummary* shown)
{
    if (m_bNetDown)
        return;
    // A copy: `shown` may belong to a presenter that lets it go when told
    // the mailbox was opened.
    std::optional<MailSummary> mail;
    if (!inboxOnly && shown)
        mail = *shown;
    OnMailboxOpened(account.User());
    const int kind = account.MailboxKind();
    if (kind == kKindOrvik || kind == kKindOrvikEnterprise) {
        // Built locally, no traffic: opened at once.
        WebLoginConfig config(m_settings);
        EnterOrvikMailbox(config, mail ? &*mail : nullptr, account.User(), kind, inboxOnly != 0,
                          [](const std::string& url) { return OpenUrl(url) == 0; });
        return;
    }
    if (kind != kKindKelvo)
        return;
    // Two calls to the mail API: on a worker, so that a slow server cannot
    // freeze the program; the pages are opened back on this thread.
    ReapWorkers();
    if (m_mailboxThread.IsStarted()) {
        WriteLog("the web mailbox is being opened already");
        return;
    }
    const WindowHandle self = Handle();
    auto urls = m_urls;
    const Settings settings = m_settings;
    const std::string user = account.User();
    const std::string password = account.Record().password;
    m_mailboxThread.Start([settings, user, password, mail, inboxOnly, self, urls] {
        MailApiClient client(settings);
        EnterKelvoMailbox(client, mail ? &*mail : nullptr, user, password, inboxOnly != 0,
                          [self, urls](const std::string& url) {
                              if (!IsOpenableUrl(url))
                                  return false;
                              {
                                  std::lock_guard<std::mutex> lock(urls->mutex);
                                  urls->urls.push_back(url);
                              }
                              return self.PostMessage(WM_OPENURLREADY);
                          });
    });
}

// ------------------------------------------------------- timers, messages

bool SessionController::AnyReachable() const
{
    return !m_bNetDown && std::any_of(m_sessions.begin(), m_sessions.end(), [](const auto& a) {
               return a->IsSignedIn() && a->Reachable();
           });
}

void SessionController::OnConnectTimer()
{
    // The network is not asked here: m_netWatch tells when it changes.
    if (IsCheckRunning()) {
        m_bBlinkPhase = m_bBlinkPhase ? 0 : 1;
        SetTrayIcon(m_bBlinkPhase == 0 && AnyReachable());
    } else {
        SetTrayIcon(AnyReachable());
    }
    if (!m_bNetDown) {
        if (IsMailPending()) {
            for (const auto& a : m_sessions)
                if (a->IsCheckPending())
                    a->StartPending();
        } else if (m_bNewsPending) {
            StartNewsPopThread();
        }
    }
    ReapWorkers();
    UpdateConnectTimer();
}

void SessionController::UpdateConnectTimer()
{
    // Between checks nothing ticks: a notifier at rest wakes nobody.
    const bool waiting = !m_bNetDown && (IsMailPending() || m_bNewsPending);
    const bool needed = First() && !m_bEnded && (IsCheckRunning() || waiting || !m_endedSessions.empty());
    if (needed && !IsTimerActive(kTimerConnect))
        SetTimer(kTimerConnect, kConnectMs);
    else if (!needed && IsTimerActive(kTimerConnect))
        KillTimer(kTimerConnect);
}

void SessionController::OnNetworkChanged(bool up)
{
    if (!First() || m_bEnded)
        return;
    m_bNetDown = up ? 0 : 1;
    if (!up) {
        WriteLog("--CheckNetWorkSate----Disconnect--");
        SetTrayIcon(false);
    } else {
        if (!IsCheckRunning())
            SetTrayIcon(true);
        // IMAP connections are made anew at once.
        for (const auto& a : m_sessions)
            if (a->IsSignedIn())
                a->NetworkBack();
        // What waited for the network starts now.
        if (IsMailPending()) {
            for (const auto& a : m_sessions)
                if (a->IsCheckPending())
                    StartAccountCheck(*a, 1);
        } else if (m_bNewsPending) {
            StartNewsPopThread();
        }
    }
    PublishStatus();
    UpdateConnectTimer();
}

void SessionController::OnTimer(int id)
{
    switch (id) {
    case kTimerPollMail:
        // Every account's check timer at once (tests, and a resume).
        for (const auto& a : m_sessions)
            if (a->IsSignedIn() && !a->IsCheckRunning())
                StartAccountCheck(*a, 1);
        break;
    case kTimerConnect:
        OnConnectTimer();
        break;
    case kTimerTrim:
        KillTimer(kTimerTrim);
        HttpUnloadIdle();
        ReturnFreeMemory();
        break;
    default:
        break;
    }
}

LResult SessionController::OnMessage(unsigned msg, WParam wParam, LParam lParam)
{
    switch (msg) {
    case WM_SETTRAYICON:
        SetTrayIcon(wParam != 0);
        return 0;
    case WM_NEWSREADY:
        OnNewsReady();
        return 0;
    case WM_NEWVERSION:
        OnNewVersion(wParam);
        return 0;
    case WM_COMMAND:
        OnCommand(static_cast<int>(wParam));
        return 0;
    case WM_OPENURLREADY: {
        std::deque<std::string> urls;
        {
            std::lock_guard<std::mutex> lock(m_urls->mutex);
            urls.swap(m_urls->urls);
        }
        for (const std::string& url : urls)
            OpenUrl(url);
        return 0;
    }
    default:
        return MessageWindow::OnMessage(msg, wParam, lParam);
    }
}

}  // namespace norvane
