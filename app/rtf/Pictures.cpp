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
