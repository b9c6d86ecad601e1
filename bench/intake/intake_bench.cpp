// Live intake end to end. A shown main window in this process, on a channel
// of its own, is fed by real producers while an event loop runs; the program
// only watches the document and the clock. Each figure is printed beside a
// baseline measured in the same run, with its target and PASS or MISS:
//  1. 16 MiB of 80-byte lines sent with tellarc-send: the producer's time
//     against tellarc-send into tellarc-cat, the last line's delay after the
//     producer ended, and the intake rate against a bare QTextEdit;
//  2. 48 M characters the same way, past the document's character limit;
//  3. how late a 10 ms timer on the main thread fires during 1 and 2;
//  4. one short stamped line at random quiet intervals: write to view;
//  5. a 2 MiB line without a line break, appended in 8 KiB pieces;
//  6. the real viewer binary left idle: wake-ups per second and CPU;
//  7. a width change of the window on a 16 M-character document.
//
// Every wait has a deadline: a viewer that does not keep up gives "timeout"
// and MISS, never a hang.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFont>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "MainFrm.h"
#include "MsgBox.h"
#include "ShareMem.h"
#include "Tellarc.h"
#include "TellarcDoc.h"
#include "TellarcView.h"
#include "bench_clock.h"
#include "bench_lines.h"
#include "bench_statistics.h"
#include "bench_timed_application.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::LineSource;
using benchsupport::Median;
using benchsupport::Percentile;
using benchsupport::ThreadCpuMs;
using benchsupport::TimedApplication;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double MsSince(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

std::int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double Max(const std::vector<double>& v) {
    return v.empty() ? kNaN : *std::max_element(v.begin(), v.end());
}

double Min(const std::vector<double>& v) {
    return v.empty() ? kNaN : *std::min_element(v.begin(), v.end());
}

double MedianOrNaN(const std::vector<double>& v) {
    return v.empty() ? kNaN : Median(v);
}

// ---- options --------------------------------------------------------------------

struct Options {
    bool bQuick = false;
    std::set<int> only;  // empty: every figure
    int nRuns = 1;
    long long nBytes1 = 16LL * 1024 * 1024;  // figure 1, rounded down to whole lines
    long long nChars2 = 48'000'000;          // figure 2
    int nSamples = 40;                       // figure 4
    double dIdleSeconds = 60.0;              // figure 6
    double dDeadlineS = 0.0;                 // 0: from the size of each figure
    bool Wants(int nFigure) const { return only.empty() || only.count(nFigure) > 0; }
};

void PrintUsage(const char* pszArgv0) {
    std::fprintf(stderr,
                 "usage: %s [--quick] [--only FIGURE[,FIGURE...]] [--runs N] [--bytes N]\n"
                 "          [--chars N] [--samples N] [--idle-seconds S] [--deadline S]\n"
                 "  --quick          2 MiB, 6 M characters, 10 samples, 10 s idle\n"
                 "  --only           figures 1-8; 3 runs 1 and 2, which it is measured in\n"
                 "  --runs N         repeat everything; min/median/max at the end\n"
                 "  --bytes N        figure 1's size (default 16 MiB)\n"
                 "  --chars N        figure 2's size (default 48 M)\n"
                 "  --samples N      figure 4's lines (default 40)\n"
                 "  --idle-seconds S figure 6's interval (default 60)\n"
                 "  --deadline S     the longest any one measurement may take\n",
                 pszArgv0);
}

bool ParseOptions(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool bHasValue = i + 1 < argc;
        if (arg == "--quick") {
            opt.bQuick = true;
            opt.nBytes1 = 2LL * 1024 * 1024;
            opt.nChars2 = 6'000'000;
            opt.nSamples = 10;
            opt.dIdleSeconds = 10.0;
        } else if (arg == "--only" && bHasValue) {
            const std::string list = argv[++i];
            size_t nPos = 0;
            while (nPos <= list.size()) {
                const size_t nComma = std::min(list.find(',', nPos), list.size());
                const int nFigure = std::atoi(list.substr(nPos, nComma - nPos).c_str());
                if (nFigure < 1 || nFigure > 8) return false;
                opt.only.insert(nFigure);
                nPos = nComma + 1;
            }
        } else if (arg == "--runs" && bHasValue) {
            opt.nRuns = std::atoi(argv[++i]);
        } else if (arg == "--bytes" && bHasValue) {
            opt.nBytes1 = std::atoll(argv[++i]);
        } else if (arg == "--chars" && bHasValue) {
            opt.nChars2 = std::atoll(argv[++i]);
        } else if (arg == "--samples" && bHasValue) {
            opt.nSamples = std::atoi(argv[++i]);
        } else if (arg == "--idle-seconds" && bHasValue) {
            opt.dIdleSeconds = std::atof(argv[++i]);
        } else if (arg == "--deadline" && bHasValue) {
            opt.dDeadlineS = std::atof(argv[++i]);
        } else {
            return false;
        }
    }
    // Figure 3 is a view of figures 1 and 2.
    if (opt.only.count(3) > 0) opt.only.insert({1, 2});
    return opt.nRuns > 0 && opt.nBytes1 >= LineSource::kLineBytes &&
           opt.nChars2 >= LineSource::kLineBytes && opt.nSamples > 0 && opt.dIdleSeconds > 0;
}

// How long a transfer of nBytes may take before it counts as a timeout: a
// viewer at an eighth of the target rate still finishes.
double DeadlineMs(const Options& opt, long long nBytes) {
    if (opt.dDeadlineS > 0) return opt.dDeadlineS * 1000.0;
    return 10'000.0 + static_cast<double>(nBytes) / 0.5e6 * 1000.0;
}

// ---- results ----------------------------------------------------------------------

enum class Goal { None, AtMost, AtLeast, RatioAtMost, RatioAtLeast };

struct Row {
    std::string strFigure;
    std::string strLabel;
    std::string strUnit;
    double dValue = kNaN;  // NaN: timed out or failed
    double dBaseline = kNaN;
    std::string strBaseline;  // what the baseline is
    Goal goal = Goal::None;
    double dLimit = 0.0;

    bool HasRatio() const { return !std::isnan(dBaseline) && dBaseline != 0.0; }
    double Ratio() const { return HasRatio() ? dValue / dBaseline : kNaN; }
    // What the target is judged on.
    double Judged() const {
        return goal == Goal::RatioAtMost || goal == Goal::RatioAtLeast ? Ratio() : dValue;
    }
};

bool Passes(Goal goal, double dJudged, double dLimit) {
    if (std::isnan(dJudged)) return false;
    switch (goal) {
        case Goal::AtMost:
        case Goal::RatioAtMost:
            return dJudged <= dLimit;
        case Goal::AtLeast:
        case Goal::RatioAtLeast:
            return dJudged >= dLimit;
        case Goal::None:
            break;
    }
    return true;
}

std::string Number(double d, const std::string& strUnit) {
    if (std::isnan(d)) return "timeout";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, std::fabs(d) >= 100 ? "%.0f" : "%.2f", d);
    return strUnit.empty() ? std::string(buffer) : buffer + (" " + strUnit);
}

std::string TargetText(const Row& row) {
    char buffer[64];
    switch (row.goal) {
        case Goal::AtMost:
            std::snprintf(buffer, sizeof buffer, "<= %g %s", row.dLimit, row.strUnit.c_str());
            return buffer;
        case Goal::AtLeast:
            std::snprintf(buffer, sizeof buffer, ">= %g %s", row.dLimit, row.strUnit.c_str());
            return buffer;
        case Goal::RatioAtMost:
            std::snprintf(buffer, sizeof buffer, "<= %gx baseline", row.dLimit);
            return buffer;
        case Goal::RatioAtLeast:
            std::snprintf(buffer, sizeof buffer, ">= %gx baseline", row.dLimit);
            return buffer;
        case Goal::None:
            break;
    }
    return "(no target)";
}

void PrintRow(const Row& row) {
    std::string strRatio;
    if (row.HasRatio() && !std::isnan(row.dValue)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.2fx", row.Ratio());
        strRatio = buffer;
    }
    std::printf("  %-3s %-46s %12s | baseline %12s %-34s %7s | %-18s %s\n", row.strFigure.c_str(),
                row.strLabel.c_str(), Number(row.dValue, row.strUnit).c_str(),
                row.HasRatio() || !row.strBaseline.empty()
                    ? Number(row.dBaseline, row.strUnit).c_str()
                    : "-",
                row.strBaseline.c_str(), strRatio.c_str(), TargetText(row).c_str(),
                row.goal == Goal::None                       ? ""
                : Passes(row.goal, row.Judged(), row.dLimit) ? "PASS"
                                                             : "MISS");
    std::fflush(stdout);
}

class Results {
public:
    void Add(const Row& row) {
        PrintRow(row);
        const std::string strKey = row.strFigure + "|" + row.strLabel;
        if (m_rows.find(strKey) == m_rows.end()) {
            // In the order of the figures, whatever order they ran in.
            const auto it = std::upper_bound(m_order.begin(), m_order.end(), strKey,
                                             [](const std::string& a, const std::string& b) {
                                                 return std::atoi(a.c_str()) < std::atoi(b.c_str());
                                             });
            m_order.insert(it, strKey);
        }
        m_rows[strKey].push_back(row);
    }

    // Over the runs: min / median / max of the judged quantity (the ratio for
    // a target on the ratio), the verdict on its median.
    int PrintSummary(int nRuns) const {
        int nMisses = 0;
        if (nRuns > 1)
            std::printf("\nOver %d runs: min / median / max (a timeout counts as the worst)\n",
                        nRuns);
        else
            std::printf("\nSummary\n");
        for (const std::string& strKey : m_order) {
            const std::vector<Row>& rows = m_rows.at(strKey);
            const Row& first = rows.front();
            std::vector<double> judged, values, baselines;
            int nPass = 0;
            bool bAnyTimeout = false;
            for (const Row& row : rows) {
                const double d = row.Judged();
                if (std::isnan(d))
                    bAnyTimeout = true;
                else
                    judged.push_back(d);
                if (!std::isnan(row.dValue)) values.push_back(row.dValue);
                if (!std::isnan(row.dBaseline)) baselines.push_back(row.dBaseline);
                if (Passes(row.goal, d, row.dLimit)) ++nPass;
            }
            const bool bRatio = first.goal == Goal::RatioAtMost || first.goal == Goal::RatioAtLeast;
            const std::string strUnit = bRatio ? "x" : first.strUnit;
            // A timeout is worse than any figure: judged as the worst end.
            double dMedian = MedianOrNaN(judged);
            if (bAnyTimeout && judged.size() * 2 <= rows.size()) dMedian = kNaN;
            const bool bPass = Passes(first.goal, dMedian, first.dLimit);
            if (first.goal != Goal::None && !bPass) ++nMisses;
            char range[128];
            if (nRuns > 1)
                std::snprintf(range, sizeof range, "%s / %s / %s",
                              Number(Min(judged), strUnit).c_str(),
                              Number(dMedian, strUnit).c_str(),
                              bAnyTimeout ? "timeout" : Number(Max(judged), strUnit).c_str());
            else
                std::snprintf(range, sizeof range, "%s", Number(dMedian, strUnit).c_str());
            std::string strContext;
            if (bRatio) {
                char buffer[160];
                std::snprintf(buffer, sizeof buffer, "(median %s against %s %s)",
                              Number(MedianOrNaN(values), first.strUnit).c_str(),
                              Number(MedianOrNaN(baselines), first.strUnit).c_str(),
                              first.strBaseline.c_str());
                strContext = buffer;
            } else if (!baselines.empty()) {
                char buffer[160];
                std::snprintf(buffer, sizeof buffer, "(baseline median %s %s)",
                              Number(MedianOrNaN(baselines), first.strUnit).c_str(),
                              first.strBaseline.c_str());
                strContext = buffer;
            }
            char verdict[48] = "";
            if (first.goal != Goal::None)
                std::snprintf(verdict, sizeof verdict, "%s (%d/%zu runs pass)",
                              bPass ? "PASS" : "MISS", nPass, rows.size());
            std::printf("  %-3s %-46s %-34s %-18s %-22s %s\n", first.strFigure.c_str(),
                        first.strLabel.c_str(), range, TargetText(first).c_str(), verdict,
                        strContext.c_str());
        }
        return nMisses;
    }

private:
    std::vector<std::string> m_order;
    std::map<std::string, std::vector<Row>> m_rows;
};

// ---- processes ------------------------------------------------------------------

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& changes,
                                         const std::set<std::string>& removed = {}) {
    std::vector<std::string> env;
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string entry = *p;
        const std::string strName = entry.substr(0, entry.find('='));
        if (changes.count(strName) == 0 && removed.count(strName) == 0) env.push_back(entry);
    }
    for (const auto& [strName, strValue] : changes) env.push_back(strName + "=" + strValue);
    return env;
}

// A child started with posix_spawn; a thread of its own waits for it, so the
// moment it ends is taken when it ends, whatever the event loop is doing.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (m_pid > 0 && !m_bEnded) Stop(2000);
        if (m_waiter.joinable()) m_waiter.join();
    }

    bool Start(const std::vector<std::string>& args, const char* pszStdout = nullptr,
               const std::vector<std::string>* pEnv = nullptr) {
        std::vector<char*> argv;
        for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        if (pEnv != nullptr) {
            for (const std::string& s : *pEnv) envp.push_back(const_cast<char*>(s.c_str()));
            envp.push_back(nullptr);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pszStdout != nullptr)
            posix_spawn_file_actions_addopen(&actions, 1, pszStdout, O_WRONLY | O_TRUNC, 0);
        m_tStart = Clock::now();
        const int nError = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(),
                                       pEnv != nullptr ? envp.data() : environ);
        posix_spawn_file_actions_destroy(&actions);
        if (nError != 0) {
            std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(nError));
            m_pid = -1;
            return false;
        }
        m_waiter = std::thread([this] {
            int nStatus = 0;
            while (waitpid(m_pid, &nStatus, 0) < 0 && errno == EINTR) {
            }
            m_tEnd = Clock::now();
            m_nStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
            m_bEnded = true;
        });
        return true;
    }

    pid_t Pid() const { return m_pid; }
    bool Ended() const { return m_bEnded; }
    int Status() const { return m_nStatus; }
    Clock::time_point StartTime() const { return m_tStart; }
    Clock::time_point EndTime() const { return m_tEnd; }
    double RunMs() const { return m_bEnded ? MsSince(m_tStart, m_tEnd) : kNaN; }

    // Blocks (no event loop) until the child ends or the time is up.
    bool WaitFor(double dMs) const {
        const auto tEnd =
            Clock::now() + std::chrono::microseconds(static_cast<long long>(dMs * 1e3));
        while (!m_bEnded && Clock::now() < tEnd) usleep(1000);
        return m_bEnded;
    }

    // SIGTERM, then SIGKILL after dGraceMs.
    void Stop(double dGraceMs) {
        if (m_pid <= 0 || m_bEnded) return;
        kill(m_pid, SIGTERM);
        if (!WaitFor(dGraceMs)) {
            kill(m_pid, SIGKILL);
            WaitFor(5000);
        }
    }

private:
    pid_t m_pid = -1;
    std::thread m_waiter;
    std::atomic<bool> m_bEnded{false};
    int m_nStatus = -1;
    Clock::time_point m_tStart;
    Clock::time_point m_tEnd;
};

// tellarc-cat has created the section once its file is there.
bool WaitForSection(const std::string& strChannel, double dMs) {
    const std::string strPath = "/dev/shm/" + strChannel;
    const auto tEnd = Clock::now() + std::chrono::microseconds(static_cast<long long>(dMs * 1e3));
    struct stat st {};
    while (stat(strPath.c_str(), &st) != 0) {
        if (Clock::now() > tEnd) return false;
        usleep(2000);
    }
    return true;
}

// ---- the stamped-line producer (figure 4) ------------------------------------------

// Forked before the QApplication exists and using only the channel library;
// the two sides talk over pipes.
struct Command {
    char op;  // 'A' attach to szChannel, 'L' write nArg lines, 'D' detach, 'Q' quit
    std::int32_t nArg;
    std::uint32_t nSeed;
    char szChannel[96];
};

struct LatencyReply {
    std::int32_t nSent;
    std::int32_t nRetries;  // writes that found the ring full and were tried again
};

bool ReadAll(int fd, void* pBuf, size_t nLen) {
    auto* p = static_cast<char*>(pBuf);
    while (nLen > 0) {
        const ssize_t n = read(fd, p, nLen);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        nLen -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* pBuf, size_t nLen) {
    const auto* p = static_cast<const char*>(pBuf);
    while (nLen > 0) {
        const ssize_t n = write(fd, p, nLen);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        nLen -= static_cast<size_t>(n);
    }
    return true;
}

void SleepUntil(std::int64_t nNs) {
    timespec ts{static_cast<time_t>(nNs / 1'000'000'000), static_cast<long>(nNs % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// One stamped line at random intervals of 300-700 ms. Halfway to the next
// line a bare stamp goes down the baseline pipe, so that the same event loop,
// equally quiet, is timed without the channel.
LatencyReply WriteStampedLines(CShareMemStream& stream, int fdBaseline, int nLines,
                               std::uint32_t nSeed) {
    LatencyReply reply{0, 0};
    std::mt19937 random(nSeed);
    std::uniform_int_distribution<int> intervalMs(300, 700);
    std::int64_t nNext = MonotonicNs() + std::int64_t{intervalMs(random)} * 1'000'000;
    for (int i = 0; i < nLines; ++i) {
        SleepUntil(nNext);
        char line[96];
        for (;;) {
            const int nLen = std::snprintf(line, sizeof line, "seq=%06d t=%lld latency probe\n", i,
                                           static_cast<long long>(MonotonicNs()));
            if (stream.Write(line, nLen)) break;
            // A viewer that reads nothing must not keep this process for ever.
            if (++reply.nRetries > 5000) return reply;
            usleep(1000);
        }
        ++reply.nSent;
        const std::int64_t nInterval = std::int64_t{intervalMs(random)} * 1'000'000;
        SleepUntil(nNext + nInterval / 2);
        const std::int64_t nStamp = MonotonicNs();
        if (!WriteAll(fdBaseline, &nStamp, sizeof nStamp)) break;
        nNext += nInterval;
    }
    return reply;
}

int ProducerMain(int fdCommand, int fdReply, int fdBaseline) {
    std::unique_ptr<CShareMemStream> pStream;
    Command cmd{};
    while (ReadAll(fdCommand, &cmd, sizeof cmd)) {
        switch (cmd.op) {
            case 'A': {
                cmd.szChannel[sizeof cmd.szChannel - 1] = '\0';
                pStream = std::make_unique<CShareMemStream>(
                    cmd.szChannel, static_cast<int>(getpid()), tellarc::channel::kDefaultRingSize,
                    tellarc::channel::kDefaultRingSize);
                const char c = pStream->IsValid() ? 'y' : 'n';
                if (!WriteAll(fdReply, &c, 1)) return 1;
                break;
            }
            case 'L': {
                LatencyReply reply{0, 0};
                if (pStream && pStream->IsValid())
                    reply = WriteStampedLines(*pStream, fdBaseline, cmd.nArg, cmd.nSeed);
                if (!WriteAll(fdReply, &reply, sizeof reply)) return 1;
                break;
            }
            case 'D':
                pStream.reset();
                break;
            case 'Q':
                return 0;
            default:
                return 2;
        }
    }
    return 0;
}

struct Producer {
    pid_t pid = -1;
    int fdCommand = -1;
    int fdReply = -1;
    int fdBaseline = -1;

    bool Send(char op, int nArg = 0, std::uint32_t nSeed = 0,
              const std::string& strChannel = {}) const {
        Command cmd{};
        cmd.op = op;
        cmd.nArg = nArg;
        cmd.nSeed = nSeed;
        std::snprintf(cmd.szChannel, sizeof cmd.szChannel, "%s", strChannel.c_str());
        return WriteAll(fdCommand, &cmd, sizeof cmd);
    }
    // A reply within dMs, or false.
    bool Read(void* pBuf, size_t nLen, double dMs) const {
        pollfd pfd{fdReply, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(dMs)) <= 0) return false;
        return ReadAll(fdReply, pBuf, nLen);
    }
    int Finish() {
        Send('Q');
        close(fdCommand);
        close(fdReply);
        close(fdBaseline);
        int nStatus = 0;
        for (int i = 0; waitpid(pid, &nStatus, WNOHANG) == 0; ++i) {
            if (i == 5000) kill(pid, SIGKILL);
            usleep(1000);
        }
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    }
};

Producer StartProducer() {
    int cmdPipe[2];
    int replyPipe[2];
    int basePipe[2];
    if (pipe(cmdPipe) != 0 || pipe(replyPipe) != 0 || pipe(basePipe) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        close(cmdPipe[1]);
        close(replyPipe[0]);
        close(basePipe[0]);
        _exit(ProducerMain(cmdPipe[0], replyPipe[1], basePipe[1]));
    }
    close(cmdPipe[0]);
    close(replyPipe[1]);
    close(basePipe[1]);
    fcntl(cmdPipe[1], F_SETFD, FD_CLOEXEC);
    fcntl(replyPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(basePipe[0], F_SETFD, FD_CLOEXEC);
    return Producer{pid, cmdPipe[1], replyPipe[0], basePipe[0]};
}

// ---- the viewer side -----------------------------------------------------------------

// One main window on a channel of its own, shown at 1000x700 with a new document.
struct Viewer {
    std::string strChannel;
    std::unique_ptr<CTellarcDoc> pDoc;
    std::unique_ptr<CMainFrame> pFrame;
    CTellarcView* pView = nullptr;

    bool Create(CTellarcApp& app, const std::string& strName) {
        strChannel = strName;
        pDoc = std::make_unique<CTellarcDoc>();
        pFrame = std::make_unique<CMainFrame>(&app, pDoc.get(), strChannel);
        if (pFrame->OnCreate() != 0) return false;
        pView = pFrame->GetOutputView();
        pDoc->OnNewDocument();
        pView->OnInitialUpdate();
        pFrame->resize(1000, 700);
        pFrame->show();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        return true;
    }
    QTextDocument* Document() const { return pDoc->GetTextDocument(); }
    long long Chars() const { return Document()->characterCount() - 1; }
    ~Viewer() {
        pFrame.reset();
        pDoc.reset();
    }
};

// A 10 ms precise timer on the main thread: how late each firing comes
// against the one before plus 10 ms. Whatever else must be looked at while a
// loop runs is looked at from here too.
class TimerProbe {
public:
    static constexpr double kPeriodMs = 10.0;
    explicit TimerProbe(std::function<void()> onTick = {}) : m_onTick(std::move(onTick)) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(static_cast<int>(kPeriodMs));
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto tNow = Clock::now();
            if (m_bStarted) m_lateness.push_back(MsSince(m_tLast, tNow) - kPeriodMs);
            m_tLast = tNow;
            m_bStarted = true;
            if (m_onTick) m_onTick();
        });
    }
    void Start() {
        m_bStarted = false;
        m_lateness.clear();
        m_timer.start();
    }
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
                  std::vector<double>* pLateness = nullptr) {
    QEventLoop loop;
    const auto tEnd =
        Clock::now() + std::chrono::microseconds(static_cast<long long>(dDeadlineMs * 1e3));
    bool bDone = false;
    TimerProbe probe([&] {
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

// The time from an action (a resize) to the event loop being idle again: the
// end of the last event before the loop first stayed without any for
// kQuietMs. The layout of a large document goes on in steps about 10 ms
// apart, so a quiet stretch five times as long means it is done.
struct IdleTime {
    double dMs = kNaN;
    double dCpuMs = kNaN;  // this thread's CPU over the same stretch
};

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
        if (MsSince(tLast, tNow) >= kQuietMs) {
            result.dMs = MsSince(t0, tLast);
            result.dCpuMs = dCpuAtActivity - dCpu0;
            loop.quit();
        } else if (MsSince(t0, tNow) > dDeadlineMs) {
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

// Waits until nothing happens for a while, so that a measurement starts on
// a quiet loop.
void Settle(TimedApplication& qapp, double dDeadlineMs = 30'000) {
    TimeUntilIdle(
        qapp, [] {}, dDeadlineMs);
}

// A file of 80-byte lines, all different; its last line without the LF.
struct LineFile {
    std::string strPath;
    long long nBytes = 0;
    QString strLastLine;
};

LineFile MakeLineFile(const QString& strFolder, const char* pszName, long long nBytes) {
    LineFile file;
    file.nBytes = nBytes / LineSource::kLineBytes * LineSource::kLineBytes;
    file.strPath = (strFolder + "/" + pszName).toStdString();
    std::FILE* pFile = std::fopen(file.strPath.c_str(), "wb");
    if (pFile == nullptr) {
        std::perror(file.strPath.c_str());
        std::exit(1);
    }
    LineSource source;
    std::vector<char> buffer(LineSource::kLineBytes * 4096);
    long long nLeft = file.nBytes;
    while (nLeft > 0) {
        const int nLen =
            static_cast<int>(std::min<long long>(nLeft, static_cast<long long>(buffer.size())));
        source.Fill(buffer.data(), nLen);
        if (std::fwrite(buffer.data(), 1, static_cast<size_t>(nLen), pFile) !=
            static_cast<size_t>(nLen)) {
            std::perror(file.strPath.c_str());
            std::exit(1);
        }
        nLeft -= nLen;
        if (nLeft == 0)
            file.strLastLine = QString::fromLatin1(buffer.data() + nLen - LineSource::kLineBytes,
                                                   LineSource::kLineBytes - 1);
    }
    std::fclose(pFile);
    return file;
}

// Figure 8's pair of files: the same lines, plain in one, and in the other
// three lines in ten coloured by SGR sequences as a compiler or a test
// runner colours them, with words the highlight rules look for in some. Both
// count their visible bytes, so their rates compare lines per second. The
// last line is plain in both, so that its arrival is seen the same way.
std::pair<LineFile, LineFile> MakeColouredFiles(const QString& strFolder, long long nBytes) {
    std::pair<LineFile, LineFile> files;
    auto& [plain, coloured] = files;
    plain.strPath = (strFolder + "/lines-8-plain").toStdString();
    coloured.strPath = (strFolder + "/lines-8-coloured").toStdString();
    std::FILE* pPlain = std::fopen(plain.strPath.c_str(), "wb");
    std::FILE* pColoured = std::fopen(coloured.strPath.c_str(), "wb");
    if (pPlain == nullptr || pColoured == nullptr) {
        std::perror("figure 8's files");
        std::exit(1);
    }
    static const char* const kStarts[] = {"\x1b[1;31m", "\x1b[32m", "\x1b[38;5;208m",
                                          "\x1b[1m\x1b[K", "\x1b[38;2;90;90;200m"};
    const long long nLines = std::max<long long>(1, nBytes / LineSource::kLineBytes);
    LineSource source;
    char line[LineSource::kLineBytes];
    for (long long i = 0; i < nLines; ++i) {
        source.Fill(line, LineSource::kLineBytes);
        // Words for the rules, in place of some of the filler.
        if (i % 7 == 0) std::memcpy(line + 12, "error", 5);
        if (i % 11 == 0) std::memcpy(line + 30, "warning", 7);
        std::fwrite(line, 1, sizeof line, pPlain);
        if (i % 10 < 3 && i + 1 < nLines) {
            const char* pszStart = kStarts[i % 5];
            std::fputs(pszStart, pColoured);
            std::fwrite(line, 1, 40, pColoured);
            std::fputs("\x1b[0m", pColoured);
            std::fwrite(line + 40, 1, sizeof line - 40, pColoured);
        } else {
            std::fwrite(line, 1, sizeof line, pColoured);
        }
        if (i + 1 == nLines)
            plain.strLastLine = coloured.strLastLine =
                QString::fromLatin1(line, LineSource::kLineBytes - 1);
    }
    std::fclose(pPlain);
    std::fclose(pColoured);
    plain.nBytes = coloured.nBytes = nLines * LineSource::kLineBytes;
    return files;
}

std::vector<char> ReadWholeFile(const std::string& strPath) {
    std::vector<char> data;
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr) return data;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pFile)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    std::fclose(pFile);
    return data;
}

// The last line of the document is the expected one (a final line break
// leaves an empty block after it).
bool EndsWithLine(QTextDocument* pDoc, const QString& strLine) {
    QTextBlock block = pDoc->lastBlock();
    if (block.length() <= 1) block = block.previous();
    return block.isValid() && block.length() - 1 == strLine.size() && block.text() == strLine;
}

// ---- the benchmark ----------------------------------------------------------------

struct Bench {
    Bench(const Options& options, TimedApplication& qa, CTellarcApp& theApp, Producer& prod)
        : opt(options), qapp(qa), app(theApp), producer(prod) {}

    Options opt;
    TimedApplication& qapp;
    CTellarcApp& app;
    Producer& producer;
    Results results;
    std::string strBase;
    LineFile file1;
    LineFile file2;
    LineFile file8Plain, file8Coloured;
    int nRun = 0;
    int nViewers = 0;

    // Measured once per run, used by more than one figure.
    double dBareRate = kNaN;               // MB/s of the bare QTextEdit, figure 1's size
    std::vector<double> bareLateness;      // the probe meanwhile
    IdleTime bareNarrow, bareWide;         // its width change, for figure 7
    std::unique_ptr<Viewer> pLargeViewer;  // figure 1's window, kept for figure 7

    std::string Channel(const char* pszWhat) {
        return strBase + "-" + pszWhat + "-" + std::to_string(nRun) + "-" +
               std::to_string(++nViewers);
    }

    std::unique_ptr<Viewer> MakeViewer(const char* pszWhat) {
        auto pViewer = std::make_unique<Viewer>();
        if (!pViewer->Create(app, Channel(pszWhat))) {
            std::fprintf(stderr, "the main window could not be made\n");
            return nullptr;
        }
        return pViewer;
    }

    // Baseline: the same file through the same tool into tellarc-cat.
    double SendToCat(const LineFile& file) {
        const std::string strChannel = Channel("cat");
        Child cat;
        if (!cat.Start({TELLARC_CAT_PATH, "--channel", strChannel}, "/dev/null")) return kNaN;
        if (!WaitForSection(strChannel, 5000)) {
            std::fprintf(stderr, "tellarc-cat made no section for %s\n", strChannel.c_str());
            return kNaN;
        }
        Child send;
        if (!send.Start({TELLARC_SEND_PATH, "--channel", strChannel, file.strPath})) return kNaN;
        const bool bEnded = send.WaitFor(DeadlineMs(opt, file.nBytes));
        if (!bEnded) send.Stop(2000);
        cat.Stop(5000);
        if (bEnded && send.Status() != 0)
            std::fprintf(stderr, "tellarc-send into tellarc-cat ended with %d\n", send.Status());
        return bEnded && send.Status() == 0 ? send.RunMs() : kNaN;
    }

    // Baseline: a bare QTextEdit of the view's size appending the same text
    // in 64 KiB batches, events processed after each. Its font is the one the
    // received text is laid out in, the view's document's default font, with
    // whatever style strategy the view gave it.
    void BareTextEdit(const LineFile& file, const QSize& size, const QFont& font,
                      bool bWidthChange) {
        const std::vector<char> data = ReadWholeFile(file.strPath);
        QTextEdit edit;
        edit.setFont(font);
        edit.document()->setDefaultFont(font);
        edit.resize(size);
        edit.show();
        Settle(qapp);
        QTextCharFormat fmt;
        fmt.setForeground(QColor(128, 0, 0));
        QTextCursor cursor(edit.document());
        constexpr size_t kBatch = 64 * 1024;
        size_t nDone = 0;
        const double dDeadline = DeadlineMs(opt, file.nBytes);
        bool bInTime = true;
        TimerProbe probe;
        probe.Start();
        const auto t0 = Clock::now();
        while (nDone < data.size()) {
            const size_t nLen = std::min(kBatch, data.size() - nDone);
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QString::fromUtf8(data.data() + nDone, static_cast<qsizetype>(nLen)),
                              fmt);
            QCoreApplication::processEvents();
            nDone += nLen;
            if (MsSince(t0, Clock::now()) > dDeadline) {
                bInTime = false;
                break;
            }
        }
        const double dMs = MsSince(t0, Clock::now());
        probe.Stop();
        bareLateness = probe.Lateness();
        dBareRate = bInTime ? static_cast<double>(data.size()) / 1e6 / (dMs / 1000.0) : kNaN;
        if (bWidthChange && bInTime) {
            Settle(qapp);
            bareNarrow = TimeUntilIdle(
                qapp, [&] { edit.resize(size.width() - 200, size.height()); }, 60'000);
            bareWide = TimeUntilIdle(
                qapp, [&] { edit.resize(size); }, 60'000);
        }
    }

    struct Intake {
        double dProducerMs = kNaN;
        double dLastLineMs = kNaN;  // after the producer ended
        double dRate = kNaN;        // MB/s from the first text to the last line
        double dEndToEndRate = kNaN;
        std::vector<double> lateness;
        int nSendStatus = -1;
        long long nChars = 0;
        long long nDropped = 0;
    };

    // What kept the event loop busy longest, by event type: where a late
    // timer comes from.
    void PrintStalls() const {
        std::vector<std::pair<double, int>> byLongest;
        for (const auto& [nType, stall] : qapp.Stalls())
            byLongest.emplace_back(stall.dLongestMs, nType);
        std::sort(byLongest.rbegin(), byLongest.rend());
        std::printf("      longest events:");
        for (size_t i = 0; i < std::min<size_t>(3, byLongest.size()); ++i) {
            const auto& stall = qapp.Stalls().at(byLongest[i].second);
            std::printf(" %s %.1f ms (%d over %.0f ms);",
                        benchsupport::EventName(byLongest[i].second).c_str(), stall.dLongestMs,
                        stall.nOverStall, TimedApplication::kStallMs);
        }
        std::printf("\n");
    }

    Intake SendToViewer(Viewer& viewer, const LineFile& file) {
        Intake result;
        QTextDocument* pDoc = viewer.Document();
        bool bFirst = false;
        bool bLastLine = false;
        Clock::time_point tFirst, tLastLine;
        auto connection =
            QObject::connect(pDoc, &QTextDocument::contentsChange, [&](int, int, int nAdded) {
                if (nAdded <= 0 || bLastLine) return;
                const auto tNow = Clock::now();
                if (!bFirst) {
                    bFirst = true;
                    tFirst = tNow;
                }
                if (EndsWithLine(pDoc, file.strLastLine)) {
                    bLastLine = true;
                    tLastLine = tNow;
                }
            });
        Settle(qapp);
        Child send;
        if (!send.Start({TELLARC_SEND_PATH, "--channel", viewer.strChannel, file.strPath})) {
            QObject::disconnect(connection);
            return result;
        }
        qapp.StartRecording();
        const bool bDone = RunLoopUntil([&] { return send.Ended() && bLastLine; },
                                        DeadlineMs(opt, file.nBytes), &result.lateness);
        qapp.StopRecording();
        PrintStalls();
        QObject::disconnect(connection);
        const bool bSendEnded = send.Ended();
        if (!bSendEnded) send.Stop(2000);
        result.nSendStatus = send.Status();
        if (send.Ended() && send.Status() == 0) result.dProducerMs = send.RunMs();
        if (bDone) {
            result.dLastLineMs = MsSince(send.EndTime(), tLastLine);
            result.dRate =
                static_cast<double>(file.nBytes) / 1e6 / (MsSince(tFirst, tLastLine) / 1000.0);
            result.dEndToEndRate = static_cast<double>(file.nBytes) / 1e6 /
                                   (MsSince(send.StartTime(), tLastLine) / 1000.0);
        } else {
            // Nothing after the deadline counts in the lateness either.
            const long long nSeen = viewer.Chars() + viewer.pView->GetCharsDropped();
            std::printf(
                "      timeout: %s after %.0f ms, %lld characters had reached the view (%.2f MB/s "
                "from the first)\n",
                bSendEnded ? "tellarc-send ended, the last line not in the view"
                           : "tellarc-send still running",
                DeadlineMs(opt, file.nBytes), nSeen,
                bFirst ? static_cast<double>(nSeen) / 1e3 / MsSince(tFirst, Clock::now()) : 0.0);
        }
        result.nChars = viewer.Chars();
        result.nDropped = viewer.pView->GetCharsDropped();
        return result;
    }

    void LatenessRows(const char* pszDuring, const std::vector<double>& lateness, bool bDone) {
        const std::string strBaseline = "(bare QTextEdit appending)";
        results.Add({"3", std::string("timer lateness p99, during ") + pszDuring, "ms",
                     bDone ? Percentile(lateness, 99) : kNaN,
                     bareLateness.empty() ? kNaN : Percentile(bareLateness, 99), strBaseline,
                     Goal::AtMost, 50});
        results.Add({"3", std::string("timer lateness worst, during ") + pszDuring, "ms",
                     bDone ? Max(lateness) : kNaN, Max(bareLateness), strBaseline, Goal::AtMost,
                     250});
    }

    void Figure1() {
        std::printf(
            "\n1. %lld bytes of 80-byte lines with tellarc-send --channel X FILE into the shown "
            "window\n",
            file1.nBytes);
        const double dCatMs = SendToCat(file1);
        auto pViewer = MakeViewer("view");
        if (!pViewer) return;
        BareTextEdit(file1, pViewer->pView->size(), pViewer->Document()->defaultFont(),
                     opt.Wants(7));
        const QFont font = pViewer->Document()->defaultFont();
        std::printf("      font %s %g pt%s, the same in the bare QTextEdit\n",
                    qPrintable(font.family()), font.pointSizeF(),
                    font.styleStrategy() & QFont::PreferNoShaping ? ", no shaping" : "");
        const Intake in = SendToViewer(*pViewer, file1);
        const bool bDone = !std::isnan(in.dRate);
        std::printf(
            "      view %dx%d; %lld characters in the document, %lld dropped; tellarc-send "
            "status %d; from tellarc-send's start to the last line %s MB/s\n",
            pViewer->pView->width(), pViewer->pView->height(), in.nChars, in.nDropped,
            in.nSendStatus, Number(in.dEndToEndRate, "").c_str());
        results.Add({"1", "producer time, into the viewer", "ms", in.dProducerMs, dCatMs,
                     "(into tellarc-cat)", Goal::RatioAtMost, 2});
        results.Add({"1", "last line in the view after the producer ended", "ms", in.dLastLineMs,
                     kNaN, "", Goal::AtMost, 4000});
        results.Add({"1", "intake into the view", "MB/s", in.dRate, dBareRate,
                     "(bare QTextEdit, 64 KiB batches)", Goal::AtLeast, 4});
        results.Add({"1", "intake against the bare QTextEdit", "MB/s", in.dRate, dBareRate,
                     "(bare QTextEdit, 64 KiB batches)", Goal::RatioAtLeast, 0.6});
        m_lateness1 = in.lateness;
        m_bDone1 = bDone;
        if (bDone && opt.Wants(7)) pLargeViewer = std::move(pViewer);
    }

    void Figure2() {
        // A size below the limit (a quick run) gets a lower limit, so that
        // the oldest lines are still dropped while text arrives.
        const int nLimit = file2.nBytes > CTellarcView::kTextLimit
                               ? CTellarcView::kTextLimit
                               : static_cast<int>(file2.nBytes / 3);
        std::printf(
            "\n2. %lld characters the same way, past the document's limit of %d characters%s\n",
            file2.nBytes, nLimit,
            nLimit == CTellarcView::kTextLimit ? "" : " (lowered for this size)");
        const double dCatMs = SendToCat(file2);
        auto pViewer = MakeViewer("limit");
        if (!pViewer) return;
        if (nLimit != CTellarcView::kTextLimit) pViewer->pView->SetTextLimit(nLimit);
        const Intake in = SendToViewer(*pViewer, file2);
        std::printf(
            "      %lld characters in the document, %lld dropped (%lld together, %lld sent); "
            "tellarc-send status %d; from tellarc-send's start to the last line %s MB/s\n",
            in.nChars, in.nDropped, in.nChars + in.nDropped, file2.nBytes, in.nSendStatus,
            Number(in.dEndToEndRate, "").c_str());
        results.Add({"2", "producer time, into the viewer", "ms", in.dProducerMs, dCatMs,
                     "(into tellarc-cat)", Goal::None, 0});
        results.Add({"2", "last line in the view after the producer ended", "ms", in.dLastLineMs,
                     kNaN, "", Goal::None, 0});
        results.Add({"2", "intake into the view", "MB/s", in.dRate, dBareRate,
                     "(bare QTextEdit, figure 1's size)", Goal::AtLeast, 3});
        m_lateness2 = in.lateness;
        m_bDone2 = !std::isnan(in.dRate);
    }

    void Figure3() {
        std::printf("\n3. A 10 ms precise timer on the main thread: lateness of each firing\n");
        if (opt.Wants(1)) LatenessRows("1", m_lateness1, m_bDone1);
        if (opt.Wants(2)) LatenessRows("2", m_lateness2, m_bDone2);
    }

    // Each stamped line that becomes complete in the document gives one
    // delay, taken when the text is inserted.
    void Figure4() {
        std::printf(
            "\n4. One short stamped line at random intervals of 300-700 ms, %d lines, from a "
            "process using only the channel library\n",
            opt.nSamples);
        auto pViewer = MakeViewer("latency");
        if (!pViewer) return;
        char c = 0;
        if (!producer.Send('A', 0, 0, pViewer->strChannel) || !producer.Read(&c, 1, 10'000) ||
            c != 'y') {
            std::fprintf(stderr, "the producer could not attach to %s\n",
                         pViewer->strChannel.c_str());
            return;
        }
        QTextDocument* pDoc = pViewer->Document();
        std::vector<double> delays;
        std::vector<double> baseline;
        int nBad = 0;
        int nOutOfOrder = 0;
        int nParsedTo = static_cast<int>(pViewer->Chars());
        QString strPending;
        auto connection =
            QObject::connect(pDoc, &QTextDocument::contentsChange, [&](int nFrom, int, int nAdded) {
                const std::int64_t nNow = MonotonicNs();
                const int nEnd = nFrom + nAdded;
                if (nEnd <= nParsedTo) return;
                QTextCursor cursor(pDoc);
                cursor.setPosition(std::max(nFrom, nParsedTo));
                cursor.setPosition(std::min(nEnd, pDoc->characterCount() - 1),
                                   QTextCursor::KeepAnchor);
                QString strText = cursor.selectedText();
                strText.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
                nParsedTo = nEnd;
                strPending += strText;
                qsizetype nNewline;
                while ((nNewline = strPending.indexOf(QLatin1Char('\n'))) >= 0) {
                    const QByteArray line = strPending.left(nNewline).toLatin1();
                    strPending.remove(0, nNewline + 1);
                    int nSeq = -1;
                    long long nStamp = 0;
                    if (std::sscanf(line.constData(), "seq=%d t=%lld", &nSeq, &nStamp) != 2) {
                        ++nBad;
                        continue;
                    }
                    if (nSeq != static_cast<int>(delays.size())) ++nOutOfOrder;
                    delays.push_back(static_cast<double>(nNow - nStamp) / 1e6);
                }
            });
        QSocketNotifier notifier(producer.fdBaseline, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
            std::int64_t nStamp = 0;
            const std::int64_t nNow = MonotonicNs();
            if (read(producer.fdBaseline, &nStamp, sizeof nStamp) ==
                static_cast<ssize_t>(sizeof nStamp))
                baseline.push_back(static_cast<double>(nNow - nStamp) / 1e6);
        });
        // Stamps an earlier run left unread would look like late ones.
        for (pollfd pfd{producer.fdBaseline, POLLIN, 0}; poll(&pfd, 1, 0) > 0;) {
            std::int64_t nStale = 0;
            if (read(producer.fdBaseline, &nStale, sizeof nStale) <= 0) break;
        }
        Settle(qapp);
        producer.Send('L', opt.nSamples, static_cast<std::uint32_t>(1000 + nRun));
        LatencyReply reply{-1, 0};
        bool bReplied = false;
        const bool bDone = RunLoopUntil(
            [&] {
                if (!bReplied) bReplied = producer.Read(&reply, sizeof reply, 0);
                return bReplied && static_cast<int>(delays.size()) >= reply.nSent &&
                       static_cast<int>(baseline.size()) >= reply.nSent;
            },
            opt.nSamples * 700.0 + 5000.0);
        QObject::disconnect(connection);
        notifier.setEnabled(false);
        if (!bReplied) bReplied = producer.Read(&reply, sizeof reply, 10'000);
        producer.Send('D');
        std::printf(
            "      %d lines written (%d writes retried), %zu arrived, %d out of order, %d "
            "unreadable\n",
            reply.nSent, reply.nRetries, delays.size(), nOutOfOrder, nBad);
        const std::string strBaseline = "(a pipe into the same event loop)";
        results.Add({"4", "write to view, median", "ms", bDone ? Median(delays) : kNaN,
                     MedianOrNaN(baseline), strBaseline, Goal::AtMost, 30});
        results.Add({"4", "write to view, worst", "ms", bDone ? Max(delays) : kNaN, Max(baseline),
                     strBaseline, Goal::AtMost, 100});
    }

    void Figure5() {
        constexpr int kPiece = 8 * 1024;
        constexpr int kLine = 2 * 1024 * 1024;
        std::printf(
            "\n5. A %d-character line without a line break, appended with "
            "CTellarcView::AppendText in %d-character pieces\n",
            kLine, kPiece);
        auto pViewer = MakeViewer("longline");
        if (!pViewer) return;
        Settle(qapp);
        QString strPiece(kPiece, QLatin1Char('x'));
        for (int i = 0; i < kPiece; ++i)
            strPiece[i] = QLatin1Char(static_cast<char>('a' + (i * 7 + i / 26) % 26));
        std::vector<double> times;
        const auto t0 = Clock::now();
        for (int nDone = 0; nDone < kLine; nDone += kPiece) {
            const auto t1 = Clock::now();
            pViewer->pView->AppendText(strPiece, CMainFrame::kReceivedColor);
            QCoreApplication::processEvents();
            times.push_back(MsSince(t1, Clock::now()));
            if (MsSince(t0, Clock::now()) > DeadlineMs(opt, kLine)) break;
        }
        const bool bDone = times.size() * kPiece >= static_cast<size_t>(kLine);
        const std::vector<double> first(times.begin(),
                                        times.begin() + std::min<size_t>(10, times.size()));
        const std::vector<double> last(times.end() - std::min<size_t>(10, times.size()),
                                       times.end());
        std::printf(
            "      %zu of %d appends in %.0f ms%s, %lld characters in %d blocks; median of the "
            "first 10 %.2f ms, of the last 10 %s %.2f ms\n",
            times.size(), kLine / kPiece, MsSince(t0, Clock::now()), bDone ? "" : " (timeout)",
            pViewer->Chars(), pViewer->Document()->blockCount(), MedianOrNaN(first),
            bDone ? "" : "so far", MedianOrNaN(last));
        results.Add({"5", "append + events, median of the last 10", "ms",
                     bDone ? Median(last) : kNaN, MedianOrNaN(first), "(median of the first 10)",
                     Goal::RatioAtMost, 2});
    }

    struct ProcSample {
        long long nSwitches = 0;
        long long nCpuTicks = 0;
        std::map<std::string, long long> threads;  // "tid name" -> its switches
        bool bOk = false;
    };

    static ProcSample ReadProc(pid_t pid) {
        ProcSample sample;
        const std::string strProc = "/proc/" + std::to_string(pid);
        DIR* pDir = opendir((strProc + "/task").c_str());
        if (pDir == nullptr) return sample;
        while (dirent* pEntry = readdir(pDir)) {
            if (pEntry->d_name[0] == '.') continue;
            std::FILE* pFile =
                std::fopen((strProc + "/task/" + pEntry->d_name + "/status").c_str(), "r");
            if (pFile == nullptr) continue;
            char line[256];
            long long n = 0;
            long long nThread = 0;
            std::string strThread = pEntry->d_name;
            while (std::fgets(line, sizeof line, pFile) != nullptr) {
                if (std::strncmp(line, "Name:", 5) == 0) {
                    strThread += " ";
                    strThread += line + 5 + std::strspn(line + 5, " \t");
                    strThread.erase(strThread.find_last_not_of(" \t\n") + 1);
                }
                if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &n) == 1 ||
                    std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &n) == 1)
                    nThread += n;
            }
            sample.nSwitches += nThread;
            sample.threads[strThread] = nThread;
            std::fclose(pFile);
        }
        closedir(pDir);
        std::FILE* pStat = std::fopen((strProc + "/stat").c_str(), "r");
        if (pStat == nullptr) return sample;
        char buffer[1024] = {};
        const size_t nRead = std::fread(buffer, 1, sizeof buffer - 1, pStat);
        std::fclose(pStat);
        buffer[nRead] = '\0';
        // The name may hold spaces and parentheses: fields count from the last ')'.
        const char* p = std::strrchr(buffer, ')');
        if (p == nullptr) return sample;
        unsigned long long utime = 0, stime = 0;
        if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                        &stime) != 2)
            return sample;
        sample.nCpuTicks = static_cast<long long>(utime + stime);
        sample.bOk = true;
        return sample;
    }

    void Figure6() {
        const bool bX = std::getenv("DISPLAY") != nullptr && *std::getenv("DISPLAY") != '\0';
        std::printf("\n6. The real viewer (%s) idle for %.0f s after 3 s of start-up%s\n",
                    TELLARC_VIEWER_PATH, opt.dIdleSeconds,
                    bX ? ", offscreen and on the X server" : ", offscreen (DISPLAY is not set)");
        QTemporaryDir state;
        QTemporaryDir config;
        const std::map<std::string, std::string> dirs = {
            {"XDG_STATE_HOME", state.path().toStdString()},
            {"XDG_CONFIG_HOME", config.path().toStdString()}};
        struct Watched {
            std::string strName;
            Child child;
            ProcSample before;
        };
        std::vector<std::unique_ptr<Watched>> watched;
        auto start = [&](const std::string& strName, std::vector<std::string> args,
                         const std::vector<std::string>& env) {
            auto p = std::make_unique<Watched>();
            p->strName = strName;
            if (p->child.Start(args, nullptr, &env)) watched.push_back(std::move(p));
        };
        auto withPlatform = dirs;
        withPlatform["QT_QPA_PLATFORM"] = "offscreen";
        start("offscreen", {TELLARC_VIEWER_PATH, "--channel", Channel("idle")},
              EnvironmentWith(withPlatform));
        if (bX)
            start("X server", {TELLARC_VIEWER_PATH, "--channel", Channel("idlex")},
                  EnvironmentWith(dirs, {"QT_QPA_PLATFORM"}));
        // The baseline: a reader that polls the channel, on a channel of its own.
        start("tellarc-cat", {TELLARC_CAT_PATH, "--channel", Channel("idlecat")},
              EnvironmentWith(dirs));
        usleep(3'000'000);
        for (auto& p : watched) p->before = ReadProc(p->child.Pid());
        const auto t0 = Clock::now();
        usleep(static_cast<useconds_t>(opt.dIdleSeconds * 1e6));
        const double dSeconds = MsSince(t0, Clock::now()) / 1000.0;
        const double dTicks = static_cast<double>(sysconf(_SC_CLK_TCK));
        std::map<std::string, std::pair<double, double>> rates;  // wake-ups/s, CPU %
        for (auto& p : watched) {
            const ProcSample after = ReadProc(p->child.Pid());
            if (p->child.Ended() || !after.bOk || !p->before.bOk) {
                std::printf("      %s ended early (status %d)\n", p->strName.c_str(),
                            p->child.Status());
                rates[p->strName] = {kNaN, kNaN};
                continue;
            }
            // Which threads wake, for whoever has to make it quieter.
            std::string strThreads;
            for (const auto& [strThread, nAfter] : after.threads) {
                const auto it = p->before.threads.find(strThread);
                const long long nBefore = it != p->before.threads.end() ? it->second : 0;
                if (nAfter == nBefore) continue;
                char buffer[96];
                std::snprintf(buffer, sizeof buffer, " %s %.1f/s;", strThread.c_str(),
                              static_cast<double>(nAfter - nBefore) / dSeconds);
                strThreads += buffer;
            }
            std::printf("      %s, wake-ups by thread:%s\n", p->strName.c_str(),
                        strThreads.empty() ? " none" : strThreads.c_str());
            rates[p->strName] = {
                static_cast<double>(after.nSwitches - p->before.nSwitches) / dSeconds,
                static_cast<double>(after.nCpuTicks - p->before.nCpuTicks) / dTicks / dSeconds *
                    100.0};
        }
        for (auto& p : watched) {
            p->child.Stop(10'000);
            if (p->strName != "tellarc-cat")
                std::printf("      %s viewer ended with status %d after SIGTERM\n",
                            p->strName.c_str(), p->child.Status());
        }
        const auto base = rates.count("tellarc-cat") ? rates["tellarc-cat"]
                                                     : std::pair<double, double>{kNaN, kNaN};
        const std::string strBaseline = "(tellarc-cat idle, a polling reader)";
        for (const char* pszName : {"offscreen", "X server"}) {
            if (rates.count(pszName) == 0) continue;
            results.Add({"6", std::string("idle wake-ups, ") + pszName, "/s", rates[pszName].first,
                         base.first, strBaseline, Goal::AtMost, 20});
            results.Add({"6", std::string("idle CPU, ") + pszName, "%", rates[pszName].second,
                         base.second, strBaseline, Goal::AtMost, 0.5});
        }
    }

    void Figure7() {
        std::printf(
            "\n7. The window made 200 pixels narrower, then wider again, on a large document: "
            "time until the event loop is idle\n");
        std::unique_ptr<Viewer> pViewer = std::move(pLargeViewer);
        if (!pViewer) {
            // Figure 1 did not leave its window: the same text by AppendText.
            pViewer = MakeViewer("resize");
            if (!pViewer) return;
            const std::vector<char> data = ReadWholeFile(file1.strPath);
            for (size_t n = 0; n < data.size(); n += 1 << 20) {
                const size_t nLen = std::min<size_t>(1 << 20, data.size() - n);
                pViewer->pView->AppendText(
                    QString::fromUtf8(data.data() + n, static_cast<qsizetype>(nLen)),
                    CMainFrame::kReceivedColor);
                QCoreApplication::processEvents();
            }
            if (std::isnan(bareNarrow.dMs))
                BareTextEdit(file1, pViewer->pView->size(), pViewer->Document()->defaultFont(),
                             true);
        }
        Settle(qapp);
        const QSize size = pViewer->pFrame->size();
        std::printf("      %lld characters in the document\n", pViewer->Chars());
        const IdleTime narrow = TimeUntilIdle(
            qapp, [&] { pViewer->pFrame->resize(size.width() - 200, size.height()); }, 60'000);
        const IdleTime wide = TimeUntilIdle(
            qapp, [&] { pViewer->pFrame->resize(size); }, 60'000);
        std::printf("      main thread CPU: narrower %.0f ms, wider %.0f ms\n", narrow.dCpuMs,
                    wide.dCpuMs);
        const std::string strBaseline = "(bare QTextEdit, same text)";
        results.Add({"7", "width 1000 -> 800, until idle", "ms", narrow.dMs, bareNarrow.dMs,
                     strBaseline, Goal::None, 0});
        results.Add({"7", "width 800 -> 1000, until idle", "ms", wide.dMs, bareWide.dMs,
                     strBaseline, Goal::None, 0});
    }

    void RunOnce() {
        dBareRate = kNaN;
        bareLateness.clear();
        bareNarrow = bareWide = IdleTime{};
        m_lateness1.clear();
        m_lateness2.clear();
        m_bDone1 = m_bDone2 = false;
        if (opt.Wants(1)) Figure1();
        // Before figure 2, so that its large window is gone by then.
        if (opt.Wants(7)) Figure7();
        if (opt.Wants(2)) {
            if (!opt.Wants(1) && !opt.Wants(7)) {
                // The bare baseline belongs to figure 1's size; take it here too.
                auto pViewer = MakeViewer("size");
                if (pViewer)
                    BareTextEdit(file1, pViewer->pView->size(), pViewer->Document()->defaultFont(),
                                 false);
            }
            Figure2();
        }
        if (opt.Wants(1) || opt.Wants(2)) Figure3();
        if (opt.Wants(4)) Figure4();
        if (opt.Wants(5)) Figure5();
        if (opt.Wants(6)) Figure6();
        if (opt.Wants(8)) Figure8();
    }

    // Terminal colours and highlight rules against the same lines plain,
    // each into a fresh window of its own.
    void Figure8() {
        std::printf(
            "\n8. %lld visible bytes of 80-byte lines, 30%% of them coloured by SGR sequences and "
            "two highlight rules on, against the same lines plain\n",
            file8Plain.nBytes);
        double dPlain = kNaN;
        {
            auto pViewer = MakeViewer("plain");
            if (!pViewer) return;
            dPlain = SendToViewer(*pViewer, file8Plain).dRate;
        }
        auto pViewer = MakeViewer("coloured");
        if (!pViewer) return;
        pViewer->pView->SetHighlightRules({{"error|fatal", QColor(), QColor(255, 200, 200)},
                                           {"warn\\w*", QColor(0, 0, 200), QColor()}});
        const Intake in = SendToViewer(*pViewer, file8Coloured);
        std::printf("      %lld characters in the document; tellarc-send status %d\n", in.nChars,
                    in.nSendStatus);
        results.Add({"8", "intake, coloured and highlighted", "MB/s", in.dRate, dPlain,
                     "(the same lines plain)", Goal::RatioAtLeast, 0.8});
    }

    std::vector<double> m_lateness1, m_lateness2;
    bool m_bDone1 = false;
    bool m_bDone2 = false;
};

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        PrintUsage(argv[0]);
        return 2;
    }
    // Before anything of Qt exists in this process: it only ever forks here.
    Producer producer = StartProducer();

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QTemporaryDir state;
    setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);
    TimedApplication qapp(argc, argv);
    tellarc::SetMessageBoxPresenter([](const QString& strText, unsigned) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(strText));
        return tellarc::IDOK;
    });
    CTellarcApp app;
    QTemporaryDir files;
    Bench bench(opt, qapp, app, producer);
    bench.strBase = "tellarc-bench-intake-" + std::to_string(getpid());
    if (opt.Wants(1) || opt.Wants(2) || opt.Wants(7))
        bench.file1 = MakeLineFile(files.path(), "lines-1", opt.nBytes1);
    if (opt.Wants(2)) bench.file2 = MakeLineFile(files.path(), "lines-2", opt.nChars2);
    if (opt.Wants(8))
        std::tie(bench.file8Plain, bench.file8Coloured) =
            MakeColouredFiles(files.path(), opt.nBytes1);

    std::printf("tellarc-bench-intake: platform %s, %d run%s%s\n",
                qPrintable(QGuiApplication::platformName()), opt.nRuns, opt.nRuns > 1 ? "s" : "",
                opt.bQuick ? ", quick" : "");
    for (int i = 0; i < opt.nRuns; ++i) {
        bench.nRun = i + 1;
        std::printf("\n==== run %d of %d ====\n", i + 1, opt.nRuns);
        bench.RunOnce();
    }
    const int nMisses = bench.results.PrintSummary(opt.nRuns);
    std::fflush(stdout);
    const int nProducer = producer.Finish();
    if (nProducer != 0) std::fprintf(stderr, "the producer ended with status %d\n", nProducer);
    return nMisses == 0 && nProducer == 0 ? 0 : 1;
}
