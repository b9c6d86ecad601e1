// Figure 4: one short stamped line at random quiet intervals, from a
// process using only the channel library, until it is complete in the
// document; a stamp down a pipe into the same event loop is the baseline.
#include <poll.h>
#include <unistd.h>

#include <QByteArray>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "bench_clock.h"
#include "intake_bench.h"
#include "stamped_producer.h"

namespace intake {

using benchsupport::Max;
using benchsupport::Median;
using benchsupport::MedianOrNaN;
using benchsupport::NowNs;

// Each stamped line that becomes complete in the document gives one
// delay, taken when the text is inserted.
void Bench::Figure4() {
    std::printf(
        "\n4. One short stamped line at random intervals of 300-700 ms, %d lines, from a "
        "process using only the channel library\n",
        opt.nSamples);
    auto pViewer = MakeViewer("latency");
    if (!pViewer) return;
    char c = 0;
    if (!producer.Send('A', 0, 0, pViewer->strChannel) || !producer.Read(&c, 1, 10'000) ||
        c != 'y') {
        std::fprintf(stderr, "the producer could not attach to %s\n", pViewer->strChannel.c_str());
        return;
    }
    QTextDocument* pDoc = pViewer->Document();
    std::vector<double> delays;
    std::vector<double> baseline;
    int nBad = 0;
    int nOutOfOrder = 0;
    int nParsedTo = static_cast<int>(pViewer->Chars());
    QString strPending;
    auto connection =
        QObject::connect(pDoc, &QTextDocument::contentsChange, [&](int nFrom, int, int nAdded) {
            const std::int64_t nNow = NowNs();
            const int nEnd = nFrom + nAdded;
            if (nEnd <= nParsedTo) return;
            QTextCursor cursor(pDoc);
            cursor.setPosition(std::max(nFrom, nParsedTo));
            cursor.setPosition(std::min(nEnd, pDoc->characterCount() - 1), QTextCursor::KeepAnchor);
            QString strText = cursor.selectedText();
            strText.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
            nParsedTo = nEnd;
            strPending += strText;
            qsizetype nNewline;
            while ((nNewline = strPending.indexOf(QLatin1Char('\n'))) >= 0) {
                const QByteArray line = strPending.left(nNewline).toLatin1();
                strPending.remove(0, nNewline + 1);
                int nSeq = -1;
                long long nStamp = 0;
                if (std::sscanf(line.constData(), "seq=%d t=%lld", &nSeq, &nStamp) != 2) {
                    ++nBad;
                    continue;
                }
                if (nSeq != static_cast<int>(delays.size())) ++nOutOfOrder;
                delays.push_back(static_cast<double>(nNow - nStamp) / 1e6);
            }
        });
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
            return bReplied && static_cast<int>(delays.size()) >= reply.nSent &&
                   static_cast<int>(baseline.size()) >= reply.nSent;
        },
        opt.nSamples * 700.0 + 5000.0);
    QObject::disconnect(connection);
    notifier.setEnabled(false);
    if (!bReplied) bReplied = producer.Read(&reply, sizeof reply, 10'000);
    producer.Send('D');
    std::printf(
        "      %d lines written (%d writes retried), %zu arrived, %d out of order, %d "
        "unreadable\n",
        reply.nSent, reply.nRetries, delays.size(), nOutOfOrder, nBad);
    const std::string strBaseline = "(a pipe into the same event loop)";
    results.Add({"4", "write to view, median", "ms", bDone ? Median(delays) : kNaN,
                 MedianOrNaN(baseline), strBaseline, Goal::AtMost, 30});
    results.Add({"4", "write to view, worst", "ms", bDone ? Max(delays) : kNaN, Max(baseline),
                 strBaseline, Goal::AtMost, 100});
}

}  // namespace intake
