// End-to-end tests of tellarc-send and tellarc-cat: the real executables,
// each test on a channel of its own, checked by the bytes that come out, the
// exit status, and what is left in /dev/shm.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChannelLayout.h"
#include "ShareMem.h"
#include "tools_support.h"

namespace toolstest {
namespace {

using tellarc::channel::kDefaultName;
using tellarc::channel::kDefaultRingSize;

TEST_F(ToolsTest, StandardInputArrivesByteForByte) {
    const std::string data = RandomBytes(3 * 1024 * 1024 + 123, 1);
    WriteFile(Path("in"), data);
    CProcess& cat = StartCat(Path("out"));
    CProcess& send = Start(SendArgs({}), Io::File(Path("in")), Io::Null(), Io::Null());
    EXPECT_EQ(send.Wait(), 0);
    StopCatWhenComplete(cat, Path("out"), data.size());
    ExpectSameBytes(ReadFile(Path("out")), data);
    EXPECT_FALSE(ShmExists(m_strChannel)) << "the last user to detach removes the name";
}

TEST_F(ToolsTest, FilesArriveConcatenatedInOrderWithDashAsStandardInput) {
    const std::string a = "first file\n";
    const std::string b;  // an empty file contributes nothing and ends nothing
    const std::string c = RandomBytes(100 * 1024, 2);
    const std::string stdinData = "from standard input\n";
    WriteFile(Path("a"), a);
    WriteFile(Path("b"), b);
    WriteFile(Path("c"), c);
    WriteFile(Path("stdin"), stdinData);
    const std::string expected = a + stdinData + b + c + a;

    CProcess& cat = StartCat(Path("out"));
    CProcess& send = Start(SendArgs({Path("a"), "-", Path("b"), Path("c"), Path("a")}),
                           Io::File(Path("stdin")), Io::Null(), Io::Null());
    EXPECT_EQ(send.Wait(), 0);
    StopCatWhenComplete(cat, Path("out"), expected.size());
    ExpectSameBytes(ReadFile(Path("out")), expected);
}

struct CommandCase {
    const char* pszName;
    std::vector<std::string> command;
    int nStatus;
    std::vector<std::string> lines;  // what arrives, in any order between the two streams
    const char* pszSenderError;      // a substring of the sender's own standard error
};
void PrintTo(const CommandCase& row, std::ostream* os) {
    *os << row.pszName;
}

class CommandTest : public ToolsTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, ForwardsOutputAndPassesStatusThrough) {
    const CommandCase& c = GetParam();
    WriteFile(Path("stdin"), "line one\nline two\n");
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    std::vector<std::string> args = SendArgs({"--"});
    args.insert(args.end(), c.command.begin(), c.command.end());
    CProcess& send = Start(args, Io::File(Path("stdin")), Io::Null(), Io::File(Path("err")));
    EXPECT_EQ(send.Wait(), c.nStatus);

    size_t nExpected = 0;
    for (const auto& line : c.lines) nExpected += line.size() + 1;
    StopCatWhenComplete(cat, Path("out"), nExpected);
    std::vector<std::string> expected = c.lines;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedLines(ReadFile(Path("out"))), expected);
    const std::string err = ReadFile(Path("err"));
    if (c.pszSenderError) {
        EXPECT_NE(err.find(c.pszSenderError), std::string::npos) << err;
        EXPECT_EQ(Count(err, "\n"), 1u) << err;
    } else {
        EXPECT_EQ(err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTest,
    ::testing::Values(
        CommandCase{"BothStreamsAndStatus",
                    {"sh", "-c", "echo out; echo err >&2; exit 7"},
                    7,
                    {"out", "err"},
                    nullptr},
        CommandCase{"SuccessWithoutOutput", {"true"}, 0, {}, nullptr},
        CommandCase{"HighestStatus", {"sh", "-c", "echo x; exit 255"}, 255, {"x"}, nullptr},
        CommandCase{"SignalDeathAs128PlusSignal",
                    {"sh", "-c", "echo before; kill -TERM $$"},
                    128 + SIGTERM,
                    {"before"},
                    nullptr},
        CommandCase{"ArgumentsPassedUnsplit",
                    {"printf", "%s|%s\\n", "a b  c", "*"},
                    0,
                    {"a b  c|*"},
                    nullptr},
        CommandCase{
            "CommandReadsTheSendersStandardInput", {"cat"}, 0, {"line one", "line two"}, nullptr},
        CommandCase{"StatusAfterCommandClosesItsStreams",
                    {"sh", "-c", "echo early; exec >&- 2>&-; sleep 0.2; exit 3"},
                    3,
                    {"early"},
                    nullptr},
        CommandCase{"OutputAfterOtherStreamClosed",
                    {"sh", "-c", "exec 2>&-; sleep 0.2; echo late; exit 4"},
                    4,
                    {"late"},
                    nullptr},
        CommandCase{"MissingCommand",
                    {"/nonexistent-tellarc/cmd"},
                    127,
                    {},
                    "tellarc-send: /nonexistent-tellarc/cmd: No such file or directory"},
        CommandCase{"CommandNotExecutable",
                    {"/dev/null"},
                    126,
                    {},
                    "tellarc-send: /dev/null: Permission denied"}),
    RowName());

// Each stream carries its own alphabet, so the interleaved result can be split
// back and each stream checked complete and in its own order.
TEST_F(ToolsTest, LargeOutputOnBothStreamsArrivesCompleteAndInOrder) {
    const std::string out = RandomFrom("abcdefghijklmnopqrstuvwxyz", 600 * 1024, 3);
    const std::string err = RandomFrom("0123456789", 500 * 1024, 4);
    WriteFile(Path("o"), out);
    WriteFile(Path("e"), err);
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    // Neither stream has a line feed: one line that never ends, which must
    // not be broken however slowly a busy machine passes it on.
    CProcess& send =
        Start(SendArgs({"--hold", "3600", "--", "sh", "-c", "cat \"$1\" & cat \"$2\" >&2; wait",
                        "sh", Path("o"), Path("e")}),
              Io::Null(), Io::Null(), Io::Null());
    EXPECT_EQ(send.Wait(), 0);
    StopCatWhenComplete(cat, Path("out"), out.size() + err.size());
    const std::string received = ReadFile(Path("out"));
    std::string letters, digits;
    for (char ch : received) (ch >= 'a' && ch <= 'z' ? letters : digits).push_back(ch);
    ExpectSameBytes(letters, out);
    ExpectSameBytes(digits, err);
}

struct GiveUpCase {
    const char* pszName;
    const char* pszWait;
    bool bStaleSection;  // left behind by a viewer that died
};
void PrintTo(const GiveUpCase& row, std::ostream* os) {
    *os << row.pszName;
}

class GiveUpTest : public ToolsTest, public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(GiveUpTest, NoViewerMeansOneMessageAndStatusTwoAndNoName) {
    const GiveUpCase& c = GetParam();
    if (c.bStaleSection) {
        ASSERT_NO_FATAL_FAILURE(MakeStaleSection());
    }
    WriteFile(Path("in"), "hello\n");
    CProcess& send = Start(SendArgs({"--wait", c.pszWait}), Io::File(Path("in")), Io::Null(),
                           Io::File(Path("err")));
    EXPECT_EQ(send.Wait(), 2);
    const std::string err = ReadFile(Path("err"));
    EXPECT_EQ(Count(err, kWaitingLine), 1u) << err;
    EXPECT_NE(err.find("tellarc-send: no viewer on channel " + m_strChannel), std::string::npos)
        << err;
    EXPECT_FALSE(ShmExists(m_strChannel));
}

INSTANTIATE_TEST_SUITE_P(Waits, GiveUpTest,
                         ::testing::Values(GiveUpCase{"OneSecond", "1", false},
                                           GiveUpCase{"Zero", "0", false},
                                           GiveUpCase{"FractionAfterStaleSection", "0.3", true}),
                         RowName());

struct SenderFirstCase {
    const char* pszName;
    bool bStaleSection;  // left behind by a viewer that died
    std::vector<std::string> waitArgs;
};
void PrintTo(const SenderFirstCase& row, std::ostream* os) {
    *os << row.pszName;
}

class SenderFirstTest : public ToolsTest, public ::testing::WithParamInterface<SenderFirstCase> {};

TEST_P(SenderFirstTest, WaitsWithoutChannelOfItsOwnThenDeliversEverything) {
    if (GetParam().bStaleSection) {
        ASSERT_NO_FATAL_FAILURE(MakeStaleSection());
    }
    const std::string data = RandomBytes(300 * 1024, 5);
    WriteFile(Path("in"), data);
    CProcess& send = Start(SendArgs(GetParam().waitArgs), Io::File(Path("in")), Io::Null(),
                           Io::File(Path("err")));
    ASSERT_TRUE(WaitUntil([&] { return Count(ReadFile(Path("err")), kWaitingLine) == 1; }));
    EXPECT_FALSE(send.Exited());

    CProcess& cat = StartCat(Path("out"));
    EXPECT_EQ(send.Wait(), 0);
    StopCatWhenComplete(cat, Path("out"), data.size());
    ExpectSameBytes(ReadFile(Path("out")), data);
    EXPECT_EQ(Count(ReadFile(Path("err")), kWaitingLine), 1u);
}

INSTANTIATE_TEST_SUITE_P(Channel, SenderFirstTest,
                         ::testing::Values(SenderFirstCase{"NoSection", false, {}},
                                           SenderFirstCase{"AfterStaleSection", true, {}},
                                           // Longer than the clock can count: the same as no bound.
                                           SenderFirstCase{
                                               "WaitBeyondTheClock", false, {"--wait", "1e300"}}),
                         RowName());

// The sender reads from a pipe the test controls, so the second part exists
// only after the first reader has gone.
class ReaderLeavesTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        ASSERT_EQ(::pipe2(m_pipe, O_CLOEXEC), 0);
    }
    void TearDown() override {
        for (int fd : m_pipe)
            if (fd >= 0) ::close(fd);
        ToolsTest::TearDown();
    }
    // Returns the sender after the first reader has received part one and left.
    CProcess& SendFirstPartThenStopReader(const std::vector<std::string>& extraArgs) {
        CProcess& send =
            Start(SendArgs(extraArgs), Io::Fd(m_pipe[0]), Io::Null(), Io::File(Path("err")));
        ::close(m_pipe[0]);
        m_pipe[0] = -1;
        CProcess& cat1 = StartCat(Path("out1"));
        EXPECT_TRUE(WriteAll(m_part1));
        StopCatWhenComplete(cat1, Path("out1"), m_part1.size());
        ExpectSameBytes(ReadFile(Path("out1")), m_part1);
        EXPECT_TRUE(ShmExists(m_strChannel)) << "the sender still uses the channel";
        m_nWaitsBefore = Count(ReadFile(Path("err")), kWaitingLine);
        EXPECT_TRUE(WriteAll(m_part2));
        ::close(m_pipe[1]);
        m_pipe[1] = -1;
        return send;
    }
    bool WriteAll(const std::string& data) {
        return ::write(m_pipe[1], data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }
    bool SenderWaitsAgain() {
        return Count(ReadFile(Path("err")), kWaitingLine) == m_nWaitsBefore + 1;
    }

    int m_pipe[2] = {-1, -1};
    const std::string m_part1 = RandomBytes(20 * 1024, 6);
    const std::string m_part2 = RandomBytes(30 * 1024, 7);
    size_t m_nWaitsBefore = 0;
};

TEST_F(ReaderLeavesTest, UnsentBytesGoToTheNextReader) {
    CProcess& send = SendFirstPartThenStopReader({});
    ASSERT_TRUE(WaitUntil([&] { return SenderWaitsAgain(); }));
    EXPECT_FALSE(send.Exited());
    CProcess& cat2 = StartCat(Path("out2"));
    EXPECT_EQ(send.Wait(), 0);
    StopCatWhenComplete(cat2, Path("out2"), m_part2.size());
    ExpectSameBytes(ReadFile(Path("out2")), m_part2);
}

TEST_F(ReaderLeavesTest, WaitBoundAppliesWhenNoReaderComesBack) {
    CProcess& send = SendFirstPartThenStopReader({"--wait", "0.5"});
    EXPECT_EQ(send.Wait(), 2);
    EXPECT_TRUE(SenderWaitsAgain());
    EXPECT_FALSE(ShmExists(m_strChannel));
}

class CatSignalTest : public ToolsTest, public ::testing::WithParamInterface<int> {};

TEST_P(CatSignalTest, DetachesAndRemovesNameWhenLastUser) {
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    cat.Signal(GetParam());
    EXPECT_EQ(cat.Wait(), 0);
    EXPECT_FALSE(ShmExists(m_strChannel));
}

INSTANTIATE_TEST_SUITE_P(Signals, CatSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         SignalName);

// How often a process went to sleep of its own accord; each nap of a waiting
// tool counts once.
long VoluntarySwitches(pid_t pid) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string strLine; std::getline(status, strLine);)
        if (strLine.compare(0, key.size(), key) == 0) return std::stol(strLine.substr(key.size()));
    return -1;
}

enum class Waiter { IdleReader, SenderOnAFullRing };

struct LongWaitCase {
    const char* pszName;
    Waiter waiter;
};

void PrintTo(const LongWaitCase& c, std::ostream* os) {
    *os << c.pszName;
}

class LongWaitTest : public ToolsTest, public ::testing::WithParamInterface<LongWaitCase> {};

// Both tools poll the ring. One that has waited for a second naps 50 ms at a
// time, about twenty wake-ups a second, so that a reader left running with
// nobody sending, or a sender behind a viewer that stopped reading, costs
// next to nothing. The bound is per second of the window as it really
// lasted, and a busy machine only makes a sleeper wake less often; naps of a
// few milliseconds, as both tools once had, would wake ten times as often.
// Then the bytes all arrive: a long nap delays them and loses nothing.
TEST_P(LongWaitTest, WakesRarelyAfterASecondAndStillDeliversEverything) {
    const std::string data = RandomBytes(256 * 1024, 9);
    WriteFile(Path("in"), data);
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    pid_t waiter = cat.Pid();
    CProcess* pSend = nullptr;
    if (GetParam().waiter == Waiter::SenderOnAFullRing) {
        cat.Signal(SIGSTOP);
        int nStatus = 0;
        ASSERT_EQ(::waitpid(cat.Pid(), &nStatus, WUNTRACED), cat.Pid());
        pSend = &Start(SendArgs({}), Io::File(Path("in")), Io::Null(), Io::Null());
        ASSERT_TRUE(WaitUntil([&] {
            const SHAREMEM_HEADER b = Header(tellarc::channel::kHeaderBOffset);
            return b.nOwner != 0 &&
                   (b.nWritePos - b.nReadPos + kDefaultRingSize) % kDefaultRingSize ==
                       kDefaultRingSize - 1;
        })) << "the sender never filled the ring";
        waiter = pSend->Pid();
    }
    std::this_thread::sleep_for(1500ms);
    const long nBefore = VoluntarySwitches(waiter);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const long nAfter = VoluntarySwitches(waiter);
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_GE(nBefore, 0);
    EXPECT_LE(static_cast<double>(nAfter - nBefore) / dSeconds, 50.0)
        << nAfter - nBefore << " wake-ups in " << dSeconds << " s";

    if (pSend != nullptr) {
        cat.Signal(SIGCONT);
    } else {
        pSend = &Start(SendArgs({}), Io::File(Path("in")), Io::Null(), Io::Null());
    }
    EXPECT_EQ(pSend->Wait(), 0);
    StopCatWhenComplete(cat, Path("out"), data.size());
    ExpectSameBytes(ReadFile(Path("out")), data);
}

INSTANTIATE_TEST_SUITE_P(Waits, LongWaitTest,
                         ::testing::Values(LongWaitCase{"IdleReader", Waiter::IdleReader},
                                           LongWaitCase{"SenderOnAFullRing",
                                                        Waiter::SenderOnAFullRing}),
                         RowName());

// The reader is stopped while bytes arrive, and told to leave before it can
// run again: only a drain on the way out delivers them.
TEST_F(ToolsTest, CatDeliversUnreadBytesBeforeDetachingAndLeavesNameForOtherUser) {
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    CShareMemStream producer(m_strChannel.c_str(), 77, kDefaultRingSize, kDefaultRingSize);
    ASSERT_TRUE(producer.IsValid());
    ASSERT_FALSE(producer.HoldsHeaderA());
    ASSERT_TRUE(producer.IsPeerAttached());

    cat.Signal(SIGSTOP);
    int nStatus = 0;
    ASSERT_EQ(::waitpid(cat.Pid(), &nStatus, WUNTRACED), cat.Pid());
    ASSERT_TRUE(WIFSTOPPED(nStatus));
    const std::string message = RandomBytes(kDefaultRingSize - 1, 8);  // a full ring
    ASSERT_TRUE(producer.Write(message.data(), static_cast<int>(message.size())));
    cat.Signal(SIGTERM);
    cat.Signal(SIGCONT);
    EXPECT_EQ(cat.Wait(), 0);
    ExpectSameBytes(ReadFile(Path("out")), message);

    EXPECT_FALSE(producer.IsPeerAttached()) << "the reader freed its header";
    EXPECT_TRUE(ShmExists(m_strChannel)) << "the producer still uses the channel";
}

// The signal comes while the reader is blocked writing to a full pipe, so
// the write returns short or fails with EINTR; nothing may go missing, and
// the bytes still in the ring follow on the way out.
TEST_F(ToolsTest, CatInterruptedWhileOutputBlockedLosesNothing) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    CProcess& cat = StartCatAndWait(Io::Fd(fds[1]));
    ::close(fds[1]);
    CShareMemStream producer(m_strChannel.c_str(), 77, kDefaultRingSize, kDefaultRingSize);
    ASSERT_TRUE(producer.IsPeerAttached());

    // More than the pipe, the reader's buffer and the ring hold together: the
    // producer stops once the ring has stayed full for a while, which says
    // the reader is stuck in its write. What it wrote is what must arrive.
    const std::string data = RandomBytes(::fcntl(fds[0], F_GETPIPE_SZ) + 3 * kDefaultRingSize, 9);
    size_t nDone = 0;
    for (int nIdle = 0; nDone < data.size() && nIdle < 200;) {
        const int nPiece =
            std::min(producer.GetWriteSpace(), static_cast<int>(data.size() - nDone));
        if (nPiece > 0 && producer.Write(data.data() + nDone, nPiece)) {
            nDone += static_cast<size_t>(nPiece);
            nIdle = 0;
            continue;
        }
        ASSERT_FALSE(cat.Exited());
        std::this_thread::sleep_for(1ms);
        ++nIdle;
    }
    cat.Signal(SIGTERM);
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0) << std::strerror(errno);
        received.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    EXPECT_EQ(cat.Wait(), 0);
    ExpectSameBytes(received, data.substr(0, nDone));
}

// A producer that holds header B for its whole life, as one attaching by
// the plain rule does (with the header's lock) or one that follows the
// layout alone (without): a sender waits for its turn as long as --wait
// allows, then gives up with status 1 and one line, having sent nothing.
struct BusyCase {
    const char* pszName;
    bool bLayoutOnly;
};
void PrintTo(const BusyCase& row, std::ostream* os) {
    *os << row.pszName;
}
class BusyTest : public ToolsTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyTest, SenderWaitsForItsTurnThenGivesUpWithStatusOne) {
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    std::unique_ptr<CShareMemStream> pOther;
    if (GetParam().bLayoutOnly) {
        ASSERT_NO_FATAL_FAILURE(SetHeaderBOwner(0x2222));
    } else {
        pOther = std::make_unique<CShareMemStream>(m_strChannel.c_str(), 77, kDefaultRingSize,
                                                   kDefaultRingSize);  // takes header B
        ASSERT_TRUE(pOther->IsPeerAttached());
    }
    WriteFile(Path("in"), "never delivered\n");
    CProcess& send =
        Start(SendArgs({"--wait", "1"}), Io::File(Path("in")), Io::Null(), Io::File(Path("err")));
    EXPECT_EQ(send.Wait(), 1);
    EXPECT_EQ(ReadFile(Path("err")),
              "tellarc-send: " + std::string(CShareMemStream::s_pszBusyText) + ": channel " +
                  m_strChannel + " was not free to send within 1 s; giving up\n");
    cat.Signal(SIGTERM);
    EXPECT_EQ(cat.Wait(), 0);
    EXPECT_EQ(ReadFile(Path("out")), "");
}

INSTANTIATE_TEST_SUITE_P(Holders, BusyTest,
                         ::testing::Values(BusyCase{"ProducerWithTheLock", false},
                                           BusyCase{"ProducerWithoutLock", true}),
                         RowName());

// A reader that finds the channel busy is turned away as the viewer is: the
// one line every program of ours says, status 1, and the section as it was.
// The holders of both headers go on: the first reader still receives.
struct CatBusyCase {
    const char* pszName;
    bool bAnotherReader;  // a tellarc-cat holds header A; else two producers hold both
};
void PrintTo(const CatBusyCase& row, std::ostream* os) {
    *os << row.pszName;
}
class CatBusyTest : public ToolsTest, public ::testing::WithParamInterface<CatBusyCase> {};

TEST_P(CatBusyTest, SaysBusyAndEndsWithStatusOneLeavingTheChannelAsItWas) {
    CProcess* pFirst = nullptr;
    std::unique_ptr<CShareMemStream> pCreator;
    if (GetParam().bAnotherReader) {
        pFirst = &StartCatAndWait(Io::File(Path("out")));
    } else {
        pCreator = std::make_unique<CShareMemStream>(m_strChannel.c_str(), 76, kDefaultRingSize,
                                                     kDefaultRingSize);  // makes it: header A
        ASSERT_TRUE(pCreator->HoldsHeaderA());
    }
    CShareMemStream producer(m_strChannel.c_str(), 77, kDefaultRingSize, kDefaultRingSize);
    ASSERT_TRUE(producer.IsPeerAttached());
    const SHAREMEM_HEADER a = Header(tellarc::channel::kHeaderAOffset);
    const SHAREMEM_HEADER b = Header(tellarc::channel::kHeaderBOffset);

    CProcess& second = StartCat(Io::Null(), Path("err"));
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(ReadFile(Path("err")), std::string(CShareMemStream::s_pszBusyText) + "\n");
    const SHAREMEM_HEADER aAfter = Header(tellarc::channel::kHeaderAOffset);
    const SHAREMEM_HEADER bAfter = Header(tellarc::channel::kHeaderBOffset);
    EXPECT_EQ(std::memcmp(&a, &aAfter, sizeof a), 0) << "header A changed";
    EXPECT_EQ(std::memcmp(&b, &bAfter, sizeof b), 0) << "header B changed";

    if (pFirst == nullptr) return;
    ASSERT_TRUE(producer.Write("still here\n", 11));
    StopCatWhenComplete(*pFirst, Path("out"), 11);
    EXPECT_EQ(ReadFile(Path("out")), "still here\n");
}

INSTANTIATE_TEST_SUITE_P(Holders, CatBusyTest,
                         ::testing::Values(CatBusyCase{"AnotherReaderHoldsA", true},
                                           CatBusyCase{"TwoProducersHoldBoth", false}),
                         RowName());

TEST_F(ToolsTest, SignalWhileWaitingForViewerEndsSenderWithoutName) {
    CProcess& send = Start(SendArgs({}), Io::Null(), Io::Null(), Io::File(Path("err")));
    ASSERT_TRUE(WaitUntil([&] { return Count(ReadFile(Path("err")), kWaitingLine) == 1; }));
    send.Signal(SIGTERM);
    EXPECT_EQ(send.Wait(), 128 + SIGTERM);
    EXPECT_FALSE(ShmExists(m_strChannel));
}

TEST_F(ToolsTest, SignalToSenderReachesCommandAndItsStatusComesBack) {
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    CProcess& send = Start(SendArgs({"--", "sh", "-c", "echo started; exec sleep 1000"}),
                           Io::Null(), Io::Null(), Io::Null());
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Path("out")) == "started\n"; }));
    send.Signal(SIGTERM);
    EXPECT_EQ(send.Wait(), 128 + SIGTERM);
    cat.Signal(SIGTERM);
    EXPECT_EQ(cat.Wait(), 0);
}

// A sender stopped mid-input must free its header: otherwise the next one
// would find both headers held and be refused as busy.
TEST_F(ToolsTest, InterruptedSenderFreesItsHeaderForTheNext) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    CProcess& first = Start(SendArgs({}), Io::Fd(fds[0]), Io::Null(), Io::Null());
    ::close(fds[0]);
    ASSERT_EQ(::write(fds[1], "first\n", 6), 6);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(Path("out")) == "first\n"; }));
    first.Signal(SIGINT);  // blocked reading the still open pipe
    EXPECT_EQ(first.Wait(), 128 + SIGINT);
    ::close(fds[1]);

    WriteFile(Path("in"), "second\n");
    CProcess& second =
        Start(SendArgs({"--wait", "5"}), Io::File(Path("in")), Io::Null(), Io::File(Path("err")));
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(ReadFile(Path("err")), "");
    StopCatWhenComplete(cat, Path("out"), 13);
    EXPECT_EQ(ReadFile(Path("out")), "first\nsecond\n");
}

struct BadArgsCase {
    const char* pszName;
    bool bSend;
    std::vector<std::string> args;
    int nStatus;
    std::string message;  // the one line, without the tool name
};
void PrintTo(const BadArgsCase& row, std::ostream* os) {
    *os << row.pszName;
}

class BadArgsTest : public ToolsTest, public ::testing::WithParamInterface<BadArgsCase> {};

TEST_P(BadArgsTest, OneLineMessageAndStatus) {
    const BadArgsCase& c = GetParam();
    const std::string strTool = c.bSend ? "tellarc-send" : "tellarc-cat";
    std::vector<std::string> args{c.bSend ? kSend : kCat};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CProcess& tool = Start(args, Io::Null(), Io::File(Path("out")), Io::File(Path("err")));
    EXPECT_EQ(tool.Wait(), c.nStatus);
    const std::string err = ReadFile(Path("err"));
    EXPECT_EQ(err.rfind(strTool + ": " + c.message, 0), 0u) << err;
    EXPECT_EQ(Count(err, "\n"), 1u) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(ReadFile(Path("out")), "");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BadArgsTest,
    ::testing::Values(
        BadArgsCase{"SendUnknownOption", true, {"--bogus"}, 64, "unknown option '--bogus'"},
        BadArgsCase{"SendWaitWithoutValue", true, {"--wait"}, 64, "--wait needs a number"},
        BadArgsCase{"SendWaitNotNumber", true, {"--wait", "abc"}, 64, "--wait needs a number"},
        BadArgsCase{"SendWaitTrailingJunk", true, {"--wait", "1x"}, 64, "--wait needs a number"},
        BadArgsCase{"SendWaitNegative", true, {"--wait=-1"}, 64, "--wait needs a number"},
        BadArgsCase{"SendWaitNotFinite", true, {"--wait", "inf"}, 64, "--wait needs a number"},
        BadArgsCase{"SendHoldWithoutValue", true, {"--hold"}, 64, "--hold needs a number"},
        BadArgsCase{"SendHoldNegative", true, {"--hold", "-2"}, 64, "--hold needs a number"},
        BadArgsCase{"SendHoldNotNumber", true, {"--hold=soon"}, 64, "--hold needs a number"},
        BadArgsCase{"SendChannelWithoutValue", true, {"--channel"}, 64, "--channel needs"},
        BadArgsCase{"SendChannelEmpty", true, {"--channel="}, 64, "invalid channel name ''"},
        BadArgsCase{
            "SendChannelWithSlash", true, {"--channel", "a/b"}, 64, "invalid channel name 'a/b'"},
        BadArgsCase{"SendNothingAfterDashDash", true, {"--"}, 64, "missing command after --"},
        BadArgsCase{"SendFilesAndCommand",
                    true,
                    {"/etc/hostname", "--", "true"},
                    64,
                    "files and a command"},
        BadArgsCase{"SendMissingFile",
                    true,
                    {"/nonexistent-tellarc/input"},
                    66,
                    "/nonexistent-tellarc/input: No such file or directory"},
        BadArgsCase{"SendDirectory", true, {"/"}, 66, "/: Is a directory"},
        BadArgsCase{"CatUnknownOption", false, {"-x"}, 64, "unknown option '-x'"},
        BadArgsCase{"CatExtraArgument", false, {"file"}, 64, "unexpected argument 'file'"},
        BadArgsCase{"CatChannelWithoutValue", false, {"--channel"}, 64, "--channel needs"},
        BadArgsCase{
            "CatChannelDotDot", false, {"--channel", ".."}, 64, "invalid channel name '..'"}),
    RowName());

struct HelpCase {
    const char* pszName;
    bool bSend;
    const char* pszOption;
};
void PrintTo(const HelpCase& row, std::ostream* os) {
    *os << row.pszName;
}

class HelpTest : public ToolsTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpTest, PrintsUsageAndSucceeds) {
    const HelpCase& c = GetParam();
    CProcess& tool = Start({c.bSend ? kSend : kCat, c.pszOption}, Io::Null(), Io::File(Path("out")),
                           Io::File(Path("err")));
    EXPECT_EQ(tool.Wait(), 0);
    const std::string out = ReadFile(Path("out"));
    EXPECT_EQ(out.rfind(std::string("Usage: ") + (c.bSend ? "tellarc-send" : "tellarc-cat"), 0), 0u)
        << out;
    EXPECT_NE(out.find("--channel"), std::string::npos);
    EXPECT_NE(out.find(std::string("(default ") + kDefaultName + ")"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(Path("err")), "");
}

INSTANTIATE_TEST_SUITE_P(Help, HelpTest,
                         ::testing::Values(HelpCase{"SendLong", true, "--help"},
                                           HelpCase{"SendShort", true, "-h"},
                                           HelpCase{"CatLong", false, "--help"},
                                           HelpCase{"CatShort", false, "-h"}),
                         RowName());

}  // namespace
}  // namespace toolstest

namespace toolstest {
namespace {

// Keeps the section's attach lock (lock byte 0) through an open file of its
// own, as a producer stopped in the middle of attaching does.
class AttachLockHolder {
public:
    explicit AttachLockHolder(const std::string& strShmPath) {
        m_fd = ::open(strShmPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        m_bHeld = m_fd >= 0 && ::fcntl(m_fd, F_OFD_SETLK, &fl) == 0;
    }
    ~AttachLockHolder() { Release(); }
    AttachLockHolder(const AttachLockHolder&) = delete;
    AttachLockHolder& operator=(const AttachLockHolder&) = delete;
    bool held() const { return m_bHeld; }
    void Release() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    bool m_bHeld = false;
};

struct HeldLockSignalCase {
    const char* pszName;
    bool bCat;
    int nSignal;
    int nStatus;
};
void PrintTo(const HeldLockSignalCase& row, std::ostream* os) {
    *os << row.pszName;
}

class HeldAttachLockTest : public ToolsTest,
                           public ::testing::WithParamInterface<HeldLockSignalCase> {};

// A tool waiting for an attach lock that another process keeps ends on the
// signals that end it anywhere else. tellarc-cat says it waits; it is
// signalled once it has, tellarc-send once it is under way.
TEST_P(HeldAttachLockTest, SignalEndsTheWait) {
    const HeldLockSignalCase& c = GetParam();
    AttachLockHolder holder(ShmPath());
    ASSERT_TRUE(holder.held());
    CProcess& tool = c.bCat ? StartCat(Path("out"), Path("err"))
                            : Start(SendArgs({}), Io::Null(), Io::Null(), Io::File(Path("err")));
    if (c.bCat)
        ASSERT_TRUE(WaitUntil([&] {
            return ReadFile(Path("err")).find("waiting for the channel") != std::string::npos;
        }));
    else
        std::this_thread::sleep_for(500ms);
    tool.Signal(c.nSignal);
    EXPECT_EQ(tool.Wait(), c.nStatus) << ReadFile(Path("err"));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, HeldAttachLockTest,
    ::testing::Values(HeldLockSignalCase{"CatSigterm", true, SIGTERM, 0},
                      HeldLockSignalCase{"CatSigint", true, SIGINT, 0},
                      HeldLockSignalCase{"CatSighup", true, SIGHUP, 0},
                      HeldLockSignalCase{"SendSigterm", false, SIGTERM, 128 + SIGTERM},
                      HeldLockSignalCase{"SendSighup", false, SIGHUP, 128 + SIGHUP}),
    RowName());

// Once the holder lets go, the waiting tellarc-cat attaches and receives.
TEST_F(ToolsTest, CatWaitingForAHeldAttachLockAttachesWhenItIsLetGo) {
    auto pHolder = std::make_unique<AttachLockHolder>(ShmPath());
    ASSERT_TRUE(pHolder->held());
    CProcess& cat = StartCat(Path("out"), Path("err"));
    ASSERT_TRUE(WaitUntil([&] {
        return ReadFile(Path("err")).find("waiting for the channel") != std::string::npos;
    }));
    EXPECT_EQ(ReadFile(Path("err")), "tellarc-cat: waiting for the channel " + m_strChannel +
                                         ": another program is attaching to it\n");
    pHolder->Release();
    ASSERT_TRUE(
        WaitUntil([&] { return HeaderAOwner() == CShareMemStream::StoredOwner(cat.Pid()); }));
    WriteFile(Path("in"), "after the wait\n");
    CProcess& send =
        Start(SendArgs({"--wait", "30"}), Io::File(Path("in")), Io::Null(), Io::Null());
    EXPECT_EQ(send.Wait(), 0);
    StopCatWhenComplete(cat, Path("out"), 15);
    EXPECT_EQ(ReadFile(Path("out")), "after the wait\n");
}

// tellarc-send waits past the channel's own deadline for an attach lock that
// another program keeps (one stopped while it attaches), and says so once,
// until its --wait runs out, a signal comes, or the lock is let go.
enum class KeptLockEnd { Signal, WaitRunsOut, LetGo };
struct KeptLockCase {
    const char* pszName;
    KeptLockEnd end;
    int nSignal;  // for Signal
    std::vector<std::string> args;
    int nStatus;
    std::string strLastWords;  // in the one line after "waiting" on standard error; "": none
};
void PrintTo(const KeptLockCase& row, std::ostream* os) {
    *os << row.pszName;
}

class SendKeptAttachLockTest : public ToolsTest,
                               public ::testing::WithParamInterface<KeptLockCase> {};

TEST_P(SendKeptAttachLockTest, WaitsSayingSoUntilTheWaitEnds) {
    const KeptLockCase& c = GetParam();
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    auto pHolder = std::make_unique<AttachLockHolder>(ShmPath());
    ASSERT_TRUE(pHolder->held());
    WriteFile(Path("in"), "after the wait\n");
    CProcess& send =
        Start(SendArgs(c.args), Io::File(Path("in")), Io::Null(), Io::File(Path("err")));
    const std::string strWaiting = "tellarc-send: waiting for the channel " + m_strChannel +
                                   ": another program is attaching to it\n";
    if (c.end != KeptLockEnd::WaitRunsOut) {
        // Said once the channel's own wait for the lock has given up.
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(Path("err")) == strWaiting || send.Exited(); }))
            << ReadFile(Path("err"));
        if (c.end == KeptLockEnd::Signal) send.Signal(c.nSignal);
        if (c.end == KeptLockEnd::LetGo) pHolder->Release();
    }
    EXPECT_EQ(send.Wait(), c.nStatus);
    const std::string strErr = ReadFile(Path("err"));
    ASSERT_TRUE(strErr.starts_with(strWaiting)) << strErr;
    const std::string strRest = strErr.substr(strWaiting.size());
    if (c.strLastWords.empty()) {
        EXPECT_EQ(strRest, "");
    } else {
        EXPECT_NE(strRest.find(c.strLastWords), std::string::npos) << strRest;
        EXPECT_EQ(Count(strRest, "\n"), 1u) << strRest;
    }
    const std::string strSent = c.end == KeptLockEnd::LetGo ? "after the wait\n" : "";
    pHolder->Release();
    StopCatWhenComplete(cat, Path("out"), strSent.size());
    EXPECT_EQ(ReadFile(Path("out")), strSent);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SendKeptAttachLockTest,
    ::testing::Values(KeptLockCase{"Sigterm", KeptLockEnd::Signal, SIGTERM, {}, 128 + SIGTERM, ""},
                      KeptLockCase{"Sigint", KeptLockEnd::Signal, SIGINT, {}, 128 + SIGINT, ""},
                      KeptLockCase{"Sighup", KeptLockEnd::Signal, SIGHUP, {}, 128 + SIGHUP, ""},
                      // Long enough for the channel's wait to give up twice: still said once.
                      KeptLockCase{"WaitRunsOut",
                                   KeptLockEnd::WaitRunsOut,
                                   0,
                                   {"--wait", "7"},
                                   1,
                                   "another program is attaching to it and does not finish"},
                      KeptLockCase{"LetGo", KeptLockEnd::LetGo, 0, {"--wait", "60"}, 0, ""}),
    RowName());

}  // namespace
}  // namespace toolstest
