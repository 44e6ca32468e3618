/*
 * Implements the window base. Messages and timers go through a MessagePort, which calls back into
 * the virtual OnMessage and OnTimer; everything else works on the QWidget directly. The clip
 * region lives in m_region and is applied as the mask, except while an animation runs: then each
 * frame sets its own mask, and the end restores m_region. m_bInAnimation marks shows and hides
 * made by the animation itself, so setVisible can tell them from explicit ones, which stop a
 * running animation first.
 */
#include "platform/WindowBase.h"

#include "platform/Screen.h"

#include <QEnterEvent>
#include <QHideEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QTimerEvent>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace norvane {

// The lambdas route the port's callbacks through the virtual handlers, so overrides in subclasses
// receive messages and ticks.
WindowBase::WindowBase(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags),
      m_port(
          this, this, [this](unsigned msg, WParam w, LParam l) { return OnMessage(msg, w, l); },
          [this](int id) { OnTimer(id); })
{
    // Mouse tracking delivers moves with no button held, which OnHitTest and OnMouseMove rely on.
    setMouseTracking(true);
}

WindowBase::~WindowBase()
{
    // Delivery stops first, so no message handler runs while the window is torn down. The
    // animation is then stopped without hiding; this only restores opacity and mask.
    Shutdown();
    StopAnimation(false);
}

// ---------------------------------------------------------------- messages

WindowHandle WindowBase::Handle() const
{
    return m_port.Handle();
}

LResult WindowBase::SendMessage(unsigned msg, WParam wParam, LParam lParam, bool* delivered) const
{
    return Handle().SendMessage(msg, wParam, lParam, delivered);
}

bool WindowBase::PostMessage(unsigned msg, WParam wParam, LParam lParam) const
{
    return Handle().PostMessage(msg, wParam, lParam);
}

void WindowBase::Shutdown()
{
    m_port.Shutdown();
}

LResult WindowBase::OnMessage(unsigned, WParam, LParam)
{
    return 0;
}

bool WindowBase::event(QEvent* e)
{
    // The port sees each event first and claims the ones it delivers; all others go to QWidget.
    return m_port.HandleEvent(e) || QWidget::event(e);
}

// ------------------------------------------------------------------ timers

void WindowBase::SetTimer(int id, int periodMs)
{
    m_port.SetTimer(id, periodMs);
}

bool WindowBase::KillTimer(int id)
{
    return m_port.KillTimer(id);
}

bool WindowBase::IsTimerActive(int id) const
{
    return m_port.IsTimerActive(id);
}

int WindowBase::TimerPeriod(int id) const
{
    return m_port.TimerPeriod(id);
}

void WindowBase::OnTimer(int)
{
}

void WindowBase::timerEvent(QTimerEvent* e)
{
    if (!m_port.HandleTimerEvent(e))
        QWidget::timerEvent(e);
}

// ------------------------------------------------------------------ region

void WindowBase::SetRoundRectRegion(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
{
    const int w = right - left;
    const int h = bottom - top;
    if (w <= 0 || h <= 0) {
        ClearRegion();
        return;
    }
    // Each radius is capped at half the side, so an ellipse larger than the window gives a curve
    // across the full side instead of overlapping itself.
    const double a = std::min(ellipseWidth, w) / 2.0;
    const double b = std::min(ellipseHeight, h) / 2.0;
    QRegion region;
    if (a <= 0 || b <= 0) {
        region = QRegion(left, top, w, h);
    } else {
        // Rows inside the corner ellipses are cut; the rest is one rectangle.
        const int cornerRows = static_cast<int>(std::ceil(b));
        // inset gives the pixels cut from each side of a corner row, measured at the row's centre;
        // the 1e-9 keeps an exact integer from rounding up a pixel. Example: w = h = 10 with a 4 x
        // 4 ellipse gives a = b = 2 and two corner rows. Row 0 has dy 0.75, dx about 1.32 and cut
        // 1; row 1 has dy 0.25, dx about 1.94 and cut 1. Rows 0, 1, 8 and 9 lose one pixel on each
        // side, and rows 2 to 7 form the middle rectangle.
        auto inset = [&](int row) {
            double yc = row + 0.5;
            if (yc >= b)
                return 0;
            double dy = (b - yc) / b;
            double dx = a * std::sqrt(std::max(0.0, 1.0 - dy * dy));
            return static_cast<int>(std::ceil(a - dx - 1e-9));
        };
        for (int row = 0; row < cornerRows && row < h; ++row) {
            int cut = inset(row);
            region += QRect(left + cut, top + row, w - 2 * cut, 1);
            // The mirrored bottom row is added only when it lies below the top corner band. For h
            // = 3 and two corner rows, row 1 is its own mirror and is added once.
            if (h - 1 - row >= cornerRows)
                region += QRect(left + cut, top + h - 1 - row, w - 2 * cut, 1);
        }
        if (h > 2 * cornerRows)
            region += QRect(left, top + cornerRows, w, h - 2 * cornerRows);
    }
    m_region = region;
    // While an animation runs, its frames own the mask; ApplyAnimationEnd applies the stored
    // region afterwards.
    if (!IsAnimating())
        ApplyMask();
}

void WindowBase::ClearRegion()
{
    m_region = QRegion();
    if (!IsAnimating())
        ApplyMask();
}

void WindowBase::ApplyMask()
{
    if (m_region.isEmpty())
        clearMask();
    else
        setMask(m_region);
}

// --------------------------------------------------------------- placement

QRect WindowBase::WindowRect() const
{
    if (isWindow())
        return geometry();
    return QRect(mapToGlobal(QPoint(0, 0)), size());
}

void WindowBase::Place(const QRect& rect, unsigned flags)
{
    QRect current = WindowRect();
    QRect r = current;
    if (!(flags & kPlaceNoMove)) {
        r.moveTopLeft(rect.topLeft());
        // The left bound applies only when moving, and drag steps reach it because they go through
        // Place.
        if (m_leftBound && r.x() <= *m_leftBound)
            r.moveLeft(*m_leftBound);
    }
    if (!(flags & kPlaceNoSize))
        r.setSize(rect.size().expandedTo(QSize(0, 0)));
    // Geometry is set only on a change. A child gets the screen rectangle mapped back into its
    // parent's coordinates.
    if (r != current) {
        if (isWindow())
            setGeometry(r);
        else
            setGeometry(QRect(parentWidget() ? parentWidget()->mapFromGlobal(r.topLeft()) : r.topLeft(), r.size()));
    }

    if (flags & kPlaceTopmost)
        SetTopmost(true);
    else if (flags & kPlaceNotTopmost)
        SetTopmost(false);

    if (flags & kPlaceHide) {
        hide();
        return;
    }
    if (flags & kPlaceShow) {
        // The attribute persists on the widget, so each show sets it to match this call's flags.
        setAttribute(Qt::WA_ShowWithoutActivating, (flags & kPlaceNoActivate) != 0);
        show();
    }
    if (flags & (kPlaceTop | kPlaceTopmost))
        raise();
    // Activation happens whenever kPlaceNoActivate is absent, even without kPlaceShow, but only
    // for a visible top-level window.
    if (!(flags & kPlaceNoActivate) && isVisible() && isWindow()) {
        raise();
        activateWindow();
    }
}

void WindowBase::SetTopmost(bool topmost)
{
    if (m_bTopmost == topmost)
        return;
    m_bTopmost = topmost;
    Qt::WindowFlags f = windowFlags();
    f.setFlag(Qt::WindowStaysOnTopHint, topmost);
    if (QWindow* handle = windowHandle()) {
        // Changing the flags of a created window through QWidget would hide
        // and re-create it; the platform window takes the hint directly.
        overrideWindowFlags(f);
        handle->setFlags(f);
    } else {
        setWindowFlags(f);
    }
}

// --------------------------------------------------------------- animation

bool WindowBase::IsAnimating() const
{
    return m_anim && m_anim->state() == QAbstractAnimation::Running;
}

void WindowBase::FinishAnimation()
{
    StopAnimation(true);
}

bool WindowBase::AnimateWindow(int durationMs, unsigned flags)
{
    // A running animation is finished first, so a pending hide has already hidden the window
    // before the visibility check below.
    StopAnimation(true);
    const bool hiding = (flags & kAwHide) != 0;
    if (hiding != isVisible())
        return false;

    // The record keeps the flags as asked, before the capability stripping below.
    m_lastAnimation = AnimationRecord{durationMs, flags, true};
    if (!CurrentWindowCapabilities().canSetOpacity) {
        // No fade to show: a fade alone ends at once instead of keeping an
        // unchanged window up (or a hidden one "fading in") for its duration.
        flags &= ~static_cast<unsigned>(kAwBlend);
        // Example: kAwBlend | kAwHide without opacity support keeps only kAwHide, so its duration
        // becomes 0 and the window hides at once through ApplyAnimationEnd.
        if (!(flags & kAwSlide))
            durationMs = 0;
    }
    m_animFlags = flags;
    // One animation object runs from 0 to 1 for every call; each frame reads its effects from
    // m_animFlags.
    if (!m_anim) {
        m_anim = new QVariantAnimation(this);
        m_anim->setStartValue(0.0);
        m_anim->setEndValue(1.0);
        connect(m_anim, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { ApplyAnimationFrame(v.toDouble()); });
        connect(m_anim, &QVariantAnimation::finished, this, [this] { ApplyAnimationEnd(); });
    }

    // The show below belongs to the animation, so setVisible must not treat it as an explicit one.
    m_bInAnimation = true;
    if (!hiding) {
        // The first frame is applied before show, so the window appears transparent or clipped
        // instead of in full.
        ApplyAnimationFrame(0.0);
        setAttribute(Qt::WA_ShowWithoutActivating, !(flags & kAwActivate));
        show();
        if (flags & kAwActivate) {
            raise();
            activateWindow();
        }
    }
    m_bInAnimation = false;

    if (durationMs <= 0) {
        ApplyAnimationEnd();
        return true;
    }
    m_anim->setDuration(durationMs);
    m_anim->start();
    return true;
}

void WindowBase::ApplyAnimationFrame(double progress)
{
    const bool hiding = (m_animFlags & kAwHide) != 0;
    const double shown = hiding ? 1.0 - progress : progress;
    if (m_animFlags & kAwBlend)  // never set where the platform has no opacity
        setWindowOpacity(std::clamp(shown, 0.0, 1.0));

    const unsigned dirs = kAwHorPositive | kAwHorNegative | kAwVerPositive | kAwVerNegative | kAwCenter;
    if ((m_animFlags & kAwSlide) && (m_animFlags & dirs)) {
        const int w = width(), h = height();
        // shown is the visible fraction, so hiding runs it backwards. Example: hiding at progress
        // 0.25 gives shown 0.75; for w = 200 with kAwHorNegative, sw = 150 and the strip covers x
        // 50 to 199, anchored at the right edge. At least one pixel is kept each way. Direction
        // flags are tested in the order centre, horizontal negative, horizontal positive, vertical
        // negative, vertical positive, and the first one set wins.
        const int sw = std::max(1, static_cast<int>(w * shown));
        const int sh = std::max(1, static_cast<int>(h * shown));
        QRect visible(0, 0, w, h);
        if (m_animFlags & kAwCenter)
            visible = QRect((w - sw) / 2, (h - sh) / 2, sw, sh);
        else if (m_animFlags & kAwHorNegative)
            visible = QRect(w - sw, 0, sw, h);
        else if (m_animFlags & kAwHorPositive)
            visible = QRect(0, 0, sw, h);
        else if (m_animFlags & kAwVerNegative)
            visible = QRect(0, h - sh, w, sh);
        else if (m_animFlags & kAwVerPositive)
            visible = QRect(0, 0, w, sh);
        // The strip is intersected with the stored region so that rounded corners stay cut; an
        // empty intersection falls back to the strip alone.
        QRegion base = m_region.isEmpty() ? QRegion(rect()) : m_region;
        QRegion clip = base.intersected(visible);
        setMask(clip.isEmpty() ? QRegion(visible) : clip);
    }
}

void WindowBase::ApplyAnimationEnd()
{
    // The hide is marked as the animation's own; opacity and the stored mask are restored after
    // it.
    m_bInAnimation = true;
    if (m_animFlags & kAwHide)
        hide();
    ResetOpacity();
    ApplyMask();
    m_animFlags = 0;
    m_bInAnimation = false;
}

void WindowBase::ResetOpacity()
{
    if (windowOpacity() < 1.0)
        setWindowOpacity(1.0);
}

void WindowBase::StopAnimation(bool applyEnd)
{
    if (!IsAnimating())
        return;
    m_anim->stop();
    if (applyEnd) {
        ApplyAnimationEnd();
    } else {
        m_bInAnimation = true;
        ResetOpacity();
        ApplyMask();
        m_animFlags = 0;
        m_bInAnimation = false;
    }
}

void WindowBase::BringToFrontCentred()
{
    // Only a hidden window is centred on ScreenRect, and a visible one stays where it is.
    // showNormal also restores a minimised window.
    if (!isVisible()) {
        const QRect screen = ScreenRect();
        move(screen.x() + (screen.width() - width()) / 2, screen.y() + (screen.height() - height()) / 2);
    }
    showNormal();
    raise();
    activateWindow();
}

void WindowBase::setVisible(bool visible)
{
    // An explicit show or hide wins over a running animation.
    if (!m_bInAnimation && IsAnimating())
        StopAnimation(false);
    if (!visible)
        m_bPointerInside = false;  // a hidden window gets no leave
    QWidget::setVisible(visible);
}

// ------------------------------------------------------------ mouse, drag

void WindowBase::StartDrag()
{
    // Where windows cannot be positioned, the drag stays inactive, so mouseMoveEvent never calls
    // OnMoving.
    if (!CurrentWindowCapabilities().canPositionWindows) {
        // Our moves would be ignored; the compositor can move the window.
        if (QWindow* handle = windowHandle())
            handle->startSystemMove();
        return;
    }
    m_drag.active = true;
    // Moves are measured from the press point and the start rectangle, so the window keeps its
    // offset under the cursor.
    m_drag.startCursor = m_lastPressGlobal;
    m_drag.startRect = WindowRect();
}

void WindowBase::OnLButtonDown(const QPoint&)
{
}

void WindowBase::OnMouseMove(const QPoint&)
{
}

void WindowBase::OnMouseEnter()
{
}

void WindowBase::OnMouseLeave()
{
}

void WindowBase::OnHitTest(const QPoint&)
{
}

void WindowBase::OnMoving(QRect&, const QPoint&)
{
}

void WindowBase::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        // Recorded before OnLButtonDown, so that a StartDrag inside it sees this press.
        m_lastPressGlobal = e->globalPosition().toPoint();
        OnLButtonDown(e->position().toPoint());
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void WindowBase::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint global = e->globalPosition().toPoint();
    if (m_drag.active) {
        if (e->buttons() & Qt::LeftButton) {
            // Example: with the start rectangle at (100, 100), a press at (150, 120) and the
            // cursor now at (170, 130), proposed moves to (120, 110). Place then applies the left
            // bound and never activates.
            QRect proposed = m_drag.startRect.translated(global - m_drag.startCursor);
            OnMoving(proposed, global);
            Place(proposed, kPlaceNoActivate);
            e->accept();
            return;
        }
        m_drag.active = false;  // the release went elsewhere
    }
    // Without a drag, the move is plain hover: a hit test in screen coordinates, then the handler
    // in client coordinates.
    OnHitTest(global);
    OnMouseMove(e->position().toPoint());
    e->accept();
}

void WindowBase::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && m_drag.active) {
        m_drag.active = false;
        e->accept();
        return;
    }
    QWidget::mouseReleaseEvent(e);
}

void WindowBase::enterEvent(QEnterEvent* e)
{
    m_bPointerInside = true;
    OnHitTest(e->globalPosition().toPoint());
    OnMouseEnter();
    QWidget::enterEvent(e);
}

void WindowBase::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    if (e->spontaneous())
        return;  // minimised or the desktop hid it: it comes back as it was
    // Not inside the hide itself (Qt is still working on the window), and
    // not at once: a window often comes straight back (a popup's next
    // article, the login window after a failed sign-in), and a release of
    // the click that hid it may follow. A window whose own child window is
    // still shown keeps its window for it.
    QTimer::singleShot(kReleaseWindowMs, this, [this] {
        // With this as context, the timer is dropped if the window is destroyed first. A window
        // shown again, or one already released, is left alone.
        if (isVisible() || !testAttribute(Qt::WA_WState_Created))
            return;
        for (const QWidget* child : findChildren<QWidget*>())
            if (child->isWindow() && child->isVisible())
                return;
        // destroy releases the native window and those of its children; showing the window again
        // creates new ones.
        destroy(true, true);
    });
}

void WindowBase::leaveEvent(QEvent* e)
{
    m_bPointerInside = false;
    OnMouseLeave();
    QWidget::leaveEvent(e);
}

}  // namespace norvane
