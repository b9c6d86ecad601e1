// Figure 5: a long line without a line break, appended piece by piece:
// the last appends may not cost much more than the first.
#include <QByteArray>
#include <QCoreApplication>
#include <QTextDocument>
#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "MainFrm.h"
#include "TellarcView.h"
#include "intake_bench.h"

namespace intake {

using benchsupport::Median;
using benchsupport::MedianOrNaN;
using benchsupport::MsSince;

// Appends the 2 MiB line to a fresh viewer in 256 pieces of 8 KiB and compares the median time of
// the last ten appends with that of the first ten. Passing the deadline ends the loop early; the
// medians so far are then printed, but the result row gets NaN.
void Bench::Figure5() {
    constexpr int kPiece = 8 * 1024;
    constexpr int kLine = 2 * 1024 * 1024;
    std::printf(
        "\n5. A %d-character line without a line break, appended with "
        "CTellarcView::AppendText in %d-character pieces\n",
        kLine, kPiece);
    auto pViewer = MakeViewer("longline");
    if (!pViewer) return;
    Settle(qapp);
    QByteArray piece(kPiece, 'x');
    // No spaces or breaks, so word wrap finds no place between words. Each run of 26 holds every
    // letter once, since 7 and 26 share no factor, and i / 26 shifts the next run by one: i = 0
    // gives 'a', i = 26 gives 'b'.
    for (int i = 0; i < kPiece; ++i) piece[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    std::vector<double> times;
    const auto t0 = Clock::now();
    for (int nDone = 0; nDone < kLine; nDone += kPiece) {
        const auto t1 = Clock::now();
        pViewer->pView->AppendText(piece.constData(), kPiece, CMainFrame::kReceivedColor);
        QCoreApplication::processEvents();
        // Taken after processEvents, so work the append leaves to the event loop counts too.
        times.push_back(MsSince(t1, Clock::now()));
        if (MsSince(t0, Clock::now()) > DeadlineMs(opt, kLine)) break;
    }
    const bool bDone = times.size() * kPiece >= static_cast<size_t>(kLine);
    // With fewer than 20 appends done the two samples overlap; with fewer than 10 they are the
    // same.
    const auto nEdge = static_cast<std::ptrdiff_t>(std::min<size_t>(10, times.size()));
    const std::vector<double> first(times.begin(), times.begin() + nEdge);
    const std::vector<double> last(times.end() - nEdge, times.end());
    std::printf(
        "      %zu of %d appends in %.0f ms%s, %lld characters in %d blocks; median of the "
        "first 10 %.2f ms, of the last 10 %s %.2f ms\n",
        times.size(), kLine / kPiece, MsSince(t0, Clock::now()), bDone ? "" : " (timeout)",
        pViewer->Chars(), pViewer->Document()->blockCount(), MedianOrNaN(first),
        bDone ? "" : "so far", MedianOrNaN(last));
    results.Add({"5", "append + events, median of the last 10", "ms", bDone ? Median(last) : kNaN,
                 MedianOrNaN(first), "(median of the first 10)", Goal::RatioAtMost, 2});
}

}  // namespace intake
