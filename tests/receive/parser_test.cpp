// The one route from received bytes to pieces: the byte-level rules (NUL
// bytes, characters and line breaks split across reads) and what a fresh
// start forgets and keeps. Terminal sequences have their own tables in
// terminal_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReceivedTextParser.h"
#include "render.h"

namespace tellarc {
namespace {

using namespace std::string_literals;
using testing::ParseToText;

struct ByteCase {
    const char* pszName;
    std::vector<std::string> reads;
    std::vector<std::string> expected;  // what each read shows, rendered
};

void PrintTo(const ByteCase& row, std::ostream* os) {
    *os << row.pszName;
}

class ByteRules : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ByteRules, PiecesPerRead) {
    CReceivedTextParser parser;
    const ByteCase& c = GetParam();
    ASSERT_EQ(c.reads.size(), c.expected.size());
    for (size_t i = 0; i < c.reads.size(); ++i)
        EXPECT_EQ(ParseToText(parser, c.reads[i]), c.expected[i]) << "read " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Receive, ByteRules,
    ::testing::Values(ByteCase{"Plain", {"abc"}, {"abc"}}, ByteCase{"Empty", {""s}, {""}},
                      ByteCase{"NulBytesAreLeftOut", {"ab\0cd"s}, {"abcd"}},
                      ByteCase{"OnlyNulBytesMakeNoText", {"\0\0\0"s, "x"}, {"", "x"}},
                      ByteCase{"CharacterSplitAcrossReads", {"a\xc3", "\xa9z"}, {"a", "\xc3\xa9z"}},
                      ByteCase{"FourByteCharacterInThreeReads",
                               {"\xf0\x9f", "\x98", "\x80!"},
                               {"", "", "\xf0\x9f\x98\x80!"}},
                      ByteCase{"NulInsideASplitCharacter", {"\xc3\0"s, "\xa9"}, {"", "\xc3\xa9"}},
                      ByteCase{"CrLfInOneReadIsOneLineBreak", {"a\r\nb"}, {"a\nb"}},
                      // A CR is held until the next read says what it is.
                      ByteCase{"CrLfSplitIsOneLineBreak", {"a\r", "\nb"}, {"a", "\nb"}},
                      ByteCase{"CrLfSplitWithNulBetween", {"a\r", "\0\nb"s}, {"a", "\nb"}},
                      ByteCase{"OnlyTheFirstLfJoinsTheCr", {"a\r", "\n", "\n"}, {"a", "\n", "\n"}},
                      ByteCase{"CrNotFollowedByLf", {"a\r", "b\n"}, {"a", "<CR>b\n"}},
                      ByteCase{"TwoLfAfterACr", {"\r", "\n\nx"}, {"", "\n\nx"}},
                      ByteCase{"CrInTheMiddleDoesNotCarry", {"a\rb", "\nc"}, {"a<CR>b", "\nc"}}),
    [](const auto& row) { return row.param.pszName; });

// ---- a fresh start --------------------------------------------------------------

TEST(ParserReset, DropsAHeldSequenceAndTheAttributes) {
    CReceivedTextParser parser;
    EXPECT_EQ(ParseToText(parser, "\x1b[31mred\x1b[4"), "[fg=cd0000]red");
    parser.Reset();
    EXPECT_EQ(ParseToText(parser, "mplain"), "mplain");
}

TEST(ParserReset, DropsAHeldCarriageReturn) {
    CReceivedTextParser parser;
    EXPECT_EQ(ParseToText(parser, "line\r"), "line");
    parser.Reset();
    EXPECT_EQ(ParseToText(parser, "next"), "next") << "no <CR>: the held one is gone";
}

// A new document does not stop bytes already on their way: the rest of a
// character still arrives and is shown whole.
TEST(ParserReset, KeepsAPartlyReceivedCharacter) {
    CReceivedTextParser parser;
    EXPECT_EQ(ParseToText(parser, "a\xc3"), "a");
    parser.Reset();
    EXPECT_EQ(ParseToText(parser, "\xa9"), "\xc3\xa9");
}

// Pieces are appended: a caller may gather several reads into one batch.
TEST(ParserOutput, AppendsToWhatIsThere) {
    CReceivedTextParser parser;
    std::vector<ReceivedPiece> pieces;
    parser.Parse("ab", 2, pieces);
    parser.Parse("\x1b[1mc", 5, pieces);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(testing::Render(pieces), "ab[b]c");
}

}  // namespace
}  // namespace tellarc
