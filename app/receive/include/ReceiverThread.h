// Drains the channel on a thread of its own, so that producers are never held
// back by the window: bytes leave the ring as soon as they are seen and wait,
// as text, in the intake queue until the view takes them.
//
// The ring has no way to signal a reader, so the thread polls. While bytes
// flow it looks again at once or after a millisecond; once nothing arrives,
// its naps double up to kLongestNap, which bounds both how late an isolated
// line is seen and how often an idle viewer wakes.
//
// Threading contract: while the thread runs it alone uses the receiver; the
// owner starts and stops it from its own thread and touches the receiver
// (attach, detach) only while it is stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "ChannelReceiver.h"
#include "IntakeQueue.h"

namespace tellarc {

class CReceiverThread {
public:
    // Called on the reader thread when the queue stops being empty, and when
    // the reader ends because the channel was lost or memory ran out. It
    // must only post to the owner's thread.
    using Wake = std::function<void()>;

    static constexpr std::chrono::milliseconds kLongestNap{50};
    static constexpr std::chrono::microseconds kFirstNap{500};

    CReceiverThread(CChannelReceiver& receiver, CIntakeQueue& queue, Wake wake);
    ~CReceiverThread();
    CReceiverThread(const CReceiverThread&) = delete;
    CReceiverThread& operator=(const CReceiverThread&) = delete;

    // The receiver must be attached and have no sink of its own: the thread
    // installs one that fills the queue.
    void Start();
    // Returns once the thread has ended; what it read is in the queue.
    void Stop();
    bool IsRunning() const { return m_thread.joinable() && !m_bEnded; }

    // The thread ended because the channel was lost: stop it, detach, and
    // attach again later.
    bool HasLostChannel() const { return m_bLost; }
    // True once after the reader could not get memory for a read; the bytes
    // stayed in the ring and the reader goes on trying.
    bool TakeOutOfMemory() { return m_bOutOfMemory.exchange(false); }

private:
    void Run();
    // False when asked to stop meanwhile.
    bool Nap(std::chrono::microseconds duration);

    CChannelReceiver& m_receiver;
    CIntakeQueue& m_queue;
    Wake m_wake;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_stopRequested;
    bool m_bStop = false;
    std::atomic<bool> m_bEnded{false};
    std::atomic<bool> m_bLost{false};
    std::atomic<bool> m_bOutOfMemory{false};
};

}  // namespace tellarc
