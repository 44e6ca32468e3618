#pragma once
// The controls the corner popups draw over their skin: static texts and
// read-only text boxes, both transparent over the background and both
// letting the mouse through to the popup, which drags, reports hovering
// and sorts clicks by rectangle itself. Texts are always plain text: mail
// subjects and news titles come from outside and are never read as markup.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QFontMetrics;
class QLabel;
class QTextEdit;
class QWidget;

namespace norvane {

// A rectangle given by its edges as the layouts list them (right and
// bottom exclusive).
inline QRect EdgeRect(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

// A static text, top-left aligned; `color` invalid means black. A
// single-line text is given at least the height of its font's line, so that
// descenders and underlines are not cut off, and is drawn cut to the width
// it has with a closing "…" (FitToWidth) rather than a sliced glyph; its
// text() stays whole. ControlRect keeps `rect`.
QLabel* CreateStaticText(QWidget* parent, int id, const QRect& rect, const QString& text, const QFont& font,
                         const QColor& color = QColor(), bool wordWrap = false);

// `text` when it fits into `width` pixels of `metrics`' font, otherwise its
// longest start that fits with "…" after it.
QString FitToWidth(const QString& text, const QFontMetrics& metrics, int width);

// A multi-line read-only text box without frame or scroll bars.
QTextEdit* CreateTextBox(QWidget* parent, int id, const QRect& rect, const QFont& font);

// Sets the text of a static text or a text box.
void SetControlText(QWidget* control, const QString& text);
// The text of a static text or a text box; "" for anything else.
QString ControlText(const QWidget* control);

// The control id given at creation (-1 when none).
int ControlId(const QWidget* control);

// Where the clicks of a static text count: the rectangle it was created
// with. For other controls their geometry.
QRect ControlRect(const QWidget* control);

}  // namespace norvane
