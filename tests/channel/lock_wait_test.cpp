// Waits for the section's locks end: at their deadline, and at a signal the
// program handles, whether or not its handler asked for restarted calls. A
// process stopped while it holds the attach lock (lock byte 0) must not keep
// another from attaching for ever, nor from ending when it is told to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ShareMem.h"
#include "channel_support.h"

namespace chantest {
namespace {

using Failure = CShareMemStream::Failure;

// Holds one of the section's lock bytes through an open file of its own, as
// another process would: the locks of two open files conflict even in one
// process.
class LockHolder {
public:
    LockHolder(const ChannelName& name, int nByte) {
        m_fd = open(name.Path().c_str(), O_RDWR | O_CLOEXEC);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = nByte;
        fl.l_len = 1;
        m_bHeld = m_fd >= 0 && fcntl(m_fd, F_OFD_SETLK, &fl) == 0;
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool held() const { return m_bHeld; }
    void Release() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        m_bHeld = false;
    }

private:
    int m_fd = -1;
    bool m_bHeld = false;
};

TEST(LockWait, AttachLockKeptPastTheDeadlineIsReportedNotWaitedFor) {
    ChannelName name;
    CShareMemStream reader(name.c_str(), 0x1001, kDefaultRingSize, kDefaultRingSize,
                           CShareMemStream::Role::Reader);
    ASSERT_TRUE(reader.IsValid());
    LockHolder holder(name, 0);
    ASSERT_TRUE(holder.held());
    {
        CShareMemStream producer(name.c_str(), 0x1002, kDefaultRingSize, kDefaultRingSize,
                                 CShareMemStream::Role::Either, 50);
        EXPECT_FALSE(producer.IsValid());
        EXPECT_EQ(producer.GetFailure(), Failure::LockHeld);
        EXPECT_NE(CShareMemStream::DescribeFailure(name.str(), producer.GetFailure())
                      .find("another program is attaching to it"),
                  std::string::npos);
    }
    EXPECT_FALSE(reader.IsPeerAttached()) << "a refused attach took a header";
    holder.Release();
    CShareMemStream producer(name.c_str(), 0x1002, kDefaultRingSize, kDefaultRingSize,
                             CShareMemStream::Role::Either, 50);
    EXPECT_TRUE(producer.IsValid());
    EXPECT_TRUE(reader.IsPeerAttached());
}

// The holder lets go while the attacher waits: the attach then goes through.
TEST(LockWait, AttachLockLetGoInTimeIsTaken) {
    ChannelName name;
    CShareMemStream reader(name.c_str(), 0x1001, kDefaultRingSize, kDefaultRingSize,
                           CShareMemStream::Role::Reader);
    ASSERT_TRUE(reader.IsValid());
    auto pHolder = std::make_unique<LockHolder>(name, 0);
    ASSERT_TRUE(pHolder->held());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pHolder->Release();
    });
    CShareMemStream producer(name.c_str(), 0x1002, kDefaultRingSize, kDefaultRingSize,
                             CShareMemStream::Role::Either, 600'000);
    release.join();
    EXPECT_TRUE(producer.IsValid());
    EXPECT_TRUE(reader.IsPeerAttached());
}

struct SignalCase {
    const char* name;
    bool bRestart;  // the handler asks for restarted calls (SA_RESTART), as the viewer's does
    bool bStop;     // the handler calls StopLockWaits
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

const SignalCase kSignals[] = {
    {"HandlerWithoutRestart", false, false},
    {"HandlerWithRestart", true, false},
    {"HandlerThatStopsLockWaits", true, true},
};

class LockWaitSignal : public ::testing::TestWithParam<SignalCase> {};

bool g_bStopInHandler = false;
extern "C" void OnTestSignal(int) {
    if (g_bStopInHandler) CShareMemStream::StopLockWaits();
}

// A deadline far off, so only the signal can end the wait. Without
// StopLockWaits a signal that comes before the wait starts is not seen, so
// the signal is sent until the child ends.
TEST_P(LockWaitSignal, EndsTheWaitForTheAttachLock) {
    const SignalCase& c = GetParam();
    ChannelName name;
    CShareMemStream reader(name.c_str(), 0x1001, kDefaultRingSize, kDefaultRingSize,
                           CShareMemStream::Role::Reader);
    ASSERT_TRUE(reader.IsValid());
    LockHolder holder(name, 0);
    ASSERT_TRUE(holder.held());
    Child child([&](Link& link) {
        g_bStopInHandler = c.bStop;
        struct sigaction sa {};
        sa.sa_handler = &OnTestSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = c.bRestart ? SA_RESTART : 0;
        sigaction(SIGTERM, &sa, nullptr);
        link.Send(1);
        CShareMemStream producer(name.c_str(), 0x1002, kDefaultRingSize, kDefaultRingSize,
                                 CShareMemStream::Role::Either, 600'000);
        return producer.GetFailure() == Failure::Interrupted
                   ? 0
                   : 10 + static_cast<int>(producer.GetFailure());
    });
    ASSERT_EQ(child.link().Receive(), 1);
    std::optional<int> status;
    for (int i = 0; i < 500 && !status; ++i) {
        kill(child.pid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = child.TryWait();
    }
    ASSERT_TRUE(status.has_value()) << "the signal did not end the wait";
    EXPECT_EQ(*status, 0) << child.Stderr();
    EXPECT_FALSE(reader.IsPeerAttached());
}

INSTANTIATE_TEST_SUITE_P(Handlers, LockWaitSignal, ::testing::ValuesIn(kSignals), RowName());

// A turn whose header lock a stopped writer keeps is busy after the
// deadline: the sender tries again later instead of hanging on it.
TEST(LockWait, TurnLockKeptPastTheDeadlineIsBusy) {
    ChannelName name;
    CShareMemStream reader(name.c_str(), 0x1001, kDefaultRingSize, kDefaultRingSize,
                           CShareMemStream::Role::Reader);
    ASSERT_TRUE(reader.IsValid());
    CShareMemStream writer(name.c_str(), 0x1002, kDefaultRingSize, kDefaultRingSize,
                           CShareMemStream::Role::TurnWriter);
    ASSERT_TRUE(writer.IsValid());
    LockHolder holder(name, 3);  // header B's lock
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(writer.BeginTurn(), CShareMemStream::Turn::Busy);
    EXPECT_FALSE(writer.InTurn());
    holder.Release();
    EXPECT_EQ(writer.BeginTurn(), CShareMemStream::Turn::Taken);
    EXPECT_EQ(writer.Write("x", 1), TRUE);
}

// ------------------------------------------------------------ waiting in line

// Polls, since a waiter in another process comes when the system runs it;
// the bound only keeps a broken query from hanging the test.
bool Eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What else goes on at the section while a turn writer holds its turn.
enum class Other {
    Nothing,
    AttachLockKept,    // someone attaching: not a wait for the turn
    QueueLockKept,     // another open file holds the queue byte, as a waiter does
    WriterWaitsInLine  // a turn writer in another process asks for the turn
};
struct AwaitedCase {
    const char* name;
    Other other;
    bool bAwaited;
};
void PrintTo(const AwaitedCase& c, std::ostream* os) {
    *os << c.name;
}

const AwaitedCase kAwaited[] = {
    {"NobodyElse", Other::Nothing, false},
    {"SomeoneAttaching", Other::AttachLockKept, false},
    {"QueueLockKept", Other::QueueLockKept, true},
    {"WriterWaitsInLine", Other::WriterWaitsInLine, true},
};

class TurnAwaited : public ::testing::TestWithParam<AwaitedCase> {};

// The holder's own turn never reads as awaited; a waiter does, until it has
// had its turn.
TEST_P(TurnAwaited, SaysWhetherAnotherWriterWaitsForTheTurn) {
    const AwaitedCase& c = GetParam();
    ChannelName name;
    CShareMemStream reader(name.c_str(), 0x1001, kDefaultRingSize, kDefaultRingSize,
                           CShareMemStream::Role::Reader);
    ASSERT_TRUE(reader.IsValid());
    CShareMemStream writer(name.c_str(), 0x1002, kDefaultRingSize, kDefaultRingSize,
                           CShareMemStream::Role::TurnWriter);
    ASSERT_TRUE(writer.IsValid());
    ASSERT_EQ(writer.BeginTurn(), CShareMemStream::Turn::Taken);
    EXPECT_FALSE(writer.IsTurnAwaited()) << "its own turn";

    std::unique_ptr<LockHolder> pHolder;
    std::unique_ptr<Child> pWaiter;
    if (c.other == Other::AttachLockKept || c.other == Other::QueueLockKept) {
        pHolder = std::make_unique<LockHolder>(name, c.other == Other::AttachLockKept ? 0 : 4);
        ASSERT_TRUE(pHolder->held());
    } else if (c.other == Other::WriterWaitsInLine) {
        // Asks again after each wait that ends busy, as a sender does.
        pWaiter = std::make_unique<Child>([&](Link& link) {
            CShareMemStream waiter(name.c_str(), 0x1003, kDefaultRingSize, kDefaultRingSize,
                                   CShareMemStream::Role::TurnWriter);
            if (!waiter.IsValid()) return 2;
            CShareMemStream::Turn turn = CShareMemStream::Turn::Busy;
            while (turn == CShareMemStream::Turn::Busy) turn = waiter.BeginTurn();
            if (turn != CShareMemStream::Turn::Taken) return 3;
            link.Send(1);
            link.Receive();  // the test has looked while this one is in its turn
            waiter.EndTurn();
            return 0;
        });
    }
    if (c.bAwaited)
        EXPECT_TRUE(Eventually([&] { return writer.IsTurnAwaited() == TRUE; }));
    else
        EXPECT_FALSE(writer.IsTurnAwaited());

    writer.EndTurn();
    if (pWaiter) {
        ASSERT_EQ(pWaiter->link().Receive(), 1) << pWaiter->Stderr();
        EXPECT_FALSE(writer.IsTurnAwaited()) << "the waiter has had its turn";
        pWaiter->link().Send(0);
        EXPECT_EQ(pWaiter->Wait(), 0) << pWaiter->Stderr();
    }
}

INSTANTIATE_TEST_SUITE_P(Others, TurnAwaited, ::testing::ValuesIn(kAwaited), RowName());

}  // namespace
}  // namespace chantest
