// The section is writable by whichever program attaches to it, so nothing read
// from it may steer a copy outside it. The section here is exactly two pages,
// and the test binary puts an inaccessible page on each side of every shared
// mapping: a stray copy faults. Buffers handed to Read are heap blocks of
// exactly the requested size, so the sanitizer build catches overruns there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ShareMem.h"
#include "channel_support.h"

namespace chantest {
namespace {

constexpr int kSection = 2 * 4096;
constexpr int kSizeA = 4096;
constexpr int kSizeB = kSection - kRingAOffset - kSizeA;
constexpr int kOffsetB = kRingAOffset + kSizeA;

// Drives every operation of a stream, the way a caller would, and reports
// what moved. Reads go into blocks of exactly the size asked for.
struct Exercise {
    int nReadCount = 0;
    int nBytesRead = 0;
    int nWriteSpace = 0;
    bool bWrote = false;
};

Exercise Drive(CShareMemStream& s, unsigned char cFill) {
    Exercise e;
    e.nReadCount = s.GetReadCount();
    if (e.nReadCount > 0) {
        std::unique_ptr<unsigned char[]> buf(
            new unsigned char[static_cast<std::size_t>(e.nReadCount)]);
        if (s.Read(buf.get(), e.nReadCount) == TRUE) e.nBytesRead = e.nReadCount;
    }
    e.nWriteSpace = s.GetWriteSpace();
    if (e.nWriteSpace > 0) {
        std::vector<unsigned char> data(static_cast<std::size_t>(e.nWriteSpace), cFill);
        e.bWrote = s.Write(data.data(), e.nWriteSpace) == TRUE;
    }
    s.GetByte();
    s.PutByte('x');
    s.IsDataAvailable();
    s.HasWriteSpace();
    return e;
}

// ------------------------------------------------------------------ geometry

enum class Field { SizeA, OffsetA, SizeB, OffsetB };

struct GeometryCase {
    const char* name;
    Field field;
    std::int32_t nValue;
    int nWriteSpace;  // of the second attacher, or -1 when it must be refused
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.name;
}

const GeometryCase kGeometry[] = {
    {"SizeAZero", Field::SizeA, 0, -1},
    {"SizeANegative", Field::SizeA, -1, -1},
    {"SizeAMinimum", Field::SizeA, INT_MIN, -1},
    {"SizeAMaximum", Field::SizeA, INT_MAX, -1},
    {"SizeALeavesNoRingB", Field::SizeA, kSection - kRingAOffset, -1},
    {"SizeAPastSectionEnd", Field::SizeA, kSection - kRingAOffset + 1, -1},
    {"SizeALeavesOneByteForRingB", Field::SizeA, kSection - kRingAOffset - 1, 0},
    {"SizeASmallerThanCreated", Field::SizeA, 100, kSection - kRingAOffset - 100 - 1},
    {"OffsetAZero", Field::OffsetA, 0, -1},
    {"OffsetAOnReservedBytes", Field::OffsetA, kHeaderAOffset + kHeaderSize, -1},
    {"OffsetAShiftedByOne", Field::OffsetA, kRingAOffset + 1, -1},
    {"OffsetANegative", Field::OffsetA, -kRingAOffset, -1},
    {"OffsetAMaximum", Field::OffsetA, INT_MAX, -1},
    // Header B's geometry lies inside ring data and is not trusted.
    {"SizeBMaximum", Field::SizeB, INT_MAX, kSizeB - 1},
    {"SizeBNegative", Field::SizeB, -5, kSizeB - 1},
    {"SizeBOneMoreThanRoom", Field::SizeB, kSizeB + 1, kSizeB - 1},
    {"OffsetBAtSectionEnd", Field::OffsetB, kSection, kSizeB - 1},
    {"OffsetBNegative", Field::OffsetB, -1, kSizeB - 1},
};

class CorruptGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(CorruptGeometry, SecondAttachIsRefusedOrStaysInside) {
    const GeometryCase& c = GetParam();
    ChannelName name;
    CShareMemStream creator(name.c_str(), 0x1001, kSizeA, kSizeB);
    ASSERT_TRUE(creator.IsValid());
    RawSection raw(name);
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(kSection));
    std::int32_t& field = c.field == Field::SizeA     ? raw.A().nSize
                          : c.field == Field::OffsetA ? raw.A().nDataOffset
                          : c.field == Field::SizeB   ? raw.B().nSize
                                                      : raw.B().nDataOffset;
    StoreField(field, c.nValue);
    const auto before = raw.Snapshot();

    CShareMemStream second(name.c_str(), 0x1002, kSizeA, kSizeB);
    if (c.nWriteSpace < 0) {
        EXPECT_FALSE(second.IsValid());
        EXPECT_EQ(raw.Snapshot(), before) << "a refused attach changed the section";
        EXPECT_EQ(Drive(second, 's').nWriteSpace, 0);
        EXPECT_TRUE(name.Exists());
        return;
    }
    ASSERT_TRUE(second.IsValid());
    EXPECT_FALSE(second.HoldsHeaderA());
    EXPECT_EQ(second.GetWriteSpace(), c.nWriteSpace);
    // Both sides fill and drain what they believe are their rings, twice so
    // that each sees the other's positions move.
    for (int i = 0; i < 2; ++i) {
        Drive(second, 's');
        Drive(creator, 'c');
    }
    EXPECT_EQ(raw.size(), static_cast<std::size_t>(kSection));
}

INSTANTIATE_TEST_SUITE_P(Attach, CorruptGeometry, ::testing::ValuesIn(kGeometry), RowName());

// ------------------------------------------------------------------ positions

struct PositionCase {
    std::string name;
    bool bRingA;
    bool bWritePos;
    std::int32_t nValue;
};

void PrintTo(const PositionCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<PositionCase> PositionCases() {
    std::vector<PositionCase> v;
    for (bool bRingA : {true, false}) {
        const int nSize = bRingA ? kSizeA : kSizeB;
        for (bool bWritePos : {true, false}) {
            const std::pair<const char*, std::int32_t> values[] = {
                {"MinusOne", -1},     {"Minimum", INT_MIN},      {"SizePlusOne", nSize + 1},
                {"Maximum", INT_MAX}, {"SectionSize", kSection},
            };
            for (const auto& [pszValue, nValue] : values)
                v.push_back({std::string(bRingA ? "RingA" : "RingB") +
                                 (bWritePos ? "WritePos" : "ReadPos") + pszValue,
                             bRingA, bWritePos, nValue});
        }
    }
    return v;
}

class CorruptPosition : public ::testing::TestWithParam<PositionCase> {};

// A bad position makes its ring read as empty and full at once: nothing is
// copied either way, the section is left alone, and the other ring is
// unaffected. Putting the position back brings the ring back as it was.
TEST_P(CorruptPosition, ReadsAsEmptyRingWithNoWriteSpace) {
    const PositionCase& c = GetParam();
    ChannelName name;
    CShareMemStream creator(name.c_str(), 0x1001, kSizeA, kSizeB);
    CShareMemStream second(name.c_str(), 0x1002, kSizeA, kSizeB);
    ASSERT_TRUE(creator.IsValid());
    ASSERT_TRUE(second.IsValid());
    RawSection raw(name);
    ASSERT_TRUE(raw.ok());
    CShareMemStream& writer = c.bRingA ? creator : second;
    CShareMemStream& reader = c.bRingA ? second : creator;
    ASSERT_EQ(writer.Write("0123456789", 10), TRUE);
    ASSERT_EQ(reader.GetReadCount(), 10);

    SHAREMEM_HEADER& header = c.bRingA ? raw.A() : raw.B();
    std::int32_t& field = c.bWritePos ? header.nWritePos : header.nReadPos;
    const std::int32_t nGood = LoadField(field);
    StoreField(field, c.nValue);
    const auto before = raw.Snapshot();

    EXPECT_EQ(reader.GetReadCount(), 0);
    EXPECT_EQ(reader.IsDataAvailable(), FALSE);
    std::unique_ptr<char[]> buf(new char[16]);
    std::fill_n(buf.get(), 16, '#');
    EXPECT_EQ(reader.Read(buf.get(), 16), FALSE);
    EXPECT_EQ(std::string(buf.get(), 16), std::string(16, '#'));
    EXPECT_EQ(reader.GetByte(), -1);
    EXPECT_EQ(writer.GetWriteSpace(), 0);
    EXPECT_EQ(writer.HasWriteSpace(), FALSE);
    EXPECT_EQ(writer.Write("x", 1), FALSE);
    EXPECT_EQ(writer.PutByte('x'), FALSE);
    EXPECT_EQ(raw.Snapshot(), before);

    // The other direction still works.
    ASSERT_EQ(reader.Write("back", 4), TRUE);
    std::unique_ptr<char[]> back(new char[4]);
    EXPECT_EQ(writer.GetReadCount(), 4);
    EXPECT_EQ(writer.Read(back.get(), 4), TRUE);
    EXPECT_EQ(std::string(back.get(), 4), "back");

    StoreField(field, nGood);
    std::unique_ptr<char[]> all(new char[10]);
    EXPECT_EQ(reader.GetReadCount(), 10);
    EXPECT_EQ(reader.Read(all.get(), 10), TRUE);
    EXPECT_EQ(std::string(all.get(), 10), "0123456789");
}

INSTANTIATE_TEST_SUITE_P(Live, CorruptPosition, ::testing::ValuesIn(PositionCases()), RowName());

// ------------------------------------------------------------------ short files

struct FileCase {
    const char* name;
    long long nFileSize;
    bool bHeaderA;   // header A written as far as it fits, so the size alone decides
    bool bInUse;     // someone holds the section's user lock
    bool bAccepted;  // and then the stream starts it afresh
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

const FileCase kFiles[] = {
    {"EmptyFileInUse", 0, true, true, false},
    {"HundredBytesInUse", 100, true, true, false},
    {"EndsInsideHeaderBInUse", kHeaderBOffset + kHeaderSize - 1, true, true, false},
    {"ZeroFilledPastHeaderBInUse", kHeaderBOffset + kHeaderSize, false, true, false},
    // Cut to an int, this size would read as a well-formed two-page section.
    {"LargerThanAnIntInUse", (4LL << 30) + kSection, true, true, false},
    {"EmptyFileLeftOver", 0, true, false, true},
    {"HundredBytesLeftOver", 100, true, false, true},
};

class ShortSectionFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ShortSectionFile, InUseIsRefusedLeftOverIsStartedAfresh) {
    const FileCase& c = GetParam();
    ChannelName name;
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.nFileSize)), 0);
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min(c.nFileSize, 4096LL)), 0);
    if (c.bHeaderA && !head.empty()) {
        const SHAREMEM_HEADER a{0x1001, kSizeA, kRingAOffset, 0, 0};
        std::memcpy(head.data(), &a, std::min(head.size(), sizeof a));
    }
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    std::unique_ptr<SectionUser> pUser;
    if (c.bInUse) {
        pUser = std::make_unique<SectionUser>(name);
        ASSERT_TRUE(pUser->ok());
    }

    CShareMemStream stream(name.c_str(), 0x1002, kSizeA, kSizeB);
    if (!c.bAccepted) {
        EXPECT_FALSE(stream.IsValid());
        EXPECT_EQ(Drive(stream, 's').nWriteSpace, 0);
        EXPECT_EQ(name.FileSize(), c.nFileSize);
        std::vector<unsigned char> now(head.size());
        ASSERT_EQ(pread(fd, now.data(), now.size(), 0), static_cast<ssize_t>(now.size()));
        EXPECT_EQ(now, head);
    } else {
        ASSERT_TRUE(stream.IsValid());
        EXPECT_TRUE(stream.HoldsHeaderA());
        EXPECT_EQ(name.FileSize(), kSection);
        EXPECT_EQ(stream.GetWriteSpace(), kSizeA - 1);
    }
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Files, ShortSectionFile, ::testing::ValuesIn(kFiles), RowName());

}  // namespace
}  // namespace chantest
