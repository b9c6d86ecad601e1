#include "ReceiverThread.h"

#include <algorithm>

namespace tellarc {

CReceiverThread::CReceiverThread(CChannelReceiver& receiver, CIntakeQueue& queue, Wake wake)
    : m_receiver(receiver), m_queue(queue), m_wake(std::move(wake)) {}

CReceiverThread::~CReceiverThread() {
    Stop();
}

void CReceiverThread::Start() {
    Stop();
    m_bStop = false;
    m_bEnded = false;
    m_bLost = false;
    m_receiver.SetTextSink([this](const QString& strText) {
        if (m_queue.Push(strText)) m_wake();
    });
    m_thread = std::thread([this] { Run(); });
}

void CReceiverThread::Stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_stopRequested.notify_all();
    m_queue.Interrupt();
    m_thread.join();
    m_receiver.SetTextSink(nullptr);
}

bool CReceiverThread::Nap(std::chrono::microseconds duration) {
    std::unique_lock lock(m_mutex);
    return !m_stopRequested.wait_for(lock, duration, [this] { return m_bStop; });
}

void CReceiverThread::Run() {
    using std::chrono::microseconds;
    const auto stopping = [this] {
        std::lock_guard lock(m_mutex);
        return m_bStop;
    };
    // A read smaller than this found a producer writing in small pieces: a
    // short nap lets the ring fill a little instead of spinning on crumbs,
    // and is still far shorter than a full ring takes to fill.
    constexpr int kBusyBatch = 2048;
    microseconds nap = kFirstNap;
    while (!stopping()) {
        const qsizetype nFree = m_queue.GetFreeChars();
        if (nFree <= 0) {
            // A paused or busy view: the ring fills and the producer waits.
            m_queue.WaitForRoom(kLongestNap);
            continue;
        }
        const int nMax = static_cast<int>(std::min<qsizetype>(nFree, CChannelReceiver::kMaxBatch));
        switch (m_receiver.Receive(nMax)) {
            case CChannelReceiver::Result::Received:
                nap = kFirstNap;
                if (m_receiver.GetLastBatchSize() >= kBusyBatch) continue;
                if (!Nap(microseconds(1000))) return;
                continue;
            case CChannelReceiver::Result::Nothing:
                break;
            case CChannelReceiver::Result::OutOfMemory:
                m_bOutOfMemory = true;
                m_wake();
                nap = std::chrono::duration_cast<microseconds>(kLongestNap);
                break;
            case CChannelReceiver::Result::ChannelLost:
                m_bLost = true;
                m_bEnded = true;
                m_wake();
                return;
        }
        if (!Nap(nap)) break;
        nap = std::min<microseconds>(nap * 2, kLongestNap);
    }
    m_bEnded = true;
}

}  // namespace tellarc
