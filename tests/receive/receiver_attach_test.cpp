// What attaching the receiver comes to, as an answer the program acts on:
// attached, busy or failed, with the process going on in every case unless
// a program installed the busy reporter (see receive_test.cpp for that).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "ChannelLayout.h"
#include "ChannelReceiver.h"
#include "ShareMem.h"

namespace {

using tellarc::CChannelReceiver;
using Result = CChannelReceiver::AttachResult;
using Failure = CShareMemStream::Failure;
namespace channel = tellarc::channel;

std::string UniqueName() {
    static int s_nNext = 0;
    return "tellarc-receive-attach-" + std::to_string(getpid()) + "-" + std::to_string(++s_nNext);
}

enum class Channel {
    Free,          // nobody uses it yet
    HeldByOthers,  // another viewer holds header A and a producer header B
    BadName,       // a name the system refuses
};

struct AttachCase {
    const char* name;
    Channel channel;
    bool bQuietly;  // AttachQuietly rather than Attach
    Result::Value expected;
    std::optional<Failure> kept;  // the failure of the stream left behind, if one is
};

void PrintTo(const AttachCase& c, std::ostream* os) {
    *os << c.name;
}

const AttachCase kAttachCases[] = {
    {"FreeChannelAttaches", Channel::Free, false, Result::Attached, Failure::None},
    {"FreeChannelAttachesQuietly", Channel::Free, true, Result::Attached, Failure::None},
    {"HeldChannelIsBusyAndTheStreamSaysSo", Channel::HeldByOthers, false, Result::Busy,
     Failure::Busy},
    {"HeldChannelIsBusyQuietlyLeavingNothing", Channel::HeldByOthers, true, Result::Busy,
     std::nullopt},
    {"BadNameFailsAndTheStreamSaysWhy", Channel::BadName, false, Result::Failed,
     Failure::BadRequest},
    {"BadNameFailsQuietlyLeavingNothing", Channel::BadName, true, Result::Failed, std::nullopt},
};

class ReceiverAttachResult : public ::testing::TestWithParam<AttachCase> {
protected:
    void SetUp() override {
        if (GetParam().channel == Channel::BadName) m_strChannel = "no/such";
        if (GetParam().channel != Channel::HeldByOthers) return;
        m_pViewer = std::make_unique<CShareMemStream>(
            m_strChannel.c_str(), 91, channel::kDefaultRingSize, channel::kDefaultRingSize,
            CShareMemStream::Role::Reader);
        m_pProducer = std::make_unique<CShareMemStream>(
            m_strChannel.c_str(), 92, channel::kDefaultRingSize, channel::kDefaultRingSize);
        ASSERT_TRUE(m_pViewer->HoldsHeaderA());
        ASSERT_TRUE(m_pProducer->IsPeerAttached());
    }

    std::string m_strChannel = UniqueName();
    std::unique_ptr<CShareMemStream> m_pViewer;
    std::unique_ptr<CShareMemStream> m_pProducer;
};

TEST_P(ReceiverAttachResult, IsTheAnswer) {
    const AttachCase& c = GetParam();
    CChannelReceiver receiver(m_strChannel);
    const Result result = c.bQuietly ? receiver.AttachQuietly(7) : receiver.Attach(7);
    EXPECT_EQ(result.Get(), c.expected);
    EXPECT_EQ(static_cast<bool>(result), c.expected == Result::Attached);
    EXPECT_EQ(receiver.GetStream() != nullptr, c.kept.has_value());
    if (c.kept && receiver.GetStream() != nullptr) {
        EXPECT_EQ(receiver.GetStream()->GetFailure(), *c.kept);
    }
    if (m_pViewer) {
        EXPECT_EQ(m_pViewer->GetPeerOwner(), CShareMemStream::StoredOwner(92))
            << "the turned-away receiver touched header B";
        EXPECT_EQ(m_pProducer->GetPeerOwner(), CShareMemStream::StoredOwner(91))
            << "the turned-away receiver touched header A";
    }
}

INSTANTIATE_TEST_SUITE_P(Receive, ReceiverAttachResult, ::testing::ValuesIn(kAttachCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Busy is an answer, not the end: the same receiver attaches once the
// other viewer has gone, and what the producer sends then arrives.
TEST(ReceiverAttach, ABusyReceiverAttachesOnceTheOtherViewerLeaves) {
    const std::string strChannel = UniqueName();
    auto pViewer =
        std::make_unique<CShareMemStream>(strChannel.c_str(), 91, channel::kDefaultRingSize,
                                          channel::kDefaultRingSize, CShareMemStream::Role::Reader);
    ASSERT_TRUE(pViewer->IsValid());
    CChannelReceiver receiver(strChannel);
    ASSERT_EQ(receiver.Attach(7), Result::Busy);
    pViewer.reset();
    ASSERT_EQ(receiver.Attach(7), Result::Attached);
    CShareMemStream producer(strChannel.c_str(), 92, channel::kDefaultRingSize,
                             channel::kDefaultRingSize);
    ASSERT_TRUE(producer.Write("hi", 2));
    char buffer[8] = {};
    EXPECT_EQ(receiver.GetStream()->ReadUpTo(buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "hi");
}

}  // namespace
