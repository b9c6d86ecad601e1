#include "ChannelReceiver.h"

#include <algorithm>
#include <new>

#include "ShareMem.h"

namespace tellarc {

CChannelReceiver::CChannelReceiver(std::string strChannel) : m_strChannel(std::move(strChannel)) {}

CChannelReceiver::~CChannelReceiver() = default;

bool CChannelReceiver::Attach(int nOwnerId, int nRingSize) {
    Detach();
    m_pStream =
        std::make_unique<CShareMemStream>(m_strChannel.c_str(), nOwnerId, nRingSize, nRingSize);
    return m_pStream->IsValid() != FALSE;
}

void CChannelReceiver::Detach() {
    m_pStream.reset();
}

CChannelReceiver::Result CChannelReceiver::Receive() {
    m_nLastBatch = 0;
    if (!m_pStream || !m_sink) return Result::Nothing;
    const int nUnread = std::min(m_pStream->GetReadCount(), kMaxBatch);
    if (nUnread <= 0) return Result::Nothing;
    if (m_buffer.size() < static_cast<size_t>(nUnread)) {
        try {
            m_buffer.resize(static_cast<size_t>(nUnread));
        } catch (const std::bad_alloc&) {
            return Result::OutOfMemory;
        }
    }
    // Only what the read copied is handed on: the count above is no promise
    // once a peer moves its write position back.
    m_nLastBatch = m_pStream->ReadUpTo(m_buffer.data(), nUnread);
    if (m_nLastBatch <= 0) return Result::Nothing;
    const QString strText = m_decoder.Decode(m_buffer.data(), m_nLastBatch);
    if (!strText.isEmpty()) m_sink(strText);
    return Result::Received;
}

}  // namespace tellarc
