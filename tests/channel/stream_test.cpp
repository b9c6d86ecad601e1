// Long streams between two processes: 64 MiB in writes of random sizes must
// arrive byte for byte, whatever the ring sizes and whichever side writes.
// Both sides generate the same pseudo-random bytes, so nothing is shipped
// around for comparison and the first wrong byte is reported by its offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ShareMem.h"
#include "channel_support.h"

namespace chantest {
namespace {

constexpr long long kTotal = 64LL << 20;
constexpr int kCreatorId = 0x0C0C0C0C;
constexpr int kSecondId = 0x5A5A5A5A;  // no zero byte: it never reads as free in part
constexpr std::uint64_t kDataSeed = 0x7E11A2C;

struct StreamCase {
    const char* name;
    int nSizeA, nSizeB;
    bool bCreatorWrites;  // the creator writes ring A; otherwise the second side writes ring B
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

const StreamCase kStreams[] = {
    {"SmallestSectionCreatorWritesRingA", kMinRingBytes / 2, kMinRingBytes / 2, true},
    {"ViewerSizesSecondWritesRingB", kDefaultRingSize, kDefaultRingSize, false},
    {"ViewerSizesCreatorWritesRingAAcrossHeaderB", kDefaultRingSize, kDefaultRingSize, true},
    {"MegabyteRingsSecondWritesRingB", 1 << 20, 1 << 20, false},
};

bool Unread(int nOffset, int nRead, int nWrite, int nSize) {
    const int r = nRead == nSize ? 0 : nRead;
    const int w = nWrite == nSize ? 0 : nWrite;
    return r <= w ? nOffset >= r && nOffset < w : nOffset >= r || nOffset < w;
}

struct Side {
    CShareMemStream& stream;
    RawSection& raw;
    const StreamCase& c;
    bool bHoldsA;
    SharedDoorbells& bells;
};

// Header B's owner field is ring A data at offsets 360..363 when ring A is
// large enough, so the writer of ring A can itself make the reader look
// detached until the reader consumes those bytes and puts its header back.
// Whenever the reader looks detached, those bytes must be ours and unread.
int RunWriter(Side& side, Link& link) {
    const int nSize = side.bHoldsA ? side.c.nSizeA : side.c.nSizeB;
    const int nOwnerInRing = kHeaderBOffset - kRingAOffset;
    const bool bOwnerInRing = side.bHoldsA && nSize >= nOwnerInRing + 4;
    SHAREMEM_HEADER& own = side.bHoldsA ? side.raw.A() : side.raw.B();
    ByteSequence data(kDataSeed, /*bSparse=*/true), sizes(kDataSeed + 1);
    const int nCapacity = nSize - 1;
    std::vector<unsigned char> chunk(static_cast<std::size_t>(nCapacity));
    long long nSent = 0, nDetachedLooks = 0;
    while (nSent < kTotal) {
        int n = sizes.Between(0, 7) == 0 ? sizes.Between(1, nCapacity)
                                         : sizes.Between(1, std::min(4096, nCapacity));
        n = static_cast<int>(std::min<long long>(n, kTotal - nSent));
        data.Fill(chunk.data(), static_cast<std::size_t>(n));
        for (;;) {
            const std::uint32_t nSeen = side.bells.Space().Seen();
            if (side.stream.Write(chunk.data(), n) == TRUE) break;
            const int nRead = LoadField(own.nReadPos);  // before the owner, see above
            if (!side.stream.IsPeerAttached()) {
                const int nWrite = LoadField(own.nWritePos);
                bool bOurs = bOwnerInRing;
                for (int k = 0; k < 4 && bOurs; ++k)
                    bOurs = Unread(nOwnerInRing + k, nRead, nWrite, nSize);
                if (!bOurs) {
                    std::fprintf(stderr,
                                 "writer: reader looks detached at byte %lld "
                                 "(read %d, write %d)\n",
                                 nSent, nRead, nWrite);
                    return 10;
                }
                ++nDetachedLooks;
            }
            side.bells.Space().Wait(nSeen);
        }
        side.bells.Data().Ring();
        nSent += n;
    }
    link.Send(nDetachedLooks);
    return 0;
}

int RunReader(Side& side) {
    const int nSize = side.bHoldsA ? side.c.nSizeB : side.c.nSizeA;
    ByteSequence expect(kDataSeed, /*bSparse=*/true), sizes(kDataSeed + 2);
    std::vector<unsigned char> want(static_cast<std::size_t>(nSize));
    long long nGot = 0;
    while (nGot < kTotal) {
        const std::uint32_t nSeen = side.bells.Data().Seen();
        const int nAvail = side.stream.GetReadCount();
        if (nAvail == 0) {
            side.bells.Data().Wait(nSeen);
            continue;
        }
        const int n = sizes.Between(0, 3) == 0 ? std::min(nAvail, sizes.Between(1, 4096)) : nAvail;
        // Exactly n bytes, so a copy past the end is caught in the sanitizer build.
        std::unique_ptr<unsigned char[]> buf(new unsigned char[static_cast<std::size_t>(n)]);
        if (side.stream.Read(buf.get(), n) != TRUE) {
            std::fprintf(stderr, "reader: Read of %d failed at byte %lld\n", n, nGot);
            return 20;
        }
        side.bells.Space().Ring();
        expect.Fill(want.data(), static_cast<std::size_t>(n));
        const auto mismatch = std::mismatch(buf.get(), buf.get() + n, want.data());
        if (mismatch.first != buf.get() + n) {
            std::fprintf(stderr, "reader: byte %lld is %d, expected %d\n",
                         nGot + (mismatch.first - buf.get()), *mismatch.first, *mismatch.second);
            return 21;
        }
        nGot += n;
    }
    if (side.stream.GetReadCount() != 0) {
        std::fprintf(stderr, "reader: more than was sent\n");
        return 22;
    }
    // Consumed to the end, so whatever the writer laid over our header has
    // been put back: it must read as ours again, field for field.
    const HeaderImage image = side.bHoldsA ? side.raw.ImageA() : side.raw.ImageB();
    const HeaderImage expected{CShareMemStream::StoredOwner(side.bHoldsA ? kCreatorId : kSecondId),
                               side.bHoldsA ? side.c.nSizeA : side.c.nSizeB,
                               side.bHoldsA ? kRingAOffset : kRingAOffset + side.c.nSizeA, 0, 0};
    if (!(image == expected)) {
        std::fprintf(stderr, "reader: own header is {%d %d %d %d %d}\n", image.nOwner, image.nSize,
                     image.nDataOffset, image.nWritePos, image.nReadPos);
        return 23;
    }
    return 0;
}

int RunSide(Link& link, const ChannelName& name, const StreamCase& c, bool bCreator,
            SharedDoorbells& bells) {
    CShareMemStream stream(name.c_str(), bCreator ? kCreatorId : kSecondId, c.nSizeA, c.nSizeB);
    link.Send(!stream.IsValid() ? 2 : stream.HoldsHeaderA() ? 0 : 1);
    RawSection raw(name);
    if (!stream.IsValid() || !raw.ok() || !link.Receive()) return 1;
    Side side{stream, raw, c, bCreator, bells};
    return bCreator == c.bCreatorWrites ? RunWriter(side, link) : RunReader(side);
}

class LongStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LongStream, ArrivesByteForByte) {
    const StreamCase& c = GetParam();
    ChannelName name;
    SharedDoorbells bells;
    Child creator([&](Link& link) { return RunSide(link, name, c, true, bells); });
    ASSERT_EQ(creator.link().Receive(), 0) << "the creator holds header A";
    Child second([&](Link& link) { return RunSide(link, name, c, false, bells); });
    ASSERT_EQ(second.link().Receive(), 1) << "the second side holds header B";
    creator.link().Send(1);
    second.link().Send(1);

    std::vector<int> statuses;
    WaitAllOrKill({&creator, &second}, statuses);
    EXPECT_EQ(statuses[0], 0) << "creator: " << creator.Stderr();
    EXPECT_EQ(statuses[1], 0) << "second: " << second.Stderr();
    Child& writer = c.bCreatorWrites ? creator : second;
    if (const auto looks = writer.link().Receive())
        RecordProperty("reader_seen_detached", std::to_string(*looks));
    EXPECT_FALSE(name.Exists());
}

INSTANTIATE_TEST_SUITE_P(LongStreams, LongStream, ::testing::ValuesIn(kStreams), RowName());

}  // namespace
}  // namespace chantest
