// The filtered view under a History window's whole log: a find bar (text,
// Expression, Match case, Whole word; Enter starts, Esc cancels) that runs a
// search of the whole log on worker threads, and the list of the lines that
// match, together with the marked lines, each with its number. The list
// fills as the search publishes its lines (taken on a timer, so the window's
// thread never waits for the workers) and keeps up as the log grows; a click
// or Enter on a row asks for that line in the whole log.
//
// Threading contract: the window's thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QTimer;
class CHistoryMatchModel;

namespace tellarc::history {
class CHistoryLog;
class CLogMarks;
class CLogSearch;
struct SearchOptions;
}  // namespace tellarc::history

class CHistoryFilter : public QWidget {
    Q_OBJECT
public:
    // How often the search's new lines are taken into the list.
    static constexpr int kTakeEveryMs = 50;

    explicit CHistoryFilter(QWidget* pParent = nullptr);
    ~CHistoryFilter() override;

    // The log searched and the marks listed; neither is owned. A new log
    // (or none) ends the search first.
    void SetLog(tellarc::history::CHistoryLog* pLog, const tellarc::history::CLogMarks* pMarks);
    // Sets the find bar as the user would.
    void SetQuery(const QString& strWhat, const tellarc::history::SearchOptions& options);
    // Starts a search of the whole log for the find bar's text (Enter).
    void StartSearch();
    // Stops the search, keeping the lines found (Esc).
    void CancelSearch();
    // Ends the search and forgets its lines (a log closed or started again).
    void EndSearch();
    void FocusFindBar();

    // The log's signals and the marks' changes, passed on by the window.
    void OnLinesAdded(qint64 nLineCount);
    void OnRestarted();
    void OnMarksChanged();

    bool IsSearching() const;
    // The lines listed, ascending: the matches and the marks.
    const std::vector<qint64>& GetListedLines() const;
    qint64 GetMatchCount() const { return static_cast<qint64>(m_matches.size()); }
    // What the bar under the find bar says: the count, progress, or an error.
    QString GetStateText() const;
    QListView* GetList() const { return m_pList; }

signals:
    // The user chose a listed line: show it in the whole log.
    void LineChosen(qint64 nLine);

protected:
    // Down in the find bar goes on to the list, as in a combo box.
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void TakeNew();
    void Relist();
    void ShowState();

    tellarc::history::CHistoryLog* m_pLog = nullptr;
    const tellarc::history::CLogMarks* m_pMarks = nullptr;
    std::unique_ptr<tellarc::history::CLogSearch> m_pSearch;
    QString m_strSearched;   // the text of the running or last search
    qint64 m_nAskedEnd = 0;  // the lines the search was asked to cover
    std::vector<qint64> m_matches;
    QString m_strError;
    bool m_bCancelled = false;
    QLineEdit* m_pWhat = nullptr;
    QCheckBox* m_pExpression = nullptr;
    QCheckBox* m_pMatchCase = nullptr;
    QCheckBox* m_pWholeWord = nullptr;
    QLabel* m_pState = nullptr;
    QListView* m_pList = nullptr;
    CHistoryMatchModel* m_pModel = nullptr;
    QTimer* m_pTakeTimer = nullptr;
};
