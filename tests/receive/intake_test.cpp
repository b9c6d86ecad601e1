// The intake queue's chunks: however pushes and takes fall on them, every
// take gives the oldest bytes in order, and the held bytes, lines and
// boundaries stay right. A plain string beside the queue says what it
// should hold.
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
    explicit QueueAndModel(bool bReserve) : m_bReserve(bReserve) {}

    // Bytes that tell their place in the stream, with a line feed every
    // seventh byte, so that a byte out of place or a line miscounted shows.
    void Push(qsizetype nLen) {
        std::string bytes;
        for (qsizetype i = 0; i < nLen; ++i, ++m_nNext)
            bytes += m_nNext % 7 == 6 ? '\n' : static_cast<char>('a' + m_nNext % 26);
        if (m_bReserve) m_queue.Reserve(nLen);
        m_queue.Push(bytes.data(), nLen);
        m_held += bytes;
        m_nPushed += nLen;
    }
    void Mark() {
        m_queue.MarkBoundary();
        if (m_nPushed == 0 && m_nTaken == 0) return;
        if (m_boundaries.empty() || m_boundaries.back() != m_nPushed)
            m_boundaries.push_back(m_nPushed);
    }
    void Take(qsizetype nMax, bool bStopAtBoundary) {
        bool bBoundary = false;
        const QByteArray got = bStopAtBoundary ? m_queue.Take(nMax, bBoundary) : m_queue.Take(nMax);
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
        EXPECT_EQ(m_queue.IsEmpty(), m_held.empty());
    }
    qsizetype Held() const { return static_cast<qsizetype>(m_held.size()); }

private:
    const bool m_bReserve;
    CIntakeQueue m_queue;
    std::string m_held;
    std::deque<qsizetype> m_boundaries;
    qsizetype m_nNext = 0;
    qsizetype m_nPushed = 0;
    qsizetype m_nTaken = 0;
};

struct ChunkStep {
    enum Op { Push, Take } op;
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

}  // namespace
}  // namespace tellarc
