// Many senders on one channel, senders and readers that die, and a command's
// output on a terminal: the real tellarc-send and tellarc-cat on a real
// channel. Waits only bound how long a hung tool may keep a test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChannelLayout.h"
#include "ShareMem.h"
#include "line_batcher.h"
#include "tools_support.h"

namespace toolstest {
namespace {

using tellarc::channel::kHeaderBOffset;
using tellarc::tools::CLineBatcher;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------- lines

struct BatchCase {
    const char* pszName;
    const char* pszLabel;
    std::vector<std::string> pieces;  // as the input gives them
    std::string strReady;             // sent at once
    std::string strHeld;              // waiting for the line's end
};
void PrintTo(const BatchCase& row, std::ostream* os) {
    *os << row.pszName;
}
class LineBatcherTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(LineBatcherTest, SendsWholeLinesAndHoldsTheRest) {
    CLineBatcher lines(GetParam().pszLabel, 64);
    for (const std::string& piece : GetParam().pieces) lines.Add(piece.data(), piece.size());
    EXPECT_EQ(std::string(lines.Ready()), GetParam().strReady);
    lines.Consume(lines.Ready().size());
    EXPECT_EQ(lines.HasPartial(), !GetParam().strHeld.empty());
    lines.Release();
    EXPECT_EQ(std::string(lines.Ready()), GetParam().strHeld);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineBatcherTest,
    ::testing::Values(
        BatchCase{"WholeLines", "", {"a\nb\n"}, "a\nb\n", ""},
        BatchCase{"PartialLineHeld", "", {"a\nb"}, "a\n", "b"},
        BatchCase{"LineCompletedByALaterPiece", "", {"a\nb", "c\nd"}, "a\nbc\n", "d"},
        BatchCase{"LabelOnEveryLine", "job", {"a\nb\n"}, "[job] a\n[job] b\n", ""},
        BatchCase{"LabelOnceForALineInPieces", "job", {"a", "b", "c\n"}, "[job] abc\n", ""},
        BatchCase{"LabelOnEmptyLines", "x", {"\n\n"}, "[x] \n[x] \n", ""},
        BatchCase{"LabelOnAHeldLine", "x", {"a\nb"}, "[x] a\n", "[x] b"},
        BatchCase{"CarriageReturnDoesNotEndALine", "", {"10%\r50%\r"}, "", "10%\r50%\r"},
        // Longer than the limit without an end: let go rather than held.
        BatchCase{
            "OverlongLineGoesInPieces", "", {std::string(65, 'x')}, std::string(65, 'x'), ""}),
    RowName());

TEST(LineBatcherTiming, APartialLineIsDueFromItsFirstByte) {
    using Clock = CLineBatcher::Clock;
    CLineBatcher lines("", 1024);
    const Clock::time_point t0 = Clock::now();
    lines.Add("10%\r", 4, t0);
    lines.Add("50%\r", 4, t0 + std::chrono::milliseconds(80));
    EXPECT_EQ(lines.PartialDue(), t0 + CLineBatcher::kPartialWait)
        << "a line that keeps growing must not be held back for ever";
    lines.Add("done\nnext", 9, t0 + std::chrono::milliseconds(90));
    EXPECT_EQ(lines.PartialDue(), t0 + std::chrono::milliseconds(90) + CLineBatcher::kPartialWait)
        << "the new partial line waits from its own start";
}

TEST(LineBatcherTiming, AHeldSequenceWaitsForItsEndNotForTheClock) {
    using Clock = CLineBatcher::Clock;
    CLineBatcher lines("", 1024);
    const Clock::time_point t0 = Clock::now();
    lines.Add("a\x1b]0;ti", 7, t0);
    lines.Release();
    lines.Consume(lines.Ready().size());
    EXPECT_EQ(lines.PartialDue(), Clock::time_point::max())
        << "releasing again before more comes would only hold the same bytes";
    lines.Add("tle", 3, t0 + std::chrono::milliseconds(300));
    EXPECT_EQ(lines.PartialDue(), t0 + CLineBatcher::kPartialWait)
        << "the line was going out as far as it went: the rest goes at once";
}

// Each piece is let go as far as it safely can be (as a sender does after
// its flush delay), then the input ends.
struct SequenceCase {
    const char* pszName;
    const char* pszLabel;
    std::vector<std::string> pieces;
    std::string strSent;  // everything let go, piece by piece
    std::string strLast;  // what the end of the input lets go
};
void PrintTo(const SequenceCase& row, std::ostream* os) {
    *os << row.pszName;
}
class LineBatcherSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(LineBatcherSequenceTest, NeverLetsGoOfHalfASequence) {
    CLineBatcher lines(GetParam().pszLabel, 1024);
    std::string strSent;
    for (const std::string& piece : GetParam().pieces) {
        lines.Add(piece.data(), piece.size());
        lines.Release();
        strSent += lines.Ready();
        lines.Consume(lines.Ready().size());
    }
    EXPECT_EQ(strSent, GetParam().strSent);
    lines.Finish();
    EXPECT_EQ(std::string(lines.Ready()), GetParam().strLast);
    lines.Consume(lines.Ready().size());
    EXPECT_FALSE(lines.HasPartial()) << "the end of the input leaves nothing behind";
}

const std::string kLongTitle(CLineBatcher::kLongestHeldSequence + 10, 't');

INSTANTIATE_TEST_SUITE_P(
    Cases, LineBatcherSequenceTest,
    ::testing::Values(
        SequenceCase{"CompleteSequencesGoAtOnce",
                     "",
                     {"\x1b[31mred\x1b[0m \x1b]0;t\x07 \x1b]8;;u\x1b\\x \x1b(B"},
                     "\x1b[31mred\x1b[0m \x1b]0;t\x07 \x1b]8;;u\x1b\\x \x1b(B",
                     ""},
        SequenceCase{"CsiHeldUntilItsFinalByte", "", {"a\x1b[38;5", ";1mb"}, "a\x1b[38;5;1mb", ""},
        SequenceCase{"CsiDroppedAtTheEnd", "", {"a\x1b[38;5"}, "a", ""},
        SequenceCase{"LoneEscapeHeld", "", {"a\x1b", "[1mb"}, "a\x1b[1mb", ""},
        SequenceCase{"LoneEscapeDroppedAtTheEnd", "", {"done\x1b"}, "done", ""},
        SequenceCase{"CharsetSequenceHeld", "", {"a\x1b(", "Bb"}, "a\x1b(Bb", ""},
        SequenceCase{"OscHeldUntilBell",
                     "",
                     {"a\x1b]0;build",
                      " 42\x07"
                      "b"},
                     "a\x1b]0;build 42\x07"
                     "b",
                     ""},
        SequenceCase{"OscHeldUntilStringTerminator",
                     "",
                     {"a\x1b]8;;http://x/\x1b", "\\b"},
                     "a\x1b]8;;http://x/\x1b\\b",
                     ""},
        SequenceCase{"OscDroppedAtTheEnd", "", {"a\x1b]0;build 42"}, "a", ""},
        SequenceCase{"DcsDroppedAtTheEnd", "", {"a\x1bPq#0;2"}, "a", ""},
        SequenceCase{"ApcDroppedAtTheEnd", "", {"a\x1b_Gf=24"}, "a", ""},
        SequenceCase{"PmDroppedAtTheEnd", "", {"a\x1b^note"}, "a", ""},
        SequenceCase{"SosDroppedAtTheEnd", "", {"a\x1bXstring"}, "a", ""},
        // An ESC other than ESC \ ends a string and starts a sequence of its own.
        SequenceCase{
            "EscapeInAStringStartsAnew", "", {"\x1b]0;t\x1b[3", "1m"}, "\x1b]0;t\x1b[31m", ""},
        // A line feed ends any sequence, in the sender as in the viewer, so
        // whole lines never wait for one.
        SequenceCase{"LineFeedEndsAnOsc", "", {"a\x1b]0;title\nb"}, "a\x1b]0;title\nb", ""},
        SequenceCase{"LineFeedEndsACsi", "", {"\x1b[12\nb"}, "\x1b[12\nb", ""},
        // Past the viewer's own limit a "sequence" is text, and not held.
        SequenceCase{
            "OverlongStringNotHeld", "", {"a\x1b]" + kLongTitle}, "a\x1b]" + kLongTitle, ""},
        SequenceCase{"SequenceAtTheEndOfAnOverlongString",
                     "",
                     {"\x1b]" + kLongTitle + "\x1b[3", "1m"},
                     "\x1b]" + kLongTitle + "\x1b[31m",
                     ""},
        SequenceCase{"CancelEndsAString", "", {"\x1b]0;t\x18z"}, "\x1b]0;t\x18z", ""},
        SequenceCase{"LabelBeforeAHeldSequence", "x", {"a\x1b[1", "mb\n"}, "[x] a\x1b[1mb\n", ""},
        // A line that would be only its label goes with the sequence.
        SequenceCase{"BareLabelHeldWithTheSequence",
                     "x",
                     {"a\n\x1b[1", "mb\n"},
                     "[x] a\n[x] \x1b[1mb\n",
                     ""},
        SequenceCase{"BareLabelDroppedWithTheSequence", "x", {"a\n\x1b]0;t"}, "[x] a\n", ""}),
    RowName());

// A line sent in part and then broken by the sender: the break goes where
// the input stands, and what comes after is a line of its own, labelled.
struct BreakCase {
    const char* pszName;
    const char* pszLabel;
    std::string strFirst;  // added and let go before the break
    std::string strHeld;   // added, not yet let go, when the line is broken
    std::string strLater;  // added after the break, then the input ends
    std::string strSentFirst;
    std::string strSentAfter;  // from the break to the end
};
void PrintTo(const BreakCase& row, std::ostream* os) {
    *os << row.pszName;
}
class LineBatcherBreakTest : public ::testing::TestWithParam<BreakCase> {};

TEST_P(LineBatcherBreakTest, RestOfTheLineStartsANewOne) {
    const BreakCase& c = GetParam();
    CLineBatcher lines(c.pszLabel, 1024);
    EXPECT_FALSE(lines.LineOpen());
    lines.Add(c.strFirst.data(), c.strFirst.size());
    lines.Release();
    EXPECT_EQ(std::string(lines.Ready()), c.strSentFirst);
    lines.Consume(lines.Ready().size());
    EXPECT_TRUE(lines.LineOpen()) << "part of the line is out";
    lines.Add(c.strHeld.data(), c.strHeld.size());
    lines.BreakLine();
    EXPECT_EQ(lines.Ready().substr(0, 1), "\n") << "the break comes before anything held";
    std::string strAfter(lines.Ready());
    lines.Consume(lines.Ready().size());
    EXPECT_FALSE(lines.LineOpen());
    lines.Add(c.strLater.data(), c.strLater.size());
    lines.Finish();
    strAfter += lines.Ready();
    EXPECT_EQ(strAfter, c.strSentAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineBatcherBreakTest,
    ::testing::Values(
        BreakCase{"NothingHeld", "x", "one ", "", "two\n", "[x] one ", "\n[x] two\n"},
        BreakCase{"RestOfTheLineHeld", "x", "one ", "tw", "o\n", "[x] one ", "\n[x] two\n"},
        BreakCase{"SequenceHeld", "x", "one \x1b[3", "", "1mX\n", "[x] one ", "\n[x] \x1b[31mX\n"},
        BreakCase{"Unlabelled", "", "a", "b", "c\n", "a", "\nbc\n"}),
    RowName());

// ---------------------------------------------------------------- many senders

// Four senders started together: every line arrives exactly once, whole,
// and each sender's lines in the order it sent them.
TEST_F(ToolsTest, FourSendersDeliverEveryLineOnceAndWhole) {
    constexpr int kSenders = 4;
    constexpr int kLines = 20000;
    std::size_t nTotal = 0;
    for (int s = 0; s < kSenders; ++s) {
        std::string text;
        for (int i = 0; i < kLines; ++i)
            text += "sender" + std::to_string(s) + " line " + std::to_string(i) + " " +
                    std::string(static_cast<std::size_t>(i % 97), 'a' + static_cast<char>(s)) +
                    "\n";
        nTotal += text.size();
        WriteFile(Path("in" + std::to_string(s)), text);
    }
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    std::vector<CProcess*> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.push_back(&Start(SendArgs({}), Io::File(Path("in" + std::to_string(s))), Io::Null(),
                                 Io::File(Path("err" + std::to_string(s)))));
    for (int s = 0; s < kSenders; ++s)
        EXPECT_EQ(senders[static_cast<std::size_t>(s)]->Wait(), 0)
            << ReadFile(Path("err" + std::to_string(s)));
    StopCatWhenComplete(cat, Path("out"), nTotal);

    std::map<int, int> next;  // sender -> the line it must send next
    int nSwitches = 0, nLast = -1;
    for (const std::string& line : Lines(ReadFile(Path("out")))) {
        int s = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "sender%d line %d", &s, &i), 2) << line;
        ASSERT_EQ(line,
                  "sender" + std::to_string(s) + " line " + std::to_string(i) + " " +
                      std::string(static_cast<std::size_t>(i % 97), 'a' + static_cast<char>(s)))
            << "a line was cut or mixed with another";
        ASSERT_EQ(i, next[s]) << "sender " << s << ": a line was lost, doubled or reordered";
        ++next[s];
        if (s != nLast) ++nSwitches;
        nLast = s;
    }
    for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kLines) << "sender " << s;
    std::printf("senders took turns %d times\n", nSwitches);
}

TEST_F(ToolsTest, LabelGoesInFrontOfEveryLineOfThatSender) {
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    WriteFile(Path("a"), "one\ntwo\n");
    WriteFile(Path("b"), "three\nfour");  // the last line has no end
    EXPECT_EQ(
        Start(SendArgs({"--label", "build", Path("a")}), Io::Null(), Io::Null(), Io::Null()).Wait(),
        0);
    EXPECT_EQ(
        Start(SendArgs({"--label", "tests", Path("b")}), Io::Null(), Io::Null(), Io::Null()).Wait(),
        0);
    const std::string expected = "[build] one\n[build] two\n[tests] three\n[tests] four";
    StopCatWhenComplete(cat, Path("out"), expected.size());
    EXPECT_EQ(ReadFile(Path("out")), expected);
}

// ---------------------------------------------------------------- unfinished lines

// Sender A reads a pipe the test writes, so the test decides when its line
// ends; sender B sends one whole line from a file while A's line is open.
struct TurnStep {
    enum Kind {
        WriteA,       // text into A's input
        AwaitOutput,  // what the reader got so far starts with text
        StartB,       // B starts with text as its input; go on once it waits
                      // in line for the turn, or has had it
        AwaitB,       // B has finished
        OutlastHold,  // let A's --hold pass several times over, nobody waiting
    } kind;
    std::string text;
};
struct TurnCase {
    const char* pszName;
    const char* pszHold;  // A's --hold
    std::vector<TurnStep> steps;
    std::string strExpected;  // everything the reader got, A's input closed
    std::size_t nBreakNotices;
    std::vector<std::string> bOptions = {};
    int nBStatus = 0;
    std::string strBSays = "";  // part of B's standard error
};
void PrintTo(const TurnCase& row, std::ostream* os) {
    *os << row.pszName;
}
class UnfinishedLineTest : public ToolsTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(UnfinishedLineTest, NeverSharesALineWithAnotherSender) {
    const TurnCase& c = GetParam();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    CProcess& a = Start(SendArgs({"--label", "A", "--hold", c.pszHold}), Io::Fd(fds[0]), Io::Null(),
                        Io::File(Path("errA")));
    ::close(fds[0]);
    CProcess* pB = nullptr;
    for (const TurnStep& step : c.steps) {
        switch (step.kind) {
            case TurnStep::WriteA:
                ASSERT_EQ(::write(fds[1], step.text.data(), step.text.size()),
                          static_cast<ssize_t>(step.text.size()));
                break;
            case TurnStep::AwaitOutput:
                ASSERT_TRUE(WaitUntil([&] { return ReadFile(Path("out")).starts_with(step.text); }))
                    << ReadFile(Path("out"));
                break;
            case TurnStep::StartB: {
                WriteFile(Path("inB"), step.text);
                std::vector<std::string> args = SendArgs({"--label", "B"});
                args.insert(args.end(), c.bOptions.begin(), c.bOptions.end());
                pB = &Start(args, Io::File(Path("inB")), Io::Null(), Io::File(Path("errB")));
                const std::string strServed = "[B] " + step.text;
                ASSERT_TRUE(WaitUntil([&] {
                    return TurnAwaited() || pB->Exited() ||
                           ReadFile(Path("out")).find(strServed) != std::string::npos;
                }));
                break;
            }
            case TurnStep::OutlastHold:
                // Only makes sure the hold is over; how long it takes
                // decides nothing.
                std::this_thread::sleep_for(
                    std::chrono::duration<double>(4 * std::stod(c.pszHold)));
                break;
            case TurnStep::AwaitB:
                ASSERT_NE(pB, nullptr);
                EXPECT_EQ(pB->Wait(), c.nBStatus) << ReadFile(Path("errB"));
                EXPECT_NE(ReadFile(Path("errB")).find(c.strBSays), std::string::npos)
                    << ReadFile(Path("errB"));
                break;
        }
    }
    ::close(fds[1]);
    EXPECT_EQ(a.Wait(), 0) << ReadFile(Path("errA"));
    StopCatWhenComplete(cat, Path("out"), c.strExpected.size());
    EXPECT_EQ(ReadFile(Path("out")), c.strExpected);
    const std::string errA = ReadFile(Path("errA"));
    EXPECT_EQ(Count(errA, "a line stayed unfinished for"), c.nBreakNotices) << errA;
    EXPECT_EQ(Count(errA, "\n"), c.nBreakNotices) << "nothing else on standard error: " << errA;
}

using S = TurnStep;
INSTANTIATE_TEST_SUITE_P(Senders, UnfinishedLineTest,
                         ::testing::Values(
                             // A's line, sent in part, keeps the turn: B's line waits for its end.
                             TurnCase{"LineEndsBeforeTheNextSendersLine",
                                      "60",
                                      {{S::WriteA, "A-start "},
                                       {S::AwaitOutput, "[A] A-start "},
                                       {S::StartB, "B whole line\n"},
                                       {S::WriteA, "A-end\n"},
                                       {S::AwaitB, ""}},
                                      "[A] A-start A-end\n[B] B whole line\n",
                                      0},
                             // Held too long, the line is ended where it stands, and its rest
                             // is a line of its own after B's, labelled again.
                             TurnCase{"LongUnfinishedLineIsEndedForTheOthers",
                                      "0.3",
                                      {{S::WriteA, "A-start "},
                                       {S::AwaitOutput, "[A] A-start "},
                                       {S::StartB, "B whole line\n"},
                                       {S::AwaitB, ""},
                                       {S::WriteA, "A-end\n"}},
                                      "[A] A-start \n[B] B whole line\n[A] A-end\n",
                                      1},
                             TurnCase{"EveryPieceOfABrokenLineIsLabelledAndToldOnce",
                                      "0.3",
                                      {{S::WriteA, "one "},
                                       {S::AwaitOutput, "[A] one "},
                                       {S::StartB, "B1\n"},
                                       {S::AwaitB, ""},
                                       {S::WriteA, "two "},
                                       {S::AwaitOutput, "[A] one \n[B] B1\n[A] two "},
                                       {S::StartB, "B2\n"},
                                       {S::AwaitB, ""},
                                       {S::WriteA, "three\n"}},
                                      "[A] one \n[B] B1\n[A] two \n[B] B2\n[A] three\n",
                                      1},
                             // The break is for others: with nobody waiting, a line held
                             // past --hold goes on, a progress line's returns and all.
                             TurnCase{"LineHeldPastTheHoldWithNobodyWaitingGoesOn",
                                      "0.3",
                                      {{S::WriteA, "10%\r"},
                                       {S::AwaitOutput, "[A] 10%\r"},
                                       {S::OutlastHold, ""},
                                       {S::WriteA, "50%\r"},
                                       {S::AwaitOutput, "[A] 10%\r50%\r"},
                                       {S::OutlastHold, ""},
                                       {S::WriteA, "100%\n"}},
                                      "[A] 10%\r50%\r100%\n",
                                      0},
                             // A sender that comes long after the hold passed still gets
                             // its turn: the line is ended then, and its line arrives whole.
                             TurnCase{"LineHeldPastTheHoldIsEndedWhenASenderComes",
                                      "0.3",
                                      {{S::WriteA, "A-start "},
                                       {S::AwaitOutput, "[A] A-start "},
                                       {S::OutlastHold, ""},
                                       {S::WriteA, "more "},
                                       {S::AwaitOutput, "[A] A-start more "},
                                       {S::StartB, "B whole line\n"},
                                       {S::AwaitB, ""},
                                       {S::WriteA, "A-end\n"}},
                                      "[A] A-start more \n[B] B whole line\n[A] A-end\n",
                                      1},
                             // The break comes before an unfinished sequence, which goes whole
                             // after B's line, not split around it.
                             TurnCase{"BreakNeverSplitsAnEscapeSequence",
                                      "0.3",
                                      {{S::WriteA, "A \x1b[38;5"},
                                       {S::AwaitOutput, "[A] A "},
                                       {S::StartB, "B whole line\n"},
                                       {S::AwaitB, ""},
                                       {S::WriteA, ";1mX\n"}},
                                      "[A] A \n[B] B whole line\n[A] \x1b[38;5;1mX\n",
                                      1},
                             // Others wait while a line is open, as long as their --wait allows.
                             TurnCase{"OtherSenderGivesUpAfterItsWait",
                                      "60",
                                      {{S::WriteA, "A-start "},
                                       {S::AwaitOutput, "[A] A-start "},
                                       {S::StartB, "B whole line\n"},
                                       {S::AwaitB, ""},
                                       {S::WriteA, "A-end\n"}},
                                      "[A] A-start A-end\n",
                                      0,
                                      {"--wait", "0.2"},
                                      1,
                                      "was not free to send within 0.2 s"},
                             TurnCase{"UnfinishedSequenceDroppedAtTheEnd",
                                      "60",
                                      {{S::WriteA, "done \x1b]0;build 42"},
                                       {S::AwaitOutput, "[A] done "}},
                                      "[A] done ",
                                      0}),
                         RowName());

// ---------------------------------------------------------------- deaths

// The reader is stopped, so the sender fills the ring and waits in its turn,
// holding header B, when it is killed. The next sender must not find the
// channel busy for good.
TEST_F(ToolsTest, SenderKilledInItsTurnLeavesTheChannelToTheNext) {
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    cat.Signal(SIGSTOP);
    CProcess& first = Start(SendArgs({"/dev/zero"}), Io::Null(), Io::Null(), Io::Null());
    ASSERT_TRUE(WaitUntil([&] {
        return Header(kHeaderBOffset).nOwner == CShareMemStream::StoredOwner(first.Pid());
    }));
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Wait(), 128 + SIGKILL);
    ASSERT_EQ(Header(kHeaderBOffset).nOwner, CShareMemStream::StoredOwner(first.Pid()))
        << "the killed sender's identifier stays behind";
    cat.Signal(SIGCONT);

    WriteFile(Path("in"), "\nafter the kill\n");
    const auto start = std::chrono::steady_clock::now();
    CProcess& next =
        Start(SendArgs({"--wait", "30"}), Io::File(Path("in")), Io::Null(), Io::File(Path("err")));
    EXPECT_EQ(next.Wait(), 0) << ReadFile(Path("err"));
    std::printf("the next sender was done after %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string out = ReadFile(Path("out"));
            return out.size() >= 16 && out.compare(out.size() - 16, 16, "\nafter the kill\n") == 0;
        },
        5s))
        << ReadFile(Path("out")).size();
    cat.Signal(SIGTERM);
    EXPECT_EQ(cat.Wait(), 0);
}

// A reader killed while a sender is attached between turns: the sender
// keeps the section, whose header A still names the dead reader. The next
// reader takes header A over and receives what is sent after.
TEST_F(ToolsTest, ReaderKilledWhileASenderStaysIsReplacedByTheNext) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    CProcess& first = StartCatAndWait(Io::File(Path("out1")));
    CProcess& send = Start(SendArgs({}), Io::Fd(fds[0]), Io::Null(), Io::File(Path("err")));
    ::close(fds[0]);
    ASSERT_EQ(::write(fds[1], "before\n", 7), 7);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Path("out1")) == "before\n"; }));
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Wait(), 128 + SIGKILL);

    CProcess& second = StartCat(Path("out2"), Path("err2"));
    ASSERT_TRUE(
        WaitUntil([&] { return HeaderAOwner() == CShareMemStream::StoredOwner(second.Pid()); }));
    ASSERT_EQ(::write(fds[1], "after\n", 6), 6);
    ::close(fds[1]);
    EXPECT_EQ(send.Wait(), 0) << ReadFile(Path("err"));
    StopCatWhenComplete(second, Path("out2"), 6);
    EXPECT_EQ(ReadFile(Path("out2")), "after\n");
    EXPECT_EQ(ReadFile(Path("err2")), "");
}

// ---------------------------------------------------------------- commands

TEST_F(ToolsTest, CommandOutputAndErrorArriveInTheOrderWritten) {
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    constexpr int kRuns = 10;
    for (int i = 0; i < kRuns; ++i)
        ASSERT_EQ(Start(SendArgs({"--", "sh", "-c", "echo out1; echo err1 >&2; echo out2"}),
                        Io::Null(), Io::Null(), Io::Null())
                      .Wait(),
                  0);
    std::string expected;
    for (int i = 0; i < kRuns; ++i) expected += "out1\nerr1\nout2\n";
    StopCatWhenComplete(cat, Path("out"), expected.size());
    EXPECT_EQ(ReadFile(Path("out")), expected);
}

struct TerminalCase {
    const char* pszName;
    std::vector<std::string> options;
    const char* pszExpected;
};
void PrintTo(const TerminalCase& row, std::ostream* os) {
    *os << row.pszName;
}
class CommandOutputTest : public ToolsTest, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(CommandOutputTest, GoesToATerminalUnlessPipesAreAskedFor) {
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    std::vector<std::string> args = GetParam().options;
    for (const char* psz :
         {"--", "sh", "-c", "for fd in 1 2; do [ -t $fd ] && echo tty$fd || echo pipe$fd; done"})
        args.emplace_back(psz);
    EXPECT_EQ(Start(SendArgs(args), Io::Null(), Io::Null(), Io::Null()).Wait(), 0);
    StopCatWhenComplete(cat, Path("out"), std::string(GetParam().pszExpected).size());
    EXPECT_EQ(ReadFile(Path("out")), GetParam().pszExpected);
}

INSTANTIATE_TEST_SUITE_P(Modes, CommandOutputTest,
                         ::testing::Values(TerminalCase{"Default", {}, "tty1\ntty2\n"},
                                           TerminalCase{"Pipe", {"--pipe"}, "pipe1\npipe2\n"}),
                         RowName());

// A program that leaves buffering to its C library holds a pipe's output
// back until it exits or fills a block; on a terminal it writes each line.
// The line must be there while the program still sleeps after printing it.
TEST_F(ToolsTest, AnUnflushedLineArrivesWhileTheCommandRuns) {
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    CProcess& send =
        Start(SendArgs({"--", "perl", "-e", "print \"first\\n\"; sleep 4; print \"second\\n\";"}),
              Io::Null(), Io::Null(), Io::Null());
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Path("out")) == "first\n"; }));
    EXPECT_FALSE(send.Exited()) << "the line came only when the command ended";
    EXPECT_EQ(send.Wait(), 0);
    StopCatWhenComplete(cat, Path("out"), 13);
    EXPECT_EQ(ReadFile(Path("out")), "first\nsecond\n");
}

}  // namespace
}  // namespace toolstest
