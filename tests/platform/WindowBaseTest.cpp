// Region, placement, animation, dragging and mouse hooks of the window base.

#include "platform/Screen.h"
#include "platform/WindowBase.h"
#include "tests/platform/QtAppEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QTest>

#include <string>
#include <vector>

namespace norvane {
namespace {

// Checks WindowBase's region masks, placement flags, release of native resources while hidden,
// show and hide animation, dragging and mouse hooks, plus the screen helpers. HookWindow overrides
// the mouse and moving hooks to record each call, each proposed rectangle and each cursor. It can
// also start a drag on a left press or force the top edge of a proposal, so tests see what the
// base class passes to the hooks and what it applies afterwards. Mouse events are built by hand
// and delivered with sendEvent, which runs the handlers before the call returns, so each assertion
// follows its event without an event loop.
class HookWindow : public WindowBase {
public:
    using WindowBase::WindowBase;
    std::vector<std::string> calls;
    std::vector<QRect> proposals;
    std::vector<QPoint> cursors;
    bool dragOnPress = true;
    int clampTopTo = -1;  // OnMoving forces this top when >= 0

protected:
    void OnLButtonDown(const QPoint&) override
    {
        calls.push_back("down");
        // StartDrag inside the press hook turns the following mouse moves into window moves; with
        // dragOnPress false the press is only recorded.
        if (dragOnPress)
            StartDrag();
    }
    void OnMouseMove(const QPoint&) override { calls.push_back("move"); }
    void OnMouseEnter() override { calls.push_back("enter"); }
    void OnMouseLeave() override { calls.push_back("leave"); }
    void OnHitTest(const QPoint&) override { calls.push_back("hit"); }
    void OnMoving(QRect& proposed, const QPoint& cursor) override
    {
        proposals.push_back(proposed);
        cursors.push_back(cursor);
        // proposed is a reference, so changing it here replaces the rectangle the base class goes
        // on to apply.
        if (clampTopTo >= 0)
            proposed.moveTop(clampTopTo);
    }
};

void SendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // SendMouse takes a local point and maps it to global; SendMouseGlobal does the reverse, for
    // drag moves where the global position decides the result.
    QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void SendMouseGlobal(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button,
                     Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

TEST(WindowRegion, RoundRectCutsTheCornersOnly)
{
    HookWindow w;
    w.resize(302, 147);
    // The region is 303 wide while the widget is 302 wide, and the mask follows the given
    // rectangle: x runs 0..302 and y 0..146.
    w.SetRoundRectRegion(0, 0, 303, 147, 5, 5);
    const QRegion r = w.Region();
    EXPECT_EQ(r.boundingRect(), QRect(0, 0, 303, 147));
    struct Case {
        QPoint p;
        bool inside;
    } cases[] = {
        {{0, 0}, false},   {{302, 0}, false}, {{0, 146}, false}, {{302, 146}, false},
        {{151, 0}, true},  {{0, 73}, true},   {{302, 73}, true}, {{151, 146}, true},
        {{2, 2}, true},    {{303, 73}, false}, {{151, 147}, false},
    };
    // The four corner points fall outside and the edge midpoints and (2,2) fall inside, while x
    // 303 or y 147 lie just beyond the rectangle.
    for (const auto& c : cases)
        EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x() << "," << c.p.y();
    // Setting the region also applies it as the widget's mask.
    EXPECT_EQ(w.mask(), r);

    // Zero ellipse sizes leave the whole rectangle, and ClearRegion removes the mask.
    w.SetRoundRectRegion(0, 0, 10, 10, 0, 0);
    EXPECT_EQ(w.Region(), QRegion(0, 0, 10, 10)) << "no ellipse: a plain rectangle";
    w.ClearRegion();
    EXPECT_TRUE(w.mask().isEmpty());
}

TEST(WindowPlacement, FlagsLeftBoundAndTopmost)
{
    HookWindow w(nullptr, kPopupWindowFlags);
    // kPlaceNoMove keeps the position and takes the size, and kPlaceNoSize does the reverse, so
    // the 1x1 size here is ignored.
    w.Place(100, 50, 200, 80, kPlaceNoActivate);
    EXPECT_EQ(w.WindowRect(), QRect(100, 50, 200, 80));
    w.Place(0, 0, 300, 90, kPlaceNoMove | kPlaceNoActivate);
    EXPECT_EQ(w.WindowRect(), QRect(100, 50, 300, 90));
    w.Place(120, 60, 1, 1, kPlaceNoSize | kPlaceNoActivate);
    EXPECT_EQ(w.WindowRect(), QRect(120, 60, 300, 90));

    // The bound clamps x from below on MoveWindow: 50 becomes 110, while 110, 111 and 400 pass;
    // nullopt removes it, so 5 stays 5.
    w.SetLeftBound(110);
    struct Case {
        int x, expected;
    } cases[] = {{50, 110}, {110, 110}, {111, 111}, {400, 400}};
    for (const auto& c : cases) {
        w.MoveWindow(QRect(c.x, 60, 300, 90));
        EXPECT_EQ(w.WindowRect().x(), c.expected) << "x " << c.x;
    }
    w.SetLeftBound(std::nullopt);
    w.MoveWindow(QRect(5, 60, 300, 90));
    EXPECT_EQ(w.WindowRect().x(), 5);

    EXPECT_FALSE(w.IsTopmost());
    // An empty rectangle with both NoMove and NoSize changes only state, here shown and topmost.
    w.Place(QRect(), kPlaceNoMove | kPlaceNoSize | kPlaceTopmost | kPlaceShow | kPlaceNoActivate);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.IsTopmost());
    // Topmost is carried by WindowStaysOnTopHint; changing window flags in Qt hides a widget, and
    // the next check requires that the window be visible again.
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(w.isVisible()) << "becoming topmost must not hide a shown window";
    w.Place(QRect(), kPlaceNoMove | kPlaceNoSize | kPlaceNotTopmost | kPlaceNoActivate);
    EXPECT_FALSE(w.IsTopmost());
    EXPECT_TRUE(w.isVisible());
    w.Place(QRect(), kPlaceNoMove | kPlaceNoSize | kPlaceHide);
    EXPECT_FALSE(w.isVisible());
}

// Hidden, a window soon keeps no native window and no image of itself,
// unless a window of its own is still shown; shown again, it gets new ones
// where it was.
TEST(WindowRelease, AHiddenWindowGivesBackItsWindowAndBackingStore)
{
    HookWindow w(nullptr, kPopupWindowFlags);
    w.Place(40, 30, 200, 80, kPlaceShow | kPlaceNoActivate);
    ASSERT_NE(w.windowHandle(), nullptr);
    // The child has w as its parent but popup flags, so it is a shown window of its own; while it
    // shows, hiding w must not release w's native window.
    HookWindow child(&w, kPopupWindowFlags);
    child.Place(40, 120, 100, 50, kPlaceShow | kPlaceNoActivate);
    w.hide();
    // The wait runs past kReleaseWindowMs plus a 300 ms margin, beyond the delay after which a
    // hidden window is released.
    QTest::qWait(WindowBase::kReleaseWindowMs + 300);
    EXPECT_NE(w.windowHandle(), nullptr) << "its own window is still shown";

    child.hide();
    // With the child hidden, a fresh hide of w starts the release again; both w and the child must
    // lose their native windows, and w its backing store.
    w.show();
    w.hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.windowHandle() == nullptr; }, 10000));
    EXPECT_EQ(w.backingStore(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return child.windowHandle() == nullptr; }, 10000));

    w.show();
    EXPECT_NE(w.windowHandle(), nullptr);
    // Shown again, w gets a new native window at its old rectangle and can paint, so grab returns
    // a non-null image.
    EXPECT_EQ(w.WindowRect(), QRect(40, 30, 200, 80));
    EXPECT_FALSE(w.grab().isNull());
    // Shown again before the release is due: it keeps its window.
    w.hide();
    w.show();
    QTest::qWait(WindowBase::kReleaseWindowMs + 300);
    EXPECT_NE(w.windowHandle(), nullptr);
}

TEST(WindowAnimation, ShowAndHideFollowTheWindowsRules)
{
    HookWindow w(nullptr, kPopupWindowFlags);
    w.Place(10, 10, 302, 147, kPlaceNoActivate);

    // A request that would not change visibility, such as hiding a hidden window, returns false.
    EXPECT_FALSE(w.AnimateWindow(300, kAwBlend | kAwHide)) << "hiding a hidden window";
    ASSERT_TRUE(w.AnimateWindow(300, kAwBlend | kAwHorNegative));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.IsAnimating());
    EXPECT_EQ(w.LastAnimation().durationMs, 300);
    EXPECT_EQ(w.LastAnimation().flags, kAwBlend | kAwHorNegative);
    // The refused call still ends the running animation first and leaves the opacity at 1.0.
    EXPECT_FALSE(w.AnimateWindow(300, kAwBlend)) << "showing a visible window";
    EXPECT_FALSE(w.IsAnimating()) << "a new call ends the running animation first";
    EXPECT_DOUBLE_EQ(w.windowOpacity(), 1.0);

    // A hiding fade keeps the window visible until it ends; FinishAnimation jumps to the end, and
    // the opacity returns to 1.0 for the next show.
    ASSERT_TRUE(w.AnimateWindow(1000, kAwBlend | kAwHide | kAwHorPositive));
    EXPECT_TRUE(w.isVisible()) << "hidden only when the fade ends";
    EXPECT_EQ(w.LastAnimation().durationMs, 1000);
    w.FinishAnimation();
    EXPECT_FALSE(w.isVisible());
    EXPECT_DOUBLE_EQ(w.windowOpacity(), 1.0);

    // A slide clips the window while it runs and restores the region after.
    w.SetRoundRectRegion(0, 0, 303, 147, 3, 3);
    const QRegion region = w.Region();
    // During a slide the mask differs from the stored region, and the region comes back once the
    // slide finishes.
    ASSERT_TRUE(w.AnimateWindow(500, kAwBlend | kAwSlide | kAwHorNegative));
    EXPECT_NE(w.mask(), region);
    w.FinishAnimation();
    EXPECT_EQ(w.mask(), region);

    // An explicit hide wins over a running animation.
    w.hide();
    ASSERT_TRUE(w.AnimateWindow(300, kAwBlend));
    // A hide during a showing animation stops it at once and restores full opacity.
    w.hide();
    EXPECT_FALSE(w.IsAnimating());
    EXPECT_FALSE(w.isVisible());
    EXPECT_DOUBLE_EQ(w.windowOpacity(), 1.0);

    ASSERT_TRUE(w.AnimateWindow(0, kAwBlend));
    EXPECT_FALSE(w.IsAnimating()) << "zero duration completes at once";
}

TEST(WindowDrag, FollowsTheMouseThroughTheMovingHook)
{
    HookWindow w(nullptr, kPopupWindowFlags);
    w.Place(100, 100, 200, 100, kPlaceNoActivate | kPlaceShow);

    // The window is at (100,100), so the press at local (10,10) is global (110,110), and the press
    // hook starts the drag.
    SendMouse(&w, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(w.IsDragging());
    SendMouseGlobal(&w, QEvent::MouseMove, QPoint(150, 130), Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(w.proposals.size(), 1u);
    // The move to (150,130) is 40 right and 20 down of the press, so the proposal moves the window
    // from (100,100) to (140,120) with its size kept.
    EXPECT_EQ(w.proposals[0], QRect(140, 120, 200, 100));
    EXPECT_EQ(w.cursors[0], QPoint(150, 130));
    EXPECT_EQ(w.WindowRect(), QRect(140, 120, 200, 100));

    w.clampTopTo = 100;  // the hook's change is what gets applied
    w.SetLeftBound(130);
    SendMouseGlobal(&w, QEvent::MouseMove, QPoint(100, 200), Qt::NoButton, Qt::LeftButton);
    // The move to (100,200) is 50 left and 70 down of the last one, giving (90,190); the hook sets
    // the top to 100, and then the bound raises x from 90 to 130.
    EXPECT_EQ(w.proposals.back(), QRect(90, 190, 200, 100));
    EXPECT_EQ(w.WindowRect(), QRect(130, 100, 200, 100)) << "hook first, then the left bound";

    SendMouseGlobal(&w, QEvent::MouseButtonRelease, QPoint(100, 200), Qt::LeftButton, Qt::NoButton);
    // The release ends the drag; a later move without a button neither moves the window nor calls
    // the moving hook.
    EXPECT_FALSE(w.IsDragging());
    SendMouseGlobal(&w, QEvent::MouseMove, QPoint(300, 300), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(w.WindowRect(), QRect(130, 100, 200, 100));
    EXPECT_EQ(w.proposals.size(), 2u);
}

TEST(WindowMouse, HooksSeeEnterMoveAndLeave)
{
    HookWindow w(nullptr, kPopupWindowFlags);
    w.dragOnPress = false;
    w.Place(0, 0, 100, 100, kPlaceNoActivate | kPlaceShow);
    // Drag is off here, so the press only records "down" and the window stays where it is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&w, &enter);
    SendMouse(&w, QEvent::MouseMove, QPoint(6, 6), Qt::NoButton, Qt::NoButton);
    SendMouse(&w, QEvent::MouseButtonPress, QPoint(6, 6), Qt::LeftButton, Qt::LeftButton);
    SendMouse(&w, QEvent::MouseButtonRelease, QPoint(6, 6), Qt::LeftButton, Qt::NoButton);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&w, &leave);
    // OnHitTest runs before the enter and before the move, but not before the press or the leave
    // in this sequence.
    EXPECT_EQ(w.calls, (std::vector<std::string>{"hit", "enter", "hit", "move", "down", "leave"}));
    EXPECT_FALSE(w.IsDragging());
}

TEST(ScreenMetrics, PrimaryScreenAndCursorOverride)
{
    EXPECT_GT(ScreenWidth(), 0);
    EXPECT_GT(ScreenHeight(), 0);
    // ScreenRect's size must match the separate width and height helpers.
    EXPECT_EQ(ScreenRect().size(), QSize(ScreenWidth(), ScreenHeight()));
    // The override makes CursorPos report a fixed point; nullopt removes it again, so later tests
    // are unaffected.
    SetCursorPosOverride(QPoint(12, 34));
    EXPECT_EQ(CursorPos(), QPoint(12, 34));
    SetCursorPosOverride(std::nullopt);
    EXPECT_GT(kSizingFrameWidth, 0);
}

}  // namespace
}  // namespace norvane
