// Received text on its way from the channel's reader thread to the view. The
// reader drains the ring as fast as producers fill it; the view takes text in
// batches it can lay out without freezing the window. In between, text waits
// here, up to a bound: only when the queue is full does the ring fill and a
// producer wait, so nothing is ever dropped.
//
// Threading contract: one thread pushes (the reader), one takes (the
// user-interface thread); every member may be called from either.
#pragma once

#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tellarc {

// Bytes, not text: the reader thread only copies, so it keeps up with any
// producer; the taker decodes what it takes, a batch at a time.
class CIntakeQueue {
public:
    static constexpr qsizetype kDefaultCapacity = qsizetype(64) * 1024 * 1024;

    explicit CIntakeQueue(qsizetype nCapacity = kDefaultCapacity) : m_nCapacity(nCapacity) {}

    qsizetype GetFreeBytes() const;
    // Adds a copy of the bytes; true when the queue was empty before, so that
    // the taker needs waking. The caller never adds more than GetFreeBytes().
    bool Push(const char* pBytes, qsizetype nLen);
    // Up to nMaxBytes bytes, oldest first; empty when nothing is held.
    QByteArray Take(qsizetype nMaxBytes);
    // Waits until some room is free, or the time is up, or Interrupt() is called.
    void WaitForRoom(std::chrono::milliseconds timeout);
    void Interrupt();

    bool IsEmpty() const;
    qsizetype GetHeldBytes() const;
    // Line feeds held: how many lines a paused view has not shown yet.
    qsizetype GetHeldLines() const;

private:
    const qsizetype m_nCapacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_roomFreed;
    // Line feeds are counted once, as bytes come in, and kept per chunk.
    struct Chunk {
        QByteArray bytes;
        qsizetype nLines = 0;
    };
    std::deque<Chunk> m_chunks;
    qsizetype m_nHeldBytes = 0;
    qsizetype m_nHeldLines = 0;
    bool m_bInterrupted = false;
};

}  // namespace tellarc
