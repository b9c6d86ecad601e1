#include "ReceivedTextParser.h"

#include "ReceivedTextDecoder.h"
#include "TerminalDecoder.h"

namespace tellarc {

static_assert(CReceivedTextParser::kMaxSequence == CTerminalDecoder::kMaxSequence);

struct CReceivedTextParser::Parts {
    CReceivedTextDecoder characters;
    CTerminalDecoder terminal;
};

CReceivedTextParser::CReceivedTextParser() : m_pParts(std::make_unique<Parts>()) {}
CReceivedTextParser::~CReceivedTextParser() = default;

// Line ends go through as they came: the terminal reader pairs a CR with the
// LF after it, also across reads and across sequences in between.
void CReceivedTextParser::Parse(const char* pBytes, int nLen, std::vector<ReceivedPiece>& out) {
    const QString strText = m_pParts->characters.DecodeKeepingLineEnds(pBytes, nLen);
    if (!strText.isEmpty()) m_pParts->terminal.Decode(strText, out);
}

void CReceivedTextParser::Reset() {
    m_pParts->terminal.Reset();
}

}  // namespace tellarc
