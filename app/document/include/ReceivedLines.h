// Lines as a program sent them (bytes with their terminal sequences, as the
// capture and the History keep them) put into a document in the look the
// view gives received text: the colours, bold, italic and underline their SGR
// sequences set, in the received colour otherwise. Send to Document uses it
// to bring lines from the History to the caret; the placer makes its formats
// the same way, so both look alike.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QTextCharFormat>

#include "ReceivedPiece.h"

class QTextCursor;

namespace tellarc {

class CReceivedLines {
public:
    // The format of text in attrs; crText is the colour of text that sets none.
    // Inverse swaps text and background, a missing background being the
    // page's white.
    static QTextCharFormat FormatFor(const TextAttributes& attrs, const QColor& crText);

    // Inserts the UTF-8 lines at the cursor, which ends after them. A CR
    // rewrites the line it is on and a backspace takes back a character,
    // only ever within what this call inserted; other sequences are left out.
    // Returns the number of characters inserted.
    static int Insert(QTextCursor& cursor, const QByteArray& utf8, const QColor& crText);
};

}  // namespace tellarc
