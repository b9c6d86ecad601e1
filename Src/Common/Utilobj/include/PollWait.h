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
// A reader that watches its channel (WatchChannel) need not poll at all
// where the system tells it enough. Before each nap it raises the
// section's wake word (CShareMemStream::PrepareNap), and producers of ours
// end the nap when they write; from the system's table of locks it knows
// who is attached (Company):
//   - nobody: the naps have no end but an open of the section;
//   - only producers that wake it: past the spin, a nap lasts until a
//     write (kWakerNap at most, a safety net);
//   - anyone else (a producer that follows the layout alone), or not known
//     yet: the schedule above, exactly as without the wake-up.
// Right after an open it is not known until the newcomer's locks show
// (kSettle later, once nobody holds the attach lock); a close is counted
// again kSettle later too, since the system reports it just before it
// drops the leaver's locks. Bytes found after a nap that ran out while
// only wakers were counted mean one of them does not wake: polling then,
// until someone opens or closes the section.
//
// Naps, not yields, once the other end is slow: a thread that sleeps is let
// back on a core at once when it wakes, while one that yields to a window
// busy laying out text may wait for the whole of its time slice.
//
// Threading contract: one thread waits on an object (it is made on that
// thread, see the constructor); the stop descriptor may be written from any.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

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
    // The same, and the wake-up and the attachment states above, for the
    // stream's reader. The stream must outlive this object, and only this
    // object's thread may use it meanwhile. Without a watch, the schedule
    // alone.
    void WatchChannel(CShareMemStream& stream);

    // Who else is attached, as the last count found (see the top).
    enum class Company {
        Unsure,   // not counted yet, or cannot be
        Nobody,   // no other side: nap until someone opens the section
        Wakers,   // only producers that wake the reader
        Pollers,  // someone who must be polled for
    };
    Company GetCompany() const { return m_company; }
    // The longest a nap lasts with only wakers attached: a net for a wake
    // that went astray, and a moment to count again.
    static constexpr microseconds kWakerNap = std::chrono::seconds{1};
    // How long after an open or a close the attachments are counted.
    static constexpr microseconds kSettle = std::chrono::milliseconds{20};

    // Naps that ran their course, and naps that a producer's wake-up ended.
    std::uint64_t NapsTimedOut() const { return m_nTimedOut; }
    std::uint64_t NapsWoken() const { return m_nWoken; }
    // Called before a nap longer than the shortest ones that the schedule
    // gives (a reader writes out what it buffered: it may sleep long).
    void SetBeforeLongNap(std::function<void()> fn) { m_beforeLongNap = std::move(fn); }
    bool WatchesAttaches() const { return m_attachWatch.IsOpen(); }
    // Ends naps once fd is readable (a pipe another thread writes a byte
    // to); -1 for none. Not owned, and not emptied here.
    void SetStopDescriptor(int fd) { m_fdStop = fd; }

    // After progress: the next wait is a first one again.
    void Reset() {
        m_bWaiting = false;
        m_bSuspect = m_bTrusted;
        m_bTrusted = false;
    }

    enum class Woke {
        Time,    // the wait ran its course (a pause or a yield always does)
        Attach,  // a process opened the section; the waits start over
        Detach,  // a process closed the section
        Write,   // a producer woke the reader after a write
        Stop,    // the stop descriptor is readable
        Signal,  // a signal the process handles arrived
    };
    // One wait, longer the longer nothing has happened since Reset().
    Woke Wait();
    // One nap of the given length outside the schedule (which it leaves
    // alone), ended early as Wait's naps are; kForever for no end but those.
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
    // What the watch said, for the attachment states.
    void Heard(unsigned nEvents, Clock::time_point now);
    void CountCompany(Clock::time_point now);
    // The nap the schedule gave, as the attachments allow.
    microseconds NapFor(microseconds scheduled, Clock::time_point now) const;

    Timings m_timings;
    CShareMemStream* m_pChannel = nullptr;  // with the wake-up
    Company m_company = Company::Unsure;
    Clock::time_point m_countAt = Clock::time_point::max();  // max: no count due
    bool m_bTrusted = false;      // the last nap ran out while only wakers were there
    bool m_bSuspect = false;      // and bytes came after it
    bool m_bUnannounced = false;  // bytes came that no wake-up told of
    std::uint64_t m_nTimedOut = 0;
    std::uint64_t m_nWoken = 0;
    std::function<void()> m_beforeLongNap;
    CFileDescriptor m_attachWatch;
    int m_fdStop = -1;
    bool m_bWaiting = false;
    int m_nRounds = 0;
    Clock::time_point m_since;
    microseconds m_nap{};
};

}  // namespace tellarc
