// The reminder popup: its two controls, the 10-character title rule, and
// no hover reports.

#include "ui/PopRemindDlg.h"

#include "tests/ui/PopupTestSupport.h"

#include <gtest/gtest.h>

#include <QTextEdit>

namespace norvane {
namespace {

TEST(RemindDlgTest, LayoutTitleRuleAndQuietMouse)
{
    test::RecordingOwner owner;
    // The owner records every message the popup sends, so the hover check at the end can require
    // that it stays empty.
    PopRemindDlg popup(nullptr, &owner);
    ASSERT_TRUE(popup.Create());

    QWidget* title = popup.Control(101);
    auto* text = qobject_cast<QTextEdit*>(popup.Control(102));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(text, nullptr);
    // The title control must be a widget of its own, not the hide button.
    EXPECT_NE(title, static_cast<QWidget*>(&popup.m_hideBtn));
    EXPECT_EQ(popup.ControlRect(101), QRect(35, 8, 190, 12));
    // Before any reminder is set, the title holds a single space.
    EXPECT_EQ(popup.ControlText(101), QStringLiteral(" "));
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(text->geometry(), QRect(18, 50, 280, 70));
    EXPECT_TRUE(text->isReadOnly());
    // 400 is the normal, non-bold weight, unlike the bold title.
    EXPECT_EQ(text->font().weight(), 400);
    EXPECT_EQ(popup.windowTitle(), QStringLiteral("Norvane-新邮件提醒"));

    struct Case {
        const char* what;
        QString title, shownTitle, text;
    } cases[] = {
        {"11 characters: 10 and ...", QStringLiteral("一二三四五六七八九十一"), QStringLiteral("一二三四五六七八九十..."),
         QStringLiteral("发送成功！")},
        {"10 characters whole", QStringLiteral("一二三四五六七八九十"), QStringLiteral("一二三四五六七八九十"),
         QStringLiteral("  请输入账号")},
        {"the SMS title", QStringLiteral("Norvane发送短信提醒"), QStringLiteral("Norvane发送短..."),
         QStringLiteral("免费发短信目前仅支持Ostrel号码注册的Kelvo邮箱帐号")},
        {"empty text", QStringLiteral("更新提醒"), QStringLiteral("更新提醒"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each call replaces both texts; only the title is shortened, and the body text comes back
        // exactly as given, leading spaces and empty string included.
        popup.SetReminder(c.title, c.text);
        EXPECT_EQ(popup.ControlText(101), c.shownTitle);
        EXPECT_EQ(popup.ControlText(102), c.text);
    }

    popup.PlaceInSlot(ScreenHeight() / 2 - 222, false);
    ASSERT_TRUE(popup.ShowPopup(300, kAwBlend | kAwHorNegative));
    popup.FinishAnimation();
    // The move and leave are sent only after FinishAnimation; LeaveFor puts the cursor at the
    // screen origin, outside the popup, while the leave event is handled.
    test::MoveOver(&popup, QPoint(150, 80));
    test::LeaveFor(&popup, QPoint(0, 0));
    EXPECT_TRUE(owner.got.empty()) << "the reminder reports no hovering";
}

}  // namespace
}  // namespace norvane
