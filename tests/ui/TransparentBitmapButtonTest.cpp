// The image button's states, clicks and drawing.

#include "tests/platform/QtAppEnvironment.h"
#include "ui/TransparentBitmapButton.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>

namespace norvane {
namespace {

// The parent's fill colour. A grabbed pixel that reads exactly this colour proves the button left
// that spot uncovered.
const QColor kBackground(255, 255, 0);

// A parent that paints a plain background, as skinned windows paint theirs.
class Parent : public QWidget {
protected:
    // The whole rect is filled on every paint, so a known colour always lies under the button's
    // transparent and half-transparent pixels.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kBackground); }
};

// Each test gets a fresh temporary directory of images and a 100 x 60 parent. Buttons made by Make
// are children of m_parent and go away with it unless a test deletes them itself.
class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every image is written into m_dir, so without a valid directory every later SetImages
        // call would fail.
        ASSERT_TRUE(m_dir.isValid());
        // 20 x 10 images of one colour each; pixel (0, 0) fully transparent,
        // pixel (1, 0) half-transparent white.
        MakeImage("normal.png", QColor(255, 0, 0));
        // Each state image has its own colour, so a single grabbed pixel tells which image was
        // drawn.
        MakeImage("pressed.png", QColor(0, 255, 0));
        MakeImage("hover.png", QColor(0, 0, 255));
        MakeImage("disabled.png", QColor(90, 90, 90));
        // The parent is large enough to hold the button at (10, 10) and the pixels past its right
        // edge that the drawing test reads.
        m_parent.resize(100, 60);
    }
    void MakeImage(const char* name, const QColor& color)
    {
        // ARGB32 keeps the alpha channel, so the transparent and half-transparent pixels survive
        // into the saved PNG.
        QImage img(20, 10, QImage::Format_ARGB32);
        img.fill(color);
        img.setPixel(0, 0, qRgba(0, 0, 0, 0));
        img.setPixel(1, 0, qRgba(255, 255, 255, 128));
        // QImage::save picks the PNG format from the file's suffix.
        ASSERT_TRUE(img.save(Path(name)));
    }
    QString Path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Button at (10, 10) with the given images; "" leaves one out.
    CTransparentBitmapButton* Make(bool withHover, bool withDisabled = false)
    {
        // The button is placed with a 50 x 50 rect, but a successful SetImages resizes it to the
        // normal image's 20 x 10. All points the tests use are therefore measured against a
        // 20-pixel width.
        auto* b = new CTransparentBitmapButton(&m_parent, 104, QRect(10, 10, 50, 50));
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
        // returns a pointer.
        EXPECT_TRUE(b->SetImages(Path("normal.png"), Path("pressed.png"), withHover ? Path("hover.png") : QString(),
                                 withDisabled ? Path("disabled.png") : QString()));
        // Grabs and focus only work once the parent is shown, so every button is made on a visible
        // window.
        m_parent.show();
        return b;
    }

    static void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // The global position is derived with mapToGlobal, so a handler that reads either
        // coordinate sees the same point.
        QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
        // sendEvent delivers at once, so the button's State() can be checked right after each
        // helper returns. The real cursor never moves.
        QCoreApplication::sendEvent(w, &e);
    }
    static void Move(QWidget* w, QPoint pos, Qt::MouseButtons buttons = Qt::NoButton)
    {
        // In a move event the triggering button is always NoButton, and any button still held is
        // passed only in `buttons`.
        Mouse(w, QEvent::MouseMove, pos, Qt::NoButton, buttons);
    }
    static void Press(QWidget* w, QPoint pos) { Mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton); }
    static void Release(QWidget* w, QPoint pos)
    {
        // After a release no button remains held, so `buttons` is empty.
        Mouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
    }

    // The pixel the screen shows at `pos` of the parent.
    QColor Shown(QPoint pos) { return QColor(m_parent.grab().toImage().pixel(pos)); }

    // Members are destroyed in reverse order, so m_parent and its buttons are gone before the
    // directory with their images is removed.
    QTemporaryDir m_dir;
    Parent m_parent;
};

TEST_F(ButtonTest, SetImagesNeedsNormalAndPressedOnly)
{
    // This button lives on the stack and is destroyed at the end of the test, before the fixture's
    // parent.
    CTransparentBitmapButton b(&m_parent, 1, QRect(0, 0, 50, 50));
    EXPECT_FALSE(b.SetImages(Path("missing.png"), Path("pressed.png")));
    EXPECT_FALSE(b.SetImages(Path("normal.png"), Path("missing.png")));
    // A failed load leaves the size given in the constructor untouched.
    EXPECT_EQ(b.size(), QSize(50, 50)) << "not resized after a failure";
    EXPECT_TRUE(b.SetImages(Path("normal.png"), Path("pressed.png"), Path("missing-hover.png")));
    EXPECT_FALSE(b.HasHoverImage()) << "a missing optional image is just absent";
    // The 50 x 50 rect from the constructor gives way to the normal image's 20 x 10.
    EXPECT_EQ(b.size(), QSize(20, 10)) << "sized to the normal image";
    EXPECT_EQ(b.ControlId(), 1);
    EXPECT_EQ(b.State(), CTransparentBitmapButton::kStateNormal);
}

TEST_F(ButtonTest, PressAndReleaseOverItClicksOnce)
{
    auto* b = Make(true);
    QSignalSpy clicks(b, &CTransparentBitmapButton::clicked);
    // (5, 5) and the release point (6, 5) both lie inside the 20 x 10 image, so the release counts
    // as over the button.
    Press(b, QPoint(5, 5));
    EXPECT_EQ(b->State(), CTransparentBitmapButton::kStatePressed);
    Release(b, QPoint(6, 5));
    EXPECT_EQ(b->State(), CTransparentBitmapButton::kStateNormal);
    EXPECT_EQ(clicks.count(), 0) << "delivered after the release, like a posted command";
    // Only the event loop delivers the queued click.
    QCoreApplication::processEvents();
    ASSERT_EQ(clicks.count(), 1);
    // The signal's argument is the control id that Make passed to the constructor.
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 104);
    // A second pass through the event loop shows that exactly one click was queued.
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(ButtonTest, PressingAndLeavingReturnsToNormalWithoutClick)
{
    auto* b = Make(true);
    QSignalSpy clicks(b, &CTransparentBitmapButton::clicked);
    Press(b, QPoint(5, 5));
    // x = 40 is past the 20-pixel width. Dragging off the button drops it back to normal, even
    // though the mouse button is still held.
    Move(b, QPoint(40, 5), Qt::LeftButton);  // off the button, still pressed
    EXPECT_EQ(b->State(), CTransparentBitmapButton::kStateNormal);
    // A release outside the button after the press yields no click.
    Release(b, QPoint(40, 5));
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(b->State(), CTransparentBitmapButton::kStateNormal);
}

TEST_F(ButtonTest, HoverNeedsAHoverImage)
{
    auto* with = Make(true);
    Move(with, QPoint(5, 5));
    EXPECT_EQ(with->State(), CTransparentBitmapButton::kStateHover);
    // x = -3 lies left of the button, which ends the hover just as leaving does.
    Move(with, QPoint(-3, 5));
    EXPECT_EQ(with->State(), CTransparentBitmapButton::kStateNormal);
    Move(with, QPoint(5, 5));
    // A Leave event alone, with no move outside, also resets the hover state.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(with, &leave);
    EXPECT_EQ(with->State(), CTransparentBitmapButton::kStateNormal) << "leaving ends the hover";

    // A second button on the same spot, made without a hover image.
    auto* without = Make(false);
    Move(without, QPoint(5, 5));
    EXPECT_EQ(without->State(), CTransparentBitmapButton::kStateNormal);
    Press(without, QPoint(5, 5));
    // Without a hover image, moving inside while the button is held leaves it pressed.
    Move(without, QPoint(6, 5), Qt::LeftButton);
    EXPECT_EQ(without->State(), CTransparentBitmapButton::kStatePressed) << "moving inside keeps it pressed";
}

TEST_F(ButtonTest, DisabledIgnoresTheMouse)
{
    auto* b = Make(true, true);
    QSignalSpy clicks(b, &CTransparentBitmapButton::clicked);
    // Disabling switches the state at once, with no mouse event needed.
    b->setEnabled(false);
    EXPECT_EQ(b->State(), CTransparentBitmapButton::kStateDisabled);
    Move(b, QPoint(5, 5));
    Press(b, QPoint(5, 5));
    Release(b, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_EQ(b->State(), CTransparentBitmapButton::kStateDisabled);
    EXPECT_EQ(clicks.count(), 0);
    // Re-enabling goes to normal, not to any state held before disabling.
    b->setEnabled(true);
    EXPECT_EQ(b->State(), CTransparentBitmapButton::kStateNormal);
}

TEST_F(ButtonTest, DrawsTheImageOfItsStateBlendedOverTheParent)
{
    auto* b = Make(true, true);
    // This is parent point (20, 15), which is button pixel (10, 5). That pixel has the plain
    // colour of whichever image is drawn.
    const QPoint inside = b->pos() + QPoint(10, 5);
    // The steps run in order and each one builds on the state the previous step left.
    struct Step {
        std::function<void()> act;
        QColor expected;
        const char* what;
    } steps[] = {
        {[] {}, QColor(255, 0, 0), "normal"},
        {[&] { Move(b, QPoint(5, 5)); }, QColor(0, 0, 255), "hover"},
        {[&] { Press(b, QPoint(5, 5)); }, QColor(0, 255, 0), "pressed"},
        {[&] {
             // The button is released first, so the disabled state follows from a pressed button
             // rather than an idle one.
             Release(b, QPoint(5, 5));
             b->setEnabled(false);
         },
         QColor(90, 90, 90), "disabled"},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(Shown(inside), s.expected) << s.what;
    }
    // b->pos() maps to image pixel (0, 0), which is fully transparent.
    EXPECT_EQ(Shown(b->pos()), kBackground) << "a transparent pixel shows the parent";
    // Alpha 128 of white over yellow (255, 255, 0) gives red 255, green 255 and blue 255 × 128 /
    // 255 ≈ 128. The tolerance of 1 covers rounding in the blend.
    const QColor half = Shown(b->pos() + QPoint(1, 0));  // (255,255,255,128) over yellow
    EXPECT_NEAR(half.red(), 255, 1);
    EXPECT_NEAR(half.green(), 255, 1);
    EXPECT_NEAR(half.blue(), 128, 1);
    // Column 25 lies past the 20-pixel image, so the parent must show there.
    EXPECT_EQ(Shown(b->pos() + QPoint(25, 5)), kBackground) << "nothing drawn beyond the image";
}

TEST_F(ButtonTest, ACaptionIsDrawnEvenWithoutImage)
{
    // With no SetImages call, the button keeps its constructor size of 60 x 20.
    CTransparentBitmapButton b(&m_parent, 2, QRect(0, 0, 60, 20));
    b.SetCaption(QStringLiteral("OK"));
    b.SetCaptionColor(QColor(0, 0, 0));
    m_parent.show();
    // Only the button's own area is scanned, so the rest of the parent cannot produce a false
    // match.
    const QImage shot = m_parent.grab().toImage().copy(0, 0, 60, 20);
    bool anyDark = false;
    // The yellow background has an HSL lightness of about 127 ((255 + 0) / 2), so only darker
    // pixels, such as the black caption, fall below 100.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            anyDark = anyDark || QColor(shot.pixel(x, y)).lightness() < 100;
    EXPECT_TRUE(anyDark);
}

TEST_F(ButtonTest, EnterClicksAndSpaceClicksOnRelease)
{
    // The lambda sends one key event synchronously. `repeat` marks it as auto-repeat, which the
    // cases use to tell a held key from a fresh press.
    auto key = [](QWidget* w, QEvent::Type type, int k, Qt::KeyboardModifiers mods = Qt::NoModifier,
                  bool repeat = false) {
        // The event carries no text, so the button can only react to the key code and the
        // modifiers.
        QKeyEvent e(type, k, mods, QString(), repeat);
        QCoreApplication::sendEvent(w, &e);
    };
    // Each case is one key sequence. It records the state expected right after the keys, and the
    // number of clicks expected once the queue has run.
    const struct {
        const char* what;
        std::function<void(QWidget*)> keys;
        int state;  // after the keys, before the click is delivered
        int clicks;
    } cases[] = {
        {"Enter", [&](QWidget* b) { key(b, QEvent::KeyPress, Qt::Key_Return); },
         CTransparentBitmapButton::kStateNormal, 1},
        {"keypad Enter", [&](QWidget* b) { key(b, QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier); },
         CTransparentBitmapButton::kStateNormal, 1},
        {"Space held", [&](QWidget* b) { key(b, QEvent::KeyPress, Qt::Key_Space); },
         CTransparentBitmapButton::kStatePressed, 0},
        {"Space pressed and released",
         [&](QWidget* b) {
             // Of the four events, only the first non-repeated press and the final non-repeated
             // release count. The repeated ones in between must neither click nor release the
             // button.
             key(b, QEvent::KeyPress, Qt::Key_Space);
             key(b, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, true);
             key(b, QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, true);
             key(b, QEvent::KeyRelease, Qt::Key_Space);
         },
         CTransparentBitmapButton::kStateNormal, 1},
        {"Space released while the mouse holds it",
         [&](QWidget* b) {
             // The mouse press puts the button into pressed. A Space release with no Space press
             // before it must not end that press or click.
             Press(b, QPoint(5, 5));
             key(b, QEvent::KeyRelease, Qt::Key_Space);
         },
         CTransparentBitmapButton::kStatePressed, 0},
        {"Enter held down", [&](QWidget* b) { key(b, QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, true); },
         CTransparentBitmapButton::kStateNormal, 0},
        {"Ctrl+Enter", [&](QWidget* b) { key(b, QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier); },
         CTransparentBitmapButton::kStateNormal, 0},
        {"a letter", [&](QWidget* b) { key(b, QEvent::KeyPress, Qt::Key_A); }, CTransparentBitmapButton::kStateNormal,
         0},
        {"disabled",
         [&](QWidget* b) {
             b->setEnabled(false);
             key(b, QEvent::KeyPress, Qt::Key_Return);
             key(b, QEvent::KeyPress, Qt::Key_Space);
             key(b, QEvent::KeyRelease, Qt::Key_Space);
         },
         CTransparentBitmapButton::kStateDisabled, 0},
    };
    // Every case gets a fresh button, with a disabled image so the disabled case can show its own
    // state.
    for (const auto& c : cases) {
        auto* b = Make(false, true);
        QSignalSpy clicks(b, &CTransparentBitmapButton::clicked);
        c.keys(b);
        EXPECT_EQ(b->State(), c.state) << c.what;
        QCoreApplication::processEvents();
        EXPECT_EQ(clicks.count(), c.clicks) << c.what;
        // Deleting each button keeps buttons made at the same spot from piling up across the
        // cases.
        delete b;
    }
}

TEST_F(ButtonTest, TabReachesItAndTheMouseLeavesTheFocusWhereItWas)
{
    // A focusable sibling beside the button. It holds the focus before the click, so the test can
    // see whether the button takes it.
    auto* edit = new QWidget(&m_parent);
    edit->setFocusPolicy(Qt::StrongFocus);
    edit->setGeometry(70, 10, 20, 20);
    auto* b = Make(false);
    m_parent.activateWindow();
    // Keyboard focus is only granted inside the active window, so the test waits until the parent
    // is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_parent));
    edit->setFocus();

    QSignalSpy clicks(b, &CTransparentBitmapButton::clicked);
    Press(b, QPoint(5, 5));
    Release(b, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks.count(), 1);
    // The mouse click neither moves the focus to the button nor clears it from the sibling.
    EXPECT_TRUE(edit->hasFocus()) << "a click keeps the focus where the user typed";

    // The button was created after the sibling, so it follows it in the tab chain.
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_TRUE(b->hasFocus());
}

TEST_F(ButtonTest, FocusFrameOnlyForFocusFromTheKeyboard)
{
    auto* b = Make(false);
    m_parent.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_parent));
    // The image's top-left pixel is transparent: the parent shows there
    // unless a frame is drawn over it.
    const QPoint corner = b->pos();
    // This checks the baseline first, so every later comparison is made against a corner known to
    // show the parent.
    ASSERT_EQ(Shown(corner), kBackground);

    // Focus that comes from the mouse draws no frame.
    b->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(Shown(corner), kBackground) << "focus the user did not see coming shows nothing";
    b->clearFocus();
    b->setFocus(Qt::TabFocusReason);
    EXPECT_NE(Shown(corner), kBackground) << "Tab shows where the focus went";
    b->clearFocus();
    // Losing focus removes the frame again.
    EXPECT_EQ(Shown(corner), kBackground);

    // Focus from window activation also draws no frame, until a key is pressed on the button.
    b->setFocus(Qt::ActiveWindowFocusReason);
    ASSERT_EQ(Shown(corner), kBackground);
    QTest::keyClick(b, Qt::Key_Right);
    EXPECT_NE(Shown(corner), kBackground) << "a key pressed on it shows the frame";
}

TEST_F(ButtonTest, ScreenReadersSeeANamedButtonThatTheyCanPress)
{
    auto* named = Make(false);
    // The label becomes both the accessible name and the tooltip, as the first case expects.
    named->SetLabel(QStringLiteral("关闭"));
    auto* captioned = Make(false);
    // The caption supplies the accessible name but leaves the tooltip empty.
    captioned->SetCaption(QStringLiteral("发送"));
    const struct {
        CTransparentBitmapButton* button;
        const char* name;
        const char* tooltip;
    } cases[] = {
        {named, "关闭", "关闭"},
        {captioned, "发送", ""},  // its visible caption, no tooltip
    };
    for (const auto& c : cases) {
        // This queries the interface Qt's accessibility layer exposes for the button.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.button);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Button) << c.name;
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(c.button->toolTip(), QString::fromUtf8(c.tooltip));
        EXPECT_TRUE(iface->state().focusable) << c.name;

        QAccessibleActionInterface* actions = iface->actionInterface();
        ASSERT_NE(actions, nullptr);
        QSignalSpy clicks(c.button, &CTransparentBitmapButton::clicked);
        // The press action queues a click just as a mouse release does, so it is only counted
        // after processEvents.
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCoreApplication::processEvents();
        EXPECT_EQ(clicks.count(), 1) << c.name;

        // Once the button is disabled, the press action drops out of the action names and doAction
        // no longer clicks.
        c.button->setEnabled(false);
        EXPECT_FALSE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCoreApplication::processEvents();
        EXPECT_EQ(clicks.count(), 1) << "a disabled button is not pressed";
    }
}

}  // namespace
}  // namespace norvane
