// What outlives a side, and what outlives every side: unread bytes and
// positions stay with the section, the section goes with its last user, and a
// section whose users all died is started afresh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ShareMem.h"
#include "channel_support.h"

namespace chantest {
namespace {

using Held = RemoteStream::Attach;

// ------------------------------------------------------------------ unread bytes

TEST(Reattach, BytesLeftByADetachedWriterAreStillDelivered) {
    ChannelName name;
    RemoteStream reader(name, 0x1001, kDefaultRingSize, kDefaultRingSize);
    ASSERT_EQ(reader.DoAttach(), Held::HeaderA);
    {
        RemoteStream writer(name, 0x1002, kDefaultRingSize, kDefaultRingSize);
        ASSERT_EQ(writer.DoAttach(), Held::HeaderB);
        ASSERT_TRUE(writer.Write("left behind, "));
        ASSERT_EQ(writer.Finish(), 0);
    }
    EXPECT_FALSE(reader.PeerAttached());
    EXPECT_EQ(reader.ReadCount(), 13);
    EXPECT_EQ(reader.Read(), "left behind, ");

    // The next writer takes the freed header and goes on where the last stopped.
    RemoteStream next(name, 0x1003, kDefaultRingSize, kDefaultRingSize);
    ASSERT_EQ(next.DoAttach(), Held::HeaderB);
    EXPECT_EQ(next.WriteSpace(), kDefaultRingSize - 1);
    ASSERT_TRUE(next.Write("then more"));
    EXPECT_EQ(reader.Read(), "then more");
    RawSection raw(name);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw.ImageB(), (HeaderImage{CShareMemStream::StoredOwner(0x1003), kDefaultRingSize,
                                         kRingAOffset + kDefaultRingSize, 22, 22}));
}

TEST(Reattach, ReattachingReaderFirstGetsWhatWasLeftUnread) {
    ChannelName name;
    RemoteStream writer(name, 0x1001, kDefaultRingSize, kDefaultRingSize);
    ASSERT_EQ(writer.DoAttach(), Held::HeaderA);
    {
        RemoteStream reader(name, 0x1002, kDefaultRingSize, kDefaultRingSize);
        ASSERT_EQ(reader.DoAttach(), Held::HeaderB);
        ASSERT_TRUE(writer.Write("abcdef"));
        ASSERT_EQ(reader.Read(2), "ab");
        ASSERT_EQ(reader.Finish(), 0);
    }
    EXPECT_FALSE(writer.Write("lost"));

    RemoteStream next(name, 0x1003, kDefaultRingSize, kDefaultRingSize);
    ASSERT_EQ(next.DoAttach(), Held::HeaderB);
    EXPECT_EQ(next.ReadCount(), 4);
    EXPECT_EQ(next.Read(), "cdef");
    ASSERT_TRUE(writer.Write("g"));
    EXPECT_EQ(next.Read(), "g");
    RawSection raw(name);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw.ImageA(), (HeaderImage{CShareMemStream::StoredOwner(0x1001), kDefaultRingSize,
                                         kRingAOffset, 7, 7}));
}

// ------------------------------------------------------------------ the name

enum class Leave { Detach, Kill };

struct LeaveCase {
    const char* name;
    bool bCreatorLeavesFirst;
    Leave how;
};

void PrintTo(const LeaveCase& c, std::ostream* os) {
    *os << c.name;
}

const LeaveCase kLeaves[] = {
    {"CreatorDetachesFirst", true, Leave::Detach},
    {"SecondDetachesFirst", false, Leave::Detach},
    {"CreatorIsKilledFirst", true, Leave::Kill},
    {"SecondIsKilledFirst", false, Leave::Kill},
};

class SectionName : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(SectionName, StaysWhileOneUserRemainsAndGoesWithTheLast) {
    ChannelName name;
    RemoteStream creator(name, 0x1001, kDefaultRingSize, kDefaultRingSize);
    RemoteStream second(name, 0x1002, kDefaultRingSize, kDefaultRingSize);
    EXPECT_FALSE(name.Exists());
    ASSERT_EQ(creator.DoAttach(), Held::HeaderA);
    ASSERT_EQ(second.DoAttach(), Held::HeaderB);
    RemoteStream& first = GetParam().bCreatorLeavesFirst ? creator : second;
    RemoteStream& last = GetParam().bCreatorLeavesFirst ? second : creator;
    if (GetParam().how == Leave::Kill)
        ASSERT_EQ(first.Kill(), kKilledStatus);
    else
        first.Detach();
    EXPECT_TRUE(name.Exists());
    last.Detach();
    EXPECT_FALSE(name.Exists());
}

INSTANTIATE_TEST_SUITE_P(Leaving, SectionName, ::testing::ValuesIn(kLeaves), RowName());

TEST(SectionName, LoneUserRemovesItOnDetach) {
    ChannelName name;
    {
        CShareMemStream stream(name.c_str(), 1, kDefaultRingSize, kDefaultRingSize);
        ASSERT_TRUE(stream.IsValid());
        EXPECT_TRUE(name.Exists());
    }
    EXPECT_FALSE(name.Exists());
}

// ------------------------------------------------------------------ fresh start

struct DeathCase {
    const char* name;
    int nSides;  // how many sides attach, write and are then killed
};

void PrintTo(const DeathCase& c, std::ostream* os) {
    *os << c.name;
}

const DeathCase kDeaths[] = {{"LoneCreatorKilled", 1}, {"BothSidesKilled", 2}};

class AfterEveryUserDied : public ::testing::TestWithParam<DeathCase> {};

TEST_P(AfterEveryUserDied, NextAttachStartsFreshWithItsOwnSizes) {
    ChannelName name;
    {
        RemoteStream creator(name, 0x1001, 1000, 3000);
        RemoteStream second(name, 0x1002, 1000, 3000);
        ASSERT_EQ(creator.DoAttach(), Held::HeaderA);
        if (GetParam().nSides == 2) {
            ASSERT_EQ(second.DoAttach(), Held::HeaderB);
            ASSERT_TRUE(creator.Write("stale bytes"));
            ASSERT_TRUE(second.Write("more stale bytes"));
        }
        ASSERT_EQ(creator.Kill(), kKilledStatus);
        second.Kill();
    }
    ASSERT_TRUE(name.Exists()) << "nobody detached, so the file is left behind";

    CShareMemStream stream(name.c_str(), 0x2001, 500, 600);
    ASSERT_TRUE(stream.IsValid());
    EXPECT_TRUE(stream.HoldsHeaderA());
    EXPECT_FALSE(stream.IsPeerAttached());
    EXPECT_EQ(stream.GetReadCount(), 0);
    EXPECT_EQ(stream.GetWriteSpace(), 499);
    EXPECT_EQ(name.FileSize(), kRingAOffset + 500 + 600);
    RawSection raw(name);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw.ImageA(),
              (HeaderImage{CShareMemStream::StoredOwner(0x2001), 500, kRingAOffset, 0, 0}));
    EXPECT_EQ(raw.ImageB(), (HeaderImage{0, 600, kRingAOffset + 500, 0, 0}));
    auto bytes = raw.Snapshot();
    std::fill_n(bytes.begin() + kHeaderAOffset, kHeaderSize, 0);
    std::fill_n(bytes.begin() + kHeaderBOffset, kHeaderSize, 0);
    EXPECT_EQ(bytes, std::vector<unsigned char>(bytes.size(), 0)) << "old ring data survived";
}

INSTANTIATE_TEST_SUITE_P(Deaths, AfterEveryUserDied, ::testing::ValuesIn(kDeaths), RowName());

// ------------------------------------------------------------------ ownership

// Nobody else may read what producers write here or inject text, so a file
// another user made under the name is neither used nor touched, whether or
// not someone appears to use it.
TEST(SectionOwner, FileOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "giving the file to another user needs root";
    ChannelName name;
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
    ASSERT_GE(fd, 0);
    // A well-formed section of two pages, so that only the owner can be the reason.
    constexpr int kSizeA = 4096;
    constexpr int kSizeB = 2 * 4096 - kRingAOffset - kSizeA;
    constexpr int kSection = kRingAOffset + kSizeA + kSizeB;
    ASSERT_EQ(ftruncate(fd, kSection), 0);
    const SHAREMEM_HEADER a{0, kSizeA, kRingAOffset, 0, 0};
    const SHAREMEM_HEADER b{0, kSizeB, kRingAOffset + kSizeA, 0, 0};
    ASSERT_EQ(pwrite(fd, &a, sizeof a, kHeaderAOffset), static_cast<ssize_t>(sizeof a));
    ASSERT_EQ(pwrite(fd, &b, sizeof b, kHeaderBOffset), static_cast<ssize_t>(sizeof b));
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    RawSection raw(name);
    ASSERT_TRUE(raw.ok());
    const auto before = raw.Snapshot();

    for (bool bLive : {false, true}) {
        SCOPED_TRACE(bLive ? "with a user" : "without a user");
        std::unique_ptr<SectionUser> pUser;
        if (bLive) pUser = std::make_unique<SectionUser>(name);
        CShareMemStream stream(name.c_str(), 1, kSizeA, kSizeB);
        EXPECT_FALSE(stream.IsValid());
        EXPECT_EQ(stream.GetFailure(), CShareMemStream::Failure::NotOwned);
        EXPECT_EQ(stream.Write("x", 1), FALSE);
        EXPECT_EQ(stream.GetReadCount(), 0);
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_size, kSection);
        EXPECT_EQ(raw.Snapshot(), before);
    }
    close(fd);
}

// A section of our own that group or others may use (a producer made it with
// such a mode) is narrowed to its owner before it is used. One in use is
// narrowed in place; one that nobody uses any more is replaced by a file of
// our own making, since a process that opened the old one keeps that open.
struct OpenModeCase {
    std::string name;
    mode_t mode;
    bool bLive;  // another stream uses the section when the next one attaches
};

void PrintTo(const OpenModeCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<OpenModeCase> OpenModeCases() {
    std::vector<OpenModeCase> v;
    for (const mode_t mode : {0666, 0620, 0602, 0660, 0644})
        for (const bool bLive : {true, false}) {
            char szMode[8];
            std::snprintf(szMode, sizeof szMode, "%o", static_cast<unsigned>(mode));
            v.push_back(
                {std::string(bLive ? "InUse" : "LeftBehind") + "Mode" + szMode, mode, bLive});
        }
    return v;
}

class OpenSectionMode : public ::testing::TestWithParam<OpenModeCase> {};

TEST_P(OpenSectionMode, IsNarrowedToTheOwner) {
    const OpenModeCase& c = GetParam();
    ChannelName name;
    std::unique_ptr<RemoteStream> pFirst;
    if (c.bLive) {
        pFirst = std::make_unique<RemoteStream>(name, 0x1001, kDefaultRingSize, kDefaultRingSize);
        ASSERT_EQ(pFirst->DoAttach(), Held::HeaderA);
    }
    // What another user could have opened while the mode let it.
    const int fdEarlier = open(name.Path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fdEarlier, 0);
    if (!c.bLive) {
        ASSERT_EQ(ftruncate(fdEarlier, kRingAOffset + 2 * kDefaultRingSize), 0);
    }
    ASSERT_EQ(fchmod(fdEarlier, c.mode), 0);

    CShareMemStream stream(name.c_str(), 0x1002, kDefaultRingSize, kDefaultRingSize);
    ASSERT_TRUE(stream.IsValid());
    struct stat named {
    }, earlier{};
    ASSERT_EQ(stat(name.Path().c_str(), &named), 0);
    EXPECT_EQ(named.st_mode & 07777, 0600u);
    ASSERT_EQ(fstat(fdEarlier, &earlier), 0);
    if (c.bLive) {
        EXPECT_EQ(named.st_ino, earlier.st_ino) << "a section in use stays where its users are";
        EXPECT_FALSE(stream.HoldsHeaderA());
        ASSERT_EQ(stream.Write("hello", 5), TRUE);
        EXPECT_EQ(pFirst->Read(), "hello");
    } else {
        EXPECT_NE(named.st_ino, earlier.st_ino) << "the file others may hold open is still used";
        EXPECT_TRUE(stream.HoldsHeaderA());
    }
    close(fdEarlier);
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenSectionMode, ::testing::ValuesIn(OpenModeCases()), RowName());

// A look that does not attach narrows it too: the section is still ours.
TEST(OpenSectionMode, LookingForTheChannelNarrowsIt) {
    ChannelName name;
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    EXPECT_EQ(CShareMemStream::ProbeChannel(name.c_str()), CShareMemStream::Failure::None);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    close(fd);
    shm_unlink(name.c_str());
}

// ------------------------------------------------------------------ fork

// A producer that forks (without exec) while attached shares its section's
// open file with the child. Detaching must still let go of the attach lock,
// or every later attach and detach waits for that child to end.
TEST(Detach, ForkedChildDoesNotKeepTheAttachLock) {
    ChannelName name;
    RemoteStream peer(name, 0x1002, kDefaultRingSize, kDefaultRingSize);
    auto pStream =
        std::make_unique<CShareMemStream>(name.c_str(), 0x1001, kDefaultRingSize, kDefaultRingSize);
    ASSERT_TRUE(pStream->IsValid());
    ASSERT_EQ(peer.DoAttach(), Held::HeaderB);
    const int fdProbe = open(name.Path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fdProbe, 0);
    Child forked([](Link& link) { return link.Receive() ? 0 : 1; }, /*bKeepInheritedFds=*/true);

    pStream.reset();
    EXPECT_FALSE(ByteLocked(fdProbe, 0)) << "the attach lock outlived the detach";

    forked.link().Send(0);
    EXPECT_EQ(forked.Wait(), 0);
    EXPECT_FALSE(ByteLocked(fdProbe, 0));
    peer.Detach();
    close(fdProbe);
}

}  // namespace
}  // namespace chantest
