// Expressions under a match limit: ordinary ones match exactly as
// QRegularExpression matched them before, hopeless ones give up instead of
// holding the window, and a stepped search finds what an unstepped one does
// and changes nothing when it is stopped.
#include "BoundedRegex.h"

#include <QRegularExpression>
#include <QRegularExpressionMatchIterator>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "MatchHighlighter.h"
#include "TextFinder.h"

namespace {

using Opt = CTextFinder::Option;
using End = CTextFinder::Run::End;

// Each match as "start-end" with its groups in brackets, "-" for one unset.
std::string Describe(const std::vector<std::vector<std::pair<qsizetype, qsizetype>>>& matches) {
    // A row such as (a)|(b)(c) on "bc a" comes out as "0-2[-][0-1][1-2] 3-4[3-4][-][-] ", so two
    // engines agree only if whole matches, groups and unset groups are all equal. Entry 0 is the
    // whole match and must be there; a group counts as unset when its start is negative.
    std::string str;
    for (const auto& groups : matches) {
        str += std::to_string(groups[0].first) + "-" + std::to_string(groups[0].second);
        for (size_t i = 1; i < groups.size(); ++i)
            str += groups[i].first < 0 ? std::string("[-]")
                                       : "[" + std::to_string(groups[i].first) + "-" +
                                             std::to_string(groups[i].second) + "]";
        str += " ";
    }
    return str;
}

// The reference side: what QRegularExpression finds from nFrom on, in the form Describe gives. The
// offset is handed over instead of a shortened text, so a look-behind can still see what stands
// before it.
std::string WithQt(const QString& strPattern, const QString& text,
                   QRegularExpression::PatternOptions options, qsizetype nFrom, bool bAnchored) {
    const QRegularExpression re(strPattern, options);
    std::vector<std::vector<std::pair<qsizetype, qsizetype>>> matches;
    auto it = re.globalMatch(text, nFrom, QRegularExpression::NormalMatch,
                             bAnchored ? QRegularExpression::AnchorAtOffsetMatchOption
                                       : QRegularExpression::NoMatchOption);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        std::vector<std::pair<qsizetype, qsizetype>> groups;
        // Runs up to and including captureCount, as index 0 is the whole match. Going by the
        // pattern's groups also lists trailing unset ones, as -1 and -1, so both sides have
        // equally long lists.
        for (int i = 0; i <= re.captureCount(); ++i)
            groups.emplace_back(m.capturedStart(i) < 0 ? -1 : m.capturedStart(i),
                                m.capturedStart(i) < 0 ? -1 : m.capturedEnd(i));
        matches.push_back(groups);
    }
    return Describe(matches);
}

// The side under test, built in the same shape as WithQt so that the two strings can be compared
// directly.
std::string WithBounds(const QString& strPattern, const QString& text,
                       CBoundedRegex::Options options, qsizetype nFrom, bool bAnchored) {
    const CBoundedRegex re(strPattern, options);
    std::vector<std::vector<std::pair<qsizetype, qsizetype>>> matches;
    CBoundedRegex::Iterator it(re, text, nFrom, bAnchored);
    while (it.Next()) {
        std::vector<std::pair<qsizetype, qsizetype>> groups;
        for (const auto& span : it.Current().spans) groups.push_back(span);
        matches.push_back(groups);
    }
    // Next returns false both at the end of the matches and when the engine gives up. This tells
    // the two apart, so that a list cut short by the limit is reported as such.
    EXPECT_FALSE(it.TooComplex());
    return Describe(matches);
}

// ---- the same matches as QRegularExpression --------------------------------

struct SameCase {
    const char* pszName;
    const char* pszPattern;
    const char* pszText;
    bool bCaseInsensitive;
    bool bUnicodeClasses;
    // The last two fields have defaults, so only rows about a start offset set them. From 3, "o"
    // in "foo boo" is found at 5 and 6; anchored at 1 it is found at 1 and 2, and the blank at 3
    // ends the matching.
    qsizetype nFrom = 0;
    bool bAnchored = false;
};

// GoogleTest prints a failing row through this; without it the message would show the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const SameCase& c) {
    return os << c.pszName;
}

class SameMatchesTest : public ::testing::TestWithParam<SameCase> {};

TEST_P(SameMatchesTest, AsQRegularExpressionFindsThem) {
    const SameCase& c = GetParam();
    const QString strPattern = QString::fromUtf8(c.pszPattern);
    const QString text = QString::fromUtf8(c.pszText);
    QRegularExpression::PatternOptions qtOptions;
    CBoundedRegex::Options options;
    // Each switch is set on both engines together. Setting one side only would compare two
    // different searches.
    if (c.bCaseInsensitive) {
        qtOptions |= QRegularExpression::CaseInsensitiveOption;
        options |= CBoundedRegex::CaseInsensitive;
    }
    if (c.bUnicodeClasses) {
        qtOptions |= QRegularExpression::UseUnicodePropertiesOption;
        options |= CBoundedRegex::UnicodeClasses;
    }
    const std::string expected = WithQt(strPattern, text, qtOptions, c.nFrom, c.bAnchored);
    // Two engines that both find nothing agree without proving much, so an empty result is
    // accepted only from a row with "None" in its name.
    ASSERT_FALSE(expected.empty() && std::string(c.pszName).find("None") == std::string::npos)
        << "a row should find something";
    EXPECT_EQ(WithBounds(strPattern, text, options, c.nFrom, c.bAnchored), expected);
}

const SameCase kSameCases[] = {
    {"Literal", "ab", "xabyab", false, false},
    {"NoneFound", "zz", "xabyab", false, false},
    {"Alternation", "error|fatal", "an error, a fatal error", false, false},
    {"CaseInsensitive", "error", "Error ERROR error", true, false},
    {"CaseMatters", "error", "Error ERROR error", false, false},
    {"Groups", "(\\w+)=(\\d+)?", "a=1 b= c=33", false, false},
    {"UnsetGroupBetweenSetOnes", "(a)|(b)(c)", "bc a", false, false},
    {"EmptyMatchesEverywhere", "x*", "axxb", false, false},
    {"EmptyThenLonger", "a??", "aa", false, false},
    {"LineAnchors", "^\\w|\\w$", "one two", false, false},
    {"FromAnOffset", "o", "foo boo", false, false, 3},
    {"AnchoredAtTheOffset", "o", "foo boo", false, false, 1, true},
    {"WordClassAsciiOnly", "\\w+", "déjà vu", false, false},
    {"WordClassEveryScript", "\\w+", "déjà vu", false, true},
    {"CaselessBeyondAscii", "ÉTÉ", "été", true, true},
    {"PairsStayWhole", ".", "a😀b", false, false},
    {"EmptyMatchesStepOverPairs", "", "😀😀", false, false},
    {"LookBehindSeesBeforeTheOffset", "(?<=a)b", "abab", false, false, 2},
    {"Backreference", "(\\w)\\1", "aabbcd", false, false},
    {"InlineOption", "(?i)warn", "WARN warn", false, false},
};

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(BoundedRegex, SameMatchesTest, ::testing::ValuesIn(kSameCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

TEST(BoundedRegex, ALoneSurrogateIsMatchedAsAReplacementCharacter) {
    QString text = QStringLiteral("a?b");
    // Half of a surrogate pair with no other half, which is not valid UTF-16. If the dot did not
    // match it, the second alternative would find the "b" at 2 first, and the start checked below
    // would be 2 and not 0.
    text[1] = QChar(0xD800);
    const CBoundedRegex re(QStringLiteral("a.b|b"), {});
    CBoundedRegex::Iterator it(re, text);
    ASSERT_TRUE(it.Next());
    EXPECT_EQ(it.Current().Start(), 0);
    EXPECT_EQ(it.Current().End(), 3);
    EXPECT_FALSE(it.Next());
    EXPECT_FALSE(it.TooComplex());
}

TEST(BoundedRegex, AnInvalidPatternSaysWhyAndWhere) {
    const CBoundedRegex re(QStringLiteral("a(b"), {});
    EXPECT_FALSE(re.IsValid());
    EXPECT_EQ(re.ErrorString(), QStringLiteral("missing closing parenthesis"));
    // Offset 3 is the end of the pattern, where the parenthesis was still open.
    EXPECT_EQ(re.ErrorOffset(), 3);
    // The text contains the pattern letter for letter, yet an invalid expression yields no match
    // and is not taken as plain text.
    CBoundedRegex::Iterator it(re, u"a(b");
    EXPECT_FALSE(it.Next());
}

// ---- expressions that give up ------------------------------------------------

struct HopelessCase {
    const char* pszName;
    const char* pszPattern;
    QString line;  // repeated on every line of the document
};

std::ostream& operator<<(std::ostream& os, const HopelessCase& c) {
    return os << c.pszName;
}

// Each would take from minutes to ages on one line of these: every way of
// splitting the run between the repeats is tried before the match fails.
const HopelessCase kHopelessCases[] = {
    {"NestedPlus", "(a+)+$", QString(30, u'a') + u'b'},
    {"NestedOptional", "^(a|a?)+$", QString(30, u'a') + u'!'},
    {"OverlappingAlternatives", "(a|aa)+$", QString(60, u'a') + u'!'},
    {"WordsAndSpaces", "^(\\w+\\s?)+$", QStringLiteral("an_error_in_a_line_without_spaces!")},
    {"TwoRepeatsInARepeat", "(x+x+)+[yz]", QString(40, u'x')},
};

// Runs each hopeless expression through the engine, Find, Replace All and the highlighter. All
// four must report that it was too complex and leave no trace in the document.
class HopelessTest : public ::testing::TestWithParam<HopelessCase> {
protected:
    // 500 such lines: before, Find Next held the window for a minute.
    void SetUp() override {
        QStringList lines;
        for (int i = 0; i < 500; ++i) lines << GetParam().line;
        // setPlainText also resets the undo history, so an undo step seen later can only come from
        // the search under test.
        m_doc.setPlainText(lines.join(u'\n'));
        m_strBefore = m_doc.toPlainText();
    }
    QString What() const { return QString::fromUtf8(GetParam().pszPattern); }

    QTextDocument m_doc;
    QString m_strBefore;
};

TEST_P(HopelessTest, TheEngineGivesUp) {
    const CBoundedRegex re(What(), CBoundedRegex::UnicodeClasses);
    ASSERT_TRUE(re.IsValid());
    // One line is enough here: the limit has to stop a single match attempt, not just a long
    // document.
    CBoundedRegex::Iterator it(re, GetParam().line);
    EXPECT_FALSE(it.Next());
    EXPECT_TRUE(it.TooComplex());
}

TEST_P(HopelessTest, FindSaysTooComplexAndLeavesTheSelection) {
    // The first entry is wrapped in Options because a braced list in a range-for needs one type,
    // and a bare enumerator next to a combination of flags would not compile.
    for (const CTextFinder::Options options :
         {CTextFinder::Options(Opt::RegularExpression), Opt::RegularExpression | Opt::Up}) {
        QTextCursor cursor(&m_doc);
        // An upward search begins at the end, since from position 0 there would be no text before
        // the cursor to try.
        if (options.testFlag(Opt::Up)) cursor.movePosition(QTextCursor::End);
        const int nBefore = cursor.position();
        CTextFinder::Run run;
        EXPECT_FALSE(CTextFinder::Find(cursor, What(), options, &run));
        // Find also returns false for a plain "not found"; only run.end says that the search gave
        // up.
        EXPECT_EQ(run.end, End::TooComplex);
        EXPECT_EQ(cursor.position(), nBefore);
        EXPECT_FALSE(cursor.hasSelection());
    }
}

TEST_P(HopelessTest, ReplaceAllSaysTooComplexAndChangesNothing) {
    CTextFinder::Run run;
    EXPECT_EQ(
        CTextFinder::ReplaceAll(&m_doc, What(), QStringLiteral("x"), Opt::RegularExpression, &run),
        0);
    EXPECT_EQ(run.end, End::TooComplex);
    EXPECT_EQ(m_doc.toPlainText(), m_strBefore);
    // Equal text alone would not rule out an edit that put the same text back; an empty undo
    // history does.
    EXPECT_FALSE(m_doc.isUndoAvailable());
}

TEST_P(HopelessTest, HighlightAllSaysTooComplexAndMarksNothing) {
    QTextEdit edit;
    edit.setDocument(&m_doc);
    CMatchHighlighter highlighter(&edit);
    QSignalSpy spy(&highlighter, &CMatchHighlighter::TooComplex);
    highlighter.SetSearch(What(), Opt::RegularExpression);
    // The signal may come from within SetSearch or later from the event loop. The count is checked
    // first because wait only notices a further signal and would otherwise time out after five
    // seconds.
    ASSERT_TRUE(spy.count() == 1 || spy.wait(5000));
    EXPECT_EQ(spy.at(0).at(0).toString(), What());
    EXPECT_EQ(highlighter.MarkCount(), 0);
    EXPECT_FALSE(highlighter.IsSearching());
    EXPECT_TRUE(edit.extraSelections().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BoundedRegex, HopelessTest, ::testing::ValuesIn(kHopelessCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

// ---- a search in steps -------------------------------------------------------

struct SteppedCase {
    const char* pszName;
    const char* pszWhat;
    CTextFinder::Options options;
};

std::ostream& operator<<(std::ostream& os, const SteppedCase& c) {
    return os << c.pszName;
}

// Compares searches that call back between paragraphs with ones that run through, and stops or
// disturbs them on the way. The rows vary direction, case and kind of search over the same text.
class SteppedTest : public ::testing::TestWithParam<SteppedCase> {
protected:
    void SetUp() override {
        QStringList lines;
        for (int i = 0; i < 400; ++i)
            lines << (i % 7 == 3 ? QStringLiteral("line %1: an Error here").arg(i)
                                 : QStringLiteral("line %1: fine").arg(i));
        m_doc.setPlainText(lines.join(u'\n'));
    }
    QString What() const { return QString::fromUtf8(GetParam().pszWhat); }

    // Every match Find Next visits, down or up, from one end to the other.
    std::vector<std::pair<int, int>> Walk(CTextFinder::Run* pRun) {
        const CTextFinder::Options options = GetParam().options;
        QTextCursor cursor(&m_doc);
        if (options.testFlag(Opt::Up)) cursor.movePosition(QTextCursor::End);
        std::vector<std::pair<int, int>> found;
        // Find selects each match in the cursor, and the next call goes on from there. Upward
        // matches are listed last to first, so only walks in the same direction can be compared.
        while (CTextFinder::Find(cursor, What(), options, pRun))
            found.emplace_back(cursor.selectionStart(), cursor.selectionEnd());
        return found;
    }

    QTextDocument m_doc;
};

TEST_P(SteppedTest, FindsTheSameMatchesAsInOneGo) {
    const auto expected = Walk(nullptr);
    ASSERT_FALSE(expected.empty());
    int nCalls = 0;
    qint64 nLastDone = -1;
    CTextFinder::Run run;
    run.keepGoing = [&](qint64 nDone, qint64 nTotal) {
        ++nCalls;
        EXPECT_LE(nDone, nTotal);
        nLastDone = nDone;
        return true;
    };
    EXPECT_EQ(Walk(&run), expected);
    // The run is shared by all calls of the walk, so this is the end of the last one, which found
    // nothing more.
    EXPECT_EQ(run.end, End::Finished);
    EXPECT_GT(nCalls, 400) << "asked between paragraphs";
    EXPECT_GT(nLastDone, 0);
}

TEST_P(SteppedTest, ReplaceAllInStepsReplacesTheSame) {
    // A second document with the same text serves as the reference. Both get the same options and
    // replacement, so the comparison holds whatever the \0 in it turns into for a typed text or an
    // expression.
    QTextDocument plain;
    plain.setPlainText(m_doc.toPlainText());
    const int nExpected =
        CTextFinder::ReplaceAll(&plain, What(), QStringLiteral("<\\0>"), GetParam().options);
    ASSERT_GT(nExpected, 0);
    CTextFinder::Run run;
    run.keepGoing = [](qint64, qint64) { return true; };
    EXPECT_EQ(
        CTextFinder::ReplaceAll(&m_doc, What(), QStringLiteral("<\\0>"), GetParam().options, &run),
        nExpected);
    EXPECT_EQ(run.end, End::Finished);
    EXPECT_EQ(m_doc.toPlainText(), plain.toPlainText());
}

TEST_P(SteppedTest, StoppedReplaceAllLeavesTheDocumentAsItWas) {
    const QString strBefore = m_doc.toPlainText();
    // The callback refuses on call number nStopAt: 1 stops at the first question, 200 lets 199
    // pass. The same document is used for all three, so anything left behind by one round would
    // show in the next.
    for (const int nStopAt : {1, 200, 399}) {
        int nCalls = 0;
        CTextFinder::Run run;
        run.keepGoing = [&](qint64, qint64) { return ++nCalls < nStopAt; };
        EXPECT_EQ(
            CTextFinder::ReplaceAll(&m_doc, What(), QStringLiteral("x"), GetParam().options, &run),
            0)
            << nStopAt;
        EXPECT_EQ(run.end, End::Cancelled) << nStopAt;
        EXPECT_EQ(m_doc.toPlainText(), strBefore) << nStopAt;
        EXPECT_FALSE(m_doc.isUndoAvailable()) << nStopAt;
    }
}

TEST_P(SteppedTest, StoppedFindLeavesTheSelection) {
    QTextCursor cursor(&m_doc);
    cursor.setPosition(5);
    CTextFinder::Run run;
    // Agrees only while nothing is done yet, so the search gets through its first step and is
    // refused at the next question.
    run.keepGoing = [](qint64 nDone, qint64) { return nDone == 0; };
    // Past the first paragraph, which holds no match, the search is stopped.
    CTextFinder::Options down = GetParam().options;
    // Up is taken out of the row's options: upward from position 5 there are only five characters,
    // all in the first paragraph, and no later one to be stopped at.
    down.setFlag(Opt::Up, false);
    EXPECT_FALSE(CTextFinder::Find(cursor, What(), down, &run));
    EXPECT_EQ(run.end, End::Cancelled);
    EXPECT_EQ(cursor.position(), 5);
    EXPECT_FALSE(cursor.hasSelection());
}

TEST_P(SteppedTest, AChangeDuringTheSearchEndsIt) {
    const QString strBefore = m_doc.toPlainText();
    bool bChanged = false;
    CTextFinder::Run run;
    run.keepGoing = [&](qint64, qint64) {
        // Inserts at the front during the first call only; the flag keeps later calls from adding
        // more. The callback goes on returning true, so the Cancelled below comes from the changed
        // document and not from a refusal.
        if (!bChanged) QTextCursor(&m_doc).insertText(QStringLiteral("new "));
        bChanged = true;
        return true;
    };
    EXPECT_EQ(
        CTextFinder::ReplaceAll(&m_doc, What(), QStringLiteral("x"), GetParam().options, &run), 0);
    EXPECT_EQ(run.end, End::Cancelled);
    // The inserted text stays and nothing else differs: no replacement was made at positions found
    // before the change.
    EXPECT_EQ(m_doc.toPlainText(), QStringLiteral("new ") + strBefore);
}

const SteppedCase kSteppedCases[] = {
    {"TypedDown", "error", {}},
    {"TypedUpMatchCase", "Error", Opt::Up | Opt::MatchCase},
    {"ExpressionDown", "(E|e)rr(or)?", Opt::RegularExpression},
    {"ExpressionUpWholeWord", "\\w+ror", Opt::RegularExpression | Opt::Up | Opt::WholeWord},
};

INSTANTIATE_TEST_SUITE_P(BoundedRegex, SteppedTest, ::testing::ValuesIn(kSteppedCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

// ---- Highlight all over a long text ------------------------------------------

TEST(BoundedRegexHighlight, ALongTextIsMarkedInSlicesWithTheSameMarks) {
    QStringList lines;
    // Every hundredth line says "error", from 0 to 2900, which gives the 30 marks expected below.
    for (int i = 0; i < 3000; ++i)
        lines << QStringLiteral("%1 %2").arg(i % 100 == 0 ? "error" : "fine").arg(i);
    QTextEdit edit;
    edit.setPlainText(lines.join(u'\n'));
    CMatchHighlighter highlighter(&edit);
    highlighter.SetSliceMs(0);  // a paragraph per slice
    highlighter.SetSearch(QStringLiteral("err(or)"), Opt::RegularExpression | Opt::MatchCase);
    // With slices this short SetSearch returns before the search is done, and the rest is worked
    // off by the event loop that the test turns by hand.
    EXPECT_TRUE(highlighter.IsSearching());
    EXPECT_TRUE(edit.extraSelections().isEmpty()) << "marks are shown once all are found";
    while (highlighter.IsSearching()) QCoreApplication::processEvents();
    EXPECT_EQ(highlighter.MarkCount(), 30);
    EXPECT_EQ(edit.extraSelections().size(), 30);
    // A new search drops what the old one had still to do.
    highlighter.SetSearch(QStringLiteral("fine 1"), {});
    ASSERT_TRUE(highlighter.IsSearching());
    // Clear comes in the middle of a search, so it has to end the pending slices as well as take
    // the marks away.
    highlighter.Clear();
    EXPECT_FALSE(highlighter.IsSearching());
    EXPECT_TRUE(edit.extraSelections().isEmpty());
}

}  // namespace
