// The wake-up: a reader about to nap raises the section's wake word, a
// producer of ours that writes then ends the nap, and the reader tells from
// the system's locks who is attached and so whether it must poll at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <thread>

#include "ChannelLayout.h"
#include "PollWait.h"
#include "ShareMem.h"
#include "channel_support.h"

namespace chantest {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using tellarc::CPollWait;
using Company = CPollWait::Company;
using Woke = CPollWait::Woke;
using Role = CShareMemStream::Role;

// Far longer than a wake-up takes: a nap that runs this long was not woken,
// and the test fails rather than hang.
constexpr microseconds kLong = std::chrono::seconds{20};

std::int32_t ReadWakeWord(RawSection& raw) {
    return LoadField(
        *reinterpret_cast<std::int32_t*>(raw.bytes() + tellarc::channel::kWakeWordOffset));
}

// ------------------------------------------------------------- the handshake

class WakeWord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_reader.IsValid());
        ASSERT_TRUE(m_reader.HoldsHeaderA());
        m_wait.WatchAttaches(m_reader);
        ASSERT_TRUE(m_wait.WatchesAttaches());
    }
    ChannelName m_name;
    CShareMemStream m_reader{m_name.c_str(), 0x2001, kDefaultRingSize, kDefaultRingSize,
                             Role::Reader};
    CPollWait m_wait{CPollWait::kReader};
};

TEST_F(WakeWord, AWriteAfterTheReaderPreparedItsNapEndsTheNapAndClearsTheWord) {
    CShareMemStream producer(m_name.c_str(), 0x2002, kDefaultRingSize, kDefaultRingSize);
    ASSERT_TRUE(producer.IsValid());
    RawSection raw(m_name);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(m_wait.Nap(microseconds{0}), Woke::Attach) << "the producer's open";
    EXPECT_EQ(ReadWakeWord(raw), 0) << "no reader has napped yet";

    ASSERT_TRUE(m_reader.PrepareNap());
    EXPECT_EQ(ReadWakeWord(raw), 1);
    ASSERT_TRUE(producer.Write("x", 1));
    EXPECT_EQ(ReadWakeWord(raw), 0) << "the producer cleared the word";
    EXPECT_EQ(m_wait.Nap(kLong), Woke::Write);
    EXPECT_EQ(m_wait.NapsWoken(), 1U);
    EXPECT_EQ(m_wait.NapsTimedOut(), 0U);
    m_reader.EndNap();
    EXPECT_EQ(m_reader.GetReadCount(), 1);
}

// Unread bytes are read, not napped over, and an awake reader costs a
// producer no system call: nothing reaches the watch.
TEST_F(WakeWord, TheReaderDoesNotNapOverBytesAndAnAwakeReaderIsNotWoken) {
    CShareMemStream producer(m_name.c_str(), 0x2002, kDefaultRingSize, kDefaultRingSize);
    ASSERT_TRUE(producer.IsValid());
    m_wait.Nap(microseconds{0});  // the producer's open
    ASSERT_TRUE(producer.Write("ab", 2));
    EXPECT_FALSE(m_reader.PrepareNap()) << "bytes are there";
    m_reader.EndNap();
    ASSERT_TRUE(producer.Write("cd", 2));
    EXPECT_EQ(m_wait.Nap(microseconds{0}), Woke::Time) << "a write woke an awake reader";
    EXPECT_EQ(m_wait.NapsWoken(), 0U);
}

// The handshake under load: a producer writes each byte the moment the
// reader has taken the last one, and the reader naps whenever it finds the
// ring empty, for far longer than a wake-up takes. A lost wake-up leaves a
// nap to its time-out, so every nap must end woken, and every byte arrive.
TEST_F(WakeWord, NoWriteIsLeftUnwokenWhenBothSidesRace) {
    constexpr int kBytes = 3000;
    std::atomic<bool> bFailed{false};
    std::thread producerThread([&] {
        CShareMemStream producer(m_name.c_str(), 0x2002, kDefaultRingSize, kDefaultRingSize);
        if (!producer.IsValid()) {
            bFailed = true;
            return;
        }
        ByteSequence pause(7);
        for (int i = 0; i < kBytes && !bFailed; ++i) {
            const char c = static_cast<char>('a' + i % 26);
            while (!producer.Write(&c, 1) && !bFailed) std::this_thread::yield();
            // Until the reader took it, then a pause of varying length, so
            // that the next write meets the reader at every step of its nap.
            while (producer.GetWriteSpace() < kDefaultRingSize - 1 && !bFailed)
                std::this_thread::yield();
            for (int n = pause.Between(0, 2000); n > 0; --n)
                std::atomic_signal_fence(std::memory_order_seq_cst);
        }
    });
    int nReceived = 0;
    int nNaps = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (nReceived < kBytes && !bFailed && std::chrono::steady_clock::now() < deadline) {
        char buffer[16];
        const int n = m_reader.ReadUpTo(buffer, sizeof buffer);
        for (int i = 0; i < n; ++i) {
            if (buffer[i] != static_cast<char>('a' + (nReceived + i) % 26)) bFailed = true;
        }
        nReceived += n;
        if (n > 0) continue;
        if (!m_reader.PrepareNap()) continue;
        ++nNaps;
        // A wake-up left behind by an earlier race ends a nap at once; only
        // time matters.
        m_wait.Nap(kLong);
        m_reader.EndNap();
        if (m_wait.NapsTimedOut() != 0) bFailed = true;
    }
    bFailed = bFailed || nReceived < kBytes;
    producerThread.join();
    EXPECT_FALSE(bFailed) << nReceived << " of " << kBytes << " bytes";
    EXPECT_EQ(m_wait.NapsTimedOut(), 0U) << "a write did not wake the napping reader";
    EXPECT_GT(nNaps, 0) << "the reader never napped: the race was not run";
}

// --------------------------------------------------------------- who is there

enum class Other {
    Nobody,
    Writer,          // a producer of ours holding header B for its life
    TurnWriter,      // one that holds it only for its turns
    LayoutWithLock,  // follows the layout and the locks, does not wake
    LayoutNoLock,    // follows the layout alone: its owner in header B, no lock
    DeadWriter,      // a producer of ours killed with SIGKILL
    DeadThenLayout,  // that, and then one that follows the layout
    WriterAndLayout,
};

struct CompanyCase {
    const char* name;
    Other other;
    Company expected;
};
void PrintTo(const CompanyCase& c, std::ostream* os) {
    *os << c.name;
}

const CompanyCase kCompanies[] = {
    {"NobodyAttachedNeedsNoPolling", Other::Nobody, Company::Nobody},
    {"AProducerOfOursWakesTheReader", Other::Writer, Company::Wakers},
    {"ATurnWriterWakesTheReader", Other::TurnWriter, Company::Wakers},
    {"ALayoutProducerWithItsLockIsPolled", Other::LayoutWithLock, Company::Pollers},
    {"ALayoutProducerWithoutLocksIsPolled", Other::LayoutNoLock, Company::Pollers},
    {"AKilledProducerLeavesNobody", Other::DeadWriter, Company::Nobody},
    {"ALayoutProducerAfterAKilledOneIsPolled", Other::DeadThenLayout, Company::Pollers},
    {"OneProducerThatDoesNotWakeIsEnoughToPoll", Other::WriterAndLayout, Company::Pollers},
};

class WakeCompany : public ::testing::TestWithParam<CompanyCase> {};

// Naps end at once on the stop pipe, so that the count can be watched
// whatever nap the company allows.
Company Counted(CShareMemStream& reader) {
    int fds[2];
    if (pipe(fds) != 0) return Company::Unsure;
    const char c = 0;
    EXPECT_EQ(write(fds[1], &c, 1), 1);
    CPollWait wait(CPollWait::kReader);
    wait.WatchChannel(reader);
    wait.SetStopDescriptor(fds[0]);
    const auto until = std::chrono::steady_clock::now() + CPollWait::kSettle + milliseconds{30};
    while (std::chrono::steady_clock::now() < until) wait.Wait();
    close(fds[0]);
    close(fds[1]);
    return wait.GetCompany();
}

TEST_P(WakeCompany, IsCountedFromTheLocks) {
    ChannelName name;
    CShareMemStream reader(name.c_str(), 0x3001, kDefaultRingSize, kDefaultRingSize, Role::Reader);
    ASSERT_TRUE(reader.IsValid());
    const Other other = GetParam().other;
    std::unique_ptr<RemoteStream> pWriter;
    std::unique_ptr<SectionUser> pLayout;
    std::unique_ptr<RawSection> pRaw;
    if (other == Other::Writer || other == Other::WriterAndLayout || other == Other::DeadWriter ||
        other == Other::DeadThenLayout) {
        pWriter = std::make_unique<RemoteStream>(name, 0x3002, kDefaultRingSize, kDefaultRingSize);
        ASSERT_EQ(pWriter->DoAttach(), RemoteStream::Attach::HeaderB);
    }
    if (other == Other::TurnWriter) {
        pWriter = std::make_unique<RemoteStream>(name, 0x3002, kDefaultRingSize, kDefaultRingSize);
        ASSERT_EQ(pWriter->DoAttach(Role::TurnWriter), RemoteStream::Attach::NoHeader);
    }
    if (other == Other::DeadWriter || other == Other::DeadThenLayout) {
        ASSERT_EQ(Counted(reader), Company::Wakers);
        pWriter->Kill();
    }
    if (other == Other::LayoutWithLock || other == Other::DeadThenLayout ||
        other == Other::WriterAndLayout) {
        pLayout = std::make_unique<SectionUser>(name);
        ASSERT_TRUE(pLayout->ok());
    }
    if (other == Other::LayoutNoLock || other == Other::LayoutWithLock ||
        other == Other::DeadThenLayout) {
        pRaw = std::make_unique<RawSection>(name);
        ASSERT_TRUE(pRaw->ok());
        StoreField(pRaw->B().nOwner, 0x3003);  // as such a producer attaches
    }
    EXPECT_EQ(Counted(reader), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Wake, WakeCompany, ::testing::ValuesIn(kCompanies), RowName());

// A producer coming makes the count unsure at once: until its locks show,
// the reader polls as it always did.
TEST(WakeCompanyChange, AnOpenMakesTheCountUnsureUntilItSettles) {
    ChannelName name;
    CShareMemStream reader(name.c_str(), 0x3001, kDefaultRingSize, kDefaultRingSize, Role::Reader);
    ASSERT_TRUE(reader.IsValid());
    CPollWait wait(CPollWait::kReader);
    wait.WatchChannel(reader);
    ASSERT_TRUE(wait.WatchesAttaches());
    EXPECT_EQ(wait.Wait(), Woke::Time) << "the quiet starts with a yield";
    std::this_thread::sleep_for(CPollWait::kReader.spinFor);
    RemoteStream producer(name, 0x3002, kDefaultRingSize, kDefaultRingSize);
    ASSERT_EQ(producer.DoAttach(), RemoteStream::Attach::HeaderB);
    RawSection raw(name);  // opened now, so that its open is one of those heard
    ASSERT_TRUE(raw.ok());
    // Counted at the first nap, which the open then ends.
    EXPECT_EQ(wait.Wait(), Woke::Attach);
    EXPECT_EQ(wait.GetCompany(), Company::Unsure);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (wait.GetCompany() == Company::Unsure && std::chrono::steady_clock::now() < deadline)
        wait.Wait();
    EXPECT_EQ(wait.GetCompany(), Company::Wakers);
    // Written once the reader has raised the word for its nap.
    std::atomic<bool> bWritten{false};
    std::thread writer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ReadWakeWord(raw) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        bWritten = producer.Write("w");
    });
    const Woke woke = wait.Wait();
    writer.join();
    EXPECT_TRUE(bWritten);
    EXPECT_EQ(woke, Woke::Write) << "the write ended the nap";
    EXPECT_EQ(reader.GetReadCount(), 1);
}

}  // namespace
}  // namespace chantest
