/*
 * Runs the tools as real child processes and watches them from outside: through their output
 * files, the section file under /dev/shm and /proc/locks. A test starts tools through the fixture,
 * which owns them until teardown, polls with WaitUntil for a visible state, then signals and reaps
 * them. SetUp has to run first, because the channel name and folder it makes go into the paths and
 * argument lists. Headers are read without a lock, so a value is a snapshot that a running tool
 * may change at once.
 */
#include "tools_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "ChannelLayout.h"
#include "ShareMem.h"

extern char** environ;

namespace toolstest {

namespace fs = std::filesystem;
using namespace tellarc::channel;

const std::string kSend = TELLARC_SEND_PATH;
const std::string kCat = TELLARC_CAT_PATH;
const std::string kWaitingLine = "waiting for a viewer on channel";

// A file that cannot be opened gives an empty string, just as an empty file does, so pollers may
// ask early. Reading to the end rather than by size also works for /proc files, which report size
// 0.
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
    // On error file_size returns the largest uintmax_t, which would satisfy a "size >= nBytes"
    // wait; 0 keeps the wait going.
    return ec ? 0 : n;
}

// Matches may overlap, since the search resumes one character on: "aa" occurs twice in "aaa".
std::size_t Count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + 1))
        ++n;
    return n;
}

bool ShmExists(const std::string& strChannel) {
    return ::access(("/dev/shm/" + strChannel).c_str(), F_OK) == 0;
}

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line feed adds no empty entry, and a last line without one still counts: "a\nb\n"
    // and "a\nb" both give two lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string RandomBytes(std::size_t nLen, unsigned nSeed) {
    std::string data;
    data.reserve(nLen);
    for (int i = 0; i < 256 && data.size() < nLen; ++i) data.push_back(static_cast<char>(i));
    // For 20480 bytes this gives 256 ascending values, 4096 NULs and 16128 random bytes. The loop
    // above stops at nLen, so the subtraction cannot wrap; a short request simply ends early.
    data.append(std::min<std::size_t>(4096, nLen - data.size()), '\0');
    std::mt19937 gen(nSeed);
    // The standard does not allow char as the distribution's type, hence int and a cast.
    std::uniform_int_distribution<int> byte(0, 255);
    while (data.size() < nLen) data.push_back(static_cast<char>(byte(gen)));
    return data;
}

std::string RandomFrom(const std::string& alphabet, std::size_t nLen, unsigned nSeed) {
    std::mt19937 gen(nSeed);
    // Both bounds are inclusive. The alphabet must not be empty, or size() - 1 wraps round.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string data(nLen, ' ');
    for (char& c : data) c = alphabet[pick(gen)];
    return data;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    // The condition is tested before the deadline, so it runs at least once and again after each
    // nap; it must bear being called repeatedly.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void ExpectSameBytes(const std::string& actual, const std::string& expected) {
    // Sizes must match first: the three-iterator mismatch below would otherwise read past a
    // shorter expected string.
    ASSERT_EQ(actual.size(), expected.size());
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin());
    EXPECT_TRUE(mismatch.first == actual.end())
        << "first difference at byte " << (mismatch.first - actual.begin());
}

// ---------------------------------------------------------------- processes

CProcess::CProcess(const std::vector<std::string>& args, const Io& in, const Io& out,
                   const Io& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const Io* ios[3] = {&in, &out, &err};
    // The child carries out these actions in the order added. dup2 clears close-on-exec on the
    // copy, so a pipe end made with O_CLOEXEC reaches the child only as its standard stream.
    for (int fd = 0; fd < 3; ++fd) {
        const Io& io = *ios[fd];
        if (io.fd == Io::kClosed)
            posix_spawn_file_actions_addclose(&actions, fd);
        else if (io.fd >= 0)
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
    // Without this flag the signal set is not applied, and ignored signals stay ignored across
    // exec.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    // There is no PATH search, so args[0] must be a path. The pointers in argv borrow from args,
    // which outlives the call.
    const int nErr = posix_spawn(&m_pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (nErr != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(nErr);
        m_pid = -1;
    }
}

CProcess::~CProcess() {
    // A set status means the child was already reaped, and its pid may belong to another process
    // by now.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void CProcess::Signal(int nSignal) const {
    ::kill(m_pid, nSignal);
}

bool CProcess::Exited() {
    if (m_status) return true;
    int nStatus = 0;
    // waitpid hands over a status only once, so it is kept in m_status. A child stopped by SIGSTOP
    // counts as still running.
    if (m_pid <= 0 || ::waitpid(m_pid, &nStatus, WNOHANG) != m_pid) return false;
    // "exit 7" gives 7; death by SIGTERM (15) gives 143.
    m_status = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    return true;
}

int CProcess::Wait(std::chrono::seconds guard) {
    if (WaitUntil([this] { return Exited(); }, guard)) return *m_status;
    ADD_FAILURE() << "process " << m_pid << " did not end; killed";
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    // Recording a status keeps the destructor from signalling the reaped pid.
    m_status = -1;
    return -1;
}

// ---------------------------------------------------------------- fixture

void ToolsTest::SetUp() {
    ::signal(SIGPIPE, SIG_IGN);
    static std::atomic<int> s_nNext{0};
    // The pid separates test programs running at the same time, the counter the tests within one.
    m_strChannel = "tellarc-tools-" + std::to_string(::getpid()) + "-" + std::to_string(s_nNext++);
    char szDir[] = "/tmp/tellarc-tools-XXXXXX";
    ASSERT_NE(::mkdtemp(szDir), nullptr);
    m_strDir = szDir;
}

// Processes go first, since a live tool could still use the channel or write into the folder
// during the cleanup.
void ToolsTest::TearDown() {
    m_processes.clear();  // kills whatever a failed test left running
    ::shm_unlink(m_strChannel.c_str());
    ::rmdir(ShmPath().c_str());
    std::error_code ec;
    fs::remove_all(m_strDir, ec);
}

void ToolsTest::MakeStaleSection() {
    const int fd = ::shm_open(m_strChannel.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Growing the file fills it with zeros, so header B stays all zero; only header A is written
    // below.
    ASSERT_EQ(::ftruncate(fd, kRingAOffset + 2 * kDefaultRingSize), 0);
    const SHAREMEM_HEADER a{4242, kDefaultRingSize, kRingAOffset, 17, 3};
    ASSERT_EQ(::pwrite(fd, &a, sizeof a, kHeaderAOffset), static_cast<ssize_t>(sizeof a));
    ::close(fd);
}

CProcess& ToolsTest::Start(const std::vector<std::string>& args, const Io& in, const Io& out,
                           const Io& err) {
    // Held by pointer so that references returned earlier stay valid when the vector grows; they
    // end with TearDown.
    m_processes.push_back(std::make_unique<CProcess>(args, in, out, err));
    return *m_processes.back();
}

CProcess& ToolsTest::StartCat(const std::string& strOut, const std::string& strErr) {
    return StartCat(Io::File(strOut), strErr);
}

CProcess& ToolsTest::StartCat(const Io& out, const std::string& strErr) {
    return Start({kCat, "--channel", m_strChannel}, Io::Null(), out, Io::File(strErr));
}

// The name appears before the cat has won the attach lock, so only its
// identifier in header A says that it holds the header.
CProcess& ToolsTest::StartCatAndWait(const Io& out) {
    CProcess& cat = StartCat(out);
    EXPECT_TRUE(
        WaitUntil([&] { return HeaderAOwner() == CShareMemStream::StoredOwner(cat.Pid()); }));
    return cat;
}

std::int32_t ToolsTest::HeaderAOwner() const {
    const int fd = ::open(ShmPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::int32_t nOwner = 0;
    // A section created but not yet sized gives a short read, reported as 0 like a missing one.
    if (::pread(fd, &nOwner, sizeof nOwner, kHeaderAOffset + offsetof(SHAREMEM_HEADER, nOwner)) !=
        static_cast<ssize_t>(sizeof nOwner))
        nOwner = 0;
    ::close(fd);
    return nOwner;
}

SHAREMEM_HEADER ToolsTest::Header(int nOffset) const {
    SHAREMEM_HEADER h{};
    const int fd = ::open(ShmPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return h;
    if (::pread(fd, &h, sizeof h, nOffset) != static_cast<ssize_t>(sizeof h)) h = {};
    ::close(fd);
    return h;
}

void ToolsTest::SetHeaderBOwner(std::int32_t nOwner) const {
    const int fd = ::open(ShmPath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto nOffset = static_cast<off_t>(kHeaderBOffset + offsetof(SHAREMEM_HEADER, nOwner));
    // EXPECT rather than ASSERT, so that a failure still reaches the close. Only the owner field
    // is written; the rest of header B stays as it was.
    EXPECT_EQ(::pwrite(fd, &nOwner, sizeof nOwner, nOffset), static_cast<ssize_t>(sizeof nOwner));
    ::close(fd);
}

bool ToolsTest::TurnAwaited() const {
    struct stat st {};
    if (::stat(ShmPath().c_str(), &st) != 0) return false;
    // A waiter's line reads "N: -> OFDLCK ADVISORY  WRITE -1 MAJ:MIN:INODE START END".
    char szFile[64];
    // Device numbers are in hex and the inode in decimal: device 0:25, inode 42 gives " 00:19:42
    // ". The spaces keep inode 42 from matching 421.
    std::snprintf(szFile, sizeof szFile, " %02x:%02x:%ju ", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<std::uintmax_t>(st.st_ino));
    // A sender waits for the turn by trying header B's lock between naps,
    // holding the queue's lock byte (4) meanwhile, so a lock on byte 4 says
    // so as much as a blocked waiter would.
    const std::string strQueueByte = std::string(szFile) + "4 4";
    std::istringstream locks(ReadFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        if (line.find(szFile) == std::string::npos) continue;
        if (line.find(": -> ") != std::string::npos) return true;
        // The range is compared at the end of the line, because a search for "4 4" would also
        // accept a lock on bytes 4 to 47. The size test keeps the subtraction from wrapping.
        if (line.size() >= strQueueByte.size() &&
            line.compare(line.size() - strQueueByte.size(), strQueueByte.size(), strQueueByte) == 0)
            return true;
    }
    return false;
}

std::vector<std::string> ToolsTest::SendArgs(std::vector<std::string> extra) const {
    std::vector<std::string> args{kSend, "--channel", m_strChannel};
    // Extra arguments follow the channel option, so a "--" among them leaves everything after it
    // to the command.
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

void ToolsTest::StopCatWhenComplete(CProcess& cat, const std::string& strPath, std::size_t nBytes) {
    // A timeout is recorded but the cat is still stopped. Surplus bytes pass here, so callers
    // compare the content afterwards; nBytes of 0 stops the cat at once.
    EXPECT_TRUE(WaitUntil([&] { return FileSize(strPath) >= nBytes; }))
        << "only " << FileSize(strPath) << " of " << nBytes << " bytes arrived";
    cat.Signal(SIGTERM);
    EXPECT_EQ(cat.Wait(), 0);
}

std::string SignalName(const ::testing::TestParamInfo<int>& row) {
    // SIGTERM gives "TERM", which suits a test name. An unknown number gives null, which
    // std::string cannot take, so rows must hold real signals.
    return sigabbrev_np(row.param);
}

}  // namespace toolstest
