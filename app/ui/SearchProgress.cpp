/*
 * Lets a text search report its progress to this object, through the callback that MakeRun puts in
 * the Run.
 */
#include "SearchProgress.h"

namespace tellarc {
CSearchProgress::CSearchProgress(const QString& strLabel, QWidget* pOwner)
    : m_progress(strLabel, pOwner, true) {}

CSearchProgress::~CSearchProgress() = default;

CTextFinder::Run CSearchProgress::MakeRun() {
    CTextFinder::Run run;
    // Captures this, so the Run must not be used once this object is gone.
    run.keepGoing = [this](qint64 nDone, qint64 nTotal) { return KeepGoing(nDone, nTotal); };
    return run;
}

}  // namespace tellarc
