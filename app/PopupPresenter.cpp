#include "app/PopupPresenter.h"

#include "app/AppMessages.h"
#include "app/SessionController.h"
#include "app/SessionRules.h"
#include "platform/Screen.h"
#include "platform/Shell.h"
#include "platform/Skin.h"
#include "support/Log.h"
#include "ui/CupgradeDlg.h"
#include "ui/NewsDlg.h"
#include "ui/PopNewMailDlg.h"
#include "ui/PopRemindDlg.h"
#include "ui/WriteMessageDlg.h"

#include <algorithm>

namespace norvane {

namespace {

constexpr char kBrowserFailTitle[] = "打开网页提醒";
constexpr char kBrowserFailText[] = "  无法打开浏览器";

QString U(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

PopupPresenter::PopupPresenter(const Settings& settings, SessionController& session, QObject* parent)
    : MessageWindow(parent), m_settings(settings), m_session(session)
{
    setObjectName("popups");
    m_newMailDlg = std::make_unique<PopNewMailDlg>(m_settings);
    m_newsDlg = std::make_unique<NewsDlg>();
    m_upgradeDlg = std::make_unique<CupgradeDlg>();
    m_remindDlg = std::make_unique<PopRemindDlg>();
    for (PopBaseDlg* popup : std::initializer_list<PopBaseDlg*>{m_newMailDlg.get(), m_newsDlg.get(),
                                                               m_upgradeDlg.get(), m_remindDlg.get()}) {
        popup->SetOwner(Handle());
        popup->Create();
    }
    // A page that could not be opened is told, wherever the click came from.
    SetBrowserFailureHandler([this] { ShowReminder(kBrowserFailTitle, kBrowserFailText); });
}

PopupPresenter::~PopupPresenter()
{
    SetBrowserFailureHandler({});
    Shutdown();
    if (m_pSmsWnd) {
        delete m_pSmsWnd;
        m_pSmsWnd = nullptr;
    }
}

// ------------------------------------------------------------ session

void PopupPresenter::OnSignedIn(const std::string&)
{
    m_remindDlg->hide();
    m_newMailDlg->m_bManyAccounts = m_session.Status().accounts.size() > 1;
    if (m_session.Status().accounts.size() <= 1) {
        m_newMailDlg->hide();
        m_newMailDlg->update();
        m_newMailDlg->m_nCurrent = 1;
    }
}

void PopupPresenter::OnSignedOut(const std::string& account)
{
    if (!m_session.IsLoggedIn()) {
        for (int id : {kTimerRemind, kTimerCheckMail, kTimerNewsIdle})
            KillTimer(id);
        HideAll();
        DestroySmsWindow();
        return;
    }
    // Others go on: the popup keeps only their mail, and the SMS window of
    // the account that left closes.
    m_newMailDlg->m_bManyAccounts = m_session.Status().accounts.size() > 1;
    if (m_strSmsAccount == account)
        DestroySmsWindow();
    const std::vector<MailSummary>& mails = m_session.PopupMails();
    if (mails.empty()) {
        m_newMailDlg->hide();
        m_newMailDlg->m_mails.clear();
        m_newMailDlg->m_nTotal = 0;
        return;
    }
    m_newMailDlg->m_mails = mails;
    m_newMailDlg->m_nTotal = static_cast<int>(mails.size());
    m_newMailDlg->m_nCurrent = std::clamp(m_newMailDlg->m_nCurrent, 1, m_newMailDlg->m_nTotal);
    m_newMailDlg->ShowPage(m_newMailDlg->m_nCurrent, m_newMailDlg->m_nTotal, m_newMailDlg->m_mails);
    if (m_newMailDlg->isVisible())
        m_newMailDlg->RedrawTexts();
}

void PopupPresenter::OnEnded()
{
    for (int id : {kTimerCheckMail, kTimerNewsIdle, kTimerMailLeave, kTimerNewsLeave, kTimerRemind})
        KillTimer(id);
    HideAll();
    Shutdown();
    DestroySmsWindow();
}

void PopupPresenter::HideAll()
{
    m_newMailDlg->hide();
    m_newsDlg->hide();
    m_upgradeDlg->hide();
    m_remindDlg->hide();
}

void PopupPresenter::OnCheckStarted(const std::string&)
{
    SetTimer(kTimerCheckMail, kCheckMailMs);
}

void PopupPresenter::OnNewMail(const std::string&, const std::vector<MailSummary>& mails)
{
    m_bMailLeft = 0;
    m_bMailHover = 0;
    m_newMailDlg->update();
    m_newMailDlg->m_mails = mails;
    m_newMailDlg->m_nCurrent = 1;
    m_newMailDlg->m_nTotal = static_cast<int>(mails.size());
    m_newMailDlg->ShowPage(1, m_newMailDlg->m_nTotal, m_newMailDlg->m_mails);
    // One banner per announcement: the popup stays in when the desktop's
    // notification took its place.
    if (m_popupReplaced && m_popupReplaced())
        return;
    PresentNewMail();
}

void PopupPresenter::ShowNewMail()
{
    // Told later than the announcement: the session may have ended since.
    if (m_session.IsLoggedIn() && m_newMailDlg->m_nTotal > 0)
        PresentNewMail();
}

void PopupPresenter::PresentNewMail()
{
    if (m_newMailDlg->isVisible())
        m_newMailDlg->SlideFromEdge();
    else
        ShowNewMailInfoDlg();
    SetTimer(kTimerCheckMail, kCheckMailMs);
}

void PopupPresenter::ShowNewMailInfoDlg()
{
    WriteLog("----start ShowNewMailInfoDlg----");
    m_session.SetTrayIcon(true);
    m_bMailLeft = 0;
    m_bMailHover = 0;
    m_newMailDlg->PlaceInSlot(ScreenHeight() / 2 - 73, false);
    m_newMailDlg->ShowPopup(300, kAwBlend | kAwHorNegative);
    m_newMailDlg->RedrawTexts();
    SetTimer(kTimerCheckMail, kCheckMailMs);
    WriteLog("----end ShowNewMailInfoDlg----");
}

void PopupPresenter::OpenMail(const MailSummary& opened)
{
    // Its owner (a notification) may let it go while it is opened.
    const MailSummary mail = opened;
    m_session.OpenMail(mail);
    // The mail is being opened: a popup still showing it has done its job.
    const auto same = [&mail](const MailSummary& m) {
        return m.account == mail.account && m.msid == mail.msid && m.messageid == mail.messageid &&
               m.subject == mail.subject;
    };
    const std::vector<MailSummary>& shown = m_newMailDlg->m_mails;
    if (std::any_of(shown.begin(), shown.end(), same))
        m_newMailDlg->hide();
}

void PopupPresenter::OnNews(const NewsSnapshot* news)
{
    m_bNewsHover = 0;
    m_bNewsLeft = 0;
    // A popup out or retracted to its edge takes the new article whole too.
    if (news)
        m_newsDlg->SetArticle(*news);
    if (m_newsDlg->isVisible()) {
        m_newsDlg->SlideFromEdge();
    } else if (news) {
        m_newsDlg->PlaceInSlot(ScreenHeight() / 2 + 73, true);
        m_newsDlg->ShowPopup(500, kAwBlend | kAwSlide);
        m_newsDlg->RedrawAll();
    }
    SetTimer(kTimerNewsIdle, kNewsIdleMs);
}

void PopupPresenter::OnUpgradeOffer()
{
    m_upgradeDlg->PlaceInSlot(ScreenHeight() / 2 - 222, false);
    m_upgradeDlg->ShowUpgrade();
    m_upgradeDlg->SetUpgradeTexts(U(kUpgradeOfferTitle), U(kUpgradeOfferText));
    SetTimer(kTimerRemind, kRemindMs);
}

void PopupPresenter::ShowReminder(const std::string& title, const std::string& text)
{
    m_strReminderTitle = title;
    m_strReminderText = text;
    m_remindDlg->SetReminder(U(title), U(text));
    // A reminder still on screen (or retracted into the edge) slides out
    // with the new text and is armed to retract again, as a new one is.
    if (m_remindDlg->isVisible()) {
        m_remindDlg->SlideFromEdge();
    } else {
        m_remindDlg->PlaceInSlot(ScreenHeight() / 2 - 222, false);
        m_remindDlg->ShowPopup(300, kAwBlend | kAwHorNegative);
    }
    SetTimer(kTimerRemind, kRemindMs);
    m_remindDlg->update();
}

void PopupPresenter::OnOpenSms(const std::string& account)
{
    if (m_pSmsWnd && m_strSmsAccount == account) {
        m_pSmsWnd->raise();
        return;
    }
    // One window: asked for another account, it belongs to that one now.
    DestroySmsWindow();
    m_strSmsAccount = account;
    auto* window = new WriteMessageDlg(m_settings, account, Handle());
    window->setWindowIcon(LoadSkinIcon(kAppIconPath));
    window->Create();
    const int w = ScreenWidth(), h = ScreenHeight();
    window->Place(w / 2 - 240, h / 2 - 160, 480, 320, kPlaceTop | kPlaceShow);
    window->SetRoundRectRegion(1, 1, 480, 320, 7, 7);
    m_pSmsWnd = window;
}

void PopupPresenter::DestroySmsWindow()
{
    if (!m_pSmsWnd)
        return;
    WriteMessageDlg* window = m_pSmsWnd;
    m_pSmsWnd = nullptr;
    m_strSmsAccount.clear();
    window->hide();
    // It may be inside the handler that reported its closing.
    window->deleteLater();
}

// ------------------------------------------------------- timers, messages

void PopupPresenter::OnPopupHover(WParam code)
{
    switch (code) {
    case kNewsLeft:
        m_bNewsHover = 0;
        m_bNewsLeft = 1;
        SetTimer(kTimerNewsLeave, kNewsLeaveMs);
        break;
    case kNewsOver:
        m_bNewsLeft = 0;
        m_bNewsHover = 1;
        break;
    case kMailLeft:
        m_bMailHover = 0;
        m_bMailLeft = 1;
        SetTimer(kTimerMailLeave, kMailLeaveMs);
        break;
    case kMailOver:
        m_bMailLeft = 0;
        m_bMailHover = 1;
        break;
    default:
        break;
    }
}

void PopupPresenter::OnTimer(int id)
{
    switch (id) {
    case kTimerNewsIdle:
        if (!m_bNewsHover && !m_bNewsLeft && m_newsDlg->isVisible() && m_newsDlg->m_bAutoHideArmed) {
            m_newsDlg->m_bAutoHideArmed = 0;
            m_newsDlg->SlideToEdge();
        }
        break;
    case kTimerCheckMail:
        if (!m_bMailLeft && !m_bMailHover && m_newMailDlg->isVisible() && m_newMailDlg->m_bFreshPage) {
            m_newMailDlg->m_bFreshPage = 0;
            m_newMailDlg->SlideToEdge();
        }
        break;
    case kTimerMailLeave:
        if (m_bMailLeft) {
            m_newMailDlg->SlideToEdge();
            m_bMailLeft = 0;
        }
        break;
    case kTimerNewsLeave:
        if (m_bNewsLeft) {
            m_newsDlg->SlideToEdge();
            m_bNewsLeft = 0;
        }
        break;
    case kTimerRemind:
        for (PopBaseDlg* popup : std::initializer_list<PopBaseDlg*>{m_upgradeDlg.get(), m_remindDlg.get()}) {
            if (popup->isVisible() && popup->m_bAutoHideArmed) {
                popup->m_bAutoHideArmed = 0;
                popup->SlideToEdge();
            }
        }
        break;
    default:
        break;
    }
    // A timer with nothing left to retract stops: everything that arms a
    // popup again starts its timer again (a page turned by hand is
    // retracted when the pointer leaves), and an idle notifier wakes for
    // nothing.
    if (!RetractPending(id))
        KillTimer(id);
}

bool PopupPresenter::RetractPending(int id) const
{
    switch (id) {
    case kTimerNewsIdle:
        return m_newsDlg->isVisible() && m_newsDlg->m_bAutoHideArmed;
    case kTimerCheckMail:
        return m_newMailDlg->isVisible() && m_newMailDlg->m_bFreshPage;
    case kTimerMailLeave:
        return m_bMailLeft != 0;
    case kTimerNewsLeave:
        return m_bNewsLeft != 0;
    case kTimerRemind:
        return (m_upgradeDlg->isVisible() && m_upgradeDlg->m_bAutoHideArmed) ||
               (m_remindDlg->isVisible() && m_remindDlg->m_bAutoHideArmed);
    default:
        return true;
    }
}

LResult PopupPresenter::OnMessage(unsigned msg, WParam wParam, LParam lParam)
{
    switch (msg) {
    case WM_POPUPHOVER:
        OnPopupHover(wParam);
        return 0;
    case WM_OPENMAILBOX: {
        // The popup names the mail it shows (its number in the batch), or
        // none: that mail's account opens its mailbox at it, signed in.
        if (!m_session.IsLoggedIn())
            return 0;
        const std::vector<MailSummary>& mails = m_newMailDlg->m_mails;
        const auto number = static_cast<size_t>(wParam);
        if (number >= 1 && number <= mails.size())
            m_session.OpenMail(mails[number - 1]);
        else
            m_session.OpenMailbox({}, 1);
        return 0;
    }
    case WM_INSTALLUPGRADE:
        m_session.InstallUpgrade();
        return 0;
    case WM_SMSCLOSED:
        DestroySmsWindow();
        m_remindDlg->hide();
        return 0;
    case WM_SMSRESULT:
        ShowReminder("Norvane发送短信提醒", SmsResultText(static_cast<int>(wParam)));
        return 0;
    default:
        return MessageWindow::OnMessage(msg, wParam, lParam);
    }
}

}  // namespace norvane
