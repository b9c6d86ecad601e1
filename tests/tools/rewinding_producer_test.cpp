// tellarc-cat against a producer that keeps moving its write position back
// and forth while data flows. A reader that hands on the count it took
// before copying, rather than what the copy took, prints bytes nobody wrote
// whenever the position steps back in between.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ChannelLayout.h"
#include "ShareMem.h"
#include "tools_support.h"

namespace toolstest {
namespace {

using namespace tellarc::channel;

// Every offset of the ring always holds the same letter, so each byte the
// reader takes, wherever the positions send it, tells where it came from.
char LetterAt(int nOffset) {
    return static_cast<char>('A' + nOffset % 26);
}

// A reader starts at ring offset 0 and copies on from where it stopped, so
// everything it prints is the ring walked round from there.
std::string RingWalk(std::size_t nLen, int nRingSize) {
    std::string s(nLen, '\0');
    for (std::size_t i = 0; i < nLen; ++i)
        s[i] = LetterAt(static_cast<int>(i % static_cast<std::size_t>(nRingSize)));
    return s;
}

// The producer's side of a section the reader created, mapped as a producer
// in another language would: ring B and header B, and no lock taken.
class CRawProducer {
public:
    explicit CRawProducer(const std::string& strPath) {
        const int fd = ::open(strPath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > kHeaderBOffset + kHeaderSize) {
            void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE,
                             MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                m_pView = static_cast<unsigned char*>(p);
                m_nMapSize = static_cast<std::size_t>(st.st_size);
            }
        }
        ::close(fd);
    }
    ~CRawProducer() {
        if (m_pView != nullptr) ::munmap(m_pView, m_nMapSize);
    }
    CRawProducer(const CRawProducer&) = delete;
    CRawProducer& operator=(const CRawProducer&) = delete;

    bool ok() const { return m_pView != nullptr; }
    std::size_t MapSize() const { return m_nMapSize; }
    int RingSize() { return Load(Header().nSize); }
    int RingOffset() { return Load(Header().nDataOffset); }
    int WritePos() const { return m_nWrite; }
    // The reader's "at the end" folded to 0, as the writer's is.
    int ReadPos() { return Load(Header().nReadPos) % RingSize(); }
    int Unread() { return (m_nWrite - ReadPos() + RingSize()) % RingSize(); }

    // The first lap, before anything is published: wherever a step back
    // sends the reader later, the bytes there were written.
    void FillRing() { Put(0, RingSize()); }

    // Writes up to nMax bytes as far as there is room and publishes them.
    int Produce(int nMax) {
        const int n = std::min(nMax, RingSize() - 1 - Unread());
        if (n <= 0) return 0;
        Put(m_nWrite, n);
        m_nWrite = (m_nWrite + n) % RingSize();
        Publish(m_nWrite);
        return n;
    }

    // Moves the published position back to somewhere past the reader but
    // short of the true one: bytes are still there, fewer than promised.
    template <class Gen>
    void StepBack(Gen& gen) {
        const int nUnread = Unread();
        if (nUnread < 2) return;
        std::uniform_int_distribution<int> back(1, nUnread - 1);
        Publish((ReadPos() + back(gen)) % RingSize());
    }
    void StepForward() { Publish(m_nWrite); }

private:
    SHAREMEM_HEADER& Header() {
        return *reinterpret_cast<SHAREMEM_HEADER*>(m_pView + kHeaderBOffset);
    }
    static std::int32_t Load(std::int32_t& field) {
        return std::atomic_ref<std::int32_t>(field).load(std::memory_order_acquire);
    }
    void Publish(int nPos) {
        std::atomic_ref<std::int32_t>(Header().nWritePos).store(nPos, std::memory_order_release);
    }
    // Each offset gets its own letter, as LetterAt says.
    void Put(int nFrom, int nLen) {
        unsigned char* pRing = m_pView + RingOffset();
        for (int i = 0; i < nLen; ++i) {
            const int nOffset = (nFrom + i) % RingSize();
            pRing[nOffset] = static_cast<unsigned char>(LetterAt(nOffset));
        }
    }

    unsigned char* m_pView = nullptr;
    std::size_t m_nMapSize = 0;
    int m_nWrite = 0;
};

// Runs a child one instruction at a time, so that the producer acts between
// any two instructions of the reader, however busy the machine is: two
// processes left to the scheduler rarely meet inside the few instructions
// between the reader's count and its copy.
class CSingleStepper {
public:
    explicit CSingleStepper(pid_t pid) : m_pid(pid) {
        if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) {
            m_nError = errno;
            return;
        }
        m_bAttached = true;
        if (::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0 || !AwaitStop())
            m_nError = errno != 0 ? errno : ESRCH;
    }
    ~CSingleStepper() { Detach(); }
    CSingleStepper(const CSingleStepper&) = delete;
    CSingleStepper& operator=(const CSingleStepper&) = delete;

    int Error() const { return m_nError; }

    // False when the child has gone.
    bool Step() {
        const long nSignal = m_nPendingSignal;
        m_nPendingSignal = 0;
        return ::ptrace(PTRACE_SINGLESTEP, m_pid, nullptr, reinterpret_cast<void*>(nSignal)) == 0 &&
               AwaitStop();
    }

    void Detach() {
        if (!m_bAttached) return;
        ::ptrace(PTRACE_DETACH, m_pid, nullptr,
                 reinterpret_cast<void*>(static_cast<long>(m_nPendingSignal)));
        m_bAttached = false;
    }

private:
    bool AwaitStop() {
        int nStatus = 0;
        errno = 0;
        while (::waitpid(m_pid, &nStatus, __WALL) < 0)
            if (errno != EINTR) return false;
        if (!WIFSTOPPED(nStatus)) {
            m_bAttached = false;
            return false;
        }
        // A signal other than the step's own trap goes on to the child.
        if (WSTOPSIG(nStatus) != SIGTRAP) m_nPendingSignal = WSTOPSIG(nStatus);
        return true;
    }

    pid_t m_pid;
    bool m_bAttached = false;
    int m_nError = 0;
    int m_nPendingSignal = 0;
};

enum class Pace { InstructionByInstruction, FreeRunning };

struct PaceCase {
    const char* pszName;
    Pace pace;
};
void PrintTo(const PaceCase& row, std::ostream* os) {
    *os << row.pszName;
}

class RewindingProducerTest : public ToolsTest, public ::testing::WithParamInterface<PaceCase> {
protected:
    // The reader is held and stepped; between any two of its instructions
    // the producer either steps back or forward. A few bytes at a time keep
    // the reader's copies, and so its steps, short.
    void StepTheReader(CProcess& cat, CRawProducer& producer) {
        constexpr int kSteps = 20000;
        constexpr int kFewBytes = 48;
        CSingleStepper stepper(cat.Pid());
        if (stepper.Error() != 0)
            GTEST_SKIP() << "cannot trace tellarc-cat: " << std::strerror(stepper.Error());
        std::mt19937 gen(11);
        std::bernoulli_distribution back(0.5);
        for (int i = 0; i < kSteps; ++i) {
            if (producer.Unread() < kFewBytes / 2) producer.Produce(kFewBytes);
            if (back(gen))
                producer.StepBack(gen);
            else
                producer.StepForward();
            ASSERT_TRUE(stepper.Step()) << "tellarc-cat ended after " << i << " steps";
        }
        producer.StepForward();
        stepper.Detach();
    }

    // Both run freely; between pieces the producer flips its position back
    // and forth, holding each value long enough for the reader to see it.
    void RaceTheReader(CProcess& cat, CRawProducer& producer) {
        constexpr std::size_t kTotal = 4u << 20;
        constexpr int kPiece = 4096;
        constexpr int kFlipsPerPiece = 64;
        std::mt19937 gen(12);
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        for (std::size_t nMoved = 0; nMoved < kTotal;) {
            ASSERT_FALSE(cat.Exited()) << "tellarc-cat ended early";
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "tellarc-cat stopped reading";
            nMoved += static_cast<std::size_t>(
                producer.Produce(static_cast<int>(std::min<std::size_t>(kPiece, kTotal - nMoved))));
            for (int i = 0; i < kFlipsPerPiece; ++i) {
                producer.StepBack(gen);
                Hold();
                producer.StepForward();
                Hold();
            }
        }
    }

    // Stored back to back, two values would leave the core together and the
    // reader would only ever see the second.
    static void Hold() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
        while (std::chrono::steady_clock::now() < until) continue;
    }
};

TEST_P(RewindingProducerTest, CatPrintsOnlyBytesTheProducerWrote) {
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    CRawProducer producer(ShmPath());
    ASSERT_TRUE(producer.ok());
    ASSERT_EQ(producer.RingSize(), kDefaultRingSize);
    ASSERT_EQ(producer.RingOffset(), kRingAOffset + kDefaultRingSize);
    ASSERT_EQ(producer.MapSize(), static_cast<std::size_t>(kRingAOffset + 2 * kDefaultRingSize));
    producer.FillRing();

    if (GetParam().pace == Pace::InstructionByInstruction)
        StepTheReader(cat, producer);
    else
        RaceTheReader(cat, producer);
    if (HasFatalFailure() || IsSkipped()) return;

    ASSERT_TRUE(WaitUntil([&] { return producer.ReadPos() == producer.WritePos(); }))
        << "tellarc-cat stopped at ring offset " << producer.ReadPos() << ", not "
        << producer.WritePos();
    cat.Signal(SIGTERM);
    ASSERT_EQ(cat.Wait(), 0);

    // The reader ends where the writer is, and what it printed on the way is
    // the ring walked round, with nothing in between.
    const std::string out = ReadFile(Path("out"));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.size() % static_cast<std::size_t>(kDefaultRingSize),
              static_cast<std::size_t>(producer.WritePos()))
        << "tellarc-cat printed " << out.size() << " bytes";
    ExpectSameBytes(out, RingWalk(out.size(), kDefaultRingSize));
}

INSTANTIATE_TEST_SUITE_P(Paces, RewindingProducerTest,
                         ::testing::Values(PaceCase{"InstructionByInstruction",
                                                    Pace::InstructionByInstruction},
                                           PaceCase{"FreeRunning", Pace::FreeRunning}),
                         RowName());

}  // namespace
}  // namespace toolstest
