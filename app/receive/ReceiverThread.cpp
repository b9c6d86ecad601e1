#include "ReceiverThread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <new>

#include "ShareMem.h"

namespace tellarc {

namespace {
std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

CReceiverThread::CReceiverThread(CChannelReceiver& receiver, CIntakeQueue& queue, Wake wake)
    : m_receiver(receiver), m_queue(queue), m_wake(std::move(wake)) {
    if (pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) m_stopPipe[0] = m_stopPipe[1] = -1;
}

CReceiverThread::~CReceiverThread() {
    Stop();
    for (int fd : m_stopPipe)
        if (fd >= 0) close(fd);
}

void CReceiverThread::Start() {
    Stop();
    m_bStop = false;
    m_bEnded = false;
    m_bLost = false;
    m_bOutOfMemory = false;
    m_nLastProducer = 0;
    m_bProducerLeft = m_bOpenedSinceLeft = false;
    // The queue's memory is had before the bytes leave the ring, so that a
    // failed allocation leaves them there (see CIntakeQueue::Reserve).
    m_receiver.SetByteSink(
        [this](const char* pBytes, int nLen) {
            if (m_queue.Push(pBytes, nLen)) WakeOwner();
            Capture(pBytes, nLen);
        },
        [this](int nMax) { m_queue.Reserve(nMax); });
    const CShareMemStream* pStream = m_receiver.GetStream();
    m_nAttachWatch = pStream != nullptr ? pStream->OpenAttachWatch() : -1;
    m_thread = std::thread([this] { Run(); });
}

void CReceiverThread::Stop() {
    if (!m_thread.joinable()) return;
    m_bStop = true;
    if (m_stopPipe[1] >= 0) {
        const char c = 0;
        (void)!write(m_stopPipe[1], &c, 1);
    }
    m_queue.Interrupt();
    m_thread.join();
    m_receiver.SetByteSink(nullptr);
    if (m_nAttachWatch >= 0) close(m_nAttachWatch);
    m_nAttachWatch = -1;
    char drain[16];
    while (m_stopPipe[0] >= 0 && read(m_stopPipe[0], drain, sizeof drain) > 0) {
    }
}

bool CReceiverThread::ReadWithin(std::chrono::microseconds recent) const {
    const std::int64_t nLast = m_nLastReadNs;
    if (nLast == 0) return false;
    return SteadyNanoseconds() - nLast <=
           std::chrono::duration_cast<std::chrono::nanoseconds>(recent).count();
}

// The bytes are in the queue by now: a capture that cannot get memory loses
// them from the capture alone, not from the view.
void CReceiverThread::Capture(const char* pBytes, int nLen) {
    if (m_pCapture == nullptr || m_pCapture->HasFailed()) return;
    try {
        m_pCapture->Append(pBytes, nLen);
    } catch (const std::bad_alloc&) {
        SetOutOfMemory(true);
    }
    if (m_pCapture->HasFailed()) WakeOwner();
}

void CReceiverThread::FlushCapture() {
    if (m_pCapture == nullptr || m_pCapture->HasFailed()) return;
    try {
        m_pCapture->Flush();
    } catch (const std::bad_alloc&) {
        SetOutOfMemory(true);
    }
    if (m_pCapture->HasFailed()) WakeOwner();
}

// A producer stores its owner before its first write and clears it after
// its last, so a change of owner between two looks falls between the bytes
// of two producers. Turns of one sender leave the owner 0 between them and
// take it again with the same identifier: that is no boundary. A producer
// that attaches anew under the identifier of the last one opens the section
// first, which the attach watch reports.
void CReceiverThread::NoteProducer(std::int32_t nOwner) {
    if (nOwner == 0) {
        m_bProducerLeft = m_nLastProducer != 0;
        return;
    }
    const bool bOther = nOwner != m_nLastProducer || (m_bProducerLeft && m_bOpenedSinceLeft);
    if (m_nLastProducer != 0 && bOther) {
        try {
            m_queue.MarkBoundary();
        } catch (const std::bad_alloc&) {
            // The text arrives all the same, only without the fresh start.
        }
    }
    m_nLastProducer = nOwner;
    m_bProducerLeft = m_bOpenedSinceLeft = false;
}

void CReceiverThread::SetOutOfMemory(bool bShort) {
    if (m_bOutOfMemory.exchange(bShort) != bShort) WakeOwner();
}

void CReceiverThread::WakeOwner() {
    try {
        m_wake();
    } catch (const std::bad_alloc&) {
        // The owner looks again with the next wake-up that gets through.
    }
}

// Without an attach watch (or a stop pipe) the descriptor is -1, which poll
// leaves out: the nap then ends only by time (or by Stop's pipe).
CReceiverThread::NapEnd CReceiverThread::Nap(std::chrono::microseconds duration) {
    pollfd fds[2] = {{m_nAttachWatch, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    const auto nNs = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    const timespec timeout{static_cast<time_t>(nNs / 1000000000),
                           static_cast<long>(nNs % 1000000000)};
    const int nReady = ppoll(fds, 2, &timeout, nullptr);
    if (m_bStop) return NapEnd::Stop;
    if (nReady > 0 && (fds[0].revents & POLLIN) != 0) {
        CShareMemStream::DrainAttachWatch(m_nAttachWatch);
        if (m_bProducerLeft) m_bOpenedSinceLeft = true;
        return NapEnd::Attach;
    }
    return NapEnd::Time;
}

void CReceiverThread::Run() {
    using std::chrono::microseconds;
    using Clock = std::chrono::steady_clock;
#ifdef PR_SET_TIMERSLACK
    // Naps of tens of microseconds mean nothing with the default slack of 50.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    bool bQuiet = false;
    Clock::time_point quietSince;
    microseconds nap = kFirstNap;
    while (!m_bStop) {
        const qsizetype nFree = m_queue.GetFreeBytes();
        if (nFree <= 0) {
            // A paused or busy view: the ring fills and the producer waits.
            FlushCapture();
            m_queue.WaitForRoom(kLongestNap);
            continue;
        }
        int nMax = static_cast<int>(std::min<qsizetype>(nFree, CChannelReceiver::kMaxBatch));
        // Only bytes counted while one owner held the producers' header are
        // taken, so that a boundary between producers falls where it is.
        if (CShareMemStream* pStream = m_receiver.GetStream()) {
            const std::int32_t nOwner = pStream->GetPeerOwner();
            const int nUnread = pStream->GetReadCount();
            if (pStream->GetPeerOwner() != nOwner) continue;  // changed meanwhile: look again
            NoteProducer(nOwner);
            nMax = std::min(nMax, nUnread);
        }
        switch (m_receiver.Receive(nMax)) {
            case CChannelReceiver::Result::Received:
                SetOutOfMemory(false);
                bQuiet = false;
                m_nLastReadNs = SteadyNanoseconds();
                continue;
            case CChannelReceiver::Result::Nothing:
                FlushCapture();
                break;
            case CChannelReceiver::Result::OutOfMemory:
                FlushCapture();
                SetOutOfMemory(true);
                if (Nap(kLongestNap) == NapEnd::Stop) {
                    m_bEnded = true;
                    return;
                }
                continue;
            case CChannelReceiver::Result::ChannelLost:
                FlushCapture();
                m_bLost = true;
                m_bEnded = true;
                WakeOwner();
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
        const NapEnd end = Nap(quiet < kFirstNapsFor    ? kFirstNap
                               : quiet >= kShortNapsFor ? microseconds(kLongestNap)
                                                        : nap);
        if (end == NapEnd::Stop) break;
        if (end == NapEnd::Attach) {
            bQuiet = false;  // a producer came: look often again
            continue;
        }
        if (quiet >= kFirstNapsFor) nap = std::min<microseconds>(nap * 2, kLongestShortNap);
    }
    FlushCapture();
    m_bEnded = true;
}

}  // namespace tellarc
