#include "TextFinder.h"

#include <QList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <limits>

#include "SearchPattern.h"

namespace {

using Options = CTextFinder::Options;

// Short paragraphs are skipped without copying their text out of the document.
bool CanHold(const QTextBlock& block, const CSearchPattern& pattern) {
    return block.length() - 1 >= pattern.MinLength();
}

void Select(QTextCursor& cursor, int nStart, qsizetype nLen) {
    cursor.setPosition(nStart);
    cursor.setPosition(nStart + static_cast<int>(nLen), QTextCursor::KeepAnchor);
}

bool FindWith(QTextCursor& cursor, const CSearchPattern& pattern, Options options) {
    const QTextDocument* pDocument = cursor.document();

    if (!options.testFlag(CTextFinder::Up)) {
        const int nPos = cursor.selectionEnd();
        QTextBlock block = pDocument->findBlock(nPos);
        qsizetype nFrom = nPos - block.position();
        for (bool bFirst = true; block.isValid(); block = block.next(), nFrom = 0, bFirst = false) {
            if (!CanHold(block, pattern)) continue;
            const auto match =
                pattern.Forward(CSearchPattern::Normalised(block.text()), nFrom, bFirst);
            if (match) {
                Select(cursor, block.position() + static_cast<int>(match->nStart), match->nLength);
                return true;
            }
        }
        return false;
    }

    // The match must end by the start of the selection, so stepping up never
    // overlaps the previous match.
    const int nPos = cursor.selectionStart();
    QTextBlock block = pDocument->findBlock(nPos);
    for (bool bFirst = true; block.isValid(); block = block.previous(), bFirst = false) {
        if (!CanHold(block, pattern)) continue;
        const qsizetype nLimit = bFirst ? nPos - block.position() : block.length() - 1;
        const auto match =
            pattern.Backward(CSearchPattern::Normalised(block.text()), nLimit, bFirst);
        if (match) {
            Select(cursor, block.position() + static_cast<int>(match->nStart), match->nLength);
            return true;
        }
    }
    return false;
}

}  // namespace

bool CTextFinder::IsWordChar(char32_t ch) {
    return ch == U'_' || QChar::isLetterOrNumber(ch) || QChar::isMark(ch);
}

QString CTextFinder::PatternError(const QString& strWhat, Options options) {
    return CSearchPattern(strWhat, options).ErrorText();
}

bool CTextFinder::Find(QTextCursor& cursor, const QString& strWhat, Options options) {
    const CSearchPattern pattern(strWhat, options);
    if (!pattern.IsValid() || cursor.isNull()) return false;
    return FindWith(cursor, pattern, options);
}

bool CTextFinder::Replace(QTextCursor& cursor, const QString& strWhat, const QString& strWith,
                          Options options) {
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
    return FindWith(cursor, pattern, options);
}

int CTextFinder::ReplaceAll(QTextDocument* pDocument, const QString& strWhat,
                            const QString& strWith, Options options) {
    const CSearchPattern pattern(strWhat, options);
    if (pDocument == nullptr || !pattern.IsValid()) return 0;
    QTextCursor cursor(pDocument);
    int nCount = 0;

    struct Edit {
        qsizetype nStart;
        qsizetype nLength;
        QString strWith;
    };

    // Each paragraph is read once and its matches replaced from the last to the
    // first, so earlier offsets stay valid and the new text is never searched.
    QTextBlock block = pDocument->begin();
    while (block.isValid()) {
        QList<Edit> edits;
        if (CanHold(block, pattern)) {
            const QString original = block.text();
            const auto matches = pattern.All(CSearchPattern::Normalised(original),
                                             std::numeric_limits<qsizetype>::max());
            edits.reserve(matches.size());
            for (const auto& match : matches)
                edits.append(
                    {match.nStart, match.nLength, pattern.Replacement(strWith, match, original)});
        }
        if (edits.isEmpty()) {
            block = block.next();
            continue;
        }

        // Only a document that changes gets an undo step.
        if (nCount == 0) cursor.beginEditBlock();
        // A cursor on the next paragraph moves with the edits, so it still finds
        // it when the new text splits this paragraph with line breaks.
        const bool bLastBlock = !block.next().isValid();
        QTextCursor next(pDocument);
        if (!bLastBlock) next.setPosition(block.position() + block.length());

        const int nBlockPos = block.position();
        for (auto it = edits.crbegin(); it != edits.crend(); ++it) {
            Select(cursor, nBlockPos + static_cast<int>(it->nStart), it->nLength);
            cursor.insertText(it->strWith);
        }
        nCount += static_cast<int>(edits.size());
        block = bLastBlock ? QTextBlock() : pDocument->findBlock(next.position());
    }
    if (nCount > 0) cursor.endEditBlock();
    return nCount;
}
