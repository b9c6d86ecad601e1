// The lexical layer of RTF: control words, hex-escaped bytes and runs of
// plain text, with no notion of groups or destinations. The reader decides
// what each piece means; these only say where it is and what it spells.
#pragma once

#include <QByteArrayView>

#include <string_view>

namespace tellarc::rtf::detail {

constexpr bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// The value of one hex digit, or -1.
int HexValue(char c);

// A control word: its letters, its optional signed number and the index just
// past the space that may end it (that space belongs to the word).
struct ControlWord {
    std::string_view name;  // points into the data
    int param = 0;          // clamped to int; 0 without a number
    bool hasParam = false;
    qsizetype end = 0;
};

// data[pos] is a backslash and data[pos + 1] a letter.
ControlWord ReadControlWord(QByteArrayView data, qsizetype pos);

// The byte spelled by the two hex digits at data[pos] (just past "\'"), or -1
// when the data does not hold two hex digits there.
int HexByte(QByteArrayView data, qsizetype pos);

// data[from] is plain ASCII text; the index where that run ends: at a
// backslash, a brace, a line end, a NUL, an 8-bit byte, and with
// semicolonEnds at a ';' (which ends table entries).
qsizetype TextRunEnd(QByteArrayView data, qsizetype from, bool semicolonEnds);

// Where the RTF begins, or -1: "{\rtf" after an optional UTF-8 byte order
// mark and white space.
qsizetype RtfStart(QByteArrayView data);

}  // namespace tellarc::rtf::detail
