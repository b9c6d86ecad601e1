// Save and reopen: every row builds a document, writes it, reads the file
// into a fresh document and expects the same visible content back.
#include "Rtf.h"
#include "RtfTestSupport.h"
#include "Scan.h"
#include "TextObjects.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>

namespace tellarc::rtf {
namespace {

using namespace test;

// Checks the RTF writer and reader against each other. A table row fills a document through a
// cursor; the parameterized test writes it with WriteRtf(), checks that the output is a single
// group, reads it with ReadRtf() and compares the Describe() dumps of the two documents. A
// difference that Describe() doesn't print therefore goes unnoticed. Separate picture tests follow
// for cases the dump can't express: a picture that gains data on saving, and a linked file that
// vanishes or changes between write and read.
const QColor kReceived(128, 0, 0);

// One row of the table. The build function gets a cursor at the start of an empty document and is
// called in the test body, not when the table is set up.
struct RoundTripCase {
    const char* name;
    std::function<void(QTextCursor&)> build;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// RoundTripCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

// Starts from an empty format, so the result holds just the properties that the callback sets.
// This lets a format be written inside a single insertText() call.
QTextCharFormat With(const std::function<void(QTextCharFormat&)>& set) {
    QTextCharFormat f;
    set(f);
    return f;
}

// Effects applied to the middle word only, so both edges of the run are tested.
void Middle(QTextCursor& c, const QTextCharFormat& f) {
    c.insertText(QStringLiteral("before "));
    c.insertText(QStringLiteral("middle"), f);
    // The empty format is needed here: insertText() without one takes over the format before the
    // cursor, so the effect would run on and the right edge would vanish.
    c.insertText(QStringLiteral(" after"), QTextCharFormat());
}

// Created on first use and deleted with its contents at program exit, so a linked file still
// exists when its row is read back. Rows share the directory and need distinct file names.
QTemporaryDir& LinkDir() {
    static QTemporaryDir dir;
    return dir;
}

// The QFile destructor closes and flushes the file on return, so the bytes are on disk before the
// caller uses the path. EXPECT is used because ASSERT can't appear in a function that returns a
// value.
QString WriteLinkedFile(const QString& fileName, const QByteArray& bytes) {
    const QString path = LinkDir().filePath(fileName);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// The names become part of the test names, so they must be unique and use only ASCII letters,
// digits and underscores.
const RoundTripCase kCases[] = {
    {"EmptyDocument", [](QTextCursor&) {}},
    {"PlainAscii",
     [](QTextCursor& c) { c.insertText(QStringLiteral("hello, world 0123 ~!@#$%^&*()")); }},
    {"RtfSpecialCharacters",
     [](QTextCursor& c) { c.insertText(QStringLiteral("a{b}c\\d \\par {\\rtf1} \\'41")); }},
    {"TabsAndLineBreaks",
     [](QTextCursor& c) { c.insertText(QStringLiteral("col1\tcol2\u2028next line\t\tend")); }},
    {"EmptyParagraphs", [](QTextCursor& c) { c.insertText(QStringLiteral("first\n\n\nlast")); }},
    {"TrailingNewline",
     [](QTextCursor& c) { c.insertText(QStringLiteral("line one\nline two\n")); }},
    {"OnlyNewlines", [](QTextCursor& c) { c.insertText(QStringLiteral("\n\n")); }},
    {"LeadingAndTrailingSpaces",
     [](QTextCursor& c) { c.insertText(QStringLiteral("  two before, three after   ")); }},
    {"ControlCharactersFromAProducer",
     [](QTextCursor& c) { c.insertText(QStringLiteral("\x1b[31mred\x1b[0m bell\x07 nul-free")); }},
    {"ReceivedTextColour",
     [](QTextCursor& c) {
         c.insertText(QStringLiteral("typed "));
         // The coloured run crosses a paragraph break and ends in another, which leaves an empty
         // last paragraph that must survive too.
         c.insertText(QStringLiteral("received line 1\nreceived line 2\n"), Colored(kReceived));
     }},
    {"SeveralColoursAndBackgrounds",
     [](QTextCursor& c) {
         c.insertText(QStringLiteral("blue "), Colored(Qt::blue));
         c.insertText(QStringLiteral("red "), Colored(QColor(255, 0, 0)));
         // Sets a background but no foreground, so the red of the run before must not leak in: the
         // dump has to show fg=none.
         c.insertText(QStringLiteral("on yellow "),
                      With([](QTextCharFormat& f) { f.setBackground(QColor(255, 255, 0)); }));
         c.insertText(QStringLiteral("green on grey "), With([](QTextCharFormat& f) {
                          f.setForeground(QColor(0, 128, 0));
                          f.setBackground(QColor(200, 200, 200));
                      }));
         // Uses the first colour again after others have come between, so the reader must get back
         // to blue and not just keep the latest colour.
         c.insertText(QStringLiteral("blue again"), Colored(Qt::blue));
     }},
    {"FontsAndSizes",
     [](QTextCursor& c) {
         c.insertText(QStringLiteral("serif 8 "), With([](QTextCharFormat& f) {
                          f.setFontFamilies({QStringLiteral("DejaVu Serif")});
                          f.setFontPointSize(8);
                      }));
         c.insertText(QStringLiteral("mono 10.5 "), With([](QTextCharFormat& f) {
                          f.setFontFamilies({QStringLiteral("Courier New")});
                          // RTF counts font sizes in half points, so 10.5 is stored as 21.
                          // Rounding to whole points would fail here.
                          f.setFontPointSize(10.5);
                      }));
         c.insertText(QStringLiteral("semicolon;family 36"), With([](QTextCharFormat& f) {
                          // A semicolon ends an entry in the RTF font table and Ü is outside
                          // ASCII, so both need escaping for the family name to come back whole.
                          f.setFontFamilies({QStringLiteral("Odd;Name Ü")});
                          f.setFontPointSize(36);
                      }));
     }},
    {"Bold",
     [](QTextCursor& c) {
         Middle(c, With([](QTextCharFormat& f) { f.setFontWeight(QFont::Bold); }));
     }},
    {"Italic",
     [](QTextCursor& c) { Middle(c, With([](QTextCharFormat& f) { f.setFontItalic(true); })); }},
    {"Underline",
     [](QTextCursor& c) { Middle(c, With([](QTextCharFormat& f) { f.setFontUnderline(true); })); }},
    {"WaveUnderline",
     [](QTextCursor& c) {
         Middle(c, With([](QTextCharFormat& f) {
                    // The dump prints the underline style as a number, so coming back as a plain
                    // underline counts as a failure.
                    f.setUnderlineStyle(QTextCharFormat::WaveUnderline);
                }));
     }},
    {"DashUnderline",
     [](QTextCursor& c) {
         Middle(c, With([](QTextCharFormat& f) {
                    f.setUnderlineStyle(QTextCharFormat::DashUnderline);
                }));
     }},
    {"StrikeThrough",
     [](QTextCursor& c) { Middle(c, With([](QTextCharFormat& f) { f.setFontStrikeOut(true); })); }},
    {"Superscript",
     [](QTextCursor& c) {
         Middle(c, With([](QTextCharFormat& f) {
                    f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
                }));
     }},
    {"Subscript",
     [](QTextCursor& c) {
         Middle(c, With([](QTextCharFormat& f) {
                    f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
                }));
     }},
    {"AllEffectsTogether",
     [](QTextCursor& c) {
         // Puts the effects, both colours included, on one run; they must start together and be
         // gone again in the text after it.
         Middle(c, With([](QTextCharFormat& f) {
                    f.setFontWeight(QFont::Bold);
                    f.setFontItalic(true);
                    f.setFontUnderline(true);
                    f.setFontStrikeOut(true);
                    f.setForeground(kReceived);
                    f.setBackground(QColor(0, 255, 255));
                }));
     }},
    {"Latin1AndCp1252Punctuation",
     [](QTextCursor& c) { c.insertText(QStringLiteral("café € „quoted“ — ÿ ß ©")); }},
    {"GreekCyrillicHebrew",
     [](QTextCursor& c) { c.insertText(QStringLiteral("Ελληνικά Кириллица עברית")); }},
    {"Cjk", [](QTextCursor& c) { c.insertText(QStringLiteral("中文 日本語のテキスト 한국어")); }},
    {"CombiningMarks",
     [](QTextCursor& c) { c.insertText(QStringLiteral("e\u0301 a\u0308\u0323 n\u0303")); }},
    {"EmojiOutsideTheBmp",
     [](QTextCursor& c) { c.insertText(QStringLiteral("smile \U0001F600 and \U0001D11E clef")); }},
    {"NoBreakSpaceAndSoftHyphen",
     [](QTextCursor& c) { c.insertText(QStringLiteral("no\u00a0break soft\u00adhyphen")); }},
    {"PngPicture",
     [](QTextCursor& c) {
         c.insertText(QStringLiteral("before "));
         InsertEmbedded(c, Encode(PatternImage(7, 5, 1), "PNG"));
         c.insertText(QStringLiteral(" after"));
     }},
    {"PngPictureShownLarger",
     [](QTextCursor& c) { InsertEmbedded(c, Encode(PatternImage(8, 6, 2), "PNG"), 80, 60); }},
    {"JpegPicture",
     [](QTextCursor& c) { InsertEmbedded(c, Encode(PatternImage(16, 16, 3), "JPEG")); }},
    {"TwoEqualPicturesSideBySide",
     [](QTextCursor& c) {
         const QByteArray png = Encode(PatternImage(3, 3, 4), "PNG");
         // Built by hand because InsertEmbedded() asks for a new picture name on each call. Here
         // both insertions share one name and one format, which lets Qt merge them.
         QTextImageFormat f;
         f.setProperty(kPictureKind, int(PictureKind::Embedded));
         f.setProperty(kPictureData, png);
         f.setName(MakePictureName());
         c.document()->addResource(QTextDocument::ImageResource, QUrl(f.name()),
                                   QImage::fromData(png));
         c.insertImage(f);
         c.insertImage(f);  // one fragment of two characters
     }},
    {"PicturesInSeveralParagraphs",
     [](QTextCursor& c) {
         InsertEmbedded(c, Encode(PatternImage(5, 5, 5), "PNG"));
         // The newlines at both ends put the pictures and the coloured text in three separate
         // paragraphs.
         c.insertText(QStringLiteral("\ntext between\n"), Colored(kReceived));
         InsertEmbedded(c, Encode(PatternImage(6, 4, 6), "JPEG"));
     }},
    {"LinkedPicture",
     [](QTextCursor& c) {
         const QByteArray png = Encode(PatternImage(9, 9, 7), "PNG");
         // The file and the kept copy hold the same bytes, so this row passes whichever of them is
         // shown. The tests at the end of the file tell the two apart.
         InsertLinked(c, WriteLinkedFile(QStringLiteral("linked.png"), png), png);
     }},
    {"LinkedPictureWithAwkwardPath",
     [](QTextCursor& c) {
         const QByteArray png = Encode(PatternImage(4, 6, 8), "PNG");
         // Braces and backslashes are RTF syntax and é is outside ASCII, so the path compares
         // equal only if writer and reader agree on the escaping.
         InsertLinked(
             c, WriteLinkedFile(QStringLiteral("a \"quoted\" {brace} back\\slash é.png"), png),
             png);
     }},
    {"ForeignObjectKeptByteForByte",
     [](QTextCursor& c) {
         c.insertText(QStringLiteral("object: "));
         // The line break inside the hex data belongs to the kept bytes. The dump prints the raw
         // group unchanged, so dropping or moving the break would fail the row.
         InsertForeign(c, QByteArrayLiteral(
                              "{\\object\\objemb{\\*\\objclass Paint.Picture}\\objw600\\objh600"
                              "{\\*\\objdata 01050000\n0200}{\\result{\\pict\\emfblip\\picwgoal480"
                              "\\pichgoal480 0100}}}"));
     }},
    {"ForeignMetafileWithBinaryData",
     [](QTextCursor& c) {
         // Raw bytes that look like RTF structure must not be taken for it.
         static const char kRaw[] = "{\\pict\\wmetafile8\\picwgoal480\\pichgoal480\\bin4 {}\\\0}";
         // The four bytes after \bin4 are an opening brace, a closing brace, a backslash and a
         // NUL. The explicit length, less the terminator, keeps what follows the NUL; a length
         // found by strlen() would lose the closing brace.
         InsertForeign(c, QByteArray(kRaw, sizeof(kRaw) - 1));
     }},
};

// Adds nothing to the GoogleTest base class; it carries the parameter type and gives the suite its
// name.
class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ReopenedDocumentMatches) {
    QTextDocument original;
    QTextCursor cursor(&original);
    GetParam().build(cursor);

    const QByteArray file = WriteRtf(original);
    // The whole file is one RTF group with nothing before or after it.
    ASSERT_TRUE(file.startsWith("{\\rtf1"));
    // Stops the row here, since reading a file with broken nesting would only add follow-on
    // failures.
    ASSERT_EQ(detail::GroupEnd(file, 0), file.size()) << file.constData();

    QTextDocument reopened;
    ASSERT_EQ(ReadRtf(file, reopened), ReadResult::Ok);
    EXPECT_EQ(Describe(reopened), Describe(original)) << file.constData();
}

// Names each instance after its row, for example Rtf/RoundTrip.ReopenedDocumentMatches/Bold, so a
// single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Rtf, RoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The image exists only as a document resource, with none of the picture properties set, so the
// writer has to encode it itself. This can't be a table row: the kept data is empty before saving
// and PNG afterwards, so the data hashes would differ.
TEST(RoundTripPicture, ResourceWithoutKeptBytesIsStoredAsPng) {
    QTextDocument original;
    const QImage image = PatternImage(5, 7, 9);
    original.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("pasted:1")), image);
    QTextImageFormat format;
    format.setName(QStringLiteral("pasted:1"));
    QTextCursor(&original).insertImage(format);

    QTextDocument reopened;
    ASSERT_EQ(ReadRtf(WriteRtf(original), reopened), ReadResult::Ok);
    const auto pictures = Pictures(reopened);
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].intProperty(kPictureKind), int(PictureKind::Embedded));
    // These are the first four bytes of the PNG signature. The hex escape ends before P, which is
    // not a hex digit.
    EXPECT_TRUE(pictures[0].property(kPictureData).toByteArray().startsWith("\x89PNG"));
    EXPECT_TRUE(SamePixels(PictureImage(reopened, pictures[0]), image));
}

TEST(RoundTripPicture, LinkedPictureWithoutItsFileShowsTheStoredCopy) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone.png"));
    const QImage image = PatternImage(6, 6, 10);
    const QByteArray png = Encode(image, "PNG");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    file.close();

    QTextDocument original;
    QTextCursor cursor(&original);
    InsertLinked(cursor, path, png);
    const QByteArray rtf = WriteRtf(original);
    // Must come between writing and reading: with the file gone, the pixels can only come from the
    // copy inside the RTF.
    ASSERT_TRUE(QFile::remove(path));

    QTextDocument reopened;
    ASSERT_EQ(ReadRtf(rtf, reopened), ReadResult::Ok);
    const auto pictures = Pictures(reopened);
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].intProperty(kPictureKind), int(PictureKind::Linked));
    // The link itself must survive although its target is missing.
    EXPECT_EQ(pictures[0].stringProperty(kLinkPath), path);
    EXPECT_TRUE(SamePixels(PictureImage(reopened, pictures[0]), image));
}

TEST(RoundTripPicture, LinkedPictureShowsTheFileAsItIsNow) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("changing.png"));
    const QByteArray before = Encode(PatternImage(6, 6, 11), "PNG");
    const QImage after = PatternImage(8, 3, 12);
    QTextDocument original;
    QTextCursor cursor(&original);
    // Nothing exists at this path yet, so what goes into the RTF comes from the 6 by 6 picture
    // passed in here.
    InsertLinked(cursor, path, before);
    const QByteArray rtf = WriteRtf(original);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Encode(after, "PNG"));
    file.close();

    QTextDocument reopened;
    ASSERT_EQ(ReadRtf(rtf, reopened), ReadResult::Ok);
    const auto pictures = Pictures(reopened);
    ASSERT_EQ(pictures.size(), 1);
    // The new picture is 8 by 3 and the stored one 6 by 6, so showing the stored copy would fail
    // on size alone.
    EXPECT_TRUE(SamePixels(PictureImage(reopened, pictures[0]), after));
}

}  // namespace
}  // namespace tellarc::rtf
