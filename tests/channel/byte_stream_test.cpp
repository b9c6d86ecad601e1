// The single-byte operations of the stream interface are built on the four
// virtual ones, so any stream gets them right by providing those. A scripted
// stream stands in for the four and records what the base asks of them.
#include <gtest/gtest.h>

#include <string>

#include "ShareMem.h"
#include "channel_support.h"

namespace chantest {
namespace {

// Each answer is set by the test beforehand and stays put: neither call changes nReadCount or
// nWriteSpace, so both still hold their scripted values after a byte has passed.
class ScriptedStream : public CByteStream {
public:
    ScriptedStream() : CByteStream(16, 16) {}

    BOOL Write(const void* pBuf, int nLen) override {
        // The bytes are recorded before the scripted result is returned, so a refused write still
        // shows that it was attempted.
        strWritten.append(static_cast<const char*>(pBuf), static_cast<std::size_t>(nLen));
        ++nWrites;
        return bWriteResult;
    }
    BOOL Read(void* pBuf, int nLen) override {
        ++nReads;
        // The byte is handed over even when bReadResult reports failure, so a caller that ignored
        // the result would return 'A' (65) instead of -1.
        if (nLen > 0) *static_cast<char*>(pBuf) = cNext;
        return bReadResult;
    }
    int GetWriteSpace() override { return nWriteSpace; }
    int GetReadCount() override { return nReadCount; }

    int nWriteSpace = 0, nReadCount = 0;
    BOOL bWriteResult = TRUE, bReadResult = TRUE;
    char cNext = 0;
    int nWrites = 0, nReads = 0;
    std::string strWritten;
};

struct GetByteCase {
    const char* name;
    int nReadCount;
    BOOL bReadResult;
    int nByte;
    int nExpected;
    // Tells a byte from nothing where the value cannot: 0xFF read as a signed char is -1, the same
    // answer as an empty stream gives.
    bool bReads;
};

void PrintTo(const GetByteCase& c, std::ostream* os) {
    *os << c.name;
}

// In the rows that expect no read, 'A' would surface as 65 if one took place. The result 2 is
// nonzero yet not TRUE, and must count as failure.
const GetByteCase kGetByte[] = {
    {"NothingUnreadDoesNotRead", 0, TRUE, 'A', -1, false},
    {"NegativeCountDoesNotRead", -3, TRUE, 'A', -1, false},
    {"ReadsOneByte", 1, TRUE, 'A', 'A', true},
    {"HighBitGivesNegative", 1, TRUE, 0x80, -128, true},
    {"Byte0xFFLooksLikeNothing", 1, TRUE, 0xFF, -1, true},
    {"ReadResultOtherThanTrueGivesNothing", 1, 2, 'A', -1, true},
    {"FailedReadGivesNothing", 5, FALSE, 'A', -1, true},
};

class GetByte : public ::testing::TestWithParam<GetByteCase> {};

TEST_P(GetByte, GoesThroughTheCountAndRead) {
    const GetByteCase& c = GetParam();
    ScriptedStream s;
    s.nReadCount = c.nReadCount;
    s.bReadResult = c.bReadResult;
    s.cNext = static_cast<char>(c.nByte);
    // ScriptedStream overrides none of the single-byte calls, so these run the base's code, which
    // comes back to the script through the virtual functions.
    CByteStream& stream = s;
    EXPECT_EQ(stream.GetByte(), c.nExpected);
    EXPECT_EQ(s.nReads, c.bReads ? 1 : 0);
    EXPECT_EQ(stream.IsDataAvailable(), c.nReadCount > 0 ? TRUE : FALSE);
}

INSTANTIATE_TEST_SUITE_P(Base, GetByte, ::testing::ValuesIn(kGetByte), RowName());

struct PutByteCase {
    const char* name;
    int nWriteSpace;
    BOOL bWriteResult;
    BOOL bExpected;
    bool bWrites;
};

void PrintTo(const PutByteCase& c, std::ostream* os) {
    *os << c.name;
}

// Space of zero or less must stop the byte before Write; with space, Write's own result decides
// what PutByte returns.
const PutByteCase kPutByte[] = {
    {"NoSpaceDoesNotWrite", 0, TRUE, FALSE, false},
    {"NegativeSpaceDoesNotWrite", -1, TRUE, FALSE, false},
    {"OneByteOfSpaceWrites", 1, TRUE, TRUE, true},
    {"RefusedWriteIsReported", 5, FALSE, FALSE, true},
};

class PutByte : public ::testing::TestWithParam<PutByteCase> {};

TEST_P(PutByte, GoesThroughTheSpaceAndWrite) {
    const PutByteCase& c = GetParam();
    ScriptedStream s;
    s.nWriteSpace = c.nWriteSpace;
    s.bWriteResult = c.bWriteResult;
    CByteStream& stream = s;
    EXPECT_EQ(stream.PutByte('\xC3'), c.bExpected);
    // For RefusedWriteIsReported the byte is expected here although PutByte returned FALSE.
    EXPECT_EQ(s.strWritten, c.bWrites ? "\xC3" : "");
    EXPECT_EQ(stream.HasWriteSpace(), c.nWriteSpace > 0 ? TRUE : FALSE);
}

INSTANTIATE_TEST_SUITE_P(Base, PutByte, ::testing::ValuesIn(kPutByte), RowName());

}  // namespace
}  // namespace chantest
