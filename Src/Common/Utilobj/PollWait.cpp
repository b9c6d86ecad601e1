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

void CPollWait::WatchChannel(CShareMemStream& stream) {
    WatchAttaches(stream);
    m_pChannel = m_attachWatch ? &stream : nullptr;
    m_company = Company::Unsure;
    m_countAt = Clock::time_point::min();  // at the first nap
}

void CPollWait::Heard(unsigned nEvents, Clock::time_point now) {
    if (m_pChannel == nullptr) return;
    if ((nEvents & (CShareMemStream::kWatchOpened | CShareMemStream::kWatchClosed)) != 0)
        m_bUnannounced = false;
    if ((nEvents & CShareMemStream::kWatchOpened) != 0) {
        m_company = Company::Unsure;
        m_countAt = now + kSettle;
    } else if ((nEvents & CShareMemStream::kWatchClosed) != 0) {
        m_countAt = std::min(m_countAt, now + kSettle);
    }
}

// A holder of the producers' header that keeps no lock is not in the
// table; one that is marked and whose lock is free died and writes no more.
// Nobody holds the attach lock while the count is trusted: an attacher
// takes its locks under it.
void CPollWait::CountCompany(Clock::time_point now) {
    m_countAt = Clock::time_point::max();
    const CShareMemStream::Attached attached = m_pChannel->CountAttached();
    if (!attached.bKnown || attached.bAttaching) {
        m_company = Company::Unsure;
        m_countAt = now + std::max(m_timings.longestNap, kSettle);
        return;
    }
    const std::int32_t nOwner = m_pChannel->GetPeerOwner();
    const bool bMarked = CShareMemStream::IsLiveOwnerTagged(nOwner);
    const bool bOwnerLives = nOwner != 0 && (!bMarked || m_pChannel->IsPeerAlive());
    if (m_bUnannounced)
        m_company = Company::Pollers;
    else if (attached.nUsers == 0 && !bOwnerLives)
        m_company = Company::Nobody;
    else if (attached.nUsers > 0 && attached.nWakers >= attached.nUsers && (nOwner == 0 || bMarked))
        m_company = Company::Wakers;
    else
        m_company = Company::Pollers;
}

CPollWait::microseconds CPollWait::NapFor(microseconds scheduled, Clock::time_point now) const {
    microseconds nap = scheduled;
    if (m_company == Company::Nobody) nap = kForever;
    if (m_company == Company::Wakers) nap = kWakerNap;
    if (m_countAt != Clock::time_point::max()) {
        const auto untilCount = std::chrono::ceil<microseconds>(m_countAt - now);
        nap = std::min(nap, std::max(untilCount, microseconds{0}));
    }
    return nap;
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
    const Clock::time_point now = Naps() ? Clock::now() : Clock::time_point{};
    const Step step = Next(now);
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
    microseconds nap = step.nap;
    if (m_pChannel != nullptr) {
        m_bTrusted = false;
        if (m_bSuspect) {
            // The wake-up of the write may have come just after the nap ran
            // out; if none is there, that writer does not wake.
            m_bSuspect = false;
            const unsigned nEvents = CShareMemStream::DrainAttachWatch(m_attachWatch.Get());
            Heard(nEvents, now);
            if ((nEvents & CShareMemStream::kWatchWoken) == 0) {
                m_bUnannounced = true;
                m_company = Company::Pollers;
            }
        }
        if (now >= m_countAt) CountCompany(now);
        nap = NapFor(nap, now);
        if (nap > m_timings.longestShortNap && m_beforeLongNap) m_beforeLongNap();
        // Bytes that came meanwhile are read rather than napped over.
        if (m_pChannel->PrepareNap() == FALSE) return Woke::Time;
    }
    const Company napping = m_company;
    const Woke woke = Nap(nap);
    if (m_pChannel != nullptr) {
        m_pChannel->EndNap();
        m_bTrusted = woke == Woke::Time && napping == Company::Wakers;
    }
    if (woke == Woke::Attach) Reset();
    return woke;
}

#ifdef _WIN32

CPollWait::Woke CPollWait::Nap(microseconds duration) {
    std::this_thread::sleep_for(duration == kForever ? std::chrono::hours{24} : duration);
    ++m_nTimedOut;
    return Woke::Time;
}

#else

// With nothing to watch this is a plain sleep, which a handled signal ends
// as it ends the poll.
CPollWait::Woke CPollWait::Nap(microseconds duration) {
    const bool bEndless = duration == kForever;
    const auto nNs =
        bEndless ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    const timespec timeout{static_cast<time_t>(nNs / 1000000000),
                           static_cast<long>(nNs % 1000000000)};
    const timespec* pTimeout = bEndless ? nullptr : &timeout;
    int nReady;
    // A descriptor of -1 is left out by poll; with none, a plain sleep that a
    // handled signal ends.
    pollfd fds[2] = {{m_fdStop, POLLIN, 0}, {m_attachWatch.Get(), POLLIN, 0}};
    if (!m_attachWatch && m_fdStop < 0)
        nReady = ::ppoll(nullptr, 0, pTimeout, nullptr);
    else
        nReady = ::ppoll(fds, 2, pTimeout, nullptr);
    if (nReady < 0) return errno == EINTR ? Woke::Signal : Woke::Time;
    if (nReady == 0) {
        ++m_nTimedOut;
        return Woke::Time;
    }
    if ((fds[0].revents & POLLIN) != 0) return Woke::Stop;
    if ((fds[1].revents & POLLIN) == 0) return Woke::Time;
    const unsigned nEvents = CShareMemStream::DrainAttachWatch(m_attachWatch.Get());
    Heard(nEvents, Clock::now());
    if ((nEvents & CShareMemStream::kWatchWoken) != 0) ++m_nWoken;
    if ((nEvents & CShareMemStream::kWatchOpened) != 0) return Woke::Attach;
    if ((nEvents & CShareMemStream::kWatchWoken) != 0) return Woke::Write;
    if ((nEvents & CShareMemStream::kWatchClosed) != 0) return Woke::Detach;
    return Woke::Time;
}

#endif

}  // namespace tellarc
