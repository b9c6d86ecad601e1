#include "ReceivedTextPlacer.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

#include "ReceivedLines.h"
#include "Resource.h"
#include "Strings.h"

using tellarc::CReceivedLines;
using tellarc::kMaxReceivedParagraph;
using tellarc::kTrimAheadDivisor;
using tellarc::kTrimDivisor;
using tellarc::ReceivedPiece;
using tellarc::TextAttributes;

namespace {
// The number of the received line a paragraph shows. A number per paragraph
// rather than a range per batch: lines go from the front, users type and
// rewrite, and each paragraph keeps its own through all of that.
class CReceivedLineData : public QTextBlockUserData {
public:
    explicit CReceivedLineData(qint64 nLine) : m_nLine(nLine) {}
    qint64 Line() const { return m_nLine; }

private:
    qint64 m_nLine;
};

// What QTextCursor::insertText makes a paragraph break of (a CR LF is one).
bool IsParagraphBreak(QChar ch) {
    return ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QChar::ParagraphSeparator ||
           ch == QChar(0xfdd0) || ch == QChar(0xfdd1);
}
}  // namespace

CReceivedTextPlacer::CChange::CChange(CReceivedTextPlacer& placer) : m_placer(placer) {
    if (m_placer.m_nChangeDepth++ == 0 && m_placer.m_pHook != nullptr)
        m_placer.m_pHook->BeforePlacing();
}

CReceivedTextPlacer::CChange::~CChange() {
    if (--m_placer.m_nChangeDepth > 0) return;
    const Placed placed = std::exchange(m_placer.m_placed, Placed());
    if (m_placer.m_pHook != nullptr) m_placer.m_pHook->AfterPlacing(placed);
}

CReceivedTextPlacer::CReceivedTextPlacer(QTextDocument* pDoc, IHook* pHook)
    : m_pDoc(pDoc), m_pHook(pHook) {
    ResetReceivePlace();
}

void CReceivedTextPlacer::SetDocument(QTextDocument* pDoc) {
    m_pDoc = pDoc;
    m_trimEnd = QTextCursor();
    Reset();
    ResetReceivePlace();
}

void CReceivedTextPlacer::Reset() {
    m_parser.Reset();
    m_bReturnPending = false;
}

// A cursor put somewhere asks for the layout of the line it lands on, to
// know its x; the layout of the last line needs every line before it, which
// on a large text is seconds. Inside an edit block the toolkit leaves x to
// be found when a vertical move needs it, so nothing is laid out here.
void CReceivedTextPlacer::PlaceCursor(QTextCursor& cursor, int nPosition) {
    QTextDocument* pDoc = cursor.document();
    const bool bModified = pDoc->isModified();
    cursor.beginEditBlock();
    cursor.setPosition(nPosition);
    cursor.endEditBlock();
    // Ending an edit block with no undo history counts as a change.
    if (!bModified && pDoc->isModified()) pDoc->setModified(false);
}

// A new, opened or emptied text receives at its end.
void CReceivedTextPlacer::ResetReceivePlace() {
    m_receiveEnd = QTextCursor(m_pDoc);
    PlaceCursor(m_receiveEnd, m_pDoc->characterCount() - 1);
    m_receiveEnd.setKeepPositionOnInsert(true);
    m_nOpenLine = 0;
    m_bLineEndsAtSplit = false;
}

void CReceivedTextPlacer::Append(const char* pBytes, int nLen, COLORREF cr) {
    if (nLen <= 0) return;
    m_pieces.clear();
    m_parser.Parse(pBytes, nLen, m_pieces);
    if (!m_pieces.empty()) ApplyPieces(m_pieces, cr);
}

// Only the colour is set: everything else is the document's default, so
// nothing the user pasted or a file left at the end (bold, a size, another
// colour) spreads to received text.
const QTextCharFormat& CReceivedTextPlacer::ReceivedFormat(COLORREF cr) {
    if (cr != m_crReceived) {
        m_fmtReceived = QTextCharFormat();
        m_fmtReceived.setForeground(QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr)));
        m_crReceived = cr;
    }
    return m_fmtReceived;
}

void CReceivedTextPlacer::InsertReceived(const QString& strText, const QTextCharFormat& fmt) {
    const CChange change(*this);
    m_placed.bReceived = true;
    // The open line sits in a paragraph of its own in front of the user's
    // text: the break between them ends it, and the rest of the text goes in
    // front of the user's paragraph again.
    if (m_bLineEndsAtSplit) {
        const qsizetype nBreak = strText.indexOf(QLatin1Char('\n'));
        const int nSplit = m_receiveEnd.position();
        if (nBreak >= 0 && m_pDoc->characterAt(nSplit) == QChar::ParagraphSeparator) {
            m_bLineEndsAtSplit = false;
            if (nBreak > 0) InsertReceived(strText.left(nBreak), fmt);
            m_receiveEnd.setPosition(m_receiveEnd.position() + 1);
            m_nOpenLine = 0;
            ++m_placed.nLineBreaks;
            if (!m_bPlacingGap) ++m_nReceivedLine;
            if (nBreak + 1 < strText.size()) InsertReceived(strText.mid(nBreak + 1), fmt);
            return;
        }
        if (nBreak >= 0) m_bLineEndsAtSplit = false;
    }
    int nLineBreaks = 0;
    QString strInsert = BreakLongLine(strText, nLineBreaks);
    std::vector<qint64> lines = ParagraphLines(strInsert);
    if (strInsert.size() > m_nTextLimit) {
        // What the limit would remove at once goes without being placed, and
        // counts as removed like the lines the limit takes.
        const qsizetype nCut = strInsert.size() - m_nTextLimit;
        m_nCharsDropped += nCut;
        m_placed.nCharsRemoved += nCut;
        const QChar* p = strInsert.constData();
        qsizetype nParagraphsCut = 0;
        for (qsizetype i = 0; i < nCut; ++i)
            if (IsParagraphBreak(p[i]) && !(p[i] == QLatin1Char('\r') && i + 1 < strInsert.size() &&
                                            p[i + 1] == QLatin1Char('\n')))
                ++nParagraphsCut;
        lines.erase(
            lines.begin(),
            lines.begin() + std::min<qsizetype>(nParagraphsCut, qsizetype(lines.size()) - 1));
        strInsert = strInsert.right(m_nTextLimit);
    }
    MakeRoom(static_cast<int>(strInsert.size()), nLineBreaks);
    QTextDocument* pDoc = m_pDoc;
    QTextCursor cursor(pDoc);
    cursor.setPosition(m_receiveEnd.position());
    // Received text is not the user's edit: it never goes on the undo stack,
    // so Undo cannot take it away. Like a non-undoable replace in any editor,
    // this also ends the undo history of earlier edits.
    if (!m_bInBatch) pDoc->setUndoRedoEnabled(false);
    const qsizetype nBreak = strInsert.indexOf(QLatin1Char('\n'));
    int nReceiveEnd = -1;
    int nFrom = cursor.position();
    if (cursor.atBlockStart() && !cursor.atEnd()) {
        // The user wrote after the received text: it keeps its paragraph, and
        // received text goes into paragraphs of its own in front of it. A
        // final line break is the split itself.
        cursor.insertBlock(cursor.blockFormat(), cursor.blockCharFormat());
        cursor.movePosition(QTextCursor::PreviousBlock);
        cursor.setBlockFormat(QTextBlockFormat());
        cursor.setBlockCharFormat(fmt);
        nFrom = cursor.position();
        const bool bEndsLine = strInsert.endsWith(QLatin1Char('\n'));
        cursor.insertText(bEndsLine ? strInsert.chopped(1) : strInsert, fmt);
        if (bEndsLine) nReceiveEnd = cursor.position() + 1;
        m_bLineEndsAtSplit = !bEndsLine;
    } else if (nBreak >= 0 && cursor.blockFormat() != QTextBlockFormat()) {
        // New paragraphs copy the format of the one they split; received
        // lines start from the default one instead (no indent or alignment
        // taken over from the text before them).
        cursor.insertText(strInsert.left(nBreak), fmt);
        cursor.insertBlock(QTextBlockFormat(), fmt);
        cursor.insertText(strInsert.mid(nBreak + 1), fmt);
    } else {
        cursor.insertText(strInsert, fmt);
    }
    TagParagraphs(nFrom, cursor.position(), lines);
    if (!m_bInBatch) pDoc->setUndoRedoEnabled(true);
    m_receiveEnd.setPosition(nReceiveEnd >= 0 ? nReceiveEnd : cursor.position());
    pDoc->setModified(true);
    m_placed.nLineBreaks += static_cast<int>(strInsert.count(QLatin1Char('\n')));
}

QString CReceivedTextPlacer::BreakLongLine(const QString& strText, int& nLineBreaks) {
    m_breaks.clear();
    QString strOut;
    qsizetype nCopied = 0;
    bool bBroken = false;
    qsizetype nOpen = m_nOpenLine;
    const QChar* p = strText.constData();
    const qsizetype n = strText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = p[i];
        if (ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QChar::ParagraphSeparator) {
            if (ch == QLatin1Char('\n')) ++nLineBreaks;
            nOpen = 0;
            continue;
        }
        // Never between the two halves of one character.
        if (nOpen >= kMaxReceivedParagraph && !ch.isLowSurrogate()) {
            strOut += QStringView(strText).mid(nCopied, i - nCopied);
            m_breaks.push_back(strOut.size());
            strOut += QLatin1Char('\n');
            ++nLineBreaks;
            nCopied = i;
            nOpen = 0;
            bBroken = true;
        }
        ++nOpen;
    }
    m_nOpenLine = nOpen;
    if (!bBroken) return strText;
    strOut += QStringView(strText).mid(nCopied);
    return strOut;
}

std::vector<qint64> CReceivedTextPlacer::ParagraphLines(const QString& strInsert) {
    std::vector<qint64> lines{m_nReceivedLine};
    const QChar* p = strInsert.constData();
    const qsizetype n = strInsert.size();
    auto nextBreak = m_breaks.cbegin();
    for (qsizetype i = 0; i < n; ++i) {
        if (!IsParagraphBreak(p[i])) continue;
        if (p[i] == QLatin1Char('\r') && i + 1 < n && p[i + 1] == QLatin1Char('\n')) continue;
        // A line feed the placer put in breaks an endless line: the paragraph
        // after it shows the same line.
        const bool bBroken = nextBreak != m_breaks.cend() && *nextBreak == i;
        if (bBroken) ++nextBreak;
        if (p[i] == QLatin1Char('\n') && !bBroken && !m_bPlacingGap) ++m_nReceivedLine;
        lines.push_back(m_nReceivedLine);
    }
    return lines;
}

// A paragraph left empty at the end (after a final line feed) is tagged
// when text goes into it: until then the user may type there, and typed text
// has no received line.
void CReceivedTextPlacer::TagParagraphs(int nFrom, int nTo, const std::vector<qint64>& lines) {
    QTextBlock block = m_pDoc->findBlock(nFrom);
    for (size_t i = 0; i < lines.size() && block.isValid() && (i == 0 || block.position() < nTo);
         ++i, block = block.next()) {
        const auto* pData = dynamic_cast<const CReceivedLineData*>(block.userData());
        if (pData == nullptr || pData->Line() != lines[i])
            block.setUserData(new CReceivedLineData(lines[i]));
    }
}

std::optional<qint64> CReceivedTextPlacer::ReceivedLineOf(const QTextBlock& block) const {
    const auto* pData = dynamic_cast<const CReceivedLineData*>(block.userData());
    if (pData == nullptr) return std::nullopt;
    return pData->Line();
}

// Grey and slanted: not received text, but word of text left out.
QTextCharFormat CReceivedTextPlacer::GapFormat() {
    QTextCharFormat fmt;
    fmt.setForeground(QColor(128, 128, 128));
    fmt.setFontItalic(true);
    return fmt;
}

void CReceivedTextPlacer::AppendGap(qint64 nLines) {
    const CChange change(*this);
    Reset();
    const qint64 nFirst = m_nReceivedLine;
    const int nReceive = m_receiveEnd.position();
    const bool bLineOpen = m_pDoc->findBlock(nReceive).position() != nReceive;
    // A skip inside one endless line has no line feed among what went, yet
    // part of a line is missing: it counts as that line.
    const QString strGap =
        tellarc::LoadString(tellarc::AFX_IDS_LINES_SKIPPED).arg(std::max<qint64>(nLines, 1));
    m_bPlacingGap = true;
    if (bLineOpen) InsertReceived(QStringLiteral("\n"), QTextCharFormat());
    InsertReceived(strGap, GapFormat());
    InsertReceived(QStringLiteral("\n"), QTextCharFormat());
    m_bPlacingGap = false;
    m_nReceivedLine = nFirst + nLines;
}

// Keeps the text under the limit by removing the oldest whole lines, so new
// text always shows; only a single line longer than the room is cut inside.
// Room is made for a step beyond what is needed now, so that the next many
// appends need none. Lines count as well as characters: the text must stay
// short enough to lay out (kMaxLayoutHeight).
void CReceivedTextPlacer::MakeRoom(int nIncoming, int nIncomingLines) {
    // Where the hook makes room in steps, the text may go past its limits by
    // a share for the few turns of the event loop until they begin.
    const bool bSteps = m_pHook != nullptr && m_pHook->MakesRoomInSteps();
    const qint64 nCharSlack = bSteps ? m_nTextLimit / kTrimAheadDivisor : 0;
    const qint64 nLineSlack = bSteps ? LineLimit() / kTrimAheadDivisor : 0;
    if (qint64(m_pDoc->characterCount()) - 1 + nIncoming <= m_nTextLimit + nCharSlack &&
        qint64(m_pDoc->blockCount()) + nIncomingLines <= LineLimit() + nLineSlack)
        return;
    RemoveFront(RoomCut(nIncoming, nIncomingLines));
}

// Where the first line kept starts when room is made for nIncoming more
// characters in nIncomingLines more lines; 0 when none need go.
int CReceivedTextPlacer::RoomCut(int nIncoming, int nIncomingLines) {
    QTextDocument* pDoc = m_pDoc;
    const int nLength = pDoc->characterCount() - 1;
    int nCut = 0;
    if (qint64(nLength) + nIncoming > m_nTextLimit) {
        const int nStep = std::max(1, m_nTextLimit / kTrimDivisor);
        const qint64 nWanted = qint64(nLength) + nIncoming - (m_nTextLimit - nStep);
        nCut = static_cast<int>(std::min<qint64>(nWanted, nLength));
        const QTextBlock block = pDoc->findBlock(nCut - 1);
        if (block.isValid() && block.next().isValid()) nCut = block.position() + block.length();
    }
    const int nLineLimit = LineLimit();
    const int nLines = pDoc->blockCount();
    if (qint64(nLines) + nIncomingLines > nLineLimit) {
        const int nStep = std::max(1, nLineLimit / kTrimDivisor);
        const int nFirstKept = std::min(nLines - 1, nLines + nIncomingLines - (nLineLimit - nStep));
        nCut = std::max(nCut, pDoc->findBlockByNumber(nFirstKept).position());
    }
    return std::min(nCut, nLength);
}

int CReceivedTextPlacer::LineLimit() {
    // Font metrics are not free, and this runs at every append.
    if (m_nLineLimit == 0 || m_pDoc->defaultFont() != m_fontOfLineLimit) {
        m_fontOfLineLimit = m_pDoc->defaultFont();
        m_nLineLimit = tellarc::LineLimitFor(m_fontOfLineLimit);
    }
    return m_nLineLimit;
}

bool CReceivedTextPlacer::IsOverLimits() {
    return m_trimEnd.isNull() &&
           (m_pDoc->characterCount() - 1 > m_nTextLimit || m_pDoc->blockCount() > LineLimit());
}

// Marks what MakeRoom would remove now. Received text
// ends the undo history anyway; with it off while the lines go, the toolkit
// does not compact its text after every step (compacting costs a pass over
// the whole text), only once at the end.
void CReceivedTextPlacer::BeginTrim() {
    const int nCut = RoomCut(0, 0);
    if (nCut <= 0) return;
    m_trimEnd = QTextCursor(m_pDoc);
    PlaceCursor(m_trimEnd, nCut);
    m_bCompactAfterTrim = false;
    m_pDoc->setUndoRedoEnabled(false);
}

bool CReceivedTextPlacer::ContinueTrim(int nMaxLines) {
    if (m_trimEnd.isNull()) return false;
    QTextDocument* pDoc = m_pDoc;
    if (m_bCompactAfterTrim) {
        // Turning undo off compacts the text the removed lines leave behind.
        m_trimEnd = QTextCursor();
        pDoc->setUndoRedoEnabled(false);
        pDoc->setUndoRedoEnabled(true);
        return false;
    }
    if (pDoc->isUndoRedoEnabled()) pDoc->setUndoRedoEnabled(false);  // text came in meanwhile
    int nTo = m_trimEnd.position();
    if (pDoc->blockCount() > nMaxLines)
        nTo = std::min(nTo, pDoc->findBlockByNumber(std::max(1, nMaxLines)).position());
    RemoveFront(nTo);
    if (m_trimEnd.position() == 0) m_bCompactAfterTrim = true;
    return true;
}

void CReceivedTextPlacer::RemoveFront(int nCut) {
    if (nCut <= 0) return;
    QTextDocument* pDoc = m_pDoc;
    // A reader scrolled back keeps the lines in front of them: the view moves
    // up by the height that went. While the text is still being laid out,
    // that height is not known without laying out all of it.
    qreal dyRemoved = 0;
    const bool bKeepPlace = m_pHook != nullptr && m_pHook->KeepsReadersPlace();
    if (bKeepPlace && !pDoc->pageSize().isNull() && !IsLayingOut(*pDoc)) {
        // From the first line's top, not the page's: the document's margin
        // above the first line stays.
        const QTextBlock firstKept = pDoc->findBlock(nCut);
        const QAbstractTextDocumentLayout* pLayout = pDoc->documentLayout();
        if (firstKept.isValid())
            dyRemoved = pLayout->blockBoundingRect(firstKept).top() -
                        pLayout->blockBoundingRect(pDoc->begin()).top();
    }
    const CChange change(*this);
    CutFront(*pDoc, nCut);
    m_nCharsDropped += nCut;
    m_placed.nCharsRemoved += nCut;
    m_placed.dyRemoved += dyRemoved;
}

// The first nCut characters go, outside the undo history (which this ends),
// and without asking where anything is shown.
int CReceivedTextPlacer::CutFront(QTextDocument& doc, int nCut) {
    QTextCursor cursor(&doc);
    cursor.beginEditBlock();
    cursor.setPosition(nCut, QTextCursor::KeepAnchor);
    // Turning undo off when it is off already would compact the text again.
    const bool bUndo = doc.isUndoRedoEnabled();
    if (bUndo) doc.setUndoRedoEnabled(false);
    cursor.removeSelectedText();
    if (bUndo) doc.setUndoRedoEnabled(true);
    cursor.endEditBlock();
    return nCut;
}

void CReceivedTextPlacer::MakeRoomForFont(const QFont& font) {
    QTextDocument* pDoc = m_pDoc;
    const int nLineLimit = tellarc::LineLimitFor(font);
    if (pDoc->blockCount() <= nLineLimit) return;
    RemoveFront(pDoc->findBlockByNumber(pDoc->blockCount() - nLineLimit).position());
}

// A suspended layout (a null page size) is not laid out at all.
bool CReceivedTextPlacer::IsLayingOut(const QTextDocument& doc) {
    const QTextDocument* pDoc = &doc;
    if (pDoc->pageSize().isNull()) return false;
    // The toolkit lays out in order, so the text is laid out once its last
    // line is.
    const QTextBlock last = pDoc->lastBlock();
    return last.isValid() && last.layout() != nullptr && last.layout()->lineCount() == 0;
}

void CReceivedTextPlacer::ApplyPieces(const std::vector<ReceivedPiece>& pieces, COLORREF cr) {
    if (pieces.size() == 1 && pieces.front().kind == ReceivedPiece::Kind::Text &&
        !m_bReturnPending && m_highlightExpressions.empty()) {
        InsertReceived(pieces.front().strText, FormatFor(pieces.front().attrs, cr));
        return;
    }
    // Many pieces (a coloured line is three) make one edit of the document:
    // laid out once, not once per piece.
    const CChange change(*this);
    m_placed.bReceived = true;
    QTextDocument* pDoc = m_pDoc;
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
}

// The last nChars received characters of the open received line, as a
// selection that text inserted at its end does not grow: never a line
// break, never text the user typed after the received text, never half of
// a character.
QTextCursor CReceivedTextPlacer::OpenLineTail(int nChars) const {
    QTextDocument* pDoc = m_pDoc;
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

void CReceivedTextPlacer::RemoveSelectedReceived(QTextCursor& selection) {
    if (!selection.hasSelection()) return;
    QTextDocument* pDoc = m_pDoc;
    const CChange change(*this);
    if (!m_bInBatch) pDoc->setUndoRedoEnabled(false);
    selection.removeSelectedText();
    if (!m_bInBatch) pDoc->setUndoRedoEnabled(true);
    pDoc->setModified(true);
}

// A backspace: the character before the receive point, on the open line.
void CReceivedTextPlacer::RemoveReceived(int nChars) {
    QTextCursor tail = OpenLineTail(nChars);
    const int nRemoved = tail.selectionEnd() - tail.selectionStart();
    RemoveSelectedReceived(tail);
    m_nOpenLine = std::max<qsizetype>(0, m_nOpenLine - nRemoved);
}

// The new text goes in after the old line and then the old line goes, so
// the new text lands in the old line's paragraph whatever the user typed
// after it.
void CReceivedTextPlacer::RewriteOpenLine(const QString& strText, const QTextCharFormat& fmt) {
    QTextCursor oldLine = OpenLineTail(static_cast<int>(m_nOpenLine));
    m_nOpenLine = 0;
    InsertReceived(strText, fmt);
    RemoveSelectedReceived(oldLine);
}

// Text in the default attributes is the received format itself; anything
// else is made once per set of attributes.
const QTextCharFormat& CReceivedTextPlacer::FormatFor(const TextAttributes& attrs, COLORREF cr) {
    if (attrs == TextAttributes()) return ReceivedFormat(cr);
    if (cr != m_crAttributeFormats) {
        m_attributeFormats.clear();
        m_crAttributeFormats = cr;
    }
    for (const auto& [known, fmt] : m_attributeFormats)
        if (known == attrs) return fmt;
    const QTextCharFormat fmt =
        CReceivedLines::FormatFor(attrs, QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr)));
    // Programs switch among a handful of looks; an endless run of 24-bit
    // colours must not grow this for ever.
    constexpr size_t kMostFormats = 64;
    if (m_attributeFormats.size() >= kMostFormats) m_attributeFormats.clear();
    m_attributeFormats.emplace_back(attrs, fmt);
    return m_attributeFormats.back().second;
}

void CReceivedTextPlacer::SetHighlightRules(const HighlightRules& rules) {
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
void CReceivedTextPlacer::ApplyHighlightRules(int nFrom) {
    QTextDocument* pDoc = m_pDoc;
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
    // Told at the end of the change: whoever listens may look at the text again.
    m_turnedOffRules << turnedOff;
    m_placed.turnedOffRules << turnedOff;
}
