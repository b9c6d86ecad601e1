#include "IntakeQueue.h"

#include <algorithm>
#include <new>

namespace tellarc {

namespace {
qsizetype LineFeeds(const char* p, qsizetype n) {
    return std::count(p, p + n, '\n');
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
    const bool bWasEmpty = m_chunks.empty();
    const qsizetype nRoom = bWasEmpty ? 0 : kChunkBytes - m_chunks.back().bytes.size();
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

void CIntakeQueue::MarkBoundary() {
    std::lock_guard lock(m_mutex);
    if (m_nPushedTotal == 0 && m_nTakenTotal == 0) return;  // nothing before it
    if (m_boundaries.empty() || m_boundaries.back() != m_nPushedTotal)
        m_boundaries.push_back(m_nPushedTotal);
}

QByteArray CIntakeQueue::Take(qsizetype nMaxBytes) {
    bool bBoundary = false;
    return Take(nMaxBytes, false, bBoundary);
}

QByteArray CIntakeQueue::Take(qsizetype nMaxBytes, bool& bBoundary) {
    return Take(nMaxBytes, true, bBoundary);
}

QByteArray CIntakeQueue::Take(qsizetype nMaxBytes, bool bStopAtBoundary, bool& bBoundary) {
    QByteArray out;
    bBoundary = false;
    qsizetype nTake = 0;
    {
        std::lock_guard lock(m_mutex);
        if (bStopAtBoundary && !m_boundaries.empty())
            nMaxBytes = std::min<qsizetype>(nMaxBytes, m_boundaries.front() - m_nTakenTotal);
        nTake = std::clamp<qsizetype>(nMaxBytes, 0, m_nHeldBytes);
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
    }
    if (nTake > 0) m_roomFreed.notify_all();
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
    return m_chunks.empty();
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
