/*
 * Stateless scanning over a byte view that is never copied. Each function takes the view, most of
 * them with an index into it, and answers with a value or with the index where scanning can go on.
 * They test against the view's size before reading on, so data that breaks off in the middle of a
 * word or an escape ends the piece instead of being read past.
 */
#include "Tokenizer.h"

#include <QtGlobal>

#include <climits>

namespace tellarc::rtf::detail {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

ControlWord ReadControlWord(QByteArrayView data, qsizetype pos) {
    const char* bytes = data.data();
    const qsizetype size = data.size();
    qsizetype p = pos + 1;
    const qsizetype nameStart = p;
    while (p < size && IsLetter(bytes[p])) {
        ++p;
    }
    ControlWord word;
    word.name = std::string_view(bytes + nameStart, size_t(p - nameStart));
    bool negative = false;
    // A hyphen is a sign only with a digit behind it: "\li-720 " gives -720, while in "\b-x" the
    // word ends at the hyphen, which stays in the data.
    if (p + 1 < size && bytes[p] == '-' && IsDigit(bytes[p + 1])) {
        negative = true;
        ++p;
    }
    // Digits past the twelfth are read but not counted: the value is clamped
    // anyway, and this keeps the arithmetic from overflowing.
    qint64 param = 0;
    int digits = 0;
    while (p < size && IsDigit(bytes[p])) {
        if (digits < 12) {
            param = param * 10 + (bytes[p] - '0');
        }
        ++digits;
        ++p;
    }
    word.hasParam = digits > 0;
    word.param = int(qBound<qint64>(INT_MIN, negative ? -param : param, qint64(INT_MAX)));
    if (p < size && bytes[p] == ' ') {
        ++p;
    }
    word.end = p;
    return word;
}

int HexByte(QByteArrayView data, qsizetype pos) {
    // For "e9" this is 14 * 16 + 9 = 233. A missing second digit counts as no digit.
    const int hi = pos < data.size() ? HexValue(data[pos]) : -1;
    const int lo = pos + 1 < data.size() ? HexValue(data[pos + 1]) : -1;
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

qsizetype TextRunEnd(QByteArrayView data, qsizetype from, bool semicolonEnds) {
    const char* bytes = data.data();
    const qsizetype size = data.size();
    // The byte at from is taken untested, so the run is at least one byte long and the caller
    // moves on.
    qsizetype end = from + 1;
    while (end < size) {
        const uchar d = uchar(bytes[end]);
        if (d == '\\' || d == '{' || d == '}' || d == '\r' || d == '\n' || d == 0 || d >= 0x80 ||
            (d == ';' && semicolonEnds)) {
            break;
        }
        ++end;
    }
    return end;
}

qsizetype RtfStart(QByteArrayView data) {
    qsizetype p = 0;
    if (data.startsWith("\xEF\xBB\xBF")) {
        p = 3;
    }
    while (p < data.size() &&
           (data[p] == ' ' || data[p] == '\t' || data[p] == '\r' || data[p] == '\n')) {
        ++p;
    }
    return data.sliced(p).startsWith("{\\rtf") ? p : -1;
}

}  // namespace tellarc::rtf::detail
