// Where each line of a log starts, without the text: a full offset at the
// start of every block of lines and a small delta per line in between, so
// that ten million lines take some tens of megabytes at most.
//
// A line ends at a line feed, which belongs to it (a CR before it too, which
// GetLineEnd leaves out); a last line without a line feed is a line, and
// grows while bytes without a line feed are added.
//
// Threading contract: one thread adds (Append, Clear); any number of
// threads read at the same time (every const member).
#pragma once

#include <QtGlobal>
#include <shared_mutex>
#include <vector>

namespace tellarc::history {

class CLineIndex {
public:
    // Adds bytes that follow GetIndexedBytes() (the first call: those at
    // nFirstOffset, for a log whose front is gone).
    void Append(const char* pBytes, qint64 nLen);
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
    mutable std::shared_mutex m_mutex;
    // (the representation is the implementation's choice)
};

}  // namespace tellarc::history
