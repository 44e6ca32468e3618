#pragma once
// New mail in the desktop's notification list: one notification
// "N 封新邮件" (N the mails announced since the mailbox was last opened)
// with the newest sender and subject, replaced by the next announcement
// rather than stacked. Its default action opens the mailbox signed in at
// that mail, through the same opener as a click on the popup's subject.
// The user turns it off and on with 设置 > 桌面通知; the choice is kept in
// the data directory, and it is on until turned off. Where the popups
// cannot be placed (native Wayland) every announcement goes out regardless.

#include "app/SessionPresenter.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace norvane {

class DesktopNotifications;

class DesktopNotifier : public QObject, public SessionPresenter {
    Q_OBJECT

public:
    using MailOpener = std::function<void(const MailSummary&)>;

    explicit DesktopNotifier(MailOpener openMail, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    bool IsEnabled() const { return m_bEnabled; }
    // Remembered for the next start.
    void SetEnabled(bool enabled);

    static QString SummaryText(int count);
    static QString BodyText(const MailSummary& newest);

    void OnStatusChanged(const SessionStatus& status) override;
    void OnNewMail(const std::vector<MailSummary>& mails) override;
    void OnSignedOut() override;
    void OnEnded() override;

private:
    void OnDefaultAction();

    MailOpener m_openMail;
    DesktopNotifications* m_notifications = nullptr;
    bool m_bEnabled = true;
    int m_nAnnounced = 0;
    int m_nNotified = 0;  // m_nAnnounced at the last notification
    std::optional<MailSummary> m_newest;
};

}  // namespace norvane
