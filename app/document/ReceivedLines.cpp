/*
 * Turns received terminal bytes into formatted text at a cursor the caller supplies. The bytes are
 * decoded into pieces, which are applied in order: text is inserted in its own look, while a
 * carriage return or backspace takes back what this call put on the current line. The returned
 * length lets the caller find what was inserted.
 */
#include "ReceivedLines.h"

#include <QTextCursor>
#include <vector>

#include "TerminalDecoder.h"

namespace tellarc {

QTextCharFormat CReceivedLines::FormatFor(const TextAttributes& attrs, const QColor& crText) {
    QColor text = attrs.foreground ? QColor::fromRgb(*attrs.foreground) : crText;
    QColor background = attrs.background ? QColor::fromRgb(*attrs.background) : QColor();
    // Inverse without a background of its own still has to show: black text becomes white on
    // black.
    if (attrs.bInverse) {
        const QColor newBackground = text;
        text = background.isValid() ? background : QColor(Qt::white);
        background = newBackground;
    }
    QTextCharFormat fmt;
    fmt.setForeground(text);
    if (background.isValid()) fmt.setBackground(background);
    if (attrs.bBold) fmt.setFontWeight(QFont::Bold);
    if (attrs.bItalic) fmt.setFontItalic(true);
    if (attrs.bUnderline) fmt.setFontUnderline(true);
    return fmt;
}

int CReceivedLines::Insert(QTextCursor& cursor, const QByteArray& utf8, const QColor& crText) {
    std::vector<ReceivedPiece> pieces;
    CTerminalDecoder decoder;
    decoder.Decode(QString::fromUtf8(utf8), pieces);
    // A CR or backspace never reaches before the line this call started, nor
    // into text the user had there.
    const int nStart = cursor.position();
    int nLineStart = nStart;
    cursor.beginEditBlock();
    for (const ReceivedPiece& piece : pieces) {
        switch (piece.kind) {
            case ReceivedPiece::Kind::Text: {
                const QTextCharFormat fmt = FormatFor(piece.attrs, crText);
                const QStringList lines = piece.strText.split(u'\n');
                for (qsizetype i = 0; i < lines.size(); ++i) {
                    if (i > 0) {
                        cursor.insertBlock();
                        // From here on, earlier lines are out of reach of a carriage return or
                        // backspace.
                        nLineStart = cursor.position();
                    }
                    if (!lines[i].isEmpty()) cursor.insertText(lines[i], fmt);
                }
                break;
            }
            case ReceivedPiece::Kind::CarriageReturn:
                if (cursor.position() > nLineStart) {
                    // The anchor stays at the line's end, so the whole line is selected and goes
                    // at once, even if shorter text follows.
                    cursor.setPosition(nLineStart, QTextCursor::KeepAnchor);
                    cursor.removeSelectedText();
                }
                break;
            case ReceivedPiece::Kind::Backspace:
                if (cursor.position() > nLineStart) cursor.deletePreviousChar();
                break;
        }
    }
    cursor.endEditBlock();
    // Net growth, with each paragraph break counting as one: "ab\ncd", a carriage return, then "x"
    // gives 4.
    return cursor.position() - nStart;
}

}  // namespace tellarc
