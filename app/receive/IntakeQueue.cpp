#include "IntakeQueue.h"

#include <algorithm>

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

bool CIntakeQueue::Push(const char* pBytes, qsizetype nLen) {
    if (pBytes == nullptr || nLen <= 0) return false;
    const qsizetype nLines = LineFeeds(pBytes, nLen);
    std::lock_guard lock(m_mutex);
    const bool bWasEmpty = m_chunks.empty();
    if (bWasEmpty || m_chunks.back().bytes.size() + nLen > kChunkBytes) m_chunks.push_back(Chunk{});
    m_chunks.back().bytes.append(pBytes, nLen);
    m_chunks.back().nLines += nLines;
    m_nHeldBytes += nLen;
    m_nHeldLines += nLines;
    return bWasEmpty;
}

QByteArray CIntakeQueue::Take(qsizetype nMaxBytes) {
    QByteArray out;
    {
        std::lock_guard lock(m_mutex);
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
