#include "LoadProgressDialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QProgressDialog>
#include <QWidget>

namespace tellarc {
namespace {
constexpr int kSteps = 1000;
}  // namespace

CLoadProgressDialog::CLoadProgressDialog(const QString& strLabel, QWidget* pOwner,
                                         bool bServeWithoutOwner)
    : m_strLabel(strLabel),
      m_pOwner(pOwner != nullptr ? pOwner : FindOwnerWindow()),
      m_bServeWithoutOwner(bServeWithoutOwner) {
    m_sinceStart.start();
    m_sinceEvents.start();
}

CLoadProgressDialog::~CLoadProgressDialog() = default;

QWidget* CLoadProgressDialog::FindOwnerWindow() {
    const QString strPlatform = QGuiApplication::platformName();
    if (strPlatform == QLatin1String("offscreen") || strPlatform == QLatin1String("minimal"))
        return nullptr;
    if (QWidget* pActive = QApplication::activeWindow()) return pActive;
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (pWidget->isVisible() && qobject_cast<QMainWindow*>(pWidget) != nullptr) return pWidget;
    return nullptr;
}

bool CLoadProgressDialog::Advance(qint64 nDone, qint64 nTotal) {
    if (m_pDialog && m_pDialog->wasCanceled()) m_bCancelled = true;
    if (m_bCancelled) return false;
    // Called many times a millisecond: the clock is cheap to read, the event
    // loop is not.
    if (m_sinceEvents.elapsed() < kEventIntervalMs) return true;
    if (m_pOwner.isNull() && !m_bServeWithoutOwner) return true;
    if (!m_pDialog && !m_pOwner.isNull() && m_sinceStart.elapsed() >= kShowAfterMs) {
        m_pDialog = std::make_unique<QProgressDialog>(m_strLabel, QObject::tr("Cancel"), 0, kSteps,
                                                      m_pOwner.data());
        // Application-modal: no command may act on the text meanwhile.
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
        // the text: they wait, not lost, and meanwhile the window repaints,
        // timers run and the desktop sees it answer.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    m_sinceEvents.start();
    return !m_bCancelled;
}

}  // namespace tellarc
