// Other processes a benchmark runs: programs it starts (the tools, the
// viewer, cat), children it forks to measure in a fresh heap, and what it
// reads about them from /proc.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench_clock.h"

namespace benchsupport {

// This process's environment with some variables set and some removed.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& changes,
                                         const std::set<std::string>& removed = {});

// How a started program's standard streams and environment differ from
// this process's. A descriptor of -1 leaves that stream as it is.
struct SpawnIo {
    int fdIn = -1;
    int fdOut = -1;
    const char* pszStdoutPath = nullptr;  // opened for writing, truncated
    const std::vector<std::string>* pEnv = nullptr;
};

// Starts args[0] (searched in PATH when it names no folder). Returns the
// pid, or -1 after saying why on standard error.
pid_t Spawn(const std::vector<std::string>& args, const SpawnIo& io = {});

// Waits for the child: its exit status, or 128 plus the signal that ended it.
int WaitForExit(pid_t pid);

// Waits for a child the figure cannot do without, and ends this process
// with a message when it failed: a figure taken over a broken child would
// only look like one.
void Reap(pid_t pid);

// Forks a child that runs child() and exits with status 0. Output buffered
// so far is written first, so that it does not appear twice.
pid_t Fork(const std::function<void()>& child);

// A child started with Spawn; a thread of its own waits for it, so the
// moment it ends is taken when it ends, whatever the event loop is doing.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    bool Start(const std::vector<std::string>& args, const char* pszStdout = nullptr,
               const std::vector<std::string>* pEnv = nullptr);

    pid_t Pid() const { return m_pid; }
    bool Ended() const { return m_bEnded; }
    int Status() const { return m_nStatus; }
    Clock::time_point StartTime() const { return m_tStart; }
    Clock::time_point EndTime() const { return m_tEnd; }
    double RunMs() const;

    // Blocks (no event loop) until the child ends or the time is up.
    bool WaitFor(double dMs) const;
    // SIGTERM, then SIGKILL after dGraceMs.
    void Stop(double dGraceMs);

private:
    pid_t m_pid = -1;
    std::thread m_waiter;
    std::atomic<bool> m_bEnded{false};
    int m_nStatus = -1;
    Clock::time_point m_tStart;
    Clock::time_point m_tEnd;
};

// Whole reads and writes on a pipe, going on after a signal.
bool ReadAll(int fd, void* pBuf, size_t nLen);
bool WriteAll(int fd, const void* pBuf, size_t nLen);

namespace detail {
bool RunInChild(void* pResult, size_t nSize, const std::function<void(void*)>& work);
}

// Runs work() in a forked child and hands its result back through a pipe:
// each measurement starts from a clean heap and caches of its own, and its
// peak memory is its own. Empty when the child died or sent nothing.
template <typename T>
std::optional<T> RunInChild(const std::function<T()>& work) {
    static_assert(std::is_trivially_copyable_v<T>, "the result crosses a pipe as bytes");
    T result{};
    if (!detail::RunInChild(&result, sizeof result, [&](void* p) { *static_cast<T*>(p) = work(); }))
        return std::nullopt;
    return result;
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
long ProcStatusKiB(const char* pszField);

// Waits until a section of that name exists (a reader such as tellarc-cat
// made it), at most dMs.
bool WaitForChannel(const std::string& strChannel, double dMs);

}  // namespace benchsupport
