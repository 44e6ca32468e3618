#pragma once
// The Uninstaller's message boxes, answerable from tests.

#include <functional>

#include <QMessageBox>
#include <QString>

class QWidget;

namespace norvane::uninstaller {

// Sees a box instead of the user and gives its answer.
using MessageBoxHook =
    std::function<QMessageBox::StandardButton(const QString& title, const QString& text, QMessageBox::Icon icon)>;

// Installs a hook for every following box; an empty hook shows boxes again.
void SetMessageBoxHook(MessageBoxHook hook);

// A modal box with one OK button; returns the button chosen.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& text, const QString& title,
                                           QMessageBox::Icon icon);

}  // namespace norvane::uninstaller
