#pragma once
// PNG routines of the skinned windows: decode an image keeping its alpha
// channel, premultiply its colours by alpha, draw it blended.
//
// Images are QImage in 32-bit BGRA: QImage::Format_ARGB32 (straight alpha)
// after LoadPng, QImage::Format_ARGB32_Premultiplied after PremultiplyAlpha.
// Sources without alpha load as QImage::Format_RGB32 and are drawn as a
// plain copy.

#include <QImage>
#include <QString>

class QPainter;

namespace norvane {

// Decodes the file at `path` (a skin path such as "res//x.png" resolves
// under the installation directory, platform/Skin.h; absolute paths are
// used as they are). Any format the image codecs read is accepted. On
// failure (missing file, unreadable data) returns false and leaves `image`
// null.
bool LoadPng(QImage& image, const QString& path);

// For 32-bit images with straight alpha: every blue, green and red byte
// becomes byte * alpha / 255 (integer, truncating); alpha is unchanged, and
// the image is then marked premultiplied. Other images are left alone.
void PremultiplyAlpha(QImage& image);

// Draws `image` at (x, y) in its own size: blended by its per-pixel alpha
// (source over) when it has alpha, else copied.
void DrawImage(QPainter& painter, const QImage& image, int x, int y);

// Loads, premultiplies and draws a window background (decoded anew on every
// call, as windows do at every paint). False, drawing nothing, when the
// image cannot be loaded.
bool DrawSkinImage(QPainter& painter, const QString& path, int x, int y);

}  // namespace norvane
