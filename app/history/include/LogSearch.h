// A search of a log for the lines that match, on worker threads: the lines
// are cut into blocks at line starts (so no match is ever cut by a block
// edge or seen twice), each block is scanned by the next free worker, and
// the matching line numbers are published in line order as soon as every
// block before them is done, so the filtered view fills from the top while
// the search runs. Continue() searches lines that came since (a growing
// capture), and the last line again when it had no line feed yet and did
// not match (it may have grown since); Cancel() stops soon, keeping what
// was published, and a Continue() after it goes on where that stopped.
//
// Threading contract: the owner's thread calls every member; the workers
// only read the source and the index (which the log's own worker may be
// extending meanwhile).
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LineIndex.h"
#include "LinePattern.h"
#include "LogSource.h"

namespace tellarc::history {

class CLogSearch {
public:
    // Workers: one per core unless told.
    CLogSearch(const CLogSource& source, const CLineIndex& index,
               std::shared_ptr<const CLinePattern> pPattern, int nWorkers = 0);
    ~CLogSearch();  // cancels and waits
    CLogSearch(const CLogSearch&) = delete;
    CLogSearch& operator=(const CLogSearch&) = delete;

    // Searches lines [nFirstLine, nEndLine); returns at once.
    void Start(qint64 nFirstLine, qint64 nEndLine);
    // Searches [the previous end, nEndLine) after what was searched so far.
    void Continue(qint64 nEndLine);
    void Cancel();
    // Blocks until the search of every line asked for is done (or cancelled).
    void Wait();

    bool IsRunning() const;
    // Matching line numbers published since the last call, ascending and
    // after every number taken before.
    std::vector<qint64> TakeNew();
    // Lines searched so far (in line order, as published) of those asked for.
    qint64 GetSearchedEnd() const;
    // Some line was too complex for the expression (see CMatcher::GaveUp).
    bool GaveUp() const;

    // The bytes a worker reads and scans at once (whole lines: a longer
    // line is a block of its own); before Start. The tests try many sizes.
    void SetBlockBytes(qint64 nBytes);
    static constexpr qint64 kDefaultBlockBytes = 2 * 1024 * 1024;

private:
    struct Block {
        qint64 nFirstLine = 0;
        qint64 nEndLine = 0;
        quint64 nSequence = 0;
        quint64 nGeneration = 0;
    };
    struct Found {
        std::vector<qint64> lines;
        qint64 nEndLine = 0;
        bool bGaveUp = false;
        // The block's last line had no line feed and did not match.
        bool bOpenLineUnmatched = false;
    };

    void Work();
    bool NextBlockLocked(Block& block);
    // Scans one block; false when its search was cancelled or restarted.
    bool Scan(const Block& block, CLinePattern::CMatcher& matcher, std::vector<char>& buffer,
              Found& found) const;
    void PublishLocked(const Block& block, Found found);
    void ContinueLocked(qint64 nEndLine);
    void StopWorkers();

    const CLogSource& m_source;
    const CLineIndex& m_index;
    std::shared_ptr<const CLinePattern> m_pPattern;
    int m_nWorkers = 1;
    qint64 m_nBlockBytes = kDefaultBlockBytes;
    std::vector<std::thread> m_workers;

    mutable std::mutex m_mutex;
    std::condition_variable m_workToDo;  // workers wait here
    std::condition_variable m_progress;  // Wait() waits here
    // Start and Cancel move it on; a block from an earlier one is dropped.
    std::atomic<quint64> m_nGeneration{0};
    bool m_bStopping = false;
    bool m_bCancelled = false;
    qint64 m_nNextLine = 0;  // the first line no block holds yet
    qint64 m_nPlanEnd = 0;   // the end of the lines asked for
    quint64 m_nNextSequence = 0;
    quint64 m_nPublishSequence = 0;  // the block whose results go out next
    int m_nInFlight = 0;
    std::map<quint64, Found> m_waiting;  // done, behind a block not done yet
    std::vector<qint64> m_published;     // not taken yet
    qint64 m_nSearchedEnd = 0;
    // The last line published, still without its line feed, and no match.
    bool m_bOpenLineUnmatched = false;
    // A Continue() that came while lines were out, done when they are in.
    qint64 m_nDeferredEnd = -1;
    bool m_bGaveUp = false;
};

}  // namespace tellarc::history
