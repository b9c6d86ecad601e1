// The intake queue's chunks: however pushes and takes fall on them, every
// take gives the oldest bytes in order, and the held bytes, lines and
// boundaries stay right; past its lag bound a skipping push drops the oldest
// bytes up to a line start and the next take tells the lines that went. A
// plain string beside the queue says what it should hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "IntakeQueue.h"

namespace tellarc {
namespace {

constexpr qsizetype kChunk = CIntakeQueue::kChunkBytes;

// The queue and what it should hold, step by step.
class QueueAndModel {
public:
    // nLineBytes: a line feed ends every line of this many bytes.
    explicit QueueAndModel(bool bReserve, qsizetype nCapacity = CIntakeQueue::kDefaultCapacity,
                           qsizetype nLineBytes = 7)
        : m_bReserve(bReserve), m_queue(nCapacity), m_nLineBytes(nLineBytes) {}

    // Bytes that tell their place in the stream, with a line feed every
    // m_nLineBytes bytes, so that a byte out of place or a line miscounted
    // shows. A skipping push drops as the queue should: the oldest bytes
    // beyond the bound, then on to the next line start held, if any.
    // True when the push skipped.
    bool Push(qsizetype nLen, bool bSkipping = false) {
        std::string bytes;
        for (qsizetype i = 0; i < nLen; ++i, ++m_nNext)
            bytes += m_nNext % m_nLineBytes == m_nLineBytes - 1
                         ? '\n'
                         : static_cast<char>('a' + m_nNext % 26);
        if (m_bReserve) m_queue.Reserve(nLen);
        if (bSkipping)
            m_queue.PushSkippingOldest(bytes.data(), nLen);
        else
            m_queue.Push(bytes.data(), nLen);
        m_held += bytes;
        m_nPushed += nLen;
        if (!bSkipping || Held() <= m_nBound) return false;
        auto nDrop = static_cast<size_t>(Held() - m_nBound);
        if (m_held[nDrop - 1] != '\n') {
            const size_t nBreak = m_held.find('\n', nDrop);
            if (nBreak != std::string::npos) nDrop = nBreak + 1;
        }
        m_nGapLines += std::count(m_held.begin(), m_held.begin() + nDrop, '\n');
        m_bGap = true;
        m_held.erase(0, nDrop);
        m_nTaken += static_cast<qsizetype>(nDrop);
        while (!m_boundaries.empty() && m_boundaries.front() <= m_nTaken) m_boundaries.pop_front();
        return true;
    }
    void SetLagBound(qsizetype nBound) {
        m_queue.SetLagBound(nBound);
        m_nBound = std::min(nBound, m_nCapacityBytes);
    }
    void Mark() {
        m_queue.MarkBoundary();
        if (m_nPushed == 0 && m_nTaken == 0) return;
        if (m_boundaries.empty() || m_boundaries.back() != m_nPushed)
            m_boundaries.push_back(m_nPushed);
    }
    // With bWithGap the take tells the gap before its bytes, as the view's does.
    void Take(qsizetype nMax, bool bStopAtBoundary, bool bWithGap = false) {
        bool bBoundary = false;
        QByteArray got;
        if (bWithGap) {
            const CIntakeQueue::Taken taken = m_queue.TakeWithGap(nMax, bStopAtBoundary);
            EXPECT_EQ(taken.bGap, m_bGap);
            EXPECT_EQ(taken.nLinesSkipped, m_nGapLines) << "the lines skipped before these bytes";
            got = taken.bytes;
            bBoundary = taken.bBoundary;
        } else {
            got = bStopAtBoundary ? m_queue.Take(nMax, bBoundary) : m_queue.Take(nMax);
        }
        m_bGap = false;
        m_nGapLines = 0;
        if (bStopAtBoundary && !m_boundaries.empty())
            nMax = std::min(nMax, m_boundaries.front() - m_nTaken);
        const auto nTake = static_cast<size_t>(std::min<qsizetype>(nMax, Held()));
        const std::string expected = m_held.substr(0, nTake);
        m_held.erase(0, nTake);
        m_nTaken += static_cast<qsizetype>(nTake);
        bool bExpected = false;
        while (!m_boundaries.empty() && m_boundaries.front() <= m_nTaken) {
            m_boundaries.pop_front();
            bExpected = true;
        }
        EXPECT_TRUE(got.toStdString() == expected)
            << "took " << got.size() << " bytes, " << expected.size() << " expected";
        if (bStopAtBoundary) {
            EXPECT_EQ(bBoundary, bExpected);
        }
    }
    void Check() const {
        EXPECT_EQ(m_queue.GetHeldBytes(), Held());
        EXPECT_EQ(m_queue.GetHeldLines(), std::count(m_held.begin(), m_held.end(), '\n'));
        EXPECT_EQ(m_queue.IsEmpty(), m_held.empty() && !m_bGap);
    }
    qsizetype Held() const { return static_cast<qsizetype>(m_held.size()); }
    // The oldest byte held starts a line.
    bool AtLineStart() const { return m_nTaken == 0 || m_nTaken % m_nLineBytes == 0; }

private:
    const bool m_bReserve;
    CIntakeQueue m_queue;
    const qsizetype m_nLineBytes;
    qsizetype m_nCapacityBytes = m_queue.GetFreeBytes();
    qsizetype m_nBound = m_nCapacityBytes;
    qint64 m_nGapLines = 0;
    bool m_bGap = false;
    std::string m_held;
    std::deque<qsizetype> m_boundaries;
    qsizetype m_nNext = 0;
    qsizetype m_nPushed = 0;
    qsizetype m_nTaken = 0;
};

struct ChunkStep {
    enum Op { Push, Take, PushSkipping, TakeWithGap, TakeToBoundary, Mark } op;
    qsizetype nBytes;
};

struct ChunkCase {
    const char* name;
    std::vector<ChunkStep> steps;
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
    *os << c.name;
}

ChunkStep PushBytes(qsizetype n) {
    return {ChunkStep::Push, n};
}
ChunkStep TakeBytes(qsizetype n) {
    return {ChunkStep::Take, n};
}

class QueueChunks : public ::testing::TestWithParam<ChunkCase> {};

// Pushed as the reader does (a Reserve before each push) and without.
TEST_P(QueueChunks, TakesGiveTheOldestBytesInOrder) {
    for (const bool bReserve : {true, false}) {
        SCOPED_TRACE(bReserve ? "with a reserve" : "without");
        QueueAndModel queue(bReserve);
        int nStep = 0;
        for (const ChunkStep& step : GetParam().steps) {
            SCOPED_TRACE(++nStep);
            if (step.op == ChunkStep::Push)
                queue.Push(step.nBytes);
            else
                queue.Take(step.nBytes, false);
            queue.Check();
        }
        EXPECT_EQ(queue.Held(), 0) << "every case ends empty";
    }
}

const ChunkCase kChunkCases[] = {
    {"WholeChunks", {PushBytes(kChunk), PushBytes(kChunk), TakeBytes(kChunk), TakeBytes(kChunk)}},
    {"SmallPushesFillAChunkExactly",
     {PushBytes(kChunk / 3), PushBytes(kChunk / 3), PushBytes(kChunk / 3), PushBytes(kChunk / 3),
      TakeBytes(kChunk), TakeBytes(kChunk)}},
    {"APushLargerThanAChunk",
     {PushBytes(2 * kChunk + 100), TakeBytes(kChunk), TakeBytes(kChunk), TakeBytes(kChunk)}},
    {"ATakeEndsInsideAChunk",
     {PushBytes(2 * kChunk), TakeBytes(100), TakeBytes(kChunk), TakeBytes(kChunk)}},
    {"PushesIntoAPartlyTakenChunk",
     {PushBytes(100), TakeBytes(40), PushBytes(kChunk), TakeBytes(30), PushBytes(5),
      TakeBytes(2 * kChunk)}},
    {"ATakeAcrossManyChunks", {PushBytes(3 * kChunk + 7), TakeBytes(3 * kChunk + 7)}},
    {"ATakeOfMoreThanIsHeld", {PushBytes(10), TakeBytes(kChunk), TakeBytes(kChunk)}},
    {"TheLastByteOfAChunk",
     {PushBytes(kChunk - 1), PushBytes(2), TakeBytes(kChunk - 1), TakeBytes(1), TakeBytes(1)}},
    {"AnEmptyTake", {PushBytes(5), TakeBytes(0), TakeBytes(5)}},
};

INSTANTIATE_TEST_SUITE_P(Queue, QueueChunks, ::testing::ValuesIn(kChunkCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Pushes, takes and boundaries of every size in a random order (the same
// order each run): the cases above cannot think of every way they meet.
TEST(QueueChunksAtRandom, AgreeWithThePlainString) {
    std::mt19937 random(20261217);
    std::uniform_int_distribution<qsizetype> size(0, 3 * kChunk);
    std::uniform_int_distribution<int> what(0, 9);
    QueueAndModel queue(true);
    for (int nStep = 0; nStep < 3000 && !::testing::Test::HasFailure(); ++nStep) {
        SCOPED_TRACE(nStep);
        const int nWhat = what(random);
        if (nWhat < 4) {
            queue.Push(std::max<qsizetype>(1, size(random)));
        } else if (nWhat == 4) {
            queue.Mark();
        } else {
            // A round chunk now and then, as the view takes them.
            const qsizetype nMax = nWhat == 5 ? kChunk : size(random);
            queue.Take(nMax, nWhat % 2 == 0);
        }
        queue.Check();
    }
    while (queue.Held() > 0 && !::testing::Test::HasFailure()) queue.Take(kChunk, true);
    queue.Check();
}

ChunkStep PushSkipping(qsizetype n) {
    return {ChunkStep::PushSkipping, n};
}
ChunkStep TakeWithGap(qsizetype n) {
    return {ChunkStep::TakeWithGap, n};
}
ChunkStep TakeToBoundary(qsizetype n) {
    return {ChunkStep::TakeToBoundary, n};
}
ChunkStep Mark() {
    return {ChunkStep::Mark, 0};
}

// ------------------------------------------------------------- skipping

struct SkipCase {
    const char* name;
    qsizetype nCapacity;
    qsizetype nLagBound;
    qsizetype nLineBytes;
    std::vector<ChunkStep> steps;
    // After each skipping push that left lines held, the oldest byte held
    // starts a line (the lines are shorter than what is held).
    bool bLineStartAfterSkip;
};

void PrintTo(const SkipCase& c, std::ostream* os) {
    *os << c.name;
}

class QueueSkipping : public ::testing::TestWithParam<SkipCase> {};

TEST_P(QueueSkipping, DropsTheOldestToALineStartAndTellsTheLinesThatWent) {
    const SkipCase& c = GetParam();
    for (const bool bReserve : {true, false}) {
        SCOPED_TRACE(bReserve ? "with a reserve" : "without");
        QueueAndModel queue(bReserve, c.nCapacity, c.nLineBytes);
        queue.SetLagBound(c.nLagBound);
        int nStep = 0;
        for (const ChunkStep& step : c.steps) {
            SCOPED_TRACE(++nStep);
            switch (step.op) {
                case ChunkStep::Push:
                    queue.Push(step.nBytes);
                    break;
                case ChunkStep::PushSkipping: {
                    const bool bSkipped = queue.Push(step.nBytes, true);
                    EXPECT_LE(queue.Held(), std::min(c.nCapacity, c.nLagBound));
                    if (bSkipped && c.bLineStartAfterSkip) {
                        EXPECT_TRUE(queue.AtLineStart());
                    }
                    break;
                }
                case ChunkStep::Take:
                    queue.Take(step.nBytes, false);
                    break;
                case ChunkStep::TakeWithGap:
                    queue.Take(step.nBytes, false, true);
                    break;
                case ChunkStep::TakeToBoundary:
                    queue.Take(step.nBytes, true, true);
                    break;
                case ChunkStep::Mark:
                    queue.Mark();
                    break;
            }
            queue.Check();
        }
        queue.Take(c.nCapacity + kChunk, false, true);
        queue.Check();
        EXPECT_EQ(queue.Held(), 0);
    }
}

constexpr qsizetype kMiB = 1024 * 1024;

const SkipCase kSkipCases[] = {
    {"UnderTheBoundNothingGoes",
     64 * 1024,
     10000,
     7,
     {PushSkipping(5000), PushSkipping(5000), TakeWithGap(10000)},
     true},
    {"PastTheBoundTheOldestGoUpToALineStart",
     64 * 1024,
     10000,
     100,
     {PushSkipping(8000), PushSkipping(8000), TakeWithGap(20000)},
     true},
    {"ADropEndingOnALineFeedGoesNoFurther",
     64 * 1024,
     1000,
     10,
     {PushSkipping(1000), PushSkipping(10), TakeWithGap(2000)},
     true},
    {"ALineLongerThanAllHeldIsCutInside",
     64 * 1024,
     10000,
     kMiB,
     {PushSkipping(8000), PushSkipping(8000), PushSkipping(8000), TakeWithGap(kChunk)},
     false},
    {"GapsAddUpUntilTaken",
     kMiB,
     3 * kChunk,
     33,
     {PushSkipping(2 * kChunk), PushSkipping(2 * kChunk), PushSkipping(5 * kChunk + 3),
      TakeWithGap(kChunk), PushSkipping(kChunk), PushSkipping(4 * kChunk), TakeWithGap(kChunk)},
     true},
    {"ATakeAfterTheGapTellsNoGap",
     kMiB,
     2 * kChunk,
     50,
     {PushSkipping(3 * kChunk), TakeWithGap(100), TakeWithGap(100), PushSkipping(10),
      TakeWithGap(kChunk)},
     true},
    {"AHeldQueueSkipsAtItsCapacity",
     4 * kChunk,
     64 * kMiB,
     80,
     {PushSkipping(3 * kChunk), PushSkipping(3 * kChunk), PushSkipping(kChunk / 2),
      TakeWithGap(kChunk)},
     true},
    {"APushLargerThanTheBound",
     kMiB,
     100,
     9,
     {PushSkipping(3 * kChunk + 5), TakeWithGap(200)},
     true},
    // A push larger than the bound is never copied whole: all held goes with
    // the push's own front, counted where it lies.
    {"APushLargerThanTheBoundAfterBytesHeld",
     kMiB,
     1000,
     10,
     {PushSkipping(503), TakeBytes(100), PushSkipping(3 * kChunk + 7), TakeWithGap(kChunk)},
     true},
    {"APushLargerThanTheBoundSkippingToALineFeed",
     kMiB,
     1000,
     10,
     {PushSkipping(200), PushSkipping(3000), TakeWithGap(kChunk)},
     true},
    {"ALineLongerThanTheBoundInOnePush",
     kMiB,
     1000,
     kMiB,
     {PushSkipping(300), PushSkipping(5000), TakeWithGap(kChunk), PushSkipping(5000),
      TakeWithGap(kChunk)},
     false},
    {"BoundariesAroundAPushLargerThanTheBound",
     kMiB,
     1000,
     40,
     {PushSkipping(300), Mark(), PushSkipping(5000), Mark(), PushSkipping(10),
      TakeToBoundary(kChunk), TakeToBoundary(kChunk)},
     true},
    {"ABoundOfNothingLeavesOnlyTheGap",
     kMiB,
     0,
     10,
     {PushSkipping(55), TakeWithGap(kChunk), PushSkipping(5), TakeWithGap(kChunk)},
     false},
    {"ASkipInsideAPartlyTakenChunk",
     kMiB,
     kChunk,
     64,
     {PushSkipping(kChunk - 10), TakeBytes(1000), PushSkipping(5000), PushSkipping(kChunk),
      TakeWithGap(kChunk)},
     true},
    {"BoundariesAmongTheSkippedBytesGo",
     kMiB,
     2 * kChunk,
     40,
     {PushSkipping(kChunk), Mark(), PushSkipping(kChunk), Mark(), PushSkipping(2 * kChunk),
      TakeToBoundary(kChunk), TakeToBoundary(kChunk)},
     true},
    {"BoundariesAfterTheSkipStay",
     kMiB,
     2 * kChunk,
     40,
     {PushSkipping(3 * kChunk), Mark(), PushSkipping(300), Mark(), PushSkipping(300),
      TakeToBoundary(3 * kChunk), TakeToBoundary(3 * kChunk), TakeToBoundary(3 * kChunk)},
     true},
    {"APlainPushNeverSkips",
     kMiB,
     1000,
     7,
     {PushBytes(5000), PushBytes(3 * kChunk), TakeWithGap(kChunk), PushBytes(2000),
      TakeWithGap(4 * kChunk)},
     true},
};

INSTANTIATE_TEST_SUITE_P(Queue, QueueSkipping, ::testing::ValuesIn(kSkipCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Skipping pushes among plain ones, takes with and without gaps and
// boundaries, of every size, with a bound that changes as a view pauses and
// goes on.
TEST(QueueSkippingAtRandom, AgreesWithThePlainString) {
    std::mt19937 random(20261218);
    std::uniform_int_distribution<qsizetype> size(0, 3 * kChunk);
    std::uniform_int_distribution<int> what(0, 11);
    for (const qsizetype nLineBytes : {qsizetype(1), qsizetype(5), qsizetype(300), 5 * kChunk}) {
        SCOPED_TRACE(nLineBytes);
        QueueAndModel queue(true, 8 * kChunk, nLineBytes);
        queue.SetLagBound(2 * kChunk);
        for (int nStep = 0; nStep < 2000 && !::testing::Test::HasFailure(); ++nStep) {
            SCOPED_TRACE(nStep);
            const int nWhat = what(random);
            if (nWhat < 2) {
                queue.Push(std::max<qsizetype>(1, size(random)));
            } else if (nWhat < 5) {
                queue.Push(std::max<qsizetype>(1, size(random)), true);
            } else if (nWhat == 5) {
                queue.Mark();
            } else if (nWhat == 6) {
                queue.SetLagBound(size(random) * 3);
            } else {
                queue.Take(nWhat == 7 ? kChunk : size(random), nWhat % 2 == 0, nWhat != 11);
            }
            queue.Check();
        }
    }
}

// ------------------------------------------------------------- line feeds

// The lines held are counted many bytes at a time: a line feed on either
// side of a word's edge, a long run of nothing else, bytes one bit away
// from a line feed, and pushes that start anywhere in a word are all counted
// exactly, also for the part a take leaves behind.
struct LineFeedCase {
    const char* name;
    std::vector<std::string> pushes;
};

void PrintTo(const LineFeedCase& c, std::ostream* os) {
    *os << c.name;
}

std::string WithLineFeedsAt(qsizetype nLen, std::initializer_list<qsizetype> at) {
    std::string bytes(static_cast<size_t>(nLen), 'x');
    for (const qsizetype n : at) bytes[static_cast<size_t>(n)] = '\n';
    return bytes;
}

class QueueLineFeeds : public ::testing::TestWithParam<LineFeedCase> {};

TEST_P(QueueLineFeeds, HeldLinesAreTheLineFeedsHeld) {
    CIntakeQueue queue;
    std::string held;
    for (const std::string& push : GetParam().pushes) {
        queue.Push(push.data(), static_cast<qsizetype>(push.size()));
        held += push;
    }
    EXPECT_EQ(queue.GetHeldLines(), std::count(held.begin(), held.end(), '\n'));
    // Takes that end inside a chunk count again the part they take.
    for (const qsizetype nTake : {qsizetype(1), qsizetype(17), qsizetype(4093)}) {
        const QByteArray taken = queue.Take(nTake);
        held.erase(0, static_cast<size_t>(taken.size()));
        EXPECT_EQ(queue.GetHeldLines(), std::count(held.begin(), held.end(), '\n'))
            << "after a take of " << nTake;
    }
}

const LineFeedCase kLineFeedCases[] = {
    {"None", {std::string(10000, 'x')}},
    {"NothingElseForLongerThanACountHolds", {std::string(3 * kChunk + 5, '\n')}},
    {"OnBothSidesOfWordEdges", {WithLineFeedsAt(100, {0, 7, 8, 15, 16, 17, 31, 32, 63, 64, 99})}},
    {"BytesOneBitAway",
     {std::string("\x0b\x08\x0e\x02\x1a\x2a\x4a\x8a\x8b\xff\x00\x09\n", 13) +
      std::string(40, '\x8a') + "\n"}},
    {"PushesStartingAnywhereInAWord",
     {"\n", "ab\n", WithLineFeedsAt(21, {0, 20}), WithLineFeedsAt(4099, {1, 2, 4098}),
      std::string(15, '\n'), "x"}},
    {"ShorterThanAWord", {"a\nb", "\n", ""}},
};

INSTANTIATE_TEST_SUITE_P(Queue, QueueLineFeeds, ::testing::ValuesIn(kLineFeedCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tellarc
