// The viewer's end of the channel: attaches under a name and hands what
// producers sent on as bytes, in the reads it made, to a sink. It knows
// nothing of text or windows: CReceivedTextParser makes the bytes text.
//
// Threading contract: one thread at a time owns the receiver: it attaches,
// receives and detaches, and the sink is called on that thread, inside
// Receive(). In the viewer that is the reader thread while it runs (see
// CReceiverThread).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChannelLayout.h"

class CShareMemStream;

namespace tellarc {

class CChannelReceiver {
public:
    // The most one Receive takes, whatever ring size the section's creator
    // chose: the rest waits for the next call, so one call stays short.
    static constexpr int kMaxBatch = 1 << 20;

    explicit CChannelReceiver(std::string strChannel = channel::kDefaultName);
    ~CChannelReceiver();
    CChannelReceiver(const CChannelReceiver&) = delete;
    CChannelReceiver& operator=(const CChannelReceiver&) = delete;

    // What an attach came to. Busy: both headers are held (another viewer
    // is there, or a producer holds the viewer's header); the program says
    // so (CShareMemStream::s_pszBusyText) and decides whether to end.
    // Failed: the stream says why (GetStream()->GetFailure()); nothing is
    // ever received then. It tests true only when attached, as the bool
    // Attach once returned did.
    class AttachResult {
    public:
        enum Value { Attached, Busy, Failed };
        constexpr AttachResult(Value value) : m_value(value) {}
        constexpr Value Get() const { return m_value; }
        constexpr explicit operator bool() const { return m_value == Attached; }
        friend constexpr bool operator==(AttachResult, AttachResult) = default;

    private:
        Value m_value;
    };
    // Attaches as the side that shows text. nAttachWaitMs bounds the wait
    // for a process that keeps the attach lock (CShareMemStream::kLockWaitMs
    // unless given). After a failure the stream stays, to say why.
    AttachResult Attach(int nOwnerId, int nRingSize = channel::kDefaultRingSize,
                        int nAttachWaitMs = -1);
    // Attach, but leaving nothing behind that did not attach: for attaching
    // again after a loss, where the caller keeps its document and tries
    // later.
    AttachResult AttachQuietly(int nOwnerId, int nRingSize = channel::kDefaultRingSize,
                               int nAttachWaitMs = -1);
    // Frees this side's header; Receive does nothing afterwards.
    void Detach();
    bool IsAttached() const { return m_pStream != nullptr; }
    // The section failed under the stream after it was attached (for
    // instance another process truncated it): nothing more can be read.
    bool IsLost() const;

    const std::string& GetChannelName() const { return m_strChannel; }
    CShareMemStream* GetStream() const { return m_pStream.get(); }

    // Where received bytes go, as read, for a taker that decodes them itself
    // (the viewer's reader thread only copies). Without a sink nothing is
    // read: the bytes wait in the ring until someone can take them.
    using ByteSink = std::function<void(const char* pBytes, int nLen)>;
    // prepare, when given, is called before up to nMax bytes are taken out of
    // the ring, to get what the sink will need; a std::bad_alloc from it makes
    // Receive answer OutOfMemory with the bytes still in the ring.
    using SinkPrepare = std::function<void(int nMax)>;
    void SetByteSink(ByteSink sink, SinkPrepare prepare = nullptr) {
        m_byteSink = std::move(sink);
        m_prepare = std::move(prepare);
    }

    enum class Result {
        Nothing,      // nothing unread, no sink, or not attached
        Received,     // bytes were taken and handed to the sink
        OutOfMemory,  // no buffer could be had; the bytes stay in the ring
        ChannelLost,  // see IsLost(); detach, and attach again to go on
    };
    // Takes everything unread up to nMaxBytes (at most kMaxBatch) in one read
    // and hands it on in one call of the sink.
    Result Receive(int nMaxBytes = kMaxBatch);

private:
    AttachResult AttachStream(int nOwnerId, int nRingSize, int nAttachWaitMs);

    std::string m_strChannel;
    std::unique_ptr<CShareMemStream> m_pStream;
    ByteSink m_byteSink;
    SinkPrepare m_prepare;
    // Kept between calls, so a steady stream costs no allocation per read.
    std::vector<char> m_buffer;
};

}  // namespace tellarc
