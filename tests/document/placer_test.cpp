// The placing of received text, on a bare text with no widget: where text
// goes, which colour and format it takes, what NUL bytes, split characters,
// CRs, backspaces and endless lines do, the limits, the highlight rules, and
// what whoever shows the text hears of each change.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ReceivedTextPlacer.h"
#include "TellarcDoc.h"
#include "TextLimits.h"

namespace {

using namespace std::string_literals;

constexpr COLORREF kRed = RGB(128, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 200);

// Lines "line N" for N in [nFrom, nTo), each ending in a line feed.
std::string Lines(int nFrom, int nTo) {
    std::string text;
    for (int i = nFrom; i < nTo; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// Whoever shows the text, as the placer sees it: each change it is told of,
// how long the text was when told, and whether a change began inside
// another or ended without beginning.
class CRecordingHook : public CReceivedTextPlacer::IHook {
public:
    struct Change {
        int nLengthBefore = 0;
        int nLengthAfter = 0;
        CReceivedTextPlacer::Placed placed;
    };

    explicit CRecordingHook(const QTextDocument& doc) : m_doc(doc) {}

    void BeforePlacing() override {
        if (m_bInside) m_bNested = true;
        m_bInside = true;
        m_changes.push_back({Length(), 0, {}});
    }
    void AfterPlacing(const CReceivedTextPlacer::Placed& placed) override {
        if (!m_bInside || m_changes.empty()) {
            m_bUnpaired = true;
            m_changes.emplace_back();
        }
        m_bInside = false;
        m_changes.back().nLengthAfter = Length();
        m_changes.back().placed = placed;
    }
    bool KeepsReadersPlace() const override { return m_bKeepsReadersPlace; }
    bool MakesRoomInSteps() const override { return m_bMakesRoomInSteps; }

    const std::vector<Change>& Changes() const { return m_changes; }
    // Every change began before and ended after, none inside another.
    bool AllPaired() const { return !m_bInside && !m_bNested && !m_bUnpaired; }
    QStringList TurnedOff() const {
        QStringList all;
        for (const Change& change : m_changes) all << change.placed.turnedOffRules;
        return all;
    }
    int RemovingChanges() const {
        return static_cast<int>(
            std::count_if(m_changes.begin(), m_changes.end(),
                          [](const auto& c) { return c.placed.nCharsRemoved > 0; }));
    }

    bool m_bKeepsReadersPlace = false;
    bool m_bMakesRoomInSteps = false;

private:
    int Length() const { return m_doc.characterCount() - 1; }

    const QTextDocument& m_doc;
    std::vector<Change> m_changes;
    bool m_bInside = false;
    bool m_bNested = false;
    bool m_bUnpaired = false;
};

class PlacerTest : public ::testing::Test {
public:
    void Append(const std::string& bytes, COLORREF cr = kRed) {
        m_placer.Append(bytes.data(), static_cast<int>(bytes.size()), cr);
    }
    QString Text() const { return m_doc.toPlainText(); }
    QTextCharFormat FormatAt(int nPos) {
        QTextCursor cursor(&m_doc);
        cursor.setPosition(nPos + 1);  // the format of the character before
        return cursor.charFormat();
    }
    QColor ColorAt(int nPos) { return FormatAt(nPos).foreground().color(); }
    // Text the user types at the very end, after what was received.
    void TypeAtEnd(const QString& strText) {
        QTextCursor cursor(&m_doc);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(strText);
    }

protected:
    QTextDocument m_doc;
    CRecordingHook m_hook{m_doc};
    CReceivedTextPlacer m_placer{&m_doc, &m_hook};
};

// ---------------------------------------------------------------- where text goes

struct AppendCase {
    const char* pszName;
    std::vector<std::pair<std::string, COLORREF>> appends;
    QString strExpected;
};
void PrintTo(const AppendCase& row, std::ostream* os) {
    *os << row.pszName;
}

class AppendRules : public PlacerTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendRules, TextAsDecoded) {
    const AppendCase& c = GetParam();
    for (const auto& [bytes, cr] : c.appends) Append(bytes, cr);
    EXPECT_EQ(Text(), c.strExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Placer, AppendRules,
    ::testing::Values(
        AppendCase{"ZeroLength", {{""s, kRed}}, ""},
        AppendCase{"OnlyNulBytes", {{"\0\0\0"s, kRed}}, ""},
        AppendCase{"FirstByteNul", {{"\0ab"s, kRed}}, "ab"},
        AppendCase{"NulInside", {{"ab\0cd"s, kRed}}, "abcd"},
        AppendCase{"ColourChanges", {{"a"s, kRed}, {"b"s, kBlue}, {"c"s, kRed}}, "abc"},
        AppendCase{"NoLineBreakJoinsNextAppend",
                   {{"abc"s, kRed}, {"def\n"s, kRed}, {"g"s, kRed}},
                   "abcdef\ng"},
        AppendCase{"CrLfIsOneBreak", {{"a\r\nb"s, kRed}}, "a\nb"},
        AppendCase{"CrLfSplitAcrossAppends", {{"a\r"s, kRed}, {"\nb"s, kRed}}, "a\nb"},
        AppendCase{"LoneCrThenTwoLf", {{"a\r"s, kRed}, {"\n"s, kRed}, {"\nb"s, kRed}}, "a\n\nb"}),
    [](const ::testing::TestParamInfo<AppendCase>& row) { return row.param.pszName; });

TEST_F(PlacerTest, AppendedTextTakesTheColourAndLaterColoursDoNotRepaintIt) {
    Append("red ", kRed);
    Append("blue", kBlue);
    EXPECT_EQ(ColorAt(0), QColor(128, 0, 0));
    EXPECT_EQ(ColorAt(3), QColor(128, 0, 0));
    EXPECT_EQ(ColorAt(4), QColor(0, 0, 200));
}

// Whatever format the end of the text has, received text is the colour in
// the document's default font and nothing else.
TEST_F(PlacerTest, ReceivedTextTakesNothingFromAFormattedEnd) {
    Append("received before\n");
    QTextCharFormat pasted;
    pasted.setFontWeight(QFont::Bold);
    pasted.setFontItalic(true);
    pasted.setFontPointSize(20);
    pasted.setForeground(QColor(0, 0, 255));
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    QTextCursor end(&m_doc);
    end.movePosition(QTextCursor::End);
    end.setBlockFormat(centred);
    end.insertText("pasted", pasted);  // as a paste at the end leaves it

    Append("after\nnext line\n");
    ASSERT_EQ(Text(), "received before\nafter\nnext line\npasted")
        << "received text goes in front of what the user put after it";
    const int nAfter = static_cast<int>(Text().indexOf("after"));
    const int nPasted = static_cast<int>(Text().indexOf("pasted"));
    for (int nPos = nAfter; nPos < nPasted; ++nPos) {
        if (Text()[nPos] == QLatin1Char('\n')) continue;
        const QTextCharFormat fmt = FormatAt(nPos);
        EXPECT_EQ(fmt.foreground().color(), QColor(128, 0, 0)) << nPos;
        EXPECT_NE(fmt.fontWeight(), QFont::Bold) << nPos;
        EXPECT_FALSE(fmt.fontItalic()) << nPos;
        EXPECT_FALSE(fmt.hasProperty(QTextFormat::FontPointSize)) << nPos;
    }
    for (const char* pszLine : {"after", "next line"})
        EXPECT_NE(
            m_doc.findBlock(static_cast<int>(Text().indexOf(pszLine))).blockFormat().alignment(),
            Qt::AlignHCenter)
            << pszLine << ": a received line takes no paragraph format from its neighbours";
    EXPECT_EQ(m_doc.findBlock(nPasted).blockFormat().alignment(), Qt::AlignHCenter);
    EXPECT_EQ(FormatAt(nPasted + 1).fontWeight(), QFont::Bold) << "the paste keeps its format";
}

// A text whose last paragraph is formatted (as a file may leave it): received
// lines after it start from the default paragraph.
TEST_F(PlacerTest, ReceivedLinesAfterAFormattedParagraphAreNotFormatted) {
    QTextCursor end(&m_doc);
    QTextBlockFormat indented;
    indented.setIndent(3);
    end.setBlockFormat(indented);
    end.insertText("from a file");
    m_placer.SetDocument(&m_doc);  // as an open leaves it
    Append(" continued\nnew line\n");
    EXPECT_EQ(Text(), "from a file continued\nnew line\n");
    EXPECT_EQ(m_doc.findBlock(0).blockFormat().indent(), 3);
    EXPECT_EQ(m_doc.findBlock(static_cast<int>(Text().indexOf("new line"))).blockFormat().indent(),
              0);
}

// What the user typed is never split by received text. The user's cursor is
// a cursor on the text like any other: typing goes in at it.
TEST_F(PlacerTest, TextTypedInTheMiddleStaysThereAndReceivedLinesStayWhole) {
    Append("line 1\nline 2\n");
    QTextCursor user(&m_doc);
    user.setPosition(4);
    for (const QChar ch : QStringLiteral("TYPED")) user.insertText(ch);  // a key at a time
    Append("line 3\nline ");
    Append("4\n");
    EXPECT_EQ(Text(), "lineTYPED 1\nline 2\nline 3\nline 4\n");
}

// Typed at the end, the user's text stays after what arrives, in one piece.
TEST_F(PlacerTest, TextTypedAtTheEndStaysWholeAfterReceivedLines) {
    Append("line 1\n");
    QTextCursor user(&m_doc);
    user.setPosition(7);
    user.insertText("my note");
    Append("line 2\n");
    EXPECT_EQ(Text(), "line 1\nline 2\nmy note");
    EXPECT_EQ(user.position(), Text().size()) << "the user's cursor stays after the note";
}

// File New empties the document's text; the next received text is placed as
// the view does for a new document (Reset, then the end as receive point).
TEST(PlacerOnTheDocument, AfterNewReceivedTextKeepsItsColour) {
    CTellarcDoc doc;
    CReceivedTextPlacer placer(doc.GetTextDocument());
    placer.Append("before", 6, kRed);
    doc.OnNewDocument();
    placer.Reset();
    placer.ResetReceivePlace();
    ASSERT_TRUE(doc.GetTextDocument()->toPlainText().isEmpty());
    placer.Append("after", 5, kRed);
    EXPECT_EQ(doc.GetTextDocument()->toPlainText(), "after");
    QTextCursor cursor(doc.GetTextDocument());
    cursor.setPosition(3);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(128, 0, 0))
        << "received text keeps its colour after File New";
}

TEST_F(PlacerTest, CharacterSplitAcrossTwoAppendsArrivesWhole) {
    // U+00E9 and U+20AC in UTF-8, each cut after its first byte.
    Append("caf\xC3");
    Append("\xA9 costs 5\xE2\x82");
    Append("\xAC");
    EXPECT_EQ(Text(), QString::fromUtf8("caf\xC3\xA9 costs 5\xE2\x82\xAC"));
}

TEST_F(PlacerTest, UndoNeverRemovesReceivedText) {
    Append("received\n");
    QTextCursor cursor(&m_doc);
    cursor.insertText("typed ");  // the user's edit goes on the undo stack
    ASSERT_TRUE(m_doc.isUndoAvailable());
    Append("more received");
    while (m_doc.isUndoAvailable()) m_doc.undo();
    EXPECT_TRUE(Text().endsWith("received\nmore received")) << Text().toStdString();
}

TEST_F(PlacerTest, UndoAfterOnlyAppendsDoesNothing) {
    Append("one\n");
    Append("two\n");
    EXPECT_FALSE(m_doc.isUndoAvailable());
    m_doc.undo();
    EXPECT_EQ(Text(), "one\ntwo\n");
}

TEST_F(PlacerTest, ArrivingTextMarksTheDocumentModified) {
    ASSERT_FALSE(m_doc.isModified());
    Append("x");
    EXPECT_TRUE(m_doc.isModified());
}

// ---------------------------------------------------------------- limits

TEST_F(PlacerTest, TextLimitRemovesOldestWholeLines) {
    m_placer.SetTextLimit(40);
    Append("line one\nline two\nline three\nline four\n");  // 39 characters
    // 44 > 40: 4 must go, and a step of 20 more: three whole lines.
    Append("tail!");
    EXPECT_EQ(Text(), "line four\ntail!");
    EXPECT_EQ(m_placer.GetCharsDropped(), 29);
}

// Removing lines costs about the same however many go, so the limit makes
// room for a step of appends at once instead of a little at every append.
TEST_F(PlacerTest, TextLimitMakesRoomInSteps) {
    const int nLimit = 800;
    const int nLine = 50;
    const int nStep = nLimit / tellarc::kTrimDivisor;
    ASSERT_GE(nStep, 2 * nLine) << "the case needs a step of a few lines";
    m_placer.SetTextLimit(nLimit);
    const std::string line(nLine - 1, 'x');
    for (int i = 0; i < nLimit / nLine; ++i) Append(line + "\n");
    ASSERT_EQ(m_placer.GetCharsDropped(), 0);
    ASSERT_EQ(m_hook.RemovingChanges(), 0);
    Append(line + "\n");
    EXPECT_EQ(m_hook.RemovingChanges(), 1);
    // The excess (one line) and a step, rounded up to whole lines.
    const int nDropped = (nLine + nStep + nLine - 1) / nLine * nLine;
    EXPECT_EQ(m_placer.GetCharsDropped(), nDropped);
    const int nRoom = nLimit - static_cast<int>(Text().size());
    ASSERT_GE(nRoom, nStep);
    for (int i = 0; i < nRoom / nLine; ++i) Append(line + "\n");
    EXPECT_EQ(m_hook.RemovingChanges(), 1) << "the step left room for the next appends";
    EXPECT_LE(Text().size(), nLimit);
    Append(line + "\n");
    EXPECT_EQ(m_hook.RemovingChanges(), 2);
}

// Where whoever shows the text makes room in steps of its own: the text
// goes past the limit by a share, and each step removes at most the lines
// asked for, until what MakeRoom would have removed at once is gone; a last
// step compacts the text, and undo is back on.
struct TrimStepCase {
    const char* pszName;
    int nMaxLines;
};
void PrintTo(const TrimStepCase& row, std::ostream* os) {
    *os << row.pszName;
}

class TrimInSteps : public PlacerTest, public ::testing::WithParamInterface<TrimStepCase> {};

TEST_P(TrimInSteps, EachStepRemovesAtMostItsLinesUntilTheTextIsUnderTheLimit) {
    const int nLimit = 1600;
    const int nLine = 10;
    m_hook.m_bMakesRoomInSteps = true;
    m_placer.SetTextLimit(nLimit);
    int nSent = 0;
    const auto line = [&] {
        std::string text = "line " + std::to_string(nSent++);
        return text + std::string(nLine - 1 - text.size(), '.') + "\n";
    };
    while (static_cast<int>(Text().size()) <= nLimit) Append(line());
    EXPECT_EQ(m_hook.RemovingChanges(), 0) << "past the limit by less than the share: nothing yet";
    ASSERT_TRUE(m_placer.IsOverLimits());
    m_placer.BeginTrim();
    ASSERT_TRUE(m_placer.IsTrimming());
    EXPECT_FALSE(m_placer.IsOverLimits()) << "a trim under way is not begun again";
    EXPECT_FALSE(m_doc.isUndoRedoEnabled());
    int nSteps = 0;
    while (m_placer.ContinueTrim(GetParam().nMaxLines)) {
        ASSERT_LT(++nSteps, 10000);
        const CRecordingHook::Change& change = m_hook.Changes().back();
        EXPECT_LE(change.nLengthBefore - change.nLengthAfter, GetParam().nMaxLines * nLine);
    }
    EXPECT_FALSE(m_placer.IsTrimming());
    EXPECT_TRUE(m_doc.isUndoRedoEnabled());
    const int nStep = nLimit / tellarc::kTrimDivisor;
    EXPECT_LE(Text().size(), nLimit - nStep);
    EXPECT_GE(Text().size(), nLimit - nStep - nLine);
    EXPECT_TRUE(Text().startsWith(QStringLiteral("line "))) << "whole lines went";
    EXPECT_TRUE(Text().endsWith(QString::fromStdString("line " + std::to_string(nSent - 1))
                                    .leftJustified(nLine - 1, QLatin1Char('.')) +
                                QLatin1Char('\n')));
    EXPECT_EQ(m_placer.GetCharsDropped(), nSent * nLine - Text().size());
    EXPECT_TRUE(m_hook.AllPaired());
    EXPECT_FALSE(m_placer.ContinueTrim(GetParam().nMaxLines)) << "nothing more to do";
}

INSTANTIATE_TEST_SUITE_P(Placer, TrimInSteps,
                         ::testing::Values(TrimStepCase{"OneLineAStep", 1},
                                           TrimStepCase{"SevenLinesAStep", 7},
                                           TrimStepCase{"AllInOneStep", 100000}),
                         [](const auto& row) { return std::string(row.param.pszName); });

// Past the share the text is too long to wait for the steps: room is made
// at once, as without them.
TEST_F(PlacerTest, BeyondTheShareRoomIsMadeAtOnceEvenWhereItIsMadeInSteps) {
    const int nLimit = 1600;
    m_hook.m_bMakesRoomInSteps = true;
    m_placer.SetTextLimit(nLimit);
    Append(Lines(0, 150));
    ASSERT_EQ(m_hook.RemovingChanges(), 0);
    Append(std::string(nLimit / tellarc::kTrimAheadDivisor + 400, 'x') + "\n");
    EXPECT_EQ(m_hook.RemovingChanges(), 1);
    EXPECT_LE(Text().size(), nLimit);
}

TEST_F(PlacerTest, TextLimitCutsInsideASingleOverlongLine) {
    m_placer.SetTextLimit(10);
    Append("abcdefgh");
    Append("ijkl");  // 12 > 10: 2 must go, and a step of 5 more
    EXPECT_EQ(Text(), "hijkl");
    EXPECT_EQ(m_placer.GetCharsDropped(), 7);
}

TEST_F(PlacerTest, TextLongerThanTheLimitKeepsItsTail) {
    m_placer.SetTextLimit(5);
    Append("0123456789");
    EXPECT_EQ(Text(), "56789");
    EXPECT_EQ(m_placer.GetCharsDropped(), 5) << "what was never shown counts as removed";
}

// An endless line is shown in paragraphs of a bounded length, so that the
// cost of an append does not grow with the line.
TEST_F(PlacerTest, AnEndlessLineIsBrokenIntoBoundedParagraphs) {
    const int nMax = tellarc::kMaxReceivedParagraph;
    std::string sent;
    for (int i = 0; sent.size() < static_cast<size_t>(nMax) * 3 + 100; ++i)
        sent += static_cast<char>('a' + i % 26);
    for (size_t nAt = 0; nAt < sent.size(); nAt += 8192) Append(sent.substr(nAt, 8192));
    Append("\nnext\n");
    QString strJoined = Text();
    const QStringList paragraphs = strJoined.split(QLatin1Char('\n'));
    ASSERT_EQ(paragraphs.size(), 4 + 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(paragraphs[i].size(), nMax) << i;
    EXPECT_EQ(paragraphs[0] + paragraphs[1] + paragraphs[2] + paragraphs[3],
              QString::fromStdString(sent))
        << "nothing lost or added but the breaks";
    EXPECT_EQ(paragraphs[4], "next");
}

TEST_F(PlacerTest, ABreakNeverSplitsACharacter) {
    const int nMax = tellarc::kMaxReceivedParagraph;
    // U+1F600 is two UTF-16 units; put one across the paragraph length.
    std::string sent(static_cast<size_t>(nMax) - 1, 'a');
    sent += "\xF0\x9F\x98\x80tail";
    Append(sent);
    for (const QString& strPart : Text().split(QLatin1Char('\n')))
        EXPECT_TRUE(QStringView(strPart).toString().isValidUtf16()) << strPart.size();
    EXPECT_EQ(Text().remove(QLatin1Char('\n')), QString::fromStdString(sent));
}

// A flood of short lines reaches the height the toolkit can lay out long
// before the character limit: the oldest lines go in steps, the newest is
// always there, and the text laid out is no taller than kMaxLayoutHeight. A
// large font makes the line limit small enough to reach quickly; the layout
// is suspended while the lines arrive and done once at the end.
TEST_F(PlacerTest, TheLineLimitKeepsAFloodOfShortLinesShortEnoughToLayOut) {
    QFont font = m_doc.defaultFont();
    font.setPixelSize(200);
    m_doc.setDefaultFont(font);
    const int nLimit = tellarc::LineLimitFor(font);
    ASSERT_LT(nLimit, 40000) << "the font must be large enough for the case to be quick";
    m_doc.setPageSize(QSizeF(0, 0));
    const int nBatch = 1000;
    const int nSent = nLimit * 2 + 1234;
    int nAppends = 0;
    for (int i = 0; i < nSent; i += nBatch, ++nAppends)
        Append(Lines(i, std::min(nSent, i + nBatch)));
    EXPECT_LE(m_doc.blockCount(), nLimit);
    EXPECT_GE(m_doc.blockCount(), nLimit / tellarc::kTrimDivisor - nBatch);
    EXPECT_TRUE(Text().endsWith(QStringLiteral("line %1\n").arg(nSent - 1)));
    EXPECT_GT(m_placer.GetCharsDropped(), 0);
    qint64 nToldRemoved = 0;
    for (const auto& change : m_hook.Changes()) nToldRemoved += change.placed.nCharsRemoved;
    EXPECT_GT(nToldRemoved, 0);
    EXPECT_EQ(nToldRemoved, m_placer.GetCharsDropped()) << "every removal is told";
    EXPECT_EQ(m_hook.Changes().size(), static_cast<size_t>(nAppends)) << "one change per append";
    m_doc.setTextWidth(40 * 200);  // wide enough that no line wraps
    EXPECT_LE(m_doc.documentLayout()->documentSize().height(), tellarc::kMaxLayoutHeight);
}

// ---------------------------------------------------------------- terminal output

struct TerminalCase {
    const char* pszName;
    std::vector<std::string> appends;
    QString strExpected;
};
void PrintTo(const TerminalCase& row, std::ostream* os) {
    *os << row.pszName;
}
class TerminalOutput : public PlacerTest, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(TerminalOutput, ShowsWhatATerminalWouldShow) {
    for (const std::string& bytes : GetParam().appends) Append(bytes);
    EXPECT_EQ(Text(), GetParam().strExpected);
    EXPECT_FALSE(Text().contains(QChar(0x1B))) << "an escape character was kept";
}

INSTANTIATE_TEST_SUITE_P(
    Placer, TerminalOutput,
    ::testing::Values(
        TerminalCase{"ProgressInOneRead", {"10%\r50%\r100%\n"}, "100%\n"},
        TerminalCase{"ProgressAcrossReads", {"working 10%\r", "working 50%\r", "done\n"}, "done\n"},
        TerminalCase{"ShorterRewriteLeavesNothingBehind", {"long line\rshort"}, "short"},
        TerminalCase{"OnlyTheOpenLineIsRewritten", {"first\nsecond\rSECOND\n"}, "first\nSECOND\n"},
        TerminalCase{"CrLfAcrossReadsIsOneBreak", {"line\r", "\nnext"}, "line\nnext"},
        TerminalCase{"CrAtTheEndWaits", {"shown\r"}, "shown"},
        TerminalCase{"Backspace", {"abx\bc"}, "abc"},
        TerminalCase{"BackspaceAcrossReads", {"abx", "\b\bc"}, "ac"},
        TerminalCase{"BackspaceNeverTakesALineBreak", {"a\n\b\bb"}, "a\nb"},
        TerminalCase{"BackspaceTakesAWholeCharacter", {"a\xF0\x9F\x98\x80\bb"}, "ab"},
        TerminalCase{"ProgressBarWithErase",
                     {"\x1b[2K\r[##  ] 50%", "\x1b[2K\r[####] 100%\n"},
                     "[####] 100%\n"},
        TerminalCase{"CompilerDiagnostic",
                     {"\x1b[01m\x1b[Kmain.c:3:5:\x1b[m\x1b[K \x1b[01;31m\x1b[Kerror: \x1b[m\x1b[K"
                      "expected ';'\n"},
                     "main.c:3:5: error: expected ';'\n"}),
    [](const ::testing::TestParamInfo<TerminalCase>& row) {
        return std::string(row.param.pszName);
    });

TEST_F(PlacerTest, SgrSequencesBecomeFormatsOfTheReceivedText) {
    Append("\x1b[1;31merror\x1b[0m: x\n\x1b[3;4;38;2;1;2;3mfine\x1b[7m!");
    ASSERT_EQ(Text(), "error: x\nfine!");
    EXPECT_EQ(ColorAt(0), QColor(0xCD, 0, 0)) << "the palette's red";
    EXPECT_EQ(FormatAt(0).fontWeight(), QFont::Bold);
    EXPECT_EQ(ColorAt(5), QColor(128, 0, 0)) << "back to the received colour";
    EXPECT_NE(FormatAt(5).fontWeight(), QFont::Bold);
    EXPECT_EQ(ColorAt(9), QColor(1, 2, 3));
    EXPECT_TRUE(FormatAt(9).fontItalic());
    EXPECT_TRUE(FormatAt(9).fontUnderline());
    // Inverse: the text colour becomes the background, the page's white the text.
    EXPECT_EQ(FormatAt(13).background().color(), QColor(1, 2, 3));
    EXPECT_EQ(ColorAt(13), QColor(Qt::white));
}

TEST_F(PlacerTest, ARewrittenLineNeverTouchesTextTheUserTyped) {
    Append("received\n");
    TypeAtEnd("TYPED");
    Append("step 1\rstep 2\n");
    EXPECT_EQ(Text(), "received\nstep 2\nTYPED");
}

TEST_F(PlacerTest, AnOpenLineBeforeTypedTextEndsWithoutAnEmptyParagraph) {
    Append("received\n");
    TypeAtEnd("TYPED");
    Append("step 1");
    Append("\nnext\n");
    EXPECT_EQ(Text(), "received\nstep 1\nnext\nTYPED");
}

// A CR whose line the placer was about to rewrite belongs to the old stream:
// a reattach starts afresh, as it does for a CR still held in the decoder.
TEST_F(PlacerTest, ResetDropsAReturnStillToBeDone) {
    Append("abc\r\x1b[K");
    m_placer.Reset();
    Append("def");
    EXPECT_EQ(Text(), "abcdef");
}

// ---------------------------------------------------------------- highlight rules

HighlightRules Rules() {
    return {{"error|fatal", QColor(), QColor(255, 200, 200)},
            {"warn\\w*", QColor(0, 0, 255), QColor()},
            {"(unclosed", QColor(), QColor(0, 255, 0)}};  // invalid: skipped
}

TEST_F(PlacerTest, HighlightRulesMarkMatchesInReceivedLines) {
    m_placer.SetHighlightRules(Rules());
    Append("ok\nan error here\nwarning: x\nfat");
    Append("al at the end\n");
    ASSERT_EQ(Text(), "ok\nan error here\nwarning: x\nfatal at the end\n");
    const QString strText = Text();
    const auto background = [&](int nPos) { return FormatAt(nPos).background().color(); };
    const int nError = static_cast<int>(strText.indexOf("error"));
    const int nFatal = static_cast<int>(strText.indexOf("fatal"));
    const int nWarning = static_cast<int>(strText.indexOf("warning"));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(background(nError + i), QColor(255, 200, 200)) << i;
        EXPECT_EQ(background(nFatal + i), QColor(255, 200, 200))
            << "a match completed by a later read";
    }
    EXPECT_NE(background(nError - 1), QColor(255, 200, 200)) << "only the match is marked";
    EXPECT_NE(background(nError + 5), QColor(255, 200, 200));
    EXPECT_EQ(ColorAt(nWarning), QColor(0, 0, 255));
    EXPECT_EQ(ColorAt(nWarning + 6), QColor(0, 0, 255));
    EXPECT_EQ(ColorAt(nWarning + 7), QColor(128, 0, 0)) << "past the match: the received colour";
    EXPECT_EQ(m_placer.GetHighlightRules().size(), 3u)
        << "the invalid rule is kept, only not applied";
}

TEST_F(PlacerTest, HighlightRulesLeaveTextThatWasThereAlone) {
    Append("an error before the rules\n");
    TypeAtEnd("typed error\n");
    m_placer.SetHighlightRules(Rules());
    Append("a new error\n");
    const QString strText = Text();
    EXPECT_NE(FormatAt(static_cast<int>(strText.indexOf("error"))).background().color(),
              QColor(255, 200, 200));
    ASSERT_EQ(strText, "an error before the rules\na new error\ntyped error\n");
    EXPECT_EQ(FormatAt(static_cast<int>(strText.indexOf("new error") + 4)).background().color(),
              QColor(255, 200, 200));
    EXPECT_NE(FormatAt(static_cast<int>(strText.indexOf("typed error") + 6)).background().color(),
              QColor(255, 200, 200))
        << "the user's own text is not received text";
}

// A rule whose expression gives up on a line would hold every batch that
// brings such a line: it is turned off, told once, and stays off when the
// same rules are set again; the other rules go on marking.
TEST_F(PlacerTest, AHighlightRuleTooComplexForALineIsTurnedOff) {
    const HighlightRules rules = {{"(a+)+$", QColor(), QColor(0, 255, 0)},
                                  {"error", QColor(), QColor(255, 200, 200)}};
    m_placer.SetHighlightRules(rules);
    const std::string hopeless = std::string(30, 'a') + "b error\n";
    Append(hopeless);
    EXPECT_EQ(m_hook.TurnedOff(), QStringList{"(a+)+$"});
    EXPECT_EQ(m_placer.GetTurnedOffRules(), QStringList{"(a+)+$"});
    EXPECT_EQ(FormatAt(32).background().color(), QColor(255, 200, 200)) << "the rule after it";
    Append(hopeless);
    m_placer.SetHighlightRules(rules);
    Append(hopeless + "aaa\n");
    EXPECT_EQ(m_hook.TurnedOff().size(), 1) << "told once";
    EXPECT_NE(FormatAt(static_cast<int>(Text().lastIndexOf("aaa"))).background().color(),
              QColor(0, 255, 0))
        << "still off after the same rules were set again";
    EXPECT_EQ(m_placer.GetHighlightRules(), rules) << "the rule itself is kept";
}

// The rule is told with the change whose line it gave up on, when the text
// it marked is in place, and with no other.
TEST_F(PlacerTest, ARuleThatGivesUpIsToldWithTheChangeThatTurnedItOff) {
    m_placer.SetHighlightRules({{"(a+)+$", QColor(), QColor(0, 255, 0)}});
    Append("fine\n");
    Append(std::string(30, 'a') + "b\n");
    Append(std::string(30, 'a') + "b\n");
    const auto& changes = m_hook.Changes();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_TRUE(changes[0].placed.turnedOffRules.isEmpty());
    EXPECT_EQ(changes[1].placed.turnedOffRules, QStringList{"(a+)+$"});
    EXPECT_EQ(changes[1].nLengthAfter, 5 + 32) << "told once the line is in";
    EXPECT_TRUE(changes[2].placed.turnedOffRules.isEmpty());
}

// ---------------------------------------------------------------- what the hook hears

// However many pieces, cuts and rewrites an append makes, whoever shows the
// text hears of one change: before the first edit and after the last, with
// the line breaks it brought and the characters that went from the front.
struct ChangeCase {
    const char* pszName;
    std::vector<std::string> before;  // received before the hook listens
    bool bTypedAfter;                 // then the user typed after it
    int nTextLimit;                   // 0: the usual limit
    bool bRules;
    std::vector<std::pair<std::string, int>> appends;  // bytes, the line breaks they bring
    qint64 nRemoved;                                   // characters that go from the front in all
};
void PrintTo(const ChangeCase& row, std::ostream* os) {
    *os << row.pszName;
}

class OneChangePerAppend : public PlacerTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(OneChangePerAppend, ToldOnceWithWhatItDid) {
    const ChangeCase& c = GetParam();
    if (c.nTextLimit > 0) m_placer.SetTextLimit(c.nTextLimit);
    if (c.bRules) m_placer.SetHighlightRules(Rules());
    for (const std::string& bytes : c.before) Append(bytes);
    if (c.bTypedAfter) TypeAtEnd("TYPED");
    const size_t nBefore = m_hook.Changes().size();
    qint64 nRemoved = 0;
    for (const auto& [bytes, nLineBreaks] : c.appends) {
        const size_t nKnown = m_hook.Changes().size();
        const int nLength = m_doc.characterCount() - 1;
        Append(bytes);
        const std::string strAppend = "append of " + std::to_string(bytes.size()) + " bytes";
        ASSERT_EQ(m_hook.Changes().size(), nKnown + 1) << strAppend;
        const CRecordingHook::Change& change = m_hook.Changes().back();
        EXPECT_EQ(change.nLengthBefore, nLength) << strAppend << ": told before the first edit";
        EXPECT_EQ(change.nLengthAfter, m_doc.characterCount() - 1)
            << strAppend << ": told after the last edit";
        EXPECT_TRUE(change.placed.bReceived) << strAppend;
        EXPECT_EQ(change.placed.nLineBreaks, nLineBreaks) << strAppend;
        nRemoved += change.placed.nCharsRemoved;
    }
    EXPECT_TRUE(m_hook.AllPaired()) << "a change began inside another or ended unbegun";
    EXPECT_EQ(nRemoved, c.nRemoved);
    EXPECT_EQ(m_placer.GetCharsDropped(), nRemoved) << "every removal is told";
    EXPECT_EQ(m_hook.Changes().size() - nBefore, c.appends.size());
}

const std::string kFourLines = "line one\nline two\nline three\nline four\n";  // 39 characters
const std::string kEndlessLine(tellarc::kMaxReceivedParagraph * 2 + 10, 'x');

INSTANTIATE_TEST_SUITE_P(
    Placer, OneChangePerAppend,
    ::testing::Values(
        ChangeCase{"OneLine", {}, false, 0, false, {{"hello\n", 1}}, 0},
        ChangeCase{"LinesThenTheirEnd", {}, false, 0, false, {{"a\nb\nc", 2}, {"d\n", 1}}, 0},
        ChangeCase{"CrLfSplitAcrossAppends", {}, false, 0, false, {{"a\r", 0}, {"\nb", 1}}, 0},
        ChangeCase{"ColouredPieces",
                   {},
                   false,
                   0,
                   false,
                   {{"\x1b[1;31merror\x1b[0m: x\n\x1b[3mfine\x1b[0m\n", 2}},
                   0},
        ChangeCase{"ProgressRewrittenInPlace",
                   {},
                   false,
                   0,
                   false,
                   {{"working 10%\r", 0}, {"working 50%\r", 0}, {"done\n", 1}},
                   0},
        ChangeCase{"Backspaces", {}, false, 0, false, {{"abx\b\bc\n", 1}}, 0},
        ChangeCase{"EndlessLineBroken", {}, false, 0, false, {{kEndlessLine + "\n", 3}}, 0},
        ChangeCase{"EndlessLineBrokenInALaterAppend",
                   {},
                   false,
                   0,
                   false,
                   {{std::string(tellarc::kMaxReceivedParagraph - 1, 'x'), 0}, {"xx\n", 2}},
                   0},
        ChangeCase{"LimitCutsOldLines", {kFourLines}, false, 40, false, {{"tail!", 0}}, 29},
        ChangeCase{"LimitCutsInsideAColouredBatch",
                   {kFourLines},
                   false,
                   40,
                   false,
                   {{"\x1b[31mred\x1b[0m tail\n", 1}},
                   29},
        ChangeCase{"HighlightedLines", {}, false, 0, true, {{"an error\nwarning\n", 2}}, 0},
        ChangeCase{"RewrittenLineBeforeTypedText",
                   {"received\n"},
                   true,
                   0,
                   false,
                   {{"step 1\rstep 2\n", 1}},
                   0},
        ChangeCase{"LineBeforeTypedTextEndedWithTheNext",
                   {"received\n"},
                   true,
                   0,
                   false,
                   {{"step 1", 0}, {"\nnext\n", 2}},
                   0},
        ChangeCase{"LineBeforeTypedTextEndedWhileRulesMark",
                   {"received\n"},
                   true,
                   0,
                   true,
                   {{"step 1", 0}, {"\n", 1}, {" done\nnext", 1}},
                   0},
        ChangeCase{"LineBeforeTypedTextEndedAlone",
                   {"received\n"},
                   true,
                   0,
                   false,
                   {{"step 1", 0}, {"\n", 1}},
                   0},
        ChangeCase{"LineBeforeTypedTextEndedWithMore",
                   {"received\n"},
                   true,
                   0,
                   false,
                   {{"step 1", 0}, {" done\nnext", 1}},
                   0}),
    [](const ::testing::TestParamInfo<ChangeCase>& row) { return row.param.pszName; });

// A reader scrolled back keeps their place as lines go from the front: the
// height that went is told where it can be measured, that is where the text
// is laid out, and never worked out by laying out a text that is not.
enum class Layout { LaidOut, InSteps, Suspended };
struct ReadersPlaceCase {
    const char* pszName;
    bool bKeepsReadersPlace;
    Layout layout;
    bool bMeasured;
};
void PrintTo(const ReadersPlaceCase& row, std::ostream* os) {
    *os << row.pszName;
}

class ReadersPlace : public PlacerTest, public ::testing::WithParamInterface<ReadersPlaceCase> {};

TEST_P(ReadersPlace, TheHeightThatGoesIsToldOnlyWhereTheTextIsLaidOut) {
    const ReadersPlaceCase& c = GetParam();
    m_hook.m_bKeepsReadersPlace = c.bKeepsReadersPlace;
    m_doc.setPageSize(QSizeF(0, 0));  // nothing is laid out while the lines arrive
    Append(Lines(0, 300));
    std::map<QString, qreal> topOf;  // where each line is shown now
    switch (c.layout) {
        case Layout::LaidOut:
            m_doc.setTextWidth(400);
            m_doc.documentLayout()->documentSize();  // the layout, finished at once
            ASSERT_FALSE(CReceivedTextPlacer::IsLayingOut(m_doc));
            for (QTextBlock block = m_doc.begin(); block.isValid(); block = block.next())
                topOf[block.text()] = m_doc.documentLayout()->blockBoundingRect(block).top();
            break;
        case Layout::InSteps:
            m_doc.setTextWidth(400);  // starts the layout in steps; no event loop moves it on
            ASSERT_TRUE(CReceivedTextPlacer::IsLayingOut(m_doc));
            break;
        case Layout::Suspended:
            break;
    }
    m_placer.SetTextLimit(m_doc.characterCount() - 1 + 10);
    Append("arrived later\n");
    ASSERT_TRUE(m_hook.AllPaired());
    const CReceivedTextPlacer::Placed& placed = m_hook.Changes().back().placed;
    ASSERT_GT(placed.nCharsRemoved, 0) << "the case needs lines to go";
    if (!c.bMeasured) {
        EXPECT_EQ(placed.dyRemoved, 0);
        return;
    }
    EXPECT_GT(placed.dyRemoved, 0);
    const QString strFirstKept = m_doc.begin().text();
    ASSERT_TRUE(topOf.count(strFirstKept)) << strFirstKept.toStdString();
    EXPECT_EQ(placed.dyRemoved, topOf[strFirstKept] - topOf[QStringLiteral("line 0")])
        << "the first line kept was shown that far below the first line before";
}

// What the reader sees stays put: the lines kept move up by exactly the
// height told, which the view takes from its scroll position.
TEST_F(PlacerTest, TheKeptLinesMoveUpByTheHeightTold) {
    m_hook.m_bKeepsReadersPlace = true;
    m_doc.setTextWidth(400);
    Append(Lines(0, 300));
    const auto topOf = [&](const QString& strLine) {
        for (QTextBlock block = m_doc.begin(); block.isValid(); block = block.next())
            if (block.text() == strLine)
                return m_doc.documentLayout()->blockBoundingRect(block).top();
        ADD_FAILURE() << strLine.toStdString() << " is gone";
        return qreal(0);
    };
    const qreal yBefore = topOf("line 250");
    m_placer.SetTextLimit(m_doc.characterCount() - 1 + 10);
    Append("arrived later\n");
    ASSERT_GT(m_hook.Changes().back().placed.nCharsRemoved, 0) << "the case needs lines to go";
    EXPECT_EQ(topOf("line 250"), yBefore - m_hook.Changes().back().placed.dyRemoved);
}

INSTANTIATE_TEST_SUITE_P(
    Placer, ReadersPlace,
    ::testing::Values(ReadersPlaceCase{"LaidOut", true, Layout::LaidOut, true},
                      ReadersPlaceCase{"LaidOutWhileFollowing", false, Layout::LaidOut, false},
                      ReadersPlaceCase{"LayingOutInSteps", true, Layout::InSteps, false},
                      ReadersPlaceCase{"LayoutSuspended", true, Layout::Suspended, false}),
    [](const ::testing::TestParamInfo<ReadersPlaceCase>& row) { return row.param.pszName; });

}  // namespace

// ------------------------------------------------- received line numbers, gaps

namespace {

// One step: bytes to append, or a gap of nGap lines.
struct LineStep {
    std::string bytes;
    qint64 nGap = -1;
};
LineStep Bytes(std::string bytes) {
    return {std::move(bytes), -1};
}
LineStep Gap(qint64 nLines) {
    return {{}, nLines};
}
// Each paragraph: its text and the received line it shows (-1: none).
using Numbered = std::vector<std::pair<QString, qint64>>;

struct LineNumberCase {
    const char* pszName;
    std::vector<LineStep> steps;
    Numbered expected;
};
void PrintTo(const LineNumberCase& row, std::ostream* os) {
    *os << row.pszName;
}

QString Skipped(qint64 nLines) {
    return QStringLiteral("%1 lines skipped: in the History").arg(nLines);
}

class NumberingTest : public PlacerTest {
public:
    Numbered Paragraphs() const {
        Numbered out;
        for (QTextBlock block = m_doc.begin(); block.isValid(); block = block.next())
            out.emplace_back(block.text(), m_placer.ReceivedLineOf(block).value_or(-1));
        return out;
    }
    void Run(const std::vector<LineStep>& steps) {
        for (const LineStep& step : steps) {
            if (step.nGap >= 0)
                m_placer.AppendGap(step.nGap);
            else
                Append(step.bytes);
        }
    }
};

class ReceivedLineNumbers : public NumberingTest,
                            public ::testing::WithParamInterface<LineNumberCase> {};

// The numbers are the capture's: every line feed received counts, skipped
// ones too, and nothing else does.
TEST_P(ReceivedLineNumbers, EachParagraphShowsItsReceivedLine) {
    Run(GetParam().steps);
    EXPECT_EQ(Paragraphs(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Placer, ReceivedLineNumbers,
    ::testing::Values(
        LineNumberCase{"OneLinePerParagraph", {Bytes("a\nb\nc")}, {{"a", 0}, {"b", 1}, {"c", 2}}},
        LineNumberCase{"LinesAcrossAppends",
                       {Bytes("ab"), Bytes("c\nd"), Bytes("\n")},
                       {{"abc", 0}, {"d", 1}, {"", -1}}},
        LineNumberCase{"EmptyLines", {Bytes("\n\nx\n")}, {{"", 0}, {"", 1}, {"x", 2}, {"", -1}}},
        LineNumberCase{
            "CrLfIsOneLine", {Bytes("a\r\nb\r"), Bytes("\nc")}, {{"a", 0}, {"b", 1}, {"c", 2}}},
        LineNumberCase{"CrRewritesKeepTheirLine",
                       {Bytes("x\n10%\r50%"), Bytes("\r100%\nz")},
                       {{"x", 0}, {"100%", 1}, {"z", 2}}},
        LineNumberCase{"BackspacesTakeNoLine", {Bytes("ab\bc\n\bd")}, {{"ac", 0}, {"d", 1}}},
        LineNumberCase{"AGapBetweenWholeLines",
                       {Bytes("a\nb\n"), Gap(5), Bytes("c\n")},
                       {{"a", 0}, {"b", 1}, {Skipped(5), 2}, {"c", 7}, {"", -1}}},
        LineNumberCase{"AGapEndsAnOpenLine",
                       {Bytes("a\nhalf"), Gap(3), Bytes("next\n")},
                       {{"a", 0}, {"half", 1}, {Skipped(3), 1}, {"next", 4}, {"", -1}}},
        LineNumberCase{"AGapFirst", {Gap(2), Bytes("x")}, {{Skipped(2), 0}, {"x", 2}}},
        LineNumberCase{"TwoGapsInARow",
                       {Bytes("a\n"), Gap(2), Gap(3), Bytes("x")},
                       {{"a", 0}, {Skipped(2), 1}, {Skipped(3), 3}, {"x", 6}}},
        LineNumberCase{"AGapInsideOneLineCountsAsThatLine",
                       {Bytes("abc"), Gap(0), Bytes("def\ng")},
                       {{"abc", 0}, {Skipped(1), 0}, {"def", 0}, {"g", 1}}},
        LineNumberCase{"AGapLeavesNoReturnPending",
                       {Bytes("a\nold\r"), Gap(1), Bytes("new\n")},
                       {{"a", 0}, {"old", 1}, {Skipped(1), 1}, {"new", 2}, {"", -1}}}),
    [](const ::testing::TestParamInfo<LineNumberCase>& row) { return row.param.pszName; });

// An endless line is broken into paragraphs that all show that line.
TEST_F(NumberingTest, ParagraphsBrokenOffAnEndlessLineKeepItsNumber) {
    const int nMax = tellarc::kMaxReceivedParagraph;
    Append("first\n");
    const std::string sent(static_cast<size_t>(nMax) * 3 + 100, 'x');
    for (size_t nAt = 0; nAt < sent.size(); nAt += 5000) Append(sent.substr(nAt, 5000));
    Append("\nnext\n");
    const Numbered got = Paragraphs();
    ASSERT_EQ(got.size(), 1 + 4 + 2);
    EXPECT_EQ(got[0].second, 0);
    for (size_t i = 1; i <= 4; ++i) EXPECT_EQ(got[i].second, 1) << i;
    EXPECT_EQ(got[5], std::make_pair(QStringLiteral("next"), qint64(2)));
    EXPECT_EQ(m_placer.GetReceivedLine(), 3);
}

// Lines the limits take from the front, or never place, still count.
TEST_F(NumberingTest, LinesThatTheLimitsTakeStillCount) {
    m_placer.SetTextLimit(200);
    Append(Lines(0, 100));  // more than the limit in one append: only its tail goes in
    for (int i = 100; i < 303; i += 7) Append(Lines(i, i + 7));
    int nChecked = 0;
    for (const auto& [strText, nLine] : Paragraphs()) {
        if (!strText.startsWith(QStringLiteral("line "))) continue;
        const qint64 nShown = strText.mid(5).toLongLong();
        if (nShown == 0) continue;  // the front line may be cut inside
        EXPECT_EQ(nLine, nShown) << strText.toStdString();
        ++nChecked;
    }
    EXPECT_GT(nChecked, 5);
    EXPECT_EQ(m_placer.GetReceivedLine(), 303);
}

TEST_F(NumberingTest, TheGapLooksUnlikeReceivedTextAndWhatFollowsStartsAfresh) {
    Append("\x1b[3;32mgreen italic");
    m_placer.AppendGap(7);
    Append("plain\n");
    const QTextBlock gap = m_doc.findBlockByNumber(1);
    ASSERT_EQ(gap.text(), Skipped(7));
    const QTextCharFormat gapFormat = FormatAt(gap.position());
    EXPECT_TRUE(gapFormat.fontItalic());
    EXPECT_EQ(gapFormat.foreground().color(),
              CReceivedTextPlacer::GapFormat().foreground().color());
    EXPECT_NE(gapFormat.foreground().color(), QColor(128, 0, 0));
    const QTextBlock after = gap.next();
    ASSERT_EQ(after.text(), QStringLiteral("plain"));
    const QTextCharFormat plain = FormatAt(after.position());
    EXPECT_FALSE(plain.fontItalic()) << "the sequence before the gap does not reach past it";
    EXPECT_EQ(plain.foreground().color(), QColor(128, 0, 0));
}

// Text the user types has no received line; nor has an opened text.
TEST_F(NumberingTest, TypedTextHasNoReceivedLine) {
    Append("a\n");
    TypeAtEnd(QStringLiteral("typed"));
    Append("b\n");
    EXPECT_EQ(Paragraphs(), (Numbered{{"a", 0}, {"b", 1}, {"typed", -1}}));
    QTextDocument opened;
    opened.setPlainText(QStringLiteral("x\ny"));
    EXPECT_FALSE(m_placer.ReceivedLineOf(opened.begin()).has_value());
}

// The capture starts a new run (turned off and on): its first line is 0.
TEST_F(NumberingTest, ANewRunCountsFromZero) {
    Append("a\nb\n");
    m_placer.ResetReceivedLines();
    Append("c\n");
    EXPECT_EQ(Paragraphs(), (Numbered{{"a", 0}, {"b", 1}, {"c", 0}, {"", -1}}));
}

}  // namespace
