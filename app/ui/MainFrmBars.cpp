// The main window's tool bar, status bar and lock-key indicators.
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QStatusBar>
#include <QToolBar>
#include <QWheelEvent>

#include "KeyState.h"
#include "MainFrm.h"
#include "Resource.h"
#include "ResourceTables.h"
#include "Strings.h"
#include "TellarcView.h"

using namespace tellarc;

bool CMainFrame::CreateToolBar() {
    m_wndToolBar = new QToolBar(tr("Standard"), this);
    m_wndToolBar->setObjectName(QStringLiteral("ToolBar"));
    for (const ToolBarButton& button : ToolBarButtons()) {
        if (button.IsSeparator()) {
            m_wndToolBar->addSeparator();
            continue;
        }
        QAction* pAction = GetCommand(button.nId);
        if (pAction == nullptr) return false;
        // A missing image leaves the button showing its text rather than a blank.
        const QPixmap image(QString::fromUtf8(button.pszImage));
        if (!image.isNull()) pAction->setIcon(QIcon(image));
        m_wndToolBar->addAction(pAction);
    }
    m_wndToolBar->setIconSize(QSize(16, 15));
    // Tool tips, prompts while the pointer is over a button, docking on any
    // side and floating.
    m_wndToolBar->setMovable(true);
    m_wndToolBar->setFloatable(true);
    m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
    connect(m_wndToolBar, &QToolBar::visibilityChanged, this, &CMainFrame::UpdateCommandUI);
    return true;
}

bool CMainFrame::CreateStatusBar() {
    m_wndStatusBar = new QStatusBar(this);
    m_wndStatusBar->setObjectName(QStringLiteral("StatusBar"));
    // A normal widget: the status bar hides it while a prompt is shown, so
    // "Ready" comes back by itself.
    m_pMessagePane = new QLabel(LoadString(AFX_IDS_IDLEMESSAGE));
    m_pMessagePane->setObjectName(QStringLiteral("MessagePane"));
    m_wndStatusBar->addWidget(m_pMessagePane, 1);
    m_pDroppedPane = new QLabel;
    m_pDroppedPane->setVisible(false);
    m_wndStatusBar->addPermanentWidget(m_pDroppedPane);
    m_pFollowPane = new QLabel;
    m_pFollowPane->setObjectName(QStringLiteral("FollowPane"));
    m_pFollowPane->setVisible(false);
    m_wndStatusBar->addPermanentWidget(m_pFollowPane);
    m_pPausePane = new QLabel;
    m_pPausePane->setObjectName(QStringLiteral("PausePane"));
    m_pPausePane->setVisible(false);
    m_wndStatusBar->addPermanentWidget(m_pPausePane);
    for (int nId : StatusIndicators()) {
        if (nId == ID_SEPARATOR) continue;
        auto* pPane = new QLabel;
        pPane->setObjectName(LoadString(nId));
        pPane->setAlignment(Qt::AlignCenter);
        pPane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pPane->setMinimumWidth(pPane->fontMetrics().horizontalAdvance(LoadString(nId)) + 10);
        m_wndStatusBar->addPermanentWidget(pPane);
        m_indicators[nId] = pPane;
    }
    setStatusBar(m_wndStatusBar);
    UpdateKeyIndicators();
    return true;
}

void CMainFrame::UpdateKeyIndicators() {
    const KeyLockState state = QueryKeyLockState();
    const std::pair<int, bool> panes[] = {{ID_INDICATOR_CAPS, state.bCaps},
                                          {ID_INDICATOR_NUM, state.bNum},
                                          {ID_INDICATOR_SCRL, state.bScroll}};
    for (const auto& [nId, bOn] : panes) {
        auto it = m_indicators.find(nId);
        if (it != m_indicators.end()) it->second->setText(bOn ? LoadString(nId) : QString());
    }
}

void CMainFrame::UpdateFollowPane(bool bFollowing, qint64 nLines) {
    m_pFollowPane->setText(LoadString(AFX_IDS_NOT_FOLLOWING).arg(nLines));
    m_pFollowPane->setVisible(!bFollowing);
}

void CMainFrame::UpdateHeldPane() {
    m_pPausePane->setText(LoadString(AFX_IDS_PAUSED).arg(m_intake.GetHeldLines()));
    m_pPausePane->setVisible(m_bPaused);
}

// The lock keys are read when they can have changed: a lock key, or the
// window coming back to the front (they may have been pressed elsewhere).
// Asking is a round trip to the display server, too dear for every tick.
bool CMainFrame::eventFilter(QObject* pWatched, QEvent* pEvent) {
    switch (pEvent->type()) {
        case QEvent::Wheel: {
            OnUserInput();
            // Ctrl and the wheel over the text zoom, as View > Zoom does.
            const auto* pWheel = static_cast<QWheelEvent*>(pEvent);
            // A step per notch: a touchpad sends many small turns.
            if (pWatched == m_pView->viewport() && pWheel->modifiers() == Qt::ControlModifier) {
                m_nWheelZoom += pWheel->angleDelta().y();
                const int nSteps = m_nWheelZoom / QWheelEvent::DefaultDeltasPerStep;
                m_nWheelZoom -= nSteps * QWheelEvent::DefaultDeltasPerStep;
                if (nSteps != 0) ZoomBy(nSteps);
                return true;
            }
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::FocusIn:
            OnUserInput();
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            OnUserInput();
            const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
            if (nKey == Qt::Key_CapsLock || nKey == Qt::Key_NumLock || nKey == Qt::Key_ScrollLock)
                UpdateKeyIndicators();
            break;
        }
        case QEvent::WindowActivate:
            if (pWatched == this) UpdateKeyIndicators();
            break;
        case QEvent::ApplicationStateChange:
            UpdateKeyIndicators();
            break;
        default:
            break;
    }
    return QMainWindow::eventFilter(pWatched, pEvent);
}
