// The reader on small hand-written RTF: what text, formats and pictures a
// file gives, including files from other writers and damaged ones.
#include "Rtf.h"
#include "RtfTestSupport.h"
#include "TextObjects.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

namespace tellarc::rtf {
namespace {

using namespace test;
using namespace Qt::Literals::StringLiterals;

// Feeds short RTF strings to ReadRtf and checks its result code and the document it fills. Text
// and format cases are table rows run by parameterised tests: a text row compares the whole
// document, a format row finds a piece of text and passes the format of its first character to a
// lambda. The picture fixture keeps one document that Read fills anew at each call, and pictures
// are judged by their format properties, their image resource and the U+FFFC that marks their
// place in the text. The last tests start from a document that already has content.
QByteArray Nested(int depth, const char* inner) {
    return "{\\rtf1 " + QByteArray(depth, '{') + inner + QByteArray(depth, '}') + "after}";
}

// ---- text ----

struct TextCase {
    const char* name;
    // Bytes, not text, because some rows hold raw 8-bit characters whose meaning depends on the
    // code page in force.
    QByteArray rtf;
    // Newlines separate paragraphs and do not end them: a\par b\par is "a\nb", while a\par\par
    // leaves an empty last paragraph and is "a\n".
    QString text;
    // A truncated row still states its text, since what was read before the data ended must be in
    // the document.
    ReadResult result = ReadResult::Ok;
};

// GoogleTest finds this by the argument's type and prints the name; otherwise it would dump the
// bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

const TextCase kTextCases[] = {
    {"MinimalDocument", "{\\rtf1 hello}", u"hello"_s},
    {"LastParClosesTheLastParagraph", "{\\rtf1 a\\par b\\par}", u"a\nb"_s},
    {"EmptyParagraphsKept", "{\\rtf1 a\\par\\par\\par b}", u"a\n\n\nb"_s},
    {"TrailingEmptyParagraph", "{\\rtf1 a\\par\\par}", u"a\n"_s},
    {"LineAndTab", "{\\rtf1 a\\line b\\tab c}", u"a\u2028b\tc"_s},
    {"BackslashBeforeNewlineIsPar", "{\\rtf1 a\\\nb}", u"a\nb"_s},
    {"RawLineEndsIgnored", "{\\rtf1 a\r\nb\nc}", u"abc"_s},
    {"OneSpaceAfterAWordIsItsDelimiter", "{\\rtf1\\b bold\\b0  two}", u"bold two"_s},
    {"EscapedSpecials", "{\\rtf1 \\{x\\} \\\\}", u"{x} \\"_s},
    {"SpecialCharacterWords",
     "{\\rtf1 \\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\~\\-\\_}",
     u"\u2014\u2013\u2022\u2018\u2019\u201c\u201d\u00a0\u00ad\u2011"_s},
    {"Uc1SkipsTheFallback", "{\\rtf1\\uc1 a\\u233?b}", u"a\u00e9b"_s},
    {"DefaultUcIsOne", "{\\rtf1 a\\u233?b}", u"a\u00e9b"_s},
    {"UcSkipsAHexByteAsOneCharacter", "{\\rtf1\\uc1\\u8364\\'80x}", u"\u20acx"_s},
    {"Uc2SkipsTwoHexBytes", "{\\rtf1\\uc2\\u20013\\'d6\\'d0x}", u"\u4e2dx"_s},
    {"Uc0SkipsNothing", "{\\rtf1\\uc0\\u20013 x}", u"\u4e2dx"_s},
    {"UcRestoredAfterAGroup", "{\\rtf1\\uc2{\\uc1\\u233?}\\u233??x}", u"\u00e9\u00e9x"_s},
    {"SkippingStopsAtAGroupEnd", "{\\rtf1\\uc3{\\u233}x}", u"\u00e9x"_s},
    {"ControlWordCountsAsOneSkippedCharacter", "{\\rtf1\\uc1\\u233\\emdash x}", u"\u00e9x"_s},
    {"NegativeUnicodeIsTheUpperHalf", "{\\rtf1\\u-3913?}", u"\uf0b7"_s},
    {"SurrogatePairFromTwoWords", "{\\rtf1\\u-10179?\\u-8704?}", u"\U0001F600"_s},
    {"HexInCp1252", "{\\rtf1\\ansi\\'e9\\'80\\'93}", u"\u00e9\u20ac\u201c"_s},
    {"HexInCp1251FromAnsicpg", "{\\rtf1\\ansi\\ansicpg1251\\'cf\\'f0\\'e8}",
     u"\u041f\u0440\u0438"_s},
    {"HexInGbkFromAnsicpg", "{\\rtf1\\ansi\\ansicpg936\\'d6\\'d0}", u"\u4e2d"_s},
    {"ShiftJisFromFontCharset",
     "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset128 Mincho;}}\\f1\\'82\\'a0\\'93\\'fa}",
     u"\u3042\u65e5"_s},
    {"ShiftJisLiteralTrailBytes", "{\\rtf1{\\fonttbl{\\f1\\fcharset128 M;}}\\f1\\'83A\\'83C}",
     u"\u30a2\u30a4"_s},
    {"ShiftJisTrailByteThatIsABackslash", "{\\rtf1{\\fonttbl{\\f1\\fcharset128 M;}}\\f1\\'95\\\\}",
     u"\u8868"_s},
    {"FontCharsetOverridesAnsicpg",
     "{\\rtf1\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset204 B;}}\\f0\\'e9\\f1\\'e9}",
     u"\u00e9\u0439"_s},
    {"UnescapedEightBitBytes", "{\\rtf1 caf\xe9}", u"caf\u00e9"_s},
    {"BadHexEscapeIgnored", "{\\rtf1 a\\'zzb}", u"azzb"_s},
    {"BinOutsideAPictureSkipped", "{\\rtf1 a\\bin3 }}}b}", u"ab"_s},
    {"BinInsideASkippedGroup", "{\\rtf1 a{\\*\\foo\\bin2 {{}b}", u"ab"_s},
    {"NegativeBinCountIsEmpty", "{\\rtf1 a\\bin-5 b}", u"ab"_s},
    {"IgnorableDestinationSkipped", "{\\rtf1{\\*\\unknown text {nested}}visible}", u"visible"_s},
    {"KnownNonTextDestinationsSkipped",
     "{\\rtf1{\\info{\\title T}{\\author A}}{\\stylesheet{\\s0 Normal;}}{\\header H}{\\footnote "
     "F}x}",
     u"x"_s},
    {"TablesAreNotText",
     "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red1\\green2\\blue3;}x}", u"x"_s},
    {"UnknownControlWordsIgnored", "{\\rtf1\\foo\\bar12 x\\baz-3 y}", u"xy"_s},
    {"FieldShowsItsResult",
     "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"http://a\"}{\\fldrslt link}} end}", u"link end"_s},
    {"HiddenTextNotShown", "{\\rtf1 a{\\v hidden}b\\v c\\v0 d}", u"abd"_s},
    {"UnicodeVersionOfUpr", "{\\rtf1{\\upr{ansi}{\\*\\ud{uni}}}}", u"uni"_s},
    {"ListTextShown", "{\\rtf1{\\listtext \\bullet\\tab}item}", u"\u2022\titem"_s},
    {"TableCellsAsTabs", "{\\rtf1 a\\cell b\\cell\\row c}", u"a\tb\t\nc"_s},
    {"DeepNestingSkipped", Nested(5000, "deep"), u"after"_s},
    {"NestingWithinTheBoundKept", Nested(500, "deep"), u"deepafter"_s},
    {"TruncatedLoadsWhatItRead", "{\\rtf1 hello\\par wor", u"hello\nwor"_s, ReadResult::Truncated},
    {"TruncatedInsideAControlWord", "{\\rtf1 abc\\pa", u"abc"_s, ReadResult::Truncated},
    {"TruncatedInsideAPicture", "{\\rtf1 x{\\pict\\pngblip 89504e", u"x"_s, ReadResult::Truncated},
    {"TruncatedInsideDeepNesting", Nested(5000, "deep").left(3000), u""_s, ReadResult::Truncated},
    {"HugeDeclaredBinCount", "{\\rtf1 a\\bin99999999999 xyz}", u"a"_s, ReadResult::Truncated},
    {"ByteOrderMarkAndWhitespaceBefore", "\xEF\xBB\xBF \r\n{\\rtf1 ok}", u"ok"_s},
    {"BytesAfterTheDocumentIgnored", "{\\rtf1 a}}b{\\rtf1 c}", u"a"_s},
};

class ReaderText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReaderText, GivesText) {
    QTextDocument doc;
    // An EXPECT, so that the text is compared even when the result code is wrong.
    EXPECT_EQ(ReadRtf(GetParam().rtf, doc), GetParam().result);
    EXPECT_EQ(Text(doc), GetParam().text);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Rtf, ReaderText, ::testing::ValuesIn(kTextCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- formats ----

struct FormatCase {
    const char* name;
    QByteArray rtf;
    QString text;  // the character whose format is checked is its first one
    // Runs inside the test body, so a failed EXPECT in it counts against the row being run.
    std::function<void(const QTextCharFormat&)> check;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

// If the text is missing, the empty format returned may satisfy a check that something is unset;
// the failure recorded here still fails the row.
QTextCharFormat FormatOf(const QTextDocument& doc, const QString& text) {
    // The search ignores case and takes the first match, so a row's text must not occur earlier in
    // its document in either case.
    const QTextCursor found = doc.find(text);
    if (found.isNull()) {
        ADD_FAILURE() << "no " << text.toStdString() << " in " << Text(doc).toStdString();
        return {};
    }
    // A cursor needs a non-const document, though this one only reads from it.
    QTextCursor c(const_cast<QTextDocument*>(&doc));
    c.setPosition(found.selectionStart() + 1);  // the format of the character before the cursor
    return c.charFormat();
}

// An unset foreground gives a brush without a style whose colour is black, so the colour alone
// could not tell automatic text from text made black.
bool HasForeground(const QTextCharFormat& f) {
    return f.foreground().style() != Qt::NoBrush;
}

// The semicolon right after \colortbl makes entry 0 empty, which means automatic; 1 is red and 2
// is blue. The row that writes its own table without that semicolon has red as entry 0, and there
// \cf0 is red.
constexpr const char* kColours = "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}";

// Rows that add kColours start from a QByteArray because two C strings cannot be joined with +.
// Where bold must be off, the weight is compared as at most Normal and not with one exact value.
// The group rows check both directions: a closing brace brings back what held before the group,
// and an inner group starts from what the outer one had set.
const FormatCase kFormatCases[] = {
    {"ColourFromTheTable", QByteArray("{\\rtf1") + kColours + "\\cf2 blue}", u"blue"_s,
     [](const QTextCharFormat& f) { EXPECT_EQ(f.foreground().color(), QColor(0, 0, 255)); }},
    {"ColourZeroIsAutomatic", QByteArray("{\\rtf1") + kColours + "\\cf1 red\\cf0 auto}", u"auto"_s,
     [](const QTextCharFormat& f) { EXPECT_FALSE(HasForeground(f)); }},
    {"TableWithoutAnAutomaticEntry", "{\\rtf1{\\colortbl\\red255\\green0\\blue0;}\\cf0 x}", u"x"_s,
     [](const QTextCharFormat& f) { EXPECT_EQ(f.foreground().color(), QColor(255, 0, 0)); }},
    {"ColourIndexOutOfTheTable", QByteArray("{\\rtf1") + kColours + "\\cf99 x}", u"x"_s,
     [](const QTextCharFormat& f) { EXPECT_FALSE(HasForeground(f)); }},
    {"HighlightIsBackground", QByteArray("{\\rtf1") + kColours + "\\highlight1 x}", u"x"_s,
     [](const QTextCharFormat& f) { EXPECT_EQ(f.background().color(), QColor(255, 0, 0)); }},
    {"ShadingIsBackground", QByteArray("{\\rtf1") + kColours + "\\chcbpat2 x}", u"x"_s,
     [](const QTextCharFormat& f) { EXPECT_EQ(f.background().color(), QColor(0, 0, 255)); }},
    {"CbIsBackground", QByteArray("{\\rtf1") + kColours + "\\cb1 x}", u"x"_s,
     [](const QTextCharFormat& f) { EXPECT_EQ(f.background().color(), QColor(255, 0, 0)); }},
    {"FontFamilyAndSize",
     "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fmodern Courier New;}}\\f1\\fs30 x}", u"x"_s,
     [](const QTextCharFormat& f) {
         // The whole list is compared, so neither the closing semicolon of the font entry nor a
         // second family may slip in.
         EXPECT_EQ(f.property(QTextFormat::FontFamilies).toStringList(),
                   QStringList{u"Courier New"_s});
         // \fs counts half points, so 30 is 15 points.
         EXPECT_EQ(f.fontPointSize(), 15);
     }},
    {"FontNameWithAlternateAndPanose",
     "{\\rtf1{\\fonttbl{\\f0\\froman{\\*\\panose 02020603050405020304}Times New Roman{\\*\\falt "
     "Tms};}}x}",
     u"x"_s,
     [](const QTextCharFormat& f) {
         // The nested groups with the panose digits and the alternate name add nothing to the
         // family. The text has no \f, so this also shows font 0 being used when none is chosen.
         EXPECT_EQ(f.property(QTextFormat::FontFamilies).toStringList(),
                   QStringList{u"Times New Roman"_s});
     }},
    {"FontNameInShiftJis", "{\\rtf1{\\fonttbl{\\f0\\fcharset128 \\'82\\'6c\\'82\\'72;}}x}", u"x"_s,
     [](const QTextCharFormat& f) {
         // The name is decoded with the charset of its own entry: bytes 82 6C and 82 72 are the
         // full-width letters M and S in Shift-JIS.
         EXPECT_EQ(f.property(QTextFormat::FontFamilies).toStringList(),
                   QStringList{u"\uff2d\uff33"_s});
     }},
    {"NestedGroupRestoresBold", "{\\rtf1{\\b x}y}", u"y"_s,
     [](const QTextCharFormat& f) { EXPECT_LE(f.fontWeight(), QFont::Normal); }},
    {"InnerGroupKeepsOuterBold", "{\\rtf1{\\b x{\\i y}z}}", u"y"_s,
     [](const QTextCharFormat& f) {
         EXPECT_EQ(f.fontWeight(), QFont::Bold);
         EXPECT_TRUE(f.fontItalic());
     }},
    {"ItalicEndsWithItsGroup", "{\\rtf1{\\b x{\\i y}z}}", u"z"_s,
     [](const QTextCharFormat& f) {
         // Closing the inner group ends the italic it set, while bold belongs to the outer group,
         // which is still open.
         EXPECT_EQ(f.fontWeight(), QFont::Bold);
         EXPECT_FALSE(f.fontItalic());
     }},
    {"ColourRestoredAfterGroup", QByteArray("{\\rtf1") + kColours + "\\cf1{\\cf2 x}y}", u"y"_s,
     [](const QTextCharFormat& f) { EXPECT_EQ(f.foreground().color(), QColor(255, 0, 0)); }},
    {"PlainResetsCharacterFormatting",
     QByteArray("{\\rtf1") + kColours + "\\b\\i\\ul\\cf1\\plain x}", u"x"_s,
     [](const QTextCharFormat& f) {
         // The row turns on four attributes before \plain, and each is checked, since clearing
         // only some of them would leave the rest on the text.
         EXPECT_LE(f.fontWeight(), QFont::Normal);
         EXPECT_FALSE(f.fontItalic());
         EXPECT_FALSE(f.fontUnderline());
         EXPECT_FALSE(HasForeground(f));
     }},
    {"BoldZeroTurnsBoldOff", "{\\rtf1\\b\\b0 x}", u"x"_s,
     [](const QTextCharFormat& f) { EXPECT_LE(f.fontWeight(), QFont::Normal); }},
    {"Underline", "{\\rtf1\\ul x}", u"x"_s,
     [](const QTextCharFormat& f) {
         // The style is compared, not just whether the text is underlined, so that single and wave
         // underlines are told apart.
         EXPECT_EQ(f.underlineStyle(), QTextCharFormat::SingleUnderline);
     }},
    {"UnderlineNone", "{\\rtf1\\ul\\ulnone x}", u"x"_s,
     [](const QTextCharFormat& f) { EXPECT_EQ(f.underlineStyle(), QTextCharFormat::NoUnderline); }},
    {"WaveUnderline", "{\\rtf1\\ulwave x}", u"x"_s,
     [](const QTextCharFormat& f) {
         EXPECT_EQ(f.underlineStyle(), QTextCharFormat::WaveUnderline);
     }},
    {"StrikeThrough", "{\\rtf1\\strike x}", u"x"_s,
     [](const QTextCharFormat& f) { EXPECT_TRUE(f.fontStrikeOut()); }},
    {"Superscript", "{\\rtf1\\super x}", u"x"_s,
     [](const QTextCharFormat& f) {
         EXPECT_EQ(f.verticalAlignment(), QTextCharFormat::AlignSuperScript);
     }},
    {"AbsurdSizeBounded", "{\\rtf1\\fs999999999 x}", u"x"_s,
     [](const QTextCharFormat& f) { EXPECT_LE(f.fontPointSize(), 1638); }},
};

class ReaderFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ReaderFormat, GivesFormat) {
    QTextDocument doc;
    ASSERT_EQ(ReadRtf(GetParam().rtf, doc), ReadResult::Ok);
    GetParam().check(FormatOf(doc, GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Rtf, ReaderFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- pictures ----

QByteArray Hex(const QByteArray& data) {
    // Two digits to a byte, the form in which \pict carries its data unless \bin announces raw
    // bytes.
    return data.toHex();
}

class ReaderPicture : public ::testing::Test {
protected:
    const QImage image = PatternImage(6, 4, 31);
    // Members are initialised in the order they are declared, so this must stay below the image it
    // encodes.
    const QByteArray png = Encode(image, "PNG");

    // Reads into the fixture's document, replacing what an earlier call left there. A result other
    // than Ok is recorded as a failure, but the pictures found are still returned. Only the first
    // 200 bytes go into the message, as the hex data can be long.
    QList<QTextImageFormat> Read(const QByteArray& rtf, const ReadLimits& limits = {}) {
        EXPECT_EQ(ReadRtf(rtf, doc, limits), ReadResult::Ok) << rtf.left(200).constData();
        return Pictures(doc);
    }

    // A member and not local to Read, because a picture's format only names its image; the pixels
    // are a resource of this document.
    QTextDocument doc;
};

TEST_F(ReaderPicture, PngHexBecomesAnEmbeddedPicture) {
    const auto pictures = Read(
        "{\\rtf1 a{\\pict\\pngblip\\picw6\\pich4\\picwgoal180\\pichgoal120\n" + Hex(png) + "}b}");
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(Text(doc), u"a\ufffcb"_s);
    EXPECT_EQ(pictures[0].intProperty(kPictureKind), int(PictureKind::Embedded));
    // Equal to the byte, so the data was kept as it came and not decoded and encoded again.
    EXPECT_EQ(pictures[0].property(kPictureData).toByteArray(), png);
    EXPECT_EQ(pictures[0].stringProperty(kPictureFormat), u"png"_s);
    // The goal size is in twips, 1440 to the inch, which is 15 to a pixel at 96 dpi: 180 and 120
    // give 12 by 8, overriding the picture's own 6 by 4.
    EXPECT_EQ(pictures[0].width(), 12);
    EXPECT_EQ(pictures[0].height(), 8);
    EXPECT_TRUE(SamePixels(PictureImage(doc, pictures[0]), image));
}

TEST_F(ReaderPicture, BinaryPictureData) {
    // The one space after the count is a delimiter and not data. The raw bytes may include braces
    // and backslashes, so the reader has to go by the count and not look for a closing brace.
    const auto pictures =
        Read("{\\rtf1{\\pict\\pngblip\\bin" + QByteArray::number(png.size()) + " " + png + "}}");
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].property(kPictureData).toByteArray(), png);
    EXPECT_TRUE(SamePixels(PictureImage(doc, pictures[0]), image));
}

TEST_F(ReaderPicture, Jpeg) {
    const QByteArray jpeg = Encode(image, "JPEG");
    const auto pictures = Read("{\\rtf1{\\pict\\jpegblip " + Hex(jpeg) + "}}");
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].property(kPictureData).toByteArray(), jpeg);
    // JPEG loses detail, so the decoded picture is compared with the source by size only; the
    // stored bytes above must still match exactly.
    EXPECT_EQ(PictureImage(doc, pictures[0]).size(), image.size());
}

TEST_F(ReaderPicture, ScaleAppliesToTheShownSize) {
    const auto pictures =
        Read("{\\rtf1{\\pict\\pngblip\\picwgoal300\\pichgoal150\\picscalex200\\picscaley50 " +
             Hex(png) + "}}");
    ASSERT_EQ(pictures.size(), 1);
    // 300 twips are 20 pixels, doubled to 40; 150 twips are 10, halved to 5.
    EXPECT_EQ(pictures[0].width(), 40);
    EXPECT_EQ(pictures[0].height(), 5);
}

TEST_F(ReaderPicture, OwnPixelSizeWithoutAGoal) {
    const auto pictures = Read("{\\rtf1{\\pict\\pngblip " + Hex(png) + "}}");
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].width(), 6);
    EXPECT_EQ(pictures[0].height(), 4);
}

TEST_F(ReaderPicture, ShapePictureTakenAndItsFallbackSkipped) {
    // The picture is written twice, for newer readers in \shppict and as a metafile in
    // \nonshppict, and must appear once. The property group inside \pict must not be taken for
    // picture data.
    const auto pictures =
        Read("{\\rtf1{\\*\\shppict{\\pict{\\*\\picprop{\\sp{\\sn a}{\\sv 1}}}\\pngblip " +
             Hex(png) + "}}{\\nonshppict{\\pict\\wmetafile8 0100}}}");
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].intProperty(kPictureKind), int(PictureKind::Embedded));
}

TEST_F(ReaderPicture, FloatingShapeShownInlineByItsPicture) {
    // The picture is the value of the shape's pib property, several groups down. Once it is used,
    // the result group that repeats the shape for older readers has to be skipped, or two pictures
    // would appear.
    const auto pictures = Read(
        "{\\rtf1 a{\\shp{\\*\\shpinst\\shpleft0{\\sp{\\sn shapeType}{\\sv 75}}{\\sp{\\sn "
        "wzName}{\\sv "
        "name}}{\\sp{\\sn pib}{\\sv {\\pict\\pngblip\\picwgoal90\\pichgoal60 " +
        Hex(png) + "}}}}{\\shprslt{\\pict\\wmetafile8 0100}}}b}");
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(Text(doc), u"a\ufffcb"_s);
    EXPECT_EQ(pictures[0].intProperty(kPictureKind), int(PictureKind::Embedded));
    EXPECT_EQ(pictures[0].width(), 6);
    EXPECT_TRUE(SamePixels(PictureImage(doc, pictures[0]), image));
}

TEST_F(ReaderPicture, ShapeWithoutAPictureShowsItsResult) {
    // With no picture in the shape, its result group is shown instead, and the text box content is
    // left out so that the two do not both appear.
    const auto pictures = Read(
        "{\\rtf1{\\shp{\\*\\shpinst{\\sp{\\sn shapeType}{\\sv 1}}{\\shptxt box text}}"
        "{\\shprslt fallback}}}");
    EXPECT_TRUE(pictures.isEmpty());
    EXPECT_EQ(Text(doc), u"fallback"_s);
}

TEST_F(ReaderPicture, MetafileKeptAsItsRawGroup) {
    const QByteArray group = "{\\pict\\emfblip\\picwgoal600\\pichgoal300 0100000002}";
    const auto pictures = Read("{\\rtf1 x" + group + "y}");
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].intProperty(kPictureKind), int(PictureKind::Foreign));
    // The group is kept to the byte, braces included, so that it can be written back although the
    // metafile itself is not decoded. The shown width still comes from its goal, 600 / 15 = 40.
    EXPECT_EQ(pictures[0].property(kRawGroup).toByteArray(), group);
    EXPECT_EQ(pictures[0].width(), 40);
    EXPECT_FALSE(PictureImage(doc, pictures[0]).isNull());  // a placeholder stands in
}

TEST_F(ReaderPicture, RawGroupStartsAtThePictureWord) {
    // The text before \pict in its group is shown, so it is not kept again.
    const auto pictures = Read("{\\rtf1{\\b x\\pict\\emfblip 0102}}");
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(Text(doc), u"x\ufffc"_s);
    // The kept group gets an opening brace of its own directly before \pict; the \b and the x
    // ahead of it are not repeated.
    EXPECT_EQ(pictures[0].property(kRawGroup).toByteArray(), "{\\pict\\emfblip 0102}");
}

TEST_F(ReaderPicture, DocumentSettingsInsideAnObjectStayThere) {
    const QByteArray group =
        "{\\object\\ansicpg1251{\\fonttbl{\\f0 Odd;}}\\deff5{\\*\\objdata 01}}";
    // The object names another code page and redefines font 0. If either leaked out, the byte E9
    // after it would read as U+0439, its value in code page 1251, or its font would be Odd.
    const auto pictures = Read("{\\rtf1{\\fonttbl{\\f0 Arial;}}" + group + "\\'e9}");
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].property(kRawGroup).toByteArray(), group);
    EXPECT_EQ(Text(doc), u"\ufffc\u00e9"_s);  // still cp1252
    EXPECT_EQ(FormatOf(doc, u"\u00e9"_s).property(QTextFormat::FontFamilies).toStringList(),
              QStringList{u"Arial"_s});
}

TEST_F(ReaderPicture, ObjectKeptVerbatimAndShownByItsResult) {
    const QByteArray group =
        "{\\object\\objemb{\\*\\objclass Paint.Picture}\\objw900\\objh600"
        "{\\*\\objdata 010500000200}{\\result{\\pict\\pngblip\\picwgoal90\\pichgoal60 " +
        Hex(png) + "}}}";
    const auto pictures = Read("{\\rtf1 x" + group + "y}");
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(Text(doc), u"x\ufffcy"_s);
    EXPECT_EQ(pictures[0].intProperty(kPictureKind), int(PictureKind::Foreign));
    EXPECT_EQ(pictures[0].property(kRawGroup).toByteArray(), group);
    // The size comes from the result picture, 90 / 15 = 6, and not from \objw900, which would give
    // 60.
    EXPECT_EQ(pictures[0].width(), 6);
    EXPECT_TRUE(SamePixels(PictureImage(doc, pictures[0]), image));
}

TEST_F(ReaderPicture, ObjectWithoutResultSizedFromTheObject) {
    const QByteArray group = "{\\object\\objemb\\objw900\\objh600{\\*\\objdata 0105}}";
    const auto pictures = Read("{\\rtf1 " + group + "}");
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].property(kRawGroup).toByteArray(), group);
    // Nothing here can be drawn, so the object's own size in twips is used: 900 / 15 = 60 and 600
    // / 15 = 40.
    EXPECT_EQ(pictures[0].width(), 60);
    EXPECT_EQ(pictures[0].height(), 40);
}

TEST_F(ReaderPicture, IncludePictureWithoutTheFileShowsTheResult) {
    // The four backslashes in the source are an escaped backslash in the RTF, so the instruction
    // ends in the switch \d. The path must stop at its closing quote and leave the switch out.
    const auto pictures = Read(
        "{\\rtf1{\\field{\\*\\fldinst INCLUDEPICTURE \"/no/such/dir/p.png\" \\\\d}"
        "{\\fldrslt{\\pict\\pngblip " +
        Hex(png) + "}}}}");
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].intProperty(kPictureKind), int(PictureKind::Linked));
    EXPECT_EQ(pictures[0].stringProperty(kLinkPath), u"/no/such/dir/p.png"_s);
    EXPECT_TRUE(SamePixels(PictureImage(doc, pictures[0]), image));
}

TEST_F(ReaderPicture, IncludePictureWithoutAResultLoadsTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"p.png"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    // Closed before reading, so that the buffered bytes are on disk when the reader opens the
    // file.
    file.close();
    const auto pictures = Read("{\\rtf1{\\field{\\*\\fldinst INCLUDEPICTURE \"" + path.toUtf8() +
                               "\"}{\\fldrslt Error! Not found.}}}");
    ASSERT_EQ(pictures.size(), 1);
    // The file's picture takes the place of the result, so the error message in the field must not
    // reach the text.
    EXPECT_EQ(Text(doc), u"\ufffc"_s);
    EXPECT_EQ(pictures[0].stringProperty(kLinkPath), path);
    EXPECT_EQ(pictures[0].property(kPictureData).toByteArray(), png);
    EXPECT_TRUE(SamePixels(PictureImage(doc, pictures[0]), image));
}

TEST_F(ReaderPicture, PictureOverTheLimitLeftOut) {
    ReadLimits limits;
    // One byte too few. The picture goes, but the text on both sides stays and the read still
    // counts as Ok.
    limits.maxPictureBytes = png.size() - 1;
    auto pictures = Read("{\\rtf1 a{\\pict\\pngblip " + Hex(png) + "}b}", limits);
    EXPECT_TRUE(pictures.isEmpty());
    EXPECT_EQ(Text(doc), u"ab"_s);

    // Raw data gets its own check: its bytes have to be stepped over by count even when they are
    // not kept, or the "b" after them would be lost or joined by stray characters.
    pictures =
        Read("{\\rtf1 a{\\pict\\pngblip\\bin" + QByteArray::number(png.size()) + " " + png + "}b}",
             limits);
    EXPECT_TRUE(pictures.isEmpty());
    EXPECT_EQ(Text(doc), u"ab"_s);

    // The limit is inclusive and counts decoded bytes, since the hex text is twice this long and
    // is still accepted.
    limits.maxPictureBytes = png.size();
    EXPECT_EQ(Read("{\\rtf1 a{\\pict\\pngblip " + Hex(png) + "}b}", limits).size(), 1);
}

TEST_F(ReaderPicture, PictureTooLargeToDecodeKeptButShownAsAPlaceholder) {
    // A few kilobytes of PNG that would take 4 MiB once decoded.
    QImage big(1000, 1000, QImage::Format_Grayscale8);
    // A new image has undefined pixels; a single value makes them defined and lets the PNG shrink
    // to very little.
    big.fill(0);
    const QByteArray bigPng = Encode(big, "PNG");
    ReadLimits limits;
    // The budget has to count four bytes a pixel, 4000000 here. At the one byte of this grey
    // format the picture would take 1000000 and fit into 1048576.
    limits.maxDecodedBytes = 1024 * 1024;
    // Makes sure that the limit on encoded bytes, which would drop the picture altogether, is not
    // the one being tested.
    ASSERT_LT(bigPng.size(), limits.maxPictureBytes);
    const auto pictures = Read("{\\rtf1{\\pict\\pngblip " + Hex(bigPng) + "}}", limits);
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures[0].property(kPictureData).toByteArray(), bigPng);  // kept for writing back
    EXPECT_EQ(PictureImage(doc, pictures[0]).size(), QSize(32, 32));      // the placeholder
}

TEST_F(ReaderPicture, DecodingBudgetCoversTheWholeFile) {
    const QImage square = PatternImage(100, 100, 32);  // 40000 bytes decoded
    const QByteArray hex = Hex(Encode(square, "PNG"));
    ReadLimits limits;
    // The first picture uses 40000 and leaves 10000, so the second, of the same size, no longer
    // fits. A budget counted anew for each picture would let both through.
    limits.maxDecodedBytes = 50000;
    const auto pictures =
        Read("{\\rtf1{\\pict\\pngblip " + hex + "}{\\pict\\pngblip " + hex + "}}", limits);
    ASSERT_EQ(pictures.size(), 2);
    EXPECT_TRUE(SamePixels(PictureImage(doc, pictures[0]), square));
    EXPECT_EQ(PictureImage(doc, pictures[1]).size(), QSize(32, 32));
    // Running out of budget costs only the display; the second picture's bytes are kept like the
    // first's.
    EXPECT_EQ(pictures[1].property(kPictureData), pictures[0].property(kPictureData));
}

// ---- the document as a whole ----

TEST(ReaderDocument, NotRtfLeavesTheDocumentAsItWas) {
    QTextDocument doc;
    doc.addResource(QTextDocument::ImageResource, QUrl(u"old:1"_s), PatternImage(2, 2, 1));
    QTextCursor(&doc).insertText(u"keep me"_s);
    // One document serves the whole loop, so damage by one input would show in the later rounds
    // too. White space before the opening brace is accepted elsewhere, so " {rtf1}" fails for its
    // missing backslash, while the last input fails for the letter in front.
    for (const QByteArray& data : {QByteArray("hello"), QByteArray(""), QByteArray("{\\rtx1 a}"),
                                   QByteArray(" {rtf1}"), QByteArray("x{\\rtf1 a}")}) {
        EXPECT_EQ(ReadRtf(data, doc), ReadResult::NotRtf) << data.constData();
        EXPECT_EQ(Text(doc), u"keep me"_s);
        EXPECT_FALSE(doc.resource(QTextDocument::ImageResource, QUrl(u"old:1"_s)).isNull());
    }
}

TEST(ReaderDocument, ReadingReplacesTextAndOldPictures) {
    QTextDocument doc;
    doc.addResource(QTextDocument::ImageResource, QUrl(u"old:1"_s), PatternImage(2, 2, 1));
    QTextCursor(&doc).insertText(u"old text\nmore"_s);
    // The old text has two paragraphs, so a reader that emptied only the first or appended to them
    // would not give exactly "new".
    ASSERT_EQ(ReadRtf("{\\rtf1 new}", doc), ReadResult::Ok);
    EXPECT_EQ(Text(doc), u"new"_s);
    // A resource left behind would go on holding the old picture's memory, though nothing in the
    // new text refers to it.
    EXPECT_TRUE(doc.resource(QTextDocument::ImageResource, QUrl(u"old:1"_s)).isNull());
}

TEST(ReaderDocument, LoadingIsNotAnUndoStep) {
    QTextDocument doc;
    QTextCursor(&doc).insertText(u"typed"_s);
    // Confirms that there is a step to lose; without it the check after the load would pass for
    // the wrong reason.
    ASSERT_TRUE(doc.isUndoAvailable());
    ASSERT_EQ(ReadRtf("{\\rtf1 loaded}", doc), ReadResult::Ok);
    EXPECT_FALSE(doc.isUndoAvailable());
    // Undo has to be on again after the load, so that later edits can be undone even though the
    // load itself cannot.
    EXPECT_TRUE(doc.isUndoRedoEnabled());
}

}  // namespace
}  // namespace tellarc::rtf
