// The receive loop against a real producer process on a channel of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <QWheelEvent>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "CaptureFile.h"
#include "FindReplaceDlg.h"
#include "HighlightRulesDlg.h"
#include "HistoryLog.h"
#include "HistoryView.h"
#include "HistoryWindow.h"
#include "MainFrm.h"
#include "MatchHighlighter.h"
#include "ModalAnswer.h"
#include "MsgBox.h"
#include "Resource.h"
#include "ShareMem.h"
#include "Strings.h"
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

// Points XDG_STATE_HOME somewhere of the test's own for as long as it lives,
// so that the captures of received text a frame makes are the test's alone.
class ScopedStateHome {
public:
    explicit ScopedStateHome(const QString& strPath) {
        if (const char* psz = std::getenv("XDG_STATE_HOME")) m_strOld = psz;
        m_bHadOld = std::getenv("XDG_STATE_HOME") != nullptr;
        setenv("XDG_STATE_HOME", strPath.toLocal8Bit().constData(), 1);
    }
    ~ScopedStateHome() {
        if (m_bHadOld)
            setenv("XDG_STATE_HOME", m_strOld.c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
    }
    ScopedStateHome(const ScopedStateHome&) = delete;
    ScopedStateHome& operator=(const ScopedStateHome&) = delete;

private:
    std::string m_strOld;
    bool m_bHadOld = false;
};

// The capture files in a folder, in the order a run wrote them.
QStringList CaptureFilesIn(const QString& strFolder) {
    QStringList names;
    for (const QString& strName : QDir(strFolder).entryList(QDir::Files))
        if (tellarc::CCaptureFile::IsCaptureName(strName)) names << strName;
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

// Everything they hold.
std::string CapturedIn(const QString& strFolder) {
    std::string all;
    for (const QString& strName : CaptureFilesIn(strFolder))
        all += ReadAll(QDir(strFolder).filePath(strName)).toStdString();
    return all;
}

// Writes everything from a child process, waiting whenever the ring is full.
int ProduceAll(const std::string& strChannel, const std::string& data) {
    return RunInChild([&] {
        CShareMemStream stream(strChannel.c_str(), 4242, 8192, 8192);
        size_t nAt = 0;
        for (int nTries = 0; nAt < data.size() && nTries < 400000; ++nTries) {
            const int nPiece = static_cast<int>(std::min<size_t>(1000, data.size() - nAt));
            if (stream.Write(data.data() + nAt, nPiece))
                nAt += static_cast<size_t>(nPiece);
            else
                usleep(200);
        }
        return nAt == data.size() ? 0 : 3;
    });
}

std::string NumberedLines(int nLines, const char* pszWhat) {
    std::string data;
    for (int i = 0; i < nLines; ++i) data += std::string(pszWhat) + " " + std::to_string(i) + "\n";
    return data;
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        MessageRecorder::Clear();
        m_strChannel = UniqueChannelName("frame");
        m_pDoc = std::make_unique<CTellarcDoc>();
        m_pFrame = std::make_unique<CMainFrame>(m_app.GetProfile(), m_pDoc.get(), m_strChannel);
        ASSERT_EQ(m_pFrame->OnCreate(), 0);
        m_pDoc->OnNewDocument();
        m_pFrame->GetOutputView()->OnInitialUpdate();
    }
    void TearDown() override {
        m_pFrame.reset();
        m_pDoc.reset();
    }
    QString Text() const { return m_pDoc->GetTextDocument()->toPlainText(); }
    // A channel of its own keeps its captures in a folder of its own.
    QString CaptureFolder() const {
        return m_state.filePath(QStringLiteral("tellarc/channels/") +
                                QString::fromStdString(m_strChannel));
    }
    std::string Captured() const { return CapturedIn(CaptureFolder()); }

    QTemporaryDir m_state;
    ScopedStateHome m_stateHome{m_state.path()};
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
    EXPECT_EQ(ReadChannelHeader(m_strChannel, 0).nSize, 8192);
    EXPECT_EQ(ReadChannelHeader(m_strChannel, 400).nSize, 8192);
}

// Lets the reader thread and the event loop run for a while.
void RunEventsFor(int nMs) {
    WaitFor([] { return false; }, nMs);
}

TEST_F(FrameTest, NothingUnreadLeavesTheViewAlone) {
    const int nRevision = m_pDoc->GetTextDocument()->revision();
    RunEventsFor(300);
    EXPECT_EQ(m_pDoc->GetTextDocument()->revision(), nRevision);
    EXPECT_FALSE(m_pDoc->IsModified());
}

struct BatchCase {
    const char* pszName;
    int nBytes;
};

class ReceiveBatches : public FrameTest, public ::testing::WithParamInterface<BatchCase> {};

// The window's event loop alone brings the text in: the reader thread takes
// it out of the ring and the frame hands it to the view.
TEST_P(ReceiveBatches, EverythingUnreadArrivesByItself) {
    ASSERT_EQ(RunInChild([&] { return ProduceAndLeave(m_strChannel, GetParam().nBytes); }), 0);
    ASSERT_TRUE(WaitFor([&] { return Text().size() >= GetParam().nBytes; }, 5000)) << Text().size();
    EXPECT_EQ(Text().size(), GetParam().nBytes);
    EXPECT_EQ(m_pFrame->GetIntakeQueue().GetHeldBytes(), 0);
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
    ASSERT_TRUE(WaitFor([&] { return Text().size() == 5; }));
    QTextCursor cursor(m_pDoc->GetTextDocument());
    cursor.setPosition(3);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(128, 0, 0));
}

// Received text opening a file whose last run is blue and bold: it is still
// dark red and plain.
TEST_F(FrameTest, TextAfterAFileEndingInBlueIsDarkRedAndPlain) {
    QTemporaryDir dir;
    const QString strPath = dir.filePath("blue.rtf");
    {
        QFile file(strPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "{\\rtf1\\ansi{\\fonttbl{\\f0 Serif;}}{\\colortbl;\\red0\\green0\\blue255;}"
            "\\f0\\fs40\\cf1\\b blue and bold}");
    }
    QString strError;
    ASSERT_TRUE(m_pDoc->OnOpenDocument(strPath, &strError)) << strError.toStdString();
    ASSERT_TRUE(Text().startsWith("blue and bold"));
    ASSERT_EQ(RunInChild([&] { return ProduceAndLeave(m_strChannel, 5); }), 0);
    ASSERT_TRUE(WaitFor([&] { return Text().endsWith("abcde"); })) << Text().toStdString();
    QTextCursor cursor(m_pDoc->GetTextDocument());
    cursor.setPosition(static_cast<int>(Text().size()) - 1);
    const QTextCharFormat fmt = cursor.charFormat();
    EXPECT_EQ(fmt.foreground().color(), QColor(128, 0, 0));
    EXPECT_NE(fmt.fontWeight(), QFont::Bold);
    EXPECT_FALSE(fmt.hasProperty(QTextFormat::FontPointSize));
    m_pDoc->SetModifiedFlag(false);
}

// Paused, text waits in order; resumed, it all goes in at once. The status
// bar says how much waits.
TEST_F(FrameTest, PausedTextWaitsAndResumingShowsItAllInOrder) {
    m_pFrame->SetPaused(true);
    EXPECT_TRUE(m_pFrame->GetCommand(tellarc::ID_VIEW_PAUSE)->isChecked());
    std::string sent;
    for (int i = 0; i < 1000; ++i) sent += "held line " + std::to_string(i) + "\n";
    ASSERT_EQ(RunInChild([&] {
                  CShareMemStream stream(m_strChannel.c_str(), 4242, 8192, 8192);
                  size_t nAt = 0;
                  for (int nTries = 0; nAt < sent.size() && nTries < 200000; ++nTries) {
                      const int nPiece =
                          static_cast<int>(std::min<size_t>(1000, sent.size() - nAt));
                      if (stream.Write(sent.data() + nAt, nPiece))
                          nAt += static_cast<size_t>(nPiece);
                      else
                          usleep(200);
                  }
                  return nAt == sent.size() ? 0 : 3;
              }),
              0);
    ASSERT_TRUE(WaitFor([&] { return m_pFrame->GetIntakeQueue().GetHeldLines() == 1000; }));
    RunEventsFor(600);
    EXPECT_TRUE(Text().isEmpty()) << "nothing appended while paused";
    const auto* pPane = m_pFrame->findChild<QLabel*>(QStringLiteral("PausePane"));
    ASSERT_NE(pPane, nullptr);
    EXPECT_FALSE(pPane->isHidden());
    EXPECT_EQ(pPane->text(), "Paused: 1000 lines held");

    m_pFrame->SetPaused(false);
    ASSERT_TRUE(WaitFor([&] { return Text().size() == static_cast<qsizetype>(sent.size()); }));
    EXPECT_EQ(Text(), QString::fromStdString(sent));
    EXPECT_TRUE(pPane->isHidden());
    m_pDoc->SetModifiedFlag(false);
}

// Paused, with a queue that holds little and no capture: the queue fills,
// then the ring, and then the producer waits; resumed, everything arrives in
// order.
TEST(FramePausedQueue, AFullQueueMakesTheProducerWaitAndLosesNothing) {
    const std::string strChannel = UniqueChannelName("bound");
    constexpr qsizetype kCapacity = 16 * 1024;
    CTellarcApp app;
    CTellarcDoc doc;
    CMainFrame frame(app.GetProfile(), &doc, strChannel, kCapacity);
    ASSERT_EQ(frame.OnCreate(), 0);
    frame.SetCapturing(false);  // the view is then the only record: nothing may go
    frame.SetPaused(true);
    std::string sent;
    for (int i = 0; sent.size() < 200 * 1024; ++i) sent += "line " + std::to_string(i) + "\n";
    std::atomic<size_t> nWritten{0};
    std::atomic<bool> bGiveUp{false};
    std::thread producer([&] {
        CShareMemStream stream(strChannel.c_str(), 4242, 8192, 8192);
        while (nWritten < sent.size() && !bGiveUp) {
            const int nPiece = static_cast<int>(std::min<size_t>(1000, sent.size() - nWritten));
            if (stream.Write(sent.data() + nWritten, nPiece))
                nWritten += static_cast<size_t>(nPiece);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto stalled = [&] {
        const size_t nBefore = nWritten;
        RunEventsFor(300);
        return frame.GetIntakeQueue().GetHeldBytes() == kCapacity && nWritten == nBefore;
    };
    bool bStalled = false;
    for (int i = 0; i < 30 && !bStalled; ++i) bStalled = stalled();
    EXPECT_TRUE(bStalled) << "the producer went on: " << nWritten;
    EXPECT_LE(nWritten, static_cast<size_t>(kCapacity + 8191));
    EXPECT_TRUE(doc.GetTextDocument()->isEmpty());

    frame.SetPaused(false);
    EXPECT_TRUE(WaitFor(
        [&] { return doc.GetTextDocument()->characterCount() - 1 == qsizetype(sent.size()); },
        20000));
    bGiveUp = true;
    producer.join();
    EXPECT_TRUE(doc.GetTextDocument()->toPlainText() == QString::fromStdString(sent))
        << "in order, nothing lost or doubled";
    doc.SetModifiedFlag(false);
}

// Paused, with a queue that holds little and a capture that keeps every
// byte: the producer never waits, the queue keeps the newest lines, and
// resuming shows a gap that says how many lines went, then those lines, each
// paragraph numbered as the capture counts its lines.
TEST(FramePausedQueue, WithACaptureTheProducerNeverWaitsAndResumingShowsTheGap) {
    const std::string strChannel = UniqueChannelName("skip");
    constexpr qsizetype kCapacity = 16 * 1024;
    CTellarcApp app;
    CTellarcDoc doc;
    CMainFrame frame(app.GetProfile(), &doc, strChannel, kCapacity);
    ASSERT_EQ(frame.OnCreate(), 0);
    ASSERT_TRUE(frame.IsCapturing());
    frame.SetPaused(true);
    // About 200 KiB: more than the queue and the ring hold, so a producer
    // that waited would give up (ProduceAll's 3).
    const std::string sent = NumberedLines(20000, "line");
    ASSERT_EQ(ProduceAll(strChannel, sent), 0) << "the producer waited";
    RunEventsFor(300);  // the reader takes the ring's last bytes
    EXPECT_LE(frame.GetIntakeQueue().GetHeldBytes(), kCapacity);
    EXPECT_TRUE(doc.GetTextDocument()->isEmpty());

    frame.SetPaused(false);
    ASSERT_TRUE(WaitFor([&] { return frame.GetIntakeQueue().IsEmpty(); }, 20000));
    RunEventsFor(100);
    const QTextDocument* pText = doc.GetTextDocument();
    const QTextBlock gap = pText->firstBlock();
    const QTextBlock first = gap.next();
    ASSERT_TRUE(first.text().startsWith(QStringLiteral("line "))) << first.text().toStdString();
    const qint64 nFirstShown = first.text().mid(5).toLongLong();
    EXPECT_GT(nFirstShown, 0);
    EXPECT_EQ(gap.text(), QStringLiteral("%1 lines skipped: in the History").arg(nFirstShown));
    EXPECT_TRUE(pText->toPlainText().endsWith(QStringLiteral("line 19999\n")));
    const CTellarcView* pView = frame.GetOutputView();
    EXPECT_EQ(pView->ReceivedLineOf(gap), 0);
    EXPECT_EQ(pView->ReceivedLineOf(first), nFirstShown);
    EXPECT_EQ(pView->ReceivedLineOf(pText->lastBlock().previous()), 19999);
    doc.SetModifiedFlag(false);
}

// A name taken by something that is not a section of ours (anyone can make a
// FIFO in /dev/shm) leaves the window working, and the status bar says why
// nothing will arrive instead of staying silent.
TEST(FrameChannelRefused, TheStatusBarSaysWhyNothingArrives) {
    const std::string strChannel = UniqueChannelName("fifo");
    const std::string strPath = "/dev/shm/" + strChannel;
    ASSERT_EQ(mkfifo(strPath.c_str(), 0600), 0);
    CTellarcApp app;
    CTellarcDoc doc;
    {
        CMainFrame frame(app.GetProfile(), &doc, strChannel);
        ASSERT_EQ(frame.OnCreate(), 0);
        EXPECT_FALSE(frame.GetSharedMem()->IsValid());
        const auto* pPane = frame.findChild<QLabel*>(QStringLiteral("MessagePane"));
        ASSERT_NE(pPane, nullptr);
        EXPECT_TRUE(pPane->text().startsWith(
            QStringLiteral("Cannot open channel %1").arg(QString::fromStdString(strChannel))))
            << pPane->text().toStdString();
        EXPECT_TRUE(pPane->text().contains(QStringLiteral("not a regular file")))
            << pPane->text().toStdString();
    }
    unlink(strPath.c_str());
}

// A producer stopped in the middle of its attach keeps the attach lock. The
// window does not wait for it for ever: it shows, says why nothing arrives,
// and attaches on its reattach timer once the lock is let go.
TEST(FrameAttachLockHeld, TheWindowSaysItWaitsAndAttachesOnceTheLockIsLetGo) {
    const std::string strChannel = UniqueChannelName("held");
    HeldAttachLock lock(strChannel);
    ASSERT_TRUE(lock.bHeld);
    CTellarcApp app;
    CTellarcDoc doc;
    CMainFrame frame(app.GetProfile(), &doc, strChannel);
    ASSERT_EQ(frame.OnCreate(), 0);
    doc.OnNewDocument();
    frame.GetOutputView()->OnInitialUpdate();
    EXPECT_FALSE(frame.GetReceiver().IsAttached());
    const auto* pPane = frame.findChild<QLabel*>(QStringLiteral("MessagePane"));
    ASSERT_NE(pPane, nullptr);
    EXPECT_EQ(pPane->text(), QStringLiteral("Waiting for the channel %1: another program is "
                                            "attaching to it.")
                                 .arg(QString::fromStdString(strChannel)));

    frame.TryReattach();
    EXPECT_FALSE(frame.GetReceiver().IsAttached()) << "the lock is still kept";
    lock.Release();
    EXPECT_TRUE(WaitFor([&] { return frame.GetReceiver().IsAttached(); }, 10000))
        << "the reattach timer did not attach";
    EXPECT_EQ(pPane->text(), tellarc::LoadString(tellarc::AFX_IDS_IDLEMESSAGE));
    ASSERT_EQ(RunInChild([&] { return ProduceAndLeave(strChannel, 3); }), 0);
    EXPECT_TRUE(WaitFor([&] { return doc.GetTextDocument()->toPlainText() == "abc"; }));
    doc.SetModifiedFlag(false);
}

// The reader out of memory leaves the text in the channel and retries; the
// status bar says so, no box waits for an answer, and once reading works the
// text arrives and the message goes.
TEST_F(FrameTest, ReaderOutOfMemoryIsSaidInTheStatusBarUntilReadingWorks) {
    const auto* pPane = m_pFrame->findChild<QLabel*>(QStringLiteral("MessagePane"));
    ASSERT_NE(pPane, nullptr);
    const QString strShort =
        QStringLiteral(
            "Out of memory while reading channel %1: the text waits in the channel; "
            "retrying...")
            .arg(QString::fromStdString(m_strChannel));
    m_pFrame->GetIntakeQueue().FailAllocations(1 << 30);
    ASSERT_EQ(RunInChild([&] { return ProduceAndLeave(m_strChannel, 5); }), 0);
    EXPECT_TRUE(WaitFor([&] { return pPane->text() == strShort; })) << pPane->text().toStdString();
    EXPECT_TRUE(Text().isEmpty());
    EXPECT_TRUE(MessageRecorder::Messages().isEmpty()) << "nothing waits for an answer";
    m_pFrame->GetIntakeQueue().FailAllocations(0);
    EXPECT_TRUE(WaitFor([&] { return Text() == "abcde"; })) << Text().toStdString();
    EXPECT_TRUE(WaitFor([&] {
        return pPane->text() == tellarc::LoadString(tellarc::AFX_IDS_IDLEMESSAGE);
    })) << pPane->text().toStdString();
    m_pDoc->SetModifiedFlag(false);
}

TEST_F(FrameTest, TimerDeliversWithoutBeingCalled) {
    ASSERT_EQ(RunInChild([&] { return ProduceAndLeave(m_strChannel, 12); }), 0);
    EXPECT_TRUE(WaitFor([&] { return Text().size() == 12; }, 3000));
}

TEST_F(FrameTest, ClosingStopsTheTimerAndFreesTheHeaderForAnotherViewer) {
    HeldProducer producer(m_strChannel);
    ASSERT_NE(ReadChannelHeader(m_strChannel, 400).nOwner, 0);
    ASSERT_TRUE(m_pFrame->close());
    EXPECT_FALSE(m_pFrame->GetReceiver().IsAttached());
    EXPECT_EQ(m_pFrame->GetSharedMem(), nullptr);
    EXPECT_EQ(ReadChannelHeader(m_strChannel, 0).nOwner, 0) << "the viewer's header is free again";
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
    const SHAREMEM_HEADER a = ReadChannelHeader(m_strChannel, 0);
    const SHAREMEM_HEADER b = ReadChannelHeader(m_strChannel, 400);
    QProcess viewer;
    viewer.start(QStringLiteral(TELLARC_BUSY_VIEWER), {QString::fromStdString(m_strChannel)});
    ASSERT_TRUE(viewer.waitForFinished(20000));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 1);
    const QByteArray out = viewer.readAllStandardError();
    EXPECT_TRUE(out.contains("message: Shared mem stream already busy")) << out.toStdString();
    EXPECT_FALSE(out.contains("window shown")) << out.toStdString();
    const SHAREMEM_HEADER aAfter = ReadChannelHeader(m_strChannel, 0);
    const SHAREMEM_HEADER bAfter = ReadChannelHeader(m_strChannel, 400);
    EXPECT_EQ(std::memcmp(&a, &aAfter, sizeof a), 0) << "header A unchanged";
    EXPECT_EQ(std::memcmp(&b, &bAfter, sizeof b), 0) << "header B unchanged";
}

// ---- a section that fails under the viewer ----------------------------------------

// What another process of the same user can do to the section at any time.
void TruncateSection(const std::string& strChannel) {
    const int fd = shm_open(strChannel.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, 0), 0);
    close(fd);
}

class ChannelLossTest : public FrameTest {
protected:
    QString Status() const {
        const auto* pPane = m_pFrame->findChild<QLabel*>(QStringLiteral("MessagePane"));
        return pPane ? pPane->text() : QString();
    }
    QString Expected(const char* pszState) const {
        return QStringLiteral("Channel %1 %2")
            .arg(QString::fromStdString(m_strChannel), QString::fromUtf8(pszState));
    }
    // Text received, so the document is the user's, then the section goes.
    void LoseTheChannel() {
        ASSERT_EQ(RunInChild([&] { return ProduceAndLeave(m_strChannel, 5); }), 0);
        ASSERT_TRUE(WaitFor([&] { return Text() == "abcde"; }));
        TruncateSection(m_strChannel);
        ASSERT_TRUE(WaitFor([&] { return !m_pFrame->GetReceiver().IsAttached(); }))
            << "the reader did not notice the loss";
    }
};

TEST_F(ChannelLossTest, TheDocumentStaysTheStatusSaysSoAndTheChannelIsTakenAgain) {
    LoseTheChannel();
    EXPECT_EQ(Text(), "abcde");
    EXPECT_TRUE(m_pDoc->IsModified());
    EXPECT_EQ(Status(), Expected("lost; reattaching..."));
    EXPECT_FALSE(m_pFrame->GetReceiver().IsAttached());
    EXPECT_TRUE(MessageRecorder::Messages().isEmpty()) << "nothing waits for an answer";

    // The frame was the section's last user, so its own attach makes it anew.
    m_pFrame->TryReattach();
    ASSERT_TRUE(m_pFrame->GetReceiver().IsAttached());
    EXPECT_TRUE(m_pFrame->GetSharedMem()->IsValid());
    EXPECT_EQ(Status(), Expected("attached again"));
    ASSERT_EQ(RunInChild([&] { return ProduceAndLeave(m_strChannel, 3); }), 0);
    EXPECT_TRUE(WaitFor([&] { return Text() == "abcdeabc"; })) << Text().toStdString();
}

// A CR that ended what the lost section brought does not swallow an LF that
// starts what the new one brings: the new section starts a new line. (A lone
// CR only returns to the start of its line, so it adds no line break.)
TEST_F(ChannelLossTest, ALineBreakDoesNotSpanTwoSections) {
    ASSERT_EQ(ProduceAll(m_strChannel, "x\r"), 0);
    ASSERT_TRUE(WaitFor([&] { return !Text().isEmpty(); }));
    TruncateSection(m_strChannel);
    ASSERT_TRUE(WaitFor([&] { return !m_pFrame->GetReceiver().IsAttached(); }));
    m_pFrame->TryReattach();
    ASSERT_TRUE(m_pFrame->GetReceiver().IsAttached());
    ASSERT_EQ(ProduceAll(m_strChannel, "\ny"), 0);
    ASSERT_TRUE(WaitFor([&] { return Text().endsWith("y"); })) << Text().toStdString();
    EXPECT_EQ(Text(), "x\ny");
    m_pDoc->SetModifiedFlag(false);
}

// A viewer and a producer took the new section meanwhile. The stream's busy
// rule ends a starting viewer; a viewer that has a document keeps trying on
// its own timer, and takes the channel once one of them leaves.
TEST_F(ChannelLossTest, ABusyChannelIsTriedAgainQuietlyUntilItIsFree) {
    LoseTheChannel();
    {
        HeldProducer otherViewer(m_strChannel);
        HeldProducer producer(m_strChannel);
        ASSERT_TRUE(otherViewer.bAttached && producer.bAttached);
        m_pFrame->TryReattach();
        EXPECT_FALSE(m_pFrame->GetReceiver().IsAttached());
        EXPECT_EQ(Status(), Expected("lost; reattaching..."));
        EXPECT_EQ(Text(), "abcde");
    }
    EXPECT_TRUE(WaitFor([&] { return m_pFrame->GetReceiver().IsAttached(); }, 4000))
        << "the reattach timer did not take the free channel";
    ASSERT_EQ(RunInChild([&] { return ProduceAndLeave(m_strChannel, 2); }), 0);
    EXPECT_TRUE(WaitFor([&] { return Text() == "abcdeab"; }, 3000)) << Text().toStdString();
    m_pDoc->SetModifiedFlag(false);
}

// ---- the capture on disk ------------------------------------------------------------

// The view keeps only its last characters; the capture keeps everything.
TEST_F(FrameTest, TextTrimmedFromTheViewIsStillInTheCapture) {
    m_pFrame->GetOutputView()->SetTextLimit(2000);
    const std::string sent = NumberedLines(2000, "trimmed line");
    ASSERT_EQ(ProduceAll(m_strChannel, sent), 0);
    ASSERT_TRUE(WaitFor([&] { return Text().endsWith("trimmed line 1999\n"); }, 20000));
    EXPECT_GT(m_pFrame->GetOutputView()->GetCharsDropped(), 0);
    EXPECT_LE(Text().size(), 2000);
    EXPECT_TRUE(WaitFor([&] { return Captured().size() >= sent.size(); }));
    EXPECT_TRUE(Captured() == sent)
        << "everything, in order, once: " << Captured().size() << " of " << sent.size() << " bytes";
    m_pDoc->SetModifiedFlag(false);
}

// Held text is on disk before the view shows any of it.
TEST_F(FrameTest, TextHeldWhilePausedIsInTheCapture) {
    m_pFrame->SetPaused(true);
    const std::string sent = NumberedLines(1000, "held line");
    ASSERT_EQ(ProduceAll(m_strChannel, sent), 0);
    EXPECT_TRUE(WaitFor([&] { return Captured().size() >= sent.size(); }));
    EXPECT_TRUE(Captured() == sent) << Captured().size() << " of " << sent.size() << " bytes";
    EXPECT_TRUE(Text().isEmpty());
    EXPECT_EQ(m_pFrame->GetIntakeQueue().GetHeldLines(), 1000);
    m_pFrame->SetPaused(false);
    EXPECT_TRUE(WaitFor([&] { return Text().size() == static_cast<qsizetype>(sent.size()); }));
    EXPECT_TRUE(Captured() == sent) << "shown later, captured once";
    m_pDoc->SetModifiedFlag(false);
}

// View > Show Line in History finds the line at the caret among the capture
// files, after the lines of earlier runs, whichever line the caret is on;
// text received with the capture off cannot be shown, and the status bar
// says so.
TEST_F(FrameTest, ShowLineInHistoryFindsTheCaretsLineInTheCapture) {
    ASSERT_TRUE(QDir().mkpath(CaptureFolder()));
    WriteAll(CaptureFolder() + QStringLiteral("/capture-20200101-000000-1.txt"),
             QByteArray::fromStdString(NumberedLines(5, "an earlier run's line")));
    ASSERT_EQ(ProduceAll(m_strChannel, NumberedLines(40, "received")), 0);
    ASSERT_TRUE(WaitFor([&] { return Text().endsWith("received 39\n"); }));
    QAction* pCommand = m_pFrame->GetCommand(tellarc::ID_VIEW_SHOW_IN_HISTORY);
    ASSERT_NE(pCommand, nullptr);
    CTellarcView* pView = m_pFrame->GetOutputView();
    for (const int nLine : {0, 17, 39}) {
        const QTextBlock block = m_pDoc->GetTextDocument()->findBlock(
            static_cast<int>(Text().indexOf(QStringLiteral("received %1\n").arg(nLine))));
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock);
        pView->setTextCursor(cursor);
        pCommand->trigger();
        auto* pHistory = m_pFrame->findChild<CHistoryWindow*>(QStringLiteral("ChannelHistory"));
        ASSERT_NE(pHistory, nullptr);
        const QByteArray wanted = QStringLiteral("received %1").arg(nLine).toUtf8();
        EXPECT_TRUE(WaitFor([&] {
            return pHistory->GetView()->IsIndexed() &&
                   pHistory->GetLog()->GetLine(pHistory->GetView()->GetCurrentLine()) == wanted;
        })) << "line "
            << nLine << " shows as '"
            << pHistory->GetLog()->GetLine(pHistory->GetView()->GetCurrentLine()).toStdString()
            << "'";
    }

    m_pFrame->SetCapturing(false);
    ASSERT_EQ(ProduceAll(m_strChannel, "while off\n"), 0);
    ASSERT_TRUE(WaitFor([&] { return Text().endsWith("while off\n"); }));
    QTextCursor end(m_pDoc->GetTextDocument());
    end.movePosition(QTextCursor::End);
    pView->setTextCursor(end);
    pCommand->trigger();
    const auto* pPane = m_pFrame->findChild<QLabel*>(QStringLiteral("MessagePane"));
    ASSERT_NE(pPane, nullptr);
    EXPECT_EQ(pPane->text(), tellarc::LoadString(tellarc::AFX_IDS_NOT_RECEIVED_LINE));
    m_pDoc->SetModifiedFlag(false);
}

// The menu item switches the capture; the settings remember it; switching on
// again starts a file of its own.
TEST_F(FrameTest, TheMenuSwitchesTheCaptureAndOnAgainStartsANewFile) {
    QAction* pCapture = m_pFrame->GetCommand(tellarc::ID_VIEW_CAPTURE);
    ASSERT_NE(pCapture, nullptr);
    m_pFrame->UpdateCommandUI();
    EXPECT_TRUE(pCapture->isCheckable());
    EXPECT_TRUE(pCapture->isChecked()) << "on by default";
    ASSERT_EQ(ProduceAll(m_strChannel, "first\n"), 0);
    ASSERT_TRUE(WaitFor([&] { return Captured() == "first\n"; })) << Captured();
    ASSERT_EQ(CaptureFilesIn(CaptureFolder()).size(), 1);

    pCapture->trigger();
    EXPECT_FALSE(pCapture->isChecked());
    EXPECT_FALSE(m_pFrame->IsCapturing());
    EXPECT_FALSE(m_app.GetProfile().IsCaptureEnabled());
    ASSERT_EQ(ProduceAll(m_strChannel, "while off\n"), 0);
    ASSERT_TRUE(WaitFor([&] { return Text().endsWith("while off\n"); }));

    pCapture->trigger();
    EXPECT_TRUE(pCapture->isChecked());
    EXPECT_TRUE(m_app.GetProfile().IsCaptureEnabled());
    ASSERT_EQ(ProduceAll(m_strChannel, "on again\n"), 0);
    ASSERT_TRUE(WaitFor([&] { return Text().endsWith("on again\n"); }));
    EXPECT_TRUE(WaitFor([&] { return Captured() == "first\non again\n"; })) << Captured();
    const QStringList files = CaptureFilesIn(CaptureFolder());
    ASSERT_EQ(files.size(), 2) << "a file of its own";
    QFile first(QDir(CaptureFolder()).filePath(files[0]));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "first\n");
    m_pDoc->SetModifiedFlag(false);
}

TEST_F(FrameTest, OpenCaptureFolderMakesTheFolderAndShowsIt) {
    QList<QUrl> opened;
    bool bOpens = true;
    m_pFrame->SetUrlOpener([&](const QUrl& url) {
        opened << url;
        return bOpens;
    });
    ASSERT_FALSE(QFileInfo::exists(CaptureFolder()));
    m_pFrame->GetCommand(tellarc::ID_VIEW_CAPTURE_FOLDER)->trigger();
    EXPECT_TRUE(QFileInfo(CaptureFolder()).isDir());
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(CaptureFolder())});
    EXPECT_TRUE(MessageRecorder::Messages().isEmpty());

    bOpens = false;
    m_pFrame->GetCommand(tellarc::ID_VIEW_CAPTURE_FOLDER)->trigger();
    EXPECT_EQ(MessageRecorder::Messages(),
              QStringList{QStringLiteral("Cannot open the capture folder %1: no program to show "
                                         "folders was found")
                              .arg(CaptureFolder())});
}

// A capture that cannot be written stops; the status bar says why, once, and
// the window goes on showing what arrives. Nobody is asked anything.
TEST(FrameCapture, AFailedCaptureIsSaidOnceAndTheViewGoesOn) {
    QTemporaryDir dir;
    const QString strBlocker = dir.filePath(QStringLiteral("not-a-folder"));
    {
        QFile blocker(strBlocker);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    ScopedStateHome state(strBlocker + QStringLiteral("/state"));
    MessageRecorder::Clear();
    const std::string strChannel = UniqueChannelName("capfail");
    CTellarcApp app;
    CTellarcDoc doc;
    CMainFrame frame(app.GetProfile(), &doc, strChannel);
    ASSERT_EQ(frame.OnCreate(), 0);
    const auto text = [&] { return doc.GetTextDocument()->toPlainText(); };
    auto* pPane = frame.findChild<QLabel*>(QStringLiteral("MessagePane"));
    ASSERT_NE(pPane, nullptr);
    ASSERT_EQ(ProduceAll(strChannel, "shown all the same\n"), 0);
    EXPECT_TRUE(WaitFor([&] { return text() == "shown all the same\n"; }));
    const QString strExpected =
        QStringLiteral("Capture stopped: cannot make the folder %1: Not a directory")
            .arg(strBlocker);
    EXPECT_TRUE(WaitFor([&] { return pPane->text() == strExpected; }))
        << pPane->text().toStdString();
    frame.UpdateCommandUI();
    EXPECT_FALSE(frame.GetCommand(tellarc::ID_VIEW_CAPTURE)->isChecked());

    // Switched on again, the capture starts over: the old news goes, and the
    // new run, failing for the same reason, says so again, once.
    frame.GetCommand(tellarc::ID_VIEW_CAPTURE)->trigger();
    EXPECT_TRUE(frame.GetCommand(tellarc::ID_VIEW_CAPTURE)->isChecked());
    EXPECT_EQ(pPane->text(), "Ready");
    ASSERT_EQ(ProduceAll(strChannel, "and more\n"), 0);
    EXPECT_TRUE(WaitFor([&] { return text().endsWith("and more\n"); }));
    EXPECT_TRUE(WaitFor([&] { return pPane->text() == strExpected; }))
        << pPane->text().toStdString();
    pPane->setText(QStringLiteral("something else"));
    ASSERT_EQ(ProduceAll(strChannel, "still more\n"), 0);
    EXPECT_TRUE(WaitFor([&] { return text().endsWith("still more\n"); }));
    RunEventsFor(200);
    EXPECT_EQ(pPane->text(), "something else") << "said once";
    EXPECT_TRUE(MessageRecorder::Messages().isEmpty());
    doc.SetModifiedFlag(false);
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

// ---- the view's look ------------------------------------------------------------

class ViewOptionsTest : public FrameTest {
protected:
    QFont ShownFont() const { return m_pDoc->GetTextDocument()->defaultFont(); }
    CAppProfile& Profile() { return m_app.GetProfile(); }
    void Trigger(int nId) { m_pFrame->GetCommand(nId)->trigger(); }
    static QSettings Written() {
        return QSettings(CAppProfile().GetFilePath(), QSettings::NativeFormat);
    }
};

// Until the user picks one, text is shown in a fixed-width font, and the
// view's own font is the same, so a desktop font change cannot replace it.
TEST_F(ViewOptionsTest, ReceivedTextIsInTheFixedWidthDefault) {
    EXPECT_EQ(ShownFont().family(), CAppProfile::DefaultViewFont().family());
    EXPECT_EQ(ShownFont().pointSizeF(), CAppProfile::DefaultViewFont().pointSizeF());
    EXPECT_TRUE(QFontInfo(ShownFont()).fixedPitch());
    EXPECT_EQ(m_pFrame->GetOutputView()->font().family(), ShownFont().family());
    ASSERT_EQ(RunInChild([&] { return ProduceAndLeave(m_strChannel, 5); }), 0);
    ASSERT_TRUE(WaitFor([&] { return Text().size() == 5; }));
    QTextCursor cursor(m_pDoc->GetTextDocument());
    cursor.setPosition(3);
    EXPECT_FALSE(cursor.charFormat().hasProperty(QTextFormat::FontFamilies))
        << "received text takes the document's default font";
    m_pDoc->SetModifiedFlag(false);
}

TEST_F(ViewOptionsTest, WordWrapCommandSwitchesTheViewAndIsKept) {
    QAction* pWrap = m_pFrame->GetCommand(tellarc::ID_VIEW_WORD_WRAP);
    EXPECT_TRUE(pWrap->isChecked());
    EXPECT_EQ(m_pFrame->GetOutputView()->lineWrapMode(), QTextEdit::WidgetWidth);
    pWrap->trigger();
    EXPECT_EQ(m_pFrame->GetOutputView()->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_FALSE(pWrap->isChecked());
    EXPECT_FALSE(Profile().IsWordWrap());
    EXPECT_EQ(Written().value("View/WordWrap").toString(), "false") << "written at once";
    pWrap->trigger();
    EXPECT_EQ(m_pFrame->GetOutputView()->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_TRUE(pWrap->isChecked());
}

// Zoom scales the shown font; Save writes the text at its own size and
// the view is zoomed again afterwards.
TEST_F(ViewOptionsTest, ZoomScalesTheShownFontAndSavingSeesItUnzoomed) {
    const double dBase = CAppProfile::DefaultViewFont().pointSizeF();
    EXPECT_FALSE(m_pFrame->GetCommand(tellarc::ID_VIEW_ZOOM_RESET)->isEnabled());
    Trigger(tellarc::ID_VIEW_ZOOM_IN);
    Trigger(tellarc::ID_VIEW_ZOOM_IN);
    EXPECT_NEAR(ShownFont().pointSizeF(), dBase * 1.21, 0.001);
    EXPECT_EQ(Written().value("View/Zoom").toInt(), 2);
    EXPECT_TRUE(m_pFrame->GetCommand(tellarc::ID_VIEW_ZOOM_RESET)->isEnabled());

    QTemporaryDir dir;
    const QString strPath = dir.filePath("zoomed.rtf");
    WriteAll(strPath, "");
    QTextCursor(m_pDoc->GetTextDocument()).insertText("typed at the default size");
    m_pDoc->SetPathName(strPath);
    Trigger(tellarc::ID_FILE_SAVE);
    const QByteArray rtf = ReadAll(strPath);
    const QByteArray own = "\\fs" + QByteArray::number(qRound(dBase * 2));
    const QByteArray zoomed = "\\fs" + QByteArray::number(qRound(dBase * 1.21 * 2));
    EXPECT_TRUE(rtf.contains(own)) << rtf.toStdString();
    EXPECT_FALSE(rtf.contains(zoomed)) << rtf.toStdString();
    EXPECT_NEAR(ShownFont().pointSizeF(), dBase * 1.21, 0.001) << "zoomed again after the save";

    Trigger(tellarc::ID_VIEW_ZOOM_RESET);
    EXPECT_EQ(ShownFont().pointSizeF(), dBase);
    for (int i = 0; i < 20; ++i)
        if (m_pFrame->GetCommand(tellarc::ID_VIEW_ZOOM_OUT)->isEnabled())
            Trigger(tellarc::ID_VIEW_ZOOM_OUT);
    EXPECT_EQ(Profile().GetZoomStep(), CAppProfile::kMinZoomStep);
    EXPECT_GT(ShownFont().pointSizeF(), 0);
}

// The preview's pages are the printed ones: the text at its own size while
// they are shown, zoomed again once they are closed.
TEST_F(ViewOptionsTest, PrintPreviewShowsTheTextUnzoomed) {
    QTemporaryDir dir;
    QPrinter* pPrinter = m_pFrame->GetOutputView()->GetPrinter();
    // A file as the printer: the preview then needs no print system.
    pPrinter->setOutputFormat(QPrinter::PdfFormat);
    pPrinter->setOutputFileName(dir.filePath("preview.pdf"));
    const double dBase = CAppProfile::DefaultViewFont().pointSizeF();
    Trigger(tellarc::ID_VIEW_ZOOM_IN);
    m_pFrame->OnFilePrintPreview();
    ASSERT_NE(m_pFrame->findChild<QWidget*>(QStringLiteral("PrintPreview")), nullptr);
    EXPECT_EQ(ShownFont().pointSizeF(), dBase);
    // Zooming meanwhile is kept for later, not shown on the pages.
    Trigger(tellarc::ID_VIEW_ZOOM_IN);
    EXPECT_EQ(ShownFont().pointSizeF(), dBase);
    m_pFrame->ClosePrintPreview();
    EXPECT_NEAR(ShownFont().pointSizeF(), dBase * 1.21, 0.001);
}

// Ctrl and the wheel over the text zoom a step per notch, however the
// notch comes in.
TEST_F(ViewOptionsTest, CtrlWheelZoomsByWholeNotches) {
    QWidget* pViewport = m_pFrame->GetOutputView()->viewport();
    auto turn = [&](int nDelta) {
        QWheelEvent wheel(QPointF(10, 10), pViewport->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, nDelta), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(pViewport, &wheel);
    };
    turn(60);
    EXPECT_EQ(Profile().GetZoomStep(), 0);
    turn(60);
    EXPECT_EQ(Profile().GetZoomStep(), 1);
    turn(-240);
    EXPECT_EQ(Profile().GetZoomStep(), -1);
}

// The font chosen in the dialog is the default of every text the view
// shows, an opened one included, at the zoom of the moment.
TEST_F(ViewOptionsTest, ChosenFontIsTheDocumentsDefaultAndSurvivesOpeningAFile) {
    QFont chosen(QStringLiteral("DejaVu Serif"));
    chosen.setPointSizeF(14);
    {
        ModalAnswer<QFontDialog> answer([&](QFontDialog* pDialog) {
            pDialog->setCurrentFont(chosen);
            pDialog->accept();
        });
        Trigger(tellarc::ID_VIEW_FONT);
        ASSERT_TRUE(answer.Answered());
    }
    EXPECT_EQ(ShownFont().family(), "DejaVu Serif");
    EXPECT_EQ(ShownFont().pointSizeF(), 14);
    EXPECT_TRUE(Written().value("View/Font").toString().startsWith("DejaVu Serif,14"));

    Trigger(tellarc::ID_VIEW_ZOOM_IN);
    QTemporaryDir dir;
    WriteAll(dir.filePath("app.log"), "started\n");
    QTextDocument* pOld = m_pDoc->GetTextDocument();
    ASSERT_TRUE(m_pDoc->OnOpenDocument(dir.filePath("app.log")));
    ASSERT_NE(m_pDoc->GetTextDocument(), pOld) << "the open must bring a new text";
    EXPECT_EQ(ShownFont().family(), "DejaVu Serif");
    EXPECT_NEAR(ShownFont().pointSizeF(), 14 * 1.1, 0.001);

    // Cancel keeps the font.
    ModalAnswer<QFontDialog> cancel([](QFontDialog* pDialog) {
        pDialog->setCurrentFont(QFont(QStringLiteral("DejaVu Sans"), 30));
        pDialog->reject();
    });
    Trigger(tellarc::ID_VIEW_FONT);
    EXPECT_TRUE(cancel.Answered());
    EXPECT_EQ(ShownFont().family(), "DejaVu Serif");
}

TEST_F(ViewOptionsTest, HighlightRulesFromTheDialogGoToTheViewAndTheSettings) {
    {
        ModalAnswer<CHighlightRulesDlg> answer([](CHighlightRulesDlg* pDialog) {
            pDialog->findChild<QPushButton*>(QStringLiteral("add"))->click();
            QTest::keyClicks(pDialog->findChild<QLineEdit*>(QStringLiteral("pattern")),
                             QStringLiteral("fatal"));
            pDialog->accept();
        });
        Trigger(tellarc::ID_VIEW_HIGHLIGHT);
        ASSERT_TRUE(answer.Answered());
    }
    const HighlightRules expected = {
        {QStringLiteral("fatal"), QColor(), CHighlightRulesDlg::DefaultBackground()}};
    EXPECT_EQ(m_pFrame->GetOutputView()->GetHighlightRules(), expected);
    EXPECT_EQ(Profile().GetHighlightRules(), expected);
    EXPECT_EQ(Written().value("Highlight/Pattern1").toString(), "fatal");
    EXPECT_EQ(Written().value("Highlight/Background1").toString(), "#ffcccc");

    // Cancel leaves the rules as they were, whatever was done in the dialog.
    ModalAnswer<CHighlightRulesDlg> cancel([](CHighlightRulesDlg* pDialog) {
        pDialog->findChild<QPushButton*>(QStringLiteral("remove"))->click();
        pDialog->reject();
    });
    Trigger(tellarc::ID_VIEW_HIGHLIGHT);
    EXPECT_TRUE(cancel.Answered());
    EXPECT_EQ(m_pFrame->GetOutputView()->GetHighlightRules(), expected);
}

}  // namespace

namespace {

// ---- searches whose expression gives up --------------------------------------

struct GiveUpCase {
    const char* pszName;
    int nCommand;           // ID_EDIT_FIND or ID_EDIT_REPLACE
    const char* pszButton;  // what the user clicks in the dialog
    const char* pszWhat;
    const char* pszMessage;  // nullptr: the search ends as it always did
};

std::ostream& operator<<(std::ostream& os, const GiveUpCase& c) {
    return os << c.pszName;
}

class SearchGivesUp : public FrameTest, public ::testing::WithParamInterface<GiveUpCase> {
protected:
    // The lines that held the window for a minute before: 30 a's and a b.
    void SetUp() override {
        FrameTest::SetUp();
        QStringList lines(500, QString(30, u'a') + u'b');
        m_pDoc->GetTextDocument()->setPlainText(lines.join(u'\n'));
        m_strBefore = Text();
        ToStart();
    }
    void TearDown() override {
        m_pDoc->SetModifiedFlag(false);
        FrameTest::TearDown();
    }
    void ToStart() {
        QTextCursor cursor = m_pFrame->GetOutputView()->textCursor();
        cursor.setPosition(0);
        m_pFrame->GetOutputView()->setTextCursor(cursor);
    }
    CFindReplaceDialog* Ask(const GiveUpCase& c) {
        m_pFrame->GetCommand(c.nCommand)->trigger();
        auto* pDialog = m_pFrame->findChild<CFindReplaceDialog*>();
        if (pDialog == nullptr) return nullptr;
        pDialog->findChild<QLineEdit*>(QStringLiteral("findWhat"))
            ->setText(QString::fromUtf8(c.pszWhat));
        pDialog->findChild<QCheckBox*>(QStringLiteral("regex"))->setChecked(true);
        pDialog->findChild<QPushButton*>(QString::fromLatin1(c.pszButton))->click();
        return pDialog;
    }

    QString m_strBefore;
};

TEST_P(SearchGivesUp, SaysSoAndLeavesTheText) {
    const GiveUpCase& c = GetParam();
    MessageRecorder::Clear();
    ASSERT_NE(Ask(c), nullptr);
    EXPECT_EQ(Text(), m_strBefore);
    if (c.pszMessage == nullptr) {
        EXPECT_TRUE(MessageRecorder::Messages().isEmpty() ||
                    MessageRecorder::Messages().front().startsWith("Cannot find"));
        return;
    }
    ASSERT_EQ(MessageRecorder::Messages().size(), 1);
    EXPECT_EQ(MessageRecorder::Messages().front(), QString::fromUtf8(c.pszMessage));
    EXPECT_FALSE(m_pFrame->GetOutputView()->textCursor().hasSelection());
    // F3 repeats the search, and the message with it.
    ToStart();
    m_pFrame->GetCommand(tellarc::ID_EDIT_REPEAT)->trigger();
    EXPECT_EQ(MessageRecorder::Messages().size(), 2);
}

const GiveUpCase kGiveUpCases[] = {
    {"FindNext", tellarc::ID_EDIT_FIND, "findNext", "(a+)+$",
     "The regular expression is too complex to search with: (a+)+$\n"
     "A repeat inside a repeat, such as (a+)+, is the usual cause."},
    {"ReplaceAll", tellarc::ID_EDIT_REPLACE, "replaceAll", "(a+)+$",
     "The regular expression is too complex to search with: (a+)+$\n"
     "A repeat inside a repeat, such as (a+)+, is the usual cause."},
    {"AnOrdinaryExpressionStillSearches", tellarc::ID_EDIT_FIND, "findNext", "a+b$", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Frame, SearchGivesUp, ::testing::ValuesIn(kGiveUpCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

// Highlight all gives up in the background, as the user types: a note in
// the status bar, not a box in the way.
TEST_F(SearchGivesUp, HighlightAllSaysSoInTheStatusBar) {
    m_pFrame->GetCommand(tellarc::ID_EDIT_FIND)->trigger();
    auto* pDialog = m_pFrame->findChild<CFindReplaceDialog*>();
    ASSERT_NE(pDialog, nullptr);
    pDialog->findChild<QCheckBox*>(QStringLiteral("regex"))->setChecked(true);
    pDialog->findChild<QLineEdit*>(QStringLiteral("findWhat"))->setText(QStringLiteral("(a+)+$"));
    pDialog->findChild<QCheckBox*>(QStringLiteral("highlightAll"))->setChecked(true);
    const auto* pPane = m_pFrame->findChild<QLabel*>(QStringLiteral("MessagePane"));
    EXPECT_TRUE(WaitFor([&] { return pPane->text().startsWith("Highlight all stopped"); }))
        << pPane->text().toStdString();
    EXPECT_EQ(pDialog->GetHighlighter()->MarkCount(), 0);
}

// A rule turned off is said in the status bar and again in the rules dialog.
TEST_F(ViewOptionsTest, AHighlightRuleTooComplexIsTurnedOffWithANote) {
    m_pFrame->SetHighlightRules({{QStringLiteral("(a+)+$"), QColor(), QColor(0, 255, 0)}});
    const std::string line = std::string(30, 'a') + "b\n";
    m_pFrame->GetOutputView()->AppendText(line.data(), static_cast<int>(line.size()),
                                          CMainFrame::kReceivedColor);
    const auto* pPane = m_pFrame->findChild<QLabel*>(QStringLiteral("MessagePane"));
    EXPECT_EQ(pPane->text(),
              "Highlight rule turned off for this session: the regular expression is too "
              "complex to search with: (a+)+$");
    QString strShown;
    ModalAnswer<CHighlightRulesDlg> answer([&](CHighlightRulesDlg* pDialog) {
        strShown = pDialog->findChild<QLabel*>(QStringLiteral("problem"))->text();
    });
    Trigger(tellarc::ID_VIEW_HIGHLIGHT);
    ASSERT_TRUE(answer.Answered());
    EXPECT_TRUE(strShown.startsWith("Rule 1: Turned off for this session"))
        << strShown.toStdString();
    m_pDoc->SetModifiedFlag(false);
}

}  // namespace
