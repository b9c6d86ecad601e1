// The receive loop against a real producer process on a channel of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QProcess>
#include <QTextDocument>
#include <cstring>
#include <string>

#include "AppTestSupport.h"
#include "MainFrm.h"
#include "MsgBox.h"
#include "Resource.h"
#include "ShareMem.h"
#include "Tellarc.h"
#include "TellarcDoc.h"
#include "TellarcView.h"

#ifndef TELLARC_BUSY_VIEWER
#error "the path of the busy-viewer helper is passed by the build"
#endif

namespace {

// Producer side: attaches, writes nLen bytes in one piece, detaches. Bytes a
// writer leaves behind are still delivered, so the viewer reads them later.
int ProduceAndLeave(const std::string& strChannel, int nLen) {
    CShareMemStream stream(strChannel.c_str(), 4242, 8192, 8192);
    std::string data(static_cast<size_t>(nLen), '\0');
    for (int i = 0; i < nLen; ++i) data[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    return stream.Write(data.data(), nLen) ? 0 : 3;
}

// A producer that stays attached until its pipe is closed.
struct HeldProducer {
    pid_t pid = -1;
    int fdRelease = -1;
    explicit HeldProducer(const std::string& strChannel) {
        int fds[2];
        if (pipe(fds) != 0) return;
        int ready[2];
        if (pipe(ready) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[1]);
            close(ready[0]);
            {
                // Detaches before _exit, so the last user removes the name.
                CShareMemStream stream(strChannel.c_str(), 4243, 8192, 8192);
                char c = stream.IsValid() ? 'y' : 'n';
                (void)!write(ready[1], &c, 1);
                (void)!read(fds[0], &c, 1);
            }
            _exit(0);
        }
        close(fds[0]);
        close(ready[1]);
        char c = 0;
        (void)!read(ready[0], &c, 1);
        close(ready[0]);
        fdRelease = fds[1];
    }
    ~HeldProducer() {
        if (fdRelease >= 0) close(fdRelease);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

SHAREMEM_HEADER ReadHeader(const std::string& strChannel, int nOffset) {
    SHAREMEM_HEADER header{};
    const int fd = shm_open(strChannel.c_str(), O_RDONLY, 0);
    if (fd < 0) return header;
    if (pread(fd, &header, sizeof header, nOffset) != sizeof header) header = {};
    close(fd);
    return header;
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        MessageRecorder::Clear();
        CTellarcView::s_crLastColor = CTellarcView::kNoColorYet;
        m_strChannel = UniqueChannelName("frame");
        m_pDoc = std::make_unique<CTellarcDoc>();
        m_pFrame = std::make_unique<CMainFrame>(&m_app, m_pDoc.get(), m_strChannel);
        ASSERT_EQ(m_pFrame->OnCreate(), 0);
        m_pDoc->OnNewDocument();
        m_pFrame->GetOutputView()->OnInitialUpdate();
    }
    void TearDown() override {
        m_pFrame.reset();
        m_pDoc.reset();
    }
    QString Text() const { return m_pDoc->GetTextDocument()->toPlainText(); }

    CTellarcApp m_app;
    std::string m_strChannel;
    std::unique_ptr<CTellarcDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pFrame;
};

TEST_F(FrameTest, AttachesToItsOwnChannelWithTheViewersRingSizes) {
    ASSERT_NE(m_pFrame->GetSharedMem(), nullptr);
    EXPECT_TRUE(m_pFrame->GetSharedMem()->IsValid());
    EXPECT_EQ(m_pFrame->GetReceiver().GetChannelName(), m_strChannel);
    EXPECT_TRUE(m_pFrame->GetSharedMem()->HoldsHeaderA());
    EXPECT_EQ(ReadHeader(m_strChannel, 0).nSize, 8192);
    EXPECT_EQ(ReadHeader(m_strChannel, 400).nSize, 8192);
}

TEST_F(FrameTest, TickWithNothingUnreadLeavesTheViewAlone) {
    const int nRevision = m_pDoc->GetTextDocument()->revision();
    m_pFrame->OnTimer(CMainFrame::kReceiveTimer);
    EXPECT_EQ(m_pDoc->GetTextDocument()->revision(), nRevision);
    EXPECT_FALSE(m_pDoc->IsModified());
    EXPECT_EQ(m_pFrame->GetReceiver().GetLastBatchSize(), 0);
    EXPECT_FALSE(m_pFrame->ReadSharedMem());
}

struct BatchCase {
    const char* pszName;
    int nBytes;
};

class ReceiveBatches : public FrameTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(ReceiveBatches, OneTickTakesEverythingUnreadInOneRead) {
    ASSERT_EQ(RunInChild([&] { return ProduceAndLeave(m_strChannel, GetParam().nBytes); }), 0);
    ASSERT_EQ(m_pFrame->GetSharedMem()->GetReadCount(), GetParam().nBytes);
    m_pFrame->OnTimer(CMainFrame::kReceiveTimer);
    EXPECT_EQ(Text().size(), GetParam().nBytes);
    EXPECT_EQ(m_pFrame->GetReceiver().GetLastBatchSize(), GetParam().nBytes);
    EXPECT_EQ(m_pFrame->GetSharedMem()->GetReadCount(), 0);
    EXPECT_EQ(Text().left(29),
              QStringLiteral("abcdefghijklmnopqrstuvwxyzabc").left(GetParam().nBytes));
}

INSTANTIATE_TEST_SUITE_P(Frame, ReceiveBatches,
                         ::testing::Values(BatchCase{"OneByte", 1}, BatchCase{"TwoKiB", 2048},
                                           BatchCase{"OneOverTwoKiB", 2049},
                                           BatchCase{"FullRing", 8191}),
                         [](const auto& row) { return row.param.pszName; });

TEST_F(FrameTest, ReceivedTextIsDarkRed) {
    ASSERT_EQ(RunInChild([&] { return ProduceAndLeave(m_strChannel, 5); }), 0);
    m_pFrame->OnTimer(CMainFrame::kReceiveTimer);
    QTextCursor cursor(m_pDoc->GetTextDocument());
    cursor.setPosition(3);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(128, 0, 0));
}

TEST_F(FrameTest, OtherTimerIdsDoNothing) {
    ASSERT_EQ(RunInChild([&] { return ProduceAndLeave(m_strChannel, 10); }), 0);
    m_pFrame->OnTimer(2);
    m_pFrame->OnTimer(0);
    EXPECT_TRUE(Text().isEmpty());
    EXPECT_EQ(m_pFrame->GetSharedMem()->GetReadCount(), 10);
}

TEST_F(FrameTest, TimerDeliversWithoutBeingCalled) {
    ASSERT_EQ(RunInChild([&] { return ProduceAndLeave(m_strChannel, 12); }), 0);
    EXPECT_TRUE(WaitFor([&] { return Text().size() == 12; }, 3000));
}

TEST_F(FrameTest, ClosingStopsTheTimerAndFreesTheHeaderForAnotherViewer) {
    HeldProducer producer(m_strChannel);
    ASSERT_NE(ReadHeader(m_strChannel, 400).nOwner, 0);
    ASSERT_TRUE(m_pFrame->close());
    EXPECT_FALSE(m_pFrame->GetReceiver().IsAttached());
    EXPECT_EQ(m_pFrame->GetSharedMem(), nullptr);
    EXPECT_EQ(ReadHeader(m_strChannel, 0).nOwner, 0) << "the viewer's header is free again";
    // A second viewer now attaches instead of finding the channel busy.
    EXPECT_EQ(RunInChild([&] {
                  CShareMemStream second(m_strChannel.c_str(), 99, 8192, 8192);
                  return second.IsValid() && second.HoldsHeaderA() ? 0 : 4;
              }),
              0);
}

TEST_F(FrameTest, ClosingAModifiedDocumentAsksAndNoDiscards) {
    m_pFrame->GetOutputView()->AppendText("x", 1, RGB(128, 0, 0));
    MessageRecorder::Reply() = tellarc::IDCANCEL;
    EXPECT_FALSE(m_pFrame->close());
    ASSERT_EQ(MessageRecorder::Messages().size(), 1);
    EXPECT_EQ(MessageRecorder::Messages().front(), "Save changes to Untitled?");
    EXPECT_NE(m_pFrame->GetSharedMem(), nullptr) << "Cancel keeps the window and the channel";
    MessageRecorder::Reply() = tellarc::IDNO;
    EXPECT_TRUE(m_pFrame->close());
    EXPECT_EQ(m_pFrame->GetSharedMem(), nullptr);
}

TEST_F(FrameTest, AViewerStartedWhileViewerAndProducerHoldTheChannelEndsWithStatusOne) {
    HeldProducer producer(m_strChannel);
    const SHAREMEM_HEADER a = ReadHeader(m_strChannel, 0);
    const SHAREMEM_HEADER b = ReadHeader(m_strChannel, 400);
    QProcess viewer;
    viewer.start(QStringLiteral(TELLARC_BUSY_VIEWER), {QString::fromStdString(m_strChannel)});
    ASSERT_TRUE(viewer.waitForFinished(20000));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 1);
    const QByteArray out = viewer.readAllStandardError();
    EXPECT_TRUE(out.contains("message: Shared mem stream already busy")) << out.toStdString();
    EXPECT_FALSE(out.contains("window shown")) << out.toStdString();
    const SHAREMEM_HEADER aAfter = ReadHeader(m_strChannel, 0);
    const SHAREMEM_HEADER bAfter = ReadHeader(m_strChannel, 400);
    EXPECT_EQ(std::memcmp(&a, &aAfter, sizeof a), 0) << "header A unchanged";
    EXPECT_EQ(std::memcmp(&b, &bAfter, sizeof b), 0) << "header B unchanged";
}

struct EnableCase {
    const char* pszName;
    int nId;
    bool bEnabledEmpty;
    bool bEnabledWithText;
};

class CommandEnabling : public FrameTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(CommandEnabling, FollowsTheText) {
    m_pFrame->UpdateCommandUI();
    EXPECT_EQ(m_pFrame->GetCommand(GetParam().nId)->isEnabled(), GetParam().bEnabledEmpty);
    m_pFrame->GetOutputView()->AppendText("some text", 9, RGB(128, 0, 0));
    m_pFrame->UpdateCommandUI();
    EXPECT_EQ(m_pFrame->GetCommand(GetParam().nId)->isEnabled(), GetParam().bEnabledWithText);
}

INSTANTIATE_TEST_SUITE_P(
    Frame, CommandEnabling,
    ::testing::Values(EnableCase{"Replace", tellarc::ID_EDIT_REPLACE, false, true},
                      EnableCase{"Find", tellarc::ID_EDIT_FIND, false, true},
                      EnableCase{"NextPaneHasNoSplitter", tellarc::ID_NEXT_PANE, false, false},
                      EnableCase{"PrevPaneHasNoSplitter", tellarc::ID_PREV_PANE, false, false},
                      EnableCase{"EscapeHasNoHandler", tellarc::ID_CANCEL_EDIT_CNTR, false, false},
                      EnableCase{"CopyNeedsASelection", tellarc::ID_EDIT_COPY, false, false},
                      EnableCase{"SaveAlways", tellarc::ID_FILE_SAVE, true, true}),
    [](const auto& row) { return row.param.pszName; });

}  // namespace
