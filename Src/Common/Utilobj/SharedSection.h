// The one seam between the channel and the operating system: a named section
// that can be created or opened, mapped whole, and told apart new from live.
// ShareMem.cpp holds the ring rules and never calls the platform directly, so a
// second backend (SharedSectionWin32.cpp) only has to provide this class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "FileDescriptor.h"
#include "ShareMem.h"

namespace tellarc {

class CSharedSection {
public:
    enum class OpenResult { Failed, Created, Existed };
    using Failure = CShareMemStream::Failure;

    CSharedSection() = default;
    ~CSharedSection();
    CSharedSection(const CSharedSection&) = delete;
    CSharedSection& operator=(const CSharedSection&) = delete;

    // The longest any wait for one of the section's locks lasts: a process
    // stopped while it holds one (SIGSTOP, a debugger) must not hold up
    // another for ever. The attach lock is held for microseconds otherwise.
    static constexpr int kLockWaitMs = CShareMemStream::kLockWaitMs;

    // Creates or opens the section and maps it whole. On Created the section is
    // zero-filled and nMapSize long; on Existed it keeps its creator's size,
    // whatever nMapSize says. Returns with the attach lock held, so that header
    // selection cannot race another attacher; EndAttach() lets go of it. On
    // Failed, why says what stood in the way: Interrupted when a signal ended
    // the wait for the attach lock, LockHeld when nWaitMs passed first.
    // Nothing but a regular file of this user is opened, without following a
    // link or blocking on a FIFO, and a section larger than kMaxSectionSize
    // is refused before mapping.
    OpenResult Open(const char* pszName, int nMapSize, int nWaitMs, Failure& why);
    void EndAttach();

    // Detach: takes the attach lock (the caller then frees its header), and
    // Close() unmaps, releases and removes the name if this was the last user.
    // A signal ends the wait for the lock, and the detach goes on without it:
    // leaving must not hang on another process.
    void BeginDetach();
    void Close();

    // The attach lock alone, for a side that takes and frees a header while
    // it stays attached (a producer that holds its header only for a turn).
    // False, errno EINTR, when a signal ended the wait; ETIMEDOUT when it
    // lasted kLockWaitMs.
    bool LockAttach();
    void UnlockAttach();

    // One lock per header (0: A, 1: B) that its holder keeps while it holds
    // the header. The system drops it with the holder's process, so a header
    // whose owner field is set but whose lock is free belongs to a process
    // that died. TryLockHeader does not wait; WaitLockHeader waits until the
    // holder lets go, at most kLockWaitMs, and is false (errno as for
    // LockAttach) when it did not get the lock. Where the system cannot
    // tell, every lock is granted and never held by others.
    bool TryLockHeader(int nHeader);
    bool WaitLockHeader(int nHeader);
    void UnlockHeader(int nHeader);
    // Whether another open of the section holds the header's lock now.
    bool IsHeaderLockHeld(int nHeader) const;
    // Whether another open of the section holds the queue for the header
    // locks now: a side that waits for one holds it while it waits. True
    // where the system cannot tell.
    bool IsQueueLockHeld() const;
    // False where the system keeps no such locks: holders then store their
    // identifier as it is, and a header is held for as long as its owner
    // field says so.
    static bool HasHeaderLocks();
    // Async-signal-safe: every wait for a lock in this process, this one
    // and any later, gives up (as interrupted) instead of waiting; a lock
    // that is free is still taken.
    static void StopLockWaits();

    unsigned char* View() const { return m_pView; }
    int Size() const { return m_nSize; }
    // False once the file is shorter than the mapping: another process shrank it.
    // A system call: not something to ask on every access.
    bool Whole() const;

    // A descriptor that becomes readable when any process opens or closes
    // this section (a producer attaching or leaving, or dying), or writes to
    // it with write(2) (a producer waking the reader, see ClearWakeWord), or
    // none where the system cannot tell. Stores through a mapping tell it
    // nothing. DrainOpenWatch empties it and says what it saw.
    CFileDescriptor OpenOpenWatch() const;
    enum WatchEvent : unsigned {
        kWatchOpened = CShareMemStream::kWatchOpened,
        kWatchClosed = CShareMemStream::kWatchClosed,
        kWatchWritten = CShareMemStream::kWatchWoken,
    };
    static unsigned DrainOpenWatch(int fd);

    // The waker lock: held shared for its whole life by a side that wakes a
    // napping reader after each write (see ClearWakeWord), so that the
    // reader can tell whether everyone attached does. Where the system keeps
    // no such locks, nothing.
    void HoldWakerLock();
    // Zeroes the section's wake word with a write(2) on the section's file,
    // which the system reports to the reader's watch (kWatchWritten) and so
    // ends its nap; a store through the mapping would go unnoticed. False
    // where the system cannot do this.
    bool ClearWakeWord() const;

    // Who else is attached, from the system's table of locks: see
    // CShareMemStream::CountAttached.
    using Attached = CShareMemStream::Attached;
    Attached CountAttached() const;

    // Milliseconds on a monotonic clock that is cheap to read (no system
    // call where the platform allows) and only a few milliseconds fine:
    // enough to space out the size checks.
    static std::int64_t CoarseMilliseconds();

    // True when a section with this name exists and this user may attach to it.
    static bool Exists(const char* pszName);
    // Failure::None when the name is free or names a section this user may
    // attach to; otherwise why an attach would be refused.
    static Failure Probe(const char* pszName);

private:
    unsigned char* m_pView = nullptr;
    int m_nSize = 0;
    std::string m_strName;
#ifdef _WIN32
    void* m_hMapping = nullptr;
    void* m_hMutex = nullptr;
#else
    CFileDescriptor m_fd;
#endif
};

}  // namespace tellarc
