// Group boundaries without interpreting the content, for skipping a group
// the reader does not show and for checking a kept group before writing it.
#pragma once

#include <QByteArrayView>

namespace tellarc::rtf::detail {

// Scans from data[from], inside `depth` groups already opened, to the '}'
// that closes the outermost of them. Returns the index just past it, or -1
// when the data ends first. Honours \\, \{, \} and the raw bytes of \binN.
// With depth 0, data[from] should be the '{' of the group to find the end of.
qsizetype GroupEnd(QByteArrayView data, qsizetype from, qsizetype depth = 0);

// If data[pos] starts "\bin" followed by an optional number, the index of
// the first raw byte and the raw byte count (clamped to what is left).
struct BinRun {
    qsizetype dataStart = -1;
    qsizetype length = 0;
};
BinRun ParseBin(QByteArrayView data, qsizetype pos);

}  // namespace tellarc::rtf::detail
