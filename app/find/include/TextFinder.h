// Find and replace over a QTextDocument, with the rules of a plain editor's Find
// dialog: the search starts at the current selection, goes one way, never wraps,
// and a match becomes the new selection. What is looked for is typed text or a
// regular expression. No widgets, so it is testable alone.
#pragma once

#include <QFlags>
#include <QMetaType>
#include <QString>
#include <functional>

class QTextCursor;
class QTextDocument;

class CTextFinder {
public:
    enum Option {
        MatchCase = 0x1,
        WholeWord = 0x2,  // neither neighbour of the match is a word character
        Up = 0x4,         // without it the search goes down
        // The text is a regular expression (Perl's syntax). It is matched
        // against one paragraph at a time, so ^ and $ are a line's start and end.
        RegularExpression = 0x8,
    };
    Q_DECLARE_FLAGS(Options, Option)

    // How a long search is stepped and how it ended. The search calls
    // keepGoing between paragraphs, so that the caller can serve its event
    // loop and let the user stop it. While the search runs the caller keeps
    // the document as it is; a change made meanwhile ends the search as
    // Cancelled, with nothing selected or replaced.
    struct Run {
        enum class End {
            Finished,    // found, or looked at everything
            TooComplex,  // the expression gave up on a paragraph (CBoundedRegex)
            Cancelled,   // keepGoing said no, or the document changed
        };
        // nDone of nTotal characters looked at so far; false stops the search.
        std::function<bool(qint64 nDone, qint64 nTotal)> keepGoing;
        End end = End::Finished;
    };

    // Down: from the end of the selection towards the end of the text.
    // Up: the nearest match that ends at or before the start of the selection.
    // Matches never span two paragraphs. On success the match is selected in
    // `cursor`; otherwise `cursor` is left as it was. An empty `strWhat`, or
    // an expression that is not valid, finds nothing. An expression's empty
    // match where the search starts is passed over, so Find Next always moves.
    // With pRun the search is stepped and says how it ended; a search that
    // did not finish finds nothing.
    static bool Find(QTextCursor& cursor, const QString& strWhat, Options options,
                     Run* pRun = nullptr);

    // Replaces the selection if it is a match (case as `options` say), then
    // finds the next match the same way as Find. Returns what that Find returns.
    // An expression's empty match at the caret counts as selected.
    static bool Replace(QTextCursor& cursor, const QString& strWhat, const QString& strWith,
                        Options options, Run* pRun = nullptr);

    // Replaces every match from the start of the text to its end (the direction
    // is ignored) as one undo step. Text already put in is never searched again,
    // so `strWith` may contain `strWhat`, and an empty match is replaced once.
    // Returns the number of replacements. Every match is found before the
    // first is replaced, so a search that does not finish (pRun) leaves the
    // document as it was and returns 0.
    static int ReplaceAll(QTextDocument* pDocument, const QString& strWhat, const QString& strWith,
                          Options options, Run* pRun = nullptr);

    // Why `strWhat` cannot be searched for with `options`: the expression's
    // error and where it is, as the user should read it. Empty when it can.
    static QString PatternError(const QString& strWhat, Options options);

    // Letters, digits, combining marks and '_': what a whole-word match may not touch.
    static bool IsWordChar(char32_t ch);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(CTextFinder::Options)
Q_DECLARE_METATYPE(CTextFinder::Options)
