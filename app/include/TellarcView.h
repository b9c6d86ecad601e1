// The output view: the user's rich-text editor over the document, to whose
// end received text is appended in a colour.
#pragma once

#include <QMarginsF>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextEdit>
#include <memory>
#include <utility>
#include <vector>

#include "Platform.h"
#include "ReceivedTextDecoder.h"

class CPictureRenditions;
class CTellarcDoc;

class CTellarcView : public QTextEdit {
    Q_OBJECT
public:
    // The most text the view holds; above it the oldest lines make room.
    static constexpr int kTextLimit = 0xFFFFFF;
    // The colour last applied for appending, shared by every view. Starts as
    // a value no caller passes, so the first append always applies its colour.
    static COLORREF s_crLastColor;
    static constexpr COLORREF kNoColorYet = RGB(1, 2, 3);

    explicit CTellarcView(CTellarcDoc* pDoc, QWidget* pParent = nullptr);
    ~CTellarcView() override;

    CTellarcDoc* GetDocument() const { return m_pDocument; }

    // Called for every new or opened document: half-inch print margins.
    void OnInitialUpdate();
    QMarginsF GetMargins() const { return m_rcMargin; }  // twips

    // Bytes as producers send them; the decoder's rules make them text.
    void AppendText(LPCSTR pText, int nLen, COLORREF cr);
    // Text already decoded, as the channel's receiver hands it on.
    void AppendText(const QString& strText, COLORREF cr);
    void SetOutputColor(COLORREF cr);
    void InsertAtEnd(const QString& strText);

    void SetTextLimit(int nLimit) { m_nTextLimit = nLimit; }
    // Characters removed from the start to keep the text under the limit.
    qint64 GetCharsDropped() const { return m_nCharsDropped; }
    // How often a colour was applied; lets tests see that a repeated colour costs nothing.
    int GetFormatApplications() const { return m_nFormatApplications; }
    // How often a picture was scaled to the size it is shown at; lets tests
    // see that repainting reuses the scaled copy.
    int GetPictureScalings() const;

    // Printing: every page with the view's margins.
    bool OnPreparePrinting(class QPrinter* pPrinter, bool bShowDialog);
    void OnFilePrint();
    void OnFilePrintDirect();
    void OnFilePrintSetup();
    bool PrintToDefaultPrinter();
    bool PrintToNamedPrinter(const QString& strPrinter);
    bool PrintOn(const class QPrinterInfo& info);
    // bLeadingBlankPage puts an empty page first: the two-page preview pairs
    // pages as a book does, and the empty cover makes pages 1 and 2 a pair.
    bool PrintDocument(class QPrinter* pPrinter, bool bLeadingBlankPage = false);
    // The program's one printer setting, as Print Setup leaves it; made on
    // first use, since asking the print system for it can take a while.
    class QPrinter* GetPrinter();

signals:
    void TextDropped(qint64 nTotalDropped);

protected:
    bool canInsertFromMimeData(const QMimeData* pSource) const override;
    void insertFromMimeData(const QMimeData* pSource) override;
    void dropEvent(QDropEvent* pEvent) override;

private:
    void AdoptDocument(QTextDocument* pDoc);
    void MakeRoom(int nIncoming);
    void AppendHeldText();
    bool InsertPictures(const QMimeData* pSource);

    CTellarcDoc* m_pDocument;
    QMarginsF m_rcMargin;
    tellarc::CReceivedTextDecoder m_decoder;
    QTextCharFormat m_fmtPending;
    bool m_bColorPending = false;
    int m_nTextLimit = kTextLimit;
    qint64 m_nCharsDropped = 0;
    int m_nFormatApplications = 0;
    Qt::KeyboardModifiers m_dropModifiers;
    std::unique_ptr<class QPrinter> m_pPrinter;
    std::vector<std::pair<QString, COLORREF>> m_held;  // arrived during a load
    QPointer<CPictureRenditions> m_pRenditions;        // the shown text's picture handler
};
