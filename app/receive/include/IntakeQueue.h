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
#include <list>
#include <mutex>

namespace tellarc {

// Bytes, not text: the reader thread only copies, so it keeps up with any
// producer; the taker decodes what it takes, a batch at a time.
class CIntakeQueue {
public:
    static constexpr qsizetype kDefaultCapacity = qsizetype(64) * 1024 * 1024;
    // Bytes are kept in chunks of this size, each filled before the next is
    // begun. A take of a whole chunk from its start hands the chunk over,
    // copying nothing; a taker of this many bytes at a time (the view) mostly
    // makes such takes. Any other take copies what it takes, and only that.
    static constexpr qsizetype kChunkBytes = 32 * 1024;

    explicit CIntakeQueue(qsizetype nCapacity = kDefaultCapacity) : m_nCapacity(nCapacity) {}

    qsizetype GetFreeBytes() const;
    // Makes sure that the next Push of up to nLen bytes needs no memory:
    // throws std::bad_alloc when it cannot be had. The reader asks before it
    // takes bytes out of the ring, so that a failure leaves them there.
    void Reserve(qsizetype nLen);
    // Adds a copy of the bytes; true when the queue was empty before, so that
    // the taker needs waking. The caller never adds more than GetFreeBytes().
    // After a Reserve of at least nLen it allocates nothing; without one it
    // may throw std::bad_alloc, having added nothing.
    bool Push(const char* pBytes, qsizetype nLen);
    // Up to nMaxBytes bytes, oldest first; empty when nothing is held. With
    // bBoundary the take never runs past a boundary and says whether the
    // bytes taken end at one (they may then be empty, for a boundary at the
    // front); without, it takes across boundaries and forgets them (for a
    // taker that drops bytes and starts afresh anyway).
    QByteArray Take(qsizetype nMaxBytes);
    QByteArray Take(qsizetype nMaxBytes, bool& bBoundary);
    // Marks the end of what was pushed so far as a boundary between
    // producers: what follows owes nothing to what came before (an escape
    // sequence or a line left unfinished). Throws std::bad_alloc when it
    // cannot be kept.
    void MarkBoundary();
    // Waits until some room is free, or the time is up, or Interrupt() is called.
    void WaitForRoom(std::chrono::milliseconds timeout);
    void Interrupt();
    // For tests: the next nCount calls of Reserve throw std::bad_alloc, as
    // they would with no memory left.
    void FailAllocations(int nCount);

    bool IsEmpty() const;
    qsizetype GetHeldBytes() const;
    // Line feeds held: how many lines a paused view has not shown yet.
    qsizetype GetHeldLines() const;

private:
    QByteArray Take(qsizetype nMaxBytes, bool bStopAtBoundary, bool& bBoundary);

    const qsizetype m_nCapacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_roomFreed;
    // Line feeds are counted once, as bytes come in, and kept per chunk for
    // the bytes not taken yet.
    struct Chunk {
        QByteArray bytes;  // kChunkBytes reserved, so appending never moves it
        qsizetype nLines = 0;
    };
    static std::list<Chunk> MakeChunks(size_t nCount);
    // A list, so that the chunks Reserve made go in without an allocation.
    std::list<Chunk> m_chunks;
    // Bytes of the front chunk already taken: a take that ends inside a chunk
    // leaves the rest where it is rather than moving it to the front.
    qsizetype m_nFrontTaken = 0;
    std::list<Chunk> m_spare;  // empty chunks made by Reserve, enough for its nLen
    int m_nFailAllocations = 0;
    qsizetype m_nHeldBytes = 0;
    // Boundaries as counts of all bytes ever pushed, ascending.
    std::list<qint64> m_boundaries;
    qint64 m_nPushedTotal = 0;
    qint64 m_nTakenTotal = 0;
    qsizetype m_nHeldLines = 0;
    bool m_bInterrupted = false;
};

}  // namespace tellarc
