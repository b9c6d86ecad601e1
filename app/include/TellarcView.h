// The output view: the user's rich-text editor over the document, to whose
// end received text is appended in a colour.
#pragma once

#include <QFont>
#include <QKeyEvent>
#include <QMarginsF>
#include <QPointer>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <memory>
#include <utility>
#include <vector>

#include "BoundedRegex.h"
#include "HighlightRule.h"
#include "Platform.h"
#include "ReceivedTextDecoder.h"
#include "TerminalDecoder.h"

class CPictureRenditions;
class CTellarcDoc;

class CTellarcView : public QTextEdit {
    Q_OBJECT
public:
    // The most text the view holds; above it the oldest lines make room.
    static constexpr int kTextLimit = 0xFFFFFF;
    // Removing lines from the front costs about the same whether few or many
    // go (some 150 ms on a full document, the layout moving every line that
    // stays), so room is made in steps of this share of the limit, not per
    // append: half the limit at a time makes such a pause rare enough that a
    // window taking text as fast as it can stays responsive.
    static constexpr int kTrimDivisor = 2;
    // A received line longer than this is broken into paragraphs of this
    // length: laying out a paragraph costs time in its whole length, so an
    // endless line would make every append slower than the one before.
    static constexpr int kMaxReceivedParagraph = 16 * 1024;
    // The toolkit lays a text out in steps only while it is less than 2^23
    // pixels tall; past that a step never ends (and past 2^25 its fixed
    // point positions overflow). A flood of short lines gets there long
    // before the character limit, so the oldest lines also make room once
    // the text would be taller than this, half that height: room for a
    // zoom step, the last batch and a line that wraps.
    static constexpr qreal kMaxLayoutHeight = 4.0 * 1024 * 1024;
    // How often a text being laid out in steps is looked at to see whether
    // it is done.
    static constexpr int kLayoutWatchMs = 100;

    explicit CTellarcView(CTellarcDoc* pDoc, QWidget* pParent = nullptr);
    ~CTellarcView() override;

    CTellarcDoc* GetDocument() const { return m_pDocument; }

    // Called for every new or opened document: half-inch print margins.
    void OnInitialUpdate();
    QMarginsF GetMargins() const { return m_rcMargin; }  // twips

    // Received text goes in at the end of what was received before, in the
    // received format (the colour in the document's default font), through a
    // cursor of its own: the user's caret, selection and typing stay put.
    // Terminal sequences in it become formats (SGR) or are consumed, a CR
    // that is not part of a line break rewrites the received line, and a
    // backspace takes back its last character; cr is the colour of text
    // that no sequence coloured.
    // Bytes as producers send them; the decoder's rules make them text.
    void AppendText(LPCSTR pText, int nLen, COLORREF cr);
    // Text already decoded, line ends as they came.
    void AppendText(const QString& strText, COLORREF cr);
    // The next bytes start afresh: a held CR or sequence is dropped and the
    // attributes go back to the default (a new document does this itself).
    void ResetReceivedLineState() {
        m_terminal.Reset();
        m_bReturnPending = false;
    }

    void SetTextLimit(int nLimit) { m_nTextLimit = nLimit; }
    // The most lines the text may hold in font, so that it stays within
    // kMaxLayoutHeight.
    static int LineLimitFor(const QFont& font);
    // Before the text is shown in font: the oldest lines go when it would
    // otherwise be too tall (a zoom or a larger font).
    void MakeRoomForFont(const QFont& font);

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
    // Called before the toolkit may start laying the text out in steps (a
    // new font): until it is done, the caret does not blink, since each
    // blink asks for the layout of the caret's line, and a caret at the end
    // would have the whole text laid out at once.
    void WatchLayout();
    // Rules that mark received lines as they arrive; text already there is
    // left as it is. A rule whose expression is invalid is skipped. A rule
    // whose expression gives up on a line (too complex, CBoundedRegex) is
    // turned off for the rest of the session, its pattern kept in
    // GetTurnedOffRules and told with HighlightRuleTurnedOff; setting the
    // same pattern again leaves it off.
    void SetHighlightRules(const HighlightRules& rules);
    const HighlightRules& GetHighlightRules() const { return m_highlightRules; }
    const QStringList& GetTurnedOffRules() const { return m_turnedOffRules; }
    // Characters removed from the start to keep the text under the limit.
    qint64 GetCharsDropped() const { return m_nCharsDropped; }
    int GetTextLimit() const { return m_nTextLimit; }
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
    void OnLayoutWatch();

private:
    static void PlaceCursor(QTextCursor& cursor, int nPosition);
    void AdoptDocument(QTextDocument* pDoc);
    void InsertReceived(const QString& strText, const QTextCharFormat& fmt);
    void AfterReceived();
    void ApplyPieces(const std::vector<tellarc::ReceivedPiece>& pieces, COLORREF cr);
    void RemoveReceived(int nChars);
    QTextCursor OpenLineTail(int nChars) const;
    void RemoveSelectedReceived(QTextCursor& selection);
    void RewriteOpenLine(const QString& strText, const QTextCharFormat& fmt);
    const QTextCharFormat& FormatFor(const tellarc::TextAttributes& attrs, COLORREF cr);
    void ApplyHighlightRules(int nFrom);
    // nLineBreaks grows by the line feeds of the result.
    QString BreakLongLine(const QString& strText, int& nLineBreaks);
    const QTextCharFormat& ReceivedFormat(COLORREF cr);
    void MakeRoom(int nIncoming, int nIncomingLines = 0);
    void RemoveFront(int nCut);
    static int CutFront(QTextDocument& doc, int nCut);
    void AppendHeldText();
    bool InsertPictures(const QMimeData* pSource);
    void ResetReceivePlace();
    void OnScrolled(int nValue);
    void OnCaretMoved();
    void ScrollToEnd();
    void SetFollowingState(bool bFollowing);

    CTellarcDoc* m_pDocument;
    QMarginsF m_rcMargin;
    tellarc::CReceivedTextDecoder m_decoder;
    tellarc::CTerminalDecoder m_terminal;
    std::vector<tellarc::ReceivedPiece> m_pieces;  // kept between appends: no allocation per batch
    bool m_bReturnPending = false;                 // a CR came: the next text replaces the line
    // Formats of coloured received text, so that each set of attributes is
    // made once (a few at a time are in use).
    std::vector<std::pair<tellarc::TextAttributes, QTextCharFormat>> m_attributeFormats;
    COLORREF m_crAttributeFormats = RGB(1, 2, 3);
    std::vector<CBoundedRegex> m_highlightExpressions;  // the rules in use: valid, not turned off
    std::vector<QTextCharFormat> m_highlightFormats;
    QStringList m_turnedOffRules;  // patterns that gave up on a line this session
    // Where received text goes next. It keeps its place when the user types
    // there, so typed text stays whole after it and received lines stay whole
    // before it.
    QTextCursor m_receiveEnd;
    QTextCharFormat m_fmtReceived;
    COLORREF m_crReceived = RGB(1, 2, 3);  // no caller's colour: the first append makes the format
    qsizetype m_nOpenLine = 0;             // received characters since the last line break
    // The open received line was put in a paragraph of its own in front of
    // text the user typed: the break after it is the split, not a line end.
    bool m_bLineEndsAtSplit = false;
    // While the pieces of one batch go in: one edit of the document, laid
    // out, scrolled and told of once at its end.
    bool m_bInBatch = false;
    int m_nTextLimit = kTextLimit;
    qint64 m_nCharsDropped = 0;
    bool m_bFollowing = true;
    qint64 m_nLinesWhileAway = 0;
    int m_nOwnChanges = 0;  // non-zero while the view itself edits or scrolls
    std::unique_ptr<class QTextDocumentFragment> m_pErased;  // what Erase All took
    Qt::KeyboardModifiers m_dropModifiers;
    std::unique_ptr<class QPrinter> m_pPrinter;
    std::vector<std::pair<QString, COLORREF>> m_held;  // arrived during a load
    int m_nLayoutSuspended = 0;
    QFont m_fontOfLineLimit;  // the font m_nLineLimit was made for
    int m_nLineLimit = 0;
    class QTimer* m_pLayoutWatch = nullptr;
    int m_nBlinkMsBeforeLayout = 0;  // the caret's blink period while it is stopped here
    std::vector<std::unique_ptr<QKeyEvent>>
        m_deferredKeys;                          // typed while the caret's line was not laid out
    QSizeF m_pageSizeSuspended;                  // the page size to lay out at again
    QPointer<CPictureRenditions> m_pRenditions;  // the shown text's picture handler
    HighlightRules m_highlightRules;
};
