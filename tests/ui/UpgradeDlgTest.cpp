// The upgrade popup: its controls, the title rule, its own showing, the OK
// button asking the owner to install (every press), and no docking while
// dragged.

#include "ui/CupgradeDlg.h"

#include "ui/PngUtil.h"
#include "tests/ui/PopupTestSupport.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

// `owner` is declared before `popup`, so it is built first and destroyed last, and outlives the
// popup that holds its address.
class UpgradeDlgTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(popup.Create()); }

    void Show()
    {
        // The slot's y is the screen's mid-height minus 222. The window-rect check below expects
        // the same y.
        popup.PlaceInSlot(ScreenHeight() / 2 - 222, false);
        ASSERT_TRUE(popup.ShowUpgrade());
        // Finishing the animation at once makes the window's geometry final before anything is
        // measured.
        popup.FinishAnimation();
    }

    test::RecordingOwner owner;
    CupgradeDlg popup{nullptr, &owner};
};

TEST_F(UpgradeDlgTest, ControlsAndTitleRule)
{
    QImage ok;
    // The same image the OK button loads. Its size is the one the button is expected to take.
    ASSERT_TRUE(LoadPng(ok, QStringLiteral("res//ok_normal.png")));
    EXPECT_EQ(popup.m_btnOk.ControlId(), 1);
    EXPECT_EQ(popup.m_btnOk.geometry(), QRect(QPoint(170, 108), ok.size())) << "sized to its image";
    EXPECT_FALSE(popup.m_btnOk.isHidden());
    EXPECT_EQ(popup.ControlRect(2), QRect(35, 8, 190, 12));
    EXPECT_TRUE(popup.Control(2)->font().bold());
    EXPECT_EQ(popup.ControlRect(3), QRect(18, 50, 280, 70));
    EXPECT_EQ(popup.Control(3)->font().weight(), 400);
    // Before SetUpgradeTexts runs, the title control holds a single space.
    EXPECT_EQ(popup.ControlText(2), QStringLiteral(" "));

    struct Case {
        QString title, shown;
    } cases[] = {
        {QStringLiteral("您好！有新版本"), QStringLiteral("您好！有新版本")},
        {QStringLiteral("您好！有新版本可以下载"), QStringLiteral("您好！有新版本可以下...")},
    };
    // The 7-character title is shown whole. The 11-character one is cut to its first 9 characters
    // plus "...".
    for (const Case& c : cases) {
        popup.SetUpgradeTexts(c.title, QStringLiteral("有新的升级包，点击确认即可马上安装..."));
        EXPECT_EQ(popup.ControlText(2), c.shown);
        EXPECT_EQ(popup.ControlText(3), QStringLiteral("有新的升级包，点击确认即可马上安装..."));
    }
}

TEST_F(UpgradeDlgTest, ShowsOnceAndOkAsksTheOwnerEveryTime)
{
    Show();
    EXPECT_EQ(popup.LastAnimation().durationMs, 300);
    // The flags are compared as a whole value.
    EXPECT_EQ(popup.LastAnimation().flags, 0xC0002u);
    EXPECT_EQ(popup.m_bAutoHideArmed, 1);
    // A 302 x 147 window whose x is the screen width minus 302, so its right edge meets the
    // screen's right edge.
    EXPECT_EQ(popup.WindowRect(), QRect(ScreenWidth() - 302, ScreenHeight() / 2 - 222, 302, 147));
    EXPECT_FALSE(popup.ShowUpgrade()) << "already visible";

    const QPoint okCentre = popup.m_btnOk.geometry().center();
    // The OK button is pressed twice. Each press must add one WM_INSTALLUPGRADE with wParam 0, and
    // the wait allows up to 5000 ms for it to arrive.
    for (size_t presses = 1; presses <= 2; ++presses) {
        test::Click(&popup, okCentre);
        ASSERT_TRUE(test::WaitUntil([&] { return owner.Count(WM_INSTALLUPGRADE, 0) == presses; }, 5000));
        EXPECT_TRUE(popup.isVisible()) << "the popup stays";
    }
    // Nothing besides the two install requests reached the owner.
    EXPECT_EQ(owner.got.size(), 2u);
}

TEST_F(UpgradeDlgTest, DraggingToTheEdgeDoesNotDock)
{
    Show();
    const int W = ScreenWidth();
    const QRect start = popup.WindowRect();
    // The grip point lies inside the popup; the press must start a drag.
    const QPoint grip(150, 80);
    const QPoint gripGlobal = start.topLeft() + grip;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(grip), QPointF(gripGlobal), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&popup, &press);
    ASSERT_TRUE(popup.IsDragging());
    // Five pixels short of the screen's right edge, where a docking popup would snap.
    const QPoint to(W - 5, gripGlobal.y() + 10);
    QMouseEvent move(QEvent::MouseMove, QPointF(popup.mapFromGlobal(to)), QPointF(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&popup, &move);
    EXPECT_EQ(popup.m_bDocked, 0);
    // The window moved by exactly the mouse's offset from the grip.
    EXPECT_EQ(popup.WindowRect(), start.translated(to - gripGlobal)) << "moved with the mouse, not snapped";
}

}  // namespace
}  // namespace norvane
