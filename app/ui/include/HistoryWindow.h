// A History window: one log (a channel's capture files, or a file on disk too
// large for the document) shown whole above and filtered below, with a status
// line (lines, size, indexing progress, "Read-only"), marks, Go to line, and
// Send to Document for the selected lines. The window owns the log, its
// marks and its search; closing it stops them.
//
// Threading contract: the window's thread only; the log's worker reaches it
// through queued signals.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QMainWindow>
#include <QString>
#include <memory>

#include "LogMarks.h"

class CHistoryView;
class CHistoryFilter;
class CTellarcView;
class QLabel;
class QLineEdit;
class QSplitter;
namespace tellarc::history {
class CHistoryLog;
class CLogSource;
}  // namespace tellarc::history

class CHistoryWindow : public QMainWindow {
    Q_OBJECT
public:
    // A line at least this long makes a plain-text file open in the History:
    // the document would take seconds to lay it out.
    static constexpr qint64 kLongLineBytes = qint64(1) << 20;

    explicit CHistoryWindow(QWidget* pParent = nullptr);
    ~CHistoryWindow() override;

    // Shows the log, reading its end first; strTitle names it (the file's
    // path, or the capture folder) in the title bar and for IsOpenOn.
    void Open(std::unique_ptr<tellarc::history::CLogSource> pSource, const QString& strTitle);
    // Stops the log and its search and shows nothing.
    void CloseLog();
    bool IsOpen() const { return m_pLog != nullptr; }
    // Whether the window shows the log opened under strTitle.
    bool IsOpenOn(const QString& strTitle) const { return IsOpen() && strTitle == m_strTitle; }
    // Line n (from 0) current and on screen; before the log is indexed, as
    // soon as it is.
    void ShowLine(qint64 n);
    void ShowEnd();
    // Line n of the file strPath of the log (a capture run's first file and
    // the number of a line the run received): the log's line where that
    // file starts, plus n. Before the log is indexed, as soon as it is; a
    // file the log no longer holds is said in the status line.
    void ShowLineOfFile(const QString& strPath, qint64 n);
    // A notice kept in the status line (why a file opened here).
    void SetNotice(const QString& strNotice);
    // Send to Document puts the lines at pView's caret, in their colours (cr
    // for text no sequence coloured, which the History shows it in too); a
    // refusal is said in the status line.
    void SendTo(CTellarcView* pView, quint32 cr);

    // The commands, as the toolbar and keys give them.
    void OnSendToDocument();
    void OnGoToLine();
    void OnToggleMark();
    void OnNextMark(bool bForward);

    CHistoryView* GetView() const { return m_pView; }
    CHistoryFilter* GetFilter() const { return m_pFilter; }
    tellarc::history::CHistoryLog* GetLog() const { return m_pLog.get(); }
    const tellarc::history::CLogMarks& GetMarks() const { return m_marks; }
    // What the status line says, joined, for tests.
    QString GetStatusText() const;

    // Whether File > Open sends strPath here instead of to the document: a
    // plain-text file larger than nThreshold, or with a line of
    // kLongLineBytes or more. RTF, and a file that cannot be read (the
    // document says why), go to the document.
    static bool OpensInHistory(const QString& strPath, qint64 nThreshold);

signals:
    // The selected lines' bytes as the log has them, each ending in "\n".
    void SendToDocument(QByteArray bytes);

protected:
    void closeEvent(QCloseEvent* pEvent) override;

private:
    void OnTailReady();
    void OnProgress(qint64 nDone, qint64 nTotal);
    void OnIndexed();
    void OnLinesAdded(qint64 nLineCount);
    void OnRestarted();
    void OnReadFailed(const QString& strError);
    void UpdateStatus();

    std::unique_ptr<tellarc::history::CHistoryLog> m_pLog;
    tellarc::history::CLogMarks m_marks;
    QString m_strTitle;
    qint64 m_nPendingLine = -1;  // asked for before the index was built
    QString m_strPendingFile;    // ...and the file it counts from, if any
    int m_nProgress = -1;        // percent indexed; -1 once indexed
    CHistoryView* m_pView = nullptr;
    CHistoryFilter* m_pFilter = nullptr;
    QSplitter* m_pSplitter = nullptr;
    QLabel* m_pMessagePane = nullptr;
    QLabel* m_pLinesPane = nullptr;
    QLabel* m_pSizePane = nullptr;
    QLabel* m_pProgressPane = nullptr;
    QLabel* m_pReadOnlyPane = nullptr;
};

// Go to line: asks for a line number, from 1 to the lines the log has.
class CGoToLineDlg : public QDialog {
    Q_OBJECT
public:
    CGoToLineDlg(qint64 nCurrent, qint64 nLineCount, QWidget* pParent = nullptr);
    // The line chosen, from 0; -1 when the text is no line number.
    qint64 GetLine() const;
    QLineEdit* GetEdit() const { return m_pEdit; }

private:
    QLineEdit* m_pEdit = nullptr;
    qint64 m_nLineCount = 0;
};
