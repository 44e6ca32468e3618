/*
 * Builds the tray menu once and keeps it in step with the session. Every item carries its command
 * id in its data and calls Run, which hands the command and an account (empty for the item itself
 * or for the "all" entry) to the single handler given at construction. OnStatusChanged rebuilds
 * only what changed: item texts, enabled and checked states, and the per-account submenus that
 * SetAccountList attaches to or removes from an item. Action finds items by command id in the top
 * menu and in 设置.
 */
#include "app/SessionMenu.h"

#include "app/AppMessages.h"
#include "app/SessionRules.h"

#include <QAction>
#include <QMenu>
#include <QVariant>

namespace norvane {

SessionMenu::SessionMenu(CommandHandler onCommand, QObject* parent)
    : QObject(parent), m_onCommand(std::move(onCommand)), m_menu(std::make_unique<QMenu>(QString::fromUtf8("托盘")))
{
    m_menu->setObjectName("trayMenu");
    // Stores the command in the action's data, which is how Action finds the item later.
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
    // The 设置 entries are checkable; SetChecked sets their state from outside.
    for (auto [command, text] : {std::pair{ID_AUTOLOGIN, "自动登录"}, std::pair{ID_DESKTOPNOTIFY, "桌面通知"},
                                 std::pair{ID_SOUND, "提示音"}, std::pair{ID_AUTOSTART, "开机启动"}})
        add(m_settings, command, text)->setCheckable(true);
    m_menu->addSeparator();
    add(m_menu.get(), ID_ADDACCOUNT, "添加账户");
    add(m_menu.get(), ID_LOGOUT, "注销");
    add(m_menu.get(), ID_EXIT, "退出");
}

SessionMenu::~SessionMenu() = default;

QAction* SessionMenu::Action(int command) const
{
    // The action that opens 设置 is skipped: its data is never set, so it would read as command 0.
    for (QMenu* menu : {m_menu.get(), m_settings})
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->menu() != m_settings && a->data().toInt() == command)
                return a;
    return nullptr;
}

QList<QAction*> SessionMenu::SubActions(int command) const
{
    QAction* item = Action(command);
    return item && item->menu() ? item->menu()->actions() : QList<QAction*>{};
}

void SessionMenu::SetAccountList(int command, const std::vector<std::string>& accounts, const char* allText,
                                 const std::function<QString(const std::string&)>& text)
{
    QAction* item = Action(command);
    if (!item)
        return;
    // Only actions with a non-empty "account" property are collected, so the separator and the
    // "all" entry never count.
    std::vector<std::string> shown;
    if (QMenu* old = item->menu())
        for (QAction* a : old->actions())
            if (!a->property("account").toString().isEmpty())
                shown.push_back(a->property("account").toString().toStdString());
    // With no accounts or a single one, the item acts by itself again; the old list is freed
    // through deleteLater.
    if (accounts.size() < 2) {
        if (QMenu* old = item->menu()) {
            item->setMenu(nullptr);
            old->deleteLater();
        }
        return;
    }
    // An unchanged account list leaves the existing actions as they are. Only the account names
    // are compared, not the labels.
    if (shown == accounts && item->menu())
        return;
    QMenu* list = item->menu();
    if (!list) {
        // Parented to the main menu, so it is destroyed along with it.
        list = new QMenu(m_menu.get());
        item->setMenu(list);
    }
    list->clear();
    // The account is captured by value, so the action keeps its own copy after `accounts` is gone.
    auto addItem = [this, list, command](const QString& label, const std::string& account) {
        QAction* a = list->addAction(label);
        a->setData(command);
        a->setProperty("account", QString::fromStdString(account));
        connect(a, &QAction::triggered, this, [this, command, account] { Run(command, account); });
    };
    for (const std::string& account : accounts)
        addItem(text(account), account);
    if (allText) {
        list->addSeparator();
        addItem(QString::fromUtf8(allText), std::string());
    }
}

void SessionMenu::SetChecked(int command, bool checked)
{
    if (QAction* a = Action(command))
        a->setChecked(checked);
}

void SessionMenu::Run(int command, const std::string& account) const
{
    if (m_onCommand)
        m_onCommand(command, account);
}

void SessionMenu::OnStatusChanged(const SessionStatus& status)
{
    std::vector<std::string> accounts, webmail, kelvo;
    // Accounts that are still signing in get no menu entries.
    for (const AccountStatus& a : status.accounts) {
        if (!a.signedIn)
            continue;
        accounts.push_back(a.account);
        if (a.mailboxKind != kKindOther)
            webmail.push_back(a.account);
        if (a.mailboxKind == kKindKelvo)
            kelvo.push_back(a.account);
    }
    // Cuts the name to at most 64 bytes, on a character boundary.
    const auto name = [](const std::string& account) { return QString::fromUtf8(CutUtf8(account, 64)); };
    const bool several = accounts.size() > 1;
    Action(ID_LOGOUT)->setText(QString::fromUtf8(several ? std::string("注销") : LogoutItemText(status.account)));
    SetAccountList(ID_LOGOUT, accounts, "全部注销",
                   [](const std::string& account) { return QString::fromUtf8(LogoutItemText(account)); });
    // Only the accounts whose web mailbox can be opened signed in.
    SetAccountList(ID_OPENMAILBOX, several ? webmail : std::vector<std::string>{}, nullptr, name);
    // With one account the single 进入邮箱 item is enabled unless the first account's kind is
    // kKindOther.
    Action(ID_OPENMAILBOX)->setEnabled(several ? !webmail.empty() : status.mailboxKind != kKindOther);
    SetAccountList(ID_CHECKMAIL, accounts, "全部账户", name);
    SetAccountList(ID_SMS, kelvo, nullptr, name);
    SetChecked(ID_AUTOLOGIN, status.signedIn && status.autoLogin);
}

}  // namespace norvane
