#include "TextFinder.h"

#include <QList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

using Options = CTextFinder::Options;

Qt::CaseSensitivity Sensitivity(Options options) {
    return options.testFlag(CTextFinder::MatchCase) ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

// A typed space should find the non-breaking spaces that pasted text is full of;
// the swap keeps every position where it was.
QString Normalised(QString str) {
    str.replace(QChar::Nbsp, u' ');
    return str;
}

char32_t CodePointBefore(const QString& text, qsizetype i) {
    const QChar low = text.at(i - 1);
    if (low.isLowSurrogate() && i >= 2 && text.at(i - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(i - 2), low);
    return low.unicode();
}

char32_t CodePointAt(const QString& text, qsizetype i) {
    const QChar high = text.at(i);
    if (high.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(high, text.at(i + 1));
    return high.unicode();
}

bool IsWholeWord(const QString& text, qsizetype nStart, qsizetype nLen) {
    const qsizetype nEnd = nStart + nLen;
    return (nStart == 0 || !CTextFinder::IsWordChar(CodePointBefore(text, nStart))) &&
           (nEnd == text.size() || !CTextFinder::IsWordChar(CodePointAt(text, nEnd)));
}

// First acceptable match in `text` starting at or after `nFrom`, or -1.
// A rejected candidate only moves the search on by one character, because a
// whole word may start inside it (" a a" in "ba a a").
qsizetype FindForward(const QString& text, const QString& what, qsizetype nFrom, Options options) {
    const Qt::CaseSensitivity cs = Sensitivity(options);
    while (nFrom <= text.size() - what.size()) {
        const qsizetype nIdx = text.indexOf(what, nFrom, cs);
        if (nIdx < 0) return -1;
        if (!options.testFlag(CTextFinder::WholeWord) || IsWholeWord(text, nIdx, what.size()))
            return nIdx;
        nFrom = nIdx + 1;
    }
    return -1;
}

// Last acceptable match in `text` starting at or before `nFrom`, or -1.
qsizetype FindBackward(const QString& text, const QString& what, qsizetype nFrom, Options options) {
    const Qt::CaseSensitivity cs = Sensitivity(options);
    // lastIndexOf reads a negative start as counted from the end.
    while (nFrom >= 0) {
        const qsizetype nIdx = text.lastIndexOf(what, nFrom, cs);
        if (nIdx < 0) return -1;
        if (!options.testFlag(CTextFinder::WholeWord) || IsWholeWord(text, nIdx, what.size()))
            return nIdx;
        nFrom = nIdx - 1;
    }
    return -1;
}

// Short paragraphs are skipped without copying their text out of the document.
bool CanHold(const QTextBlock& block, const QString& what) {
    return block.length() - 1 >= what.size();
}

void Select(QTextCursor& cursor, int nStart, qsizetype nLen) {
    cursor.setPosition(nStart);
    cursor.setPosition(nStart + static_cast<int>(nLen), QTextCursor::KeepAnchor);
}

}  // namespace

bool CTextFinder::IsWordChar(char32_t ch) {
    return ch == U'_' || QChar::isLetterOrNumber(ch) || QChar::isMark(ch);
}

bool CTextFinder::Find(QTextCursor& cursor, const QString& strWhat, Options options) {
    if (strWhat.isEmpty() || cursor.isNull()) return false;
    const QString what = Normalised(strWhat);
    const QTextDocument* pDocument = cursor.document();

    if (!options.testFlag(Up)) {
        const int nPos = cursor.selectionEnd();
        QTextBlock block = pDocument->findBlock(nPos);
        qsizetype nFrom = nPos - block.position();
        for (; block.isValid(); block = block.next(), nFrom = 0) {
            if (!CanHold(block, what)) continue;
            const qsizetype nIdx = FindForward(Normalised(block.text()), what, nFrom, options);
            if (nIdx >= 0) {
                Select(cursor, block.position() + static_cast<int>(nIdx), what.size());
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
        const qsizetype nLatest =
            (bFirst ? nPos - block.position() : block.length() - 1) - what.size();
        if (!CanHold(block, what) || nLatest < 0) continue;
        const qsizetype nIdx = FindBackward(Normalised(block.text()), what, nLatest, options);
        if (nIdx >= 0) {
            Select(cursor, block.position() + static_cast<int>(nIdx), what.size());
            return true;
        }
    }
    return false;
}

bool CTextFinder::Replace(QTextCursor& cursor, const QString& strWhat, const QString& strWith,
                          Options options) {
    if (strWhat.isEmpty() || cursor.isNull()) return false;
    if (cursor.hasSelection() &&
        Normalised(cursor.selectedText()).compare(Normalised(strWhat), Sensitivity(options)) == 0) {
        const int nStart = cursor.selectionStart();
        cursor.insertText(strWith);
        // Searching up from the end of the new text would find inside it.
        if (options.testFlag(Up)) cursor.setPosition(nStart);
    }
    return Find(cursor, strWhat, options);
}

int CTextFinder::ReplaceAll(QTextDocument* pDocument, const QString& strWhat,
                            const QString& strWith, Options options) {
    if (pDocument == nullptr || strWhat.isEmpty()) return 0;
    const QString what = Normalised(strWhat);
    QTextCursor cursor(pDocument);
    int nCount = 0;

    // Each paragraph is read once and its matches replaced from the last to the
    // first, so earlier offsets stay valid and the new text is never searched.
    QTextBlock block = pDocument->begin();
    while (block.isValid()) {
        QList<qsizetype> starts;
        if (CanHold(block, what)) {
            const QString text = Normalised(block.text());
            for (qsizetype nIdx = FindForward(text, what, 0, options); nIdx >= 0;
                 nIdx = FindForward(text, what, nIdx + what.size(), options))
                starts.append(nIdx);
        }
        if (starts.isEmpty()) {
            block = block.next();
            continue;
        }

        // Only a document that changes gets an undo step.
        if (nCount == 0) cursor.beginEditBlock();
        // A cursor on the next paragraph moves with the edits, so it still finds
        // it when `strWith` splits this paragraph with line breaks.
        const bool bLastBlock = !block.next().isValid();
        QTextCursor next(pDocument);
        if (!bLastBlock) next.setPosition(block.position() + block.length());

        const int nBlockPos = block.position();
        for (auto it = starts.crbegin(); it != starts.crend(); ++it) {
            Select(cursor, nBlockPos + static_cast<int>(*it), what.size());
            cursor.insertText(strWith);
        }
        nCount += static_cast<int>(starts.size());
        block = bLastBlock ? QTextBlock() : pDocument->findBlock(next.position());
    }
    if (nCount > 0) cursor.endEditBlock();
    return nCount;
}
