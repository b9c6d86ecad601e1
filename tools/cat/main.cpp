// tellarc-cat: a viewer without a window. It attaches to the channel as the
// viewer does and copies everything it receives to standard output, which
// makes the channel usable from scripts and tests.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ChannelLayout.h"
#include "PollWait.h"
#include "ShareMem.h"
#include "tool_support.h"

namespace {

using namespace tellarc::tools;
using tellarc::CPollWait;
using tellarc::channel::kDefaultName;
using tellarc::channel::kDefaultRingSize;

constexpr const char* kTool = "tellarc-cat";
constexpr int kExitFailure = 1;

// PrintUsage puts the default channel name in for the %s.
const char* const kUsage =
    "Usage: tellarc-cat [--channel NAME]\n"
    "\n"
    "Attaches to a Tellarc channel as a viewer does and copies everything\n"
    "producers send to standard output, until SIGINT, SIGTERM or SIGHUP.\n"
    "Bytes already in the channel are written out before it detaches.\n"
    "\n"
    "  --channel NAME   channel to read (default %s)\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 after a signal or when standard output is closed\n"
    "(a second signal gives up on output that nobody reads, with 1);\n"
    "1 when the channel is busy, cannot be opened or is lost (another\n"
    "process shrank its section), or standard output fails; 64 for a bad\n"
    "command line.\n";

volatile std::sig_atomic_t g_bStop = 0;
volatile std::sig_atomic_t g_nStops = 0;

extern "C" void OnStopSignal(int) {
    g_bStop = 1;
    g_nStops = g_nStops + 1;
    // A signal between two naps of a wait for a lock would not end it.
    CShareMemStream::StopLockWaits();
}

// The first signal still lets what was received go out (the consumer may be
// slow); a second one gives up on a consumer that does not read at all.
bool SecondStop() {
    return g_nStops >= 2;
}

// The stream must be destroyed for the header to be freed; dying by a signal
// would leave it held and make the channel busy for the next reader. So the
// signals only ask the loop to end.
void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = &OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the idle sleep must end early
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) sigaction(nSignal, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int ParseArguments(int argc, char** argv, std::string& strChannel, bool& bHelp) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            bHelp = true;
            return 0;
        }
        int nStatus = 0;
        if (TakeChannelOption(kTool, argc, argv, i, strChannel, nStatus)) {
            if (nStatus != 0) return nStatus;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return UsageError(kTool, "unknown option '" + arg + "'");
        return UsageError(kTool, "unexpected argument '" + arg + "'");
    }
    return 0;
}

enum class Copied { Some, None, OutputClosed, OutputFailed, Lost };

// Moves up to nMax unread bytes to standard output in one read. Only what the
// read reports as copied goes out: a peer can move its write position back
// after the count was taken, and the rest of the buffer was never written.
Copied CopyUnread(CShareMemStream& stream, std::vector<unsigned char>& buffer, int& nCopied,
                  int nMax = INT_MAX) {
    const int nCount = std::min({stream.GetReadCount(), static_cast<int>(buffer.size()), nMax});
    nCopied = nCount > 0 ? stream.ReadUpTo(buffer.data(), nCount) : 0;
    if (stream.IsLost()) return Copied::Lost;
    if (nCopied <= 0) return Copied::None;
    if (!WriteAll(STDOUT_FILENO, buffer.data(), static_cast<size_t>(nCopied), &SecondStop))
        return errno == EPIPE ? Copied::OutputClosed : Copied::OutputFailed;
    return Copied::Some;
}

int Run(const std::string& strChannel) {
    // As the reader it takes header A whenever that is free, so producers
    // find ring B; a busy channel is said as every program of ours says it.
    // A process that keeps the attach lock (one stopped while it attaches)
    // is waited for, saying so once, until it lets go or a signal comes.
    std::unique_ptr<CShareMemStream> pStream;
    for (bool bAnnounced = false;;) {
        pStream = std::make_unique<CShareMemStream>(
            strChannel.c_str(), static_cast<int>(::getpid()), kDefaultRingSize, kDefaultRingSize,
            CShareMemStream::Role::Reader);
        if (pStream->IsValid()) break;
        const CShareMemStream::Failure failure = pStream->GetFailure();
        // A signal that ended the wait for the attach lock is a stop request.
        if (g_bStop && (failure == CShareMemStream::Failure::Interrupted ||
                        failure == CShareMemStream::Failure::LockHeld))
            return 0;
        if (failure == CShareMemStream::Failure::Busy) {
            std::fprintf(stderr, "%s\n", CShareMemStream::s_pszBusyText);
            std::fflush(stderr);
            return kExitFailure;
        }
        if (failure != CShareMemStream::Failure::LockHeld)
            return Fail(kTool, kExitFailure, CShareMemStream::DescribeFailure(strChannel, failure));
        if (!bAnnounced) {
            std::fprintf(stderr,
                         "%s: waiting for the channel %s: another program is attaching to it\n",
                         kTool, strChannel.c_str());
            std::fflush(stderr);
            bAnnounced = true;
        }
    }
    CShareMemStream& stream = *pStream;
    const auto lost = [&] {
        return Fail(kTool, kExitFailure,
                    CShareMemStream::DescribeFailure(strChannel, stream.GetFailure()));
    };

    std::vector<unsigned char> buffer(64 * 1024);
    int nCopied = 0;
    // Right after data the next bytes come soon, since a producer is likely
    // waiting on a full ring; an idle reader slows down to a few polls a second.
    CPollWait wait(CPollWait::kTool);
    while (!g_bStop) {
        switch (CopyUnread(stream, buffer, nCopied)) {
            case Copied::Some:
                wait.Reset();
                break;
            case Copied::None:
                wait.Wait();
                break;
            case Copied::OutputClosed:
                return 0;  // the consumer has seen enough; detach quietly
            case Copied::OutputFailed:
                return Fail(kTool, kExitFailure, "standard output: " + ErrnoText(errno));
            case Copied::Lost:
                return lost();
        }
    }
    // What had arrived when the signal came is still delivered, and no more:
    // a producer that keeps writing must not keep us from leaving.
    for (int nLeft = stream.GetReadCount(); nLeft > 0; nLeft -= nCopied) {
        const Copied copied = CopyUnread(stream, buffer, nCopied, nLeft);
        if (copied == Copied::OutputFailed)
            return Fail(kTool, kExitFailure, "standard output: " + ErrnoText(errno));
        if (copied == Copied::Lost) return lost();
        if (copied != Copied::Some) break;
    }
    if (stream.IsLost()) return lost();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int nStatus = PrepareStandardDescriptors(kTool); nStatus != 0) return nStatus;
    std::string strChannel = kDefaultName;
    bool bHelp = false;
    if (const int nStatus = ParseArguments(argc, argv, strChannel, bHelp); nStatus != 0)
        return nStatus;
    if (bHelp) {
        return PrintUsage(kUsage);
    }
    InstallSignalHandlers();
    return Run(strChannel);
}
