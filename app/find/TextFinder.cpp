#include "TextFinder.h"

#include <QList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <limits>
#include <vector>

#include "SearchPattern.h"

namespace {

using Options = CTextFinder::Options;

// Short paragraphs are skipped without copying their text out of the document.
bool CanHold(const QTextBlock& block, const CSearchPattern& pattern) {
    return block.length() - 1 >= pattern.MinLength();
}

// Between paragraphs: whether the search goes on, and if not, why not.
class CStepper {
public:
    CStepper(const QTextDocument* pDocument, const CSearchPattern& pattern, CTextFinder::Run* pRun,
             qint64 nTotal)
        : m_pDocument(pDocument),
          m_pattern(pattern),
          m_pRun(pRun),
          m_nTotal(nTotal),
          m_nRevision(pDocument->revision()) {
        if (m_pRun != nullptr) m_pRun->end = CTextFinder::Run::End::Finished;
    }

    // False once the search has to end before its end.
    bool Go(qint64 nDone) {
        if (m_pattern.IsTooComplex()) return Stop(CTextFinder::Run::End::TooComplex);
        if (m_pRun == nullptr || !m_pRun->keepGoing) return true;
        if (!m_pRun->keepGoing(nDone, m_nTotal) || m_pDocument->revision() != m_nRevision)
            return Stop(CTextFinder::Run::End::Cancelled);
        return true;
    }

    // At the end: notes how the search ended; true when it ran to the end.
    bool Finished() {
        if (m_pattern.IsTooComplex()) Stop(CTextFinder::Run::End::TooComplex);
        return !m_bStopped;
    }

private:
    bool Stop(CTextFinder::Run::End end) {
        if (m_pRun != nullptr) m_pRun->end = end;
        m_bStopped = true;
        return false;
    }

    const QTextDocument* m_pDocument;
    const CSearchPattern& m_pattern;
    CTextFinder::Run* m_pRun;
    qint64 m_nTotal;
    int m_nRevision;
    bool m_bStopped = false;
};

void Select(QTextCursor& cursor, int nStart, qsizetype nLen) {
    cursor.setPosition(nStart);
    cursor.setPosition(nStart + static_cast<int>(nLen), QTextCursor::KeepAnchor);
}

bool FindWith(QTextCursor& cursor, const CSearchPattern& pattern, Options options,
              CTextFinder::Run* pRun) {
    const QTextDocument* pDocument = cursor.document();
    const int nDocEnd = pDocument->characterCount();

    if (!options.testFlag(CTextFinder::Up)) {
        const int nPos = cursor.selectionEnd();
        CStepper stepper(pDocument, pattern, pRun, nDocEnd - nPos);
        QTextBlock block = pDocument->findBlock(nPos);
        qsizetype nFrom = nPos - block.position();
        for (bool bFirst = true; block.isValid(); block = block.next(), nFrom = 0, bFirst = false) {
            if (!stepper.Go(std::max(0, block.position() - nPos))) return false;
            if (!CanHold(block, pattern)) continue;
            const auto match =
                pattern.Forward(CSearchPattern::Normalised(block.text()), nFrom, bFirst);
            if (match) {
                Select(cursor, block.position() + static_cast<int>(match->nStart), match->nLength);
                return true;
            }
        }
        stepper.Finished();
        return false;
    }

    // The match must end by the start of the selection, so stepping up never
    // overlaps the previous match.
    const int nPos = cursor.selectionStart();
    CStepper stepper(pDocument, pattern, pRun, nPos);
    QTextBlock block = pDocument->findBlock(nPos);
    for (bool bFirst = true; block.isValid(); block = block.previous(), bFirst = false) {
        if (!stepper.Go(nPos - std::min(nPos, block.position() + block.length()))) return false;
        if (!CanHold(block, pattern)) continue;
        const qsizetype nLimit = bFirst ? nPos - block.position() : block.length() - 1;
        const auto match =
            pattern.Backward(CSearchPattern::Normalised(block.text()), nLimit, bFirst);
        if (match) {
            Select(cursor, block.position() + static_cast<int>(match->nStart), match->nLength);
            return true;
        }
    }
    stepper.Finished();
    return false;
}

}  // namespace

bool CTextFinder::IsWordChar(char32_t ch) {
    return ch == U'_' || QChar::isLetterOrNumber(ch) || QChar::isMark(ch);
}

QString CTextFinder::PatternError(const QString& strWhat, Options options) {
    return CSearchPattern(strWhat, options).ErrorText();
}

bool CTextFinder::Find(QTextCursor& cursor, const QString& strWhat, Options options, Run* pRun) {
    if (pRun != nullptr) pRun->end = Run::End::Finished;
    const CSearchPattern pattern(strWhat, options);
    if (!pattern.IsValid() || cursor.isNull()) return false;
    return FindWith(cursor, pattern, options, pRun);
}

bool CTextFinder::Replace(QTextCursor& cursor, const QString& strWhat, const QString& strWith,
                          Options options, Run* pRun) {
    if (pRun != nullptr) pRun->end = Run::End::Finished;
    const CSearchPattern pattern(strWhat, options);
    if (!pattern.IsValid() || cursor.isNull()) return false;

    // The selection is judged with its paragraph around it, so that an
    // expression's anchors and look-arounds see what Find saw.
    const int nStart = cursor.selectionStart();
    const int nEnd = cursor.selectionEnd();
    const QTextBlock block = cursor.document()->findBlock(nStart);
    if (nEnd <= block.position() + block.length() - 1) {
        const QString original = block.text();
        const auto match = pattern.Exactly(CSearchPattern::Normalised(original),
                                           nStart - block.position(), nEnd - block.position());
        if (match) {
            Select(cursor, nStart, nEnd - nStart);
            cursor.insertText(pattern.Replacement(strWith, *match, original));
            // Searching up from the end of the new text would find inside it.
            if (options.testFlag(Up)) cursor.setPosition(nStart);
        }
    }
    // An expression that gave up on the selection's paragraph replaces
    // nothing and says so, rather than searching on.
    if (pattern.IsTooComplex()) {
        if (pRun != nullptr) pRun->end = Run::End::TooComplex;
        return false;
    }
    return FindWith(cursor, pattern, options, pRun);
}

int CTextFinder::ReplaceAll(QTextDocument* pDocument, const QString& strWhat,
                            const QString& strWith, Options options, Run* pRun) {
    if (pRun != nullptr) pRun->end = Run::End::Finished;
    const CSearchPattern pattern(strWhat, options);
    if (pDocument == nullptr || !pattern.IsValid()) return 0;

    struct Edit {
        int nStart;
        int nLength;
        QString strWith;  // typed text: shared, not copied, by every edit
    };

    // Every match is found first: a search the user stops, or that gives up,
    // has changed nothing. Each paragraph is read once.
    std::vector<Edit> edits;
    CStepper stepper(pDocument, pattern, pRun, pDocument->characterCount());
    for (QTextBlock block = pDocument->begin(); block.isValid(); block = block.next()) {
        if (!stepper.Go(block.position())) return 0;
        if (!CanHold(block, pattern)) continue;
        const QString original = block.text();
        const auto matches = pattern.All(CSearchPattern::Normalised(original),
                                         std::numeric_limits<qsizetype>::max());
        for (const auto& match : matches)
            edits.push_back({block.position() + static_cast<int>(match.nStart),
                             static_cast<int>(match.nLength),
                             pattern.Replacement(strWith, match, original)});
    }
    if (!stepper.Finished() || edits.empty()) return 0;  // only a change gets an undo step

    // From the last to the first, so that the offsets before an edit stay
    // valid, and the new text, line breaks and all, is never searched.
    QTextCursor cursor(pDocument);
    cursor.beginEditBlock();
    for (auto it = edits.crbegin(); it != edits.crend(); ++it) {
        Select(cursor, it->nStart, it->nLength);
        cursor.insertText(it->strWith);
    }
    cursor.endEditBlock();
    return static_cast<int>(edits.size());
}
