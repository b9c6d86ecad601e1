// The receive path end to end, in one main window with the real 250 ms
// receive timer, fed by a producer process on a channel of its own:
//  (a) the delay from a producer's write to the text being in the document,
//      for short lines written every 37 ms, against the timer period;
//  (b) the time of one tick that takes a full ring (8191 bytes) into a
//      document that already holds 16 M characters, against the same tick
//      into an empty document.
//
// Usage: tellarc-bench-app [--quick] [--seconds S] [--interval-ms N] [--reps N] [--chars N]
//
// The producer is forked before the QApplication exists and only ever uses
// the channel library; the two sides talk over two pipes.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../common/BenchSupport.h"
#include "MainFrm.h"
#include "MsgBox.h"
#include "ShareMem.h"
#include "Tellarc.h"
#include "TellarcDoc.h"
#include "TellarcView.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds: the double/milli duration keeps what an integer cast would cut off, so
// 1.5 ms stays 1.5.
double MsSince(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Nanoseconds on CLOCK_MONOTONIC, which on one machine reads the same in both processes. That is
// what lets the viewer subtract a stamp made by the producer.
std::int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

using benchsupport::EventName;
using benchsupport::ThreadCpuMs;
using benchsupport::TimedApplication;

// Gives 0.0 for no samples, since max_element on an empty range returns end(), which must not be
// dereferenced.
double Max(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

using benchsupport::LineSource;
using benchsupport::Median;
using benchsupport::Percentile;

// ---- the producer process ---------------------------------------------------

struct Command {
    // Commands cross the pipe as raw struct bytes. That works because the producer is a fork of
    // this same program, so both sides have one layout for the struct.
    char op;             // 'A' attach, 'L' latency lines, 'F' fill the ring, 'Q' quit
    // For 'A' and 'F' this holds the channel index instead, 0 or 1.
    std::int32_t nArg1;  // 'L': duration in ms
    std::int32_t nArg2;  // 'L': interval in ms
};

struct LatencyReply {
    std::int32_t nSent;
    std::int32_t nRetries;  // writes that found the ring full and were tried again
};

// Loops because a pipe may hand over fewer bytes than asked for. End of file before nLen bytes
// counts as failure, which is how either side notices that the other one is gone.
bool ReadAll(int fd, void* pBuf, size_t nLen) {
    auto* p = static_cast<char*>(pBuf);
    while (nLen > 0) {
        const ssize_t n = read(fd, p, nLen);
        if (n <= 0) return false;
        p += n;
        nLen -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* pBuf, size_t nLen) {
    const auto* p = static_cast<const char*>(pBuf);
    while (nLen > 0) {
        const ssize_t n = write(fd, p, nLen);
        if (n <= 0) return false;
        p += n;
        nLen -= static_cast<size_t>(n);
    }
    return true;
}

// Sleeps to an absolute time, so a signal that interrupts the sleep just repeats the call with the
// same target and adds no delay. A time already past returns at once. Example: 1'234'567'890 ns
// becomes 1 s and 234'567'890 ns.
void SleepUntil(std::int64_t nNs) {
    timespec ts{static_cast<time_t>(nNs / 1'000'000'000), static_cast<long>(nNs % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Writes one short line every nIntervalMs for nDurationMs; each line carries
// its sequence number and the CLOCK_MONOTONIC time of its write.
LatencyReply WriteStampedLines(CShareMemStream& stream, int nDurationMs, int nIntervalMs) {
    LatencyReply reply{0, 0};
    const std::int64_t nStart = MonotonicNs();
    const std::int64_t nEnd = nStart + std::int64_t{nDurationMs} * 1'000'000;
    // The first line is due one interval after the start, and a line due exactly at nEnd is still
    // written. With 15 s and 37 ms that makes 405 lines, the last at 14'985 ms.
    std::int64_t nNext = nStart + std::int64_t{nIntervalMs} * 1'000'000;
    while (nNext <= nEnd) {
        SleepUntil(nNext);
        // The longest possible line is 53 characters (an 11 character number, a 20 character stamp
        // and the fixed text), so snprintf never cuts it and nLen is the true length.
        char line[96];
        for (;;) {
            // The line is formatted anew on every try. After a full ring it therefore carries the
            // time of the write that succeeded, and the delay does not include the wait for space.
            // The sequence number stays the same across tries.
            const int nLen = std::snprintf(line, sizeof line, "seq=%06d t=%lld latency probe\n",
                                           reply.nSent, static_cast<long long>(MonotonicNs()));
            if (stream.Write(line, nLen)) break;
            ++reply.nRetries;
            usleep(1000);
        }
        ++reply.nSent;
        // Advances from the planned time, not from now, so a late write does not shift the
        // schedule. After a long hold-up the overdue lines go out one after another without
        // sleeping.
        nNext += std::int64_t{nIntervalMs} * 1'000'000;
    }
    return reply;
}

// Waits until the viewer has read everything, then writes exactly one full
// ring of lines: 8191 bytes.
bool FillRing(CShareMemStream& stream, LineSource& source) {
    // One byte less than the ring size: 8192 - 1 = 8191, the most the ring takes.
    constexpr int kFull = tellarc::channel::kDefaultRingSize - 1;
    const std::int64_t nDeadline = MonotonicNs() + 10'000'000'000LL;
    // The full amount fits only once the viewer has emptied the ring, so the write space tells
    // when the last tick's data is gone. Ten seconds without that gives up, so a stalled viewer
    // ends in an 'n' reply and not in an endless wait.
    while (stream.GetWriteSpace() < kFull) {
        if (MonotonicNs() > nDeadline) return false;
        usleep(200);
    }
    std::vector<char> data(kFull);
    source.Fill(data.data(), kFull);
    return stream.Write(data.data(), kFull) == TRUE;
}

// Serves two channels: one per main window. Commands name the channel in nArg1
// (except 'L', which always writes to the first).
int ProducerMain(const std::string (&channels)[2], int fdCommand, int fdReply) {
    std::unique_ptr<CShareMemStream> streams[2];
    LineSource source;
    Command cmd{};
    // Strictly one reply for each 'A', 'L' or 'F', in the order of the commands. A new command
    // that answers must be matched by a read in the viewer, or later replies are taken for the
    // wrong command.
    while (ReadAll(fdCommand, &cmd, sizeof cmd)) {
        switch (cmd.op) {
            case 'A': {
                // The mask keeps the index within the two streams. 'L' and 'F' use their stream
                // without a check, so 'A' for that channel has to come first.
                auto& pStream = streams[cmd.nArg1 & 1];
                pStream = std::make_unique<CShareMemStream>(
                    channels[cmd.nArg1 & 1].c_str(), static_cast<int>(getpid()),
                    tellarc::channel::kDefaultRingSize, tellarc::channel::kDefaultRingSize);
                const char c = pStream->IsValid() ? 'y' : 'n';
                if (!WriteAll(fdReply, &c, 1)) return 1;
                break;
            }
            case 'L': {
                // Blocks for the whole run; the reply follows only when the last line is written.
                const LatencyReply reply = WriteStampedLines(*streams[0], cmd.nArg1, cmd.nArg2);
                if (!WriteAll(fdReply, &reply, sizeof reply)) return 1;
                break;
            }
            case 'F': {
                const char c = FillRing(*streams[cmd.nArg1 & 1], source) ? 'y' : 'n';
                if (!WriteAll(fdReply, &c, 1)) return 1;
                break;
            }
            case 'Q':
                return 0;
            default:
                return 2;
        }
    }
    // The command pipe was closed without a 'Q', as when the viewer returned early from main. The
    // producer then ends by itself and does not linger.
    return 0;
}

// The viewer's handle on the child. It is a plain copyable value that owns nothing by itself: the
// descriptors stay open and the child unreaped until Finish is called once.
struct Producer {
    pid_t pid = -1;
    int fdCommand = -1;
    int fdReply = -1;

    bool Send(char op, int nArg1 = 0, int nArg2 = 0) const {
        const Command cmd{op, nArg1, nArg2};
        return WriteAll(fdCommand, &cmd, sizeof cmd);
    }
    // Blocks until the producer answers, with no event loop running meanwhile. A closed pipe
    // counts as a refusal.
    bool Ok() const {
        char c = 0;
        return ReadAll(fdReply, &c, 1) && c == 'y';
    }
    int Finish() {
        Send('Q');
        close(fdCommand);
        close(fdReply);
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        // Folds both ways of ending into one number, as a shell does: a normal exit gives its
        // code, death by signal 11 gives 128 + 11 = 139.
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    }
};

// Makes both pipes and forks. The parent gets the ends for writing commands and reading replies;
// the child never returns from here.
Producer StartProducer(const std::string (&channels)[2]) {
    int cmdPipe[2];
    int replyPipe[2];
    if (pipe(cmdPipe) != 0 || pipe(replyPipe) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        // Each side must close the ends it does not use. If the child kept the write end of its
        // own command pipe, its read would never see end of file when the viewer goes away.
        close(cmdPipe[1]);
        close(replyPipe[0]);
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise run or be flushed a second time in the child.
        _exit(ProducerMain(channels, cmdPipe[0], replyPipe[1]));
    }
    close(cmdPipe[0]);
    close(replyPipe[1]);
    return Producer{pid, cmdPipe[1], replyPipe[0]};
}

// ---- the viewer side -----------------------------------------------------------

// Watches the document: every stamped line that becomes complete in it gives
// one delay, taken when the text is inserted; the first paint of the text area
// after that gives the delay to the screen.
class ArrivalWatch : public QObject {
public:
    ArrivalWatch(QTextDocument* pDoc, QWidget* pViewport) : m_pDoc(pDoc) {
        // characterCount() includes the final paragraph separator that a QTextDocument has even
        // when empty, so an empty document counts 1 and parsing starts at 0. Text already present
        // is not parsed.
        m_nParsedTo = pDoc->characterCount() - 1;
        connect(pDoc, &QTextDocument::contentsChange, this, &ArrivalWatch::OnChange);
        pViewport->installEventFilter(this);
    }

    struct Arrival {
        int nSeq;
        double dInsertMs;
        // Stays -1 until a paint follows the insert; main leaves such entries out of the paint
        // figures.
        double dPaintMs;
    };
    std::vector<Arrival> m_arrivals;
    int m_nBadLines = 0;

protected:
    // Runs before the text area handles the paint, so the time is that of the start of painting.
    // One paint settles all arrivals since the last one. The event is passed on, so the painting
    // itself goes ahead.
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::Paint && m_nUnpainted < m_arrivals.size()) {
            const std::int64_t nNow = MonotonicNs();
            for (size_t i = m_nUnpainted; i < m_arrivals.size(); ++i)
                m_arrivals[i].dPaintMs = static_cast<double>(nNow - m_stamps[i]) / 1e6;
            m_nUnpainted = m_arrivals.size();
        }
        return QObject::eventFilter(pWatched, pEvent);
    }

private:
    void OnChange(int nFrom, int /*nRemoved*/, int nAdded) {
        // Taken before the parsing, so one batch shares one arrival time and the work done here is
        // not counted as delay.
        const std::int64_t nNow = MonotonicNs();
        const int nEnd = nFrom + nAdded;
        // Nothing beyond the parsed part, as with a mere format change of earlier text. Otherwise
        // reading starts at the later of the two positions: parsed to 100 and a change from 90
        // adding 40 gives the range 100 to 130, so no text is read twice.
        if (nEnd <= m_nParsedTo) return;
        QTextCursor cursor(m_pDoc);
        cursor.setPosition(std::max(nFrom, m_nParsedTo));
        cursor.setPosition(nEnd, QTextCursor::KeepAnchor);
        QString strText = cursor.selectedText();
        // selectedText() gives line ends as U+2029, not as a newline, and the splitting below
        // looks for newlines.
        strText.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        m_nParsedTo = nEnd;
        m_strPending += strText;
        qsizetype nNewline;
        // Takes out complete lines only. A batch may stop in the middle of a line; the rest waits
        // in m_strPending for the next change.
        while ((nNewline = m_strPending.indexOf(QLatin1Char('\n'))) >= 0) {
            const QByteArray line = m_strPending.left(nNewline).toLatin1();
            m_strPending.remove(0, nNewline + 1);
            int nSeq = -1;
            long long nStamp = 0;
            if (std::sscanf(line.constData(), "seq=%d t=%lld", &nSeq, &nStamp) != 2) {
                ++m_nBadLines;
                continue;
            }
            // The two vectors must grow together, because eventFilter finds the stamp of arrival i
            // at m_stamps[i]. Example: a stamp of 1'000'000'000 seen at 1'130'000'000 gives 130.0
            // ms.
            m_arrivals.push_back({nSeq, static_cast<double>(nNow - nStamp) / 1e6, -1.0});
            m_stamps.push_back(nStamp);
        }
    }

    QTextDocument* m_pDoc;
    int m_nParsedTo = 0;
    QString m_strPending;
    std::vector<std::int64_t> m_stamps;
    // Index of the first arrival without a paint time; those before it are settled.
    size_t m_nUnpainted = 0;
};

struct Options {
    bool bQuick = false;
    int nSeconds = 15;
    // 250 is no multiple of 37, so the writes fall at shifting points of the timer period and
    // sample the whole range of waits.
    int nIntervalMs = 37;
    int nReps = 30;
    long long nChars = 16'000'000;
};

// Options apply from left to right, and --quick overwrites three values: "--quick --seconds 8"
// runs 8 s, "--seconds 8 --quick" runs 5 s. An option that lacks its value falls through to the
// usage text.
bool ParseOptions(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            opt.bQuick = true;
            opt.nSeconds = 5;
            opt.nReps = 10;
            opt.nChars = 2'000'000;
        } else if (arg == "--seconds" && i + 1 < argc) {
            opt.nSeconds = std::atoi(argv[++i]);
        } else if (arg == "--interval-ms" && i + 1 < argc) {
            opt.nIntervalMs = std::atoi(argv[++i]);
        } else if (arg == "--reps" && i + 1 < argc) {
            opt.nReps = std::atoi(argv[++i]);
        } else if (arg == "--chars" && i + 1 < argc) {
            opt.nChars = std::atoll(argv[++i]);
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--quick] [--seconds S] [--interval-ms N] [--reps N] [--chars N]\n",
                argv[0]);
            return false;
        }
    }
    // atoi gives 0 for text that is no number, so this check also turns away "--reps abc". Zero is
    // allowed for the characters alone and leaves the large document unfilled.
    return opt.nSeconds > 0 && opt.nIntervalMs > 0 && opt.nReps > 0 && opt.nChars >= 0;
}

struct TickTimes {
    std::vector<double> tick;           // OnTimer(1) alone
    std::vector<double> withEvents;     // OnTimer(1) and the event processing that follows
    std::vector<double> tickCpu;        // OnTimer(1) alone, this thread's CPU time
    std::vector<double> withEventsCpu;  // the same, this thread's CPU time
    std::map<int, double> eventCpu;  // event type -> CPU ms in the events after the ticks, summed
    int nWrongSize = 0;
};

// One full ring from the producer, then one timed tick.
bool TimeOneTick(TimedApplication& qapp, Producer& producer, int nChannel, CMainFrame& frame,
                 TickTimes& times) {
    // The producer's answer means the bytes are already in the ring. Nothing from here to OnTimer
    // runs the event loop, so a timer event cannot take the data before the timed call does.
    if (!producer.Send('F', nChannel) || !producer.Ok()) return false;
    if (frame.GetSharedMem()->GetReadCount() != tellarc::channel::kDefaultRingSize - 1)
        ++times.nWrongSize;
    const double c0 = ThreadCpuMs();
    const auto t0 = Clock::now();
    frame.OnTimer(CMainFrame::kReceiveTimer);
    const auto t1 = Clock::now();
    times.tickCpu.push_back(ThreadCpuMs() - c0);
    // Recording starts after the tick, so the split by event type covers only the work that the
    // tick left behind.
    qapp.StartRecording();
    QCoreApplication::processEvents();
    for (const auto& [nType, dMs] : qapp.StopRecording()) times.eventCpu[nType] += dMs;
    const auto t2 = Clock::now();
    times.tick.push_back(MsSince(t0, t1));
    // Measured from t0 again, so this figure contains the tick as well; the same holds for the CPU
    // time below.
    times.withEvents.push_back(MsSince(t0, t2));
    times.withEventsCpu.push_back(ThreadCpuMs() - c0);
    // An emptied ring is required for the next round: FillRing waits for full write space while
    // this process blocks on the reply, and no tick could make room then.
    return frame.GetSharedMem()->GetReadCount() == 0;
}

// Processes the events here so that layout and painting caused by the new document are done before
// a timed tick.
void StartNewDocument(CTellarcDoc& doc, CTellarcView* pView) {
    doc.OnNewDocument();
    pView->OnInitialUpdate();
    QCoreApplication::processEvents();
}

// One main window on a channel of its own, shown at 1000x700 with a new document.
struct Viewer {
    std::string strChannel;
    std::unique_ptr<CTellarcDoc> pDoc;
    std::unique_ptr<CMainFrame> pFrame;
    CTellarcView* pView = nullptr;

    // strChannel must be set before the call, as the frame takes it in its constructor. The view
    // is borrowed from the frame and must not be used after Destroy.
    bool Create(CTellarcApp& app) {
        pDoc = std::make_unique<CTellarcDoc>();
        pFrame = std::make_unique<CMainFrame>(&app, pDoc.get(), strChannel);
        if (pFrame->OnCreate() != 0) return false;
        pView = pFrame->GetOutputView();
        StartNewDocument(*pDoc, pView);
        pFrame->resize(1000, 700);
        pFrame->show();
        return true;
    }
    void Destroy() {
        // The frame goes first because it was given a bare pointer to the document. The order of
        // the members gives the same sequence when Destroy is not called.
        pFrame.reset();
        pDoc.reset();
    }
};

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, opt)) return 2;

    // The process id keeps runs at the same time on separate channels. The names are built before
    // the fork, so both processes hold the same ones.
    const std::string strBase = "tellarc-bench-app-" + std::to_string(getpid());
    const std::string channels[2] = {strBase + "-a", strBase + "-b"};
    // Before anything of Qt exists in this process.
    Producer producer = StartProducer(channels);

    // The 0 leaves a platform chosen by the user in place. The configuration directory below is
    // replaced in any case, so the user's settings are neither read nor changed. Both must be set
    // before the application object is made.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    TimedApplication qapp(argc, argv);
    // Prints the message and answers OK at once, so that no dialog waits for a click during an
    // unattended run.
    tellarc::SetMessageBoxPresenter([](const QString& strText, unsigned) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(strText));
        return tellarc::IDOK;
    });

    // Window A: the latency run, then the empty and small documents. Window B:
    // the large document. Ticks into A and B alternate, so that both see the
    // same load of the shared machine.
    CTellarcApp app;
    Viewer viewers[2];
    CTellarcView::s_crLastColor = CTellarcView::kNoColorYet;
    for (int i = 0; i < 2; ++i) {
        viewers[i].strChannel = channels[i];
        if (!viewers[i].Create(app)) {
            std::fprintf(stderr, "the main window could not be made\n");
            return 1;
        }
    }
    // Handling events can post new ones, so several rounds let the freshly shown windows settle.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    for (int i = 0; i < 2; ++i)
        if (!producer.Send('A', i) || !producer.Ok()) {
            std::fprintf(stderr, "the producer could not attach to %s\n", channels[i].c_str());
            return 1;
        }
    Viewer& a = viewers[0];
    Viewer& b = viewers[1];
    const double dPeriod = CMainFrame::kReceivePeriodMs;
    std::printf(
        "tellarc-bench-app: platform %s, two windows %dx%d, channels %s and %s, receive timer %d "
        "ms%s\n",
        qPrintable(QGuiApplication::platformName()), a.pFrame->width(), a.pFrame->height(),
        channels[0].c_str(), channels[1].c_str(), CMainFrame::kReceivePeriodMs,
        opt.bQuick ? ", quick run" : "");

    // ---- (a) write-to-view delay ----------------------------------------------
    std::printf(
        "\n(a) Delay from the producer's write to the line being in the view\n"
        "    producer: one short stamped line every %d ms for %d s; viewer: the real timer in an "
        "event loop\n",
        opt.nIntervalMs, opt.nSeconds);
    {
        // Lives only in this block. Its destruction ends the connection and the event filter, so
        // the ticks of part (b) do not pay for the parsing.
        ArrivalWatch watch(a.pDoc->GetTextDocument(), a.pView->viewport());
        if (!producer.Send('L', opt.nSeconds * 1000, opt.nIntervalMs)) return 1;
        QEventLoop loop;
        // Runs the loop 600 ms longer than the producer writes, more than two timer periods, so 15
        // s gives 15'600 ms. The blocking read of the reply comes after it, because the receive
        // timer cannot fire while the read waits.
        QTimer::singleShot(opt.nSeconds * 1000 + 600, &loop, &QEventLoop::quit);
        loop.exec();
        LatencyReply reply{};
        if (!ReadAll(producer.fdReply, &reply, sizeof reply)) return 1;
        // Whatever is still on its way arrives within a period or two.
        const auto tWait = Clock::now();
        // Short event loops of 20 ms keep the timer going until the count matches. Lines that
        // never arrive end the wait after 2 s.
        while (static_cast<int>(watch.m_arrivals.size()) < reply.nSent &&
               MsSince(tWait, Clock::now()) < 2000) {
            QEventLoop settle;
            QTimer::singleShot(20, &settle, &QEventLoop::quit);
            settle.exec();
        }
        std::vector<double> insertMs, paintMs;
        int nOutOfOrder = 0;
        for (size_t i = 0; i < watch.m_arrivals.size(); ++i) {
            insertMs.push_back(watch.m_arrivals[i].dInsertMs);
            if (watch.m_arrivals[i].dPaintMs >= 0) paintMs.push_back(watch.m_arrivals[i].dPaintMs);
            if (watch.m_arrivals[i].nSeq != static_cast<int>(i)) ++nOutOfOrder;
        }
        std::printf(
            "    %d lines written (%d writes retried), %zu arrived, %d out of order, %d "
            "unreadable\n",
            reply.nSent, reply.nRetries, watch.m_arrivals.size(), nOutOfOrder, watch.m_nBadLines);
        std::printf(
            "    in the document: median %7.1f ms = %.2f x period, p90 %7.1f ms, worst %7.1f ms = "
            "%.2f x period\n",
            Median(insertMs), Median(insertMs) / dPeriod, Percentile(insertMs, 90), Max(insertMs),
            Max(insertMs) / dPeriod);
        std::printf(
            "    first paint after:  median %7.1f ms = %.2f x period, p90 %7.1f ms, worst %7.1f ms "
            "= %.2f x period\n",
            Median(paintMs), Median(paintMs) / dPeriod, Percentile(paintMs, 90), Max(paintMs),
            Max(paintMs) / dPeriod);
        // A write at a random point of the period waits half of it on average and at most all of
        // it: 125 ms and 250 ms.
        std::printf(
            "    (polling alone gives a median near 0.5 x and a worst near 1.0 x the period)\n");
    }

    // ---- (b) one tick into an empty, a small and a 16 M document ------------------
    std::printf(
        "\n(b) One tick (CMainFrame::OnTimer(1)) taking a full ring of 8191 bytes, %d times each\n",
        opt.nReps);

    // What File New followed by text gives when the colour was applied before.
    StartNewDocument(*a.pDoc, a.pView);
    // s_crLastColor is deliberately not reset here, unlike before the timed empty ticks, so this
    // shows the colour that follows a new document when a colour was already in use.
    a.pView->AppendText("after new\n", 10, CMainFrame::kReceivedColor);
    QTextCursor probe(a.pDoc->GetTextDocument());
    // charFormat() describes the character before the cursor, so the position must lie inside the
    // inserted text; 3 is within "after".
    probe.setPosition(3);
    const QColor afterNewColor = probe.charFormat().foreground().color();

    LineSource source;
    std::vector<char> batch(8192);
    // Adds lines in pieces of at most 8192 bytes, the size of the buffer, and a shorter last one:
    // 2'000'000 makes 244 full pieces and one of 1152.
    auto grow = [&](Viewer& v, long long nChars) {
        long long nFilled = 0;
        while (nFilled < nChars) {
            const int nLen = static_cast<int>(std::min<long long>(8192, nChars - nFilled));
            source.Fill(batch.data(), nLen);
            v.pView->AppendText(batch.data(), nLen, CMainFrame::kReceivedColor);
            QCoreApplication::processEvents();
            nFilled += nLen;
        }
    };
    // The large document, in window B: 8 KiB appends, events processed after
    // each as the event loop would.
    CTellarcView::s_crLastColor = CTellarcView::kNoColorYet;
    const auto tFill = Clock::now();
    grow(b, opt.nChars);
    const double dFillS = MsSince(tFill, Clock::now()) / 1000.0;
    // Read from the document, not from the option, because the view can drop characters. The row
    // labels below rest on this number.
    const long long nFullChars = b.pDoc->GetTextDocument()->characterCount() - 1;

    TickTimes empty, small, full;
    long long nEmptyChars = 0;
    QColor emptyColor;
    bool bOk = true;
    for (int i = 0; i < opt.nReps && bOk; ++i) {
        // A fresh viewer's first batch: a new document, the colour not yet applied.
        StartNewDocument(*a.pDoc, a.pView);
        CTellarcView::s_crLastColor = CTellarcView::kNoColorYet;
        // Once a tick fails, the later ones are skipped by the && and the loop ends, but the
        // figures gathered so far are still printed.
        bOk = TimeOneTick(qapp, producer, 0, *a.pFrame, empty);
        if (i == 0) {
            nEmptyChars = a.pDoc->GetTextDocument()->characterCount() - 1;
            probe = QTextCursor(a.pDoc->GetTextDocument());
            probe.setPosition(10);
            emptyColor = probe.charFormat().foreground().color();
        }
        // A small document that already scrolls: 80 KiB first.
        StartNewDocument(*a.pDoc, a.pView);
        grow(a, 10 * 8192);
        bOk = bOk && TimeOneTick(qapp, producer, 0, *a.pFrame, small);
        // This document is never reset, so it grows with each repetition: 30 ticks add 245'730
        // bytes, about 1.5 % of 16 M.
        bOk = bOk && TimeOneTick(qapp, producer, 1, *b.pFrame, full);
    }
    const long long nAfterChars = b.pDoc->GetTextDocument()->characterCount() - 1;

    std::printf(
        "    empty document: each repetition starts from File New; %lld characters after the tick, "
        "colour RGB(%d,%d,%d)\n",
        nEmptyChars, emptyColor.red(), emptyColor.green(), emptyColor.blue());
    std::printf(
        "    large document (second window): filled with %lld characters in %.1f s; %lld "
        "characters after the ticks, %lld dropped\n",
        nFullChars, dFillS, nAfterChars, static_cast<long long>(b.pView->GetCharsDropped()));
    std::printf("    the ticks alternate: empty, small, large, empty, small, large, ...\n");
    if (empty.nWrongSize + small.nWrongSize + full.nWrongSize > 0 || !bOk)
        std::printf("    NOTE: %d rings were not full before the tick; %s\n",
                    empty.nWrongSize + small.nWrongSize + full.nWrongSize,
                    bOk ? "every tick emptied the ring" : "a tick or fill failed");
    // Whole millions, rounded down: 15'999'999 prints as "15 M".
    const std::string strLarge = std::to_string(nFullChars / 1'000'000) + " M";
    std::printf(
        "    small document: 80 KiB of lines first, so the scroll bar is already shown\n"
        "    (the first batch into an empty window is laid out twice: once more when the scroll "
        "bar appears)\n");
    std::printf("    %-40s %10s %10s %12s %12s\n", "", "median ms", "worst ms", "median ratio",
                "worst ratio");
    // Without a base the row is the baseline. The ratios divide median by median and worst by
    // worst, so they do not compare single repetitions: 3 ms against 2 ms gives 1.50x.
    auto row = [](const std::string& strName, const std::vector<double>& v,
                  const std::vector<double>* pBase) {
        if (pBase)
            std::printf("    %-40s %10.2f %10.2f %11.2fx %11.2fx\n", strName.c_str(), Median(v),
                        Max(v), Median(v) / Median(*pBase), Max(v) / Max(*pBase));
        else
            std::printf("    %-40s %10.2f %10.2f %12s %12s\n", strName.c_str(), Median(v), Max(v),
                        "(baseline)", "");
    };
    row("OnTimer(1), empty document", empty.tick, nullptr);
    row("OnTimer(1), small document", small.tick, &empty.tick);
    row("OnTimer(1), " + strLarge + " document", full.tick, &empty.tick);
    row("  the same against the small document", full.tick, &small.tick);
    std::printf("    the same ticks in this thread's CPU time (the machine is shared):\n");
    row("OnTimer(1) CPU, empty document", empty.tickCpu, nullptr);
    row("OnTimer(1) CPU, small document", small.tickCpu, &empty.tickCpu);
    row("OnTimer(1) CPU, " + strLarge + " document", full.tickCpu, &empty.tickCpu);
    row("  the same against the small document", full.tickCpu, &small.tickCpu);
    std::printf(
        "    with the event processing that follows (layout timers, painting), wall time:\n");
    row("OnTimer(1) + events, empty document", empty.withEvents, nullptr);
    row("OnTimer(1) + events, small document", small.withEvents, &empty.withEvents);
    row("OnTimer(1) + events, " + strLarge + " document", full.withEvents, &empty.withEvents);
    row("  the same against the small document", full.withEvents, &small.withEvents);
    row("OnTimer(1) + events CPU, empty document", empty.withEventsCpu, nullptr);
    row("OnTimer(1) + events CPU, small document", small.withEventsCpu, &empty.withEventsCpu);
    row("OnTimer(1) + events CPU, " + strLarge + " document", full.withEventsCpu,
        &empty.withEventsCpu);
    row("  the same against the small document", full.withEventsCpu, &small.withEventsCpu);
    std::printf("    events after a tick by type (thread CPU ms per tick, mean):\n");
    // Turns the summed CPU time into a mean per tick and prints the four costliest event types.
    // The reverse iterators make the sort descending. Without ticks the map is empty too, so
    // nothing is divided by zero.
    auto byType = [&](const char* pszName, const TickTimes& t) {
        std::vector<std::pair<double, int>> byCost;
        for (const auto& [nType, dMs] : t.eventCpu)
            byCost.push_back({dMs / static_cast<double>(t.tick.size()), nType});
        std::sort(byCost.rbegin(), byCost.rend());
        std::printf("      %-16s", pszName);
        for (size_t k = 0; k < std::min<size_t>(4, byCost.size()); ++k)
            std::printf(" %s %.3f;", EventName(byCost[k].second).c_str(), byCost[k].first);
        std::printf("\n");
    };
    byType("empty", empty);
    byType("small", small);
    byType(strLarge.c_str(), full);
    std::printf(
        "    one tick against the %d ms period: median %.1f %%, worst %.1f %% (%s document)\n",
        CMainFrame::kReceivePeriodMs, Median(full.tick) / dPeriod * 100.0,
        Max(full.tick) / dPeriod * 100.0, strLarge.c_str());
    std::printf(
        "\nNote: received text after File New (OnNewDocument + OnInitialUpdate) has colour "
        "RGB(%d,%d,%d)%s\n",
        afterNewColor.red(), afterNewColor.green(), afterNewColor.blue(),
        afterNewColor == QColor(128, 0, 0) ? "" : " -- not the received colour RGB(128,0,0)");
    std::fflush(stdout);

    // The windows go while the application object still exists, as Qt widgets require.
    for (Viewer& v : viewers) v.Destroy();
    const int nProducer = producer.Finish();
    if (nProducer != 0) std::fprintf(stderr, "the producer ended with status %d\n", nProducer);
    // Success needs both a complete set of ticks and a normal end of the producer. The delays
    // themselves are not judged, so a slow run still returns 0.
    return bOk && nProducer == 0 ? 0 : 1;
}
