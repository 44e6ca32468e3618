#include "ui/KeyboardAccess.h"

#include "ui/TransparentBitmapButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QPointer>

#include <mutex>
#include <utility>

namespace norvane {

namespace {

const char kLinkProperty[] = "norvaneKeyboardLink";

bool IsActivationKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
}

// An image button or a keyboard link as screen readers see it: its role,
// its name (the visible text when no name was given) and a press action
// that goes the keyboard's way, so it does exactly what Enter does.
class PressableAccessible : public QAccessibleWidget {
public:
    PressableAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    QString text(QAccessible::Text t) const override
    {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.trimmed().isEmpty()) {
            if (const auto* label = qobject_cast<const QLabel*>(widget()))
                s = label->text().trimmed();
            else if (const auto* button = qobject_cast<const CTransparentBitmapButton*>(widget()))
                s = button->Caption().trimmed();
            // A link without text yet (a popup before its first page) is
            // named by what it does.
            if (s.isEmpty())
                s = widget()->accessibleDescription();
        }
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (!widget()->isEnabled())
            return;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(widget(), &press);
    }
};

QAccessibleInterface* AccessibleFactory(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String(CTransparentBitmapButton::staticMetaObject.className()))
        return new PressableAccessible(widget, QAccessible::Button);
    if (className == QLatin1String("QLabel") && widget->property(kLinkProperty).toBool())
        return new PressableAccessible(widget, QAccessible::Link);
    return nullptr;
}

// Enter and Space act, keyboard focus shows the frame. The label paints
// itself first; the frame goes over it in the same paint.
class KeyboardLink : public QObject {
public:
    KeyboardLink(QLabel* label, std::function<void()> activate)
        : QObject(label), m_label(label), m_activate(std::move(activate))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched != m_label)
            return false;
        switch (e->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(e);
            ShowFrame(true);
            if (!IsActivationKey(key->key()) || key->modifiers() & ~Qt::KeypadModifier)
                return false;
            key->accept();
            if (!key->isAutoRepeat() && m_activate)
                m_activate();
            return true;
        }
        case QEvent::FocusIn:
            ShowFrame(IsKeyboardFocusReason(static_cast<QFocusEvent*>(e)->reason()));
            return false;
        case QEvent::FocusOut:
            ShowFrame(false);
            return false;
        case QEvent::Paint: {
            if (!m_bFrame || !m_label->hasFocus())
                return false;
            static_cast<QObject*>(m_label)->event(e);
            QPainter painter(m_label);
            DrawFocusFrame(painter, m_label->rect());
            return true;
        }
        default:
            return false;
        }
    }

private:
    void ShowFrame(bool show)
    {
        if (m_bFrame == show)
            return;
        m_bFrame = show;
        m_label->update();
    }

    QLabel* m_label;
    std::function<void()> m_activate;
    bool m_bFrame = false;
};

class DialogKeys : public QObject {
public:
    DialogKeys(QWidget* window, std::function<void()> onEnter, std::function<void()> onEscape)
        : QObject(window), m_window(window), m_onEnter(std::move(onEnter)), m_onEscape(std::move(onEscape))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched != m_window || e->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        const std::function<void()>* action = nullptr;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            action = &m_onEnter;
        else if (key->key() == Qt::Key_Escape)
            action = &m_onEscape;
        if (!action || !*action)
            return false;
        key->accept();
        if (!key->isAutoRepeat())
            (*action)();
        return true;
    }

private:
    QWidget* m_window;
    std::function<void()> m_onEnter;
    std::function<void()> m_onEscape;
};

}  // namespace

void InstallAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(AccessibleFactory); });
}

void MakeKeyboardLink(QLabel* label, const QString& name, std::function<void()> activate)
{
    if (!label)
        return;
    InstallAccessibility();
    label->setProperty(kLinkProperty, true);
    // Setting the text has already made a plain text's interface: drop it,
    // so that the next query makes the link's.
    if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(label))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
    label->setAccessibleName(name);
    label->setFocusPolicy(Qt::TabFocus);
    label->installEventFilter(new KeyboardLink(label, std::move(activate)));
}

void SetDialogKeys(QWidget* window, std::function<void()> onEnter, std::function<void()> onEscape)
{
    if (!window)
        return;
    window->installEventFilter(new DialogKeys(window, std::move(onEnter), std::move(onEscape)));
}

void SetTabOrder(std::initializer_list<QWidget*> controls)
{
    QWidget* window = nullptr;
    for (QWidget* w : controls)
        if (w && !window)
            window = w->window();
    if (!window)
        return;
    // Qt 6.4 leaves the order as it was when a control is followed in the
    // chain by widgets that take no focus (the texts of a skinned window).
    // Those take Tab focus while the order is set, and none afterwards.
    QList<QWidget*> unfocused;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() == window && w->focusPolicy() == Qt::NoFocus && !w->focusProxy()) {
            unfocused.append(w);
            w->setFocusPolicy(Qt::TabFocus);
        }
    }
    QWidget* previous = nullptr;
    for (QWidget* w : controls) {
        if (!w)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
    for (QWidget* w : unfocused)
        w->setFocusPolicy(Qt::NoFocus);
}

void DrawFocusFrame(QPainter& painter, const QRect& rect)
{
    const QRect r = rect.adjusted(0, 0, -1, -1);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255), 1));
    painter.drawRect(r);
    painter.setPen(QPen(QColor(0, 0, 0), 1, Qt::DotLine));
    painter.drawRect(r);
    painter.restore();
}

bool IsKeyboardFocusReason(int reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

}  // namespace norvane
