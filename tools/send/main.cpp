// tellarc-send: forwards standard input, files, or a command's output to a
// viewer over the shared-memory channel.
//
// It is a producer in the channel's sense: it only ever holds the header of
// the ring it writes, and only once a reader has created the section. The
// reader then holds header A and reads ring B, which starts after header B,
// so nothing this tool writes can land on a header.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChannelLayout.h"
#include "ShareMem.h"
#include "tool_support.h"

extern char** environ;

namespace {

using namespace tellarc::tools;
using tellarc::channel::kDefaultName;
using tellarc::channel::kDefaultRingSize;
using Clock = std::chrono::steady_clock;

constexpr const char* kTool = "tellarc-send";
constexpr int kExitFailure = 1;   // busy or unusable channel, read error
constexpr int kExitNoViewer = 2;  // --wait ran out
constexpr int kExitNoInput = 66;  // a named file cannot be read (sysexits.h)
constexpr int kExitNotRunnable = 126;
constexpr int kExitNotFound = 127;  // as a shell reports a missing command
constexpr size_t kReadChunk = 64 * 1024;
constexpr auto kViewerPoll = std::chrono::milliseconds(50);

// PrintUsage puts the default channel name in for the %s.
const char* const kUsage =
    "Usage: tellarc-send [--channel NAME] [--wait SECONDS] [FILE...]\n"
    "       tellarc-send [--channel NAME] [--wait SECONDS] -- COMMAND [ARG...]\n"
    "\n"
    "Sends standard input, the named files in order ('-' is standard input),\n"
    "or the standard output and standard error of COMMAND to a Tellarc viewer.\n"
    "It waits until a viewer has opened the channel (a COMMAND starts only\n"
    "then), and while the ring is full it waits for the viewer to read:\n"
    "nothing is dropped.\n"
    "\n"
    "  --channel NAME   channel to write to (default %s)\n"
    "  --wait SECONDS   give up when no viewer is there within SECONDS\n"
    "                   (each time one is awaited); default: wait for ever\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 when everything was handed over; with a COMMAND, its own\n"
    "status (128+N when signal N ended it), or 126/127 when it cannot be run;\n"
    "1 when the channel is busy, unusable or lost (another process shrank\n"
    "its section), or an input fails while read;\n"
    "2 when --wait ran out; 64 for a bad command line; 66 when a FILE cannot\n"
    "be opened; 128+N when signal N stopped the sending of files or input.\n";

// Written by the signal handler only. A command's process is told of the
// signal at once, from the handler, so that it stops even while this process
// is blocked waiting for a viewer or for room in the ring.
volatile std::sig_atomic_t g_nStopSignal = 0;
volatile std::sig_atomic_t g_nStopCount = 0;
volatile std::sig_atomic_t g_nChildPid = 0;

extern "C" void OnStopSignal(int nSignal) {
    const int nSavedErrno = errno;
    g_nStopSignal = nSignal;
    g_nStopCount = g_nStopCount + 1;
    if (g_nChildPid > 0) ::kill(static_cast<pid_t>(g_nChildPid), nSignal);
    errno = nSavedErrno;
}

// Only interrupts: the deadline alarm exists to end a blocking call (the wait
// for the attach lock, which has no timeout of its own); the loop around it
// then sees the time.
extern "C" void OnDeadlineAlarm(int) {}

void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = &OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: blocking reads and sleeps must return
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) sigaction(nSignal, &sa, nullptr);
    sa.sa_handler = &OnDeadlineAlarm;
    sigaction(SIGALRM, &sa, nullptr);
    // A closed standard error must not kill us while a header is held: the
    // write fails with EPIPE instead, and detaching still happens.
    signal(SIGPIPE, SIG_IGN);
}

struct Options {
    std::string strChannel = kDefaultName;
    std::optional<double> waitSeconds;
    std::vector<std::string> files;
    std::vector<std::string> command;
    bool bCommand = false;
    bool bHelp = false;
};

// Returns 0 when the command line is usable, otherwise the exit status after
// the message has been printed.
int ParseArguments(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string strValue;
        bool bMissing = false;
        if (arg == "--") {
            opt.bCommand = true;
            opt.command.assign(argv + i + 1, argv + argc);
            if (opt.command.empty()) return UsageError(kTool, "missing command after --");
            break;
        }
        if (arg == "--help" || arg == "-h") {
            opt.bHelp = true;
            return 0;
        }
        int nStatus = 0;
        if (TakeChannelOption(kTool, argc, argv, i, opt.strChannel, nStatus)) {
            if (nStatus != 0) return nStatus;
            continue;
        }
        if (TakeValueOption(argc, argv, i, "--wait", strValue, bMissing)) {
            if (bMissing) return UsageError(kTool, "--wait needs a number of seconds");
            char* pEnd = nullptr;
            errno = 0;
            const double dSeconds = std::strtod(strValue.c_str(), &pEnd);
            if (strValue.empty() || *pEnd != '\0' || errno != 0 || !std::isfinite(dSeconds) ||
                dSeconds < 0)
                return UsageError(kTool,
                                  "--wait needs a number of seconds, not '" + strValue + "'");
            opt.waitSeconds = dSeconds;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return UsageError(kTool, "unknown option '" + arg + "'");
        opt.files.push_back(arg);
    }
    if (opt.bCommand && !opt.files.empty())
        return UsageError(kTool, "files and a command cannot be sent together");
    return 0;
}

enum class Outcome { Sent, NoViewer, Unusable, Interrupted };

// Why the channel was unusable, for the message.
CShareMemStream::Failure g_failure = CShareMemStream::Failure::None;

// No --wait, or one too long for the clock to count, means waiting for ever.
Clock::time_point Deadline(std::optional<double> waitSeconds) {
    const Clock::time_point now = Clock::now();
    if (!waitSeconds) return Clock::time_point::max();
    const std::chrono::duration<double> wait(*waitSeconds);
    if (wait >= Clock::time_point::max() - now) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(wait);
}

// Arms the real-time alarm for a deadline while it lives, so that no call
// blocks past it; a deadline too far off for the timer is left to the loop.
class CDeadlineAlarm {
public:
    explicit CDeadlineAlarm(Clock::time_point deadline) {
        const auto left = deadline - Clock::now();
        if (deadline == Clock::time_point::max() || left > std::chrono::hours(24 * 365)) return;
        const auto nUs = std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1);
        itimerval timer{};
        timer.it_value.tv_sec = static_cast<time_t>(nUs / 1000000);
        timer.it_value.tv_usec = static_cast<suseconds_t>(nUs % 1000000);
        m_bArmed = ::setitimer(ITIMER_REAL, &timer, nullptr) == 0;
    }
    ~CDeadlineAlarm() {
        if (!m_bArmed) return;
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
    }
    CDeadlineAlarm(const CDeadlineAlarm&) = delete;
    CDeadlineAlarm& operator=(const CDeadlineAlarm&) = delete;

private:
    bool m_bArmed = false;
};

// One end of the channel plus the rules for waiting on a viewer.
class CSender {
public:
    CSender(const Options& opt, bool bCommand) : m_opt(opt), m_bCommand(bCommand) {}

    // Returns once a reader is attached to the ring this side writes.
    Outcome WaitForViewer() {
        const Clock::time_point deadline = Deadline(m_opt.waitSeconds);
        const CDeadlineAlarm alarm(deadline);
        bool bAnnounced = false;
        for (;;) {
            if (m_pStream && m_pStream->IsPeerAttached()) return Outcome::Sent;
            if (m_pStream && m_pStream->IsLost()) return Unusable();
            const char* pszName = m_opt.strChannel.c_str();
            if (!m_pStream && CShareMemStream::ChannelExists(pszName)) {
                // On a busy channel this reports and exits with status 1.
                m_pStream = std::make_unique<CShareMemStream>(pszName, static_cast<int>(::getpid()),
                                                              kDefaultRingSize, kDefaultRingSize);
                if (!m_pStream->IsValid()) {
                    // A signal that ended the wait for the attach lock is a
                    // stop request or the deadline, both seen below.
                    if (m_pStream->GetFailure() != CShareMemStream::Failure::Interrupted)
                        return Unusable();
                    m_pStream.reset();
                }
                if (m_pStream && m_pStream->IsPeerAttached()) return Outcome::Sent;
                // Header A without a reader means we made (or remade) the
                // section: a viewer arriving now would take header B and read
                // ring A, whose data covers header B. Let the reader create it.
                if (m_pStream && m_pStream->HoldsHeaderA()) m_pStream.reset();
            } else if (!m_pStream) {
                // Something else under the name (a FIFO, a link, another
                // user's file) means no viewer can ever come: say so now
                // instead of waiting for one.
                g_failure = CShareMemStream::ProbeChannel(pszName);
                if (g_failure != CShareMemStream::Failure::None) return Outcome::Unusable;
            }
            if (g_nStopCount > 0) return Outcome::Interrupted;
            if (!bAnnounced) {
                std::fprintf(stderr, "%s: waiting for a viewer on channel %s...\n", kTool,
                             m_opt.strChannel.c_str());
                std::fflush(stderr);
                bAnnounced = true;
            }
            if (Clock::now() >= deadline) return Outcome::NoViewer;
            Nap(kViewerPoll);
        }
    }

    // Hands over all nLen bytes. Writes are all or nothing and fail on a full
    // ring, so the bytes go in pieces that fit and a full ring is retried
    // until the reader makes room. A reader that leaves keeps what is
    // unsent here; the next one gets it.
    Outcome Send(const unsigned char* p, size_t nLen) {
        m_wait.Reset();
        while (nLen > 0) {
            if (m_pStream && m_pStream->IsLost()) return Unusable();
            if (!m_pStream || !m_pStream->IsPeerAttached()) {
                const Outcome outcome = WaitForViewer();
                if (outcome != Outcome::Sent) return outcome;
                continue;
            }
            const int nSpace = m_pStream->GetWriteSpace();
            if (nSpace > 0) {
                const int nPiece = static_cast<int>(std::min(static_cast<size_t>(nSpace), nLen));
                if (m_pStream->Write(p, nPiece)) {
                    p += nPiece;
                    nLen -= static_cast<size_t>(nPiece);
                    m_wait.Reset();
                    continue;
                }
            }
            // A command was told of the first signal and may still have
            // output to flush; only a second one gives up on a stuck reader.
            if (g_nStopCount >= (m_bCommand ? 2 : 1)) return Outcome::Interrupted;
            m_wait.Wait();
        }
        return Outcome::Sent;
    }

private:
    // Keeps the reason and lets go of the stream: a lost one is never used again.
    Outcome Unusable() {
        g_failure = m_pStream->GetFailure();
        m_pStream.reset();
        return Outcome::Unusable;
    }

    const Options& m_opt;
    const bool m_bCommand;
    std::unique_ptr<CShareMemStream> m_pStream;
    CRingWait m_wait;  // for room in the ring
};

int ReportOutcome(Outcome outcome, const Options& opt) {
    switch (outcome) {
        case Outcome::Sent:
            return 0;
        case Outcome::NoViewer: {
            char szSeconds[32];
            std::snprintf(szSeconds, sizeof szSeconds, "%g", opt.waitSeconds.value_or(0));
            return Fail(kTool, kExitNoViewer,
                        "no viewer on channel " + opt.strChannel + " within " + szSeconds +
                            " s; giving up");
        }
        case Outcome::Unusable:
            return Fail(kTool, kExitFailure,
                        CShareMemStream::DescribeFailure(opt.strChannel, g_failure));
        case Outcome::Interrupted:
            return 128 + g_nStopSignal;
    }
    return kExitFailure;
}

struct Input {
    std::string strName;  // as given, for messages
    int fd;
};

// Opens every input before waiting for a viewer, so that a wrong name is
// reported at once and not after a viewer has come.
int OpenInputs(const Options& opt, std::vector<Input>& inputs) {
    if (opt.files.empty()) {
        inputs.push_back({"standard input", STDIN_FILENO});
        return 0;
    }
    for (const std::string& strName : opt.files) {
        if (strName == "-") {
            inputs.push_back({"standard input", STDIN_FILENO});
            continue;
        }
        int fd;
        // Opening a FIFO waits for its writer; a stop request ends that wait.
        do {
            fd = ::open(strName.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR && g_nStopCount == 0);
        if (fd < 0 && g_nStopCount > 0) return ReportOutcome(Outcome::Interrupted, opt);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            fd = -1;
            errno = EISDIR;
        }
        if (fd < 0) return Fail(kTool, kExitNoInput, strName + ": " + ErrnoText(errno));
        inputs.push_back({strName, fd});
    }
    return 0;
}

int SendInputs(const Options& opt) {
    std::vector<Input> inputs;
    if (const int nStatus = OpenInputs(opt, inputs); nStatus != 0) return nStatus;

    CSender sender(opt, false);
    if (const Outcome outcome = sender.WaitForViewer(); outcome != Outcome::Sent)
        return ReportOutcome(outcome, opt);

    std::vector<unsigned char> buffer(kReadChunk);
    int nStatus = 0;
    for (const Input& input : inputs) {
        for (;;) {
            if (g_nStopCount > 0) return ReportOutcome(Outcome::Interrupted, opt);
            const ssize_t n = ::read(input.fd, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                // Like cat: say which input failed and go on with the next.
                Fail(kTool, kExitFailure, input.strName + ": " + ErrnoText(errno));
                nStatus = kExitFailure;
                break;
            }
            const Outcome outcome = sender.Send(buffer.data(), static_cast<size_t>(n));
            if (outcome != Outcome::Sent) return ReportOutcome(outcome, opt);
        }
        if (input.fd != STDIN_FILENO) ::close(input.fd);
    }
    return nStatus;
}

int StatusOf(int nWaitStatus) {
    if (WIFEXITED(nWaitStatus)) return WEXITSTATUS(nWaitStatus);
    if (WIFSIGNALED(nWaitStatus)) return 128 + WTERMSIG(nWaitStatus);
    return kExitFailure;
}

int Reap(pid_t pid) {
    int nWaitStatus = 0;
    while (::waitpid(pid, &nWaitStatus, 0) < 0) {
        if (errno != EINTR) return kExitFailure;
    }
    g_nChildPid = 0;
    return StatusOf(nWaitStatus);
}

int SendCommandOutput(const Options& opt) {
    CSender sender(opt, true);
    if (const Outcome outcome = sender.WaitForViewer(); outcome != Outcome::Sent)
        return ReportOutcome(outcome, opt);

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return Fail(kTool, kExitFailure, ErrnoText(errno));
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return Fail(kTool, kExitFailure, ErrnoText(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // The command gets the signal dispositions a shell would give it: our
    // ignored SIGPIPE and our handlers are not its business.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    for (int nSignal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, nSignal);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (const std::string& strArg : opt.command) args.push_back(const_cast<char*>(strArg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int nSpawnError = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (nSpawnError != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return Fail(kTool, nSpawnError == ENOENT ? kExitNotFound : kExitNotRunnable,
                    opt.command[0] + ": " + ErrnoText(nSpawnError));
    }
    g_nChildPid = pid;
    // A signal that came before the command existed is passed on now.
    if (g_nStopCount > 0) ::kill(pid, g_nStopSignal);

    std::vector<unsigned char> buffer(kReadChunk);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int nOpen = 2;
    Outcome outcome = Outcome::Sent;
    while (nOpen > 0 && outcome == Outcome::Sent) {
        // The timeout only bounds how late a signal that slipped in just
        // before poll() is noticed; data wakes poll() at once.
        const int nReady = ::poll(fds, 2, 200);
        if (nReady < 0 && errno != EINTR) {
            outcome = Outcome::Unusable;
            break;
        }
        for (pollfd& pfd : fds) {
            if (pfd.fd < 0 || (pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = ::read(pfd.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(pfd.fd);
                pfd.fd = -1;
                --nOpen;
                continue;
            }
            outcome = sender.Send(buffer.data(), static_cast<size_t>(n));
            if (outcome != Outcome::Sent) break;
        }
    }
    for (pollfd& pfd : fds)
        if (pfd.fd >= 0) ::close(pfd.fd);  // a command still writing gets EPIPE
    const int nCommandStatus = Reap(pid);
    if (outcome == Outcome::Sent || outcome == Outcome::Interrupted) return nCommandStatus;
    return ReportOutcome(outcome, opt);
}

}  // namespace

int main(int argc, char** argv) {
    if (const int nStatus = PrepareStandardDescriptors(kTool); nStatus != 0) return nStatus;
    Options opt;
    if (const int nStatus = ParseArguments(argc, argv, opt); nStatus != 0) return nStatus;
    if (opt.bHelp) {
        return PrintUsage(kUsage);
    }
    InstallSignalHandlers();
    return opt.bCommand ? SendCommandOutput(opt) : SendInputs(opt);
}
