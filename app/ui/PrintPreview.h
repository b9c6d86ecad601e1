// Print preview shown inside the main window, with its own bar. It paints the
// pages through the same path as printing, so what it shows is what prints.
#pragma once

#include <QWidget>

class QAction;
class QPrintPreviewWidget;
class QPrinter;
class QToolBar;
class CTellarcView;

class CPrintPreview : public QWidget {
    Q_OBJECT
public:
    CPrintPreview(CTellarcView* pView, int nPages, QWidget* pParent = nullptr);

    int GetPages() const { return m_nPages; }  // 1 or 2 side by side
    int GetCurrentPage() const;                // the first page shown, 1-based
    int GetPageCount() const;                  // pages of the document
    QPrintPreviewWidget* GetPreviewWidget() const { return m_pPreview; }
    QAction* GetAction(const QString& strName) const;

signals:
    void Closed();
    void PagesChanged(int nPages);
    void PrintRequested();

protected:
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    void SetPages(int nPages);
    void ShowPage(int nPage);
    int Shift() const;
    void UpdateButtons();

    CTellarcView* m_pView;
    QPrinter* m_pPrinter;
    QPrintPreviewWidget* m_pPreview;
    QToolBar* m_pBar;
    QAction* m_pNext;
    QAction* m_pPrev;
    QAction* m_pPagesToggle;
    int m_nPages;
};
