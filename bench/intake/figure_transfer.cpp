// Figures 1 to 3: large files of lines through tellarc-send into the shown
// window, against tellarc-cat and a bare QTextEdit, and how late a timer on
// the main thread fired meanwhile.
#include <QFont>
#include <QObject>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "CaptureFile.h"
#include "MainFrm.h"
#include "TellarcView.h"
#include "intake_bench.h"

namespace intake {

namespace {

using benchsupport::Max;
using benchsupport::Median;
using benchsupport::MsSince;

// How long the window is held around each removal of old lines at the
// limit: a 2 ms timer notes when it fires, and a removal is timed from the
// firing before it to the one after it.
class TrimWatch {
public:
    static constexpr double kPeriodMs = 2.0;

    explicit TrimWatch(CTellarcView* pView) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(static_cast<int>(kPeriodMs));
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto tNow = Clock::now();
            if (m_bTrimmed) m_holds.push_back(std::max(0.0, MsSince(m_tLast, tNow) - kPeriodMs));
            m_bTrimmed = false;
            m_tLast = tNow;
        });
        m_connection =
            QObject::connect(pView, &CTellarcView::TextDropped, [this] { m_bTrimmed = true; });
        m_tLast = Clock::now();
        m_timer.start();
    }
    ~TrimWatch() { QObject::disconnect(m_connection); }
    TrimWatch(const TrimWatch&) = delete;
    TrimWatch& operator=(const TrimWatch&) = delete;

    const std::vector<double>& Holds() const { return m_holds; }

private:
    QTimer m_timer;
    QMetaObject::Connection m_connection;
    Clock::time_point m_tLast;
    bool m_bTrimmed = false;
    std::vector<double> m_holds;
};

}  // namespace

void Bench::Figure1() {
    std::printf(
        "\n1. %lld bytes of 80-byte lines with tellarc-send --channel X FILE into the shown "
        "window\n",
        file1.nBytes);
    const double dCatMs = SendToCat(file1);
    auto pViewer = MakeViewer("view");
    if (!pViewer) return;
    BareTextEdit(file1, pViewer->pView->size(), pViewer->Document()->defaultFont(), opt.Wants(7));
    const QFont font = pViewer->Document()->defaultFont();
    std::printf("      font %s %g pt%s, the same in the bare QTextEdit\n",
                qPrintable(font.family()), font.pointSizeF(),
                font.styleStrategy() & QFont::PreferNoShaping ? ", no shaping" : "");
    const Intake in = SendToViewer(*pViewer, file1);
    const bool bDone = !std::isnan(in.dRate);
    std::printf(
        "      view %dx%d; %lld characters in the document, %lld dropped; tellarc-send "
        "status %d; from tellarc-send's start to the last line %s MB/s\n",
        pViewer->pView->width(), pViewer->pView->height(), in.nChars, in.nDropped, in.nSendStatus,
        Number(in.dEndToEndRate, "").c_str());
    // The window's default, as a user meets it: the capture on.
    const tellarc::CCaptureFile* pCapture = pViewer->pFrame->GetCapture();
    std::printf("      the capture %s\n", pCapture == nullptr ? "off"
                                          : pCapture->HasOwnThread()
                                              ? "on, written by a thread of its own"
                                              : "on, written by the reader (no third core)");
    results.Add({"1", "producer time, into the viewer", "ms", in.dProducerMs, dCatMs,
                 "(into tellarc-cat)", Goal::RatioAtMost, pCapture != nullptr ? 1.5 : 2});
    results.Add({"1", "last line in the view after the producer ended", "ms", in.dLastLineMs, kNaN,
                 "", Goal::AtMost, 4000});
    results.Add({"1", "intake into the view", "MB/s", in.dRate, dBareRate,
                 "(bare QTextEdit, 64 KiB batches)", Goal::AtLeast, 4});
    results.Add({"1", "intake against the bare QTextEdit", "MB/s", in.dRate, dBareRate,
                 "(bare QTextEdit, 64 KiB batches)", Goal::RatioAtLeast, 0.6});
    // What the capture costs the producer: the same without it, in a window
    // of its own (the switch is the window's; the profile is set back).
    if (pCapture != nullptr) {
        auto pBare = MakeViewer("nocapture");
        if (pBare) {
            pBare->pFrame->SetCapturing(false);
            const Intake bare = SendToViewer(*pBare, file1);
            pBare->pFrame->SetCapturing(true);
            results.Add({"1", "producer time, into the viewer, capture off", "ms", bare.dProducerMs,
                         dCatMs, "(into tellarc-cat)", Goal::None, 0});
        }
    }
    m_lateness1 = in.lateness;
    m_bDone1 = bDone;
    if (bDone && opt.Wants(7)) pLargeViewer = std::move(pViewer);
}

void Bench::Figure2() {
    // A size below the limit (a quick run) gets a lower limit, so that
    // the oldest lines are still dropped while text arrives.
    const int nLimit = file2.nBytes > tellarc::kTextLimit ? tellarc::kTextLimit
                                                          : static_cast<int>(file2.nBytes / 3);
    std::printf("\n2. %lld characters the same way, past the document's limit of %d characters%s\n",
                file2.nBytes, nLimit,
                nLimit == tellarc::kTextLimit ? "" : " (lowered for this size)");
    const double dCatMs = SendToCat(file2);
    auto pViewer = MakeViewer("limit");
    if (!pViewer) return;
    if (nLimit != tellarc::kTextLimit) pViewer->pView->SetTextLimit(nLimit);
    const TrimWatch trims(pViewer->pView);
    const Intake in = SendToViewer(*pViewer, file2);
    const std::vector<double>& holds = trims.Holds();
    std::printf("      %zu removals of old lines; the window held for each: median %s, worst %s\n",
                holds.size(), Number(holds.empty() ? kNaN : Median(holds), "ms").c_str(),
                Number(holds.empty() ? kNaN : Max(holds), "ms").c_str());
    std::printf(
        "      %lld characters in the document, %lld dropped (%lld together, %lld sent); "
        "tellarc-send status %d; from tellarc-send's start to the last line %s MB/s\n",
        in.nChars, in.nDropped, in.nChars + in.nDropped, file2.nBytes, in.nSendStatus,
        Number(in.dEndToEndRate, "").c_str());
    results.Add({"2", "producer time, into the viewer", "ms", in.dProducerMs, dCatMs,
                 "(into tellarc-cat)", Goal::None, 0});
    results.Add({"2", "last line in the view after the producer ended", "ms", in.dLastLineMs, kNaN,
                 "", Goal::None, 0});
    results.Add({"2", "intake into the view", "MB/s", in.dRate, dBareRate,
                 "(bare QTextEdit, figure 1's size)", Goal::AtLeast, 3});
    results.Add({"2", "window held by a removal of old lines, worst", "ms",
                 holds.empty() ? kNaN : Max(holds), kNaN, "", Goal::AtMost, 50});
    m_lateness2 = in.lateness;
    m_bDone2 = !std::isnan(in.dRate);
}

void Bench::Figure3() {
    std::printf("\n3. A 10 ms precise timer on the main thread: lateness of each firing\n");
    if (opt.Wants(1)) LatenessRows("1", m_lateness1, m_bDone1);
    if (opt.Wants(2)) {
        LatenessRows("2", m_lateness2, m_bDone2);
        // Past the limit old lines go in steps and the text is laid out again
        // in steps, none of which the window may feel.
        results.Add({"3", "timer lateness p99, during 2 (steps)", "ms",
                     m_bDone2 ? benchsupport::Percentile(m_lateness2, 99) : kNaN, kNaN, "",
                     Goal::AtMost, 20});
    }
}

}  // namespace intake
