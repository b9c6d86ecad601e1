#include "PollWait.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <time.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif
#if defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

#include "ShareMem.h"

namespace tellarc {

namespace {

// A spinning wait that lets a sibling hardware thread run.
void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

CPollWait::CPollWait(const Timings& timings) : m_timings(timings) {
#if defined(__linux__) && defined(PR_SET_TIMERSLACK)
    if (Naps()) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void CPollWait::WatchAttaches(const CShareMemStream& stream) {
    m_attachWatch = stream.OpenAttachWatch();
}

CPollWait::Step CPollWait::Next(Clock::time_point now) {
    if (!m_bWaiting) {
        m_bWaiting = true;
        m_nRounds = 0;
        m_since = now;
        m_nap = m_timings.firstNap;
    }
    // Checked first: a span of "for ever" does not fit the clock's units.
    const auto quiet = now - m_since;
    if (!Naps() || quiet < m_timings.spinFor) {
        if (m_nRounds < m_timings.nPauseRounds) {
            ++m_nRounds;
            return {Step::Kind::Pause, m_timings.nPausesPerRound, {}};
        }
        return {Step::Kind::Yield, 0, {}};
    }
    if (quiet < m_timings.firstNapsFor) return {Step::Kind::Nap, 0, m_timings.firstNap};
    if (quiet >= m_timings.shortNapsFor) return {Step::Kind::Nap, 0, m_timings.longestNap};
    const microseconds nap = m_nap;
    m_nap = std::min(m_nap * 2, m_timings.longestShortNap);
    return {Step::Kind::Nap, 0, nap};
}

// A schedule that never naps reads no clock: it would only slow the spin.
CPollWait::Woke CPollWait::Wait() {
    const Step step = Next(Naps() ? Clock::now() : Clock::time_point{});
    switch (step.kind) {
        case Step::Kind::Pause:
            for (int i = 0; i < step.nPauses; ++i) CpuRelax();
            return Woke::Time;
        case Step::Kind::Yield:
            std::this_thread::yield();
            return Woke::Time;
        case Step::Kind::Nap:
            break;
    }
    const Woke woke = Nap(step.nap);
    if (woke == Woke::Attach) Reset();
    return woke;
}

#ifdef _WIN32

CPollWait::Woke CPollWait::Nap(microseconds duration) {
    std::this_thread::sleep_for(duration);
    return Woke::Time;
}

#else

// With nothing to watch this is a plain sleep, which a handled signal ends
// as it ends the poll.
CPollWait::Woke CPollWait::Nap(microseconds duration) {
    const auto nNs = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    const timespec timeout{static_cast<time_t>(nNs / 1000000000),
                           static_cast<long>(nNs % 1000000000)};
    if (!m_attachWatch && m_fdStop < 0)
        return ::nanosleep(&timeout, nullptr) != 0 && errno == EINTR ? Woke::Signal : Woke::Time;
    // A descriptor of -1 is left out by poll.
    pollfd fds[2] = {{m_fdStop, POLLIN, 0}, {m_attachWatch.Get(), POLLIN, 0}};
    const int nReady = ::ppoll(fds, 2, &timeout, nullptr);
    if (nReady < 0) return errno == EINTR ? Woke::Signal : Woke::Time;
    if (nReady == 0) return Woke::Time;
    if ((fds[0].revents & POLLIN) != 0) return Woke::Stop;
    if ((fds[1].revents & POLLIN) != 0) {
        CShareMemStream::DrainAttachWatch(m_attachWatch.Get());
        return Woke::Attach;
    }
    return Woke::Time;
}

#endif

}  // namespace tellarc
