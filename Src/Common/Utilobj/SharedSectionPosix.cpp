// POSIX shared memory with the lifetime of a Windows section, built from
// open-file-description locks on the shared-memory file:
//   byte 0 - attach mutex, held exclusively while a side attaches or detaches;
//   byte 1 - user lock, held shared by every attached stream for its life;
//   byte 2 - header A's lock, byte 3 - header B's lock, held exclusively by
//            the header's holder while it holds the header;
//   byte 4 - the queue for a header's lock: a side that waits for the lock
//            holds it meanwhile, so that a holder that lets go and wants the
//            header again queues behind a side that was already waiting;
//   byte 6 - the waker lock, held shared for its life by a side that wakes
//            a napping reader after its writes. Not byte 5: the system
//            merges a side's adjacent locks of one kind into one range, and
//            the reader counts holders by range.
// OFD locks belong to the open file, so two streams in one process do not
// share them, and the kernel drops them when a process dies: an exclusive
// lock on byte 1 is granted exactly when no live stream uses the section.
#include "SharedSection.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "ChannelLayout.h"

namespace tellarc {
namespace {

constexpr off_t kMutexByte = 0;
constexpr off_t kUserByte = 1;
constexpr off_t kHeaderLockByte = 2;  // + 0 for header A, + 1 for header B
constexpr off_t kQueueByte = 4;
constexpr off_t kWakerByte = 6;
constexpr off_t kLockedBytes = 7;

off_t HeaderByte(int nHeader) {
    return kHeaderLockByte + (nHeader == 0 ? 0 : 1);
}

// Set by CSharedSection::StopLockWaits, from a signal handler.
std::atomic<int> g_nStopLockWaits{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

constexpr auto kFirstLockNap = std::chrono::microseconds(20);
constexpr auto kLongestLockNap = std::chrono::microseconds(2000);

// Takes the lock or fails at once (errno EAGAIN or EACCES while another holds it).
bool Lock(int fd, short nType, off_t nByte) {
    struct flock fl {};
    fl.l_type = nType;
    fl.l_whence = SEEK_SET;
    fl.l_start = nByte;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Locks of this same open file never conflict with each other, so this
// only ever sees another holder's lock, which is all it is asked about.
bool LockHeldByOther(int fd, off_t nByte) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = nByte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // cannot tell: take it as held
    return fl.l_type != F_UNLCK;
}

// Blocks the signals a handler may catch for as long as it lives, so that
// one that comes while a lock is tried waits until the nap lets it in.
// Faults stay deliverable: they cannot wait.
class CSignalsHeld {
public:
    CSignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        for (int nSignal : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP}) sigdelset(&all, nSignal);
        m_bHeld = pthread_sigmask(SIG_BLOCK, &all, &m_before) == 0;
    }
    ~CSignalsHeld() {
        const int nErrno = errno;
        if (m_bHeld) pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
        errno = nErrno;
    }
    CSignalsHeld(const CSignalsHeld&) = delete;
    CSignalsHeld& operator=(const CSignalsHeld&) = delete;
    // The mask to nap with: the caller's own, or (if blocking failed) null.
    const sigset_t* During() const { return m_bHeld ? &m_before : nullptr; }

private:
    sigset_t m_before{};
    bool m_bHeld = false;
};

// A wait for a lock polls instead of blocking in F_OFD_SETLKW, which has no
// timeout and is restarted after a handler installed with SA_RESTART (the
// viewer's): a process stopped while it holds the lock would otherwise keep
// a program that was told to stop. It ends with false and
//   - EINTR when a signal the process handles arrives: signals are held
//     while the lock is tried and let in only during the nap (ppoll with the
//     caller's mask, atomically), which is never restarted after a handler;
//     so any such signal ends the wait, as it ended F_OFD_SETLKW for a
//     handler without SA_RESTART, and none slips in between two naps;
//   - EINTR too once StopLockWaits was called (from a handler on another
//     thread, say);
//   - ETIMEDOUT once nWaitMs have passed.
// The attach lock is normally held for microseconds, so the naps start at
// tens of microseconds and grow to a couple of milliseconds.
bool WaitLock(int fd, short nType, off_t nByte, int nWaitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nWaitMs);
    std::chrono::microseconds nap = kFirstLockNap;
    const CSignalsHeld held;
    for (;;) {
        if (Lock(fd, nType, nByte)) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        if (g_nStopLockWaits.load(std::memory_order_relaxed) != 0) {
            errno = EINTR;
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        const auto nNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::min<Clock::duration>(nap, deadline - now))
                             .count();
        const timespec ts{static_cast<time_t>(nNs / 1000000000),
                          static_cast<long>(nNs % 1000000000)};
        if (ppoll(nullptr, 0, &ts, held.During()) < 0 && errno == EINTR) return false;
        nap = std::min(nap * 2, kLongestLockNap);
    }
}

// Locks are released explicitly before closing: a child forked after the
// open shares this open file description, and with it every lock it holds,
// so close() alone would leave the attach mutex taken for the child's life.
void UnlockAndClose(CFileDescriptor& fd) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMutexByte;
    fl.l_len = kLockedBytes;
    if (fd) fcntl(fd.Get(), F_OFD_SETLK, &fl);
    fd.Close();
}

// Opens the name and refuses a file that another user owns: nobody else may
// read what producers write here or inject text into the viewer. Anyone may
// create names in /dev/shm, so the name may also be a FIFO (whose open would
// wait for a writer for ever), a link or a directory: the open neither blocks
// nor follows a link, and only a regular file is kept. glibc and musl pass
// these flags through shm_open to open(). On failure why is Failure::None
// when nothing has the name.
//
// A section of ours that group or others may use (left by a producer that
// created it with such a mode) is narrowed to its owner before anything is
// read or written through it; pbWasOpen then says so, since a process that
// opened it before keeps what it opened. One that cannot be narrowed is
// refused.
CFileDescriptor OpenOwned(const char* pszName, int nFlags, CSharedSection::Failure& why,
                          bool* pbWasOpen = nullptr) {
    using Failure = CSharedSection::Failure;
    CFileDescriptor fd;
    do {
        fd.Reset(shm_open(pszName, nFlags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600));
    } while (!fd && errno == EINTR);
    if (!fd) {
        switch (errno) {
            case ENOENT:
                why = Failure::None;
                break;
            case ELOOP:  // a link, refused by O_NOFOLLOW
            case EISDIR:
            case EINVAL:  // glibc's shm_open says so for a directory; names are checked before
            case ENXIO:   // a socket, or a FIFO opened for writing without a reader
            case ENODEV:
            case ETXTBSY:
                why = Failure::NotRegularFile;
                break;
            case ENAMETOOLONG:
                why = Failure::BadRequest;
                break;
            default:
                why = Failure::CannotOpen;
        }
        return {};
    }
    struct stat st {};
    why = fstat(fd.Get(), &st) != 0 ? Failure::CannotOpen
          : !S_ISREG(st.st_mode)    ? Failure::NotRegularFile
          : st.st_uid != geteuid()  ? Failure::NotOwned
                                    : Failure::None;
    const bool bOpen = why == Failure::None && (st.st_mode & 077) != 0;
    if (bOpen && fchmod(fd.Get(), st.st_mode & 0700) != 0) why = Failure::OpenToOthers;
    if (why != Failure::None) return {};
    if (pbWasOpen != nullptr) *pbWasOpen = bOpen;
    return fd;
}

// Removes the name, but only while it still names the file open as fd.
void UnlinkIfNamed(const char* pszName, const CFileDescriptor& fd) {
    struct stat stOurs {
    }, stNamed{};
    const CFileDescriptor named(
        shm_open(pszName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0));
    if (!named) return;
    if (fstat(fd.Get(), &stOurs) == 0 && fstat(named.Get(), &stNamed) == 0 &&
        stOurs.st_dev == stNamed.st_dev && stOurs.st_ino == stNamed.st_ino)
        shm_unlink(pszName);
}

}  // namespace

CSharedSection::~CSharedSection() {
    if (m_pView != nullptr || m_fd) Close();
}

CSharedSection::OpenResult CSharedSection::Open(const char* pszName, int nMapSize, int nWaitMs,
                                                Failure& why) {
    why = Failure::BadRequest;
    if (nMapSize <= 0) return OpenResult::Failed;
    for (;;) {
        bool bWasOpen = false;
        CFileDescriptor fd = OpenOwned(pszName, O_RDWR | O_CREAT, why, &bWasOpen);
        if (!fd) {
            if (why == Failure::None) why = Failure::CannotOpen;
            return OpenResult::Failed;
        }
        why = Failure::CannotOpen;
        if (!WaitLock(fd.Get(), F_WRLCK, kMutexByte, nWaitMs)) {
            if (errno == EINTR) why = Failure::Interrupted;
            if (errno == ETIMEDOUT) why = Failure::LockHeld;
            UnlockAndClose(fd);
            return OpenResult::Failed;
        }
        struct stat st {};
        if (fstat(fd.Get(), &st) != 0) {
            UnlockAndClose(fd);
            return OpenResult::Failed;
        }
        if (st.st_nlink == 0) {  // the last user removed it while we waited
            UnlockAndClose(fd);
            continue;
        }
        OpenResult result;
        off_t nSize;
        if (bWasOpen && Lock(fd.Get(), F_WRLCK, kUserByte)) {
            // Left behind by users that all died, with a mode that let others
            // in: someone may hold it open still. A file of our own making
            // shuts them out; attachers waiting on this one see it unlinked
            // and start again, as after a last user's detach.
            UnlinkIfNamed(pszName, fd);
            UnlockAndClose(fd);
            continue;
        }
        if (Lock(fd.Get(), F_WRLCK, kUserByte)) {
            // Nobody uses it: new, or left behind by users that all died.
            // Truncating to zero first makes the fresh section all zeros.
            if (ftruncate(fd.Get(), 0) != 0 || ftruncate(fd.Get(), nMapSize) != 0 ||
                !Lock(fd.Get(), F_RDLCK, kUserByte)) {
                UnlockAndClose(fd);
                return OpenResult::Failed;
            }
            result = OpenResult::Created;
            nSize = nMapSize;
        } else {
            // Refused before mapping: the size is the creator's choice.
            if (st.st_size > channel::kMaxSectionSize)
                why = Failure::TooLarge;
            else if (st.st_size <= 0)
                why = Failure::Malformed;
            if (!Lock(fd.Get(), F_RDLCK, kUserByte) || st.st_size <= 0 ||
                st.st_size > channel::kMaxSectionSize) {
                UnlockAndClose(fd);
                return OpenResult::Failed;
            }
            result = OpenResult::Existed;
            nSize = st.st_size;
        }
        void* pView = mmap(nullptr, static_cast<size_t>(nSize), PROT_READ | PROT_WRITE, MAP_SHARED,
                           fd.Get(), 0);
        if (pView == MAP_FAILED) {
            UnlockAndClose(fd);
            return OpenResult::Failed;
        }
        m_fd = std::move(fd);
        m_pView = static_cast<unsigned char*>(pView);
        m_nSize = static_cast<int>(nSize);
        m_strName = pszName;
        why = Failure::None;
        return result;
    }
}

void CSharedSection::EndAttach() {
    UnlockAttach();
}

void CSharedSection::BeginDetach() {
    LockAttach();
}

bool CSharedSection::LockAttach() {
    return m_fd && WaitLock(m_fd.Get(), F_WRLCK, kMutexByte, kLockWaitMs);
}

void CSharedSection::UnlockAttach() {
    if (m_fd) Lock(m_fd.Get(), F_UNLCK, kMutexByte);
}

bool CSharedSection::TryLockHeader(int nHeader) {
    return m_fd && Lock(m_fd.Get(), F_WRLCK, HeaderByte(nHeader));
}

// The system hands a lock that is let go to any of its waiters, the one
// that let go included; the queue byte keeps a holder that goes straight
// back for another turn from starving the others.
bool CSharedSection::WaitLockHeader(int nHeader) {
    if (!m_fd || !WaitLock(m_fd.Get(), F_WRLCK, kQueueByte, kLockWaitMs)) return false;
    const bool bLocked = WaitLock(m_fd.Get(), F_WRLCK, HeaderByte(nHeader), kLockWaitMs);
    const int nErrno = errno;
    Lock(m_fd.Get(), F_UNLCK, kQueueByte);
    errno = nErrno;
    return bLocked;
}

void CSharedSection::StopLockWaits() {
    g_nStopLockWaits.store(1, std::memory_order_relaxed);
}

void CSharedSection::UnlockHeader(int nHeader) {
    if (m_fd) Lock(m_fd.Get(), F_UNLCK, HeaderByte(nHeader));
}

bool CSharedSection::HasHeaderLocks() {
    return true;
}

bool CSharedSection::IsHeaderLockHeld(int nHeader) const {
    return m_fd && LockHeldByOther(m_fd.Get(), HeaderByte(nHeader));
}

bool CSharedSection::IsQueueLockHeld() const {
    return m_fd && LockHeldByOther(m_fd.Get(), kQueueByte);
}

void CSharedSection::Close() {
    if (m_pView != nullptr) munmap(m_pView, static_cast<size_t>(m_nSize));
    m_pView = nullptr;
    m_nSize = 0;
    if (!m_fd) return;
    Lock(m_fd.Get(), F_UNLCK, kUserByte);
    // Last user: remove the name, but only if it still names this file.
    if (Lock(m_fd.Get(), F_WRLCK, kUserByte)) UnlinkIfNamed(m_strName.c_str(), m_fd);
    UnlockAndClose(m_fd);
}

// The watch names the open file through /proc, so it follows this very
// section whatever the system's folder for named sections is.
CFileDescriptor CSharedSection::OpenOpenWatch() const {
#ifdef __linux__
    if (!m_fd) return {};
    CFileDescriptor watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch) return {};
    const std::string strPath = "/proc/self/fd/" + std::to_string(m_fd.Get());
    if (inotify_add_watch(watch.Get(), strPath.c_str(), IN_OPEN | IN_CLOSE | IN_MODIFY) < 0)
        return {};
    return watch;
#else
    return {};
#endif
}

unsigned CSharedSection::DrainOpenWatch(int fd) {
    unsigned nSeen = 0;
#ifdef __linux__
    alignas(inotify_event) char buffer[4096];
    ssize_t nRead;
    while ((nRead = read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t nAt = 0; nAt + static_cast<ssize_t>(sizeof(inotify_event)) <= nRead;) {
            inotify_event event{};
            std::memcpy(&event, buffer + nAt, sizeof event);
            if ((event.mask & IN_OPEN) != 0) nSeen |= kWatchOpened;
            if ((event.mask & IN_CLOSE) != 0) nSeen |= kWatchClosed;
            if ((event.mask & IN_MODIFY) != 0) nSeen |= kWatchWritten;
            // A full queue loses events: take it for any of them.
            if ((event.mask & IN_Q_OVERFLOW) != 0) nSeen |= kWatchOpened | kWatchClosed;
            nAt += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
#else
    (void)fd;
#endif
    return nSeen;
}

void CSharedSection::HoldWakerLock() {
    if (m_fd) Lock(m_fd.Get(), F_RDLCK, kWakerByte);
}

// The word is only ever 0 or 1 and only its lowest byte differs, so however
// the system copies these four bytes, the reader's store and this one
// cannot mix into anything else. A section truncated meanwhile would grow
// to 24 bytes again; it is lost for everyone attached either way.
bool CSharedSection::ClearWakeWord() const {
    static constexpr std::int32_t kZero = 0;
    if (!m_fd) return false;
    for (;;) {
        if (pwrite(m_fd.Get(), &kZero, sizeof kZero, channel::kWakeWordOffset) ==
            static_cast<ssize_t>(sizeof kZero))
            return true;
        if (errno != EINTR) return false;
    }
}

// /proc/locks has a line per lock in the system, an OFD lock's as
//   "12: OFDLCK ADVISORY  READ -1 00:1c:29325 1 1"
// (a waiter blocked for it as "12: -> OFDLCK ..."), with the device as hex
// major:minor, the inode, and the first and last byte (or EOF). One side's
// adjacent locks of one kind show as one range, so a range is counted for
// each byte it covers.
CSharedSection::Attached CSharedSection::CountAttached() const {
    Attached attached;
    struct stat st {};
    if (!m_fd || fstat(m_fd.Get(), &st) != 0) return attached;
    char szFile[64];
    std::snprintf(szFile, sizeof szFile, "%02x:%02x:%ju", major(st.st_dev), minor(st.st_dev),
                  static_cast<std::uintmax_t>(st.st_ino));
    std::FILE* pLocks = std::fopen("/proc/locks", "re");
    if (pLocks == nullptr) return attached;
    char line[256];
    while (std::fgets(line, sizeof line, pLocks) != nullptr) {
        char szKind[16], szAccess[16], szIn[64], szEnd[32];
        long long nStart = 0;
        // Waiters hold nothing yet.
        if (std::strstr(line, "->") != nullptr) continue;
        if (std::sscanf(line, "%*d: %15s %*s %15s %*s %63s %lld %31s", szKind, szAccess, szIn,
                        &nStart, szEnd) != 5)
            continue;
        if (std::strcmp(szIn, szFile) != 0) continue;
        const long long nEnd =
            std::strcmp(szEnd, "EOF") == 0 ? LLONG_MAX : std::strtoll(szEnd, nullptr, 10);
        const auto covers = [&](off_t nByte) { return nStart <= nByte && nByte <= nEnd; };
        (void)szKind;  // OFD or process-associated: a user either way
        if (covers(kUserByte)) ++attached.nUsers;
        if (covers(kWakerByte)) ++attached.nWakers;
        if (covers(kMutexByte) && std::strcmp(szAccess, "WRITE") == 0) attached.bAttaching = true;
    }
    std::fclose(pLocks);
    // Our own user lock is one of those counted (an attached stream holds
    // it for its life); no reader holds the waker lock. The attach lock is
    // ours only while we attach or detach, which is not now.
    if (attached.nUsers == 0) return attached;  // not even ours: the table lies
    --attached.nUsers;
    attached.bKnown = true;
    return attached;
}

bool CSharedSection::Whole() const {
    struct stat st {};
    return m_fd && fstat(m_fd.Get(), &st) == 0 && st.st_size >= m_nSize;
}

// The coarse clock is read from the vDSO without entering the kernel, and
// ticks every few milliseconds, which is all the size checks need.
std::int64_t CSharedSection::CoarseMilliseconds() {
#ifdef CLOCK_MONOTONIC_COARSE
    constexpr clockid_t kClock = CLOCK_MONOTONIC_COARSE;
#else
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
    timespec ts{};
    clock_gettime(kClock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool CSharedSection::Exists(const char* pszName) {
    Failure why;
    return OpenOwned(pszName, O_RDONLY, why).IsOpen();
}

CSharedSection::Failure CSharedSection::Probe(const char* pszName) {
    Failure why;
    OpenOwned(pszName, O_RDONLY, why);
    return why;
}

}  // namespace tellarc
