/*
 * Shows the Uninstaller's one-button message boxes. When a hook is installed, it receives the
 * title, text and icon instead, and its answer is returned.
 */
#include "uninstaller/MessageBox.h"

#include <utility>

#include <QAbstractButton>

namespace norvane::uninstaller {

namespace {
// One hook for the whole process, created empty on first use.
MessageBoxHook& Hook()
{
    static MessageBoxHook hook;
    return hook;
}
}  // namespace

void SetMessageBoxHook(MessageBoxHook hook)
{
    Hook() = std::move(hook);
}

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& text, const QString& title,
                                           QMessageBox::Icon icon)
{
    if (Hook())
        return Hook()(title, text, icon);
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace norvane::uninstaller
