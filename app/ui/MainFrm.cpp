#include "MainFrm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <limits>

#include "AppProfile.h"
#include "CaptureFile.h"
#include "Diag.h"
#include "FindReplaceDlg.h"
#include "MsgBox.h"
#include "PrintPreview.h"
#include "ReceiverThread.h"
#include "Resource.h"
#include "ShareMem.h"
#include "Strings.h"
#include "TellarcDoc.h"
#include "TellarcView.h"

using namespace tellarc;

// The pictures are compiled into a static library, whose resource
// registration the linker would drop unless something refers to it.
static void InitImageResources() {
    Q_INIT_RESOURCE(images);
}

CMainFrame::CMainFrame(CAppProfile& profile, CTellarcDoc* pDoc, const std::string& strChannel,
                       qsizetype nIntakeCapacity)
    : m_profile(profile), m_pDoc(pDoc), m_receiver(strChannel), m_intake(nIntakeCapacity) {
    setObjectName(QStringLiteral("MainFrame"));
    m_intake.SetLagBound(kShownLagBytes);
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
    m_pPaceTimer = new QTimer(this);
    m_pPaceTimer->setSingleShot(true);
    m_pPaceTimer->setTimerType(Qt::PreciseTimer);
    connect(m_pPaceTimer, &QTimer::timeout, this, &CMainFrame::OnIntake);
    // Emitted on the reader thread; the call runs on this one.
    connect(this, &CMainFrame::IntakeWaiting, this, &CMainFrame::OnIntake, Qt::QueuedConnection);
    m_pReattachTimer = new QTimer(this);
    m_pReattachTimer->setInterval(kReattachPeriodMs);
    connect(m_pReattachTimer, &QTimer::timeout, this, &CMainFrame::TryReattach);
    m_pHeldTimer = new QTimer(this);
    m_pHeldTimer->setInterval(kHeldPeriodMs);
    connect(m_pHeldTimer, &QTimer::timeout, this, &CMainFrame::UpdateHeldPane);
    m_pBlinkTimer = new QTimer(this);
    m_pBlinkTimer->setSingleShot(true);
    connect(m_pBlinkTimer, &QTimer::timeout, this, &CMainFrame::StopBlinking);
    m_pBlinkTimer->start(kBlinkTimeoutMs);
}

void CMainFrame::StopBlinking() {
    QStyleHints* pHints = QGuiApplication::styleHints();
    if (pHints->cursorFlashTime() <= 0) return;
    m_nCursorFlashMs = pHints->cursorFlashTime();
    pHints->setCursorFlashTime(0);  // the caret stays shown
}

void CMainFrame::OnUserInput() {
    if (m_nCursorFlashMs > 0) {
        QGuiApplication::styleHints()->setCursorFlashTime(m_nCursorFlashMs);
        m_nCursorFlashMs = 0;
    }
    m_pBlinkTimer->start(kBlinkTimeoutMs);
}

CMainFrame::~CMainFrame() {
    // The stream is released only by DestroyWindow; a frame that was never
    // closed still must not leave its header held.
    if (!m_bDestroyed) DestroyWindow();
}

int CMainFrame::OnCreate(ChannelUse use) {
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
    if (use == ChannelUse::Attach) {
        if (m_profile.IsCaptureEnabled()) m_pCapture = MakeCapture();
        // A busy channel is said at once and ends the program, before the
        // window is shown: another viewer has it. Any other refusal is said
        // where the user looks for the state of the channel, so that a window
        // that never receives says why.
        const CChannelReceiver::AttachResult attached =
            m_receiver.Attach(static_cast<int>(winId()));
        if (attached == CChannelReceiver::AttachResult::Busy) {
            // The turned-away stream holds nothing by now, so the message box
            // keeps no other attacher waiting.
            AfxMessageBox(QString::fromUtf8(CShareMemStream::s_pszBusyText));
            return kChannelBusy;
        }
        if (attached) {
            StartReading();
        } else if (IsAttachLockWait(m_receiver)) {
            WaitForChannel();
        } else if (m_receiver.GetStream() != nullptr) {
            QString strWhy = QString::fromStdString(CShareMemStream::DescribeFailure(
                m_receiver.GetChannelName(), m_receiver.GetStream()->GetFailure()));
            if (!strWhy.isEmpty()) strWhy[0] = strWhy[0].toUpper();
            m_pMessagePane->setText(strWhy);
        }
    }

    connect(m_pDoc, &CTellarcDoc::TitleChanged, this, &CMainFrame::UpdateTitle);
    connect(m_pDoc, &CTellarcDoc::ModifiedChanged, this, [this] { UpdateTitle(); });
    // The view passes on its current document's undo state, whichever it is.
    connect(m_pDoc, &CTellarcDoc::TextDocumentReplaced, this, &CMainFrame::UpdateCommandUI);
    // An opened text brings a default font of its own; the chosen one is put
    // back (after the view, which connected first, has taken the text).
    connect(m_pDoc, &CTellarcDoc::TextDocumentReplaced, this, &CMainFrame::ApplyViewFont);
    ApplyViewSettings();
    connect(m_pView, &QTextEdit::selectionChanged, this, &CMainFrame::UpdateCommandUI);
    connect(m_pView, &QTextEdit::textChanged, this, &CMainFrame::UpdateCommandUI);
    connect(m_pView, &QTextEdit::undoAvailable, this, &CMainFrame::UpdateCommandUI);
    // Asking whether the clipboard can be pasted may be a round trip to
    // another program: ask when it changes, not on every append.
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        m_bCanPaste = m_pView->canPaste();
        UpdateCommandUI();
    });
    m_bCanPaste = m_pView->canPaste();
    connect(m_pView, &CTellarcView::FollowingChanged, this, &CMainFrame::UpdateFollowPane);
    // Text held during a load goes in once the new text is shown.
    connect(m_pDoc, &CTellarcDoc::LoadEnded, this, &CMainFrame::ScheduleIntake,
            Qt::QueuedConnection);
    connect(m_pView, &CTellarcView::TextDropped, this, [this](qint64 nTotal) {
        m_pDroppedPane->setText(tr("%1 characters removed").arg(nTotal));
        m_pDroppedPane->setVisible(true);
    });
    qApp->installEventFilter(this);
    UpdateTitle();
    UpdateCommandUI();
    return 0;
}

void CMainFrame::StartReading() {
    m_pReader =
        std::make_unique<CReceiverThread>(m_receiver, m_intake, [this] { ScheduleIntake(); });
    m_pReader->SetCapture(m_pCapture.get());
    m_pReader->Start();
}

std::unique_ptr<CCaptureFile> CMainFrame::MakeCapture() const {
    CCaptureFile::Settings settings;
    settings.strFolder = GetCaptureFolder();
    settings.nFileLimit = m_profile.GetCaptureFileLimit();
    settings.nTotalLimit = m_profile.GetCaptureTotalLimit();
    return std::make_unique<CCaptureFile>(settings);
}

QString CMainFrame::GetCaptureFolder() const {
    return CCaptureFile::FolderFor(CAppProfile::StateFolder(), m_receiver.GetChannelName());
}

bool CMainFrame::IsCapturing() const {
    return m_pCapture && !m_pCapture->HasFailed();
}

// The reader owns the capture while it runs, so it is stopped for the swap;
// what reaches the ring meanwhile waits there for the new reader.
void CMainFrame::SetCapturing(bool bOn) {
    m_profile.SetCaptureEnabled(bOn);
    // News of the old run's failure goes with it.
    if (m_bCaptureStopReported && m_pMessagePane->text() == CaptureStoppedText())
        m_pMessagePane->setText(LoadString(AFX_IDS_IDLEMESSAGE));
    m_bCaptureStopReported = false;
    const bool bReading = m_pReader != nullptr;
    StopReading();
    m_pCapture.reset();  // what the old run held is written and its file closed
    if (bOn) {
        m_pCapture = MakeCapture();
        // The new run's line 0 is the next line the reader takes; what the
        // queue holds went to the old run.
        if (CTellarcView* pView = GetOutputView())
            pView->ResetReceivedLines(-static_cast<qint64>(m_intake.GetHeldLines()));
    }
    if (bReading) StartReading();
    UpdateCommandUI();
}

QString CMainFrame::CaptureStoppedText() const {
    return LoadString(AFX_IDS_CAPTURE_STOPPED).arg(m_pCapture ? m_pCapture->GetError() : QString());
}

void CMainFrame::ReportCaptureStopped() {
    m_bCaptureStopReported = true;
    m_pMessagePane->setText(CaptureStoppedText());
    UpdateCommandUI();
}

void CMainFrame::OnOpenCaptureFolder() {
    const QString strFolder = GetCaptureFolder();
    QString strError;
    if (!CCaptureFile::MakeFolder(strFolder, &strError)) {
        AfxMessageBox(LoadString(AFX_IDS_CAPTURE_FOLDER).arg(strFolder, strError));
        return;
    }
    const QUrl url = QUrl::fromLocalFile(strFolder);
    const bool bShown = m_openUrl ? m_openUrl(url) : QDesktopServices::openUrl(url);
    if (!bShown)
        AfxMessageBox(LoadString(AFX_IDS_CAPTURE_FOLDER)
                          .arg(strFolder, tr("no program to show folders was found")));
}

void CMainFrame::StopReading() {
    if (m_pReader) m_pReader->Stop();
    m_pReader.reset();
}

void CMainFrame::ScheduleIntake() {
    if (m_bIntakeScheduled.exchange(true)) return;
    emit IntakeWaiting();
}

void CMainFrame::OnIntake() {
    m_bIntakeScheduled = false;
    // A modal box opened from here runs its own event loop; a nested call
    // must not append meanwhile.
    if (m_bInIntake || m_bDestroyed) return;
    ShowReaderMemory(m_pReader && m_pReader->IsOutOfMemory());
    if (m_pCapture && m_pCapture->HasFailed() && !m_bCaptureStopReported) ReportCaptureStopped();
    if (m_pReader && m_pReader->HasLostChannel()) OnChannelLost();
    if (m_bPaused || m_pDoc->IsLoading() || m_intake.IsEmpty()) {
        EndCatchUp();
        return;
    }
    if (m_bCatchingUp) {
        // Without a layout a batch takes a few milliseconds: larger ones,
        // each in a turn of the event loop of its own.
        m_bInIntake = true;
        AppendBatch(kCatchUpBytes);
        m_bInIntake = false;
        UpdateHeldPane();
        if (m_intake.GetHeldBytes() < kMaxAppendBytes) EndCatchUp();
        if (!m_intake.IsEmpty()) ScheduleIntake();
        return;
    }
    // Appending now would lay the whole text out at once.
    if (m_pView->IsLayingOut()) {
        if (!m_pPaceTimer->isActive()) m_pPaceTimer->start(kLayoutWaitMs);
        return;
    }
    if (m_pReader && m_pReader->ReadWithin(std::chrono::microseconds(kBurstReadUs))) {
        if (!m_burst.isValid()) m_burst.start();
        if (m_burst.elapsed() < kBurstHoldMs) {
            if (!m_pPaceTimer->isActive()) m_pPaceTimer->start(kBurstRetryMs);
            return;
        }
        // Behind a capture the queue skips what the view does not take: all
        // through a long burst the view shows one batch per hold, and leaves
        // the cores to the producer and the reader.
        if (IsCapturing()) m_burst.start();
    } else {
        m_burst.invalidate();
    }
    // Lines were skipped: a producer floods faster than the view places, even
    // where its reads come unevenly (a busy machine). Taking more now would
    // only take the cores the reader needs; the view comes back for the
    // newest lines a hold later.
    if (m_sinceGap.isValid() && m_sinceGap.elapsed() < kBurstHoldMs) {
        if (!m_pPaceTimer->isActive())
            m_pPaceTimer->start(kBurstHoldMs - static_cast<int>(m_sinceGap.elapsed()));
        return;
    }
    if (m_intake.GetHeldBytes() < kMaxAppendBytes && m_sinceAppend.isValid() &&
        m_sinceAppend.elapsed() < kAppendGapMs) {
        if (!m_pPaceTimer->isActive())
            m_pPaceTimer->start(kAppendGapMs - static_cast<int>(m_sinceAppend.elapsed()));
        return;
    }
    m_sinceAppend.start();
    m_bInIntake = true;
    AppendBatch();
    m_bInIntake = false;
    // More waiting: the next batch comes after the events queued meanwhile.
    if (!m_intake.IsEmpty()) ScheduleIntake();
}

void CMainFrame::EndCatchUp() {
    if (!m_bCatchingUp) return;
    m_bCatchingUp = false;
    m_pView->ResumeLayout();
}

bool CMainFrame::AppendBatch(qsizetype nMaxBytes) {
    const CIntakeQueue::Taken taken = m_intake.TakeWithGap(nMaxBytes, true);
    // Lines the queue skipped (the capture has them) go before what follows.
    if (taken.bGap) {
        m_pView->AppendGap(taken.nLinesSkipped);
        m_sinceGap.start();
    }
    const QByteArray& bytes = taken.bytes;
    if (!bytes.isEmpty())
        m_pView->AppendText(bytes.constData(), static_cast<int>(bytes.size()), kReceivedColor);
    // One producer's unfinished sequence or line ends where the next begins.
    if (taken.bBoundary) m_pView->ResetReceivedLineState();
    return !bytes.isEmpty() || taken.bBoundary || taken.bGap;
}

// Held text the view could not keep anyway (the text limit would remove it
// as soon as the text after it came in) is not put in at all: appending it
// only to remove it again costs seconds. What goes starts at a line, and is
// counted as removed; the capture has it all, so with a capture (or after
// the queue skipped lines anyway) one gap in the text says where it went and
// how many lines it was, and the line numbers stay the capture's.
void CMainFrame::DropHeldBeyondLimit() {
    const qsizetype nHeld = m_intake.GetHeldBytes();
    // A byte makes at most one character, and the view makes room in steps
    // of a share of its limit: the last bytes as many as a step are as much
    // as the view would surely keep of them.
    const qsizetype nKeep = m_pView->GetTextLimit() / tellarc::kTrimDivisor;
    if (nHeld <= nKeep + kCatchUpBytes) return;
    qint64 nChars = 0;
    qint64 nLines = 0;
    bool bGap = false;
    // UTF-8 continuation bytes start no character; in a single-byte
    // character set every byte is one. The reader may skip meanwhile: those
    // lines went before the bytes taken after them, all of which go too.
    auto count = [&](const CIntakeQueue::Taken& taken) {
        bGap = bGap || taken.bGap;
        nLines += taken.nLinesSkipped;
        for (const char ch : taken.bytes) {
            if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++nChars;
            if (ch == '\n') ++nLines;
        }
    };
    count(m_intake.TakeWithGap(nHeld - nKeep, false));
    QByteArray rest;
    for (;;) {
        const CIntakeQueue::Taken taken = m_intake.TakeWithGap(kMaxAppendBytes, false);
        const QByteArray& piece = taken.bytes;
        if (piece.isEmpty()) {
            count(taken);
            break;
        }
        const qsizetype nBreak = piece.indexOf('\n');
        if (nBreak < 0) {
            count(taken);
            continue;
        }
        count({piece.left(nBreak + 1), taken.nLinesSkipped, taken.bGap, false});
        rest = piece.mid(nBreak + 1);
        break;
    }
    m_pView->ResetReceivedLineState();
    m_pView->CountDropped(nChars);
    if (bGap || IsCapturing()) m_pView->AppendGap(nLines);
    if (!rest.isEmpty())
        m_pView->AppendText(rest.constData(), static_cast<int>(rest.size()), kReceivedColor);
}

// Everything at once, so it is laid out once afterwards, in steps.
void CMainFrame::FlushIntake() {
    if (m_pDoc->IsLoading()) return;
    if (!m_intake.IsEmpty()) {
        m_pView->SuspendLayout();
        DropHeldBeyondLimit();
        while (AppendBatch(kCatchUpBytes)) {
        }
        m_pView->ResumeLayout();
    }
    UpdateHeldPane();
}

void CMainFrame::EndIntake() {
    StopReading();
    // The window is going: nothing needs laying out again.
    m_pView->SuspendLayout();
    FlushIntake();
    // What is kept next is written as a save would write it: unzoomed.
    ++m_nUnzoomed;
    ApplyViewFont();
}

void CMainFrame::SetPaused(bool bPaused) {
    if (bPaused == m_bPaused) return;
    m_bPaused = bPaused;
    // A paused view holds all the queue can; past that, with a capture, the
    // oldest held lines are skipped, and the gap shows on Resume.
    m_intake.SetLagBound(bPaused ? std::numeric_limits<qsizetype>::max() : kShownLagBytes);
    if (!bPaused && !m_bCatchingUp && m_intake.GetHeldBytes() > kCatchUpFrom &&
        !m_pDoc->IsLoading()) {
        m_bCatchingUp = true;
        m_pView->SuspendLayout();
        DropHeldBeyondLimit();
    }
    if (bPaused)
        m_pHeldTimer->start();
    else
        m_pHeldTimer->stop();
    UpdateHeldPane();
    UpdateCommandUI();
    if (!bPaused) ScheduleIntake();
}

// The document is the user's and stays; only the channel is given up, and
// taken again once it can be had. What was read before the loss is shown.
void CMainFrame::OnChannelLost() {
    StopReading();
    m_receiver.Detach();
    m_pMessagePane->setText(
        LoadString(AFX_IDS_CHANNEL_LOST).arg(QString::fromStdString(m_receiver.GetChannelName())));
    m_pReattachTimer->start();
}

// A reader short of memory leaves the text in the channel and tries again;
// nothing is lost, so nothing asks for an answer: the status bar says so
// until a read works again.
void CMainFrame::ShowReaderMemory(bool bShort) {
    if (bShort == m_bReaderMemoryShown) return;
    m_bReaderMemoryShown = bShort;
    const QString strShort =
        LoadString(AFX_IDS_READ_NO_MEMORY).arg(QString::fromStdString(m_receiver.GetChannelName()));
    if (bShort)
        m_pMessagePane->setText(strShort);
    else if (m_pMessagePane->text() == strShort)
        m_pMessagePane->setText(LoadString(AFX_IDS_IDLEMESSAGE));
}

// The attach lock kept past its deadline, or a signal that ended the wait
// (the event loop then ends the program).
bool CMainFrame::IsAttachLockWait(const CChannelReceiver& receiver) {
    const CShareMemStream* pStream = receiver.GetStream();
    return pStream != nullptr && (pStream->GetFailure() == CShareMemStream::Failure::LockHeld ||
                                  pStream->GetFailure() == CShareMemStream::Failure::Interrupted);
}

// A process that keeps the attach lock (one stopped while it attaches) must
// not keep the window from showing: it shows, says why nothing arrives, and
// the reattach timer tries again without waiting on the lock.
void CMainFrame::WaitForChannel() {
    m_receiver.Detach();
    m_bWaitingForChannel = true;
    m_pMessagePane->setText(LoadString(AFX_IDS_CHANNEL_WAITING)
                                .arg(QString::fromStdString(m_receiver.GetChannelName())));
    m_pReattachTimer->start();
}

// Busy or not there yet both mean "later": nothing is shown until it works.
// The attempt does not wait for the attach lock: the window stays responsive.
void CMainFrame::TryReattach() {
    if (m_receiver.IsAttached()) return;
    if (m_receiver.AttachQuietly(static_cast<int>(winId()), channel::kDefaultRingSize, 0) !=
        CChannelReceiver::AttachResult::Attached)
        return;
    m_pReattachTimer->stop();
    // Text that arrives on the new section starts a new line of bytes.
    m_pView->ResetReceivedLineState();
    m_pMessagePane->setText(m_bWaitingForChannel
                                ? LoadString(AFX_IDS_IDLEMESSAGE)
                                : LoadString(AFX_IDS_CHANNEL_REGAINED)
                                      .arg(QString::fromStdString(m_receiver.GetChannelName())));
    m_bWaitingForChannel = false;
    StartReading();
}

BOOL CMainFrame::DestroyWindow() {
    m_pBlinkTimer->stop();
    if (m_nCursorFlashMs > 0) QGuiApplication::styleHints()->setCursorFlashTime(m_nCursorFlashMs);
    m_nCursorFlashMs = 0;
    m_pReattachTimer->stop();
    m_pHeldTimer->stop();
    StopReading();
    m_pCapture.reset();  // everything read is written, and the file closed
    m_receiver.Detach();
    m_bDestroyed = true;
    if (m_pFindDlg) m_pFindDlg->close();
    hide();
    return TRUE;
}

// The preview lives inside the window; received text still goes to the
// document meanwhile (see OnCreate).
void CMainFrame::OnFilePrintPreview() {
    if (m_pPreview != nullptr) return;
    if (!m_pView->OnPreparePrinting(m_pView->GetPrinter(), false)) return;
    // The pages show the text at its own size for as long as they are shown.
    ++m_nUnzoomed;
    ApplyViewFont();
    m_pPreview = new CPrintPreview(m_pView, m_profile.GetPreviewPages(), m_pStack);
    connect(m_pPreview, &CPrintPreview::Closed, this, &CMainFrame::ClosePrintPreview,
            Qt::QueuedConnection);
    connect(m_pPreview, &CPrintPreview::PagesChanged, this,
            [this](int nPages) { m_profile.SetPreviewPages(nPages); });
    connect(
        m_pPreview, &CPrintPreview::PrintRequested, this,
        [this] {
            ClosePrintPreview();
            m_pView->OnFilePrint();
        },
        Qt::QueuedConnection);
    m_bToolBarBeforePreview = !m_wndToolBar->isHidden();
    m_wndToolBar->hide();
    menuBar()->setEnabled(false);
    m_pStack->addWidget(m_pPreview);
    m_pStack->setCurrentWidget(m_pPreview);
    m_pPreview->setFocus();
}

void CMainFrame::ClosePrintPreview() {
    if (m_pPreview == nullptr) return;
    m_pStack->setCurrentWidget(m_pView);
    m_pStack->removeWidget(m_pPreview);
    m_pPreview->deleteLater();
    m_pPreview = nullptr;
    --m_nUnzoomed;
    ApplyViewFont();
    menuBar()->setEnabled(true);
    m_wndToolBar->setVisible(m_bToolBarBeforePreview);
    m_pView->setFocus();
    UpdateCommandUI();
}

void CMainFrame::closeEvent(QCloseEvent* pEvent) {
    FlushIntake();
    bool bSaved = false;
    {
        CUnzoomed unzoomed(this);
        bSaved = SaveModified();
    }
    if (!bSaved) {
        pEvent->ignore();
        return;
    }
    DestroyWindow();
    pEvent->accept();
}

// ---- document lifecycle ---------------------------------------------------

void CMainFrame::UpdateTitle() {
    setWindowTitle(
        QStringLiteral("%1 - %2").arg(m_pDoc->GetTitle(), LoadString(AFX_IDS_APP_TITLE)));
    setWindowModified(false);
}
