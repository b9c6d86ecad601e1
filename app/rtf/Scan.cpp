/*
 * Finds the ends of RTF groups and of \bin data by walking the bytes. GroupEnd counts braces and
 * steps over escapes two bytes at a time, so \{ and \} are not counted. Each possible \bin goes to
 * ParseBin, whose result lets raw bytes that happen to hold braces be jumped over.
 */
#include "Scan.h"

#include "Tokenizer.h"

namespace tellarc::rtf::detail {

BinRun ParseBin(QByteArrayView data, qsizetype pos) {
    const qsizetype size = data.size();
    if (pos + 4 > size || data[pos] != '\\' || data[pos + 1] != 'b' || data[pos + 2] != 'i' ||
        data[pos + 3] != 'n') {
        return {};
    }
    qsizetype p = pos + 4;
    if (p < size && IsLetter(data[p])) {
        return {};  // a longer control word such as \binfsxn
    }
    bool negative = false;
    if (p < size && data[p] == '-') {
        negative = true;
        ++p;
    }
    qint64 count = 0;
    int digits = 0;
    while (p < size && IsDigit(data[p])) {
        // A count beyond what is left is cut to what is left anyway.
        if (count < (qint64(1) << 40)) {
            // Growth stops once the count reaches 2^40, so a long row of digits cannot overflow,
            // yet the loop still consumes them all.
            count = count * 10 + (data[p] - '0');
        }
        ++p;
        ++digits;
    }
    if (p < size && data[p] == ' ') {
        ++p;
    }
    // Still a valid \bin, just with no data: dataStart is set and the length is 0.
    if (negative || digits == 0) {
        count = 0;
    }
    BinRun run;
    run.dataStart = p;
    run.length = qsizetype(qMin<qint64>(count, size - p));
    return run;
}

qsizetype GroupEnd(QByteArrayView data, qsizetype from, qsizetype depth) {
    const qsizetype size = data.size();
    const char* bytes = data.data();
    qsizetype p = from;
    while (p < size) {
        const char c = bytes[p];
        if (c == '{') {
            ++depth;
            ++p;
        } else if (c == '}') {
            ++p;
            if (--depth == 0) {
                return p;
            }
        } else if (c == '\\') {
            if (p + 1 >= size) {
                return -1;
            }
            if (bytes[p + 1] == 'b') {
                const BinRun bin = ParseBin(data, p);
                if (bin.dataStart >= 0) {
                    p = bin.dataStart + bin.length;
                    continue;
                }
            }
            p += 2;  // the escaped character, or the first letter of a word
        } else {
            ++p;
        }
    }
    return -1;
}

}  // namespace tellarc::rtf::detail
