// Figure 4: one short stamped line after a quiet spell, until it is
// complete in the document. (a) From a producer that follows the channel's
// layout by hand, at random intervals: it does not wake the reader, which
// polls for it as it polled for every producer before the wake-up; a stamp
// down a pipe into the same event loop is its baseline. (b) From
// tellarc-send, fed through its standard input, after 0.1 s, 2 s and 30 s
// of quiet: it wakes the reader; (a)'s median is its baseline.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "intake_bench.h"
#include "stamped_producer.h"

extern char** environ;

namespace intake {

using benchsupport::Max;
using benchsupport::Median;
using benchsupport::MedianOrNaN;
using benchsupport::NowNs;

namespace {

// Each stamped line ("seq=N t=NS ...") that becomes complete in the
// document gives one delay, taken when the text is inserted.
class StampedLines {
public:
    explicit StampedLines(QTextDocument* pDoc, int nFrom) : m_pDoc(pDoc), m_nParsedTo(nFrom) {
        m_connection = QObject::connect(pDoc, &QTextDocument::contentsChange,
                                        [this](int nAt, int, int nAdded) { Changed(nAt, nAdded); });
    }
    ~StampedLines() { QObject::disconnect(m_connection); }
    StampedLines(const StampedLines&) = delete;
    StampedLines& operator=(const StampedLines&) = delete;

    std::vector<double> delays;  // ms, in the order the lines arrived
    int nBad = 0;
    int nOutOfOrder = 0;

private:
    void Changed(int nAt, int nAdded) {
        const std::int64_t nNow = NowNs();
        const int nEnd = nAt + nAdded;
        if (nEnd <= m_nParsedTo) return;
        QTextCursor cursor(m_pDoc);
        cursor.setPosition(std::max(nAt, m_nParsedTo));
        cursor.setPosition(std::min(nEnd, m_pDoc->characterCount() - 1), QTextCursor::KeepAnchor);
        QString strText = cursor.selectedText();
        strText.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        m_nParsedTo = nEnd;
        m_strPending += strText;
        qsizetype nNewline;
        while ((nNewline = m_strPending.indexOf(QLatin1Char('\n'))) >= 0) {
            const QByteArray line = m_strPending.left(nNewline).toLatin1();
            m_strPending.remove(0, nNewline + 1);
            int nSeq = -1;
            long long nStamp = 0;
            if (std::sscanf(line.constData(), "seq=%d t=%lld", &nSeq, &nStamp) != 2) {
                ++nBad;
                continue;
            }
            if (nSeq != static_cast<int>(delays.size())) ++nOutOfOrder;
            delays.push_back(static_cast<double>(nNow - nStamp) / 1e6);
        }
    }

    QTextDocument* m_pDoc;
    int m_nParsedTo;
    QString m_strPending;
    QMetaObject::Connection m_connection;
};

// tellarc-send reading lines from a pipe this process writes.
class PipedSend {
public:
    explicit PipedSend(const std::string& strChannel) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        std::string strTool = TELLARC_SEND_PATH;
        std::string strFlag = "--channel";
        std::string strName = strChannel;
        char* argv[] = {strTool.data(), strFlag.data(), strName.data(), nullptr};
        if (posix_spawn(&m_pid, strTool.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        m_fdLines = fds[1];
    }
    ~PipedSend() { Finish(); }
    PipedSend(const PipedSend&) = delete;
    PipedSend& operator=(const PipedSend&) = delete;

    bool IsRunning() const { return m_pid > 0; }
    // The stamp is taken just before the write, so only the channel's
    // part and the view's count.
    bool SendStamped(int nSeq) const {
        char line[96];
        const int nLen = std::snprintf(line, sizeof line, "seq=%06d t=%lld from tellarc-send\n",
                                       nSeq, static_cast<long long>(NowNs()));
        return write(m_fdLines, line, static_cast<size_t>(nLen)) == nLen;
    }
    // End of input: it sends what it has, detaches and exits.
    int Finish() {
        if (m_fdLines >= 0) close(m_fdLines);
        m_fdLines = -1;
        if (m_pid <= 0) return -1;
        int nStatus = 0;
        for (int i = 0; waitpid(m_pid, &nStatus, WNOHANG) == 0; ++i) {
            if (i == 5000) kill(m_pid, SIGKILL);
            usleep(1000);
        }
        m_pid = -1;
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    }

private:
    pid_t m_pid = -1;
    int m_fdLines = -1;
};

}  // namespace

void Bench::Figure4() {
    std::printf(
        "\n4a. One short stamped line at random intervals of 300-700 ms, %d lines, from a "
        "process that follows the channel's layout by hand (polled for, as before the "
        "wake-up)\n",
        opt.nSamples);
    const double dLayoutMedian = Figure4Layout();
    Figure4Send(dLayoutMedian);
}

double Bench::Figure4Layout() {
    auto pViewer = MakeViewer("latency");
    if (!pViewer) return kNaN;
    char c = 0;
    if (!producer.Send('A', 1, 0, pViewer->strChannel) || !producer.Read(&c, 1, 10'000) ||
        c != 'y') {
        std::fprintf(stderr, "the producer could not attach to %s\n", pViewer->strChannel.c_str());
        return kNaN;
    }
    StampedLines lines(pViewer->Document(), static_cast<int>(pViewer->Chars()));
    std::vector<double> baseline;
    QSocketNotifier notifier(producer.fdBaseline, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        std::int64_t nStamp = 0;
        const std::int64_t nNow = NowNs();
        if (read(producer.fdBaseline, &nStamp, sizeof nStamp) ==
            static_cast<ssize_t>(sizeof nStamp))
            baseline.push_back(static_cast<double>(nNow - nStamp) / 1e6);
    });
    // Stamps an earlier run left unread would look like late ones.
    for (pollfd pfd{producer.fdBaseline, POLLIN, 0}; poll(&pfd, 1, 0) > 0;) {
        std::int64_t nStale = 0;
        if (read(producer.fdBaseline, &nStale, sizeof nStale) <= 0) break;
    }
    Settle(qapp);
    producer.Send('L', opt.nSamples, static_cast<std::uint32_t>(1000 + nRun));
    LatencyReply reply{-1, 0};
    bool bReplied = false;
    const bool bDone = RunLoopUntil(
        [&] {
            if (!bReplied) bReplied = producer.Read(&reply, sizeof reply, 0);
            return bReplied && static_cast<int>(lines.delays.size()) >= reply.nSent &&
                   static_cast<int>(baseline.size()) >= reply.nSent;
        },
        opt.nSamples * 700.0 + 5000.0);
    notifier.setEnabled(false);
    if (!bReplied) bReplied = producer.Read(&reply, sizeof reply, 10'000);
    producer.Send('D');
    std::printf(
        "      %d lines written (%d writes retried), %zu arrived, %d out of order, %d "
        "unreadable\n",
        reply.nSent, reply.nRetries, lines.delays.size(), lines.nOutOfOrder, lines.nBad);
    const std::string strBaseline = "(a pipe into the same event loop)";
    const double dMedian = bDone ? Median(lines.delays) : kNaN;
    results.Add({"4", "layout producer, write to view, median", "ms", dMedian,
                 MedianOrNaN(baseline), strBaseline, Goal::AtMost, 30});
    results.Add({"4", "layout producer, write to view, worst", "ms",
                 bDone ? Max(lines.delays) : kNaN, Max(baseline), strBaseline, Goal::AtMost, 100});
    return dMedian;
}

// The quiet is counted from the arrival of the line before, so the reader
// has been idle that long when the next is written.
void Bench::Figure4Send(double dLayoutMedian) {
    struct Quiet {
        const char* pszLabel;
        double dSeconds;
        int nLines;
    };
    const std::vector<Quiet> quiets =
        opt.bQuick ? std::vector<Quiet>{{"0.1 s", 0.1, 10}, {"2 s", 2.0, 3}, {"30 s", 30.0, 1}}
                   : std::vector<Quiet>{{"0.1 s", 0.1, 20}, {"2 s", 2.0, 8}, {"30 s", 30.0, 3}};
    std::printf("\n4b. One stamped line written by tellarc-send after a quiet spell of");
    for (const Quiet& quiet : quiets) std::printf(" %s (%d lines)", quiet.pszLabel, quiet.nLines);
    std::printf("\n");
    auto pViewer = MakeViewer("latency-send");
    if (!pViewer) return;
    PipedSend send(pViewer->strChannel);
    if (!send.IsRunning()) {
        std::fprintf(stderr, "tellarc-send could not be started\n");
        return;
    }
    StampedLines lines(pViewer->Document(), static_cast<int>(pViewer->Chars()));
    int nSeq = 0;
    const auto sendAndWait = [&] {
        const size_t nBefore = lines.delays.size();
        if (!send.SendStamped(nSeq++)) return false;
        return RunLoopUntil([&] { return lines.delays.size() > nBefore; }, 10'000);
    };
    // The first line also waits for tellarc-send to attach.
    bool bOk = sendAndWait();
    Settle(qapp);
    const std::string strBaseline = "(4a's producer, polled)";
    for (const Quiet& quiet : quiets) {
        std::vector<double> delays;
        for (int i = 0; i < quiet.nLines && bOk; ++i) {
            RunLoopUntil([] { return false; }, quiet.dSeconds * 1000.0);
            bOk = sendAndWait();
            if (bOk) delays.push_back(lines.delays.back());
        }
        const bool bAll = bOk && static_cast<int>(delays.size()) == quiet.nLines;
        results.Add({"4", std::string("tellarc-send after ") + quiet.pszLabel + ", median", "ms",
                     bAll ? Median(delays) : kNaN, dLayoutMedian, strBaseline, Goal::AtMost, 5});
        results.Add({"4", std::string("tellarc-send after ") + quiet.pszLabel + ", worst", "ms",
                     bAll ? Max(delays) : kNaN, dLayoutMedian, strBaseline, Goal::AtMost, 20});
    }
    const int nStatus = send.Finish();
    std::printf("      %zu lines arrived, %d out of order, %d unreadable; tellarc-send status %d\n",
                lines.delays.size(), lines.nOutOfOrder, lines.nBad, nStatus);
}

}  // namespace intake
