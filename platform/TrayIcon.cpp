#include "platform/TrayIcon.h"

namespace norvane {

TrayIcon::TrayIcon(WindowHandle target, unsigned callbackMessage, unsigned id, QObject* parent)
    : QObject(parent), m_target(std::move(target)), m_msg(callbackMessage), m_id(id)
{
}

TrayIcon::~TrayIcon()
{
    Delete();
}

bool TrayIcon::Add(const QIcon& icon, const QString& tip)
{
    if (m_bAdded)
        return false;
    m_icon = icon;
    m_tip = tip.left(kMaxTipLength);
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(this);
        connect(m_tray, &QSystemTrayIcon::activated, this, &TrayIcon::OnActivated);
    }
    m_tray->setIcon(m_icon);
    m_tray->setToolTip(m_tip);
    m_tray->show();
    m_bAdded = true;
    return true;
}

bool TrayIcon::Modify(const QIcon& icon, const QString& tip)
{
    if (!m_bAdded)
        return false;
    ModifyIcon(icon);
    ModifyTip(tip);
    return true;
}

bool TrayIcon::ModifyIcon(const QIcon& icon)
{
    if (!m_bAdded)
        return false;
    m_icon = icon;
    m_tray->setIcon(m_icon);
    return true;
}

bool TrayIcon::ModifyTip(const QString& tip)
{
    if (!m_bAdded)
        return false;
    m_tip = tip.left(kMaxTipLength);
    m_tray->setToolTip(m_tip);
    return true;
}

bool TrayIcon::Delete()
{
    if (!m_bAdded)
        return false;
    m_tray->hide();
    m_bAdded = false;
    return true;
}

LParam TrayIcon::MouseCodeFor(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger: return kWmLButtonDown;
    case QSystemTrayIcon::DoubleClick: return kWmLButtonDblClk;
    case QSystemTrayIcon::Context: return kWmRButtonUp;
    default: return 0;
    }
}

namespace {
std::optional<bool>& TrayOverride()
{
    static std::optional<bool> value;
    return value;
}
}  // namespace

bool TrayIcon::IsSystemTrayAvailable()
{
    if (TrayOverride())
        return *TrayOverride();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::SetSystemTrayOverride(std::optional<bool> available)
{
    TrayOverride() = available;
}

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    LParam code = MouseCodeFor(reason);
    if (code)
        Activate(code);
}

void TrayIcon::Activate(LParam mouseCode)
{
    if (m_bAdded)
        m_target.SendMessage(m_msg, m_id, mouseCode);
}

}  // namespace norvane
