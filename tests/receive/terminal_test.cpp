// Terminal sequences in received text, without a window: what each form
// becomes, sequences split across reads, and the malformed ones.
#include <gtest/gtest.h>

#include <array>
#include <iterator>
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
        // A control inside a sequence does its work, and the sequence goes on
        // to its final character (here the "n" and the "b").
        TerminalCase{"LineBreakInsideCsi", {kEsc + "[12\nnext"}, "\next"},
        TerminalCase{"EscapeBeforeAControl", {"a" + kEsc + "\tb"}, "a\t"},
        // Malformed: dropped, and what follows shown; never held for ever.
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
        // The ESC ended the string; the line feed inside the escape sequence
        // that ESC began is done, and the "x" ends that sequence.
        TerminalCase{"LineFeedAfterEscapeInAString", {kEsc + "]0;t" + kEsc + "\nx"}, "\n"},
        // An unfinished control sequence runs the line break inside it and
        // ends at its next final character, as on a terminal: it hides no more
        // than the digits and punctuation before the next letter.
        TerminalCase{"UnfinishedCsiEndsAtALetterOnTheNextLine",
                     {kEsc + "[38;5", "\n12:30 done\n"},
                     "\none\n"},
        TerminalCase{"UnfinishedCsiBeforeCrLf", {kEsc + "[38;5\r\nnext"}, "\next"},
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

// ---- every class of character in every state -----------------------------------

// Where the parser is when the character comes: what led there, and a probe
// after it that tells whether the sequence went on (the probe completes a
// sequence still under way, and shows as text in ground).
struct ParserState {
    const char* pszName;
    std::string strBefore;
    std::string strProbe;
};

const ParserState kStates[] = {
    {"Ground", "a", "z"},
    {"Escape", "a" + kEsc, "7z"},                     // ESC 7 is a sequence of its own
    {"CsiParam", "a" + kEsc + "[1", ";31mz"},         // goes on to bold red
    {"CsiIntermediate", "a" + kEsc + "[1$", "mz"},    // an "m" after "$" is no SGR
    {"OscString", "a" + kEsc + "]0;t", "[31m\x07z"},  // the bell ends the string
};
constexpr size_t kStateCount = std::size(kStates);

struct CharacterClass {
    const char* pszName;
    std::string strCharacters;                      // one or more of the class
    std::array<const char*, kStateCount> expected;  // rendered, per state above
};

// clang-format off
const CharacterClass kClasses[] = {
    // name              characters          Ground        Escape          CsiParam
    //                                       CsiIntermediate               OscString
    {"Printable",        "x",                {"axz",       "a7z",          "a;31mz",
                                              "amz",                       "az"}},
    {"LineFeed",         "\n",               {"a\nz",      "a\nz",         "a\n[fg=cd0000 b]z",
                                              "a\nz",                      "a\n[31mz"}},
    {"CarriageReturn",   "\r",               {"a<CR>z",    "a<CR>z",       "a<CR>[fg=cd0000 b]z",
                                              "a<CR>z",                    "az"}},
    {"Backspace",        "\b",               {"a<BS>z",    "a<BS>z",       "a<BS>[fg=cd0000 b]z",
                                              "a<BS>z",                    "az"}},
    {"Tab",              "\t",               {"a\tz",      "a\tz",         "a\t[fg=cd0000 b]z",
                                              "a\tz",                      "az"}},
    {"Bell",             "\x07",             {"az",        "az",           "a[fg=cd0000 b]z",
                                              "az",                        "a[31mz"}},
    {"OtherC0",          "\x01\x0b\x0c\x1c\x1f", {"az",    "az",           "a[fg=cd0000 b]z",
                                              "az",                        "az"}},
    {"Delete",           "\x7f",             {"az",        "az",           "a[fg=cd0000 b]z",
                                              "az",                        "az"}},
    {"Escape",           "\x1b",             {"a",         "az",           "a31mz",
                                              "az",                        "a[fg=cd0000]z"}},
    {"Cancel",           "\x18",             {"az",        "a7z",          "a;31mz",
                                              "amz",                       "a[31mz"}},
    {"Substitute",       "\x1a",             {"az",        "a7z",          "a;31mz",
                                              "amz",                       "a[31mz"}},
    // C1 controls as a UTF-8 locale decodes them.
    {"C1Control",        "\xc2\x80\xc2\x9c", {"az",        "a7z",          "a;31mz",
                                              "amz",                       "a[31mz"}},
    {"C1NextLine",       "\xc2\x85",         {"a\nz",      "a\n7z",        "a\n;31mz",
                                              "a\nmz",                     "a\n[31mz"}},
    {"C1Csi",            "\xc2\x9b",         {"a",         "a",            "a[fg=cd0000]z",
                                              "az",                        "a31mz"}},
    {"NonAscii",         "\xc3\xa9",         {"a\xc3\xa9z", "a\xc3\xa9" "7z", "a\xc3\xa9;31mz",
                                              "a\xc3\xa9mz",               "az"}},
};
// clang-format on

struct ClassInState {
    std::string strName;
    std::string strInput;
    std::string strExpected;
};
void PrintTo(const ClassInState& row, std::ostream* os) {
    *os << row.strName;
}

std::vector<ClassInState> EveryClassInEveryState() {
    std::vector<ClassInState> rows;
    for (const CharacterClass& cls : kClasses)
        for (size_t s = 0; s < kStateCount; ++s)
            rows.push_back({std::string(cls.pszName) + "In" + kStates[s].pszName,
                            kStates[s].strBefore + cls.strCharacters + kStates[s].strProbe,
                            cls.expected[s]});
    return rows;
}

class CharacterClasses : public ::testing::TestWithParam<ClassInState> {};

// The same, whether the bytes come in one read or one byte per read.
TEST_P(CharacterClasses, ActAsOnATerminal) {
    const std::string& strInput = GetParam().strInput;
    CReceivedTextParser whole;
    EXPECT_EQ(ParseToText(whole, strInput), GetParam().strExpected) << "in one read";
    CReceivedTextParser split;
    std::vector<ReceivedPiece> pieces;
    for (const char ch : strInput) split.Parse(&ch, 1, pieces);
    EXPECT_EQ(Render(pieces), GetParam().strExpected) << "a byte per read";
}

INSTANTIATE_TEST_SUITE_P(Parser, CharacterClasses, ::testing::ValuesIn(EveryClassInEveryState()),
                         [](const auto& row) { return row.param.strName; });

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
