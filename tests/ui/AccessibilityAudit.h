#pragma once
// A window as a screen reader and a keyboard user meet it: the controls
// found in its accessibility tree, the controls Tab reaches, and an audit
// that lists every control a user can act on but cannot reach, or that a
// screen reader could not name. Header-only: the notifier's and the
// Uninstaller's tests share it.

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <QString>
#include <QTest>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <string>
#include <vector>

namespace norvane::test {

// Roles that carry meaning; a control with another one is announced as a
// blank area.
inline bool IsMeaningfulControlRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::Link:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Slider:
        return true;
    default:
        return false;
    }
}

inline std::string Describe(QWidget* w)
{
    const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                   : w->objectName();
    return name.toStdString();
}

inline QString RoleName(QAccessible::Role role)
{
    return QString::number(static_cast<int>(role), 16);
}

// The widgets behind every node of `window`'s accessibility tree.
inline QSet<QObject*> AccessibleTree(QWidget* window)
{
    QSet<QObject*> seen;
    std::vector<QAccessibleInterface*> todo{QAccessible::queryAccessibleInterface(window)};
    while (!todo.empty()) {
        QAccessibleInterface* node = todo.back();
        todo.pop_back();
        if (!node || !node->isValid() || seen.contains(node->object()))
            continue;
        seen.insert(node->object());
        for (int i = 0; i < node->childCount(); ++i)
            todo.push_back(node->child(i));
    }
    return seen;
}

// What Tab reaches in `window`, pressing it as a user does (through the
// window), until the focus comes back round.
inline std::vector<QWidget*> TabCycle(QWidget* window, int maxPresses = 40)
{
    std::vector<QWidget*> cycle;
    for (int i = 0; i < maxPresses; ++i) {
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        QWidget* focus = window->focusWidget();
        if (!focus)
            break;
        if (!cycle.empty() && focus == cycle.front())
            break;
        cycle.push_back(focus);
    }
    return cycle;
}

// The visible controls of `window` a user acts on: buttons (image buttons
// too), boxes that take text, combo boxes, and `links`.
inline std::vector<QWidget*> ActionableControls(QWidget* window, const std::vector<QWidget*>& links = {})
{
    std::vector<QWidget*> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisibleTo(window))
            continue;
        if (qobject_cast<QComboBox*>(w->parentWidget()))
            continue;  // the combo's own edit field: the combo speaks for it
        const auto* textEdit = qobject_cast<QTextEdit*>(w);
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
            qobject_cast<QPlainTextEdit*>(w) || (textEdit && !textEdit->isReadOnly()) ||
            w->inherits("norvane::CTransparentBitmapButton"))
            out.push_back(w);
    }
    for (QWidget* link : links)
        if (link && link->isVisibleTo(window))
            out.push_back(link);
    return out;
}

// Everything wrong with `window` for a keyboard or screen-reader user, one
// line each: a control a user acts on that is missing from the tree, has
// no meaningful role or no name, or that Tab does not reach; and any node
// of the tree that takes the focus without a name or role.
inline std::vector<std::string> AuditWindow(QWidget* window, const std::vector<QWidget*>& links = {})
{
    std::vector<std::string> problems;
    const QSet<QObject*> tree = AccessibleTree(window);
    const std::vector<QWidget*> tabbed = TabCycle(window);
    for (QWidget* w : ActionableControls(window, links)) {
        const std::string what = Describe(w);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        if (!iface || !tree.contains(w)) {
            problems.push_back(what + ": not in the accessibility tree");
            continue;
        }
        if (!IsMeaningfulControlRole(iface->role()))
            problems.push_back(what + ": role 0x" + RoleName(iface->role()).toStdString());
        if (iface->text(QAccessible::Name).trimmed().isEmpty())
            problems.push_back(what + ": no name");
        QWidget* focusTaker = w;  // an editable combo box hands its focus to its edit field
        while (focusTaker->focusProxy())
            focusTaker = focusTaker->focusProxy();
        if (std::find(tabbed.begin(), tabbed.end(), focusTaker) == tabbed.end())
            problems.push_back(what + ": not reached with Tab");
    }
    for (QObject* o : tree) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w == window)
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        const QAccessible::State state = iface->state();
        if (!state.focusable || state.invisible || !w->isVisibleTo(window))
            continue;
        if (iface->text(QAccessible::Name).trimmed().isEmpty() || !IsMeaningfulControlRole(iface->role()))
            problems.push_back(Describe(w) + ": takes the focus, role 0x" + RoleName(iface->role()).toStdString() +
                               ", name \"" + iface->text(QAccessible::Name).toStdString() + "\"");
    }
    return problems;
}

inline std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += "\n  " + l;
    return out;
}

}  // namespace norvane::test
