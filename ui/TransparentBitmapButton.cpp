/*
 * Runs an image button with normal, pressed, hover and disabled pictures over a transparent
 * background. The state field picks the picture painted, and mouse, keyboard, focus and enabled
 * changes move it through SetState, which repaints. A completed click, by mouse release inside the
 * button, Space released or Enter, is emitted as clicked(id) through a queued call. SetImages must
 * succeed before anything is drawn; the caption and focus frame are painted over the image.
 */
#include "ui/TransparentBitmapButton.h"

#include "ui/KeyboardAccess.h"
#include "ui/PngUtil.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace norvane {

namespace {

// Null when the file does not load; otherwise the image is premultiplied before drawing.
std::unique_ptr<QImage> LoadButtonImage(const QString& path)
{
    auto image = std::make_unique<QImage>();
    if (!LoadPng(*image, path))
        return nullptr;
    PremultiplyAlpha(*image);
    return image;
}

}  // namespace

CTransparentBitmapButton::CTransparentBitmapButton(QWidget* parent, int id, const QRect& rect)
    : QWidget(parent), m_nId(id)
{
    InstallAccessibility();
    setMouseTracking(true);
    // Tab reaches it; a click leaves the focus where the user typed.
    setFocusPolicy(Qt::TabFocus);
    // The tooltip shows over popups that were never activated, too.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // Nothing is filled behind the images: the parent's background shows
    // through every transparent pixel.
    setAutoFillBackground(false);
    // An invalid rectangle, such as a default one, leaves the geometry alone; SetImages later
    // sizes the button to its normal image.
    if (rect.isValid())
        setGeometry(rect);
    // Only a button with a parent is shown here.
    if (parent)
        show();
}

CTransparentBitmapButton::~CTransparentBitmapButton() = default;

void CTransparentBitmapButton::DeleteImages()
{
    m_pImgNormal.reset();
    m_pImgPressed.reset();
    m_pImgHover.reset();
    m_pImgDisabled.reset();
}

bool CTransparentBitmapButton::SetImages(const QString& normal, const QString& pressed, const QString& hover,
                                         const QString& disabled)
{
    // The old images go first, so a failed load leaves no stale picture; when the pressed image
    // fails, the normal one stays loaded and the size is unchanged.
    DeleteImages();
    update();
    auto imgNormal = LoadButtonImage(normal);
    if (!imgNormal)
        return false;
    m_pImgNormal = std::move(imgNormal);
    auto imgPressed = LoadButtonImage(pressed);
    if (!imgPressed)
        return false;
    m_pImgPressed = std::move(imgPressed);
    // The button takes the normal image's size; the other images are drawn at the same origin.
    resize(m_pImgNormal->size());
    // Hover and disabled images are optional; an empty path or a failed load leaves them null.
    if (!hover.isEmpty())
        m_pImgHover = LoadButtonImage(hover);
    if (!disabled.isEmpty())
        m_pImgDisabled = LoadButtonImage(disabled);
    // Without a hover image the hover state would paint nothing, so it falls back to normal.
    if (m_nState == kStateHover && !m_pImgHover)
        m_nState = kStateNormal;
    update();
    return true;
}

void CTransparentBitmapButton::SetLabel(const QString& name)
{
    setAccessibleName(name);
    setToolTip(name);
}

void CTransparentBitmapButton::SetCaption(const QString& caption)
{
    m_strCaption = caption;
    update();
}

void CTransparentBitmapButton::SetCaptionFont(const QFont& font)
{
    m_hCaptionFont = font;
    update();
}

void CTransparentBitmapButton::SetCaptionColor(const QColor& color)
{
    m_crCaption = color;
    update();
}

void CTransparentBitmapButton::SetState(int state)
{
    // Setting the same state again causes no repaint.
    if (m_nState == state)
        return;
    m_nState = state;
    // Qt repaints the parent beneath this non-opaque child as well.
    update();
}

void CTransparentBitmapButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QImage* image = nullptr;
    switch (m_nState) {
    case kStateNormal: image = m_pImgNormal.get(); break;
    case kStatePressed: image = m_pImgPressed.get(); break;
    case kStateHover: image = m_pImgHover.get(); break;
    case kStateDisabled: image = m_pImgDisabled.get(); break;
    default: break;
    }
    // A state without an image paints no picture; the caption and focus frame still do.
    if (image)
        DrawImage(painter, *image, 0, 0);
    if (!m_strCaption.isEmpty()) {
        painter.setFont(m_hCaptionFont);
        painter.setPen(m_crCaption);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_strCaption);
    }
    // The frame shows only while the focus came from the keyboard.
    if (m_bFocusFrame && hasFocus())
        DrawFocusFrame(painter, rect());
}

void CTransparentBitmapButton::mouseMoveEvent(QMouseEvent* e)
{
    e->accept();
    if (m_nState == kStateDisabled)
        return;
    const bool inside = rect().contains(e->position().toPoint());
    // Hover is entered only from normal and only when a hover image exists; a pressed button stays
    // pressed while the mouse is inside.
    if (m_nState != kStatePressed && m_nState != kStateHover && m_pImgHover && inside)
        SetState(kStateHover);
    // Moving out resets even a pressed button, so a release outside brings no click.
    if (!inside)
        SetState(kStateNormal);
}

void CTransparentBitmapButton::leaveEvent(QEvent* e)
{
    // The mouse left without a move event outside: the same as moving off.
    if (m_nState == kStateHover)
        SetState(kStateNormal);
    QWidget::leaveEvent(e);
}

void CTransparentBitmapButton::mousePressEvent(QMouseEvent* e)
{
    // Buttons other than the left go to the default handling.
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    e->accept();
    // A disabled button still accepts the press, so it does not pass on to the parent.
    if (m_nState == kStateDisabled)
        return;
    SetState(kStatePressed);
}

void CTransparentBitmapButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    e->accept();
    if (m_nState == kStateDisabled)
        return;
    SetState(kStateNormal);
    // The position is in the button's own coordinates.
    if (!rect().contains(e->position().toPoint()))
        return;  // released off the button: no click
    PostClick();
}

void CTransparentBitmapButton::PostClick()
{
    // Delivered after this handler, like a posted command; dropped if the
    // button is gone by then.
    QMetaObject::invokeMethod(this, [this] { emit clicked(m_nId); }, Qt::QueuedConnection);
}

void CTransparentBitmapButton::keyPressEvent(QKeyEvent* e)
{
    // Any key pressed while focused turns the focus frame on, whatever focus reason came before.
    ShowFocusFrame(true);
    const bool plain = !(e->modifiers() & ~Qt::KeypadModifier);
    // Keys with modifiers other than the keypad's go to the default handling, as does every key
    // while disabled.
    if (m_nState == kStateDisabled || !plain) {
        QWidget::keyPressEvent(e);
        return;
    }
    switch (e->key()) {
    case Qt::Key_Space:
        e->accept();
        // Auto-repeat presses neither press again nor click.
        if (!e->isAutoRepeat()) {
            m_bSpaceDown = true;
            SetState(kStatePressed);
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        e->accept();
        // Enter clicks at once without showing the pressed picture.
        if (!e->isAutoRepeat())
            PostClick();
        return;
    default:
        // Arrows, Esc and the rest belong to the window.
        QWidget::keyPressEvent(e);
    }
}

void CTransparentBitmapButton::keyReleaseEvent(QKeyEvent* e)
{
    // Only a Space press that this button took counts.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && m_bSpaceDown) {
        e->accept();
        m_bSpaceDown = false;
        // The mouse may have taken the button off since.
        if (m_nState == kStatePressed) {
            SetState(kStateNormal);
            PostClick();
        }
        return;
    }
    QWidget::keyReleaseEvent(e);
}

void CTransparentBitmapButton::focusInEvent(QFocusEvent* e)
{
    // Focus gained by Tab or a similar keyboard reason shows the frame; a focus from the mouse or
    // a popup does not.
    ShowFocusFrame(IsKeyboardFocusReason(e->reason()));
    QWidget::focusInEvent(e);
}

void CTransparentBitmapButton::focusOutEvent(QFocusEvent* e)
{
    ShowFocusFrame(false);
    // Space held while the focus went elsewhere is no click.
    if (m_bSpaceDown) {
        m_bSpaceDown = false;
        // A state pressed by a held left mouse button is left alone for the release to settle.
        if (m_nState == kStatePressed && !(QGuiApplication::mouseButtons() & Qt::LeftButton))
            SetState(kStateNormal);
    }
    QWidget::focusOutEvent(e);
}

void CTransparentBitmapButton::ShowFocusFrame(bool show)
{
    if (m_bFocusFrame == show)
        return;
    m_bFocusFrame = show;
    update();
}

void CTransparentBitmapButton::changeEvent(QEvent* e)
{
    // Re-enabling goes to normal even when the mouse is over the button.
    if (e->type() == QEvent::EnabledChange)
        SetState(isEnabled() ? kStateNormal : kStateDisabled);
    QWidget::changeEvent(e);
}

}  // namespace norvane
