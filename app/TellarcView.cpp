#include "TellarcView.h"

#include <QAbstractTextDocumentLayout>
#include <QCache>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include "CntrItem.h"
#include "MsgBox.h"
#include "Resource.h"
#include "Strings.h"
#include "TellarcDoc.h"

COLORREF CTellarcView::s_crLastColor = CTellarcView::kNoColorYet;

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
    : QTextEdit(pParent), m_pDocument(pDoc) {
    QFont font = this->font();
    font.setStyleStrategy(QFont::PreferNoShaping);
    setFont(font);
    AdoptDocument(pDoc->GetTextDocument());
    setAcceptRichText(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    connect(pDoc, &CTellarcDoc::TextDocumentReplaced, this, [this](QTextDocument* pNew) {
        AdoptDocument(pNew);
        OnInitialUpdate();
    });
    connect(pDoc, &CTellarcDoc::LoadEnded, this, &CTellarcView::AppendHeldText);
}

CTellarcView::~CTellarcView() = default;

// Log text is mostly scripts that need no shaping; asking for none where the
// script allows it roughly halves the layout cost of each append on a large
// document. Scripts that must be shaped still are.
void CTellarcView::AdoptDocument(QTextDocument* pDoc) {
    QFont font = pDoc->defaultFont();
    font.setStyleStrategy(QFont::PreferNoShaping);
    pDoc->setDefaultFont(font);
    setDocument(pDoc);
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
    m_bColorPending = false;
    m_decoder.ResetLineState();
}

void CTellarcView::AppendText(LPCSTR pText, int nLen, COLORREF cr) {
    AppendText(m_decoder.Decode(pText, nLen), cr);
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
    if (cr != s_crLastColor) {
        SetOutputColor(cr);
        s_crLastColor = cr;
    }
    InsertAtEnd(strText);
}

void CTellarcView::AppendHeldText() {
    std::vector<std::pair<QString, COLORREF>> held;
    held.swap(m_held);
    for (const auto& [strText, cr] : held) AppendText(strText, cr);
}

void CTellarcView::SetOutputColor(COLORREF cr) {
    m_fmtPending = QTextCharFormat();
    m_fmtPending.setForeground(QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr)));
    m_bColorPending = true;
    ++m_nFormatApplications;
}

void CTellarcView::InsertAtEnd(const QString& strText) {
    if (strText.isEmpty()) return;
    QTextDocument* pDoc = document();
    QString strInsert = strText;
    if (strInsert.size() > m_nTextLimit) strInsert = strInsert.right(m_nTextLimit);
    MakeRoom(static_cast<int>(strInsert.size()));

    QTextCursor cursor(pDoc);
    cursor.movePosition(QTextCursor::End);
    if (m_bColorPending) {
        QTextCharFormat fmt = cursor.charFormat();
        fmt.merge(m_fmtPending);
        cursor.setCharFormat(fmt);
        m_bColorPending = false;
    } else if (pDoc->isEmpty() && s_crLastColor != kNoColorYet) {
        // An emptied document (File New) has no text whose format the next
        // append could take on; it keeps the colour last applied rather than
        // falling back to the default, so received text stays in its colour.
        QTextCharFormat fmt = cursor.charFormat();
        fmt.setForeground(
            QColor(GetRValue(s_crLastColor), GetGValue(s_crLastColor), GetBValue(s_crLastColor)));
        cursor.setCharFormat(fmt);
    }
    // Received text is not the user's edit: it never goes on the undo stack,
    // so Undo cannot take it away. Like a non-undoable replace in any editor,
    // this also ends the undo history of earlier edits.
    pDoc->setUndoRedoEnabled(false);
    cursor.insertText(strInsert);
    pDoc->setUndoRedoEnabled(true);
    pDoc->setModified(true);
    setTextCursor(cursor);
    ensureCursorVisible();
}

// Keeps the text under the limit by removing the oldest whole lines, so new
// text always shows; only a single line longer than the room is cut inside.
void CTellarcView::MakeRoom(int nIncoming) {
    QTextDocument* pDoc = document();
    const int nLength = pDoc->characterCount() - 1;
    const int nExcess = nLength + nIncoming - m_nTextLimit;
    if (nExcess <= 0) return;
    int nCut = nExcess;
    const QTextBlock block = pDoc->findBlock(nExcess - 1);
    if (block.isValid() && block.next().isValid()) nCut = block.position() + block.length();
    nCut = std::min(nCut, nLength);
    QTextCursor cursor(pDoc);
    cursor.setPosition(0);
    cursor.setPosition(nCut, QTextCursor::KeepAnchor);
    pDoc->setUndoRedoEnabled(false);
    cursor.removeSelectedText();
    pDoc->setUndoRedoEnabled(true);
    m_nCharsDropped += nCut;
    emit TextDropped(m_nCharsDropped);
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
