// The event loop as the intake figures watch it: a precise timer that
// notes how late it fires, a loop run until something is done, and the time
// until the loop has nothing left to do.
#pragma once

#include <QTimer>
#include <functional>
#include <vector>

#include "bench_clock.h"
#include "bench_statistics.h"

namespace benchsupport {
class TimedApplication;
}

namespace intake {

using benchsupport::Clock;

// A 10 ms precise timer on the main thread: how late each firing comes
// against the one before plus 10 ms. Whatever else must be looked at while a
// loop runs is looked at from here too.
class TimerProbe {
public:
    static constexpr double kPeriodMs = 10.0;
    explicit TimerProbe(std::function<void()> onTick = {});
    void Start();
    void Stop() { m_timer.stop(); }
    const std::vector<double>& Lateness() const { return m_lateness; }

private:
    QTimer m_timer;
    std::function<void()> m_onTick;
    std::vector<double> m_lateness;
    Clock::time_point m_tLast;
    bool m_bStarted = false;
};

// Runs an event loop until done() says so or the time is up; done() is asked
// at every firing of the probe. True when done.
bool RunLoopUntil(const std::function<bool()>& done, double dDeadlineMs,
                  std::vector<double>* pLateness = nullptr);

// The time from an action (a resize) to the event loop being idle again: the
// end of the last event before the loop first stayed without any for
// kQuietMs. The layout of a large document goes on in steps about 10 ms
// apart, so a quiet stretch five times as long means it is done.
struct IdleTime {
    double dMs = benchsupport::kNaN;
    double dCpuMs = benchsupport::kNaN;  // this thread's CPU over the same stretch
};

IdleTime TimeUntilIdle(benchsupport::TimedApplication& qapp, const std::function<void()>& action,
                       double dDeadlineMs);

// Waits until nothing happens for a while, so that a measurement starts on
// a quiet loop.
void Settle(benchsupport::TimedApplication& qapp, double dDeadlineMs = 30'000);

}  // namespace intake
