// The top-level window: tool bar, status bar, the view, and the program's
// end of the channel, polled by a 250 ms timer on the user-interface thread.
// What is received and how bytes become text is the receiver's business; the
// frame only drives it and shows what it hands on.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <map>
#include <memory>
#include <string>

#include "ChannelLayout.h"
#include "ChannelReceiver.h"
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
    static constexpr UINT kReceiveTimer = 1;
    static constexpr int kReceivePeriodMs = 250;
    // After a loss the channel is tried again this often, quietly.
    static constexpr UINT kReattachTimer = 2;
    static constexpr int kReattachPeriodMs = 1000;
    static constexpr COLORREF kReceivedColor = RGB(128, 0, 0);

    CMainFrame(CTellarcApp* pApp, CTellarcDoc* pDoc,
               const std::string& strChannel = tellarc::channel::kDefaultName);
    ~CMainFrame() override;

    // A window that only prints (tellarc -p) never takes a header, so that
    // printing works while a viewer and a producer hold the channel.
    enum class ChannelUse { Attach, None };
    // Builds the bars and, unless told otherwise, attaches the channel and
    // starts the receive timer. Returns 0, or -1 when the window cannot be made.
    int OnCreate(ChannelUse use = ChannelUse::Attach);
    void OnTimer(UINT nIDEvent);
    BOOL ReadSharedMem();
    // Stops the timer before the stream goes, so no tick reaches a deleted stream.
    BOOL DestroyWindow();

    CTellarcView* GetOutputView() const { return m_pView; }
    tellarc::CChannelReceiver& GetReceiver() { return m_receiver; }
    CShareMemStream* GetSharedMem() const { return m_receiver.GetStream(); }
    QAction* GetCommand(int nId) const;
    QToolBar* GetToolBar() const { return m_wndToolBar; }

    // Document lifecycle, shared by the menus, the command line and closing.
    bool SaveModified();
    bool DoFileSave();
    bool DoSave(const QString& strPath, bool bReplace);
    void UpdateTitle();
    void UpdateCommandUI();
    void RebuildRecentFileMenu();

    void OnFilePrintPreview();
    void ClosePrintPreview();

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
    void OnChannelLost();
    void TryReattach();

    void OnEditFind(bool bReplace);
    void OnEditRepeat();
    void ShowFindResult(bool bFound, const QString& strWhat);

    CTellarcApp* m_pApp;
    CTellarcDoc* m_pDoc;
    QStatusBar* m_wndStatusBar = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    tellarc::CChannelReceiver m_receiver;

    CTellarcView* m_pView = nullptr;
    QStackedWidget* m_pStack = nullptr;
    CPrintPreview* m_pPreview = nullptr;
    bool m_bToolBarBeforePreview = true;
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
    bool m_bInTick = false;
    bool m_bCanPaste = false;
    bool m_bDestroyed = false;
};
