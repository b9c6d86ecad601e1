#include "IntakeQueue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tellarc {

namespace {
// Every byte the reader takes is counted here, on the reader's thread, so
// the count must not be what holds a producer back: std::count goes a byte
// at a time, and was a third of a flood's whole cost. Sixteen bytes are
// compared at a time where the processor has SSE2 (every x86-64 has), eight
// elsewhere; either way a byte of the sum counts up to 255 before the sums
// are added up.
#if defined(__SSE2__)
qsizetype LineFeedsWide(const char* p, qsizetype n, qsizetype& i) {
    constexpr qsizetype kVector = 16;
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    qsizetype nCount = 0;
    while (i + kVector <= n) {
        __m128i acc = _mm_setzero_si128();
        const qsizetype nEnd = std::min(n - kVector + 1, i + kVector * 255);
        for (; i < nEnd; i += kVector) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an unaligned load
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // A match is 0xff, that is -1: subtracting it adds one.
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(bytes, lineFeeds));
        }
        const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
        nCount += static_cast<qsizetype>(_mm_cvtsi128_si64(sums)) +
                  static_cast<qsizetype>(_mm_extract_epi16(sums, 4));
    }
    return nCount;
}
#else
// A byte of x = word ^ "\n\n..." is zero exactly where a line feed is; the
// expression below sets the low bit of each such byte, with no carry between
// bytes.
qsizetype LineFeedsWide(const char* p, qsizetype n, qsizetype& i) {
    constexpr quint64 kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    constexpr quint64 kLineFeeds = 0x0a0a0a0a0a0a0a0aULL;
    constexpr quint64 kEvenBytes = 0x00ff00ff00ff00ffULL;
    constexpr qsizetype kWord = 8;
    qsizetype nCount = 0;
    while (i + kWord <= n) {
        quint64 acc = 0;
        const qsizetype nEnd = std::min(n - kWord + 1, i + kWord * 255);
        for (; i < nEnd; i += kWord) {
            quint64 word = 0;
            std::memcpy(&word, p + i, kWord);
            const quint64 x = word ^ kLineFeeds;
            acc += ~(((x & kLow7) + kLow7) | x | kLow7) >> 7;
        }
        const quint64 pairs = (acc & kEvenBytes) + ((acc >> 8) & kEvenBytes);
        nCount += static_cast<qsizetype>((pairs * 0x0001000100010001ULL) >> 48);
    }
    return nCount;
}
#endif

qsizetype LineFeeds(const char* p, qsizetype n) {
    qsizetype i = 0;
    qsizetype nCount = LineFeedsWide(p, n, i);
    for (; i < n; ++i) nCount += p[i] == '\n' ? 1 : 0;
    return nCount;
}

qsizetype ChunksFor(qsizetype nLen) {
    return (nLen + CIntakeQueue::kChunkBytes - 1) / CIntakeQueue::kChunkBytes;
}
}  // namespace

std::list<CIntakeQueue::Chunk> CIntakeQueue::MakeChunks(size_t nCount) {
    std::list<Chunk> chunks(nCount);
    for (Chunk& chunk : chunks) chunk.bytes.reserve(kChunkBytes);
    return chunks;
}

qsizetype CIntakeQueue::GetFreeBytes() const {
    std::lock_guard lock(m_mutex);
    return std::max<qsizetype>(0, m_nCapacity - m_nHeldBytes);
}

// Enough chunks for nLen bytes whatever room the last one has left: the
// taker may take that one away before the push. Only the pusher, the caller,
// uses the spare chunks, so they are still there once the lock is had again.
void CIntakeQueue::Reserve(qsizetype nLen) {
    const auto nNeeded = static_cast<size_t>(ChunksFor(nLen));
    std::list<Chunk> chunks;  // freed, or made, outside the lock
    size_t nHave = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_nFailAllocations > 0) {
            --m_nFailAllocations;
            throw std::bad_alloc();
        }
        nHave = m_spare.size();
        // What one large read needed is not kept for every small one.
        while (m_spare.size() > std::max<size_t>(nNeeded, 1))
            chunks.splice(chunks.end(), m_spare, m_spare.begin());
    }
    if (nHave >= nNeeded) return;
    chunks = MakeChunks(nNeeded - nHave);
    std::lock_guard lock(m_mutex);
    m_spare.splice(m_spare.end(), chunks);
}

void CIntakeQueue::FailAllocations(int nCount) {
    std::lock_guard lock(m_mutex);
    m_nFailAllocations = nCount;
}

// The last chunk is filled up to kChunkBytes and the rest goes on in new
// ones, so that every chunk but the last is whole. The chunks are had before
// anything is added: a failure leaves the queue as it was.
bool CIntakeQueue::Push(const char* pBytes, qsizetype nLen) {
    if (pBytes == nullptr || nLen <= 0) return false;
    std::lock_guard lock(m_mutex);
    return PushLocked(pBytes, nLen);
}

bool CIntakeQueue::PushSkippingOldest(const char* pBytes, qsizetype nLen) {
    if (pBytes == nullptr || nLen <= 0) return false;
    std::lock_guard lock(m_mutex);
    const qsizetype nBound = std::min(m_nLagBound, m_nCapacity);
    if (nLen > nBound) return SkipInPlace(pBytes, nLen, nLen - nBound);
    const bool bWasEmpty = PushLocked(pBytes, nLen);
    if (m_nHeldBytes > nBound) SkipOldest(m_nHeldBytes - nBound);
    return bWasEmpty;
}

// What a push would skip at once is never copied: everything held goes, and
// the front of the new bytes is only counted. The chunks for the rest are
// had first, so that a failure leaves the queue as it was.
bool CIntakeQueue::SkipInPlace(const char* pBytes, qsizetype nLen, qsizetype nSkip) {
    const bool bWasEmpty = m_chunks.empty() && !m_bGap;
    const qsizetype nHeldChunks = static_cast<qsizetype>(m_chunks.size() + m_spare.size());
    if (const qsizetype nNeeded = ChunksFor(nLen - nSkip); nHeldChunks < nNeeded)
        m_spare.splice(m_spare.end(), MakeChunks(static_cast<size_t>(nNeeded - nHeldChunks)));
    bool bEndsLine = false;
    qint64 nLines = DropFront(m_nHeldBytes, bEndsLine);
    nLines += LineFeeds(pBytes, nSkip);
    // On to the next line start, as SkipOldest goes; a line longer than the
    // bound is cut inside.
    if (pBytes[nSkip - 1] != '\n') {
        if (const void* pBreak =
                std::memchr(pBytes + nSkip, '\n', static_cast<size_t>(nLen - nSkip))) {
            nSkip = static_cast<const char*>(pBreak) - pBytes + 1;
            ++nLines;
        }
    }
    m_nPushedTotal += nSkip;
    m_nTakenTotal += nSkip;
    m_nGapLines += nLines;
    m_bGap = true;
    while (!m_boundaries.empty() && m_boundaries.front() <= m_nTakenTotal) m_boundaries.pop_front();
    if (nSkip < nLen) PushLocked(pBytes + nSkip, nLen - nSkip);
    return bWasEmpty;
}

bool CIntakeQueue::PushLocked(const char* pBytes, qsizetype nLen) {
    // A gap waiting to be told keeps the taker coming, as bytes do.
    const bool bWasEmpty = m_chunks.empty() && !m_bGap;
    const qsizetype nRoom = m_chunks.empty() ? 0 : kChunkBytes - m_chunks.back().bytes.size();
    const auto nNeeded = static_cast<size_t>(ChunksFor(std::max<qsizetype>(0, nLen - nRoom)));
    if (m_spare.size() < nNeeded)
        m_spare.splice(m_spare.end(), MakeChunks(nNeeded - m_spare.size()));
    for (qsizetype nAt = 0; nAt < nLen;) {
        if (m_chunks.empty() || m_chunks.back().bytes.size() == kChunkBytes)
            m_chunks.splice(m_chunks.end(), m_spare, m_spare.begin());
        Chunk& last = m_chunks.back();
        const qsizetype nPart = std::min(nLen - nAt, kChunkBytes - last.bytes.size());
        const qsizetype nLines = LineFeeds(pBytes + nAt, nPart);
        last.bytes.append(pBytes + nAt, nPart);
        last.nLines += nLines;
        m_nHeldLines += nLines;
        nAt += nPart;
    }
    m_nPushedTotal += nLen;
    m_nHeldBytes += nLen;
    return bWasEmpty;
}

// Whole chunks go back to the spares with their memory (the next push needs
// it), so a flood that skips allocates nothing once under way.
qsizetype CIntakeQueue::DropFront(qsizetype nBytes, bool& bEndsLine) {
    qsizetype nLines = 0;
    nBytes = std::min(nBytes, m_nHeldBytes);
    if (nBytes <= 0) return 0;
    m_nHeldBytes -= nBytes;
    m_nTakenTotal += nBytes;
    while (nBytes > 0) {
        Chunk& front = m_chunks.front();
        const qsizetype nPart = std::min(front.bytes.size() - m_nFrontTaken, nBytes);
        bEndsLine = front.bytes.at(m_nFrontTaken + nPart - 1) == '\n';
        if (m_nFrontTaken + nPart == front.bytes.size()) {
            nLines += front.nLines;
            front.bytes.resize(0);
            front.nLines = 0;
            m_spare.splice(m_spare.end(), m_chunks, m_chunks.begin());
            m_nFrontTaken = 0;
        } else {
            const qsizetype nPartLines = LineFeeds(front.bytes.constData() + m_nFrontTaken, nPart);
            front.nLines -= nPartLines;
            nLines += nPartLines;
            m_nFrontTaken += nPart;
        }
        nBytes -= nPart;
    }
    m_nHeldLines -= nLines;
    return nLines;
}

void CIntakeQueue::SkipOldest(qsizetype nBytes) {
    bool bEndsLine = false;
    qint64 nLines = DropFront(nBytes, bEndsLine);
    // On to the next line start, unless the bytes dropped ended a line. A
    // line longer than everything held is cut inside: the view then starts
    // in the middle of it.
    if (!bEndsLine && m_nHeldLines > 0) {
        qsizetype nToLineStart = 0;
        for (const Chunk& chunk : m_chunks) {
            const qsizetype nFrom = &chunk == &m_chunks.front() ? m_nFrontTaken : 0;
            const char* pFrom = chunk.bytes.constData() + nFrom;
            const qsizetype nLen = chunk.bytes.size() - nFrom;
            if (chunk.nLines > 0) {
                const void* pBreak = std::memchr(pFrom, '\n', static_cast<size_t>(nLen));
                nToLineStart += static_cast<const char*>(pBreak) - pFrom + 1;
                break;
            }
            nToLineStart += nLen;
        }
        nLines += DropFront(nToLineStart, bEndsLine);
    }
    m_nGapLines += nLines;
    m_bGap = true;
    // A boundary among the bytes that went is the gap's own fresh start.
    while (!m_boundaries.empty() && m_boundaries.front() <= m_nTakenTotal) m_boundaries.pop_front();
}

void CIntakeQueue::SetLagBound(qsizetype nBytes) {
    std::lock_guard lock(m_mutex);
    m_nLagBound = std::max<qsizetype>(0, nBytes);
}

qsizetype CIntakeQueue::GetLagBound() const {
    std::lock_guard lock(m_mutex);
    return m_nLagBound;
}

void CIntakeQueue::MarkBoundary() {
    std::lock_guard lock(m_mutex);
    if (m_nPushedTotal == 0 && m_nTakenTotal == 0) return;  // nothing before it
    if (m_boundaries.empty() || m_boundaries.back() != m_nPushedTotal)
        m_boundaries.push_back(m_nPushedTotal);
}

QByteArray CIntakeQueue::Take(qsizetype nMaxBytes) {
    return TakeWithGap(nMaxBytes, false).bytes;
}

QByteArray CIntakeQueue::Take(qsizetype nMaxBytes, bool& bBoundary) {
    Taken taken = TakeWithGap(nMaxBytes, true);
    bBoundary = taken.bBoundary;
    return std::move(taken.bytes);
}

CIntakeQueue::Taken CIntakeQueue::TakeWithGap(qsizetype nMaxBytes, bool bStopAtBoundary) {
    Taken taken;
    {
        std::lock_guard lock(m_mutex);
        taken.bGap = std::exchange(m_bGap, false);
        taken.nLinesSkipped = std::exchange(m_nGapLines, 0);
        taken.bytes = TakeLocked(nMaxBytes, bStopAtBoundary, taken.bBoundary);
    }
    if (!taken.bytes.isEmpty()) m_roomFreed.notify_all();
    return taken;
}

QByteArray CIntakeQueue::TakeLocked(qsizetype nMaxBytes, bool bStopAtBoundary, bool& bBoundary) {
    QByteArray out;
    bBoundary = false;
    if (bStopAtBoundary && !m_boundaries.empty())
        nMaxBytes = std::min<qsizetype>(nMaxBytes, m_boundaries.front() - m_nTakenTotal);
    const qsizetype nTake = std::clamp<qsizetype>(nMaxBytes, 0, m_nHeldBytes);
    if (nTake > 0 && m_nFrontTaken == 0 && m_chunks.front().bytes.size() == nTake) {
        // The common case: a whole chunk goes as it is.
        out = std::move(m_chunks.front().bytes);
        m_nHeldLines -= m_chunks.front().nLines;
        m_chunks.pop_front();
    } else if (nTake > 0) {
        out.reserve(nTake);
        while (out.size() < nTake) {
            Chunk& front = m_chunks.front();
            const char* pFrom = front.bytes.constData() + m_nFrontTaken;
            const qsizetype nPart =
                std::min(front.bytes.size() - m_nFrontTaken, nTake - out.size());
            out.append(pFrom, nPart);
            m_nFrontTaken += nPart;
            if (m_nFrontTaken == front.bytes.size()) {
                m_nHeldLines -= front.nLines;
                m_chunks.pop_front();
                m_nFrontTaken = 0;
            } else {
                // Only a split chunk is counted again, and only the part taken.
                const qsizetype nLines = LineFeeds(pFrom, nPart);
                front.nLines -= nLines;
                m_nHeldLines -= nLines;
            }
        }
    }
    m_nHeldBytes -= nTake;
    m_nTakenTotal += nTake;
    while (!m_boundaries.empty() && m_boundaries.front() <= m_nTakenTotal) {
        m_boundaries.pop_front();
        bBoundary = true;
    }
    return out;
}

void CIntakeQueue::WaitForRoom(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_roomFreed.wait_for(lock, timeout,
                         [this] { return m_bInterrupted || m_nHeldBytes < m_nCapacity; });
    m_bInterrupted = false;
}

void CIntakeQueue::Interrupt() {
    {
        std::lock_guard lock(m_mutex);
        m_bInterrupted = true;
    }
    m_roomFreed.notify_all();
}

bool CIntakeQueue::IsEmpty() const {
    std::lock_guard lock(m_mutex);
    return m_chunks.empty() && !m_bGap;
}

qsizetype CIntakeQueue::GetHeldBytes() const {
    std::lock_guard lock(m_mutex);
    return m_nHeldBytes;
}

qsizetype CIntakeQueue::GetHeldLines() const {
    std::lock_guard lock(m_mutex);
    return m_nHeldLines;
}

}  // namespace tellarc
