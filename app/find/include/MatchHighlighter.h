// "Highlight all": marks every match of a search in a text edit with a
// background, as extra selections of the edit, so the document itself never
// changes: nothing is saved, nothing can be undone. Marks others put there
// stay. Text that arrives or changes later is searched again a little later,
// only in the paragraphs that changed.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <memory>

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

    explicit CMatchHighlighter(QTextEdit* pEdit, QObject* pParent = nullptr);
    ~CMatchHighlighter() override;  // takes its marks away

    // Marks every match of `strWhat` at once; an empty text or an expression
    // that is not valid leaves nothing marked. Empty matches mark nothing.
    void SetSearch(const QString& strWhat, CTextFinder::Options options);
    void Clear() { SetSearch({}, {}); }

    int MarkCount() const { return static_cast<int>(m_marks.size()); }
    // The background marks are painted with.
    static QColor MarkColor();

private:
    void Watch(QTextDocument* pDocument);
    void OnContentsChange(int nPos, int nRemoved, int nAdded);
    void Refresh();
    void MarkAll();
    // Marks the matches in the paragraphs from nFrom to nTo, replacing the
    // marks there and any a deletion left empty. False when no mark came or went.
    bool MarkRange(int nFrom, int nTo);
    void Show();

    QPointer<QTextEdit> m_pEdit;
    QPointer<QTextDocument> m_pWatched;
    // Made once per search, not on every refresh while text streams in; null
    // when there is nothing to search for or the expression is not valid.
    std::unique_ptr<const CSearchPattern> m_pPattern;
    QList<QTextEdit::ExtraSelection> m_marks;
    QTimer* m_pTimer;
    // What changed since the marks were made, in positions of the document
    // as it is now; m_nDirtyFrom < 0 when nothing did.
    int m_nDirtyFrom = -1;
    int m_nDirtyTo = -1;
};
