#pragma once
// JPEG pictures (the news pictures) decoded through a libjpeg that is opened
// for the one picture and closed again. Through Qt's image plugins the
// decoder and its plugin would stay mapped for the rest of the run, for a
// picture that comes a few times a day.

#include <QByteArray>
#include <QImage>

namespace norvane {

// True when `data` starts as a JPEG stream does (FF D8 FF).
bool LooksLikeJpeg(const QByteArray& data);

// Decodes a baseline or progressive JPEG of grey or colour samples into a
// QImage::Format_RGB32 image. False, leaving `image` null, when the library
// cannot be opened, the data is not a JPEG it can read, the picture is CMYK
// or larger than kMaxJpegSide on a side; the caller may then try Qt's codecs.
// A stream that ends early decodes as libjpeg makes of it (the rest grey), as
// Qt's codec shows it.
bool DecodeJpeg(const QByteArray& data, QImage& image);

inline constexpr int kMaxJpegSide = 8192;

}  // namespace norvane
