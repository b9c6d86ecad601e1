// Picture helpers shared by the reader and the writer.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace tellarc::rtf::detail {

// Decodes PNG or JPEG data (any format Qt reads with anyFormat); a null
// image when the data does not decode or would need more than maxBytes.
QImage DecodePicture(const QByteArray& data, qsizetype maxBytes, bool anyFormat = false);

// The scans of a JPEG, counted from its markers without decoding; counting
// stops past stopAfter. Each scan is a full pass over the pixels, and
// nothing in the format bounds how often one may be repeated.
int JpegScanCount(QByteArrayView data, int stopAfter);

// Pixel size from the header alone; invalid when unreadable.
QSize PictureSize(const QByteArray& data);

// What stands in for a picture we keep but cannot show.
QImage PlaceholderImage();

// Screen pixels at 96 dpi, the unit QTextImageFormat sizes are in.
constexpr double kTwipsPerPixel = 15.0;

}  // namespace tellarc::rtf::detail
