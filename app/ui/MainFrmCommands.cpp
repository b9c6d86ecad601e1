// The main window's commands: one action per command id, bound to its
// handler, its keys and its prompts, and the menus built from the tables.
#include <QAction>
#include <QFontDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolBar>
#include <functional>
#include <optional>

#include "AppProfile.h"
#include "CaptureFile.h"
#include "HighlightRulesDlg.h"
#include "HistoryView.h"
#include "HistoryWindow.h"
#include "LogSource.h"
#include "MainFrm.h"
#include "Resource.h"
#include "ResourceTables.h"
#include "Strings.h"
#include "TellarcView.h"

using namespace tellarc;

namespace {

// View > History: the channel's capture files in a window of their own, made
// once and raised afterwards; reopened when the capture folder changed.
CHistoryWindow* ShowChannelHistory(CMainFrame* pFrame, const CAppProfile& profile) {
    // The folder the channel's captures go to, whether capturing is on now or not.
    const QString strFolder = pFrame->GetCaptureFolder();
    auto* pWindow = pFrame->findChild<CHistoryWindow*>(QStringLiteral("ChannelHistory"),
                                                       Qt::FindDirectChildrenOnly);
    if (pWindow == nullptr) {
        pWindow = new CHistoryWindow(pFrame);
        pWindow->setObjectName(QStringLiteral("ChannelHistory"));
        pWindow->SendTo(pFrame->GetOutputView(), CMainFrame::kReceivedColor);
    }
    pWindow->GetView()->setFont(profile.GetViewFont());
    if (!pWindow->IsOpenOn(strFolder))
        pWindow->Open(history::CLogSource::ForCaptures(strFolder, profile.GetHistoryCaptureFiles()),
                      strFolder);
    pWindow->show();
    pWindow->raise();
    pWindow->activateWindow();
    return pWindow;
}

// The received line at the caret, or the nearest one above it when the caret
// is in text the user typed; only a screenful is looked through, since the
// answer for text far from any received line would mean little.
std::optional<qint64> ReceivedLineAtCaret(const CTellarcView& view) {
    constexpr int kMostBlocks = 200;
    QTextBlock block = view.textCursor().block();
    for (int n = 0; n < kMostBlocks && block.isValid(); ++n, block = block.previous())
        if (const auto line = view.ReceivedLineOf(block)) return line;
    return std::nullopt;
}

}  // namespace

// The document counts the lines this run of the capture received; the capture
// keeps them from its first file on, which the History finds among the files
// it shows.
void CMainFrame::OnShowInHistory() {
    const std::optional<qint64> line = ReceivedLineAtCaret(*GetOutputView());
    const QString strFirst = m_pCapture ? m_pCapture->GetFirstPath() : QString();
    if (!line || strFirst.isEmpty()) {
        m_pMessagePane->setText(LoadString(AFX_IDS_NOT_RECEIVED_LINE));
        return;
    }
    ShowChannelHistory(this, m_profile)->ShowLineOfFile(strFirst, *line);
}

QAction* CMainFrame::GetCommand(int nId) const {
    auto it = m_commands.find(nId);
    return it == m_commands.end() ? nullptr : it->second;
}

void CMainFrame::CreateCommands() {
    auto add = [this](int nId, std::function<void()> handler) {
        auto* pAction = new QAction(this);
        pAction->setData(nId);
        pAction->setStatusTip(StatusPrompt(nId));
        pAction->setToolTip(ToolTipPrompt(nId));
        pAction->setShortcutContext(Qt::WindowShortcut);
        if (handler) connect(pAction, &QAction::triggered, this, std::move(handler));
        addAction(pAction);
        m_commands[nId] = pAction;
        return pAction;
    };
    // Whatever may save or print the text does it at the text's own size
    // (New and Open may save first, when asked to).
    const auto unzoomed = [this](std::function<void()> handler) {
        return [this, handler = std::move(handler)] {
            const CUnzoomed scope(this);
            handler();
        };
    };
    add(ID_FILE_NEW, unzoomed([this] { emit FileNewRequested(); }));
    add(ID_FILE_OPEN, unzoomed([this] { emit FileOpenRequested(); }));
    add(ID_FILE_SAVE, unzoomed([this] { DoFileSave(); }));
    add(ID_FILE_SAVE_AS, unzoomed([this] { DoSave(QString(), true); }));
    add(ID_FILE_PRINT, unzoomed([this] { m_pView->OnFilePrint(); }));
    add(ID_FILE_PRINT_DIRECT, unzoomed([this] { m_pView->OnFilePrintDirect(); }));
    add(ID_FILE_PRINT_PREVIEW, [this] { OnFilePrintPreview(); });
    add(ID_FILE_PRINT_SETUP, [this] { emit PrintSetupRequested(); });
    add(ID_FILE_MRU_FILE1, nullptr);
    add(ID_APP_EXIT, [this] { close(); });
    add(ID_EDIT_UNDO, [this] { m_pView->OnEditUndo(); });
    add(ID_EDIT_CLEAR_ALL, [this] { m_pView->OnEditClearAll(); });
    add(ID_EDIT_CUT, [this] { m_pView->cut(); });
    add(ID_EDIT_COPY, [this] { m_pView->copy(); });
    add(ID_EDIT_PASTE, [this] { m_pView->paste(); });
    add(ID_EDIT_SELECT_ALL, [this] { m_pView->selectAll(); });
    add(ID_EDIT_FIND, [this] { OnEditFind(false); });
    add(ID_EDIT_REPEAT, [this] { OnEditRepeat(); });
    add(ID_EDIT_REPLACE, [this] { OnEditFind(true); });
    QAction* pToolBar = add(ID_VIEW_TOOLBAR, [this] {
        m_wndToolBar->setVisible(!m_wndToolBar->isVisible());
        UpdateCommandUI();
    });
    pToolBar->setCheckable(true);
    QAction* pStatus = add(ID_VIEW_STATUS_BAR, [this] {
        m_wndStatusBar->setVisible(!m_wndStatusBar->isVisible());
        UpdateCommandUI();
    });
    pStatus->setCheckable(true);
    QAction* pPause = add(ID_VIEW_PAUSE, [this] { SetPaused(!m_bPaused); });
    pPause->setCheckable(true);
    QAction* pCapture = add(ID_VIEW_CAPTURE, [this] { SetCapturing(!IsCapturing()); });
    pCapture->setCheckable(true);
    add(ID_VIEW_CAPTURE_FOLDER, [this] { OnOpenCaptureFolder(); });
    add(ID_VIEW_HISTORY, [this] { ShowChannelHistory(this, m_profile); });
    add(ID_VIEW_SHOW_IN_HISTORY, [this] { OnShowInHistory(); });
    add(ID_VIEW_FONT, [this] { OnViewFont(); });
    QAction* pWrap = add(ID_VIEW_WORD_WRAP,
                         [this] { SetWordWrap(m_pView->lineWrapMode() == QTextEdit::NoWrap); });
    pWrap->setCheckable(true);
    add(ID_VIEW_ZOOM_IN, [this] { ZoomBy(1); });
    add(ID_VIEW_ZOOM_OUT, [this] { ZoomBy(-1); });
    add(ID_VIEW_ZOOM_RESET, [this] { ResetZoom(); });
    add(ID_VIEW_HIGHLIGHT, [this] { OnViewHighlightRules(); });
    // A rule the view turned off is said where the user looks for the
    // window's state; the rules dialog says it again next to the rule.
    connect(m_pView, &CTellarcView::HighlightRuleTurnedOff, this,
            [this](const QString& strPattern) {
                if (m_pMessagePane != nullptr)
                    m_pMessagePane->setText(LoadString(AFX_IDS_RULE_TURNED_OFF).arg(strPattern));
            });
    add(ID_APP_ABOUT, [this] { emit AboutRequested(); });
    // Keys bound to commands nothing here handles: they stay disabled, so the
    // key does nothing of the program's own (panes need a splitter, object
    // properties an active object).
    add(ID_OLE_EDIT_PROPERTIES, nullptr);
    add(ID_NEXT_PANE, nullptr);
    add(ID_PREV_PANE, nullptr);
    add(ID_CANCEL_EDIT_CNTR, nullptr);

    std::map<int, QList<QKeySequence>> keys;
    for (const Accelerator& accel : MainAccelerators()) keys[accel.nId] << QKeySequence(accel.key);
    for (auto& [nId, list] : keys)
        if (QAction* pAction = GetCommand(nId)) pAction->setShortcuts(list);
}

QMenu* CMainFrame::BuildPopup(const MenuEntry& entry, QWidget* pParent) {
    auto* pMenu = new QMenu(QString::fromUtf8(entry.pszText), pParent);
    for (const MenuEntry& child : entry.children) {
        if (child.IsSeparator()) {
            pMenu->addSeparator();
        } else if (child.IsPopup()) {
            pMenu->addMenu(BuildPopup(child, pMenu));
        } else if (QAction* pAction = GetCommand(child.nId)) {
            pAction->setText(QString::fromUtf8(child.pszText));
            if (child.bGrayed) pAction->setEnabled(false);
            pMenu->addAction(pAction);
        }
    }
    connect(pMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
    return pMenu;
}

void CMainFrame::BuildMenus() {
    for (const MenuEntry& entry : MainMenu()) {
        QMenu* pMenu = BuildPopup(entry, menuBar());
        menuBar()->addMenu(pMenu);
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
    for (QAction* pAction : m_pFileMenu->actions())
        if (pAction->property("mru").toBool()) {
            m_pFileMenu->removeAction(pAction);
            pAction->deleteLater();
        }
    const QStringList& files = m_profile.GetRecentFiles();
    pPlaceholder->setVisible(files.isEmpty());
    pPlaceholder->setEnabled(false);
    for (int i = 0; i < files.size(); ++i) {
        auto* pAction = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(files[i]), m_pFileMenu);
        pAction->setProperty("mru", true);
        pAction->setData(ID_FILE_MRU_FIRST + i);
        pAction->setStatusTip(StatusPrompt(ID_FILE_MRU_FIRST + i));
        connect(pAction, &QAction::triggered, this, [this, i] {
            const CUnzoomed scope(this);
            emit RecentFileRequested(i);
        });
        m_pFileMenu->insertAction(pPlaceholder, pAction);
    }
}

void CMainFrame::UpdateCommandUI() {
    if (m_commands.empty()) return;
    const bool bHasText = !m_pView->document()->isEmpty();
    const bool bHasSelection = m_pView->textCursor().hasSelection();
    GetCommand(ID_EDIT_UNDO)->setEnabled(m_pView->CanUndo());
    GetCommand(ID_EDIT_CLEAR_ALL)->setEnabled(bHasText && !m_pView->isReadOnly());
    GetCommand(ID_VIEW_PAUSE)->setChecked(m_bPaused);
    GetCommand(ID_VIEW_CAPTURE)->setChecked(IsCapturing());
    GetCommand(ID_EDIT_CUT)->setEnabled(bHasSelection && !m_pView->isReadOnly());
    GetCommand(ID_EDIT_COPY)->setEnabled(bHasSelection);
    GetCommand(ID_EDIT_PASTE)->setEnabled(m_bCanPaste);
    GetCommand(ID_EDIT_SELECT_ALL)->setEnabled(bHasText);
    GetCommand(ID_EDIT_FIND)->setEnabled(bHasText);
    GetCommand(ID_EDIT_REPLACE)->setEnabled(bHasText);
    GetCommand(ID_EDIT_REPEAT)->setEnabled(bHasText && !m_lastFind.strWhat.isEmpty());
    GetCommand(ID_VIEW_TOOLBAR)->setChecked(m_wndToolBar && !m_wndToolBar->isHidden());
    GetCommand(ID_VIEW_STATUS_BAR)->setChecked(m_wndStatusBar && !m_wndStatusBar->isHidden());
    GetCommand(ID_VIEW_WORD_WRAP)->setChecked(m_pView->lineWrapMode() != QTextEdit::NoWrap);
    const int nZoom = m_profile.GetZoomStep();
    GetCommand(ID_VIEW_ZOOM_IN)->setEnabled(nZoom < CAppProfile::kMaxZoomStep);
    GetCommand(ID_VIEW_ZOOM_OUT)->setEnabled(nZoom > CAppProfile::kMinZoomStep);
    GetCommand(ID_VIEW_ZOOM_RESET)->setEnabled(nZoom != 0);
    for (int nId : {ID_OLE_EDIT_PROPERTIES, ID_NEXT_PANE, ID_PREV_PANE, ID_CANCEL_EDIT_CNTR,
                    ID_FILE_MRU_FILE1})
        GetCommand(nId)->setEnabled(false);
}

// ---- the view's look ------------------------------------------------------------

void CMainFrame::ApplyViewSettings() {
    const CAppProfile& profile = m_profile;
    m_pView->setLineWrapMode(profile.IsWordWrap() ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    ApplyViewFont();
    m_pView->SetHighlightRules(profile.GetHighlightRules());
}

void CMainFrame::ApplyViewFont() {
    const CAppProfile& profile = m_profile;
    QTextDocument* pDoc = m_pView->document();
    QFont font = m_nUnzoomed > 0
                     ? profile.GetViewFont()
                     : CAppProfile::ZoomedFont(profile.GetViewFont(), profile.GetZoomStep());
    // The view asks its document's font for as little shaping as the script
    // allows (see CTellarcView::AdoptDocument); a chosen font keeps that.
    font.setStyleStrategy(pDoc->defaultFont().styleStrategy());
    // The view's own font goes with it: a widget font change (a new desktop
    // font, say) would otherwise put the widget's font on the document.
    if (m_pView->font() != font) m_pView->setFont(font);
    if (pDoc->defaultFont() != font) {
        // A larger font makes the same lines taller than can be laid out.
        m_pView->MakeRoomForFont(font);
        m_pView->WatchLayout();
        pDoc->setDefaultFont(font);
    }
}

CMainFrame::CUnzoomed::CUnzoomed(CMainFrame* pFrame) : m_pFrame(pFrame) {
    if (m_pFrame->m_nUnzoomed++ == 0) m_pFrame->ApplyViewFont();
}

CMainFrame::CUnzoomed::~CUnzoomed() {
    if (--m_pFrame->m_nUnzoomed == 0) m_pFrame->ApplyViewFont();
}

void CMainFrame::SetViewFont(const QFont& font) {
    m_profile.SetViewFont(font);
    m_profile.SaveViewSettings();
    ApplyViewFont();
}

void CMainFrame::SetWordWrap(bool bWrap) {
    m_pView->SetWordWrap(bWrap);
    m_profile.SetWordWrap(bWrap);
    m_profile.SaveViewSettings();
    UpdateCommandUI();
}

void CMainFrame::ZoomBy(int nSteps) {
    CAppProfile& profile = m_profile;
    const int nOld = profile.GetZoomStep();
    profile.SetZoomStep(nOld + nSteps);
    if (profile.GetZoomStep() == nOld) return;
    profile.SaveViewSettings();
    ApplyViewFont();
    UpdateCommandUI();
}

void CMainFrame::ResetZoom() {
    ZoomBy(-m_profile.GetZoomStep());
}

void CMainFrame::OnViewFont() {
    QFontDialog dialog(m_profile.GetViewFont(), this);
    dialog.setWindowTitle(tr("Font"));
    dialog.setOption(QFontDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted) return;
    SetViewFont(dialog.selectedFont());
}

void CMainFrame::OnViewHighlightRules() {
    CHighlightRulesDlg dialog(m_profile.GetHighlightRules(), this);
    dialog.SetTurnedOffRules(m_pView->GetTurnedOffRules());
    if (dialog.exec() != QDialog::Accepted) return;
    SetHighlightRules(dialog.GetRules());
}

void CMainFrame::SetHighlightRules(const HighlightRules& rules) {
    m_profile.SetHighlightRules(rules);
    m_profile.SaveHighlightRules();
    m_pView->SetHighlightRules(rules);
}
