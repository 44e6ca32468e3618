#pragma once
// The menu of a signed-in session: 进入邮箱, 检查新邮件, 热点, 免费发短信,
// 设置 (自动登录, 桌面通知, 提示音, 开机启动), 注销, 退出. The tray icon opens it
// on a right click; the status window offers the same commands. Every
// item hands its command id to one handler.

#include "app/SessionPresenter.h"

#include <QObject>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace norvane {

class SessionMenu : public QObject, public SessionPresenter {
    Q_OBJECT

public:
    using CommandHandler = std::function<void(int)>;

    explicit SessionMenu(CommandHandler onCommand, QObject* parent = nullptr);
    ~SessionMenu() override;

    QMenu* Menu() const { return m_menu.get(); }
    QMenu* SettingsMenu() const { return m_settings; }
    // The item of `command`, also inside 设置; null when none.
    QAction* Action(int command) const;
    // Checks or unchecks a checkable item.
    void SetChecked(int command, bool checked);
    void Run(int command) const;

    void OnStatusChanged(const SessionStatus& status) override;

private:
    CommandHandler m_onCommand;
    std::unique_ptr<QMenu> m_menu;
    QMenu* m_settings = nullptr;
};

}  // namespace norvane
