/*
 * Shows a log in a read-only window, with a view of its lines above a filter pane, and lets the
 * user jump, mark lines and send a selection to a document. Opening a source hands one log and one
 * set of marks to both panes, and the log's signals come back as queued calls that refresh them
 * and the status bar. Line numbers can be acted on only once the view is indexed, so a jump asked
 * for earlier is kept and replayed when indexing ends. A log is detached from both panes before it
 * is stopped and destroyed. Line numbers count from 0 inside and from 1 on screen. A separate
 * static check decides whether a file on disk belongs here, by its size or by one very long line.
 */
#include "HistoryWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <cstring>
#include <optional>

#include "HistoryFilter.h"
#include "HistoryLog.h"
#include "HistoryView.h"
#include "LogSource.h"
#include "Resource.h"
#include "Strings.h"
#include "TellarcView.h"

using tellarc::history::CHistoryLog;
using tellarc::history::CLogSource;

CHistoryWindow::CHistoryWindow(QWidget* pParent) : QMainWindow(pParent, Qt::Window) {
    setObjectName(QStringLiteral("HistoryWindow"));
    m_pView = new CHistoryView(this);
    m_pView->setObjectName(QStringLiteral("HistoryView"));
    m_pFilter = new CHistoryFilter(this);
    m_pFilter->setObjectName(QStringLiteral("HistoryFilter"));
    m_pSplitter = new QSplitter(Qt::Vertical, this);
    m_pSplitter->addWidget(m_pView);
    m_pSplitter->addWidget(m_pFilter);
    m_pSplitter->setStretchFactor(0, 3);
    m_pSplitter->setStretchFactor(1, 1);
    setCentralWidget(m_pSplitter);

    auto* pTools = addToolBar(tr("History"));
    // QMainWindow::saveState tells toolbars apart by object name, so this one must stay unique and
    // stable.
    pTools->setObjectName(QStringLiteral("HistoryToolBar"));
    pTools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    pTools->setMovable(false);
    // Builds one command. The action is added to the window as well as to the toolbar, so its
    // shortcuts do not depend on the toolbar being visible. A command may have several shortcuts:
    // sending takes both Return and the keypad's Enter, which Qt treats as different keys.
    const auto add = [this, pTools](const QString& strText, const QString& strTip,
                                    QList<QKeySequence> keys, auto handler) {
        auto* pAction = new QAction(strText, this);
        pAction->setShortcuts(keys);
        pAction->setShortcutContext(Qt::WindowShortcut);
        pAction->setStatusTip(strTip);
        pAction->setToolTip(strTip);
        connect(pAction, &QAction::triggered, this, handler);
        addAction(pAction);
        pTools->addAction(pAction);
        return pAction;
    };
    add(tr("Send to Document"), tr("Put the selected lines into the document at the caret"),
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return),
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Enter)},
        [this] { OnSendToDocument(); });
    add(tr("Go to Line..."), tr("Show a line by its number"), {QKeySequence(Qt::CTRL | Qt::Key_G)},
        [this] { OnGoToLine(); });
    pTools->addSeparator();
    add(tr("Mark"), tr("Mark the current line, or take its mark away"),
        {QKeySequence(Qt::CTRL | Qt::Key_M)}, [this] { OnToggleMark(); });
    add(tr("Next Mark"), tr("Show the next marked line"), {QKeySequence(Qt::Key_F2)},
        [this] { OnNextMark(true); });
    add(tr("Previous Mark"), tr("Show the previous marked line"),
        {QKeySequence(Qt::SHIFT | Qt::Key_F2)}, [this] { OnNextMark(false); });
    pTools->addSeparator();
    add(tr("Filter"), tr("Show only the lines that contain a text"),
        {QKeySequence(Qt::CTRL | Qt::Key_F)}, [this] { m_pFilter->FocusFindBar(); });
    add(tr("Close"), tr("Close the History"), {QKeySequence(Qt::CTRL | Qt::Key_W)},
        [this] { close(); });

    m_pMessagePane = new QLabel(this);
    m_pMessagePane->setObjectName(QStringLiteral("HistoryMessage"));
    // Read errors and notices are shown here as they come, so plain text keeps Qt from taking
    // angle brackets in them for rich text.
    m_pMessagePane->setTextFormat(Qt::PlainText);
    m_pLinesPane = new QLabel(this);
    m_pSizePane = new QLabel(this);
    m_pProgressPane = new QLabel(this);
    m_pReadOnlyPane = new QLabel(tr("Read-only"), this);
    // The message pane is an ordinary widget, which a status tip hides while it shows. The
    // permanent panes at the right stay visible.
    statusBar()->addWidget(m_pMessagePane, 1);
    for (QLabel* pPane : {m_pProgressPane, m_pLinesPane, m_pSizePane, m_pReadOnlyPane})
        statusBar()->addPermanentWidget(pPane);

    connect(m_pFilter, &CHistoryFilter::LineChosen, this,
            [this](qint64 nLine) { ShowLine(nLine); });
    connect(m_pView, &CHistoryView::CurrentLineChanged, this, [this] { UpdateStatus(); });
    resize(900, 640);
    // Needs the panes created above. With no log yet, it leaves the line, size and progress panes
    // empty.
    UpdateStatus();
}

// The child widgets CloseLog touches are still alive here, because Qt deletes them only after this
// body has run.
CHistoryWindow::~CHistoryWindow() {
    CloseLog();
}

// Takes ownership of the source and replaces any log already open. CloseLog must come first, as it
// also clears the title, marks and pending jump. The view and the filter get plain pointers to the
// log and to m_marks, both of which stay owned by this window.
void CHistoryWindow::Open(std::unique_ptr<CLogSource> pSource, const QString& strTitle) {
    CloseLog();
    m_strTitle = strTitle;
    setWindowTitle(tr("%1 - History - Tellarc").arg(strTitle));
    m_pLog = std::make_unique<CHistoryLog>(std::move(pSource));
    CHistoryLog* pLog = m_pLog.get();
    // The log speaks from its worker thread.
    connect(pLog, &CHistoryLog::TailReady, this, &CHistoryWindow::OnTailReady,
            Qt::QueuedConnection);
    connect(pLog, &CHistoryLog::Progress, this, &CHistoryWindow::OnProgress, Qt::QueuedConnection);
    connect(pLog, &CHistoryLog::Indexed, this, &CHistoryWindow::OnIndexed, Qt::QueuedConnection);
    connect(pLog, &CHistoryLog::LinesAdded, this, &CHistoryWindow::OnLinesAdded,
            Qt::QueuedConnection);
    connect(pLog, &CHistoryLog::Restarted, this, &CHistoryWindow::OnRestarted,
            Qt::QueuedConnection);
    connect(pLog, &CHistoryLog::ReadFailed, this, &CHistoryWindow::OnReadFailed,
            Qt::QueuedConnection);
    // Zero means indexing is under way. CloseLog left -1 here, and with that value OnProgress
    // would ignore every report.
    m_nProgress = 0;
    m_pView->SetLog(pLog, &m_marks);
    m_pFilter->SetLog(pLog, &m_marks);
    // Started last, when the signals are connected and both panes know the log, so that no early
    // news is missed.
    m_pLog->Start();
    UpdateStatus();
}

// Returns the window to its empty state. It may run repeatedly, as when a closed window is later
// destroyed: the second call finds no log and merely clears again.
void CHistoryWindow::CloseLog() {
    // The search reads the log, so it ends first.
    m_pFilter->SetLog(nullptr, nullptr);
    m_pView->SetLog(nullptr, nullptr);
    // Disconnecting before Stop keeps signals raised during the shutdown from being posted to this
    // window. The log is freed only after both panes have dropped their pointers to it.
    if (m_pLog) {
        m_pLog->disconnect(this);
        m_pLog->Stop();
        m_pLog.reset();
    }
    m_marks.Clear();
    m_strTitle.clear();
    m_nPendingLine = -1;
    m_strPendingFile.clear();
    m_nProgress = -1;
    m_pMessagePane->clear();
    UpdateStatus();
}

// Closing may only hide the window, so the log is let go here and not left to the destructor. Open
// can then be called again on the same window.
void CHistoryWindow::closeEvent(QCloseEvent* pEvent) {
    CloseLog();
    QMainWindow::closeEvent(pEvent);
}

void CHistoryWindow::SetNotice(const QString& strNotice) {
    m_pMessagePane->setText(strNotice);
}

void CHistoryWindow::SendTo(CTellarcView* pView, quint32 cr) {
    m_pView->SetTextColor(QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr)));
    // The connection can outlive the document view. The QPointer turns null when that view is
    // destroyed, and a later send then does nothing.
    QPointer<CTellarcView> pTarget(pView);
    connect(this, &CHistoryWindow::SendToDocument, this,
            [this, pTarget, cr](const QByteArray& bytes) {
                if (pTarget.isNull()) return;
                // The count in the message is the number of newline bytes sent, so a last line
                // without one is not counted.
                if (pTarget->InsertReceived(bytes, cr))
                    m_pMessagePane->setText(tr("%n lines sent to the document", nullptr,
                                               static_cast<int>(bytes.count('\n'))));
                else
                    m_pMessagePane->setText(tellarc::LoadString(tellarc::AFX_IDS_SEND_REFUSED));
            });
}

// Joins the panes that hold text, in a fixed order with the message first. With no log and no
// message the result is just the read-only label.
QString CHistoryWindow::GetStatusText() const {
    QStringList parts;
    for (QLabel* pPane :
         {m_pMessagePane, m_pProgressPane, m_pLinesPane, m_pSizePane, m_pReadOnlyPane})
        if (!pPane->text().isEmpty()) parts << pPane->text();
    return parts.join(QStringLiteral(" | "));
}

// Takes a line number from 0. Before the view is indexed the request is only remembered, a newer
// one replacing it, and OnIndexed carries it out.
void CHistoryWindow::ShowLine(qint64 n) {
    if (!m_pLog) return;
    if (!m_pView->IsIndexed()) {
        m_nPendingLine = n;
        return;
    }
    m_pView->ShowLine(n);
    m_pView->setFocus(Qt::OtherFocusReason);
}

// Shows line n, from 0, of one file among those that make up the log. The file's place is not
// known until the index is complete, so an early request keeps the path along with the number.
void CHistoryWindow::ShowLineOfFile(const QString& strPath, qint64 n) {
    if (!m_pLog) return;
    if (!m_pView->IsIndexed()) {
        m_nPendingLine = n;
        m_strPendingFile = strPath;
        return;
    }
    const QString strWanted = QFileInfo(strPath).absoluteFilePath();
    for (const auto& part : m_pLog->GetSource().GetParts()) {
        if (QFileInfo(part.strPath).absoluteFilePath() != strWanted) continue;
        // A capture file ends at a line end, so a file starts a line.
        const tellarc::history::CLineIndex& index = m_pLog->GetIndex();
        const qint64 nLine = index.FindLine(part.nStart) + n;
        ShowLine(std::min(nLine, std::max<qint64>(0, index.GetLineCount() - 1)));
        return;
    }
    m_pMessagePane->setText(tellarc::LoadString(tellarc::AFX_IDS_HISTORY_LINE_GONE));
}

// Going to the end cancels a remembered jump, which would otherwise pull the view away once
// indexing finishes.
void CHistoryWindow::ShowEnd() {
    m_nPendingLine = -1;
    m_strPendingFile.clear();
    m_pView->ShowEnd();
}

// ---- the log's news -------------------------------------------------------------

void CHistoryWindow::OnTailReady() {
    m_pView->OnTailReady();
    UpdateStatus();
}

void CHistoryWindow::OnProgress(qint64 nDone, qint64 nTotal) {
    // A report that was queued before indexing ended or the log closed can still arrive. The -1
    // set by either makes it a no-op, so the percentage does not reappear.
    if (m_nProgress < 0) return;
    // Whole percent, rounded down: 50 of 200 bytes gives 25. The floor of 1 avoids dividing by
    // zero when the total is 0.
    m_nProgress = static_cast<int>(nDone * 100 / std::max<qint64>(1, nTotal));
    UpdateStatus();
}

// The view must learn of the index before the jump is replayed, since ShowLine and ShowLineOfFile
// ask it and would only store the request again.
void CHistoryWindow::OnIndexed() {
    m_nProgress = -1;
    m_pView->OnIndexed();
    if (m_nPendingLine >= 0) {
        // Copied and cleared first, so the replay starts with nothing pending. An empty path means
        // the number counts through the whole log, otherwise from the start of that file.
        const qint64 nLine = m_nPendingLine;
        const QString strFile = m_strPendingFile;
        m_nPendingLine = -1;
        m_strPendingFile.clear();
        if (strFile.isEmpty())
            ShowLine(nLine);
        else
            ShowLineOfFile(strFile, nLine);
    }
    UpdateStatus();
}

void CHistoryWindow::OnLinesAdded(qint64 nLineCount) {
    m_pView->OnLinesAdded(nLineCount);
    m_pFilter->OnLinesAdded(nLineCount);
    UpdateStatus();
}

// The marks are emptied before the two panes are told, because both hold a pointer to them and
// should not meet old numbers while they reset.
void CHistoryWindow::OnRestarted() {
    // Every line number the marks held is void now.
    m_marks.Clear();
    m_pView->OnRestarted();
    m_pFilter->OnRestarted();
    m_pMessagePane->setText(tr("The log was cut short or replaced: read again from its start"));
    UpdateStatus();
}

void CHistoryWindow::OnReadFailed(const QString& strError) {
    m_pMessagePane->setText(strError);
    m_pView->SetPlaceholder(strError);
    UpdateStatus();
}

void CHistoryWindow::UpdateStatus() {
    const QLocale locale;
    if (!m_pLog) {
        m_pLinesPane->clear();
        m_pSizePane->clear();
        m_pProgressPane->clear();
        return;
    }
    const qint64 nLines = m_pLog->GetIndex().GetLineCount();
    // A position is shown only when indexed. Until then the count is still growing and the pane
    // says so.
    if (m_pView->IsIndexed())
        m_pLinesPane->setText(
            tr("Line %1 of %2")
                .arg(locale.toString(m_pView->GetCurrentLine() + 1), locale.toString(nLines)));
    else
        m_pLinesPane->setText(tr("%1 lines so far").arg(locale.toString(nLines)));
    m_pSizePane->setText(locale.formattedDataSize(m_pLog->GetSource().GetSize()));
    m_pProgressPane->setText(m_nProgress >= 0 ? tr("Indexing... %1%").arg(m_nProgress) : QString());
}

// ---- commands -------------------------------------------------------------------

void CHistoryWindow::OnSendToDocument() {
    if (!m_pLog || m_pView->GetLineCount() == 0) return;
    emit SendToDocument(m_pView->SelectedBytes());
}

void CHistoryWindow::OnGoToLine() {
    if (!m_pLog || !m_pView->IsIndexed() || m_pView->GetLineCount() == 0) return;
    // The dialog runs its own event loop, so the log can grow meanwhile. The upper limit stays the
    // count taken here, and ShowLine checks the log and the index again afterwards.
    CGoToLineDlg dialog(m_pView->GetCurrentLine(), m_pView->GetLineCount(), this);
    if (dialog.exec() != QDialog::Accepted || dialog.GetLine() < 0) return;
    ShowLine(dialog.GetLine());
}

void CHistoryWindow::OnToggleMark() {
    // Before the index is built a line has no number to mark.
    if (!m_pLog || !m_pView->IsIndexed() || m_pView->GetLineCount() == 0) return;
    m_marks.Toggle(m_pView->GetCurrentLine());
    // The view reads the marks through its pointer and is repainted by hand. The filter is told
    // separately.
    m_pView->viewport()->update();
    m_pFilter->OnMarksChanged();
}

void CHistoryWindow::OnNextMark(bool bForward) {
    if (!m_pLog || !m_pView->IsIndexed()) return;
    const qint64 nCurrent = m_pView->GetCurrentLine();
    // An empty result means there is no mark to go to in that direction, and the view stays where
    // it is.
    const std::optional<qint64> mark =
        bForward ? m_marks.Next(nCurrent) : m_marks.Previous(nCurrent);
    if (mark) ShowLine(*mark);
}

// ---- what opens here --------------------------------------------------------------

bool CHistoryWindow::OpensInHistory(const QString& strPath, qint64 nThreshold) {
    const QFileInfo info(strPath);
    if (!info.isFile()) return false;
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    constexpr qint64 kChunk = qint64(4) << 20;
    QByteArray chunk(kChunk, Qt::Uninitialized);
    qint64 nRead = file.read(chunk.data(), kChunk);
    if (nRead < 0) return false;
    // Rich text is turned away before the size test, so even a huge RTF file does not open here. A
    // file shorter than five bytes is compared by what it has.
    if (QByteArrayView(chunk.constData(), std::min<qint64>(nRead, 5)) == "{\\rtf") return false;
    if (info.size() > nThreshold) return true;
    // A smaller file goes here when one of its lines is too long to lay out.
    qint64 nLine = 0;  // bytes of the current line so far
    // Scans for line breaks one chunk at a time and stops at the first line that reaches
    // kLongLineBytes. An empty file skips the loop, and a later read error ends it; both give
    // false.
    while (nRead > 0) {
        const char* p = chunk.constData();
        const char* pEnd = p + nRead;
        while (p < pEnd) {
            const char* pBreak = static_cast<const char*>(std::memchr(p, '\n', pEnd - p));
            const qint64 nPart = (pBreak ? pBreak : pEnd) - p;
            // The length carries over between chunks: a line with 300 bytes at the end of one and
            // 200 at the start of the next counts as 500. Only a line break resets it, and the
            // break itself is not counted.
            nLine += nPart;
            if (nLine >= kLongLineBytes) return true;
            if (!pBreak) break;
            nLine = 0;
            p = pBreak + 1;
        }
        nRead = file.read(chunk.data(), kChunk);
    }
    return false;
}

// ---- Go to line -------------------------------------------------------------------

CGoToLineDlg::CGoToLineDlg(qint64 nCurrent, qint64 nLineCount, QWidget* pParent)
    : QDialog(pParent), m_nLineCount(nLineCount) {
    setWindowTitle(tr("Go to Line"));
    setObjectName(QStringLiteral("GoToLineDialog"));
    // Written without digit grouping, because GetLine parses plain digits, while the label shows
    // the limit in the user's locale.
    m_pEdit = new QLineEdit(QString::number(nCurrent + 1), this);
    m_pEdit->selectAll();
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* pLayout = new QFormLayout(this);
    pLayout->addRow(tr("&Line number (1 - %1):").arg(QLocale().toString(nLineCount)), m_pEdit);
    pLayout->addRow(pButtons);
    const auto validate = [this, pButtons] {
        pButtons->button(QDialogButtonBox::Ok)->setEnabled(GetLine() >= 0);
    };
    connect(m_pEdit, &QLineEdit::textChanged, this, validate);
    // Run once by hand, as textChanged has not fired for the initial text. OK is thus enabled only
    // while GetLine accepts the entry.
    validate();
}

// Turns the typed number into one counted from 0, or -1 if it is no number or out of range. With
// 100 lines, "12" gives 11, while "0", "101" and an empty field give -1.
qint64 CGoToLineDlg::GetLine() const {
    bool bOk = false;
    const qint64 nLine = m_pEdit->text().trimmed().toLongLong(&bOk);
    if (!bOk || nLine < 1 || nLine > m_nLineCount) return -1;
    return nLine - 1;
}
