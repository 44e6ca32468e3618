#include "ui/PopNewMailDlg.h"

#include "platform/Fonts.h"
#include "platform/Shell.h"
#include "support/Log.h"
#include "ui/KeyboardAccess.h"
#include "ui/MailFormat.h"
#include "ui/PopupControls.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTextEdit>

namespace norvane {

namespace {

// Private: the sign-on worker asks the popup's thread to open a page;
// lParam points to the URL (the worker waits inside the send). Result 1
// when the browser took it.
constexpr unsigned kOpenUrlMessage = kWmUser + 201;

const QColor kLinkColour(8, 110, 194);
const QColor kIndexColour(255, 138, 0);

}  // namespace

PopNewMailDlg::PopNewMailDlg(const Settings& settings, QWidget* parent, WindowBase* owner)
    : PopBaseDlg(parent, owner), m_mailApi(settings), m_webLogin(settings), m_strDbKey(settings.databaseKey)
{
    SetHoverCodes(kHoverOverCode, kHoverLeftCode);
}

PopNewMailDlg::~PopNewMailDlg()
{
    // No handler of this half-destroyed window may run while the worker
    // ends: its pending page request returns unanswered.
    Shutdown();
    {
        std::lock_guard<std::mutex> lock(m_signOnMutex);
        m_signOnJobs.clear();
    }
    m_signOnThread.Join();
}

bool PopNewMailDlg::OnInitDialog()
{
    InitMailDb();

    m_fontBold = SongFont(12, 600);
    m_fontNormal = SongFont(12, 0);

    m_pSubject = CreateStaticText(this, kIdSubject, EdgeRect(35, 8, 295, 20), QStringLiteral(" "), m_fontBold);
    m_pDate = CreateStaticText(this, kIdDate, EdgeRect(18, 28, 98, 40), QString(), m_fontNormal);
    m_pFromLabel = CreateStaticText(this, kIdFromLabel, EdgeRect(98, 28, 133, 40), QStringLiteral("From:"),
                                    m_fontNormal);
    m_pSender = CreateStaticText(this, kIdSender, EdgeRect(133, 28, 303, 40), QStringLiteral(" "), m_fontNormal,
                                 kLinkColour);
    m_pBody = CreateTextBox(this, kIdBody, EdgeRect(18, 42, 298, 122), m_fontNormal);
    m_pIndex = CreateStaticText(this, kIdIndex, EdgeRect(135, 125, 155, 137), QString(), m_fontNormal, kIndexColour);
    m_pCount = CreateStaticText(this, kIdCount, EdgeRect(155, 125, 185, 137), QString(), m_fontNormal);
    m_pPrev = CreateStaticText(this, kIdPrev, EdgeRect(40, 125, 110, 137), QStringLiteral("<<上一封"), m_fontNormal,
                               kLinkColour);
    m_pNext = CreateStaticText(this, kIdNext, EdgeRect(200, 125, 270, 137), QStringLiteral("下一封>>"), m_fontNormal,
                               kLinkColour);

    // The subject is read as it is; the arrows by what they do.
    MakeKeyboardLink(m_pSubject, QString(), [this] { OnSubjectClick(); });
    m_pSubject->setAccessibleDescription(QStringLiteral("打开这封邮件"));
    MakeKeyboardLink(m_pPrev, QStringLiteral("上一封"), [this] { OnPrevMail(); });
    MakeKeyboardLink(m_pNext, QStringLiteral("下一封"), [this] { OnNextMail(); });
    m_pBody->setAccessibleName(QStringLiteral("邮件预览"));
    SetTabOrder({m_pSubject, m_pPrev, m_pNext, &m_hideBtn});

    UpdateIndex(m_nCurrent);
    return PopBaseDlg::OnInitDialog();
}

int PopNewMailDlg::InitMailDb()
{
    m_pMailDb = std::make_unique<SqliteTable>(DatabasePath(), kMailInfoTable);
    if (m_pMailDb->Open(kCreateMailInfoTable, m_strDbKey) == 0) {
        WriteLog("---mail_info_table Init Ok----end InitMailDB--------");
        return 0;
    }
    WriteLog("mail_info_table Init error");
    return -1;
}

void PopNewMailDlg::ShowPage(int current, int total, const std::vector<MailSummary>& mails)
{
    m_bFreshPage = 1;
    if (total == 0) {
        SetControlText(m_pSubject, QStringLiteral("无主题"));
        SetControlText(m_pDate, QStringLiteral("无"));
        SetControlText(m_pSender, QStringLiteral("无"));
        SetControlText(m_pBody, QStringLiteral("您暂时没有新邮件，马上联系您的好友吧..."));
        UpdateIndex(0);
        m_bNoMail = 1;
        return;
    }
    m_bNoMail = 0;
    FillFromRecord(mails, current - 1);
    SetControlText(m_pSubject, m_strSubject);
    SetControlText(m_pSender, m_strFromName);
    SetControlText(m_pDate, m_strDate);
    SetControlText(m_pBody, m_strBody);
    UpdateIndex(current);
    RedrawTexts();
}

void PopNewMailDlg::FillFromRecord(const std::vector<MailSummary>& mails, int index)
{
    if (mails.empty() || index < 0 || static_cast<size_t>(index) >= mails.size())
        return;
    const MailTexts t = ShortenMailTexts(mails[static_cast<size_t>(index)]);
    m_strSubject = t.subject;
    m_strDate = t.date;
    m_strFromMail = t.fromMail;
    m_strFromName = t.fromName;
    m_strBody = t.body;
}

void PopNewMailDlg::UpdateIndex(int current)
{
    SetControlText(m_pIndex, QString::number(current));
    SetControlText(m_pCount, QStringLiteral("/%1").arg(m_mails.size()));
}

void PopNewMailDlg::RedrawTexts()
{
    // One repaint of the window covers every transparent text on it.
    if (isVisible())
        repaint();
    else
        update();
}

void PopNewMailDlg::OnPrevMail()
{
    if (m_nCurrent > 1) {
        --m_nCurrent;
        ShowPage(m_nCurrent, m_nTotal, m_mails);
    }
}

void PopNewMailDlg::OnNextMail()
{
    if (m_nCurrent < m_nTotal) {
        ++m_nCurrent;
        ShowPage(m_nCurrent, m_nTotal, m_mails);
    }
}

const MailSummary* PopNewMailDlg::ShownMail() const
{
    if (m_nCurrent < 1 || static_cast<size_t>(m_nCurrent) > m_mails.size())
        return nullptr;
    return &m_mails[static_cast<size_t>(m_nCurrent - 1)];
}

void PopNewMailDlg::OnSubjectClick()
{
    OpenMail(nullptr);
    hide();
}

void PopNewMailDlg::OpenMail(const MailSummary* mail)
{
    const MailSummary* shown = mail ? mail : ShownMail();
    if (m_bNoMail && !mail) {
        // Nothing shown to open: the owner opens the inbox (once).
        Owner().SendMessage(WM_OPENMAILBOX, 0, 0);
        return;
    }
    switch (m_nMailboxKind) {
    case kMailboxKelvo:
        StartKelvoSignOn(shown);
        break;
    case kMailboxOrvikPersonal:
    case kMailboxOrvikEnterprise:
        // Built locally, no traffic: opened at once.
        EnterOrvikMailbox(m_webLogin, shown, m_strAccount, m_nMailboxKind, false,
                          [](const std::string& url) { return OpenUrl(url) == 0; });
        break;
    default:
        Owner().SendMessage(WM_OPENMAILBOX, 0, 0);
        return;
    }
    Owner().PostMessage(WM_MAILBOXOPENED, 0, 0);
}

void PopNewMailDlg::StartKelvoSignOn(const MailSummary* shown)
{
    SignOnJob job{m_mailApi, std::nullopt, m_strAccount, m_strPassword};
    if (shown)
        job.shown = *shown;

    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_signOnMutex);
        m_signOnJobs.push_back(std::move(job));
        if (!m_bSignOnRunning) {
            m_bSignOnRunning = true;
            start = true;
        }
    }
    if (!start)
        return;
    m_signOnThread.Join();  // the previous run has ended or is just returning
    if (m_signOnThread.Start([this, self = Handle()] { DrainSignOns(self); }) != 0) {
        WriteLog("sign-on thread could not be started");
        std::lock_guard<std::mutex> lock(m_signOnMutex);
        m_signOnJobs.clear();
        m_bSignOnRunning = false;
    }
}

// Worker thread: touches only the job queue and the popup's handle.
void PopNewMailDlg::DrainSignOns(const WindowHandle& self)
{
    const UrlOpener opener = [self](const std::string& url) {
        std::string copy = url;
        return self.SendMessage(kOpenUrlMessage, 0, reinterpret_cast<LParam>(&copy)) == 1;
    };
    for (;;) {
        std::optional<SignOnJob> job;
        {
            std::lock_guard<std::mutex> lock(m_signOnMutex);
            if (m_signOnJobs.empty()) {
                m_bSignOnRunning = false;
                return;
            }
            job.emplace(std::move(m_signOnJobs.front()));
            m_signOnJobs.pop_front();
        }
        EnterKelvoMailbox(job->client, job->shown ? &*job->shown : nullptr, job->account, job->password, false,
                          opener);
    }
}

bool PopNewMailDlg::SignOnPending() const
{
    std::lock_guard<std::mutex> lock(m_signOnMutex);
    return m_bSignOnRunning;
}

LResult PopNewMailDlg::OnMessage(unsigned msg, WParam wParam, LParam lParam)
{
    if (msg == kOpenUrlMessage) {
        const auto* url = reinterpret_cast<const std::string*>(lParam);
        return url && OpenUrl(*url) == 0 ? 1 : 0;
    }
    return PopBaseDlg::OnMessage(msg, wParam, lParam);
}

QWidget* PopNewMailDlg::Control(int id) const
{
    switch (id) {
    case kIdSubject: return m_pSubject;
    case kIdSender: return m_pSender;
    case kIdDate: return m_pDate;
    case kIdFromLabel: return m_pFromLabel;
    case kIdNext: return m_pNext;
    case kIdPrev: return m_pPrev;
    case kIdIndex: return m_pIndex;
    case kIdCount: return m_pCount;
    case kIdBody: return m_pBody;
    default: return nullptr;
    }
}

QRect PopNewMailDlg::ControlRect(int id) const
{
    return norvane::ControlRect(Control(id));
}

QString PopNewMailDlg::ControlText(int id) const
{
    return norvane::ControlText(Control(id));
}

bool PopNewMailDlg::IsLinkAt(const QPoint& pos) const
{
    for (const QWidget* w : {static_cast<const QWidget*>(m_pSubject), static_cast<const QWidget*>(m_pPrev),
                             static_cast<const QWidget*>(m_pNext)}) {
        if (w && norvane::ControlRect(w).contains(pos))
            return true;
    }
    return false;
}

void PopNewMailDlg::OnMouseMove(const QPoint& pos)
{
    if (IsLinkAt(pos))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    PopBaseDlg::OnMouseMove(pos);  // reports 4009 to the owner
}

void PopNewMailDlg::keyPressEvent(QKeyEvent* e)
{
    if (!(e->modifiers() & ~Qt::KeypadModifier)) {
        switch (e->key()) {
        case Qt::Key_Left:
        case Qt::Key_PageUp:
            e->accept();
            OnPrevMail();
            return;
        case Qt::Key_Right:
        case Qt::Key_PageDown:
            e->accept();
            OnNextMail();
            return;
        default:
            break;
        }
    }
    PopBaseDlg::keyPressEvent(e);
}

void PopNewMailDlg::OnLButtonDown(const QPoint& pos)
{
    // The texts let the mouse through, so their clicks arrive here and are
    // told apart by rectangle.
    if (m_pSubject && norvane::ControlRect(m_pSubject).contains(pos))
        OnSubjectClick();
    else if (m_pNext && norvane::ControlRect(m_pNext).contains(pos))
        OnNextMail();
    else if (m_pPrev && norvane::ControlRect(m_pPrev).contains(pos))
        OnPrevMail();
    // A press anywhere drags the popup, unless the click just hid it.
    if (isVisible())
        PopBaseDlg::OnLButtonDown(pos);
}

}  // namespace norvane
