#include "app/Notifier.h"

#include "app/AppMessages.h"
#include "app/DesktopNotifier.h"
#include "app/NorvaneClientDlg.h"
#include "app/PopupPresenter.h"
#include "app/SessionController.h"
#include "app/SessionMenu.h"
#include "app/StatusWindow.h"
#include "app/TrayPresenter.h"
#include "platform/Autostart.h"
#include "platform/TrayIcon.h"
#include "support/Log.h"

#include <QMenu>

namespace norvane {

Notifier::Notifier(const Settings& settings, QObject* parent) : QObject(parent), m_settings(settings)
{
    m_session = std::make_unique<SessionController>(m_settings);
    connect(m_session.get(), &SessionController::ended, this, &Notifier::ended);
}

Notifier::~Notifier()
{
    m_trayWatch.reset();
    // The controller waits for its workers first; presenters it may still
    // tell meanwhile stay alive until it is gone.
    m_session->Shutdown();
    m_session.reset();
    m_tray.reset();
    m_status.reset();
    m_desktop.reset();
    m_login.reset();
    m_menu.reset();
    m_popups.reset();
}

void Notifier::Init()
{
    m_popups = std::make_unique<PopupPresenter>(m_settings, *m_session);
    m_menu = std::make_unique<SessionMenu>([this](int id, const std::string& account) { Command(id, account); });
    m_login = std::make_unique<CNorvaneClientDlg>(m_settings, *m_session);
    PopupPresenter* popups = m_popups.get();
    m_desktop = std::make_unique<DesktopNotifier>([popups](const MailSummary& mail) { popups->OpenMail(mail); });
    DesktopNotifier* desktop = m_desktop.get();
    m_popups->SetPopupReplaced([desktop] { return desktop->ReplacesPopup(); });
    connect(desktop, &DesktopNotifier::popupNeeded, popups, &PopupPresenter::ShowNewMail);

    m_session->AddPresenter(m_login.get());
    // The notification goes out (or not) before the popup decides whether
    // it is needed too.
    m_session->AddPresenter(m_desktop.get());
    m_session->AddPresenter(m_popups.get());
    m_session->AddPresenter(m_menu.get());
    RefreshSettingsMenu();
    connect(m_menu->Menu(), &QMenu::aboutToShow, this, &Notifier::RefreshSettingsMenu);
    connect(m_menu->SettingsMenu(), &QMenu::aboutToShow, this, &Notifier::RefreshSettingsMenu);

    m_login->OnInitDialog();
    m_session->Start();
    m_trayWatch = std::make_unique<TrayWatch>();
    UseTray(TrayIcon::IsSystemTrayAvailable());
    connect(m_trayWatch.get(), &TrayWatch::availabilityChanged, this, &Notifier::CheckTray);
}

void Notifier::ShowAtStart()
{
    // A start that signs in by itself shows only the tray icon; without a
    // tray the login window shows the sign-in (and its failure).
    if (m_session->StartupAutoLogin() && m_tray)
        return;
    if (m_session->IsLoggedIn())
        return;
    m_login->ShowLoginWindow();
}

void Notifier::OnSecondStart()
{
    if (m_session->IsEnded())
        return;
    if (!m_session->IsLoggedIn())
        m_login->ShowLoginWindow();  // what the second start's foreground request does
    else if (m_status)
        m_status->BringToFront();
    else
        m_popups->ShowReminder("快捷方式点击提醒", "噢，您已经登录了，要切换账号请注销后重新登录");
}

void Notifier::CheckTray()
{
    if (m_session->IsEnded())
        return;
    const bool available = TrayIcon::IsSystemTrayAvailable();
    if (available != (m_tray != nullptr))
        UseTray(available);
}

void Notifier::UseTray(bool tray)
{
    m_desktop->SetTrayAvailable(tray);
    RefreshSettingsMenu();
    if (tray) {
        if (m_status) {
            m_session->RemovePresenter(m_status.get());
            m_status->hide();
            m_status.reset();
        }
        WriteLog("the session is shown in the tray");
        TrayPresenter::Host host{[this] { m_login->ShowLoginWindow(); }, [this] { OnSecondStart(); }};
        m_tray = std::make_unique<TrayPresenter>(*m_session, *m_menu, std::move(host));
        m_session->AddPresenter(m_tray.get());
        return;
    }
    if (m_tray) {
        m_session->RemovePresenter(m_tray.get());
        m_tray.reset();
    }
    WriteLog("no tray: the session is shown in the status window");
    m_status = std::make_unique<StatusWindow>(*m_menu);
    m_session->AddPresenter(m_status.get());
    if (m_session->IsLoggedIn())
        m_status->BringToFront();
}

void Notifier::RefreshSettingsMenu()
{
    m_menu->SetChecked(ID_DESKTOPNOTIFY, m_desktop->IsEnabled());
    m_menu->SetChecked(ID_SOUND, m_desktop->IsSoundEnabled());
    m_menu->SetChecked(ID_AUTOSTART, IsAutostartEnabled());
}

void Notifier::Command(int id, const std::string& account)
{
    switch (id) {
    case ID_ADDACCOUNT:
        m_login->ShowAddAccount();
        return;
    case ID_DESKTOPNOTIFY:
        m_desktop->SetEnabled(!m_desktop->IsEnabled());
        break;
    case ID_SOUND:
        m_desktop->SetSoundEnabled(!m_desktop->IsSoundEnabled());
        break;
    case ID_AUTOSTART:
        // Started at login the way it was started now.
        if (IsAutostartEnabled() ? !DisableAutostart() : !EnableAutostart(CurrentAutostartCommand()))
            m_popups->ShowReminder("开机启动提醒", "  无法更改开机启动设置");
        break;
    default:
        // A command for one account goes to the session; the others pass
        // the login window, as its own keys do.
        if (!account.empty())
            m_session->OnCommand(id, account);
        else
            m_login->OnCommand(id);
        return;
    }
    RefreshSettingsMenu();
}

}  // namespace norvane
