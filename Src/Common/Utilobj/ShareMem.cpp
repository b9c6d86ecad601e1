#include "ShareMem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

#include "ChannelLayout.h"
#include "Diag.h"
#include "FaultGuard.h"
#include "SharedSection.h"

namespace {

using tellarc::channel::kHeaderAOffset;
using tellarc::channel::kHeaderBOffset;
using tellarc::channel::kHeaderSize;
using tellarc::channel::kMaxSectionSize;
using tellarc::channel::kMinRingBytes;
using tellarc::channel::kRingAOffset;
using tellarc::channel::kWakeWordOffset;

// Field offsets inside a header.
constexpr int kWritePosField = static_cast<int>(offsetof(SHAREMEM_HEADER, nWritePos));
constexpr int kReadPosField = static_cast<int>(offsetof(SHAREMEM_HEADER, nReadPos));

// Positions and owners are shared with another process: one 32-bit store each,
// published with release after the data they cover, read with acquire before it.
std::int32_t LoadAcquire(std::int32_t& field) {
    return std::atomic_ref<std::int32_t>(field).load(std::memory_order_acquire);
}
std::int32_t LoadRelaxed(std::int32_t& field) {
    return std::atomic_ref<std::int32_t>(field).load(std::memory_order_relaxed);
}
void StoreRelease(std::int32_t& field, std::int32_t nValue) {
    std::atomic_ref<std::int32_t>(field).store(nValue, std::memory_order_release);
}

bool PositionValid(std::int32_t nPos, int nSize) {
    return nPos >= 0 && nPos <= nSize;
}

// An owner whose holder says it keeps the header's lock, on a system that
// keeps such locks: only such a holder can be found dead.
bool KeepsLock(std::int32_t nOwner) {
    return CShareMemStream::IsLiveOwnerTagged(nOwner) && tellarc::CSharedSection::HasHeaderLocks();
}

int Used(std::int32_t nWrite, std::int32_t nRead, int nSize) {
    int nUsed = nWrite - nRead;
    return nUsed < 0 ? nUsed + nSize : nUsed;
}

// Whether any of the ring offsets [nFrom, nFrom + nLen) holds a byte that is
// written and not yet read. Positions run to nSize inclusive; the unread
// bytes are [nRead, nWrite), or [nRead, nSize) and [0, nWrite) across the end.
bool AnyUnread(int nFrom, int nLen, std::int32_t nRead, std::int32_t nWrite, int nSize) {
    const auto overlaps = [&](int nLo, int nHi) {
        return std::max(nLo, nFrom) < std::min(nHi, nFrom + nLen);
    };
    if (nWrite >= nRead) return overlaps(nRead, nWrite);
    return overlaps(nRead, nSize) || overlaps(0, nWrite);
}

// Where header B's bytes lie in ring A's data, or -1 when ring A ends before
// them (it is 360 bytes or smaller).
int HeaderBInRingA(int nSizeA) {
    const int nOffset = kHeaderBOffset - kRingAOffset;
    return nSizeA > nOffset ? nOffset : -1;
}

}  // namespace

const char* const CShareMemStream::s_pszBusyText = "Shared mem stream already busy";

CByteStream::~CByteStream() {}

BOOL CByteStream::HasWriteSpace() {
    return GetWriteSpace() > 0;
}

BOOL CByteStream::PutByte(char c) {
    if (GetWriteSpace() >= 1) return Write(&c, 1);
    return FALSE;
}

int CByteStream::GetByte() {
    char c = 0;
    if (GetReadCount() >= 1 && Read(&c, 1) == TRUE) return static_cast<signed char>(c);
    return -1;
}

BOOL CShareMemStream::ChannelExists(LPCSTR pszName) {
    return pszName != nullptr && tellarc::CSharedSection::Exists(pszName) ? TRUE : FALSE;
}

CShareMemStream::Failure CShareMemStream::ProbeChannel(LPCSTR pszName) {
    if (pszName == nullptr || !tellarc::channel::IsValidName(pszName)) return Failure::BadRequest;
    return tellarc::CSharedSection::Probe(pszName);
}

CShareMemStream::CShareMemStream(LPCSTR pszName, int nOwnerId, int nThisSize, int nOtherSize)
    : CShareMemStream(pszName, nOwnerId, nThisSize, nOtherSize, Role::Either) {}

CShareMemStream::CShareMemStream(LPCSTR pszName, int nOwnerId, int nThisSize, int nOtherSize,
                                 Role role)
    : CShareMemStream(pszName, nOwnerId, nThisSize, nOtherSize, role, kLockWaitMs) {}

CShareMemStream::CShareMemStream(LPCSTR pszName, int nOwnerId, int nThisSize, int nOtherSize,
                                 Role role, int nAttachWaitMs)
    : CByteStream(nThisSize, nOtherSize), m_role(role) {
    Attach(pszName, nOwnerId == 0 ? -1 : nOwnerId, std::max(nAttachWaitMs, 0));
}

void CShareMemStream::StopLockWaits() {
    tellarc::CSharedSection::StopLockWaits();
}

void CShareMemStream::Attach(LPCSTR pszName, int nOwnerId, int nAttachWaitMs) {
    // The section must reach past header B, and its size must fit an int.
    m_failure = Failure::BadRequest;
    if (pszName == nullptr || !tellarc::channel::IsValidName(pszName) || m_nThisSize <= 0 ||
        m_nOtherSize <= 0 || m_nThisSize > INT_MAX - kRingAOffset - m_nOtherSize ||
        m_nThisSize + m_nOtherSize < kMinRingBytes)
        return;
    m_nMapSize = m_nThisSize + m_nOtherSize + kRingAOffset;
    // What we would refuse to attach to, we do not create either.
    if (m_nMapSize > kMaxSectionSize) {
        m_failure = Failure::TooLarge;
        return;
    }

    auto pSection = std::make_unique<tellarc::CSharedSection>();
    const auto result = pSection->Open(pszName, m_nMapSize, nAttachWaitMs, m_failure);
    if (result == tellarc::CSharedSection::OpenResult::Failed) return;
    m_pMapView = pSection->View();
    m_nMapSize = pSection->Size();
    m_hMapping = std::move(pSection);

    // The section can shrink under us already while the headers are read.
    BOOL bChosen = FALSE;
    m_failure = Failure::Lost;
    const bool bWhole =
        Guarded([&] { bChosen = ChooseHeader(static_cast<int>(result), nOwnerId); });
    if (bWhole && bChosen == TRUE) {
        m_nSizeCheckedMs = tellarc::CSharedSection::CoarseMilliseconds();
        // Under the attach lock, so that a reader that counts once the lock
        // is free sees this side as one that wakes it.
        if (m_role != Role::Reader) m_hMapping->HoldWakerLock();
        m_hMapping->EndAttach();
        m_failure = Failure::None;
        m_bValid = TRUE;
        return;
    }
    if (bWhole) m_failure = m_failure == Failure::None ? Failure::Busy : Failure::Malformed;
    // A stream turned away holds nothing: the program may keep it while it
    // tells the user (a message box left open), and must block no other
    // attacher meanwhile, nor exit handlers that detach other streams.
    m_hMapping->EndAttach();
    m_hMapping->BeginDetach();
    m_hMapping->Close();
    m_hMapping.reset();
    m_pMapView = nullptr;
    m_pThisHeader = m_pOtherHeader = nullptr;
}

// Runs under the fault guard, with the attach lock held. Returns FALSE with
// m_failure None for a busy channel, FALSE otherwise for a malformed one.
BOOL CShareMemStream::ChooseHeader(int nResult, int nOwnerId) {
    unsigned char* pView = m_pMapView;
    const int nSectionSize = m_nMapSize;
    auto* pA = reinterpret_cast<SHAREMEM_HEADER*>(pView + kHeaderAOffset);
    auto* pB = reinterpret_cast<SHAREMEM_HEADER*>(pView + kHeaderBOffset);

    int nTake = -1;  // the header taken now: 0 for A, 1 for B, -1 none (a turn writer)
    bool bLocked = false;
    if (nResult == static_cast<int>(tellarc::CSharedSection::OpenResult::Created)) {
        // The backend hands over a zero-filled section of the size asked for.
        const int nSizeA = m_nThisSize;
        const int nSizeB = m_nOtherSize;
        pA->nSize = nSizeA;
        pA->nDataOffset = kRingAOffset;
        pB->nSize = nSizeB;
        pB->nDataOffset = kRingAOffset + nSizeA;
        if (m_role != Role::TurnWriter) nTake = 0;
        SetGeometry(nTake == 0, nSizeA, nSizeB);
    } else {
        // Geometry comes from header A and the section size: header B's own
        // nSize and nDataOffset lie inside ring data and may have been
        // overwritten by it, but the layout determines them anyway.
        const std::int32_t nSizeA = LoadRelaxed(pA->nSize);
        const std::int32_t nOffsetA = LoadRelaxed(pA->nDataOffset);
        if (nSectionSize < kHeaderBOffset + kHeaderSize || nOffsetA != kRingAOffset ||
            nSizeA <= 0 || nSizeA >= nSectionSize - kRingAOffset)
            return FALSE;
        const int nOffsetB = kRingAOffset + nSizeA;
        int nSizeB = nSectionSize - nOffsetB;
        const std::int32_t nRecordedB = LoadRelaxed(pB->nSize);
        if (LoadRelaxed(pB->nDataOffset) == nOffsetB && nRecordedB > 0 && nRecordedB <= nSizeB)
            nSizeB = nRecordedB;  // a backend whose view is rounded up to pages

        if (m_role != Role::TurnWriter) {
            bool bALocked = false;
            bool bBLocked = false;
            const bool bAFree = IsHeaderFree(pA, 0, bALocked);
            const bool bBFree = IsHeaderFree(pB, 1, bBLocked);
            // A reader takes header B (and reads ring A) only from a producer
            // that made the section and holds A without a lock, as producers
            // of the plain rule may. A live side that keeps A's lock is
            // another reader: taking B would silently shut every producer
            // out, so the channel is busy.
            const bool bAKeptByReader = !bAFree && KeepsLock(LoadAcquire(pA->nOwner));
            if (m_role == Role::Reader)
                nTake = bAFree ? 0 : bBFree && !bAKeptByReader ? 1 : -1;
            else
                nTake = bBFree ? 1 : bAFree ? 0 : -1;
            // A dead holder's lock taken while looking goes back unless its
            // header is the one taken.
            if (bALocked && nTake != 0) m_hMapping->UnlockHeader(0);
            if (bBLocked && nTake != 1) m_hMapping->UnlockHeader(1);
            bLocked = nTake == 0 ? bALocked : bBLocked;
            if (nTake < 0) {
                m_failure = Failure::None;
                return FALSE;
            }
        }
        SetGeometry(nTake == 0, nSizeA, nSizeB);
    }
    if (nTake >= 0)
        TakeHeader(nTake, nOwnerId, bLocked);
    else
        m_nOwnerId = tellarc::CSharedSection::HasHeaderLocks() ? StoredOwner(nOwnerId) : nOwnerId;
    const std::int32_t nW = LoadRelaxed(m_pThisHeader->nWritePos);
    const std::int32_t nR = LoadRelaxed(m_pThisHeader->nReadPos);
    m_nLastWritePos = PositionValid(nW, m_nThisSize) ? nW : 0;
    m_nLastPeerReadPos = PositionValid(nR, m_nThisSize) ? nR : m_nLastWritePos;
    if (KeepsOwnReadPos()) {
        // Unread ring A bytes over the field are text: ring B then reads as
        // empty, as any position out of range makes it.
        const std::int32_t nOtherW = LoadAcquire(m_pOtherHeader->nWritePos);
        const std::int32_t nOwnR = LoadRelaxed(m_pOtherHeader->nReadPos);
        const bool bCovered = HeaderBUnderUnreadRingA(m_nThisSize, kReadPosField, 4);
        m_nOwnReadPos = !bCovered && PositionValid(nOwnR, m_nOtherSize)     ? nOwnR
                        : !bCovered && PositionValid(nOtherW, m_nOtherSize) ? nOtherW
                                                                            : 0;
    }
    return TRUE;
}

// A header is free when nobody's identifier is in it, or when its holder
// kept the header's lock and the system has dropped that lock with the
// holder's process. An owner that keeps no lock cannot be told from a live
// one, so it holds its header as long as its identifier is there.
bool CShareMemStream::IsHeaderFree(SHAREMEM_HEADER* pHeader, int nIndex, bool& bLocked) {
    bLocked = false;
    const std::int32_t nOwner = LoadAcquire(pHeader->nOwner);
    if (nOwner == 0) return true;
    // Unread ring A bytes over header B's owner are text, not an owner: its
    // holder either left (and kept to the rule below of not writing over
    // them), or died. Only a holder that keeps its lock can be told to live.
    const int nSizeA = LoadRelaxed(reinterpret_cast<SHAREMEM_HEADER*>(m_pMapView)->nSize);
    if (!KeepsLock(nOwner) && !(nIndex == 1 && HeaderBUnderUnreadRingA(nSizeA, 0, 4))) return false;
    bLocked = m_hMapping->TryLockHeader(nIndex);
    return bLocked;
}

// Header A lies before every ring, so its positions are always its own; a
// position out of range says nothing is unread there, as a read would take it.
bool CShareMemStream::HeaderBUnderUnreadRingA(int nSizeA, int nField, int nLen) const {
    const int nAt = HeaderBInRingA(nSizeA);
    if (nAt < 0) return false;
    auto* pA = reinterpret_cast<SHAREMEM_HEADER*>(m_pMapView + kHeaderAOffset);
    const std::int32_t nWrite = LoadAcquire(pA->nWritePos);
    const std::int32_t nRead = LoadAcquire(pA->nReadPos);
    if (!PositionValid(nWrite, nSizeA) || !PositionValid(nRead, nSizeA)) return false;
    return AnyUnread(nAt + nField, nLen, nRead, nWrite, nSizeA);
}

// The holder keeps the header's lock, and says so in the owner it stores,
// whenever it can get the lock. It cannot when a header was freed by
// clearing its owner while its former holder, still running, keeps the
// lock; the identifier then goes in as it is, as a producer without locks
// would store it.
void CShareMemStream::TakeHeader(int nIndex, int nOwnerId, bool bLocked) {
    if (!bLocked && tellarc::CSharedSection::HasHeaderLocks())
        bLocked = m_hMapping->TryLockHeader(nIndex);
    m_nOwnerId = bLocked ? StoredOwner(nOwnerId) : nOwnerId;
    // Over unread ring A bytes the identifier would destroy text; it goes in
    // with the repair once those bytes are read (RepairOwnHeader).
    if (!OwnHeaderUnderUnreadRingA(0, 4)) StoreRelease(m_pThisHeader->nOwner, m_nOwnerId);
}

void CShareMemStream::SetGeometry(bool bHoldA, int nSizeA, int nSizeB) {
    unsigned char* pView = m_pMapView;
    auto* pA = reinterpret_cast<SHAREMEM_HEADER*>(pView + kHeaderAOffset);
    auto* pB = reinterpret_cast<SHAREMEM_HEADER*>(pView + kHeaderBOffset);
    const int nOffsetB = kRingAOffset + nSizeA;
    m_pThisHeader = bHoldA ? pA : pB;
    m_pOtherHeader = bHoldA ? pB : pA;
    m_nThisOffset = bHoldA ? kRingAOffset : nOffsetB;
    m_nOtherOffset = bHoldA ? nOffsetB : kRingAOffset;
    m_nThisSize = bHoldA ? nSizeA : nSizeB;
    m_nOtherSize = bHoldA ? nSizeB : nSizeA;
    m_pThisData = pView + m_nThisOffset;
    m_pOtherData = pView + m_nOtherOffset;
    m_bHoldA = bHoldA;
}

// Header B's fields in unread ring A bytes belong to the text there until it
// is read; see "Header B overlaps ring data" in docs/channel.md.
bool CShareMemStream::OwnHeaderUnderUnreadRingA(int nField, int nLen) const {
    return !m_bHoldA && HeaderBUnderUnreadRingA(m_nOtherSize, nField, nLen);
}

bool CShareMemStream::KeepsOwnReadPos() const {
    return m_bHoldA && HeaderBInRingA(m_nThisSize) >= 0;
}

// Ring B's reader is the only writer of its read position, so where ring A's
// text can cover that field (and the other side's repair can put back an
// older value), the reader goes by its own copy and puts the field right
// whenever no unread text of ours lies over it. A value out of range still
// reads as an empty ring, as everywhere: text over the field, or a peer that
// lies; the repair that follows the text brings the ring back.
std::int32_t CShareMemStream::OwnReadPos() {
    const std::int32_t nField = LoadRelaxed(m_pOtherHeader->nReadPos);
    if (!KeepsOwnReadPos() || !PositionValid(nField, m_nOtherSize)) return nField;
    PublishReadPos(m_nOwnReadPos);
    return m_nOwnReadPos;
}

void CShareMemStream::PublishReadPos(std::int32_t nRead) {
    if (!KeepsOwnReadPos()) {
        StoreRelease(m_pOtherHeader->nReadPos, nRead);
        return;
    }
    m_nOwnReadPos = nRead;
    if (LoadRelaxed(m_pOtherHeader->nReadPos) != nRead &&
        !HeaderBUnderUnreadRingA(m_nThisSize, kReadPosField, 4))
        StoreRelease(m_pOtherHeader->nReadPos, nRead);
}

// Zero bytes of our own unread text over header B's owner say nothing of
// the reader: the text waits for it either way.
bool CShareMemStream::PeerOwnerSetNow() const {
    if (LoadAcquire(m_pOtherHeader->nOwner) != 0) return true;
    return m_bHoldA && HeaderBUnderUnreadRingA(m_nThisSize, 0, 4);
}

template <class Fn>
bool CShareMemStream::Guarded(Fn&& fn) const {
    if (tellarc::RunGuarded(m_pMapView, static_cast<std::size_t>(m_nMapSize), fn)) return true;
    MarkLost();
    return false;
}

void CShareMemStream::MarkLost() const {
    m_bValid = FALSE;
    m_failure = Failure::Lost;
}

// The guard catches every shrink that takes away a page we touch. One that
// leaves those pages in place endangers nothing, since they stay backed, but
// only the file size tells of it; asking for the size costs a system call,
// several times what a small write costs, so it is asked only now and then,
// on a clock that is read without one.
bool CShareMemStream::SectionWhole() const {
    if (!m_bValid) return false;
    const std::int64_t nNowMs = tellarc::CSharedSection::CoarseMilliseconds();
    if (nNowMs - m_nSizeCheckedMs < kSizeCheckIntervalMs) return true;
    m_nSizeCheckedMs = nNowMs;
    if (m_hMapping->Whole()) return true;
    MarkLost();
    return false;
}

CShareMemStream::~CShareMemStream() {
    if (!m_hMapping) return;
    m_hMapping->BeginDetach();
    // A lost section's memory is not touched again: our header may lie past
    // its new end. The peer learns of the loss from the section itself. A
    // turn writer between turns holds no header, and leaves alone the one
    // another writer may hold now.
    const bool bHolds = m_role != Role::TurnWriter || m_bInTurn;
    if (m_bValid && bHolds)
        Guarded([&] {
            if (!OwnHeaderUnderUnreadRingA(0, 4)) StoreRelease(m_pThisHeader->nOwner, 0);
        });
    m_bInTurn = FALSE;
    m_hMapping->Close();
    m_hMapping.reset();
    m_bValid = FALSE;
    m_pMapView = m_pThisData = m_pOtherData = nullptr;
    m_pThisHeader = m_pOtherHeader = nullptr;
}

// No size check here: the store faults if the section shrank past our
// header, and that is enough for a call this rare.
void CShareMemStream::SetOwnerId(int nOwnerId) {
    TELLARC_ASSERT(m_pThisHeader != 0 || !m_bValid);
    if (!m_bValid) return;
    m_nOwnerId = nOwnerId;
    Guarded([&] { StoreRelease(m_pThisHeader->nOwner, nOwnerId); });
}

BOOL CShareMemStream::IsPeerAttached() const {
    bool bAttached = false;
    if (!SectionWhole()) return FALSE;
    if (!Guarded([&] { bAttached = PeerOwnerSetNow(); })) return FALSE;
    return bAttached ? TRUE : FALSE;
}

std::int32_t CShareMemStream::GetPeerOwner() const {
    std::int32_t nOwner = 0;
    if (!SectionWhole() || !Guarded([&] { nOwner = LoadAcquire(m_pOtherHeader->nOwner); }))
        return 0;
    return nOwner;
}

BOOL CShareMemStream::HoldsHeaderA() const {
    return m_bValid && m_role != Role::TurnWriter &&
           m_pThisHeader == reinterpret_cast<SHAREMEM_HEADER*>(m_pMapView);
}

BOOL CShareMemStream::IsPeerAlive() const {
    std::int32_t nOwner = 0;
    if (!SectionWhole() || !Guarded([&] { nOwner = LoadAcquire(m_pOtherHeader->nOwner); }))
        return FALSE;
    if (nOwner == 0) return FALSE;
    if (!KeepsLock(nOwner)) return TRUE;
    const int nIndex = m_pOtherHeader == reinterpret_cast<SHAREMEM_HEADER*>(m_pMapView) ? 0 : 1;
    return m_hMapping->IsHeaderLockHeld(nIndex) ? TRUE : FALSE;
}

// Our own wait in line would not show (locks of one open file never
// conflict), and a writer in its turn waits for nothing anyway.
BOOL CShareMemStream::IsTurnAwaited() const {
    return m_bValid && m_hMapping->IsQueueLockHeld() ? TRUE : FALSE;
}

// The header's lock is the queue: a writer that holds it keeps it for its
// turn, and the system hands it to one of the waiters when it lets go. The
// attach lock is taken as well while the owner is looked at and set, since
// a producer that keeps no lock chooses its header under that one alone.
CShareMemStream::Turn CShareMemStream::BeginTurn() {
    if (IsLost()) return Turn::Lost;
    if (!m_bValid || m_role != Role::TurnWriter) return Turn::Busy;
    if (m_bInTurn) return Turn::Taken;
    if (!SectionWhole()) return Turn::Lost;
    // A lock kept past the deadline is a holder that does not let go (a
    // stopped process): busy, like a producer that keeps no lock.
    if (!m_hMapping->WaitLockHeader(1)) return errno == ETIMEDOUT ? Turn::Busy : Turn::Interrupted;
    if (!m_hMapping->LockAttach()) {
        const Turn turn = errno == ETIMEDOUT ? Turn::Busy : Turn::Interrupted;
        m_hMapping->UnlockHeader(1);
        return turn;
    }
    Turn turn = Turn::Busy;
    const bool bWhole = Guarded([&] {
        // A tagged owner whose lock this stream now holds died in its turn.
        const std::int32_t nOwner = LoadAcquire(m_pThisHeader->nOwner);
        if (nOwner != 0 && !KeepsLock(nOwner)) return;
        StoreRelease(m_pThisHeader->nOwner, m_nOwnerId);
        // The last turn's writer moved the write position; continue from it.
        const std::int32_t nW = LoadRelaxed(m_pThisHeader->nWritePos);
        const std::int32_t nR = LoadAcquire(m_pThisHeader->nReadPos);
        m_nLastWritePos = PositionValid(nW, m_nThisSize) ? nW : 0;
        m_nLastPeerReadPos = PositionValid(nR, m_nThisSize) ? nR : m_nLastWritePos;
        turn = Turn::Taken;
    });
    m_hMapping->UnlockAttach();
    if (!bWhole) turn = Turn::Lost;
    if (turn != Turn::Taken) {
        m_hMapping->UnlockHeader(1);
        return turn;
    }
    m_bInTurn = TRUE;
    return turn;
}

void CShareMemStream::EndTurn() {
    if (!m_bInTurn) return;
    m_bInTurn = FALSE;
    if (m_bValid) Guarded([&] { StoreRelease(m_pThisHeader->nOwner, 0); });
    m_hMapping->UnlockHeader(1);
}

int CShareMemStream::GetWriteSpace() {
    int nSpace = 0;
    if (!SectionWhole() || !Guarded([&] { nSpace = WriteSpaceNow(); })) return 0;
    return nSpace;
}

int CShareMemStream::GetReadCount() {
    int nCount = 0;
    if (!SectionWhole() || !Guarded([&] { nCount = ReadCountNow(); })) return 0;
    return nCount;
}

int CShareMemStream::WriteSpaceNow() {
    if (OwnHeaderUnderUnreadRingA(kWritePosField, 8)) return 0;
    const std::int32_t nWrite = LoadRelaxed(m_pThisHeader->nWritePos);
    const std::int32_t nRead = LoadAcquire(m_pThisHeader->nReadPos);
    if (!PositionValid(nWrite, m_nThisSize) || !PositionValid(nRead, m_nThisSize)) return 0;
    m_nLastPeerReadPos = nRead;
    return std::max(0, m_nThisSize - 1 - Used(nWrite, nRead, m_nThisSize));
}

int CShareMemStream::ReadCountNow() {
    const std::int32_t nWrite = LoadAcquire(m_pOtherHeader->nWritePos);
    const std::int32_t nRead = OwnReadPos();
    if (!PositionValid(nWrite, m_nOtherSize) || !PositionValid(nRead, m_nOtherSize)) return 0;
    return Used(nWrite, nRead, m_nOtherSize);
}

BOOL CShareMemStream::Write(const void* pBuf, int nLen) {
    BOOL bWritten = FALSE;
    if (!SectionWhole()) return FALSE;
    if (!Guarded([&] { bWritten = WriteNow(pBuf, nLen); })) return FALSE;
    return bWritten;
}

BOOL CShareMemStream::WriteNow(const void* pBuf, int nLen) {
    if (!PeerOwnerSetNow() || nLen < 0) return FALSE;
    if (m_role == Role::TurnWriter && !m_bInTurn) return FALSE;
    // Our positions would land on text the reader has not had yet.
    if (OwnHeaderUnderUnreadRingA(kWritePosField, 8)) return FALSE;
    // One snapshot of the positions decides both whether the bytes fit and
    // where they go, so a peer that rewrites them meanwhile cannot push a
    // copy out of the ring.
    const std::int32_t nWrite = LoadRelaxed(m_pThisHeader->nWritePos);
    const std::int32_t nRead = LoadAcquire(m_pThisHeader->nReadPos);
    const bool bValid = PositionValid(nWrite, m_nThisSize) && PositionValid(nRead, m_nThisSize);
    if (bValid) m_nLastPeerReadPos = nRead;
    if (nLen == 0) return TRUE;
    if (!bValid || nLen > m_nThisSize - 1 - Used(nWrite, nRead, m_nThisSize)) return FALSE;
    const auto* pSrc = static_cast<const unsigned char*>(pBuf);
    const int nChunk = std::min(nLen, m_nThisSize - nWrite);
    std::memcpy(m_pThisData + nWrite, pSrc, static_cast<size_t>(nChunk));
    m_nLastWritePos = nWrite + nChunk;
    StoreRelease(m_pThisHeader->nWritePos, m_nLastWritePos);
    const int nRest = nLen - nChunk;
    if (nRest > 0) {
        std::memcpy(m_pThisData, pSrc + nChunk, static_cast<size_t>(nRest));
        m_nLastWritePos = nRest;
        StoreRelease(m_pThisHeader->nWritePos, m_nLastWritePos);
    }
    WakeReaderNow();
    return TRUE;
}

// The wake-up is a Dekker handshake through the section, with no lock:
//
//   reader (PrepareNap)              writer (here)
//   word = 1                         write position = new (release)
//   fence (seq_cst)                  fence (seq_cst)
//   look at the write position       look at the word
//   nap if it did not move           wake if it is set
//
// The two fences are ordered one way or the other in every execution: if
// the reader's comes first, the writer sees its 1 and wakes it (the event
// waits in the reader's watch if the nap has not begun); if the writer's
// comes first, the reader sees the new position and does not nap. So a
// write is never left for a nap's time-out. A stale 1 (the reader looked
// and found bytes, or woke by time) costs a writer one system call and the
// reader one early wake, never a miss.
std::int32_t& CShareMemStream::WakeWord() const {
    return *reinterpret_cast<std::int32_t*>(m_pMapView + kWakeWordOffset);
}

void CShareMemStream::WakeReaderNow() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (LoadRelaxed(WakeWord()) != 0) m_hMapping->ClearWakeWord();
}

BOOL CShareMemStream::PrepareNap() {
    int nCount = 1;
    if (!SectionWhole() || !Guarded([&] {
            std::atomic_ref<std::int32_t>(WakeWord()).store(1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            nCount = ReadCountNow();
        }))
        return FALSE;
    return nCount == 0 ? TRUE : FALSE;
}

void CShareMemStream::EndNap() {
    if (!m_bValid) return;
    Guarded([&] { std::atomic_ref<std::int32_t>(WakeWord()).store(0, std::memory_order_relaxed); });
}

CShareMemStream::Attached CShareMemStream::CountAttached() const {
    return m_bValid ? m_hMapping->CountAttached() : Attached{};
}

// Read cannot tell its caller how much it copied, so it copies all it was
// asked for or nothing: a caller that took a count first and then finds the
// writer stepped back gets FALSE and its bytes stay in the ring, instead of
// TRUE over a buffer it would hand on whole.
BOOL CShareMemStream::Read(void* pBuf, int nLen) {
    int nCopied = 0;
    return GuardedCopyOut(pBuf, nLen, true, nCopied);
}

int CShareMemStream::ReadUpTo(void* pBuf, int nMax) {
    int nCopied = 0;
    return GuardedCopyOut(pBuf, nMax, false, nCopied) ? nCopied : 0;
}

// A read cut short by a fault hands on nothing: the bytes copied so far may
// come from pages the shrink replaced.
BOOL CShareMemStream::GuardedCopyOut(void* pBuf, int nLen, bool bAll, int& nCopied) {
    BOOL bRead = FALSE;
    nCopied = 0;
    if (!SectionWhole()) return FALSE;
    if (!Guarded([&] { bRead = CopyOut(pBuf, nLen, bAll, nCopied); })) {
        nCopied = 0;
        return FALSE;
    }
    return bRead;
}

// The peer may move its write position between the caller's GetReadCount and
// this copy, so what is copied comes from one snapshot taken here, and the
// caller learns the amount: trusting its own count would hand on bytes that
// were never written. bAll: fewer than nLen unread copies nothing.
BOOL CShareMemStream::CopyOut(void* pBuf, int nLen, bool bAll, int& nCopied) {
    nCopied = 0;
    const int nCount = ReadCountNow();
    if (nCount == 0) return FALSE;
    const std::int32_t nWrite = LoadAcquire(m_pOtherHeader->nWritePos);
    const std::int32_t nRead = OwnReadPos();
    if (!PositionValid(nWrite, m_nOtherSize) || !PositionValid(nRead, m_nOtherSize)) return FALSE;
    const int nAvail = std::min({nCount, std::max(nLen, 0), Used(nWrite, nRead, m_nOtherSize)});
    if (bAll && nAvail < nLen) return FALSE;
    const int nContiguous = nWrite < nRead ? m_nOtherSize - nRead : nWrite - nRead;
    const int nChunk = std::min(nAvail, nContiguous);
    auto* pDst = static_cast<unsigned char*>(pBuf);
    if (nChunk > 0) {
        std::memcpy(pDst, m_pOtherData + nRead, static_cast<size_t>(nChunk));
        RepairOwnHeader(nRead, nChunk);
        PublishReadPos(nRead + nChunk);
    }
    const int nRest = nAvail - nChunk;
    if (nRest > 0) {
        std::memcpy(pDst + nChunk, m_pOtherData, static_cast<size_t>(nRest));
        RepairOwnHeader(0, nRest);
        PublishReadPos(nRest);
    }
    nCopied = std::max(nChunk, 0) + std::max(nRest, 0);
    return TRUE;
}

// With ring A larger than 360 bytes, header B's twenty bytes are also ring A
// data. A holder of header B that reads ring A has just copied such bytes out
// and not yet published its read position, so the writer cannot be writing
// there: this is the one moment our header can be put back without touching
// unread data. Only bytes inside the consumed range are rewritten.
void CShareMemStream::RepairOwnHeader(int nFrom, int nCount) {
    const int nHeaderInRing =
        static_cast<int>(reinterpret_cast<unsigned char*>(m_pThisHeader) - m_pOtherData);
    const int nLo = std::max(nFrom, nHeaderInRing);
    const int nHi = std::min(nFrom + nCount, nHeaderInRing + kHeaderSize);
    if (nLo >= nHi) return;
    const SHAREMEM_HEADER image{m_nOwnerId, m_nThisSize, m_nThisOffset, m_nLastWritePos,
                                m_nLastPeerReadPos};
    const auto* pImage = reinterpret_cast<const unsigned char*>(&image);
    std::memcpy(m_pOtherData + nLo, pImage + (nLo - nHeaderInRing), static_cast<size_t>(nHi - nLo));
}

tellarc::CFileDescriptor CShareMemStream::OpenAttachWatch() const {
    return m_bValid && m_hMapping ? m_hMapping->OpenOpenWatch() : tellarc::CFileDescriptor();
}

unsigned CShareMemStream::DrainAttachWatch(int fd) {
    return fd >= 0 ? tellarc::CSharedSection::DrainOpenWatch(fd) : 0U;
}

std::string CShareMemStream::DescribeFailure(const std::string& strChannel, Failure failure) {
    const std::string strCannot = "cannot open channel " + strChannel;
    switch (failure) {
        case Failure::Lost:
            return "the channel " + strChannel + " was lost (its section shrank)";
        case Failure::TooLarge:
            return strCannot + ": its section is larger than the largest allowed (" +
                   std::to_string(tellarc::channel::kMaxSectionSize) + " bytes)";
        case Failure::NotRegularFile:
            return strCannot + ": its name is taken by something that is not a regular file";
        case Failure::NotOwned:
            return strCannot + ": its section belongs to another user";
        case Failure::OpenToOthers:
            return strCannot +
                   ": other users may write to its section, and its mode cannot be "
                   "narrowed to its owner";
        case Failure::Malformed:
            return strCannot + ": its section is malformed";
        case Failure::Interrupted:
            return strCannot + ": interrupted";
        case Failure::LockHeld:
            return strCannot + ": another program is attaching to it and does not finish (it " +
                   "may be stopped)";
        case Failure::Busy:
            return strCannot + ": it is busy (both of its headers are held)";
        case Failure::None:
        case Failure::BadRequest:
        case Failure::CannotOpen:
            break;
    }
    return strCannot;
}
