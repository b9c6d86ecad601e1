// Terminal sequences in received text, without a window: what each form
// becomes, sequences split across reads, and the malformed ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReceivedTextParser.h"
#include "render.h"

namespace tellarc {
namespace {

using testing::ParseToText;
using testing::Render;

struct TerminalCase {
    const char* pszName;
    std::vector<std::string> reads;  // as the decoder gets them, one call each
    std::string strExpected;
};
void PrintTo(const TerminalCase& row, std::ostream* os) {
    *os << row.pszName;
}

class TerminalSequences : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalSequences, BecomeAttributesOrAreConsumed) {
    CReceivedTextParser parser;
    std::vector<ReceivedPiece> pieces;
    for (const std::string& read : GetParam().reads)
        parser.Parse(read.data(), static_cast<int>(read.size()), pieces);
    EXPECT_EQ(Render(pieces), GetParam().strExpected);
}

const std::string kEsc = "\x1b";
const std::string kLong(CReceivedTextParser::kMaxSequence + 10, '1');

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalSequences,
    ::testing::Values(
        TerminalCase{"PlainText", {"hello\n"}, "hello\n"},
        // SGR: the sixteen colours, bold and reset.
        TerminalCase{"Red", {kEsc + "[31merror" + kEsc + "[0m: x"}, "[fg=cd0000]error[]: x"},
        TerminalCase{"BoldRed", {kEsc + "[1;31merror" + kEsc + "[m: x"}, "[fg=cd0000 b]error[]: x"},
        TerminalCase{"BrightForeground", {kEsc + "[91mX"}, "[fg=ff0000]X"},
        TerminalCase{"Background", {kEsc + "[41mX" + kEsc + "[49mY"}, "[bg=cd0000]X[]Y"},
        TerminalCase{"BrightBackground", {kEsc + "[104mX"}, "[bg=5c5cff]X"},
        TerminalCase{
            "DefaultForeground", {kEsc + "[32;1mX" + kEsc + "[39mY"}, "[fg=00cd00 b]X[b]Y"},
        TerminalCase{"BoldOff", {kEsc + "[1mX" + kEsc + "[22mY"}, "[b]X[]Y"},
        TerminalCase{
            "ItalicUnderlineInverse", {kEsc + "[3;4;7mX" + kEsc + "[23;24;27mY"}, "[i u inv]X[]Y"},
        // 256 colours: the sixteen, the cube and the grey ramp.
        TerminalCase{"Palette256Classic", {kEsc + "[38;5;9mX"}, "[fg=ff0000]X"},
        TerminalCase{"Palette256Cube", {kEsc + "[38;5;196mX"}, "[fg=ff0000]X"},
        TerminalCase{"Palette256Grey", {kEsc + "[48;5;244mX"}, "[bg=808080]X"},
        // 24-bit colour, with ';' and with ':' and an empty colour space id.
        TerminalCase{"TrueColour", {kEsc + "[38;2;1;2;3mX"}, "[fg=010203]X"},
        TerminalCase{"TrueColourColons", {kEsc + "[38:2::10:20:30mX"}, "[fg=0a141e]X"},
        TerminalCase{"TrueColourColonsWithoutSpace", {kEsc + "[48:2:10:20:30mX"}, "[bg=0a141e]X"},
        TerminalCase{"ColourThenMore", {kEsc + "[38;5;21;1mX"}, "[fg=0000ff b]X"},
        TerminalCase{"ColourOutOfRange", {kEsc + "[38;2;300;0;0mX"}, "X"},
        TerminalCase{"ColourCutShort", {kEsc + "[38;5mX"}, "X"},
        TerminalCase{
            "AttributesLastAcrossReads", {kEsc + "[31mred", " still\n"}, "[fg=cd0000]red still\n"},
        TerminalCase{"OneCharacterCsi",
                     {"\xc2\x9b"
                      "31mX"},
                     "[fg=cd0000]X"},
        // Split anywhere across reads: held until complete.
        TerminalCase{"SplitAfterEscape", {"a" + kEsc, "[31mb"}, "a[fg=cd0000]b"},
        TerminalCase{"SplitInParameters", {kEsc + "[3", "1", "mred"}, "[fg=cd0000]red"},
        TerminalCase{"SplitInOsc", {kEsc + "]0;ti", "tle\x07text"}, "text"},
        // Other sequences are consumed, never shown.
        TerminalCase{"EraseAndCursorMoves",
                     {"a" + kEsc + "[Kb" + kEsc + "[2Kc" + kEsc + "[10;5Hd" + kEsc + "[?25le"},
                     "abcde"},
        TerminalCase{"WindowTitle",
                     {kEsc + "]0;make: building\x07"
                             "done"},
                     "done"},
        TerminalCase{"Hyperlink",
                     {kEsc + "]8;;http://example.invalid/" + kEsc + "\\link" + kEsc + "]8;;" +
                      kEsc + "\\ text"},
                     "link text"},
        TerminalCase{"CharsetAndKeypad", {kEsc + "(B" + kEsc + "=a" + kEsc + ">b"}, "ab"},
        TerminalCase{"PrivateModeIsNotSgr", {kEsc + "[>4;2mX"}, "X"},
        // Malformed: dropped, and what follows shown; never held for ever.
        TerminalCase{"LineBreakInsideCsi", {kEsc + "[12\nnext"}, "\nnext"},
        TerminalCase{"EscapeBeforeAControl", {"a" + kEsc + "\tb"}, "a\tb"},
        TerminalCase{"EscapeRestartsASequence", {kEsc + "[31" + kEsc + "[32mX"}, "[fg=00cd00]X"},
        TerminalCase{"OverlongCsi", {kEsc + "[" + kLong + "mtext"}, std::string(9, '1') + "mtext"},
        TerminalCase{"OverlongOsc", {kEsc + "]" + kLong + "text"}, std::string(9, '1') + "text"},
        // A string that lost its terminator hides the rest of its line only.
        TerminalCase{"UnterminatedOscEndsAtTheLineFeed",
                     {"before " + kEsc + "]0;build 42\nafter\n"},
                     "before \nafter\n"},
        TerminalCase{"UnterminatedOscAcrossReads",
                     {kEsc + "]0;build 42", " still the title", "\nnext line"},
                     "\nnext line"},
        TerminalCase{"UnterminatedOscBeforeCrLf", {kEsc + "]0;title\r\nnext"}, "\nnext"},
        TerminalCase{"UnterminatedDeviceStringsEndAtLineFeeds",
                     {kEsc + "Pq#0;2\na" + kEsc + "_Gf=24\nb" + kEsc + "^pm\nc" + kEsc + "Xsos\nd"},
                     "\na\nb\nc\nd"},
        TerminalCase{"LineFeedAfterEscapeInAString", {kEsc + "]0;t" + kEsc + "\nx"}, "\nx"},
        // An unfinished control sequence gives up at the line's end.
        TerminalCase{
            "UnfinishedCsiLeavesTheNextLine", {kEsc + "[38;5", "\n12:30 done\n"}, "\n12:30 done\n"},
        TerminalCase{"UnfinishedCsiBeforeCrLf", {kEsc + "[38;5\r\nnext"}, "\nnext"},
        // CAN and SUB abort a sequence and are not shown themselves.
        TerminalCase{"CancelAbortsACsi", {kEsc + "[31\x18X"}, "X"},
        TerminalCase{"SubstituteAbortsAnOsc", {kEsc + "]0;title\x1aX"}, "X"},
        TerminalCase{"CancelAbortsAnEscape", {kEsc + "\x18X" + kEsc + "(\x1aY"}, "XY"},
        // Line control.
        TerminalCase{"ProgressLine", {"10%\r50%\r100%\n"}, "10%<CR>50%<CR>100%\n"},
        TerminalCase{"CrLfIsOneBreak", {"a\r\nb"}, "a\nb"},
        TerminalCase{"CrLfSplitAcrossReads", {"line\r", "\nnext"}, "line\nnext"},
        TerminalCase{"CrThenTextAcrossReads", {"a\r", "b"}, "a<CR>b"},
        TerminalCase{"CrBeforeASequence", {"a\r" + kEsc + "[32mb"}, "a<CR>[fg=00cd00]b"},
        TerminalCase{"Backspace", {"ab\bc"}, "ab<BS>c"},
        TerminalCase{"BellDropped",
                     {"a\x07"
                      "b"},
                     "ab"}),
    [](const ::testing::TestParamInfo<TerminalCase>& row) {
        return std::string(row.param.pszName);
    });

// Random bytes, control characters and half sequences: whatever comes, the
// decoder neither crashes nor keeps text back once a read ends in plain text.
TEST(TerminalDecoderNoise, NeverHoldsPlainTextBack) {
    CReceivedTextParser parser;
    unsigned nState = 12345;
    for (int nRound = 0; nRound < 2000; ++nRound) {
        std::string noise;
        for (int i = 0; i < 40; ++i) {
            nState = nState * 1103515245u + 12345u;
            const char kAlphabet[] = "\x1b[]();:0123456789mHK?\x07\b\r\nab\\P";
            noise += kAlphabet[(nState >> 16) % (sizeof kAlphabet - 1)];
        }
        ParseToText(parser, noise);
    }
    // Bounded: after a terminator and a line end, plain text shows again.
    const std::string strShown = ParseToText(parser, "\x07" + kEsc + "\\m\nvisible");
    EXPECT_NE(strShown.find("visible"), std::string::npos) << strShown;
}

}  // namespace
}  // namespace tellarc
