// Position arithmetic of one ring, checked against the section itself: the
// positions are put straight into header A, the bytes are checked where they
// lie in ring A. Ring A is tiny so that every edge is a few bytes away; the
// whole section is exactly one page, so a copy past its end faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ShareMem.h"
#include "channel_support.h"

namespace chantest {
namespace {

constexpr int kRing = 16;
constexpr int kOtherRing = 4096 - kRingAOffset - kRing;
constexpr int kWriterId = 0x1111;
constexpr int kReaderId = 0x2222;

// The creator writes ring A, the second attacher reads it. Header B lies in
// ring B with these sizes, so reading ring A never touches it.
class Ring : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(PageSize(), 4096) << "sizes below assume 4 KiB pages";
        m_pWriter = std::make_unique<CShareMemStream>(m_name.c_str(), kWriterId, kRing, kOtherRing);
        ASSERT_TRUE(m_pWriter->IsValid());
        ASSERT_TRUE(m_pWriter->HoldsHeaderA());
        AttachReader();
        m_pRaw = std::make_unique<RawSection>(m_name);
        ASSERT_TRUE(m_pRaw->ok());
        ASSERT_EQ(m_pRaw->size(), 4096u);
    }

    void AttachReader() {
        m_pReader = std::make_unique<CShareMemStream>(m_name.c_str(), kReaderId, kRing, kOtherRing);
        ASSERT_TRUE(m_pReader->IsValid());
        ASSERT_FALSE(m_pReader->HoldsHeaderA());
    }

    unsigned char* RingA() { return m_pRaw->bytes() + kRingAOffset; }
    std::string RingBytes() { return std::string(reinterpret_cast<char*>(RingA()), kRing); }
    static char Pattern(int i) { return static_cast<char>('a' + i); }

    // Ring A holds 'a'..'p' at offsets 0..15, so every byte tells where it came from.
    void Preset(int nWrite, int nRead) {
        for (int i = 0; i < kRing; ++i) RingA()[i] = static_cast<unsigned char>(Pattern(i));
        StoreField(m_pRaw->A().nWritePos, nWrite);
        StoreField(m_pRaw->A().nReadPos, nRead);
    }

    int WritePos() { return LoadField(m_pRaw->A().nWritePos); }
    int ReadPos() { return LoadField(m_pRaw->A().nReadPos); }

    // The unread bytes the preset leaves, starting at ring offset nFrom.
    static std::string PresetBytes(int nFrom, int nCount) {
        std::string s;
        for (int i = 0; i < nCount; ++i) s += Pattern((nFrom + i) % kRing);
        return s;
    }

    std::string DrainReader() {
        const int n = m_pReader->GetReadCount();
        std::vector<char> buf(static_cast<std::size_t>(n));
        if (n > 0) {
            EXPECT_EQ(m_pReader->Read(buf.data(), n), TRUE);
        }
        return std::string(buf.begin(), buf.end());
    }

    ChannelName m_name;
    std::unique_ptr<CShareMemStream> m_pWriter;
    std::unique_ptr<CShareMemStream> m_pReader;
    std::unique_ptr<RawSection> m_pRaw;
};

// ------------------------------------------------------------------ writes

struct WriteCase {
    const char* name;
    int nWrite, nRead;  // positions before
    int nLen;           // bytes offered
    int nUsed;          // unread before
    bool bAccepted;
    int nWriteAfter;
    int nLandsAt;  // ring offset of the first byte written
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

const WriteCase kWrites[] = {
    {"ExactFitIntoEmptyRing", 0, 0, 15, 0, true, 15, 0},
    {"OneByteOverFreeSpaceOfEmptyRing", 0, 0, 16, 0, false, 0, 0},
    {"ExactFitAcrossWrap", 5, 3, 13, 2, true, 2, 5},
    {"OneByteOverFreeSpaceAcrossWrap", 5, 3, 14, 2, false, 5, 0},
    {"FullRingRefusesOneByte", 15, 0, 1, 15, false, 15, 0},
    {"ZeroLengthChangesNothing", 5, 3, 0, 2, true, 5, 0},
    {"EndingAtRingEndLeavesWritePosAtSize", 10, 2, 6, 8, true, 16, 10},
    {"WritePosAtSizeContinuesAtZero", 16, 4, 3, 12, true, 3, 0},
    {"WritePosAtSizeOneByteOver", 16, 4, 4, 12, false, 16, 0},
    {"SplitsAcrossWrap", 14, 5, 6, 9, true, 4, 14},
    {"ReadPosAtSizeCountsAsEmpty", 0, 16, 15, 0, true, 15, 0},
};

class RingWrite : public Ring, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(RingWrite, PlacesBytesAndMovesOnlyWritePos) {
    const WriteCase& c = GetParam();
    Preset(c.nWrite, c.nRead);
    const std::string strBefore = RingBytes();
    const HeaderImage headerB = m_pRaw->ImageB();
    std::string strData;
    for (int i = 0; i < c.nLen; ++i) strData += static_cast<char>('A' + i);

    EXPECT_EQ(m_pWriter->GetWriteSpace(), kRing - 1 - c.nUsed);
    EXPECT_EQ(m_pWriter->Write(strData.data(), c.nLen), c.bAccepted ? TRUE : FALSE);

    EXPECT_EQ(WritePos(), c.nWriteAfter);
    EXPECT_EQ(ReadPos(), c.nRead);
    EXPECT_EQ(m_pRaw->ImageB(), headerB);
    std::string strExpected = strBefore;
    if (c.bAccepted)
        for (int i = 0; i < c.nLen; ++i) strExpected[(c.nLandsAt + i) % kRing] = strData[i];
    EXPECT_EQ(RingBytes(), strExpected);

    // The reader then gets what was unread, followed by what was accepted.
    const int nFrom = c.nRead == kRing ? 0 : c.nRead;
    EXPECT_EQ(DrainReader(), PresetBytes(nFrom, c.nUsed) + (c.bAccepted ? strData : ""));
}

INSTANTIATE_TEST_SUITE_P(Edges, RingWrite, ::testing::ValuesIn(kWrites), RowName());

// ------------------------------------------------------------------ reads

struct ReadCase {
    const char* name;
    int nWrite, nRead;  // positions before
    int nLen;           // bytes asked for; the buffer is exactly this long
    int nUsed;          // unread before
    bool bAccepted;
    int nCopied;
    int nReadAfter;
    int nTakesFrom;  // ring offset of the first byte copied
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

const ReadCase kReads[] = {
    {"ReadsEverythingUpToWriter", 15, 0, 15, 15, true, 15, 15, 0},
    {"PartialReadCopiesOnlyWhatIsAsked", 10, 2, 3, 8, true, 3, 5, 2},
    // All or nothing: fewer unread than asked for leaves them in the ring.
    {"AskingMoreThanUnreadCopiesNothing", 10, 2, 12, 8, false, 0, 2, 2},
    {"AskingOneMoreThanUnreadCopiesNothing", 10, 2, 9, 8, false, 0, 2, 2},
    {"AskingMoreThanUnreadAcrossWrapCopiesNothing", 4, 12, 9, 8, false, 0, 12, 12},
    {"ZeroLengthWhileBytesUnreadChangesNothing", 10, 2, 0, 8, true, 0, 2, 0},
    {"EmptyRingFails", 7, 7, 4, 0, false, 0, 7, 0},
    {"WritePosAtSizeIsContiguousToEnd", 16, 5, 11, 11, true, 11, 16, 5},
    {"WritePosAtSizePartialRead", 16, 5, 4, 11, true, 4, 9, 5},
    {"ReadPosAtSizeContinuesAtZero", 3, 16, 3, 3, true, 3, 3, 0},
    {"BothAtSizeIsEmpty", 16, 16, 4, 0, false, 0, 16, 0},
    {"AcrossWrapCopiesTailThenHead", 4, 12, 8, 8, true, 8, 4, 12},
    {"AcrossWrapStoppingInHead", 4, 12, 6, 8, true, 6, 2, 12},
    {"EndingAtRingEndLeavesReadPosAtSize", 4, 12, 4, 8, true, 4, 16, 12},
};

class RingRead : public Ring, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RingRead, CopiesBytesAndMovesOnlyReadPos) {
    const ReadCase& c = GetParam();
    Preset(c.nWrite, c.nRead);
    const std::string strBefore = RingBytes();

    EXPECT_EQ(m_pReader->GetReadCount(), c.nUsed);
    // Exactly the length asked for, so a copy past it is caught.
    std::unique_ptr<char[]> buf(new char[static_cast<std::size_t>(c.nLen)]);
    std::fill_n(buf.get(), c.nLen, '#');
    EXPECT_EQ(m_pReader->Read(buf.get(), c.nLen), c.bAccepted ? TRUE : FALSE);

    const std::string strGot(buf.get(), static_cast<std::size_t>(c.nLen));
    EXPECT_EQ(strGot, PresetBytes(c.nTakesFrom, c.nCopied) +
                          std::string(static_cast<std::size_t>(c.nLen - c.nCopied), '#'));
    EXPECT_EQ(ReadPos(), c.nReadAfter);
    EXPECT_EQ(WritePos(), c.nWrite);
    EXPECT_EQ(RingBytes(), strBefore);
    EXPECT_EQ(m_pReader->GetReadCount(), c.nUsed - c.nCopied);
}

INSTANTIATE_TEST_SUITE_P(Edges, RingRead, ::testing::ValuesIn(kReads), RowName());

// ------------------------------------------------------------------ rewinds

// A writer that moves its position back after the reader has taken its count
// (a bug, or a hostile producer): the reader must hand on only the bytes the
// copy really took, never what the count had promised.
struct RewindCase {
    const char* name;
    int nWrite, nRead;  // positions when the reader takes its count
    int nRewoundTo;     // the write position when it reads
    int nCopied;        // what it may copy, from nRead on
};

void PrintTo(const RewindCase& c, std::ostream* os) {
    *os << c.name;
}

const RewindCase kRewinds[] = {
    {"PartWayBack", 12, 2, 6, 4},
    {"BackToReadPosLeavesNothing", 12, 2, 2, 0},
    {"AcrossWrapBackIntoTail", 4, 12, 14, 2},
    {"AcrossWrapBackIntoHead", 4, 12, 1, 5},
    {"AcrossWrapBackToRingEnd", 4, 12, 16, 4},
    {"BackToAnInvalidPositionLeavesNothing", 12, 2, -3, 0},
    // Behind the read position the ring reads as nearly full: still no more
    // than the reader asked for, and every byte from its place in the ring.
    {"BehindReadPosStillNoMoreThanAsked", 9, 5, 3, 4},
};

class RingRewind : public Ring, public ::testing::WithParamInterface<RewindCase> {
protected:
    // Positions as the row gives them, the count the reader takes, then the
    // writer's step back. Returns that count.
    int CountThenRewind() {
        const RewindCase& c = GetParam();
        Preset(c.nWrite, c.nRead);
        const int nCount = m_pReader->GetReadCount();
        EXPECT_EQ(nCount, Used(c.nWrite, c.nRead));
        StoreField(m_pRaw->A().nWritePos, c.nRewoundTo);
        return nCount;
    }

    // The buffer holds the copied bytes and nothing else was touched; once
    // the writer's position is put back, the reader goes on with exactly the
    // bytes it has not had, so none is lost or handed on twice.
    void ExpectOnlyCopiedBytesTaken(const char* pBuf, int nLen) {
        const RewindCase& c = GetParam();
        EXPECT_EQ(std::string(pBuf, static_cast<std::size_t>(nLen)),
                  PresetBytes(c.nRead % kRing, c.nCopied) +
                      std::string(static_cast<std::size_t>(nLen - c.nCopied), '#'));
        const int nReadAfter = (c.nRead + c.nCopied - 1) % kRing + 1;
        EXPECT_EQ(ReadPos() % kRing, nReadAfter % kRing);
        EXPECT_EQ(WritePos(), c.nRewoundTo) << "the reader moved the writer's position";
        StoreField(m_pRaw->A().nWritePos, c.nWrite);
        EXPECT_EQ(DrainReader(), PresetBytes(nReadAfter % kRing, Used(c.nWrite, nReadAfter)));
    }

    static int Used(int nWrite, int nRead) { return ((nWrite - nRead) % kRing + kRing) % kRing; }
};

TEST_P(RingRewind, ReadUpToReportsOnlyWhatItCopied) {
    const int nCount = CountThenRewind();
    std::unique_ptr<char[]> buf(new char[static_cast<std::size_t>(nCount)]);
    std::fill_n(buf.get(), nCount, '#');
    EXPECT_EQ(m_pReader->ReadUpTo(buf.get(), nCount), GetParam().nCopied);
    ExpectOnlyCopiedBytesTaken(buf.get(), nCount);
}

// Read cannot say how much it copied, so it copies the count it was given
// or nothing: after a step back the bytes stay in the ring, and TRUE never
// stands over a buffer only partly filled.
TEST_P(RingRewind, ReadCopiesTheWholeCountOrNothing) {
    const int nCount = CountThenRewind();
    std::unique_ptr<char[]> buf(new char[static_cast<std::size_t>(nCount)]);
    std::fill_n(buf.get(), nCount, '#');
    const bool bWhole = GetParam().nCopied == nCount;
    EXPECT_EQ(m_pReader->Read(buf.get(), nCount), bWhole ? TRUE : FALSE);
    if (bWhole) {
        ExpectOnlyCopiedBytesTaken(buf.get(), nCount);
        return;
    }
    const RewindCase& c = GetParam();
    EXPECT_EQ(std::string(buf.get(), static_cast<std::size_t>(nCount)),
              std::string(static_cast<std::size_t>(nCount), '#'));
    EXPECT_EQ(ReadPos(), c.nRead);
    EXPECT_EQ(WritePos(), c.nRewoundTo) << "the reader moved the writer's position";
    StoreField(m_pRaw->A().nWritePos, c.nWrite);
    EXPECT_EQ(DrainReader(), PresetBytes(c.nRead % kRing, Used(c.nWrite, c.nRead)));
}

INSTANTIATE_TEST_SUITE_P(WriterStepsBack, RingRewind, ::testing::ValuesIn(kRewinds), RowName());

// ------------------------------------------------------------------ single bytes

// 0xFF reads back as -1, the same as "nothing unread": the byte is consumed
// all the same, which is why callers that carry binary data use Read.
TEST_F(Ring, GetByteWidensAsSignedAndConsumes0xFF) {
    for (int c : {0xFF, 0x80, 0x7F, 0x00})
        ASSERT_EQ(m_pWriter->PutByte(static_cast<char>(c)), TRUE);
    EXPECT_EQ(m_pReader->GetReadCount(), 4);
    EXPECT_EQ(m_pReader->GetByte(), -1);
    EXPECT_EQ(m_pReader->GetReadCount(), 3);
    EXPECT_EQ(m_pReader->GetByte(), -128);
    EXPECT_EQ(m_pReader->GetByte(), 0x7F);
    EXPECT_EQ(m_pReader->GetByte(), 0);
    EXPECT_EQ(m_pReader->GetByte(), -1);
    EXPECT_EQ(ReadPos(), 4);
}

TEST_F(Ring, SingleByteOperationsFollowTheCounts) {
    EXPECT_EQ(m_pWriter->HasWriteSpace(), TRUE);
    EXPECT_EQ(m_pReader->IsDataAvailable(), FALSE);
    for (int i = 0; i < kRing - 1; ++i) ASSERT_EQ(m_pWriter->PutByte(Pattern(i)), TRUE) << i;
    EXPECT_EQ(m_pReader->IsDataAvailable(), TRUE);
    EXPECT_EQ(m_pWriter->HasWriteSpace(), FALSE);
    EXPECT_EQ(m_pWriter->PutByte('!'), FALSE);
    EXPECT_EQ(WritePos(), kRing - 1);
    EXPECT_EQ(m_pReader->GetByte(), 'a');
    EXPECT_EQ(m_pWriter->HasWriteSpace(), TRUE);
    EXPECT_EQ(m_pWriter->PutByte('!'), TRUE);
    EXPECT_EQ(WritePos(), kRing);
    EXPECT_EQ(DrainReader(), PresetBytes(1, kRing - 2) + "!");
    EXPECT_EQ(m_pReader->IsDataAvailable(), FALSE);
}

// Nobody would ever read the bytes, so they are refused and nothing moves,
// even though the ring itself has room.
TEST_F(Ring, WriteWithNoReaderFailsAndChangesNothing) {
    m_pReader.reset();
    ASSERT_EQ(LoadField(m_pRaw->B().nOwner), 0);
    const auto before = m_pRaw->Snapshot();
    EXPECT_EQ(m_pWriter->GetWriteSpace(), kRing - 1);
    EXPECT_EQ(m_pWriter->Write("abc", 3), FALSE);
    EXPECT_EQ(m_pWriter->Write("", 0), FALSE);
    EXPECT_EQ(m_pWriter->PutByte('x'), FALSE);
    EXPECT_EQ(m_pRaw->Snapshot(), before);

    AttachReader();
    EXPECT_EQ(m_pWriter->Write("abc", 3), TRUE);
    EXPECT_EQ(DrainReader(), "abc");
}

}  // namespace
}  // namespace chantest
