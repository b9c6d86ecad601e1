// Where each line of a log starts, without the text: a full offset at the
// start of every block of lines and a small delta per line in between, so
// that ten million lines take some tens of megabytes at most.
//
// A line ends at a line feed, which belongs to it (a CR before it too, which
// GetLineEnd leaves out); a last line without a line feed is a line, and
// grows while bytes without a line feed are added.
//
// Threading contract: one thread adds (Append, Clear); any number of
// threads read at the same time (every const member). Append finds the
// lines of its bytes without the lock and takes it only to publish them, so
// a reader never waits behind the scan of a block.
#pragma once

#include <QtGlobal>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace tellarc::history {

class CLineIndex {
public:
    CLineIndex();
    ~CLineIndex();
    CLineIndex(const CLineIndex&) = delete;
    CLineIndex& operator=(const CLineIndex&) = delete;

    // Adds bytes that follow GetIndexedBytes() (the first call: those at
    // nFirstOffset, for a log whose front is gone).
    void Append(const char* pBytes, qint64 nLen);
    // Adds the lines of another index, built over the bytes that follow this
    // one's (its first offset must be GetIndexedBytes() and this one must end
    // with a line feed): so that two halves of a log can be indexed at once.
    // Other is left empty.
    void AppendIndex(CLineIndex& other);
    // Forgets everything; the next Append starts at nFirstOffset.
    void Clear(qint64 nFirstOffset = 0);

    qint64 GetLineCount() const;
    qint64 GetIndexedBytes() const;  // the offset one past the last byte added
    // Where line n starts; n == GetLineCount() gives GetIndexedBytes().
    qint64 GetLineStart(qint64 n) const;
    // Where line n's text ends, its line feed (and a CR before it) left out.
    // Needs the byte before the line feed, which the index keeps as a flag.
    qint64 GetLineEnd(qint64 n) const;
    // The line holding the byte at nOffset (the last line for the end).
    qint64 FindLine(qint64 nOffset) const;
    // The memory the index takes, for the benchmarks and the status line.
    qint64 GetMemoryBytes() const;

private:
    struct Segment;
    // Segments are mapped one by one and unmapped when freed, so that an
    // index that is cleared, or joined into another, gives its memory back
    // to the system at once instead of to a thread's heap.
    struct SegmentUnmap {
        void operator()(Segment* pSegment) const;
    };
    using SegmentPtr = std::unique_ptr<Segment, SegmentUnmap>;
    static SegmentPtr NewSegment();
    struct LongLine;
    void PushLine(qint64 nLen, bool bCr);
    void PublishLocked();
    qint64 LineStartLocked(qint64 n) const;
    qint64 LineLengthLocked(qint64 n, bool* pbCr) const;

    mutable std::shared_mutex m_mutex;
    // Lines in segments of fixed size, so that growing never moves what a
    // reader may be reading, and no capacity is left over beyond the last.
    std::vector<SegmentPtr> m_segments;
    // Lines too long for a delta, by line number (ascending).
    std::vector<LongLine> m_longLines;

    // What readers see: complete lines, the bytes added, where the last
    // (unfinished) line starts. Written under the lock.
    qint64 m_nFirstOffset = 0;
    qint64 m_nLines = 0;
    qint64 m_nIndexed = 0;
    qint64 m_nOpenLineStart = 0;

    // The adding thread's own state, ahead of what is published.
    qint64 m_nAddLines = 0;
    qint64 m_nAddIndexed = 0;
    qint64 m_nAddLineStart = 0;
    bool m_bAddEndsInCr = false;
};

}  // namespace tellarc::history
