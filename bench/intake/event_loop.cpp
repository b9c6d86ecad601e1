/*
 * Runs a Qt event loop for a bounded time and measures it from timers firing inside it.
 * RunLoopUntil checks its condition and deadline on each TimerProbe tick, while TimeUntilIdle
 * polls the application's last activity every 5 ms until 50 ms pass without any. Both block in a
 * local loop that their timer callbacks quit, so a deadline is noticed at a firing, not at its
 * exact moment.
 */
#include "event_loop.h"

#include <QEventLoop>
#include <QObject>
#include <chrono>

#include "bench_timed_application.h"

namespace intake {

using benchsupport::MsSince;
using benchsupport::ThreadCpuMs;
using benchsupport::TimedApplication;

TimerProbe::TimerProbe(std::function<void()> onTick) : m_onTick(std::move(onTick)) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(static_cast<int>(kPeriodMs));
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const auto tNow = Clock::now();
        // The first firing has no predecessor and gives no figure. After that a gap of 13 ms gives
        // 3, and one of 9 ms gives -1.
        if (m_bStarted) m_lateness.push_back(MsSince(m_tLast, tNow) - kPeriodMs);
        m_tLast = tNow;
        m_bStarted = true;
        if (m_onTick) m_onTick();
    });
}

void TimerProbe::Start() {
    m_bStarted = false;
    m_lateness.clear();
    m_timer.start();
}

bool RunLoopUntil(const std::function<bool()>& done, double dDeadlineMs,
                  std::vector<double>* pLateness) {
    QEventLoop loop;
    const auto tEnd =
        Clock::now() + std::chrono::microseconds(static_cast<long long>(dDeadlineMs * 1e3));
    bool bDone = false;
    TimerProbe probe([&] {
        // Asked before the deadline, so a condition met late still counts as done at that firing.
        if (done()) {
            bDone = true;
            loop.quit();
        } else if (Clock::now() > tEnd) {
            loop.quit();
        }
    });
    probe.Start();
    loop.exec();
    probe.Stop();
    if (pLateness != nullptr) *pLateness = probe.Lateness();
    return bDone;
}

IdleTime TimeUntilIdle(TimedApplication& qapp, const std::function<void()>& action,
                       double dDeadlineMs) {
    constexpr double kQuietMs = 50.0;
    IdleTime result;
    QEventLoop loop;
    QTimer checker;
    checker.setTimerType(Qt::PreciseTimer);
    Clock::time_point t0;
    double dCpu0 = 0;
    double dCpuAtActivity = 0;
    Clock::time_point tSeen;
    QObject::connect(&checker, &QTimer::timeout, [&] {
        const auto tNow = Clock::now();
        const auto tLast = qapp.LastActivity();
        if (tLast != tSeen) {
            // CPU up to now, taken as the CPU of the activity just seen.
            tSeen = tLast;
            dCpuAtActivity = ThreadCpuMs();
        }
        // With the last activity at 120 ms, the first check from 170 ms on reports 120: the quiet
        // stretch is left out.
        if (MsSince(tLast, tNow) >= kQuietMs) {
            result.dMs = MsSince(t0, tLast);
            result.dCpuMs = dCpuAtActivity - dCpu0;
            loop.quit();
        } else if (MsSince(t0, tNow) > dDeadlineMs) {
            // Giving up leaves both figures NaN.
            loop.quit();
        }
    });
    checker.start(5);
    qapp.StartWatchingActivity(&checker);
    t0 = Clock::now();
    dCpu0 = ThreadCpuMs();
    tSeen = t0;
    dCpuAtActivity = dCpu0;
    action();
    // An action that did all its work inside itself ends here.
    qapp.StartWatchingActivity(&checker);
    loop.exec();
    qapp.StopWatchingActivity();
    return result;
}

void Settle(TimedApplication& qapp, double dDeadlineMs) {
    TimeUntilIdle(
        qapp, [] {}, dDeadlineMs);
}

}  // namespace intake
