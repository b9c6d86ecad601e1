// A log opened for the History: its source, its line index, and the worker
// thread that builds the index and then follows the log as it grows (every
// kFollowEvery), so that the window's thread never reads more than the lines
// on screen. The window asks for lines by number; they are read from disk
// through a small cache, never kept whole.
//
// Lines are read with one pread each, without a cache: the page cache holds
// the file, and a read never waits for the index builder, which publishes
// its lines without holding the index's lock while it scans.
//
// Threading contract: the signals come from the worker thread (connect them
// queued); every other member is for the owner's thread, except that the
// index and the source may be read from any thread (see their headers), and
// GetLine, GetLineLength and GetTail may be called from any thread too.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LineIndex.h"
#include "LogSource.h"

namespace tellarc::history {

class CHistoryLog : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFollowEvery{100};
    // The most of one line GetLine reads at a time: a longer line is read in
    // windows of this size.
    static constexpr qint64 kMaxLineRead = qint64(1) << 20;

    // Takes the source; call Start() once the signals are connected.
    explicit CHistoryLog(std::unique_ptr<CLogSource> pSource, QObject* pParent = nullptr);
    ~CHistoryLog() override;  // stops the worker

    // Reads the log's last lines first (TailReady), then builds the index
    // from the start in blocks, reporting Progress; once built it follows
    // the log. A 1 GiB log must show its end within half a second, long
    // before a whole index could be built on a loaded machine.
    void Start();
    void Stop();

    const CLineIndex& GetIndex() const { return m_index; }
    const CLogSource& GetSource() const { return *m_pSource; }
    bool IsIndexed() const { return m_bIndexed.load(std::memory_order_acquire); }

    // Up to nMaxBytes of line n's bytes from nFrom within the line, without
    // its line break; empty for a line out of range or gone from disk.
    QByteArray GetLine(qint64 n, qint64 nFrom = 0, qint64 nMaxBytes = kMaxLineRead) const;
    // The length of line n in bytes, its line break left out.
    qint64 GetLineLength(qint64 n) const;
    // Until Indexed(): the last nLines lines of the log (at most what the
    // last kTailBytes hold), oldest first, each cut to kMaxLineRead, so that
    // the window can show the end before it knows the line numbers. A line
    // that starts before those bytes is left out, unless it is the only one
    // there: then what they hold of it is given. Once indexed, the last
    // lines of the index.
    static constexpr qint64 kTailBytes = qint64(4) << 20;
    std::vector<QByteArray> GetTail(int nLines) const;
    // How much is read at a time while indexing.
    static constexpr qint64 kReadBlock = qint64(2) << 20;
    // A first build of at least this much indexes the log's two halves at
    // once; below, a second thread costs more than it saves.
    static constexpr qint64 kTwoThreadsFrom = qint64(64) << 20;

signals:
    // GetTail() has the log's last lines.
    void TailReady();
    // While the first index is built: bytes indexed of the size seen at start.
    void Progress(qint64 nDone, qint64 nTotal);
    // The first index is complete.
    void Indexed();
    // Lines were added (also during the first build), or the last line,
    // which has no line break yet, grew; nLineCount is the new count.
    void LinesAdded(qint64 nLineCount);
    // The log is another one now (truncated or replaced): everything shown,
    // searched or marked is void.
    void Restarted();
    // A file could not be read; the text is CLogSource::GetError().
    void ReadFailed(const QString& strError);

private:
    void Run();
    void ReadTail();
    // Indexes up to nEnd; false when stopped or the log cut shorter under it.
    bool IndexTo(qint64 nEnd, bool bFirstBuild);
    // The first build of a large log: its second half on a thread of its
    // own, joined to the first when both are done.
    bool IndexInTwo(qint64 nEnd);
    qint64 FindCut(qint64 nFrom, qint64 nEnd) const;
    void ReportProgress(qint64 nDone, bool bFirstBuild);
    void ReportLines();
    void ReportError();
    bool WaitForStop(std::chrono::milliseconds wait);

    std::unique_ptr<CLogSource> m_pSource;
    CLineIndex m_index;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bIndexed{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopped;
    QString m_strLastError;
    std::chrono::steady_clock::time_point m_lastReport;
    // What LinesAdded last said, so that nothing is said twice.
    qint64 m_nReportedLines = -1;
    qint64 m_nReportedBytes = -1;
    qint64 m_nTotal = 0;
    // Bytes the second half's thread has indexed, for Progress.
    std::atomic<qint64> m_nOtherDone{0};
    // The log's last bytes as read before the index, from a line start,
    // until the index is built.
    mutable std::mutex m_tailMutex;
    QByteArray m_tail;
};

}  // namespace tellarc::history
