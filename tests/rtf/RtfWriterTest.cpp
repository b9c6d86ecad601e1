// The forms the writer chooses, where other readers depend on them: each row
// builds a document and names RTF that must appear in the file.
#include "Rtf.h"
#include "RtfTestSupport.h"
#include "Scan.h"
#include "TextObjects.h"

#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>

namespace tellarc::rtf {
namespace {

using namespace test;

// Table-driven check of what WriteRtf puts out. A row's build function fills an empty document
// through a cursor, WriterForm writes that document once, and the bytes are searched for the row's
// expected and absent fragments. The fragments are plain substrings, so neither their order nor
// how often they occur is checked. A separate test pins down the very start and end of the output,
// which a substring search cannot do.
struct WriterCase {
    const char* name;
    std::function<void(QTextCursor&)> build;
    std::vector<QByteArray> expected;  // each must occur in the file
    std::vector<QByteArray> absent = {};
};

// GoogleTest finds this overload through the argument's namespace, so a failing row is shown by
// name and not as a dump of its bytes.
void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.name;
}

// Encoded once, on first use, so the picture a row inserts and the hex it expects come from the
// same bytes. Sizes in the rows follow 15 twips per pixel: 7 by 5 gives goals of 105 and 75, and a
// shown size of 70 by 50 gives 1050 and 750 while picw and pich stay 7 and 5.
QByteArray Png75() {
    static const QByteArray png = Encode(PatternImage(7, 5, 21), "PNG");
    return png;
}

// The fragments are built during static initialization, but the build functions run only inside
// the test. Units above 32767 are expected as signed 16-bit numbers: U+1F600 is D83D DE00, and
// 55357 - 65536 = -10179, 56832 - 65536 = -8704.
const WriterCase kCases[] = {
    {"ReceivedColourIsInTheColourTable",
     [](QTextCursor& c) { c.insertText(QStringLiteral("received"), Colored(QColor(128, 0, 0))); },
     {"{\\colortbl;\\red128\\green0\\blue0;}", "\\cf1"}},
    {"ColourTableInOrderOfFirstUse",
     [](QTextCursor& c) {
         c.insertText(QStringLiteral("b"), Colored(QColor(0, 0, 255)));
         c.insertText(QStringLiteral("r"), Colored(QColor(255, 0, 0)));
         // Blue again must reuse its entry: the expected table closes right after red.
         c.insertText(QStringLiteral("b"), Colored(QColor(0, 0, 255)));
     },
     {"{\\colortbl;\\red0\\green0\\blue255;\\red255\\green0\\blue0;}"}},
    {"BackgroundAsHighlight",
     [](QTextCursor& c) {
         QTextCharFormat f;
         f.setBackground(QColor(255, 255, 0));
         c.insertText(QStringLiteral("marked"), f);
     },
     {"\\red255\\green255\\blue0;", "\\highlight1"}},
    {"TransparentBackgroundIsNoBackground",
     [](QTextCursor& c) {
         QTextCharFormat f;
         // This sets a brush whose colour has alpha 0, which must add no colour table entry.
         f.setBackground(Qt::transparent);
         c.insertText(QStringLiteral("clear"), f);
     },
     {"{\\colortbl;}", "\\highlight0"},
     {"\\highlight1"}},
    {"SizeInHalfPoints",
     [](QTextCursor& c) {
         QTextCharFormat f;
         // 10.5 points times two is the expected 21; a whole-point size would not show lost
         // halves.
         f.setFontPointSize(10.5);
         c.insertText(QStringLiteral("x"), f);
     },
     {"\\fs21"}},
    {"FontTableHoldsUsedFamilies",
     [](QTextCursor& c) {
         QTextCharFormat f;
         f.setFontFamilies({QStringLiteral("Courier New")});
         c.insertText(QStringLiteral("x"), f);
     },
     {"\\fcharset0 Courier New;}", "\\f1"}},
    {"RtfSpecialsEscaped",
     [](QTextCursor& c) { c.insertText(QStringLiteral("a{b}c\\d")); },
     {"a\\{b\\}c\\\\d"}},
    {"TabAndLineBreak",
     [](QTextCursor& c) { c.insertText(QStringLiteral("a\tb\u2028c")); },
     {"a\\tab b\\line c"}},
    {"EveryParagraphEndsWithPar",
     [](QTextCursor& c) { c.insertText(QStringLiteral("a\nb")); },
     {"a\\par\nb\\par\n}"}},
    {"Cp1252FallbackByte",
     [](QTextCursor& c) { c.insertText(QStringLiteral("é€")); },
     {"\\uc1", "\\u233\\'e9\\u8364\\'80"}},
    {"QuestionMarkWhenCp1252LacksTheCharacter",
     [](QTextCursor& c) { c.insertText(QStringLiteral("中")); },
     {"\\u20013?"}},
    {"SurrogatePairAsTwoSignedUnits",
     [](QTextCursor& c) { c.insertText(QStringLiteral("\U0001F600")); },
     {"\\u-10179?\\u-8704?"}},
    {"ControlCharacterAsHexByte",
     [](QTextCursor& c) {
         // The literal is split because a hex escape takes every hex digit that follows, so an
         // unsplit "\x1bb" would swallow the b.
         c.insertText(
             QStringLiteral("a\x1b"
                            "b"));
     },
     {"a\\'1bb"}},
    {"PngKeepsItsOriginalBytes",
     [](QTextCursor& c) { InsertEmbedded(c, Png75()); },
     {"{\\pict\\pngblip\\picw7\\pich5\\picwgoal105\\pichgoal75\n", Png75().toHex().left(128)}},
    {"ShownSizeInTwips",
     [](QTextCursor& c) { InsertEmbedded(c, Png75(), 70, 50); },
     {"\\picw7\\pich5\\picwgoal1050\\pichgoal750"}},
    {"JpegBlip",
     [](QTextCursor& c) { InsertEmbedded(c, Encode(PatternImage(8, 8, 22), "JPEG")); },
     {"{\\pict\\jpegblip\\picw8\\pich8"}},
    {"LinkedPictureAsIncludePictureField",
     [](QTextCursor& c) { InsertLinked(c, QStringLiteral("/pics/a \"q\" \\b {c}.png"), Png75()); },
     {"{\\field{\\*\\fldinst INCLUDEPICTURE \"/pics/a \\\\\"q\\\\\" \\\\\\\\b \\{c\\}.png\"}"
      "{\\fldrslt {\\pict\\pngblip"}},
    {"ForeignGroupWrittenVerbatim",
     [](QTextCursor& c) { InsertForeign(c, "{\\object\\objemb{\\*\\objdata 0102}{\\result x}}"); },
     {"{\\object\\objemb{\\*\\objdata 0102}{\\result x}}"}},
    {"DamagedForeignGroupReplacedByItsPicture",
     [](QTextCursor& c) { InsertForeign(c, "{\\object{\\*\\objdata 0102}"); },
     {"{\\pict\\pngblip"},
     {"\\object"}},
};

class WriterForm : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterForm, FileContains) {
    QTextDocument doc;
    QTextCursor cursor(&doc);
    GetParam().build(cursor);
    const QByteArray file = WriteRtf(doc);
    // The group opened at byte 0 must close on the last byte. An unbalanced foreign group copied
    // as it stands would fail here, before any fragment is looked for.
    ASSERT_EQ(detail::GroupEnd(file, 0), file.size()) << file.constData();
    for (const QByteArray& expected : GetParam().expected) {
        EXPECT_TRUE(file.contains(expected)) << "missing " << expected.constData() << " in\n"
                                             << file.constData();
    }
    for (const QByteArray& absent : GetParam().absent) {
        EXPECT_FALSE(file.contains(absent)) << "unexpected " << absent.constData() << " in\n"
                                            << file.constData();
    }
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rtf, WriterForm, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(WriterEnvelope, NothingBeforeOrAfterTheGroup) {
    QTextDocument doc;
    // The trailing newline starts an empty last paragraph, so the ending is checked where no text
    // precedes the final \par.
    QTextCursor(&doc).insertText(QStringLiteral("last line\n"));
    const QByteArray file = WriteRtf(doc);
    EXPECT_TRUE(file.startsWith("{\\rtf1\\ansi"));
    EXPECT_TRUE(file.endsWith("\\par\n}"));  // no newline or NUL after the closing brace
}

}  // namespace
}  // namespace tellarc::rtf
