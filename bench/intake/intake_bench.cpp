/*
 * Common ground of the figures: it writes the line files, opens viewer windows and pushes a file
 * into tellarc-cat, a bare QTextEdit or a viewer while the clock runs. A measurement that fails or
 * runs past its deadline gives NaN instead of a time or rate. BareTextEdit leaves its rate, timer
 * lateness and resize times in the Bench, where later figures read them as baselines, so it has to
 * run before them. SendToViewer instead returns its numbers to the calling figure.
 */
#include "intake_bench.h"

#include <QCoreApplication>
#include <QFont>
#include <QObject>
#include <QSize>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "IntakeQueue.h"
#include "MainFrm.h"
#include "TellarcView.h"
#include "bench_lines.h"
#include "bench_process.h"
#include "bench_timed_application.h"

namespace intake {

using benchsupport::Child;
using benchsupport::Max;
using benchsupport::MsSince;
using benchsupport::Percentile;

// The last line is kept as a QString because EndsWithLine compares it with the document's text on
// change after change.
LineFile MakeLineFile(const QString& strFolder, const char* pszName, long long nBytes) {
    const benchsupport::LineFile written =
        benchsupport::WriteLineFile((strFolder + "/" + pszName).toStdString(), nBytes);
    return {written.strPath, written.nBytes, QString::fromStdString(written.strLastLine)};
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<char> ReadWholeFile(const std::string& strPath) {
    std::vector<char> data;
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr) return data;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pFile)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    std::fclose(pFile);
    return data;
}

// Text ending in a line break leaves an empty last block, so the line before it is looked at. A
// block's length counts its separator: an empty block has 1, a line of n characters n + 1.
// Comparing lengths first avoids building the text of blocks that cannot match.
bool EndsWithLine(QTextDocument* pDoc, const QString& strLine) {
    QTextBlock block = pDoc->lastBlock();
    if (block.length() <= 1) block = block.previous();
    return block.isValid() && block.length() - 1 == strLine.size() && block.text() == strLine;
}

// The counter rises with every call, for tellarc-cat as for windows, so no two channels of one
// Bench share a name: with the base b, run 1 and the counter at 3, "cat" gives b-cat-1-4 and a
// following "view" b-view-1-5.
std::string Bench::Channel(const char* pszWhat) {
    return strBase + "-" + pszWhat + "-" + std::to_string(nRun) + "-" + std::to_string(++nViewers);
}

std::unique_ptr<Viewer> Bench::MakeViewer(const char* pszWhat) {
    auto pViewer = std::make_unique<Viewer>();
    if (!pViewer->Create(app, Channel(pszWhat))) {
        std::fprintf(stderr, "the main window could not be made\n");
        return nullptr;
    }
    // Figures 1 to 8 measure the view placing all it is sent: a view that
    // skips behind a capture would place only part of it. Figure 9 sets the
    // window's own bound back.
    pViewer->pFrame->GetIntakeQueue().SetLagBound(tellarc::CIntakeQueue::kDefaultCapacity);
    pViewer->Show();
    return pViewer;
}

// The producer's time with tellarc-cat as the reader, the baseline for the viewer. The reader
// starts first and its channel is waited for, so that the sender finds it there. Only a sender
// that ended by itself with status 0 gives a time; one stopped at the deadline gives NaN.
double Bench::SendToCat(const LineFile& file) {
    const std::string strChannel = Channel("cat");
    Child cat;
    if (!cat.Start({TELLARC_CAT_PATH, "--channel", strChannel}, "/dev/null")) return kNaN;
    if (!benchsupport::WaitForChannel(strChannel, 5000)) {
        std::fprintf(stderr, "tellarc-cat made no section for %s\n", strChannel.c_str());
        return kNaN;
    }
    Child send;
    if (!send.Start({TELLARC_SEND_PATH, "--channel", strChannel, file.strPath})) return kNaN;
    const bool bEnded = send.WaitFor(DeadlineMs(opt, file.nBytes));
    if (!bEnded) send.Stop(2000);
    cat.Stop(5000);
    if (bEnded && send.Status() != 0)
        std::fprintf(stderr, "tellarc-send into tellarc-cat ended with %d\n", send.Status());
    return bEnded && send.Status() == 0 ? send.RunMs() : kNaN;
}

// Appends the file in 64 KiB batches, running the event loop after each so that painting and the
// timer probe get their turn. Callers pass the viewer's own size and font to keep the two
// comparable.
void Bench::BareTextEdit(const LineFile& file, const QSize& size, const QFont& font,
                         bool bWidthChange) {
    const std::vector<char> data = ReadWholeFile(file.strPath);
    QTextEdit edit;
    edit.setFont(font);
    edit.document()->setDefaultFont(font);
    edit.resize(size);
    edit.show();
    Settle(qapp);
    QTextCharFormat fmt;
    fmt.setForeground(QColor(128, 0, 0));
    QTextCursor cursor(edit.document());
    constexpr size_t kBatch = 64 * 1024;
    size_t nDone = 0;
    const double dDeadline = DeadlineMs(opt, file.nBytes);
    bool bInTime = true;
    TimerProbe probe;
    probe.Start();
    const auto t0 = Clock::now();
    while (nDone < data.size()) {
        const size_t nLen = std::min(kBatch, data.size() - nDone);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QString::fromUtf8(data.data() + nDone, static_cast<qsizetype>(nLen)),
                          fmt);
        QCoreApplication::processEvents();
        nDone += nLen;
        if (MsSince(t0, Clock::now()) > dDeadline) {
            bInTime = false;
            break;
        }
    }
    const double dMs = MsSince(t0, Clock::now());
    probe.Stop();
    bareLateness = probe.Lateness();
    // Bytes to MB over ms to seconds: 20,000,000 bytes in 4000 ms are 20 / 4 = 5 MB/s.
    dBareRate = bInTime ? static_cast<double>(data.size()) / 1e6 / (dMs / 1000.0) : kNaN;
    // After a timeout the document holds only part of the text, so its resize times would not
    // compare. Figure 7 takes a NaN in bareNarrow as the sign to call this itself.
    if (bWidthChange && bInTime) {
        Settle(qapp);
        bareNarrow = TimeUntilIdle(
            qapp, [&] { edit.resize(size.width() - 200, size.height()); }, 60'000);
        bareWide = TimeUntilIdle(
            qapp, [&] { edit.resize(size); }, 60'000);
    }
}

void Bench::PrintStalls() const {
    std::vector<std::pair<double, int>> byLongest;
    for (const auto& [nType, stall] : qapp.Stalls())
        byLongest.emplace_back(stall.dLongestMs, nType);
    // Sorting through reverse iterators puts the longest event first.
    std::sort(byLongest.rbegin(), byLongest.rend());
    std::printf("      longest events:");
    for (size_t i = 0; i < std::min<size_t>(3, byLongest.size()); ++i) {
        const auto& stall = qapp.Stalls().at(byLongest[i].second);
        std::printf(" %s %.1f ms (%d over %.0f ms);",
                    benchsupport::EventName(byLongest[i].second).c_str(), stall.dLongestMs,
                    stall.nOverStall, TimedApplication::kStallMs);
    }
    std::printf("\n");
}

// Sends the file to the viewer's channel and runs the event loop until the sender has ended and
// the last line is in the document, or the deadline passes. The times come from the document's
// change signal, not from polling.
Bench::Intake Bench::SendToViewer(Viewer& viewer, const LineFile& file) {
    Intake result;
    QTextDocument* pDoc = viewer.Document();
    bool bFirst = false;
    bool bLastLine = false;
    Clock::time_point tFirst, tLastLine;
    // The lambda holds references to locals of this call, so each way out below must disconnect it
    // first.
    auto connection =
        QObject::connect(pDoc, &QTextDocument::contentsChange, [&](int, int, int nAdded) {
            // Pure removals, such as old lines dropped at the limit, are not arrivals. Once the
            // last line is seen its time stays fixed.
            if (nAdded <= 0 || bLastLine) return;
            const auto tNow = Clock::now();
            if (!bFirst) {
                bFirst = true;
                tFirst = tNow;
            }
            if (EndsWithLine(pDoc, file.strLastLine)) {
                bLastLine = true;
                tLastLine = tNow;
            }
        });
    Settle(qapp);
    Child send;
    if (!send.Start({TELLARC_SEND_PATH, "--channel", viewer.strChannel, file.strPath})) {
        QObject::disconnect(connection);
        return result;
    }
    qapp.StartRecording();
    // Both conditions are needed: the sender may end with text still on its way to the view, and
    // the last line may show before the process has ended.
    const bool bDone = RunLoopUntil([&] { return send.Ended() && bLastLine; },
                                    DeadlineMs(opt, file.nBytes), &result.lateness);
    qapp.StopRecording();
    PrintStalls();
    QObject::disconnect(connection);
    const bool bSendEnded = send.Ended();
    if (!bSendEnded) send.Stop(2000);
    result.nSendStatus = send.Status();
    // Independent of bDone: a sender that ended well keeps its time even if the last line never
    // reached the view.
    if (send.Ended() && send.Status() == 0) result.dProducerMs = send.RunMs();
    if (bDone) {
        result.dLastLineMs = MsSince(send.EndTime(), tLastLine);
        // Runs from the first text in the document, leaving out the sender's start, which the
        // end-to-end rate includes. For 50 MB, first text at 500 ms and last line at 10,500 ms,
        // this gives 5 MB/s and the other about 4.8.
        result.dRate =
            static_cast<double>(file.nBytes) / 1e6 / (MsSince(tFirst, tLastLine) / 1000.0);
        result.dEndToEndRate = static_cast<double>(file.nBytes) / 1e6 /
                               (MsSince(send.StartTime(), tLastLine) / 1000.0);
    } else {
        // Nothing after the deadline counts in the lateness either.
        const long long nSeen = viewer.Chars() + viewer.pView->GetCharsDropped();
        // Characters stand in for bytes here, dropped ones included. Thousands per ms equal
        // millions per second: 30,000,000 in 6000 ms give 5. If no text came, tFirst was never set
        // and 0 is printed.
        std::printf(
            "      timeout: %s after %.0f ms, %lld characters had reached the view (%.2f MB/s "
            "from the first)\n",
            bSendEnded ? "tellarc-send ended, the last line not in the view"
                       : "tellarc-send still running",
            DeadlineMs(opt, file.nBytes), nSeen,
            bFirst ? static_cast<double>(nSeen) / 1e3 / MsSince(tFirst, Clock::now()) : 0.0);
    }
    result.nChars = viewer.Chars();
    result.nDropped = viewer.pView->GetCharsDropped();
    return result;
}

// An unfinished run gets NaN, as its samples cover only the part before the deadline.
void Bench::LatenessRows(const char* pszDuring, const std::vector<double>& lateness, bool bDone) {
    const std::string strBaseline = "(bare QTextEdit appending)";
    results.Add({"3", std::string("timer lateness p99, during ") + pszDuring, "ms",
                 bDone ? Percentile(lateness, 99) : kNaN,
                 bareLateness.empty() ? kNaN : Percentile(bareLateness, 99), strBaseline,
                 Goal::AtMost, 50});
    results.Add({"3", std::string("timer lateness worst, during ") + pszDuring, "ms",
                 bDone ? Max(lateness) : kNaN, Max(bareLateness), strBaseline, Goal::AtMost, 250});
}

}  // namespace intake
