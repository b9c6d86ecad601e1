/*
 * Runs a forked child that writes timestamped lines into a channel on command, so that the
 * measuring process can time their arrival. StartProducer makes three pipes and forks; the
 * parent's Producer sends fixed-size commands down the first and reads replies from the second,
 * while the third carries bare baseline stamps. In the child, ProducerMain attaches either through
 * CShareMemStream or through CLayoutWriter, and WriteStampedLines works with either one. An attach
 * has to come before a request for lines, and Finish comes last because it closes the pipes and
 * reaps the child.
 */
#include "stamped_producer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "ChannelLayout.h"
#include "ShareMem.h"
#include "bench_clock.h"
#include "bench_process.h"

namespace intake {

using benchsupport::NowNs;
using benchsupport::ReadAll;
using benchsupport::WriteAll;

namespace {

// Crosses the pipe as raw bytes, which works because both ends are the same program after a fork.
// A channel name may have 95 characters plus its terminator.
struct Command {
    char op;  // 'A' attach to szChannel (nArg 1: by hand), 'L' write nArg lines, 'D' detach, 'Q'
              // quit
    std::int32_t nArg;
    std::uint32_t nSeed;
    char szChannel[96];
};

void SleepUntil(std::int64_t nNs) {
    timespec ts{static_cast<time_t>(nNs / 1'000'000'000), static_cast<long>(nNs % 1'000'000'000)};
    // The wake-up time is absolute, so a restart after a signal does not lengthen the sleep, and a
    // time already past returns at once. clock_nanosleep returns its error instead of setting
    // errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// A producer that follows docs/channel.md by hand: the section's user lock
// taken under the attach lock (section 5), its identifier in header B as it
// is (no header lock), ring B written by the ring rules. Nothing of the
// wake-up: the reader must poll for it, as for any such producer.
class CLayoutWriter {
public:
    // Opens an existing section and does not create one. Whatever step fails, m_pView stays null
    // and IsValid reports it.
    explicit CLayoutWriter(const char* pszChannel) {
        m_fd = open(("/dev/shm/" + std::string(pszChannel)).c_str(), O_RDWR | O_CLOEXEC);
        if (m_fd < 0) return;
        if (!Lock(F_WRLCK, 0, F_OFD_SETLKW)) return;
        // A shared lock on byte 1 marks a user, while byte 0 is held exclusively just during the
        // attach. These locks belong to the open file description, so m_fd stays open after mmap
        // to keep this one held.
        const bool bUser = Lock(F_RDLCK, 1, F_OFD_SETLK);
        struct stat st {};
        // The last field used, the read index, occupies bytes 16 to 19 of header B, so the file
        // must reach past offset 20 before anything is mapped.
        if (bUser && fstat(m_fd, &st) == 0 && st.st_size > tellarc::channel::kHeaderBOffset + 20) {
            void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE,
                           MAP_SHARED, m_fd, 0);
            if (p != MAP_FAILED) {
                m_pView = static_cast<unsigned char*>(p);
                m_nMapped = static_cast<size_t>(st.st_size);
                const int nSizeA = Field(tellarc::channel::kHeaderAOffset + 4).load();
                // Ring B starts where ring A ends, and its size is whatever the file has left
                // after that.
                m_nSize = static_cast<int>(st.st_size) - tellarc::channel::kRingAOffset - nSizeA;
                m_pRing = m_pView + tellarc::channel::kRingAOffset + nSizeA;
                Field(kOwner).store(static_cast<std::int32_t>(getpid()), std::memory_order_release);
            }
        }
        Lock(F_UNLCK, 0, F_OFD_SETLK);
    }
    ~CLayoutWriter() {
        if (m_pView != nullptr) {
            // Cleared while the section is still mapped and before close gives up the user lock.
            Field(kOwner).store(0, std::memory_order_release);
            munmap(m_pView, m_nMapped);
        }
        if (m_fd >= 0) close(m_fd);
    }
    CLayoutWriter(const CLayoutWriter&) = delete;
    CLayoutWriter& operator=(const CLayoutWriter&) = delete;
    bool IsValid() const { return m_pView != nullptr; }
    bool Write(const char* p, int nLen) {
        const std::int32_t nW = Field(kWrite).load(std::memory_order_relaxed);
        const std::int32_t nR = Field(kRead).load(std::memory_order_acquire);
        // The indexes lie in memory other processes can write; one outside 0..m_nSize would send
        // the copy loop beyond the ring.
        if (nW < 0 || nW > m_nSize || nR < 0 || nR > m_nSize) return false;
        const int nUsed = nW >= nR ? nW - nR : nW - nR + m_nSize;
        // All or nothing, with one byte kept free so that equal indexes mean empty. With size 100,
        // write index 10 and read index 90, 20 bytes are used and 79 fit.
        if (nLen > m_nSize - 1 - nUsed) return false;
        int nAt = nW;
        for (int i = 0; i < nLen; ++i) {
            // Wraps only when another byte follows, so a stored index may equal m_nSize.
            if (nAt == m_nSize) nAt = 0;
            m_pRing[nAt++] = static_cast<unsigned char>(p[i]);
        }
        // The release store comes after the copy, so a reader that loads the index with acquire
        // also sees the bytes before it.
        Field(kWrite).store(nAt, std::memory_order_release);
        return true;
    }

private:
    static constexpr int kOwner = tellarc::channel::kHeaderBOffset;
    static constexpr int kWrite = tellarc::channel::kHeaderBOffset + 12;
    static constexpr int kRead = tellarc::channel::kHeaderBOffset + 16;
    std::atomic_ref<std::int32_t> Field(int nOffset) const {
        // atomic_ref needs an aligned address; the mapping starts on a page, so nOffset must be a
        // multiple of 4.
        return std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(m_pView + nOffset));
    }
    bool Lock(short nType, off_t nByte, int nCmd) const {
        struct flock fl {};
        fl.l_type = nType;
        fl.l_whence = SEEK_SET;
        fl.l_start = nByte;
        fl.l_len = 1;
        return fcntl(m_fd, nCmd, &fl) == 0;
    }
    int m_fd = -1;
    unsigned char* m_pView = nullptr;
    size_t m_nMapped = 0;
    unsigned char* m_pRing = nullptr;
    int m_nSize = 0;
};

using WriteFn = std::function<bool(const char*, int)>;

// One stamped line at random intervals of 300-700 ms. Halfway to the next
// line a bare stamp goes down the baseline pipe, so that the same event loop,
// equally quiet, is timed without the channel.
LatencyReply WriteStampedLines(const WriteFn& write, int fdBaseline, int nLines,
                               std::uint32_t nSeed) {
    LatencyReply reply{0, 0};
    std::mt19937 random(nSeed);
    std::uniform_int_distribution<int> intervalMs(300, 700);
    std::int64_t nNext = NowNs() + std::int64_t{intervalMs(random)} * 1'000'000;
    for (int i = 0; i < nLines; ++i) {
        SleepUntil(nNext);
        char line[96];
        for (;;) {
            // Stamped afresh on each attempt, so time spent waiting for room in the ring does not
            // count as latency.
            const int nLen = std::snprintf(line, sizeof line, "seq=%06d t=%lld latency probe\n", i,
                                           static_cast<long long>(NowNs()));
            if (write(line, nLen)) break;
            // A viewer that reads nothing must not keep this process for ever.
            if (++reply.nRetries > 5000) return reply;
            // nRetries runs on across all lines of the request, so the whole job spends roughly 5
            // s on a full ring before it gives up.
            usleep(1000);
        }
        ++reply.nSent;
        const std::int64_t nInterval = std::int64_t{intervalMs(random)} * 1'000'000;
        SleepUntil(nNext + nInterval / 2);
        const std::int64_t nStamp = NowNs();
        if (!WriteAll(fdBaseline, &nStamp, sizeof nStamp)) break;
        // Counts from the planned time, not from now, so delays do not add up. With a line at 1000
        // ms and an interval of 400, the baseline stamp is due at 1200 and the next line at 1400.
        nNext += nInterval;
    }
    return reply;
}

int ProducerMain(int fdCommand, int fdReply, int fdBaseline) {
    std::unique_ptr<CShareMemStream> pStream;
    std::unique_ptr<CLayoutWriter> pLayout;
    Command cmd{};
    while (ReadAll(fdCommand, &cmd, sizeof cmd)) {
        switch (cmd.op) {
            case 'A': {
                cmd.szChannel[sizeof cmd.szChannel - 1] = '\0';
                bool bValid;
                if (cmd.nArg == 1) {
                    pLayout = std::make_unique<CLayoutWriter>(cmd.szChannel);
                    bValid = pLayout->IsValid();
                } else {
                    pStream = std::make_unique<CShareMemStream>(
                        cmd.szChannel, static_cast<int>(getpid()),
                        tellarc::channel::kDefaultRingSize, tellarc::channel::kDefaultRingSize);
                    bValid = pStream->IsValid();
                }
                const char c = bValid ? 'y' : 'n';
                if (!WriteAll(fdReply, &c, 1)) return 1;
                break;
            }
            case 'L': {
                LatencyReply reply{0, 0};
                // The stream is tried first, so changing from it to the writer by hand takes a 'D'
                // in between. With nothing attached the reply still goes out, with zero counts.
                if (pStream && pStream->IsValid())
                    reply = WriteStampedLines(
                        [&](const char* p, int n) { return pStream->Write(p, n) == TRUE; },
                        fdBaseline, cmd.nArg, cmd.nSeed);
                else if (pLayout && pLayout->IsValid())
                    reply = WriteStampedLines(
                        [&](const char* p, int n) { return pLayout->Write(p, n); }, fdBaseline,
                        cmd.nArg, cmd.nSeed);
                // Sent after the last line: at 500 ms on average, 40 lines take about 20 s, which
                // the parent's wait must allow for.
                if (!WriteAll(fdReply, &reply, sizeof reply)) return 1;
                break;
            }
            case 'D':
                pStream.reset();
                pLayout.reset();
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
    // The time limit covers the wait for the first bytes; ReadAll then collects the rest.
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
        // After about 5 s the child is killed, and the loop goes on until waitpid has reaped it;
        // the result is then 128 + 9 = 137.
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
        // With its own copy of the write end open, the child would never see end of file on the
        // command pipe when the parent goes away.
        close(cmdPipe[1]);
        close(replyPipe[0]);
        close(basePipe[0]);
        // _exit skips the exit handlers and stdio buffers inherited from the parent;
        // ProducerMain's locals are already destroyed, so the channel is detached.
        _exit(ProducerMain(cmdPipe[0], replyPipe[1], basePipe[1]));
    }
    close(cmdPipe[0]);
    close(replyPipe[1]);
    close(basePipe[1]);
    // Programs started later must not inherit these ends; a stray copy of the command pipe would
    // keep it open after Finish closes it.
    fcntl(cmdPipe[1], F_SETFD, FD_CLOEXEC);
    fcntl(replyPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(basePipe[0], F_SETFD, FD_CLOEXEC);
    return Producer{pid, cmdPipe[1], replyPipe[0], basePipe[0]};
}

}  // namespace intake
