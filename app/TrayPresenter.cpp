/*
 * Keeps a tray icon and its tool tip in step with the session status, and turns tray mouse
 * notifications into session actions. The notifications arrive as WM_TRAYNOTIFY messages to this
 * message window. The coloured and marked flags and the tip text are cached, so OnStatusChanged
 * touches the tray only when one of them changes. TipFor depends only on the status it is given.
 * The icon is deleted in OnEnded and again in the destructor.
 */
#include "app/TrayPresenter.h"

#include "app/AppMessages.h"
#include "app/SessionController.h"
#include "app/SessionMenu.h"
#include "app/SessionRules.h"
#include "platform/Screen.h"
#include "platform/Skin.h"
#include "platform/TrayIcon.h"

#include <QMenu>
#include <QPainter>

#include <algorithm>

namespace norvane {

namespace {

QIcon IconFor(bool coloured, bool marked)
{
    QIcon icon = LoadSkinIcon(coloured ? kTrayIconColourPath : kTrayIconGreyPath);
    if (!marked)
        return icon;
    // Unopened new mail: a red dot in the icon's corner, at every size the
    // tray may ask for.
    QIcon withDot;
    // The dot's diameter is 42% of the width. At 16 pixels, d≈6.72, the dot starts at x≈8.78 and
    // the pen is 1; at 48 pixels, d≈20.16 and the pen is 2.52.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = icon.pixmap(size, size);
        if (pixmap.isNull())
            continue;
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal d = pixmap.width() * 0.42;
        painter.setPen(QPen(Qt::white, std::max<qreal>(1.0, d / 8)));
        painter.setBrush(QColor(0xE0, 0x2B, 0x2B));
        painter.drawEllipse(QRectF(pixmap.width() - d - 0.5, 0.5, d, d));
        painter.end();
        withDot.addPixmap(pixmap);
    }
    // If no size gives a pixmap, for example because the skin icon did not load, the plain icon is
    // returned.
    return withDot.isNull() ? icon : withDot;
}

}  // namespace

TrayPresenter::TrayPresenter(SessionController& session, SessionMenu& menu, Host host, QObject* parent)
    : MessageWindow(parent), m_session(session), m_menu(menu), m_host(std::move(host))
{
    setObjectName("trayPresenter");
    m_strTip = TipFor(session.Status());
    m_bColoured = session.Status().coloured;
    m_bMarked = session.Status().announced > 0;
    m_tray = std::make_unique<TrayIcon>(Handle(), WM_TRAYNOTIFY, kTrayIconId);
    m_tray->Add(IconFor(m_bColoured, m_bMarked), m_strTip);
}

TrayPresenter::~TrayPresenter()
{
    Shutdown();
    m_tray->Delete();
}

QString TrayPresenter::TipFor(const SessionStatus& status)
{
    size_t signedIn = 0;
    for (const AccountStatus& a : status.accounts)
        signedIn += a.signedIn ? 1 : 0;
    // With fewer than two accounts signed in, the single-account tip is used. The announced and
    // check lines are added only while signed in, so a signed-out tip is TrayTipText's text alone.
    if (signedIn < 2) {
        std::string tip = TrayTipText(status.signedIn, status.account, status.version);
        if (status.signedIn)
            tip += AnnouncedText(status.announced) +
                   LastCheckText(status.lastCheckTime, status.lastCheck == CheckState::Failed);
        return QString::fromUtf8(tip);
    }
    // Every account: its name, its unopened mail and its last check.
    std::string tip = "NorvanePC客户端\r\n当前版本: " + status.version + "\r\n";
    for (const AccountStatus& a : status.accounts) {
        if (!a.signedIn)
            continue;
        tip += TrayAccountLine(a.account) + AnnouncedText(a.announced) + LastCheckText(a.lastCheckTime, a.lastCheck == CheckState::Failed);
    }
    return QString::fromUtf8(tip);
}

void TrayPresenter::OnStatusChanged(const SessionStatus& status)
{
    // Announced mail marks the icon only while signed in.
    const bool marked = status.signedIn && status.announced > 0;
    if (status.coloured != m_bColoured || marked != m_bMarked) {
        m_bColoured = status.coloured;
        m_bMarked = marked;
        m_tray->ModifyIcon(IconFor(m_bColoured, m_bMarked));
    }
    const QString tip = TipFor(status);
    if (tip != m_strTip) {
        m_strTip = tip;
        m_tray->ModifyTip(m_strTip);
    }
}

void TrayPresenter::OnEnded()
{
    m_tray->Delete();
    Shutdown();
}

void TrayPresenter::ShowLogin()
{
    m_tray->Add(IconFor(m_bColoured, m_bMarked), m_strTip);  // restores a lost icon
    if (m_host.showLogin)
        m_host.showLogin();
}

LResult TrayPresenter::OnTrayNotify(LParam mouse)
{
    // IsLoggedIn's value is compared with zero, so any nonzero result counts as signed in.
    const bool signedIn = m_session.IsLoggedIn() != 0;
    switch (mouse) {
    case kWmLButtonDown:
        if (!signedIn)
            ShowLogin();
        break;
    case kWmLButtonDblClk:
        if (!signedIn)
            ShowLogin();
        else if (m_session.MailboxKind() != kKindOther || m_session.Status().accounts.size() > 1)
            m_session.OpenMailbox({}, 1);
        break;
    case kWmRButtonUp:
        if (signedIn)
            m_menu.Menu()->popup(CursorPos());
        break;
    // A second start is reported through the same notification value as the mouse codes.
    case SECOND_INSTANCE_NOTICE:
        if (m_host.secondStart)
            m_host.secondStart();
        break;
    default:
        break;
    }
    return 0;
}

LResult TrayPresenter::OnMessage(unsigned msg, WParam wParam, LParam lParam)
{
    // Notifications for any other icon id return 1 without being handled.
    if (msg == WM_TRAYNOTIFY)
        return wParam == kTrayIconId ? OnTrayNotify(lParam) : 1;
    return MessageWindow::OnMessage(msg, wParam, lParam);
}

}  // namespace norvane
