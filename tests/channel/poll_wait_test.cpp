// The one way every poller of a ring waits: the schedule of pauses, yields
// and naps as tables against a made-up clock, and what ends a nap early.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include "FileDescriptor.h"
#include "PollWait.h"
#include "ShareMem.h"
#include "channel_support.h"

namespace chantest {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tellarc::CFileDescriptor;
using tellarc::CPollWait;
using Kind = CPollWait::Step::Kind;
using Woke = CPollWait::Woke;

// The nap stays zero here, and a Nap step below has a pause count of zero, so a row states the
// whole step that Next must answer, not only its kind.
CPollWait::Step Pause(int nPauses) {
    return {Kind::Pause, nPauses, {}};
}
CPollWait::Step Yield() {
    return {Kind::Yield, 0, {}};
}
CPollWait::Step Nap(microseconds nap) {
    return {Kind::Nap, 0, nap};
}

// One wait: `at` after the first wait since the last reset, what it does.
struct Wait {
    // Counted from a base moment and not from the row before, so rows may skip time: a row at 50
    // and one at 100 are 50 microseconds apart. After progress the base moves, and a first row at
    // 2 s simply makes that moment the new start of the quiet.
    microseconds at;
    CPollWait::Step step;
    bool bResetBefore = false;  // progress was made just before this wait
};
// Marks the row before which the test calls Reset, so the expected step is that of a schedule
// begun afresh.
Wait AfterProgress(microseconds at, CPollWait::Step step) {
    return {at, step, true};
}

// The rows of one case run in order on a single CPollWait, so each expected step depends on the
// waits before it as well as on its own time.
struct ScheduleCase {
    const char* name;
    CPollWait::Timings timings;
    std::vector<Wait> waits;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) {
    *os << c.name;
}

// Naps double with each nap taken, not with the time passed: the reader's rows at 20, 21 and 22 ms
// expect 50, 100 and 200 microseconds. Doubling stops at 2000, so 1600 is followed by 2000 and not
// 3200. Time alone can skip stages: after one pause, a row at 50 microseconds already naps, and
// one at 1 s goes straight to the long nap. The pairs 49 and 50 microseconds, and 999 ms and 1 s,
// pin both limits as belonging to the later stage.
const ScheduleCase kSchedules[] = {
    {"ToolPausesTwiceThenYieldsForFiftyMicroseconds",
     CPollWait::kTool,
     {{microseconds{0}, Pause(4)},
      {microseconds{0}, Pause(4)},
      {microseconds{0}, Yield()},
      {microseconds{49}, Yield()},
      {microseconds{50}, Nap(microseconds{50})}}},
    {"ToolNapsDoubleFromFiftyMicrosecondsToTwoMilliseconds",
     CPollWait::kTool,
     {{microseconds{0}, Pause(4)},
      {microseconds{50}, Nap(microseconds{50})},
      {microseconds{100}, Nap(microseconds{100})},
      {microseconds{200}, Nap(microseconds{200})},
      {microseconds{400}, Nap(microseconds{400})},
      {microseconds{800}, Nap(microseconds{800})},
      {microseconds{1600}, Nap(microseconds{1600})},
      {microseconds{3200}, Nap(microseconds{2000})},
      {milliseconds{999}, Nap(microseconds{2000})}}},
    {"ToolNapsFiftyMillisecondsOnceQuietForASecond",
     CPollWait::kTool,
     {{microseconds{0}, Pause(4)},
      {seconds{1}, Nap(milliseconds{50})},
      {seconds{60}, Nap(milliseconds{50})}}},
    {"ProgressStartsTheToolOverWithPauses",
     CPollWait::kTool,
     {{microseconds{0}, Pause(4)},
      {microseconds{0}, Pause(4)},
      {seconds{2}, Nap(milliseconds{50})},
      AfterProgress(seconds{2}, Pause(4)),
      {seconds{2}, Pause(4)},
      {seconds{2}, Yield()}}},
    {"ProgressStartsTheNapsOverAtFiftyMicroseconds",
     CPollWait::kTool,
     {{microseconds{0}, Pause(4)},
      {microseconds{50}, Nap(microseconds{50})},
      {microseconds{100}, Nap(microseconds{100})},
      AfterProgress(microseconds{0}, Pause(4)),
      {microseconds{50}, Nap(microseconds{50})}}},
    {"ReaderYieldsAtOnceWithoutPausing",
     CPollWait::kReader,
     {{microseconds{0}, Yield()},
      {microseconds{49}, Yield()},
      {microseconds{50}, Nap(microseconds{50})}}},
    {"ReaderNapsFiftyMicrosecondsForTwentyMillisecondsThenDoubles",
     CPollWait::kReader,
     {{microseconds{0}, Yield()},
      {microseconds{50}, Nap(microseconds{50})},
      {microseconds{19999}, Nap(microseconds{50})},
      {milliseconds{20}, Nap(microseconds{50})},
      {milliseconds{21}, Nap(microseconds{100})},
      {milliseconds{22}, Nap(microseconds{200})},
      {milliseconds{23}, Nap(microseconds{400})},
      {milliseconds{24}, Nap(microseconds{800})},
      {milliseconds{25}, Nap(microseconds{1600})},
      {milliseconds{27}, Nap(microseconds{2000})},
      {milliseconds{999}, Nap(microseconds{2000})}}},
    {"ReaderNapsFiftyFiveMillisecondsOnceQuietForASecond",
     CPollWait::kReader,
     {{microseconds{0}, Yield()},
      {seconds{1}, Nap(milliseconds{55})},
      {seconds{3600}, Nap(milliseconds{55})}}},
    {"SpinOnlyPausesEightTimesThenYieldsForEver",
     CPollWait::kSpinOnly,
     {{microseconds{0}, Pause(1)},
      {microseconds{0}, Pause(1)},
      {microseconds{0}, Pause(1)},
      {microseconds{0}, Pause(1)},
      {microseconds{0}, Pause(1)},
      {microseconds{0}, Pause(1)},
      {microseconds{0}, Pause(1)},
      {microseconds{0}, Pause(1)},
      {microseconds{0}, Yield()},
      {seconds{3600}, Yield()},
      AfterProgress(seconds{3600}, Pause(1))}},
};

class PollWaitSchedule : public ::testing::TestWithParam<ScheduleCase> {};

// Next is handed its time, so hours of schedule are checked without sleeping.
TEST_P(PollWaitSchedule, WaitsAsTheTimingsSay) {
    CPollWait wait(GetParam().timings);
    const CPollWait::Clock::time_point start{};
    // The moment the rows' times are added to; it changes only at a reset.
    auto quietFrom = start;
    int nWait = 0;
    for (const Wait& row : GetParam().waits) {
        SCOPED_TRACE("wait " + std::to_string(++nWait));
        if (row.bResetBefore) {
            // Reset is given no time, so the quiet has to be measured from the next call to Next.
            // Were it still measured from the old start, the tool's row after progress would be
            // over two hours quiet and would nap instead of pausing. The new base is a fixed
            // moment, so a case with a second reset would need a later one for its clock not to
            // run backwards.
            wait.Reset();
            quietFrom = start + seconds{7200};  // any moment later than every row
        }
        EXPECT_EQ(wait.Next(quietFrom + row.at), row.step);
    }
}

INSTANTIATE_TEST_SUITE_P(Timings, PollWaitSchedule, ::testing::ValuesIn(kSchedules), RowName());

// ---------------------------------------------------------------- early ends

// A pipe whose read end a wait watches, as the viewer's reader thread has.
struct StopPipe {
    // If pipe2 fails, both descriptors stay unset; a test that needs the pipe asserts that read is
    // open before it naps.
    StopPipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read.Reset(fds[0]);
            write.Reset(fds[1]);
        }
    }
    // Only the arrival of a byte counts, not its value: it makes the read end readable, and it
    // stays so until somebody reads it.
    void Ring() const {
        const char c = 0;
        EXPECT_EQ(::write(write.Get(), &c, 1), 1);
    }
    CFileDescriptor read;
    CFileDescriptor write;
};

// A nap this long would outlast the test's time limit: one that returns at
// all was ended early, and its answer says by what.
constexpr microseconds kEndless = std::chrono::hours{1};

TEST(PollWaitNap, EndsWhenTheStopDescriptorIsReadable) {
    StopPipe stop;
    ASSERT_TRUE(stop.read.IsOpen());
    CPollWait wait(CPollWait::kReader);
    wait.SetStopDescriptor(stop.read.Get());
    // A nap of zero length only looks: it shows that the open but empty pipe does not count as a
    // stop.
    EXPECT_EQ(wait.Nap(microseconds{0}), Woke::Time) << "nothing written yet";
    stop.Ring();
    EXPECT_EQ(wait.Nap(kEndless), Woke::Stop);
    EXPECT_EQ(wait.Nap(kEndless), Woke::Stop) << "the owner empties the pipe, not the wait";
}

TEST(PollWaitNap, EndsWhenAProducerOpensTheSectionAndEmptiesTheWatch) {
    ChannelName name;
    CShareMemStream reader(name.c_str(), 0x1001, kDefaultRingSize, kDefaultRingSize,
                           CShareMemStream::Role::Reader);
    ASSERT_TRUE(reader.IsValid());
    CPollWait wait(CPollWait::kReader);
    // The watch is set after the reader has opened the section and before the producer does, so
    // the producer's open is the one it must report.
    wait.WatchAttaches(reader);
    ASSERT_TRUE(wait.WatchesAttaches());
    EXPECT_EQ(wait.Nap(microseconds{0}), Woke::Time) << "the reader's own looks are no opens";

    RemoteStream producer(name, 0x1002, kDefaultRingSize, kDefaultRingSize);
    ASSERT_EQ(producer.DoAttach(), RemoteStream::Attach::HeaderB);
    EXPECT_EQ(wait.Nap(kEndless), Woke::Attach);
    // An event left in the watch would end this nap as Attach again, and every later nap with it.
    EXPECT_EQ(wait.Nap(microseconds{0}), Woke::Time) << "the watch was not emptied";
}

// A producer that comes after a long quiet is looked for often again.
TEST(PollWaitNap, AnAttachStartsTheWaitsOver) {
    ChannelName name;
    CShareMemStream reader(name.c_str(), 0x1001, kDefaultRingSize, kDefaultRingSize,
                           CShareMemStream::Role::Reader);
    ASSERT_TRUE(reader.IsValid());
    // Every wait is a nap, the first ones endless and each twice the last.
    const CPollWait::Timings timings{
        0, 0, microseconds{0}, kEndless, microseconds{0}, 4 * kEndless, 16 * kEndless, kEndless,
    };
    CPollWait wait(timings);
    wait.WatchAttaches(reader);
    // Attaches after the watch is set but before the wait begins: the watch keeps the event, so no
    // second thread is needed.
    CShareMemStream producer(name.c_str(), 0x1002, kDefaultRingSize, kDefaultRingSize);
    ASSERT_TRUE(producer.IsValid());
    EXPECT_EQ(wait.Wait(), Woke::Attach);
    // A restarted schedule answers one hour again, while one that went on would answer two. The
    // real clock is used because Wait ran on it.
    EXPECT_EQ(wait.Next(CPollWait::Clock::now()).nap, kEndless)
        << "the schedule went on instead of starting over";
}

TEST(PollWaitNap, WithoutAnythingToWatchItSleepsItsTime) {
    CPollWait wait(CPollWait::kTool);
    CShareMemStream invalid(nullptr, 0x1001, kDefaultRingSize, kDefaultRingSize);
    // With a stream that offers nothing to watch, the wait stays usable and Nap falls back to
    // running out its time.
    wait.WatchAttaches(invalid);
    EXPECT_FALSE(wait.WatchesAttaches());
    EXPECT_EQ(wait.Nap(microseconds{1}), Woke::Time);
}

// The tools stop on a signal even while they nap: a handler installed
// without SA_RESTART ends the nap, with something to watch or not.
std::atomic<int> g_nSignals{0};
// SIGUSR1 would end the process by default, so a handler must be in place. It may do only what is
// allowed in a signal handler, such as this atomic add.
extern "C" void CountSignal(int) {
    g_nSignals.fetch_add(1);
}

struct SignalCase {
    const char* name;
    bool bWatch;
};
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class PollWaitSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(PollWaitSignal, EndsTheNap) {
    // Zeroed, so sa_flags lacks SA_RESTART; the previous action is kept to be put back at the end.
    struct sigaction sa {
    }, before{};
    sa.sa_handler = &CountSignal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &before), 0);
    StopPipe stop;
    CPollWait wait(CPollWait::kTool);
    // Nothing is ever written to this pipe, so it makes the nap watch a descriptor without giving
    // it another reason to end.
    if (GetParam().bWatch) wait.SetStopDescriptor(stop.read.Get());
    // Signals until the nap is over: one that comes before it starts is
    // handled and missed, the next one ends it.
    std::atomic<bool> bNapped{false};
    // Taken in the napping thread and used to aim the signal at it; one sent to the whole process
    // could be handled by the signaller instead and leave the nap running.
    const pthread_t napper = pthread_self();
    std::thread signaller([&] {
        while (!bNapped) {
            pthread_kill(napper, SIGUSR1);
            std::this_thread::sleep_for(milliseconds{5});
        }
    });
    const Woke woke = wait.Nap(kEndless);
    // The order matters: the signaller is told to stop and joined before the old action returns,
    // since a late SIGUSR1 would then meet that action, by default the end of the process.
    bNapped = true;
    signaller.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(woke, Woke::Signal);
    EXPECT_GE(g_nSignals.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Naps, PollWaitSignal,
                         ::testing::Values(SignalCase{"Sleeping", false},
                                           SignalCase{"Polling", true}),
                         RowName());

}  // namespace
}  // namespace chantest
