#include "LoadProgress.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QProgressDialog>
#include <QWidget>

namespace tellarc {
namespace {
constexpr int kSteps = 1000;
// The dialog's events (Cancel, repaints) are taken this often, not at every
// call: the reader may report many times a millisecond.
constexpr int kEventIntervalMs = 50;
}  // namespace

CLoadProgressDialog::CLoadProgressDialog(const QString& strLabel, QWidget* pOwner)
    : m_strLabel(strLabel), m_pOwner(pOwner != nullptr ? pOwner : FindOwnerWindow()) {
    m_sinceStart.start();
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
    if (m_bCancelled) return false;
    if (m_pOwner.isNull()) return true;
    if (!m_pDialog) {
        if (m_sinceStart.elapsed() < kShowAfterMs) {
            // Until the dialog shows, the window still repaints and answers
            // the desktop; only what the user does waits for the load.
            if (!m_sinceEvents.isValid() || m_sinceEvents.elapsed() >= kEventIntervalMs) {
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                m_sinceEvents.start();
            }
            return true;
        }
        m_pDialog = std::make_unique<QProgressDialog>(m_strLabel, QObject::tr("Cancel"), 0, kSteps,
                                                      m_pOwner.data());
        // Application-modal: while the old text waits to be replaced, no
        // command may act on it.
        m_pDialog->setWindowModality(Qt::ApplicationModal);
        m_pDialog->setMinimumDuration(0);
        m_pDialog->setAutoReset(false);
        m_pDialog->setAutoClose(false);
        m_pDialog->show();
        m_sinceEvents.invalidate();
    }
    const int nValue =
        nTotal > 0 ? static_cast<int>(qBound<qint64>(0, nDone, nTotal) * kSteps / nTotal) : 0;
    if (!m_sinceEvents.isValid() || m_sinceEvents.elapsed() >= kEventIntervalMs) {
        m_pDialog->setValue(nValue);
        QCoreApplication::processEvents();
        m_sinceEvents.start();
    }
    m_bCancelled = m_pDialog->wasCanceled();
    return !m_bCancelled;
}

}  // namespace tellarc
