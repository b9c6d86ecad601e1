#include "SearchProgress.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include "LoadProgress.h"

namespace tellarc {
namespace {
constexpr int kSteps = 1000;
}  // namespace

CSearchProgress::CSearchProgress(const QString& strLabel, QWidget* pOwner)
    : m_strLabel(strLabel),
      m_pOwner(pOwner != nullptr ? pOwner : CLoadProgressDialog::FindOwnerWindow()) {
    m_sinceStart.start();
    m_sinceEvents.start();
}

CSearchProgress::~CSearchProgress() = default;

CTextFinder::Run CSearchProgress::MakeRun() {
    CTextFinder::Run run;
    run.keepGoing = [this](qint64 nDone, qint64 nTotal) { return KeepGoing(nDone, nTotal); };
    return run;
}

bool CSearchProgress::KeepGoing(qint64 nDone, qint64 nTotal) {
    if (m_bCancelled) return false;
    // Called for every paragraph, which takes microseconds to search: the
    // clock is cheap to read, the event loop is not.
    if (m_sinceEvents.elapsed() < kEventIntervalMs) return true;
    if (!m_pDialog && !m_pOwner.isNull() && m_sinceStart.elapsed() >= kShowAfterMs) {
        m_pDialog = std::make_unique<QProgressDialog>(m_strLabel, QObject::tr("Cancel"), 0, kSteps,
                                                      m_pOwner.data());
        // Application-modal: no command may act on the text being searched.
        m_pDialog->setWindowModality(Qt::ApplicationModal);
        m_pDialog->setMinimumDuration(0);
        m_pDialog->setAutoReset(false);
        m_pDialog->setAutoClose(false);
        m_pDialog->show();
    }
    if (m_pDialog) {
        m_pDialog->setValue(
            nTotal > 0 ? static_cast<int>(qBound<qint64>(0, nDone, nTotal) * kSteps / nTotal) : 0);
        QCoreApplication::processEvents();
        m_bCancelled = m_pDialog->wasCanceled();
    } else {
        // Until the dialog shows, nothing modal keeps clicks and keys off
        // the text: they wait, not lost, for the end of the search or the
        // dialog, and meanwhile the window repaints and timers run.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    m_sinceEvents.start();
    return !m_bCancelled;
}

}  // namespace tellarc
