// The tools against a channel that is attacked or a start that is unusual:
// a section shrunk and scribbled on by another process while a reader and a
// writer run, a name taken by something that is not a section, a section
// too large to accept, an attach lock someone keeps, and standard
// descriptors that are closed at start. Each ends with one line and a status,
// never with a signal or a hang.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChannelLayout.h"
#include "ShareMem.h"
#include "tools_support.h"

namespace toolstest {
namespace {

using tellarc::channel::kDefaultRingSize;
using tellarc::channel::kHeaderAOffset;
using tellarc::channel::kHeaderBOffset;
using tellarc::channel::kMaxSectionSize;
using tellarc::channel::kRingAOffset;

const std::string kHostilePeer = TELLARC_HOSTILE_PEER_PATH;

std::string ToolName(bool bSend) {
    return bSend ? "tellarc-send" : "tellarc-cat";
}

// An open-file-description lock on one byte of the section file, held by
// this process until the object goes: byte 0 is the attach mutex, byte 1 the
// user lock that makes a section live.
class HeldLock {
public:
    HeldLock(const std::string& strPath, short nType, int nByte) {
        m_fd = ::open(strPath.c_str(), O_RDWR | O_CLOEXEC);
        struct flock fl {};
        fl.l_type = nType;
        fl.l_whence = SEEK_SET;
        fl.l_start = nByte;
        fl.l_len = 1;
        if (m_fd >= 0 && ::fcntl(m_fd, F_OFD_SETLK, &fl) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~HeldLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// ------------------------------------------------------------ hostile peer

struct HostileCase {
    const char* pszName;
    std::vector<std::string> steps;  // for tellarc_hostile_peer
};
void PrintTo(const HostileCase& row, std::ostream* os) {
    *os << row.pszName;
}

class HostilePeerTest : public ToolsTest, public ::testing::WithParamInterface<HostileCase> {};

// A reader and a writer move an endless stream while the peer attacks: both
// must notice that the section went and leave with the same one line.
TEST_P(HostilePeerTest, ReaderAndWriterExitOneWithAMessage) {
    CProcess& cat =
        Start({kCat, "--channel", m_strChannel}, Io::Null(), Io::Null(), Io::File(Path("cat.err")));
    ASSERT_TRUE(
        WaitUntil([&] { return HeaderAOwner() == CShareMemStream::StoredOwner(cat.Pid()); }));
    CProcess& send =
        Start(SendArgs({"/dev/zero"}), Io::Null(), Io::Null(), Io::File(Path("send.err")));
    // Bytes are moving before the attack starts.
    ASSERT_TRUE(WaitUntil(
        [&] { return Header(kHeaderBOffset).nOwner == CShareMemStream::StoredOwner(send.Pid()); }));
    ASSERT_TRUE(WaitUntil([&] { return Header(kHeaderBOffset).nReadPos != 0; }));

    std::vector<std::string> args{kHostilePeer, m_strChannel};
    args.insert(args.end(), GetParam().steps.begin(), GetParam().steps.end());
    CProcess& peer = Start(args, Io::Null(), Io::Null(), Io::File(Path("peer.err")));
    EXPECT_EQ(peer.Wait(), 0) << ReadFile(Path("peer.err"));

    const std::string lost = "the channel " + m_strChannel + " was lost (its section shrank)\n";
    EXPECT_EQ(cat.Wait(), 1);
    EXPECT_EQ(ReadFile(Path("cat.err")), "tellarc-cat: " + lost);
    EXPECT_EQ(send.Wait(), 1);
    // A scribbled header A may have made the viewer look gone for a moment,
    // which the sender announces; the last line is the loss.
    const std::string sendErr = ReadFile(Path("send.err"));
    const std::string lastLine = "tellarc-send: " + lost;
    EXPECT_EQ(Count(sendErr, "\n" + lastLine) + (sendErr == lastLine ? 1 : 0), 1u) << sendErr;
    EXPECT_TRUE(sendErr.size() >= lastLine.size() &&
                sendErr.compare(sendErr.size() - lastLine.size(), lastLine.size(), lastLine) == 0)
        << sendErr;
    EXPECT_FALSE(ShmExists(m_strChannel)) << "the last to leave removes the name";
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, HostilePeerTest,
    ::testing::Values(HostileCase{"ShrunkToNothing", {"truncate:0"}},
                      HostileCase{"ShrunkToTheHeaderPage", {"truncate:4096"}},
                      HostileCase{"ScribbledThenShrunk", {"scribble:300", "truncate:0"}},
                      HostileCase{"FlappedThenShrunk", {"flap:200", "truncate:100"}}),
    RowName());

// ------------------------------------------------------------ name taken

enum class Squatter { Fifo, Directory, DanglingLink, OtherUsersFile };

struct SquatCase {
    const char* pszName;
    bool bSend;
    Squatter squatter;
    const char* pszWhy;
};
void PrintTo(const SquatCase& row, std::ostream* os) {
    *os << row.pszName;
}

class NameTakenTest : public ToolsTest, public ::testing::WithParamInterface<SquatCase> {};

// Anyone may create names in /dev/shm. Before, a FIFO there held tellarc-send
// in open() for ever; now both tools refuse at once, and leave it there.
TEST_P(NameTakenTest, RefusedAtOnceWithTheReason) {
    const SquatCase& c = GetParam();
    switch (c.squatter) {
        case Squatter::Fifo:
            ASSERT_EQ(::mkfifo(ShmPath().c_str(), 0600), 0);
            break;
        case Squatter::Directory:
            ASSERT_EQ(::mkdir(ShmPath().c_str(), 0700), 0);
            break;
        case Squatter::DanglingLink:
            ASSERT_EQ(::symlink(Path("nowhere").c_str(), ShmPath().c_str()), 0);
            break;
        case Squatter::OtherUsersFile: {
            const int fd = ::open(ShmPath().c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
            ASSERT_GE(fd, 0);
            const bool bChowned = ::fchown(fd, 65534, 65534) == 0;
            ::close(fd);
            if (!bChowned) GTEST_SKIP() << "giving a file away needs privileges";
            break;
        }
    }
    WriteFile(Path("in"), "never delivered\n");
    CProcess& tool =
        Start(c.bSend ? SendArgs({}) : std::vector<std::string>{kCat, "--channel", m_strChannel},
              Io::File(Path("in")), Io::File(Path("out")), Io::File(Path("err")));
    EXPECT_EQ(tool.Wait(10s), 1);
    EXPECT_EQ(ReadFile(Path("err")),
              ToolName(c.bSend) + ": cannot open channel " + m_strChannel + ": " + c.pszWhy + "\n");
    EXPECT_EQ(ReadFile(Path("out")), "");
    struct stat st {};
    EXPECT_EQ(::lstat(ShmPath().c_str(), &st), 0) << "the squatter is not ours to remove";
    ::unlink(ShmPath().c_str());
}

constexpr const char* kNotRegular = "its name is taken by something that is not a regular file";
constexpr const char* kNotOwned = "its section belongs to another user";

INSTANTIATE_TEST_SUITE_P(
    Squatters, NameTakenTest,
    ::testing::Values(SquatCase{"SendFifo", true, Squatter::Fifo, kNotRegular},
                      SquatCase{"SendDirectory", true, Squatter::Directory, kNotRegular},
                      SquatCase{"SendDanglingLink", true, Squatter::DanglingLink, kNotRegular},
                      SquatCase{"SendOtherUsersFile", true, Squatter::OtherUsersFile, kNotOwned},
                      SquatCase{"CatFifo", false, Squatter::Fifo, kNotRegular},
                      SquatCase{"CatDirectory", false, Squatter::Directory, kNotRegular},
                      SquatCase{"CatDanglingLink", false, Squatter::DanglingLink, kNotRegular},
                      SquatCase{"CatOtherUsersFile", false, Squatter::OtherUsersFile, kNotOwned}),
    RowName());

// ------------------------------------------------------------ too large

class TooLargeTest : public ToolsTest, public ::testing::WithParamInterface<bool> {};

// A live section (someone holds its user lock) whose creator chose rings
// larger than the limit: both tools refuse it rather than map it.
TEST_P(TooLargeTest, LiveSectionOverTheLimitIsRefused) {
    const bool bSend = GetParam();
    const int fd = ::shm_open(m_strChannel.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kMaxSectionSize + 1LL), 0);
    const SHAREMEM_HEADER a{4242, kMaxSectionSize / 2, kRingAOffset, 0, 0};
    ASSERT_EQ(::pwrite(fd, &a, sizeof a, kHeaderAOffset), static_cast<ssize_t>(sizeof a));
    ::close(fd);
    HeldLock user(ShmPath(), F_RDLCK, 1);
    ASSERT_TRUE(user.ok());

    CProcess& tool =
        Start(bSend ? SendArgs({}) : std::vector<std::string>{kCat, "--channel", m_strChannel},
              Io::Null(), Io::Null(), Io::File(Path("err")));
    EXPECT_EQ(tool.Wait(), 1);
    EXPECT_EQ(ReadFile(Path("err")), ToolName(bSend) + ": cannot open channel " + m_strChannel +
                                         ": its section is larger than the largest allowed (" +
                                         std::to_string(kMaxSectionSize) + " bytes)\n");
}

INSTANTIATE_TEST_SUITE_P(Tools, TooLargeTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "Send" : "Cat");
                         });

// ------------------------------------------------------------ waits end on signals

enum class Block { AttachLockHeld, InputFifoWithoutWriter };

struct BlockCase {
    const char* pszName;
    bool bSend;
    Block block;
    int nSignal;  // 0: none is sent, --wait's deadline must end the wait
    int nStatus;
};
void PrintTo(const BlockCase& row, std::ostream* os) {
    *os << row.pszName;
}

class BlockedToolTest : public ToolsTest, public ::testing::WithParamInterface<BlockCase> {};

// The tool is stuck in a wait that no timeout ends (a process of the same
// user keeps the attach lock, or an input FIFO has no writer): the signal,
// or tellarc-send's --wait deadline, must end it with the usual status.
TEST_P(BlockedToolTest, SignalEndsTheWait) {
    const BlockCase& c = GetParam();
    std::unique_ptr<CShareMemStream> pViewer;
    std::unique_ptr<HeldLock> pLock;
    std::vector<std::string> args =
        c.bSend ? SendArgs({}) : std::vector<std::string>{kCat, "--channel", m_strChannel};
    if (c.nSignal == 0) {
        args.insert(args.end(), {"--wait", "2"});
    }
    if (c.block == Block::AttachLockHeld) {
        pViewer = std::make_unique<CShareMemStream>(m_strChannel.c_str(), 4242, kDefaultRingSize,
                                                    kDefaultRingSize);
        ASSERT_TRUE(pViewer->IsValid());
        pLock = std::make_unique<HeldLock>(ShmPath(), F_WRLCK, 0);
        ASSERT_TRUE(pLock->ok());
    } else {
        ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
        args.push_back(Path("fifo"));
    }
    CProcess& tool = Start(args, Io::Null(), Io::Null(), Io::File(Path("err")));
    // Nothing else ends the wait.
    EXPECT_FALSE(WaitUntil([&] { return tool.Exited(); }, 1s));
    if (c.nSignal != 0) tool.Signal(c.nSignal);
    EXPECT_EQ(tool.Wait(10s), c.nStatus) << ReadFile(Path("err"));
    if (pViewer) {
        EXPECT_EQ(pViewer->IsPeerAttached(), FALSE);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, BlockedToolTest,
    ::testing::Values(
        BlockCase{"SendAttachLockTerm", true, Block::AttachLockHeld, SIGTERM, 128 + SIGTERM},
        BlockCase{"SendAttachLockInt", true, Block::AttachLockHeld, SIGINT, 128 + SIGINT},
        BlockCase{"CatAttachLockTerm", false, Block::AttachLockHeld, SIGTERM, 0},
        BlockCase{"CatAttachLockInt", false, Block::AttachLockHeld, SIGINT, 0},
        BlockCase{"SendInputFifoTerm", true, Block::InputFifoWithoutWriter, SIGTERM, 128 + SIGTERM},
        // Whether a viewer is there cannot be told, so not "no viewer" (2).
        BlockCase{"SendAttachLockDeadline", true, Block::AttachLockHeld, 0, 1}),
    RowName());

// Output that nobody reads blocks tellarc-cat in write(). The first signal
// still lets received bytes go out, as a slow consumer would want; the second
// gives up, with status 1 and the reason.
TEST_F(ToolsTest, CatBlockedOnOutputGivesUpOnTheSecondSignal) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    CProcess& cat =
        Start({kCat, "--channel", m_strChannel}, Io::Null(), Io::Fd(fds[1]), Io::File(Path("err")));
    ::close(fds[1]);
    ASSERT_TRUE(
        WaitUntil([&] { return HeaderAOwner() == CShareMemStream::StoredOwner(cat.Pid()); }));
    CShareMemStream producer(m_strChannel.c_str(), 77, kDefaultRingSize, kDefaultRingSize);
    ASSERT_TRUE(producer.IsPeerAttached());
    // Fill the pipe, the reader's buffer and the ring: the ring stays full.
    const std::string chunk(kDefaultRingSize / 2, 'x');
    for (int nIdle = 0; nIdle < 200;) {
        if (producer.Write(chunk.data(), static_cast<int>(chunk.size()))) {
            nIdle = 0;
            continue;
        }
        std::this_thread::sleep_for(1ms);
        ++nIdle;
    }
    cat.Signal(SIGTERM);
    EXPECT_FALSE(WaitUntil([&] { return cat.Exited(); }, 1s));
    cat.Signal(SIGTERM);
    EXPECT_EQ(cat.Wait(10s), 1);
    EXPECT_EQ(ReadFile(Path("err")), "tellarc-cat: standard output: Interrupted system call\n");
    ::close(fds[0]);
}

// ------------------------------------------------------------ closed descriptors

struct ClosedCase {
    const char* pszName;
    bool bSend;  // whose descriptor is closed; the other tool starts normally
    int nFd;
};
void PrintTo(const ClosedCase& row, std::ostream* os) {
    *os << row.pszName;
}

class ClosedDescriptorTest : public ToolsTest, public ::testing::WithParamInterface<ClosedCase> {
protected:
    void TearDown() override {
        for (int fd : m_pipe)
            if (fd >= 0) ::close(fd);
        ToolsTest::TearDown();
    }
    int m_pipe[2] = {-1, -1};
};

std::string LinkOf(pid_t pid, int fd) {
    char szTarget[PATH_MAX] = {};
    const std::string strLink = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(strLink.c_str(), szTarget, sizeof szTarget - 1);
    return n > 0 ? std::string(szTarget, static_cast<size_t>(n)) : "";
}

// Started with a standard descriptor closed, a tool used to open the section
// onto it: tellarc-cat then wrote what it received over header A, and
// tellarc-send sent the section's own bytes. Now the closed descriptor is
// /dev/null, the headers stay as they were, and text goes where it should.
TEST_P(ClosedDescriptorTest, SectionStaysOffStandardDescriptors) {
    const ClosedCase& c = GetParam();
    const auto io = [&](bool bSend, int nFd, const Io& usual) {
        return bSend == c.bSend && nFd == c.nFd ? Io::Closed() : usual;
    };
    const bool bCatOutputs = !(!c.bSend && c.nFd == 1);
    const bool bSendReads = !(c.bSend && c.nFd == 0);
    CProcess& cat = Start({kCat, "--channel", m_strChannel}, io(false, 0, Io::Null()),
                          io(false, 1, Io::File(Path("out"))), io(false, 2, Io::Null()));
    ASSERT_TRUE(
        WaitUntil([&] { return HeaderAOwner() == CShareMemStream::StoredOwner(cat.Pid()); }));
    ASSERT_EQ(::pipe2(m_pipe, O_CLOEXEC), 0);
    CProcess& send = Start(SendArgs({}), io(true, 0, Io::Fd(m_pipe[0])), io(true, 1, Io::Null()),
                           io(true, 2, Io::Null()));
    ::close(m_pipe[0]);
    m_pipe[0] = -1;
    const std::string message = "hello\n";
    if (bSendReads) {
        ASSERT_EQ(::write(m_pipe[1], message.data(), message.size()),
                  static_cast<ssize_t>(message.size()));
        // Received: the reader has caught up with every byte sent.
        ASSERT_TRUE(WaitUntil([&] {
            const SHAREMEM_HEADER b = Header(kHeaderBOffset);
            return b.nWritePos == static_cast<int>(message.size()) && b.nReadPos == b.nWritePos;
        }));
        const pid_t pid = c.bSend ? send.Pid() : cat.Pid();
        EXPECT_EQ(LinkOf(pid, c.nFd), "/dev/null");
    }
    const SHAREMEM_HEADER a = Header(kHeaderAOffset);
    EXPECT_EQ(a.nOwner, CShareMemStream::StoredOwner(cat.Pid()));
    EXPECT_EQ(a.nSize, kDefaultRingSize);
    EXPECT_EQ(a.nDataOffset, kRingAOffset);

    ::close(m_pipe[1]);
    m_pipe[1] = -1;
    EXPECT_EQ(send.Wait(), 0);
    cat.Signal(SIGTERM);
    EXPECT_EQ(cat.Wait(), 0);
    if (bCatOutputs) {
        EXPECT_EQ(ReadFile(Path("out")), bSendReads ? message : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ClosedDescriptorTest,
    ::testing::Values(ClosedCase{"CatInput", false, 0}, ClosedCase{"CatOutput", false, 1},
                      ClosedCase{"CatError", false, 2}, ClosedCase{"SendInput", true, 0},
                      ClosedCase{"SendOutput", true, 1}, ClosedCase{"SendError", true, 2}),
    RowName());

}  // namespace
}  // namespace toolstest
