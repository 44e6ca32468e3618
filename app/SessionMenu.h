#pragma once
// The menu of a signed-in session: 进入邮箱, 检查新邮件, 热点, 免费发短信,
// 设置 (自动登录, 桌面通知, 提示音, 开机启动), 添加账户, 注销, 退出. The tray icon
// opens it on a right click; the status window offers the same commands.
// Every item hands its command id to one handler, with the account it is
// for. With several accounts, 进入邮箱, 检查新邮件 and 注销 (and 免费发短信 with
// several Kelvo accounts) open a list of the accounts; 检查新邮件 and 注销
// also offer all of them at once (an empty account).

#include "app/SessionPresenter.h"

#include <QObject>

#include <QList>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace norvane {

class SessionMenu : public QObject, public SessionPresenter {
    Q_OBJECT

public:
    using CommandHandler = std::function<void(int command, const std::string& account)>;

    explicit SessionMenu(CommandHandler onCommand, QObject* parent = nullptr);
    ~SessionMenu() override;

    QMenu* Menu() const { return m_menu.get(); }
    QMenu* SettingsMenu() const { return m_settings; }
    // The item of `command`, also inside 设置; null when none. With several
    // accounts it opens the list of SubActions.
    QAction* Action(int command) const;
    // The items of the account list under `command`: one per account (its
    // name in the action's "account" property), and the one for all (empty).
    QList<QAction*> SubActions(int command) const;
    // Checks or unchecks a checkable item.
    void SetChecked(int command, bool checked);
    void Run(int command, const std::string& account = {}) const;

    void OnStatusChanged(const SessionStatus& status) override;

private:
    // Gives `command`'s item a list of `accounts` (none: the item acts by
    // itself); `allText` adds an item for all of them.
    void SetAccountList(int command, const std::vector<std::string>& accounts, const char* allText,
                        const std::function<QString(const std::string&)>& text);

    CommandHandler m_onCommand;
    std::unique_ptr<QMenu> m_menu;
    QMenu* m_settings = nullptr;
};

}  // namespace norvane
