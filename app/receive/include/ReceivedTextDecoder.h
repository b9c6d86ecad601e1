// Bytes as producers send them -> text to show. Producers send raw bytes in
// the locale's character set with no framing, so a batch can end anywhere:
// inside a character, or between the CR and LF of one line break.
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
    // bytes arrive; a CR ending one batch and an LF starting the next stay one
    // line break.
    QString Decode(const char* pBytes, int nLen);
    // The same without pairing CR and LF across batches: for a taker that
    // reads line ends itself (CTerminalDecoder holds a CR until it sees what
    // follows).
    QString DecodeKeepingLineEnds(const char* pBytes, int nLen);

    // Forgets a pending line break, as for a new document. A partly received
    // character is kept: its remaining bytes are still on their way.
    void ResetLineState() { m_bLastWasCR = false; }

private:
    QStringDecoder m_decoder;
    bool m_bLastWasCR = false;
};

}  // namespace tellarc
