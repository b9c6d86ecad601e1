// Where received text goes in the document, and what it does there: it is
// put in at the receive point (the end of what was received before, which
// keeps its place when the user types there), in the received colour or the
// attributes terminal sequences gave it; a CR that is not half of a line
// break rewrites the open line, a backspace takes back a character, a line
// longer than kMaxReceivedParagraph is broken, the oldest lines make room at
// the limits (TextLimits.h), and the highlight rules mark the lines it
// touched. Each paragraph it starts carries the number of the received line
// it shows, counted as the capture counts its lines, so that a paragraph can
// be found again in the capture; lines the view skipped (the capture has
// them) show as one paragraph of their own. It works on a bare QTextDocument: whoever shows the
// text hears of each change through one hook (IHook), and nothing here knows of widgets.
//
// Threading contract: the user-interface thread, like the text it works on.
#pragma once

#include <QFont>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>
#include <optional>
#include <utility>
#include <vector>

#include "BoundedRegex.h"
#include "HighlightRule.h"
#include "Platform.h"
#include "ReceivedTextParser.h"
#include "TextLimits.h"

class QTextBlock;
class QTextDocument;

class CReceivedTextPlacer {
public:
    // What one change did, told once at its end.
    struct Placed {
        bool bReceived = false;      // text was received (not only room made)
        int nLineBreaks = 0;         // line breaks that went in
        qint64 nCharsRemoved = 0;    // characters that went from the front
        qreal dyRemoved = 0;         // their height, when the hook keeps the reader's place
        QStringList turnedOffRules;  // highlight rules that gave up (see SetHighlightRules)
    };
    // Whoever shows the text: told before the text changes and after, so
    // that it can keep what the user sees (a selection at the receive point,
    // the place of a reader scrolled back) and follow the end.
    class IHook {
    public:
        virtual ~IHook() = default;
        virtual void BeforePlacing() = 0;
        virtual void AfterPlacing(const Placed& placed) = 0;
        // A reader looking at earlier text keeps their place as lines go
        // from the front: then the height of what goes is measured, where
        // the text is laid out.
        virtual bool KeepsReadersPlace() const = 0;
        // The hook removes old lines in steps of its own once the text is
        // over its limits (IsOverLimits, BeginTrim, ContinueTrim): until
        // then MakeRoom lets the text go past them by a share
        // (1 / kTrimAheadDivisor), and makes room at once only beyond that.
        virtual bool MakesRoomInSteps() const { return false; }
    };

    explicit CReceivedTextPlacer(QTextDocument* pDoc, IHook* pHook = nullptr);

    // A new, opened or replaced text receives at its end, from a fresh line
    // state (see Reset).
    void SetDocument(QTextDocument* pDoc);
    QTextDocument* GetDocument() const { return m_pDoc; }

    // Bytes as producers send them (the receiving library makes them
    // pieces); cr is the colour of text no sequence coloured.
    void Append(const char* pBytes, int nLen, COLORREF cr);
    // The next bytes start afresh: a held CR or sequence is dropped and the
    // attributes go back to the default.
    void Reset();
    // nLines received lines the view did not get (the intake skipped them;
    // the capture has them): one paragraph of its own says so, in the gap's
    // look (GapFormat), and the text after it owes nothing to what came
    // before (a fresh line state). A line left open ends at the gap: its
    // end is among the lines skipped.
    void AppendGap(qint64 nLines);
    static QTextCharFormat GapFormat();
    // The received line block shows, counted from 0 over the capture's run
    // (every line feed received, skipped ones too); a paragraph broken off
    // an endless line has its line's number, a gap the first line skipped.
    // Nothing for text that was not received (typed, opened).
    std::optional<qint64> ReceivedLineOf(const QTextBlock& block) const;
    // The number the line being received now has.
    qint64 GetReceivedLine() const { return m_nReceivedLine; }
    // The capture starts a new run: its first line is 0 again. Lines still
    // on their way to the view belong to the old run: nFirst = -(their
    // count) numbers them back from its end, so that the new run's first
    // line is still 0.
    void ResetReceivedLines(qint64 nFirst = 0) { m_nReceivedLine = nFirst; }
    // The end of the text becomes the receive point (after Erase All).
    void ResetReceivePlace();
    int GetReceivePosition() const { return m_receiveEnd.position(); }
    void SetReceivePosition(int nPosition) { PlaceCursor(m_receiveEnd, nPosition); }

    void SetTextLimit(int nLimit) { m_nTextLimit = nLimit; }
    int GetTextLimit() const { return m_nTextLimit; }
    // Characters removed from the start to keep the text under the limits,
    // with those counted by CountDropped.
    qint64 GetCharsDropped() const { return m_nCharsDropped; }
    // Text that went without being placed (the limit would have removed it
    // at once, or a file's lines before those kept) counts as removed.
    void CountDropped(qint64 nChars) { m_nCharsDropped += std::max<qint64>(0, nChars); }
    // Makes room for nIncoming more characters in nIncomingLines more lines:
    // the oldest whole lines go, a step beyond what is needed now.
    void MakeRoom(int nIncoming, int nIncomingLines = 0);
    // Before the text is shown in font: the oldest lines go when it would
    // otherwise be too tall (a zoom or a larger font).
    void MakeRoomForFont(const QFont& font);
    // Room made in steps (the view's way on a large text, where each removal
    // at once would lay out every line that stays; IHook::MakesRoomInSteps).
    // True once the text is over either limit and no trim is under way.
    bool IsOverLimits();
    // Marks the oldest lines that MakeRoom would remove now, and turns undo
    // off (received text ends the undo history anyway) until the trim ends.
    void BeginTrim();
    // Removes at most nMaxLines more of the marked lines, then compacts the
    // text in a last step of its own; false once the trim is over (or none
    // was begun). Each step is a change the hook is told of.
    bool ContinueTrim(int nMaxLines);
    bool IsTrimming() const { return !m_trimEnd.isNull(); }
    // The first nCut characters of doc go, outside the undo history (which
    // this ends), without asking where anything is shown.
    static int CutFront(QTextDocument& doc, int nCut);

    // Rules that mark received lines as they arrive; text already there is
    // left as it is. A rule whose expression is invalid is skipped. A rule
    // whose expression gives up on a line (too complex, CBoundedRegex) is
    // turned off for the rest of the session, its pattern kept in
    // GetTurnedOffRules and told in Placed::turnedOffRules; setting the same
    // pattern again leaves it off.
    void SetHighlightRules(const HighlightRules& rules);
    const HighlightRules& GetHighlightRules() const { return m_highlightRules; }
    const QStringList& GetTurnedOffRules() const { return m_turnedOffRules; }

    // Puts cursor at nPosition without asking for the layout of the line it
    // lands on (which for the last line means laying out the whole text).
    static void PlaceCursor(QTextCursor& cursor, int nPosition);
    // True while the toolkit lays doc out in steps (a new or opened text, a
    // new width or font): asking where its end is shown now would lay out
    // all of it at once.
    static bool IsLayingOut(const QTextDocument& doc);

private:
    // One change as the hook sees it: told before the first edit and after
    // the last, however the edits nest.
    class CChange {
    public:
        explicit CChange(CReceivedTextPlacer& placer);
        ~CChange();
        CChange(const CChange&) = delete;
        CChange& operator=(const CChange&) = delete;

    private:
        CReceivedTextPlacer& m_placer;
    };

    void ApplyPieces(const std::vector<tellarc::ReceivedPiece>& pieces, COLORREF cr);
    void InsertReceived(const QString& strText, const QTextCharFormat& fmt);
    void RemoveReceived(int nChars);
    QTextCursor OpenLineTail(int nChars) const;
    void RemoveSelectedReceived(QTextCursor& selection);
    void RewriteOpenLine(const QString& strText, const QTextCharFormat& fmt);
    const QTextCharFormat& FormatFor(const tellarc::TextAttributes& attrs, COLORREF cr);
    const QTextCharFormat& ReceivedFormat(COLORREF cr);
    void ApplyHighlightRules(int nFrom);
    // nLineBreaks grows by the line feeds of the result; the breaks it puts
    // in go to m_breaks.
    QString BreakLongLine(const QString& strText, int& nLineBreaks);
    // The received line of each paragraph strInsert starts or goes on with,
    // the first being the open one; counts its received line feeds.
    std::vector<qint64> ParagraphLines(const QString& strInsert);
    // Tags the paragraphs from the one at nFrom to the one at nTo with lines.
    void TagParagraphs(int nFrom, int nTo, const std::vector<qint64>& lines);
    void RemoveFront(int nCut);
    int RoomCut(int nIncoming, int nIncomingLines);
    int LineLimit();  // for the document's font

    QTextDocument* m_pDoc;
    IHook* m_pHook;
    int m_nChangeDepth = 0;
    Placed m_placed;  // what the change under way did so far
    tellarc::CReceivedTextParser m_parser;
    std::vector<tellarc::ReceivedPiece> m_pieces;  // kept between appends: no allocation per batch
    bool m_bReturnPending = false;                 // a CR came: the next text replaces the line
    qint64 m_nReceivedLine = 0;                    // the received line the receive point is on
    std::vector<qsizetype> m_breaks;  // where BreakLongLine broke its result, ascending
    bool m_bPlacingGap = false;       // the line breaks going in are not received ones
    // Where received text goes next. It keeps its place when the user types
    // there, so typed text stays whole after it and received lines stay whole
    // before it.
    QTextCursor m_receiveEnd;
    qsizetype m_nOpenLine = 0;  // received characters since the last line break
    // The open received line was put in a paragraph of its own in front of
    // text the user typed: the break after it is the split, not a line end.
    bool m_bLineEndsAtSplit = false;
    // While the pieces of one batch go in: one edit of the document.
    bool m_bInBatch = false;
    QTextCharFormat m_fmtReceived;
    COLORREF m_crReceived = RGB(1, 2, 3);  // no caller's colour: the first append makes the format
    // Formats of coloured received text, so that each set of attributes is
    // made once (a few at a time are in use).
    std::vector<std::pair<tellarc::TextAttributes, QTextCharFormat>> m_attributeFormats;
    COLORREF m_crAttributeFormats = RGB(1, 2, 3);
    HighlightRules m_highlightRules;
    std::vector<CBoundedRegex> m_highlightExpressions;  // the rules in use: valid, not turned off
    std::vector<QTextCharFormat> m_highlightFormats;
    QStringList m_turnedOffRules;  // patterns that gave up on a line this session
    int m_nTextLimit = tellarc::kTextLimit;
    qint64 m_nCharsDropped = 0;
    QFont m_fontOfLineLimit;  // the font m_nLineLimit was made for
    int m_nLineLimit = 0;
    // The end of the lines a trim in steps removes (BeginTrim); null when
    // none is under way. It moves with the text as lines go.
    QTextCursor m_trimEnd;
    bool m_bCompactAfterTrim = false;  // the lines are gone; the text is compacted next
};
