#include "app/TrayPresenter.h"

#include "app/AppMessages.h"
#include "app/SessionController.h"
#include "app/SessionMenu.h"
#include "app/SessionRules.h"
#include "platform/Screen.h"
#include "platform/Skin.h"
#include "platform/TrayIcon.h"

#include <QMenu>

namespace norvane {

namespace {

QIcon IconFor(bool coloured)
{
    return LoadSkinIcon(coloured ? kTrayIconColourPath : kTrayIconGreyPath);
}

}  // namespace

TrayPresenter::TrayPresenter(SessionController& session, SessionMenu& menu, Host host, QObject* parent)
    : MessageWindow(parent), m_session(session), m_menu(menu), m_host(std::move(host))
{
    setObjectName("trayPresenter");
    m_strTip = TipFor(session.Status());
    m_bColoured = session.Status().coloured;
    m_tray = std::make_unique<TrayIcon>(Handle(), WM_TRAYNOTIFY, kTrayIconId);
    m_tray->Add(IconFor(m_bColoured), m_strTip);
}

TrayPresenter::~TrayPresenter()
{
    Shutdown();
    m_tray->Delete();
}

QString TrayPresenter::TipFor(const SessionStatus& status)
{
    std::string tip = TrayTipText(status.signedIn, status.account, status.version);
    if (status.signedIn)
        tip += AnnouncedText(status.announced) +
               LastCheckText(status.lastCheckTime, status.lastCheck == CheckState::Failed);
    return QString::fromUtf8(tip);
}

void TrayPresenter::OnStatusChanged(const SessionStatus& status)
{
    if (status.coloured != m_bColoured) {
        m_bColoured = status.coloured;
        m_tray->ModifyIcon(IconFor(m_bColoured));
    }
    const QString tip = TipFor(status);
    if (tip != m_strTip) {
        m_strTip = tip;
        m_tray->ModifyTip(m_strTip);
    }
}

void TrayPresenter::OnEnded()
{
    m_tray->Delete();
    Shutdown();
}

void TrayPresenter::ShowLogin()
{
    m_tray->Add(IconFor(m_bColoured), m_strTip);  // restores a lost icon
    if (m_host.showLogin)
        m_host.showLogin();
}

LResult TrayPresenter::OnTrayNotify(LParam mouse)
{
    const bool signedIn = m_session.IsLoggedIn() != 0;
    switch (mouse) {
    case kWmLButtonDown:
        if (!signedIn)
            ShowLogin();
        break;
    case kWmLButtonDblClk:
        if (!signedIn)
            ShowLogin();
        else if (m_session.MailboxKind() != kKindOther)
            m_session.OpenMailbox(m_session.MailboxKind(), 1);
        break;
    case kWmRButtonUp:
        if (signedIn)
            m_menu.Menu()->popup(CursorPos());
        break;
    case SECOND_INSTANCE_NOTICE:
        if (m_host.secondStart)
            m_host.secondStart();
        break;
    default:
        break;
    }
    return 0;
}

LResult TrayPresenter::OnMessage(unsigned msg, WParam wParam, LParam lParam)
{
    if (msg == WM_TRAYNOTIFY)
        return wParam == kTrayIconId ? OnTrayNotify(lParam) : 1;
    return MessageWindow::OnMessage(msg, wParam, lParam);
}

}  // namespace norvane
