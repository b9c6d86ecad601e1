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
    if (!bWasEmpty && m_chunks.back().size() + nLen <= kChunkBytes)
        m_chunks.back().append(pBytes, nLen);
    else
        m_chunks.emplace_back(pBytes, nLen);
    m_nHeldBytes += nLen;
    m_nHeldLines += nLines;
    return bWasEmpty;
}

QByteArray CIntakeQueue::Take(qsizetype nMaxBytes) {
    QByteArray out;
    {
        std::lock_guard lock(m_mutex);
        while (!m_chunks.empty() && out.size() < nMaxBytes) {
            QByteArray& front = m_chunks.front();
            const qsizetype nWant = nMaxBytes - out.size();
            if (front.size() <= nWant) {
                if (out.isEmpty())
                    out = std::move(front);  // the common case copies nothing
                else
                    out += front;
                m_chunks.pop_front();
            } else {
                out.append(front.constData(), nWant);
                front.remove(0, nWant);
            }
        }
        m_nHeldBytes -= out.size();
        m_nHeldLines -= LineFeeds(out.constData(), out.size());
    }
    if (!out.isEmpty()) m_roomFreed.notify_all();
    return out;
}

bool CIntakeQueue::WaitForRoom(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_roomFreed.wait_for(lock, timeout,
                         [this] { return m_bInterrupted || m_nHeldBytes < m_nCapacity; });
    const bool bRoom = m_nHeldBytes < m_nCapacity;
    m_bInterrupted = false;
    return bRoom;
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

void CIntakeQueue::Clear() {
    {
        std::lock_guard lock(m_mutex);
        m_chunks.clear();
        m_nHeldBytes = 0;
        m_nHeldLines = 0;
    }
    m_roomFreed.notify_all();
}

}  // namespace tellarc
