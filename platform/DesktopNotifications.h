#pragma once
// Desktop notifications: org.freedesktop.Notifications on the session bus,
// through QtDBus. One notification at a time is kept: each Show replaces
// the previous one (its id goes out as replaces_id), so announcements do not
// pile up in the desktop's list. A click on the notification's body (the
// "default" action) is reported as DefaultActionInvoked.
//
// Each notification carries the category "email.arrived" and the program's
// icon: by its theme name where the icon is installed in the hicolor theme,
// otherwise the picture itself (the "image-data" hint), so that no server
// shows a broken image for a name it cannot find.

#include <QImage>
#include <QObject>
#include <QString>

namespace norvane {

class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    // The freedesktop sound of arrived mail.
    static constexpr char kNewMailSound[] = "message-new-email";

    explicit DesktopNotifications(QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // The icon of every notification: `themeName` when the desktop's icon
    // theme has it (ThemeHasIcon), otherwise `image`.
    void SetIcon(const QString& themeName, const QImage& image);
    // Shows (or replaces) the notification; `body` is plain text (escaped
    // for servers that read markup); `sound` asks the server to play
    // kNewMailSound with it. Asynchronous; false when no session bus is
    // reachable. A server that answers with an error is reported by
    // ShowFailed.
    bool Show(const QString& summary, const QString& body, bool sound = false);
    // Withdraws the shown notification, if any.
    void Close();

    // The id the server gave the shown notification; 0 before any.
    quint32 CurrentId() const { return m_id; }
    // The server said it plays sounds (the "sound" capability).
    bool ServerPlaysSounds() const { return m_bSound; }

    // Whether an icon `name` is installed in the hicolor theme where
    // desktops look for it: $XDG_DATA_HOME/icons and each of
    // $XDG_DATA_DIRS/icons.
    static bool ThemeHasIcon(const QString& name);

signals:
    void DefaultActionInvoked();
    // A notification was not shown: the server refused it, or none answers.
    void ShowFailed();

private slots:
    void OnActionInvoked(quint32 id, const QString& action);
    void OnClosed(quint32 id, quint32 reason);

private:
    void Connect();

    quint32 m_id = 0;
    bool m_bConnected = false;
    bool m_bMarkup = false;  // the server reads the body as markup
    bool m_bSound = false;   // the server plays sound hints
    QString m_iconName;
    QImage m_image;  // RGBA8888, straight alpha
};

}  // namespace norvane
