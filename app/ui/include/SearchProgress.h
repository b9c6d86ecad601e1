// A search over a long text in steps: between paragraphs it serves the
// event loop, so the window repaints and the desktop does not take it for
// hung, and after half a second it shows a progress bar whose Cancel (or
// Escape) stops the search.
#pragma once

#include <QString>

#include "LoadProgressDialog.h"
#include "TextFinder.h"

class QProgressDialog;
class QWidget;

namespace tellarc {

class CSearchProgress {
public:
    static constexpr int kShowAfterMs = CLoadProgressDialog::kShowAfterMs;
    static constexpr int kEventIntervalMs = CLoadProgressDialog::kEventIntervalMs;

    // Over pOwner; with none given, over the window the user sees, if any
    // (none on the offscreen platform: then the search is only stepped).
    explicit CSearchProgress(const QString& strLabel, QWidget* pOwner = nullptr);
    ~CSearchProgress();
    CSearchProgress(const CSearchProgress&) = delete;
    CSearchProgress& operator=(const CSearchProgress&) = delete;

    // What a search calls between paragraphs; false once the user stopped it.
    bool KeepGoing(qint64 nDone, qint64 nTotal) { return m_progress.Advance(nDone, nTotal); }
    // A run for CTextFinder that reports here.
    CTextFinder::Run MakeRun();
    QProgressDialog* GetDialog() const { return m_progress.GetDialog(); }

private:
    // The same dialog as a long load's, served even where no window shows.
    CLoadProgressDialog m_progress;
};

}  // namespace tellarc
