#include "line_batcher.h"

#include <algorithm>
#include <cstring>

namespace tellarc::tools {

CLineBatcher::CLineBatcher(const std::string& strLabel, std::size_t nMaxPartial)
    : m_label(strLabel.empty() ? std::string() : "[" + strLabel + "] "),
      m_nMaxPartial(nMaxPartial == 0 ? 1 : nMaxPartial) {}

void CLineBatcher::Add(const void* pBytes, std::size_t nLen, Clock::time_point now) {
    if (nLen == 0) return;
    const bool bHadPartial = HasPartial();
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
    m_pending.erase(0, nLen);
    m_nReady -= nLen;
}

}  // namespace tellarc::tools
