/*
 * Builds the transparent text controls of the popups and reads and sets their texts. Each control
 * carries its id and its creation rectangle as dynamic properties, which ControlId and ControlRect
 * read back later. Single-line texts draw themselves cut to width with "…", while text boxes get a
 * fixed line height each time their text is set.
 */
#include "ui/PopupControls.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVariant>

#include <algorithm>

namespace norvane {

namespace {
// Dynamic property holding the id given at creation; ControlId reads it back.
const char kIdProperty[] = "norvaneControlId";
// Dynamic property holding the creation rectangle; only static texts set it.
const char kRectProperty[] = "norvaneControlRect";

// No focus and transparency for the mouse, so clicks, hovering and dragging reach the popup
// beneath; the widget is shown at once.
void Prepare(QWidget* w, int id, const QRect& rect, const QFont& font)
{
    w->setProperty(kIdProperty, id);
    w->setObjectName(QStringLiteral("ctl%1").arg(id));
    w->setGeometry(rect);
    w->setFont(font);
    w->setFocusPolicy(Qt::NoFocus);
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    w->show();
}
// A single-line static text that ends in "…" where it is cut for width.
class FittedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Only the drawn text is cut; text() keeps the whole string.
    void paintEvent(QPaintEvent*) override
    {
        QRect r = contentsRect();
        // Whatever lies beyond the parent's edge is not seen either.
        if (const QWidget* parent = parentWidget())
            r.setRight(std::min(r.right(), parent->width() - 1 - x()));
        QPainter painter(this);
        style()->drawItemText(&painter, r, static_cast<int>(alignment()), palette(), isEnabled(),
                              FitToWidth(text(), fontMetrics(), r.width()), foregroundRole());
    }
};

}  // namespace

QString FitToWidth(const QString& text, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // A negative width is treated as 0 before eliding.
    return metrics.elidedText(text, Qt::ElideRight, std::max(width, 0));
}

QLabel* CreateStaticText(QWidget* parent, int id, const QRect& rect, const QString& text, const QFont& font,
                         const QColor& color, bool wordWrap)
{
    // A wrapping text uses a plain label, so only single-line texts are cut with "…".
    QLabel* label = wordWrap ? new QLabel(parent) : new FittedLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(wordWrap);
    label->setMargin(0);
    label->setIndent(0);
    label->setAutoFillBackground(false);
    QPalette pal = label->palette();
    // Black unless told otherwise: the skin is light whatever the desktop theme.
    pal.setColor(QPalette::WindowText, color.isValid() ? color : QColor(Qt::black));
    label->setPalette(pal);
    label->setText(text);
    Prepare(label, id, rect, font);
    // Stored before any resize below, so the clickable rectangle stays the one from the layout.
    label->setProperty(kRectProperty, rect);
    if (!wordWrap) {
        const int lineHeight = QFontMetrics(font).height();
        if (lineHeight > rect.height())
            label->resize(rect.width(), lineHeight);
    }
    return label;
}

QTextEdit* CreateTextBox(QWidget* parent, int id, const QRect& rect, const QFont& font)
{
    auto* box = new QTextEdit(parent);
    box->setAcceptRichText(false);
    box->setReadOnly(true);
    box->setTextInteractionFlags(Qt::NoTextInteraction);
    box->setFrameShape(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setLineWrapMode(QTextEdit::WidgetWidth);
    box->setAutoFillBackground(false);
    box->viewport()->setAutoFillBackground(false);
    QPalette pal = box->palette();
    // A transparent base and window let the skin show through the box.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    pal.setColor(QPalette::Text, Qt::black);
    box->setPalette(pal);
    // A margin of 1 pixel around the text inside the box.
    box->document()->setDocumentMargin(1);
    Prepare(box, id, rect, font);
    // The document's default font is set as well, so the laid-out text, and with it the height
    // SetBodyText measures, uses the popup's font.
    box->document()->setDefaultFont(font);
    return box;
}

void SetControlText(QWidget* control, const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    else if (auto* box = qobject_cast<QTextEdit*>(control)) {
        box->setPlainText(text);
        // The CJK family's natural leading is far larger than the classic
        // 12-pixel font's; a fixed line keeps the boxes' line counts, so a
        // preview fills its box instead of being sliced at the bottom.
        QTextBlockFormat format;
        // Line height is the real pixel size plus 2: a 12-pixel font gives 14-pixel lines.
        format.setLineHeight(QFontInfo(box->font()).pixelSize() + 2, QTextBlockFormat::FixedHeight);
        QTextCursor cursor(box->document());
        cursor.select(QTextCursor::Document);
        // Applied to every block, since the whole document is selected.
        cursor.mergeBlockFormat(format);
    }
}

QString ControlText(const QWidget* control)
{
    if (auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    if (auto* box = qobject_cast<const QTextEdit*>(control))
        return box->toPlainText();
    // An empty string for null and for any other kind of widget.
    return {};
}

int ControlId(const QWidget* control)
{
    if (!control)
        return -1;
    const QVariant v = control->property(kIdProperty);
    // -1 for null and for widgets created without an id.
    return v.isValid() ? v.toInt() : -1;
}

QRect ControlRect(const QWidget* control)
{
    if (!control)
        return {};
    const QVariant v = control->property(kRectProperty);
    // Falls back to the current geometry when no creation rectangle was stored, as for text boxes.
    return v.isValid() ? v.toRect() : control->geometry();
}

}  // namespace norvane
