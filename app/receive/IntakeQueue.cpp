#include "IntakeQueue.h"

#include <algorithm>

namespace tellarc {

namespace {
qsizetype LineFeeds(QStringView text) {
    return text.count(QLatin1Char('\n'));
}
}  // namespace

qsizetype CIntakeQueue::GetFreeChars() const {
    std::lock_guard lock(m_mutex);
    return std::max<qsizetype>(0, m_nCapacity - m_nHeldChars);
}

bool CIntakeQueue::Push(QString strText) {
    if (strText.isEmpty()) return false;
    const qsizetype nLines = LineFeeds(strText);
    std::lock_guard lock(m_mutex);
    const bool bWasEmpty = m_chunks.empty();
    m_nHeldChars += strText.size();
    m_nHeldLines += nLines;
    m_chunks.push_back(std::move(strText));
    return bWasEmpty;
}

QString CIntakeQueue::Take(qsizetype nMaxChars) {
    QString strOut;
    {
        std::lock_guard lock(m_mutex);
        while (!m_chunks.empty() && strOut.size() < nMaxChars) {
            QString& front = m_chunks.front();
            const qsizetype nWant = nMaxChars - strOut.size();
            if (front.size() <= nWant) {
                if (strOut.isEmpty())
                    strOut = std::move(front);  // the common case copies nothing
                else
                    strOut += front;
                m_chunks.pop_front();
            } else {
                strOut += QStringView(front).left(nWant);
                front.remove(0, nWant);
            }
        }
        m_nHeldChars -= strOut.size();
        m_nHeldLines -= LineFeeds(strOut);
    }
    if (!strOut.isEmpty()) m_roomFreed.notify_all();
    return strOut;
}

bool CIntakeQueue::WaitForRoom(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_roomFreed.wait_for(lock, timeout,
                         [this] { return m_bInterrupted || m_nHeldChars < m_nCapacity; });
    const bool bRoom = m_nHeldChars < m_nCapacity;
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

qsizetype CIntakeQueue::GetHeldChars() const {
    std::lock_guard lock(m_mutex);
    return m_nHeldChars;
}

qsizetype CIntakeQueue::GetHeldLines() const {
    std::lock_guard lock(m_mutex);
    return m_nHeldLines;
}

void CIntakeQueue::Clear() {
    {
        std::lock_guard lock(m_mutex);
        m_chunks.clear();
        m_nHeldChars = 0;
        m_nHeldLines = 0;
    }
    m_roomFreed.notify_all();
}

}  // namespace tellarc
