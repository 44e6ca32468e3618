#pragma once
// The common base of the corner popups (new mail, news, reminder, upgrade):
// a 302 x 147 borderless window with slightly rounded corners and a PNG
// background that fades in at the right screen edge, a hide strip at its
// left edge that fades it out, dragging by any point of its background, and
// docking into the right screen edge.
//
// Life of a popup:
//   Shown      the owner calls PlaceInSlot (or places it itself) and then
//              ShowPopup; m_bAutoHideArmed = 1.
//   Retracted  SlideToEdge (the owner's auto-retract) slides it into the
//              edge in steps of m_nWidth / 15 every 5 ms (timer 2) until
//              only kSizingFrameWidth pixels remain on screen.
//   Revealed   the mouse touching a docked popup slides it fully out; the
//              hover watch (timer 1, every 200 ms) slides it back in once
//              the cursor is more than 10 pixels away from it.
//   Refreshed  SlideFromEdge slides it out for new content and re-arms it.
//   Hidden     the hide strip fades it out over 1 000 ms.
// Retracting and hiding remember the top edge in m_nSavedTop; PlaceInSlot
// puts the next showing there.
//
// Where the platform cannot position windows (native Wayland) there is no
// edge to dock into: the popup opens where the compositor puts it, a
// retract closes it (hidden, as by the hide strip) unless the pointer is on
// it, in which case it closes once the pointer has left (timer 1), and
// SlideFromEdge only re-arms it.
//
// From the keyboard, once the popup has the focus: Tab goes through its
// links and buttons, Esc does what the hide strip does, and Enter that no
// control takes runs OnEnterKey (nothing here; the popup's main action in
// the derived popups).
//
// Derived popups override OnInitDialog: they create their own controls and
// call PopBaseDlg::OnInitDialog (before or after their own part); the owner
// calls Create() once. They may override PaintBackground and the mouse
// hooks, calling the base versions.

#include "platform/Screen.h"
#include "platform/WindowBase.h"
#include "ui/TransparentBitmapButton.h"
#include "ui/WindowMessages.h"

#include <QRect>

class QPainter;

namespace norvane {

class PopBaseDlg : public WindowBase {
    Q_OBJECT

public:
    static constexpr int kPopupWidth = 302;
    static constexpr int kPopupHeight = 147;
    static constexpr int kHideButtonId = 101;
    static constexpr int kHoverTimerId = 1;
    static constexpr int kHoverPeriodMs = 200;
    static constexpr int kSlideTimerId = 2;
    static constexpr int kSlidePeriodMs = 5;
    static constexpr int kHoverMargin = 10;   // the hover watch grows the window by this on every side
    static constexpr int kDockDistance = 20;  // a drag this close to the right edge docks
    static constexpr int kHideDurationMs = 1000;
    static constexpr unsigned kHideFlags = kAwBlend | kAwHide | kAwHorPositive;  // 0x90001
    static constexpr char kBackgroundImage[] = "res\\popup_bg.png";
    static constexpr char kHideButtonImage[] = "res//hide_btn_normal.png";

    // `owner` receives the hover reports; it does not own the popup in the
    // Qt sense unless it is also the Qt parent (pass it to both).
    explicit PopBaseDlg(QWidget* parent = nullptr, WindowBase* owner = nullptr);
    ~PopBaseDlg() override;

    // Runs OnInitDialog once; later calls return true and do nothing.
    bool Create();
    // The base initialisation: frame width, icon, the hide strip (id 101 at
    // (1, 1), sized to its image) and last the caption "Norvane-新邮件提醒".
    virtual bool OnInitDialog();

    // Fades the window in (AnimateWindow with `durationMs` and `flags`)
    // after clipping it to its rounded shape. On success records
    // m_rcShown and m_nWidth, arms auto-retract and returns true; when the
    // animation is refused (the popup is already visible) changes nothing
    // and returns false.
    bool ShowPopup(int durationMs, unsigned flags);
    void SlideToEdge();
    void SlideFromEdge();
    // The hide strip's command: fade out over 1 000 ms; hidden, not
    // destroyed.
    void OnHideButton();

    // The owner's placement before a showing: x = screen width - 302,
    // y = m_nSavedTop, or `defaultTop` while that is 0; 302 x 147; raised to
    // the top; activated or not.
    void PlaceInSlot(int defaultTop, bool activate);

    // News and new-mail popups: every mouse move over the popup sends
    // WM_POPUPHOVER with `overCode` to the owner, and leaving it (not
    // for a child control) sends `leftCode`. 0 disables a report.
    void SetHoverCodes(int overCode, int leftCode);
    WindowHandle Owner() const { return m_owner; }
    void SetOwner(WindowBase* owner);
    void SetOwner(const WindowHandle& owner) { m_owner = owner; }

    // ---- state. The owner reads m_bAutoHideArmed and m_nSavedTop and
    // clears m_bAutoHideArmed at its retract tick; everything else is
    // written by the popup only.
    CTransparentBitmapButton m_hideBtn;  // the hide strip, id 101
    int m_bHovering = 0;       // slid out by a touch; hover watch running
    int m_nFrameWidth = 0;     // width of the sliver left on screen when docked
    int m_bDocked = 0;         // attached to the right edge; slide steps move only a docked popup
    int m_bSlideDone = 1;      // the current slide has ended; the next tick stops timer 2
    int m_bSlideOut = 0;       // direction of the slide: 1 into the edge, 0 out of it
    QRect m_rcShown;           // window rectangle after the last successful ShowPopup
    int m_bAutoHideArmed = 0;  // the owner may retract the popup at its next tick
    int m_nSavedTop = 0;       // top edge at the last retract or hide; 0 = none yet
    int m_nWidth = 0;          // width of m_rcShown; a slide step is m_nWidth / 15
    int m_bTracking = 0;       // leave reporting armed by a mouse move

protected:
    void OnTimer(int id) override;
    void OnHitTest(const QPoint& globalPos) override;
    void OnMoving(QRect& proposed, const QPoint& cursor) override;
    void OnLButtonDown(const QPoint& pos) override;
    void OnMouseMove(const QPoint& pos) override;
    void OnMouseLeave() override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

    // Enter pressed on the popup itself.
    virtual void OnEnterKey() {}

    // Draws the background; the default draws kBackgroundImage at (0, 0).
    // Called at every paint; an image that cannot be loaded leaves the area
    // unpainted.
    virtual void PaintBackground(QPainter& painter);

private:
    void SlideStep();
    void HoverWatch();
    // Retract where windows cannot be positioned: close now, or once the
    // pointer has left.
    void CloseUnplaced();

    WindowHandle m_owner;
    int m_nHoverOverCode = 0;
    int m_nHoverLeftCode = 0;
    bool m_bCreated = false;
};

}  // namespace norvane
