// How the channel compares with what a producer would otherwise use. Every
// figure is printed next to a baseline measured in the same run, on the same
// machine, so the ratios mean something even on a busy or slow host.
//
//  (a) the producer's cost of one 80-byte write into a ring with room, against
//      one write(2) of 80 bytes to a pipe; only the writes are timed;
//  (b) 256 MiB streamed between two processes in 4 KiB writes, through 8 KiB
//      and 1 MiB rings, against the same transfer through a pipe (the
//      default one, and one of 8 KiB like the small ring) and against memcpy
//      of the same bytes in one process;
//  (c) 16 MB of 80-byte lines from a file through tellarc-send into
//      tellarc-cat, against the same file through cat into cat.
//
// Usage: tellarc_channel_bench [--quick]   (--quick streams 32 MiB, fewer batches)
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ChannelLayout.h"
#include "PollWait.h"
#include "ShareMem.h"
#include "bench_lines.h"
#include "bench_options.h"
#include "bench_process.h"
#include "bench_statistics.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using benchsupport::Fork;
using benchsupport::Median;
using benchsupport::NowNs;
using benchsupport::Reap;

constexpr int kMessage = 80;
constexpr int kViewerRing = tellarc::channel::kDefaultRingSize;
constexpr int kBatch = 100;  // 100 x 80 bytes fits an empty 8 KiB ring
constexpr size_t kPiece = 4096;
constexpr size_t kReaderBuffer = 64 * 1024;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Keeps the compiler from dropping a copy whose result nobody reads.
void Consume(const void* p) {
    asm volatile("" : : "r"(p) : "memory");
}

// Both ends of a ring poll and never nap (CPollWait::kSpinOnly): a few
// pauses (the other side is usually about to move), then the CPU given away
// so that two processes on two busy cores still progress. The spin is short:
// when the machine's other work leaves both ends one core, every pause only
// delays the end that would make progress, and 256 of them before the first
// yield cut the 8 KiB ring to a tenth of its speed.
constexpr const tellarc::CPollWait::Timings& kBackoff = tellarc::CPollWait::kSpinOnly;

// State shared by the two processes of one measurement, outside the channel.
struct Shared {
    std::atomic<int> bStop;
    std::atomic<int> bReady;
    std::atomic<std::int64_t> nDoneNs;  // steady clock at the reader's last byte
    std::atomic<std::int64_t> nBadChunks;
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

Shared* MakeShared() {
    void* p =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    return new (p) Shared{};
}

std::string ChannelName(const char* pszWhat) {
    static int s_nNext = 0;
    return "tellarc-bench-" + std::to_string(getpid()) + "-" + pszWhat + "-" +
           std::to_string(s_nNext++);
}

// The writer attaches as tellarc-send does: after the reader made the section.
std::unique_ptr<CShareMemStream> AttachWriter(const std::string& strName, Shared* pShared) {
    while (pShared->bReady.load() == 0) std::this_thread::sleep_for(100us);
    auto pStream =
        std::make_unique<CShareMemStream>(strName.c_str(), getpid(), kViewerRing, kViewerRing);
    if (!pStream->IsValid() || pStream->HoldsHeaderA() || !pStream->IsPeerAttached()) {
        std::fprintf(stderr, "cannot attach as a producer to %s\n", strName.c_str());
        std::exit(1);
    }
    return pStream;
}

// ---- (a) one 80-byte write ----------------------------------------------

// The reader behaves like the viewer, only faster: it wakes every 200 us and
// takes everything. The writer times a batch only when the ring is empty and
// the reader is asleep, so the figure is the write itself.
struct WriteCost {
    double dMedianNs;
    double dMeanNs;
};

WriteCost RingWriteCost(int nBatches) {
    const std::string strName = ChannelName("write");
    Shared* pShared = MakeShared();
    const pid_t pid = Fork([&] {
        CShareMemStream reader(strName.c_str(), getpid(), kViewerRing, kViewerRing);
        pShared->bReady = 1;
        std::vector<unsigned char> buffer(kViewerRing);
        while (pShared->bStop.load() == 0) {
            reader.ReadUpTo(buffer.data(), kViewerRing);
            std::this_thread::sleep_for(200us);
        }
    });
    auto pWriter = AttachWriter(strName, pShared);
    unsigned char message[kMessage];
    std::memset(message, 'x', sizeof message);
    std::vector<double> perWrite;
    perWrite.reserve(static_cast<size_t>(nBatches));
    Clock::duration total{};
    for (int nBatch = 0; nBatch < nBatches; ++nBatch) {
        while (pWriter->GetWriteSpace() != kViewerRing - 1) std::this_thread::sleep_for(20us);
        const auto t0 = Clock::now();
        int nFailed = 0;
        for (int i = 0; i < kBatch; ++i) nFailed += pWriter->Write(message, kMessage) ? 0 : 1;
        const auto t1 = Clock::now();
        if (nFailed != 0) {
            std::fprintf(stderr, "a write into an empty ring failed\n");
            std::exit(1);
        }
        total += t1 - t0;
        perWrite.push_back(Seconds(t1 - t0) * 1e9 / kBatch);
    }
    pShared->bStop = 1;
    Reap(pid);
    pWriter.reset();
    return {Median(perWrite), Seconds(total) * 1e9 / (static_cast<double>(nBatches) * kBatch)};
}

// The same batches into a pipe. bBlockedReader: the reader sleeps in read(2),
// so each write also wakes it, as a pipe consumer normally would; otherwise it
// polls like the ring's reader and the write is only the system call.
WriteCost PipeWriteCost(int nBatches, bool bBlockedReader) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = Fork([&] {
        close(fds[1]);
        if (!bBlockedReader) fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::vector<unsigned char> buffer(kReaderBuffer);
        for (;;) {
            const ssize_t n = read(fds[0], buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0 && !bBlockedReader) std::this_thread::sleep_for(200us);
        }
    });
    close(fds[0]);
    unsigned char message[kMessage];
    std::memset(message, 'x', sizeof message);
    std::vector<double> perWrite;
    perWrite.reserve(static_cast<size_t>(nBatches));
    Clock::duration total{};
    for (int nBatch = 0; nBatch < nBatches; ++nBatch) {
        for (int nQueued = 1; nQueued != 0;) {
            if (ioctl(fds[1], FIONREAD, &nQueued) != 0) nQueued = 0;
            if (nQueued != 0) std::this_thread::sleep_for(20us);
        }
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (write(fds[1], message, kMessage) != kMessage) {
                std::perror("write");
                std::exit(1);
            }
        }
        const auto t1 = Clock::now();
        total += t1 - t0;
        perWrite.push_back(Seconds(t1 - t0) * 1e9 / kBatch);
    }
    close(fds[1]);
    Reap(pid);
    return {Median(perWrite), Seconds(total) * 1e9 / (static_cast<double>(nBatches) * kBatch)};
}

// ---- (b) streaming -------------------------------------------------------

// The stream's bytes: a source buffer of the full size, so that every byte
// sent is read from memory once, as a producer sending real data would. Word
// k of the stream is Mix(k), so a reader can check what it got by arithmetic
// alone: touching the source from the reader would put a cache and TLB miss
// on the critical path of every handoff and measure that instead.
struct Source {
    unsigned char* p;
    size_t nSize;
};

std::uint64_t Mix(std::uint64_t k) {
    k += 0x9E3779B97F4A7C15ull;
    k = (k ^ (k >> 30)) * 0xBF58476D1CE4E5B9ull;
    k = (k ^ (k >> 27)) * 0x94D049BB133111EBull;
    return k ^ (k >> 31);
}

unsigned char StreamByte(size_t nOffset) {
    return static_cast<unsigned char>(Mix(nOffset / 8) >> (8 * (nOffset % 8)));
}

Source MakeSource(size_t nSize) {
    auto* p = static_cast<unsigned char*>(std::aligned_alloc(4096, nSize));
    for (size_t i = 0; i < nSize; i += 8) {
        const std::uint64_t x = Mix(i / 8);
        std::memcpy(p + i, &x, 8);  // little-endian, as StreamByte reads it
    }
    return {p, nSize};
}

// A cheap check that the reader gets the stream in order: the first bytes of
// every read are compared with what belongs at that stream offset.
void CheckChunk(Shared* pShared, size_t nOffset, const unsigned char* p, size_t n) {
    for (size_t i = 0; i < std::min<size_t>(n, 8); ++i) {
        if (p[i] != StreamByte(nOffset + i)) {
            pShared->nBadChunks.fetch_add(1);
            return;
        }
    }
}

enum class WriteMode { WholePieces, SplitToFit };

// Returns bytes per second from the writer's first byte to the reader's last.
// nBatch: the reader leaves unread bytes alone until there are that many (or
// the rest of the stream), as a consumer that polls on a timer does. Each
// look at the positions pulls the header's cache line from the other core,
// and both positions of a ring share that line, so fewer, larger reads leave
// the writer's line alone for longer.
double StreamRing(const Source& src, int nRing, WriteMode mode, int nBatch = 1) {
    const std::string strName = ChannelName("stream");
    Shared* pShared = MakeShared();
    const pid_t pid = Fork([&] {
        CShareMemStream reader(strName.c_str(), getpid(), nRing, nRing);
        std::vector<unsigned char> buffer(kReaderBuffer);
        std::memset(buffer.data(), 0, buffer.size());
        pShared->bReady = 1;
        tellarc::CPollWait backoff(kBackoff);
        for (size_t nGot = 0; nGot < src.nSize;) {
            const int n = std::min(reader.GetReadCount(), static_cast<int>(buffer.size()));
            if (n <= 0 || (n < nBatch && src.nSize - nGot > static_cast<size_t>(n))) {
                backoff.Wait();
                continue;
            }
            backoff.Reset();
            // What was copied, as a real reader takes it, not the count.
            const int nCopied = reader.ReadUpTo(buffer.data(), n);
            CheckChunk(pShared, nGot, buffer.data(), static_cast<size_t>(nCopied));
            nGot += static_cast<size_t>(nCopied);
        }
        pShared->nDoneNs = NowNs();
    });
    auto pWriter = AttachWriter(strName, pShared);
    tellarc::CPollWait backoff(kBackoff);
    const std::int64_t nStartNs = NowNs();
    for (size_t nOffset = 0; nOffset < src.nSize;) {
        int nLen = static_cast<int>(std::min(kPiece, src.nSize - nOffset));
        if (mode == WriteMode::SplitToFit) nLen = std::min(nLen, pWriter->GetWriteSpace());
        if (nLen > 0 && pWriter->Write(src.p + nOffset, nLen)) {
            nOffset += static_cast<size_t>(nLen);
            backoff.Reset();
        } else {
            backoff.Wait();
        }
    }
    Reap(pid);
    pWriter.reset();
    if (pShared->nBadChunks.load() != 0) {
        std::fprintf(stderr, "the ring reader saw bytes out of order\n");
        std::exit(1);
    }
    return static_cast<double>(src.nSize) /
           (static_cast<double>(pShared->nDoneNs.load() - nStartNs) * 1e-9);
}

// Not a target: both ends in one process, taking turns, so no second CPU,
// no cache line crossing between cores and no scheduling is involved. The gap
// between this and the two-process figure is what the crossing costs.
double StreamRingOneProcess(const Source& src, int nRing) {
    const std::string strName = ChannelName("turns");
    CShareMemStream reader(strName.c_str(), 1, nRing, nRing);
    CShareMemStream writer(strName.c_str(), 2, nRing, nRing);
    std::vector<unsigned char> buffer(kReaderBuffer);
    std::memset(buffer.data(), 0, buffer.size());
    const auto t0 = Clock::now();
    for (size_t nOffset = 0; nOffset < src.nSize;) {
        const int nLen = static_cast<int>(std::min(kPiece, src.nSize - nOffset));
        if (writer.Write(src.p + nOffset, nLen)) {
            nOffset += static_cast<size_t>(nLen);
            continue;
        }
        reader.ReadUpTo(buffer.data(), static_cast<int>(buffer.size()));
        Consume(buffer.data());
    }
    // The bytes the last writes left in the ring belong to the transfer too.
    while (reader.ReadUpTo(buffer.data(), static_cast<int>(buffer.size())) > 0) continue;
    return static_cast<double>(src.nSize) / Seconds(Clock::now() - t0);
}

// nCapacity: the pipe's size in bytes (F_SETPIPE_SZ); 0 leaves the system's
// default (64 KiB on Linux). Returns 0 when the size cannot be set.
double StreamPipe(const Source& src, int nCapacity = 0) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    if (nCapacity > 0 && fcntl(fds[1], F_SETPIPE_SZ, nCapacity) != nCapacity) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    Shared* pShared = MakeShared();
    const pid_t pid = Fork([&] {
        close(fds[1]);
        std::vector<unsigned char> buffer(kReaderBuffer);
        std::memset(buffer.data(), 0, buffer.size());
        size_t nGot = 0;
        for (;;) {
            const ssize_t n = read(fds[0], buffer.data(), buffer.size());
            if (n <= 0) break;
            CheckChunk(pShared, nGot, buffer.data(), static_cast<size_t>(n));
            nGot += static_cast<size_t>(n);
        }
        pShared->nDoneNs = NowNs();
        if (nGot != src.nSize) pShared->nBadChunks.fetch_add(1);
    });
    close(fds[0]);
    const std::int64_t nStartNs = NowNs();
    for (size_t nOffset = 0; nOffset < src.nSize; nOffset += kPiece) {
        const size_t nLen = std::min(kPiece, src.nSize - nOffset);
        if (write(fds[1], src.p + nOffset, nLen) != static_cast<ssize_t>(nLen)) {
            std::perror("write");
            std::exit(1);
        }
    }
    close(fds[1]);
    Reap(pid);
    if (pShared->nBadChunks.load() != 0) {
        std::fprintf(stderr, "the pipe reader saw bytes out of order\n");
        std::exit(1);
    }
    return static_cast<double>(src.nSize) /
           (static_cast<double>(pShared->nDoneNs.load() - nStartNs) * 1e-9);
}

// The copy a single process would do: the same source, 4 KiB at a time, into
// a buffer the size of the readers' buffer.
double StreamMemcpy(const Source& src) {
    std::vector<unsigned char> buffer(kReaderBuffer);
    std::memset(buffer.data(), 0, buffer.size());
    const auto t0 = Clock::now();
    for (size_t nOffset = 0; nOffset < src.nSize; nOffset += kPiece) {
        const size_t nLen = std::min(kPiece, src.nSize - nOffset);
        std::memcpy(buffer.data() + nOffset % kReaderBuffer, src.p + nOffset, nLen);
        Consume(buffer.data());
    }
    return static_cast<double>(src.nSize) / Seconds(Clock::now() - t0);
}

// The other way to copy the same bytes in one process: the whole source in
// one call into a destination as large, which streams both through memory.
double WholeMemcpy(const Source& src) {
    auto* pDst = static_cast<unsigned char*>(std::aligned_alloc(4096, src.nSize));
    std::memset(pDst, 0, src.nSize);
    const auto t0 = Clock::now();
    std::memcpy(pDst, src.p, src.nSize);
    Consume(pDst);
    const double dRate = static_cast<double>(src.nSize) / Seconds(Clock::now() - t0);
    std::free(pDst);
    return dRate;
}

double Best(int nRuns, const std::function<double()>& run) {
    double dBest = 0;
    for (int i = 0; i < nRuns; ++i) dBest = std::max(dBest, run());
    return dBest;
}

const char* Verdict(bool bMet) {
    return bMet ? "met" : "MISSED";
}

// ---- (c) the tools against a pipeline of cat -----------------------------

// Starts argv with the given descriptors on 0 and 1; -1 leaves one as it is.
// No figure can be taken without it, so a failure ends the benchmark.
pid_t Spawn(const std::vector<std::string>& args, int fdIn, int fdOut) {
    const pid_t pid = benchsupport::Spawn(args, {.fdIn = fdIn, .fdOut = fdOut});
    if (pid < 0) std::exit(1);
    return pid;
}

int OpenOrDie(const char* pszPath, int nFlags) {
    const int fd = open(pszPath, nFlags | O_CLOEXEC);
    if (fd < 0) {
        std::perror(pszPath);
        std::exit(1);
    }
    return fd;
}

// `cat FILE | cat >/dev/null`. The reading cat is started first and the
// clock then runs from the start of the writing cat to the reader's exit,
// as for the tools, whose reader is attached before the clock starts.
double PipelineSeconds(const std::string& strFile) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const int fdNull = OpenOrDie("/dev/null", O_WRONLY);
    const pid_t reader = Spawn({"cat"}, fds[0], fdNull);
    close(fds[0]);
    close(fdNull);
    std::this_thread::sleep_for(100ms);
    const auto t0 = Clock::now();
    const pid_t writer = Spawn({"cat", strFile}, -1, fds[1]);
    close(fds[1]);
    Reap(writer);
    Reap(reader);
    return Seconds(Clock::now() - t0);
}

// The tools as built with this program, unless the environment names others
// (to compare with another build of them).
std::string ToolPath(const char* pszVariable, const char* pszBuilt) {
    const char* pszPath = std::getenv(pszVariable);
    return pszPath != nullptr && *pszPath != '\0' ? pszPath : pszBuilt;
}

// `tellarc-send --channel X <FILE` into `tellarc-cat --channel X >/dev/null`.
// tellarc-cat is started first and given 100 ms after its section appears,
// as a script that starts it and then a producer would. It does not end by
// itself: once tellarc-send has handed everything over, SIGTERM makes it
// write out what is still in the ring and leave, and the clock stops when it
// has.
double ToolsSeconds(const std::string& strFile) {
    const std::string strName = ChannelName("tools");
    const int fdNull = OpenOrDie("/dev/null", O_WRONLY);
    const pid_t reader =
        Spawn({ToolPath("TELLARC_BENCH_CAT", TELLARC_CAT_PATH), "--channel", strName}, -1, fdNull);
    close(fdNull);
    if (!benchsupport::WaitForChannel(strName, 5000)) {
        std::fprintf(stderr, "tellarc-cat made no channel\n");
        std::exit(1);
    }
    std::this_thread::sleep_for(100ms);
    const int fdFile = OpenOrDie(strFile.c_str(), O_RDONLY);
    const auto t0 = Clock::now();
    const pid_t sender = Spawn(
        {ToolPath("TELLARC_BENCH_SEND", TELLARC_SEND_PATH), "--channel", strName}, fdFile, -1);
    close(fdFile);
    Reap(sender);
    kill(reader, SIGTERM);
    Reap(reader);
    return Seconds(Clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
    bool bQuick = false;
    benchsupport::OptionParser parser;
    parser.Flag("--quick", &bQuick);
    if (!parser.Parse(argc, argv)) {
        std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
        return 2;
    }
    const size_t nStream = (bQuick ? 32u : 256u) << 20;
    const int nBatches = bQuick ? 500 : 4000;
    const int nRuns = 3;
    signal(SIGPIPE, SIG_IGN);

    std::printf("Tellarc channel benchmark: %u CPUs online, %s\n",
                std::thread::hardware_concurrency(), bQuick ? "quick run" : "full run");

    std::printf(
        "\n(a) producer's cost of one 80-byte write (median of %d batches of %d"
        " writes; mean in brackets)\n",
        nBatches, kBatch);
    const WriteCost ring = RingWriteCost(nBatches);
    const WriteCost pipePolled = PipeWriteCost(nBatches, false);
    const WriteCost pipeBlocked = PipeWriteCost(nBatches, true);
    std::printf("  ring, 8 KiB, reader polling              %8.1f ns  [%8.1f]\n", ring.dMedianNs,
                ring.dMeanNs);
    std::printf("  pipe write(2), reader polling            %8.1f ns  [%8.1f]\n",
                pipePolled.dMedianNs, pipePolled.dMeanNs);
    std::printf("  pipe write(2), reader blocked in read(2) %8.1f ns  [%8.1f]\n",
                pipeBlocked.dMedianNs, pipeBlocked.dMeanNs);
    const double dRatioA = ring.dMedianNs / pipePolled.dMedianNs;
    std::printf("  ring / pipe (polling reader) = %.3f, ring / pipe (blocked reader) = %.3f\n",
                dRatioA, ring.dMedianNs / pipeBlocked.dMedianNs);
    std::printf("  target: at most 1/10 of the pipe write (cheaper pipe case): %s\n",
                Verdict(dRatioA <= 0.1));

    std::printf("\n(b) %zu MiB between two processes in 4 KiB writes (best of %d runs)\n",
                nStream >> 20, nRuns);
    const Source src = MakeSource(nStream);
    const double dMemcpy = Best(nRuns, [&] { return StreamMemcpy(src); });
    const double dWhole = Best(nRuns, [&] { return WholeMemcpy(src); });
    const double dPipe = Best(nRuns, [&] { return StreamPipe(src); });
    const double dPipe8K = Best(nRuns, [&] { return StreamPipe(src, kViewerRing); });
    const double dRing1MEager =
        Best(nRuns, [&] { return StreamRing(src, 1 << 20, WriteMode::WholePieces); });
    const double dRing1M = Best(nRuns, [&] {
        return StreamRing(src, 1 << 20, WriteMode::WholePieces, static_cast<int>(kReaderBuffer));
    });
    const double dRing8K =
        Best(nRuns, [&] { return StreamRing(src, kViewerRing, WriteMode::WholePieces); });
    const double dRing8KSplit =
        Best(nRuns, [&] { return StreamRing(src, kViewerRing, WriteMode::SplitToFit); });
    const double dTurns1M = Best(nRuns, [&] { return StreamRingOneProcess(src, 1 << 20); });
    const double dTurns8K = Best(nRuns, [&] { return StreamRingOneProcess(src, kViewerRing); });
    const auto mib = [](double d) { return d / (1 << 20); };
    std::printf("  memcpy, one process, 4 KiB at a time into a 64 KiB buffer %9.0f MiB/s\n",
                mib(dMemcpy));
    std::printf("  memcpy, one process, whole buffer in one call            %9.0f MiB/s\n",
                mib(dWhole));
    std::printf("  pipe, 4 KiB write(2), 64 KiB read(2)                      %9.0f MiB/s\n",
                mib(dPipe));
    std::printf("  pipe of 8 KiB (F_SETPIPE_SZ), the same writes and reads   %9.0f MiB/s\n",
                mib(dPipe8K));
    std::printf(
        "  ring 1 MiB, 4 KiB all-or-nothing writes, reader takes\n"
        "    whatever is there                                       %9.0f MiB/s\n"
        "    64 KiB or more at a time                                %9.0f MiB/s\n",
        mib(dRing1MEager), mib(dRing1M));
    std::printf("  ring 8 KiB, 4 KiB all-or-nothing writes                   %9.0f MiB/s\n",
                mib(dRing8K));
    std::printf("  ring 8 KiB, 4 KiB split to the free space (as tellarc-send) %7.0f MiB/s\n",
                mib(dRing8KSplit));
    std::printf(
        "  for comparison, both ring ends taking turns in one process:\n"
        "    ring 1 MiB %9.0f MiB/s, ring 8 KiB %9.0f MiB/s\n",
        mib(dTurns1M), mib(dTurns8K));
    std::printf(
        "  (the reader taking 64 KiB or more at a time for the 1 MiB ring; whatever\n"
        "  is there, as soon as it is there, for the 8 KiB ring)\n");
    std::printf("  ring 1 MiB / memcpy 4 KiB at a time = %.2f   target at least 0.40: %s\n",
                dRing1M / dMemcpy, Verdict(dRing1M / dMemcpy >= 0.4));
    std::printf("  ring 1 MiB / memcpy whole buffer    = %.2f   target at least 0.40: %s\n",
                dRing1M / dWhole, Verdict(dRing1M / dWhole >= 0.4));
    // The 8 KiB ring against a pipe that holds as much. A ring holds at most
    // size - 1 bytes, so one 4 KiB write fills half of it and an all-or-
    // nothing writer has one write in flight at a time: writer and reader
    // take turns, each handoff a crossing between cores. A pipe of 8 KiB
    // holds two 4 KiB writes, and a writer that splits its 4 KiB to the free
    // space (tellarc-send) keeps the ring as full: those two are the like
    // for like, and the ring, with no system call a write, must be at least
    // as fast. The default pipe, with 16 writes in flight, is shown beside.
    std::printf("  ring 8 KiB split / pipe of 8 KiB    = %.2f   target at least 1:    %s\n",
                dPipe8K > 0 ? dRing8KSplit / dPipe8K : 0.0,
                dPipe8K > 0 ? Verdict(dRing8KSplit / dPipe8K >= 1) : "no 8 KiB pipe");
    std::printf("  ring 8 KiB / pipe of 8 KiB          = %.2f   (one write in flight: no target)\n",
                dPipe8K > 0 ? dRing8K / dPipe8K : 0.0);
    std::printf("  ring 8 KiB split / pipe             = %.2f   ring 8 KiB / pipe = %.2f\n",
                dRing8KSplit / dPipe, dRing8K / dPipe);
    std::free(src.p);

    const size_t nLineBytes = 16'000'000;
    const int nToolRuns = 5;
    std::printf(
        "\n(c) %zu MB of %d-byte lines from a file, tellarc-send into tellarc-cat"
        " >/dev/null,\n    against cat FILE | cat >/dev/null (%d runs each, interleaved)\n",
        nLineBytes / 1'000'000, kMessage, nToolRuns);
    // 80-byte lines, as a chatty producer writes them, in a file of their own.
    const std::string strFile =
        benchsupport::WriteLineFile(benchsupport::MakeTempFile("tellarc-bench"),
                                    static_cast<long long>(nLineBytes))
            .strPath;
    std::vector<double> pipeline, tools;
    for (int i = 0; i < nToolRuns; ++i) {
        pipeline.push_back(PipelineSeconds(strFile));
        tools.push_back(ToolsSeconds(strFile));
    }
    unlink(strFile.c_str());
    const benchsupport::Spread pipelineSpread = benchsupport::SpreadOf(pipeline);
    const benchsupport::Spread toolsSpread = benchsupport::SpreadOf(tools);
    std::printf("                              min      median     max\n");
    std::printf("  cat | cat              %8.1f ms %8.1f ms %8.1f ms\n", pipelineSpread.dMin * 1e3,
                pipelineSpread.dMedian * 1e3, pipelineSpread.dMax * 1e3);
    std::printf("  tellarc-send | -cat    %8.1f ms %8.1f ms %8.1f ms\n", toolsSpread.dMin * 1e3,
                toolsSpread.dMedian * 1e3, toolsSpread.dMax * 1e3);
    const double dRatioC = toolsSpread.dMedian / pipelineSpread.dMedian;
    std::printf("  tools / pipeline (medians) = %.2f   target at most 3: %s\n", dRatioC,
                Verdict(dRatioC <= 3));
    return 0;
}
