#include "app/SessionController.h"

#include "app/PopSecurityChoice.h"
#include "app/SavedPasswords.h"
#include "app/SessionRules.h"
#include "mail/LatestTenMail.h"
#include "mail/MailParser.h"
#include "platform/Memory.h"
#include "platform/MessageBox.h"
#include "platform/Network.h"
#include "platform/Shell.h"
#include "services/HttpClient.h"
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

// Starts the check that waits for the server's LOGIN-DELAY; one shot.
constexpr int kTimerLoginDelay = 10;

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

QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

std::string NowTime()
{
    return QDateTime::currentDateTime().toString("HH:mm:ss").toStdString();
}

}  // namespace

// The records of one check, handed over inside the synchronous WM_CHECKDONE;
// `reached` is false when the server could not be signed in to.
struct SessionController::CheckResult {
    std::vector<MailSummary> records;
    bool reached = true;
    int previousCount = -1;  // mails in the box at the check before; -1 unknown
    Pop3Refusal refusal = Pop3Refusal::kNone;  // why the server refused the sign-in
};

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
    m_current = std::make_unique<LoginRecord>();
    m_pParser = MailParser::GetInstance();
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
    if (m_checkThread.Joinable())
        m_checkThread.Join();
    if (m_signInThread)
        m_signInThread->Join();
    for (const auto& cancelled : m_cancelledSignIns)
        cancelled->Join();
    m_versionThread.Join();
    m_usageThread.Join();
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

void SessionController::PublishStatus()
{
    m_status.signedIn = m_bLogin != 0;
    m_status.account = m_bLogin ? m_strUser : std::string();
    m_status.mailboxKind = m_nMailboxKind;
    m_status.autoLogin = m_bAutoLogin != 0;
    Tell([this](SessionPresenter& p) { p.OnStatusChanged(m_status); });
}

bool SessionController::Start()
{
    // Auto-login of the one account marked for it.
    std::string autoUser, autoPwd;
    if (m_pLoginDb->LoadAutoLoginAccount(autoUser, autoPwd) != 0)
        return false;
    WriteLog("------AutoLogin");
    m_strUser = autoUser;
    m_bAutoLogin = 1;
    m_bSavePwd = 1;
    m_bStartupAutoLogin = 1;
    m_savedPwds->Recall(autoUser, [this, autoUser](const std::string& pwd) { OnStartupPassword(autoUser, pwd); });
    return true;
}

void SessionController::OnStartupPassword(const std::string& user, const std::string& pwd)
{
    // A login, a log-out or an exit that came first wins over a late answer.
    if (!m_bStartupAutoLogin || m_bLogin || m_bSignInRunning || m_bEnded || m_strUser != user)
        return;
    if (!pwd.empty()) {
        m_strPwd = pwd;
        // The account signs in as it was saved: its server and security.
        StoredLogin stored;
        LoadAccount(user, stored);
        mainlogin(m_strUser, m_strPwd, stored.popServer, stored.smtpServer,
                  StoredSecurity(user, stored.popServer));
        return;
    }
    WriteLog("AutoLogin: no saved password, asking for it");
    m_bStartupAutoLogin = 0;
    Tell([&user](SessionPresenter& p) { p.OnPasswordNeeded(user); });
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
    return true;
}

// ------------------------------------------------------------------ login

int SessionController::ManualLogin(const LoginRequest& request)
{
    // One login at a time, and none over a session that is signed in.
    if (m_bSignInRunning || m_bLogin)
        return kLoginPending;
    m_strUser = request.user;
    m_strPwd = request.password;
    // What is stored with the account follows the boxes the user sees.
    m_bSavePwd = request.savePwd;
    m_bAutoLogin = request.autoLogin;
    m_bManualLogin = true;
    const int r = mainlogin(m_strUser, m_strPwd, request.popServer, request.smtpServer, request.security);
    if (r != kLoginPending) {
        m_bManualLogin = false;
        m_bLoginRunning = 0;
    }
    return r;
}

int SessionController::mainlogin(const std::string& user, const std::string& pwd, const std::string& popField,
                                 const std::string& smtpField, std::optional<Pop3Security> chosen)
{
    if (m_bSignInRunning)
        return kLoginPending;
    m_bLoginRunning = 1;
    WriteLog("-----start---mianLogin()----");
    if (user.empty() || pwd.empty()) {
        WriteLog("No Valid Useraccout and pwd");
        return 3;
    }
    WriteLog("Start LatestTenMail::GetInstance()->Init");

    std::string domain;
    if (!MatchAccount(user, nullptr, &domain)) {
        m_strDomain.clear();
        ShowLoginError(-1, "  您的账号输入有误请重新输入");
        return 3;
    }
    m_strDomain = domain;
    const std::optional<Pop3Security> security =
        EffectivePopSecurity(chosen, PopServerRules::FromSettings(m_settings), user, popField);
    m_current->user = user;
    m_current->password = pwd;
    m_current->smtpServer = smtpField;

    Tell([](SessionPresenter& p) { p.OnSigningIn(); });

    // The sign-in runs on a worker so that the window keeps painting its
    // logging-in state; its result continues the login in OnSignInDone.
    const unsigned serial = ++m_nSession;
    // Each login has a session object of its own, shared with the workers
    // that use it and gone once the last of them lets it go.
    auto session = std::make_shared<LatestTenMail>(LatestTenMailConfig::FromSettings(m_settings));
    m_pTenMail = session;
    m_bSignInRunning = true;
    if (m_signInThread)
        m_signInThread->Join();  // an earlier sign-in has posted its result already
    else
        m_signInThread = std::make_unique<WorkerThread>();
    // Cancelled ones that have ended since.
    std::erase_if(m_cancelledSignIns, [](const std::unique_ptr<WorkerThread>& w) {
        if (w->IsRunning())
            return false;
        w->Join();
        return true;
    });
    const WindowHandle self = Handle();
    const int rc = m_signInThread->Start([session, user, popField, pwd, security, self, serial] {
        const int r = session->Init(user, popField, pwd, security);
        self.PostMessage(WM_SIGNINDONE, serial, r);
    });
    if (rc != 0) {
        // No thread: sign in here.
        OnSignInDone(serial, session->Init(user, popField, pwd, security));
        return m_nLastLoginResult;
    }
    return kLoginPending;
}

void SessionController::StoreAccount(int autoLogin)
{
    if (m_savedPwds->Store(m_current->user, m_current->password, m_current->popServer, m_current->smtpServer,
                           m_strLoginDate, m_strLoginTime, m_bSavePwd, autoLogin) != 0)
        Remind(kSaveFailTitle, kSaveFailText);
}

void SessionController::CancelSignIn()
{
    if (!m_bSignInRunning)
        return;
    WriteLog("the sign-in was cancelled");
    // Its result, whenever it comes, belongs to no session.
    ++m_nSession;
    m_bSignInRunning = false;
    if (m_pTenMail)
        m_pTenMail->CancelSignIn();
    m_pTenMail.reset();
    // The worker may wait on a silent server for a while yet; it is not
    // waited for here.
    if (m_signInThread)
        m_cancelledSignIns.push_back(std::move(m_signInThread));
    m_bStartupAutoLogin = 0;
    m_bManualLogin = false;
    m_bLoginRunning = 0;
    m_bLogin = 0;
    SetTrayIcon(false);
    Tell([](SessionPresenter& p) { p.OnSignInFailed(kLoginCancelled, std::string()); });
}

void SessionController::OnSignInDone(WParam serial, LParam result)
{
    if (serial != m_nSession || !m_bSignInRunning) {
        WriteLog("a late sign-in result was dropped");
        return;
    }
    m_bSignInRunning = false;
    WriteLog("End LatestTenMail::GetInstance()->Init");
    const int r = static_cast<int>(result);
    m_nLastLoginResult = r;

    switch (r) {
    case 0: {
        WriteLog("Login mainlogin success ");
        m_bLogin = 1;
        LocalDateTimeStrings(m_strLoginDate, m_strLoginTime);
        m_current->popServer = m_pTenMail ? m_pTenMail->m_strServer : std::string();
        StoreAccount(m_bAutoLogin);
        if (m_pTenMail)
            RememberPopSecurity(*m_pLoginDb, m_current->user, m_pTenMail->m_security);
        m_pLoginDb->loadDbAllUserInVector(m_accounts);
        m_nMailboxKind = ClassifyMailbox(m_current->user, m_current->popServer);
        m_status.announced = 0;
        m_status.lastCheck = CheckState::None;
        m_status.lastCheckTime.clear();
        m_announcedIds.clear();
        PublishStatus();
        Tell([](SessionPresenter& p) { p.OnSignedIn(); });
        StartCheckNewMailThread(1);
        WriteLog("StartCheckNewMailThread");
        StartCheckNewVesionThread();
        WriteLog("StartCheckNewVesionThread");
        StartNewsPopThread();
        StartCheckEffectUserThread();
        WriteLog("StartCheckEffectUserThread");
        break;
    }
    case 1:
        ShowLoginError(r, "  网络错误");
        break;
    case 2: {
        // A protected connection that failed says what failed, and so does
        // a server that refuses with a reason.
        const std::string refused = m_pTenMail ? RefusalReminder(m_pTenMail->LastRefusal()) : std::string();
        ShowLoginError(r, m_pTenMail && m_pTenMail->LastTlsError() != Pop3TlsError::kNone
                              ? TlsFailureReminder(m_pTenMail->LastTlsError())
                              : !refused.empty() ? refused
                                                 : std::string("  服务器连接失败，请确认您的pop收件服务器地址是否正确？"));
        break;
    }
    case 3: {
        const std::string refused = m_pTenMail ? RefusalReminder(m_pTenMail->LastRefusal()) : std::string();
        ShowLoginError(r, refused.empty() ? std::string(kWrongPasswordText) : refused);
        break;
    }
    default:
        WriteLog("---end mainlogin()-------");
        break;
    }
    if (m_bManualLogin) {
        m_bManualLogin = false;
        m_bLoginRunning = 0;
    }
}

void SessionController::ShowLoginError(int result, const std::string& text)
{
    m_bLoginRunning = 0;
    WriteLog("mainlogin error");
    m_bLogin = 0;
    Remind(kLoginErrorTitle, text);
    m_pTenMail.reset();
    SetTrayIcon(false);
    Tell([result, &text](SessionPresenter& p) { p.OnSignInFailed(result, text); });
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
    for (WorkerThread* w : {&m_versionThread, &m_usageThread, &m_mailboxThread})
        if (w->IsStarted() && !w->IsRunning())
            w->Join();
}

void SessionController::StartCheckNewMailThread(int popupFlag)
{
    // A check the user asked for stays one that always fetches while it
    // waits.
    if (popupFlag == 0)
        m_nDeferredFlag = 0;
    if (!CheckNetWorkSate()) {
        m_bNetDown = 1;
        m_bMailPending = 1;
        if (popupFlag == 0 && m_bLogin) {
            // The user asked: say so now rather than wait for the network.
            m_status.lastCheck = CheckState::Failed;
            m_status.lastCheckTime = NowTime();
            PublishStatus();
            Remind(kCheckFailTitle, kCheckOfflineText);
        }
        return;
    }
    m_bMailPending = 0;
    m_bNetDown = 0;
    if (m_bCheckRunning)
        return;
    if (!m_pTenMail)
        return;
    if (m_checkThread.Joinable()) {
        const bool finished = m_checkFinished && m_checkFinished->load();
        // This session's last check has been handled: its thread is only
        // returning from the send.
        const bool returning = m_nCheckSession == m_nSession;
        if (!finished && !returning) {
            // A check of an ended session still runs and uses the parser;
            // timer 7 starts this one when it is over.
            m_bMailPending = 1;
            UpdateConnectTimer();
            return;
        }
        m_checkThread.Join();
    }
    // A server with a LOGIN-DELAY refuses a sign-in that comes too soon:
    // the check waits for it, and the user who asked is told when it runs.
    if (const int64_t waitMs = m_pTenMail->MsUntilSignIn(); waitMs > 0) {
        if (popupFlag == 0 && m_bLogin) {
            const QString at = QDateTime::currentDateTime().addMSecs(waitMs).toString("HH:mm:ss");
            Remind(kCheckFailTitle, "  邮件服务器要求两次登录间隔" + std::to_string(m_pTenMail->LoginDelay()) +
                                        "秒，将于" + at.toStdString() + "检查新邮件");
        }
        if (!m_bLoginDelayWait) {
            WriteLogPair("the check waits for the server's LOGIN-DELAY, ms", std::to_string(waitMs).c_str());
            m_bLoginDelayWait = true;
            SetTimer(kTimerLoginDelay, static_cast<int>(std::min<int64_t>(waitMs, INT32_MAX)));
        }
        return;
    }
    popupFlag = std::min(popupFlag, m_nDeferredFlag);
    m_nDeferredFlag = 1;

    SetTimer(kTimerPollMail, kPollMailMs);
    Tell([](SessionPresenter& p) { p.OnCheckStarted(); });

    m_bCheckRunning = 1;
    m_pTenMail->m_rawMails.clear();
    m_pParser->m_list.clear();
    CheckMailBlock block;
    block.tenMail = m_pTenMail;
    block.parser = m_pParser;
    block.popupFlag = popupFlag;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_checkFinished = finished;
    const WindowHandle self = Handle();
    const unsigned serial = m_nSession;
    m_nCheckSession = serial;
    m_bUserCheck = popupFlag == 0;
    std::shared_ptr<LatestTenMail> session = m_pTenMail;
    const int rc = m_checkThread.Start(block, [self, serial, finished, session](std::vector<MailSummary> records) {
        CheckResult result{std::move(records), session->m_bLastCheckOk, session->m_nPreviousCount,
                           session->LastRefusal()};
        self.SendMessage(WM_CHECKDONE, serial, reinterpret_cast<LParam>(&result));
        finished->store(true);
    });
    if (rc != 0) {
        WriteLog("the new-mail check thread could not start");
        m_bCheckRunning = 0;
        m_bUserCheck = false;
    }
    UpdateConnectTimer();
}

// What happens when a check ends, and when new mail arrives.
void SessionController::OnCheckDone(WParam serial, const CheckResult* result)
{
    if (serial != m_nSession || !m_bLogin || !result) {
        WriteLog("a check of an ended session was dropped");
        return;
    }
    WriteLog("--- start OnNewMailPopup-----");
    m_bCheckRunning = 0;
    // The blink ends with the check.
    SetTrayIcon(!m_bNetDown);
    UpdateConnectTimer();
    SetTimer(kTimerTrim, kTrimMs);  // once the popups are drawn and the worker is gone
    const bool userAsked = m_bUserCheck;
    m_bUserCheck = false;
    m_status.lastCheckTime = NowTime();
    m_status.lastCheck = result->reached ? CheckState::Ok : CheckState::Failed;
    Tell([](SessionPresenter& p) { p.OnCheckDone(); });
    if (!result->reached && userAsked) {
        const std::string refused = RefusalReminder(result->refusal);
        Remind(kCheckFailTitle, refused.empty() ? std::string(kCheckFailText) : refused);
    }
    if (result->records.empty()) {
        PublishStatus();
        WriteLog("----m_mailpraservector is NULL----\n----end OnNewMailPopup---------");
        return;
    }
    // New mail: stored, counted, announced by every presenter. The batch is
    // the latest ten; only mails this session has not announced yet count.
    m_popupMails = result->records;
    if (m_pMailDb)
        m_pMailDb->SaveMails(m_strUser, m_popupMails);
    m_status.announced += CountUnannounced(m_popupMails, result->previousCount);
    m_status.coloured = true;
    PublishStatus();
    Tell([this](SessionPresenter& p) { p.OnNewMail(m_popupMails); });
    WriteLog("start m_timer_CheckMail");
    WriteLog(kShowNewMailLogLine);
}

int SessionController::CountUnannounced(const std::vector<MailSummary>& batch, int previousCount)
{
    // A mail whose position is past the count of the check before arrived
    // since, whatever its id. Below that, only an id tells a new mail from
    // an old one, and only while ids stay put: when none of the old
    // positions shows an id announced before, the server changes its ids
    // (or this session has seen none yet) and the count alone decides.
    // Ids given to several mails were dropped by the check.
    bool oldIds = false;
    bool idsKept = false;
    for (const MailSummary& mail : batch) {
        if (mail.messageid.empty() || mail.msid >= previousCount)
            continue;
        oldIds = true;
        idsKept = idsKept || m_announcedIds.count(mail.messageid) != 0;
    }
    const bool idsTell = !oldIds || idsKept;
    int fresh = 0;
    for (const MailSummary& mail : batch) {
        const bool positionNew = previousCount < 0 || mail.msid >= previousCount;
        const bool idNew = !mail.messageid.empty() && m_announcedIds.count(mail.messageid) == 0;
        if (positionNew || (idsTell && idNew))
            ++fresh;
        if (!mail.messageid.empty())
            m_announcedIds.insert(mail.messageid);
    }
    return fresh;
}

int SessionController::StartCheckNewVesionThread()
{
    auto context = std::make_shared<VersionContext>(m_settings);
    context->params.account = m_strUser;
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

void SessionController::StartCheckEffectUserThread()
{
    UsageReportParams params{ServiceEndpoints(m_settings), m_strUser, m_settings.channel};
    ReapWorkers();
    if (m_usageThread.Start([params] { UsageReportThread(&params); }) != 0)
        WriteLog("the usage report thread could not start");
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
    if (!m_bLogin)
        return;
    SetTrayIcon(true);
    SetTimer(kTimerTrim, kTrimMs);
    NewsSnapshot news;
    const bool read = ReadNewsItem(m_news, news, std::chrono::milliseconds(500));
    Tell([&](SessionPresenter& p) { p.OnNews(read ? &news : nullptr); });
}

void SessionController::OnNewVersion(WParam serial)
{
    if (serial != m_nSession || !m_bLogin || !m_upgrade)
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

void SessionController::Logout()
{
    if (!m_bLogin) {
        MessageBox(nullptr, U("您还没有登录不能注销"), U(kTitle), kMbOk | kMbIconInformation);
        return;
    }
    // Results of the session that ends now are dropped from here on.
    ++m_nSession;

    m_bAutoLogin = 0;
    StoreAccount(0);
    m_bLoginRunning = 0;
    m_strPwd.clear();
    m_strUser.clear();
    m_pLoginDb->loadDbAllUserInVector(m_accounts);

    KillTimer(kTimerConnect);
    KillTimer(kTimerLoginDelay);
    m_bLoginDelayWait = false;

    m_bLogin = 0;
    m_bSavePwd = 0;
    m_bAutoLogin = 0;
    m_nMailboxKind = 0;
    m_bStartupAutoLogin = 0;
    m_bCheckRunning = 0;
    m_bMailPending = 0;
    m_bNewsPending = 0;
    m_nDeferredFlag = 1;
    m_bUserCheck = false;
    m_popupMails.clear();
    m_announcedIds.clear();
    m_status.announced = 0;
    m_status.lastCheck = CheckState::None;
    m_status.lastCheckTime.clear();

    // The popups go before the news thread is waited for (it may be inside
    // its send to this controller).
    Tell([](SessionPresenter& p) { p.OnSignedOut(); });
    // A check that still runs keeps its own reference to the session.
    m_pTenMail.reset();
    StopNewsThread();

    m_status.coloured = false;
    PublishStatus();
}

void SessionController::ExitProgram()
{
    if (m_bEnded)
        return;
    m_bLogin = 0;
    ++m_nSession;
    m_pTenMail.reset();
    for (int id : {kTimerPollMail, kTimerConnect, kTimerTrim, kTimerLoginDelay})
        KillTimer(id);
    Tell([](SessionPresenter& p) { p.OnEnded(); });
    StopNewsThread();
    // The controller is gone for every worker from here on.
    Shutdown();
    m_bEnded = true;
    emit ended();
}

// --------------------------------------------------------------- commands

bool SessionController::OnCommand(int id)
{
    if (m_bEnded)
        return true;
    switch (id) {
    case IDC_CLOSE:
    case ID_EXIT:
        ExitProgram();
        return true;
    case ID_OPENMAILBOX:
        if (m_bLogin)
            OpenMailbox(m_nMailboxKind, 1);
        else
            MessageBox(nullptr, U("您还没有登录不能操作"), U(kTitle), kMbOk | kMbIconInformation);
        return true;
    case ID_CHECKMAIL:
        if (m_bLogin) {
            StartCheckNewMailThread(0);
            WriteLog(kShowNewMailLogLine);
        }
        return true;
    case ID_NEWS:
        OnNewsCommand();
        return true;
    case ID_SMS:
        OnSmsCommand();
        return true;
    case ID_LOGOUT:
        Logout();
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
    if (!m_bLogin) {
        MessageBox(nullptr, U("您还没有登录不能查看新闻"), U(kTitle), kMbOk | kMbIconInformation);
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
    if (!m_bLogin)
        return;
    LocalDateTimeStrings(m_strLoginDate, m_strLoginTime);
    if (m_bAutoLogin) {
        m_bAutoLogin = 0;
    } else {
        m_bAutoLogin = 1;
        m_bSavePwd = 1;
    }
    StoreAccount(m_bAutoLogin);
    PublishStatus();
}

void SessionController::OnSmsCommand()
{
    if (!m_bLogin || m_bNetDown)
        return;
    if (m_nMailboxKind != kKindKelvo) {
        Remind("发送提醒", "免费发短信目前仅支持Ostrel号码注册的Kelvo邮箱帐号");
        return;
    }
    Tell([this](SessionPresenter& p) { p.OnOpenSms(m_current->user); });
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

void SessionController::OnMailboxOpened()
{
    if (m_status.announced == 0)
        return;
    m_status.announced = 0;
    PublishStatus();
}

void SessionController::OpenMailbox(int kind, int inboxOnly, const MailSummary* shown)
{
    if (m_bNetDown)
        return;
    OnMailboxOpened();
    std::optional<MailSummary> mail;
    if (!inboxOnly && shown)
        mail = *shown;
    if (kind == kKindOrvik || kind == kKindOrvikEnterprise) {
        // Built locally, no traffic: opened at once.
        WebLoginConfig config(m_settings);
        EnterOrvikMailbox(config, mail ? &*mail : nullptr, m_strUser, kind, inboxOnly != 0,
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
    const std::string account = m_strUser;
    const std::string password = m_strPwd;
    m_mailboxThread.Start([settings, account, password, mail, inboxOnly, self, urls] {
        MailApiClient client(settings);
        EnterKelvoMailbox(client, mail ? &*mail : nullptr, account, password, inboxOnly != 0,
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

void SessionController::OnConnectTimer()
{
    // The network is not asked here: m_netWatch tells when it changes.
    if (m_bCheckRunning) {
        m_bBlinkPhase = m_bBlinkPhase ? 0 : 1;
        SetTrayIcon(m_bBlinkPhase == 0 && !m_bNetDown);
    } else {
        SetTrayIcon(!m_bNetDown);
    }
    if (!m_bNetDown) {
        if (m_bMailPending)
            StartCheckNewMailThread(1);
        else if (m_bNewsPending)
            StartNewsPopThread();
    }
    UpdateConnectTimer();
}

void SessionController::UpdateConnectTimer()
{
    // Between checks nothing ticks: a notifier at rest wakes nobody.
    const bool waiting = !m_bNetDown && (m_bMailPending || m_bNewsPending);
    const bool needed = m_bLogin && !m_bEnded && (m_bCheckRunning || waiting);
    if (needed && !IsTimerActive(kTimerConnect))
        SetTimer(kTimerConnect, kConnectMs);
    else if (!needed && IsTimerActive(kTimerConnect))
        KillTimer(kTimerConnect);
}

void SessionController::OnNetworkChanged(bool up)
{
    if (!m_bLogin || m_bEnded)
        return;
    m_bNetDown = up ? 0 : 1;
    if (!up) {
        WriteLog("--CheckNetWorkSate----Disconnect--");
        SetTrayIcon(false);
    } else {
        if (!m_bCheckRunning)
            SetTrayIcon(true);
        // What waited for the network starts now.
        if (m_bMailPending)
            StartCheckNewMailThread(1);
        else if (m_bNewsPending)
            StartNewsPopThread();
    }
    UpdateConnectTimer();
}

void SessionController::OnTimer(int id)
{
    switch (id) {
    case kTimerPollMail:
        if (m_bLogin && !m_bCheckRunning)
            StartCheckNewMailThread(1);
        break;
    case kTimerConnect:
        OnConnectTimer();
        break;
    case kTimerLoginDelay:
        KillTimer(kTimerLoginDelay);
        m_bLoginDelayWait = false;
        if (m_bLogin && !m_bCheckRunning)
            StartCheckNewMailThread(m_nDeferredFlag);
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
    case WM_CHECKDONE:
        OnCheckDone(wParam, reinterpret_cast<const CheckResult*>(lParam));
        return 0;
    case WM_NEWVERSION:
        OnNewVersion(wParam);
        return 0;
    case WM_COMMAND:
        OnCommand(static_cast<int>(wParam));
        return 0;
    case WM_SIGNINDONE:
        OnSignInDone(wParam, lParam);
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
