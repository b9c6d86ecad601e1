// Figure 7: figure 1's window made narrower and wider again, with word wrap
// on and off: how late a 10 ms timer fires meanwhile, how long until the end
// shows again, and the time until the event loop is idle, beside the same on
// the bare QTextEdit.
#include <QCoreApplication>
#include <QFont>
#include <QScrollBar>
#include <QSize>
#include <QString>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "MainFrm.h"
#include "TellarcView.h"
#include "bench_timed_application.h"
#include "intake_bench.h"

namespace intake {

namespace {

using benchsupport::Max;
using benchsupport::MsSince;

struct WidthChange {
    double dWorstLateMs = kNaN;  // the 10 ms timer's worst lateness
    double dEndShownMs = kNaN;   // until laid out and showing the end again
};

// The change is made from inside the loop, once the probe has fired, so that
// whatever the resize itself holds shows in the probe's lateness.
WidthChange ChangeWidth(Viewer& viewer, const QSize& size) {
    WidthChange result;
    CTellarcView* pView = viewer.pView;
    Clock::time_point t0;
    bool bChanged = false;
    QTimer::singleShot(25, [&] {
        t0 = Clock::now();
        viewer.pFrame->resize(size);
        bChanged = true;
    });
    std::vector<double> lateness;
    const QScrollBar* pBar = pView->verticalScrollBar();
    const bool bDone = RunLoopUntil(
        [&] { return bChanged && !pView->IsLayingOut() && pBar->value() == pBar->maximum(); },
        60'000, &lateness);
    if (bDone) result.dEndShownMs = MsSince(t0, Clock::now());
    result.dWorstLateMs = Max(lateness);
    return result;
}

}  // namespace

void Bench::Figure7() {
    std::printf(
        "\n7. The window made 200 pixels narrower, then wider again, on a large document, word "
        "wrap on and off\n");
    std::unique_ptr<Viewer> pViewer = std::move(pLargeViewer);
    if (!pViewer) {
        // Figure 1 did not leave its window: the same text by AppendText.
        pViewer = MakeViewer("resize");
        if (!pViewer) return;
        const std::vector<char> data = ReadWholeFile(file1.strPath);
        for (size_t n = 0; n < data.size(); n += 1 << 20) {
            const size_t nLen = std::min<size_t>(1 << 20, data.size() - n);
            pViewer->pView->AppendText(data.data() + n, static_cast<int>(nLen),
                                       CMainFrame::kReceivedColor);
            QCoreApplication::processEvents();
        }
        if (std::isnan(bareNarrow.dMs))
            BareTextEdit(file1, pViewer->pView->size(), pViewer->Document()->defaultFont(), true);
    }
    CTellarcView* pView = pViewer->pView;
    RunLoopUntil([&] { return !pView->IsLayingOut(); }, 60'000);
    Settle(qapp);
    const QSize size = pViewer->pFrame->size();
    const QSize narrower(size.width() - 200, size.height());
    std::printf("      %lld characters in the document\n", pViewer->Chars());
    const std::string strBaseline = "(bare QTextEdit, same text)";

    // Word wrap on: the text is laid out again at the new width.
    const WidthChange wrapNarrow = ChangeWidth(*pViewer, narrower);
    const WidthChange wrapWide = ChangeWidth(*pViewer, size);
    Settle(qapp);
    const IdleTime narrow = TimeUntilIdle(
        qapp, [&] { pViewer->pFrame->resize(narrower); }, 60'000);
    const IdleTime wide = TimeUntilIdle(
        qapp, [&] { pViewer->pFrame->resize(size); }, 60'000);
    std::printf(
        "      wrap on: end shown again after %s (narrower), %s (wider); main thread CPU until "
        "idle: narrower %.0f ms, wider %.0f ms\n",
        Number(wrapNarrow.dEndShownMs, "ms").c_str(), Number(wrapWide.dEndShownMs, "ms").c_str(),
        narrow.dCpuMs, wide.dCpuMs);
    results.Add({"7", "wrap on: width 1000 -> 800, timer late at most", "ms",
                 wrapNarrow.dWorstLateMs, bareNarrow.dMs, strBaseline + " until idle", Goal::AtMost,
                 100});
    results.Add({"7", "wrap on: width 800 -> 1000, timer late at most", "ms", wrapWide.dWorstLateMs,
                 bareWide.dMs, strBaseline + " until idle", Goal::AtMost, 100});
    results.Add({"7", "width 1000 -> 800, until idle", "ms", narrow.dMs, bareNarrow.dMs,
                 strBaseline, Goal::None, 0});
    results.Add({"7", "width 800 -> 1000, until idle", "ms", wide.dMs, bareWide.dMs, strBaseline,
                 Goal::None, 0});

    // Word wrap off: lines keep their layout whatever the width.
    pView->setLineWrapMode(QTextEdit::NoWrap);
    RunLoopUntil([&] { return !pView->IsLayingOut(); }, 60'000);
    Settle(qapp);
    const WidthChange flatNarrow = ChangeWidth(*pViewer, narrower);
    const WidthChange flatWide = ChangeWidth(*pViewer, size);
    std::printf("      wrap off: end shown again after %s (narrower), %s (wider)\n",
                Number(flatNarrow.dEndShownMs, "ms").c_str(),
                Number(flatWide.dEndShownMs, "ms").c_str());
    results.Add({"7", "wrap off: width 1000 -> 800, timer late at most", "ms",
                 flatNarrow.dWorstLateMs, bareNarrow.dMs, strBaseline + " until idle", Goal::AtMost,
                 20});
    results.Add({"7", "wrap off: width 800 -> 1000, timer late at most", "ms",
                 flatWide.dWorstLateMs, bareWide.dMs, strBaseline + " until idle", Goal::AtMost,
                 20});
    pView->setLineWrapMode(QTextEdit::WidgetWidth);
}

}  // namespace intake
