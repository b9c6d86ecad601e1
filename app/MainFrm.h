// The top-level window: tool bar, status bar, the view, and the program's
// end of the channel, polled by a 250 ms timer on the user-interface thread.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <map>
#include <memory>

#include "Platform.h"
#include "ResourceTables.h"
#include "TextFinder.h"

class CShareMemStream;
class CTellarcApp;
class CTellarcDoc;
class CTellarcView;
class CFindReplaceDialog;
class CPrintPreview;
class QStackedWidget;
class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QToolBar;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* kChannelName = "RozarEver";
    static constexpr int kRingSize = 8192;
    static constexpr UINT kReceiveTimer = 1;
    static constexpr int kReceivePeriodMs = 250;
    static constexpr int kLocalBufferSize = 2048;
    static constexpr COLORREF kReceivedColor = RGB(128, 0, 0);

    CMainFrame(CTellarcApp* pApp, CTellarcDoc* pDoc);
    // Tests run side by side with a real viewer, each on a channel of its own.
    static void SetChannelNameForTesting(const char* pszName) { s_pszChannelName = pszName; }
    ~CMainFrame() override;

    // Builds the bars, attaches the channel and starts the receive timer.
    // Returns 0, or -1 when the window cannot be made.
    int OnCreate();
    void OnTimer(UINT nIDEvent);
    BOOL ReadSharedMem();
    // Stops the timer before the stream goes, so no tick reaches a deleted stream.
    BOOL DestroyWindow();

    CTellarcView* GetActiveView() const { return m_pActiveView; }
    void SetActiveView(CTellarcView* pView) { m_pActiveView = pView; }
    CTellarcView* GetOutputView() const { return m_pView; }
    CShareMemStream* GetSharedMem() const { return m_pSharedMem; }
    QAction* GetCommand(int nId) const;
    QToolBar* GetToolBar() const { return m_wndToolBar; }
    QStatusBar* GetStatusBarWidget() const { return m_wndStatusBar; }

    // Document lifecycle, shared by the menus, the command line and closing.
    bool SaveModified();
    bool DoFileSave();
    bool DoSave(const QString& strPath, bool bReplace);
    void UpdateTitle();
    void UpdateCommandUI();
    void RebuildRecentFileMenu();

    void OnFilePrintPreview();
    void ClosePrintPreview();
    CPrintPreview* GetPrintPreview() const { return m_pPreview; }

    // What the last tick read into, for tests of the buffer rule.
    enum class ReceiveBuffer { None, Local, Heap };
    ReceiveBuffer GetLastReceiveBuffer() const { return m_lastBuffer; }
    bool IsTimerRunning(UINT nIDEvent) const { return m_timers.count(nIDEvent) != 0; }

protected:
    void timerEvent(QTimerEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void SetTimer(UINT nIDEvent, int nElapseMs);
    void KillTimer(UINT nIDEvent);
    bool CreateToolBar();
    bool CreateStatusBar();
    void CreateCommands();
    void BuildMenus();
    QMenu* BuildPopup(const tellarc::MenuEntry& entry, QWidget* pParent);
    void UpdateKeyIndicators();

    void OnEditFind(bool bReplace);
    void OnEditRepeat();
    void ShowFindResult(bool bFound, const QString& strWhat);

    static const char* s_pszChannelName;
    CTellarcApp* m_pApp;
    CTellarcDoc* m_pDoc;
    QStatusBar* m_wndStatusBar = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    CShareMemStream* m_pSharedMem = nullptr;

    CTellarcView* m_pView = nullptr;
    QStackedWidget* m_pStack = nullptr;
    CPrintPreview* m_pPreview = nullptr;
    bool m_bToolBarBeforePreview = true;
    CTellarcView* m_pActiveView = nullptr;
    std::map<int, QAction*> m_commands;
    std::map<UINT, int> m_timers;  // our id -> the toolkit's timer id
    QMenu* m_pFileMenu = nullptr;
    QLabel* m_pMessagePane = nullptr;
    QLabel* m_pDroppedPane = nullptr;
    std::map<int, QLabel*> m_indicators;
    QPointer<CFindReplaceDialog> m_pFindDlg;
    struct LastFind {
        QString strWhat;
        CTextFinder::Options options{};
    } m_lastFind;
    ReceiveBuffer m_lastBuffer = ReceiveBuffer::None;
    bool m_bInTick = false;
    bool m_bCanPaste = false;
    bool m_bDestroyed = false;
};
