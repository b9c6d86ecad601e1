/*
 * Shows a log of any length by reading and painting just the lines on screen. Until the index is
 * built the lines come from m_tail, a copy of the log's end, and afterwards from the log by
 * number; GetLineCount, LineBytes and LineLength hide the difference. The state is the top line,
 * the current line, the anchor of the selection, the horizontal offset and m_bFollow, which keeps
 * the view at the end as the log grows. Input handlers change that state and finish in Changed,
 * which sets the scroll bars from it and asks for a repaint.
 */
#include "HistoryView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <limits>

#include "AppProfile.h"
#include "HistoryLog.h"
#include "LogMarks.h"
#include "TerminalDecoder.h"

using tellarc::ReceivedPiece;
using tellarc::TextAttributes;
using tellarc::history::CHistoryLog;
using tellarc::history::CLogMarks;

namespace {

// Before the index is built the view can scroll through this many of the
// log's last lines, read at once from the end of the log.
constexpr int kTailLines = 2000;
// Columns between tab stops, counted from the start of the line.
constexpr int kTabStop = 8;
constexpr int kWheelLines = 3;
// A window deep inside a long line starts this far before the position
// shown, so that a sequence begun just before it is still read as one.
constexpr qint64 kLeadIn = 256;

// Scales a value between two ranges without overflowing 64 bits.
qint64 Scale(qint64 nValue, qint64 nFrom, qint64 nTo) {
    // An empty range has nothing to scale and would divide by zero. Otherwise the result is cut to
    // a whole number: 500 of 1000 scaled to 200 gives 100.
    if (nFrom <= 0) return 0;
    return static_cast<qint64>(static_cast<long double>(nValue) * nTo / nFrom);
}

// nColumn runs on from piece to piece, so a tab lines up by its place in the whole line: at column
// 5 it becomes 3 spaces, at column 8 it becomes 8. Line breaks are dropped. Text with the
// attributes of the last run is joined to it, which keeps the runs few.
void AppendText(std::vector<CHistoryView::Run>& runs, const QString& strText,
                const TextAttributes& attrs, int& nColumn) {
    QString strExpanded;
    strExpanded.reserve(strText.size());
    for (QChar c : strText) {
        if (c == u'\t') {
            const int nSpaces = kTabStop - nColumn % kTabStop;
            strExpanded.append(QString(nSpaces, u' '));
            nColumn += nSpaces;
        } else if (c != u'\n') {
            strExpanded.append(c);
            ++nColumn;
        }
    }
    if (strExpanded.isEmpty()) return;
    if (!runs.empty() && runs.back().attrs == attrs)
        runs.back().strText += strExpanded;
    else
        runs.push_back({strExpanded, attrs});
}

}  // namespace

CHistoryView::CHistoryView(QWidget* pParent) : QAbstractScrollArea(pParent) {
    setFocusPolicy(Qt::StrongFocus);
    // Columns line up as in the document's default font, until the opener
    // gives the font the user chose.
    setFont(CAppProfile::DefaultViewFont());
    // The same background as the document: the base colour of text views.
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(1);
    // A bar that came and went with the longest visible line would change the viewport's height,
    // and with it how many lines fit and where the top may be.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

// The log and the marks are kept as pointers, not owned. m_bIndexed has to be false before
// OnIndexed is called, which returns at once otherwise. A log without an index shows nothing until
// OnTailReady.
void CHistoryView::SetLog(CHistoryLog* pLog, const CLogMarks* pMarks) {
    m_pLog = pLog;
    m_pMarks = pMarks;
    m_tail.clear();
    m_bIndexed = false;
    m_nTop = m_nCurrent = m_nAnchor = m_nColumn = 0;
    m_bFollow = true;
    m_strPlaceholder.clear();
    if (m_pLog != nullptr && m_pLog->IsIndexed())
        OnIndexed();
    else
        Changed();
}

void CHistoryView::OnTailReady() {
    if (m_pLog == nullptr || m_bIndexed) return;
    m_tail = m_pLog->GetTail(kTailLines);
    const qint64 nLast = std::max<qint64>(0, GetLineCount() - 1);
    m_nCurrent = m_nAnchor = nLast;
    m_nTop = MaxTop();
    m_bFollow = true;
    Changed();
}

void CHistoryView::OnIndexed() {
    if (m_pLog == nullptr || m_bIndexed) return;
    // The tail's lines are the last ones of the log: each keeps its place
    // among the numbered lines, so that what the user looked at stays.
    const qint64 nTail = static_cast<qint64>(m_tail.size());
    // From here on GetLineCount answers from the index; the tail's size was taken above, before
    // the tail is emptied.
    m_bIndexed = true;
    m_tail.clear();
    const qint64 nCount = GetLineCount();
    const qint64 nShift = std::max<qint64>(0, nCount - nTail);
    if (m_bFollow) {
        m_nCurrent = m_nAnchor = std::max<qint64>(0, nCount - 1);
        m_nTop = MaxTop();
    } else {
        m_nCurrent += nShift;
        m_nAnchor += nShift;
        m_nTop = std::min(m_nTop + nShift, MaxTop());
    }
    Changed();
}

// Before the index exists the view shows a fixed tail, so growth does not concern it. A following
// view moves its top to the new end but leaves the current line and the selection where they are.
void CHistoryView::OnLinesAdded(qint64 /*nLineCount*/) {
    if (!m_bIndexed) return;
    if (m_bFollow) m_nTop = MaxTop();
    Changed();
}

// The log pointer and m_bIndexed are kept. Following is on again, so the view goes to the end with
// the next lines added.
void CHistoryView::OnRestarted() {
    m_tail.clear();
    m_nTop = m_nCurrent = m_nAnchor = m_nColumn = 0;
    m_bFollow = true;
    Changed();
}

void CHistoryView::SetPlaceholder(const QString& strText) {
    m_strPlaceholder = strText;
    viewport()->update();
}

// Line numbers are valid from 0 up to this count, in whichever numbering is in use. The limits in
// MaxTop, LineAt and MoveCurrent all rest on it.
qint64 CHistoryView::GetLineCount() const {
    if (m_pLog == nullptr) return 0;
    if (!m_bIndexed) return static_cast<qint64>(m_tail.size());
    return m_pLog->GetIndex().GetLineCount();
}

// nFrom and nMax count bytes, not characters. A line outside the tail gives an empty array.
QByteArray CHistoryView::LineBytes(qint64 n, qint64 nFrom, qint64 nMax) const {
    if (m_pLog == nullptr || n < 0) return {};
    if (m_bIndexed) return m_pLog->GetLine(n, nFrom, nMax);
    if (n >= static_cast<qint64>(m_tail.size())) return {};
    return m_tail[n].mid(nFrom, nMax);
}

// The length in bytes, control sequences included, so it can be larger than the number of
// characters shown.
qint64 CHistoryView::LineLength(qint64 n) const {
    if (m_pLog == nullptr || n < 0) return 0;
    if (m_bIndexed) return m_pLog->GetLineLength(n);
    return n < static_cast<qint64>(m_tail.size()) ? m_tail[n].size() : 0;
}

// Reads the line in parts of at most CHistoryLog::kMaxLineRead and stops at nBudget bytes: a line
// of 10 bytes with a budget of 4 gives its first 4. The result can be shorter than LineLength when
// a read comes back empty.
QByteArray CHistoryView::WholeLine(qint64 n, qint64 nBudget) const {
    const qint64 nLength = std::min(LineLength(n), nBudget);
    QByteArray bytes;
    bytes.reserve(nLength);
    while (bytes.size() < nLength) {
        const QByteArray part =
            LineBytes(n, bytes.size(), std::min(CHistoryLog::kMaxLineRead, nLength - bytes.size()));
        if (part.isEmpty()) break;  // the file is gone or shorter than the index says
        bytes += part;
    }
    return bytes;
}

// At least 1, as this is divided by when positions are turned into lines; CharWidth is bounded for
// the same reason.
int CHistoryView::LineHeight() const {
    return std::max(1, fontMetrics().lineSpacing());
}

// Columns are measured by the digit 0, which is exact for fixed-pitch fonts only. Painting uses
// the real width of each run instead.
int CHistoryView::CharWidth() const {
    return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0')));
}

// At least three digits, then one more for each power of ten: 999 lines need 3, 1000 need 4 and
// 25000 need 5. The gutter therefore widens as the log grows, and VisibleColumns shrinks with it.
int CHistoryView::GutterWidth() const {
    int nDigits = 3;
    for (qint64 n = std::max<qint64>(1, GetLineCount()); n >= 1000; n /= 10) ++nDigits;
    // Room for a mark before the number.
    return (nDigits + 3) * CharWidth();
}

// Counts whole lines only, while paintEvent also draws the one cut off at the bottom. The minimum
// of 1 keeps paging and scrolling moving in a very low window.
qint64 CHistoryView::GetVisibleLines() const {
    return std::max(1, viewport()->height() / LineHeight());
}

// The extra column is the one cut off at the right edge. A viewport narrower than the gutter still
// counts as one column.
qint64 CHistoryView::VisibleColumns() const {
    return std::max(1, (viewport()->width() - GutterWidth()) / CharWidth() + 1);
}

// The top line that puts the last line at the bottom: 10 lines with 4 visible give 6. When
// everything fits it is 0.
qint64 CHistoryView::MaxTop() const {
    return std::max<qint64>(0, GetLineCount() - GetVisibleLines());
}

// Division cuts towards zero, so positions above the viewport need their own formula: at a line
// height of 20, y = -5 gives the line before the top and y = -25 the one before that. The result
// is held within the log and is 0 when there are no lines.
qint64 CHistoryView::LineAt(int nY) const {
    const qint64 nLine = m_nTop + (nY < 0 ? -1 - (-nY) / LineHeight() : nY / LineHeight());
    return std::clamp<qint64>(nLine, 0, std::max<qint64>(0, GetLineCount() - 1));
}

// Scrolls without touching the current line or the selection. Reaching the end turns following on,
// and leaving it turns it off.
void CHistoryView::SetTop(qint64 nTop) {
    m_nTop = std::clamp<qint64>(nTop, 0, MaxTop());
    m_bFollow = m_nTop >= MaxTop();
    Changed();
}

// The selection lies between the anchor and the current line; with bExtend the anchor stays,
// otherwise it moves along and one line is selected. CurrentLineChanged is sent even if the line
// is the same as before, but not for an empty log.
void CHistoryView::MoveCurrent(qint64 nLine, bool bExtend) {
    const qint64 nCount = GetLineCount();
    if (nCount == 0) return;
    m_nCurrent = std::clamp<qint64>(nLine, 0, nCount - 1);
    if (!bExtend) m_nAnchor = m_nCurrent;
    if (m_nCurrent < m_nTop)
        m_nTop = m_nCurrent;
    else if (m_nCurrent >= m_nTop + GetVisibleLines())
        m_nTop = m_nCurrent - GetVisibleLines() + 1;
    m_nTop = std::clamp<qint64>(m_nTop, 0, MaxTop());
    m_bFollow = m_nTop >= MaxTop();
    Changed();
    emit CurrentLineChanged(m_nCurrent);
}

void CHistoryView::ShowLine(qint64 n) {
    const qint64 nCount = GetLineCount();
    if (nCount == 0) return;
    n = std::clamp<qint64>(n, 0, nCount - 1);
    if (n < m_nTop || n >= m_nTop + GetVisibleLines())
        m_nTop = std::clamp<qint64>(n - GetVisibleLines() / 2, 0, MaxTop());
    MoveCurrent(n, false);
}

// MoveCurrent returns early on an empty log, so following is turned on here in any case, ready for
// the first lines.
void CHistoryView::ShowEnd() {
    MoveCurrent(GetLineCount() - 1, false);
    m_nTop = MaxTop();
    m_bFollow = true;
    Changed();
}

// The first call sets the anchor and the second extends from it, so nLast becomes the current line
// and is the one scrolled into view.
void CHistoryView::SelectLines(qint64 nFirst, qint64 nLast) {
    MoveCurrent(nFirst, false);
    MoveCurrent(nLast, true);
}

// Holds only the lower limit. Callers that must not pass the longest visible line limit the value
// by the scroll bar's maximum.
void CHistoryView::SetHorizontalOffset(qint64 nColumn) {
    m_nColumn = std::max<qint64>(0, nColumn);
    Changed();
}

void CHistoryView::Changed() {
    UpdateScrollBars();
    viewport()->update();
}

// Setting a range or a value can come back through scrollContentsBy. The flag makes that call
// return, as it would otherwise replace m_nTop with a value read back from the rounded bar.
void CHistoryView::UpdateScrollBars() {
    m_bSettingBars = true;
    const qint64 nMaxTop = MaxTop();
    const qint64 nVisible = GetVisibleLines();
    QScrollBar* pV = verticalScrollBar();
    // A scroll bar counts in int. Up to kMaxScrollSteps one step is one line; beyond that
    // positions are scaled, so with ten times as many lines a step stands for ten of them.
    if (nMaxTop <= kMaxScrollSteps) {
        pV->setRange(0, static_cast<int>(nMaxTop));
        pV->setPageStep(static_cast<int>(std::min<qint64>(nVisible, kMaxScrollSteps)));
        pV->setValue(static_cast<int>(m_nTop));
    } else {
        pV->setRange(0, kMaxScrollSteps);
        pV->setPageStep(
            static_cast<int>(std::max<qint64>(1, Scale(nVisible, nMaxTop, kMaxScrollSteps))));
        pV->setValue(static_cast<int>(Scale(m_nTop, nMaxTop, kMaxScrollSteps)));
    }
    // The horizontal range is what the longest line on screen needs.
    qint64 nLongest = 0;
    // One line more than fits whole, as the last row may be partly visible.
    const qint64 nEnd = std::min(GetLineCount(), m_nTop + nVisible + 1);
    for (qint64 n = m_nTop; n < nEnd; ++n) nLongest = std::max(nLongest, LineLength(n));
    const qint64 nColumns = VisibleColumns();
    // The 2 leaves some space after the end of the line: a longest line of 200 with 80 columns
    // gives 122.
    const qint64 nMaxColumn =
        std::clamp<qint64>(nLongest - nColumns + 2, 0, std::numeric_limits<int>::max());
    QScrollBar* pH = horizontalScrollBar();
    pH->setRange(0, static_cast<int>(nMaxColumn));
    pH->setPageStep(static_cast<int>(nColumns));
    // Only the bar's value is cut to the range. m_nColumn keeps its value when the lines now on
    // screen are shorter.
    pH->setValue(static_cast<int>(std::min(m_nColumn, nMaxColumn)));
    m_bSettingBars = false;
}

// The distances are in steps of the bar, which may each stand for many lines, so the position is
// read from the bars' values instead.
void CHistoryView::scrollContentsBy(int /*nDx*/, int /*nDy*/) {
    if (m_bSettingBars) return;
    const qint64 nMaxTop = MaxTop();
    const qint64 nValue = verticalScrollBar()->value();
    m_nTop = nMaxTop <= kMaxScrollSteps ? nValue : Scale(nValue, kMaxScrollSteps, nMaxTop);
    m_nTop = std::clamp<qint64>(m_nTop, 0, nMaxTop);
    m_bFollow = m_nTop >= nMaxTop;
    m_nColumn = horizontalScrollBar()->value();
    Changed();
}

bool CHistoryView::viewportEvent(QEvent* pEvent) {
    // A new font changes how many lines and columns fit.
    if (pEvent->type() == QEvent::FontChange) Changed();
    return QAbstractScrollArea::viewportEvent(pEvent);
}

void CHistoryView::resizeEvent(QResizeEvent* pEvent) {
    QAbstractScrollArea::resizeEvent(pEvent);
    // A following view keeps the last line at the bottom when the height changes.
    if (m_bFollow) m_nTop = MaxTop();
    Changed();
}

// ---- what a line shows --------------------------------------------------------------

std::vector<CHistoryView::Run> CHistoryView::DecodeLine(const QByteArray& bytes) {
    // A fresh decoder per line: a line's colours are the ones its own
    // sequences set, whatever came before it.
    tellarc::CTerminalDecoder decoder;
    std::vector<ReceivedPiece> pieces;
    decoder.Decode(QString::fromUtf8(bytes), pieces);
    // A CR at the end of a line waits for what follows; a line break does.
    decoder.Decode(QStringLiteral("\n"), pieces);
    std::vector<Run> runs;
    int nColumn = 0;
    for (const ReceivedPiece& piece : pieces) {
        switch (piece.kind) {
            case ReceivedPiece::Kind::Text:
                AppendText(runs, piece.strText, piece.attrs, nColumn);
                break;
            case ReceivedPiece::Kind::CarriageReturn:
                // What comes after a carriage return replaces everything before it, so the pieces
                // 10%, CR, 20% show as 20%. Tab stops count from the start again.
                runs.clear();
                nColumn = 0;
                break;
            case ReceivedPiece::Kind::Backspace:
                // Takes back one character, or one space of an expanded tab. A run left empty is
                // removed, so the next backspace finds text in the run before it; at the start of
                // the line nothing happens.
                if (!runs.empty()) {
                    runs.back().strText.chop(1);
                    if (runs.back().strText.isEmpty()) runs.pop_back();
                    nColumn = std::max(0, nColumn - 1);
                }
                break;
        }
    }
    return runs;
}

// Drops the attributes but not the effect of carriage returns and backspaces, so the text is what
// the view would show.
QString CHistoryView::PlainText(const QByteArray& bytes) {
    QString strText;
    for (const Run& run : DecodeLine(bytes)) strText += run.strText;
    return strText;
}

// The breaks of the input are kept as they are: "a\nb" comes back without a final break and
// "a\nb\n" with one.
QString CHistoryView::PlainLines(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    if (bytes.endsWith('\n')) lines.removeLast();  // no line after the last break
    QString strText;
    for (const QByteArray& line : lines) strText += PlainText(line) + u'\n';
    if (!bytes.endsWith('\n')) strText.chop(1);
    return strText;
}

std::vector<CHistoryView::Run> CHistoryView::VisibleRuns(qint64 n, qint64 nColumns) const {
    // Near the start of a line the line is read from its start, so that its
    // colours are right; deeper in, a window of the line around the position.
    const qint64 nFrom = m_nColumn + nColumns <= kWindowBytes ? 0 : m_nColumn - kLeadIn;
    // Characters to drop from the left of what was read: the whole offset when reading from the
    // line's start, or just the kLeadIn part of a window deeper in.
    qint64 nSkip = m_nColumn - nFrom;
    std::vector<Run> runs = DecodeLine(LineBytes(n, nFrom, kWindowBytes));
    // The scroll bar counts bytes; a line with characters of several bytes,
    // or with sequences, has fewer characters than that. At its end the last
    // characters stay on screen rather than nothing.
    if (nFrom + kWindowBytes >= LineLength(n)) {
        // A line of 100 bytes may have only 60 characters. At offset 80 with 20 columns the skip
        // is then min(80, 60 - 20 + 2) = 42, which leaves the last 18 characters in view.
        qint64 nChars = 0;
        for (const Run& run : runs) nChars += run.strText.size();
        nSkip = std::min(nSkip, std::max<qint64>(0, nChars - nColumns + 2));
    }
    std::vector<Run> shown;
    qint64 nLeft = nColumns;
    for (Run& run : runs) {
        if (nLeft <= 0) break;
        const qint64 nLength = run.strText.size();
        // Runs wholly to the left are passed over. The first one partly in view is cut at its
        // start, and later ones only where the columns run out.
        if (nSkip >= nLength) {
            nSkip -= nLength;
            continue;
        }
        run.strText = run.strText.mid(nSkip, nLeft);
        nSkip = 0;
        nLeft -= run.strText.size();
        shown.push_back(std::move(run));
    }
    return shown;
}

// Takes the same path as painting, so it gives just the part of the line at the current horizontal
// offset.
QString CHistoryView::ShownText(qint64 n) const {
    QString strText;
    for (const Run& run : VisibleRuns(n, VisibleColumns())) strText += run.strText;
    return strText;
}

QString CHistoryView::SelectedText() const {
    QString strText;
    qint64 nBudget = kMaxCopyBytes;
    for (qint64 n = GetSelectionFirst(); n <= GetSelectionLast() && nBudget > 0; ++n) {
        const QByteArray bytes = WholeLine(n, nBudget);
        // The budget counts bytes of the log and one for each line break, not decoded characters.
        // The line on which it runs out is cut short, and the lines after it are left out.
        nBudget -= bytes.size() + 1;
        strText += PlainText(bytes);
        strText += u'\n';
    }
    return strText;
}

// Unlike SelectedText this keeps the bytes as logged, control sequences included. The break added
// after a line is not counted beforehand, so the result can be one byte longer than kMaxCopyBytes.
QByteArray CHistoryView::SelectedBytes() const {
    QByteArray bytes;
    if (GetLineCount() == 0) return bytes;
    for (qint64 n = GetSelectionFirst(); n <= GetSelectionLast(); ++n) {
        const qint64 nBudget = kMaxCopyBytes - bytes.size();
        if (nBudget <= 0) break;
        bytes += WholeLine(n, nBudget);
        bytes += '\n';
    }
    return bytes;
}

void CHistoryView::CopySelection() const {
    // With no lines the clipboard keeps what it holds, where SelectedText would still give a
    // single line break.
    if (GetLineCount() == 0) return;
    QApplication::clipboard()->setText(SelectedText());
}

// ---- painting -------------------------------------------------------------------

void CHistoryView::paintEvent(QPaintEvent* /*pEvent*/) {
    QPainter painter(viewport());
    const QPalette& pal = palette();
    const int nHeight = LineHeight();
    const int nCharWidth = CharWidth();
    const int nGutter = GutterWidth();
    const int nAscent = fontMetrics().ascent();
    const QRect area = viewport()->rect();
    painter.fillRect(QRect(0, 0, nGutter, area.height()), pal.color(QPalette::AlternateBase));
    painter.setPen(pal.color(QPalette::Mid));
    painter.drawLine(nGutter - 1, 0, nGutter - 1, area.height());
    const qint64 nCount = GetLineCount();
    if (nCount == 0 && !m_strPlaceholder.isEmpty()) {
        painter.setPen(pal.color(QPalette::Text));
        painter.drawText(area.adjusted(nGutter + nCharWidth, nCharWidth, -nCharWidth, 0),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_strPlaceholder);
        return;
    }
    const qint64 nColumns = VisibleColumns();
    // One row more than fits whole, so that the strip at the bottom is not left blank.
    const qint64 nRows = area.height() / nHeight + 1;
    const int nTextX = nGutter + nCharWidth / 2;
    for (qint64 i = 0; i < nRows && m_nTop + i < nCount; ++i) {
        const qint64 n = m_nTop + i;
        const int nY = static_cast<int>(i) * nHeight;
        const bool bSelected = n >= GetSelectionFirst() && n <= GetSelectionLast();
        if (bSelected)
            painter.fillRect(QRect(nGutter, nY, area.width() - nGutter, nHeight),
                             pal.color(hasFocus() ? QPalette::Highlight : QPalette::Midlight));
        // The gutter: a mark, and the line's number once numbers are known.
        if (m_bIndexed && m_pMarks != nullptr && m_pMarks->IsMarked(n)) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x1e, 0x6f, 0xd9));
            const int nSize = std::max(4, nHeight / 2);
            painter.drawEllipse(QRect(nCharWidth / 2, nY + (nHeight - nSize) / 2, nSize, nSize));
            painter.setBrush(Qt::NoBrush);
        }
        // Numbers within the tail are not those of the log, so until the index exists neither
        // numbers nor marks are drawn.
        if (m_bIndexed) {
            painter.setPen(pal.color(QPalette::PlaceholderText));
            painter.setFont(font());
            painter.drawText(QRect(0, nY, nGutter - nCharWidth / 2, nHeight),
                             Qt::AlignRight | Qt::AlignVCenter, QString::number(n + 1));
        }
        int nX = nTextX;
        for (const Run& run : VisibleRuns(n, nColumns)) {
            QFont runFont = font();
            runFont.setBold(run.attrs.bBold);
            runFont.setItalic(run.attrs.bItalic);
            runFont.setUnderline(run.attrs.bUnderline);
            QColor fg = run.attrs.foreground    ? QColor::fromRgb(*run.attrs.foreground)
                        : m_textColor.isValid() ? m_textColor
                                                : pal.color(QPalette::Text);
            QColor bg = run.attrs.background ? QColor::fromRgb(*run.attrs.background) : QColor();
            // Without a background of its own an inverse run takes the view's base colour for its
            // text, so that it stays readable on the former text colour.
            if (run.attrs.bInverse) {
                const QColor oldFg = fg;
                fg = bg.isValid() ? bg : pal.color(QPalette::Base);
                bg = oldFg;
            }
            // Comes after the inverse swap so that the selection wins over the run's own colours.
            // The invalid background lets the selection's fill, painted above, show through.
            if (bSelected) {
                fg = pal.color(hasFocus() ? QPalette::HighlightedText : QPalette::Text);
                bg = QColor();
            }
            // Measured with the run's own font, since bold or italic text may be wider; the next
            // run starts where this one really ends.
            const QFontMetrics metrics(runFont);
            const int nWidth = metrics.horizontalAdvance(run.strText);
            if (bg.isValid()) painter.fillRect(QRect(nX, nY, nWidth, nHeight), bg);
            painter.setFont(runFont);
            painter.setPen(fg);
            painter.drawText(nX, nY + nAscent, run.strText);
            nX += nWidth;
            if (nX > area.width()) break;
        }
    }
}

// ---- the user's input ---------------------------------------------------------------

void CHistoryView::keyPressEvent(QKeyEvent* pEvent) {
    const bool bShift = pEvent->modifiers() & Qt::ShiftModifier;
    const bool bControl = pEvent->modifiers() & Qt::ControlModifier;
    if (pEvent->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    if (pEvent->matches(QKeySequence::SelectAll)) {
        SelectLines(0, GetLineCount() - 1);
        return;
    }
    // One line less than a screenful, so that a line of the previous page stays visible; at least
    // 1, or a one-line view could not page.
    const qint64 nPage = std::max<qint64>(1, GetVisibleLines() - 1);
    switch (pEvent->key()) {
        case Qt::Key_Up:
            MoveCurrent(m_nCurrent - 1, bShift);
            return;
        case Qt::Key_Down:
            MoveCurrent(m_nCurrent + 1, bShift);
            return;
        case Qt::Key_PageUp:
            MoveCurrent(m_nCurrent - nPage, bShift);
            return;
        case Qt::Key_PageDown:
            MoveCurrent(m_nCurrent + nPage, bShift);
            return;
        case Qt::Key_Home:
            if (bControl)
                MoveCurrent(0, bShift);
            else
                SetHorizontalOffset(0);
            return;
        case Qt::Key_End:
            if (bControl) {
                MoveCurrent(GetLineCount() - 1, bShift);
                // Set here as well because MoveCurrent does nothing on an empty log.
                m_bFollow = true;
            } else {
                // The same sum as for the bar's maximum, but for the current line: 200 bytes with
                // 80 columns give 122. A short line gives a negative value, which becomes 0.
                SetHorizontalOffset(LineLength(m_nCurrent) - VisibleColumns() + 2);
            }
            return;
        case Qt::Key_Left:
            SetHorizontalOffset(m_nColumn - (bControl ? VisibleColumns() / 2 : 1));
            return;
        case Qt::Key_Right:
            // Going right needs the bar's maximum as a limit; going left is stopped at 0 by
            // SetHorizontalOffset.
            SetHorizontalOffset(std::min<qint64>(m_nColumn + (bControl ? VisibleColumns() / 2 : 1),
                                                 horizontalScrollBar()->maximum()));
            return;
        default:
            break;
    }
    QAbstractScrollArea::keyPressEvent(pEvent);
}

void CHistoryView::mousePressEvent(QMouseEvent* pEvent) {
    setFocus(Qt::MouseFocusReason);
    if (pEvent->button() != Qt::LeftButton || GetLineCount() == 0) return;
    const int nY = static_cast<int>(pEvent->position().y());
    // A click in the empty space below the last line is ignored, where LineAt would pick that last
    // line.
    if (nY / LineHeight() + m_nTop >= GetLineCount()) return;
    MoveCurrent(LineAt(nY), pEvent->modifiers() & Qt::ShiftModifier);
}

void CHistoryView::mouseMoveEvent(QMouseEvent* pEvent) {
    if (!(pEvent->buttons() & Qt::LeftButton) || GetLineCount() == 0) return;
    // Dragging past an edge scrolls, a line per move.
    MoveCurrent(LineAt(static_cast<int>(pEvent->position().y())), true);
}

// A wheel notch is 120 units, positive when turned away from the user, so it is subtracted: one
// notch of 120 moves 3 lines towards the start, and a sideways one moves 12 columns. The event is
// accepted so that a parent does not scroll as well.
void CHistoryView::wheelEvent(QWheelEvent* pEvent) {
    const QPoint delta = pEvent->angleDelta();
    if (delta.y() != 0)
        SetTop(m_nTop - delta.y() / 120 * kWheelLines);
    else if (delta.x() != 0)
        SetHorizontalOffset(std::min<qint64>(m_nColumn - delta.x() / 120 * kWheelLines * 4,
                                             horizontalScrollBar()->maximum()));
    pEvent->accept();
}
