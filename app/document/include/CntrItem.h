// One picture in the text: embedded (its bytes travel in the file), linked
// (shown from a path and refreshed when the document is opened), or foreign
// (a group from another program, kept verbatim so a save writes it back).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTextImageFormat>

class QTextCursor;
class QTextDocument;

// Describes an object that is already in the text but has no item yet.
struct REOBJECT {
    int cp = -1;              // character position of the image character
    QTextImageFormat format;  // its format, carrying the picture properties
};

class CTellarcCntrItem {
public:
    // pText: the text the picture lives in, which keeps the picture's image
    // under the picture's name; none for an item not in a text yet.
    explicit CTellarcCntrItem(REOBJECT* preo = nullptr, QTextDocument* pText = nullptr);

    qint64 GetId() const { return m_nId; }
    QTextDocument* GetTextDocument() const { return m_pText; }
    const QTextImageFormat& GetFormat() const { return m_format; }

    // Picture data for a new object; false when the data is not an image.
    bool SetEmbedded(const QByteArray& data);
    bool SetEmbeddedImage(const QImage& image);
    bool SetLinked(const QString& strPath);

    // Puts the picture at the cursor as one image character.
    void InsertAt(QTextCursor& cursor);

private:
    void Register(const QImage& image);

    QTextDocument* m_pText;
    qint64 m_nId;
    QTextImageFormat m_format;
};
