/*
 * Checks finding, replacing and pattern errors in CTextFinder on small documents held in memory,
 * mainly through tables of rows that feed parameterised tests. For Find and Replace, MarkedDoc
 * turns a marked string into a document and a cursor, the call moves that cursor in place, and
 * Render writes both back as a marked string, so that text and selection are compared at once.
 * Replace All takes the document and no cursor, so its rows hold plain text and a count. These
 * fixtures run once over a table of plain searches and once over a table of regular expressions.
 * Single tests cover what a row can't show: character formats, undo steps and the cost on very
 * long text.
 */
#include "TextFinder.h"

#include <QColor>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using Opt = CTextFinder::Option;
using Options = CTextFinder::Options;

// Documents are written with their cursor: "[" and "]" enclose the selection,
// "^" is a caret without one, "\n" separates paragraphs.
struct MarkedDoc {
    // Declared before the cursor, which is built from its address: members are initialised in the
    // order of their declaration.
    QTextDocument doc;
    QTextCursor cursor{&doc};

    // Builds the document and places the cursor. The markers are stripped wherever they stand, so
    // a marked text can't contain a literal bracket or caret. If a text had both "[" and "^", the
    // bracket would win.
    explicit MarkedDoc(const char* pszMarked) {
        QString text = QString::fromUtf8(pszMarked);
        // Both are looked up before the markers are removed. The first marker has no other marker
        // in front of it, so its index in the marked text is also its position in the document,
        // where a paragraph break counts as one character just like "\n".
        const qsizetype nOpen = text.indexOf(u'[');
        const qsizetype nCaret = text.indexOf(u'^');
        text.remove(u'[').remove(u']').remove(u'^');
        doc.setPlainText(text);
        if (nOpen >= 0) {
            // The "]" is looked up in the untouched input and one is taken off for the "[" before
            // it. In "ab [cd] ef" it stands at 6, which gives 5, and the selection runs from 3 to
            // 5 over "cd".
            const qsizetype nClose = QString::fromUtf8(pszMarked).indexOf(u']') - 1;
            cursor.setPosition(static_cast<int>(nOpen));
            // The anchor stays at the start and the position goes to the end, so a marked
            // selection begins as one made forwards.
            cursor.setPosition(static_cast<int>(nClose), QTextCursor::KeepAnchor);
        } else if (nCaret >= 0) {
            cursor.setPosition(static_cast<int>(nCaret));
        }
    }

    // The reverse of the constructor. It shows where a selection starts and ends but not which end
    // is the anchor, so the tests say nothing about the direction of a selection.
    QString Render() const {
        QStringList paragraphs;
        // Read block by block because QTextDocument::toPlainText() turns non-breaking spaces into
        // plain ones, and the rows with U+00A0 could then no longer tell the two apart.
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
            paragraphs << block.text();
        QString text = paragraphs.join(u'\n');
        if (cursor.hasSelection()) {
            // The end goes in first. Inserting "[" first would move the text behind it by one and
            // put "]" a character too early.
            text.insert(cursor.selectionEnd(), u']');
            text.insert(cursor.selectionStart(), u'[');
        } else {
            text.insert(cursor.position(), u'^');
        }
        return text;
    }
};

// Gives gtest the std::string it wants from a name generator. Row names become part of the test
// names, so they must be unique within their table and use only letters, digits and underscores.
std::string Name(const char* psz) {
    return psz;
}

// ---- Find -------------------------------------------------------------------

struct FindCase {
    const char* pszName;
    const char* pszDoc;
    const char* pszWhat;
    // Empty braces in a row mean a plain search downwards that ignores case.
    Options options;
    const char* pszExpected;  // nullptr: not found, cursor unchanged
};

// gtest finds this when it prints the parameter of a failed test. Without it the row would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const FindCase& c) {
    return os << c.pszName;
}

class FindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindTest, SelectsMatchOrLeavesCursor) {
    const FindCase& c = GetParam();
    MarkedDoc marked(c.pszDoc);
    // Taken before the call, because Find works on this same cursor and a failed search has to
    // leave it exactly as it was.
    const QString before = marked.Render();

    const bool bFound = CTextFinder::Find(marked.cursor, QString::fromUtf8(c.pszWhat), c.options);

    EXPECT_EQ(bFound, c.pszExpected != nullptr);
    EXPECT_EQ(marked.Render(), c.pszExpected ? QString::fromUtf8(c.pszExpected) : before);
}

// Rows worth tracing: in "ba a a" the candidate at 1 to 4 is rejected for the "b" before it, and
// the match at 3 to 6 overlaps it, so the search must go on inside a rejected candidate and not
// behind it. Upwards a match has to end at or before the selection: "aaa[a]" gives 1 to 3, not 2
// to 4. From the caret in "ab a^b" the word around the caret is passed over for the first one.
const FindCase kFindCases[] = {
    {"IgnoringCaseFindsOtherCase", "^Hello hello", "HELLO", {}, "[Hello] hello"},
    {"MatchCaseSkipsOtherCase", "^Hello hello", "hello", Opt::MatchCase, "Hello [hello]"},
    {"MatchCaseOtherCaseOnly", "^Hello", "hello", Opt::MatchCase, nullptr},
    {"PartWordFindsInsideWord", "^concatenate", "cat", {}, "con[cat]enate"},
    {"WholeWordSkipsInsideWord", "^concatenate cat", "cat", Opt::WholeWord, "concatenate [cat]"},
    {"WholeWordInsideWordOnly", "^concatenate", "cat", Opt::WholeWord, nullptr},
    {"WholeWordAtStartOfText", "^cat catalog", "cat", Opt::WholeWord, "[cat] catalog"},
    {"WholeWordAtEndOfText", "catalog^ cat", "cat", Opt::WholeWord, "catalog [cat]"},
    {"WholeWordBesidePunctuation", "^x(cat), cat.", "cat", Opt::WholeWord, "x([cat]), cat."},
    {"WholeWordUnderscoreIsWordChar", "^cat_x x_cat cat", "cat", Opt::WholeWord,
     "cat_x x_cat [cat]"},
    {"WholeWordDigitIsWordChar", "^cat2 2cat cat", "cat", Opt::WholeWord, "cat2 2cat [cat]"},
    {"WholeWordAccentedLetterIsWordChar", "^écat caté cat", "cat", Opt::WholeWord,
     "écat caté [cat]"},
    {"WholeWordCombiningMarkIsWordChar", "^cat\u0301 cat", "cat", Opt::WholeWord,
     "cat\u0301 [cat]"},
    {"WholeWordStartsInsideRejectedCandidate", "^ba a a", "a a", Opt::WholeWord, "ba [a a]"},
    {"WholeWordAtParagraphEdges", "^xcat\ncat\ncatx", "cat", Opt::WholeWord, "xcat\n[cat]\ncatx"},
    {"WholeWordUpSkipsInsideWord", "cat concat^", "cat", Opt::WholeWord | Opt::Up, "[cat] concat"},
    {"ParagraphBreakIsNotSpace", "^one\ntwo", "one two", {}, nullptr},
    {"MatchAfterParagraphBreak", "^one\ntwo one two", "one two", {}, "one\ntwo [one two]"},
    {"NonBreakingSpaceMatchesSpace", "^a\u00A0b", "a b", {}, "[a\u00A0b]"},
    {"DownStartsAtCaret", "x^ab", "ab", {}, "x[ab]"},
    {"DownStartsAfterSelection", "ab ab [ab] ab ab", "ab", {}, "ab ab ab [ab] ab"},
    {"UpStartsBeforeSelection", "ab ab [ab] ab ab", "ab", Opt::Up, "ab [ab] ab ab ab"},
    {"UpMatchEndsBeforeSelection", "aaa[a]", "aa", Opt::Up, "a[aa]a"},
    {"UpFromCaretInsideWord", "ab a^b", "ab", Opt::Up, "[ab] ab"},
    {"DownIntoLaterParagraph", "^x\ny one", "one", {}, "x\ny [one]"},
    {"UpIntoEarlierParagraph", "one\ntwo ^", "one", Opt::Up, "[one]\ntwo "},
    {"NotFoundKeepsSelection", "ab [cd] ef", "zz", {}, nullptr},
    {"DownDoesNotWrap", "ab cd [ab]", "ab", {}, nullptr},
    {"UpDoesNotWrap", "[ab] cd ab", "ab", Opt::Up, nullptr},
    {"EmptyWhatFindsNothing", "^abc", "", {}, nullptr},
    {"LongerThanTextFindsNothing", "^ab", "abc", {}, nullptr},
};

// The prefix keeps the runs of one fixture apart, so a row name such as
// NonBreakingSpaceMatchesSpace may appear in both the plain and the regex table.
INSTANTIATE_TEST_SUITE_P(TextFinder, FindTest, ::testing::ValuesIn(kFindCases),
                         [](const auto& row) { return Name(row.param.pszName); });

// Short form for the rows below. It has the type Options, so it can stand alone or be joined with
// further options by "|".
constexpr Options R = Opt::RegularExpression;

const FindCase kRegexFindCases[] = {
    {"PlainTakesDotLiterally", "^abc a.c", "a.c", {}, "abc [a.c]"},
    {"DotIsAnyCharacter", "^xabc a.c", "a.c", R, "x[abc] a.c"},
    {"Digits", "^ab12cd345", "\\d+", R, "ab[12]cd345"},
    {"IgnoringCase", "^xABCx", "b.", R, "xA[BC]x"},
    {"MatchCase", "^xABc abc", "b.", R | Opt::MatchCase, "xABc a[bc]"},
    {"CaretIsStartOfALine", "^xab\nab", "^ab", R, "xab\n[ab]"},
    {"DollarIsEndOfALine", "^ab x\nab", "ab$", R, "ab x\n[ab]"},
    {"DollarBeforeTheNextLine", "^xab\nc", "b$", R, "xa[b]\nc"},
    {"NeverAcrossParagraphs", "^a\nb", "a\\sb", R, nullptr},
    {"LookBehindSeesTextBeforeTheCaret", "ab^c", "(?<=b)c", R, "ab[c]"},
    {"WholeWordSkipsInsideWord", "^xcat cat", "cat", R | Opt::WholeWord, "xcat [cat]"},
    // The word edges are part of the expression, so the longer alternative is tried.
    {"WholeWordTriesLongerAlternative", "^abc", "ab|abc", R | Opt::WholeWord, "[abc]"},
    {"PartWordTakesFirstAlternative", "^abc", "ab|abc", R, "[ab]c"},
    // An expression that cannot be wrapped is checked after matching instead.
    {"WholeWordWithLeadingVerb", "^xab ab", "(*UCP)ab", R | Opt::WholeWord, "xab [ab]"},
    {"UpFindsLastBeforeCaret", "ab12cd345^", "\\d+", R | Opt::Up, "ab12cd[345]"},
    {"UpIntoEarlierParagraph", "x1\nyy^", "\\d", R | Opt::Up, "x[1]\nyy"},
    // Up visits the matches a search from the line's start gives.
    {"UpTakesMatchesFromLineStart", "aaaaa^", "aa", R | Opt::Up, "aa[aa]a"},
    {"EmptyMatchAtCaretIsPassed", "^ab\ncd", "^", R, "ab\n^cd"},
    {"LongerMatchAtCaretIsTaken", "^aab", "a*", R, "[aa]b"},
    {"LazyEmptyAtCaretGivesWayToLonger", "^ab", "a??", R, "[a]b"},
    {"NonBreakingSpaceMatchesSpace", "^a\u00A0b", "a b", R, "[a\u00A0b]"},
    {"InvalidFindsNothing", "^a(b", "a(", R, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Regex, FindTest, ::testing::ValuesIn(kRegexFindCases),
                         [](const auto& row) { return Name(row.param.pszName); });

// ---- Find Next, repeated -----------------------------------------------------

struct WalkCase {
    const char* pszName;
    const char* pszDoc;
    const char* pszWhat;
    Options options;
    std::vector<const char*> steps;  // each successful Find; then one that fails
};

std::ostream& operator<<(std::ostream& os, const WalkCase& c) {
    return os << c.pszName;
}

// Repeats the search from wherever the last one left the cursor, which shows matches being
// skipped, visited twice or never left behind.
class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, VisitsEveryMatchThenReportsNotFound) {
    const WalkCase& c = GetParam();
    MarkedDoc marked(c.pszDoc);
    const QString what = QString::fromUtf8(c.pszWhat);

    for (const char* pszStep : c.steps) {
        // Stops at the first search that fails, since the steps after it would be compared with a
        // cursor that never moved on.
        ASSERT_TRUE(CTextFinder::Find(marked.cursor, what, c.options)) << pszStep;
        EXPECT_EQ(marked.Render(), QString::fromUtf8(pszStep));
    }
    // The search after the last match must fail without wrapping round, and must leave that match
    // selected.
    const QString last = marked.Render();
    EXPECT_FALSE(CTextFinder::Find(marked.cursor, what, c.options));
    EXPECT_EQ(marked.Render(), last);
}

// In "aaaaa" the two directions pair the letters differently: down takes 0 to 2 and 2 to 4, up
// takes 3 to 5 and 1 to 3. Either way one letter is left over, which is too short for a third
// match.
const WalkCase kWalkCases[] = {
    {"Down", "^ab xab\nab", "ab", {}, {"[ab] xab\nab", "ab x[ab]\nab", "ab xab\n[ab]"}},
    {"Up", "ab xab\nab^", "ab", Opt::Up, {"ab xab\n[ab]", "ab x[ab]\nab", "[ab] xab\nab"}},
    {"DownWholeWords",
     "^ab xab ab_ ab",
     "ab",
     Opt::WholeWord,
     {"[ab] xab ab_ ab", "ab xab ab_ [ab]"}},
    {"DownNeverOverlaps", "^aaaaa", "aa", {}, {"[aa]aaa", "aa[aa]a"}},
    {"UpNeverOverlaps", "aaaaa^", "aa", Opt::Up, {"aaa[aa]", "a[aa]aa"}},
};

INSTANTIATE_TEST_SUITE_P(TextFinder, WalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& row) { return Name(row.param.pszName); });

// Empty matches must not hold Find Next in place.
const WalkCase kRegexWalkCases[] = {
    {"LineEndsDown", "^ab\ncd", "$", R, {"ab^\ncd", "ab\ncd^"}},
    {"LineEndsUp", "ab\ncd^", "$", R | Opt::Up, {"ab^\ncd"}},
    {"StarDown", "^baac", "a*", R, {"b[aa]c", "baac^"}},
    {"StarUp", "baac^", "a*", R | Opt::Up, {"baa^c", "b[aa]c", "^baac"}},
    {"GroupsDown", "^k=1 k=22", "k=(\\d+)", R, {"[k=1] k=22", "k=1 [k=22]"}},
};

INSTANTIATE_TEST_SUITE_P(Regex, WalkTest, ::testing::ValuesIn(kRegexWalkCases),
                         [](const auto& row) { return Name(row.param.pszName); });

// ---- Replace -----------------------------------------------------------------

struct ReplaceCase {
    const char* pszName;
    const char* pszDoc;
    const char* pszWhat;
    const char* pszWith;
    Options options;
    const char* pszExpected;
    // What Replace returns: whether a next match was found, not whether text was replaced.
    // LastMatchReplacedThenNotFound changes the text and still expects false.
    bool bFoundNext;
};

std::ostream& operator<<(std::ostream& os, const ReplaceCase& c) {
    return os << c.pszName;
}

// Replace does two things in one call: it replaces the selection if that is a match, then searches
// on. With any other selection, or just a caret, it only searches.
class ReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTest, ReplacesOnlyAMatchingSelection) {
    const ReplaceCase& c = GetParam();
    MarkedDoc marked(c.pszDoc);

    const bool bFound = CTextFinder::Replace(marked.cursor, QString::fromUtf8(c.pszWhat),
                                             QString::fromUtf8(c.pszWith), c.options);

    EXPECT_EQ(bFound, c.bFoundNext);
    EXPECT_EQ(marked.Render(), QString::fromUtf8(c.pszExpected));
}

// The new text must not be searched again. Replacing "a" by "aa" in "[a] a" goes on to the second
// "a" behind the new text, and upwards "a b [a]" goes on to the first "a" rather than to one
// inside the new "aa".
const ReplaceCase kReplaceCases[] = {
    {"MatchingSelectionThenNext", "[cat] cat", "cat", "dog", {}, "dog [cat]", true},
    {"OtherCaseIgnoringCase", "[CAT] cat", "cat", "dog", {}, "dog [cat]", true},
    {"OtherCaseWithMatchCaseOnlyFinds", "[CAT] cat", "cat", "dog", Opt::MatchCase, "CAT [cat]",
     true},
    {"PartOfMatchSelectedOnlyFinds", "[ca]t cat", "cat", "dog", {}, "cat [cat]", true},
    {"CaretOnlyFinds", "^cat cat", "cat", "dog", {}, "[cat] cat", true},
    {"LastMatchReplacedThenNotFound", "cat [cat]", "cat", "dog", {}, "cat dog^", false},
    {"WithContainingWhatFindsAfterIt", "[a] a", "a", "aa", {}, "aa [a]", true},
    {"UpFindsBeforeTheNewText", "a b [a]", "a", "aa", Opt::Up, "[a] b aa", true},
    {"EmptyWhatChangesNothing", "[cat]", "", "dog", {}, "[cat]", false},
};

INSTANTIATE_TEST_SUITE_P(TextFinder, ReplaceTest, ::testing::ValuesIn(kReplaceCases),
                         [](const auto& row) { return Name(row.param.pszName); });

// The backslashes are doubled for C++, so "\\2-\\1" is \2-\1 and turns "ab-12" into "12-ab". The
// selection is judged within its line: in "a[b] b" the look-behind sees the "a" outside the
// selection, so "b" is replaced, while the second "b" follows a space and isn't found.
const ReplaceCase kRegexReplaceCases[] = {
    {"GroupsSwapped", "[ab-12] x", "(\\w+)-(\\d+)", "\\2-\\1", R, "12-ab^ x", false},
    {"WholeMatchAndGroup", "[cat] cat", "c(a)t", "<\\0|\\1>", R, "<cat|a> [cat]", true},
    {"DoubleBackslashIsOne", "[a] a", "a", "\\\\1", R, "\\1 [a]", true},
    {"DollarIsLiteral", "[a]", "(a)", "$1", R, "$1^", false},
    {"OtherEscapeKept", "[a]", "a", "\\q", R, "\\q^", false},
    {"TrailingBackslashKept", "[a]", "a", "x\\", R, "x\\^", false},
    {"MissingGroupIsEmpty", "[a]", "a", "<\\5>", R, "<>^", false},
    {"UnsetGroupIsEmpty", "[b]", "(a)?b", "<\\1>", R, "<>^", false},
    {"GroupKeepsCaseOfTheText", "[AB]", "a(b)", "\\1", R, "B^", false},
    {"PlainKeepsBackslashes", "[a]", "a", "\\1", {}, "\\1^", false},
    {"SelectionShorterThanMatchOnlyFinds", "[a]b ab", "ab", "x", R, "ab [ab]", true},
    {"SelectionSeenWithItsLine", "a[b] b", "(?<=a)b", "x", R, "ax^ b", false},
    // Empty matches: the one at the caret is replaced, and the search moves on.
    {"EmptyMatchAtCaret", "^ab\ncd", "^", "> ", R, "> ab\n^cd", true},
    {"EmptyWithEmptyMovesOn", "^ab\ncd", "^", "", R, "ab\n^cd", true},
    {"InvalidChangesNothing", "[a(]", "a(", "x", R, "[a(]", false},
};

INSTANTIATE_TEST_SUITE_P(Regex, ReplaceTest, ::testing::ValuesIn(kRegexReplaceCases),
                         [](const auto& row) { return Name(row.param.pszName); });

TEST(TextFinderReplace, NewTextKeepsTheFormatOfTheReplaced) {
    QTextDocument doc;
    QTextCursor cursor(&doc);
    QTextCharFormat red;
    red.setForeground(QColor(128, 0, 0));
    cursor.insertText(QStringLiteral("plain "));
    cursor.insertText(QStringLiteral("cat"), red);
    // "plain " is six characters long, so 6 to 9 selects exactly the red word.
    cursor.setPosition(6);
    cursor.setPosition(9, QTextCursor::KeepAnchor);

    CTextFinder::Replace(cursor, QStringLiteral("cat"), QStringLiteral("dog"), {});

    QTextCursor probe(&doc);
    // Position 8 reads the "o" in the middle of the new word. Position 6 would read the plain
    // space before it.
    probe.setPosition(8);  // the format of the character before the position
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("plain dog"));
    EXPECT_EQ(probe.charFormat().foreground().color(), QColor(128, 0, 0));
}

// ---- Replace All ---------------------------------------------------------------

struct ReplaceAllCase {
    const char* pszName;
    const char* pszText;
    const char* pszWhat;
    const char* pszWith;
    Options options;
    const char* pszExpected;
    int nCount;
};

std::ostream& operator<<(std::ostream& os, const ReplaceAllCase& c) {
    return os << c.pszName;
}

// Works on a whole document, so there is no cursor to mark or check. The text is compared through
// toPlainText(), which can't show a non-breaking space; that case has its own test further down.
class ReplaceAllTest : public ::testing::TestWithParam<ReplaceAllCase> {};

TEST_P(ReplaceAllTest, ReplacesEveryMatchAndCounts) {
    const ReplaceAllCase& c = GetParam();
    QTextDocument doc;
    doc.setPlainText(QString::fromUtf8(c.pszText));

    const int nCount = CTextFinder::ReplaceAll(&doc, QString::fromUtf8(c.pszWhat),
                                               QString::fromUtf8(c.pszWith), c.options);

    EXPECT_EQ(nCount, c.nCount);
    EXPECT_EQ(doc.toPlainText(), QString::fromUtf8(c.pszExpected));
}

// Matches are taken from the front without overlap: "aaaaa" holds "aa" twice and keeps its last
// letter, giving "bba". Replacing "," by "\n," puts a new comma into a new paragraph, and the
// count of 2 shows that it isn't matched again.
const ReplaceAllCase kReplaceAllCases[] = {
    {"Every", "a b a b a", "a", "x", {}, "x b x b x", 3},
    {"WithContainingWhat", "a a", "a", "aa", {}, "aa aa", 2},
    {"NonOverlapping", "aaaaa", "aa", "b", {}, "bba", 2},
    {"MatchCase", "A a", "a", "b", Opt::MatchCase, "A b", 1},
    {"IgnoringCase", "A a", "a", "b", {}, "b b", 2},
    {"WholeWords", "cat concat cat_ cat.", "cat", "dog", Opt::WholeWord, "dog concat cat_ dog.", 2},
    {"EveryParagraph", "a\nba\na", "a", "x", {}, "x\nbx\nx", 3},
    {"DirectionIgnored", "a a", "a", "x", Opt::Up, "x x", 2},
    {"WithEmptyDeletes", "a-b-c", "-", "", {}, "abc", 2},
    {"WithLineBreakSplitsParagraphs", "a,b\nc,d", ",", "\n", {}, "a\nb\nc\nd", 2},
    {"WithLineBreakBeforeWhat", "a,b\nc,d", ",", "\n,", {}, "a\n,b\nc\n,d", 2},
    {"NoMatch", "abc", "x", "y", {}, "abc", 0},
    {"EmptyWhat", "abc", "", "y", {}, "abc", 0},
};

INSTANTIATE_TEST_SUITE_P(TextFinder, ReplaceAllTest, ::testing::ValuesIn(kReplaceAllCases),
                         [](const auto& row) { return Name(row.param.pszName); });

// "a*" in "baac" is replaced at 0, at 1 to 3, at 3 and at 4, which gives "XbXXcX" and a count of
// 4. The empty match at 3 counts here, although Find Next passes it. "^" also matches in an empty
// paragraph, hence four replacements for "a\nb\n\nc".
const ReplaceAllCase kRegexReplaceAllCases[] = {
    {"Groups", "k1=v1 k2=v2", "(\\w+)=(\\w+)", "\\2:\\1", R, "v1:k1 v2:k2", 2},
    {"PlainTakesGroupsLiterally", "a=b", "(a)=b", "\\1", {}, "a=b", 0},
    {"CaretEveryLine", "a\nb\n\nc", "^", "> ", R, "> a\n> b\n> \n> c", 4},
    {"DollarEveryLine", "a\nb", "$", ";", R, "a;\nb;", 2},
    // Each empty match once, the one after a longer match included.
    {"StarEmptyMatchesOnce", "baac", "a*", "X", R, "XbXXcX", 4},
    {"TrailingSpaces", "a  \nb \nc", " +$", "", R, "a\nb\nc", 2},
    {"IgnoringCase", "Ab ab", "a(b)", "[\\1]", R, "[b] [b]", 2},
    {"MatchCase", "Ab ab", "a(b)", "[\\1]", R | Opt::MatchCase, "Ab [b]", 1},
    {"WholeWords", "cat concat cats", "cats?", "dog", R | Opt::WholeWord, "dog concat dog", 2},
    {"LineBreakEscape", "a,b", ",", "\\n", R, "a\nb", 1},
    {"TabEscape", "a,b", ",", "\\t", R, "a\tb", 1},
    {"Invalid", "a(b", "(", "x", R, "a(b", 0},
};

INSTANTIATE_TEST_SUITE_P(Regex, ReplaceAllTest, ::testing::ValuesIn(kRegexReplaceAllCases),
                         [](const auto& row) { return Name(row.param.pszName); });

// ---- Expressions that are not valid ---------------------------------------------

struct PatternErrorCase {
    const char* pszName;
    const char* pszWhat;
    Options options;
    const char* pszError;  // "" for none
};

std::ostream& operator<<(std::ostream& os, const PatternErrorCase& c) {
    return os << c.pszName;
}

class PatternErrorTest : public ::testing::TestWithParam<PatternErrorCase> {};

TEST_P(PatternErrorTest, SaysWhatAndWhere) {
    const PatternErrorCase& c = GetParam();
    EXPECT_EQ(CTextFinder::PatternError(QString::fromUtf8(c.pszWhat), c.options),
              QString::fromUtf8(c.pszError));
}

// Positions count from 0 in the typed text: in "a(bc" the error is at 4, the end of the text, and
// in "x|*" at 2, the star. The wording is that of PCRE2, so an engine that words its errors
// differently fails these rows. An open \Q quotes everything up to the end, so the "(" after it is
// literal, and a word edge added behind it must not make the expression invalid.
const PatternErrorCase kPatternErrorCases[] = {
    {"UnclosedGroup", "a(bc", R,
     "The regular expression is not valid: missing closing parenthesis at position 4."},
    {"UnclosedClass", "[ab", R,
     "The regular expression is not valid: missing terminating ] for character class at "
     "position 3."},
    {"NothingToRepeat", "x|*", R,
     "The regular expression is not valid: quantifier does not follow a repeatable item at "
     "position 2."},
    // The word edges added around it are not what the user typed.
    {"PositionInTheTypedText", "a)", R | Opt::WholeWord,
     "The regular expression is not valid: unmatched closing parenthesis at position 1."},
    {"PlainTextIsNeverAnExpression", "a(", {}, ""},
    {"Valid", "a(b)", R | Opt::WholeWord, ""},
    {"LeftOpenQuoteIsValid", "\\Qa(", R | Opt::WholeWord, ""},
};

INSTANTIATE_TEST_SUITE_P(Regex, PatternErrorTest, ::testing::ValuesIn(kPatternErrorCases),
                         [](const auto& row) { return Name(row.param.pszName); });

TEST(TextFinderRegex, InvalidExpressionLeavesDocumentAndUndoAlone) {
    QTextDocument doc;
    // setPlainText() clears the undo history, so an undo step seen at the end can only come from
    // the calls under test.
    doc.setPlainText(QStringLiteral("a(b"));
    QTextCursor cursor(&doc);
    // Selects "a(", the very text of the invalid expression, so a fallback to a plain comparison
    // would replace it and be noticed.
    cursor.setPosition(0);
    cursor.setPosition(2, QTextCursor::KeepAnchor);

    EXPECT_EQ(CTextFinder::ReplaceAll(&doc, QStringLiteral("("), QStringLiteral("x"), R), 0);
    EXPECT_FALSE(CTextFinder::Replace(cursor, QStringLiteral("a("), QStringLiteral("x"), R));

    EXPECT_EQ(doc.toPlainText(), QStringLiteral("a(b"));
    EXPECT_FALSE(doc.isUndoAvailable());
    EXPECT_EQ(cursor.selectedText(), QStringLiteral("a("));
}

// A typed space finds a non-breaking one, but a group gives the text as it is.
TEST(TextFinderRegex, GroupTakesTheTextNotTheSpaceItMatched) {
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("a\u00A0b"));

    ASSERT_EQ(CTextFinder::ReplaceAll(&doc, QStringLiteral("a( )b"), QStringLiteral("<\\1>"), R),
              1);

    // toPlainText() would turn the non-breaking space into a plain one and hide the difference
    // this test is about, so the block's own text is read.
    EXPECT_EQ(doc.begin().text(), QStringLiteral("<\u00A0>"));
}

TEST(TextFinderRegex, ReplaceAllIsOneUndoStep) {
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("a\nb"));

    // Two insertions in two paragraphs. A single undo has to take back both and leave nothing more
    // to undo.
    ASSERT_EQ(CTextFinder::ReplaceAll(&doc, QStringLiteral("^"), QStringLiteral("> "), R), 2);
    doc.undo();

    EXPECT_EQ(doc.toPlainText(), QStringLiteral("a\nb"));
    EXPECT_FALSE(doc.isUndoAvailable());
}

TEST(TextFinderReplaceAll, OneUndoRestoresTheText) {
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("a b a\na"));
    // The "z" goes in at position 0, right beside the first "a" that will be replaced, so an undo
    // that joined the two edits would remove it as well.
    QTextCursor(&doc).insertText(QStringLiteral("z"));  // an earlier edit, kept by the undo

    // Must hold before the undo: if nothing had been replaced, undo() would take back the "z"
    // instead.
    ASSERT_EQ(CTextFinder::ReplaceAll(&doc, QStringLiteral("a"), QStringLiteral("aa"), {}), 3);
    doc.undo();

    EXPECT_EQ(doc.toPlainText(), QStringLiteral("za b a\na"));
}

TEST(TextFinderReplaceAll, NoMatchAddsNoUndoStep) {
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("abc"));

    ASSERT_EQ(CTextFinder::ReplaceAll(&doc, QStringLiteral("x"), QStringLiteral("y"), {}), 0);

    EXPECT_FALSE(doc.isUndoAvailable());
}

// ---- Large text ----------------------------------------------------------------

// A whole word behind millions of partial matches in one paragraph, from either
// side: each rejected candidate must cost constant work, or this never finishes.
TEST(TextFinderLarge, WholeWordBehindManyPartialMatches) {
    const int nRun = 4'000'000;
    const QString run(nRun, u'a');
    QTextDocument doc;
    // The lone "a" stands behind the first run and one space, at nRun + 1. Every "a" in the runs
    // is a candidate that fails as a whole word, four million of them on each side.
    doc.setPlainText(run + QStringLiteral(" a ") + run);
    QTextCursor cursor(&doc);

    ASSERT_TRUE(CTextFinder::Find(cursor, QStringLiteral("a"), Opt::WholeWord));
    EXPECT_EQ(cursor.selectionStart(), nRun + 1);

    // Drops the selection and puts the caret behind the second run, so the search upwards has to
    // reject that whole run before it reaches the same word.
    cursor.movePosition(QTextCursor::End);
    ASSERT_TRUE(CTextFinder::Find(cursor, QStringLiteral("a"), Opt::WholeWord | Opt::Up));
    EXPECT_EQ(cursor.selectionStart(), nRun + 1);
}

}  // namespace
