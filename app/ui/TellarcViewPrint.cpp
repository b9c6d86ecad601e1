// Printing the view: the text is laid out again on the printer's pages with
// the view's margins (720 twips, half an inch, on every side).
#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QUrl>
#include <memory>

#include "MsgBox.h"
#include "Resource.h"
#include "Strings.h"
#include "TellarcDoc.h"
#include "TellarcView.h"

using namespace tellarc;

namespace {
constexpr double kTwipsPerInch = 1440.0;

// A clone shares the text but not the pictures added to the original.
void CopyImageResources(const QTextDocument& source, QTextDocument& target) {
    for (QTextBlock block = target.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat fmt = it.fragment().charFormat();
            if (!fmt.isImageFormat()) continue;
            const QUrl url(fmt.toImageFormat().name());
            const QVariant image = source.resource(QTextDocument::ImageResource, url);
            if (image.isValid()) target.addResource(QTextDocument::ImageResource, url, image);
        }
}
}  // namespace

QPrinter* CTellarcView::GetPrinter() {
    if (!m_pPrinter) m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return m_pPrinter.get();
}

bool CTellarcView::OnPreparePrinting(QPrinter* pPrinter, bool bShowDialog) {
    if (QPrinterInfo::availablePrinterNames().isEmpty() &&
        pPrinter->outputFormat() == QPrinter::NativeFormat) {
        AfxMessageBox(AFX_IDS_NO_PRINTER);
        return false;
    }
    if (!bShowDialog) return true;
    QPrintDialog dialog(pPrinter, this);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, textCursor().hasSelection());
    return dialog.exec() == QDialog::Accepted;
}

void CTellarcView::OnFilePrint() {
    QPrinter* pPrinter = GetPrinter();
    if (!OnPreparePrinting(pPrinter, true)) return;
    if (!PrintDocument(pPrinter)) AfxMessageBox(AFX_IDP_FAILED_TO_START_PRINT);
}

void CTellarcView::OnFilePrintDirect() {
    QPrinter* pPrinter = GetPrinter();
    if (!OnPreparePrinting(pPrinter, false)) return;
    if (!PrintDocument(pPrinter)) AfxMessageBox(AFX_IDP_FAILED_TO_START_PRINT);
}

void CTellarcView::OnFilePrintSetup() {
    QPrinter* pPrinter = GetPrinter();
    if (QPrinterInfo::availablePrinterNames().isEmpty()) {
        AfxMessageBox(AFX_IDS_NO_PRINTER);
        return;
    }
    // The print dialog carries printer choice and page settings; the job is
    // not started from here.
    QPrintDialog dialog(pPrinter, this);
    dialog.setWindowTitle(tr("Print Setup"));
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
    dialog.exec();
}

bool CTellarcView::PrintToDefaultPrinter() {
    return PrintOn(QPrinterInfo::defaultPrinter());
}

bool CTellarcView::PrintToNamedPrinter(const QString& strPrinter) {
    return PrintOn(QPrinterInfo::printerInfo(strPrinter));
}

// No dialog: the printer is given. A printer that cannot be found or opened
// says so, and a system without any printer says that instead.
bool CTellarcView::PrintOn(const QPrinterInfo& info) {
    if (info.isNull()) {
        AfxMessageBox(QPrinterInfo::availablePrinterNames().isEmpty()
                          ? LoadString(AFX_IDS_NO_PRINTER)
                          : LoadString(AFX_IDP_FAILED_TO_START_PRINT));
        return false;
    }
    QPrinter printer(info, QPrinter::HighResolution);
    if (!PrintDocument(&printer)) {
        AfxMessageBox(AFX_IDP_FAILED_TO_START_PRINT);
        return false;
    }
    return true;
}

// Our own page loop: the toolkit's document printing adds margins of its own,
// and the page must carry exactly the view's.
bool CTellarcView::PrintDocument(QPrinter* pPrinter, bool bLeadingBlankPage) {
    pPrinter->setFullPage(false);
    pPrinter->setPageMargins(
        QMarginsF(m_rcMargin.left() / kTwipsPerInch, m_rcMargin.top() / kTwipsPerInch,
                  m_rcMargin.right() / kTwipsPerInch, m_rcMargin.bottom() / kTwipsPerInch),
        QPageLayout::Inch);
    if (pPrinter->docName().isEmpty()) pPrinter->setDocName(GetDocument()->GetTitle());
    QPainter painter;
    if (!painter.begin(pPrinter)) return false;

    std::unique_ptr<QTextDocument> pDoc(document()->clone());
    CopyImageResources(*document(), *pDoc);
    pDoc->documentLayout()->setPaintDevice(pPrinter);
    QTextFrameFormat frame = pDoc->rootFrame()->frameFormat();
    frame.setMargin(0);
    frame.setPadding(0);
    frame.setBorder(0);
    pDoc->rootFrame()->setFrameFormat(frame);
    const QRectF page(0, 0, pPrinter->width(), pPrinter->height());
    pDoc->setPageSize(page.size());
    const int nPages = pDoc->pageCount();
    if (bLeadingBlankPage && !pPrinter->newPage()) return false;
    for (int i = 0; i < nPages; ++i) {
        if (i > 0 && !pPrinter->newPage()) return false;
        painter.save();
        // A line that starts just past the page end still touches the page's
        // clip for the layout; without a clip on the painter it would print
        // in the bottom margin as well as on the next page.
        painter.setClipRect(page);
        painter.translate(0, -i * page.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, i * page.height(), page.width(), page.height());
        context.palette.setColor(QPalette::Text, Qt::black);
        pDoc->documentLayout()->draw(&painter, context);
        painter.restore();
    }
    return painter.end();
}
