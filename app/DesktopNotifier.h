#pragma once
// New mail in the desktop's notification list: one notification
// "N 封新邮件" (N the mails announced since the mailboxes were last opened)
// with the newest sender and subject (and, when several accounts have new
// mail, one line per account with its count), replaced by the next announcement
// rather than stacked. Its default action opens the mailbox signed in at
// that mail, through the same opener as a click on the popup's subject.
//
// One banner per announcement: where the corner popups fit (windows can be
// placed and a tray is there to come back to) the popup is the banner and
// notifications are off unless the user turns them on with 设置 > 桌面通知;
// elsewhere (native Wayland, no tray) they are on and take the popup's
// place. The user's choice, once made, is kept in the data directory and
// wins over the default.
//
// 设置 > 提示音 (off unless turned on, kept the same way) plays the
// freedesktop sound of arrived mail: through the notification when one goes
// out, otherwise (or when the server plays no sounds) by itself.

#include "app/SessionPresenter.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace norvane {

class DesktopNotifications;
class EventSound;

class DesktopNotifier : public QObject, public SessionPresenter {
    Q_OBJECT

public:
    using MailOpener = std::function<void(const MailSummary&)>;

    explicit DesktopNotifier(MailOpener openMail, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // The user's choice, or the default where none was made.
    bool IsEnabled() const;
    // Remembered for the next start.
    void SetEnabled(bool enabled);
    bool IsSoundEnabled() const { return m_bSound; }
    void SetSoundEnabled(bool enabled);

    // Whether the desktop has a tray now (told by whoever watches it).
    void SetTrayAvailable(bool available) { m_bTray = available; }
    // The corner popups fit: windows land where they are placed and a tray
    // is there.
    bool PopupsFit() const;
    // The last announcement went out here in the popup's place: the popup
    // is not to show it too.
    bool ReplacesPopup() const { return m_bReplacedPopup; }

    static QString SummaryText(int count);
    static QString BodyText(const MailSummary& newest);
    // With new mail in several accounts, a line per account before it.
    static QString BodyText(const std::vector<AccountStatus>& accounts, const MailSummary& newest);

    // Tests: the player of the sound played without a notification.
    EventSound& Sound() const { return *m_sound; }

    void OnStatusChanged(const SessionStatus& status) override;
    void OnNewMail(const std::string& account, const std::vector<MailSummary>& mails) override;
    void OnSignedOut(const std::string& account) override;
    void OnEnded() override;

signals:
    // The notification that took the popup's place was refused: the popup
    // is to show the announcement after all.
    void popupNeeded();

private:
    void OnDefaultAction();
    void OnShowFailed();
    void PlaySound();
    void Clear();

    MailOpener m_openMail;
    DesktopNotifications* m_notifications = nullptr;
    std::unique_ptr<EventSound> m_sound;
    std::optional<bool> m_chosen;  // the user's choice of 桌面通知
    bool m_bSound = false;
    bool m_bTray = false;
    bool m_bReplacedPopup = false;
    bool m_bSoundPending = false;  // the pending notification carries the sound
    int m_nAnnounced = 0;
    int m_nNotified = 0;  // m_nAnnounced at the last announcement handled
    std::optional<MailSummary> m_newest;
    std::vector<AccountStatus> m_accounts;
};

}  // namespace norvane
