// The font faces a read document shows: few enough for the layout, whatever
// the file asks for, while saving still writes every family and size the
// file had.
#include "FontFaces.h"
#include "Rtf.h"
#include "RtfTestSupport.h"
#include "TextObjects.h"

#include <QFontDatabase>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

// Failures show text, not bytes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace tellarc::rtf {
namespace {

using namespace test;
using namespace Qt::Literals::StringLiterals;
using detail::FontFaces;

constexpr int kMissing = FontFaces::kMaxMissingFamilies;
constexpr int kSizes = FontFaces::kMaxSizes;
constexpr int kFacesPerStyle = FontFaces::kMaxFacesPerStyle;

// A family this system has, as a file would name it (without a foundry).
QString InstalledFamily() {
    for (const QString& family : QFontDatabase::families()) {
        if (!family.contains(u'[')) {
            return family;
        }
    }
    return {};
}

// A font table of kTableMissing families no system has ("Missing 0" and on),
// then the installed family as \f<kTableMissing>, then `extra` entries.
constexpr int kTableMissing = 24;

QByteArray FontTable(const QByteArray& extra = {}) {
    QByteArray rtf = "{\\fonttbl";
    for (int i = 0; i < kTableMissing; ++i) {
        rtf += "{\\f" + QByteArray::number(i) + " Missing " + QByteArray::number(i) + ";}";
    }
    rtf += "{\\f" + QByteArray::number(kTableMissing) + " " + InstalledFamily().toUtf8() + ";}";
    return rtf + extra + "}";
}

// A run in each of the first `count` fonts, at the default size.
QByteArray RunsInFonts(int count) {
    QByteArray rtf;
    for (int i = 0; i < count; ++i) {
        rtf += "{\\f" + QByteArray::number(i) + " r" + QByteArray::number(i) + " }";
    }
    return rtf;
}

// A run at each of `count` sizes from 20 half points on, two apart.
QByteArray RunsInSizes(int count) {
    QByteArray rtf;
    for (int i = 0; i < count; ++i) {
        rtf += "{\\fs" + QByteArray::number(20 + 2 * i) + " s" + QByteArray::number(i) + " }";
    }
    return rtf;
}

// Every face of one style that the bound allows, each in its own missing
// family or size: fills the style's faces exactly.
QByteArray FillStyle(const char* style) {
    QByteArray rtf;
    for (int i = 0; i < kFacesPerStyle; ++i) {
        rtf += QByteArray("{") + style + "\\f" + QByteArray::number(i % kMissing) + "\\fs" +
               QByteArray::number(20 + 2 * (i / kMissing)) + " fill }";
    }
    return rtf;
}

QTextCharFormat FormatOf(const QTextDocument& doc, const QString& text) {
    const QTextCursor found = doc.find(text);
    if (found.isNull()) {
        ADD_FAILURE() << "no " << text.toStdString() << " in " << Text(doc).toStdString();
        return {};
    }
    QTextCursor c(const_cast<QTextDocument*>(&doc));
    c.setPosition(found.selectionStart() + 1);
    return c.charFormat();
}

QString ShownFamily(const QTextCharFormat& f) {
    const QStringList families = f.property(QTextFormat::FontFamilies).toStringList();
    return families.isEmpty() ? QString() : families.first();
}

// ---- what the layout is shown ----

struct FaceCase {
    const char* name;
    std::function<QByteArray()> extraFonts = {};  // more entries of the font table
    std::function<QByteArray()> body = {};        // after "{\rtf1" and the FontTable
    QString text = {};                            // the run whose format is checked
    // "*": the installed family, "*lower": its name in lower case; empty: the
    // document's default font. Runs without \f are in \f0, "Missing 0".
    QString shownFamily = {};
    QString keptFamily = {};  // kept for saving; empty: none
    double shownPoints = 12;
    int keptHalfPoints = 0;  // 0: none kept
    bool bold = false;
    bool italic = false;
};

void PrintTo(const FaceCase& c, std::ostream* os) {
    *os << c.name;
}

const FaceCase kFaceCases[] = {
    {.name = "InstalledFamilyShown",
     .body = [] { return "\\f24 installed"_ba; },
     .text = u"installed"_s,
     .shownFamily = u"*"_s},
    {.name = "InstalledFamilyInAnyCaseShown",
     .extraFonts = [] { return "{\\f30 " + InstalledFamily().toLower().toUtf8() + ";}"; },
     .body = [] { return "\\f30 lower"_ba; },
     .text = u"lower"_s,
     .shownFamily = u"*lower"_s},
    {.name = "MissingFamilyWithinTheBoundShown",
     .body = [] { return RunsInFonts(kMissing); },
     .text = u"r%1 "_s.arg(kMissing - 1),
     .shownFamily = u"Missing %1"_s.arg(kMissing - 1)},
    {.name = "MissingFamilyPastTheBoundShowsTheDefaultFont",
     .body = [] { return RunsInFonts(kMissing + 1); },
     .text = u"r%1 "_s.arg(kMissing),
     .keptFamily = u"Missing %1"_s.arg(kMissing)},
    {.name = "InstalledFamilyPastTheMissingBoundShown",
     .body = [] { return RunsInFonts(kMissing + 3) + "\\f24 installed"; },
     .text = u"installed"_s,
     .shownFamily = u"*"_s},
    {.name = "InstalledFamilyLeavesRoomForAnotherMissingOne",
     .body = [] { return "\\f24 installed " + RunsInFonts(kMissing); },
     .text = u"r%1 "_s.arg(kMissing - 1),
     .shownFamily = u"Missing %1"_s.arg(kMissing - 1)},
    {.name = "MissingFamilyShownAgainUnderAnotherNumber",
     .extraFonts = [] { return "{\\f40 Missing 0;}"_ba; },
     .body = [] { return RunsInFonts(kMissing + 3) + "\\f40 again"; },
     .text = u"again"_s,
     .shownFamily = u"Missing 0"_s},
    {.name = "SizeWithinTheBoundShown",
     .body = [] { return RunsInSizes(kSizes); },
     .text = u"s%1 "_s.arg(kSizes - 1),
     .shownFamily = u"Missing 0"_s,
     .shownPoints = 10.0 + (kSizes - 1)},
    {.name = "SizePastTheBoundShowsTheNearestAbove",
     .body = [] { return RunsInSizes(kSizes) + "\\fs7 tiny"; },
     .text = u"tiny"_s,
     .shownFamily = u"Missing 0"_s,
     .shownPoints = 10,
     .keptHalfPoints = 7},
    {.name = "SizePastTheBoundShowsTheNearestBelow",
     .body = [] { return RunsInSizes(kSizes) + "\\fs999 huge"; },
     .text = u"huge"_s,
     .shownFamily = u"Missing 0"_s,
     .shownPoints = 10.0 + (kSizes - 1),
     .keptHalfPoints = 999},
    {.name = "SizePastTheBoundHalfwayShowsTheSmaller",
     .body = [] { return RunsInSizes(kSizes) + "\\fs23 between"; },
     .text = u"between"_s,
     .shownFamily = u"Missing 0"_s,
     .shownPoints = 11,
     .keptHalfPoints = 23},
    {.name = "FacePastTheBoundShowsTheDefaultFont",
     .body = [] { return FillStyle("") + "\\f3\\fs90 past"; },
     .text = u"past"_s,
     .keptFamily = u"Missing 3"_s,
     .shownPoints = 45},
    {.name = "FacePastTheBoundTakesTheDefaultFontsNearestSize",
     .body = [] { return FillStyle("") + "{\\f3\\fs90 past}{\\f4\\fs70 next}"; },
     .text = u"next"_s,
     .keptFamily = u"Missing 4"_s,
     .shownPoints = 45,
     .keptHalfPoints = 70},
    {.name = "BoldAndItalicSurviveTheFaceBound",
     .body = [] { return FillStyle("\\b\\i") + "\\b\\i\\f5\\fs30 both"; },
     .text = u"both"_s,
     .keptFamily = u"Missing 5"_s,
     .shownPoints = 15,
     .bold = true,
     .italic = true},
    {.name = "EachStyleHasItsOwnFaces",
     .body = [] { return FillStyle("") + "\\b\\f5\\fs30 bold"; },
     .text = u"bold"_s,
     .shownFamily = u"Missing 5"_s,
     .shownPoints = 15,
     .bold = true},
};

class FaceShown : public ::testing::TestWithParam<FaceCase> {};

TEST_P(FaceShown, ShowsAndKeeps) {
    const FaceCase& c = GetParam();
    const QString installed = InstalledFamily();
    if (installed.isEmpty()) {
        GTEST_SKIP() << "this system has no fonts";
    }
    QTextDocument doc;
    ASSERT_EQ(ReadRtf("{\\rtf1" + FontTable(c.extraFonts ? c.extraFonts() : QByteArray()) +
                          c.body() + "}",
                      doc),
              ReadResult::Ok);
    const QTextCharFormat f = FormatOf(doc, c.text);
    QString shownFamily = c.shownFamily;
    if (shownFamily == u"*") {
        shownFamily = installed;
    } else if (shownFamily == u"*lower") {
        shownFamily = installed.toLower();
    }
    EXPECT_EQ(ShownFamily(f), shownFamily);
    EXPECT_EQ(f.stringProperty(kKeptFamily), c.keptFamily);
    EXPECT_EQ(f.fontPointSize(), c.shownPoints);
    EXPECT_EQ(f.intProperty(kKeptHalfPoints), c.keptHalfPoints);
    EXPECT_EQ(f.fontWeight() == QFont::Bold, c.bold);
    EXPECT_EQ(f.fontItalic(), c.italic);
}

INSTANTIATE_TEST_SUITE_P(Rtf, FaceShown, ::testing::ValuesIn(kFaceCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- few faces, every name and size saved ----

// A run's font as the file had it: the family and size the writer writes.
struct FileFont {
    QString family;
    int halfPoints;
    bool bold;
    bool italic;
    bool operator==(const FileFont&) const = default;
};

void PrintTo(const FileFont& f, std::ostream* os) {
    *os << f.family.toStdString() << ' ' << f.halfPoints << (f.bold ? " bold" : "")
        << (f.italic ? " italic" : "");
}

// The file's font of each run in the order of the text, and how many faces
// (family, size, weight, slant) the document shows.
std::tuple<std::vector<FileFont>, qsizetype> Fonts(const QTextDocument& doc) {
    std::vector<FileFont> fonts;
    QSet<QString> faces;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            const int shown = qRound(f.fontPointSize() * 2);
            const bool bold = f.fontWeight() == QFont::Bold;
            faces.insert(
                u"%1 %2 %3 %4"_s.arg(ShownFamily(f)).arg(shown).arg(bold).arg(f.fontItalic()));
            QString family = ShownFamily(f);
            if (family.isEmpty()) {
                family = f.stringProperty(kKeptFamily);
            }
            const int kept = f.intProperty(kKeptHalfPoints);
            // One fragment can hold several runs of one format.
            for (const QString& word : it.fragment().text().split(u' ', Qt::SkipEmptyParts)) {
                Q_UNUSED(word);
                fonts.push_back({family, kept > 0 ? kept : shown, bold, f.fontItalic()});
            }
        }
    }
    return {fonts, faces.size()};
}

// A run's font as the file spells it.
struct RunFont {
    int family;  // "Missing <family>"
    int halfPoints;
    bool bold;
    bool italic;
};

struct ManyFontsCase {
    const char* name;
    int runs;
    int families;                        // missing families in the font table
    std::function<RunFont(int k)> font;  // of run k
};

void PrintTo(const ManyFontsCase& c, std::ostream* os) {
    *os << c.name;
}

const ManyFontsCase kManyFontsCases[] = {
    {"ThousandMissingFamilies", 1000, 1000,
     [](int k) {
         return RunFont{k, 24, false, false};
     }},
    {"HundredsOfSizes", 600, 1,
     [](int k) {
         return RunFont{0, 2 + k, false, false};
     }},
    {"FamiliesSizesAndStylesTogether", 3000, 200,
     [](int k) {
         return RunFont{k % 200, 8 + k * 7 % 500, k / 3 % 2 == 1, k / 5 % 2 == 1};
     }},
};

QByteArray ManyFontsFile(const ManyFontsCase& c) {
    QByteArray rtf = "{\\rtf1{\\fonttbl";
    for (int i = 0; i < c.families; ++i) {
        rtf += "{\\f" + QByteArray::number(i) + " Missing " + QByteArray::number(i) + ";}";
    }
    rtf += "}";
    for (int k = 0; k < c.runs; ++k) {
        const RunFont font = c.font(k);
        rtf += "{\\f" + QByteArray::number(font.family) + "\\fs" +
               QByteArray::number(font.halfPoints) + (font.bold ? "\\b" : "") +
               (font.italic ? "\\i" : "") + " w }";
    }
    return rtf + "}";
}

class ManyFonts : public ::testing::TestWithParam<ManyFontsCase> {};

TEST_P(ManyFonts, ShowFewFacesAndSaveEveryFont) {
    const ManyFontsCase& c = GetParam();
    std::vector<FileFont> expected;
    for (int k = 0; k < c.runs; ++k) {
        const RunFont font = c.font(k);
        expected.push_back(
            {u"Missing %1"_s.arg(font.family), font.halfPoints, font.bold, font.italic});
    }
    QTextDocument doc;
    ASSERT_EQ(ReadRtf(ManyFontsFile(c), doc), ReadResult::Ok);
    const auto [fonts, faces] = Fonts(doc);
    EXPECT_EQ(fonts, expected);
    // Each style's own faces, and one more in the default font past them.
    EXPECT_LE(faces, 4 * (kFacesPerStyle + 1));

    const QByteArray written = WriteRtf(doc);
    for (int i = 0; i < c.families; ++i) {
        EXPECT_TRUE(written.contains(" Missing " + QByteArray::number(i) + ";}")) << i;
    }
    QTextDocument reopened;
    ASSERT_EQ(ReadRtf(written, reopened), ReadResult::Ok);
    const auto [reopenedFonts, reopenedFaces] = Fonts(reopened);
    EXPECT_EQ(reopenedFonts, expected);
    EXPECT_LE(reopenedFaces, 4 * (kFacesPerStyle + 1));
    EXPECT_EQ(WriteRtf(reopened), written);
}

INSTANTIATE_TEST_SUITE_P(Rtf, ManyFonts, ::testing::ValuesIn(kManyFontsCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- a font given after reading wins over the kept one ----

struct ChangedFontCase {
    const char* name;
    std::function<void(QTextCharFormat&)> change;
    std::vector<QByteArray> written;  // each must be in the file
    std::vector<QByteArray> gone = {};
};

void PrintTo(const ChangedFontCase& c, std::ostream* os) {
    *os << c.name;
}

const ChangedFontCase kChangedFontCases[] = {
    {"FamilyChosen",
     [](QTextCharFormat& f) { f.setFontFamilies({u"Chosen"_s}); },
     {" Chosen;}", "\\fs999"},
     {" Missing 20;}"}},
    {"SizeChosen",
     [](QTextCharFormat& f) { f.setFontPointSize(41); },
     {" Missing 20;}", "\\fs82"},
     {"\\fs999"}},
    {"ColourChosen",
     [](QTextCharFormat& f) { f.setForeground(QColor(1, 2, 3)); },
     {" Missing 20;}", "\\fs999", "\\red1\\green2\\blue3;"}},
};

class ChangedFont : public ::testing::TestWithParam<ChangedFontCase> {};

TEST_P(ChangedFont, SavesWhatTheRunShows) {
    // After these runs a run in Missing 20 at 499.5 points shows neither.
    const QByteArray rtf = "{\\rtf1" + FontTable() + RunsInFonts(kMissing) + RunsInSizes(kSizes) +
                           "\\f20\\fs999 changed}";
    QTextDocument doc;
    ASSERT_EQ(ReadRtf(rtf, doc), ReadResult::Ok);
    ASSERT_TRUE(FormatOf(doc, u"changed"_s).hasProperty(kKeptFamily));
    ASSERT_TRUE(FormatOf(doc, u"changed"_s).hasProperty(kKeptHalfPoints));

    QTextCursor cursor = doc.find(u"changed"_s);
    QTextCharFormat change;
    GetParam().change(change);
    cursor.mergeCharFormat(change);
    const QByteArray written = WriteRtf(doc);
    for (const QByteArray& part : GetParam().written) {
        EXPECT_TRUE(written.contains(part)) << part.toStdString();
    }
    for (const QByteArray& part : GetParam().gone) {
        EXPECT_FALSE(written.contains(part)) << part.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Rtf, ChangedFont, ::testing::ValuesIn(kChangedFontCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- states that look the same are one format ----

struct SameLookCase {
    const char* name;
    QByteArray rtf;
};

void PrintTo(const SameLookCase& c, std::ostream* os) {
    *os << c.name;
}

const SameLookCase kSameLookCases[] = {
    {"TwoFontNumbersOfOneFamily",
     "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 Arial;}}\\f0 first\\par\\f1 second}"},
    {"TwoColourIndexesOfOneColour",
     "{\\rtf1{\\colortbl;\\red9\\green8\\blue7;\\red9\\green8\\blue7;}\\cf1 first\\par\\cf2 "
     "second}"},
    {"HighlightAndShadingOfOneColour",
     "{\\rtf1{\\colortbl;\\red9\\green8\\blue7;}{\\highlight1 first}\\par{\\chcbpat1 second}}"},
    {"ColourOutsideTheTableIsAutomatic",
     "{\\rtf1{\\colortbl;\\red9\\green8\\blue7;}\\cf0 "
     "first\\par\\cf99 second}"},
    {"WordsInAnotherOrder", "{\\rtf1{\\b\\i\\ul first}\\par{\\ul\\i\\b second}}"},
    {"DefaultsSpelledOut",
     "{\\rtf1\\deff0{\\fonttbl{\\f0 Arial;}}first\\par\\f0\\fs24\\cf0\\b0\\i0 second}"},
};

class SameLook : public ::testing::TestWithParam<SameLookCase> {};

// One format in the document, not two equal ones: the fragments of both
// paragraphs refer to the same index.
TEST_P(SameLook, IsOneFormat) {
    QTextDocument doc;
    ASSERT_EQ(ReadRtf(GetParam().rtf, doc), ReadResult::Ok);
    ASSERT_EQ(Text(doc), u"first\nsecond"_s);
    const QTextBlock first = doc.begin();
    const QTextBlock second = first.next();
    EXPECT_EQ(first.begin().fragment().charFormatIndex(),
              second.begin().fragment().charFormatIndex());
}

INSTANTIATE_TEST_SUITE_P(Rtf, SameLook, ::testing::ValuesIn(kSameLookCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tellarc::rtf
