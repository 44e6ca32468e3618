#pragma once
// Desktop notifications: org.freedesktop.Notifications on the session bus,
// through QtDBus. One notification at a time is kept: each Show replaces
// the previous one (its id goes out as replaces_id), so announcements do not
// pile up in the desktop's list. A click on the notification's body (the
// "default" action) is reported as DefaultActionInvoked.

#include <QObject>
#include <QString>

namespace norvane {

class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    explicit DesktopNotifications(QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Shows (or replaces) the notification; `body` is plain text (escaped
    // for servers that read markup). Asynchronous; false when no session
    // bus is reachable.
    bool Show(const QString& summary, const QString& body);
    // Withdraws the shown notification, if any.
    void Close();

    // The id the server gave the shown notification; 0 before any.
    quint32 CurrentId() const { return m_id; }

signals:
    void DefaultActionInvoked();

private slots:
    void OnActionInvoked(quint32 id, const QString& action);
    void OnClosed(quint32 id, quint32 reason);

private:
    void Connect();

    quint32 m_id = 0;
    bool m_bConnected = false;
    bool m_bMarkup = false;  // the server reads the body as markup
};

}  // namespace norvane
