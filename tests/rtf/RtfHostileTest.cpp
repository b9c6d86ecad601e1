// Files made to cost the reader time or memory, or to change meaning on a
// save: each must read in bounded time to a document that saves and reads
// back the same, with every picture kept, shown or not.
#include "Pictures.h"
#include "Rtf.h"
#include "RtfTestSupport.h"
#include "TextObjects.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace tellarc::rtf {
namespace {

using namespace test;
using namespace Qt::Literals::StringLiterals;

// A progressive JPEG whose last scan is repeated `repeats` more times.
QByteArray ProgressiveJpeg(int repeats) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(PatternImage(16, 16, 3));
    // A marker starts with 0xff, and JPEG writes a 0xff inside scan data as 0xff 0x00, so
    // searching backwards for 0xff 0xda finds the start of the last scan and not a byte pair
    // within it.
    const qsizetype lastScan = jpeg.lastIndexOf("\xff\xda");
    const qsizetype end = jpeg.lastIndexOf("\xff\xd9");
    // The slice runs from the scan's own marker up to the end-of-image marker, so it can be
    // appended repeatedly. The end marker is cut off here and put back once, after the last copy;
    // with 0 repeats the file comes out as the writer made it.
    const QByteArray scan = jpeg.mid(lastScan, end - lastScan);
    QByteArray repeated = jpeg.left(end);
    for (int i = 0; i < repeats; ++i) {
        repeated += scan;
    }
    return repeated + "\xff\xd9";
}

// The hex digits follow the space that ends \pich16, and the declared 16 by 16 matches the image
// ProgressiveJpeg draws.
QByteArray JpegPict(const QByteArray& jpeg) {
    return "{\\pict\\jpegblip\\picw16\\pich16 " + jpeg.toHex() + "}";
}

// Font i is named "F", its number and `nameLength` times "n", so the names differ even when that
// length is 0. Each font then sets one "x"; the space before it only ends the control word, so the
// text is exactly `count` letters.
QByteArray Fonts(int count, int nameLength) {
    QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl";
    for (int i = 0; i < count; ++i) {
        rtf += "{\\f" + QByteArray::number(i) + " F" + QByteArray::number(i) +
               QByteArray(nameLength, 'n') + ";}";
    }
    rtf += "}";
    for (int i = 0; i < count; ++i) {
        rtf += "\\f" + QByteArray::number(i) + " x";
    }
    return rtf + "}";
}

// The colour table has only entries 0 and 1, while \highlight starts at 256 and \chcbpat equals k.
// Only k = 1 names a real colour, as \highlight256\chcbpat1; from k = 2 on both indexes lie
// outside the table. Thousands of different number pairs thus come down to a couple of looks,
// which is why the case allows so few formats.
QByteArray CollidingRuns(int count) {
    QByteArray rtf = "{\\rtf1\\ansi{\\colortbl;\\red255\\green0\\blue0;}";
    for (int k = 1; k <= count; ++k) {
        rtf += "{\\highlight" + QByteArray::number(k << 8) + "\\chcbpat" + QByteArray::number(k) +
               " x}";
    }
    return rtf + "}";
}

struct HostileCase {
    const char* name;
    // Called from the test body, so a large file is built only when its own case runs. The lambdas
    // in the table must capture nothing to convert to this pointer.
    QByteArray (*rtf)();
    ReadLimits limits;
    QString text;          // U+FFFC for each picture
    int picturesNotShown;  // kept with their bytes, shown as the placeholder
    // An upper bound on the document's whole format list, which holds paragraph and frame formats
    // as well as those of runs, so it is looser than the number of looks.
    qsizetype maxFormats;  // formats the document may hold
    qsizetype maxFamilyLength;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

ReadLimits TwoPicturesOfWork() {
    ReadLimits limits;
    // That is 256 pixels times 12 scans, or 3,072 for one picture and 6,144 in total. Counted this
    // way, a picture of 9 to 12 scans fits twice but not a third time.
    limits.maxDecodeWork = 2 * 16 * 16 * 12;  // pixels times scans of about two pictures
    return limits;
}

ReadLimits TinyPictures() {
    ReadLimits limits;
    limits.maxPictureBytes = 16;
    return limits;
}

// Empty braces in the third place mean the default limits. The first case's bound of 4,200 formats
// is below its 5,000 fonts, so it fails if each font gets a format of its own.
const HostileCase kHostileCases[] = {
    {"ThousandsOfFontsShareAFewLooks",
     [] { return Fonts(5000, 0); },
     {},
     QString(5000, u'x'),
     0,
     4200,
     256},
    {"LongFamilyNamesAreCut", [] { return Fonts(3, 5000); }, {}, u"xxx"_s, 0, 16, 256},
    {"StatesThatLookAlikeShareOneFormat",
     [] { return CollidingRuns(3000); },
     {},
     QString(3000, u'x'),
     0,
     8,
     256},
    {"ProgressiveJpegWithFewScansShown",
     [] { return "{\\rtf1 a" + JpegPict(ProgressiveJpeg(0)) + "b}"; },
     {},
     u"a\ufffcb"_s,
     0,
     16,
     256},
    {"RepeatedScansKeptButNotDecoded",
     [] { return "{\\rtf1 a" + JpegPict(ProgressiveJpeg(200)) + "b}"; },
     {},
     u"a\ufffcb"_s,
     1,
     16,
     256},
    {"DecodingWorkBoundCoversTheFile",
     [] {
         // The same bytes four times over: two are expected as placeholders, so a repeated picture
         // has to count against the bound again.
         const QByteArray pict = JpegPict(ProgressiveJpeg(0));
         return "{\\rtf1 " + pict + pict + pict + pict + "}";
     },
     TwoPicturesOfWork(), u"\ufffc\ufffc\ufffc\ufffc"_s, 2, 16, 256},
    // Kept verbatim, an object would be copied whole however large it is.
    {"ObjectLargerThanAnyPictureLeftOut",
     [] { return "{\\rtf1 a{\\object\\objemb{\\*\\objdata " + QByteArray(70000, '0') + "}}b}"; },
     TinyPictures(), u"ab"_s, 0, 16, 256},
};

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, ReadsBoundedAndSavesTheSame) {
    const HostileCase& c = GetParam();
    ReadOptions options;
    options.limits = c.limits;
    ReadReport report;
    QTextDocument doc;
    ASSERT_EQ(ReadRtf(c.rtf(), doc, options, &report), ReadResult::Ok);
    EXPECT_EQ(Text(doc), c.text);
    EXPECT_EQ(report.nPicturesNotShown, c.picturesNotShown);
    EXPECT_LE(doc.allFormats().size(), c.maxFormats);
    int placeholders = 0;
    for (const QTextImageFormat& picture : Pictures(doc)) {
        // Checked for placeholders too: the stored data must still be the file's JPEG even where
        // the image shown is not.
        EXPECT_TRUE(SniffPictureFormat(picture.property(kPictureData).toByteArray()) == "jpeg");
        // Adds one for a picture that looks like the placeholder, so the total can be compared
        // with the number the reader reported.
        placeholders += SamePixels(PictureImage(doc, picture), detail::PlaceholderImage());
    }
    EXPECT_EQ(placeholders, c.picturesNotShown);
    for (const QTextFormat& format : doc.allFormats()) {
        for (const QString& family : format.property(QTextFormat::FontFamilies).toStringList()) {
            EXPECT_LE(family.size(), c.maxFamilyLength);
        }
    }

    // A picture not shown is saved with its own bytes, and the file reads
    // back to the same document.
    const QByteArray written = WriteRtf(doc);
    QTextDocument reopened;
    // Read with the same limits as the first time; with others, a different set of pictures could
    // be shown and the two descriptions would not be comparable.
    ASSERT_EQ(ReadRtf(written, reopened, options), ReadResult::Ok);
    EXPECT_EQ(Describe(reopened), Describe(doc));
    EXPECT_EQ(WriteRtf(reopened), written);
}

INSTANTIATE_TEST_SUITE_P(Rtf, Hostile, ::testing::ValuesIn(kHostileCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(JpegScans, CountedFromTheMarkers) {
    const QByteArray plain = ProgressiveJpeg(0);
    const int scans = detail::JpegScanCount(plain, 1000);
    EXPECT_GT(scans, 1);  // a progressive file has several
    EXPECT_EQ(detail::JpegScanCount(ProgressiveJpeg(50), 1000), scans + 50);
    // Counting stops just past the bound instead of walking the whole file.
    EXPECT_EQ(detail::JpegScanCount(ProgressiveJpeg(50), 3), 4);
    // The cut keeps the 0xff of the first scan marker but not its 0xda, so a file ending in half a
    // marker must count no scan and not read past its end.
    EXPECT_EQ(detail::JpegScanCount(plain.left(plain.indexOf("\xff\xda") + 1), 1000), 0);
}

// ---- kept groups ----

struct KeptGroupCase {
    const char* name;
    QByteArray rtf;
    // U+FFFC stands for a kept object as well as for a picture.
    QString text;
};

void PrintTo(const KeptGroupCase& c, std::ostream* os) {
    *os << c.name;
}

const KeptGroupCase kKeptGroupCases[] = {
    // \u233 skips "\{" and "\pict" under \uc2; under \uc1 the second \pict
    // would open a picture in the picture and swallow the group.
    {"Uc2AroundAPicture",
     "{\\rtf1\\ansi{\\uc2 A{\\pict\\u233\\{\\pict\\wmetafile8\\picw100\\pich100 0102}B}}",
     u"A\ufffcB"_s},
    {"Uc0AroundAPicture", "{\\rtf1{\\uc0 A{\\pict\\u233\\{\\wmetafile8 0102}B}}", u"A\ufffcB"_s},
    {"UcSetBetweenBraceAndWord", "{\\rtf1 A{\\uc3\\pict\\u233\\{\\{\\{\\wmetafile8 01}B}",
     u"A\ufffcB"_s},
    {"Uc2AroundAnObject", "{\\rtf1\\uc2 A{\\object\\u233\\}\\}\\objemb{\\*\\objdata 0102}}B}",
     u"A\ufffcB"_s},
};

class KeptGroup : public ::testing::TestWithParam<KeptGroupCase> {};

TEST_P(KeptGroup, MeansTheSameAfterASave) {
    QTextDocument doc;
    ASSERT_EQ(ReadRtf(GetParam().rtf, doc), ReadResult::Ok);
    ASSERT_EQ(Text(doc), GetParam().text);
    const QByteArray written = WriteRtf(doc);
    QTextDocument reopened;
    ASSERT_EQ(ReadRtf(written, reopened), ReadResult::Ok);
    EXPECT_EQ(Text(reopened), GetParam().text) << written.constData();
    EXPECT_EQ(WriteRtf(reopened), written);
}

INSTANTIATE_TEST_SUITE_P(Rtf, KeptGroup, ::testing::ValuesIn(kKeptGroupCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- character limit and progress ----

struct LimitCase {
    const char* name;
    QByteArray rtf;
    // -1 means no limit, while 0 is a real limit that lets nothing in.
    qsizetype maxChars;
    QString text;
    // Counted in UTF-16 units, with a paragraph end and a picture as one each.
    qsizetype leftOut;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

const LimitCase kLimitCases[] = {
    {"NoLimit", "{\\rtf1 abc\\par def}", -1, u"abc\ndef"_s, 0},
    {"CutInsideARun", "{\\rtf1 abc\\par def}", 2, u"ab"_s, 5},
    {"ParagraphEndCounts", "{\\rtf1 abc\\par def}", 4, u"abc\n"_s, 3},
    {"ZeroTakesNothing", "{\\rtf1 abc}", 0, u""_s, 3},
    {"PicturePastTheLimitCounted", "{\\rtf1 ab{\\pict\\pngblip 89504e470d0a1a0a}cd}", 2, u"ab"_s,
     3},
    {"SurrogatePairNotSplit", "{\\rtf1 a\\u-10179?\\u-8704?b}", 2, u"a"_s, 3},
    {"EightBitTextCounted", "{\\rtf1\\ansi caf\\'e9s}", 4, u"caf\u00e9"_s, 1},
};

class CharacterLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CharacterLimit, KeepsThatManyAndCountsTheRest) {
    ReadOptions options;
    options.nMaxChars = GetParam().maxChars;
    ReadReport report;
    QTextDocument doc;
    ASSERT_EQ(ReadRtf(GetParam().rtf, doc, options, &report), ReadResult::Ok);
    EXPECT_EQ(Text(doc), GetParam().text);
    EXPECT_EQ(report.nCharsLeftOut, GetParam().leftOut);
    // Reaching the limit is a normal end of reading: the result is Ok and the report must not call
    // it cancelled.
    EXPECT_FALSE(report.bCancelled);
}

INSTANTIATE_TEST_SUITE_P(Rtf, CharacterLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& row) { return std::string(row.param.name); });

QByteArray ManyParagraphs(int count) {
    QByteArray rtf = "{\\rtf1 ";
    for (int i = 0; i < count; ++i) {
        rtf += "line\\par ";
    }
    return rtf + "}";
}

TEST(ReadProgress, ReportsForwardUpToTheWholeFile) {
    const QByteArray rtf = ManyParagraphs(20000);
    std::vector<qint64> done;
    ReadOptions options;
    options.progress = [&](qint64 nDone, qint64 nTotal) {
        EXPECT_EQ(nTotal, rtf.size());
        done.push_back(nDone);
        return true;
    };
    QTextDocument doc;
    ASSERT_EQ(ReadRtf(rtf, doc, options), ReadResult::Ok);
    ASSERT_GE(done.size(), 3u);  // 40,000 tokens: several calls, not one per token
    EXPECT_LT(done.size(), 100u);
    // Equal neighbours pass, so progress may stand still between calls but must not go back.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.back(), rtf.size());
}

TEST(ReadProgress, FalseCancelsAndSaysSo) {
    const QByteArray rtf = ManyParagraphs(20000);
    int calls = 0;
    ReadOptions options;
    // The first call returns true and the second false, so the count of exactly 2 below also
    // proves that nothing is reported after the refusal.
    options.progress = [&](qint64, qint64) { return ++calls < 2; };
    ReadReport report;
    QTextDocument doc;
    EXPECT_EQ(ReadRtf(rtf, doc, options, &report), ReadResult::Cancelled);
    EXPECT_TRUE(report.bCancelled);
    EXPECT_EQ(calls, 2);
    // An empty QTextDocument already counts one character, so more than 1 means the text read
    // before the cancel is still there. The upper bound is the whole text: 20,000 paragraphs of
    // four letters and an end.
    EXPECT_GT(doc.characterCount(), 1);
    EXPECT_LT(doc.characterCount(), 20000 * 5);
}

// A file that is one long line is reported on as it is read, not once at the end.
TEST(ReadProgress, OneLongLineStillReports) {
    // Three MiB of letters without a control word or paragraph end, so reports made only between
    // tokens would come too rarely.
    const QByteArray rtf = "{\\rtf1 " + QByteArray(3 * 1024 * 1024, 'a') + "}";
    int calls = 0;
    ReadOptions options;
    // Counts the call and lets reading go on, since the count is above 0 from the first call.
    options.progress = [&](qint64, qint64) { return ++calls > 0; };
    QTextDocument doc;
    ASSERT_EQ(ReadRtf(rtf, doc, options), ReadResult::Ok);
    EXPECT_GE(calls, 3);
}

}  // namespace
}  // namespace tellarc::rtf
