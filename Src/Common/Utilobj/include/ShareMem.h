// The two-way byte channel between two processes on one machine.
//
// Threading contract: one stream object is used by one thread of its process
// (construct, operate, destroy). The peer process uses the other ring through
// the same section; the only cross-process ordering is "data before position"
// (release store of a position after the copy, acquire load before the copy),
// so each ring is a single-producer single-consumer queue without locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ChannelLayout.h"
#include "FileDescriptor.h"

namespace tellarc {
class CSharedSection;  // the platform seam, private to the channel library
}

#ifndef TELLARC_WIN_TYPES
#define TELLARC_WIN_TYPES
typedef int BOOL;
typedef const char* LPCSTR;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#endif

// The ring header exactly as producers see it in the section: five 32-bit
// little-endian fields, 20 bytes, no padding.
struct SHAREMEM_HEADER {
    std::int32_t nOwner;       // 0: free; otherwise the holder's identifier
    std::int32_t nSize;        // ring data size in bytes
    std::int32_t nDataOffset;  // ring data offset from the section start
    std::int32_t nWritePos;    // 0..nSize, changed only by the ring's writer
    std::int32_t nReadPos;     // 0..nSize, changed only by the ring's reader
};
static_assert(sizeof(SHAREMEM_HEADER) == tellarc::channel::kHeaderSize,
              "the section layout fixes the header at 20 bytes");

class CByteStream {
public:
    CByteStream(int nThisSize, int nOtherSize) : m_nThisSize(nThisSize), m_nOtherSize(nOtherSize) {}
    virtual ~CByteStream() = 0;

    virtual BOOL Write(const void* pBuf, int nLen) = 0;
    virtual BOOL Read(void* pBuf, int nLen) = 0;
    virtual BOOL HasWriteSpace();
    virtual int GetWriteSpace() = 0;
    virtual int GetReadCount() = 0;
    virtual BOOL PutByte(char c);
    virtual int GetByte();

    BOOL IsDataAvailable() { return GetReadCount() > 0; }

protected:
    int m_nThisSize;   // size of the outgoing ring
    int m_nOtherSize;  // size of the incoming ring
};

class CShareMemStream : public CByteStream {
public:
    // Attaches at once. An identifier of 0 is stored as -1 so that a holder
    // never reads as free. A stream that could not attach is not valid and
    // says why (GetFailure); on a busy channel that is Failure::Busy, and the
    // program decides what to tell the user and whether to end (every
    // program of ours shows s_pszBusyText and ends with status 1).
    // A section larger than kMaxSectionSize is refused, as is one this side
    // would have to create larger than that.
    CShareMemStream(LPCSTR pszName, int nOwnerId, int nThisSize, int nOtherSize);

    // Which header a side takes. Either is the rule every producer follows:
    // header B when it is free, else header A. Reader is the viewer's: it
    // takes header A when that is free, so that it reads ring B whatever
    // producers come and go. TurnWriter takes no header at attach: it
    // attaches to the section and holds header B only for a turn
    // (BeginTurn/EndTurn), so that many such producers share the channel.
    enum class Role { Either, Reader, TurnWriter };
    CShareMemStream(LPCSTR pszName, int nOwnerId, int nThisSize, int nOtherSize, Role role);
    // The longest a wait for one of the section's locks lasts: the attach
    // lock here, and the attach and header locks of detach and turns. A
    // process stopped while it holds one (SIGSTOP, a debugger) otherwise
    // holds up everyone who attaches after it. nAttachWaitMs bounds this
    // attach alone: a caller that tries again on a timer can ask for 0.
    static constexpr int kLockWaitMs = 3000;
    CShareMemStream(LPCSTR pszName, int nOwnerId, int nThisSize, int nOtherSize, Role role,
                    int nAttachWaitMs);
    // Async-signal-safe, for the handler of a signal that ends the process:
    // every wait for a lock in this process, under way or later, gives up
    // at once (Failure::Interrupted, Turn::Interrupted), so that the
    // program can leave; a detach then goes on without the attach lock.
    // A lock that is free is still taken. Any signal the process handles
    // ends a wait already under way, as the system's own wait did for a
    // handler without SA_RESTART; this also ends the waits that start
    // after it, and covers a handler installed with SA_RESTART.
    static void StopLockWaits();
    ~CShareMemStream() override;
    CShareMemStream(const CShareMemStream&) = delete;
    CShareMemStream& operator=(const CShareMemStream&) = delete;

    BOOL Write(const void* pBuf, int nLen) override;
    // All or nothing, as Write is: TRUE only when all nLen bytes were
    // unread and have been copied; otherwise FALSE, nothing is copied and
    // nothing leaves the ring. A count taken before is no promise (see
    // ReadUpTo), so a caller that handed on the buffer after a short copy
    // would hand on bytes that were never written.
    BOOL Read(void* pBuf, int nLen) override;
    // Copies up to nMax unread bytes and returns how many it copied. Readers
    // hand on exactly that many: the peer's position can move back between a
    // GetReadCount and the copy, so the count asked for is no promise.
    int ReadUpTo(void* pBuf, int nMax);
    int GetWriteSpace() override;
    int GetReadCount() override;

    // Stores the value unchanged: 0 makes this side's header read as free.
    void SetOwnerId(int nOwnerId);

    // What a holder that keeps its header's lock stores as its owner: the
    // identifier with bit 30 set and bit 31 clear. Such an owner whose lock
    // is free belongs to a process that died, and the next attacher takes
    // the header over. Any other non-zero owner (a producer that follows the
    // layout alone) still holds its header for as long as it says so.
    static constexpr std::int32_t kLiveOwnerTag = 0x40000000;
    static constexpr std::int32_t StoredOwner(int nOwnerId) {
        return kLiveOwnerTag | ((nOwnerId == 0 ? -1 : nOwnerId) & (kLiveOwnerTag - 1));
    }
    static constexpr bool IsLiveOwnerTagged(std::int32_t nOwner) {
        return (nOwner & ~(kLiveOwnerTag - 1)) == kLiveOwnerTag;
    }

    // A TurnWriter's turn. Taken: this stream holds header B and may write
    // until EndTurn. Busy: header B is held by a producer that keeps no lock
    // (it may hold it for ever); try again later. Interrupted: a signal ended
    // the wait for the previous holder. Lost: see IsLost(). Another side that
    // keeps its lock is waited for, at most kLockWaitMs, then Busy: a turn
    // is the time it writes.
    enum class Turn { Taken, Busy, Interrupted, Lost };
    Turn BeginTurn();
    void EndTurn();
    BOOL InTurn() const { return m_bInTurn; }
    // The other header is held by a live side: unlike IsPeerAttached, which
    // only reads the owner field, this asks the system whether a holder that
    // keeps its lock is still running. A system call: ask it when waiting.
    BOOL IsPeerAlive() const;
    // Another turn writer waits in line for header B now: while it waits it
    // holds the queue's lock, which this asks the system about (one system
    // call; the section's memory is not touched). For a writer that keeps
    // its turn past the end of a write, as one with a line half sent does:
    // it need give the turn up only when someone waits. A waiter that gave
    // up after kLockWaitMs lets go of the queue until it tries again, so ask
    // now and then, not once. TRUE where the system cannot tell.
    BOOL IsTurnAwaited() const;

    // Why a stream is not valid.
    enum class Failure {
        None,            // valid
        Busy,            // both headers are held (see Role); nothing was changed
        BadRequest,      // no name, a name the system refuses, or impossible ring sizes
        CannotOpen,      // the system would not open or create the section
        NotRegularFile,  // the name is taken by a FIFO, a directory, a link...
        NotOwned,        // the section belongs to another user
        OpenToOthers,    // group or others may write it, and its mode cannot be narrowed
        TooLarge,        // larger than kMaxSectionSize
        Malformed,       // too short, or header A describes impossible rings
        Interrupted,     // a signal ended the wait for the attach lock
        LockHeld,        // another process kept the attach lock for kLockWaitMs (stopped?)
        Lost,            // attached, then the section went away or shrank under us
    };

    // Not part of the section's contract, but what tools need to decide
    // whether anyone is listening and which header they hold.
    BOOL IsValid() const { return m_bValid; }
    Failure GetFailure() const { return m_failure; }
    // TRUE once the section shrank (another process truncated it) while this
    // stream had it mapped. The stream is then unusable for good: reads and
    // writes fail, IsValid() is FALSE, and the destructor lets go of the
    // section without touching its memory. Attach again with a new stream.
    //
    // When it is noticed: at once by an operation that touches a page the
    // shrink took away (that operation fails and hands on nothing), and
    // otherwise by the first operation that comes kSizeCheckIntervalMs or
    // more after the shrink. Until then the stream works on pages that are
    // still mapped and backed, so what it reads was really there and what it
    // writes lands in memory the peer can still see; only the size says the
    // section is no longer whole, and looking at the size costs a system
    // call that every operation cannot afford.
    BOOL IsLost() const { return m_failure == Failure::Lost ? TRUE : FALSE; }
    static constexpr int kSizeCheckIntervalMs = 50;
    BOOL IsPeerAttached() const;
    // The other header's owner as it is now (0: nobody holds it), for a
    // reader that tells one producer from the next: between two producers
    // the owner changes, and a producer stores it before its first write and
    // clears it after its last.
    std::int32_t GetPeerOwner() const;
    BOOL HoldsHeaderA() const;
    // True when a section of this name exists and this user may attach to
    // it, without attaching: lets a producer wait for a viewer.
    static BOOL ChannelExists(LPCSTR pszName);
    // Failure::None when nothing stands in the way of attaching: the name is
    // free, or names a section this user may use. Otherwise what an attach
    // would be refused for (NotRegularFile, NotOwned, OpenToOthers, BadRequest): a producer
    // waiting for a viewer can tell that none will ever come under that name.
    static Failure ProbeChannel(LPCSTR pszName);
    // A descriptor that becomes readable when another process opens or
    // closes this channel's section, as a producer does to attach and
    // detach (or dying), or wakes the reader (PrepareNap): a reader that
    // polls can wait on it between looks and look at once when a producer
    // comes (CPollWait::WatchAttaches does). None when the stream is not
    // valid or the system cannot tell. Empty it with DrainAttachWatch after
    // a wake, which says what happened.
    tellarc::CFileDescriptor OpenAttachWatch() const;
    enum WatchEvent : unsigned { kWatchOpened = 1, kWatchClosed = 2, kWatchWoken = 4 };
    static unsigned DrainAttachWatch(int fd);
    // Who else is attached to the section, asked of the system's table of
    // locks (on Linux /proc/locks, read whole: ask when something changed,
    // not on every look). This stream itself is left out. Known is false
    // where the system cannot tell.
    struct Attached {
        bool bKnown = false;
        int nUsers = 0;           // other attached sides (they hold the user lock)
        int nWakers = 0;          // of those, sides that wake a napping reader
        bool bAttaching = false;  // someone holds the attach lock: attaching or detaching now
    };
    Attached CountAttached() const;

    // The wake-up, for a reader about to nap: stores 1 in the section's
    // wake word and looks at the ring once more. TRUE: still empty, nap;
    // a producer that wakes and writes from now on ends the nap (on Linux
    // through the attach watch). FALSE: bytes came meanwhile (or the stream
    // is not usable): read instead. EndNap after the nap saves producers
    // the system call while the reader is awake.
    BOOL PrepareNap();
    void EndNap();

    // One line saying why a stream on this channel is not usable, for the
    // viewer's status bar and the tools' messages alike.
    static std::string DescribeFailure(const std::string& strChannel, Failure failure);

    // What every program of ours tells the user about a busy channel, as
    // it is: the viewer in a message box, the tools on standard error.
    static const char* const s_pszBusyText;

private:
    void Attach(LPCSTR pszName, int nOwnerId, int nAttachWaitMs);
    BOOL ChooseHeader(int nResult, int nOwnerId);
    // Whether a header is free for the taking; on true for a header whose
    // holder died, this stream holds that header's lock already.
    bool IsHeaderFree(SHAREMEM_HEADER* pHeader, int nIndex, bool& bLocked);
    void TakeHeader(int nIndex, int nOwnerId, bool bLocked);
    void SetGeometry(bool bHoldA, int nSizeA, int nSizeB);
    void RepairOwnHeader(int nFrom, int nCount);
    // Where ring A is longer than 360 bytes, header B's bytes are ring A's
    // too: whether any of header B's bytes [nField, nField + nLen) hold ring
    // A text that is not read yet (so header B's holder must not write them).
    bool HeaderBUnderUnreadRingA(int nSizeA, int nField, int nLen) const;
    bool OwnHeaderUnderUnreadRingA(int nField, int nLen) const;
    // Header A's holder in such a section keeps its ring B read position
    // itself (m_nOwnReadPos): the field lies in its own ring.
    bool KeepsOwnReadPos() const;
    std::int32_t OwnReadPos();
    void PublishReadPos(std::int32_t nRead);
    bool PeerOwnerSetNow() const;
    // The Now variants run under the fault guard and check nothing else.
    BOOL CopyOut(void* pBuf, int nLen, bool bAll, int& nCopied);
    BOOL GuardedCopyOut(void* pBuf, int nLen, bool bAll, int& nCopied);
    BOOL WriteNow(const void* pBuf, int nLen);
    void WakeReaderNow();
    // The wake word, in the mapped section: touch it only where a fault is guarded.
    std::int32_t& WakeWord() const;
    int WriteSpaceNow();
    int ReadCountNow();
    // False (and the stream lost) when the stream is lost already, or when
    // the size is due to be looked at again and the section file is now
    // shorter than our mapping.
    bool SectionWhole() const;
    // Runs an access to the mapping; false (and the stream lost) when it
    // faulted because the section shrank meanwhile.
    template <class Fn>
    bool Guarded(Fn&& fn) const;
    void MarkLost() const;

    // Mutable: noticing that the section went away is not a change the
    // caller made, and even a const query can be the first to notice.
    mutable BOOL m_bValid = FALSE;
    mutable Failure m_failure = Failure::BadRequest;
    int m_nMapSize = 0;
    std::unique_ptr<tellarc::CSharedSection> m_hMapping;
    unsigned char* m_pMapView = nullptr;
    SHAREMEM_HEADER* m_pThisHeader = nullptr;
    SHAREMEM_HEADER* m_pOtherHeader = nullptr;
    unsigned char* m_pThisData = nullptr;
    unsigned char* m_pOtherData = nullptr;

    // Cached at attach from validated values, so that nothing the peer writes
    // into the section later can move a copy outside it.
    int m_nThisOffset = 0;
    int m_nOtherOffset = 0;
    int m_nOwnerId = 0;
    Role m_role = Role::Either;
    BOOL m_bInTurn = FALSE;
    std::int32_t m_nLastWritePos = 0;     // this side is the only writer of it
    std::int32_t m_nLastPeerReadPos = 0;  // last valid read position seen on our ring
    std::int32_t m_nOwnReadPos = 0;       // ring B's, when KeepsOwnReadPos()
    bool m_bHoldA = false;
    mutable std::int64_t m_nSizeCheckedMs = 0;  // coarse clock at the last look at the size
};
