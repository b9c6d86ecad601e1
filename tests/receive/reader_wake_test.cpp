// The reader thread's waits, with producers in other processes as users
// meet them: tellarc-send wakes it after a quiet spell, a producer that
// follows the channel's layout alone is still polled for and read, and with
// nobody attached the reader does not poll at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "ChannelLayout.h"
#include "ChannelReceiver.h"
#include "IntakeQueue.h"
#include "PollWait.h"
#include "ReceiverThread.h"
#include "ShareMem.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using tellarc::CChannelReceiver;
using tellarc::CIntakeQueue;
using tellarc::CPollWait;
using tellarc::CReceiverThread;
using Company = CPollWait::Company;
namespace channel = tellarc::channel;

std::string UniqueName() {
    static int s_nNext = 0;
    return "tellarc-reader-wake-" + std::to_string(getpid()) + "-" + std::to_string(++s_nNext);
}

std::int32_t* Field(unsigned char* pView, int nOffset) {
    return reinterpret_cast<std::int32_t*>(pView + nOffset);
}
std::int32_t Load(std::int32_t* p) {
    return std::atomic_ref<std::int32_t>(*p).load(std::memory_order_acquire);
}
void Store(std::int32_t* p, std::int32_t n) {
    std::atomic_ref<std::int32_t>(*p).store(n, std::memory_order_release);
}

// The body of a producer in another language: it opens the section by its
// path, optionally takes the user lock as docs/channel.md section 5 asks,
// stores its identifier in header B and writes ring B by the ring rules,
// one piece per read from the test's pipe, until the pipe closes. No
// library, no waker lock. Runs in a forked child of a threaded process, so
// it allocates nothing.
[[noreturn]] void LayoutProducerMain(const char* pszPath, bool bUserLock, int fdLines) {
    const int fd = open(pszPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) _exit(10);
    const auto lock = [fd](short nType, off_t nByte, int nCmd) {
        struct flock fl {};
        fl.l_type = nType;
        fl.l_whence = SEEK_SET;
        fl.l_start = nByte;
        fl.l_len = 1;
        return fcntl(fd, nCmd, &fl) == 0;
    };
    if (bUserLock && (!lock(F_WRLCK, 0, F_OFD_SETLKW) || !lock(F_RDLCK, 1, F_OFD_SETLK))) _exit(11);
    struct stat st {};
    if (fstat(fd, &st) != 0) _exit(12);
    void* p =
        mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) _exit(13);
    auto* pView = static_cast<unsigned char*>(p);
    const int nSizeA = Load(Field(pView, channel::kHeaderAOffset + 4));
    const int nSize = static_cast<int>(st.st_size) - channel::kRingAOffset - nSizeA;
    unsigned char* pRing = pView + channel::kRingAOffset + nSizeA;
    std::int32_t* pOwner = Field(pView, channel::kHeaderBOffset);
    std::int32_t* pWrite = Field(pView, channel::kHeaderBOffset + 12);
    std::int32_t* pRead = Field(pView, channel::kHeaderBOffset + 16);
    Store(pOwner, static_cast<std::int32_t>(getpid()));
    if (bUserLock) lock(F_UNLCK, 0, F_OFD_SETLK);
    char buffer[512];
    ssize_t nLen;
    while ((nLen = read(fdLines, buffer, sizeof buffer)) > 0) {
        for (;;) {
            const int nW = *pWrite;
            const int nR = Load(pRead);
            int nUsed = nW - nR;
            if (nUsed < 0) nUsed += nSize;
            if (nLen <= nSize - 1 - nUsed) break;
            usleep(1000);
        }
        int nW = *pWrite;
        for (ssize_t i = 0; i < nLen; ++i) {
            if (nW == nSize) nW = 0;
            pRing[nW++] = static_cast<unsigned char>(buffer[i]);
        }
        Store(pWrite, nW);
    }
    Store(pOwner, 0);
    _exit(0);
}

// A child process the test feeds lines through a pipe and can kill.
class Producer {
public:
    Producer() = default;
    ~Producer() { Finish(); }
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    bool StartLayout(const std::string& strChannel, bool bUserLock) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        const std::string strPath = "/dev/shm/" + strChannel;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[1]);
            LayoutProducerMain(strPath.c_str(), bUserLock, fds[0]);
        }
        close(fds[0]);
        m_fdLines = fds[1];
        return m_pid > 0;
    }
    bool StartSend(const std::string& strChannel) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        std::string strTool = TELLARC_SEND_PATH;
        std::string strFlag = "--channel";
        std::string strName = strChannel;
        char* argv[] = {strTool.data(), strFlag.data(), strName.data(), nullptr};
        const int nError = posix_spawn(&m_pid, strTool.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        m_fdLines = fds[1];
        return nError == 0;
    }
    void Send(const std::string& strLine) const {
        ASSERT_EQ(write(m_fdLines, strLine.data(), strLine.size()),
                  static_cast<ssize_t>(strLine.size()));
    }
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        Reap();
    }
    // The pipe's end is the producer's end: it detaches and exits.
    int Finish() {
        if (m_fdLines >= 0) close(m_fdLines);
        m_fdLines = -1;
        return Reap();
    }

private:
    int Reap() {
        if (m_pid <= 0) return m_nStatus;
        int nStatus = 0;
        while (waitpid(m_pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        m_nStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
        return m_nStatus;
    }
    pid_t m_pid = -1;
    int m_fdLines = -1;
    int m_nStatus = -1;
};

// The viewer's side: the receiver attached, its reader thread started.
class ReaderWake : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_receiver.Attach(4242));
        m_reader.Start();
    }
    void TearDown() override { m_reader.Stop(); }

    // Waits (10 s at most) until the text arrives; true when it did.
    bool Arrives(const std::string& strText) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (m_received.find(strText) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            m_received += m_queue.Take(1 << 16).toStdString();
            std::this_thread::sleep_for(2ms);
        }
        return m_received.find(strText) != std::string::npos;
    }
    // Waits (10 s at most) until the reader has counted who is attached.
    Company Settles(Company expected) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (m_reader.GetCompany() != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return m_reader.GetCompany();
    }

    std::string m_strChannel = UniqueName();
    CChannelReceiver m_receiver{m_strChannel};
    CIntakeQueue m_queue;
    CReceiverThread m_reader{m_receiver, m_queue, [] {}};
    std::string m_received;
};

struct LayoutCase {
    const char* name;
    bool bUserLock;
};
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class ReaderWakeLayout : public ReaderWake, public ::testing::WithParamInterface<LayoutCase> {};

// Such a producer never wakes the reader, so it must be polled for: after
// more than a second of quiet its line still arrives.
TEST_P(ReaderWakeLayout, AProducerThatFollowsTheLayoutAloneIsReadAfterAQuietSpell) {
    Producer producer;
    ASSERT_TRUE(producer.StartLayout(m_strChannel, GetParam().bUserLock));
    producer.Send("first line\n");
    ASSERT_TRUE(Arrives("first line\n"));
    EXPECT_EQ(Settles(Company::Pollers), Company::Pollers);
    std::this_thread::sleep_for(1200ms);
    producer.Send("after the quiet\n");
    EXPECT_TRUE(Arrives("after the quiet\n"));
    EXPECT_EQ(producer.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Receive, ReaderWakeLayout,
                         ::testing::Values(LayoutCase{"WithTheUserLock", true},
                                           LayoutCase{"WithoutLocks", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// The polling schedule would time out hundreds of naps in a second and a
// half (50 us naps for 20 ms, then ones up to 2 ms, then 55 ms ones);
// with tellarc-send the only producer, a nap lasts until it writes, bar the
// safety net's one a second.
TEST_F(ReaderWake, TellarcSendEndsTheReadersNapAfterAQuietSpell) {
    Producer send;
    ASSERT_TRUE(send.StartSend(m_strChannel));
    send.Send("first line\n");
    ASSERT_TRUE(Arrives("first line\n"));
    ASSERT_EQ(Settles(Company::Wakers), Company::Wakers);
    const std::uint64_t nTimedOut = m_reader.NapsTimedOut();
    const std::uint64_t nWoken = m_reader.NapsWoken();
    std::this_thread::sleep_for(1500ms);
    send.Send("after the quiet\n");
    EXPECT_TRUE(Arrives("after the quiet\n"));
    EXPECT_GT(m_reader.NapsWoken(), nWoken) << "the write did not wake the reader";
    EXPECT_LE(m_reader.NapsTimedOut() - nTimedOut, 3U) << "the reader polled";
    EXPECT_EQ(send.Finish(), 0);
}

TEST_F(ReaderWake, WithNobodyAttachedNoNapTimesOut) {
    EXPECT_EQ(Settles(Company::Nobody), Company::Nobody);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(m_reader.NapsTimedOut(), 0U);
    // And a producer that comes is read at once, its open ending the nap.
    Producer producer;
    ASSERT_TRUE(producer.StartLayout(m_strChannel, true));
    producer.Send("hello\n");
    EXPECT_TRUE(Arrives("hello\n"));
    EXPECT_EQ(producer.Finish(), 0);
}

// A sender killed with SIGKILL takes its waker lock with it; the producer
// that comes next and does not wake must not find the reader trusting
// wake-ups.
TEST_F(ReaderWake, AKilledSenderLeavesNoTrustInWakeUpsForTheNextProducer) {
    Producer send;
    ASSERT_TRUE(send.StartSend(m_strChannel));
    send.Send("from the sender\n");
    ASSERT_TRUE(Arrives("from the sender\n"));
    ASSERT_EQ(Settles(Company::Wakers), Company::Wakers);
    send.Kill();
    Producer layout;
    ASSERT_TRUE(layout.StartLayout(m_strChannel, true));
    layout.Send("next\n");
    ASSERT_TRUE(Arrives("next\n"));
    EXPECT_EQ(Settles(Company::Pollers), Company::Pollers);
    std::this_thread::sleep_for(1200ms);
    layout.Send("after the quiet\n");
    EXPECT_TRUE(Arrives("after the quiet\n"));
    EXPECT_EQ(layout.Finish(), 0);
}

// The view holds text back while a producer writes fast; a lone line after
// a quiet spell is no such burst. Spans of an hour keep the clock out of it.
TEST_F(ReaderWake, ALoneReadIsNoBurstButASecondOneSoonAfterIs) {
    CShareMemStream producer(m_strChannel.c_str(), 77, channel::kDefaultRingSize,
                             channel::kDefaultRingSize);
    ASSERT_TRUE(producer.IsValid());
    EXPECT_FALSE(m_reader.ReadWithin(std::chrono::hours{1})) << "nothing read yet";
    ASSERT_TRUE(producer.Write("one\n", 4));
    ASSERT_TRUE(Arrives("one\n"));
    EXPECT_FALSE(m_reader.ReadWithin(std::chrono::hours{1})) << "the first read is a lone one";
    ASSERT_TRUE(producer.Write("two\n", 4));
    ASSERT_TRUE(Arrives("two\n"));
    EXPECT_TRUE(m_reader.ReadWithin(std::chrono::hours{1}));
}

}  // namespace
