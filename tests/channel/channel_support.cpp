/*
 * Lets tests drive and inspect the shared-memory channel from several processes. A forked Child
 * runs a function with one end of a pipe pair, and RemoteStream runs RunAgent in such a child,
 * turning each call into an operation and an argument sent as 64-bit words. Replies carry no tag,
 * so each posted request must have its reply read before the next one is interpreted. Around that,
 * the code looks at the section file from outside by mapping it and by locking or probing bytes 0
 * (attach mutex) and 1 (user lock). Futex counters in memory shared across fork let waiting sides
 * sleep.
 */
#include "channel_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>

namespace chantest {

int PageSize() {
    return static_cast<int>(sysconf(_SC_PAGESIZE));
}

// ---------------------------------------------------------------- names

namespace {

// The pid must follow this prefix directly, because the sweeper parses it from there:
// tellarc-chantest-4711-3 belongs to process 4711.
constexpr char kNamePrefix[] = "tellarc-chantest-";

// A test process that crashed cannot remove its names; the next run removes
// those whose process is gone, so a shared machine does not fill up.
class StaleNameSweeper : public ::testing::Environment {
public:
    void SetUp() override {
        DIR* dir = opendir("/dev/shm");
        if (dir == nullptr) return;
        while (dirent* e = readdir(dir)) {
            const std::string strName = e->d_name;
            if (strName.rfind(kNamePrefix, 0) != 0) continue;
            // sizeof counts the terminating zero, hence the -1. atoi stops at the dash after the
            // pid and gives 0 when no number follows.
            const pid_t pid = std::atoi(strName.c_str() + sizeof kNamePrefix - 1);
            // Signal 0 delivers nothing and just tests for existence. ESRCH alone means gone;
            // EPERM would mean a live process of another user, whose name must stay. A pid of 0
            // would address our own process group.
            if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) shm_unlink(strName.c_str());
        }
        closedir(dir);
    }
};

// The variable exists for its initializer, which registers the sweeper during static
// initialization. GoogleTest owns the environment from then on.
[[maybe_unused]] ::testing::Environment* const g_pSweeper =
    ::testing::AddGlobalTestEnvironment(new StaleNameSweeper);

}  // namespace

ChannelName::ChannelName() {
    // A forked child inherits the current count, but its names still differ from the parent's
    // because they carry its own pid.
    static std::atomic<int> s_nCounter{0};
    m_strName = kNamePrefix + std::to_string(getpid()) + "-" + std::to_string(++s_nCounter);
}

ChannelName::~ChannelName() {
    // Removes just the name; mappings that are still open stay usable. A name that is already gone
    // makes this fail without effect.
    shm_unlink(m_strName.c_str());
}

bool ChannelName::Exists() const {
    return access(Path().c_str(), F_OK) == 0;
}

long long ChannelName::FileSize() const {
    struct stat st {};
    if (stat(Path().c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

// ---------------------------------------------------------------- fields

std::int32_t LoadField(std::int32_t& field) {
    return std::atomic_ref<std::int32_t>(field).load(std::memory_order_acquire);
}

// The release store pairs with the acquire in LoadField: a side that reads the new value also sees
// the data written before it.
void StoreField(std::int32_t& field, std::int32_t nValue) {
    std::atomic_ref<std::int32_t>(field).store(nValue, std::memory_order_release);
}

std::ostream& operator<<(std::ostream& os, const HeaderImage& h) {
    return os << "{owner " << h.nOwner << ", size " << h.nSize << ", offset " << h.nDataOffset
              << ", write " << h.nWritePos << ", read " << h.nReadPos << "}";
}

// ---------------------------------------------------------------- raw section

RawSection::RawSection(const ChannelName& name) {
    const int fd = open(name.Path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // mmap refuses a length of zero, so a section that exists but has no size yet leaves ok()
    // false, like a missing one.
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE,
                       MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            m_pView = static_cast<unsigned char*>(p);
            m_nSize = static_cast<std::size_t>(st.st_size);
        }
    }
    // The mapping outlives its descriptor, so nothing needs to stay open for the view.
    close(fd);
}

RawSection::~RawSection() {
    if (m_pView != nullptr) munmap(m_pView, m_nSize);
}

std::vector<unsigned char> RawSection::Snapshot() const {
    // Without a mapping this is null plus zero, which gives an empty vector.
    return std::vector<unsigned char>(m_pView, m_pView + m_nSize);
}

HeaderImage RawSection::Image(SHAREMEM_HEADER& h) {
    // Five separate loads, made in this order, not one atomic picture: if a side is moving
    // positions meanwhile, the fields can come from different moments.
    return {LoadField(h.nOwner), LoadField(h.nSize), LoadField(h.nDataOffset),
            LoadField(h.nWritePos), LoadField(h.nReadPos)};
}

// ---------------------------------------------------------------- locks

namespace {

// Open file description locks belong to the open, not to the process. Two opens within one process
// therefore conflict as two processes would, and forked copies of a descriptor share one lock. The
// kernel requires l_pid to be zero, which the empty initializer provides.
bool OfdLock(int fd, short nType, int nByte, bool bWait) {
    struct flock fl {};
    fl.l_type = nType;
    fl.l_whence = SEEK_SET;
    fl.l_start = nByte;
    fl.l_len = 1;
    // A signal restarts the request. Without bWait, a conflicting lock fails at once and ends the
    // loop with false.
    while (fcntl(fd, bWait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0)
        if (errno != EINTR) return false;
    return true;
}

}  // namespace

// Same order as an attaching stream: the attach mutex around taking the user
// lock, so this never slips in between another side's checks.
SectionUser::SectionUser(const ChannelName& name) {
    const int fd = open(name.Path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    // Waiting is fine for the mutex on byte 0, but not for byte 1 while the mutex is held, since
    // that would stall other sides trying to attach. The read lock is shared, so several users can
    // hold byte 1 together; a write lock there makes this fail.
    const bool bOk = OfdLock(fd, F_WRLCK, 0, true) && OfdLock(fd, F_RDLCK, 1, false);
    OfdLock(fd, F_UNLCK, 0, false);
    if (!bOk) {
        close(fd);
        return;
    }
    m_fd = fd;
}

SectionUser::~SectionUser() {
    // The lock goes with the last descriptor of this open, so a forked child that kept a copy
    // would still hold it.
    if (m_fd >= 0) close(m_fd);
}

bool ByteLocked(int fd, int nByte) {
    struct flock fl {};
    // Asks about a write lock because that conflicts with both shared and exclusive holders; a
    // read lock would overlook the shared user locks. The kernel overwrites l_type with F_UNLCK
    // when nothing stands in the way.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = nByte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// ---------------------------------------------------------------- pipes

namespace {

bool WriteAll(int fd, const void* p, std::size_t n) {
    const auto* pc = static_cast<const char*>(p);
    while (n > 0) {
        // A pipe may take fewer bytes than offered, so the loop moves on by what was accepted.
        const ssize_t k = write(fd, pc, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        pc += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool ReadAll(int fd, void* p, std::size_t n) {
    auto* pc = static_cast<char*>(p);
    while (n > 0) {
        const ssize_t k = read(fd, pc, n);
        if (k < 0 && errno == EINTR) continue;
        // Zero means the other end is closed. A value cut off halfway counts as failure too, so
        // callers never get a partial word.
        if (k <= 0) return false;
        pc += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

}  // namespace

void Link::Send(std::int64_t nValue) {
    // Both ends are forks of one program, so the value can travel as raw bytes in native order.
    WriteAll(m_fdOut, &nValue, sizeof nValue);
}

void Link::SendBytes(const void* p, std::size_t n) {
    WriteAll(m_fdOut, p, n);
}

std::optional<std::int64_t> Link::Receive() {
    std::int64_t nValue = 0;
    if (!ReadAll(m_fdIn, &nValue, sizeof nValue)) return std::nullopt;
    return nValue;
}

bool Link::ReceiveBytes(void* p, std::size_t n) {
    return ReadAll(m_fdIn, p, n);
}

void Link::Close() {
    if (m_fdIn >= 0) close(m_fdIn);
    if (m_fdOut >= 0) close(m_fdOut);
    // Makes a second Close do nothing. Link has no destructor, so its descriptors stay open until
    // Close or the end of the process.
    m_fdIn = m_fdOut = -1;
}

// ---------------------------------------------------------------- children

namespace {

// Without an exec, descriptors inherited from the test would keep its
// streams' open files (and their locks) alive in the child.
void CloseInheritedFds(const std::vector<int>& keep) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;
    // Numbers are collected first, since closing while listing would change the directory being
    // read. The list includes the listing's own descriptor, which is closed by then; closing it
    // again merely fails.
    std::vector<int> fds;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        fds.push_back(std::atoi(e->d_name));
    }
    closedir(dir);
    for (int fd : fds) {
        if (fd <= 2) continue;
        bool bKeep = false;
        for (int k : keep) bKeep = bKeep || k == fd;
        if (!bKeep) close(fd);
    }
}

// An exit code of 3 gives 3, and SIGKILL gives 128 + 9 = 137, which is kKilledStatus.
int DecodeStatus(int nWaitStatus) {
    if (WIFEXITED(nWaitStatus)) return WEXITSTATUS(nWaitStatus);
    if (WIFSIGNALED(nWaitStatus)) return 128 + WTERMSIG(nWaitStatus);
    return -1;
}

}  // namespace

Child::Child(Main fn, bool bKeepInheritedFds) {
    int toChild[2], toParent[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(toParent, O_CLOEXEC) != 0) std::abort();
    // An unnamed memory file rather than a pipe: the child cannot block on a full buffer, and the
    // text is still readable after it has died.
    m_fdStderr = memfd_create("child-stderr", MFD_CLOEXEC);
    if (m_fdStderr < 0) std::abort();
    std::fflush(nullptr);  // or the child would print the test's pending output again
    m_pid = fork();
    if (m_pid < 0) std::abort();
    if (m_pid == 0) {
        // The child must drop the test's ends. If it kept the write end of its own input, it would
        // never see end of file when the test goes away.
        close(toChild[1]);
        close(toParent[0]);
        dup2(m_fdStderr, 2);
        close(m_fdStderr);
        if (!bKeepInheritedFds) CloseInheritedFds({toChild[0], toParent[1]});
        Link link(toChild[0], toParent[1]);
        // Stays 99 when fn throws, so an exception shows as a failed child.
        int nStatus = 99;
        try {
            nStatus = fn(link);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child threw: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "child threw\n");
        }
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors copied from the test process, and
        // for that reason the streams are flushed by hand before it.
        _exit(nStatus);
    }
    // With these copies closed, the death of the child ends its pipe, and Receive returns nullopt
    // instead of blocking.
    close(toChild[0]);
    close(toParent[1]);
    m_link = Link(toParent[0], toChild[1]);
}

Child::~Child() {
    // Kill also reaps, so no zombie is left behind.
    if (!m_status) Kill();
    m_link.Close();
    if (m_fdStderr >= 0) close(m_fdStderr);
}

int Child::Wait() {
    // A child can be reaped once. The status is kept because a later waitpid on the same pid would
    // fail.
    if (m_status) return *m_status;
    int st = 0;
    while (waitpid(m_pid, &st, 0) < 0)
        if (errno != EINTR) return -1;
    m_status = DecodeStatus(st);
    return *m_status;
}

std::optional<int> Child::TryWait() {
    if (m_status) return m_status;
    int st = 0;
    const pid_t r = waitpid(m_pid, &st, WNOHANG);
    // waitpid returns 0 while the child still runs, which leaves m_status empty.
    if (r == m_pid) m_status = DecodeStatus(st);
    return m_status;
}

int Child::Kill() {
    // After reaping, the pid may belong to another process, so it is signalled only before. A
    // child that had already ended keeps its own status.
    if (!m_status) kill(m_pid, SIGKILL);
    return Wait();
}

std::string Child::Stderr() const {
    std::string s;
    char buf[4096];
    for (off_t off = 0;;) {
        // The file offset is shared with the child across the fork. pread leaves it alone, where
        // read would shift the place the child writes to next.
        const ssize_t k = pread(m_fdStderr, buf, sizeof buf, off);
        if (k <= 0) break;
        s.append(buf, static_cast<std::size_t>(k));
        off += k;
    }
    return s;
}

void WaitAllOrKill(const std::vector<Child*>& children, std::vector<int>& statuses) {
    statuses.assign(children.size(), -1);
    for (;;) {
        bool bAllDone = true, bFailed = false;
        for (std::size_t i = 0; i < children.size(); ++i) {
            const auto st = children[i]->TryWait();
            if (!st) {
                bAllDone = false;
                continue;
            }
            statuses[i] = *st;
            bFailed = bFailed || *st != 0;
        }
        if (bAllDone) return;
        if (bFailed) {
            // Kill returns the stored status of those already ended: if one child exits with 3
            // while another still waits, the result is {3, 137}.
            for (std::size_t i = 0; i < children.size(); ++i) statuses[i] = children[i]->Kill();
            return;
        }
        const timespec ts{0, 5'000'000};
        nanosleep(&ts, nullptr);
    }
}

// ---------------------------------------------------------------- remote stream

namespace {

// Every request is two words, operation then argument, even when the argument is unused, because
// the agent reads both before it looks at the operation.
enum Op : std::int64_t {
    kOpAttach = 1,
    kOpDetach,
    kOpSetOwner,
    kOpWrite,
    kOpRead,
    kOpReadCount,
    kOpWriteSpace,
    kOpPeerAttached,
    kOpPeerAlive,
    kOpBeginTurn,
    kOpEndTurn,
    kOpExit,
};

// Serves requests until told to exit. The exit status tells why it stopped: 0 when the pipe
// closed, 3 for a cut-off payload, 4 for a short read, 5 for an unknown operation, otherwise the
// argument of kOpExit. Operations on the stream need an earlier kOpAttach, since pStream starts
// out null.
int RunAgent(Link& link, const std::string& strName, int nOwnerId, int nThisSize, int nOtherSize) {
    std::unique_ptr<CShareMemStream> pStream;
    for (;;) {
        const auto op = link.Receive();
        const auto arg = link.Receive();
        if (!op || !arg) return 0;
        std::int64_t nReply = 0;
        switch (*op) {
            case kOpAttach:
                // The new stream is constructed before the assignment destroys the old one, so
                // attaching again without a detach has both present for a moment.
                pStream = std::make_unique<CShareMemStream>(
                    strName.c_str(), nOwnerId, nThisSize, nOtherSize,
                    static_cast<CShareMemStream::Role>(*arg));
                // The order matters: a busy stream is also invalid, and a turn writer has no
                // header yet, so the special cases come before the general ones. AwaitAttach maps
                // the same numbers back.
                nReply = pStream->GetFailure() == CShareMemStream::Failure::Busy       ? 4
                         : !pStream->IsValid()                                         ? 2
                         : *arg == static_cast<int>(CShareMemStream::Role::TurnWriter) ? 3
                         : pStream->HoldsHeaderA()                                     ? 0
                                                                                       : 1;
                break;
            case kOpDetach:
                pStream.reset();
                break;
            case kOpSetOwner:
                pStream->SetOwnerId(static_cast<int>(*arg));
                break;
            case kOpWrite: {
                std::string s(static_cast<std::size_t>(*arg), '\0');
                if (!link.ReceiveBytes(s.data(), s.size())) return 3;
                nReply = pStream->Write(s.data(), static_cast<int>(s.size()));
                break;
            }
            case kOpRead: {
                // Limits the request to what is already unread: with 5 bytes waiting and the
                // default nMax, nWant is 5.
                const int nWant = std::min(static_cast<int>(*arg), pStream->GetReadCount());
                std::unique_ptr<char[]> buf(new char[static_cast<std::size_t>(std::max(nWant, 1))]);
                const int n = nWant > 0 ? pStream->ReadUpTo(buf.get(), nWant) : 0;
                if (n != nWant) return 4;  // nobody here moves a position back
                link.Send(n);
                link.SendBytes(buf.get(), static_cast<std::size_t>(n));
                // The count and bytes were the reply. Falling through to the common Send would add
                // a word that the next call would take as its answer.
                continue;
            }
            case kOpReadCount:
                nReply = pStream->GetReadCount();
                break;
            case kOpWriteSpace:
                nReply = pStream->GetWriteSpace();
                break;
            case kOpPeerAttached:
                nReply = pStream->IsPeerAttached();
                break;
            case kOpPeerAlive:
                nReply = pStream->IsPeerAlive();
                break;
            case kOpBeginTurn:
                nReply = static_cast<int>(pStream->BeginTurn());
                break;
            case kOpEndTurn:
                pStream->EndTurn();
                break;
            case kOpExit:
                pStream.reset();
                // No reply is sent; Finish waits for the process to end instead.
                return static_cast<int>(*arg);
            default:
                return 5;
        }
        link.Send(nReply);
    }
}

}  // namespace

// Forks the agent at once, but no stream exists until the first attach request.
RemoteStream::RemoteStream(const ChannelName& name, int nOwnerId, int nThisSize, int nOtherSize)
    : m_child([strName = name.str(), nOwnerId, nThisSize, nOtherSize](Link& link) {
          return RunAgent(link, strName, nOwnerId, nThisSize, nOtherSize);
      }) {}

std::int64_t RemoteStream::Call(std::int64_t nOp, std::int64_t nArg) {
    m_child.link().Send(nOp);
    m_child.link().Send(nArg);
    // A vanished agent shows as -1000, so ReadCount then returns -1000.
    return m_child.link().Receive().value_or(-1000);
}

RemoteStream::Attach RemoteStream::DoAttach(Role role) {
    PostAttach(role);
    return AwaitAttach();
}

void RemoteStream::PostAttach(Role role) {
    m_child.link().Send(kOpAttach);
    m_child.link().Send(static_cast<int>(role));
}

bool RemoteStream::PeerAlive() {
    return Call(kOpPeerAlive) == TRUE;
}

RemoteStream::Turn RemoteStream::BeginTurn() {
    return static_cast<Turn>(Call(kOpBeginTurn));
}

void RemoteStream::EndTurn() {
    Call(kOpEndTurn);
}

// Must be followed by AwaitDetach before any other call, or the reply left in the pipe answers the
// wrong request.
void RemoteStream::PostDetach() {
    m_child.link().Send(kOpDetach);
    m_child.link().Send(0);
}

void RemoteStream::AwaitDetach() {
    // The agent replies after destroying its stream, so the detach is complete when this returns.
    m_child.link().Receive();
}

RemoteStream::Attach RemoteStream::AwaitAttach() {
    switch (m_child.link().Receive().value_or(-1000)) {
        case 0:
            return Attach::HeaderA;
        case 1:
            return Attach::HeaderB;
        case 2:
            return Attach::Invalid;
        case 3:
            return Attach::NoHeader;
        case 4:
            return Attach::Busy;
        default:
            // Reaps the agent, so its status is at hand for a later Finish or Kill.
            m_child.Wait();
            return Attach::ProcessEnded;
    }
}

void RemoteStream::Detach() {
    Call(kOpDetach);
}

void RemoteStream::SetOwnerId(int nOwnerId) {
    Call(kOpSetOwner, nOwnerId);
}

bool RemoteStream::Write(const std::string& s) {
    // The payload follows the two request words, and its length travels as the argument.
    m_child.link().Send(kOpWrite);
    m_child.link().Send(static_cast<std::int64_t>(s.size()));
    m_child.link().SendBytes(s.data(), s.size());
    return m_child.link().Receive().value_or(0) == TRUE;
}

std::string RemoteStream::Read(int nMax) {
    m_child.link().Send(kOpRead);
    m_child.link().Send(nMax);
    const auto n = m_child.link().Receive();
    if (!n) return "<agent gone>";
    std::string s(static_cast<std::size_t>(*n), '\0');
    m_child.link().ReceiveBytes(s.data(), s.size());
    return s;
}

int RemoteStream::ReadCount() {
    return static_cast<int>(Call(kOpReadCount));
}

int RemoteStream::WriteSpace() {
    return static_cast<int>(Call(kOpWriteSpace));
}

bool RemoteStream::PeerAttached() {
    return Call(kOpPeerAttached) != 0;
}

int RemoteStream::Finish() {
    m_child.link().Send(kOpExit);
    m_child.link().Send(0);
    return m_child.Wait();
}

std::ostream& operator<<(std::ostream& os, RemoteStream::Attach a) {
    switch (a) {
        case RemoteStream::Attach::HeaderA:
            return os << "holds header A";
        case RemoteStream::Attach::HeaderB:
            return os << "holds header B";
        case RemoteStream::Attach::NoHeader:
            return os << "attached without a header";
        case RemoteStream::Attach::Invalid:
            return os << "invalid stream";
        case RemoteStream::Attach::Busy:
            return os << "turned away as busy";
        case RemoteStream::Attach::ProcessEnded:
            return os << "process ended";
    }
    return os;
}

// ---------------------------------------------------------------- data

std::uint64_t ByteSequence::NextWord() {
    // splitmix64: cheap, and every seed gives a full-period sequence.
    std::uint64_t z = (m_nState += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Byte by byte from 64-bit words, keeping the rest of a word for the next
// call, so the bytes do not depend on how the stream is cut into pieces.
void ByteSequence::Fill(unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (m_nLeft == 0) {
            m_nWord = NextWord();
            // Half the bytes zero, so runs of zeros of field width are common.
            m_nMask = m_bSparse ? NextWord() : ~0ULL;
            m_nLeft = 8;
        }
        // The low byte goes first by shifting, so the sequence does not depend on the machine's
        // byte order.
        const unsigned char c = static_cast<unsigned char>(m_nWord);
        // One mask bit decides over one byte. In the dense case the mask is all ones and every
        // byte passes.
        p[i] = (m_nMask & 1) != 0 ? c : 0;
        m_nWord >>= 8;
        m_nMask >>= 1;
        --m_nLeft;
    }
}

int ByteSequence::Between(int lo, int hi) {
    // Between(3, 7) takes the remainder by 5, giving 0 to 4, and so 3 to 7. It needs lo <= hi.
    // Each call advances the state that Fill also uses, so both processes must make the same calls
    // in the same order.
    return lo + static_cast<int>(NextWord() % static_cast<std::uint64_t>(hi - lo + 1));
}

namespace {

long Futex(std::atomic<std::uint32_t>& word, int nOp, std::uint32_t nValue,
           const timespec* pTimeout) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    // The operations go without the private flag because the words are shared between processes;
    // private futexes would not match across them.
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), nOp, nValue, pTimeout,
                   nullptr, 0);
}

}  // namespace

// The counter moves before the waiter count is looked at, and a waiter counts
// itself before the kernel compares the counter: either the ringer sees the
// waiter, or the waiter sees the new count and does not sleep.
void Doorbell::Ring() {
    // The default sequentially consistent order is what the argument above rests on; weaker orders
    // would let both sides miss each other.
    m_nSeq.fetch_add(1);
    if (m_nWaiters.load() != 0) Futex(m_nSeq, FUTEX_WAKE, INT_MAX, nullptr);
}

void Doorbell::Wait(std::uint32_t nSeen) {
    const timespec timeout{0, 1'000'000};
    m_nWaiters.fetch_add(1);
    // Returns after a ring, a signal or the timeout, or at once if the count has moved: with nSeen
    // 7 and the counter at 8, the kernel refuses to sleep. The caller must look at the channel
    // again each time.
    Futex(m_nSeq, FUTEX_WAIT, nSeen, &timeout);
    m_nWaiters.fetch_sub(1);
}

SharedDoorbells::SharedDoorbells() {
    // Shared anonymous pages stay common to parent and child, so this must be built before the
    // fork. Private pages would split at the first write.
    void* p = mmap(nullptr, sizeof(Doorbell) * 2, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    m_pBells = new (p) Doorbell[2];
}

SharedDoorbells::~SharedDoorbells() {
    munmap(m_pBells, sizeof(Doorbell) * 2);
}

}  // namespace chantest
