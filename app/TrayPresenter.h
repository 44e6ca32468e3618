#pragma once
// The session in the desktop's tray: the icon (grey signed out or offline,
// coloured while the session runs), its tool tip (account, version, the
// mails announced since the mailbox was last opened, the last check) and
// the session menu on a right click. A click signed out brings the login
// window; a double click signed in opens the mailbox.

#include "app/SessionPresenter.h"
#include "platform/MessageWindow.h"

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

namespace norvane {

class SessionController;
class SessionMenu;
class TrayIcon;

class TrayPresenter : public MessageWindow, public SessionPresenter {
    Q_OBJECT

public:
    struct Host {
        std::function<void()> showLogin;    // the login window to the front
        std::function<void()> secondStart;  // a second start of the program
    };

    TrayPresenter(SessionController& session, SessionMenu& menu, Host host, QObject* parent = nullptr);
    ~TrayPresenter() override;

    TrayIcon* Tray() const { return m_tray.get(); }
    const QString& Tip() const { return m_strTip; }
    bool IsColoured() const { return m_bColoured; }
    bool IsMarked() const { return m_bMarked; }

    void OnStatusChanged(const SessionStatus& status) override;
    void OnEnded() override;

    static QString TipFor(const SessionStatus& status);

protected:
    LResult OnMessage(unsigned msg, WParam wParam, LParam lParam) override;

private:
    LResult OnTrayNotify(LParam mouse);
    void ShowLogin();

    SessionController& m_session;
    SessionMenu& m_menu;
    Host m_host;
    std::unique_ptr<TrayIcon> m_tray;
    QString m_strTip;
    bool m_bColoured = false;
    bool m_bMarked = false;  // some account has unopened new mail
};

}  // namespace norvane
