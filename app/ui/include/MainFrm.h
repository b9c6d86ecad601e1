// The top-level window: tool bar, status bar, the view, and the program's
// end of the channel. A reader thread drains the channel into the intake
// queue as fast as producers write; the frame hands what waits there to the
// view in batches, from the event loop, unless the user paused it. The reader
// also keeps everything in a capture on disk, which the user switches on and
// off. What is received and how bytes become text is the receiver's business.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ChannelLayout.h"
#include "ChannelReceiver.h"
#include "HighlightRule.h"
#include "IntakeQueue.h"
#include "Platform.h"
#include "ResourceTables.h"
#include "TextFinder.h"

class CShareMemStream;
class CAppProfile;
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
class QUrl;
namespace tellarc {
class CCaptureFile;
class CReceiverThread;
}  // namespace tellarc

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // After a loss the channel is tried again this often, quietly.
    static constexpr int kReattachPeriodMs = 1000;
    // While paused, the held amount in the status bar is brought up to date this often.
    static constexpr int kHeldPeriodMs = 500;
    static constexpr COLORREF kReceivedColor = RGB(128, 0, 0);
    // The most bytes handed to the view at once: laying out a batch this size
    // takes a few milliseconds, and input and timers are served between
    // batches (twice this made a 10 ms timer wait about 20 ms). While
    // less than a batch waits, appends are kAppendGapMs apart at least, so a
    // steady trickle still arrives in batches worth laying out. One of the
    // queue's chunks, so that a batch is handed over without a copy.
    static constexpr qsizetype kMaxAppendBytes = tellarc::CIntakeQueue::kChunkBytes;
    static constexpr int kAppendGapMs = 15;
    // While a producer writes fast (the reader found bytes within the last
    // kBurstReadUs), appending waits, for up to kBurstHoldMs of such a burst:
    // on a machine with few cores, laying out text then would take the core
    // the reader needs to keep up, and the producer would wait on a full
    // ring. What waits meanwhile is in the intake queue.
    static constexpr int kBurstReadUs = 1000;
    static constexpr int kBurstHoldMs = 200;
    static constexpr int kBurstRetryMs = 2;
    // The caret stops blinking once the user has done nothing for this long,
    // as desktops commonly do: an idle window then has no timer of its own.
    static constexpr int kBlinkTimeoutMs = 10000;
    // While the view lays its text out in steps (after an open, a new width
    // or font), received text waits and is looked at again this often.
    static constexpr int kLayoutWaitMs = 50;
    // Resuming with more than this held catches up without laying out: the
    // text comes in kCatchUpBytes at a time with the layout suspended, and
    // is laid out once, in the toolkit's steps, when the queue is drained.
    // Laying out each batch would lay out text the character limit then
    // throws away, for minutes.
    static constexpr qsizetype kCatchUpFrom = 4 * 1024 * 1024;
    static constexpr qsizetype kCatchUpBytes = 512 * 1024;
    // While a capture keeps every byte, a shown view falls at most this far
    // behind: older bytes are skipped (a gap in the text says how many
    // lines), so that producers never wait for the view and the newest lines
    // show soon after a flood ends. About half a second of what the view
    // places while a producer floods it; a paused view holds up to the
    // queue's capacity instead.
    static constexpr qsizetype kShownLagBytes = 1024 * 1024;

    // nIntakeCapacity: the most bytes held between the channel and the view.
    // profile: the settings the window reads and changes (capture, zoom,
    // fonts, recent files, highlight rules).
    CMainFrame(CAppProfile& profile, CTellarcDoc* pDoc,
               const std::string& strChannel = tellarc::channel::kDefaultName,
               qsizetype nIntakeCapacity = tellarc::CIntakeQueue::kDefaultCapacity);
    ~CMainFrame() override;

    // A window that only prints (tellarc -p) never takes a header, so that
    // printing works while a viewer and a producer hold the channel.
    enum class ChannelUse { Attach, None };
    // Builds the bars and, unless told otherwise, attaches the channel and
    // starts reading it. Returns 0, -1 when the window cannot be made, or
    // kChannelBusy when another viewer has the channel (the user was told).
    static constexpr int kChannelBusy = -2;
    int OnCreate(ChannelUse use = ChannelUse::Attach);
    // One quiet attempt to attach again, as the reattach timer makes after
    // a loss or while another program keeps the attach lock.
    void TryReattach();
    // Hands the view what waits in the intake queue (a batch at most).
    void OnIntake();
    // Stops the reader before the stream goes.
    BOOL DestroyWindow();

    // While paused nothing is appended: received text waits, in order, in
    // the intake queue, and only once that is full do producers wait.
    void SetPaused(bool bPaused);
    bool IsPaused() const { return m_bPaused; }
    tellarc::CIntakeQueue& GetIntakeQueue() { return m_intake; }
    // Appends everything the queue holds, paused or not, so that closing or
    // ending on a signal saves it with the rest of the text.
    void FlushIntake();
    // For ending on a signal: stops reading first, so that nothing read
    // after the flush is lost with the process, then flushes.
    void EndIntake();

    // The capture of received text, in the channel's capture folder
    // (GetCaptureFolder) with the limits of the settings. Switching it on
    // starts a new run, in a new file; the choice is kept in the settings.
    void SetCapturing(bool bOn);
    // The state folder for the default channel, a folder of its own under it
    // for any other (CCaptureFile::FolderFor); the History reads it.
    QString GetCaptureFolder() const;
    // On, and not stopped by a failure.
    bool IsCapturing() const;
    tellarc::CCaptureFile* GetCapture() const { return m_pCapture.get(); }
    // View > Show Line in History: the received line at the caret, in the
    // channel's History, or a word in the status bar why it cannot be.
    void OnShowInHistory();
    // Shows the capture folder in the desktop's file manager, made first
    // when it is not there yet.
    void OnOpenCaptureFolder();
    // What shows a folder: QDesktopServices::openUrl unless a test puts
    // something in place that launches no file manager.
    using UrlOpener = std::function<bool(const QUrl&)>;
    void SetUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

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

    // The view's look, kept in the settings. The font is the document's
    // default font, so received text and text without a font of its own
    // take it. Zoom shows that font larger or smaller: text whose file gave
    // it a size of its own keeps that size.
    void SetViewFont(const QFont& font);
    void SetWordWrap(bool bWrap);
    void ZoomBy(int nSteps);
    void ResetZoom();
    // View > Font... and View > Highlight Rules...: the dialogs, and what
    // they leave taken over by the view and the settings.
    void OnViewFont();
    void OnViewHighlightRules();
    void SetHighlightRules(const HighlightRules& rules);

    // While one of these lives the document has its font at its own size,
    // so that what is saved or printed does not depend on the zoom (the
    // writer and the printer read the document's default font).
    class CUnzoomed {
    public:
        explicit CUnzoomed(CMainFrame* pFrame);
        ~CUnzoomed();
        CUnzoomed(const CUnzoomed&) = delete;
        CUnzoomed& operator=(const CUnzoomed&) = delete;

    private:
        CMainFrame* m_pFrame;
    };

signals:
    // The application's commands: it owns the document's life, the window
    // only asks.
    void FileNewRequested();
    void FileOpenRequested();
    void PrintSetupRequested();
    void RecentFileRequested(int nIndex);
    void AboutRequested();
    // The intake queue stopped being empty (said by the reader thread; the
    // queued connection makes OnIntake run on the window's thread).
    void IntakeWaiting();

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    bool CreateToolBar();
    bool CreateStatusBar();
    void CreateCommands();
    void BuildMenus();
    QMenu* BuildPopup(const tellarc::MenuEntry& entry, QWidget* pParent);
    void UpdateKeyIndicators();
    void OnChannelLost();
    static bool IsAttachLockWait(const tellarc::CChannelReceiver& receiver);
    void WaitForChannel();
    void ShowReaderMemory(bool bShort);
    std::unique_ptr<tellarc::CCaptureFile> MakeCapture() const;
    // Said once in the status bar; the window goes on showing text.
    void ReportCaptureStopped();
    QString CaptureStoppedText() const;
    void StartReading();
    void StopReading();
    // Asks for OnIntake from any thread; many asks make one call.
    void ScheduleIntake();
    // Hands the view one batch from the queue; false when it was empty.
    bool AppendBatch(qsizetype nMaxBytes = kMaxAppendBytes);
    void EndCatchUp();
    void DropHeldBeyondLimit();
    void UpdateHeldPane();
    void UpdateFollowPane(bool bFollowing, qint64 nLines);
    void OnUserInput();
    void StopBlinking();

    // The settings' font, wrap, zoom and rules onto the view and its document.
    void ApplyViewSettings();
    // The font at the current zoom, or unzoomed inside a CUnzoomed, onto the
    // document; nothing happens when it has it already (a new default font
    // lays out the whole text again).
    void ApplyViewFont();

    void OnEditFind(bool bReplace);
    void OnEditRepeat();
    void ShowFindResult(bool bFound, const QString& strWhat);
    // Runs a search in steps (CSearchProgress) while received text waits;
    // false when it stopped early: the user stopped it, or its expression
    // gave up, which is said.
    bool RunSearch(const QString& strWhat, const std::function<void(CTextFinder::Run*)>& search);

    CAppProfile& m_profile;
    CTellarcDoc* m_pDoc;
    QStatusBar* m_wndStatusBar = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    tellarc::CChannelReceiver m_receiver;
    tellarc::CIntakeQueue m_intake;
    // Before the reader, which writes to it, so that the reader goes first.
    std::unique_ptr<tellarc::CCaptureFile> m_pCapture;
    bool m_bCaptureStopReported = false;
    UrlOpener m_openUrl;
    std::unique_ptr<tellarc::CReceiverThread> m_pReader;
    std::atomic<bool> m_bIntakeScheduled{false};
    bool m_bPaused = false;
    QElapsedTimer m_sinceAppend;  // invalid until the first append
    QElapsedTimer m_burst;        // valid while a producer writes fast
    QElapsedTimer m_sinceGap;     // since the view last showed lines skipped
    class QTimer* m_pPaceTimer = nullptr;
    class QTimer* m_pBlinkTimer = nullptr;
    class QTimer* m_pReattachTimer = nullptr;
    class QTimer* m_pHeldTimer = nullptr;
    int m_nCursorFlashMs = 0;  // the desktop's blink period; 0 while stopped here

    CTellarcView* m_pView = nullptr;
    QStackedWidget* m_pStack = nullptr;
    CPrintPreview* m_pPreview = nullptr;
    bool m_bToolBarBeforePreview = true;
    std::map<int, QAction*> m_commands;
    QMenu* m_pFileMenu = nullptr;
    QLabel* m_pMessagePane = nullptr;
    QLabel* m_pDroppedPane = nullptr;
    QLabel* m_pFollowPane = nullptr;
    QLabel* m_pPausePane = nullptr;
    std::map<int, QLabel*> m_indicators;
    QPointer<CFindReplaceDialog> m_pFindDlg;
    struct LastFind {
        QString strWhat;
        CTextFinder::Options options{};
        bool bHighlightAll = false;  // kept when the dialog closes
    } m_lastFind;
    int m_nUnzoomed = 0;   // CUnzoomed objects alive, and an open print preview
    int m_nWheelZoom = 0;  // Ctrl+wheel turns not yet a whole zoom step
    bool m_bInIntake = false;
    bool m_bCatchingUp = false;  // the view's layout is suspended until the queue is drained
    bool m_bCanPaste = false;
    bool m_bDestroyed = false;
    bool m_bWaitingForChannel = false;  // never attached yet: the attach lock was kept
    bool m_bReaderMemoryShown = false;  // the status bar says the reader is short of memory
};
