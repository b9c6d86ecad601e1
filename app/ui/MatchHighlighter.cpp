#include "MatchHighlighter.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>

#include "SearchPattern.h"

namespace {

// Tells our marks from extra selections someone else put in the edit.
constexpr int kMarkProperty = QTextFormat::UserProperty + 0x4d48;

bool IsOurs(const QTextEdit::ExtraSelection& selection) {
    return selection.format.boolProperty(kMarkProperty);
}

}  // namespace

QColor CMatchHighlighter::MarkColor() {
    return {255, 255, 0};
}

CMatchHighlighter::CMatchHighlighter(QTextEdit* pEdit, QObject* pParent)
    : QObject(pParent), m_pEdit(pEdit), m_pTimer(new QTimer(this)), m_pStepTimer(new QTimer(this)) {
    m_pTimer->setSingleShot(true);
    m_pTimer->setInterval(kRefreshDelayMs);
    connect(m_pTimer, &QTimer::timeout, this, &CMatchHighlighter::Refresh);
    m_pStepTimer->setSingleShot(true);
    m_pStepTimer->setInterval(0);
    connect(m_pStepTimer, &QTimer::timeout, this, &CMatchHighlighter::Step);
    // Not restarted while it runs: text that keeps arriving must not put
    // the refresh off for ever.
    connect(pEdit, &QTextEdit::textChanged, this, [this] {
        // Another document (File > New or Open): the marks on the old one go
        // now, while it still exists; the edit keeps them otherwise.
        if (m_pEdit && m_pEdit->document() != m_pWatched)
            MarkAll();
        else if (m_pPattern && !m_pTimer->isActive())
            m_pTimer->start();
    });
}

CMatchHighlighter::~CMatchHighlighter() {
    m_pass.reset();
    m_marks.clear();
    Show();
}

void CMatchHighlighter::SetSearch(const QString& strWhat, CTextFinder::Options options) {
    m_pPattern.reset();
    m_strWhat = strWhat;
    if (!strWhat.isEmpty()) {
        auto pPattern = std::make_unique<const CSearchPattern>(strWhat, options);
        if (pPattern->IsValid()) m_pPattern = std::move(pPattern);
    }
    m_pTimer->stop();
    MarkAll();
}

void CMatchHighlighter::Watch(QTextDocument* pDocument) {
    if (m_pWatched == pDocument) return;
    if (m_pWatched) disconnect(m_pWatched, nullptr, this, nullptr);
    m_pWatched = pDocument;
    if (pDocument != nullptr)
        connect(pDocument, &QTextDocument::contentsChange, this,
                &CMatchHighlighter::OnContentsChange);
}

void CMatchHighlighter::OnContentsChange(int nPos, int nRemoved, int nAdded) {
    if (!m_pPattern) return;
    const int nRemovedEnd = nPos + nRemoved;
    const int nShift = nAdded - nRemoved;
    if (m_nDirtyFrom < 0) {
        m_nDirtyFrom = nPos;
        m_nDirtyTo = nPos + nAdded;
        return;
    }
    // Carry the earlier range over the edit, then take the edited part in.
    if (m_nDirtyFrom > nPos)
        m_nDirtyFrom = m_nDirtyFrom >= nRemovedEnd ? m_nDirtyFrom + nShift : nPos;
    if (m_nDirtyTo > nPos)
        m_nDirtyTo = m_nDirtyTo >= nRemovedEnd ? m_nDirtyTo + nShift : nPos + nAdded;
    m_nDirtyFrom = std::min(m_nDirtyFrom, nPos);
    m_nDirtyTo = std::max(m_nDirtyTo, nPos + nAdded);
}

void CMatchHighlighter::Refresh() {
    if (!m_pEdit || !m_pPattern) return;
    if (m_pEdit->document() != m_pWatched) {
        MarkAll();
        return;
    }
    // What changed during a pass is taken up once it ends.
    if (m_nDirtyFrom < 0 || m_pass) return;
    const int nFrom = m_nDirtyFrom;
    const int nTo = m_nDirtyTo;
    m_nDirtyFrom = m_nDirtyTo = -1;
    StartPass(nFrom, nTo);
}

void CMatchHighlighter::MarkAll() {
    m_pass.reset();
    m_pStepTimer->stop();
    m_marks.clear();
    m_nDirtyFrom = m_nDirtyTo = -1;
    if (!m_pEdit) return;
    Watch(m_pEdit->document());
    Show();
    if (m_pPattern) StartPass(0, m_pWatched->characterCount());
}

void CMatchHighlighter::StartPass(int nFrom, int nTo) {
    QTextDocument* pDocument = m_pWatched;
    const int nLast = std::max(0, pDocument->characterCount() - 1);
    const QTextBlock first = pDocument->findBlock(std::clamp(nFrom, 0, nLast));
    const QTextBlock last = pDocument->findBlock(std::clamp(nTo, 0, nLast));
    const int nStart = first.position();
    const int nEnd = last.position() + last.length();
    // A match never spans two paragraphs, so every mark is wholly in or out.
    const qsizetype nRemoved = m_marks.removeIf([&](const QTextEdit::ExtraSelection& mark) {
        const int nMark = mark.cursor.selectionStart();
        return !mark.cursor.hasSelection() || (nMark >= nStart && nMark < nEnd);
    });
    Pass pass{QTextCursor(pDocument), QTextCursor(pDocument), nRemoved > 0};
    pass.next.setPosition(nStart);
    // Text added right at the end is dirty on its own, and searched after.
    pass.end.setPosition(nEnd - 1);
    pass.end.setKeepPositionOnInsert(true);
    m_pass = std::move(pass);
    Step();
}

void CMatchHighlighter::Step() {
    if (!m_pass || !m_pPattern || !m_pWatched) return;
    QElapsedTimer slice;
    slice.start();
    const CSearchPattern& pattern = *m_pPattern;
    QTextDocument* pDocument = m_pWatched;
    QTextCharFormat format;
    format.setBackground(MarkColor());
    format.setProperty(kMarkProperty, true);
    const int nEnd = m_pass->end.position();
    QTextBlock block = pDocument->findBlock(m_pass->next.position());
    for (bool bFirst = true;
         block.isValid() && block.position() <= nEnd && m_marks.size() < kMaxMarks;
         block = block.next(), bFirst = false) {
        if (!bFirst && slice.elapsed() >= m_nSliceMs) {
            m_pass->next.setPosition(block.position());
            m_pStepTimer->start();
            return;
        }
        if (block.length() - 1 < pattern.MinLength()) continue;
        const auto matches =
            pattern.All(CSearchPattern::Normalised(block.text()), kMaxMarks - m_marks.size());
        if (pattern.IsTooComplex()) {
            // Marks from before it gave up would look like all there is.
            m_pPattern.reset();
            m_pass.reset();
            m_marks.clear();
            Show();
            emit TooComplex(m_strWhat);
            return;
        }
        for (const auto& match : matches) {
            if (match.nLength == 0) continue;
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(pDocument);
            mark.cursor.setPosition(block.position() + static_cast<int>(match.nStart));
            mark.cursor.setPosition(block.position() + static_cast<int>(match.End()),
                                    QTextCursor::KeepAnchor);
            mark.format = format;
            m_marks.append(mark);
            m_pass->bChanged = true;
        }
    }
    EndPass();
}

void CMatchHighlighter::EndPass() {
    const bool bChanged = m_pass->bChanged;
    m_pass.reset();
    // Text streaming in without a match, or past the cap, leaves the marks as
    // they were: handing the view all of them again would only cost it time.
    if (bChanged) Show();
    if (m_nDirtyFrom >= 0 && !m_pTimer->isActive()) m_pTimer->start();
}

void CMatchHighlighter::Show() {
    if (!m_pEdit) return;
    QList<QTextEdit::ExtraSelection> selections = m_pEdit->extraSelections();
    // The edit repaints where its old selections were, and one on a document
    // that is gone would take it down: then it is better left alone.
    if (std::any_of(selections.cbegin(), selections.cend(),
                    [](const auto& selection) { return selection.cursor.isNull(); }))
        return;
    selections.removeIf(IsOurs);
    selections += m_marks;
    m_pEdit->setExtraSelections(selections);
}
