// A search over a long text in steps: between paragraphs it serves the
// event loop, so the window repaints and the desktop does not take it for
// hung, and after half a second it shows a progress bar whose Cancel (or
// Escape) stops the search.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <memory>

#include "TextFinder.h"

class QProgressDialog;
class QWidget;

namespace tellarc {

class CSearchProgress {
public:
    static constexpr int kShowAfterMs = 500;
    // The event loop is served at least this often; well under the tenth of
    // a second after which a window feels stuck.
    static constexpr int kEventIntervalMs = 50;

    // Over pOwner; with none given, over the window the user sees, if any
    // (none on the offscreen platform: then the search is only stepped).
    explicit CSearchProgress(const QString& strLabel, QWidget* pOwner = nullptr);
    ~CSearchProgress();
    CSearchProgress(const CSearchProgress&) = delete;
    CSearchProgress& operator=(const CSearchProgress&) = delete;

    // What a search calls between paragraphs; false once the user stopped it.
    bool KeepGoing(qint64 nDone, qint64 nTotal);
    // A run for CTextFinder that reports here.
    CTextFinder::Run MakeRun();
    QProgressDialog* GetDialog() const { return m_pDialog.get(); }

private:
    QString m_strLabel;
    QPointer<QWidget> m_pOwner;
    QElapsedTimer m_sinceStart;
    QElapsedTimer m_sinceEvents;
    std::unique_ptr<QProgressDialog> m_pDialog;
    bool m_bCancelled = false;
};

}  // namespace tellarc
