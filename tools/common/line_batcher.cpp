#include "line_batcher.h"

#include <algorithm>
#include <cstring>

namespace tellarc::tools {

namespace {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';
constexpr char kCancel = '\x18';
constexpr char kSubstitute = '\x1a';

// How far a terminal has got through an escape sequence. The rules are the
// viewer's (CTerminalDecoder): a line feed ends any sequence, so that a
// sequence never outlives its line, and a byte that cannot belong to one
// ends it too. The sender needs only to know whether one is under way.
enum class Scan { Text, Escape, EscapeIntermediate, Csi, String, StringEscape };

bool IsIn(char c, int nLow, int nHigh) {
    const auto n = static_cast<unsigned char>(c);
    return n >= nLow && n <= nHigh;
}

// The state after c; bStarts when the sequence now under way began at the
// last ESC seen (c itself, or the one before it inside a string).
Scan Step(Scan state, char c, bool& bStarts) {
    bStarts = false;
    switch (state) {
        case Scan::Text:
            break;
        case Scan::Escape:
            if (c == '[') return Scan::Csi;
            // OSC, DCS, APC, PM and SOS run up to a terminator.
            if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') return Scan::String;
            if (IsIn(c, 0x20, 0x2F)) return Scan::EscapeIntermediate;
            if (c != kEscape) return Scan::Text;
            break;
        case Scan::EscapeIntermediate:
            if (IsIn(c, 0x20, 0x2F)) return state;
            if (c != kEscape) return Scan::Text;
            break;
        case Scan::Csi:
            if (IsIn(c, 0x20, 0x3F)) return state;
            if (c != kEscape) return Scan::Text;
            break;
        case Scan::String:
            if (c == kBell || c == '\n' || c == kCancel || c == kSubstitute) return Scan::Text;
            return c == kEscape ? Scan::StringEscape : state;
        case Scan::StringEscape:
            // ESC \ ends the string; any other ESC ended it and starts anew.
            if (c == '\\') return Scan::Text;
            state = Step(Scan::Escape, c, bStarts);
            bStarts = true;
            return state;
    }
    bStarts = c == kEscape;
    return bStarts ? Scan::Escape : Scan::Text;
}

}  // namespace

CLineBatcher::CLineBatcher(const std::string& strLabel, std::size_t nMaxPartial)
    : m_label(strLabel.empty() ? std::string() : "[" + strLabel + "] "),
      m_nMaxPartial(nMaxPartial == 0 ? 1 : nMaxPartial) {}

void CLineBatcher::Add(const void* pBytes, std::size_t nLen, Clock::time_point now) {
    if (nLen == 0) return;
    const bool bHadPartial = HasPartial();
    m_bHoldingSequence = false;  // what comes may finish it
    const auto* p = static_cast<const char*>(pBytes);
    const char* const pEnd = p + nLen;
    const bool bNewline = std::memchr(p, '\n', nLen) != nullptr;
    if (m_label.empty()) {
        m_pending.append(p, nLen);
    } else {
        while (p < pEnd) {
            if (m_bAtLineStart) m_pending += m_label;
            const auto* pNewline =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(pEnd - p)));
            const char* pStop = pNewline != nullptr ? pNewline + 1 : pEnd;
            m_pending.append(p, static_cast<std::size_t>(pStop - p));
            m_bAtLineStart = pNewline != nullptr;
            p = pStop;
        }
    }
    if (bNewline) m_nReady = std::max(m_nReady, m_pending.rfind('\n') + 1);
    // The partial line's wait counts from its first byte, so that a line
    // that keeps growing without ending (a progress line) is still shown.
    if (HasPartial() && (!bHadPartial || bNewline)) m_partialSince = now;
    if (m_pending.size() - m_nReady > m_nMaxPartial) Release();
}

void CLineBatcher::Consume(std::size_t nLen) {
    if (nLen > m_nReady) nLen = m_nReady;
    if (nLen == 0) return;
    m_bLineOpen = m_pending[nLen - 1] != '\n';
    m_pending.erase(0, nLen);
    m_nReady -= nLen;
}

CLineBatcher::Clock::time_point CLineBatcher::PartialDue() const {
    return m_bHoldingSequence ? Clock::time_point::max() : m_partialSince + kPartialWait;
}

std::size_t CLineBatcher::UnfinishedSequenceStart(std::size_t nFrom) const {
    // Only a sequence that starts within the last kLongestHeldSequence bytes
    // is held, so only those are looked at. A scan that starts there as if
    // in text agrees, from the first ESC on, with one from further back: in
    // any state an ESC either starts a sequence or ends a string.
    const std::size_t nSize = m_pending.size();
    const char* const pData = m_pending.data();
    std::size_t i = nSize > kLongestHeldSequence ? nSize - kLongestHeldSequence : 0;
    i = std::max(i, nFrom);
    Scan state = Scan::Text;
    std::size_t nStart = 0, nLastEscape = 0;
    for (; i < nSize; ++i) {
        if (state == Scan::Text) {
            const void* pEscape = std::memchr(pData + i, kEscape, nSize - i);
            if (pEscape == nullptr) return std::string::npos;
            i = static_cast<std::size_t>(static_cast<const char*>(pEscape) - pData);
        }
        bool bStarts = false;
        if (pData[i] == kEscape) nLastEscape = i;
        state = Step(state, pData[i], bStarts);
        if (bStarts) nStart = nLastEscape;
    }
    return state == Scan::Text ? std::string::npos : nStart;
}

std::size_t CLineBatcher::WithBareLabel(std::size_t nPos) const {
    if (m_label.empty() || nPos < m_nReady + m_label.size()) return nPos;
    const std::size_t nLineStart = nPos - m_label.size();
    const bool bAtLineStart = nLineStart == 0 ? !m_bLineOpen : m_pending[nLineStart - 1] == '\n';
    if (!bAtLineStart || std::string_view(m_pending).substr(nLineStart, m_label.size()) != m_label)
        return nPos;
    return nLineStart;
}

void CLineBatcher::Release() {
    const std::size_t nHold = UnfinishedSequenceStart(m_nReady);
    m_bHoldingSequence = nHold != std::string::npos;
    m_nReady = m_bHoldingSequence ? WithBareLabel(nHold) : m_pending.size();
}

void CLineBatcher::Finish() {
    const std::size_t nDrop = UnfinishedSequenceStart(m_nReady);
    if (nDrop != std::string::npos) m_pending.erase(WithBareLabel(nDrop));
    m_nReady = m_pending.size();
    m_bHoldingSequence = false;
}

void CLineBatcher::BreakLine(Clock::time_point now) {
    const bool bRest = HasPartial();
    m_pending.insert(m_nReady, bRest ? "\n" + m_label : std::string("\n"));
    ++m_nReady;
    if (bRest) {
        m_partialSince = now;
        m_bHoldingSequence = false;
    } else {
        m_bAtLineStart = true;
    }
}

}  // namespace tellarc::tools
