/*
 * Implements the popup life cycle with two timers, both dispatched by OnTimer. Timer 2 runs
 * SlideStep, which moves a docked window by m_nWidth / 15 on each tick until m_bSlideDone is set.
 * Timer 1 runs HoverWatch, which starts the slide back into the edge once the cursor has left.
 * SlideToEdge, SlideFromEdge, OnHitTest, OnMoving and these two share the flags m_bDocked,
 * m_bSlideOut, m_bSlideDone and m_bHovering. ShowPopup must succeed before any slide, because it
 * sets m_nWidth; until then a step is 0.
 */
#include "ui/PopBaseDlg.h"

#include "platform/Skin.h"
#include "ui/PngUtil.h"

#include <QKeyEvent>
#include <QPainter>

namespace norvane {

PopBaseDlg::PopBaseDlg(QWidget* parent, WindowBase* owner)
    : WindowBase(parent, kPopupWindowFlags), m_hideBtn(this, kHideButtonId)
{
    m_hideBtn.hide();  // shown by OnInitDialog
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(kPopupWidth, kPopupHeight);
    SetLeftBound(m_rcShown.left());
    // With no explicit owner, a WindowBase parent receives the hover reports; with neither, the
    // handle stays empty.
    SetOwner(owner ? owner : qobject_cast<WindowBase*>(parent));
    m_hideBtn.setObjectName(QStringLiteral("hideButton"));
    m_hideBtn.SetLabel(QStringLiteral("隐藏"));
    // The button's int argument is ignored; any click is the hide command.
    connect(&m_hideBtn, &CTransparentBitmapButton::clicked, this, [this](int) { OnHideButton(); });
}

PopBaseDlg::~PopBaseDlg() = default;

void PopBaseDlg::SetOwner(WindowBase* owner)
{
    m_owner = owner ? owner->Handle() : WindowHandle();
}

bool PopBaseDlg::Create()
{
    // The flag is set before OnInitDialog runs, so an initialisation that returns false is not
    // tried again.
    if (m_bCreated)
        return true;
    m_bCreated = true;
    return OnInitDialog();
}

bool PopBaseDlg::OnInitDialog()
{
    // The sliver SlideStep leaves on screen when docked; it stays 0 until this runs.
    m_nFrameWidth = kSizingFrameWidth;
    setWindowIcon(LoadSkinIcon(QString::fromLatin1(kAppIconPath)));
    m_hideBtn.setGeometry(QRect(1, 1, 10, 140));
    m_hideBtn.SetImages(QString::fromLatin1(kHideButtonImage), QString::fromLatin1(kHideButtonImage));
    m_hideBtn.show();
    setWindowTitle(QStringLiteral("Norvane-新邮件提醒"));
    return true;
}

void PopBaseDlg::SetHoverCodes(int overCode, int leftCode)
{
    m_nHoverOverCode = overCode;
    m_nHoverLeftCode = leftCode;
}

bool PopBaseDlg::ShowPopup(int durationMs, unsigned flags)
{
    // The region is one pixel wider than the popup, with corner radius 3; OnHideButton reshapes it
    // with radius 5.
    SetRoundRectRegion(0, 0, kPopupWidth + 1, kPopupHeight, 3, 3);
    if (!AnimateWindow(durationMs, flags))
        return false;
    m_rcShown = WindowRect();
    m_nWidth = m_rcShown.width();
    SetLeftBound(m_rcShown.left());
    update(m_hideBtn.geometry());
    m_hideBtn.update();
    // Armed only after a successful fade-in, so a refused showing never gets retracted.
    m_bAutoHideArmed = 1;
    return true;
}

void PopBaseDlg::OnHideButton()
{
    // Disarmed first, so the owner's retract tick leaves a fading popup alone.
    m_bAutoHideArmed = 0;
    SetRoundRectRegion(0, 0, kPopupWidth + 1, kPopupHeight, 5, 5);
    // Remembered so the next PlaceInSlot puts the popup back at the same height.
    m_nSavedTop = WindowRect().top();
    AnimateWindow(kHideDurationMs, kHideFlags);
}

void PopBaseDlg::SlideToEdge()
{
    m_nSavedTop = WindowRect().top();
    m_bAutoHideArmed = 0;
    m_bHovering = 0;
    // Without window positioning there is no edge to slide into, so the popup closes instead, or
    // waits for the pointer to leave.
    if (!CurrentWindowCapabilities().canPositionWindows) {
        CloseUnplaced();
        return;
    }
    m_bDocked = 1;
    m_bSlideDone = 0;
    m_bSlideOut = 1;
    SetTimer(kSlideTimerId, kSlidePeriodMs);
}

void PopBaseDlg::SlideFromEdge()
{
    m_bAutoHideArmed = 1;
    // The hover watch is stopped so it cannot start a slide back in while this slide brings the
    // popup out.
    KillTimer(kHoverTimerId);
    m_bHovering = 0;
    if (!CurrentWindowCapabilities().canPositionWindows) {
        raise();  // it stays where it is; the new content is already drawn
        return;
    }
    m_bDocked = 1;
    m_bSlideDone = 0;
    m_bSlideOut = 0;
    SetTimer(kSlideTimerId, kSlidePeriodMs);
}

void PopBaseDlg::PlaceInSlot(int defaultTop, bool activate)
{
    // 0 means nothing was saved, so a popup that was really saved at y = 0 goes back to
    // defaultTop.
    const int top = m_nSavedTop != 0 ? m_nSavedTop : defaultTop;
    Place(QRect(ScreenWidth() - kPopupWidth, top, kPopupWidth, kPopupHeight),
          kPlaceTop | (activate ? 0u : kPlaceNoActivate));
}

void PopBaseDlg::OnTimer(int id)
{
    if (id == kHoverTimerId)
        HoverWatch();
    else if (id == kSlideTimerId)
        SlideStep();
}

void PopBaseDlg::SlideStep()
{
    // The move that reached the end happened on the previous tick; this tick only stops timer 2.
    if (m_bSlideDone) {
        KillTimer(kSlideTimerId);
        return;
    }
    if (!m_bDocked)
        return;
    const int screenW = ScreenWidth();
    const QRect rc = WindowRect();
    // Integer step: for a width of 302, 302 / 15 gives 20 pixels per 5 ms tick.
    const int step = m_nWidth / 15;
    int left = rc.left();
    int right;
    if (m_bSlideOut) {
        left += step;
        // Going in stops at screenW - m_nFrameWidth, which leaves m_nFrameWidth pixels of the
        // popup visible.
        if (left >= screenW - m_nFrameWidth) {
            left = screenW - m_nFrameWidth;
            m_bSlideDone = 1;
        }
        right = screenW;
    } else {
        left -= step;
        if (left <= screenW - m_nWidth) {
            left = screenW - m_nWidth;
            m_bSlideDone = 1;
        }
        // Example: screenW 1920, width 302, step 20, final left 1618: right is 1960, so the
        // rectangle is 342 wide and the region cuts it to the popup's shape.
        right = screenW + 2 * step;
    }
    // Narrowed against the edge going in, widened coming out; the region
    // clips whatever lies beyond the popup's own width.
    Place(QRect(left, rc.top(), right - left, rc.height()), kPlaceTopmost | kPlaceNoActivate);
    if (!m_bSlideOut)
        update();
}

void PopBaseDlg::OnHitTest(const QPoint& globalPos)
{
    // Touching a docked popup reveals it.
    if (m_bDocked == 1 && m_bHovering == 0 && globalPos.x() < ScreenWidth() + kHoverMargin) {
        // Hover watch and slide out start together; m_bHovering keeps later hit tests from
        // restarting them.
        SetTimer(kHoverTimerId, kHoverPeriodMs);
        m_bHovering = 1;
        m_bSlideDone = 0;
        m_bSlideOut = 0;
        SetTimer(kSlideTimerId, kSlidePeriodMs);
    }
}

void PopBaseDlg::CloseUnplaced()
{
    KillTimer(kSlideTimerId);
    // Pointer on the popup: it stays open, and HoverWatch calls this again every 200 ms until the
    // pointer has left.
    if (PointerInside()) {
        m_bHovering = 1;
        SetTimer(kHoverTimerId, kHoverPeriodMs);
        return;
    }
    KillTimer(kHoverTimerId);
    m_bHovering = 0;
    hide();
}

void PopBaseDlg::HoverWatch()
{
    if (!CurrentWindowCapabilities().canPositionWindows) {
        // The global cursor is not known outside our own windows here;
        // enter and leave are.
        CloseUnplaced();
        return;
    }
    // Example: a popup at (1618, 500, 302 x 147) tolerates the cursor anywhere from x 1608 to 1930
    // and y 490 to 657.
    const QRect grown = WindowRect().adjusted(-kHoverMargin, -kHoverMargin, kHoverMargin, kHoverMargin);
    if (grown.contains(CursorPos()))
        return;
    KillTimer(kHoverTimerId);
    m_bHovering = 0;
    m_bSlideDone = 0;
    m_bSlideOut = 1;
    SetTimer(kSlideTimerId, kSlidePeriodMs);
}

void PopBaseDlg::OnMoving(QRect& proposed, const QPoint& cursor)
{
    const int screenW = ScreenWidth();
    // A cursor within 20 pixels of the right edge snaps the dragged rectangle fully on screen
    // against the edge and docks it; otherwise it undocks.
    if (cursor.x() >= screenW - kDockDistance) {
        proposed.setLeft(screenW - m_nWidth);
        proposed.setWidth(m_nWidth);
        m_bDocked = 1;
    } else {
        // m_bHovering is cleared only when a hover timer was actually running.
        if (m_bHovering && KillTimer(kHoverTimerId))
            m_bHovering = 0;
        m_bDocked = 0;
    }
}

void PopBaseDlg::OnLButtonDown(const QPoint&)
{
    StartDrag();
}

void PopBaseDlg::OnMouseMove(const QPoint&)
{
    // Code 0 disables the reports, and leave tracking is never armed.
    if (!m_nHoverOverCode)
        return;
    m_bTracking = 1;
    m_owner.SendMessage(WM_POPUPHOVER, static_cast<WParam>(m_nHoverOverCode), 0);
}

void PopBaseDlg::OnMouseLeave()
{
    if (!m_bTracking)
        return;
    m_bTracking = 0;
    // Leaving for a point still inside (a child control) is no leaving.
    if (rect().contains(mapFromGlobal(CursorPos()), true))
        return;
    if (m_nHoverLeftCode)
        m_owner.SendMessage(WM_POPUPHOVER, static_cast<WParam>(m_nHoverLeftCode), 0);
}

void PopBaseDlg::keyPressEvent(QKeyEvent* e)
{
    // Any modifier other than the keypad goes to the base, so Shift+Enter or Ctrl+Esc are not
    // handled here.
    if (e->modifiers() & ~Qt::KeypadModifier) {
        WindowBase::keyPressEvent(e);
        return;
    }
    switch (e->key()) {
    case Qt::Key_Escape:
        e->accept();
        // Auto-repeat is ignored, and so is Esc on a hidden popup; the key is accepted either way.
        if (!e->isAutoRepeat() && isVisible())
            OnHideButton();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        e->accept();
        if (!e->isAutoRepeat())
            OnEnterKey();
        return;
    default:
        WindowBase::keyPressEvent(e);
    }
}

void PopBaseDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintBackground(painter);
}

void PopBaseDlg::PaintBackground(QPainter& painter)
{
    // The return value is dropped, so an image that cannot be loaded leaves the background
    // unpainted.
    DrawSkinImage(painter, QString::fromLatin1(kBackgroundImage), 0, 0);
}

}  // namespace norvane
