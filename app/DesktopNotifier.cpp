#include "app/DesktopNotifier.h"

#include "platform/DesktopNotifications.h"
#include "platform/Screen.h"
#include "support/DataDir.h"

#include <QSettings>

namespace norvane {

namespace {

constexpr char kEnabledKey[] = "notifications/desktop";

QString PreferencesPath()
{
    return QString::fromStdString(GetDataDir()) + "preferences.ini";
}

QString U(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

DesktopNotifier::DesktopNotifier(MailOpener openMail, QObject* parent)
    : QObject(parent), m_openMail(std::move(openMail)), m_notifications(new DesktopNotifications(this))
{
    m_bEnabled = QSettings(PreferencesPath(), QSettings::IniFormat).value(kEnabledKey, true).toBool();
    connect(m_notifications, &DesktopNotifications::DefaultActionInvoked, this, &DesktopNotifier::OnDefaultAction);
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::SetEnabled(bool enabled)
{
    m_bEnabled = enabled;
    QSettings prefs(PreferencesPath(), QSettings::IniFormat);
    prefs.setValue(kEnabledKey, enabled);
    prefs.sync();
    if (!enabled)
        m_notifications->Close();
}

QString DesktopNotifier::SummaryText(int count)
{
    return QString::fromUtf8("%1 封新邮件").arg(count);
}

QString DesktopNotifier::BodyText(const MailSummary& newest)
{
    QString sender = U(newest.frommailname).trimmed();
    if (sender.isEmpty())
        sender = U(newest.frommail).trimmed();
    return sender + "\n" + U(newest.subject);
}

void DesktopNotifier::OnStatusChanged(const SessionStatus& status)
{
    m_nAnnounced = status.announced;
    // The mailbox was opened: what the notification counts has been seen.
    if (status.announced == 0) {
        m_nNotified = 0;
        if (m_newest) {
            m_newest.reset();
            m_notifications->Close();
        }
    }
}

void DesktopNotifier::OnNewMail(const std::vector<MailSummary>& mails)
{
    // Only mail not announced before: a check the user asks for shows the
    // popup again, but the notification list gets nothing it has.
    // Where popups cannot be placed (native Wayland) they open wherever the
    // compositor puts them: the notification list is then always told.
    const bool wanted = m_bEnabled || !CurrentWindowCapabilities().canPositionWindows;
    if (!wanted || mails.empty() || m_nAnnounced <= m_nNotified)
        return;
    m_nNotified = m_nAnnounced;
    m_newest = mails.front();
    m_notifications->Show(SummaryText(m_nAnnounced), BodyText(*m_newest));
}

void DesktopNotifier::OnSignedOut()
{
    m_newest.reset();
    m_nNotified = 0;
    m_notifications->Close();
}

void DesktopNotifier::OnEnded()
{
    OnSignedOut();
}

void DesktopNotifier::OnDefaultAction()
{
    if (m_newest && m_openMail)
        m_openMail(*m_newest);
}

}  // namespace norvane
