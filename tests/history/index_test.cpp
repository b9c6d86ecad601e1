// The line index without a file: bytes fed in pieces of many sizes must give
// the same lines as a plain split of the whole, wherever a piece ends (inside
// a CR LF, at a block or segment of the index, inside a long line); an index
// that starts at an offset, two halves joined, readers while lines are added,
// and what it costs per line.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LineIndex.h"

namespace {

using tellarc::history::CLineIndex;

// A line as a plain split finds it: [start, end of text), end with break.
struct Line {
    qint64 nStart;
    qint64 nTextEnd;
    qint64 nEnd;
};

std::vector<Line> NaiveSplit(const std::string& bytes, qint64 nFirst = 0) {
    std::vector<Line> lines;
    qint64 nStart = 0;
    for (qint64 i = 0; i < static_cast<qint64>(bytes.size()); ++i) {
        if (bytes[i] != '\n') continue;
        const qint64 nText = i > nStart && bytes[i - 1] == '\r' ? i - 1 : i;
        lines.push_back(Line{nFirst + nStart, nFirst + nText, nFirst + i + 1});
        nStart = i + 1;
    }
    if (nStart < static_cast<qint64>(bytes.size())) {
        const auto nSize = nFirst + static_cast<qint64>(bytes.size());
        lines.push_back(Line{nFirst + nStart, nSize, nSize});
    }
    return lines;
}

// Every line, and the line of offsets at and around each line's edges.
void ExpectMatches(const CLineIndex& index, const std::string& bytes, qint64 nFirst = 0) {
    const std::vector<Line> lines = NaiveSplit(bytes, nFirst);
    const auto nCount = static_cast<qint64>(lines.size());
    ASSERT_EQ(index.GetLineCount(), nCount);
    ASSERT_EQ(index.GetIndexedBytes(), nFirst + static_cast<qint64>(bytes.size()));
    EXPECT_EQ(index.GetLineStart(nCount), index.GetIndexedBytes());
    for (qint64 n = 0; n < nCount; ++n) {
        const Line& line = lines[static_cast<size_t>(n)];
        ASSERT_EQ(index.GetLineStart(n), line.nStart) << "line " << n;
        ASSERT_EQ(index.GetLineEnd(n), line.nTextEnd) << "line " << n;
        ASSERT_EQ(index.FindLine(line.nStart), n) << "start of line " << n;
        ASSERT_EQ(index.FindLine(line.nEnd - 1), n) << "last byte of line " << n;
        if (line.nEnd - line.nStart > 2) {
            ASSERT_EQ(index.FindLine(line.nStart + (line.nEnd - line.nStart) / 2), n);
        }
    }
    EXPECT_EQ(index.FindLine(index.GetIndexedBytes()), nCount > 0 ? nCount - 1 : 0);
}

void Feed(CLineIndex& index, const std::string& bytes, size_t nPiece) {
    for (size_t i = 0; i < bytes.size(); i += nPiece)
        index.Append(bytes.data() + i, static_cast<qint64>(std::min(nPiece, bytes.size() - i)));
}

std::string ShortLines(int nLines, const char* pszBreak = "\n") {
    std::string s;
    for (int n = 0; n < nLines; ++n) s += "line " + std::to_string(n) + pszBreak;
    return s;
}

struct SplitCase {
    const char* pszName;
    std::string bytes;
};

std::vector<SplitCase> SplitCases() {
    std::string mixed;
    // Lines of every length around the index's limits for a small delta.
    for (const int nLen : {0, 1, 2, 100, 32765, 32766, 32767, 32768, 65535, 65536, 70000})
        mixed += std::string(static_cast<size_t>(nLen), 'x') + "\n";
    std::string segments = ShortLines(70000);  // more than one segment of the index
    segments.insert(300000, std::string(40000, 'L'));
    return {
        {"Empty", ""},
        {"OneLineWithoutBreak", "just text"},
        {"OneLineWithBreak", "just text\n"},
        {"OnlyBreaks", "\n\n\n"},
        {"EmptyLinesBetween", "a\n\n\nb\n"},
        {"LastLineWithoutBreak", "first\nsecond\nthird"},
        {"CrLf", "one\r\ntwo\r\n\r\nthree\r\n"},
        {"CrLfAndLf", "one\r\ntwo\nthree\r\nfour"},
        {"LoneCrIsText", "a\rb\nc\r"},
        {"CrCrLf", "a\r\r\n"},
        {"CrLfOnly", "\r\n"},
        {"LongLinesAroundDeltaLimit", mixed},
        {"TwoMiBLine", "before\n" + std::string(2 << 20, 'y') + "\r\nafter\n"},
        {"ManyShortLinesAcrossSegments", segments},
        {"ManyCrLfLines", ShortLines(3000, "\r\n")},
    };
}

class IndexSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(IndexSplits, FindTheLinesOfAPlainSplitWhereverPiecesEnd) {
    const std::string& bytes = GetParam().bytes;
    for (const size_t nPiece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(63), size_t(64),
                                size_t(65), size_t(4096), size_t(1 << 20), bytes.size() + 1}) {
        // Byte-sized pieces of megabytes would take long and find nothing more.
        if (nPiece < 64 && bytes.size() > 200000) continue;
        SCOPED_TRACE("pieces of " + std::to_string(nPiece));
        CLineIndex index;
        Feed(index, bytes, nPiece);
        ExpectMatches(index, bytes);
    }
}

TEST_P(IndexSplits, StartAtTheFirstOffsetOfALogWhoseFrontIsGone) {
    CLineIndex index;
    index.Append("stale\n", 6);
    index.Clear(1'000'000'007);
    Feed(index, GetParam().bytes, 4096);
    ExpectMatches(index, GetParam().bytes, 1'000'000'007);
}

INSTANTIATE_TEST_SUITE_P(Inputs, IndexSplits, ::testing::ValuesIn(SplitCases()),
                         [](const auto& row) { return std::string(row.param.pszName); });

// Two halves indexed apart and joined give the index of the whole; the cut
// is at a line start, as the log's builder makes it.
struct JoinCase {
    const char* pszName;
    std::string first;
    std::string second;
};

class IndexJoins : public ::testing::TestWithParam<JoinCase> {};

TEST_P(IndexJoins, GiveTheIndexOfTheWhole) {
    const JoinCase& c = GetParam();
    CLineIndex whole;
    Feed(whole, c.first, 1000);
    CLineIndex second;
    second.Clear(static_cast<qint64>(c.first.size()));
    Feed(second, c.second, 1000);
    whole.AppendIndex(second);
    ExpectMatches(whole, c.first + c.second);
    EXPECT_EQ(second.GetLineCount(), 0);
    // Bytes added afterwards go on from the joined end.
    whole.Append("more\n", 5);
    ExpectMatches(whole, c.first + c.second + "more\n");
}

INSTANTIATE_TEST_SUITE_P(
    Halves, IndexJoins,
    ::testing::Values(JoinCase{"ShortLines", ShortLines(100000), ShortLines(90000)},
                      JoinCase{"SecondEndsInOpenLine", ShortLines(10), "x\r\ny"},
                      JoinCase{"SecondEndsInCr", "a\n", "b\r"},
                      JoinCase{"LongLinesInBoth", std::string(40000, 'a') + "\n",
                               "b\n" + std::string(50000, 'c') + "\r\nd\n"},
                      JoinCase{"EmptySecond", ShortLines(5), ""},
                      JoinCase{"EmptyFirst", "", ShortLines(5)}),
    [](const auto& row) { return std::string(row.param.pszName); });

TEST(IndexGrowth, AnOpenLastLineGrowsUntilItsBreakComes) {
    CLineIndex index;
    index.Append("abc", 3);
    EXPECT_EQ(index.GetLineCount(), 1);
    EXPECT_EQ(index.GetLineEnd(0), 3);
    index.Append("def\r", 4);
    EXPECT_EQ(index.GetLineCount(), 1);
    EXPECT_EQ(index.GetLineEnd(0), 7);  // a CR with nothing after it yet is text
    index.Append("\n", 1);
    EXPECT_EQ(index.GetLineCount(), 1);
    EXPECT_EQ(index.GetLineEnd(0), 6);  // now it ends a CR LF
    EXPECT_EQ(index.GetLineStart(1), 8);
}

TEST(IndexGrowth, ClearForgetsEveryLine) {
    CLineIndex index;
    Feed(index, ShortLines(100000), 65536);
    index.Clear();
    EXPECT_EQ(index.GetLineCount(), 0);
    EXPECT_EQ(index.GetIndexedBytes(), 0);
    EXPECT_EQ(index.FindLine(50), 0);
    Feed(index, "a\nb\n", 1);
    ExpectMatches(index, "a\nb\n");
}

TEST(IndexMemory, TakesAboutTwoBytesForAHundredByteLine) {
    CLineIndex index;
    std::string line(99, 'z');
    line += '\n';
    std::string block;
    for (int n = 0; n < 10000; ++n) block += line;
    for (int n = 0; n < 100; ++n) index.Append(block.data(), static_cast<qint64>(block.size()));
    ASSERT_EQ(index.GetLineCount(), 1'000'000);
    EXPECT_LE(index.GetMemoryBytes(), 2'500'000);
    EXPECT_GE(index.GetMemoryBytes(), 2'000'000);  // it does count its deltas
}

// Readers while lines are added see only whole, published lines, each where
// the plain split puts it (run under the thread sanitizer, a data race too).
TEST(IndexThreads, ReadersSeeConsistentLinesWhileTheyAreAdded) {
    std::string bytes;
    for (int n = 0; n < 200000; ++n)
        bytes += std::string(static_cast<size_t>(n % 1000 == 7 ? 40000 : n % 150), 'q') +
                 (n % 3 == 0 ? "\r\n" : "\n");
    const std::vector<Line> lines = NaiveSplit(bytes);
    CLineIndex index;
    std::atomic<bool> bDone{false};
    std::atomic<int> nWrong{0};
    std::thread reader([&] {
        while (!bDone.load()) {
            const qint64 nCount = index.GetLineCount();
            for (qint64 n = std::max<qint64>(0, nCount - 300); n + 1 < nCount; ++n) {
                const Line& line = lines[static_cast<size_t>(n)];
                if (index.GetLineStart(n) != line.nStart || index.GetLineEnd(n) != line.nTextEnd ||
                    index.FindLine(line.nStart) != n)
                    ++nWrong;
            }
        }
    });
    Feed(index, bytes, 8191);
    bDone = true;
    reader.join();
    EXPECT_EQ(nWrong.load(), 0);
    ExpectMatches(index, bytes);
}

}  // namespace
