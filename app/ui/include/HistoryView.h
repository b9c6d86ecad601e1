// The whole log of a History window: paints only the lines on screen, each
// read from the log when it is painted (never the whole text), decoded as
// UTF-8 and through the terminal decoder for its colours, with the line
// numbers in a gutter and the marked lines marked there. Whole lines are
// selected (mouse, Shift with the movement keys) and copied as plain text.
//
// Until the log is indexed the view shows the log's last lines (GetTail),
// without numbers, so that the end of a huge log is on screen at once; it
// then shows the indexed log and keeps following the end while the user is
// there. A line longer than kWindowBytes is shown through a window of that
// many bytes that the horizontal scroll bar moves along the line.
//
// Threading contract: the window's thread only; the log tells of its changes
// through queued signals that the History window passes on.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QColor>
#include <QString>
#include <algorithm>
#include <vector>

#include "ReceivedPiece.h"

namespace tellarc::history {
class CHistoryLog;
class CLogMarks;
}  // namespace tellarc::history

class CHistoryView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // The most bytes of one line decoded for painting: a longer line is shown
    // through a window of this size that the horizontal position moves.
    static constexpr qint64 kWindowBytes = 64 * 1024;
    // The vertical scroll bar's range is an int: a log with more lines maps
    // its lines onto this many steps.
    static constexpr int kMaxScrollSteps = 1 << 30;
    // Copy and Send to Document take at most this many bytes, so that
    // selecting a whole huge log cannot take all memory.
    static constexpr qint64 kMaxCopyBytes = qint64(64) << 20;

    explicit CHistoryView(QWidget* pParent = nullptr);

    // The log to show (null: none) and the marks to draw; neither is owned.
    void SetLog(tellarc::history::CHistoryLog* pLog, const tellarc::history::CLogMarks* pMarks);
    // The log's signals, passed on by the window.
    void OnTailReady();
    void OnIndexed();
    void OnLinesAdded(qint64 nLineCount);
    void OnRestarted();
    // A message shown in place of the lines while there are none (a read error).
    void SetPlaceholder(const QString& strText);
    // The colour of text no sequence coloured: the document's received
    // colour, so that a line looks the same in both. Invalid: the palette's.
    void SetTextColor(const QColor& color) {
        m_textColor = color;
        viewport()->update();
    }

    // Indexed: line numbers are known (before, the lines are the log's tail).
    bool IsIndexed() const { return m_bIndexed; }
    qint64 GetLineCount() const;
    qint64 GetTopLine() const { return m_nTop; }
    qint64 GetVisibleLines() const;
    qint64 GetCurrentLine() const { return m_nCurrent; }
    // The selected lines, first and last, inclusive; one line at least (the current one).
    qint64 GetSelectionFirst() const { return std::min(m_nAnchor, m_nCurrent); }
    qint64 GetSelectionLast() const { return std::max(m_nAnchor, m_nCurrent); }
    bool IsFollowing() const { return m_bFollow; }
    qint64 GetHorizontalOffset() const { return m_nColumn; }

    // Makes line n current and selected, and scrolls it into view (centred
    // when it was off screen). Lines out of range are clamped.
    void ShowLine(qint64 n);
    void ShowEnd();
    void SelectLines(qint64 nFirst, qint64 nLast);
    // The selected lines as shown: terminal sequences removed, one "\n" after each.
    QString SelectedText() const;
    // The selected lines' bytes as the log has them, each ending in "\n".
    QByteArray SelectedBytes() const;
    void CopySelection() const;
    // The horizontal position, in columns from the start of the lines.
    void SetHorizontalOffset(qint64 nColumn);
    // What is painted of line n, as plain text: the window at the current
    // horizontal position, for tests and the status line.
    QString ShownText(qint64 n) const;

    // One line's bytes as the user sees them: the terminal decoder's pieces,
    // a CR rewriting the line and a backspace taking back a character.
    struct Run {
        QString strText;
        tellarc::TextAttributes attrs;
    };
    static std::vector<Run> DecodeLine(const QByteArray& bytes);
    static QString PlainText(const QByteArray& bytes);
    // Lines of bytes, each ending in "\n" but perhaps the last, as plain text.
    static QString PlainLines(const QByteArray& bytes);

signals:
    void CurrentLineChanged(qint64 nLine);
    // The user asked for the mark on the current line to change (Ctrl+M).
    void ToggleMarkRequested(qint64 nLine);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void wheelEvent(QWheelEvent* pEvent) override;
    void scrollContentsBy(int nDx, int nDy) override;
    bool viewportEvent(QEvent* pEvent) override;

private:
    QByteArray LineBytes(qint64 n, qint64 nFrom, qint64 nMax) const;
    // Line n's bytes from its start, at most nBudget of them.
    QByteArray WholeLine(qint64 n, qint64 nBudget) const;
    // What of line n is on screen at the horizontal position: at most nColumns characters.
    std::vector<Run> VisibleRuns(qint64 n, qint64 nColumns) const;
    qint64 VisibleColumns() const;
    qint64 LineLength(qint64 n) const;
    qint64 MaxTop() const;
    int LineHeight() const;
    int CharWidth() const;
    int GutterWidth() const;
    qint64 LineAt(int nY) const;
    void SetTop(qint64 nTop);
    void MoveCurrent(qint64 nLine, bool bExtend);
    void UpdateScrollBars();
    void Changed();

    tellarc::history::CHistoryLog* m_pLog = nullptr;
    const tellarc::history::CLogMarks* m_pMarks = nullptr;
    bool m_bIndexed = false;
    std::vector<QByteArray> m_tail;  // the log's end, until it is indexed
    qint64 m_nLineCount = 0;         // indexed lines known to the view
    qint64 m_nTop = 0;
    qint64 m_nCurrent = 0;
    qint64 m_nAnchor = 0;
    qint64 m_nColumn = 0;   // horizontal position
    bool m_bFollow = true;  // the end stays on screen as lines are added
    bool m_bSettingBars = false;
    QString m_strPlaceholder;
    QColor m_textColor;
};
