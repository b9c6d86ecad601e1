#include "IntakeQueue.h"

#include <algorithm>
#include <new>

namespace tellarc {

namespace {
// Small reads are gathered into chunks of about this size, so that a producer
// writing a line at a time does not make one allocation per line.
constexpr qsizetype kChunkBytes = 64 * 1024;

qsizetype LineFeeds(const char* p, qsizetype n) {
    return std::count(p, p + n, '\n');
}
}  // namespace

qsizetype CIntakeQueue::GetFreeBytes() const {
    std::lock_guard lock(m_mutex);
    return std::max<qsizetype>(0, m_nCapacity - m_nHeldBytes);
}

void CIntakeQueue::Reserve(qsizetype nLen) {
    {
        std::lock_guard lock(m_mutex);
        if (m_nFailAllocations > 0) {
            --m_nFailAllocations;
            throw std::bad_alloc();
        }
        if (!m_spare.empty() && m_spare.front().bytes.capacity() >= nLen) return;
    }
    // Made outside the lock: the taker need not wait for the allocation.
    std::list<Chunk> spare(1);
    spare.front().bytes.reserve(std::max(nLen, kChunkBytes));
    std::lock_guard lock(m_mutex);
    m_spare.swap(spare);
}

void CIntakeQueue::FailAllocations(int nCount) {
    std::lock_guard lock(m_mutex);
    m_nFailAllocations = nCount;
}

// Bytes go into the last chunk only while it has room and is not the first,
// which Take may have cut at its start: appending there could move or grow
// it. Otherwise the spare chunk goes in whole.
bool CIntakeQueue::Push(const char* pBytes, qsizetype nLen) {
    if (pBytes == nullptr || nLen <= 0) return false;
    const qsizetype nLines = LineFeeds(pBytes, nLen);
    std::lock_guard lock(m_mutex);
    const bool bWasEmpty = m_chunks.empty();
    const bool bAppend = m_chunks.size() >= 2 &&
                         m_chunks.back().bytes.capacity() - m_chunks.back().bytes.size() >= nLen &&
                         m_chunks.back().bytes.size() + nLen <= kChunkBytes;
    if (!bAppend) {
        if (m_spare.empty() || m_spare.front().bytes.capacity() < nLen) {
            m_spare.clear();
            m_spare.emplace_back();
            m_spare.front().bytes.reserve(std::max(nLen, kChunkBytes));
        }
        m_chunks.splice(m_chunks.end(), m_spare);
    }
    m_chunks.back().bytes.append(pBytes, nLen);
    m_nPushedTotal += nLen;
    m_chunks.back().nLines += nLines;
    m_nHeldBytes += nLen;
    m_nHeldLines += nLines;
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
    {
        std::lock_guard lock(m_mutex);
        if (bStopAtBoundary && !m_boundaries.empty())
            nMaxBytes = std::min<qsizetype>(nMaxBytes, m_boundaries.front() - m_nTakenTotal);
        while (!m_chunks.empty() && out.size() < nMaxBytes) {
            Chunk& front = m_chunks.front();
            const qsizetype nWant = nMaxBytes - out.size();
            if (front.bytes.size() <= nWant) {
                if (out.isEmpty())
                    out = std::move(front.bytes);  // the common case copies nothing
                else
                    out += front.bytes;
                m_nHeldLines -= front.nLines;
                m_chunks.pop_front();
            } else {
                // Only a split chunk is counted again, and only the part taken.
                const qsizetype nLines = LineFeeds(front.bytes.constData(), nWant);
                out.append(front.bytes.constData(), nWant);
                front.bytes.remove(0, nWant);
                front.nLines -= nLines;
                m_nHeldLines -= nLines;
            }
        }
        m_nHeldBytes -= out.size();
        m_nTakenTotal += out.size();
        while (!m_boundaries.empty() && m_boundaries.front() <= m_nTakenTotal) {
            m_boundaries.pop_front();
            bBoundary = true;
        }
    }
    if (!out.isEmpty()) m_roomFreed.notify_all();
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
