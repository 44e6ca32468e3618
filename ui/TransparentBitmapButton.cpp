#include "ui/TransparentBitmapButton.h"

#include "ui/PngUtil.h"

#include <QMouseEvent>
#include <QPainter>

namespace norvane {

namespace {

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
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // Nothing is filled behind the images: the parent's background shows
    // through every transparent pixel.
    setAutoFillBackground(false);
    if (rect.isValid())
        setGeometry(rect);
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
    resize(m_pImgNormal->size());
    if (!hover.isEmpty())
        m_pImgHover = LoadButtonImage(hover);
    if (!disabled.isEmpty())
        m_pImgDisabled = LoadButtonImage(disabled);
    if (m_nState == kStateHover && !m_pImgHover)
        m_nState = kStateNormal;
    update();
    return true;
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
    if (image)
        DrawImage(painter, *image, 0, 0);
    if (!m_strCaption.isEmpty()) {
        painter.setFont(m_hCaptionFont);
        painter.setPen(m_crCaption);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_strCaption);
    }
}

void CTransparentBitmapButton::mouseMoveEvent(QMouseEvent* e)
{
    e->accept();
    if (m_nState == kStateDisabled)
        return;
    const bool inside = rect().contains(e->position().toPoint());
    if (m_nState != kStatePressed && m_nState != kStateHover && m_pImgHover && inside)
        SetState(kStateHover);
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
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    e->accept();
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
    if (!rect().contains(e->position().toPoint()))
        return;  // released off the button: no click
    // Delivered after this handler, like a posted command; dropped if the
    // button is gone by then.
    QMetaObject::invokeMethod(this, [this] { emit clicked(m_nId); }, Qt::QueuedConnection);
}

void CTransparentBitmapButton::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::EnabledChange)
        SetState(isEnabled() ? kStateNormal : kStateDisabled);
    QWidget::changeEvent(e);
}

}  // namespace norvane
