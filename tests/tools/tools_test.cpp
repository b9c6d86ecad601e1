// End-to-end tests of tellarc-send and tellarc-cat: the real executables,
// each test on a channel of its own, checked by the bytes that come out, the
// exit status, and what is left in /dev/shm.
//
// Waits below poll for a condition and only bound how long a hung tool may
// keep the test; no test asserts anything about speed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ShareMem.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSend = TELLARC_SEND_PATH;
const std::string kCat = TELLARC_CAT_PATH;
const std::string kWaitingLine = "waiting for a viewer on channel";

// How long a tool may take before the test calls it hung. Generous, since the
// machine may be busy; it never decides a pass.
constexpr auto kHangGuard = 60s;

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& strPath, const std::string& data) {
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::uintmax_t FileSize(const std::string& strPath) {
    std::error_code ec;
    const auto n = fs::file_size(strPath, ec);
    return ec ? 0 : n;
}

size_t Count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + 1))
        ++n;
    return n;
}

bool ShmExists(const std::string& strChannel) {
    return ::access(("/dev/shm/" + strChannel).c_str(), F_OK) == 0;
}

// Every byte value, a run of NULs, then noise.
std::string RandomBytes(size_t nLen, unsigned nSeed) {
    std::string data;
    data.reserve(nLen);
    for (int i = 0; i < 256 && data.size() < nLen; ++i) data.push_back(static_cast<char>(i));
    data.append(std::min<size_t>(4096, nLen - data.size()), '\0');
    std::mt19937 gen(nSeed);
    std::uniform_int_distribution<int> byte(0, 255);
    while (data.size() < nLen) data.push_back(static_cast<char>(byte(gen)));
    return data;
}

std::string RandomFrom(const std::string& alphabet, size_t nLen, unsigned nSeed) {
    std::mt19937 gen(nSeed);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string data(nLen, ' ');
    for (char& c : data) c = alphabet[pick(gen)];
    return data;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds guard = kHangGuard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Where a child's standard stream goes: a file by path, an open descriptor,
// or /dev/null.
struct Io {
    std::string strPath;
    int fd = -1;
    static Io File(std::string strPath) { return {std::move(strPath), -1}; }
    static Io Fd(int fd) { return {"", fd}; }
    static Io Null() { return {"/dev/null", -1}; }
};

class CProcess {
public:
    CProcess(const std::vector<std::string>& args, const Io& in, const Io& out, const Io& err) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const Io* ios[3] = {&in, &out, &err};
        for (int fd = 0; fd < 3; ++fd) {
            const Io& io = *ios[fd];
            if (io.fd >= 0)
                posix_spawn_file_actions_adddup2(&actions, io.fd, fd);
            else
                posix_spawn_file_actions_addopen(&actions, fd, io.strPath.c_str(),
                                                 fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC,
                                                 0600);
        }
        // The test ignores SIGPIPE; the tools must start as a shell starts them.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int nSignal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, nSignal);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv;
        for (const auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        const int nErr = posix_spawn(&m_pid, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (nErr != 0) {
            ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(nErr);
            m_pid = -1;
        }
    }
    ~CProcess() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    void Signal(int nSignal) const { ::kill(m_pid, nSignal); }

    bool Exited() {
        if (m_status) return true;
        int nStatus = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &nStatus, WNOHANG) != m_pid) return false;
        m_status = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
        return true;
    }

    // Exit status as a shell reports it (128+N for signal N); -1 when the
    // process had to be killed as hung.
    int Wait(std::chrono::seconds guard = kHangGuard) {
        if (WaitUntil([this] { return Exited(); }, guard)) return *m_status;
        ADD_FAILURE() << "process " << m_pid << " did not end; killed";
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_status = -1;
        return -1;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        static std::atomic<int> s_nNext{0};
        m_strChannel = "tellarc-tools-" + std::to_string(::getpid()) + "-" +
                       std::to_string(s_nNext++);
        char szDir[] = "/tmp/tellarc-tools-XXXXXX";
        ASSERT_NE(::mkdtemp(szDir), nullptr);
        m_strDir = szDir;
    }
    void TearDown() override {
        m_processes.clear();  // kills whatever a failed test left running
        ::shm_unlink(m_strChannel.c_str());
        ::rmdir(("/dev/shm/" + m_strChannel).c_str());
        std::error_code ec;
        fs::remove_all(m_strDir, ec);
    }

    // What a viewer that died leaves behind: a section nobody has open whose
    // header A still names its holder.
    void MakeStaleSection() {
        const int fd = ::shm_open(m_strChannel.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 40 + 8192 + 8192), 0);
        const SHAREMEM_HEADER a{4242, 8192, 40, 17, 3};
        ASSERT_EQ(::pwrite(fd, &a, sizeof a, 0), static_cast<ssize_t>(sizeof a));
        ::close(fd);
    }

    std::string Path(const std::string& strName) const { return m_strDir + "/" + strName; }

    CProcess& Start(const std::vector<std::string>& args, const Io& in, const Io& out,
                    const Io& err) {
        m_processes.push_back(std::make_unique<CProcess>(args, in, out, err));
        return *m_processes.back();
    }
    CProcess& StartCat(const std::string& strOut, const std::string& strErr = "/dev/null") {
        return StartCat(Io::File(strOut), strErr);
    }
    CProcess& StartCat(const Io& out, const std::string& strErr = "/dev/null") {
        return Start({kCat, "--channel", m_strChannel}, Io::Null(), out, Io::File(strErr));
    }
    // A cat that has finished attaching holds header A, so whatever attaches
    // next takes header B. The name appears before the cat has won the attach
    // lock, so only its identifier in header A says that it holds the header.
    CProcess& StartCatAndWait(const Io& out) {
        CProcess& cat = StartCat(out);
        EXPECT_TRUE(WaitUntil([&] { return HeaderAOwner() == cat.Pid(); }));
        return cat;
    }
    std::int32_t HeaderAOwner() const {
        const int fd = ::open(("/dev/shm/" + m_strChannel).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        std::int32_t nOwner = 0;
        if (::pread(fd, &nOwner, sizeof nOwner, 0) != static_cast<ssize_t>(sizeof nOwner))
            nOwner = 0;
        ::close(fd);
        return nOwner;
    }
    std::vector<std::string> SendArgs(std::vector<std::string> extra) const {
        std::vector<std::string> args{kSend, "--channel", m_strChannel};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Waits until strPath holds nBytes, then stops the reader as a user would.
    void StopCatWhenComplete(CProcess& cat, const std::string& strPath, size_t nBytes) {
        EXPECT_TRUE(WaitUntil([&] { return FileSize(strPath) >= nBytes; }))
            << "only " << FileSize(strPath) << " of " << nBytes << " bytes arrived";
        cat.Signal(SIGTERM);
        EXPECT_EQ(cat.Wait(), 0);
    }

    std::string m_strChannel;
    std::string m_strDir;
    std::vector<std::unique_ptr<CProcess>> m_processes;
};

// Comparing large buffers with EXPECT_EQ would print megabytes on failure.
void ExpectSameBytes(const std::string& actual, const std::string& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin());
    EXPECT_TRUE(mismatch.first == actual.end())
        << "first difference at byte " << (mismatch.first - actual.begin());
}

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
void PrintTo(const CommandCase& row, std::ostream* os) { *os << row.pszName; }


// Rows name themselves, so a failure says which case it was.
struct {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.pszName;
    }
} const CaseName;

std::string SignalName(const ::testing::TestParamInfo<int>& row) {
    return sigabbrev_np(row.param);
}

class CommandTest : public ToolsTest, public ::testing::WithParamInterface<CommandCase> {};

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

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
        CommandCase{"BothStreamsAndStatus", {"sh", "-c", "echo out; echo err >&2; exit 7"},
                    7, {"out", "err"}, nullptr},
        CommandCase{"SuccessWithoutOutput", {"true"}, 0, {}, nullptr},
        CommandCase{"HighestStatus", {"sh", "-c", "echo x; exit 255"}, 255, {"x"}, nullptr},
        CommandCase{"SignalDeathAs128PlusSignal",
                    {"sh", "-c", "echo before; kill -TERM $$"}, 128 + SIGTERM, {"before"},
                    nullptr},
        CommandCase{"ArgumentsPassedUnsplit",
                    {"printf", "%s|%s\\n", "a b  c", "*"}, 0, {"a b  c|*"}, nullptr},
        CommandCase{"CommandReadsTheSendersStandardInput", {"cat"}, 0,
                    {"line one", "line two"}, nullptr},
        CommandCase{"StatusAfterCommandClosesItsStreams",
                    {"sh", "-c", "echo early; exec >&- 2>&-; sleep 0.2; exit 3"}, 3, {"early"},
                    nullptr},
        CommandCase{"OutputAfterOtherStreamClosed",
                    {"sh", "-c", "exec 2>&-; sleep 0.2; echo late; exit 4"}, 4, {"late"},
                    nullptr},
        CommandCase{"MissingCommand", {"/nonexistent-tellarc/cmd"}, 127, {},
                    "tellarc-send: /nonexistent-tellarc/cmd: No such file or directory"},
        CommandCase{"CommandNotExecutable", {"/dev/null"}, 126, {},
                    "tellarc-send: /dev/null: Permission denied"}),
    CaseName);

// Each stream carries its own alphabet, so the interleaved result can be split
// back and each stream checked complete and in its own order.
TEST_F(ToolsTest, LargeOutputOnBothStreamsArrivesCompleteAndInOrder) {
    const std::string out = RandomFrom("abcdefghijklmnopqrstuvwxyz", 600 * 1024, 3);
    const std::string err = RandomFrom("0123456789", 500 * 1024, 4);
    WriteFile(Path("o"), out);
    WriteFile(Path("e"), err);
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    CProcess& send =
        Start(SendArgs({"--", "sh", "-c", "cat \"$1\" & cat \"$2\" >&2; wait", "sh", Path("o"),
                        Path("e")}),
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
void PrintTo(const GiveUpCase& row, std::ostream* os) { *os << row.pszName; }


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
                         CaseName);

class SenderFirstTest : public ToolsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SenderFirstTest, WaitsWithoutChannelOfItsOwnThenDeliversEverything) {
    if (GetParam()) {
        ASSERT_NO_FATAL_FAILURE(MakeStaleSection());
    }
    const std::string data = RandomBytes(300 * 1024, 5);
    WriteFile(Path("in"), data);
    CProcess& send =
        Start(SendArgs({}), Io::File(Path("in")), Io::Null(), Io::File(Path("err")));
    ASSERT_TRUE(WaitUntil([&] { return Count(ReadFile(Path("err")), kWaitingLine) == 1; }));
    // Holding a section of its own, the sender would leave the viewer header
    // B and ring A, the ring whose data covers header B.
    ASSERT_TRUE(WaitUntil([&] { return !ShmExists(m_strChannel); }));
    EXPECT_FALSE(send.Exited());

    CProcess& cat = StartCat(Path("out"));
    EXPECT_EQ(send.Wait(), 0);
    StopCatWhenComplete(cat, Path("out"), data.size());
    ExpectSameBytes(ReadFile(Path("out")), data);
    EXPECT_EQ(Count(ReadFile(Path("err")), kWaitingLine), 1u);
}

INSTANTIATE_TEST_SUITE_P(Channel, SenderFirstTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "AfterStaleSection" : "NoSection");
                         });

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
        CProcess& send = Start(SendArgs(extraArgs), Io::Fd(m_pipe[0]), Io::Null(),
                               Io::File(Path("err")));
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

// The reader is stopped while bytes arrive, and told to leave before it can
// run again: only a drain on the way out delivers them.
TEST_F(ToolsTest, CatDeliversUnreadBytesBeforeDetachingAndLeavesNameForOtherUser) {
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    CShareMemStream producer(m_strChannel.c_str(), 77, 8192, 8192);
    ASSERT_TRUE(producer.IsValid());
    ASSERT_FALSE(producer.HoldsHeaderA());
    ASSERT_TRUE(producer.IsPeerAttached());

    cat.Signal(SIGSTOP);
    int nStatus = 0;
    ASSERT_EQ(::waitpid(cat.Pid(), &nStatus, WUNTRACED), cat.Pid());
    ASSERT_TRUE(WIFSTOPPED(nStatus));
    const std::string message = RandomBytes(8191, 8);  // a full ring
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
    CShareMemStream producer(m_strChannel.c_str(), 77, 8192, 8192);
    ASSERT_TRUE(producer.IsPeerAttached());

    // More than the pipe, the reader's buffer and the ring hold together: the
    // producer stops once the ring has stayed full for a while, which says
    // the reader is stuck in its write. What it wrote is what must arrive.
    const std::string data = RandomBytes(::fcntl(fds[0], F_GETPIPE_SZ) + 3 * 8192, 9);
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

TEST_F(ToolsTest, BusyChannelRefusesSenderWithStatusOne) {
    CProcess& cat = StartCatAndWait(Io::File(Path("out")));
    CShareMemStream other(m_strChannel.c_str(), 77, 8192, 8192);  // takes header B
    ASSERT_TRUE(other.IsPeerAttached());
    WriteFile(Path("in"), "never delivered\n");
    CProcess& send = Start(SendArgs({"--wait", "5"}), Io::File(Path("in")), Io::Null(),
                           Io::File(Path("err")));
    EXPECT_EQ(send.Wait(), 1);
    EXPECT_EQ(ReadFile(Path("err")), std::string(CShareMemStream::s_pszBusyText) + "\n");
    cat.Signal(SIGTERM);
    EXPECT_EQ(cat.Wait(), 0);
    EXPECT_EQ(ReadFile(Path("out")), "");
}

TEST_F(ToolsTest, CatReportsChannelThatCannotBeOpened) {
    ASSERT_EQ(::mkdir(("/dev/shm/" + m_strChannel).c_str(), 0700), 0);
    CProcess& cat = StartCat(Path("out"), Path("err"));
    EXPECT_EQ(cat.Wait(), 1);
    EXPECT_EQ(ReadFile(Path("err")), "tellarc-cat: cannot open channel " + m_strChannel + "\n");
}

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
    CProcess& second = Start(SendArgs({"--wait", "5"}), Io::File(Path("in")), Io::Null(),
                             Io::File(Path("err")));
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
void PrintTo(const BadArgsCase& row, std::ostream* os) { *os << row.pszName; }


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
        BadArgsCase{"SendChannelWithoutValue", true, {"--channel"}, 64, "--channel needs"},
        BadArgsCase{"SendChannelEmpty", true, {"--channel="}, 64, "invalid channel name ''"},
        BadArgsCase{"SendChannelWithSlash", true, {"--channel", "a/b"}, 64,
                    "invalid channel name 'a/b'"},
        BadArgsCase{"SendNothingAfterDashDash", true, {"--"}, 64, "missing command after --"},
        BadArgsCase{"SendFilesAndCommand", true, {"/etc/hostname", "--", "true"}, 64,
                    "files and a command"},
        BadArgsCase{"SendMissingFile", true, {"/nonexistent-tellarc/input"}, 66,
                    "/nonexistent-tellarc/input: No such file or directory"},
        BadArgsCase{"SendDirectory", true, {"/"}, 66, "/: Is a directory"},
        BadArgsCase{"CatUnknownOption", false, {"-x"}, 64, "unknown option '-x'"},
        BadArgsCase{"CatExtraArgument", false, {"file"}, 64, "unexpected argument 'file'"},
        BadArgsCase{"CatChannelWithoutValue", false, {"--channel"}, 64, "--channel needs"},
        BadArgsCase{"CatChannelDotDot", false, {"--channel", ".."}, 64,
                    "invalid channel name '..'"}),
    CaseName);

struct HelpCase {
    const char* pszName;
    bool bSend;
    const char* pszOption;
};
void PrintTo(const HelpCase& row, std::ostream* os) { *os << row.pszName; }


class HelpTest : public ToolsTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpTest, PrintsUsageAndSucceeds) {
    const HelpCase& c = GetParam();
    CProcess& tool = Start({c.bSend ? kSend : kCat, c.pszOption}, Io::Null(),
                           Io::File(Path("out")), Io::File(Path("err")));
    EXPECT_EQ(tool.Wait(), 0);
    const std::string out = ReadFile(Path("out"));
    EXPECT_EQ(out.rfind(std::string("Usage: ") + (c.bSend ? "tellarc-send" : "tellarc-cat"), 0),
              0u)
        << out;
    EXPECT_NE(out.find("--channel"), std::string::npos);
    EXPECT_EQ(ReadFile(Path("err")), "");
}

INSTANTIATE_TEST_SUITE_P(Help, HelpTest,
                         ::testing::Values(HelpCase{"SendLong", true, "--help"},
                                           HelpCase{"SendShort", true, "-h"},
                                           HelpCase{"CatLong", false, "--help"},
                                           HelpCase{"CatShort", false, "-h"}),
                         CaseName);

}  // namespace
