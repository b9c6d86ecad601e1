// What terminal output does to the received text: formats from SGR
// sequences, a line rewritten after a lone CR, a character taken back by a
// backspace, and the highlight rules marking received lines.
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "TellarcView.h"

using tellarc::ReceivedPiece;
using tellarc::TextAttributes;

void CTellarcView::ApplyPieces(const std::vector<ReceivedPiece>& pieces, COLORREF cr) {
    if (pieces.size() == 1 && pieces.front().kind == ReceivedPiece::Kind::Text &&
        !m_bReturnPending && m_highlightExpressions.empty()) {
        InsertReceived(pieces.front().strText, FormatFor(pieces.front().attrs, cr));
        return;
    }
    // Many pieces (a coloured line is three) make one edit of the document:
    // laid out once, not once per piece.
    QTextDocument* pDoc = document();
    ++m_nOwnChanges;
    pDoc->setUndoRedoEnabled(false);
    QTextCursor edit(pDoc);
    edit.beginEditBlock();
    m_bInBatch = true;
    // Where this batch starts, kept through the trimming of old lines and
    // the rewriting of the open line, for the highlight rules.
    QTextCursor start(pDoc);
    start.setPosition(m_receiveEnd.position());
    start.setKeepPositionOnInsert(true);
    for (const ReceivedPiece& piece : pieces) {
        switch (piece.kind) {
            case ReceivedPiece::Kind::Text:
                if (piece.strText.isEmpty()) break;
                // A CR followed by a line feed only ends the line, as on a
                // terminal; followed by anything else, the line is rewritten.
                if (m_bReturnPending && !piece.strText.startsWith(QLatin1Char('\n')) &&
                    m_nOpenLine > 0) {
                    RewriteOpenLine(piece.strText, FormatFor(piece.attrs, cr));
                } else {
                    InsertReceived(piece.strText, FormatFor(piece.attrs, cr));
                }
                m_bReturnPending = false;
                break;
            case ReceivedPiece::Kind::CarriageReturn:
                m_bReturnPending = true;
                break;
            case ReceivedPiece::Kind::Backspace:
                // After a CR the terminal's cursor is at the line's start,
                // where a backspace takes nothing.
                if (!m_bReturnPending) RemoveReceived(1);
                break;
        }
    }
    if (!m_highlightExpressions.empty()) ApplyHighlightRules(start.position());
    pDoc->setModified(true);
    m_bInBatch = false;
    edit.endEditBlock();
    pDoc->setUndoRedoEnabled(true);
    AfterReceived();
    --m_nOwnChanges;
}

// The last nChars received characters of the open received line, as a
// selection that text inserted at its end does not grow: never a line
// break, never text the user typed after the received text, never half of
// a character.
QTextCursor CTellarcView::OpenLineTail(int nChars) const {
    QTextDocument* pDoc = document();
    const int nEnd = m_receiveEnd.position();
    const QTextBlock block = pDoc->findBlock(nEnd);
    int nFrom = std::max(nEnd - std::min(nChars, static_cast<int>(m_nOpenLine)), block.position());
    if (nFrom > block.position() && nFrom < nEnd && pDoc->characterAt(nFrom).isLowSurrogate())
        --nFrom;
    QTextCursor tail(pDoc);
    tail.setPosition(nFrom);
    tail.setPosition(nEnd, QTextCursor::KeepAnchor);
    tail.setKeepPositionOnInsert(true);
    return tail;
}

void CTellarcView::RemoveSelectedReceived(QTextCursor& selection) {
    if (!selection.hasSelection()) return;
    QTextDocument* pDoc = document();
    ++m_nOwnChanges;
    if (!m_bInBatch) pDoc->setUndoRedoEnabled(false);
    selection.removeSelectedText();
    if (!m_bInBatch) pDoc->setUndoRedoEnabled(true);
    pDoc->setModified(true);
    --m_nOwnChanges;
}

// A backspace: the character before the receive point, on the open line.
void CTellarcView::RemoveReceived(int nChars) {
    QTextCursor tail = OpenLineTail(nChars);
    const int nRemoved = tail.selectionEnd() - tail.selectionStart();
    RemoveSelectedReceived(tail);
    m_nOpenLine = std::max<qsizetype>(0, m_nOpenLine - nRemoved);
}

// The new text goes in after the old line and then the old line goes, so
// the new text lands in the old line's paragraph whatever the user typed
// after it.
void CTellarcView::RewriteOpenLine(const QString& strText, const QTextCharFormat& fmt) {
    QTextCursor oldLine = OpenLineTail(static_cast<int>(m_nOpenLine));
    m_nOpenLine = 0;
    InsertReceived(strText, fmt);
    RemoveSelectedReceived(oldLine);
}

// Text in the default attributes is the received format itself; anything
// else is made once per set of attributes. Inverse swaps text and
// background, the missing background being the page's white.
const QTextCharFormat& CTellarcView::FormatFor(const TextAttributes& attrs, COLORREF cr) {
    if (attrs == TextAttributes()) return ReceivedFormat(cr);
    if (cr != m_crAttributeFormats) {
        m_attributeFormats.clear();
        m_crAttributeFormats = cr;
    }
    for (const auto& [known, fmt] : m_attributeFormats)
        if (known == attrs) return fmt;
    QColor text = attrs.foreground ? QColor::fromRgb(*attrs.foreground)
                                   : QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr));
    QColor background = attrs.background ? QColor::fromRgb(*attrs.background) : QColor();
    if (attrs.bInverse) {
        const QColor newBackground = text;
        text = background.isValid() ? background : QColor(Qt::white);
        background = newBackground;
    }
    QTextCharFormat fmt;
    fmt.setForeground(text);
    if (background.isValid()) fmt.setBackground(background);
    if (attrs.bBold) fmt.setFontWeight(QFont::Bold);
    if (attrs.bItalic) fmt.setFontItalic(true);
    if (attrs.bUnderline) fmt.setFontUnderline(true);
    // Programs switch among a handful of looks; an endless run of 24-bit
    // colours must not grow this for ever.
    constexpr size_t kMostFormats = 64;
    if (m_attributeFormats.size() >= kMostFormats) m_attributeFormats.clear();
    m_attributeFormats.emplace_back(attrs, fmt);
    return m_attributeFormats.back().second;
}

void CTellarcView::SetHighlightRules(const HighlightRules& rules) {
    m_highlightRules = rules;
    m_highlightExpressions.clear();
    m_highlightFormats.clear();
    for (const HighlightRule& rule : rules) {
        if (rule.strPattern.isEmpty() || m_turnedOffRules.contains(rule.strPattern)) continue;
        // The options QRegularExpression had by default: case matters, \w is ASCII.
        CBoundedRegex expression(rule.strPattern, {});
        if (!expression.IsValid()) continue;
        QTextCharFormat fmt;
        if (rule.text.isValid()) fmt.setForeground(rule.text);
        if (rule.background.isValid()) fmt.setBackground(rule.background);
        m_highlightExpressions.push_back(std::move(expression));
        m_highlightFormats.push_back(fmt);
    }
}

// The marks are formats of the text, so they are saved and printed with it.
// Every line this batch touched is looked at whole, from its start, so that
// a match that a line's pieces only complete together is found; looking at a
// line again only sets the same formats again. A rule that gives up on a
// line would give up on the next such line too, each time after some tens
// of milliseconds: it is turned off, and what it marked stays marked.
void CTellarcView::ApplyHighlightRules(int nFrom) {
    QTextDocument* pDoc = document();
    const int nEnd = m_receiveEnd.position();
    if (nFrom >= nEnd) return;
    QTextCursor cursor(pDoc);
    QStringList turnedOff;
    // A block's position is looked up in the whole document each time it is
    // asked for; blocks follow one another, so it is counted instead.
    QTextBlock block = pDoc->findBlock(nFrom);
    int nBlock = block.isValid() ? block.position() : nEnd;
    for (; block.isValid() && nBlock < nEnd; nBlock += block.length(), block = block.next()) {
        const QString strLine = block.text();
        const int nLineEnd = std::min(nEnd - nBlock, static_cast<int>(strLine.size()));
        for (size_t r = 0; r < m_highlightExpressions.size();) {
            CBoundedRegex::Iterator matches(m_highlightExpressions[r],
                                            QStringView(strLine).left(nLineEnd));
            while (matches.Next()) {
                const CBoundedRegex::Groups& match = matches.Current();
                if (match.Length() == 0) continue;
                cursor.setPosition(nBlock + static_cast<int>(match.Start()));
                cursor.setPosition(nBlock + static_cast<int>(match.End()), QTextCursor::KeepAnchor);
                cursor.mergeCharFormat(m_highlightFormats[r]);
            }
            if (!matches.TooComplex()) {
                ++r;
                continue;
            }
            turnedOff << m_highlightExpressions[r].Pattern();
            m_highlightExpressions.erase(m_highlightExpressions.begin() +
                                         static_cast<qsizetype>(r));
            m_highlightFormats.erase(m_highlightFormats.begin() + static_cast<qsizetype>(r));
        }
    }
    // Told after the loop: whoever listens may look at the view again.
    for (const QString& strPattern : turnedOff) {
        m_turnedOffRules << strPattern;
        emit HighlightRuleTurnedOff(strPattern);
    }
}
