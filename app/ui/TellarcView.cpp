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
#include <QPaintEvent>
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
#include "ReceivedLines.h"
#include "Resource.h"
#include "Strings.h"
#include "TellarcDoc.h"

namespace {
constexpr double kHalfInchTwips = 720.0;

bool IsPictureFile(const QString& strPath) {
    return !QImageReader::imageFormat(strPath).isEmpty();
}
}  // namespace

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
    : QTextEdit(pParent), m_pDocument(pDoc), m_placer(document(), this) {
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
        if (m_bHoldingView) EndHoldWhenLaidOut();
        if (m_bFollowing) ScrollToEnd();
    });
    m_pLayoutWatch = new QTimer(this);
    m_pLayoutWatch->setInterval(kLayoutWatchMs);
    connect(m_pLayoutWatch, &QTimer::timeout, this, &CTellarcView::OnLayoutWatch);
    m_pLayoutStep = new QTimer(this);
    m_pLayoutStep->setInterval(0);
    connect(m_pLayoutStep, &QTimer::timeout, this, &CTellarcView::OnLayoutStep);
    m_pTrimStart = new QTimer(this);
    m_pTrimStart->setSingleShot(true);
    m_pTrimStart->setInterval(0);
    connect(m_pTrimStart, &QTimer::timeout, this, &CTellarcView::BeginTrim);
    m_pTrimStep = new QTimer(this);
    m_pTrimStep->setInterval(0);
    connect(m_pTrimStep, &QTimer::timeout, this, &CTellarcView::OnTrimStep);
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
    if (m_bHoldingView) EndHoldWhenLaidOut();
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

// The toolkit answers a new width by laying the text out again in steps,
// but first lays out everything up to the place shown, which at the end of
// a large text is all of it at once. Here only the steps run, and the view
// keeps showing what it showed until they are done.
void CTellarcView::resizeEvent(QResizeEvent* pEvent) {
    const LineWrapMode wrap = lineWrapMode();
    if (pEvent->size().width() == pEvent->oldSize().width() ||
        (wrap != QTextEdit::WidgetWidth && wrap != QTextEdit::NoWrap)) {
        QTextEdit::resizeEvent(pEvent);
        return;
    }
    // The scroll bars follow the new size as for a change of height alone,
    // which lays nothing out.
    QResizeEvent sameWidth(pEvent->size(), QSize(pEvent->size().width(), -1));
    if (IsLayoutSuspended()) {
        // Laid out at the new width when it resumes.
        if (WrapsAgainOnWidth()) m_pageSizeSuspended.setWidth(viewport()->width());
        QTextEdit::resizeEvent(&sameWidth);
        return;
    }
    if (!WrapsAgainOnWidth()) {
        QTextEdit::resizeEvent(&sameWidth);
        return;
    }
    if (document()->characterCount() <= kInStepsChars && !m_bHoldingView) {
        WatchLayout();
        QTextEdit::resizeEvent(pEvent);
        return;
    }
    RewrapInSteps();
}

// With word wrap off the toolkit leaves the layout alone on a new width
// unless a paragraph is aligned (centred, right): that one needs the width.
bool CTellarcView::WrapsAgainOnWidth() const {
    return lineWrapMode() == QTextEdit::WidgetWidth ||
           document()->documentLayout()->property("contentHasAlignment").toBool();
}

void CTellarcView::RewrapInSteps() {
    HoldView();
    ++m_nOwnChanges;
    WatchLayout();
    QTextDocument* pDoc = document();
    pDoc->setPageSize(QSizeF(viewport()->width(), -1));
    // The first screens now, as the toolkit does: a text shorter than the
    // view would hide the vertical scroll bar, widen the view and start all
    // over again.
    pDoc->documentLayout()->hitTest(QPointF(0, 2.0 * viewport()->height()), Qt::FuzzyHit);
    AdjustScrollBars();
    --m_nOwnChanges;
    LayOutInOwnSteps();
    viewport()->update();
}

// The toolkit lays the text out again on a new wrap mode, and at once up to
// the place shown, which at the end of a large text is all of it. Shown from
// the top meanwhile, it lays out the first screen only; the view holds what
// it showed, and the end or the reader's line comes back once the rest is
// laid out in steps. A suspended layout keeps waiting for its resume, at
// the new mode's page size.
void CTellarcView::SetWordWrap(bool bWrap) {
    const LineWrapMode mode = bWrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap;
    if (mode == lineWrapMode()) return;
    QTextDocument* pDoc = document();
    const bool bSuspended = IsLayoutSuspended();
    if (pDoc->characterCount() <= kInStepsChars && !m_bHoldingView && !bSuspended) {
        WatchLayout();
        setLineWrapMode(mode);
        return;
    }
    if (!bSuspended) HoldView();
    ++m_nOwnChanges;
    WatchLayout();
    verticalScrollBar()->setValue(0);
    setLineWrapMode(mode);
    if (bSuspended) {
        m_pageSizeSuspended = pDoc->pageSize();
        pDoc->setPageSize(QSizeF(0, 0));
    }
    --m_nOwnChanges;
    if (!bSuspended) LayOutInOwnSteps();
    viewport()->update();
}

// The scroll bars for what is laid out so far, as after a change of height
// alone, which lays nothing out.
void CTellarcView::AdjustScrollBars() {
    QResizeEvent sameWidth(viewport()->size(), QSize(viewport()->width(), -1));
    QTextEdit::resizeEvent(&sameWidth);
}

// The toolkit's own steps are of 200 K characters, some 20 ms each on a
// busy machine; while the view is held, the text is laid out in smaller ones
// from a timer of the view's, and the toolkit's timer is kept from the
// layout (eventFilter).
void CTellarcView::LayOutInOwnSteps() {
    m_nLaidOutTo = 0;
    m_pLayoutStep->start();
}

void CTellarcView::OnLayoutStep() {
    QTextDocument* pDoc = document();
    if (!m_bHoldingView || IsLayoutSuspended() || !CReceivedTextPlacer::IsLayingOut(*pDoc)) {
        m_pLayoutStep->stop();
        EndHoldWhenLaidOut();
        return;
    }
    m_nLaidOutTo = std::min(m_nLaidOutTo + kLayoutStepChars, pDoc->characterCount() - 1);
    // Asking where a line is lays out every line up to it, and no further.
    pDoc->documentLayout()->blockBoundingRect(pDoc->findBlock(m_nLaidOutTo));
}

bool CTellarcView::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pEvent->type() == QEvent::Timer && m_pLayoutStep != nullptr && m_pLayoutStep->isActive() &&
        pWatched == document()->documentLayout())
        return true;
    return QTextEdit::eventFilter(pWatched, pEvent);
}

// What the view shows stays until the text is laid out again; a reader
// scrolled back gets their line back then. Only a text laid out as shown
// can be painted for that, so a second change while one is under way keeps
// the first picture.
void CTellarcView::HoldView() {
    if (m_bHoldingView) return;
    m_bHoldingView = true;
    m_shownBeforeHold = QPixmap();
    m_readerLine = QTextCursor();
    if (IsLayingOut() || IsLayoutSuspended()) return;
    m_shownBeforeHold = viewport()->grab();
    if (!m_bFollowing) {
        const QTextCursor top = cursorForPosition(QPoint(0, 0));
        m_readerLine = QTextCursor(document());
        CReceivedTextPlacer::PlaceCursor(m_readerLine, top.block().position());
        m_nReaderLineOffset =
            verticalScrollBar()->value() -
            qRound(document()->documentLayout()->blockBoundingRect(top.block()).top());
    }
}

// Once the last line is laid out, the view shows the end again, or the
// reader's line where it was (the top, when their line went).
void CTellarcView::EndHoldWhenLaidOut() {
    if (!m_bHoldingView || IsLayingOut() || IsLayoutSuspended()) return;
    m_bHoldingView = false;
    m_shownBeforeHold = QPixmap();
    ++m_nOwnChanges;
    // The toolkit tells the layout's new size a turn of the event loop
    // later (and not at all while the view lays out in its own steps).
    AdjustScrollBars();
    if (m_bFollowing) {
        ScrollToEnd();
    } else if (!m_readerLine.isNull()) {
        const QTextBlock line = m_readerLine.block();
        const QRectF rect = document()->documentLayout()->blockBoundingRect(line);
        const int nInto =
            std::clamp(m_nReaderLineOffset, 0, std::max(0, qRound(rect.height()) - 1));
        verticalScrollBar()->setValue(qRound(rect.top()) + nInto);
    }
    m_readerLine = QTextCursor();
    --m_nOwnChanges;
    viewport()->update();
}

// Lines removed from the front of a laid-out text make the toolkit move
// every line that stays, some 100 ms on a full text, and the removal
// itself costs as much again. A large shown text over its limit makes room
// in steps instead: the layout is suspended (the view shows what it
// showed), the lines go a few thousand per turn of the event loop, and the
// text is laid out again in small steps (LayOutInOwnSteps). Received text
// waits meanwhile (IsLayingOut); the placer lets it go past the limit by a
// share until the steps begin (MakesRoomInSteps).
void CTellarcView::ScheduleTrim() {
    if (m_pTrimStart->isActive() || m_placer.IsTrimming() || !CanTrimInSteps() ||
        !m_placer.IsOverLimits())
        return;
    m_pTrimStart->start();
}

bool CTellarcView::MakesRoomInSteps() const {
    return isVisible() && document()->characterCount() > kInStepsChars;
}

bool CTellarcView::CanTrimInSteps() const {
    return MakesRoomInSteps() && !IsLayoutSuspended() && !IsLayingOut();
}

void CTellarcView::BeginTrim() {
    if (m_placer.IsTrimming() || !CanTrimInSteps() || !m_placer.IsOverLimits()) return;
    HoldView();
    SuspendLayout();
    m_placer.BeginTrim();
    m_pTrimStep->start();
}

void CTellarcView::OnTrimStep() {
    if (m_placer.ContinueTrim(kTrimStepLines)) return;
    m_pTrimStep->stop();
    ResumeLayout();
    if (m_bHoldingView && !IsLayoutSuspended()) LayOutInOwnSteps();
}

void CTellarcView::paintEvent(QPaintEvent* pEvent) {
    if (!m_bHoldingView || m_shownBeforeHold.isNull()) {
        QTextEdit::paintEvent(pEvent);
        return;
    }
    QPainter painter(viewport());
    painter.fillRect(pEvent->rect(), palette().brush(QPalette::Base));
    painter.drawPixmap(QPointF(0, 0), m_shownBeforeHold);
}

// What is under the pointer while the view is held is not what it shows:
// clicks and the wheel wait for the text to be laid out.
bool CTellarcView::viewportEvent(QEvent* pEvent) {
    switch (pEvent->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            if (m_bHoldingView) {
                pEvent->accept();
                return true;
            }
            break;
        default:
            break;
    }
    return QTextEdit::viewportEvent(pEvent);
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
    const int nLineLimit =
        std::min(tellarc::LineLimitFor(font), tellarc::LineLimitFor(document()->defaultFont()));
    if (pDoc->blockCount() > nLineLimit)
        CountDropped(CReceivedTextPlacer::CutFront(
            *pDoc, pDoc->findBlockByNumber(pDoc->blockCount() - nLineLimit).position()));
    m_nLayoutSuspended = 0;
    if (m_pTrimStep != nullptr) {  // the placer forgets the trim with the text
        m_pTrimStart->stop();
        m_pTrimStep->stop();
    }
    if (m_pLayoutStep != nullptr) m_pLayoutStep->stop();
    m_bHoldingView = false;
    m_shownBeforeHold = QPixmap();
    m_readerLine = QTextCursor();
    WatchLayout();
    setDocument(pDoc);
    m_pErased.reset();  // an erased text belongs with the document it was erased from
    m_placer.SetDocument(pDoc);
    // One handler per text, a child of its layout: it goes with the text, and
    // with it the copies of pictures no longer shown.
    QAbstractTextDocumentLayout* pLayout = pDoc->documentLayout();
    pLayout->installEventFilter(this);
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
    m_placer.Reset();
    m_placer.ResetReceivePlace();
    SetFollowing(true);
}

// Text that arrives while a file loads (its progress dialog runs events)
// waits for the text that load leaves shown; appended to the old one, it
// would go with it.
void CTellarcView::AppendText(LPCSTR pText, int nLen, COLORREF cr) {
    if (nLen <= 0) return;
    if (m_pDocument->IsLoading())
        m_held.emplace_back(QByteArray(pText, nLen), cr);
    else
        m_placer.Append(pText, nLen, cr);
}

bool CTellarcView::InsertReceived(const QByteArray& utf8, COLORREF cr) {
    if (m_pDocument->IsLoading() || isReadOnly()) return false;
    // A UTF-8 byte is at most one character, so the bytes bound what goes in;
    // an exact count would decode everything twice.
    const qint64 nRoom = qint64(m_placer.GetTextLimit()) - document()->characterCount();
    if (utf8.size() > nRoom) return false;
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    tellarc::CReceivedLines::Insert(cursor, utf8,
                                    QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr)));
    setTextCursor(cursor);
    return true;
}

void CTellarcView::AppendHeldText() {
    std::vector<std::pair<QByteArray, COLORREF>> held;
    held.swap(m_held);
    for (const auto& [bytes, cr] : held)
        AppendText(bytes.constData(), static_cast<int>(bytes.size()), cr);
}

// A caret at the receive point moves on with the text, so that what the user
// types there stays after it; a selection that ends there would grow with it,
// so its two ends are kept where they are. Each end is a cursor of its own,
// since a cursor keeps only its position on an insert there, not its anchor;
// both move with lines removed from the front.
void CTellarcView::BeforePlacing() {
    ++m_nOwnChanges;
    const QTextCursor caret = textCursor();
    const int nReceive = m_placer.GetReceivePosition();
    m_keptAnchor = m_keptPosition = QTextCursor();
    if (caret.hasSelection() && (caret.position() == nReceive || caret.anchor() == nReceive)) {
        m_keptAnchor = QTextCursor(document());
        m_keptAnchor.setPosition(caret.anchor());
        m_keptAnchor.setKeepPositionOnInsert(true);
        m_keptPosition = QTextCursor(document());
        m_keptPosition.setPosition(caret.position());
        m_keptPosition.setKeepPositionOnInsert(true);
    }
    m_nScrollBeforePlacing = verticalScrollBar()->value();
}

// A reader scrolled back keeps the lines in front of them: the view moves up
// by the height that went from the front.
void CTellarcView::AfterPlacing(const CReceivedTextPlacer::Placed& placed) {
    QScrollBar* pBar = verticalScrollBar();
    if (!m_keptAnchor.isNull()) {
        const int nValue = pBar->value();
        QTextCursor kept(document());
        kept.setPosition(m_keptAnchor.position());
        kept.setPosition(m_keptPosition.position(), QTextCursor::KeepAnchor);
        setTextCursor(kept);
        pBar->setValue(nValue);
        m_keptAnchor = m_keptPosition = QTextCursor();
    }
    if (placed.nCharsRemoved > 0) {
        if (!m_bFollowing)
            pBar->setValue(std::max(0, m_nScrollBeforePlacing - qRound(placed.dyRemoved)));
        emit TextDropped(m_placer.GetCharsDropped());
    }
    if (placed.bReceived) {
        if (m_bFollowing)
            ScrollToEnd();
        else
            emit FollowingChanged(false, m_nLinesWhileAway += placed.nLineBreaks);
    }
    --m_nOwnChanges;
    if (placed.bReceived) ScheduleTrim();
    // Told last: whoever listens may look at the view again.
    for (const QString& strPattern : placed.turnedOffRules) emit HighlightRuleTurnedOff(strPattern);
}

void CTellarcView::CountDropped(qint64 nChars) {
    if (nChars <= 0) return;
    m_placer.CountDropped(nChars);
    emit TextDropped(m_placer.GetCharsDropped());
}

bool CTellarcView::IsLayingOut() const {
    return m_placer.IsTrimming() ||
           (!IsLayoutSuspended() && CReceivedTextPlacer::IsLayingOut(*document()));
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
    // While the text is wrapped again the range grows step by step: the
    // value follows it, not the user.
    if (m_nOwnChanges > 0 || m_bHoldingView) return;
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
    m_placer.ResetReceivePlace();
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
    const bool bReceivedAtStart = m_placer.GetReceivePosition() == 0;
    const bool bWasEmpty = pDoc->isEmpty();
    // Laid out at once, the whole text would hold the window; it is laid
    // out again in steps instead, while the view shows what it showed.
    HoldView();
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
    if (bReceivedAtStart) m_placer.SetReceivePosition(cursor.position());
    pDoc->setModified(true);
    m_placer.MakeRoom(0);
    ResumeLayout();
    if (!IsLayoutSuspended()) LayOutInOwnSteps();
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
