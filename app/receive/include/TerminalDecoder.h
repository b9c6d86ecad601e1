// Decoded received text -> pieces to show. Programs on a terminal colour and
// rewrite their output with control sequences: SGR sequences become
// character attributes, a carriage return that is not the first half of a
// line break rewrites the current line (a progress bar), a backspace takes
// back the character before it, and every other sequence (cursor moves,
// erasing, window titles, hyperlinks) is consumed, never shown. A sequence
// never outlives its line: a line feed ends a string (a title whose
// terminator was lost) and abandons a control sequence, and is text either
// way; CAN and SUB abort any sequence.
//
// Threading contract: one decoder belongs to one stream of text and is used by
// one thread at a time; it carries the attributes and any partly received
// sequence from one call to the next.
#pragma once

#include <QString>
#include <vector>

#include "ReceivedPiece.h"

namespace tellarc {

class CTerminalDecoder {
public:
    // Appends the pieces of strText to out (text in one set of attributes
    // stays one piece). A sequence, or a CR, at the end of strText is held
    // until the text after it tells what it is.
    void Decode(const QString& strText, std::vector<ReceivedPiece>& out);

    // Back to plain text in the default attributes, as for a new document; a
    // held sequence or CR is dropped.
    void Reset();

    // The palette's colour for an index of the 256-colour table (the first
    // 16 are the classic terminal colours).
    static Rgb PaletteColor(int nIndex);

    // A control sequence or string longer than this is not one: the decoder
    // gives up on it rather than hold text back for ever.
    static constexpr int kMaxSequence = 4096;

private:
    enum class State {
        Text,
        Escape,
        EscapeIntermediate,
        Csi,
        String,
        StringEscape,
        CarriageReturn
    };

    void ApplySgr(const QString& strParams);
    void Enter(State state);
    QString& TextPiece(std::vector<ReceivedPiece>& out);
    void AddControl(std::vector<ReceivedPiece>& out, ReceivedPiece::Kind kind);

    State m_state = State::Text;
    QString m_sequence;  // parameters of the CSI sequence being read
    int m_nSequenceLength = 0;
    TextAttributes m_attrs;
};

}  // namespace tellarc
