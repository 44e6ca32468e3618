#include "app/SessionMenu.h"

#include "app/AppMessages.h"
#include "app/SessionRules.h"

#include <QAction>
#include <QMenu>

namespace norvane {

SessionMenu::SessionMenu(CommandHandler onCommand, QObject* parent)
    : QObject(parent), m_onCommand(std::move(onCommand)), m_menu(std::make_unique<QMenu>(QString::fromUtf8("托盘")))
{
    m_menu->setObjectName("trayMenu");
    auto add = [this](QMenu* menu, int command, const char* text) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        a->setData(command);
        connect(a, &QAction::triggered, this, [this, command] { Run(command); });
        return a;
    };
    add(m_menu.get(), ID_OPENMAILBOX, "进入邮箱");
    add(m_menu.get(), ID_CHECKMAIL, "检查新邮件");
    add(m_menu.get(), ID_NEWS, "热点");
    // The free-SMS window has no other way in.
    add(m_menu.get(), ID_SMS, "免费发短信");
    m_settings = m_menu->addMenu(QString::fromUtf8("设置"));
    m_settings->setObjectName("settingsMenu");
    for (auto [command, text] : {std::pair{ID_AUTOLOGIN, "自动登录"}, std::pair{ID_DESKTOPNOTIFY, "桌面通知"},
                                 std::pair{ID_SOUND, "提示音"}, std::pair{ID_AUTOSTART, "开机启动"}})
        add(m_settings, command, text)->setCheckable(true);
    m_menu->addSeparator();
    add(m_menu.get(), ID_LOGOUT, "注销");
    add(m_menu.get(), ID_EXIT, "退出");
}

SessionMenu::~SessionMenu() = default;

QAction* SessionMenu::Action(int command) const
{
    for (QMenu* menu : {m_menu.get(), m_settings})
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && !a->menu() && a->data().toInt() == command)
                return a;
    return nullptr;
}

void SessionMenu::SetChecked(int command, bool checked)
{
    if (QAction* a = Action(command))
        a->setChecked(checked);
}

void SessionMenu::Run(int command) const
{
    if (m_onCommand)
        m_onCommand(command);
}

void SessionMenu::OnStatusChanged(const SessionStatus& status)
{
    Action(ID_LOGOUT)->setText(QString::fromUtf8(LogoutItemText(status.account)));
    Action(ID_OPENMAILBOX)->setEnabled(status.mailboxKind != kKindOther);
    SetChecked(ID_AUTOLOGIN, status.signedIn && status.autoLogin);
}

}  // namespace norvane
