// skingen - draws every skin image of the notifier (res/*.png).
//
// The images are committed under res/; this tool remakes them. To
// regenerate after changing a drawing below:
//
//     cmake --build <build-dir> --target skingen
//     QT_QPA_PLATFORM=offscreen <build-dir>/tools/skingen/skingen res
//
// or `cmake --build <build-dir> --target skin`, which does both and writes
// into the source tree's res/. Text on the buttons is drawn with the CJK
// family that stands in for "宋体" (WenQuanYi Micro Hei on Debian), so run it
// where that font is installed. Then look at the result with skinpreview.
//
// Geometry the windows rely on (client pixels):
//   corner popups  302 x 147; hide strip 10 x 140 at (1, 1); header 0..26,
//                  footer from y 121; news picture 91 x 91 at (16, 41)
//   login window   330 x 250; logo 112 x 44 at (120, 37); input frames 172 x 26 at
//                  (110, 95) and (110, 135); list arrow 22 x 26 at (260, 95);
//                  login button 82 x 32 at (201, 203); minimise and close
//                  25 x 25 at (W - 50, 0) and (W - 25, 0)
//   advanced panel 330 x 92, input frames at (110, 15) and (110, 55)
//   SMS window     480 x 320; number field (10, 40)-(178, 52); text box
//                  (10, 90)-(478, 270); send and cancel 84 x 34 at (300, 280)
//                  and (390, 280)
//   verify dialog  302 x 155; code box (42, 100) 130 x 26; OK 60 x 34 at
//                  (177, 92); close at (276, 0)
//   check boxes    14 x 14 indicators for the login window's two choices
//                  (unchecked, checked, each with a hover variant)
//   icons          tray_colour / tray_grey 64 x 64, app_icon 256 x 256; the
//                  application icon for the desktop's hicolor theme under
//                  icons/hicolor/: norvane.png at every size the theme
//                  lists from 16 to 256 and norvane.svg, the same drawing

#include "platform/Fonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <functional>

namespace {

using norvane::SongFont;

// Palette.
const QColor kBlueTop(0x3C, 0x8C, 0xEB);
const QColor kBlueBottom(0x1E, 0x63, 0xC6);
const QColor kBlueEdge(0x1A, 0x58, 0xB0);
const QColor kBody(0xF5, 0xF8, 0xFC);
const QColor kCardBorder(0x7E, 0xA6, 0xD6);
const QColor kFieldBorder(0xB4, 0xC7, 0xE0);
const QColor kDivider(0xD5, 0xE2, 0xF1);
const QColor kTextDark(0x33, 0x3B, 0x47);
const QColor kTextGrey(0x7A, 0x84, 0x94);
const QColor kAccent(0xFF, 0x8A, 0x00);

// Every image starts fully transparent in premultiplied ARGB, so pixels the drawing leaves alone
// stay see-through in the PNG.
QImage NewImage(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void Antialias(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// One radius is used for both corner axes.
QPainterPath Rounded(const QRectF& r, double radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A white envelope outline centred in `r`.
void DrawEnvelope(QPainter& p, const QRectF& r, const QColor& color, double pen)
{
    p.save();
    p.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The rectangle is inset by half the pen so the stroke stays inside r. Example: r 14 x 11 with
    // pen 1.3 gives a 12.7 x 9.7 body starting at (18.15, 8.15).
    const QRectF body = r.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    p.drawRoundedRect(body, pen * 1.2, pen * 1.2);
    QPainterPath flap;
    flap.moveTo(body.left() + pen * 0.4, body.top() + pen * 0.6);
    // The flap is a V from near the top corners down to the centre at 55% of the body's height.
    flap.lineTo(body.center().x(), body.top() + body.height() * 0.55);
    flap.lineTo(body.right() - pen * 0.4, body.top() + pen * 0.6);
    p.drawPath(flap);
    p.restore();
}

void DrawHeader(QPainter& p, const QRect& r)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, kBlueTop);
    g.setColorAt(1, kBlueBottom);
    p.fillRect(r, g);
    // Two soft light discs give the band some depth.
    p.save();
    // The clip keeps the two discs, whose centres lie outside the band, from painting below or
    // beside it.
    p.setClipRect(r);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 22));
    // The first disc is centred just above the band's right end, with a radius of 1.1 band
    // heights, so only its lower part shows.
    p.drawEllipse(QPointF(r.right() - r.height() * 0.2, r.top() - r.height() * 0.2), r.height() * 1.1,
                  r.height() * 1.1);
    p.setBrush(QColor(255, 255, 255, 14));
    p.drawEllipse(QPointF(r.right() - r.height() * 1.4, r.bottom() + r.height() * 0.6), r.height() * 0.9,
                  r.height() * 0.9);
    p.restore();
    // QRect::bottom() is top + height - 1, so this dark rule covers the band's last row (y 84 for
    // the login header).
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), QColor(0x17, 0x52, 0xA6));
}

void DrawText(QPainter& p, const QRect& r, const QString& text, const QFont& font, const QColor& color,
              int flags = Qt::AlignCenter)
{
    p.save();
    p.setFont(font);
    p.setPen(color);
    // TextSingleLine is always added, so a newline in text never wraps onto a second line.
    p.drawText(r, flags | Qt::TextSingleLine, text);
    p.restore();
}

// A window frame: opaque body, 1-pixel border; the window's region cuts the
// corners, so the image itself stays rectangular.
void DrawWindowBody(QPainter& p, int w, int h, const QColor& border)
{
    p.fillRect(0, 0, w, h, kBody);
    p.setPen(border);
    p.setBrush(Qt::NoBrush);
    // Drawing to w - 1, h - 1 puts the 1-pixel outline on the image's last column and row instead
    // of outside it.
    p.drawRect(0, 0, w - 1, h - 1);
}

void DrawField(QPainter& p, const QRectF& r)
{
    p.save();
    Antialias(p);
    p.setPen(QPen(kFieldBorder, 1));
    p.setBrush(Qt::white);
    // The half-pixel inset centres the 1-pixel antialiased border on pixel centres so it renders
    // sharp.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    p.setPen(QColor(0xE8, 0xEE, 0xF6));
    // A faint inner line just under the top border.
    p.drawLine(QPointF(r.left() + 3, r.top() + 1.5), QPointF(r.right() - 3, r.top() + 1.5));
    p.restore();
}

// Push buttons -------------------------------------------------------------

enum class Style { Primary, Secondary };

QImage PushButton(int w, int h, const QString& text, Style style, bool pressed, int pixelSize = 13)
{
    QImage img = NewImage(w, h);
    QPainter p(&img);
    Antialias(p);
    // The half-pixel offset keeps 1-pixel strokes crisp, as in DrawField.
    const QRectF r(0.5, 0.5, w - 1, h - 1);
    QLinearGradient g(0, 0, 0, h);
    QColor border, textColor;
    if (style == Style::Primary) {
        g.setColorAt(0, pressed ? QColor(0x1C, 0x60, 0xC0) : QColor(0x45, 0x9C, 0xF4));
        g.setColorAt(1, pressed ? QColor(0x17, 0x52, 0xA8) : QColor(0x1F, 0x6D, 0xD6));
        border = pressed ? QColor(0x12, 0x46, 0x94) : kBlueEdge;
        textColor = Qt::white;
    } else {
        g.setColorAt(0, pressed ? QColor(0xE1, 0xE8, 0xF1) : QColor(0xFF, 0xFF, 0xFF));
        g.setColorAt(1, pressed ? QColor(0xD5, 0xDE, 0xE9) : QColor(0xEC, 0xF1, 0xF7));
        border = pressed ? QColor(0x9C, 0xAE, 0xC4) : QColor(0xB5, 0xC3, 0xD5);
        textColor = kTextDark;
    }
    // A soft drop shadow under the unpressed button.
    if (!pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 28));
        // The shadow is the body shape shifted one pixel down. It shows only because the unpressed
        // body below is drawn one pixel shorter.
        p.drawRoundedRect(r.adjusted(0.5, 1.5, -0.5, 0.5), 4, 4);
    }
    p.setPen(QPen(border, 1));
    p.setBrush(g);
    // The unpressed body ends one pixel higher, leaving the shadow's bottom row visible. The
    // pressed body fills the full height and has no shadow, so it looks pushed in.
    p.drawRoundedRect(r.adjusted(0, 0, 0, pressed ? 0 : -1), 4, 4);
    if (!pressed) {
        // The top highlight is much fainter on the blue primary style (alpha 70) than on the white
        // secondary one (200).
        p.setPen(QColor(255, 255, 255, style == Style::Primary ? 70 : 200));
        p.drawLine(QPointF(4, 1.5), QPointF(w - 4, 1.5));
    }
    QFont font = SongFont(pixelSize, 600);
    // Pressed text moves one pixel down. Unpressed text is centred over the shorter h - 1 body.
    DrawText(p, QRect(0, pressed ? 1 : 0, w, h - (pressed ? 0 : 1)), text, font, textColor);
    return img;
}

// Caption buttons (on a blue header) --------------------------------------

enum class Caption { Minimise, Close };
enum class CaptionState { Normal, Pressed, Over, Disabled };

QImage CaptionButton(Caption kind, CaptionState state)
{
    const int s = 25;
    QImage img = NewImage(s, s);
    QPainter p(&img);
    Antialias(p);
    // A 20 x 20 rounded background sits centred in the 25-pixel button.
    const QRectF back(2.5, 2.5, 20, 20);
    // Close shows red on hover or press. Other kinds darken when pressed and lighten on hover.
    // Normal and Disabled get no background.
    if (kind == Caption::Close && (state == CaptionState::Over || state == CaptionState::Pressed)) {
        p.setPen(Qt::NoPen);
        p.setBrush(state == CaptionState::Over ? QColor(0xE5, 0x48, 0x4D) : QColor(0xB8, 0x2B, 0x31));
        p.drawRoundedRect(back, 4, 4);
    } else if (state == CaptionState::Pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 56));
        p.drawRoundedRect(back, 4, 4);
    } else if (state == CaptionState::Over) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawRoundedRect(back, 4, 4);
    }
    QColor glyph = Qt::white;
    // Disabled keeps the same glyph at alpha 100 instead of opaque white.
    if (state == CaptionState::Disabled)
        glyph.setAlpha(100);
    p.setPen(QPen(glyph, 1.8, Qt::SolidLine, Qt::RoundCap));
    const QPointF c(12.5, 12.5);
    if (kind == Caption::Minimise) {
        p.drawLine(QPointF(c.x() - 5, c.y() + 1), QPointF(c.x() + 5, c.y() + 1));
    } else {
        p.drawLine(QPointF(c.x() - 4.5, c.y() - 4.5), QPointF(c.x() + 4.5, c.y() + 4.5));
        p.drawLine(QPointF(c.x() + 4.5, c.y() - 4.5), QPointF(c.x() - 4.5, c.y() + 4.5));
    }
    return img;
}

// Corner popups ------------------------------------------------------------

void DrawPopupCard(QPainter& p)
{
    // These sizes and the band edges at y 26 and y 121 follow the corner-popup geometry the
    // windows rely on.
    const int w = 302, h = 147;
    Antialias(p);
    const QRectF outer(0.5, 0.5, w - 1, h - 1);
    QPainterPath card = Rounded(outer, 3);
    p.save();
    // Clipping to the rounded card keeps the fills out of the transparent corners.
    p.setClipPath(card);
    // The gradient runs only from y 26 to 121; outside that range it pads with its end colours.
    QLinearGradient body(0, 26, 0, 121);
    body.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
    body.setColorAt(1, QColor(0xF7, 0xFA, 0xFE));
    p.fillRect(0, 0, w, h, body);
    // Header band under the subject line.
    QLinearGradient head(0, 0, 0, 26);
    head.setColorAt(0, QColor(0xEC, 0xF4, 0xFE));
    head.setColorAt(1, QColor(0xD8, 0xE8, 0xFB));
    p.fillRect(0, 0, w, 26, head);
    // A blue rule followed by a white one under the header give it a bevelled edge.
    p.fillRect(0, 26, w, 1, QColor(0xC4, 0xD9, 0xF1));
    p.fillRect(0, 27, w, 1, QColor(255, 255, 255));
    // Footer band for the paging links.
    QLinearGradient foot(0, 121, 0, h);
    foot.setColorAt(0, QColor(0xF0, 0xF5, 0xFC));
    foot.setColorAt(1, QColor(0xE6, 0xEF, 0xFA));
    p.fillRect(0, 121, w, h - 121, foot);
    p.fillRect(0, 121, w, 1, QColor(0xD6, 0xE4, 0xF4));
    // An accent rule on the header's left, right of the hide strip.
    p.fillRect(13, 6, 2, 15, kAccent);
    // The clip is dropped before the border is drawn so its stroke is not cut along the rounded
    // edge.
    p.restore();
    DrawEnvelope(p, QRectF(17.5, 7.5, 14, 11), QColor(0x2F, 0x6F, 0xC6), 1.3);
    p.setPen(QPen(kCardBorder, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(card);
}

QImage PopupBackground()
{
    QImage img = NewImage(302, 147);
    QPainter p(&img);
    DrawPopupCard(p);
    return img;
}

QImage NewsPopupBackground()
{
    QImage img = NewImage(302, 147);
    QPainter p(&img);
    DrawPopupCard(p);
    Antialias(p);
    // Frame of the 91 x 91 picture at (16, 41), with a soft shadow.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1E, 0x4E, 0x8C, 30));
    // The shadow is 96 pixels square, two larger than the 94-pixel frame and one pixel lower, so
    // it shows mostly below and to the right.
    p.drawRoundedRect(QRectF(14.5, 40.5, 96, 96), 3, 3);
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0xC9, 0xD9, 0xEC), 1));
    p.drawRoundedRect(QRectF(14.5, 39.5, 94, 94), 3, 3);
    // What shows when the picture is missing: a quiet landscape glyph.
    p.fillRect(QRect(16, 41, 91, 91), QColor(0xEE, 0xF3, 0xF9));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC6, 0xD6, 0xEA));
    QPainterPath hills;
    hills.moveTo(30, 112);
    hills.lineTo(52, 84);
    hills.lineTo(66, 100);
    hills.lineTo(76, 90);
    hills.lineTo(93, 112);
    hills.closeSubpath();
    p.drawPath(hills);
    p.drawEllipse(QPointF(82, 66), 6, 6);
    return img;
}

QImage HideStrip()
{
    const int w = 10, h = 140;
    QImage img = NewImage(w, h);
    QPainter p(&img);
    Antialias(p);
    // The gradient runs across the strip, from light at the left edge to darker at the right.
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0, QColor(0xE2, 0xED, 0xFB));
    g.setColorAt(1, QColor(0xC6, 0xDA, 0xF3));
    p.setPen(QPen(QColor(0xA2, 0xBF, 0xE3), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
    // A double chevron pointing to the edge: push the popup away.
    p.setPen(QPen(QColor(0x3A, 0x6C, 0xAE), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Two right-pointing chevrons span y 62 to 77, around the middle of the 140-pixel strip.
    for (double y : {62.0, 70.0}) {
        QPainterPath chevron;
        chevron.moveTo(3.2, y);
        chevron.lineTo(6.6, y + 3.5);
        chevron.lineTo(3.2, y + 7);
        p.drawPath(chevron);
    }
    // Grip dots above and below.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x7F, 0xA3, 0xD1));
    // Three grip dots above the chevrons and three below, 6 pixels apart.
    for (double y : {34.0, 40.0, 46.0, 96.0, 102.0, 108.0})
        p.drawEllipse(QPointF(5, y), 1.1, 1.1);
    return img;
}

// Login window -------------------------------------------------------------

QImage LoginBackground()
{
    const int w = 330, h = 250;
    QImage img = NewImage(w, h);
    QPainter p(&img);
    DrawWindowBody(p, w, h, kBlueEdge);
    // The header covers rows 1 to 84 inside the border; the shade below it starts at 86.
    DrawHeader(p, QRect(1, 1, w - 2, 84));
    // A light shadow under the header.
    QLinearGradient shade(0, 86, 0, 92);
    shade.setColorAt(0, QColor(0x1E, 0x4E, 0x8C, 36));
    shade.setColorAt(1, QColor(0x1E, 0x4E, 0x8C, 0));
    p.fillRect(QRect(1, 86, w - 2, 6), shade);
    // Footer rule above the links and the login button.
    p.fillRect(QRect(16, 172, w - 32, 1), kDivider);
    p.setPen(kBlueEdge);
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, w - 1, h - 1);
    return img;
}

QImage Logo()
{
    QImage img = NewImage(112, 44);
    QPainter p(&img);
    Antialias(p);
    // Badge with an envelope.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 46));
    // A 30-pixel translucent white badge holds the envelope, with an accent dot on its upper right
    // corner.
    p.drawRoundedRect(QRectF(0.5, 6.5, 30, 30), 7, 7);
    DrawEnvelope(p, QRectF(6, 14, 19, 14), Qt::white, 1.8);
    p.setBrush(kAccent);
    p.drawEllipse(QPointF(26, 11), 3.6, 3.6);
    QFont title = SongFont(17, 700);
    // The name and the subtitle are left-aligned in two rows to the right of the badge.
    DrawText(p, QRect(36, 4, 76, 22), QStringLiteral("Norvane"), title, Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
    DrawText(p, QRect(37, 25, 75, 14), QStringLiteral("邮件提醒"), SongFont(11, 400), QColor(255, 255, 255, 215),
             Qt::AlignLeft | Qt::AlignVCenter);
    return img;
}

QImage LoginInput()
{
    QImage img = NewImage(172, 26);
    QPainter p(&img);
    DrawField(p, QRectF(0, 0, 172, 26));
    return img;
}

QImage DownList(bool pressed)
{
    const int w = 22, h = 26;
    QImage img = NewImage(w, h);
    QPainter p(&img);
    Antialias(p);
    if (pressed) {
        // Inside the input frame's border, which the button overlaps.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xDC, 0xE9, 0xF8));
        p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 2.5, 2.5);
    }
    // A one-pixel separator on the left edge, spanning y 5 to h - 5, divides the arrow from the
    // text area.
    p.fillRect(QRectF(0, 5, 1, h - 10), QColor(0xD6, 0xE1, 0xEE));
    p.setPen(QPen(pressed ? QColor(0x24, 0x58, 0x9A) : QColor(0x5F, 0x7F, 0xA8), 1.6, Qt::SolidLine,
                  Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // When pressed, the chevron moves 0.8 pixels down.
    const double dy = pressed ? 0.8 : 0;
    QPainterPath chevron;
    chevron.moveTo(7, 11 + dy);
    chevron.lineTo(11, 15 + dy);
    chevron.lineTo(15, 11 + dy);
    p.drawPath(chevron);
    return img;
}

QImage AdvanceBackground()
{
    const int w = 330, h = 92;
    QImage img = NewImage(w, h);
    QPainter p(&img);
    DrawWindowBody(p, w, h, kBlueEdge);
    // A divider runs along the first row inside the border.
    p.fillRect(QRect(1, 1, w - 2, 1), kDivider);
    // Small gear mark beside the heading area.
    p.fillRect(QRect(12, 12, 2, 14), kAccent);
    p.fillRect(QRect(12, 52, 2, 14), kAccent);
    return img;
}

// SMS windows --------------------------------------------------------------

void DrawTitle(QPainter& p, const QString& title, int headerHeight)
{
    Antialias(p);
    // A speech bubble mark.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(11, 8, 17, 12), 3.5, 3.5);
    bubble.moveTo(15, 19);
    bubble.lineTo(14, 24);
    bubble.lineTo(20, 19.5);
    bubble.closeSubpath();
    // The tail overlaps the rounded body. simplified() merges them into one outline, so the
    // default odd-even fill does not leave the overlap empty.
    p.drawPath(bubble.simplified());
    p.setBrush(kBlueBottom);
    // Three dots in the header blue make the bubble look like it holds text.
    for (double x : {15.5, 19.5, 23.5})
        p.drawEllipse(QPointF(x, 14), 1.2, 1.2);
    DrawText(p, QRect(34, 0, 240, headerHeight), title, SongFont(13, 600), Qt::white,
             Qt::AlignLeft | Qt::AlignVCenter);
}

QImage SmsBackground()
{
    const int w = 480, h = 320;
    QImage img = NewImage(w, h);
    QPainter p(&img);
    DrawWindowBody(p, w, h, kBlueEdge);
    DrawHeader(p, QRect(1, 1, w - 2, 29));
    DrawTitle(p, QStringLiteral("Norvane · 写短信"), 31);
    // This field surrounds the number field (10, 40)-(178, 52) with a margin of about 4 pixels.
    DrawField(p, QRectF(6, 35, 176, 22));
    DrawText(p, QRect(190, 35, 280, 22), QStringLiteral("收信人须为11位手机号码"), SongFont(12, 400), kTextGrey,
             Qt::AlignLeft | Qt::AlignVCenter);
    // This field spans (7, 87)-(480, 274) around the text box (10, 90)-(478, 270).
    DrawField(p, QRectF(7, 87, 473, 187));
    // The divider at y 276 sits just above the send and cancel buttons at y 280.
    p.fillRect(QRect(1, 276, w - 2, 1), kDivider);
    p.setPen(kBlueEdge);
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, w - 1, h - 1);
    return img;
}

QImage VerifyBackground()
{
    const int w = 302, h = 167;
    QImage img = NewImage(w, h);
    QPainter p(&img);
    DrawWindowBody(p, w, h, kBlueEdge);
    DrawHeader(p, QRect(1, 1, w - 2, 29));
    DrawTitle(p, QStringLiteral("短信验证"), 31);
    DrawText(p, QRect(42, 50, 250, 18), QStringLiteral("验证码已通过短信发送到您的手机，"), SongFont(12, 400),
             kTextDark, Qt::AlignLeft | Qt::AlignVCenter);
    DrawText(p, QRect(42, 68, 250, 18), QStringLiteral("请输入后点击确定："), SongFont(12, 400), kTextDark,
             Qt::AlignLeft | Qt::AlignVCenter);
    // The field spans (39, 98)-(175, 128), framing the code box at (42, 100), 130 x 26.
    DrawField(p, QRectF(39, 98, 136, 30));
    DrawText(p, QRect(42, 132, 250, 16), QStringLiteral("验证成功后请重新发送短信"), SongFont(11, 400), kTextGrey,
             Qt::AlignLeft | Qt::AlignVCenter);
    p.setPen(kBlueEdge);
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, w - 1, h - 1);
    return img;
}

// Check boxes (login window) ----------------------------------------------

QImage CheckBox(bool checked, bool hover)
{
    const int s = 14;
    QImage img = NewImage(s, s);
    QPainter p(&img);
    Antialias(p);
    const QRectF box(0.5, 0.5, s - 1, s - 1);
    // Checked boxes get the blue gradient and a white tick, lighter when hovered. Unchecked ones
    // get a grey border that turns blue on hover.
    if (checked) {
        QLinearGradient g(0, 0, 0, s);
        g.setColorAt(0, hover ? QColor(0x5A, 0xA8, 0xF6) : QColor(0x45, 0x9C, 0xF4));
        g.setColorAt(1, hover ? QColor(0x2C, 0x78, 0xDE) : QColor(0x1F, 0x6D, 0xD6));
        p.setPen(QPen(kBlueEdge, 1));
        p.setBrush(g);
        p.drawRoundedRect(box, 3, 3);
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        QPainterPath tick;
        tick.moveTo(3.5, 7.2);
        tick.lineTo(6, 9.8);
        tick.lineTo(10.6, 4.4);
        p.drawPath(tick);
    } else {
        p.setPen(QPen(hover ? QColor(0x3C, 0x8C, 0xEB) : QColor(0x9F, 0xB3, 0xCC), 1));
        p.setBrush(hover ? QColor(0xF1, 0xF7, 0xFF) : QColor(Qt::white));
        p.drawRoundedRect(box, 3, 3);
    }
    return img;
}

// Icons --------------------------------------------------------------------

QImage AppIcon(int size, bool grey)
{
    QImage img = NewImage(size, size);
    QPainter p(&img);
    Antialias(p);
    const double s = size;
    // The tile leaves a 6% margin on each side, e.g. 3.84 pixels at size 64.
    const QRectF tile(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    // Small icons get no drop shadow.
    if (size >= 48) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawRoundedRect(tile.translated(0, s * 0.02), s * 0.2, s * 0.2);
    }
    QLinearGradient g(tile.topLeft(), tile.bottomLeft());
    g.setColorAt(0, grey ? QColor(0xC2, 0xC8, 0xD0) : QColor(0x4C, 0x9E, 0xF2));
    g.setColorAt(1, grey ? QColor(0x86, 0x8F, 0x9B) : QColor(0x1B, 0x5C, 0xC0));
    // The border width grows with size (s / 64) but never drops below one pixel, e.g. 4 at 256 and
    // 1 at 16.
    p.setPen(QPen(grey ? QColor(0x77, 0x80, 0x8C) : kBlueEdge, std::max(1.0, s / 64)));
    p.setBrush(g);
    p.drawRoundedRect(tile, s * 0.2, s * 0.2);
    // Gloss on the upper half.
    QLinearGradient gloss(tile.topLeft(), QPointF(tile.left(), tile.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, 60));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    // The gloss covers the tile's upper half, inset by 2% of the size.
    p.drawRoundedRect(tile.adjusted(s * 0.02, s * 0.02, -s * 0.02, -tile.height() / 2), s * 0.18, s * 0.18);
    // The envelope fills 56% by 40% of the icon. Its stroke is 5.5% of the size with a floor of
    // 1.6, e.g. 14.08 at 256.
    DrawEnvelope(p, QRectF(s * 0.22, s * 0.3, s * 0.56, s * 0.4), QColor(255, 255, 255, grey ? 225 : 255),
                 std::max(1.6, s * 0.055));
    return img;
}

// The application icon as SVG, from the same geometry as AppIcon (a
// 256-unit square), for the theme's scalable folder.
QByteArray AppIconSvg()
{
    // Repeats AppIcon's coloured variant at size 256 with the same formulas. A change to either
    // drawing must be made in both to keep the SVG and the PNGs alike.
    const double s = 256;
    const QRectF tile(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    const double radius = s * 0.2;
    const QRectF gloss = tile.adjusted(s * 0.02, s * 0.02, -s * 0.02, -tile.height() / 2);
    const double pen = s * 0.055;
    const QRectF body = QRectF(s * 0.22, s * 0.3, s * 0.56, s * 0.4).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    // Coordinates are written with two decimals.
    const auto n = [](double v) { return QString::number(v, 'f', 2); };
    const auto rect = [&](const QRectF& r, double rr, const QString& attrs) {
        // Writes one rounded rectangle, with rx from rr and any extra attributes appended.
        return QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" %6/>\n")
            .arg(n(r.x()), n(r.y()), n(r.width()), n(r.height()), n(rr), attrs);
    };
    QString svg;
    svg += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
                          "viewBox=\"0 0 256 256\">\n"
                          "  <defs>\n"
                          "    <linearGradient id=\"tile\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n"
                          "      <stop offset=\"0\" stop-color=\"#4c9ef2\"/>\n"
                          "      <stop offset=\"1\" stop-color=\"#1b5cc0\"/>\n"
                          "    </linearGradient>\n"
                          "    <linearGradient id=\"gloss\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n"
                          "      <stop offset=\"0\" stop-color=\"#ffffff\" stop-opacity=\"0.235\"/>\n"
                          "      <stop offset=\"1\" stop-color=\"#ffffff\" stop-opacity=\"0\"/>\n"
                          "    </linearGradient>\n"
                          "  </defs>\n");
    // The opacities match AppIcon's alphas: shadow 40 / 255 = 0.157 and, in the gradient above,
    // gloss 60 / 255 = 0.235.
    svg += rect(tile.translated(0, s * 0.02), radius, QStringLiteral("fill=\"#000000\" fill-opacity=\"0.157\""));
    svg += rect(tile, radius, QStringLiteral("fill=\"url(#tile)\" stroke=\"%1\" stroke-width=\"%2\"")
                                  .arg(kBlueEdge.name(), n(s / 64)));
    svg += rect(gloss, s * 0.18, QStringLiteral("fill=\"url(#gloss)\""));
    const QString stroke = QStringLiteral("fill=\"none\" stroke=\"#ffffff\" stroke-width=\"%1\" "
                                          "stroke-linecap=\"round\" stroke-linejoin=\"round\"")
                               .arg(n(pen));
    // Both the envelope body and the flap come from the same formulas as DrawEnvelope.
    svg += rect(body, pen * 1.2, stroke);
    svg += QStringLiteral("  <path d=\"M %1 %2 L %3 %4 L %5 %6\" %7/>\n")
               .arg(n(body.left() + pen * 0.4), n(body.top() + pen * 0.6), n(body.center().x()),
                    n(body.top() + body.height() * 0.55), n(body.right() - pen * 0.4), n(body.top() + pen * 0.6),
                    stroke);
    svg += QStringLiteral("</svg>\n");
    return svg.toUtf8();
}

// The sizes the hicolor theme lists for applications.
constexpr int kThemeIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// One output file: its name under the target directory and the function that draws it.
struct Output {
    const char* name;
    std::function<QImage()> draw;
};

}  // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is chosen unless the caller set one. It must be set before
    // QGuiApplication starts, so this runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: skingen <res directory>\n");
        return 2;
    }
    // Font substitutions are installed before any text is drawn, so the button labels use the
    // substituted family.
    norvane::InstallFontSubstitutions();
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "skingen: cannot create %s\n", argv[1]);
        return 1;
    }

    // Each entry is drawn and saved in order. A failure is counted, and the remaining files are
    // still written.
    const Output outputs[] = {
        {"popup_bg.png", PopupBackground},
        {"news_popup_bg.png", NewsPopupBackground},
        {"hide_btn_normal.png", HideStrip},
        {"login_bg.png", LoginBackground},
        {"logo.png", Logo},
        {"login_input.png", LoginInput},
        {"login_btn_normal.png", [] { return PushButton(82, 32, QStringLiteral("登 录"), Style::Primary, false, 14); }},
        {"login_btn_pressed.png", [] { return PushButton(82, 32, QStringLiteral("登 录"), Style::Primary, true, 14); }},
        {"downlist_normal.png", [] { return DownList(false); }},
        {"downlist_pressed.png", [] { return DownList(true); }},
        {"min_nor.png", [] { return CaptionButton(Caption::Minimise, CaptionState::Normal); }},
        {"min_pressed.png", [] { return CaptionButton(Caption::Minimise, CaptionState::Pressed); }},
        {"close_nor.png", [] { return CaptionButton(Caption::Close, CaptionState::Normal); }},
        {"close_pressed.png", [] { return CaptionButton(Caption::Close, CaptionState::Pressed); }},
        {"close_over.png", [] { return CaptionButton(Caption::Close, CaptionState::Over); }},
        {"close_dis.png", [] { return CaptionButton(Caption::Close, CaptionState::Disabled); }},
        {"advance_bg.png", AdvanceBackground},
        {"ok_normal.png", [] { return PushButton(60, 34, QStringLiteral("确 定"), Style::Primary, false); }},
        {"ok_press.png", [] { return PushButton(60, 34, QStringLiteral("确 定"), Style::Primary, true); }},
        {"bg_msg.png", SmsBackground},
        {"btn_send_nor.png", [] { return PushButton(84, 34, QStringLiteral("发 送"), Style::Primary, false); }},
        {"btn_send_press.png", [] { return PushButton(84, 34, QStringLiteral("发 送"), Style::Primary, true); }},
        {"btn_cancel_nor.png", [] { return PushButton(84, 34, QStringLiteral("取 消"), Style::Secondary, false); }},
        {"btn_cancel_press.png", [] { return PushButton(84, 34, QStringLiteral("取 消"), Style::Secondary, true); }},
        {"send_verify.png", VerifyBackground},
        {"checkbox_unchecked.png", [] { return CheckBox(false, false); }},
        {"checkbox_unchecked_hover.png", [] { return CheckBox(false, true); }},
        {"checkbox_checked.png", [] { return CheckBox(true, false); }},
        {"checkbox_checked_hover.png", [] { return CheckBox(true, true); }},
        {"tray_colour.png", [] { return AppIcon(64, false); }},
        {"tray_grey.png", [] { return AppIcon(64, true); }},
        {"app_icon.png", [] { return AppIcon(256, false); }},
    };

    int failures = 0;
    int written = 0;
    const auto fail = [&failures](const QString& path) {
        std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(path));
        ++failures;
    };
    const auto savePng = [&](const QString& name, const QImage& drawn) {
        // Straight alpha in the file, as PNG stores it.
        const QImage img = drawn.convertToFormat(QImage::Format_ARGB32);
        const QString path = out.filePath(name);
        // The parent directory is created for each file, which the icons/hicolor/<size>/apps paths
        // need. PNGs are saved at compression level 9.
        if (!QDir().mkpath(QFileInfo(path).path()) || !img.save(path, "PNG", 9))
            fail(path);
        else
            ++written;
    };
    for (const auto& o : outputs)
        savePng(QString::fromLatin1(o.name), o.draw());

    for (int size : kThemeIconSizes)
        savePng(QStringLiteral("icons/hicolor/%1x%1/apps/norvane.png").arg(size), AppIcon(size, false));
    const QString svgPath = out.filePath(QStringLiteral("icons/hicolor/scalable/apps/norvane.svg"));
    QFile svg(svgPath);
    const QByteArray svgText = AppIconSvg();
    // Fails when the directory cannot be made, the file cannot be opened, or fewer bytes are
    // written than the SVG holds.
    if (!QDir().mkpath(QFileInfo(svgPath).path()) || !svg.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        svg.write(svgText) != svgText.size())
        fail(svgPath);
    else
        ++written;

    std::printf("skingen: wrote %d images to %s\n", written, qPrintable(out.path()));
    // The count of files written is printed even when some failed; any failure makes the exit
    // status 1.
    return failures ? 1 : 0;
}
