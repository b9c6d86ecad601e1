// The line pattern: typed text and expressions against single lines' bytes,
// with Find's case and whole-word choices, lines that are not sound UTF-8,
// expressions that give up, and the literal every match must contain.
#include <gtest/gtest.h>

#include <string>

#include "LinePattern.h"

namespace tellarc::history {
namespace {

struct MatchCase {
    const char* pszName;
    const char* pszWhat;  // UTF-8
    SearchOptions options;
    std::string line;
    bool bMatches;
    // Places and lengths count bytes of the line, not characters. Left at -1 in a row that
    // matches, the place would not be checked.
    qsizetype nStart = -1;  // where Find puts the first match, when it matches
    qsizetype nLength = -1;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.pszName;
}

// The three flags stand, in order, for expression, match case and whole word. They are set by
// position, so a change in the order of the fields of SearchOptions would silently change what the
// rows ask for.
constexpr SearchOptions kText{};
constexpr SearchOptions kTextCase{false, true, false};
constexpr SearchOptions kTextWord{false, false, true};
constexpr SearchOptions kExpr{true, false, false};
constexpr SearchOptions kExprCase{true, true, false};
constexpr SearchOptions kExprWord{true, false, true};

class PatternMatch : public ::testing::TestWithParam<MatchCase> {};

// Runs one row through the three ways of asking: Matches for yes or no, Find for the place, and
// FindCandidate for the quick skip. They must agree, since a line that one of them accepts and
// another drops would be lost from a search or shown without its match.
TEST_P(PatternMatch, MatchesAndFindsWhere) {
    const MatchCase& c = GetParam();
    const CLinePattern pattern(QString::fromUtf8(c.pszWhat), c.options);
    // An invalid pattern matches nothing, so without this check the rows that expect no match
    // would pass for the wrong reason.
    ASSERT_TRUE(pattern.IsValid()) << pattern.ErrorText().toStdString();
    CLinePattern::CMatcher matcher(pattern);
    EXPECT_EQ(matcher.Matches(c.line), c.bMatches);
    // A line the engine gave up on also counts as not matching, so this tells a true miss from an
    // abandoned try.
    EXPECT_FALSE(matcher.GaveUp());
    qsizetype nStart = -1;
    qsizetype nLength = -1;
    EXPECT_EQ(matcher.Find(c.line, 0, nStart, nLength), c.bMatches);
    // When there is no match the row has no place to compare, and nothing is asked here about what
    // Find leaves in the two variables.
    if (c.bMatches && c.nStart >= 0) {
        EXPECT_EQ(nStart, c.nStart);
        EXPECT_EQ(nLength, c.nLength);
    }
    // The prefilter never hides a matching line.
    if (c.bMatches) {
        // The candidate is a hint, not the match's start: a place from 0 up to the line's end will
        // do, the end itself included. Only -1 would be wrong here, as it tells the caller to skip
        // the text.
        const qsizetype nCandidate = pattern.FindCandidate(c.line, 0);
        EXPECT_GE(nCandidate, 0);
        EXPECT_LE(nCandidate, static_cast<qsizetype>(c.line.size()));
    }
}

// Places can be counted by hand: "ERROR " is 6 bytes and "request " 8, so timeout starts at 14. A
// match may be longer in bytes than the typed text: the Kelvin sign takes three bytes, so "ok"
// matches four. '@' and '`' differ by the same bit as 'A' and 'a', yet must not fold together.
// With whole words, "ab|abc" on "abc" must go on to the longer branch, because "ab" ends inside a
// word. (*UCP) counts only at the very start of an expression, so what is added for whole words
// must come after it.
const MatchCase kMatchCases[] = {
    // Typed text.
    {"TextFound", "timeout", kText, "ERROR request timeout 12ms", true, 14, 7},
    {"TextAbsent", "timeout", kText, "INFO request done", false},
    {"TextCaselessAscii", "TimeOut", kText, "ERROR TIMEOUT", true, 6, 7},
    {"TextMatchCaseRefuses", "TimeOut", kTextCase, "ERROR TIMEOUT", false},
    {"TextMatchCaseAccepts", "TIMEOUT", kTextCase, "ERROR TIMEOUT", true, 6, 7},
    {"TextIsNotAnExpression", "a.c", kText, "abc", false},
    {"TextDotFound", "a.c", kText, "x a.c", true, 2, 3},
    {"TextAtEnd", "end", kText, "the end", true, 4, 3},
    {"TextLongerThanLine", "longer text", kText, "short", false},
    {"TextOverSixteenBytes", "needle", kText, std::string(40, 'x') + "needle" + std::string(3, 'y'),
     true, 40, 6},
    {"TextNearMissesOnly", "needle", kText, std::string(50, ' ') + "neexle needlx nee", false},
    {"TextFoldsPunctuationNot", "a@b", kText, "A`B", false},
    // Whole words.
    {"WordAlone", "err", kTextWord, "an err here", true, 3, 3},
    {"WordInsideRefused", "err", kTextWord, "an error here", false},
    {"WordSecondPlace", "a", kTextWord, "ba a a", true, 3, 1},
    {"WordUnderscoreJoins", "id", kTextWord, "user_id=4", false},
    {"WordPunctuationSeparates", "id", kTextWord, "user.id=4", true, 5, 2},
    {"WordNonAsciiLetterJoins", "ber", kTextWord,
     "\xc3\xbc"
     "ber",
     false},
    {"WordNonAsciiSpaceSeparates", "ber", kTextWord,
     "\xc2\xa0"
     "ber",
     true, 2, 3},
    {"WordBadByteSeparates", "ber", kTextWord,
     "\xff"
     "ber\xfe",
     true, 1, 3},
    // Case outside ASCII: Unicode case folding.
    {"NonAsciiCaseless",
     "\xc3\x9c"
     "BER",
     kText,
     "so \xc3\xbc"
     "ber alles",
     true, 3, 5},
    {"NonAsciiMatchCaseRefuses",
     "\xc3\x9c"
     "BER",
     kTextCase,
     "so \xc3\xbc"
     "ber alles",
     false},
    {"NonAsciiMatchCaseAccepts",
     "\xc3\xbc"
     "ber",
     kTextCase,
     "so \xc3\xbc"
     "ber",
     true, 3, 5},
    {"GreekCaseless", "\xce\xa3\xce\x99\xce\x93\xce\x9c\xce\x91", kText,
     "x \xcf\x83\xce\xb9\xce\xb3\xce\xbc\xce\xb1", true, 2, 10},
    {"KelvinSignIsK", "ok", kText, "O\xe2\x84\xaa", true, 0, 4},
    {"LongSIsS", "is", kText, "xI\xc5\xbf", true, 1, 3},
    {"KelvinSignMatchCaseIsNotK", "ok", kTextCase, "o\xe2\x84\xaa", false},
    {"NonAsciiTextOnBadLine", "\xc3\xa9t\xc3\xa9", kText, "\xff\xfe \xc3\x89T\xc3\x89 \xc0", true,
     3, 5},
    // Lines that are not UTF-8: never refused, matched where they can be.
    {"BadBytesAroundText", "timeout", kText, "\xff\xfe timeout \xc3", true, 3, 7},
    {"BadBytesAroundExpr", "time(out)?", kExpr, "\x80\xbf\xc0 TIMEOUT \xed\xa0\x80", true, 4, 7},
    {"BadBytesOnlyExpr", "\\d+", kExpr, "\xff\xff\xff", false},
    {"ExprOverlongNul", ".", kExpr, "\xc0\x80", false},
    {"ExprDotAfterBadByte", "a.b", kExpr,
     "a\xffz a\xc3\xa9"
     "b",
     true, 4, 4},
    // Expressions.
    {"ExprTimeout", "ERROR.*timeout [0-9]+ms", kExpr, "12:00 ERROR db timeout 123ms", true, 6, 22},
    {"ExprTimeoutNoDigits", "ERROR.*timeout [0-9]+ms", kExpr, "12:00 ERROR db timeout ms", false},
    {"ExprCaseless", "error.*TIMEOUT", kExpr, "ERROR x timeout", true, 0, 15},
    {"ExprMatchCase", "error", kExprCase, "ERROR", false},
    {"ExprAlternationTop", "foo|bar", kExpr, "a bar", true, 2, 3},
    {"ExprAlternationGroup", "x(foo|bar)y", kExpr, "xbary", true, 0, 5},
    {"ExprOptionalLiteral", "colou?r", kExpr, "color", true, 0, 5},
    {"ExprStarLiteral", "ab*c", kExpr, "ac", true, 0, 2},
    {"ExprCountedLiteral", "ab{0,2}c", kExpr, "ac", true, 0, 2},
    {"ExprEscapedDot", "1\\.5", kExpr, "v1.5", true, 1, 3},
    {"ExprEscapedDotRefuses", "1\\.5", kExpr, "v125", false},
    {"ExprClassWithBracket", "[]a]x", kExpr, "]x", true, 0, 2},
    {"ExprQuoted", "\\Qa|b\\E", kExpr, "xa|b", true, 1, 3},
    {"ExprInlineCaseless", "(?i)abc", kExprCase, "ABC", true, 0, 3},
    {"ExprInlineCaseSensitive", "(?-i)abc", kExpr, "ABC", false},
    {"ExprAccept", "ab(*ACCEPT)cd", kExpr, "xab", true, 1, 2},
    {"ExprUnicodeWord", "^\\w+$", kExpr, "\xc3\xa9t\xc3\xa9", true, 0, 5},
    {"ExprUnicodeCaseless", "\xc3\x89T\xc3\x89", kExpr, "l'\xc3\xa9t\xc3\xa9", true, 2, 5},
    {"ExprLookbehind", "(?<=id=)\\d+", kExpr, "id=42", true, 3, 2},
    {"ExprBackReference", "(\\w)\\1", kExpr, "abba", true, 1, 2},
    {"ExprEmptyMatch", "x*", kExpr, "abc", true, 0, 0},
    // Whole words for expressions, checked by the engine.
    {"ExprWordShorterAlternative", "ab|abc", kExprWord, "abc", true, 0, 3},
    {"ExprWordRefused", "err", kExprWord, "error", false},
    {"ExprWordFound", "e\\w+r", kExprWord, "an error", true, 3, 5},
    {"ExprWordVerbFirst", "(*UCP)err", kExprWord, "errs err", true, 5, 3},
};

INSTANTIATE_TEST_SUITE_P(Lines, PatternMatch, ::testing::ValuesIn(kMatchCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

// In "ab xAB ab" the matches start at 0, 4 and 7. Finding the next one means calling Find again
// from a later place.
TEST(PatternFind, FindsEachMatchFromAPlace) {
    const CLinePattern pattern(QStringLiteral("ab"), kText);
    CLinePattern::CMatcher matcher(pattern);
    const std::string line = "ab xAB ab";
    qsizetype nStart = -1;
    qsizetype nLength = -1;
    // From 1 the match at 0 is already behind, so the caseless "AB" at 4 is next.
    ASSERT_TRUE(matcher.Find(line, 1, nStart, nLength));
    EXPECT_EQ(nStart, 4);
    ASSERT_TRUE(matcher.Find(line, 5, nStart, nLength));
    EXPECT_EQ(nStart, 7);
    // Place 8 is the last "b", with no room for a match.
    EXPECT_FALSE(matcher.Find(line, 8, nStart, nLength));
    // A place beyond the line's nine bytes is allowed and simply finds nothing.
    EXPECT_FALSE(matcher.Find(line, 100, nStart, nLength));
}

TEST(PatternFind, NeverStartsInsideACharacter) {
    const CLinePattern pattern(QStringLiteral("."), kExpr);
    CLinePattern::CMatcher matcher(pattern);
    // The first character takes bytes 0 and 1, and "x" is byte 2.
    const std::string line = "\xc3\xa9x";
    qsizetype nStart = -1;
    qsizetype nLength = -1;
    // Place 1 lies in the middle of the first character. The search moves on to the next whole one
    // instead of matching half a character, so the result is 2 with length 1.
    ASSERT_TRUE(matcher.Find(line, 1, nStart, nLength));
    EXPECT_EQ(nStart, 2);
    EXPECT_EQ(nLength, 1);
}

struct InvalidCase {
    const char* pszName;
    const char* pszWhat;
    SearchOptions options;
    // Empty input is invalid but has no error to show: nothing was typed yet, so there is no
    // mistake to explain.
    bool bHasError;
};

void PrintTo(const InvalidCase& c, std::ostream* os) {
    *os << c.pszName;
}

class PatternInvalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(PatternInvalid, IsRefusedWithAReason) {
    const InvalidCase& c = GetParam();
    const CLinePattern pattern(QString::fromUtf8(c.pszWhat), c.options);
    EXPECT_FALSE(pattern.IsValid());
    // Compares both ways, so an unexpected reason for an empty pattern fails just as a missing
    // reason for a broken one does.
    EXPECT_EQ(!pattern.ErrorText().isEmpty(), c.bHasError) << pattern.ErrorText().toStdString();
    // A matcher may be made from an invalid pattern; it then matches no line, so callers don't
    // have to check first to avoid a failure.
    CLinePattern::CMatcher matcher(pattern);
    EXPECT_FALSE(matcher.Matches("anything"));
}

const InvalidCase kInvalidCases[] = {
    {"EmptyText", "", kText, false},          {"EmptyExpression", "", kExpr, false},
    {"UnclosedGroup", "(abc", kExpr, true},   {"UnclosedClass", "[abc", kExpr, true},
    {"NothingToRepeat", "*abc", kExpr, true},
};

INSTANTIATE_TEST_SUITE_P(Patterns, PatternInvalid, ::testing::ValuesIn(kInvalidCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

TEST(PatternInvalid, ReasonSaysWhereInCharacters) {
    // The two accented letters take two bytes each, so the end of the pattern is at byte 5 but at
    // character 3. The reason must give the character count, which is what a user can count in the
    // typed text.
    const CLinePattern pattern(QStringLiteral("\u00e9\u00e9("), kExpr);
    EXPECT_TRUE(pattern.ErrorText().contains(QStringLiteral("position 3")))
        << pattern.ErrorText().toStdString();
}

TEST(PatternGiveUp, TooComplexLineCountsAsNotMatchingAndSaysSo) {
    // The nested repeats can split a run of letters in a huge number of ways, roughly doubling
    // with each letter. As long as the run reaches the line's end, the first try succeeds.
    const CLinePattern pattern(QStringLiteral("(a+)+$"), kExpr);
    ASSERT_TRUE(pattern.IsValid());
    CLinePattern::CMatcher matcher(pattern);
    // The "!" after the 40 letters makes each split fail at "$", so the engine has to try them
    // until it reaches its limit.
    const std::string line = std::string(40, 'a') + "!";
    EXPECT_FALSE(matcher.Matches(line));
    // False from Matches alone could mean an ordinary miss; this flag is what tells the two apart.
    EXPECT_TRUE(matcher.GaveUp());
    // The next line is matched afresh.
    EXPECT_TRUE(matcher.Matches("aaa"));
    // The flag speaks of the latest line only, so a caller who wants to know about a whole run
    // must note it after each line.
    EXPECT_FALSE(matcher.GaveUp());
}

// The literal a match must hold: found in a stretch of many lines, and
// never claimed where a match could do without it.
struct PrefilterCase {
    const char* pszName;
    const char* pszWhat;
    SearchOptions options;
    // Whether a literal could be worked out. False is right where some match can do without one:
    // "abc|xyz" has no piece common to both branches.
    bool bHasPrefilter;
    // A text in which the literal (when there is one) is absent although
    // the pattern matches there: must never be; so each row gives one that
    // matches, which FindCandidate must not skip.
    std::string matching;
};

void PrintTo(const PrefilterCase& c, std::ostream* os) {
    *os << c.pszName;
}

class PatternPrefilter : public ::testing::TestWithParam<PrefilterCase> {};

TEST_P(PatternPrefilter, KeepsEveryMatchingText) {
    const PrefilterCase& c = GetParam();
    // The literal is worked out from the pattern alone, before a text is seen, so it has to hold
    // for whatever the pattern can match.
    const CLinePattern pattern(QString::fromUtf8(c.pszWhat), c.options);
    ASSERT_TRUE(pattern.IsValid()) << pattern.ErrorText().toStdString();
    // Checked in both directions: a literal claimed without ground would hide matches, while one
    // no longer found would leave the results right and only make searching slower.
    EXPECT_EQ(pattern.HasPrefilter(), c.bHasPrefilter);
    CLinePattern::CMatcher matcher(pattern);
    // The row's text must truly match, or the check on the candidate after it would prove nothing.
    ASSERT_TRUE(matcher.Matches(c.matching));
    EXPECT_GE(pattern.FindCandidate(c.matching, 0), 0);
    // Far from the start too, where sixteen places are compared at once.
    const std::string padded = std::string(37, '\n') + c.matching;
    const qsizetype nAt = pattern.FindCandidate(padded, 0);
    EXPECT_GE(nAt, 0);
}

// Caseless k and s have partners outside ASCII, the Kelvin sign and the long s. So "ks" can match
// without either ASCII letter and gets no literal, while "ok" still has its "o". For the same
// reason "kb|kc" has none although both branches start alike, but "abc|axyz" with match case can
// rely on "a", and "\d+mb|mb" on its end. Optional parts can't be claimed either: "abcd?" also
// matches "abc", and after (*ACCEPT) the "zzz" need not be there.
const PrefilterCase kPrefilterCases[] = {
    {"Text", "timeout", kText, true, "TimeOut"},
    {"TextWithK", "ok", kText, true, "O\xe2\x84\xaa"},
    {"TextOnlyKS", "ks", kText, false, "\xe2\x84\xaa\xc5\xbf"},
    {"TextNonAscii", "gr\xc3\xbc\xc3\x9f", kText, true, "GR\xc3\x9c\xc3\x9f"},
    {"TextMatchCase", "K", kTextCase, true, "K"},
    {"ExprRun", "ERROR.*timeout [0-9]+ms", kExprCase, true, "ERROR x timeout 5ms"},
    {"ExprCaselessRunWithoutKS", "ERROR.*TIMEOUT", kExpr, true, "error \xe2\x84\xaa timeout"},
    {"ExprTopAlternation", "abc|xyz", kExpr, false, "xyz"},
    {"ExprTopAlternationSameFirst", "abc|axyz", kExprCase, true, "axyz"},
    {"ExprTopAlternationSameLast", "\\d+mb|mb", kExprCase, true, "12mb"},
    {"ExprFirstUnitKelvin", "kb|kc", kExpr, false,
     "\xe2\x84\xaa"
     "C"},
    {"ExprAlternationInGroup", "abc(d|e)", kExpr, true, "abce"},
    {"ExprOptional", "abcd?", kExpr, true, "abc"},
    {"ExprPlus", "ab+c", kExpr, true, "abbbc"},
    {"ExprInlineOption", "(?i)abc", kExprCase, true, "ABC"},
    {"ExprQuote", "\\Qa.b\\E|zz", kExpr, false, "zz"},
    {"ExprHexEscape", "\\x{41}{2}b", kExprCase, true, "AAb"},
    {"ExprBackReference", "(a)\\1bc", kExpr, true, "aabc"},
    {"ExprAccept", "xy(*ACCEPT)zzz", kExpr, true, "xy"},
    {"ExprComment", "ab(?#x|y)cd", kExpr, true, "abcd"},
    {"ExprCountedQuantifier", "abc{2}", kExpr, true, "abcc"},
    {"ExprNonAsciiMatchCase", "\xc3\xa9t\xc3\xa9", kExprCase, true, "l'\xc3\xa9t\xc3\xa9"},
    {"ExprNonAsciiCaseless", "\xc3\xa9t\xc3\xa9", kExpr, true, "L'\xc3\x89T\xc3\x89"},
    {"ExprWholeWord", "timeout", kExprWord, true, "a timeout"},
};

INSTANTIATE_TEST_SUITE_P(Literals, PatternPrefilter, ::testing::ValuesIn(kPrefilterCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

// Searches a block of many lines in one call, as a search over a file would, and expects the lines
// without the literal to be passed over together.
TEST(PatternPrefilter, SkipsStretchesWithoutTheLiteral) {
    const CLinePattern pattern(QStringLiteral("ERROR.*timeout [0-9]+ms"), kExprCase);
    ASSERT_TRUE(pattern.HasPrefilter());
    std::string block;
    // These lines hold digits and "ms" like a match does, but not "timeout ", so a shorter or
    // badly chosen literal would stop in them.
    for (int i = 0; i < 100; ++i) block += "INFO request " + std::to_string(i) + " served in 3ms\n";
    // "ERROR db " is nine bytes, so the literal starts nine bytes after the INFO lines.
    const size_t nHit = block.size() + 9;
    block += "ERROR db timeout 12ms\nINFO done\n";
    // The literal is "timeout ", the longest plain run: found where it is.
    EXPECT_EQ(pattern.FindCandidate(block, 0), static_cast<qsizetype>(nHit));
    // One byte past the literal's start there is no further one, and -1 says the rest of the block
    // can be skipped.
    EXPECT_EQ(pattern.FindCandidate(block, static_cast<qsizetype>(nHit + 1)), -1);
    // A start beyond the end of the text gives -1 too, without reading there.
    EXPECT_EQ(pattern.FindCandidate(block, static_cast<qsizetype>(block.size() + 1)), -1);
}

}  // namespace
}  // namespace tellarc::history
