// Received text on its way from the channel's reader thread to the view. The
// reader drains the ring as fast as producers fill it; the view takes text in
// batches it can lay out without freezing the window. In between, text waits
// here, up to a bound. Where nothing else keeps the text (no capture), a
// full queue makes the ring fill and a producer wait, so nothing is dropped.
// Where a capture keeps every byte, the pusher may skip instead: the oldest
// bytes held go, up to a line start where one is held, and the taker learns
// how many lines went, at the place they went from (a gap), so that
// producers never wait for the view.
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

    explicit CIntakeQueue(qsizetype nCapacity = kDefaultCapacity)
        : m_nCapacity(nCapacity), m_nLagBound(nCapacity) {}

    // What a take hands over: the lines skipped just before its bytes (a
    // gap), then the bytes.
    struct Taken {
        QByteArray bytes;
        // Line feeds among the bytes skipped; bGap even when that is 0 (a
        // skip inside one endless line).
        qint64 nLinesSkipped = 0;
        bool bGap = false;
        // The bytes end at a producers' boundary (see Take).
        bool bBoundary = false;
    };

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
    // As Push, for a pusher whose bytes are kept elsewhere too (the capture):
    // it never waits for room. Past the lag bound (at most the capacity) the
    // oldest bytes go, and with them the rest of the line they end in when
    // its end is held, so the view goes on at a line start; the lines that
    // went are a gap before the bytes kept. Boundaries among the bytes that
    // went go too: a gap starts afresh anyway.
    bool PushSkippingOldest(const char* pBytes, qsizetype nLen);
    // How far behind the taker may fall before PushSkippingOldest skips:
    // little for a view that is shown (it then shows the newest lines soon
    // after a flood ends), the capacity for one that holds text (paused).
    void SetLagBound(qsizetype nBytes);
    qsizetype GetLagBound() const;
    // Up to nMaxBytes bytes, oldest first; empty when nothing is held. With
    // bBoundary the take never runs past a boundary and says whether the
    // bytes taken end at one (they may then be empty, for a boundary at the
    // front); without, it takes across boundaries and forgets them (for a
    // taker that drops bytes and starts afresh anyway).
    QByteArray Take(qsizetype nMaxBytes);
    QByteArray Take(qsizetype nMaxBytes, bool& bBoundary);
    // As the Take above, stopping at boundaries or not, and telling of a gap
    // before the bytes. The Takes without it forget a gap.
    Taken TakeWithGap(qsizetype nMaxBytes, bool bStopAtBoundary);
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

    // Empty: no bytes held and no gap to tell.
    bool IsEmpty() const;
    qsizetype GetHeldBytes() const;
    // Line feeds held: how many lines a paused view has not shown yet.
    qsizetype GetHeldLines() const;

private:
    QByteArray TakeLocked(qsizetype nMaxBytes, bool bStopAtBoundary, bool& bBoundary);
    bool PushLocked(const char* pBytes, qsizetype nLen);
    // Drops at least nBytes from the front, then on to just after the next
    // line feed held; counted as a gap. Called with the lock held.
    void SkipOldest(qsizetype nBytes);
    // As PushSkippingOldest where the new bytes alone pass the bound: all
    // held and the first nSkip new bytes (on to a line start) are skipped.
    bool SkipInPlace(const char* pBytes, qsizetype nLen, qsizetype nSkip);
    // Drops nBytes from the front; returns the line feeds among them, and
    // whether the last of them was one.
    qsizetype DropFront(qsizetype nBytes, bool& bEndsLine);

    const qsizetype m_nCapacity;
    qsizetype m_nLagBound;
    // Lines skipped since the last take, all before the bytes held: bytes
    // only ever go from the front.
    qint64 m_nGapLines = 0;
    bool m_bGap = false;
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
