// tellarc-send: forwards standard input, files, or a command's output to a
// viewer over the shared-memory channel.
//
// Any number of these can send on one channel at once. Each attaches without
// a header and holds header B only for a turn, in which it hands over whole
// lines; senders wait for their turn in line. The reader holds header A and
// reads ring B, which starts after header B, so nothing this tool writes can
// land on a header.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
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
#include "FileDescriptor.h"
#include "PollWait.h"
#include "ShareMem.h"
#include "line_batcher.h"
#include "tool_support.h"

extern char** environ;

namespace {

using namespace tellarc::tools;
using tellarc::CFileDescriptor;
using tellarc::CPollWait;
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
// How long a full ring waits before the viewer is asked whether it still
// runs (a system call; a viewer that was killed never frees its header).
constexpr auto kViewerAliveCheck = std::chrono::milliseconds(200);
// A line that long without an end goes in pieces; shorter ones arrive whole.
constexpr size_t kLongestWholeLine = kReadChunk;

// PrintUsage puts the default channel name in for the %s.
const char* const kUsage =
    "Usage: tellarc-send [--channel NAME] [--wait SECONDS] [--hold SECONDS]\n"
    "                    [--label TEXT] [FILE...]\n"
    "       tellarc-send [--channel NAME] [--wait SECONDS] [--hold SECONDS]\n"
    "                    [--label TEXT] [--pipe] -- COMMAND [ARG...]\n"
    "\n"
    "Sends standard input, the named files in order ('-' is standard input),\n"
    "or the output of COMMAND to a Tellarc viewer. It waits until a viewer\n"
    "has opened the channel (a COMMAND starts only then), and while the ring\n"
    "is full it waits for the viewer to read: nothing is dropped.\n"
    "\n"
    "Any number of senders can share a channel: each hands over whole lines\n"
    "in turn, so lines from different senders arrive whole. A line longer\n"
    "than 64 KiB goes in pieces, and one that does not end within 0.1 s (a\n"
    "prompt, a progress line) is sent as far as it goes; the sender then\n"
    "keeps its turn until the line ends. When the line has been open for\n"
    "--hold seconds and another sender waits, it ends the line itself, says\n"
    "so once, and sends the rest as a new line. An escape sequence is never\n"
    "split between turns; one left unfinished when the input ends is dropped.\n"
    "\n"
    "  --channel NAME   channel to write to (default %s)\n"
    "  --wait SECONDS   give up when no viewer is there, or the turn to send\n"
    "                   does not come, within SECONDS (each time one is\n"
    "                   awaited); default: wait for ever\n"
    "  --hold SECONDS   the longest a line sent in part keeps the turn\n"
    "                   while another sender waits (default 2)\n"
    "  --label TEXT     put '[TEXT] ' in front of every line\n"
    "  --pipe           give COMMAND two pipes for its standard output and\n"
    "                   error instead of one terminal, which keeps both in\n"
    "                   the order written and makes it write line by line\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 when everything was handed over; with a COMMAND, its own\n"
    "status (128+N when signal N ended it), or 126/127 when it cannot be run;\n"
    "1 when the channel is unusable or lost (another process shrank its\n"
    "section), another program kept it locked for all of --wait, the turn\n"
    "to send did not come within --wait, or an input fails while read;\n"
    "2 when --wait ran out waiting for a viewer; 64 for a bad command line;\n"
    "66 when a FILE cannot be opened; 128+N when signal N stopped the\n"
    "sending of files or input.\n";

// Written by the signal handler only. A command's process is told of the
// signal at once, from the handler, so that it stops even while this process
// is blocked waiting for a viewer or for room in the ring.
volatile std::sig_atomic_t g_nStopSignal = 0;
volatile std::sig_atomic_t g_nStopCount = 0;
volatile std::sig_atomic_t g_nChildPid = 0;
// Set while attaching, where a stop request always ends the run: the wait
// for the attach lock then gives up even for a signal that comes between
// two of its naps. Elsewhere a command's sender goes on after one signal,
// so lock waits must not be stopped for good.
volatile std::sig_atomic_t g_bStopEndsLockWaits = 0;

extern "C" void OnStopSignal(int nSignal) {
    const int nSavedErrno = errno;
    g_nStopSignal = nSignal;
    g_nStopCount = g_nStopCount + 1;
    if (g_bStopEndsLockWaits != 0) CShareMemStream::StopLockWaits();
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
    // How long a line handed over in part may keep the turn; none: the default.
    std::optional<double> holdSeconds;
    std::vector<std::string> files;
    std::vector<std::string> command;
    std::string strLabel;
    bool bCommand = false;
    bool bPipe = false;
    bool bHelp = false;
};

// "--NAME SECONDS", a number of seconds 0 or more. Returns false when argv[i]
// is not that option; otherwise nStatus is 0 and seconds set, or nStatus is
// the exit status after the complaint has been printed.
bool TakeSecondsOption(int argc, char** argv, int& i, const std::string& strName,
                       std::optional<double>& seconds, int& nStatus) {
    std::string strValue;
    bool bMissing = false;
    if (!TakeValueOption(argc, argv, i, strName, strValue, bMissing)) return false;
    if (bMissing) {
        nStatus = UsageError(kTool, strName + " needs a number of seconds");
        return true;
    }
    char* pEnd = nullptr;
    errno = 0;
    const double dSeconds = std::strtod(strValue.c_str(), &pEnd);
    if (strValue.empty() || *pEnd != '\0' || errno != 0 || !std::isfinite(dSeconds) ||
        dSeconds < 0) {
        nStatus = UsageError(kTool, strName + " needs a number of seconds, not '" + strValue + "'");
        return true;
    }
    seconds = dSeconds;
    return true;
}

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
        if (TakeValueOption(argc, argv, i, "--label", strValue, bMissing)) {
            if (bMissing) return UsageError(kTool, "--label needs a text");
            if (strValue.find_first_of("\r\n") != std::string::npos)
                return UsageError(kTool, "--label cannot hold a line break");
            opt.strLabel = strValue;
            continue;
        }
        if (arg == "--pipe") {
            opt.bPipe = true;
            continue;
        }
        if (TakeSecondsOption(argc, argv, i, "--wait", opt.waitSeconds, nStatus) ||
            TakeSecondsOption(argc, argv, i, "--hold", opt.holdSeconds, nStatus)) {
            if (nStatus != 0) return nStatus;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return UsageError(kTool, "unknown option '" + arg + "'");
        opt.files.push_back(arg);
    }
    if (opt.bCommand && !opt.files.empty())
        return UsageError(kTool, "files and a command cannot be sent together");
    if (opt.bPipe && !opt.bCommand) return UsageError(kTool, "--pipe needs a command after --");
    return 0;
}

enum class Outcome { Sent, NoViewer, NoTurn, Unusable, Interrupted };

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

// One end of the channel plus the rules for waiting on a viewer and for
// taking turns with other senders.
class CSender {
public:
    CSender(const Options& opt, bool bCommand) : m_opt(opt), m_bCommand(bCommand) {}

    // Returns once a live reader holds the other header.
    Outcome WaitForViewer() {
        const Clock::time_point deadline = Deadline(m_opt.waitSeconds);
        const CDeadlineAlarm alarm(deadline);
        bool bAnnounced = false;
        bool bLockAnnounced = false;
        for (;;) {
            if (m_pStream && m_pStream->IsPeerAlive()) return Outcome::Sent;
            if (m_pStream && m_pStream->IsLost()) return Unusable();
            const char* pszName = m_opt.strChannel.c_str();
            // Another program kept the attach lock through the last attempt.
            bool bLockKept = false;
            if (!m_pStream && CShareMemStream::ChannelExists(pszName)) {
                // A signal from before the flag was set is seen here, any
                // later one by the wait.
                g_bStopEndsLockWaits = 1;
                if (g_nStopCount > 0) {
                    g_bStopEndsLockWaits = 0;
                    return Outcome::Interrupted;
                }
                // Attached without a header: even a section made here now
                // leaves header A to the viewer.
                m_pStream = std::make_unique<CShareMemStream>(pszName, static_cast<int>(::getpid()),
                                                              kDefaultRingSize, kDefaultRingSize,
                                                              CShareMemStream::Role::TurnWriter);
                g_bStopEndsLockWaits = 0;
                if (!m_pStream->IsValid()) {
                    // A program stopped while it attaches keeps the lock for
                    // as long as it is stopped: waited for like a viewer
                    // that has not come. A signal that ended the wait is a
                    // stop request or the deadline, both seen below.
                    const CShareMemStream::Failure failure = m_pStream->GetFailure();
                    if (failure != CShareMemStream::Failure::Interrupted &&
                        failure != CShareMemStream::Failure::LockHeld)
                        return Unusable();
                    m_pStream.reset();
                    bLockKept = true;
                }
                if (m_pStream && m_pStream->IsPeerAlive()) return Outcome::Sent;
            } else if (!m_pStream) {
                // Something else under the name (a FIFO, a link, another
                // user's file) means no viewer can ever come: say so now
                // instead of waiting for one.
                g_failure = CShareMemStream::ProbeChannel(pszName);
                if (g_failure != CShareMemStream::Failure::None) return Outcome::Unusable;
            }
            if (g_nStopCount > 0) return Outcome::Interrupted;
            if (bLockKept && !bLockAnnounced) {
                Announce("waiting for the channel " + m_opt.strChannel +
                         ": another program is attaching to it");
                bLockAnnounced = true;
            } else if (!bLockKept && !bAnnounced) {
                Announce("waiting for a viewer on channel " + m_opt.strChannel + "...");
                bAnnounced = true;
            }
            if (Clock::now() >= deadline) {
                if (!bLockKept) return Outcome::NoViewer;
                // Whether a viewer is there cannot be told: say what stood
                // in the way instead.
                g_failure = CShareMemStream::Failure::LockHeld;
                return Outcome::Unusable;
            }
            Nap(kViewerPoll);
        }
    }

    // Hands over all nLen bytes in one turn. Writes are all or nothing and
    // fail on a full ring, so the bytes go in pieces that fit and a full
    // ring is waited on, the turn held: what one call hands over arrives in
    // one piece. A reader that leaves keeps what is unsent here; the next
    // one gets it. bKeepTurn: the bytes stop partway through a line, so the
    // turn stays this sender's until EndTurn, and no other sender's line
    // can join the unfinished one.
    Outcome Send(const char* p, size_t nLen, bool bKeepTurn) {
        if (nLen == 0) return Outcome::Sent;
        Outcome outcome = TakeTurn();
        m_wait.Reset();
        Clock::time_point fullSince{};
        while (outcome == Outcome::Sent && nLen > 0) {
            if (m_pStream->IsLost()) {
                outcome = Unusable();
                break;
            }
            const int nSpace = m_pStream->GetWriteSpace();
            if (nSpace > 0) {
                const int nPiece = static_cast<int>(std::min(static_cast<size_t>(nSpace), nLen));
                if (m_pStream->Write(p, nPiece)) {
                    p += nPiece;
                    nLen -= static_cast<size_t>(nPiece);
                    m_wait.Reset();
                    fullSince = {};
                    continue;
                }
            }
            const Clock::time_point now = Clock::now();
            if (fullSince == Clock::time_point{}) fullSince = now;
            // A viewer that left frees its header; one that was killed does
            // not, but the system dropped its lock.
            if (!m_pStream->IsPeerAttached() ||
                (now - fullSince >= kViewerAliveCheck && !m_pStream->IsPeerAlive())) {
                m_pStream->EndTurn();
                outcome = WaitForViewer();
                if (outcome == Outcome::Sent) outcome = TakeTurn();
                fullSince = {};
                continue;
            }
            if (now - fullSince >= kViewerAliveCheck) fullSince = now;
            // A command was told of the first signal and may still have
            // output to flush; only a second one gives up on a stuck reader.
            if (g_nStopCount >= (m_bCommand ? 2 : 1)) {
                outcome = Outcome::Interrupted;
                break;
            }
            m_wait.Wait();
        }
        if (!bKeepTurn || outcome != Outcome::Sent) EndTurn();
        return outcome;
    }

    void EndTurn() {
        if (m_pStream && m_pStream->InTurn()) m_pStream->EndTurn();
    }

    // Another sender waits in line for the turn this one keeps.
    bool TurnAwaited() const { return m_pStream && m_pStream->IsTurnAwaited(); }

private:
    // Waits in line for header B. Another sender holds it only while it
    // writes; a producer that holds it without a lock may hold it for ever,
    // so that one is looked at again now and then until --wait runs out.
    Outcome TakeTurn() {
        if (!m_pStream) {
            const Outcome outcome = WaitForViewer();
            if (outcome != Outcome::Sent) return outcome;
        }
        const Clock::time_point deadline = Deadline(m_opt.waitSeconds);
        const CDeadlineAlarm alarm(deadline);
        for (;;) {
            switch (m_pStream->BeginTurn()) {
                case CShareMemStream::Turn::Taken:
                    return Outcome::Sent;
                case CShareMemStream::Turn::Lost:
                    return Unusable();
                case CShareMemStream::Turn::Interrupted:
                case CShareMemStream::Turn::Busy:
                    break;
            }
            // As for a full ring: a command may still have output to flush.
            if (g_nStopCount >= (m_bCommand ? 2 : 1)) return Outcome::Interrupted;
            if (Clock::now() >= deadline) return Outcome::NoTurn;
            Nap(kViewerPoll);
        }
    }

    static void Announce(const std::string& strText) {
        std::fprintf(stderr, "%s: %s\n", kTool, strText.c_str());
        std::fflush(stderr);
    }

    // Keeps the reason and lets go of the stream: a lost one is never used again.
    Outcome Unusable() {
        g_failure = m_pStream->GetFailure();
        m_pStream.reset();
        return Outcome::Unusable;
    }

    const Options& m_opt;
    const bool m_bCommand;
    std::unique_ptr<CShareMemStream> m_pStream;
    CPollWait m_wait{CPollWait::kTool};  // for room in the ring
};

// "within N s; giving up", N as --wait gave it.
std::string GivingUp(const Options& opt) {
    char szSeconds[32];
    std::snprintf(szSeconds, sizeof szSeconds, "%g", opt.waitSeconds.value_or(0));
    return std::string(" within ") + szSeconds + " s; giving up";
}

int ReportOutcome(Outcome outcome, const Options& opt) {
    switch (outcome) {
        case Outcome::Sent:
            return 0;
        case Outcome::NoViewer:
            return Fail(kTool, kExitNoViewer,
                        "no viewer on channel " + opt.strChannel + GivingUp(opt));
        case Outcome::NoTurn:
            return Fail(kTool, kExitFailure,
                        std::string(CShareMemStream::s_pszBusyText) + ": channel " +
                            opt.strChannel + " was not free to send" + GivingUp(opt));
        case Outcome::Unusable:
            return Fail(kTool, kExitFailure,
                        CShareMemStream::DescribeFailure(opt.strChannel, g_failure));
        case Outcome::Interrupted:
            return 128 + g_nStopSignal;
    }
    return kExitFailure;
}

struct Input {
    std::string strName;   // as given, for messages
    CFileDescriptor file;  // none for standard input
    int Fd() const { return file ? file.Get() : STDIN_FILENO; }
};

// Opens every input before waiting for a viewer, so that a wrong name is
// reported at once and not after a viewer has come.
int OpenInputs(const Options& opt, std::vector<Input>& inputs) {
    if (opt.files.empty()) {
        inputs.push_back({"standard input", {}});
        return 0;
    }
    for (const std::string& strName : opt.files) {
        if (strName == "-") {
            inputs.push_back({"standard input", {}});
            continue;
        }
        CFileDescriptor file;
        // Opening a FIFO waits for its writer; a stop request ends that wait.
        do {
            file.Reset(::open(strName.c_str(), O_RDONLY | O_CLOEXEC));
        } while (!file && errno == EINTR && g_nStopCount == 0);
        if (!file && g_nStopCount > 0) return ReportOutcome(Outcome::Interrupted, opt);
        struct stat st {};
        if (file && ::fstat(file.Get(), &st) == 0 && S_ISDIR(st.st_mode)) {
            file.Close();
            errno = EISDIR;
        }
        if (!file) return Fail(kTool, kExitNoInput, strName + ": " + ErrnoText(errno));
        inputs.push_back({strName, std::move(file)});
    }
    return 0;
}

// One descriptor being read, with its own line batcher: standard output and
// standard error of a command given two pipes each arrive in whole lines.
struct Source {
    std::string strName;  // for messages
    int fd;
    CLineBatcher lines;
    bool bOpen = true;
};

// A line handed over in part keeps the turn until it ends (see
// CSender::Send), but other senders wait meanwhile, so a line that stays
// unfinished this long (--hold) while another sender waits is ended here:
// one break in its text rather than others waiting on a prompt for ever.
// With nobody waiting the break would serve no one, and a progress line
// that returns to its start for minutes would be cut every few seconds.
constexpr double kDefaultHoldSeconds = 2;
// Once the hold has passed, how often the open line asks whether anyone
// waits. A waiter keeps asking for the turn, so a look this often finds it
// soon; each look is one system call.
constexpr auto kTurnAwaitedPoll = std::chrono::milliseconds(50);
// Longer is as good as for ever, and keeps the deadline arithmetic in range.
constexpr double kLongestHoldSeconds = 365.0 * 24 * 3600;

// The source whose line is handed over in part, and since when.
struct OpenLine {
    explicit OpenLine(const Options& opt)
        : dHoldSeconds(
              std::min(opt.holdSeconds.value_or(kDefaultHoldSeconds), kLongestHoldSeconds)),
          hold(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(dHoldSeconds))) {}

    const double dHoldSeconds;
    const Clock::duration hold;
    Source* pSource = nullptr;
    Clock::time_point since;
    Clock::time_point lastAsked;  // when it last asked whether anyone waits
    bool bAnnounced = false;      // the forced break is told once per run

    Clock::time_point Due() const { return since + hold; }
    // When to look next whether the line has to end: at the hold, then
    // every kTurnAwaitedPoll for as long as nobody waits.
    Clock::time_point NextLook() const { return std::max(Due(), lastAsked + kTurnAwaitedPoll); }
    // The hold has passed and another sender waits (asked at most every
    // kTurnAwaitedPoll, however fast the line grows).
    bool MustEnd(const CSender& sender, Clock::time_point now) {
        if (now < NextLook()) return false;
        lastAsked = now;
        return sender.TurnAwaited();
    }
};

// Ends a line left open too long, so that the turn can go to others.
void BreakOpenLine(OpenLine& open, Clock::time_point now) {
    open.pSource->lines.BreakLine(now);
    if (open.bAnnounced) return;
    open.bAnnounced = true;
    std::fprintf(stderr,
                 "%s: a line stayed unfinished for %g s; it was ended so that other senders "
                 "can go on\n",
                 kTool, open.dHoldSeconds);
    std::fflush(stderr);
}

// Hands over what src has ready, keeping the turn while its line is open.
Outcome SendReady(CSender& sender, Source& src, OpenLine& open, Clock::time_point now) {
    const std::string_view ready = src.lines.Ready();
    if (!ready.empty()) {
        const bool bKeepTurn = src.bOpen && ready.back() != '\n';
        const Outcome outcome = sender.Send(ready.data(), ready.size(), bKeepTurn);
        if (outcome != Outcome::Sent) return outcome;
        src.lines.Consume(ready.size());
    }
    if (src.bOpen && src.lines.LineOpen()) {
        if (open.pSource != &src) {
            open.pSource = &src;
            open.since = now;
            open.lastAsked = {};
        }
    } else if (open.pSource == &src) {
        // The line ended, or its input did (which may have left nothing
        // more to send): either way the turn is over.
        open.pSource = nullptr;
        sender.EndTurn();
    }
    return Outcome::Sent;
}

// Reads the sources until each has ended and hands what they give over in
// whole lines, a line left unended for a while as it is. A read error on a
// named input is reported and ends that input (nReadStatus becomes 1), as
// cat does; a terminal whose every writer has gone reads as an error (EIO),
// which is simply its end. bStopOnSignal: files and standard input stop at
// a signal; a command's output goes on, since the command was told of the
// signal and may still have output to flush.
//
// While one source's line is open, only that source is read: the others'
// lines would have to wait anyway, and unread they cannot pile up here (a
// command writing to them blocks until the line ends or is broken).
Outcome Pump(CSender& sender, std::vector<Source>& sources, OpenLine& open, bool bStopOnSignal,
             int& nReadStatus) {
    std::vector<char> buffer(kReadChunk);
    std::vector<pollfd> fds(sources.size());
    open.pSource = nullptr;
    for (;;) {
        int nOpen = 0;
        auto due = Clock::time_point::max();
        if (open.pSource != nullptr) due = open.NextLook();
        for (size_t i = 0; i < sources.size(); ++i) {
            Source& src = sources[i];
            const bool bTurn = open.pSource == nullptr || open.pSource == &src;
            fds[i] = {src.bOpen && bTurn ? src.fd : -1, POLLIN, 0};
            if (src.bOpen) ++nOpen;
            if (bTurn && src.lines.HasPartial()) due = std::min(due, src.lines.PartialDue());
        }
        if (nOpen == 0) return Outcome::Sent;
        if (bStopOnSignal && g_nStopCount > 0) return Outcome::Interrupted;
        // The timeout also bounds how late a signal that slipped in just
        // before poll() is noticed; data wakes poll() at once.
        auto wait = std::chrono::milliseconds(200);
        if (due != Clock::time_point::max())
            wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()),
                              std::chrono::milliseconds(0), wait);
        const int nReady = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        if (nReady < 0 && errno != EINTR) return Outcome::Unusable;
        for (size_t i = 0; i < sources.size() && nReady > 0; ++i) {
            Source& src = sources[i];
            if (!src.bOpen || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = ::read(src.fd, buffer.data(), buffer.size());
            if (n > 0) {
                src.lines.Add(buffer.data(), static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0 && errno != EIO) {
                Fail(kTool, kExitFailure, src.strName + ": " + ErrnoText(errno));
                nReadStatus = kExitFailure;
            }
            src.bOpen = false;
            src.lines.Finish();
        }
        const Clock::time_point now = Clock::now();
        for (Source& src : sources) {
            if (open.pSource != nullptr && open.pSource != &src) continue;
            if (src.lines.HasPartial() && now >= src.lines.PartialDue()) src.lines.Release();
            Outcome outcome = SendReady(sender, src, open, now);
            if (outcome == Outcome::Sent && open.pSource == &src && open.MustEnd(sender, now)) {
                BreakOpenLine(open, now);
                outcome = SendReady(sender, src, open, now);
            }
            if (outcome != Outcome::Sent) return outcome;
        }
    }
}

int SendInputs(const Options& opt) {
    std::vector<Input> inputs;
    if (const int nStatus = OpenInputs(opt, inputs); nStatus != 0) return nStatus;

    CSender sender(opt, false);
    if (const Outcome outcome = sender.WaitForViewer(); outcome != Outcome::Sent)
        return ReportOutcome(outcome, opt);

    int nStatus = 0;
    OpenLine open(opt);  // one per run: its break is told once
    for (Input& input : inputs) {
        // One at a time and in order, as cat would.
        std::vector<Source> sources;
        sources.push_back(
            {input.strName, input.Fd(), CLineBatcher(opt.strLabel, kLongestWholeLine)});
        const Outcome outcome = Pump(sender, sources, open, true, nStatus);
        if (outcome != Outcome::Sent) return ReportOutcome(outcome, opt);
        input.file.Close();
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

// The command's output goes to a pseudo-terminal unless --pipe: its C
// library then writes line by line instead of in blocks, and standard output
// and error reach us through one descriptor in the order they were written.
struct Terminal {
    CFileDescriptor master;
    CFileDescriptor slave;
};

bool OpenTerminal(Terminal& term) {
    term.master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!term.master) return false;
    char szName[128];
    if (::grantpt(term.master.Get()) == 0 && ::unlockpt(term.master.Get()) == 0 &&
        ::ptsname_r(term.master.Get(), szName, sizeof szName) == 0)
        term.slave.Reset(::open(szName, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!term.slave) {
        term.master.Close();
        return false;
    }
    // Bytes pass as written: no CR put before each line feed.
    termios tio{};
    if (::tcgetattr(term.slave.Get(), &tio) == 0) {
        tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ::tcsetattr(term.slave.Get(), TCSANOW, &tio);
    }
    // Programs that lay out columns ask the terminal's size; ours, when we
    // have one, else the classic one.
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
        ws.ws_row = 24;
        ws.ws_col = 80;
    }
    ::ioctl(term.slave.Get(), TIOCSWINSZ, &ws);
    return true;
}

int SendCommandOutput(const Options& opt) {
    CSender sender(opt, true);
    if (const Outcome outcome = sender.WaitForViewer(); outcome != Outcome::Sent)
        return ReportOutcome(outcome, opt);

    // Read ends, and the write ends the command gets as its descriptors 1
    // and 2: one terminal for both, or a pipe each.
    std::vector<CFileDescriptor> readEnds;
    CFileDescriptor outWrite, errWrite;
    Terminal term;
    if (!opt.bPipe && OpenTerminal(term)) {
        readEnds.push_back(std::move(term.master));
        outWrite = std::move(term.slave);
    } else {
        if (!opt.bPipe)
            std::fprintf(stderr, "%s: no terminal for the command (%s); using pipes\n", kTool,
                         ErrnoText(errno).c_str());
        for (CFileDescriptor* pWrite : {&outWrite, &errWrite}) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(kTool, kExitFailure, ErrnoText(errno));
            readEnds.emplace_back(fds[0]);
            pWrite->Reset(fds[1]);
        }
    }
    const int fdErrWrite = errWrite ? errWrite.Get() : outWrite.Get();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fdErrWrite, STDERR_FILENO);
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
    // Only the command keeps the write ends, so its end is their end.
    outWrite.Close();
    errWrite.Close();
    if (nSpawnError != 0) {
        readEnds.clear();
        return Fail(kTool, nSpawnError == ENOENT ? kExitNotFound : kExitNotRunnable,
                    opt.command[0] + ": " + ErrnoText(nSpawnError));
    }
    g_nChildPid = pid;
    // A signal that came before the command existed is passed on now.
    if (g_nStopCount > 0) ::kill(pid, g_nStopSignal);

    std::vector<Source> sources;
    for (const CFileDescriptor& readEnd : readEnds)
        sources.push_back(
            {opt.command[0], readEnd.Get(), CLineBatcher(opt.strLabel, kLongestWholeLine)});
    int nReadStatus = 0;
    OpenLine open(opt);
    const Outcome outcome = Pump(sender, sources, open, false, nReadStatus);
    readEnds.clear();  // a command still writing gets EPIPE or EIO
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
