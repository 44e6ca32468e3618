#include "ui/PngUtil.h"

#include "platform/Skin.h"
#include "ui/JpegImage.h"

#include <QFile>
#include <QPainter>

namespace norvane {

namespace {

// Skin files and news pictures are small; a larger file is no picture of ours.
constexpr qint64 kMaxImageFile = 16 * 1024 * 1024;

// A JPEG (a news picture) through the decoder opened for it; anything else,
// or a JPEG that decoder refused, as the skin is read.
QImage ReadPicture(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QImage();
    if (LooksLikeJpeg(in.peek(3)) && in.size() <= kMaxImageFile) {
        QImage decoded;
        if (DecodeJpeg(in.readAll(), decoded))
            return decoded;
        in.seek(0);  // for Qt's codecs
    }
    return ReadImageFile(in);
}

}  // namespace

bool LoadPng(QImage& image, const QString& path)
{
    image = QImage();
    const QString file = ResolveSkinPath(path);
    if (file.isEmpty())
        return false;
    const QImage decoded = ReadPicture(file);
    if (decoded.isNull())
        return false;
    image = decoded.convertToFormat(decoded.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return !image.isNull();
}

void PremultiplyAlpha(QImage& image)
{
    if (image.isNull() || image.format() != QImage::Format_ARGB32)
        return;
    const int w = image.width();
    const int h = image.height();
    for (int y = 0; y < h; ++y) {
        auto* px = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb p = px[x];
            const unsigned a = qAlpha(p);
            px[x] = qRgba(qRed(p) * a / 255, qGreen(p) * a / 255, qBlue(p) * a / 255, a);
        }
    }
    image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
}

void DrawImage(QPainter& painter, const QImage& image, int x, int y)
{
    if (image.isNull())
        return;
    const auto mode = painter.compositionMode();
    painter.setCompositionMode(image.hasAlphaChannel() ? QPainter::CompositionMode_SourceOver
                                                       : QPainter::CompositionMode_Source);
    painter.drawImage(x, y, image);
    painter.setCompositionMode(mode);
}

bool DrawSkinImage(QPainter& painter, const QString& path, int x, int y)
{
    QImage image;
    if (!LoadPng(image, path))
        return false;
    PremultiplyAlpha(image);
    DrawImage(painter, image, x, y);
    return true;
}

}  // namespace norvane
