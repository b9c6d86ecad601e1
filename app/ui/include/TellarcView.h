// The output view: the user's rich-text editor over the document, to whose
// end received text is appended in a colour.
#pragma once

#include <QFont>
#include <QKeyEvent>
#include <QMarginsF>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "HighlightRule.h"
#include "Platform.h"
#include "ReceivedTextPlacer.h"

class CPictureRenditions;
class CTellarcDoc;

class CTellarcView : public QTextEdit, private CReceivedTextPlacer::IHook {
    Q_OBJECT
public:
    // How often a text being laid out in steps is looked at to see whether
    // it is done.
    static constexpr int kLayoutWatchMs = 100;
    // A text longer than this is wrapped again in steps after a change of
    // width, and makes room for received text in steps (ScheduleTrim); a
    // shorter one at once, which costs less than a step of the toolkit's own.
    static constexpr int kInStepsChars = 256 * 1024;
    // The most lines removed in one turn of the event loop while making
    // room in steps: some 10-20 ms.
    static constexpr int kTrimStepLines = 5000;
    // The characters laid out in one turn of the event loop while the view
    // is held (LayOutInOwnSteps): some 5 ms.
    static constexpr int kLayoutStepChars = 50 * 1024;

    explicit CTellarcView(CTellarcDoc* pDoc, QWidget* pParent = nullptr);
    ~CTellarcView() override;

    CTellarcDoc* GetDocument() const { return m_pDocument; }

    // Called for every new or opened document: half-inch print margins.
    void OnInitialUpdate();
    QMarginsF GetMargins() const { return m_rcMargin; }  // twips

    // Received text goes in at the receive point (CReceivedTextPlacer): the
    // user's caret, selection and typing stay put, and the view follows the
    // end while the user lets it. cr is the colour of text no sequence
    // coloured. Text that arrives while a file loads waits for the text that
    // load leaves shown.
    void AppendText(LPCSTR pText, int nLen, COLORREF cr);
    // Lines from the History (UTF-8 bytes with their terminal sequences) at
    // the caret, in the colours they were received in, as one edit that one
    // Undo takes back. cr is the colour of text no sequence coloured. False,
    // and nothing changed, when they would take the text past its limit or
    // the document cannot be changed now (a load is running).
    bool InsertReceived(const QByteArray& utf8, COLORREF cr);
    // The next bytes start afresh (a new document does this itself).
    void ResetReceivedLineState() { m_placer.Reset(); }
    // Lines the intake skipped, which the capture has: one paragraph says so
    // (CReceivedTextPlacer::AppendGap). Only while no file loads, as the
    // frame hands text over then alone.
    void AppendGap(qint64 nLines) { m_placer.AppendGap(nLines); }
    // The received line a paragraph shows, as the capture counts lines;
    // nothing for typed or opened text.
    std::optional<qint64> ReceivedLineOf(const QTextBlock& block) const {
        return m_placer.ReceivedLineOf(block);
    }
    // The capture starts a new run: received lines count from 0 again
    // (CReceivedTextPlacer::ResetReceivedLines).
    void ResetReceivedLines(qint64 nFirst = 0) { m_placer.ResetReceivedLines(nFirst); }

    void SetTextLimit(int nLimit) { m_placer.SetTextLimit(nLimit); }
    // Before the text is shown in font: the oldest lines go when it would
    // otherwise be too tall (a zoom or a larger font).
    void MakeRoomForFont(const QFont& font) { m_placer.MakeRoomForFont(font); }

    // True while the toolkit lays the text out in steps, after a new or
    // opened text, a new width or font: asking for the position of its end
    // now would lay out all of it at once, so received text waits.
    bool IsLayingOut() const;
    // For a bulk change (a flush before ending, held text coming in): the
    // text is not laid out at all until ResumeLayout, which lays it out
    // again in steps. Nests.
    void SuspendLayout();
    void ResumeLayout();
    bool IsLayoutSuspended() const { return m_nLayoutSuspended > 0; }
    // Word wrap on (at the view's width) or off. A large text is laid out
    // again in steps, the view held meanwhile, as after a change of width.
    void SetWordWrap(bool bWrap);
    // True from a change of width, or the start of making room in steps,
    // until the text is laid out again: meanwhile the view shows what it
    // showed before.
    bool IsHoldingView() const { return m_bHoldingView; }
    // Called before the toolkit may start laying the text out in steps (a
    // new font): until it is done, the caret does not blink, since each
    // blink asks for the layout of the caret's line, and a caret at the end
    // would have the whole text laid out at once.
    void WatchLayout();
    // Rules that mark received lines (CReceivedTextPlacer::SetHighlightRules);
    // a rule that gives up is told with HighlightRuleTurnedOff.
    void SetHighlightRules(const HighlightRules& rules) { m_placer.SetHighlightRules(rules); }
    const HighlightRules& GetHighlightRules() const { return m_placer.GetHighlightRules(); }
    const QStringList& GetTurnedOffRules() const { return m_placer.GetTurnedOffRules(); }
    // Characters removed from the start to keep the text under the limit.
    qint64 GetCharsDropped() const { return m_placer.GetCharsDropped(); }
    int GetTextLimit() const { return m_placer.GetTextLimit(); }
    // Received text that went without being shown, since the limit would
    // have removed it at once, counts as removed.
    void CountDropped(qint64 nChars);
    // How often a picture was scaled to the size it is shown at; lets tests
    // see that repainting reuses the scaled copy.
    int GetPictureScalings() const;

    // Following: while on, the view keeps showing the end as text arrives.
    // Scrolling up, moving the caret away from the end or selecting turns it
    // off; scrolling to the bottom or moving the caret to the end turns it on.
    bool IsFollowing() const { return m_bFollowing; }
    void SetFollowing(bool bFollow);
    // Lines that arrived while not following.
    qint64 GetLinesWhileAway() const { return m_nLinesWhileAway; }

    // Empties the text at once; OnEditUndo brings it back, even after more
    // text arrived (it goes back before that text).
    void OnEditClearAll();
    void OnEditUndo();
    bool CanUndo() const;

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
    void FollowingChanged(bool bFollowing, qint64 nLinesWhileAway);
    void HighlightRuleTurnedOff(const QString& strPattern);

protected:
    bool canInsertFromMimeData(const QMimeData* pSource) const override;
    void insertFromMimeData(const QMimeData* pSource) override;
    void dropEvent(QDropEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;
    bool viewportEvent(QEvent* pEvent) override;
    void OnLayoutWatch();

private:
    // What the view keeps while received text changes the document.
    void BeforePlacing() override;
    void AfterPlacing(const CReceivedTextPlacer::Placed& placed) override;
    bool KeepsReadersPlace() const override { return !m_bFollowing; }
    bool MakesRoomInSteps() const override;

    void AdoptDocument(QTextDocument* pDoc);
    bool WrapsAgainOnWidth() const;
    void RewrapInSteps();
    void HoldView();
    void EndHoldWhenLaidOut();
    void ScheduleTrim();
    bool CanTrimInSteps() const;
    void BeginTrim();
    void OnTrimStep();
    void AdjustScrollBars();
    void LayOutInOwnSteps();
    void OnLayoutStep();
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void AppendHeldText();
    bool InsertPictures(const QMimeData* pSource);
    void OnScrolled(int nValue);
    void OnCaretMoved();
    void ScrollToEnd();
    void SetFollowingState(bool bFollowing);

    CTellarcDoc* m_pDocument;
    QMarginsF m_rcMargin;
    CReceivedTextPlacer m_placer;
    // While received text goes in: the user's selection when it touches the
    // receive point (it must not grow with the text), and where the reader
    // was scrolled to.
    QTextCursor m_keptAnchor;
    QTextCursor m_keptPosition;
    int m_nScrollBeforePlacing = 0;
    bool m_bFollowing = true;
    qint64 m_nLinesWhileAway = 0;
    int m_nOwnChanges = 0;  // non-zero while the view itself edits or scrolls
    std::unique_ptr<class QTextDocumentFragment> m_pErased;  // what Erase All took
    Qt::KeyboardModifiers m_dropModifiers;
    std::unique_ptr<class QPrinter> m_pPrinter;
    std::vector<std::pair<QByteArray, COLORREF>> m_held;  // arrived during a load
    int m_nLayoutSuspended = 0;
    class QTimer* m_pLayoutWatch = nullptr;
    int m_nBlinkMsBeforeLayout = 0;  // the caret's blink period while it is stopped here
    std::vector<std::unique_ptr<QKeyEvent>>
        m_deferredKeys;                          // typed while the caret's line was not laid out
    QSizeF m_pageSizeSuspended;                  // the page size to lay out at again
    QPointer<CPictureRenditions> m_pRenditions;  // the shown text's picture handler
    // While the text is laid out again (HoldView): what the view showed
    // before, and for a reader scrolled back, the line at the top and how
    // far into it the view was.
    bool m_bHoldingView = false;
    QPixmap m_shownBeforeHold;
    QTextCursor m_readerLine;
    int m_nReaderLineOffset = 0;
    class QTimer* m_pLayoutStep = nullptr;  // each turn of the event loop while held
    int m_nLaidOutTo = 0;                   // where the last of those steps laid out to
    class QTimer* m_pTrimStart = nullptr;   // the next turn of the event loop, once over the limit
    class QTimer* m_pTrimStep = nullptr;    // each turn of the event loop while making room
};
