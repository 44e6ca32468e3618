#pragma once
// Keyboard and screen-reader access for the skinned windows, whose image
// buttons and text links are drawn by us rather than by the style.
//
//   InstallAccessibility  screen readers see an image button as a button
//                         and a keyboard link (below) as a link, both with
//                         a press action. Every image button installs it;
//                         more calls do nothing.
//   MakeKeyboardLink      a static text that acts on a click becomes
//                         reachable with Tab, acts on Enter and Space, gets
//                         a name for screen readers and shows a focus frame
//                         once it is reached from the keyboard. The mouse
//                         keeps reaching it as before.
//   SetDialogKeys         what Enter and Esc do in a window when none of its
//                         controls takes the key itself.
//   SetTabOrder           the Tab order of the given controls, in turn.
//   DrawFocusFrame        the focus frame of the skinned controls: a dotted
//                         dark line on a light one, seen on any skin.
//
// A focus frame appears only for focus that came from the keyboard (Tab,
// Shift+Tab, a shortcut) or once a key is pressed on the control, so a
// mouse user sees the windows exactly as before.

#include <QString>

#include <functional>
#include <initializer_list>

class QLabel;
class QPainter;
class QRect;
class QWidget;

namespace norvane {

void InstallAccessibility();

void MakeKeyboardLink(QLabel* label, const QString& name, std::function<void()> activate);

// Empty functions leave that key alone.
void SetDialogKeys(QWidget* window, std::function<void()> onEnter, std::function<void()> onEscape);

void SetTabOrder(std::initializer_list<QWidget*> controls);

void DrawFocusFrame(QPainter& painter, const QRect& rect);

// Focus reasons that show the focus frame.
bool IsKeyboardFocusReason(int reason);

}  // namespace norvane
