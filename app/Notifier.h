#pragma once
// The running notifier put together: the session controller and the ways
// it is presented — the login window, the corner popups, desktop
// notifications, and the tray icon or, where the desktop has no tray, the
// status window. It follows whether a tray exists and moves the session
// between the tray and the status window as one comes or goes, and routes
// the menu's commands.

#include "support/Settings.h"

#include <QObject>

#include <memory>

namespace norvane {

class CNorvaneClientDlg;
class DesktopNotifier;
class PopupPresenter;
class SessionController;
class SessionMenu;
class StatusWindow;
class TrayPresenter;
class TrayWatch;

class Notifier : public QObject {
    Q_OBJECT

public:
    explicit Notifier(const Settings& settings, QObject* parent = nullptr);
    ~Notifier() override;

    // Creates the windows, starts the session (its auto-login) and picks
    // the tray or the status window. Call once.
    void Init();
    // Shows the login window unless the start signed in by itself into a
    // tray.
    void ShowAtStart();
    // A later start of the program: the login window (signed out), the
    // status window (no tray) or a reminder (tray) comes forward.
    void OnSecondStart();
    // Every command of menus, windows and keys; `account` names the account
    // a command is for (empty: as the command stands for all, or the only).
    void Command(int id, const std::string& account = {});
    // Asks the desktop again whether it has a tray and follows the answer.
    void CheckTray();

    SessionController& Session() const { return *m_session; }
    CNorvaneClientDlg& Login() const { return *m_login; }
    PopupPresenter& Popups() const { return *m_popups; }
    SessionMenu& Menu() const { return *m_menu; }
    DesktopNotifier& Notifications() const { return *m_desktop; }
    // Null while the other one is in use.
    TrayPresenter* Tray() const { return m_tray.get(); }
    StatusWindow* Status() const { return m_status.get(); }

signals:
    // The program ends.
    void ended();

private:
    void UseTray(bool tray);
    void RefreshSettingsMenu();

    Settings m_settings;
    std::unique_ptr<SessionController> m_session;
    std::unique_ptr<PopupPresenter> m_popups;
    std::unique_ptr<SessionMenu> m_menu;
    std::unique_ptr<CNorvaneClientDlg> m_login;
    std::unique_ptr<DesktopNotifier> m_desktop;
    std::unique_ptr<TrayPresenter> m_tray;
    std::unique_ptr<StatusWindow> m_status;
    std::unique_ptr<TrayWatch> m_trayWatch;  // the desktop's signals, no timer
};

}  // namespace norvane
