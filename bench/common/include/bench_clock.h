// The clocks every benchmark reads. Wall time is what a user waits for; the
// thread's CPU time is what the work cost, whatever else the shared machine
// runs meanwhile, so the two are printed side by side.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// CPU time of the calling thread.
inline double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// CLOCK_MONOTONIC in nanoseconds: one clock for every process on the
// machine, so a stamp taken in one process can be compared in another.
inline std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace benchsupport
