// Loading keeps straight alpha; premultiplication truncates; drawing blends.

#include "platform/Skin.h"
#include "tests/platform/QtAppEnvironment.h"
#include "tests/fixtures/TinyJpeg.h"
#include "ui/JpegImage.h"
#include "ui/PngUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

namespace norvane {
namespace {

// Tests for the image helpers. PremultiplyAlpha is checked pixel by pixel against a table of
// straight-alpha inputs and their truncated products. LoadPng is driven through a temporary skin
// root that the fixture sets in SetUp and clears in TearDown, so paths beginning with res and
// using either separator reach the files written there. DrawSkinImage is checked by painting onto
// a black canvas, and DecodeJpeg is fed fixture streams and altered ones. The last tests read the
// process memory map to confirm that no decoder stays mapped, and load every committed skin image
// by the path the windows use.
struct Rgba {
    int r, g, b, a;
};

// Each output channel is the input times alpha divided by 255, with the fraction dropped. For
// example 100*128/255 = 50.19 gives 50 and 3*128/255 = 1.5 gives 1. In the last case 255*1/255 =
// 1, while 254*1/255 = 0.996 drops to 0.
TEST(PremultiplyAlpha, EveryChannelTimesAlphaOver255Truncated)
{
    const struct Case {
        Rgba in, out;
    } cases[] = {
        {{255, 255, 255, 128}, {128, 128, 128, 128}},  // half-transparent white
        {{100, 200, 3, 128}, {50, 100, 1, 128}},       // 50.19, 100.39, 1.5 -> truncated
        {{200, 100, 50, 0}, {0, 0, 0, 0}},             // fully transparent
        {{10, 20, 30, 255}, {10, 20, 30, 255}},        // opaque: unchanged
        {{255, 254, 1, 1}, {1, 0, 0, 1}},
    };
    // One pixel per case on a single row, so column i holds case i and the checking loop can index
    // the same table.
    QImage img(static_cast<int>(std::size(cases)), 1, QImage::Format_ARGB32);
    for (int i = 0; i < img.width(); ++i) {
        const Rgba& c = cases[i].in;
        img.setPixel(i, 0, qRgba(c.r, c.g, c.b, c.a));
    }
    // PremultiplyAlpha works in place and also changes the format tag, which the next line checks;
    // a rescale alone would leave the format as ARGB32.
    PremultiplyAlpha(img);
    EXPECT_EQ(img.format(), QImage::Format_ARGB32_Premultiplied);
    // Reads the stored 32-bit words straight from the scanline, so the comparison is against
    // exactly what PremultiplyAlpha wrote.
    const auto* px = reinterpret_cast<const QRgb*>(img.constScanLine(0));
    for (int i = 0; i < img.width(); ++i) {
        const Rgba& e = cases[i].out;
        EXPECT_EQ(qRed(px[i]), e.r) << "case " << i;
        EXPECT_EQ(qGreen(px[i]), e.g) << "case " << i;
        EXPECT_EQ(qBlue(px[i]), e.b) << "case " << i;
        EXPECT_EQ(qAlpha(px[i]), e.a) << "case " << i;
    }

    // Already premultiplied, or without alpha: left alone.
    const QImage once = img;
    // A second call must leave the image identical. Multiplying again would turn the first case's
    // 128 into 128*128/255 = 64.
    PremultiplyAlpha(img);
    EXPECT_EQ(img, once);
    // RGB32 has no alpha channel, so both its format and its pixel value must come through
    // untouched.
    QImage rgb(1, 1, QImage::Format_RGB32);
    rgb.setPixel(0, 0, qRgb(9, 8, 7));
    PremultiplyAlpha(rgb);
    EXPECT_EQ(rgb.format(), QImage::Format_RGB32);
    EXPECT_EQ(rgb.pixel(0, 0), qRgb(9, 8, 7));
}

// Each test gets a fresh temporary directory with an empty res folder as the skin root. Fixture
// images are written with ResFile and then loaded by skin-relative names such as res//a.png.
class LoadPngTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("res")));
        SetSkinRoot(m_dir.filePath(QStringLiteral("res")).toStdString());
    }
    // Clearing the root keeps later tests, which load the committed skin, from resolving into a
    // temporary directory that has already been deleted.
    void TearDown() override { SetSkinRoot(""); }
    // Builds the on-disk path of a file under res, matching the name that LoadPng resolves through
    // the skin root.
    QString ResFile(const char* name) const { return m_dir.filePath(QStringLiteral("res/") + QLatin1String(name)); }
    QTemporaryDir m_dir;
};

TEST_F(LoadPngTest, KeepsStraightAlphaAndResolvesBothSeparators)
{
    QImage src(2, 1, QImage::Format_ARGB32);
    src.setPixel(0, 0, qRgba(255, 255, 255, 128));
    src.setPixel(1, 0, qRgba(10, 20, 30, 0));
    ASSERT_TRUE(src.save(ResFile("a.png")));

    // A doubled forward slash and a backslash must both reach the same file. The loaded image
    // stays Format_ARGB32 with straight alpha, so the half-transparent white reads back as
    // 255,255,255,128 rather than 128,128,128,128.
    for (const char* path : {"res//a.png", "res\\a.png"}) {
        QImage img;
        ASSERT_TRUE(LoadPng(img, QString::fromLatin1(path))) << path;
        EXPECT_EQ(img.format(), QImage::Format_ARGB32) << path;
        EXPECT_EQ(img.pixel(0, 0), qRgba(255, 255, 255, 128)) << path;
        EXPECT_EQ(qAlpha(img.pixel(1, 0)), 0) << path;
    }

    // An opaque 24-bit source must load without an alpha channel but still at 32 bits per pixel.
    QImage opaque(3, 3, QImage::Format_RGB888);
    opaque.fill(QColor(1, 2, 3));
    ASSERT_TRUE(opaque.save(ResFile("rgb.png")));
    QImage img;
    ASSERT_TRUE(LoadPng(img, QStringLiteral("res//rgb.png")));
    EXPECT_FALSE(img.hasAlphaChannel());
    EXPECT_EQ(img.depth(), 32);
}

TEST_F(LoadPngTest, FailuresLeaveTheImageEmpty)
{
    // The file begins with the PNG signature and then holds plain text, so any failure has to come
    // from decoding rather than from the name or the first bytes.
    QFile junk(ResFile("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("\x89PNG\r\n\x1a\nthis is not a picture");
    junk.close();

    // A missing file, a corrupt one, a path that climbs out of the root with .., and an empty path
    // must each fail. Every image starts as a non-null 4x4, which shows that a failure empties it
    // rather than leaving the old contents.
    for (const char* path : {"res//missing.png", "res//junk.png", "res/../escape.png", ""}) {
        QImage img(4, 4, QImage::Format_ARGB32);
        EXPECT_FALSE(LoadPng(img, QString::fromLatin1(path))) << path;
        EXPECT_TRUE(img.isNull()) << path;
    }
}

TEST_F(LoadPngTest, DrawingBlendsOverTheBackgroundAndSkipsMissingImages)
{
    // The three pixels are half-transparent white, fully transparent blue and opaque blue.
    QImage src(3, 1, QImage::Format_ARGB32);
    src.setPixel(0, 0, qRgba(255, 255, 255, 128));
    src.setPixel(1, 0, qRgba(0, 0, 255, 0));
    src.setPixel(2, 0, qRgba(0, 0, 255, 255));
    ASSERT_TRUE(src.save(ResFile("blend.png")));

    QImage canvas(3, 1, QImage::Format_RGB32);
    canvas.fill(QColor(0, 0, 0));
    {
        QPainter p(&canvas);
        // DrawSkinImage reports whether it drew. The missing image returns false and paints
        // nothing, so the pixels checked below come only from blend.png.
        EXPECT_TRUE(DrawSkinImage(p, QStringLiteral("res\\blend.png"), 0, 0));
        EXPECT_FALSE(DrawSkinImage(p, QStringLiteral("res\\missing.png"), 0, 0));
    }
    // Source-over blending of white at alpha 128 onto black gives 255*128/255 + 0 = 128 on every
    // channel.
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(128, 128, 128)) << "half white over black";
    EXPECT_EQ(canvas.pixel(1, 0), qRgb(0, 0, 0)) << "a transparent pixel shows what is beneath";
    EXPECT_EQ(canvas.pixel(2, 0), qRgb(0, 0, 255));
}

// Wraps a fixture byte table as a QByteArray, casting unsigned to char and size_t to qsizetype.
QByteArray Bytes(const unsigned char* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Within a few steps of `want` on every channel: JPEG is lossy.
::testing::AssertionResult Near(QRgb got, QRgb want)
{
    // d is the largest absolute difference over red, green and blue. Alpha is not compared,
    // because the decoded images are opaque RGB32.
    const int d = std::max({std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                            std::abs(qBlue(got) - qBlue(want))});
    if (d <= 8)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << qRed(got) << "," << qGreen(got) << "," << qBlue(got) << " want "
                                         << qRed(want) << "," << qGreen(want) << "," << qBlue(want);
}

// The lines of this process's memory map that name `what`.
int Mapped(const char* what)
{
    // Counts every occurrence of the name in the map, so a library mapped in several segments
    // counts several times. A return of -1 means the map could not be read; that makes the test
    // below skip, or fail at its final checks.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    return static_cast<int>(maps.readAll().count(what));
}

TEST(DecodeJpeg, ColourAndGreyDecodeToRgb32AndBrokenStreamsAreRefused)
{
    const QByteArray redBlue = Bytes(test::kRedBlueJpeg, sizeof test::kRedBlueJpeg);
    QImage img;
    // The colour fixture is 16x16 and decodes to RGB32, with red on the left side and blue on the
    // right, each within the tolerance of Near.
    ASSERT_TRUE(DecodeJpeg(redBlue, img));
    EXPECT_EQ(img.size(), QSize(16, 16));
    EXPECT_EQ(img.format(), QImage::Format_RGB32);
    EXPECT_TRUE(Near(img.pixel(2, 8), qRgb(220, 20, 20)));
    EXPECT_TRUE(Near(img.pixel(13, 8), qRgb(20, 40, 220)));

    // The grey fixture reuses img, so this also checks that a second decode replaces the earlier
    // 16x16 result.
    ASSERT_TRUE(DecodeJpeg(Bytes(test::kGreyJpeg, sizeof test::kGreyJpeg), img));
    EXPECT_EQ(img.size(), QSize(8, 8));
    EXPECT_TRUE(Near(img.pixel(7, 7), qRgb(128, 128, 128)));

    // A stream cut short still shows what arrived, the rest filled in.
    ASSERT_TRUE(DecodeJpeg(redBlue.left(redBlue.size() - 40), img));
    EXPECT_EQ(img.size(), QSize(16, 16));

    // Taller than the decoder takes: the frame header's height made 9000.
    QByteArray tall = redBlue;
    // 0xFFC0 marks the baseline frame header. After the marker come a two-byte length and a
    // one-byte precision, so the big-endian height sits at offsets 5 and 6. 9000 is written as
    // 9000>>8 = 35 and 9000&0xff = 40. The offset must be above 0 because the start-of-image
    // marker occupies offset 0.
    const qsizetype sof = tall.indexOf(QByteArray("\xff\xc0", 2));
    ASSERT_GT(sof, 0);
    tall[sof + 5] = static_cast<char>(9000 >> 8);
    tall[sof + 6] = static_cast<char>(9000 & 0xff);

    // Each refused stream must make DecodeJpeg return false and null an output that starts as a
    // 2x2 image. The "headers only" case is everything before the frame header.
    const struct {
        const char* what;
        QByteArray data;
    } refused[] = {
        {"empty", QByteArray()},
        {"a PNG", QByteArray::fromHex("89504e470d0a1a0a")},
        {"the start of a JPEG and then garbage", QByteArray::fromHex("ffd8ffe0") + " garbage, not a picture"},
        {"headers only", redBlue.left(sof)},
        {"over the largest side", tall},
    };
    for (const auto& r : refused) {
        QImage out(2, 2, QImage::Format_RGB32);
        EXPECT_FALSE(DecodeJpeg(r.data, out)) << r.what;
        EXPECT_TRUE(out.isNull()) << r.what;
    }
}

TEST(SkinImages, PicturesLoadWithoutLeavingAnImageDecoderMapped)
{
    // Skips rather than fails when a decoder library or an image-format plugin is already mapped,
    // since something earlier in the process could have loaded it and the check below could not
    // tell the difference.
    if (Mapped("libjpeg.so") != 0 || Mapped("/imageformats/") != 0)
        GTEST_SKIP() << "an image decoder was mapped before this test";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A JPEG with a .jpg name, written outside the skin root, is loaded by absolute path through
    // LoadPng and comes back as opaque RGB32.
    QFile jpeg(dir.filePath(QStringLiteral("news_popup.jpg")));
    ASSERT_TRUE(jpeg.open(QIODevice::WriteOnly));
    jpeg.write(reinterpret_cast<const char*>(test::kRedBlueJpeg), sizeof test::kRedBlueJpeg);
    jpeg.close();

    QImage img;
    ASSERT_TRUE(LoadPng(img, jpeg.fileName()));
    EXPECT_EQ(img.format(), QImage::Format_RGB32);
    EXPECT_TRUE(Near(img.pixel(2, 8), qRgb(220, 20, 20)));
    // With the root cleared by earlier fixtures, this backslash path resolves to the committed
    // skin.
    ASSERT_TRUE(LoadPng(img, QStringLiteral("res\\popup_bg.png")));  // the committed skin
    EXPECT_EQ(img.size(), QSize(302, 147));
    EXPECT_FALSE(LoadSkinIcon(QString::fromLatin1(kAppIconPath)).pixmap(32, 32).isNull());

    // After a JPEG load, a PNG load and an icon load, neither the JPEG library nor any image
    // plugin may remain mapped.
    EXPECT_EQ(Mapped("libjpeg.so"), 0) << "the JPEG library stays open";
    EXPECT_EQ(Mapped("/imageformats/"), 0) << "an image plugin was opened";
}

TEST(SkinImages, EveryImageTheWindowsNameLoadsWithItsSize)
{
    // The committed skin (NORVANE_RES_DIR points at the source tree).
    const struct {
        const char* path;
        int w, h;
    } images[] = {
        {"res\\popup_bg.png", 302, 147},       {"res\\news_popup_bg.png", 302, 147},
        {"res//hide_btn_normal.png", 10, 140}, {"res\\login_bg.png", 330, 250},
        {"res\\logo.png", 112, 44},            {"res\\login_input.png", 172, 26},
        {"res//login_btn_normal.png", 82, 32}, {"res//login_btn_pressed.png", 82, 32},
        {"res//downlist_normal.png", 22, 26},  {"res//downlist_pressed.png", 22, 26},
        {"res\\min_nor.png", 25, 25},          {"res\\min_pressed.png", 25, 25},
        {"res//close_nor.png", 25, 25},        {"res//close_pressed.png", 25, 25},
        {"res//close_over.png", 25, 25},       {"res//close_dis.png", 25, 25},
        {"res\\advance_bg.png", 330, 92},      {"res//ok_normal.png", 60, 34},
        {"res//ok_press.png", 60, 34},         {"res\\bg_msg.png", 480, 320},
        {"res//btn_send_nor.png", 84, 34},     {"res//btn_send_press.png", 84, 34},
        {"res//btn_cancel_nor.png", 84, 34},   {"res//btn_cancel_press.png", 84, 34},
        {"res\\send_verify.png", 302, 167},    {kTrayIconColourPath, 64, 64},
        {kTrayIconGreyPath, 64, 64},           {kAppIconPath, 256, 256},
        {kCheckBoxUncheckedPath, 14, 14},      {kCheckBoxUncheckedHoverPath, 14, 14},
        {kCheckBoxCheckedPath, 14, 14},        {kCheckBoxCheckedHoverPath, 14, 14},
    };
    // Every entry must load with the separator it is listed with, have exactly the listed size,
    // and report an alpha channel. This includes the tray, application and checkbox images named
    // by constants.
    for (const auto& i : images) {
        QImage img;
        ASSERT_TRUE(LoadPng(img, QString::fromLatin1(i.path))) << i.path;
        EXPECT_EQ(img.size(), QSize(i.w, i.h)) << i.path;
        EXPECT_TRUE(img.hasAlphaChannel()) << i.path;
    }
}

}  // namespace
}  // namespace norvane
