// A search of a log for the lines that match, on worker threads: the lines
// are cut into blocks at line starts (so no match is ever cut by a block
// edge or seen twice), each block is scanned by the next free worker, and
// the matching line numbers are published in line order as soon as every
// block before them is done, so the filtered view fills from the top while
// the search runs. Continue() searches lines that came since (a growing
// capture); Cancel() stops soon, keeping what was published.
//
// Threading contract: the owner's thread calls every member; the workers
// only read the source and the index (which the log's own worker may be
// extending meanwhile).
#pragma once

#include <QString>
#include <atomic>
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
};

}  // namespace tellarc::history
