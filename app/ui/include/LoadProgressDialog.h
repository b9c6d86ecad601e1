// A progress bar with a Cancel button for a long load or search.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <memory>

#include "LoadProgress.h"

class QProgressDialog;
class QWidget;

namespace tellarc {

// A progress bar with a Cancel button over the window the user sees. A load
// that ends within half a second shows nothing, so ordinary files open
// without a flash; a program with no window on a screen (printing from the
// command line, the offscreen platform) never shows it.
class CLoadProgressDialog : public ILoadProgress {
public:
    static constexpr int kShowAfterMs = 500;
    // The event loop is served at most this often: the caller may report
    // many times a millisecond, and a window feels stuck only after a tenth
    // of a second.
    static constexpr int kEventIntervalMs = 50;

    // Over pOwner; with none given, over the window the user sees, if any.
    // Without such a window the event loop is served only when asked for
    // (bServeWithoutOwner): a search still steps on the offscreen platform.
    explicit CLoadProgressDialog(const QString& strLabel, QWidget* pOwner = nullptr,
                                 bool bServeWithoutOwner = false);
    ~CLoadProgressDialog() override;

    bool Advance(qint64 nDone, qint64 nTotal) override;
    // The dialog once shown, else null.
    QProgressDialog* GetDialog() const { return m_pDialog.get(); }

    // The visible window a dialog belongs over, or null where none can show.
    static QWidget* FindOwnerWindow();

private:
    QString m_strLabel;
    QPointer<QWidget> m_pOwner;
    QElapsedTimer m_sinceStart;
    QElapsedTimer m_sinceEvents;
    bool m_bServeWithoutOwner;
    std::unique_ptr<QProgressDialog> m_pDialog;
    bool m_bCancelled = false;
};

}  // namespace tellarc
