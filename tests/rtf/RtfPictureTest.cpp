// The picture helpers the reader, the writer and the viewer's items share:
// which bytes may travel in a file as they are, and how resources are named.
#include "Rtf.h"
#include "RtfTestSupport.h"
#include "TextObjects.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

namespace tellarc::rtf {
namespace {

using namespace test;

// ---- which bytes are kept ----

QByteArray Gif() {
    // 1x1 GIF89a: Qt reads it but the file form has no place for it.
    return QByteArray::fromHex(
        "47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");
}

struct SniffCase {
    const char* name;
    QByteArray (*data)();
    const char* format;  // "" when the bytes must be re-encoded
};

const SniffCase kSniffCases[] = {
    {"Png", [] { return Encode(PatternImage(3, 2, 1), "PNG"); }, "png"},
    {"Jpeg", [] { return Encode(PatternImage(3, 2, 2), "JPEG"); }, "jpeg"},
    {"Gif", Gif, ""},
    {"Bmp", [] { return Encode(PatternImage(3, 2, 3), "BMP"); }, ""},
    {"Garbage", [] { return QByteArray("not a picture at all"); }, ""},
    {"Empty", [] { return QByteArray(); }, ""},
    {"PngSignatureCutShort", [] { return QByteArray("\x89PNG\r\n"); }, ""},
    {"JpegStartWithoutAMarker", [] { return QByteArray("\xff\xd8\x00\x10", 4); }, ""},
};

class PictureSniff : public ::testing::TestWithParam<SniffCase> {};

// The viewer stores a dropped file's bytes only when this says they may
// travel; the writer must then keep exactly those bytes, and re-encode the rest.
TEST_P(PictureSniff, FormatDecidesWhetherTheWriterKeepsTheBytes) {
    const QByteArray data = GetParam().data();
    const QByteArray expected = GetParam().format;
    EXPECT_EQ(SniffPictureFormat(data), expected);

    QTextDocument doc;
    QTextCursor cursor(&doc);
    const QString name = MakePictureName();
    doc.addResource(QTextDocument::ImageResource, QUrl(name), PatternImage(3, 2, 4));
    QTextImageFormat format;
    format.setName(name);
    format.setProperty(kPictureKind, int(PictureKind::Embedded));
    format.setProperty(kPictureData, data);
    cursor.insertImage(format);
    QTextDocument reread;
    ASSERT_EQ(ReadRtf(WriteRtf(doc), reread), ReadResult::Ok);
    const auto pictures = Pictures(reread);
    ASSERT_EQ(pictures.size(), 1);
    const bool kept = pictures[0].property(kPictureData).toByteArray() == data;
    EXPECT_EQ(kept, !expected.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rtf, PictureSniff, ::testing::ValuesIn(kSniffCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- resource names ----

// A picture added after a load takes its name from the same scheme as the
// pictures the file brought, and must not land on one of their resources.
TEST(PictureName, AddedPictureNeverTakesTheResourceOfALoadedOne) {
    const QByteArray hex = Encode(PatternImage(4, 4, 5), "PNG").toHex();
    const QByteArray rtf = "{\\rtf1{\\pict\\pngblip " + hex + "}{\\pict\\wmetafile8 00}}";
    QTextDocument first;
    QTextDocument second;
    ASSERT_EQ(ReadRtf(rtf, first), ReadResult::Ok);
    ASSERT_EQ(ReadRtf(rtf, second), ReadResult::Ok);
    QStringList names;
    for (const QTextDocument* doc : {&first, &second}) {
        for (const QTextImageFormat& picture : Pictures(*doc)) {
            names << picture.name();
        }
    }
    ASSERT_EQ(names.size(), 4);
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 4) << names.join(u' ').toStdString();

    const QString added = MakePictureName();
    EXPECT_FALSE(names.contains(added));
    EXPECT_TRUE(first.resource(QTextDocument::ImageResource, QUrl(added)).isNull());
}

}  // namespace
}  // namespace tellarc::rtf
