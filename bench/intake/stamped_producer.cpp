#include "stamped_producer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "ChannelLayout.h"
#include "ShareMem.h"
#include "bench_clock.h"
#include "bench_process.h"

namespace intake {

using benchsupport::NowNs;
using benchsupport::ReadAll;
using benchsupport::WriteAll;

namespace {

struct Command {
    char op;  // 'A' attach to szChannel, 'L' write nArg lines, 'D' detach, 'Q' quit
    std::int32_t nArg;
    std::uint32_t nSeed;
    char szChannel[96];
};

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
    std::int64_t nNext = NowNs() + std::int64_t{intervalMs(random)} * 1'000'000;
    for (int i = 0; i < nLines; ++i) {
        SleepUntil(nNext);
        char line[96];
        for (;;) {
            const int nLen = std::snprintf(line, sizeof line, "seq=%06d t=%lld latency probe\n", i,
                                           static_cast<long long>(NowNs()));
            if (stream.Write(line, nLen)) break;
            // A viewer that reads nothing must not keep this process for ever.
            if (++reply.nRetries > 5000) return reply;
            usleep(1000);
        }
        ++reply.nSent;
        const std::int64_t nInterval = std::int64_t{intervalMs(random)} * 1'000'000;
        SleepUntil(nNext + nInterval / 2);
        const std::int64_t nStamp = NowNs();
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

}  // namespace

bool Producer::Send(char op, int nArg, std::uint32_t nSeed, const std::string& strChannel) const {
    Command cmd{};
    cmd.op = op;
    cmd.nArg = nArg;
    cmd.nSeed = nSeed;
    std::snprintf(cmd.szChannel, sizeof cmd.szChannel, "%s", strChannel.c_str());
    return WriteAll(fdCommand, &cmd, sizeof cmd);
}

bool Producer::Read(void* pBuf, size_t nLen, double dMs) const {
    pollfd pfd{fdReply, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(dMs)) <= 0) return false;
    return ReadAll(fdReply, pBuf, nLen);
}

int Producer::Finish() {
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

}  // namespace intake
