#include "ReceiverThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
    // Without the pipe a nap ends by time alone, and Stop() waits it out.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_stopRead.Reset(fds[0]);
        m_stopWrite.Reset(fds[1]);
    }
}

CReceiverThread::~CReceiverThread() {
    Stop();
}

void CReceiverThread::Start() {
    Stop();
    m_bStop = false;
    m_bEnded = false;
    m_bLost = false;
    m_bOutOfMemory = false;
    m_nNapsTimedOut = 0;
    m_nReadGapNs = INT64_MAX;
    m_nNapsWoken = 0;
    m_company = CPollWait::Company::Unsure;
    m_nLastProducer = 0;
    m_bProducerLeft = m_bOpenedSinceLeft = false;
    // The queue's memory is had before the bytes leave the ring, so that a
    // failed allocation leaves them there (see CIntakeQueue::Reserve).
    m_receiver.SetByteSink(
        [this](const char* pBytes, int nLen) {
            const bool bWake =
                m_bSkipping ? m_queue.PushSkippingOldest(pBytes, nLen) : m_queue.Push(pBytes, nLen);
            if (bWake) WakeOwner();
            Capture(pBytes, nLen);
        },
        [this](int nMax) { m_queue.Reserve(nMax); });
    // A capture whose own writer fails wakes the owner from that thread.
    if (m_pCapture != nullptr) m_pCapture->SetFailureNotice([this] { WakeOwner(); });
    m_thread = std::thread([this] { Run(); });
}

void CReceiverThread::Stop() {
    if (!m_thread.joinable()) return;
    m_bStop = true;
    if (m_stopWrite) {
        const char c = 0;
        (void)!write(m_stopWrite.Get(), &c, 1);
    }
    m_queue.Interrupt();
    m_thread.join();
    m_receiver.SetByteSink(nullptr);
    if (m_pCapture != nullptr) m_pCapture->SetFailureNotice(nullptr);
    char drain[16];
    while (m_stopRead && read(m_stopRead.Get(), drain, sizeof drain) > 0) {
    }
}

bool CReceiverThread::ReadWithin(std::chrono::microseconds recent) const {
    const std::int64_t nLast = m_nLastReadNs;
    if (nLast == 0) return false;
    const std::int64_t nRecentNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(recent).count();
    return SteadyNanoseconds() - nLast <= nRecentNs && m_nReadGapNs <= nRecentNs;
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

// While the thread reads, the capture is only handed off: where it has a
// writer of its own, the reader does not wait for the disk. The thread's
// last flush writes everything, as Stop() promises.
void CReceiverThread::FlushCapture(bool bAll) {
    if (m_pCapture == nullptr || m_pCapture->HasFailed()) return;
    try {
        if (bAll)
            m_pCapture->Flush();
        else
            m_pCapture->HandOff();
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

void CReceiverThread::NoteAttach() {
    if (m_bProducerLeft) m_bOpenedSinceLeft = true;
}

void CReceiverThread::Waited(const CPollWait& wait) {
    m_nNapsTimedOut.store(wait.NapsTimedOut(), std::memory_order_relaxed);
    m_nNapsWoken.store(wait.NapsWoken(), std::memory_order_relaxed);
    m_company.store(wait.GetCompany(), std::memory_order_relaxed);
}

void CReceiverThread::Run() {
    // Made on this thread, whose timer slack it sets. The watch is opened
    // here too: while the thread runs it alone uses the stream.
    CPollWait wait(CPollWait::kReader);
    if (CShareMemStream* pStream = m_receiver.GetStream()) wait.WatchChannel(*pStream);
    wait.SetStopDescriptor(m_stopRead.Get());
    // A nap may now last until a producer writes: nothing read may wait
    // that long for the capture, nor the counts for the owner.
    wait.SetBeforeLongNap([this, &wait] {
        FlushCapture();
        Waited(wait);
    });
    std::int64_t nEmptySinceNs = 0;  // the first look of those that found nothing; 0 after a read
    std::int64_t nLastFlushNs = 0;
    constexpr std::int64_t kFlushSpacingNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(kFlushSpacing).count();
    constexpr std::int64_t kQuietAfterNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(kQuietAfter).count();
    while (!m_bStop) {
        // The capture keeps every byte, so the view may skip what it cannot
        // keep up with: producers then never wait for it. Without a capture
        // (or once it failed) the view is the only record and nothing goes.
        m_bSkipping = m_pCapture != nullptr && !m_pCapture->HasFailed();
        const qsizetype nFree =
            m_bSkipping ? qsizetype(CChannelReceiver::kMaxBatch) : m_queue.GetFreeBytes();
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
                nEmptySinceNs = 0;
                SetOutOfMemory(false);
                wait.Reset();
                {
                    const std::int64_t nNow = SteadyNanoseconds();
                    const std::int64_t nLast = m_nLastReadNs;
                    m_nReadGapNs = nLast == 0 ? INT64_MAX : nNow - nLast;
                    m_nLastReadNs = nNow;
                }
                continue;
            case CChannelReceiver::Result::Nothing: {
                // A producer filling a small ring leaves it empty between its
                // writes for microseconds at a time, often for two looks or
                // more: a write to the capture each time would cost a flood
                // more than the reading does (small writes cost the kernel
                // three times what large ones do). So the capture is handed off
                // once nothing came for kQuietAfter (the channel is quiet),
                // and otherwise at most every kFlushSpacing, which still shows
                // a trickle of lines at once.
                const std::int64_t nNow = SteadyNanoseconds();
                if (nEmptySinceNs == 0) nEmptySinceNs = nNow;
                if (nNow - nEmptySinceNs >= kQuietAfterNs ||
                    nNow - nLastFlushNs >= kFlushSpacingNs) {
                    FlushCapture();
                    nLastFlushNs = nNow;
                }
                break;
            }
            case CChannelReceiver::Result::OutOfMemory:
                FlushCapture();
                SetOutOfMemory(true);
                if (wait.Nap(kLongestNap) == CPollWait::Woke::Attach) NoteAttach();
                Waited(wait);
                if (m_bStop) {
                    FlushCapture(true);
                    m_bEnded = true;
                    return;
                }
                continue;
            case CChannelReceiver::Result::ChannelLost:
                FlushCapture(true);
                m_bLost = true;
                m_bEnded = true;
                WakeOwner();
                return;
        }
        // A producer that came makes the waits start over: look often again.
        if (wait.Wait() == CPollWait::Woke::Attach) NoteAttach();
        Waited(wait);
    }
    FlushCapture(true);
    m_bEnded = true;
}

}  // namespace tellarc
