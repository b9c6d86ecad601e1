// Drains the channel on a thread of its own, so that producers are never held
// back by the window: bytes leave the ring as soon as they are seen and wait
// in the intake queue until the view takes and decodes them.
//
// The ring has no way to signal a reader, so the thread polls. Right after
// bytes arrived the producer is most likely writing more, so for kFirstNapsFor
// the thread naps only kFirstNap at a time; then the naps double up to
// kLongestShortNap while the quiet is younger than kShortNapsFor, and are
// kLongestNap after that. kLongestNap bounds both how late an isolated line
// is seen and how often an idle viewer wakes; but where the system tells of a
// process opening the section, as a producer does to attach, a nap ends then,
// so that a producer starting after a long quiet finds its first ring read at
// once rather than waiting out a long nap. Naps, not yields: a thread that
// sleeps is let back on a core at once when it wakes, while one that yields
// to a window busy laying out text may wait for the whole of its time slice.
//
// What it reads also goes to a capture on disk, when it is given one, on this
// thread: text held while the view is paused, or later trimmed from it, is in
// the capture all the same. The capture is written to whenever the reader
// finds nothing more to read, so a quiet channel leaves nothing waiting.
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
#include "IntakeQueue.h"

namespace tellarc {

class CReceiverThread {
public:
    // Called on the reader thread when the queue stops being empty, when
    // the reader ends because the channel was lost or memory ran out, and
    // when the capture stopped (see CCaptureFile::HasFailed). It must only
    // post to the owner's thread.
    using Wake = std::function<void()>;

    static constexpr std::chrono::microseconds kYieldFor{50};
    static constexpr std::chrono::microseconds kFirstNap{50};
    static constexpr std::chrono::milliseconds kFirstNapsFor{20};
    static constexpr std::chrono::microseconds kLongestShortNap{2000};
    static constexpr std::chrono::milliseconds kShortNapsFor{1000};
    // Under twenty wake-ups a second with room for the window's own, and an
    // isolated line still seen in well under a tenth of a second.
    static constexpr std::chrono::milliseconds kLongestNap{55};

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

    // True when the last read that found bytes was at most this long ago:
    // a producer is writing right now.
    bool ReadWithin(std::chrono::microseconds recent) const;

    // The thread ended because the channel was lost: stop it, detach, and
    // attach again later.
    bool HasLostChannel() const { return m_bLost; }
    // True from a read that could not get memory until one that could; the
    // bytes stay in the ring meanwhile and the reader goes on trying, every
    // kLongestNap. The owner is woken at both changes.
    bool IsOutOfMemory() const { return m_bOutOfMemory; }

private:
    void Run();
    enum class NapEnd { Stop, Time, Attach };
    // Ends early when asked to stop, and when a producer opens the section.
    NapEnd Nap(std::chrono::microseconds duration);
    void Capture(const char* pBytes, int nLen);
    void FlushCapture();
    void SetOutOfMemory(bool bShort);
    // Marks a boundary in the queue when the owner of the producers' header
    // says another producer is writing now (see the comment at Run).
    void NoteProducer(std::int32_t nOwner);
    // The owner's wake-up posts an event, which takes memory too.
    void WakeOwner();

    CChannelReceiver& m_receiver;
    CIntakeQueue& m_queue;
    Wake m_wake;
    CCaptureFile* m_pCapture = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bEnded{false};
    std::atomic<bool> m_bLost{false};
    std::atomic<bool> m_bOutOfMemory{false};
    std::atomic<std::int64_t> m_nLastReadNs{0};  // steady clock
    int m_nAttachWatch = -1;                     // readable when a producer opens the section
    std::int32_t m_nLastProducer = 0;            // the last non-zero owner seen
    bool m_bProducerLeft = false;                // the owner was 0 since
    bool m_bOpenedSinceLeft = false;             // and the section was opened since
    int m_stopPipe[2] = {-1, -1};                // a byte here ends a nap at once
};

}  // namespace tellarc
