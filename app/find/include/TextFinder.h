// Find and replace over a QTextDocument, with the rules of a plain editor's Find
// dialog: the search starts at the current selection, goes one way, never wraps,
// and a match becomes the new selection. No widgets, so it is testable alone.
#pragma once

#include <QFlags>
#include <QMetaType>
#include <QString>

class QTextCursor;
class QTextDocument;

class CTextFinder {
public:
    enum Option {
        MatchCase = 0x1,
        WholeWord = 0x2,  // neither neighbour of the match is a word character
        Up = 0x4,         // without it the search goes down
    };
    Q_DECLARE_FLAGS(Options, Option)

    // Down: from the end of the selection towards the end of the text.
    // Up: the nearest match that ends at or before the start of the selection.
    // Matches never span two paragraphs. On success the match is selected in
    // `cursor`; otherwise `cursor` is left as it was. An empty `strWhat` finds nothing.
    static bool Find(QTextCursor& cursor, const QString& strWhat, Options options);

    // Replaces the selection if it is `strWhat` (case as `options` say), then
    // finds the next match the same way as Find. Returns what that Find returns.
    static bool Replace(QTextCursor& cursor, const QString& strWhat, const QString& strWith,
                        Options options);

    // Replaces every match from the start of the text to its end (the direction
    // is ignored) as one undo step. Text already put in is never searched again,
    // so `strWith` may contain `strWhat`. Returns the number of replacements.
    static int ReplaceAll(QTextDocument* pDocument, const QString& strWhat, const QString& strWith,
                          Options options);

    // Letters, digits, combining marks and '_': what a whole-word match may not touch.
    static bool IsWordChar(char32_t ch);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(CTextFinder::Options)
Q_DECLARE_METATYPE(CTextFinder::Options)
