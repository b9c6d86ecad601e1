// The main window's tool bar, status bar and lock-key indicators.
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QStatusBar>
#include <QToolBar>

#include "KeyState.h"
#include "MainFrm.h"
#include "Resource.h"
#include "ResourceTables.h"
#include "Strings.h"

using namespace tellarc;

// Takes each button's action from GetCommand, so the commands have to be created before this runs.
// An id without a command ends the build with false, before the bar is added to the window.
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
        // The icon is set on the action itself, so any other widget that holds the same action can
        // show it too.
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
    // The bar can also be shown or hidden from the main window's own context menu, without a
    // command of this class, so the command state follows the signal.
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
    // Starts hidden and so takes no room until it is shown. As a permanent widget it is not
    // covered by temporary messages, unlike the message pane.
    m_pDroppedPane = new QLabel;
    m_pDroppedPane->setVisible(false);
    m_wndStatusBar->addPermanentWidget(m_pDroppedPane);
    for (int nId : StatusIndicators()) {
        if (nId == ID_SEPARATOR) continue;
        auto* pPane = new QLabel;
        pPane->setObjectName(LoadString(nId));
        pPane->setAlignment(Qt::AlignCenter);
        pPane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // The width is measured from the full label plus 10 pixels, because UpdateKeyIndicators
        // empties the text when a lock is off. Without the minimum the pane would shrink and its
        // neighbours would shift.
        pPane->setMinimumWidth(pPane->fontMetrics().horizontalAdvance(LoadString(nId)) + 10);
        m_wndStatusBar->addPermanentWidget(pPane);
        // UpdateKeyIndicators finds its panes through this map, so the map has to be filled before
        // the call below.
        m_indicators[nId] = pPane;
    }
    setStatusBar(m_wndStatusBar);
    UpdateKeyIndicators();
    return true;
}

// Queries the lock state afresh instead of tracking key presses, so calling it repeatedly is
// harmless. An id that has no pane in m_indicators is skipped.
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

// Only observes the lock keys: the event goes on to the base class, whose answer is returned, so
// no key press is swallowed here.
bool CMainFrame::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pEvent->type() == QEvent::KeyPress || pEvent->type() == QEvent::KeyRelease) {
        const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
        if (nKey == Qt::Key_CapsLock || nKey == Qt::Key_NumLock || nKey == Qt::Key_ScrollLock)
            UpdateKeyIndicators();
    }
    return QMainWindow::eventFilter(pWatched, pEvent);
}
