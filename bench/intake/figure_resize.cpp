// Figure 7: figure 1's window made narrower and wider again: the time
// until the event loop is idle, beside the same on the bare QTextEdit.
#include <QCoreApplication>
#include <QFont>
#include <QSize>
#include <QString>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "MainFrm.h"
#include "TellarcView.h"
#include "bench_timed_application.h"
#include "intake_bench.h"

namespace intake {

void Bench::Figure7() {
    std::printf(
        "\n7. The window made 200 pixels narrower, then wider again, on a large document: "
        "time until the event loop is idle\n");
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
    Settle(qapp);
    const QSize size = pViewer->pFrame->size();
    std::printf("      %lld characters in the document\n", pViewer->Chars());
    const IdleTime narrow = TimeUntilIdle(
        qapp, [&] { pViewer->pFrame->resize(size.width() - 200, size.height()); }, 60'000);
    const IdleTime wide = TimeUntilIdle(
        qapp, [&] { pViewer->pFrame->resize(size); }, 60'000);
    std::printf("      main thread CPU: narrower %.0f ms, wider %.0f ms\n", narrow.dCpuMs,
                wide.dCpuMs);
    const std::string strBaseline = "(bare QTextEdit, same text)";
    results.Add({"7", "width 1000 -> 800, until idle", "ms", narrow.dMs, bareNarrow.dMs,
                 strBaseline, Goal::None, 0});
    results.Add({"7", "width 800 -> 1000, until idle", "ms", wide.dMs, bareWide.dMs, strBaseline,
                 Goal::None, 0});
}

}  // namespace intake
