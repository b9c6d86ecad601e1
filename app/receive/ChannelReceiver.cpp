/*
 * Opens one shared-memory channel as its reader and passes the bytes on to a sink. Attaching
 * replaces the stream held before; Receive then moves at most one batch per call, from the stream
 * through a reused buffer to the sink, on the calling thread. A loss of the channel is told apart
 * from having nothing to read.
 */
#include "ChannelReceiver.h"

#include <algorithm>
#include <new>

#include "ShareMem.h"

namespace tellarc {

CChannelReceiver::CChannelReceiver(std::string strChannel) : m_strChannel(std::move(strChannel)) {}

CChannelReceiver::~CChannelReceiver() = default;

namespace {
int AttachWait(int nAttachWaitMs) {
    // Any negative wait selects the stream's own lock wait; 0 is passed on as it is.
    return nAttachWaitMs < 0 ? CShareMemStream::kLockWaitMs : nAttachWaitMs;
}
}  // namespace

CChannelReceiver::AttachResult CChannelReceiver::Attach(int nOwnerId, int nRingSize,
                                                        int nAttachWaitMs) {
    return AttachStream(nOwnerId, nRingSize, nAttachWaitMs);
}

CChannelReceiver::AttachResult CChannelReceiver::AttachQuietly(int nOwnerId, int nRingSize,
                                                               int nAttachWaitMs) {
    const AttachResult result = AttachStream(nOwnerId, nRingSize, nAttachWaitMs);
    // A stream that could not attach holds nothing; the caller tries again.
    if (!result) m_pStream.reset();
    return result;
}

CChannelReceiver::AttachResult CChannelReceiver::AttachStream(int nOwnerId, int nRingSize,
                                                              int nAttachWaitMs) {
    // The old stream goes first: assignment alone would construct the new one while the old still
    // existed.
    Detach();
    m_pStream =
        std::make_unique<CShareMemStream>(m_strChannel.c_str(), nOwnerId, nRingSize, nRingSize,
                                          CShareMemStream::Role::Reader, AttachWait(nAttachWaitMs));
    if (m_pStream->IsValid()) return AttachResult::Attached;
    return m_pStream->GetFailure() == CShareMemStream::Failure::Busy ? AttachResult::Busy
                                                                     : AttachResult::Failed;
}

void CChannelReceiver::Detach() {
    m_pStream.reset();
}

bool CChannelReceiver::IsLost() const {
    return m_pStream && m_pStream->IsLost();
}

CChannelReceiver::Result CChannelReceiver::Receive(int nMaxBytes) {
    if (IsLost()) return Result::ChannelLost;
    if (!m_pStream || !m_byteSink) return Result::Nothing;
    // The smallest limit wins: with 5000 bytes unread, nMaxBytes at 1000 caps the batch at 1000,
    // and at 0 nothing is read.
    const int nUnread = std::min({m_pStream->GetReadCount(), kMaxBatch, nMaxBytes});
    if (nUnread <= 0) return IsLost() ? Result::ChannelLost : Result::Nothing;
    try {
        if (m_buffer.size() < static_cast<size_t>(nUnread))
            m_buffer.resize(static_cast<size_t>(nUnread));
        // Runs before ReadUpTo, so that a bad_alloc here leaves the bytes in the stream for a
        // later call.
        if (m_prepare) m_prepare(nUnread);
    } catch (const std::bad_alloc&) {
        return Result::OutOfMemory;
    }
    // Only what the read copied is handed on: the count above is no promise
    // once a peer moves its write position back.
    const int nRead = m_pStream->ReadUpTo(m_buffer.data(), nUnread);
    if (nRead <= 0) return IsLost() ? Result::ChannelLost : Result::Nothing;
    m_byteSink(m_buffer.data(), nRead);
    return Result::Received;
}

}  // namespace tellarc
