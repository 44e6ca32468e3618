// The corner popup base: slot, retract, reveal on touch, hover watch,
// docking while dragging, the left bound, hiding and the saved top.
// Timers are driven by hand (TriggerTimer) and the cursor is set through
// the override; no test waits for a timer.

#include "platform/Screen.h"
#include "platform/Skin.h"
#include "tests/platform/QtAppEnvironment.h"
#include "ui/PngUtil.h"
#include "ui/PopBaseDlg.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace norvane {
namespace {

// Tests for PopBaseDlg, the corner popup. SetUp builds a fresh popup with a recording Owner, and
// each test shows it through ShowInSlot. Tests then drive its slide and hover timers by calling
// TriggerTimer directly and send mouse events through sendEvent, reading public state such as
// m_bSlideDone, m_bDocked, m_nSavedTop and m_bHovering after each step. Cursor position and window
// capabilities come from overrides that TearDown always resets, so one test's setting cannot reach
// the next. kShowFlags is the flag pair every showing passes, and LastAnimation reports it back.
constexpr unsigned kShowFlags = kAwBlend | kAwHorNegative;  // 0x80002

// Records every message it receives together with its WParam, in order, and returns 0, so tests
// can assert exactly which hover reports reached the owner.
class Owner : public WindowBase {
public:
    std::vector<std::pair<unsigned, WParam>> got;

protected:
    LResult OnMessage(unsigned msg, WParam w, LParam) override
    {
        got.emplace_back(msg, w);
        return 0;
    }
};

class PopBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        W = ScreenWidth();
        H = ScreenHeight();
        // The expected rectangles put a 302-wide popup at the right edge and drag it further left,
        // so a very narrow screen would make them meaningless.
        ASSERT_GT(W, 400);
        // The popup has no parent widget; owner is the window that receives its messages.
        popup = std::make_unique<PopBaseDlg>(nullptr, &owner);
        ASSERT_TRUE(popup->Create());
    }
    void TearDown() override
    {
        // Resetting here undoes a test's cursor or capability override even when a failed
        // assertion ended that test early.
        SetCursorPosOverride(std::nullopt);
        SetWindowCapabilitiesOverride(std::nullopt);
        popup.reset();
    }

    void ShowInSlot(int defaultTop)
    {
        // Finishing the animation straight after showing puts the window at its final geometry
        // before any assertion reads it.
        popup->PlaceInSlot(defaultTop, false);
        ASSERT_TRUE(popup->ShowPopup(300, kShowFlags));
        popup->FinishAnimation();
    }
    // Runs slide steps until the slide ends; returns the left edges seen.
    std::vector<int> Slide()
    {
        std::vector<int> lefts;
        // The 100-tick cap ends the loop even if m_bSlideDone is never set. The left edge is
        // recorded after every tick, including the one that ends the slide.
        for (int i = 0; i < 100 && !popup->m_bSlideDone; ++i) {
            popup->TriggerTimer(PopBaseDlg::kSlideTimerId);
            lefts.push_back(popup->WindowRect().left());
        }
        return lefts;
    }
    // The extra tick after the slide is the one that stops the slide timer, as
    // RetractLeavesExactlyTheFrameWidthInStepsOf20 checks, so the next step starts with no timer
    // running.
    void Retract()
    {
        popup->SlideToEdge();
        Slide();
        popup->TriggerTimer(PopBaseDlg::kSlideTimerId);  // stops timer 2
    }
    void Touch(QPoint global)
    {
        // A real move carries both local and global positions, so the global point is mapped into
        // the popup's coordinates first.
        const QPoint local = popup->mapFromGlobal(global);
        QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(popup.get(), &move);
    }
    void Mouse(QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        const QPoint local = popup->mapFromGlobal(global);
        QMouseEvent e(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(popup.get(), &e);
    }

    int W = 0, H = 0;
    Owner owner;
    std::unique_ptr<PopBaseDlg> popup;
};

TEST_F(PopBaseTest, InitialisationSetsCaptionStripAndFrameWidth)
{
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("Norvane-新邮件提醒"));
    EXPECT_EQ(popup->m_nFrameWidth, kSizingFrameWidth);
    EXPECT_EQ(popup->m_hideBtn.ControlId(), 101);
    // 10x140 is also the size listed for hide_btn_normal.png in the skin image test.
    EXPECT_EQ(popup->m_hideBtn.geometry(), QRect(1, 1, 10, 140)) << "at (1, 1), sized to its image";
    EXPECT_FALSE(popup->m_hideBtn.HasHoverImage());
    EXPECT_FALSE(popup->windowIcon().isNull());
    EXPECT_EQ(popup->m_bSlideDone, 1);
    EXPECT_EQ(popup->m_bDocked, 0);
    EXPECT_EQ(popup->m_nSavedTop, 0);
    EXPECT_TRUE(popup->Create()) << "a second Create does nothing";
}

TEST_F(PopBaseTest, FirstShowingComesUpInItsSlot)
{
    // 73 is half of the 147-pixel height rounded down, so this top centres the popup vertically.
    ShowInSlot(H / 2 - 73);
    const QRect expected(W - 302, H / 2 - 73, 302, 147);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->WindowRect(), expected);
    EXPECT_EQ(popup->m_rcShown, expected);
    EXPECT_EQ(popup->m_nWidth, 302);
    EXPECT_EQ(popup->m_bAutoHideArmed, 1);
    EXPECT_EQ(popup->LastAnimation().durationMs, 300);
    EXPECT_EQ(popup->LastAnimation().flags, 0x80002u);
    // The region's bounding box is 303 wide, one pixel wider than the 302-pixel window.
    EXPECT_EQ(popup->Region().boundingRect(), QRect(0, 0, 303, 147));
    EXPECT_FALSE(popup->Region().contains(QPoint(0, 0))) << "rounded corner";
    EXPECT_TRUE(popup->Region().contains(QPoint(0, 1))) << "3 x 3 corners cut one pixel";

    // Showing a visible popup fails and changes nothing.
    popup->m_bAutoHideArmed = 0;
    popup->MoveWindow(QRect(W - 250, 40, 302, 147));
    EXPECT_FALSE(popup->ShowPopup(300, kShowFlags));
    EXPECT_EQ(popup->m_rcShown, expected);
    EXPECT_EQ(popup->m_bAutoHideArmed, 0);
}

TEST_F(PopBaseTest, RetractLeavesExactlyTheFrameWidthInStepsOf20)
{
    ShowInSlot(H / 2 - 73);
    // SlideToEdge records the current top, disarms auto-hide, marks the popup docked and sliding
    // out, and starts the slide timer with a 5 ms period.
    popup->SlideToEdge();
    EXPECT_EQ(popup->m_nSavedTop, H / 2 - 73);
    EXPECT_EQ(popup->m_bAutoHideArmed, 0);
    EXPECT_EQ(popup->m_bDocked, 1);
    EXPECT_EQ(popup->m_bSlideOut, 1);
    EXPECT_EQ(popup->TimerPeriod(PopBaseDlg::kSlideTimerId), 5);

    const std::vector<int> lefts = Slide();
    ASSERT_GE(lefts.size(), 2u);
    int previous = W - 302;
    // Every step except the last moves 20 pixels right, starting from W - 302. The last step is
    // left out because it lands exactly at W - m_nFrameWidth, which need not be a whole number of
    // steps away.
    for (size_t i = 0; i + 1 < lefts.size(); ++i) {
        EXPECT_EQ(lefts[i] - previous, 20) << "step " << i;
        previous = lefts[i];
    }
    const QRect rc = popup->WindowRect();
    EXPECT_EQ(rc.left(), W - popup->m_nFrameWidth);
    EXPECT_EQ(rc.left() + rc.width(), W) << "touching the right edge";
    EXPECT_EQ(rc.width(), popup->m_nFrameWidth) << "visible part is the frame width";
    EXPECT_EQ(rc.top(), H / 2 - 73);
    EXPECT_TRUE(popup->IsTopmost());

    // The timer is still running when the slide reaches the edge; only the following tick stops
    // it, and that tick does not move the window.
    EXPECT_TRUE(popup->IsTimerActive(PopBaseDlg::kSlideTimerId));
    popup->TriggerTimer(PopBaseDlg::kSlideTimerId);
    EXPECT_FALSE(popup->IsTimerActive(PopBaseDlg::kSlideTimerId)) << "the tick after the end stops timer 2";
    EXPECT_EQ(popup->WindowRect(), rc);
}

TEST_F(PopBaseTest, TouchRevealsAndLeavingByMoreThanTenRetracts)
{
    ShowInSlot(H / 2 - 73);
    Retract();
    const int savedTop = popup->m_nSavedTop;

    // A move over the strip left at the edge starts the hover watch every 200 ms and the slide
    // every 5 ms, and clears m_bSlideOut so the slide goes outwards.
    Touch(QPoint(W - 2, H / 2));
    EXPECT_EQ(popup->m_bHovering, 1);
    EXPECT_EQ(popup->TimerPeriod(PopBaseDlg::kHoverTimerId), 200);
    EXPECT_EQ(popup->TimerPeriod(PopBaseDlg::kSlideTimerId), 5);
    EXPECT_EQ(popup->m_bSlideOut, 0);

    const std::vector<int> lefts = Slide();
    // The reveal mirrors the retract, moving 20 pixels left per step from W - m_nFrameWidth.
    int previous = W - popup->m_nFrameWidth;
    for (size_t i = 0; i + 1 < lefts.size(); ++i) {
        EXPECT_EQ(previous - lefts[i], 20) << "step " << i;
        previous = lefts[i];
    }
    QRect out = popup->WindowRect();
    EXPECT_EQ(out.left(), W - 302) << "fully out";
    EXPECT_EQ(out.left() + out.width(), W + 40) << "widened by two steps beyond the edge";

    Touch(QPoint(W - 100, H / 2));
    EXPECT_EQ(popup->m_bHovering, 1) << "a second touch while revealed changes nothing";

    // Hover watch: within the 10-pixel margin the popup stays.
    out = popup->WindowRect();
    // The hover watch reads the cursor through the override. A point 10 pixels up and left of the
    // corner still counts as on the popup.
    SetCursorPosOverride(QPoint(out.left() - 10, out.top() - 10));
    popup->TriggerTimer(PopBaseDlg::kHoverTimerId);
    EXPECT_EQ(popup->m_bHovering, 1);
    EXPECT_TRUE(popup->IsTimerActive(PopBaseDlg::kHoverTimerId));

    // One pixel further, 11 to the left, ends the hover, stops its timer and starts a retract.
    SetCursorPosOverride(QPoint(out.left() - 11, out.top() + 50));
    popup->TriggerTimer(PopBaseDlg::kHoverTimerId);
    EXPECT_EQ(popup->m_bHovering, 0);
    EXPECT_FALSE(popup->IsTimerActive(PopBaseDlg::kHoverTimerId));
    EXPECT_EQ(popup->m_bSlideOut, 1);
    Slide();
    EXPECT_EQ(popup->WindowRect().left(), W - popup->m_nFrameWidth);
    EXPECT_EQ(popup->m_nSavedTop, savedTop) << "the hover watch does not touch the saved top";
}

TEST_F(PopBaseTest, SlideFromEdgeBringsItBackAndRearms)
{
    ShowInSlot(H / 2 - 73);
    Retract();
    // SlideFromEdge rearms auto-hide and slides out without starting the hover watch.
    popup->SlideFromEdge();
    EXPECT_EQ(popup->m_bAutoHideArmed, 1);
    EXPECT_EQ(popup->m_bHovering, 0);
    Slide();
    EXPECT_EQ(popup->WindowRect().left(), W - 302);
}

TEST_F(PopBaseTest, DraggingNearTheRightEdgeSnapsFlushAndNeverLeftOfShown)
{
    ShowInSlot(H / 2 - 73);
    const int top = H / 2 - 73;
    // The press lands 100 pixels from the popup's left edge, which sets the grab offset for every
    // move below.
    Mouse(QEvent::MouseButtonPress, QPoint(W - 302 + 100, top + 70), Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(popup->IsDragging());

    // Away from the edge: the popup follows and is not docked.
    Mouse(QEvent::MouseMove, QPoint(W - 302 + 150, top + 80), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(popup->WindowRect(), QRect(W - 252, top + 10, 302, 147));
    EXPECT_EQ(popup->m_bDocked, 0);

    // Within 20 pixels of the edge: flush with it, docked.
    Mouse(QEvent::MouseMove, QPoint(W - 20, top + 80), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(popup->WindowRect(), QRect(W - 302, top + 10, 302, 147));
    EXPECT_EQ(popup->m_bDocked, 1);

    // Far to the left: stopped at the left edge it was shown at.
    Mouse(QEvent::MouseMove, QPoint(W - 302 - 150, top + 80), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(popup->WindowRect().left(), W - 302);
    EXPECT_EQ(popup->m_bDocked, 0);
    Mouse(QEvent::MouseButtonRelease, QPoint(W - 302 - 150, top + 80), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(popup->IsDragging());

    // The same bound applies outside dragging: a MoveWindow to x = 0 after PlaceInSlot still ends
    // at W - 302.
    popup->PlaceInSlot(top, false);
    popup->MoveWindow(QRect(0, top, 302, 147));
    EXPECT_EQ(popup->WindowRect().left(), W - 302) << "no placement goes left of it either";
}

TEST_F(PopBaseTest, SlideStepDoesNothingWhileUndocked)
{
    ShowInSlot(H / 2 - 73);
    Retract();
    Touch(QPoint(W - 2, H / 2));  // reveal starts
    // Two ticks move the popup partway out, so the slide is still in progress when the drag
    // begins.
    popup->TriggerTimer(PopBaseDlg::kSlideTimerId);
    popup->TriggerTimer(PopBaseDlg::kSlideTimerId);
    ASSERT_EQ(popup->m_bSlideDone, 0);

    // The user drags it away from the edge: the reveal stops where it is.
    const QRect before = popup->WindowRect();
    // The grab is 2 pixels in from the left and 50 down, and the drag moves 30 pixels straight
    // down.
    const QPoint grab = before.topLeft() + QPoint(2, 50);
    Mouse(QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, grab + QPoint(0, 30), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, grab + QPoint(0, 30), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(popup->m_bDocked, 0);
    EXPECT_EQ(popup->m_bHovering, 0) << "the drag stopped the hover watch";
    EXPECT_FALSE(popup->IsTimerActive(PopBaseDlg::kHoverTimerId));

    const QRect dragged = popup->WindowRect();
    for (int i = 0; i < 5; ++i)
        popup->TriggerTimer(PopBaseDlg::kSlideTimerId);
    EXPECT_EQ(popup->WindowRect(), dragged);
    EXPECT_TRUE(popup->IsTimerActive(PopBaseDlg::kSlideTimerId)) << "still ticking, doing nothing";

    // SlideToEdge sets the flag again before it starts.
    popup->SlideToEdge();
    Slide();
    EXPECT_EQ(popup->WindowRect().left(), W - popup->m_nFrameWidth);
}

TEST_F(PopBaseTest, NextShowingComesUpAtTheSavedTop)
{
    // Each case is a way of sending the popup away. The loop then checks that the top of 200 is
    // saved and that the next PlaceInSlot uses it instead of its own default.
    struct Case {
        const char* how;
        std::function<void(PopBaseDlg&)> away;
    } cases[] = {
        {"hide strip",
         [](PopBaseDlg& p) {
             // The press and release go to the hide button itself, at local (5, 70), with matching
             // global positions.
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 70), QPointF(p.m_hideBtn.mapToGlobal(QPoint(5, 70))),
                               Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
             QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 70),
                                 QPointF(p.m_hideBtn.mapToGlobal(QPoint(5, 70))), Qt::LeftButton, Qt::NoButton,
                                 Qt::NoModifier);
             QCoreApplication::sendEvent(&p.m_hideBtn, &press);
             QCoreApplication::sendEvent(&p.m_hideBtn, &release);
             QCoreApplication::processEvents();  // the click is delivered queued
             EXPECT_EQ(p.m_bAutoHideArmed, 0);
             EXPECT_EQ(p.LastAnimation().durationMs, 1000);
             EXPECT_EQ(p.LastAnimation().flags, 0x90001u);
             EXPECT_TRUE(p.isVisible()) << "fading out";
             EXPECT_FALSE(p.Region().contains(QPoint(0, 1))) << "5 x 5 corners while hidden (3 x 3 keep this pixel)";
             p.FinishAnimation();
         }},
        {"retract",
         [](PopBaseDlg& p) {
             p.SlideToEdge();
             for (int i = 0; i < 100 && !p.m_bSlideDone; ++i)
                 p.TriggerTimer(PopBaseDlg::kSlideTimerId);
             p.hide();  // the owner hides it later, e.g. at log-out
         }},
    };
    for (const auto& c : cases) {
        // A fresh popup for each case keeps one case's saved top and flags from reaching the next.
        popup = std::make_unique<PopBaseDlg>(nullptr, &owner);
        popup->Create();
        // Placing at top 200 rather than in the slot makes the saved top differ from PlaceInSlot's
        // default of H / 2 - 73.
        popup->Place(QRect(W - 302, 200, 302, 147), kPlaceNoActivate);
        ASSERT_TRUE(popup->ShowPopup(300, kShowFlags)) << c.how;
        popup->FinishAnimation();
        c.away(*popup);
        EXPECT_FALSE(popup->isVisible()) << c.how;
        EXPECT_EQ(popup->m_nSavedTop, 200) << c.how;
        // Hidden, it soon keeps no window and no image of itself.
        EXPECT_TRUE(QTest::qWaitFor([&] { return popup->windowHandle() == nullptr; }, 10000)) << c.how;
        EXPECT_EQ(popup->backingStore(), nullptr) << c.how;

        // The default top passed here loses to the saved 200, as the rectangle check below shows.
        popup->PlaceInSlot(H / 2 - 73, false);
        ASSERT_TRUE(popup->ShowPopup(300, kShowFlags)) << c.how;
        popup->FinishAnimation();
        EXPECT_EQ(popup->WindowRect(), QRect(W - 302, 200, 302, 147)) << c.how;
        // Showing again recreates the native window and a backing store, so grab produces an
        // image.
        EXPECT_NE(popup->windowHandle(), nullptr) << c.how;
        EXPECT_FALSE(popup->grab().isNull()) << c.how;
    }
}

TEST_F(PopBaseTest, HoverReportsGoToTheOwner)
{
    ShowInSlot(H / 2 + 73);
    // Before SetHoverCodes is called, moves send no reports at all.
    Touch(QPoint(W - 150, H / 2 + 140));
    EXPECT_TRUE(owner.got.empty()) << "no codes, no reports";

    // The codes are reported as given: 4009 for each move over the popup and 4008 when the pointer
    // leaves.
    popup->SetHoverCodes(4009, 4008);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(popup.get(), &leave);
    EXPECT_TRUE(owner.got.empty()) << "no leave report before a move armed it";

    // Each move sends its own 4009 report, so two moves give two messages, and a move sets
    // m_bTracking.
    Touch(QPoint(W - 150, H / 2 + 140));
    Touch(QPoint(W - 151, H / 2 + 140));
    ASSERT_EQ(owner.got.size(), 2u);
    EXPECT_EQ(owner.got[0], std::make_pair(WM_POPUPHOVER, WParam{4009}));
    EXPECT_EQ(popup->m_bTracking, 1);

    // Leaving onto a child control, the cursor still inside: no report.
    SetCursorPosOverride(popup->WindowRect().center());
    QCoreApplication::sendEvent(popup.get(), &leave);
    EXPECT_EQ(owner.got.size(), 2u);
    EXPECT_EQ(popup->m_bTracking, 0);

    // A fresh move re-arms tracking and sends the third message. The Leave with the cursor outside
    // then sends 4008 as the fourth.
    Touch(QPoint(W - 150, H / 2 + 140));
    SetCursorPosOverride(QPoint(W - 400, 5));
    QCoreApplication::sendEvent(popup.get(), &leave);
    ASSERT_EQ(owner.got.size(), 4u);
    EXPECT_EQ(owner.got[3], std::make_pair(WM_POPUPHOVER, WParam{4008}));
}

// Native Wayland: no placement, no opacity. The popup comes and goes without
// a fade, never docks (which left a sliver mid-screen), closes at a retract,
// and stays while the pointer is on it.
TEST_F(PopBaseTest, WithoutPositioningItClosesInsteadOfDockingAndStaysWhileHovered)
{
    // Both capabilities are off, which the comment above describes as no placement and no opacity.
    SetWindowCapabilitiesOverride(WindowCapabilities{false, false});
    auto show = [&] {
        popup->PlaceInSlot(H / 2 - 73, false);
        ASSERT_TRUE(popup->ShowPopup(300, kShowFlags));
        EXPECT_TRUE(popup->isVisible());
        EXPECT_FALSE(popup->IsAnimating()) << "a fade alone ends at once";
        EXPECT_EQ(popup->windowOpacity(), 1.0);
    };
    auto enter = [&] {
        // The enter event carries local, scene and global positions; only the fact that the
        // pointer entered matters here.
        QEnterEvent e(QPointF(150, 70), QPointF(150, 70), QPointF(W - 150, H / 2));
        QCoreApplication::sendEvent(popup.get(), &e);
    };
    auto leave = [&] {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(popup.get(), &e);
    };

    show();
    const QRect shown = popup->WindowRect();
    // Instead of sliding, SlideToEdge hides the popup and starts no slide timer, yet it still
    // records the shown top.
    popup->SlideToEdge();
    EXPECT_FALSE(popup->isVisible()) << "a retract closes it";
    EXPECT_EQ(popup->m_bDocked, 0);
    EXPECT_FALSE(popup->IsTimerActive(PopBaseDlg::kSlideTimerId));
    EXPECT_EQ(popup->m_nSavedTop, shown.top());

    show();
    enter();
    // While the pointer is on the popup, SlideToEdge leaves it visible and starts the hover timer.
    // A hover tick closes the popup only after a Leave event, whatever the cursor override says.
    popup->SlideToEdge();
    EXPECT_TRUE(popup->isVisible()) << "hovered: it stays";
    EXPECT_TRUE(popup->IsTimerActive(PopBaseDlg::kHoverTimerId));
    // The cursor position is no guide here (unknown outside our windows).
    SetCursorPosOverride(QPoint(5, 5));
    popup->TriggerTimer(PopBaseDlg::kHoverTimerId);
    EXPECT_TRUE(popup->isVisible()) << "still hovered";
    leave();
    popup->TriggerTimer(PopBaseDlg::kHoverTimerId);
    EXPECT_FALSE(popup->isVisible()) << "closed once the pointer left";
    EXPECT_FALSE(popup->IsTimerActive(PopBaseDlg::kHoverTimerId));

    // New content for a visible popup: it stays put and is armed again.
    show();
    popup->m_bAutoHideArmed = 0;
    // On a visible popup, SlideFromEdge only rearms auto-hide; the window stays where it was and
    // no slide timer starts.
    popup->SlideFromEdge();
    EXPECT_EQ(popup->m_bAutoHideArmed, 1);
    EXPECT_EQ(popup->WindowRect(), shown);
    EXPECT_FALSE(popup->IsTimerActive(PopBaseDlg::kSlideTimerId));

    // The hide strip closes it at once rather than after an invisible fade.
    popup->OnHideButton();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(popup->windowOpacity(), 1.0);
}

TEST_F(PopBaseTest, PaintsItsBackgroundAndSurvivesAMissingOne)
{
    ShowInSlot(H / 2 - 73);
    QImage bg;
    // The same background image is loaded to compare against. QColor built from a QRgb ignores
    // alpha, so only RGB values are compared.
    ASSERT_TRUE(LoadPng(bg, QString::fromLatin1(PopBaseDlg::kBackgroundImage)));
    const QImage shot = popup->grab().toImage();
    for (QPoint p : {QPoint(150, 70), QPoint(200, 130), QPoint(100, 10)})
        EXPECT_EQ(QColor(shot.pixel(p)), QColor(bg.pixel(p))) << p.x() << "," << p.y();

    QTemporaryDir empty;
    // An empty skin root makes the background unloadable. The grab must still succeed, and the
    // root is restored before the assertion so a failure cannot leave it set.
    SetSkinRoot(empty.path().toStdString());
    const QImage bare = popup->grab().toImage();  // draws nothing, no failure
    SetSkinRoot("");
    EXPECT_NE(QColor(bare.pixel(150, 70)), QColor(bg.pixel(150, 70)));
}

}  // namespace
}  // namespace norvane
