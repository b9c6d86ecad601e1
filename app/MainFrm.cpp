/*
 * Runs the main window and carries text from the shared-memory channel to the output view. After
 * construction OnCreate must be called: it makes the commands, the bars that use them, and then
 * attaches the receiver and starts the timer. Each tick asks the receiver for data, and the text
 * comes back through a sink that appends it to the view. Menus, tool bar and shortcuts share one
 * QAction per command id, whose state UpdateCommandUI refreshes. Closing offers to save first,
 * then DestroyWindow stops the timer and releases the channel.
 */
#include "MainFrm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QTextDocument>
#include <QStackedWidget>
#include <QTimerEvent>
#include <QToolBar>

#include "Diag.h"
#include "FindReplaceDlg.h"
#include "KeyState.h"
#include "MsgBox.h"
#include "PrintPreview.h"
#include "Resource.h"
#include "Strings.h"
#include "Tellarc.h"
#include "TellarcDoc.h"
#include "TellarcView.h"
#include "TextFinder.h"

using namespace tellarc;

// The pictures are compiled into a static library, whose resource
// registration the linker would drop unless something refers to it.
static void InitImageResources() { Q_INIT_RESOURCE(images); }

// Only the view and the icon are made here. m_pStack holds the view for good and the print preview
// while one is open, so switching between them leaves the view's state alone.
CMainFrame::CMainFrame(CTellarcApp* pApp, CTellarcDoc* pDoc, const std::string& strChannel)
    : m_pApp(pApp), m_pDoc(pDoc), m_receiver(strChannel) {
    setObjectName(QStringLiteral("MainFrame"));
    InitImageResources();
    // The frame's base creation makes the view.
    m_pStack = new QStackedWidget(this);
    m_pView = new CTellarcView(pDoc, m_pStack);
    m_pView->setObjectName(QStringLiteral("OutputView"));
    m_pStack->addWidget(m_pView);
    setCentralWidget(m_pStack);
    QIcon icon;
    icon.addPixmap(QPixmap(QStringLiteral(":/images/tellarc32.xpm")));
    icon.addPixmap(QPixmap(QStringLiteral(":/images/tellarc16.xpm")));
    setWindowIcon(icon);
    resize(720, 520);
}

CMainFrame::~CMainFrame() {
    // The stream is released only by DestroyWindow; a frame that was never
    // closed still must not leave its header held.
    if (!m_bDestroyed) DestroyWindow();
}

// CreateCommands has to come first, because the menus and the tool bar look their actions up by
// id. A bar that cannot be made returns -1 before the receiver is attached or the timer started;
// success returns 0.
int CMainFrame::OnCreate() {
    CreateCommands();
    BuildMenus();
    if (!CreateToolBar()) {
        qDebug("Failed to create toolbar\n");
        return -1;
    }
    if (!CreateStatusBar()) {
        qDebug("Failed to create status bar\n");
        return -1;
    }
    // Text goes to the output view even while the preview is shown, so the
    // channel keeps flowing and the text is there when the preview closes.
    m_receiver.SetTextSink([this](const QString& strText) {
        m_pView->AppendText(strText, kReceivedColor);
    });
    // A busy channel ends the process here, before the window is shown.
    m_receiver.Attach(static_cast<int>(winId()));
    // Started after Attach, since a tick asserts that the receiver is attached.
    SetTimer(kReceiveTimer, kReceivePeriodMs);
    // A line break split across the end of one document and the start of the
    // next is not one line break.
    connect(m_pDoc, &CTellarcDoc::TextDocumentReplaced, this, [this] { m_receiver.ResetLineState(); });

    connect(m_pDoc, &CTellarcDoc::TitleChanged, this, &CMainFrame::UpdateTitle);
    connect(m_pDoc, &CTellarcDoc::ModifiedChanged, this, [this] { UpdateTitle(); });
    // The view passes on its current document's undo state, whichever it is.
    connect(m_pDoc, &CTellarcDoc::TextDocumentReplaced, this, &CMainFrame::UpdateCommandUI);
    connect(m_pView, &QTextEdit::selectionChanged, this, &CMainFrame::UpdateCommandUI);
    connect(m_pView, &QTextEdit::textChanged, this, &CMainFrame::UpdateCommandUI);
    connect(m_pView, &QTextEdit::undoAvailable, this, &CMainFrame::UpdateCommandUI);
    // Asking whether the clipboard can be pasted may be a round trip to
    // another program: ask when it changes, not on every append.
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        m_bCanPaste = m_pView->canPaste();
        UpdateCommandUI();
    });
    // dataChanged reports only later changes, so the first value is asked for here.
    // UpdateCommandUI reads the stored flag.
    m_bCanPaste = m_pView->canPaste();
    connect(m_pView, &CTellarcView::PrintPreviewRequested, this, &CMainFrame::OnFilePrintPreview);
    connect(m_pView, &CTellarcView::TextDropped, this, [this](qint64 nTotal) {
        // The pane starts hidden and appears with the first report; each report replaces the
        // number shown.
        m_pDroppedPane->setText(tr("%1 characters removed").arg(nTotal));
        m_pDroppedPane->setVisible(true);
    });
    // Installed on the application, not the window, so lock keys are noticed while a dialog of the
    // program has the focus too.
    qApp->installEventFilter(this);
    UpdateTitle();
    UpdateCommandUI();
    return 0;
}

// Maps the program's own timer id to the one Qt hands out. Setting a running timer again replaces
// it, and if Qt cannot start one (id 0) no entry is made.
void CMainFrame::SetTimer(UINT nIDEvent, int nElapseMs) {
    KillTimer(nIDEvent);
    const int nQtId = startTimer(nElapseMs, Qt::PreciseTimer);
    if (nQtId != 0) m_timers[nIDEvent] = nQtId;
}

// An id that is not running is ignored, which lets SetTimer call this without checking.
void CMainFrame::KillTimer(UINT nIDEvent) {
    auto it = m_timers.find(nIDEvent);
    if (it == m_timers.end()) return;
    killTimer(it->second);
    m_timers.erase(it);
}

void CMainFrame::timerEvent(QTimerEvent* pEvent) {
    for (const auto& [nId, nQtId] : m_timers)
        if (nQtId == pEvent->timerId()) {
            OnTimer(nId);
            // The loop must end here: OnTimer can run a nested event loop in which the window
            // closes, and KillTimer would then erase the entry being visited.
            return;
        }
    QMainWindow::timerEvent(pEvent);
}

void CMainFrame::OnTimer(UINT nIDEvent) {
    if (nIDEvent == kReceiveTimer) {
        // A modal box opened by a tick runs its own event loop; a nested tick
        // must not start another read.
        if (!m_bInTick) {
            m_bInTick = true;
            ReadSharedMem();
            m_bInTick = false;
        }
        // Done on nested ticks as well. A lock key pressed while another program has the keyboard
        // does not reach eventFilter, so the state is asked for again on each tick.
        UpdateKeyIndicators();
    }
}

// Returns TRUE only when something was received. The text is not handed back here; it goes to the
// sink set in OnCreate.
BOOL CMainFrame::ReadSharedMem() {
    TELLARC_ASSERT(m_receiver.IsAttached());
    switch (m_receiver.Receive()) {
        case CChannelReceiver::Result::Received:
            return TRUE;
        case CChannelReceiver::Result::OutOfMemory:
            // Nothing was read: the bytes stay for a later tick.
            AfxMessageBox(AFX_IDP_FAILED_MEMORY_ALLOC);
            return FALSE;
        case CChannelReceiver::Result::Nothing:
            break;
    }
    return FALSE;
}

// The timer stops before the receiver detaches, so no tick can find it detached. m_bDestroyed
// keeps the destructor from doing this a second time. The window is hidden, not deleted.
BOOL CMainFrame::DestroyWindow() {
    KillTimer(kReceiveTimer);
    m_receiver.Detach();
    m_bDestroyed = true;
    if (m_pFindDlg) m_pFindDlg->close();
    hide();
    return TRUE;
}

// The preview lives inside the window; received text still goes to the
// document meanwhile (see OnCreate).
void CMainFrame::OnFilePrintPreview() {
    // A second request while the preview is open does nothing.
    if (m_pPreview != nullptr) return;
    // Preparation can be refused; returning here leaves the stack and the bars untouched.
    if (!m_pView->OnPreparePrinting(CTellarcView::GetAppPrinter(), false)) return;
    m_pPreview = new CPrintPreview(m_pView, m_pApp->GetProfile().GetPreviewPages(), m_pStack);
    // Queued, so the preview is taken down after the code that emitted the signal has returned,
    // not in the middle of it.
    connect(m_pPreview, &CPrintPreview::Closed, this, &CMainFrame::ClosePrintPreview,
            Qt::QueuedConnection);
    // Stored in the profile at once, so the next preview opens with the same number of pages.
    connect(m_pPreview, &CPrintPreview::PagesChanged, this,
            [this](int nPages) { m_pApp->GetProfile().SetPreviewPages(nPages); });
    connect(m_pPreview, &CPrintPreview::PrintRequested, this, [this] {
        // Closing first brings back the view, the menus and the tool bar, so printing starts from
        // the normal window.
        ClosePrintPreview();
        m_pView->OnFilePrint();
    }, Qt::QueuedConnection);
    // isHidden tells whether the bar itself was hidden, whatever the state of the window around
    // it. ClosePrintPreview puts the bar back accordingly.
    m_bToolBarBeforePreview = !m_wndToolBar->isHidden();
    m_wndToolBar->hide();
    menuBar()->setEnabled(false);
    m_pStack->addWidget(m_pPreview);
    m_pStack->setCurrentWidget(m_pPreview);
    m_pPreview->setFocus();
}

// Undoes OnFilePrintPreview, and returns at once when no preview is open, so a second queued close
// has no effect.
void CMainFrame::ClosePrintPreview() {
    if (m_pPreview == nullptr) return;
    m_pStack->setCurrentWidget(m_pView);
    m_pStack->removeWidget(m_pPreview);
    // removeWidget only takes the preview out of the stack; deleteLater frees it once control is
    // back in the event loop. Clearing the pointer right away lets a new preview open before that.
    m_pPreview->deleteLater();
    m_pPreview = nullptr;
    menuBar()->setEnabled(true);
    m_wndToolBar->setVisible(m_bToolBarBeforePreview);
    m_pView->setFocus();
    UpdateCommandUI();
}

// A cancelled prompt or a failed save ignores the event: the window stays open and the channel
// goes on being read. DestroyWindow runs only once the close is certain.
void CMainFrame::closeEvent(QCloseEvent* pEvent) {
    if (!SaveModified()) {
        pEvent->ignore();
        return;
    }
    DestroyWindow();
    pEvent->accept();
}

// ---- bars -----------------------------------------------------------------

bool CMainFrame::CreateToolBar() {
    m_wndToolBar = new QToolBar(tr("Standard"), this);
    m_wndToolBar->setObjectName(QStringLiteral("ToolBar"));
    const QPixmap strip(QStringLiteral(":/images/toolbar.xpm"));
    // Counts pictures, not entries, since separators have none in the strip. For button,
    // separator, button the pictures are cut at x = 0 and x = 16.
    int nImage = 0;
    for (int nId : ToolBarButtons()) {
        if (nId == ID_SEPARATOR) {
            m_wndToolBar->addSeparator();
            continue;
        }
        QAction* pAction = GetCommand(nId);
        // An id without a command makes the whole tool bar fail, and with it OnCreate.
        if (pAction == nullptr) return false;
        if (!strip.isNull()) pAction->setIcon(QIcon(strip.copy(nImage * 16, 0, 16, 15)));
        ++nImage;
        m_wndToolBar->addAction(pAction);
    }
    m_wndToolBar->setIconSize(QSize(16, 15));
    // Tool tips, prompts while the pointer is over a button, docking on any
    // side and floating.
    m_wndToolBar->setMovable(true);
    m_wndToolBar->setFloatable(true);
    m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
    // The bar can also be hidden or shown by means other than its command, such as Qt's own
    // context menu; this keeps the check mark in step.
    connect(m_wndToolBar, &QToolBar::visibilityChanged, this, &CMainFrame::UpdateCommandUI);
    return true;
}

bool CMainFrame::CreateStatusBar() {
    m_wndStatusBar = new QStatusBar(this);
    m_wndStatusBar->setObjectName(QStringLiteral("StatusBar"));
    // A normal widget: the status bar hides it while a prompt is shown, so
    // "Ready" comes back by itself.
    m_pMessagePane = new QLabel(LoadString(AFX_IDS_IDLEMESSAGE));
    // The stretch of 1 gives this pane the spare width, which keeps the others at the right.
    m_wndStatusBar->addWidget(m_pMessagePane, 1);
    m_pDroppedPane = new QLabel;
    m_pDroppedPane->setVisible(false);
    m_wndStatusBar->addPermanentWidget(m_pDroppedPane);
    for (int nId : StatusIndicators()) {
        if (nId == ID_SEPARATOR) continue;
        auto* pPane = new QLabel;
        pPane->setObjectName(LoadString(nId));
        pPane->setAlignment(Qt::AlignCenter);
        pPane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Measured with the full text plus 10 pixels, so a pane keeps its width when
        // UpdateKeyIndicators empties it. A text 24 pixels wide gives a minimum of 34.
        pPane->setMinimumWidth(pPane->fontMetrics().horizontalAdvance(LoadString(nId)) + 10);
        m_wndStatusBar->addPermanentWidget(pPane);
        m_indicators[nId] = pPane;
    }
    setStatusBar(m_wndStatusBar);
    UpdateKeyIndicators();
    return true;
}

// Shows a pane's text while its lock is on and nothing while it is off. Locks for which
// CreateStatusBar made no pane are skipped.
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

bool CMainFrame::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pEvent->type() == QEvent::KeyPress || pEvent->type() == QEvent::KeyRelease) {
        const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
        if (nKey == Qt::Key_CapsLock || nKey == Qt::Key_NumLock || nKey == Qt::Key_ScrollLock)
            UpdateKeyIndicators();
    }
    // The event is only watched, never consumed here, so the key still reaches the widget it was
    // meant for.
    return QMainWindow::eventFilter(pWatched, pEvent);
}

// ---- commands and menus ---------------------------------------------------

QAction* CMainFrame::GetCommand(int nId) const {
    auto it = m_commands.find(nId);
    // Callers treat null differently: BuildPopup leaves the item out, CreateToolBar fails, and
    // UpdateCommandUI uses most results unchecked.
    return it == m_commands.end() ? nullptr : it->second;
}

// Makes one action for each command and files it in m_commands. Everything that later shows or
// enables a command works on this same object, so a change of text, icon or state appears wherever
// the action is used.
void CMainFrame::CreateCommands() {
    auto add = [this](int nId, std::function<void()> handler) {
        auto* pAction = new QAction(this);
        pAction->setData(nId);
        pAction->setStatusTip(StatusPrompt(nId));
        pAction->setToolTip(ToolTipPrompt(nId));
        pAction->setShortcutContext(Qt::WindowShortcut);
        // An empty handler gives an action that exists, and can hold a shortcut, but does nothing
        // when triggered.
        if (handler) connect(pAction, &QAction::triggered, this, std::move(handler));
        // Adding the action to the window makes its shortcut work even if no menu or tool bar
        // contains it.
        addAction(pAction);
        m_commands[nId] = pAction;
        return pAction;
    };
    CTellarcApp* pApp = m_pApp;
    add(ID_FILE_NEW, [pApp] { pApp->OnFileNew(); });
    add(ID_FILE_OPEN, [pApp] { pApp->OnFileOpen(); });
    add(ID_FILE_SAVE, [this] { DoFileSave(); });
    add(ID_FILE_SAVE_AS, [this] { DoSave(QString(), true); });
    add(ID_FILE_PRINT, [this] { m_pView->OnFilePrint(); });
    add(ID_FILE_PRINT_DIRECT, [this] { m_pView->OnFilePrintDirect(); });
    add(ID_FILE_PRINT_PREVIEW, [this] { OnFilePrintPreview(); });
    add(ID_FILE_PRINT_SETUP, [pApp] { pApp->OnFilePrintSetup(); });
    add(ID_FILE_MRU_FILE1, nullptr);
    add(ID_APP_EXIT, [this] { close(); });
    add(ID_EDIT_UNDO, [this] { m_pView->undo(); });
    add(ID_EDIT_CUT, [this] { m_pView->cut(); });
    add(ID_EDIT_COPY, [this] { m_pView->copy(); });
    add(ID_EDIT_PASTE, [this] { m_pView->paste(); });
    add(ID_EDIT_SELECT_ALL, [this] { m_pView->selectAll(); });
    add(ID_EDIT_FIND, [this] { OnEditFind(false); });
    add(ID_EDIT_REPEAT, [this] { OnEditRepeat(); });
    add(ID_EDIT_REPLACE, [this] { OnEditFind(true); });
    QAction* pToolBar = add(ID_VIEW_TOOLBAR, [this] {
        // The new state is taken from the bar, not from the action's own check mark, which
        // UpdateCommandUI then sets to match.
        m_wndToolBar->setVisible(!m_wndToolBar->isVisible());
        UpdateCommandUI();
    });
    pToolBar->setCheckable(true);
    QAction* pStatus = add(ID_VIEW_STATUS_BAR, [this] {
        m_wndStatusBar->setVisible(!m_wndStatusBar->isVisible());
        UpdateCommandUI();
    });
    pStatus->setCheckable(true);
    add(ID_APP_ABOUT, [pApp] { pApp->OnAppAbout(); });
    // Keys bound to commands nothing here handles: they stay disabled, so the
    // key does nothing of the program's own (panes need a splitter, object
    // properties an active object).
    add(ID_OLE_EDIT_PROPERTIES, nullptr);
    add(ID_NEXT_PANE, nullptr);
    add(ID_PREV_PANE, nullptr);
    add(ID_CANCEL_EDIT_CNTR, nullptr);

    // setShortcuts replaces the whole list, so all keys of a command are gathered before it is
    // called. Two accelerators with the same id both end up on one action; an id without an action
    // is dropped.
    std::map<int, QList<QKeySequence>> keys;
    for (const Accelerator& accel : MainAccelerators()) keys[accel.nId] << QKeySequence(accel.key);
    for (auto& [nId, list] : keys)
        if (QAction* pAction = GetCommand(nId)) pAction->setShortcuts(list);
}

// Builds one menu and calls itself for each submenu, which becomes a child of the menu holding it.
// The actions come from CreateCommands and receive their menu text here; an entry whose id has no
// command is left out.
QMenu* CMainFrame::BuildPopup(const MenuEntry& entry, QWidget* pParent) {
    auto* pMenu = new QMenu(QString::fromUtf8(entry.pszText), pParent);
    for (const MenuEntry& child : entry.children) {
        if (child.IsSeparator()) {
            pMenu->addSeparator();
        } else if (child.IsPopup()) {
            pMenu->addMenu(BuildPopup(child, pMenu));
        } else if (QAction* pAction = GetCommand(child.nId)) {
            pAction->setText(QString::fromUtf8(child.pszText));
            // This lasts only for commands that UpdateCommandUI does not manage; it sets the
            // others again each time a menu opens.
            if (child.bGrayed) pAction->setEnabled(false);
            pMenu->addAction(pAction);
        }
    }
    // Connected for submenus too, so the states are fresh whenever any of these menus opens.
    connect(pMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
    return pMenu;
}

void CMainFrame::BuildMenus() {
    for (const MenuEntry& entry : MainMenu()) {
        QMenu* pMenu = BuildPopup(entry, menuBar());
        menuBar()->addMenu(pMenu);
        // The File menu is recognised by its first item, so File New must stay first there.
        // front() also requires every top-level entry to have at least one child.
        if (entry.children.front().nId == ID_FILE_NEW) m_pFileMenu = pMenu;
    }
    connect(m_pFileMenu, &QMenu::aboutToShow, this, &CMainFrame::RebuildRecentFileMenu);
    RebuildRecentFileMenu();
}

// The "Recent File" placeholder becomes one item per recent file, or stays
// grayed while the list is empty.
void CMainFrame::RebuildRecentFileMenu() {
    if (m_pFileMenu == nullptr) return;
    QAction* pPlaceholder = GetCommand(ID_FILE_MRU_FILE1);
    // actions() returns a copy of the list, so removing items inside the loop does not disturb it.
    // The "mru" property marks the items added by an earlier call and spares the fixed ones.
    for (QAction* pAction : m_pFileMenu->actions())
        if (pAction->property("mru").toBool()) {
            m_pFileMenu->removeAction(pAction);
            pAction->deleteLater();
        }
    const QStringList& files = m_pApp->GetProfile().GetRecentFiles();
    pPlaceholder->setVisible(files.isEmpty());
    pPlaceholder->setEnabled(false);
    for (int i = 0; i < files.size(); ++i) {
        // The first file, "/tmp/a.txt", becomes "&1 /tmp/a.txt", with 1 as its access key. The
        // path is filled in last, so a "%1" inside a file name is left as it is.
        auto* pAction = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(files[i]), m_pFileMenu);
        pAction->setProperty("mru", true);
        pAction->setData(ID_FILE_MRU_FIRST + i);
        pAction->setStatusTip(StatusPrompt(ID_FILE_MRU_FIRST + i));
        // The item remembers a position, not a path, so the menu must be rebuilt after the list
        // changes. DoSave does so, as does each opening of the File menu.
        connect(pAction, &QAction::triggered, this, [this, i] { m_pApp->OpenRecentFile(i); });
        // Inserting before the placeholder, hidden or not, keeps the files in list order and at
        // its place in the menu.
        m_pFileMenu->insertAction(pPlaceholder, pAction);
    }
}

// Sets the state of the commands from the view, the bars and the last search. It does nothing
// before CreateCommands has run. The ids below are used without a null check, so a command removed
// from CreateCommands must be removed here too.
void CMainFrame::UpdateCommandUI() {
    if (m_commands.empty()) return;
    const bool bHasText = !m_pView->document()->isEmpty();
    const bool bHasSelection = m_pView->textCursor().hasSelection();
    GetCommand(ID_EDIT_UNDO)->setEnabled(m_pView->document()->isUndoAvailable());
    GetCommand(ID_EDIT_CUT)->setEnabled(bHasSelection && !m_pView->isReadOnly());
    GetCommand(ID_EDIT_COPY)->setEnabled(bHasSelection);
    GetCommand(ID_EDIT_PASTE)->setEnabled(m_bCanPaste);
    GetCommand(ID_EDIT_SELECT_ALL)->setEnabled(bHasText);
    GetCommand(ID_EDIT_FIND)->setEnabled(bHasText);
    GetCommand(ID_EDIT_REPLACE)->setEnabled(bHasText);
    // Repeating needs an earlier search as well as text to search in.
    GetCommand(ID_EDIT_REPEAT)->setEnabled(bHasText && !m_lastFind.strWhat.isEmpty());
    // isHidden, not isVisible: OnCreate calls this before the window is shown, when isVisible
    // would be false for a bar that is going to appear.
    GetCommand(ID_VIEW_TOOLBAR)->setChecked(m_wndToolBar && !m_wndToolBar->isHidden());
    GetCommand(ID_VIEW_STATUS_BAR)->setChecked(m_wndStatusBar && !m_wndStatusBar->isHidden());
    for (int nId : {ID_OLE_EDIT_PROPERTIES, ID_NEXT_PANE, ID_PREV_PANE, ID_CANCEL_EDIT_CNTR,
                    ID_FILE_MRU_FILE1})
        GetCommand(nId)->setEnabled(false);
}

// ---- document lifecycle ---------------------------------------------------

void CMainFrame::UpdateTitle() {
    // Passing both strings to one arg call fills them in a single pass, so a "%2" in a document's
    // title is not taken for a marker.
    setWindowTitle(QStringLiteral("%1 - %2").arg(m_pDoc->GetTitle(), LoadString(AFX_IDS_APP_TITLE)));
    setWindowModified(false);
}

// True means the caller may go on and lose the document: it was unmodified, has been saved, or the
// user chose No. Cancel, a failed save and a Save As dialog that was dismissed all give false.
bool CMainFrame::SaveModified() {
    if (!m_pDoc->IsModified()) return true;
    const QString strPrompt = LoadString(AFX_IDP_ASK_TO_SAVE).arg(m_pDoc->GetTitle());
    switch (AfxMessageBox(strPrompt, MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
        case IDYES: return DoFileSave();
        case IDNO: return true;
        default: return false;
    }
}

// Saves in place only when the document has a path that can be written. isWritable is false for a
// missing file too, so a file deleted meanwhile leads to the Save As dialog, with the old path
// proposed.
bool CMainFrame::DoFileSave() {
    const QString strPath = m_pDoc->GetPathName();
    if (!strPath.isEmpty() && QFileInfo(strPath).isWritable()) return DoSave(strPath, false);
    return DoSave(strPath, true);
}

// Save As offers only "All Files (*.*)" and takes the name as typed: no
// extension is added.
bool CMainFrame::DoSave(const QString& strPath, bool bReplace) {
    // With bReplace set the dialog appears even if a path is given, and the path only preselects a
    // name. Without it, a given path is written directly.
    QString strTarget = strPath;
    if (bReplace || strTarget.isEmpty()) {
        QFileDialog dialog(this, tr("Save As"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // Qt matches the pattern literally, so "*.*" would leave out names without a dot, such as
        // "notes"; "*" shows every file.
        dialog.setNameFilter(LoadString(AFX_IDS_ALLFILTER).replace(QStringLiteral("*.*"),
                                                                   QStringLiteral("*")));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setDefaultSuffix(QString());
        if (!strPath.isEmpty()) dialog.selectFile(strPath);
        else dialog.selectFile(m_pDoc->GetTitle());
        // Passed on through DoFileSave and SaveModified, this false also calls off closing the
        // window.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        strTarget = dialog.selectedFiles().constFirst();
    }
    QString strError;
    if (!m_pDoc->OnSaveDocument(strTarget, &strError)) {
        AfxMessageBox(strError);
        return false;
    }
    // Reached only after a successful save, so a failed one leaves the recent files unchanged.
    m_pApp->GetProfile().AddToRecentFileList(strTarget);
    RebuildRecentFileMenu();
    return true;
}

// ---- find and replace -----------------------------------------------------

void CMainFrame::OnEditFind(bool bReplace) {
    // Opens the find or the replace dialog, with bReplace choosing which. The dialog only emits
    // signals; the handlers connected below do the searching and keep the last search in
    // m_lastFind for OnEditRepeat.
    if (m_pView->document()->isEmpty()) return;
    if (m_pFindDlg && m_pFindDlg->IsReplaceMode() != bReplace) m_pFindDlg->close();
    if (!m_pFindDlg) {
        m_pFindDlg = new CFindReplaceDialog(bReplace, this);
        m_pFindDlg->setAttribute(Qt::WA_DeleteOnClose);
        m_pFindDlg->SetOptions(m_lastFind.options);
        connect(m_pFindDlg, &CFindReplaceDialog::FindNext, this,
                [this](const QString& strWhat, CTextFinder::Options options) {
                    // Stored before searching, so the search can be repeated even if it finds
                    // nothing this time.
                    m_lastFind = {strWhat, options};
                    QTextCursor cursor = m_pView->textCursor();
                    const bool bFound = CTextFinder::Find(cursor, strWhat, options);
                    // textCursor() returns a copy, so a failed search leaves the user's selection
                    // where it was.
                    if (bFound) m_pView->setTextCursor(cursor);
                    ShowFindResult(bFound, strWhat);
                    UpdateCommandUI();
                });
        connect(m_pFindDlg, &CFindReplaceDialog::ReplaceCurrent, this,
                [this](const QString& strWhat, const QString& strWith, CTextFinder::Options options) {
                    m_lastFind = {strWhat, options};
                    QTextCursor cursor = m_pView->textCursor();
                    const bool bFound = CTextFinder::Replace(cursor, strWhat, strWith, options);
                    // Unlike in FindNext, the cursor goes back to the view whatever the result.
                    m_pView->setTextCursor(cursor);
                    ShowFindResult(bFound, strWhat);
                });
        connect(m_pFindDlg, &CFindReplaceDialog::ReplaceAll, this,
                [this](const QString& strWhat, const QString& strWith, CTextFinder::Options options) {
                    m_lastFind = {strWhat, options};
                    // Works on the whole document rather than from the cursor; a count of 0 is
                    // reported as not found.
                    const int nCount =
                        CTextFinder::ReplaceAll(m_pView->document(), strWhat, strWith, options);
                    ShowFindResult(nCount > 0, strWhat);
                });
    }
    // Qt marks a paragraph break in selected text with ParagraphSeparator. A selection spanning
    // paragraphs is therefore not offered as search text, and the last search is used instead;
    // with neither, the dialog's field is left alone.
    const QString strSelected = m_pView->textCursor().selectedText();
    if (!strSelected.isEmpty() && !strSelected.contains(QChar::ParagraphSeparator))
        m_pFindDlg->SetFindWhat(strSelected);
    else if (!m_lastFind.strWhat.isEmpty())
        m_pFindDlg->SetFindWhat(m_lastFind.strWhat);
    m_pFindDlg->show();
    m_pFindDlg->raise();
    m_pFindDlg->activateWindow();
}

// Searches again from the current cursor with the last text and options, without opening the
// dialog. It does nothing when there has been no search yet.
void CMainFrame::OnEditRepeat() {
    if (m_lastFind.strWhat.isEmpty()) return;
    QTextCursor cursor = m_pView->textCursor();
    const bool bFound = CTextFinder::Find(cursor, m_lastFind.strWhat, m_lastFind.options);
    if (bFound) m_pView->setTextCursor(cursor);
    ShowFindResult(bFound, m_lastFind.strWhat);
}

void CMainFrame::ShowFindResult(bool bFound, const QString& strWhat) {
    // Only a failure is announced; a match shows itself as the new selection.
    if (!bFound) AfxMessageBox(LoadString(AFX_IDS_NOT_FOUND).arg(strWhat));
}
