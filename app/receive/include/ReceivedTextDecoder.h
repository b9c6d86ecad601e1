// Bytes as producers send them -> text. Producers send raw bytes in the
// locale's character set with no framing, so a batch can end anywhere,
// inside a character too. Line ends and every control are left as they came
// for the terminal reader (CTerminalDecoder); CReceivedTextParser puts the
// two together.
//
// Threading contract: one decoder belongs to one stream of bytes and is used
// by one thread at a time; it holds the state carried from batch to batch.
#pragma once

#include <QString>
#include <QStringDecoder>

namespace tellarc {

class CReceivedTextDecoder {
public:
    CReceivedTextDecoder();

    // Text for the next nLen bytes. NUL bytes are left out rather than cutting
    // the batch there: where a batch ends depends on timing, so cutting would
    // lose text at random. An incomplete character is held until its next
    // bytes arrive.
    QString DecodeKeepingLineEnds(const char* pBytes, int nLen);

private:
    QStringDecoder m_decoder;
};

}  // namespace tellarc
