// Bytes as producers send them -> pieces to show, behind one call. This is
// the one route received text takes: the character set is decoded (NUL bytes
// left out, a character split across reads kept whole) and terminal
// sequences are read as a terminal would (see ReceivedPiece.h for what comes
// out). A read can end anywhere, inside a character, a sequence or between
// the CR and LF of one line break; what is unfinished waits for the next.
//
// Threading contract: one parser belongs to one stream of bytes and is used
// by one thread at a time; it carries the state from one read to the next.
#pragma once

#include <memory>
#include <vector>

#include "ReceivedPiece.h"

namespace tellarc {

class CReceivedTextParser {
public:
    CReceivedTextParser();
    ~CReceivedTextParser();
    CReceivedTextParser(const CReceivedTextParser&) = delete;
    CReceivedTextParser& operator=(const CReceivedTextParser&) = delete;

    // Appends the pieces of the next nLen bytes to out; text in one set of
    // attributes stays one piece.
    void Parse(const char* pBytes, int nLen, std::vector<ReceivedPiece>& out);

    // The next bytes start afresh, as for a new document or a new producer:
    // a held CR or sequence is dropped and the attributes go back to the
    // default. A partly received character is kept: its remaining bytes are
    // still on their way.
    void Reset();

    // A control sequence or string longer than this is not one: the parser
    // gives up on it rather than hold text back for ever.
    static constexpr int kMaxSequence = 4096;

private:
    // The character decoder and the terminal reader; apart, so that neither
    // header has to be seen by whoever only parses.
    struct Parts;
    std::unique_ptr<Parts> m_pParts;
};

}  // namespace tellarc
