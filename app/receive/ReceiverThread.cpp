#include "ReceiverThread.h"

#include <sys/prctl.h>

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
    m_bStopAsked = false;
    m_bEnded = false;
    m_bLost = false;
    m_receiver.SetByteSink([this](const char* pBytes, int nLen) {
        if (m_queue.Push(pBytes, nLen)) m_wake();
    });
    m_thread = std::thread([this] { Run(); });
}

void CReceiverThread::Stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_bStopAsked = true;
    m_stopRequested.notify_all();
    m_queue.Interrupt();
    m_thread.join();
    m_receiver.SetByteSink(nullptr);
}

bool CReceiverThread::ReadWithin(std::chrono::microseconds recent) const {
    const std::int64_t nLast = m_nLastReadNs;
    if (nLast == 0) return false;
    const std::int64_t nNow = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
    return nNow - nLast <= std::chrono::duration_cast<std::chrono::nanoseconds>(recent).count();
}

bool CReceiverThread::Nap(std::chrono::microseconds duration) {
    std::unique_lock lock(m_mutex);
    return !m_stopRequested.wait_for(lock, duration, [this] { return m_bStop; });
}

void CReceiverThread::Run() {
    using std::chrono::microseconds;
    using Clock = std::chrono::steady_clock;
#ifdef PR_SET_TIMERSLACK
    // Naps of tens of microseconds mean nothing with the default slack of 50.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    const auto stopping = [this] { return m_bStopAsked.load(std::memory_order_relaxed); };
    bool bQuiet = false;
    Clock::time_point quietSince;
    microseconds nap = kFirstNap;
    while (!stopping()) {
        const qsizetype nFree = m_queue.GetFreeBytes();
        if (nFree <= 0) {
            // A paused or busy view: the ring fills and the producer waits.
            m_queue.WaitForRoom(kLongestNap);
            continue;
        }
        const int nMax = static_cast<int>(std::min<qsizetype>(nFree, CChannelReceiver::kMaxBatch));
        switch (m_receiver.Receive(nMax)) {
            case CChannelReceiver::Result::Received:
                bQuiet = false;
                m_nLastReadNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    Clock::now().time_since_epoch())
                                    .count();
                continue;
            case CChannelReceiver::Result::Nothing:
                break;
            case CChannelReceiver::Result::OutOfMemory:
                m_bOutOfMemory = true;
                m_wake();
                if (!Nap(kLongestNap)) return;
                continue;
            case CChannelReceiver::Result::ChannelLost:
                m_bLost = true;
                m_bEnded = true;
                m_wake();
                return;
        }
        const Clock::time_point now = Clock::now();
        if (!bQuiet) {
            bQuiet = true;
            quietSince = now;
            nap = kFirstNap;
        }
        const auto quiet = now - quietSince;
        if (quiet < kYieldFor) {
            std::this_thread::yield();
            continue;
        }
        if (quiet < kFirstNapsFor) {
            if (!Nap(kFirstNap)) break;
            continue;
        }
        if (!Nap(quiet >= kShortNapsFor ? microseconds(kLongestNap) : nap)) break;
        nap = std::min<microseconds>(nap * 2, kLongestShortNap);
    }
    m_bEnded = true;
}

}  // namespace tellarc
