// Decoded received text -> pieces to show. Programs on a terminal colour and
// rewrite their output with control sequences: SGR sequences become
// character attributes, a carriage return that is not the first half of a
// line break rewrites the current line (a progress bar), a backspace takes
// back the character before it, and every other sequence (cursor moves,
// erasing, window titles, hyperlinks) is consumed, never shown.
//
// Sequences are read as a DEC terminal's parser reads them: a control
// character inside an escape or control sequence does its work and the
// sequence goes on; CAN and SUB cancel any sequence; an 8-bit C1 control
// starts or ends a sequence as its 7-bit form does. Controls that mean
// nothing in a log (a bell, the other C0 controls, DEL, the other C1
// controls) are never shown. One guard is this program's own: a string (a
// title, a hyperlink, a device string) ends at a line feed, since none of
// them spans lines and one that lost its terminator would otherwise hide
// everything up to the next bell.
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
    // stays one piece). A sequence at the end of strText is held until the
    // text after it completes it, and a CR until something is shown after
    // it: a line feed makes the two one line break.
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
        Text,                // ground: characters are shown
        Escape,              // after ESC
        EscapeIntermediate,  // ESC and characters from ' ' to '/'
        Csi,                 // parameters and intermediates of a control sequence
        String,              // OSC, DCS, SOS, PM, APC: up to a terminator
    };

    // c is no plain text in ground, or comes inside a sequence; false when it
    // ended a sequence without being part of it and is to be read again.
    bool Step(char16_t c, std::vector<ReceivedPiece>& out);
    void StepInSequence(char16_t c);
    void Execute(char16_t c, std::vector<ReceivedPiece>& out);
    void ExecuteC1(char16_t c, std::vector<ReceivedPiece>& out);
    void SettleReturn(bool bLineFeed, std::vector<ReceivedPiece>& out);
    void ApplySgr(const QString& strParams);
    void Enter(State state);
    QString& TextPiece(std::vector<ReceivedPiece>& out);
    void AddControl(std::vector<ReceivedPiece>& out, ReceivedPiece::Kind kind);

    State m_state = State::Text;
    bool m_bReturnPending = false;  // a CR waits to see whether a line feed follows
    QString m_sequence;             // parameters of the CSI sequence being read
    int m_nSequenceLength = 0;
    TextAttributes m_attrs;
};

}  // namespace tellarc
