/*
 * Describes a picture as a QTextImageFormat carrying an item id, and inserts it at a text cursor.
 * A Set method decodes the picture, rebuilds the format around embedded bytes or a link path, and
 * calls Register to name it and add the image to the document's resources. InsertAt comes last,
 * since it uses whatever the format holds by then.
 */
#include "CntrItem.h"

#include <QBuffer>
#include <QFileInfo>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include "TextObjects.h"

namespace {
// Shared by all items and only counted up, so an id is not reused while the program runs.
qint64 g_nNextId = 1;
}  // namespace

// A format copied from preo keeps its picture name and other properties but takes this item's own
// id. With null, the format stays blank until a Set method succeeds.
CTellarcCntrItem::CTellarcCntrItem(REOBJECT* preo, QTextDocument* pText)
    : m_pText(pText), m_nId(g_nNextId++) {
    if (preo != nullptr) {
        m_format = preo->format;
        m_format.setProperty(tellarc::kItemId, m_nId);
    }
}

bool CTellarcCntrItem::SetEmbedded(const QByteArray& data) {
    QImage image;
    if (!image.loadFromData(data)) return false;
    // The writer's test for bytes it may keep, so what is stored here is what
    // a save writes. Any other kind is stored re-encoded as PNG.
    const QByteArray format = tellarc::SniffPictureFormat(data);
    if (format.isEmpty()) return SetEmbeddedImage(image);
    // Starting afresh drops what an earlier picture left, such as a link path. Failed decoding
    // returns before this, leaving the old format as it was.
    m_format = QTextImageFormat();
    m_format.setProperty(tellarc::kPictureKind, static_cast<int>(tellarc::PictureKind::Embedded));
    m_format.setProperty(tellarc::kPictureData, data);
    m_format.setProperty(tellarc::kPictureFormat, QString::fromLatin1(format));
    Register(image);
    return true;
}

bool CTellarcCntrItem::SetEmbeddedImage(const QImage& image) {
    if (image.isNull()) return false;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return false;
    m_format = QTextImageFormat();
    m_format.setProperty(tellarc::kPictureKind, static_cast<int>(tellarc::PictureKind::Embedded));
    m_format.setProperty(tellarc::kPictureData, png);
    m_format.setProperty(tellarc::kPictureFormat, QStringLiteral("png"));
    Register(image);
    return true;
}

bool CTellarcCntrItem::SetLinked(const QString& strPath) {
    // Made absolute so that the link does not depend on the working directory at a later time.
    const QString strAbsolute = QFileInfo(strPath).absoluteFilePath();
    QImage image(strAbsolute);
    if (image.isNull()) return false;
    m_format = QTextImageFormat();
    m_format.setProperty(tellarc::kPictureKind, static_cast<int>(tellarc::PictureKind::Linked));
    m_format.setProperty(tellarc::kLinkPath, strAbsolute);
    Register(image);
    return true;
}

void CTellarcCntrItem::Register(const QImage& image) {
    // Named like the pictures a file brings, from the same counter, so the two
    // can never share a resource.
    const QString strName = tellarc::MakePictureName();
    if (m_pText != nullptr)
        m_pText->addResource(QTextDocument::ImageResource, QUrl(strName), image);
    // Name, size and id go in last because the Set methods replace the whole format before calling
    // here.
    m_format.setName(strName);
    m_format.setWidth(image.width());
    m_format.setHeight(image.height());
    m_format.setProperty(tellarc::kItemId, m_nId);
}

void CTellarcCntrItem::InsertAt(QTextCursor& cursor) {
    cursor.insertImage(m_format);
}
