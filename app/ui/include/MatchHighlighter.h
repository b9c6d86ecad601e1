// "Highlight all": marks every match of a search in a text edit with a
// background, as extra selections of the edit, so the document itself never
// changes: nothing is saved, nothing can be undone. Marks others put there
// stay. Text that arrives or changes later is searched again a little later,
// only in the paragraphs that changed. A long text is searched in slices
// with the event loop served between them; the first slice runs at once, so
// a short text is marked before SetSearch returns.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextCursor>
#include <QTextEdit>
#include <memory>
#include <optional>

#include "TextFinder.h"

class CSearchPattern;
class QTextDocument;
class QTimer;

class CMatchHighlighter : public QObject {
    Q_OBJECT
public:
    // Past this many marks later matches go unmarked: each mark is a cursor
    // the document moves on every edit, and one the view paints.
    static constexpr int kMaxMarks = 10000;
    // Text arriving fast is searched again at most this often.
    static constexpr int kRefreshDelayMs = 200;
    // The longest a slice of searching holds the event loop, give or take
    // one paragraph (an expression gives up on one in some tens of ms).
    static constexpr int kSliceMs = 20;

    explicit CMatchHighlighter(QTextEdit* pEdit, QObject* pParent = nullptr);
    ~CMatchHighlighter() override;  // takes its marks away

    // Marks every match of `strWhat` at once; an empty text or an expression
    // that is not valid leaves nothing marked. Empty matches mark nothing.
    void SetSearch(const QString& strWhat, CTextFinder::Options options);
    void Clear() { SetSearch({}, {}); }

    int MarkCount() const { return static_cast<int>(m_marks.size()); }
    // Slices of the text are still to be searched.
    bool IsSearching() const { return m_pass.has_value(); }
    // How long a slice runs; a slice always takes at least one paragraph.
    void SetSliceMs(int nMs) { m_nSliceMs = nMs; }
    // The background marks are painted with.
    static QColor MarkColor();

signals:
    // The expression gave up on a paragraph (CBoundedRegex): nothing is
    // marked and nothing will be until the next SetSearch.
    void TooComplex(const QString& strWhat);

private:
    void Watch(QTextDocument* pDocument);
    void OnContentsChange(int nPos, int nRemoved, int nAdded);
    void Refresh();
    void MarkAll();
    // Takes away the marks in the paragraphs from nFrom to nTo and any a
    // deletion left empty, and starts marking the matches there anew.
    void StartPass(int nFrom, int nTo);
    // Marks for a slice's time; then comes back from the event loop, or
    // ends the pass.
    void Step();
    void EndPass();
    void Show();

    QPointer<QTextEdit> m_pEdit;
    QPointer<QTextDocument> m_pWatched;
    // Made once per search, not on every refresh while text streams in; null
    // when there is nothing to search for or the expression is not valid.
    std::unique_ptr<const CSearchPattern> m_pPattern;
    QString m_strWhat;
    QList<QTextEdit::ExtraSelection> m_marks;
    QTimer* m_pTimer;
    QTimer* m_pStepTimer;
    // The paragraphs still to be searched, between two cursors the
    // document moves with its edits.
    struct Pass {
        QTextCursor next;
        QTextCursor end;
        bool bChanged = false;  // a mark came or went
    };
    std::optional<Pass> m_pass;
    int m_nSliceMs = kSliceMs;
    // What changed since the marks were made, in positions of the document
    // as it is now; m_nDirtyFrom < 0 when nothing did.
    int m_nDirtyFrom = -1;
    int m_nDirtyTo = -1;
};
