// Sections that another process of the same user attacks: shrinks them while
// streams have them mapped, makes them too large, or puts something other
// than a regular file under the name. Streams must end unusable (and say
// why), never fault, block or touch the section again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ShareMem.h"
#include "StandardDescriptors.h"
#include "channel_support.h"

extern char** environ;

namespace chantest {
namespace {

using Failure = CShareMemStream::Failure;
using tellarc::channel::kMaxSectionSize;

constexpr int kPage = 4096;
constexpr int kSection = 3 * kPage;
constexpr int kSizeA = kPage;
constexpr int kSizeB = kSection - kRingAOffset - kSizeA;

bool Truncate(const ChannelName& name, long long nSize) {
    const int fd = open(name.Path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool bOk = ftruncate(fd, static_cast<off_t>(nSize)) == 0;
    close(fd);
    return bOk;
}

// Every operation of a lost stream fails without touching the section: after
// a shrink to nothing, any access would fault.
void ExpectLostForGood(CShareMemStream& s) {
    EXPECT_EQ(s.IsLost(), TRUE);
    EXPECT_EQ(s.IsValid(), FALSE);
    EXPECT_EQ(s.GetFailure(), Failure::Lost);
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(s.Read(buf, 4), FALSE);
    EXPECT_EQ(s.ReadUpTo(buf, 4), 0);
    EXPECT_EQ(std::string(buf, 4), "####");
    EXPECT_EQ(s.Write("abc", 3), FALSE);
    EXPECT_EQ(s.GetReadCount(), 0);
    EXPECT_EQ(s.GetWriteSpace(), 0);
    EXPECT_EQ(s.IsPeerAttached(), FALSE);
    EXPECT_EQ(s.HoldsHeaderA(), FALSE);
    s.SetOwnerId(7);
    EXPECT_EQ(s.IsLost(), TRUE);
}

// ------------------------------------------------------------------ shrinking

enum class Op {
    ReadCount,
    Read,
    ReadUpTo,
    GetByte,
    WriteSpace,
    Write,
    PutByte,
    PeerAttached,
    SetOwnerId
};

// What an operation answered, as an int, and the bytes a read handed on. On
// a lost section every operation answers "nothing": 0, FALSE, or -1 from
// GetByte (made 0 here), and no bytes.
struct Answer {
    int n = 0;
    std::string bytes;
    bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& a, std::ostream* os) {
    *os << a.n << " \"" << a.bytes << '"';
}

struct ShrinkCase {
    std::string name;
    long long nKeep;  // bytes left in the file
    Op op;            // the first thing done after the shrink
    // What the operation answers on a whole section in the same state (ten
    // bytes unread): a stream that has not noticed the shrink yet must
    // answer exactly that, from pages that are still there.
    Answer unharmed;
};

void PrintTo(const ShrinkCase& c, std::ostream* os) {
    *os << c.name;
}

bool IsReaderOp(Op op) {
    return op == Op::ReadCount || op == Op::Read || op == Op::ReadUpTo || op == Op::GetByte;
}

Answer Perform(CShareMemStream& s, Op op) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    const auto copied = [&](int n) { return std::string(buf, static_cast<std::size_t>(n)); };
    switch (op) {
        case Op::ReadCount:
            return {s.GetReadCount(), ""};
        case Op::Read: {
            // Exactly the ten bytes sent, since Read copies all or nothing;
            // it does not say how much it copied: '#' is never sent.
            const BOOL bRead = s.Read(buf, 10);
            return {bRead, std::string(buf, std::find(buf, buf + sizeof buf, '#'))};
        }
        case Op::ReadUpTo: {
            const int n = s.ReadUpTo(buf, sizeof buf);
            return {n, copied(std::max(n, 0))};
        }
        case Op::GetByte: {
            const int c = s.GetByte();
            return c == -1 ? Answer{} : Answer{1, std::string(1, static_cast<char>(c))};
        }
        case Op::WriteSpace:
            return {s.GetWriteSpace(), ""};
        case Op::Write:
            return {s.Write("more", 4), ""};
        case Op::PutByte:
            return {s.PutByte('x'), ""};
        case Op::PeerAttached:
            return {s.IsPeerAttached(), ""};
        case Op::SetOwnerId:
            s.SetOwnerId(0x2002);
            return {s.IsLost() ? 0 : 1, ""};
    }
    return {1, "?"};
}

std::vector<ShrinkCase> ShrinkCases() {
    const std::pair<const char*, long long> keeps[] = {
        {"ToNothing", 0},             // every page faults
        {"ToTheHeaderPage", kPage},   // both headers stay, the rings' far pages go
        {"ByOneByte", kSection - 1},  // every page stays mapped: only the size tells
    };
    const std::string unread = "0123456789";
    const struct {
        const char* name;
        Op op;
        Answer unharmed;
    } ops[] = {
        {"ReadCount", Op::ReadCount, {10, ""}},
        {"Read", Op::Read, {TRUE, unread}},
        {"ReadUpTo", Op::ReadUpTo, {10, unread}},
        {"GetByte", Op::GetByte, {1, "0"}},
        {"WriteSpace", Op::WriteSpace, {kSizeB - 1 - 10, ""}},
        {"Write", Op::Write, {TRUE, ""}},
        {"PutByte", Op::PutByte, {TRUE, ""}},
        {"PeerAttached", Op::PeerAttached, {TRUE, ""}},
    };
    std::vector<ShrinkCase> v;
    for (const auto& [pszKeep, nKeep] : keeps)
        for (const auto& o : ops)
            v.push_back({std::string(pszKeep) + o.name, nKeep, o.op, o.unharmed});
    // SetOwnerId looks at no size: on an empty file only the fault guard
    // stands between its store and a dead process.
    v.push_back({"ToNothingSetOwnerIdFaults", 0, Op::SetOwnerId, {}});
    return v;
}

// Long enough for the size to be due for another look, whatever the tick of
// the coarse clock the streams space their checks with.
void WaitPastTheSizeCheck() {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(3 * CShareMemStream::kSizeCheckIntervalMs));
}

class ShrunkSection : public ::testing::TestWithParam<ShrinkCase> {};

// A shrink to nothing faults on the very next access, so the very next
// operation reports it. A shrink that leaves pages in place may go unnoticed
// for a while: until then the stream answers from those pages as before,
// never with anything it did not copy, and once the size is due for a look
// the next operation reports the loss.
TEST_P(ShrunkSection, StreamsBecomeLostAndTheNameCanBeUsedAfresh) {
    const ShrinkCase& c = GetParam();
    ChannelName name;
    {
        CShareMemStream reader(name.c_str(), 0x1001, kSizeA, kSizeB);
        CShareMemStream writer(name.c_str(), 0x1002, kSizeA, kSizeB);
        ASSERT_TRUE(reader.IsValid());
        ASSERT_TRUE(writer.IsValid());
        ASSERT_FALSE(writer.HoldsHeaderA());
        ASSERT_EQ(writer.Write("0123456789", 10), TRUE);
        ASSERT_EQ(reader.GetReadCount(), 10);
        ASSERT_EQ(reader.IsLost(), FALSE);

        ASSERT_TRUE(Truncate(name, c.nKeep));
        CShareMemStream& subject = IsReaderOp(c.op) ? reader : writer;
        CShareMemStream& other = IsReaderOp(c.op) ? writer : reader;
        const Answer first = Perform(subject, c.op);
        if (c.nKeep == 0) {
            EXPECT_EQ(first, Answer{});
        } else {
            EXPECT_EQ(first, subject.IsLost() ? Answer{} : c.unharmed);
            WaitPastTheSizeCheck();
            EXPECT_EQ(Perform(subject, c.op), Answer{});
        }
        ExpectLostForGood(subject);
        // The other side notices on its own next look (after the wait, when
        // its pages are still there).
        EXPECT_EQ(other.IsPeerAttached(), FALSE);
        ExpectLostForGood(other);
    }  // both destructors run on the shrunk file
    EXPECT_FALSE(name.Exists()) << "the last user removes the name";

    // What a viewer does next: attach again, and get a whole new section.
    CShareMemStream fresh(name.c_str(), 0x1003, kSizeA, kSizeB);
    ASSERT_TRUE(fresh.IsValid());
    EXPECT_TRUE(fresh.HoldsHeaderA());
    EXPECT_EQ(fresh.GetFailure(), Failure::None);
    EXPECT_EQ(name.FileSize(), kSection);
    EXPECT_EQ(fresh.GetWriteSpace(), kSizeA - 1);
}

INSTANTIATE_TEST_SUITE_P(Live, ShrunkSection, ::testing::ValuesIn(ShrinkCases()), RowName());

// A shrink seen from another process, where the default SIGBUS action would
// end it: the child's stream reports the loss and the child exits normally.
TEST(ShrunkSectionElsewhere, RemoteReaderSurvivesAndSeesNothing) {
    ChannelName name;
    RemoteStream reader(name, 0x1001, kSizeA, kSizeB);
    ASSERT_EQ(reader.DoAttach(), RemoteStream::Attach::HeaderA);
    CShareMemStream writer(name.c_str(), 0x1002, kSizeA, kSizeB);
    ASSERT_EQ(writer.Write("abc", 3), TRUE);
    ASSERT_TRUE(Truncate(name, 0));
    EXPECT_EQ(reader.ReadCount(), 0);
    EXPECT_EQ(reader.Read(), "");
    EXPECT_FALSE(reader.PeerAttached());
    reader.Detach();
    EXPECT_EQ(reader.Finish(), 0) << reader.process().Stderr();
}

// A section still in use while a peer keeps shrinking and growing it back:
// the size check cannot catch every shrink, so some accesses fault in the
// middle of a copy. Both sides must end lost, in this process, alive.
TEST(ShrunkSectionRace, ReaderAndWriterEndLostWhileAPeerFlapsTheSize) {
    ChannelName name;
    CShareMemStream reader(name.c_str(), 0x1001, kSizeA, kSizeB);
    CShareMemStream writer(name.c_str(), 0x1002, kSizeA, kSizeB);
    ASSERT_TRUE(reader.IsValid());
    ASSERT_TRUE(writer.IsValid());

    std::atomic<bool> bWriterLost{false};
    std::thread writing([&] {
        const std::string chunk(1000, 'w');
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!writer.IsLost() && std::chrono::steady_clock::now() < deadline) {
            writer.Write(chunk.data(), static_cast<int>(chunk.size()));
            writer.IsPeerAttached();
        }
        bWriterLost = writer.IsLost() != FALSE;
    });

    const char* argv[] = {
        TELLARC_HOSTILE_PEER_PATH, name.c_str(), "scribble:100", "flap:300", "truncate:0", nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);

    std::vector<char> buf(static_cast<std::size_t>(kSizeB));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reader.IsLost() && std::chrono::steady_clock::now() < deadline)
        reader.ReadUpTo(buf.data(), static_cast<int>(buf.size()));
    writing.join();
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "the peer itself failed";
    EXPECT_EQ(reader.IsLost(), TRUE);
    EXPECT_TRUE(bWriterLost);
    ExpectLostForGood(reader);
    ExpectLostForGood(writer);
}

// The guard only turns faults inside a stream's own mapping into a loss. Any
// other bus error, after streams have been used, still ends the process as
// it would have: a program's own faults must not be swallowed.
enum class OtherBusError { OtherMappingShrunk, SentByKill };

struct OtherBusCase {
    const char* name;
    OtherBusError kind;
};

void PrintTo(const OtherBusCase& c, std::ostream* os) {
    *os << c.name;
}

class BusErrorElsewhere : public ::testing::TestWithParam<OtherBusCase> {};

TEST_P(BusErrorElsewhere, StillEndsTheProcess) {
    ChannelName name, other;
    const OtherBusError kind = GetParam().kind;
    Child child([&](Link&) {
        CShareMemStream stream(name.c_str(), 0x1001, kSizeA, kSizeB);
        if (!stream.IsValid() || stream.GetWriteSpace() != kSizeA - 1) return 1;
        if (kind == OtherBusError::SentByKill) {
            kill(getpid(), SIGBUS);
            return 2;
        }
        const int fd = shm_open(other.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 || ftruncate(fd, kPage) != 0) return 3;
        auto* p = static_cast<volatile unsigned char*>(
            mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (p == MAP_FAILED || ftruncate(fd, 0) != 0) return 4;
        p[0] = 1;  // past the end of its file now
        return 5;
    });
    // Whoever had SIGBUS before us gets it: the default action, or under
    // the address sanitizer its own handler, which reports and exits.
    const int nStatus = child.Wait();
    const bool bSanitizerReport = child.Stderr().find("Sanitizer: BUS") != std::string::npos;
    EXPECT_TRUE(nStatus == 128 + SIGBUS || (bSanitizerReport && nStatus != 0))
        << "status " << nStatus << "\n"
        << child.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Signals, BusErrorElsewhere,
                         ::testing::Values(OtherBusCase{"OtherMappingShrunk",
                                                        OtherBusError::OtherMappingShrunk},
                                           OtherBusCase{"SentByKill", OtherBusError::SentByKill}),
                         RowName());

// ------------------------------------------------------------------ size limit

struct LimitCase {
    const char* name;
    long long nFileSize;
    bool bInUse;  // someone holds the section's user lock
    Failure failure;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

const LimitCase kLimits[] = {
    {"AtTheLimitInUse", kMaxSectionSize, true, Failure::None},
    {"OneByteOverInUse", kMaxSectionSize + 1LL, true, Failure::TooLarge},
    {"HalfAGigabyteInUse", 512LL << 20, true, Failure::TooLarge},
    // Nobody uses it: it is started afresh at our size, so its size is no risk.
    {"HalfAGigabyteLeftOver", 512LL << 20, false, Failure::None},
};

class SectionSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SectionSizeLimit, LargerThanTheLimitIsRefusedBeforeMapping) {
    const LimitCase& c = GetParam();
    ChannelName name;
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.nFileSize)), 0);  // sparse: costs no memory
    const SHAREMEM_HEADER a{0x1001, kSizeA, kRingAOffset, 0, 0};
    ASSERT_EQ(pwrite(fd, &a, sizeof a, 0), static_cast<ssize_t>(sizeof a));
    std::unique_ptr<SectionUser> pUser;
    if (c.bInUse) {
        pUser = std::make_unique<SectionUser>(name);
        ASSERT_TRUE(pUser->ok());
    }

    CShareMemStream stream(name.c_str(), 0x1002, kSizeA, kSizeB);
    EXPECT_EQ(stream.GetFailure(), c.failure);
    if (c.failure != Failure::None) {
        EXPECT_FALSE(stream.IsValid());
        EXPECT_EQ(stream.GetWriteSpace(), 0);
        EXPECT_EQ(name.FileSize(), c.nFileSize) << "a refused section is left alone";
    } else if (c.bInUse) {
        ASSERT_TRUE(stream.IsValid());
        EXPECT_FALSE(stream.HoldsHeaderA());
        EXPECT_EQ(stream.GetWriteSpace(), kMaxSectionSize - kRingAOffset - kSizeA - 1);
    } else {
        ASSERT_TRUE(stream.IsValid());
        EXPECT_TRUE(stream.HoldsHeaderA());
        EXPECT_EQ(name.FileSize(), kSection);
    }
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Files, SectionSizeLimit, ::testing::ValuesIn(kLimits), RowName());

struct RequestCase {
    const char* name;
    int nThisSize, nOtherSize;
    Failure failure;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

// A creator never makes what it would refuse to attach to.
const RequestCase kRequests[] = {
    {"ExactlyTheLimit", kMaxSectionSize / 2, kMaxSectionSize / 2 - kRingAOffset, Failure::None},
    {"OneByteOver", kMaxSectionSize / 2, kMaxSectionSize / 2 - kRingAOffset + 1, Failure::TooLarge},
    {"OneRingAtTheLimit", kMaxSectionSize, kPage, Failure::TooLarge},
};

class RequestedSize : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestedSize, OverTheLimitCreatesNothing) {
    const RequestCase& c = GetParam();
    ChannelName name;
    CShareMemStream stream(name.c_str(), 0x1001, c.nThisSize, c.nOtherSize);
    EXPECT_EQ(stream.GetFailure(), c.failure);
    EXPECT_EQ(stream.IsValid() != FALSE, c.failure == Failure::None);
    EXPECT_EQ(name.Exists(), c.failure == Failure::None);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RequestedSize, ::testing::ValuesIn(kRequests), RowName());

// ------------------------------------------------------------------ not a section

enum class Squatter { Fifo, Directory, LinkToASection, DanglingLink, OtherUsersFile };

struct SquatCase {
    const char* name;
    Squatter squatter;
    Failure failure;
};

void PrintTo(const SquatCase& c, std::ostream* os) {
    *os << c.name;
}

const SquatCase kSquats[] = {
    {"Fifo", Squatter::Fifo, Failure::NotRegularFile},
    {"Directory", Squatter::Directory, Failure::NotRegularFile},
    {"LinkToASection", Squatter::LinkToASection, Failure::NotRegularFile},
    {"DanglingLink", Squatter::DanglingLink, Failure::NotRegularFile},
    {"OtherUsersFile", Squatter::OtherUsersFile, Failure::NotOwned},
};

class NameTaken : public ::testing::TestWithParam<SquatCase> {
protected:
    void TearDown() override {
        unlink(m_name.Path().c_str());
        rmdir(m_name.Path().c_str());
    }
    ChannelName m_name;
    ChannelName m_target;
};

// The attempt runs in a child, so that an open that blocks (a FIFO waits for
// a writer) fails the test instead of hanging it.
TEST_P(NameTaken, AttachAndProbeRefuseAtOnceAndLeaveItAlone) {
    const SquatCase& c = GetParam();
    const std::string path = m_name.Path();
    std::unique_ptr<CShareMemStream> pTarget;
    switch (c.squatter) {
        case Squatter::Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case Squatter::Directory:
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            break;
        case Squatter::LinkToASection:
            pTarget = std::make_unique<CShareMemStream>(m_target.c_str(), 0x1001, kSizeA, kSizeB);
            ASSERT_TRUE(pTarget->IsValid());
            ASSERT_EQ(symlink(m_target.Path().c_str(), path.c_str()), 0);
            break;
        case Squatter::DanglingLink:
            ASSERT_EQ(symlink(m_target.Path().c_str(), path.c_str()), 0);
            break;
        case Squatter::OtherUsersFile: {
            const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
            ASSERT_GE(fd, 0);
            const bool bChowned = fchown(fd, 65534, 65534) == 0;
            close(fd);
            if (!bChowned) GTEST_SKIP() << "giving a file away needs privileges";
            break;
        }
    }
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);

    Child child([&](Link&) {
        CShareMemStream stream(m_name.c_str(), 0x1002, kSizeA, kSizeB);
        if (stream.IsValid() || stream.GetFailure() != c.failure) return 1;
        if (CShareMemStream::ProbeChannel(m_name.c_str()) != c.failure) return 2;
        if (CShareMemStream::ChannelExists(m_name.c_str())) return 3;
        return 0;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!child.TryWait() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(child.TryWait().has_value()) << "the attach blocked";
    EXPECT_EQ(*child.TryWait(), 0) << child.Stderr();

    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    if (pTarget) {
        EXPECT_FALSE(pTarget->IsPeerAttached()) << "the link's target was attached to";
    }
}

INSTANTIATE_TEST_SUITE_P(Squatters, NameTaken, ::testing::ValuesIn(kSquats), RowName());

TEST(ProbeChannel, FreeNameAndLiveSectionAreNoObstacle) {
    ChannelName name;
    EXPECT_EQ(CShareMemStream::ProbeChannel(name.c_str()), Failure::None);
    EXPECT_FALSE(name.Exists()) << "probing creates nothing";
    CShareMemStream stream(name.c_str(), 0x1001, kSizeA, kSizeB);
    ASSERT_TRUE(stream.IsValid());
    EXPECT_EQ(CShareMemStream::ProbeChannel(name.c_str()), Failure::None);
    EXPECT_EQ(CShareMemStream::ProbeChannel(nullptr), Failure::BadRequest);
}

// ------------------------------------------------------------------ descriptors

struct DescriptorCase {
    const char* name;
    std::vector<int> closed;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) {
    *os << c.name;
}

const DescriptorCase kDescriptors[] = {
    {"Input", {0}},          {"Output", {1}}, {"Error", {2}}, {"InputAndError", {0, 2}},
    {"AllThree", {0, 1, 2}},
};

bool IsDevNull(int fd) {
    struct stat st {
    }, null{};
    return fstat(fd, &st) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null.st_rdev;
}

class ClosedDescriptors : public ::testing::TestWithParam<DescriptorCase> {};

// In a child, since the test's own descriptors must stay. The section opened
// afterwards must land above 2, and close-on-exec.
TEST_P(ClosedDescriptors, AreFilledWithDevNullSoTheSectionStaysOffThem) {
    ChannelName name;
    const std::vector<int> closed = GetParam().closed;
    Child child([&](Link&) {
        struct stat kept[3]{};
        for (int fd = 0; fd <= 2; ++fd) fstat(fd, &kept[fd]);
        for (int fd : closed) close(fd);
        if (!tellarc::channel::EnsureStandardDescriptors()) return 10;
        for (int fd = 0; fd <= 2; ++fd) {
            const bool bWasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            struct stat now {};
            if (fstat(fd, &now) != 0) return 20 + fd;
            if (bWasClosed && !IsDevNull(fd)) return 30 + fd;
            if (!bWasClosed && now.st_ino != kept[fd].st_ino) return 40 + fd;
        }
        CShareMemStream stream(name.c_str(), 0x1001, kSizeA, kSizeB);
        if (!stream.IsValid()) return 50;
        struct stat section {};
        if (stat(name.Path().c_str(), &section) != 0) return 51;
        for (int fd = 0; fd < 64; ++fd) {
            struct stat st {};
            if (fstat(fd, &st) != 0 || st.st_ino != section.st_ino || st.st_dev != section.st_dev)
                continue;
            if (fd <= 2) return 60 + fd;
            if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) return 70;
        }
        return 0;
    });
    EXPECT_EQ(child.Wait(), 0) << child.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedDescriptors, ::testing::ValuesIn(kDescriptors), RowName());

}  // namespace
}  // namespace chantest
