// Streams that never attach: every operation reports failure or nothing, the
// destructor does nothing, and a live channel under the same name is not
// disturbed by the attempt.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "ShareMem.h"
#include "channel_support.h"

namespace chantest {
namespace {

// Builds streams from unusable sizes or names and puts each through one shared check of its
// operations. The parameterized fixture turns a case into a name, and a derived fixture repeats
// the size cases beside a working channel, comparing the section's bytes before and after and then
// passing data through it. The null name has a plain test of its own, since the fixture hands out
// std::string values, which cannot be null.
enum class NameKind { Unique, Empty, WithSlash, TooLong };

struct InvalidCase {
    const char* name;
    NameKind nameKind;
    int nThisSize, nOtherSize;
};

void PrintTo(const InvalidCase& c, std::ostream* os) {
    *os << c.name;
}

// The large rows probe int arithmetic: INT_MAX + INT_MAX would wrap to -2 in 32 bits, and in the
// last row kRingAOffset + (INT_MAX - kRingAOffset) + 1 comes to INT_MAX + 1. At the low end,
// (kMinRingBytes - 2) + 1 is one byte short of the minimum, although both sizes are positive.
const InvalidCase kBadSizes[] = {
    {"ThisSizeZero", NameKind::Unique, 0, 8192},
    {"ThisSizeNegative", NameKind::Unique, -1, 8192},
    {"ThisSizeMinimum", NameKind::Unique, INT_MIN, 8192},
    {"OtherSizeZero", NameKind::Unique, 8192, 0},
    {"OtherSizeNegative", NameKind::Unique, 8192, -8192},
    {"SumOneBelowHeaderBEnd", NameKind::Unique, kMinRingBytes / 2, kMinRingBytes / 2 - 1},
    {"SumOneBelowWithLargeRingA", NameKind::Unique, kMinRingBytes - 2, 1},
    {"SumOverflowsAnInt", NameKind::Unique, INT_MAX, INT_MAX},
    {"SectionSizeJustPastAnInt", NameKind::Unique, INT_MAX - kRingAOffset, 1},
};

const InvalidCase kBadNames[] = {
    {"EmptyName", NameKind::Empty, 8192, 8192},
    {"NameWithSlashInside", NameKind::WithSlash, 8192, 8192},
    {"NameTooLong", NameKind::TooLong, 8192, 8192},
};

class InvalidStream : public ::testing::TestWithParam<InvalidCase> {
protected:
    std::string Name() const {
        switch (GetParam().nameKind) {
            case NameKind::Unique:
                return m_name.str();
            case NameKind::Empty:
                return "";
            case NameKind::WithSlash:
                return m_name.str() + "/inner";
            case NameKind::TooLong:
                // 300 extra characters exceed the 255-byte limit Linux puts on a file name.
                return m_name.str() + std::string(300, 'x');
        }
        return {};
    }

    ChannelName m_name;
};

void ExpectInert(CShareMemStream& s) {
    EXPECT_FALSE(s.IsValid());
    EXPECT_EQ(s.Write("abc", 3), FALSE);
    EXPECT_EQ(s.Write("", 0), FALSE);
    // The filler shows whether a failed Read touched the caller's buffer.
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(s.Read(buf, 4), FALSE);
    EXPECT_EQ(std::string(buf, 4), "####");
    EXPECT_EQ(s.PutByte('x'), FALSE);
    EXPECT_EQ(s.GetByte(), -1);
    EXPECT_EQ(s.GetWriteSpace(), 0);
    EXPECT_EQ(s.GetReadCount(), 0);
    EXPECT_EQ(s.HasWriteSpace(), FALSE);
    EXPECT_EQ(s.IsDataAvailable(), FALSE);
    EXPECT_EQ(s.IsPeerAttached(), FALSE);
    EXPECT_EQ(s.HoldsHeaderA(), FALSE);
}

TEST_P(InvalidStream, EveryOperationFailsAndNothingIsCreated) {
    {
        CShareMemStream stream(Name().c_str(), 0x1001, GetParam().nThisSize, GetParam().nOtherSize);
        ExpectInert(stream);
    }
    // Checked after the scope closes, so the destructor has run too.
    EXPECT_FALSE(m_name.Exists());
}

// The same attempt while two sides use the channel under the given name: it
// takes no header and leaves every byte and both sides' traffic alone.
class InvalidBesideLiveChannel : public InvalidStream {};

TEST_P(InvalidBesideLiveChannel, LeavesItAlone) {
    CShareMemStream creator(m_name.c_str(), 0x1001, 4096, 4056);
    ASSERT_TRUE(creator.IsValid());
    ASSERT_EQ(creator.Write("pending", 7), FALSE) << "no reader yet";
    RawSection raw(m_name);
    ASSERT_TRUE(raw.ok());
    const auto before = raw.Snapshot();
    {
        // Takes m_name and not Name(), so only the sizes can be at fault; bad names are therefore
        // not instantiated for this suite.
        CShareMemStream stream(m_name.c_str(), 0x1002, GetParam().nThisSize, GetParam().nOtherSize);
        ExpectInert(stream);
    }
    EXPECT_EQ(raw.Snapshot(), before);
    // A header still held by the failed attempt would leave none for this stream.
    CShareMemStream second(m_name.c_str(), 0x1003, 4096, 4056);
    ASSERT_TRUE(second.IsValid());
    EXPECT_FALSE(second.HoldsHeaderA());
    ASSERT_EQ(creator.Write("hello", 5), TRUE);
    char buf[5];
    ASSERT_EQ(second.Read(buf, 5), TRUE);
    EXPECT_EQ(std::string(buf, 5), "hello");
}

INSTANTIATE_TEST_SUITE_P(Sizes, InvalidStream, ::testing::ValuesIn(kBadSizes), RowName());
INSTANTIATE_TEST_SUITE_P(Names, InvalidStream, ::testing::ValuesIn(kBadNames), RowName());
INSTANTIATE_TEST_SUITE_P(Sizes, InvalidBesideLiveChannel, ::testing::ValuesIn(kBadSizes),
                         RowName());

// Can share the suite name with the TEST_P cases, because those register under the prefixes Sizes/
// and Names/.
TEST(InvalidStream, NullNameIsInvalid) {
    CShareMemStream stream(nullptr, 0x1001, 8192, 8192);
    ExpectInert(stream);
}

}  // namespace
}  // namespace chantest
