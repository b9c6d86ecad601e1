#include "TellarcView.h"

#include <QAbstractTextDocumentLayout>
#include <QCache>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPrinter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>

#include "CntrItem.h"
#include "MsgBox.h"
#include "Resource.h"
#include "Strings.h"
#include "TellarcDoc.h"

namespace {
constexpr double kHalfInchTwips = 720.0;

bool IsPictureFile(const QString& strPath) {
    return !QImageReader::imageFormat(strPath).isEmpty();
}
}  // namespace

// A cursor put somewhere asks for the layout of the line it lands on, to
// know its x; the layout of the last line needs every line before it, which
// on a large text is seconds. Inside an edit block the toolkit leaves x to
// be found when a vertical move needs it, so nothing is laid out here.
void CTellarcView::PlaceCursor(QTextCursor& cursor, int nPosition) {
    QTextDocument* pDoc = cursor.document();
    const bool bModified = pDoc->isModified();
    cursor.beginEditBlock();
    cursor.setPosition(nPosition);
    cursor.endEditBlock();
    // Ending an edit block with no undo history counts as a change.
    if (!bModified && pDoc->isModified()) pDoc->setModified(false);
}

// Pictures drawn from a copy scaled once to the size they are shown at. The
// toolkit's own handler converts and scales the full picture at every paint,
// so a large photo shown small costs a pass over all its pixels at each
// blink of the cursor. The document keeps the original for saving and
// printing; a printed copy lays out with the toolkit's handler at full
// quality.
class CPictureRenditions : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    // Most bytes of scaled copies kept; a copy larger than this is not kept,
    // and the picture is drawn scaled as it is painted instead.
    static constexpr qsizetype kMaxCacheBytes = qsizetype(64) * 1024 * 1024;

    // pStock: the handler it stands in for, which still sizes pictures and
    // draws what is not a plain image.
    CPictureRenditions(QTextObjectInterface* pStock, QObject* pParent)
        : QObject(pParent), m_pStock(pStock), m_cache(kMaxCacheBytes) {}

    QSizeF intrinsicSize(QTextDocument* pDoc, int nPos, const QTextFormat& format) override {
        if (m_pStock != nullptr) return m_pStock->intrinsicSize(pDoc, nPos, format);
        const QTextImageFormat image = format.toImageFormat();
        return QSizeF(image.width(), image.height());
    }

    void drawObject(QPainter* pPainter, const QRectF& rect, QTextDocument* pDoc, int nPos,
                    const QTextFormat& format) override {
        const QString strName = format.toImageFormat().name();
        const QVariant resource = pDoc->resource(QTextDocument::ImageResource, QUrl(strName));
        if (resource.typeId() != QMetaType::QImage) {
            if (m_pStock != nullptr) m_pStock->drawObject(pPainter, rect, pDoc, nPos, format);
            return;
        }
        const QImage image = resource.value<QImage>();
        const QSize target = pPainter->deviceTransform().mapRect(rect).size().toSize();
        if (image.isNull() || target.isEmpty()) return;
        if (target == image.size() ||
            qsizetype(target.width()) * target.height() * 4 > kMaxCacheBytes) {
            pPainter->drawImage(rect, image);
            return;
        }
        const QString strKey = QStringLiteral("%1|%2|%3x%4")
                                   .arg(strName)
                                   .arg(image.cacheKey())
                                   .arg(target.width())
                                   .arg(target.height());
        if (const QImage* pKept = m_cache.object(strKey)) {
            pPainter->drawImage(rect, *pKept);
            return;
        }
        const QImage scaled = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        ++m_nScalings;
        pPainter->drawImage(rect, scaled);
        // The cache owns its copy (shared data, no pixels copied) and may drop
        // it at once, when it is larger than the whole cache.
        m_cache.insert(strKey, new QImage(scaled), scaled.sizeInBytes());
    }

    int GetScalings() const { return m_nScalings; }

private:
    QTextObjectInterface* m_pStock;
    QCache<QString, QImage> m_cache;
    int m_nScalings = 0;
};

CTellarcView::CTellarcView(CTellarcDoc* pDoc, QWidget* pParent)
    : QTextEdit(pParent), m_pDocument(pDoc) {
    QFont font = this->font();
    font.setStyleStrategy(QFont::PreferNoShaping);
    setFont(font);
    AdoptDocument(pDoc->GetTextDocument());
    setAcceptRichText(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    connect(pDoc, &CTellarcDoc::TextDocumentReplaced, this, [this](QTextDocument* pNew) {
        AdoptDocument(pNew);
        CountDropped(m_pDocument->GetCharsSkippedAtOpen());
        OnInitialUpdate();
    });
    connect(pDoc, &CTellarcDoc::LoadEnded, this, &CTellarcView::AppendHeldText);
    QScrollBar* pBar = verticalScrollBar();
    connect(pBar, &QScrollBar::valueChanged, this, &CTellarcView::OnScrolled);
    // The range grows after the text, as the layout catches up; the last
    // change comes when the toolkit has laid out the end.
    connect(pBar, &QScrollBar::rangeChanged, this, [this] {
        if (m_bFollowing) ScrollToEnd();
    });
    m_pLayoutWatch = new QTimer(this);
    m_pLayoutWatch->setInterval(kLayoutWatchMs);
    connect(m_pLayoutWatch, &QTimer::timeout, this, &CTellarcView::OnLayoutWatch);
    connect(this, &QTextEdit::cursorPositionChanged, this, &CTellarcView::OnCaretMoved);
    connect(this, &QTextEdit::selectionChanged, this, &CTellarcView::OnCaretMoved);
}

CTellarcView::~CTellarcView() {
    if (m_nBlinkMsBeforeLayout > 0)
        QGuiApplication::styleHints()->setCursorFlashTime(m_nBlinkMsBeforeLayout);
}

// Called before anything that has the toolkit lay the text out again in
// steps: stopping the blink once the layout has started would itself ask for
// the caret's rectangle, and so for the layout up to it.
void CTellarcView::WatchLayout() {
    if (m_pLayoutWatch == nullptr) return;  // still being made
    QStyleHints* pHints = QGuiApplication::styleHints();
    if (pHints->cursorFlashTime() > 0) {
        m_nBlinkMsBeforeLayout = pHints->cursorFlashTime();
        pHints->setCursorFlashTime(0);  // the caret stays shown
    }
    m_pLayoutWatch->start();
}

void CTellarcView::OnLayoutWatch() {
    if (IsLayingOut() || IsLayoutSuspended()) return;
    m_pLayoutWatch->stop();
    std::vector<std::unique_ptr<QKeyEvent>> keys;
    keys.swap(m_deferredKeys);
    for (const auto& pKey : keys) QCoreApplication::sendEvent(this, pKey.get());
    QStyleHints* pHints = QGuiApplication::styleHints();
    if (m_nBlinkMsBeforeLayout > 0 && pHints->cursorFlashTime() == 0)
        pHints->setCursorFlashTime(m_nBlinkMsBeforeLayout);
    m_nBlinkMsBeforeLayout = 0;
}

void CTellarcView::resizeEvent(QResizeEvent* pEvent) {
    if (pEvent->size().width() != pEvent->oldSize().width()) WatchLayout();  // laid out again
    QTextEdit::resizeEvent(pEvent);
}

// Log text is mostly scripts that need no shaping; asking for none where the
// script allows it roughly halves the layout cost of each append on a large
// document. Scripts that must be shaped still are.
void CTellarcView::AdoptDocument(QTextDocument* pDoc) {
    QFont font = pDoc->defaultFont();
    font.setStyleStrategy(QFont::PreferNoShaping);
    pDoc->setDefaultFont(font);
    // A text of very many short lines is cut to what can be laid out before
    // it is shown, in whichever of its own font and the view's is taller.
    const int nLineLimit = std::min(LineLimitFor(font), LineLimitFor(document()->defaultFont()));
    if (pDoc->blockCount() > nLineLimit)
        CountDropped(
            CutFront(*pDoc, pDoc->findBlockByNumber(pDoc->blockCount() - nLineLimit).position()));
    m_nLayoutSuspended = 0;
    WatchLayout();
    setDocument(pDoc);
    m_pErased.reset();  // an erased text belongs with the document it was erased from
    ResetReceivePlace();
    // One handler per text, a child of its layout: it goes with the text, and
    // with it the copies of pictures no longer shown.
    QAbstractTextDocumentLayout* pLayout = pDoc->documentLayout();
    QTextObjectInterface* pCurrent = pLayout->handlerForObject(QTextFormat::ImageObject);
    m_pRenditions = dynamic_cast<CPictureRenditions*>(pCurrent);
    if (m_pRenditions.isNull()) {
        m_pRenditions = new CPictureRenditions(pCurrent, pLayout);
        pLayout->registerHandler(QTextFormat::ImageObject, m_pRenditions);
    }
}

int CTellarcView::GetPictureScalings() const {
    return m_pRenditions.isNull() ? 0 : m_pRenditions->GetScalings();
}

void CTellarcView::OnInitialUpdate() {
    m_rcMargin = QMarginsF(kHalfInchTwips, kHalfInchTwips, kHalfInchTwips, kHalfInchTwips);
    ResetReceivedLineState();
    ResetReceivePlace();
    SetFollowing(true);
}

// A new, opened or emptied text receives at its end.
void CTellarcView::ResetReceivePlace() {
    m_receiveEnd = QTextCursor(document());
    PlaceCursor(m_receiveEnd, document()->characterCount() - 1);
    m_receiveEnd.setKeepPositionOnInsert(true);
    m_nOpenLine = 0;
    m_bLineEndsAtSplit = false;
}

void CTellarcView::AppendText(LPCSTR pText, int nLen, COLORREF cr) {
    AppendText(m_decoder.DecodeKeepingLineEnds(pText, nLen), cr);
}

void CTellarcView::AppendText(const QString& strText, COLORREF cr) {
    if (strText.isEmpty()) return;
    // Text that arrives while a file loads (its progress dialog runs events)
    // waits for the text that load leaves shown; appended to the old one, it
    // would go with it.
    if (m_pDocument->IsLoading()) {
        m_held.emplace_back(strText, cr);
        return;
    }
    m_pieces.clear();
    m_terminal.Decode(strText, m_pieces);
    ApplyPieces(m_pieces, cr);
}

void CTellarcView::AppendHeldText() {
    std::vector<std::pair<QString, COLORREF>> held;
    held.swap(m_held);
    for (const auto& [strText, cr] : held) AppendText(strText, cr);
}

// Only the colour is set: everything else is the document's default, so
// nothing the user pasted or a file left at the end (bold, a size, another
// colour) spreads to received text.
const QTextCharFormat& CTellarcView::ReceivedFormat(COLORREF cr) {
    if (cr != m_crReceived) {
        m_fmtReceived = QTextCharFormat();
        m_fmtReceived.setForeground(QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr)));
        m_crReceived = cr;
    }
    return m_fmtReceived;
}

void CTellarcView::InsertReceived(const QString& strText, const QTextCharFormat& fmt) {
    // The open line sits in a paragraph of its own in front of the user's
    // text: the break between them ends it, and the rest of the text goes in
    // front of the user's paragraph again.
    if (m_bLineEndsAtSplit) {
        const qsizetype nBreak = strText.indexOf(QLatin1Char('\n'));
        const int nSplit = m_receiveEnd.position();
        if (nBreak >= 0 && document()->characterAt(nSplit) == QChar::ParagraphSeparator) {
            m_bLineEndsAtSplit = false;
            if (nBreak > 0) InsertReceived(strText.left(nBreak), fmt);
            m_receiveEnd.setPosition(m_receiveEnd.position() + 1);
            m_nOpenLine = 0;
            if (!m_bFollowing) ++m_nLinesWhileAway;
            if (nBreak + 1 < strText.size()) InsertReceived(strText.mid(nBreak + 1), fmt);
            return;
        }
        if (nBreak >= 0) m_bLineEndsAtSplit = false;
    }
    int nLineBreaks = 0;
    QString strInsert = BreakLongLine(strText, nLineBreaks);
    if (strInsert.size() > m_nTextLimit) strInsert = strInsert.right(m_nTextLimit);
    ++m_nOwnChanges;
    MakeRoom(static_cast<int>(strInsert.size()), nLineBreaks);
    QTextDocument* pDoc = document();
    QTextCursor cursor(pDoc);
    cursor.setPosition(m_receiveEnd.position());
    // A caret at the receive point moves on with the text, so that what the
    // user types there stays after it; a selection that ends there would
    // grow with it, so it is put back.
    // (Positions, not a copy of the cursor: copies share their position.)
    const QTextCursor caret = textCursor();
    const int nCaretAnchor = caret.anchor();
    const int nCaretPosition = caret.position();
    const bool bKeepSelection = caret.hasSelection() && (nCaretPosition == cursor.position() ||
                                                         nCaretAnchor == cursor.position());
    // Received text is not the user's edit: it never goes on the undo stack,
    // so Undo cannot take it away. Like a non-undoable replace in any editor,
    // this also ends the undo history of earlier edits.
    if (!m_bInBatch) pDoc->setUndoRedoEnabled(false);
    const qsizetype nBreak = strInsert.indexOf(QLatin1Char('\n'));
    int nReceiveEnd = -1;
    if (cursor.atBlockStart() && !cursor.atEnd()) {
        // The user wrote after the received text: it keeps its paragraph, and
        // received text goes into paragraphs of its own in front of it. A
        // final line break is the split itself.
        cursor.insertBlock(cursor.blockFormat(), cursor.blockCharFormat());
        cursor.movePosition(QTextCursor::PreviousBlock);
        cursor.setBlockFormat(QTextBlockFormat());
        cursor.setBlockCharFormat(fmt);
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
    if (!m_bInBatch) pDoc->setUndoRedoEnabled(true);
    m_receiveEnd.setPosition(nReceiveEnd >= 0 ? nReceiveEnd : cursor.position());
    if (bKeepSelection) {
        const int nValue = verticalScrollBar()->value();
        QTextCursor kept(pDoc);
        kept.setPosition(nCaretAnchor);
        kept.setPosition(nCaretPosition, QTextCursor::KeepAnchor);
        setTextCursor(kept);
        verticalScrollBar()->setValue(nValue);
    }
    pDoc->setModified(true);
    if (!m_bFollowing) m_nLinesWhileAway += strInsert.count(QLatin1Char('\n'));
    // A batch of pieces scrolls and tells once, at its end.
    if (!m_bInBatch) AfterReceived();
    --m_nOwnChanges;
}

void CTellarcView::AfterReceived() {
    if (m_bFollowing)
        ScrollToEnd();
    else
        emit FollowingChanged(false, m_nLinesWhileAway);
}

QString CTellarcView::BreakLongLine(const QString& strText, int& nLineBreaks) {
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

// Keeps the text under the limit by removing the oldest whole lines, so new
// text always shows; only a single line longer than the room is cut inside.
// Room is made for a step beyond what is needed now, so that the next many
// appends need none. Lines count as well as characters: the text must stay
// short enough to lay out (kMaxLayoutHeight).
void CTellarcView::MakeRoom(int nIncoming, int nIncomingLines) {
    QTextDocument* pDoc = document();
    const int nLength = pDoc->characterCount() - 1;
    int nCut = 0;
    if (nLength + nIncoming > m_nTextLimit) {
        const int nStep = std::max(1, m_nTextLimit / kTrimDivisor);
        const qint64 nWanted = qint64(nLength) + nIncoming - (m_nTextLimit - nStep);
        nCut = static_cast<int>(std::min<qint64>(nWanted, nLength));
        const QTextBlock block = pDoc->findBlock(nCut - 1);
        if (block.isValid() && block.next().isValid()) nCut = block.position() + block.length();
    }
    // Font metrics are not free, and this runs at every append.
    if (m_nLineLimit == 0 || pDoc->defaultFont() != m_fontOfLineLimit) {
        m_fontOfLineLimit = pDoc->defaultFont();
        m_nLineLimit = LineLimitFor(m_fontOfLineLimit);
    }
    const int nLineLimit = m_nLineLimit;
    const int nLines = pDoc->blockCount();
    if (nLines + nIncomingLines > nLineLimit) {
        const int nStep = std::max(1, nLineLimit / kTrimDivisor);
        const int nFirstKept = std::min(nLines - 1, nLines + nIncomingLines - (nLineLimit - nStep));
        nCut = std::max(nCut, pDoc->findBlockByNumber(nFirstKept).position());
    }
    RemoveFront(std::min(nCut, nLength));
}

void CTellarcView::RemoveFront(int nCut) {
    if (nCut <= 0) return;
    QTextDocument* pDoc = document();
    // A reader scrolled back keeps the lines in front of them: the view moves
    // up by the height that went. While the text is still being laid out,
    // that height is not known without laying out all of it.
    qreal dyRemoved = 0;
    if (!m_bFollowing && !IsLayingOut() && !IsLayoutSuspended()) {
        const QTextBlock firstKept = pDoc->findBlock(nCut);
        if (firstKept.isValid())
            dyRemoved = pDoc->documentLayout()->blockBoundingRect(firstKept).top();
    }
    QScrollBar* pBar = verticalScrollBar();
    const int nValueBefore = pBar->value();
    CountDropped(CutFront(*pDoc, nCut));
    if (!m_bFollowing) pBar->setValue(std::max(0, nValueBefore - qRound(dyRemoved)));
}

// The first nCut characters go, outside the undo history (which this ends),
// and without asking where anything is shown.
int CTellarcView::CutFront(QTextDocument& doc, int nCut) {
    QTextCursor cursor(&doc);
    cursor.beginEditBlock();
    cursor.setPosition(nCut, QTextCursor::KeepAnchor);
    const bool bUndo = doc.isUndoRedoEnabled();
    doc.setUndoRedoEnabled(false);
    cursor.removeSelectedText();
    doc.setUndoRedoEnabled(bUndo);
    cursor.endEditBlock();
    return nCut;
}

void CTellarcView::CountDropped(qint64 nChars) {
    if (nChars <= 0) return;
    m_nCharsDropped += nChars;
    emit TextDropped(m_nCharsDropped);
}

int CTellarcView::LineLimitFor(const QFont& font) {
    // A line is at least as tall as the font's line spacing; a pixel more
    // covers rounding in the layout.
    const qreal nLineHeight = std::max<qreal>(1.0, QFontMetricsF(font).lineSpacing() + 1.0);
    return static_cast<int>(kMaxLayoutHeight / nLineHeight);
}

void CTellarcView::MakeRoomForFont(const QFont& font) {
    QTextDocument* pDoc = document();
    const int nLineLimit = LineLimitFor(font);
    if (pDoc->blockCount() <= nLineLimit) return;
    ++m_nOwnChanges;
    RemoveFront(pDoc->findBlockByNumber(pDoc->blockCount() - nLineLimit).position());
    --m_nOwnChanges;
}

bool CTellarcView::IsLayingOut() const {
    const QTextDocument* pDoc = document();
    if (IsLayoutSuspended() || pDoc->pageSize().isNull()) return false;
    // The toolkit lays out in order, so the text is laid out once its last
    // line is.
    const QTextBlock last = pDoc->lastBlock();
    return last.isValid() && last.layout() != nullptr && last.layout()->lineCount() == 0;
}

// A null page size is the toolkit's own "do not lay out"; setting the real
// one again starts a layout in steps, as for a newly set text.
void CTellarcView::SuspendLayout() {
    if (m_nLayoutSuspended++ > 0) return;
    QTextDocument* pDoc = document();
    m_pageSizeSuspended = pDoc->pageSize();
    pDoc->setPageSize(QSizeF(0, 0));
    WatchLayout();  // while nothing is laid out, so that this costs nothing  // null, not merely
                    // invalid
}

void CTellarcView::ResumeLayout() {
    if (m_nLayoutSuspended == 0 || --m_nLayoutSuspended > 0) return;
    ++m_nOwnChanges;
    document()->setPageSize(m_pageSizeSuspended);
    --m_nOwnChanges;
    if (m_bFollowing) ScrollToEnd();
}

void CTellarcView::SetFollowing(bool bFollow) {
    SetFollowingState(bFollow);
    if (bFollow) ScrollToEnd();
}

void CTellarcView::SetFollowingState(bool bFollowing) {
    if (bFollowing) m_nLinesWhileAway = 0;
    const bool bChanged = bFollowing != m_bFollowing;
    m_bFollowing = bFollowing;
    if (bChanged) emit FollowingChanged(m_bFollowing, m_nLinesWhileAway);
}

void CTellarcView::ScrollToEnd() {
    // Showing the end of a text still being laid out in steps would lay out
    // all of it in the next paint; the end shows once the last step is done.
    if (IsLayingOut()) return;
    ++m_nOwnChanges;
    QScrollBar* pBar = verticalScrollBar();
    pBar->setValue(pBar->maximum());
    --m_nOwnChanges;
}

// Only what the user does counts: the view's own appends and scrolling
// change the value too.
void CTellarcView::OnScrolled(int nValue) {
    if (m_nOwnChanges > 0) return;
    const bool bAtEnd = nValue >= verticalScrollBar()->maximum();
    if (bAtEnd != m_bFollowing) SetFollowingState(bAtEnd);
}

void CTellarcView::OnCaretMoved() {
    if (m_nOwnChanges > 0) return;
    const QTextCursor caret = textCursor();
    const bool bAtEnd = !caret.hasSelection() && caret.atEnd();
    if (bAtEnd == m_bFollowing) return;
    SetFollowing(bAtEnd);
}

void CTellarcView::keyPressEvent(QKeyEvent* pEvent) {
    if (pEvent->key() == Qt::Key_ScrollLock) {
        SetFollowing(!m_bFollowing);
        pEvent->accept();
        return;
    }
    // The text's own undo knows nothing of Erase All.
    if (pEvent->matches(QKeySequence::Undo)) {
        OnEditUndo();
        pEvent->accept();
        return;
    }
    if (IsLayingOut()) {
        // Going to the end of a text still being laid out would lay it all
        // out now: the view follows instead, and shows the end once it is.
        if (pEvent->matches(QKeySequence::MoveToEndOfDocument)) {
            SetFollowing(true);
            pEvent->accept();
            return;
        }
        // A key that moves the caret up or down, or types, where the text is
        // not laid out yet would have the toolkit lay out everything before
        // it at once. Keys wait, in order, until the layout is done.
        const QTextBlock caretBlock = textCursor().block();
        if (!m_deferredKeys.empty() ||
            (caretBlock.isValid() && caretBlock.layout()->lineCount() == 0)) {
            m_deferredKeys.emplace_back(pEvent->clone());
            m_pLayoutWatch->start();
            pEvent->accept();
            return;
        }
    }
    QTextEdit::keyPressEvent(pEvent);
    // Ctrl+End follows again even when the caret was at the end already (a
    // scrolled-up view): the caret did not move, the view did.
    if (pEvent->matches(QKeySequence::MoveToEndOfDocument)) SetFollowing(true);
}

void CTellarcView::OnEditClearAll() {
    QTextDocument* pDoc = document();
    if (pDoc->isEmpty()) return;
    ++m_nOwnChanges;
    QTextCursor cursor(pDoc);
    // The whole text, selected without asking where its end is shown.
    cursor.beginEditBlock();
    cursor.setPosition(pDoc->characterCount() - 1, QTextCursor::KeepAnchor);
    m_pErased = std::make_unique<QTextDocumentFragment>(cursor.selection());
    pDoc->setUndoRedoEnabled(false);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    // Whatever the last paragraph's format was, an empty text starts plain.
    cursor.setBlockFormat(QTextBlockFormat());
    cursor.setBlockCharFormat(QTextCharFormat());
    pDoc->setUndoRedoEnabled(true);
    pDoc->setModified(true);
    ResetReceivePlace();
    --m_nOwnChanges;
    SetFollowing(true);
    emit undoAvailable(true);
}

bool CTellarcView::CanUndo() const {
    return document()->isUndoAvailable() || m_pErased != nullptr;
}

// The text's own steps first; once they are gone, what Erase All took comes
// back in front of whatever arrived since.
void CTellarcView::OnEditUndo() {
    QTextDocument* pDoc = document();
    if (pDoc->isUndoAvailable()) {
        undo();
        return;
    }
    if (!m_pErased) return;
    const std::unique_ptr<QTextDocumentFragment> pErased = std::move(m_pErased);
    ++m_nOwnChanges;
    const bool bReceivedAtStart = m_receiveEnd.position() == 0;
    const bool bWasEmpty = pDoc->isEmpty();
    // Laid out at once, the whole text would hold the window; it is laid
    // out again in steps instead.
    SuspendLayout();
    QTextCursor cursor(pDoc);
    cursor.setPosition(0);
    pDoc->setUndoRedoEnabled(false);
    cursor.beginEditBlock();
    cursor.insertFragment(*pErased);
    // Text that arrived since starts on a line of its own.
    if (!bWasEmpty && !pErased->toPlainText().endsWith(QLatin1Char('\n'))) cursor.insertBlock();
    cursor.endEditBlock();
    pDoc->setUndoRedoEnabled(true);
    if (bReceivedAtStart) PlaceCursor(m_receiveEnd, cursor.position());
    pDoc->setModified(true);
    MakeRoom(0);
    ResumeLayout();
    --m_nOwnChanges;
    if (m_bFollowing) ScrollToEnd();
    emit undoAvailable(pDoc->isUndoAvailable());
}

bool CTellarcView::canInsertFromMimeData(const QMimeData* pSource) const {
    return pSource->hasImage() || pSource->hasUrls() || QTextEdit::canInsertFromMimeData(pSource);
}

void CTellarcView::dropEvent(QDropEvent* pEvent) {
    m_dropModifiers = pEvent->modifiers();
    QTextEdit::dropEvent(pEvent);
    m_dropModifiers = Qt::NoModifier;
}

void CTellarcView::insertFromMimeData(const QMimeData* pSource) {
    if (!InsertPictures(pSource)) QTextEdit::insertFromMimeData(pSource);
}

// Image data is embedded; picture files are embedded too, or linked when
// dropped with Ctrl+Shift held. Each picture is one item.
bool CTellarcView::InsertPictures(const QMimeData* pSource) {
    QTextCursor cursor = textCursor();
    if (pSource->hasImage()) {
        const QImage image = qvariant_cast<QImage>(pSource->imageData());
        CTellarcCntrItem* pItem = GetDocument()->CreateClientItem(nullptr);
        if (!pItem->SetEmbeddedImage(image)) {
            GetDocument()->DeleteItem(pItem);
            return false;
        }
        pItem->InsertAt(cursor);
        setTextCursor(cursor);
        return true;
    }
    if (!pSource->hasUrls()) return false;
    QStringList paths;
    for (const QUrl& url : pSource->urls()) {
        if (!url.isLocalFile() || !IsPictureFile(url.toLocalFile())) return false;
        paths << url.toLocalFile();
    }
    const bool bLink = (m_dropModifiers & (Qt::ControlModifier | Qt::ShiftModifier)) ==
                       (Qt::ControlModifier | Qt::ShiftModifier);
    QStringList failed;
    cursor.beginEditBlock();
    for (const QString& strPath : paths) {
        CTellarcCntrItem* pItem = GetDocument()->CreateClientItem(nullptr);
        bool bOk = false;
        if (bLink) {
            bOk = pItem->SetLinked(strPath);
        } else {
            QFile file(strPath);
            bOk = file.open(QIODevice::ReadOnly) && pItem->SetEmbedded(file.readAll());
        }
        if (bOk) {
            pItem->InsertAt(cursor);
        } else {
            GetDocument()->DeleteItem(pItem);
            failed << QFileInfo(strPath).fileName();
        }
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
    // A picture file that cannot be read is named, not silently left out.
    for (const QString& strName : failed)
        tellarc::AfxMessageBox(tellarc::LoadString(tellarc::AFX_IDS_BAD_PICTURE).arg(strName));
    return true;
}

#include "TellarcView.moc"
