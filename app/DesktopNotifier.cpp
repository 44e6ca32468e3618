#include "app/DesktopNotifier.h"

#include "platform/DesktopNotifications.h"
#include "platform/EventSound.h"
#include "platform/Screen.h"
#include "platform/Skin.h"
#include "support/DataDir.h"

#include <QImage>
#include <QSettings>

#include <algorithm>

namespace norvane {

namespace {

constexpr char kEnabledKey[] = "notifications/desktop";
constexpr char kSoundKey[] = "notifications/sound";
constexpr char kIconName[] = "norvane";
// The picture sent where the icon is not installed: large enough for any
// server's bubble, small on the bus.
constexpr int kImageSize = 64;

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
    : QObject(parent),
      m_openMail(std::move(openMail)),
      m_notifications(new DesktopNotifications(this)),
      m_sound(std::make_unique<EventSound>())
{
    // Only a stored value is the user's choice; before one, the default
    // follows the desktop.
    const QSettings prefs(PreferencesPath(), QSettings::IniFormat);
    if (prefs.contains(kEnabledKey))
        m_chosen = prefs.value(kEnabledKey).toBool();
    m_bSound = prefs.value(kSoundKey, false).toBool();
    QImage picture = ReadImageFile(ResolveSkinPath(QString::fromLatin1(kAppIconPath)));
    if (!picture.isNull())
        picture = picture.scaled(kImageSize, kImageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_notifications->SetIcon(QString::fromLatin1(kIconName), picture);
    connect(m_notifications, &DesktopNotifications::DefaultActionInvoked, this, &DesktopNotifier::OnDefaultAction);
    connect(m_notifications, &DesktopNotifications::ShowFailed, this, &DesktopNotifier::OnShowFailed);
}

DesktopNotifier::~DesktopNotifier() = default;

bool DesktopNotifier::PopupsFit() const
{
    return m_bTray && CurrentWindowCapabilities().canPositionWindows;
}

bool DesktopNotifier::IsEnabled() const
{
    return m_chosen.value_or(!PopupsFit());
}

void DesktopNotifier::SetEnabled(bool enabled)
{
    m_chosen = enabled;
    QSettings prefs(PreferencesPath(), QSettings::IniFormat);
    prefs.setValue(kEnabledKey, enabled);
    prefs.sync();
    if (!enabled)
        m_notifications->Close();
}

void DesktopNotifier::SetSoundEnabled(bool enabled)
{
    m_bSound = enabled;
    QSettings prefs(PreferencesPath(), QSettings::IniFormat);
    prefs.setValue(kSoundKey, enabled);
    prefs.sync();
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

QString DesktopNotifier::BodyText(const std::vector<AccountStatus>& accounts, const MailSummary& newest)
{
    std::vector<const AccountStatus*> fresh;
    for (const AccountStatus& a : accounts)
        if (a.signedIn && a.announced > 0)
            fresh.push_back(&a);
    if (fresh.size() < 2)
        return BodyText(newest);
    // One line per account with new mail; the newest mail's sender and
    // subject after them.
    QString body;
    for (const AccountStatus* a : fresh)
        body += U(a->account) + QString::fromUtf8(": %1 封\n").arg(a->announced);
    return body + BodyText(newest);
}

void DesktopNotifier::OnStatusChanged(const SessionStatus& status)
{
    m_nAnnounced = status.announced;
    m_accounts = status.accounts;
    // The mailbox was opened: what the notification counts has been seen.
    if (status.announced == 0) {
        m_nNotified = 0;
        if (m_newest) {
            m_newest.reset();
            m_notifications->Close();
        }
    }
}

void DesktopNotifier::OnNewMail(const std::string&, const std::vector<MailSummary>& mails)
{
    // Only mail not announced before: a check the user asks for shows the
    // popup again, but the notification list gets nothing it has, and no
    // sound plays for it.
    m_bReplacedPopup = false;
    m_bSoundPending = false;
    if (mails.empty() || m_nAnnounced <= m_nNotified)
        return;
    m_nNotified = m_nAnnounced;
    m_newest = mails.front();
    if (IsEnabled() && m_notifications->Show(SummaryText(m_nAnnounced), BodyText(m_accounts, *m_newest), m_bSound)) {
        m_bReplacedPopup = !PopupsFit();
        // A server that plays no sounds ignores the hint.
        if (m_bSound && !m_notifications->ServerPlaysSounds())
            PlaySound();
        else
            m_bSoundPending = m_bSound;
        return;
    }
    if (m_bSound)
        PlaySound();
}

void DesktopNotifier::OnShowFailed()
{
    if (m_bSoundPending) {
        m_bSoundPending = false;
        PlaySound();
    }
    if (m_bReplacedPopup) {
        m_bReplacedPopup = false;
        emit popupNeeded();
    }
}

void DesktopNotifier::PlaySound()
{
    m_sound->Play(DesktopNotifications::kNewMailSound, "新邮件");
}

void DesktopNotifier::OnSignedOut(const std::string&)
{
    // Another account's mail may still be counted: the notification stays
    // for it, without the mail of the account that left.
    if (m_nAnnounced > 0 && m_newest) {
        m_nNotified = std::min(m_nNotified, m_nAnnounced);
        return;
    }
    Clear();
}

void DesktopNotifier::Clear()
{
    m_newest.reset();
    m_bReplacedPopup = false;
    m_bSoundPending = false;
    m_nNotified = 0;
    m_notifications->Close();
}

void DesktopNotifier::OnEnded()
{
    Clear();
}

void DesktopNotifier::OnDefaultAction()
{
    if (m_newest && m_openMail)
        m_openMail(*m_newest);
}

}  // namespace norvane
