/*
 * Builds documents with pictures for the RTF tests and turns documents into text that can be
 * compared. The Insert functions fill an image format with the properties for their kind of
 * picture and pass it to AddPicture(), which registers the image under a new name and inserts it.
 * Describe() goes the other way: it walks blocks and fragments and writes lines for text runs,
 * pictures and paragraph ends. Picture names are left out of those lines, so documents that differ
 * only in them compare equal.
 */
#include "RtfTestSupport.h"

#include "TextObjects.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

namespace tellarc::rtf::test {

// The same arguments give the same pixels, and the seed shifts the colours. With seed 1, pixel (2,
// 3) gets red 74 + 11 = 85, green 159 + 1 = 160 and blue 1 * 17 + 3 = 20; the mask wraps larger
// sums into 0 to 255.
QImage PatternImage(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y,
                           qRgb((x * 37 + seed * 11) & 255, (y * 53 + seed) & 255,
                                ((x ^ y) * 17 + seed * 3) & 255));
        }
    }
    return image;
}

// QBuffer writes straight into bytes, so nothing needs flushing before the return. JPEG loses
// detail, so compare with the decoded bytes and not with the source image.
QByteArray Encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

namespace {
// Takes the format by value because it sets the name on its own copy. Empty data gets a 4 by 4
// pattern as its visible image; other data that can't be decoded gives a null image.
void AddPicture(QTextCursor& cursor, QTextImageFormat format, const QByteArray& encoded) {
    const QString name = MakePictureName();
    const QImage image = encoded.isEmpty() ? PatternImage(4, 4, 0) : QImage::fromData(encoded);
    cursor.document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
    format.setName(name);
    cursor.insertImage(format);
}
}  // namespace

void InsertEmbedded(QTextCursor& cursor, const QByteArray& encoded, double width, double height) {
    QTextImageFormat format;
    format.setProperty(kPictureKind, int(PictureKind::Embedded));
    format.setProperty(kPictureData, encoded);
    format.setProperty(kPictureFormat, QString::fromLatin1(SniffPictureFormat(encoded)));
    // Zero or less leaves the size unset, and Describe() then falls back to the pixel size: a 7 by
    // 5 picture is reported as 7 by 5, while 80 and 60 on an 8 by 6 picture are reported as given.
    if (width > 0) format.setWidth(width);
    if (height > 0) format.setHeight(height);
    AddPicture(cursor, format, encoded);
}

// Doesn't touch the file at path; the caller creates it if the test needs one. The format is fixed
// to png, so encoded must hold PNG data.
void InsertLinked(QTextCursor& cursor, const QString& path, const QByteArray& encoded) {
    QTextImageFormat format;
    format.setProperty(kPictureKind, int(PictureKind::Linked));
    format.setProperty(kLinkPath, path);
    format.setProperty(kPictureData, encoded);
    format.setProperty(kPictureFormat, QStringLiteral("png"));
    AddPicture(cursor, format, encoded);
}

void InsertForeign(QTextCursor& cursor, const QByteArray& rawGroup) {
    QTextImageFormat format;
    format.setProperty(kPictureKind, int(PictureKind::Foreign));
    format.setProperty(kRawGroup, rawGroup);
    // Matches the test groups, which carry \picwgoal480 and \pichgoal480: 480 twips are 24 points,
    // or 32 pixels at 96 dpi. Another size here would differ from the one read back.
    format.setWidth(32);
    format.setHeight(32);
    AddPicture(cursor, format, {});
}

QTextCharFormat Colored(const QColor& fg) {
    QTextCharFormat format;
    format.setForeground(fg);
    return format;
}

// Leaves out formatting. A picture shows up as the object replacement character, and n paragraphs
// give n - 1 newlines.
QString Text(const QTextDocument& doc) {
    QStringList blocks;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        blocks << b.text();
    }
    return blocks.join(u'\n');
}

namespace {

// Keeps an unset colour apart from an explicit black. The name has the form #rrggbb, for example
// #800000 for (128, 0, 0), so alpha is not compared.
QString ColorName(const QBrush& brush) {
    return brush.style() == Qt::NoBrush ? QStringLiteral("none") : brush.color().name();
}

// Fills in an unset family or size from the document's default font, so text without a font equals
// text that names the default explicitly. Only the first family counts.
QString Attributes(const QTextDocument& doc, const QTextCharFormat& f) {
    const QStringList families = f.property(QTextFormat::FontFamilies).toStringList();
    const QString family = families.isEmpty() ? doc.defaultFont().family() : families.first();
    const double points = f.hasProperty(QTextFormat::FontPointSize)
                              ? f.fontPointSize()
                              : doc.defaultFont().pointSizeF();
    QTextCharFormat::UnderlineStyle ul = f.underlineStyle();
    // A format can be underlined through the FontUnderline property alone. Treating that as a
    // single underline makes both ways of saying it print the same.
    if (ul == QTextCharFormat::NoUnderline && f.boolProperty(QTextFormat::FontUnderline)) {
        ul = QTextCharFormat::SingleUnderline;
    }
    // Weights above Medium all print b=1, so DemiBold and Bold look the same here.
    return QStringLiteral("font=%1 size=%2 fg=%3 bg=%4 b=%5 i=%6 ul=%7 s=%8 va=%9")
        .arg(family)
        .arg(points)
        .arg(ColorName(f.foreground()), ColorName(f.background()))
        .arg(int(f.fontWeight() > QFont::Medium))
        .arg(int(f.fontItalic()))
        .arg(int(ul))
        .arg(int(f.fontStrikeOut()))
        .arg(int(f.verticalAlignment()));
}

// Keeps 12 hex digits, the first 6 bytes of the SHA-1, to keep failure messages short. A missing
// property and an empty one hash alike.
QString Hash(const QByteArray& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12));
}

QString PixelHash(const QImage& image) {
    if (image.isNull()) {
        return QStringLiteral("null");
    }
    // One common format makes equal pictures hash alike however they were decoded. At 4 bytes a
    // pixel the rows have no padding, so a 7 by 5 image hashes exactly 140 bytes. The size prefix
    // keeps apart shapes with the same byte count.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    return QStringLiteral("%1x%2:").arg(argb.width()).arg(argb.height()) +
           Hash(QByteArray(reinterpret_cast<const char*>(argb.constBits()), argb.sizeInBytes()));
}

}  // namespace

// Gives a null image if the resource holds nothing that converts to QImage; Describe() then prints
// pixels=null.
QImage PictureImage(const QTextDocument& doc, const QTextImageFormat& format) {
    const QVariant v = doc.resource(QTextDocument::ImageResource, QUrl(format.name()));
    return v.value<QImage>();
}

// QImage equality also requires equal formats, hence the conversion. Two null images count as
// equal.
bool SamePixels(const QImage& a, const QImage& b) {
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

// An empty document still has one block and gives one "paragraph end" line; "first", two empty
// paragraphs and "last" give six lines.
QStringList Describe(const QTextDocument& doc) {
    QStringList lines;
    QString runText;
    QString runAttrs;
    auto endRun = [&] {
        if (!runText.isEmpty()) {
            lines << QStringLiteral("text \"%1\" %2").arg(runText, runAttrs);
        }
        runText.clear();
    };
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat f = fragment.charFormat();
            if (f.isImageFormat()) {
                // Writes the pending text first, so the lines keep document order.
                endRun();
                const QTextImageFormat image = f.toImageFormat();
                // The shown size: the format's, or the picture's own pixels.
                const QSize natural = PictureImage(doc, image).size();
                const double width = image.width() > 0 ? image.width() : natural.width();
                const double height = image.height() > 0 ? image.height() : natural.height();
                // Qt merges neighbouring pictures of equal format into one fragment with one
                // character for each, so two equal pictures must give two lines.
                for (int i = 0; i < fragment.length(); ++i) {
                    lines << QStringLiteral(
                                 "picture kind=%1 size=%2x%3 path=%4 raw=%5 data=%6 pixels=%7")
                                 .arg(image.intProperty(kPictureKind))
                                 .arg(width)
                                 .arg(height)
                                 .arg(image.stringProperty(kLinkPath),
                                      QString::fromLatin1(image.property(kRawGroup).toByteArray()),
                                      Hash(image.property(kPictureData).toByteArray()),
                                      image.intProperty(kPictureKind) == int(PictureKind::Foreign)
                                          ? QStringLiteral("placeholder")
                                          : PixelHash(PictureImage(doc, image)));
                }
                continue;
            }
            const QString attrs = Attributes(doc, f);
            // Fragments that differ only in properties not printed here are joined, so it doesn't
            // matter if the reader splits a run differently: "ab" and "cd" with equal attributes
            // become one "abcd" line.
            if (attrs != runAttrs) {
                endRun();
                runAttrs = attrs;
            }
            runText += fragment.text();
        }
        // Ends the run with its paragraph, so text never joins across a break.
        endRun();
        lines << QStringLiteral("paragraph end");
    }
    return lines;
}

// Lists pictures in document order, one entry for each picture character and not for each
// fragment, so the size is the true number of pictures.
QList<QTextImageFormat> Pictures(const QTextDocument& doc) {
    QList<QTextImageFormat> result;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isImageFormat()) {
                for (int i = 0; i < fragment.length(); ++i) {
                    result << fragment.charFormat().toImageFormat();
                }
            }
        }
    }
    return result;
}

}  // namespace tellarc::rtf::test
