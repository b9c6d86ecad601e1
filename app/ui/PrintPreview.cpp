/*
 * Shows the document's pages under a text-only bar and turns bar clicks and keys into page moves.
 * The preview widget asks for its pages through paintRequested, and the view answers by painting
 * into the printer it is handed. Page numbers here are the document's, from 1; Shift() maps them
 * to the preview's own, so page moves go through ShowPage and GetCurrentPage. Printing and leaving
 * are only signalled: this widget neither prints nor hides itself, so its owner has to act on the
 * signals.
 */
#include "PrintPreview.h"

#include <QAction>
#include <QKeyEvent>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QShortcut>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "Resource.h"
#include "Strings.h"
#include "TellarcView.h"

using namespace tellarc;

// An nPages other than 2 becomes 1, which the toggle's arithmetic relies on. The view is kept as a
// plain pointer and called at each paint request, so it must outlive this widget.
CPrintPreview::CPrintPreview(CTellarcView* pView, int nPages, QWidget* pParent)
    : QWidget(pParent), m_pView(pView), m_nPages(nPages == 2 ? 2 : 1) {
    setObjectName(QStringLiteral("PrintPreview"));
    m_pPrinter = pView->GetPrinter();
    m_pPreview = new QPrintPreviewWidget(m_pPrinter, this);
    m_pPreview->setObjectName(QStringLiteral("PreviewPages"));
    // m_nPages is read when the request comes, so SetPages must store the new mode before it asks
    // for an update.
    connect(m_pPreview, &QPrintPreviewWidget::paintRequested, this,
            [this](QPrinter* pPrinter) { m_pView->PrintDocument(pPrinter, m_nPages == 2); });
    connect(m_pPreview, &QPrintPreviewWidget::previewChanged, this, &CPrintPreview::UpdateButtons);

    m_pBar = new QToolBar(tr("Print Preview"), this);
    m_pBar->setObjectName(QStringLiteral("PreviewBar"));
    m_pBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto add = [this](const QString& strName, const QString& strText, auto handler) {
        QAction* pAction = m_pBar->addAction(strText);
        pAction->setObjectName(strName);
        connect(pAction, &QAction::triggered, this, handler);
        return pAction;
    };
    add(QStringLiteral("print"), tr("&Print..."), [this] { emit PrintRequested(); });
    m_pNext = add(QStringLiteral("next"), tr("&Next Page"),
                  [this] { ShowPage(GetCurrentPage() + m_nPages); });
    m_pPrev = add(QStringLiteral("prev"), tr("Pre&v Page"),
                  [this] { ShowPage(GetCurrentPage() - m_nPages); });
    // 3 - m_nPages swaps 1 and 2. The label stays empty until SetPages fills in the mode a click
    // leads to.
    m_pPagesToggle = add(QStringLiteral("pages"), QString(), [this] { SetPages(3 - m_nPages); });
    add(QStringLiteral("zoomin"), tr("Zoom &In"), [this] { m_pPreview->zoomIn(); });
    add(QStringLiteral("zoomout"), tr("Zoom &Out"), [this] { m_pPreview->zoomOut(); });
    QAction* pClose = add(QStringLiteral("close"), tr("&Close"), [this] { emit Closed(); });
    // While the preview is shown, closing means leaving it.
    pClose->setStatusTip(StatusPrompt(AFX_IDS_PREVIEW_CLOSE));
    pClose->setToolTip(ToolTipPrompt(AFX_IDS_PREVIEW_CLOSE));

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    pLayout->addWidget(m_pBar);
    pLayout->addWidget(m_pPreview, 1);
    setFocusPolicy(Qt::StrongFocus);
    // Esc leaves the preview wherever the focus is inside it.
    auto* pEsc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    pEsc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(pEsc, &QShortcut::activated, this, &CPrintPreview::Closed);
    // Comes last because it uses the toggle and, through UpdateButtons, the next and previous
    // actions made above.
    SetPages(m_nPages);
}

// Facing pages put the first page alone, as a book's cover. Two Page shows
// pages 1 and 2 together, so in that mode an empty cover is laid out first and
// every page number below is shifted by it.
void CPrintPreview::SetPages(int nPages) {
    // Read before m_nPages changes, since GetCurrentPage takes off the shift of the mode being
    // left.
    const int nFirstShown = m_pPreview->pageCount() > 0 ? GetCurrentPage() : 1;
    m_nPages = nPages;
    if (m_nPages == 2) {
        m_pPreview->setViewMode(QPrintPreviewWidget::FacingPagesView);
        m_pPagesToggle->setText(tr("&One Page"));
    } else {
        m_pPreview->setViewMode(QPrintPreviewWidget::SinglePageView);
        m_pPagesToggle->setText(tr("&Two Page"));
    }
    m_pPreview->updatePreview();
    // Pairs start on odd pages: switching to Two Page at page 4 shows 3 and 4, and page 3 is then
    // the preview's page 4.
    ShowPage(m_nPages == 2 && nFirstShown % 2 == 0 ? nFirstShown - 1 : nFirstShown);
    m_pPreview->fitInView();
    emit PagesChanged(m_nPages);
}

int CPrintPreview::Shift() const {
    return m_nPages == 2 ? 1 : 0;
}

void CPrintPreview::ShowPage(int nPage) {
    // The inner max keeps the upper bound at 1 or more when there are no pages, as std::clamp
    // needs. Going back two from page 1 asks for -1 and stays at 1.
    m_pPreview->setCurrentPage(std::clamp(nPage, 1, std::max(1, GetPageCount())) + Shift());
    UpdateButtons();
}

int CPrintPreview::GetCurrentPage() const {
    return std::max(1, m_pPreview->currentPage() - Shift());
}
int CPrintPreview::GetPageCount() const {
    return std::max(0, m_pPreview->pageCount() - Shift());
}

// Finds an action by the object name given in the constructor, such as "zoomin"; null when no name
// matches.
QAction* CPrintPreview::GetAction(const QString& strName) const {
    return m_pBar->findChild<QAction*>(strName);
}

void CPrintPreview::UpdateButtons() {
    const int nPage = GetCurrentPage();
    // Compares the last page on show with the count: with 4 pages in pairs, page 3 gives 3 + 2 - 1
    // = 4, so Next is off.
    m_pNext->setEnabled(nPage + m_nPages - 1 < GetPageCount());
    m_pPrev->setEnabled(nPage > 1);
}

void CPrintPreview::keyPressEvent(QKeyEvent* pEvent) {
    switch (pEvent->key()) {
        case Qt::Key_Escape:
            emit Closed();
            return;
        // The key is used up even when the action is disabled; the base class would pass it on to
        // the parent.
        case Qt::Key_PageDown:
            if (m_pNext->isEnabled()) m_pNext->trigger();
            return;
        case Qt::Key_PageUp:
            if (m_pPrev->isEnabled()) m_pPrev->trigger();
            return;
        default:
            QWidget::keyPressEvent(pEvent);
    }
}
