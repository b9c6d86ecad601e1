/*
 * Makes picture names that are unique within the running process, and recognises PNG and JPEG data
 * by its leading bytes, returning empty for anything else.
 */
#include "TextObjects.h"

#include <atomic>

namespace tellarc {

QString MakePictureName() {
    static std::atomic<quint64> counter{0};
    return QStringLiteral("tellarc-picture:%1").arg(counter.fetch_add(1) + 1);
}

QByteArray SniffPictureFormat(const QByteArray& data) {
    if (data.startsWith("\x89PNG\r\n\x1a\n")) {
        return QByteArrayLiteral("png");
    }
    if (data.startsWith("\xff\xd8\xff")) {
        return QByteArrayLiteral("jpeg");
    }
    return {};
}

}  // namespace tellarc
