/*
 * Lists the lines of a log that match a query, together with the marked lines. StartSearch creates
 * a CLogSearch, and while it runs a timer calls TakeNew, which moves new matches into m_matches.
 * Relist merges these with the marks and hands the result to the model, which reads a line's text
 * only when a row is shown. EndSearch drops the search and its results and must come before the
 * log is changed. ShowState puts the outcome into words from the same state.
 */
#include "HistoryFilter.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "HistoryLog.h"
#include "HistoryView.h"
#include "LinePattern.h"
#include "LogMarks.h"
#include "LogSearch.h"
#include "Resource.h"
#include "Strings.h"

using tellarc::history::CHistoryLog;
using tellarc::history::CLinePattern;
using tellarc::history::CLogMarks;
using tellarc::history::CLogSearch;
using tellarc::history::SearchOptions;

// The listed lines; a row's text is read from the log only when the list
// shows the row, so a million matches cost a million numbers.
class CHistoryMatchModel : public QAbstractListModel {
public:
    // The most of a line a row shows.
    static constexpr qint64 kRowBytes = 1024;

    using QAbstractListModel::QAbstractListModel;

    // Both pointers are kept, not owned. The listed numbers belong to the previous log, so they
    // are dropped with it.
    void SetLog(const CHistoryLog* pLog, const CLogMarks* pMarks) {
        m_pLog = pLog;
        m_pMarks = pMarks;
        SetLines({});
    }

    // Rows that only grew at the end are inserted, so that the list keeps
    // the user's place and choice while the search fills it.
    void SetLines(std::vector<qint64> lines) {
        const bool bGrew = lines.size() >= m_lines.size() &&
                           std::equal(m_lines.begin(), m_lines.end(), lines.begin());
        if (bGrew && lines.size() == m_lines.size()) return;
        if (bGrew) {
            const int nFirst = RowCount(m_lines.size());
            const int nLast = RowCount(lines.size()) - 1;
            // Once the row count has reached the limit of int, more lines add no rows: nLast is
            // then nFirst - 1, and only the numbers are stored.
            if (nLast < nFirst) {
                m_lines = std::move(lines);
                return;
            }
            // Qt wants the insertion announced before the data changes and closed after it; the
            // row numbers are those the new rows will have.
            beginInsertRows({}, nFirst, nLast);
            m_lines = std::move(lines);
            endInsertRows();
            return;
        }
        beginResetModel();
        m_lines = std::move(lines);
        endResetModel();
    }
    const std::vector<qint64>& GetLines() const { return m_lines; }

    // A flat list: only the invisible root has rows, a row itself has none.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : RowCount(m_lines.size());
    }

    QVariant data(const QModelIndex& index, int nRole) const override {
        if (!index.isValid() || index.row() >= rowCount({}) || m_pLog == nullptr) return {};
        const qint64 nLine = m_lines[index.row()];
        switch (nRole) {
            case Qt::DisplayRole:
                // The number is shown counting from 1, while Qt::UserRole gives the log's own
                // number counting from 0, which LineChosen passes on.
                return QStringLiteral("%1: %2").arg(nLine + 1).arg(
                    CHistoryView::PlainText(m_pLog->GetLine(nLine, 0, kRowBytes)));
            case Qt::UserRole:
                return nLine;
            case Qt::BackgroundRole:
                // A marked line stands out among the matches.
                if (m_pMarks != nullptr && m_pMarks->IsMarked(nLine))
                    return QColor(0xd6, 0xe6, 0xfb);
                return {};
            default:
                return {};
        }
    }

private:
    // Qt counts rows in int, so lines beyond that limit stay in m_lines but get no row.
    static int RowCount(size_t nLines) {
        return static_cast<int>(std::min<size_t>(nLines, std::numeric_limits<int>::max()));
    }
    const CHistoryLog* m_pLog = nullptr;
    const CLogMarks* m_pMarks = nullptr;
    std::vector<qint64> m_lines;
};

CHistoryFilter::CHistoryFilter(QWidget* pParent) : QWidget(pParent) {
    m_pWhat = new QLineEdit(this);
    m_pWhat->setObjectName(QStringLiteral("HistoryFilterText"));
    m_pWhat->setPlaceholderText(tr("Filter: only the lines that contain..."));
    m_pWhat->setClearButtonEnabled(true);
    m_pExpression = new QCheckBox(tr("E&xpression"), this);
    m_pMatchCase = new QCheckBox(tr("Match &case"), this);
    m_pWholeWord = new QCheckBox(tr("&Whole word"), this);
    m_pState = new QLabel(this);
    m_pState->setTextFormat(Qt::PlainText);
    m_pState->setWordWrap(true);
    m_pList = new QListView(this);
    m_pList->setObjectName(QStringLiteral("HistoryFilterList"));
    // Rows of one height let the list ask only for the rows it shows.
    m_pList->setUniformItemSizes(true);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pModel = new CHistoryMatchModel(this);
    m_pList->setModel(m_pModel);

    auto* pBar = new QHBoxLayout;
    pBar->addWidget(m_pWhat, 1);
    pBar->addWidget(m_pExpression);
    pBar->addWidget(m_pMatchCase);
    pBar->addWidget(m_pWholeWord);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addLayout(pBar);
    pLayout->addWidget(m_pState);
    pLayout->addWidget(m_pList, 1);

    connect(m_pWhat, &QLineEdit::returnPressed, this, &CHistoryFilter::StartSearch);
    m_pWhat->installEventFilter(this);
    auto* pEscape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape stops the search only while the focus is in this widget or one of its children;
    // elsewhere in the window the key keeps its meaning.
    pEscape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(pEscape, &QShortcut::activated, this, &CHistoryFilter::CancelSearch);
    const auto choose = [this](const QModelIndex& index) {
        if (index.isValid()) emit LineChosen(index.data(Qt::UserRole).toLongLong());
    };
    // A click and the keyboard's activation of a row both lead to the same line.
    connect(m_pList, &QListView::clicked, this, choose);
    connect(m_pList, &QListView::activated, this, choose);

    m_pTakeTimer = new QTimer(this);
    m_pTakeTimer->setInterval(kTakeEveryMs);
    connect(m_pTakeTimer, &QTimer::timeout, this, &CHistoryFilter::TakeNew);
    ShowState();
}

CHistoryFilter::~CHistoryFilter() {
    // The search reads the log: it ends before anything it reads can go.
    m_pSearch.reset();
}

// Down in the text field moves the focus into the list, keeping a row that is already current.
// With no rows the key goes on to the field as usual.
bool CHistoryFilter::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pWatched == m_pWhat && pEvent->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_Down && m_pModel->rowCount({}) > 0) {
        m_pList->setFocus(Qt::TabFocusReason);
        if (!m_pList->currentIndex().isValid()) m_pList->setCurrentIndex(m_pModel->index(0, 0));
        return true;
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

// The search is ended first, since it reads the source and index of the log being replaced. Relist
// then shows the new log's marks.
void CHistoryFilter::SetLog(CHistoryLog* pLog, const CLogMarks* pMarks) {
    EndSearch();
    m_pLog = pLog;
    m_pMarks = pMarks;
    m_pModel->SetLog(pLog, pMarks);
    Relist();
}

// Only fills in the fields. Setting the text does not send returnPressed, so nothing is searched
// until StartSearch is called.
void CHistoryFilter::SetQuery(const QString& strWhat, const SearchOptions& options) {
    m_pWhat->setText(strWhat);
    m_pExpression->setChecked(options.bExpression);
    m_pMatchCase->setChecked(options.bMatchCase);
    m_pWholeWord->setChecked(options.bWholeWord);
}

void CHistoryFilter::FocusFindBar() {
    m_pWhat->setFocus(Qt::ShortcutFocusReason);
    m_pWhat->selectAll();
}

// Whatever ran before is ended first, also when the new text is empty or cannot be used. In those
// cases the list falls back to the marked lines alone.
void CHistoryFilter::StartSearch() {
    EndSearch();
    const QString strWhat = m_pWhat->text();
    if (strWhat.isEmpty() || m_pLog == nullptr) {
        Relist();
        ShowState();
        return;
    }
    SearchOptions options;
    options.bExpression = m_pExpression->isChecked();
    options.bMatchCase = m_pMatchCase->isChecked();
    options.bWholeWord = m_pWholeWord->isChecked();
    auto pPattern = std::make_shared<const CLinePattern>(strWhat, options);
    // Kept apart from the field, which the user may change while the search still runs, so that a
    // later message names the expression really used.
    m_strSearched = strWhat;
    if (!pPattern->IsValid()) {
        // The engine's own words say what is wrong with the expression.
        m_strError = tr("The expression cannot be used: %1").arg(pPattern->ErrorText());
        Relist();
        ShowState();
        return;
    }
    m_pSearch = std::make_unique<CLogSearch>(m_pLog->GetSource(), m_pLog->GetIndex(), pPattern);
    // Remembers how far the search was asked to go; OnLinesAdded compares against it to see which
    // lines are new.
    m_nAskedEnd = m_pLog->GetIndex().GetLineCount();
    m_pSearch->Start(0, m_nAskedEnd);
    m_pTakeTimer->start();
    Relist();
    ShowState();
}

// The search object stays, so the matches found so far and their count remain on show. The flag is
// set before TakeNew because that call already writes the state text, and TakeNew fetches what was
// found up to the stop.
void CHistoryFilter::CancelSearch() {
    if (!m_pSearch) return;
    m_pSearch->Cancel();
    m_bCancelled = true;
    TakeNew();
    m_pTakeTimer->stop();
    ShowState();
}

// Leaves the model alone: the old rows stay listed until the caller calls Relist.
void CHistoryFilter::EndSearch() {
    m_pTakeTimer->stop();
    m_pSearch.reset();
    m_matches.clear();
    m_strError.clear();
    m_strSearched.clear();
    m_nAskedEnd = 0;
    m_bCancelled = false;
}

void CHistoryFilter::OnLinesAdded(qint64 nLineCount) {
    // Lines added later are searched too, unless the user stopped the search.
    if (m_pSearch && !m_bCancelled && nLineCount > m_nAskedEnd) {
        // With 1000 lines asked for, a call with 1200 continues up to 1200, while another call
        // with 1200 does nothing. The timer is started again because TakeNew stops it when a
        // search has caught up.
        m_nAskedEnd = nLineCount;
        m_pSearch->Continue(nLineCount);
        m_pTakeTimer->start();
    }
    ShowState();
}

void CHistoryFilter::OnRestarted() {
    // The old lines are void; the same search starts over on the new log.
    const bool bWasSearching = m_pSearch != nullptr && !m_bCancelled;
    EndSearch();
    if (bWasSearching) StartSearch();
    Relist();
    ShowState();
}

// Marking a line that is already a match leaves the list the same, so the model announces nothing.
// The repaint is what brings the row's new background.
void CHistoryFilter::OnMarksChanged() {
    Relist();
    ShowState();
    m_pList->viewport()->update();
}

// The timer counts as well: a search may have finished with matches not yet taken, and these are
// fetched on the next tick.
bool CHistoryFilter::IsSearching() const {
    return m_pSearch != nullptr && !m_bCancelled &&
           (m_pSearch->IsRunning() || m_pTakeTimer->isActive());
}

const std::vector<qint64>& CHistoryFilter::GetListedLines() const {
    return m_pModel->GetLines();
}

void CHistoryFilter::TakeNew() {
    if (!m_pSearch) {
        m_pTakeTimer->stop();
        return;
    }
    // Asked before the matches are taken. Asked afterwards, the search could finish in between,
    // and the timer would stop with its last matches still waiting.
    const bool bRunning = m_pSearch->IsRunning();
    std::vector<qint64> lines = m_pSearch->TakeNew();
    m_matches.insert(m_matches.end(), lines.begin(), lines.end());
    if (!lines.empty()) Relist();
    // Once done, and everything taken, the timer rests until more lines come.
    if (!bRunning) m_pTakeTimer->stop();
    ShowState();
}

// The model gets its own list, so m_matches keeps the pure matches and can be merged again
// whenever the marks change.
void CHistoryFilter::Relist() {
    if (m_pMarks == nullptr) {
        m_pModel->SetLines(m_matches);
        return;
    }
    m_pModel->SetLines(CLogMarks::Merge(m_matches, *m_pMarks));
}

QString CHistoryFilter::GetStateText() const {
    return m_pState->text();
}

// An error goes before everything else, then a search, running or done, then the marks alone, and
// last the hint.
void CHistoryFilter::ShowState() {
    const QLocale locale;
    QString strState;
    if (!m_strError.isEmpty()) {
        strState = m_strError;
    } else if (m_pSearch) {
        strState = tr("%1 matching lines").arg(locale.toString(GetMatchCount()));
        // The matches counted above stay listed. The message's line breaks become spaces so that
        // it continues the same sentence.
        if (m_pSearch->GaveUp())
            strState +=
                QStringLiteral(". ") + tellarc::LoadString(tellarc::AFX_IDS_REGEX_TOO_COMPLEX)
                                           .arg(m_strSearched)
                                           .replace(u'\n', u' ');
        if (m_bCancelled) {
            strState += tr(" (stopped)");
        } else if (m_pSearch->IsRunning() && m_nAskedEnd > 0) {
            // Multiplied before dividing, so that 250 of 1000 lines gives 25 rather than 0.
            const int nPercent = static_cast<int>(m_pSearch->GetSearchedEnd() * 100 /
                                                  std::max<qint64>(1, m_nAskedEnd));
            strState += tr(", searching... %1%").arg(nPercent);
        }
        if (m_pMarks != nullptr && !m_pMarks->IsEmpty())
            strState += tr("; %1 marked lines").arg(locale.toString(m_pMarks->GetCount()));
    } else if (m_pMarks != nullptr && !m_pMarks->IsEmpty()) {
        strState = tr("%1 marked lines").arg(locale.toString(m_pMarks->GetCount()));
    } else {
        strState = tr("Type what the lines must contain and press Enter");
    }
    m_pState->setText(strState);
}
