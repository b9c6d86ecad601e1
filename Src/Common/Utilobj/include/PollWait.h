// How a side waits for the other end of a ring: for bytes to read, or for
// room to write. A ring cannot signal, so every program of ours polls it,
// and they all wait the same way:
//
//   - right after progress the other end is most likely busy on the other
//     core and about to move, so the first waits do not sleep: a few rounds
//     of pause instructions, then yielding the processor (which also lets
//     the other end run on a busy machine where both share a core);
//   - past spinFor the waits are naps: firstNap at a time until the quiet is
//     firstNapsFor old, then doubling up to longestShortNap, and once the
//     quiet reaches shortNapsFor, longestNap at a time, which bounds both
//     how late an isolated line is seen and how often an idle side wakes;
//   - a nap ends early when a process opens the section (the attach watch,
//     where the caller has one and the system can tell), when the caller's
//     stop descriptor becomes readable, and on a signal the process handles.
//     A producer that attaches after a long quiet is then read at once, and
//     the wait starts over as after progress.
//
// Naps, not yields, once the other end is slow: a thread that sleeps is let
// back on a core at once when it wakes, while one that yields to a window
// busy laying out text may wait for the whole of its time slice.
//
// Threading contract: one thread waits on an object (it is made on that
// thread, see the constructor); the stop descriptor may be written from any.
#pragma once

#include <chrono>

#include "FileDescriptor.h"

class CShareMemStream;

namespace tellarc {

class CPollWait {
public:
    using Clock = std::chrono::steady_clock;
    using microseconds = std::chrono::microseconds;

    // A span no clock reaches: spinFor for a wait that never naps.
    static constexpr microseconds kForever = microseconds::max();

    // Every span counts from the first wait after progress (the "quiet").
    struct Timings {
        int nPauseRounds;              // the first waits that each run...
        int nPausesPerRound;           // ...this many pause instructions
        microseconds spinFor;          // pause, then yield, while the quiet is younger
        microseconds firstNap;         // then nap this long
        microseconds firstNapsFor;     // while the quiet is younger than this,
        microseconds longestShortNap;  // then doubling up to this
        microseconds shortNapsFor;     // while the quiet is younger than this,
        microseconds longestNap;       // then this long each
    };

    // The viewer's reader thread. It only yields at first (no pausing: the
    // window shares the machine), and keeps its naps short for a while,
    // since a producer that wrote is likely to write more. Its longest nap
    // keeps it under twenty wake-ups a second, with room for the window's
    // own, and still sees an isolated line in well under a tenth of a second.
    static constexpr Timings kReader{
        .nPauseRounds = 0,
        .nPausesPerRound = 0,
        .spinFor = microseconds{50},
        .firstNap = microseconds{50},
        .firstNapsFor = std::chrono::milliseconds{20},
        .longestShortNap = microseconds{2000},
        .shortNapsFor = std::chrono::seconds{1},
        .longestNap = std::chrono::milliseconds{55},
    };
    // tellarc-send waiting for room, tellarc-cat for bytes. Two short rounds
    // of pause catch an end that is just finishing its copy on the other
    // core. Longer pausing only delays an end that shares our core: it runs
    // once we yield, and on a busy two-core machine 16 MB from tellarc-send
    // to tellarc-cat took half as long again with 128 pauses before the
    // first yield as with 8. An idle tool wakes about twenty times a second.
    static constexpr Timings kTool{
        .nPauseRounds = 2,
        .nPausesPerRound = 4,
        .spinFor = microseconds{50},
        .firstNap = microseconds{50},
        .firstNapsFor = microseconds{0},
        .longestShortNap = microseconds{2000},
        .shortNapsFor = std::chrono::seconds{1},
        .longestNap = std::chrono::milliseconds{50},
    };
    // Never naps: eight single pauses, then yields for as long as it takes.
    // For measurements that want both ends on their cores throughout.
    static constexpr Timings kSpinOnly{
        .nPauseRounds = 8,
        .nPausesPerRound = 1,
        .spinFor = kForever,
        .firstNap = {},
        .firstNapsFor = {},
        .longestShortNap = {},
        .shortNapsFor = {},
        .longestNap = {},
    };

    // Timings that nap set the calling thread's timer slack to the least
    // there is: the kernel otherwise lets a sleep run late by 50 us, as
    // long as the shortest naps themselves, which would double them just
    // when the other end is about to move. So make the object on the thread
    // that will wait, and only where no other timers of that thread mind.
    explicit CPollWait(const Timings& timings);

    // Ends naps when a process opens the stream's section; nothing where
    // the system cannot tell. The watch lives as long as this object.
    void WatchAttaches(const CShareMemStream& stream);
    bool WatchesAttaches() const { return m_attachWatch.IsOpen(); }
    // Ends naps once fd is readable (a pipe another thread writes a byte
    // to); -1 for none. Not owned, and not emptied here.
    void SetStopDescriptor(int fd) { m_fdStop = fd; }

    // After progress: the next wait is a first one again.
    void Reset() { m_bWaiting = false; }

    enum class Woke {
        Time,    // the wait ran its course (a pause or a yield always does)
        Attach,  // a process opened the section; the waits start over
        Stop,    // the stop descriptor is readable
        Signal,  // a signal the process handles arrived
    };
    // One wait, longer the longer nothing has happened since Reset().
    Woke Wait();
    // One nap of the given length outside the schedule (which it leaves
    // alone), ended early as Wait's naps are.
    Woke Nap(microseconds duration);

    // What the next wait would do at `now`, and the schedule moved on as if
    // it had: Wait() is Next(Clock::now()) carried out. For tests.
    struct Step {
        enum class Kind { Pause, Yield, Nap };
        Kind kind;
        int nPauses;       // Pause
        microseconds nap;  // Nap
        bool operator==(const Step&) const = default;
    };
    Step Next(Clock::time_point now);

private:
    bool Naps() const { return m_timings.spinFor != kForever; }

    Timings m_timings;
    CFileDescriptor m_attachWatch;
    int m_fdStop = -1;
    bool m_bWaiting = false;
    int m_nRounds = 0;
    Clock::time_point m_since;
    microseconds m_nap{};
};

}  // namespace tellarc
