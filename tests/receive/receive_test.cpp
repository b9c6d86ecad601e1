// Receiving: bytes leave the channel one read per call, and only bytes that
// were really there are handed on; the reader thread queues them for the
// view, and the parser makes them text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CaptureFile.h"
#include "ChannelLayout.h"
#include "ChannelReceiver.h"
#include "IntakeQueue.h"
#include "ReceivedTextParser.h"
#include "ReceiverThread.h"
#include "ShareMem.h"

namespace {

using namespace std::string_literals;
using tellarc::CChannelReceiver;
using tellarc::CIntakeQueue;
using tellarc::CReceivedTextParser;
using tellarc::CReceiverThread;
namespace channel = tellarc::channel;

// ---- the receiver on a real channel ---------------------------------------------

std::string UniqueName(const char* pszTag) {
    static int s_nNext = 0;
    return "tellarc-receive-test-" + std::string(pszTag) + "-" + std::to_string(getpid()) + "-" +
           std::to_string(++s_nNext);
}

std::string Letters(size_t nLen, char cFirst = 'a') {
    std::string s(nLen, '\0');
    for (size_t i = 0; i < nLen; ++i) s[i] = static_cast<char>(cFirst + i % 26);
    return s;
}

class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_receiver.SetByteSink(Collect());
        ASSERT_TRUE(m_receiver.Attach(1234));
        // The producer attaches second, so it holds header B and writes ring B.
        m_pProducer = std::make_unique<CShareMemStream>(
            m_strChannel.c_str(), 5678, channel::kDefaultRingSize, channel::kDefaultRingSize);
        ASSERT_TRUE(m_pProducer->IsValid());
    }
    void Send(const std::string& bytes) {
        ASSERT_TRUE(m_pProducer->Write(bytes.data(), static_cast<int>(bytes.size())));
    }
    // A sink that keeps each read as it came.
    CChannelReceiver::ByteSink Collect() {
        return [this](const char* pBytes, int nLen) {
            m_received.emplace_back(pBytes, static_cast<size_t>(nLen));
        };
    }

    std::string m_strChannel = UniqueName("rx");
    CChannelReceiver m_receiver{m_strChannel};
    std::unique_ptr<CShareMemStream> m_pProducer;
    std::vector<std::string> m_received;  // one string per read
};

using Reads = std::vector<std::string>;

TEST_F(ReceiverTest, NothingUnreadHandsNothingOn) {
    EXPECT_EQ(m_receiver.Receive(), CChannelReceiver::Result::Nothing);
    EXPECT_TRUE(m_received.empty());
}

TEST_F(ReceiverTest, AFullRingArrivesInOneRead) {
    const std::string data = Letters(channel::kDefaultRingSize - 1);
    Send(data);
    EXPECT_EQ(m_receiver.Receive(), CChannelReceiver::Result::Received);
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_TRUE(m_received[0] == data);
    EXPECT_EQ(m_receiver.GetStream()->GetReadCount(), 0);
}

// The receiver hands bytes on as they came, NUL bytes too: leaving them out
// is the parser's rule.
TEST_F(ReceiverTest, NulBytesAreTakenAndHandedOnUnchanged) {
    Send("\0\0"s);
    EXPECT_EQ(m_receiver.Receive(), CChannelReceiver::Result::Received);
    Send("a\0b"s);
    m_receiver.Receive();
    EXPECT_EQ(m_received, (Reads{"\0\0"s, "a\0b"s}));
}

// Reads end where they end; the parser, given them one at a time, shows a
// character and a line break split between them whole.
TEST_F(ReceiverTest, ACharacterAndALineBreakSplitAcrossReadsArriveWhole) {
    CReceivedTextParser parser;
    std::vector<tellarc::ReceivedPiece> pieces;
    for (const std::string& piece : {"x\xc3"s, "\xa9\r"s, "\ny"s}) {
        Send(piece);
        ASSERT_EQ(m_receiver.Receive(), CChannelReceiver::Result::Received);
        parser.Parse(m_received.back().data(), static_cast<int>(m_received.back().size()), pieces);
    }
    EXPECT_EQ(m_received.size(), 3u) << "one read per call";
    QString strShown;
    for (const auto& piece : pieces) {
        EXPECT_EQ(piece.kind, tellarc::ReceivedPiece::Kind::Text);
        strShown += piece.strText;
    }
    EXPECT_EQ(strShown, QString::fromUtf8("x\xc3\xa9\ny"));
}

TEST_F(ReceiverTest, WithoutASinkTheBytesWaitInTheRing) {
    m_receiver.SetByteSink(nullptr);
    Send("later");
    EXPECT_EQ(m_receiver.Receive(), CChannelReceiver::Result::Nothing);
    EXPECT_EQ(m_receiver.GetStream()->GetReadCount(), 5);
    m_receiver.SetByteSink(Collect());
    m_receiver.Receive();
    EXPECT_EQ(m_received, Reads{"later"});
}

TEST_F(ReceiverTest, AfterDetachNothingIsReceivedAndTheHeaderIsFree) {
    Send("gone");
    m_receiver.Detach();
    EXPECT_FALSE(m_receiver.IsAttached());
    EXPECT_EQ(m_receiver.Receive(), CChannelReceiver::Result::Nothing);
    EXPECT_FALSE(m_pProducer->IsPeerAttached());
}

// The section's creator chooses the ring sizes; however large they are, one
// call takes a bounded amount and the rest follows on the next.
TEST(ReceiverBatches, ALargeRingIsTakenInBoundedReads) {
    const std::string strChannel = UniqueName("large");
    const int nRing = 3 * CChannelReceiver::kMaxBatch;
    CChannelReceiver receiver(strChannel);
    std::vector<int> batches;
    std::string received;
    receiver.SetByteSink([&](const char* pBytes, int nLen) {
        batches.push_back(nLen);
        received.append(pBytes, static_cast<size_t>(nLen));
    });
    ASSERT_TRUE(receiver.Attach(1, nRing));
    CShareMemStream producer(strChannel.c_str(), 2, channel::kDefaultRingSize,
                             channel::kDefaultRingSize);
    ASSERT_TRUE(producer.IsValid());
    const std::string data = Letters(static_cast<size_t>(CChannelReceiver::kMaxBatch) * 2 + 10);
    ASSERT_TRUE(producer.Write(data.data(), static_cast<int>(data.size())));
    int nCalls = 0;
    while (receiver.Receive() == CChannelReceiver::Result::Received) ++nCalls;
    EXPECT_EQ(batches,
              (std::vector<int>{CChannelReceiver::kMaxBatch, CChannelReceiver::kMaxBatch, 10}));
    EXPECT_EQ(nCalls, 3);
    EXPECT_TRUE(received == data);
}

// A hostile producer moves its write position back and forth while the
// receiver reads. Whatever it does, each call hands on exactly the bytes the
// receiver's read position moved over: never a count taken before the copy.
TEST_F(ReceiverTest, APeerRewindingItsWritePositionNeverMakesTextFromNothing) {
    constexpr int kSize = channel::kDefaultRingSize;
    // Fill every byte of the ring once, so that whatever the reader is led
    // to copy is a letter and the text's length is the byte count.
    for (int i = 0; i < 2; ++i) {
        Send(Letters(kSize - 1));
        m_receiver.Receive();
    }
    m_received.clear();

    const int fd = shm_open(m_strChannel.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    const size_t nMap = channel::kRingAOffset + 2 * static_cast<size_t>(kSize);
    void* pMap = mmap(nullptr, nMap, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(pMap, MAP_FAILED);
    auto* pHeaderB = reinterpret_cast<SHAREMEM_HEADER*>(static_cast<unsigned char*>(pMap) +
                                                        channel::kHeaderBOffset);
    std::atomic_ref<std::int32_t> writePos(pHeaderB->nWritePos);
    std::atomic_ref<std::int32_t> readPos(pHeaderB->nReadPos);
    const std::int32_t nTrue = writePos.load();

    std::atomic<bool> bStop{false};
    std::thread rewinder([&] {
        const std::int32_t nBack = (nTrue + kSize - 1000) % kSize;
        while (!bStop.load(std::memory_order_relaxed)) {
            writePos.store(nBack, std::memory_order_release);
            writePos.store(nTrue, std::memory_order_release);
        }
    });
    int nRaces = 0;
    int nMismatches = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (nRaces < 5000 && std::chrono::steady_clock::now() < deadline) {
        const std::int32_t nBefore = readPos.load();
        const int nCounted = m_receiver.GetStream()->GetReadCount();
        m_received.clear();
        if (m_receiver.Receive() != CChannelReceiver::Result::Received) continue;
        const int nMoved = (readPos.load() - nBefore + kSize) % kSize;
        const int nHanded = m_received.size() == 1 ? static_cast<int>(m_received[0].size()) : -1;
        if (nCounted != nHanded) ++nRaces;
        if (nHanded != nMoved) ++nMismatches;
    }
    bStop = true;
    rewinder.join();
    munmap(pMap, nMap);
    EXPECT_EQ(nMismatches, 0);
    // Not a condition of the fault, only of the test's strength: the peer must
    // really have moved between a count and a copy.
    RecordProperty("races", nRaces);
}

// ---- a section that fails under the receiver -------------------------------------

// What another process of the same user can do to the section file at any time.
void TruncateSection(const std::string& strChannel, off_t nSize) {
    const int fd = shm_open(strChannel.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, nSize), 0);
    close(fd);
}

struct TruncateCase {
    const char* pszName;
    off_t nSize;
};

class ReceiverLoss : public ReceiverTest, public ::testing::WithParamInterface<TruncateCase> {};

// Unread bytes wait in the ring when the section shrinks: the headers or the
// ring data are gone. The receiver says so, hands nothing made up on, and a
// new attach receives again. A shrink that leaves every page the receiver
// touches in place is harmless and is noticed by the size, which is checked
// now and then rather than at every look: within a bounded time.
TEST_P(ReceiverLoss, ATruncatedSectionIsReportedAndANewAttachReceives) {
    Send("before");
    // The producer goes first: only the receiver is left to meet the fault.
    m_pProducer.reset();
    TruncateSection(m_strChannel, GetParam().nSize);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    CChannelReceiver::Result result = m_receiver.Receive();
    while (result == CChannelReceiver::Result::Nothing &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        result = m_receiver.Receive();
    }
    EXPECT_EQ(result, CChannelReceiver::Result::ChannelLost);
    EXPECT_TRUE(m_receiver.IsLost());
    EXPECT_TRUE(m_received.empty());
    EXPECT_EQ(m_receiver.Receive(), CChannelReceiver::Result::ChannelLost) << "it stays lost";

    m_receiver.Detach();
    EXPECT_FALSE(m_receiver.IsLost());
    ASSERT_EQ(m_receiver.AttachQuietly(1234), CChannelReceiver::AttachResult::Attached);
    m_pProducer = std::make_unique<CShareMemStream>(
        m_strChannel.c_str(), 5678, channel::kDefaultRingSize, channel::kDefaultRingSize);
    ASSERT_TRUE(m_pProducer->IsValid());
    Send("after");
    EXPECT_EQ(m_receiver.Receive(), CChannelReceiver::Result::Received);
    EXPECT_EQ(m_received, Reads{"after"});
}

INSTANTIATE_TEST_SUITE_P(
    Receive, ReceiverLoss,
    ::testing::Values(TruncateCase{"ToNothing", 0},
                      // Both headers stay; ring B's data, holding the bytes, goes.
                      TruncateCase{"ToTheHeaders", channel::kRingAOffset}),
    [](const auto& row) { return row.param.pszName; });

TEST_F(ReceiverTest, AttachingToAHeldChannelSaysBusyAndTheProcessGoesOn) {
    // The receiver's own header is free again, but a second producer takes it.
    m_receiver.Detach();
    CShareMemStream other(m_strChannel.c_str(), 91, channel::kDefaultRingSize,
                          channel::kDefaultRingSize);
    ASSERT_TRUE(other.IsValid());
    CChannelReceiver receiver(m_strChannel);
    EXPECT_EQ(receiver.AttachQuietly(7), CChannelReceiver::AttachResult::Busy);
    EXPECT_FALSE(receiver.IsAttached()) << "a quiet attempt leaves nothing behind";
    EXPECT_EQ(receiver.Attach(7), CChannelReceiver::AttachResult::Busy);
    ASSERT_NE(receiver.GetStream(), nullptr) << "a plain attempt keeps the stream, to say why";
    EXPECT_EQ(receiver.GetStream()->GetFailure(), CShareMemStream::Failure::Busy);
}

TEST(ReceiverAttach, AttachingQuietlyToAFreeChannelReceives) {
    const std::string strChannel = UniqueName("quiet");
    CChannelReceiver receiver(strChannel);
    std::string received;
    receiver.SetByteSink(
        [&](const char* pBytes, int nLen) { received.append(pBytes, static_cast<size_t>(nLen)); });
    ASSERT_EQ(receiver.AttachQuietly(3), CChannelReceiver::AttachResult::Attached);
    CShareMemStream producer(strChannel.c_str(), 4, channel::kDefaultRingSize,
                             channel::kDefaultRingSize);
    ASSERT_TRUE(producer.Write("hi", 2));
    EXPECT_EQ(receiver.Receive(), CChannelReceiver::Result::Received);
    EXPECT_EQ(received, "hi");
}

}  // namespace

// ------------------------------------------------------------ the reader thread

class ReaderThreadTest : public ReceiverTest {
protected:
    void SetUp() override {
        ReceiverTest::SetUp();
        m_receiver.SetByteSink(nullptr);  // the thread brings its own
    }
    // Writes everything, retrying on a full ring, as a producer that waits does.
    void StartProducing(const std::string& data) {
        m_producer = std::thread([this, data] {
            size_t nAt = 0;
            while (nAt < data.size() && !m_bStopProducing) {
                const int nPiece = static_cast<int>(std::min<size_t>(1000, data.size() - nAt));
                if (m_pProducer->Write(data.data() + nAt, nPiece)) {
                    nAt += static_cast<size_t>(nPiece);
                    m_nWritten = nAt;
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
    }
    void TearDown() override {
        m_bStopProducing = true;
        if (m_producer.joinable()) m_producer.join();
    }
    static std::string NumberedLines(size_t nBytes) {
        std::string data;
        for (int i = 0; data.size() < nBytes; ++i) data += "line " + std::to_string(i) + "\n";
        return data;
    }

    std::thread m_producer;
    std::atomic<bool> m_bStopProducing{false};
    std::atomic<size_t> m_nWritten{0};
};

// Nobody takes from the queue (a paused view): it fills to its bound, then
// the ring fills and the producer waits. Taking again lets everything
// through, in order, nothing lost.
TEST_F(ReaderThreadTest, AFullQueueMakesTheProducerWaitAndLosesNothing) {
    const qsizetype nCapacity = 16 * 1024;
    CIntakeQueue queue(nCapacity);
    std::atomic<int> nWakes{0};
    CReceiverThread reader(m_receiver, queue, [&] { ++nWakes; });
    reader.Start();
    const std::string sent = NumberedLines(256 * 1024);
    StartProducing(sent);

    const auto settled = [&] {
        const size_t nBefore = m_nWritten;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return queue.GetHeldBytes() == nCapacity && m_nWritten == nBefore;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!settled() && std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(queue.GetHeldBytes(), nCapacity);
    EXPECT_LE(m_nWritten, static_cast<size_t>(nCapacity + channel::kDefaultRingSize - 1))
        << "the producer waits once the queue and the ring are full";
    EXPECT_EQ(nWakes, 1) << "one wake when the queue stopped being empty";

    std::string received;
    while (received.size() < sent.size() &&
           std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10)) {
        const QByteArray part = queue.Take(4096);
        if (part.isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        received += part.toStdString();
    }
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the text arrives in order, nothing lost or doubled";
    EXPECT_EQ(queue.GetHeldLines(), 0);
    reader.Stop();
    EXPECT_FALSE(reader.IsRunning());
}

// What the reader takes also goes to its capture, on disk as soon as the
// channel is quiet: nobody has to take from the queue or stop the reader.
TEST_F(ReaderThreadTest, TheCaptureHoldsWhatWasReadOnceTheChannelIsQuiet) {
    QTemporaryDir dir;
    tellarc::CCaptureFile::Settings settings;
    settings.strFolder = dir.path();
    tellarc::CCaptureFile capture(settings);
    CIntakeQueue queue;  // nobody takes: a paused view
    CReceiverThread reader(m_receiver, queue, [] {});
    reader.SetCapture(&capture);
    reader.Start();
    const std::string sent = NumberedLines(256 * 1024);
    StartProducing(sent);
    // Looked up in the folder: the capture itself belongs to the reader now.
    const auto captured = [&] {
        const QStringList files = QDir(dir.path()).entryList(QDir::Files);
        QFile file(dir.filePath(files.value(0)));
        return files.size() == 1 && file.open(QIODevice::ReadOnly) ? file.readAll().toStdString()
                                                                   : std::string();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (captured().size() < sent.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(captured() == sent) << captured().size() << " of " << sent.size() << " bytes";
    EXPECT_EQ(queue.GetHeldBytes(), static_cast<qsizetype>(sent.size())) << "the view gets it too";
    reader.Stop();
    EXPECT_FALSE(capture.HasFailed());
}

// With a capture the producer never waits for a queue nobody takes from:
// the capture gets every byte, and the queue keeps the newest lines within
// its bound, from a line start, telling how many lines went before them.
TEST_F(ReaderThreadTest, WithACaptureTheProducerNeverWaitsAndTheQueueSkipsTheOldest) {
    QTemporaryDir dir;
    tellarc::CCaptureFile::Settings settings;
    settings.strFolder = dir.path();
    tellarc::CCaptureFile capture(settings);
    const qsizetype nCapacity = 64 * 1024;
    CIntakeQueue queue(nCapacity);  // nobody takes: a paused view
    queue.SetLagBound(16 * 1024);
    CReceiverThread reader(m_receiver, queue, [] {});
    reader.SetCapture(&capture);
    reader.Start();
    const std::string sent = NumberedLines(2 * 1024 * 1024);
    StartProducing(sent);
    const auto captured = [&] {
        const QStringList files = QDir(dir.path()).entryList(QDir::Files);
        QFile file(dir.filePath(files.value(0)));
        return files.size() == 1 && file.open(QIODevice::ReadOnly) ? file.readAll().toStdString()
                                                                   : std::string();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (captured().size() < sent.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(m_nWritten, sent.size()) << "the producer wrote everything";
    EXPECT_TRUE(captured() == sent) << captured().size() << " of " << sent.size() << " bytes";
    reader.Stop();
    EXPECT_LE(queue.GetHeldBytes(), 16 * 1024);
    const CIntakeQueue::Taken taken = queue.TakeWithGap(nCapacity, false);
    ASSERT_TRUE(taken.bGap);
    const std::string kept = taken.bytes.toStdString();
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(sent.ends_with(kept)) << "the newest bytes are kept";
    const size_t nSkipped = sent.size() - kept.size();
    EXPECT_EQ(sent[nSkipped - 1], '\n') << "the view goes on at a line start";
    EXPECT_EQ(taken.nLinesSkipped, std::count(sent.begin(), sent.begin() + nSkipped, '\n'));
}

// A section that goes away ends the thread, says so, and what was read
// before stays in the queue.
TEST_F(ReaderThreadTest, ALostChannelEndsTheReaderAndKeepsWhatItRead) {
    CIntakeQueue queue;
    std::atomic<int> nWakes{0};
    CReceiverThread reader(m_receiver, queue, [&] { ++nWakes; });
    reader.Start();
    Send("kept\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (queue.IsEmpty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_pProducer.reset();
    TruncateSection(m_strChannel, 0);
    while (!reader.HasLostChannel() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(reader.HasLostChannel());
    EXPECT_FALSE(reader.IsRunning());
    EXPECT_GE(nWakes, 2) << "woken for the text and for the loss";
    EXPECT_EQ(queue.Take(100), "kept\n");
}

// Line counts follow the text out of the queue, also when a take splits a
// chunk.
TEST(IntakeQueueTest, TakesSplitChunksAndKeepTheLineCount) {
    CIntakeQueue queue(100);
    EXPECT_TRUE(queue.Push("ab\ncd\n", 6));
    EXPECT_FALSE(queue.Push("ef\n", 3)) << "only the first push into an empty queue wakes";
    EXPECT_EQ(queue.GetHeldLines(), 3);
    EXPECT_EQ(queue.GetFreeBytes(), 100 - 9);
    EXPECT_EQ(queue.Take(4), "ab\nc");
    EXPECT_EQ(queue.GetHeldLines(), 2);
    EXPECT_EQ(queue.Take(100), "d\nef\n");
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.GetHeldLines(), 0);
    EXPECT_TRUE(queue.Take(10).isEmpty());
}

namespace {

// Out of memory on the reader thread: each failed allocation leaves the
// bytes in the ring, the reader says so, naps and tries again, and once
// memory is there everything arrives in order and the reader says that too.
struct MemoryCase {
    const char* name;
    int nFailures;  // allocations that fail before one succeeds
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
    *os << c.name;
}

class ReaderOutOfMemory : public ReaderThreadTest,
                          public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(ReaderOutOfMemory, LeavesTheBytesInTheRingAndRetries) {
    CIntakeQueue queue;
    std::atomic<bool> bSawShort{false};
    CReceiverThread* pReader = nullptr;
    CReceiverThread reader(m_receiver, queue, [&] {
        if (pReader != nullptr && pReader->IsOutOfMemory()) bSawShort = true;
    });
    pReader = &reader;
    queue.FailAllocations(GetParam().nFailures);
    const std::string sent = NumberedLines(6000);  // fits the ring: the producer never waits
    Send(sent);
    reader.Start();
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        const QByteArray part = queue.Take(4096);
        if (part.isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        received += part.toStdString();
    }
    EXPECT_TRUE(received == sent) << "in order, nothing lost or doubled";
    EXPECT_TRUE(bSawShort) << "the owner was told of the shortage";
    EXPECT_TRUE(reader.IsRunning()) << "the reader goes on";
    EXPECT_FALSE(reader.IsOutOfMemory()) << "and says so once a read works again";
    reader.Stop();
}

INSTANTIATE_TEST_SUITE_P(Failures, ReaderOutOfMemory,
                         ::testing::Values(MemoryCase{"Once", 1}, MemoryCase{"ThreeTimes", 3}),
                         [](const auto& row) { return std::string(row.param.name); });

// Reserve is where the memory is had: its failure leaves the queue as it was,
// and a push after a successful one goes through.
TEST(IntakeQueueTest, AFailedReserveChangesNothing) {
    CIntakeQueue queue(1000);
    ASSERT_TRUE(queue.Push("kept\n", 5));
    queue.FailAllocations(2);
    EXPECT_THROW(queue.Reserve(100), std::bad_alloc);
    EXPECT_THROW(queue.Reserve(100), std::bad_alloc);
    EXPECT_EQ(queue.GetHeldBytes(), 5);
    EXPECT_EQ(queue.GetHeldLines(), 1);
    EXPECT_NO_THROW(queue.Reserve(100));
    EXPECT_FALSE(queue.Push("more\n", 5));
    EXPECT_EQ(queue.Take(100), "kept\nmore\n");
}

}  // namespace

namespace {

// ---- boundaries between producers ---------------------------------------------

// One step on the queue: push bytes, mark a boundary, or take up to a count
// and expect bytes and whether they end at a boundary.
struct QueueStep {
    enum Op { Push, Mark, Take } op;
    std::string bytes;  // pushed, or expected from a take
    qsizetype nMax = 0;
    bool bBoundary = false;
};

struct BoundaryCase {
    const char* name;
    std::vector<QueueStep> steps;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) {
    *os << c.name;
}

QueueStep PushStep(std::string s) {
    return {QueueStep::Push, std::move(s)};
}
QueueStep MarkStep() {
    return {QueueStep::Mark, ""};
}
QueueStep TakeStep(qsizetype nMax, std::string s, bool bBoundary) {
    return {QueueStep::Take, std::move(s), nMax, bBoundary};
}

class QueueBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(QueueBoundary, TakesStopThereAndSaySo) {
    CIntakeQueue queue(1000);
    int nStep = 0;
    for (const QueueStep& step : GetParam().steps) {
        SCOPED_TRACE(++nStep);
        switch (step.op) {
            case QueueStep::Push:
                queue.Push(step.bytes.data(), static_cast<qsizetype>(step.bytes.size()));
                break;
            case QueueStep::Mark:
                queue.MarkBoundary();
                break;
            case QueueStep::Take: {
                bool bBoundary = !step.bBoundary;
                EXPECT_EQ(queue.Take(step.nMax, bBoundary).toStdString(), step.bytes);
                EXPECT_EQ(bBoundary, step.bBoundary);
                break;
            }
        }
    }
    EXPECT_TRUE(queue.IsEmpty());
}

const BoundaryCase kBoundaries[] = {
    {"TakeStopsAtTheBoundary",
     {PushStep("ab"), MarkStep(), PushStep("cd"), TakeStep(10, "ab", true),
      TakeStep(10, "cd", false)}},
    {"SmallTakesReachItExactly",
     {PushStep("abcd"), MarkStep(), PushStep("ef"), TakeStep(3, "abc", false),
      TakeStep(3, "d", true), TakeStep(3, "ef", false)}},
    {"BoundaryAfterEverythingTakenIsReportedAlone",
     {PushStep("ab"), TakeStep(10, "ab", false), MarkStep(), PushStep("cd"), TakeStep(10, "", true),
      TakeStep(10, "cd", false)}},
    {"NothingBeforeItIsNoBoundary", {MarkStep(), PushStep("ab"), TakeStep(10, "ab", false)}},
    {"TwoMarksInARowAreOne",
     {PushStep("a"), MarkStep(), MarkStep(), PushStep("b"), TakeStep(10, "a", true),
      TakeStep(10, "b", false)}},
    {"SeveralBoundariesOneAtATime",
     {PushStep("a"), MarkStep(), PushStep("b"), MarkStep(), PushStep("c"), TakeStep(10, "a", true),
      TakeStep(10, "b", true), TakeStep(10, "c", false)}},
};

INSTANTIATE_TEST_SUITE_P(Queue, QueueBoundary, ::testing::ValuesIn(kBoundaries),
                         [](const auto& row) { return std::string(row.param.name); });

// A producer in a process of its own: attaches under nId, writes bytes,
// waits until the reader has taken them, and detaches.
pid_t ProduceInChild(const std::string& strChannel, int nId, const std::string& bytes) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    int nStatus = 1;
    {
        CShareMemStream stream(strChannel.c_str(), nId, channel::kDefaultRingSize,
                               channel::kDefaultRingSize);
        size_t nAt = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (stream.IsValid() && std::chrono::steady_clock::now() < deadline) {
            if (nAt < bytes.size()) {
                const int nPiece = static_cast<int>(std::min<size_t>(1000, bytes.size() - nAt));
                if (stream.Write(bytes.data() + nAt, nPiece)) nAt += static_cast<size_t>(nPiece);
            } else if (stream.GetWriteSpace() == channel::kDefaultRingSize - 1) {
                nStatus = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    _exit(nStatus);
}

int WaitChild(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// One producer leaves a title sequence unfinished and goes; the next one's
// lines all arrive, since the terminal decoder starts afresh between them
// (what the view does at a boundary).
TEST_F(ReaderThreadTest, AnUnfinishedSequenceDoesNotSwallowTheNextProducersLines) {
    m_pProducer.reset();  // the producers are the children below
    CIntakeQueue queue;
    CReceiverThread reader(m_receiver, queue, [] {});
    reader.Start();
    ASSERT_EQ(WaitChild(ProduceInChild(m_strChannel, 7001, "\x1b]0;build 42")), 0);
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "line " + std::to_string(i) + "\n";
    ASSERT_EQ(WaitChild(ProduceInChild(m_strChannel, 7002, lines)), 0);
    reader.Stop();

    CReceivedTextParser parser;
    QString strShown;
    int nBoundaries = 0;
    for (;;) {
        bool bBoundary = false;
        const QByteArray part = queue.Take(1 << 20, bBoundary);
        if (part.isEmpty() && !bBoundary) break;
        std::vector<tellarc::ReceivedPiece> pieces;
        parser.Parse(part.constData(), static_cast<int>(part.size()), pieces);
        for (const auto& piece : pieces) strShown += piece.strText;
        if (bBoundary) {
            parser.Reset();
            ++nBoundaries;
        }
    }
    EXPECT_EQ(nBoundaries, 1);
    EXPECT_EQ(strShown.toStdString(), lines);
}

// Until the reader has taken everything the writer wrote.
bool WaitUntilRead(CShareMemStream& writer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (writer.GetWriteSpace() != channel::kDefaultRingSize - 1) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Turns of one sender take and free the header again and again under one
// identifier: no boundary falls between them, so a sequence split across
// two turns is still one sequence.
TEST_F(ReaderThreadTest, TurnsOfOneSenderAreNoBoundary) {
    m_pProducer.reset();
    CIntakeQueue queue;
    CReceiverThread reader(m_receiver, queue, [] {});
    reader.Start();
    CShareMemStream sender(m_strChannel.c_str(), 7003, channel::kDefaultRingSize,
                           channel::kDefaultRingSize, CShareMemStream::Role::TurnWriter);
    ASSERT_TRUE(sender.IsValid());
    for (const std::string part : {"\x1b[3", "1mred\x1b[0m\n"}) {
        ASSERT_EQ(sender.BeginTurn(), CShareMemStream::Turn::Taken);
        ASSERT_EQ(sender.Write(part.data(), static_cast<int>(part.size())), TRUE);
        EXPECT_TRUE(WaitUntilRead(sender));
        sender.EndTurn();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reader sees it free
    }
    reader.Stop();
    bool bBoundary = true;
    EXPECT_EQ(queue.Take(1 << 20, bBoundary).toStdString(), "\x1b[31mred\x1b[0m\n");
    EXPECT_FALSE(bBoundary);
}

}  // namespace

namespace {

// A taker that drops what it takes and starts afresh anyway does not ask:
// its take runs across boundaries, and they are gone after it.
TEST(IntakeQueueTest, ATakeThatDoesNotAskRunsAcrossBoundaries) {
    CIntakeQueue queue(100);
    queue.Push("ab", 2);
    queue.MarkBoundary();
    queue.Push("cd", 2);
    EXPECT_EQ(queue.Take(10), "abcd");
    queue.Push("ef", 2);
    bool bBoundary = true;
    EXPECT_EQ(queue.Take(10, bBoundary), "ef");
    EXPECT_FALSE(bBoundary);
}

}  // namespace
