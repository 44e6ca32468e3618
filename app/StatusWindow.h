#pragma once
// The session's window where the desktop has no tray (stock GNOME): a small
// skinned window with the account, the time and result of the last check,
// the mails announced since the mailbox was last opened (one row per
// account when there are several), and every command of the tray menu. Closing it hides it; the session goes on, and starting
// the program again brings it back.

#include "app/SessionPresenter.h"
#include "platform/WindowBase.h"

#include <map>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace norvane {

class CTransparentBitmapButton;
class SessionMenu;

class StatusWindow : public WindowBase, public SessionPresenter {
    Q_OBJECT

public:
    explicit StatusWindow(SessionMenu& menu, QWidget* parent = nullptr);
    ~StatusWindow() override;

    // Shows the window in front (a second start, a sign-in).
    void BringToFront();
    // The button of a menu command (ID_* of AppMessages.h), or of 设置 for 0.
    QPushButton* CommandButton(int command) const;
    QString AccountText() const;
    QString LastCheckText() const;
    QString AnnouncedText() const;

    void OnStatusChanged(const SessionStatus& status) override;
    void OnSignedIn(const std::string&) override { BringToFront(); }
    // The window stays while another account is signed in.
    void OnSignedOut(const std::string&) override;
    void OnEnded() override { hide(); }

protected:
    void OnLButtonDown(const QPoint& pos) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    static constexpr int kRowHeight = 22;
    // Rows of every account when there are several (none: the three lines
    // of the one account).
    void ShowAccountRows(const std::vector<const AccountStatus*>& accounts);

    SessionMenu& m_menu;
    std::vector<QLabel*> m_accountRows;
    int m_nExtraHeight = 0;
    bool m_bSignedIn = false;
    QLabel* m_lblAccount = nullptr;
    QLabel* m_lblCheck = nullptr;
    QLabel* m_lblAnnounced = nullptr;
    std::map<int, QPushButton*> m_buttons;
    CTransparentBitmapButton* m_btnMin = nullptr;
    CTransparentBitmapButton* m_btnClose = nullptr;
};

}  // namespace norvane
