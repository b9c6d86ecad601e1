// Drains the channel on a thread of its own, so that producers are never held
// back by the window: bytes leave the ring as soon as they are seen and wait
// in the intake queue until the view takes and decodes them.
//
// The ring has no way to signal a reader, so the thread polls, the way every
// poller of a ring does (CPollWait, with the reader's timings): right after a
// read it looks again at once, then naps of 50 us, longer ones once the quiet
// goes on, and kLongestNap at a time once quiet for a second. Where the
// system tells of a process opening the section, as a producer does to
// attach, a nap ends then, so that a producer starting after a long quiet
// finds its first ring read at once rather than waiting out a long nap.
// Producers of ours wake it after a write (CPollWait::WatchChannel): with
// only such producers attached, or none, it does not poll at all.
//
// What it reads also goes to a capture on disk, when it is given one, on this
// thread: text held while the view is paused, or later trimmed from it, is in
// the capture all the same. The capture is written to once the reader has
// found nothing more to read for kQuietAfter (during a flood, whose small
// ring is empty for microseconds at a time, at most every kFlushSpacing), so
// a quiet channel leaves nothing waiting.
// While a capture runs (and has not failed) the reader never waits for room
// in the queue: the queue skips its oldest bytes instead (see
// CIntakeQueue::PushSkippingOldest), since the capture has them.
//
// Threading contract: while the thread runs it alone uses the receiver and
// the capture; the owner starts and stops it from its own thread and touches
// the receiver (attach, detach) and the capture only while it is stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "CaptureFile.h"
#include "ChannelReceiver.h"
#include "FileDescriptor.h"
#include "IntakeQueue.h"
#include "PollWait.h"

namespace tellarc {

class CReceiverThread {
public:
    // Called on the reader thread when the queue stops being empty, when
    // the reader ends because the channel was lost or memory ran out, and
    // when the capture stopped (see CCaptureFile::HasFailed). It must only
    // post to the owner's thread.
    using Wake = std::function<void()>;

    // The longest the thread sleeps: between looks at an idle channel,
    // before it tries again for memory, and while the queue is full.
    // While a producer floods a small ring, the reader finds it empty
    // between two of its writes every few kilobytes: the capture is written
    // then at most this often.
    static constexpr std::chrono::milliseconds kFlushSpacing{2};
    // Nothing read for this long, past the reader's spinning, and the
    // channel counts as quiet: the capture is written then.
    static constexpr std::chrono::microseconds kQuietAfter{200};
    static constexpr auto kLongestNap =
        std::chrono::duration_cast<std::chrono::milliseconds>(CPollWait::kReader.longestNap);

    CReceiverThread(CChannelReceiver& receiver, CIntakeQueue& queue, Wake wake);
    ~CReceiverThread();
    CReceiverThread(const CReceiverThread&) = delete;
    CReceiverThread& operator=(const CReceiverThread&) = delete;

    // The receiver must be attached; the thread installs a byte sink that
    // fills the queue, and takes it away again in Stop().
    void Start();
    // Returns once the thread has ended; what it read is in the queue, and
    // written to the capture.
    void Stop();
    // Where everything read is also kept; null for nowhere. Only while stopped.
    void SetCapture(CCaptureFile* pCapture) { m_pCapture = pCapture; }
    bool IsRunning() const { return m_thread.joinable() && !m_bEnded; }

    // True when the last read that found bytes was at most this long ago,
    // and so was the one before it: a producer is writing right now. A lone
    // line after a quiet spell is no such burst, and the view need not hold
    // it back.
    bool ReadWithin(std::chrono::microseconds recent) const;

    // The thread ended because the channel was lost: stop it, detach, and
    // attach again later.
    bool HasLostChannel() const { return m_bLost; }
    // True from a read that could not get memory until one that could; the
    // bytes stay in the ring meanwhile and the reader goes on trying, every
    // kLongestNap. The owner is woken at both changes.
    bool IsOutOfMemory() const { return m_bOutOfMemory; }

    // How the thread has waited since Start(), as of its last wait: naps
    // that ran their course (each a look that found nothing), naps that a
    // producer's wake-up ended, and who it counted as attached.
    std::uint64_t NapsTimedOut() const { return m_nNapsTimedOut; }
    std::uint64_t NapsWoken() const { return m_nNapsWoken; }
    CPollWait::Company GetCompany() const { return m_company; }

private:
    void Run();
    // After a wait that a producer opening the section ended.
    void NoteAttach();
    void Capture(const char* pBytes, int nLen);
    void FlushCapture(bool bAll = false);
    void SetOutOfMemory(bool bShort);
    // Marks a boundary in the queue when the owner of the producers' header
    // says another producer is writing now (see the comment at Run).
    void NoteProducer(std::int32_t nOwner);
    // The owner's wake-up posts an event, which takes memory too.
    void WakeOwner();
    void Waited(const CPollWait& wait);

    CChannelReceiver& m_receiver;
    CIntakeQueue& m_queue;
    Wake m_wake;
    CCaptureFile* m_pCapture = nullptr;
    bool m_bSkipping = false;  // this read's bytes may push the oldest out of the queue
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bEnded{false};
    std::atomic<bool> m_bLost{false};
    std::atomic<bool> m_bOutOfMemory{false};
    std::atomic<std::int64_t> m_nLastReadNs{0};         // steady clock
    std::atomic<std::int64_t> m_nReadGapNs{INT64_MAX};  // from the read before it
    std::atomic<std::uint64_t> m_nNapsTimedOut{0};
    std::atomic<std::uint64_t> m_nNapsWoken{0};
    std::atomic<CPollWait::Company> m_company{CPollWait::Company::Unsure};
    std::int32_t m_nLastProducer = 0;  // the last non-zero owner seen
    bool m_bProducerLeft = false;      // the owner was 0 since
    bool m_bOpenedSinceLeft = false;   // and the section was opened since
    CFileDescriptor m_stopRead;        // a byte here ends a nap at once...
    CFileDescriptor m_stopWrite;       // ...written by Stop()
};

}  // namespace tellarc
