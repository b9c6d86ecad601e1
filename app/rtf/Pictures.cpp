#include "Pictures.h"

#include "TextObjects.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

namespace tellarc::rtf::detail {

QImage DecodePicture(const QByteArray& data, qsizetype maxBytes, bool anyFormat) {
    const QByteArray format = SniffPictureFormat(data);
    if (format.isEmpty() && !anyFormat) {
        return {};
    }
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // The size comes from the header, before any pixel memory is taken: a
    // picture of a few bytes can claim gigapixels. (Qt's own allocation limit
    // is global to the process, so it is left alone.)
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() * 4 > qint64(maxBytes)) {
        return {};
    }
    return reader.read();
}

int JpegScanCount(QByteArrayView data, int stopAfter) {
    const auto* bytes = reinterpret_cast<const uchar*>(data.data());
    const qsizetype size = data.size();
    int scans = 0;
    qsizetype p = 2;  // past the start-of-image marker
    while (p + 1 < size && scans <= stopAfter) {
        if (bytes[p] != 0xff) {
            ++p;  // not at a marker: garbage between segments, as decoders allow
            continue;
        }
        const uchar marker = bytes[p + 1];
        if (marker == 0xff) {
            ++p;  // fill byte
            continue;
        }
        if (marker == 0xd9) {
            break;  // end of image
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            p += 2;  // markers without a length
            continue;
        }
        if (p + 3 >= size) {
            break;
        }
        p += 2 + ((qsizetype(bytes[p + 2]) << 8) | bytes[p + 3]);
        if (marker != 0xda) {
            continue;
        }
        ++scans;
        // The entropy-coded data runs to the next marker that is neither a
        // stuffed zero nor a restart.
        while (p + 1 < size && !(bytes[p] == 0xff && bytes[p + 1] != 0 &&
                                 !(bytes[p + 1] >= 0xd0 && bytes[p + 1] <= 0xd7))) {
            ++p;
        }
    }
    return scans;
}

QSize PictureSize(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, SniffPictureFormat(data));
    return reader.size();
}

QImage PlaceholderImage() {
    // Drawn, not loaded from a resource file, so the library stays one archive.
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(QColor(0xe8, 0xe8, 0xe8));
    QPainter painter(&image);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    painter.drawRect(0, 0, 31, 31);
    painter.drawLine(0, 0, 31, 31);
    painter.drawLine(0, 31, 31, 0);
    return image;
}

}  // namespace tellarc::rtf::detail
