// Grows the output document in a shown main window by 8 KiB batches of
// coloured 80-byte lines, as the receive timer would, and times each append
// together with the event processing it causes (layout and painting). Then
// saves the document as RTF and loads it back, and has LibreOffice convert
// the same file in the same run as the yardstick for both.
//
// Usage: tellarc-bench-doc [--quick] [--chars N] [--window N] [--no-libreoffice] [--keep]
//                          [--perf-fifo PATH [--profile-mark N]] [--try-no-shaping]
//                          [--screenshot FILE.png]
//
// --try-no-shaping is an experiment, not the viewer as it ships: the view's
// font gets QFont::PreferNoShaping, to measure what skipping text shaping for
// scripts that do not need it would save.
//
// Every figure that is judged is a ratio against a baseline of the same run
// or a generous absolute bound, because the machine is shared and noisy.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FileDescriptor.h"
#include "MainFrm.h"
#include "Tellarc.h"
#include "TellarcDoc.h"
#include "TellarcView.h"
#include "bench_clock.h"
#include "bench_lines.h"
#include "bench_options.h"
#include "bench_process.h"
#include "bench_statistics.h"
#include "bench_timed_application.h"
#include "bench_viewer.h"

namespace {

using benchsupport::Clock;
using benchsupport::EventName;
using benchsupport::LineSource;
using benchsupport::Median;
using benchsupport::MsSince;
using benchsupport::Percentile;
using benchsupport::ThreadCpuMs;
using benchsupport::TimedApplication;

// perf's control pipe (perf record -D -1 --control fifo:CTL): lets a profile
// cover only the appends of one window.
class PerfControl {
public:
    // With an empty path the descriptor stays closed and Enable and Disable do nothing. Opening a
    // fifo for writing blocks until someone has it open for reading, so perf has to be started on
    // the other end first.
    explicit PerfControl(const std::string& strPath) {
        if (strPath.empty()) return;
        m_fd.Reset(open(strPath.c_str(), O_WRONLY));
        if (!m_fd) std::perror(strPath.c_str());
    }
    bool IsOpen() const { return m_fd.IsOpen(); }
    void Enable() { Send("enable\n"); }
    void Disable() { Send("disable\n"); }

private:
    void Send(const char* psz) {
        // The result is dropped on purpose, and the negation keeps the compiler from warning about
        // it. No acknowledgement from perf is waited for.
        if (m_fd) (void)!write(m_fd.Get(), psz, std::strlen(psz));
    }
    tellarc::CFileDescriptor m_fd;
};

// Resident memory of this process in KiB.
long ResidentKiB() {
    return benchsupport::ProcStatusKiB("VmRSS:");
}

// Counts the paint events of the text area, to show that painting ran.
class PaintCounter : public QObject {
public:
    long m_nPaints = 0;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::Paint) ++m_nPaints;
        // The base class answers false, so the event goes on to the text area and is painted as
        // usual.
        return QObject::eventFilter(pWatched, pEvent);
    }
};

const char* Verdict(bool bPass) {
    return bPass ? "PASS" : "MISS";
}

// What the command line can change, with the values of a full run as defaults. An empty string
// means that the fifo or the screenshot is not wanted.
struct Options {
    bool bQuick = false;
    long long nChars = 16'000'000;
    int nWindow = 50;
    bool bLibreOffice = true;
    bool bKeep = false;
    std::string strPerfFifo;     // perf record's control fifo, if any
    long long nProfileMark = 0;  // the window that perf sees; 0: the last
    bool bTryNoShaping = false;  // an experiment, not the viewer as it is
    std::string strScreenshot;   // a PNG of the window after growing, if wanted
};

bool ParseOptions(int argc, char** argv, Options& opt) {
    benchsupport::OptionParser parser;
    // The size is set at the moment the flag is met, so order matters: "--quick --chars 4000000"
    // grows to 4 million characters, while the reverse order ends at 2 million.
    parser.Flag("--quick", [&] {
        opt.bQuick = true;
        opt.nChars = 2'000'000;
    });
    parser.Value("--chars", &opt.nChars);
    parser.Value("--window", &opt.nWindow);
    parser.Flag("--no-libreoffice", [&] { opt.bLibreOffice = false; });
    parser.Flag("--keep", &opt.bKeep);
    parser.Value("--screenshot", &opt.strScreenshot);
    parser.Flag("--try-no-shaping", &opt.bTryNoShaping);
    parser.Value("--perf-fifo", &opt.strPerfFifo);
    parser.Value("--profile-mark", &opt.nProfileMark);
    if (!parser.Parse(argc, argv)) {
        std::fprintf(stderr,
                     "usage: %s [--quick] [--chars N] [--window N] [--no-libreoffice] [--keep]\n"
                     "          [--perf-fifo PATH [--profile-mark N]] [--try-no-shaping]\n"
                     "          [--screenshot FILE.png]\n",
                     argv[0]);
        return false;
    }
    // At least one full batch is needed to have something to measure, and two appends to make a
    // window. A refusal here ends main with status 2, like a wrong option.
    if (opt.nChars < 8192 || opt.nWindow < 2) return false;
    return true;
}

// Runs LibreOffice on one file with its own profile; returns the wall time in
// ms, or a negative value when the conversion did not produce the file.
double ConvertWithLibreOffice(const QString& strProgram, const QString& strProfile,
                              const QString& strIn, const QString& strOutDir) {
    // The converter names its output after the input, so grown.rtf becomes grown.odt in the output
    // folder.
    const QString strOut =
        strOutDir + QLatin1Char('/') + QFileInfo(strIn).completeBaseName() + QStringLiteral(".odt");
    // A file left from an earlier conversion would make a failed one look successful in the check
    // below.
    QFile::remove(strOut);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // With a private profile the conversion does not touch the user's settings, and it is not
    // handed over to a LibreOffice that is already running on the user's profile.
    const QStringList args = {QStringLiteral("-env:UserInstallation=file://") + strProfile,
                              QStringLiteral("--headless"),
                              QStringLiteral("--norestore"),
                              QStringLiteral("--convert-to"),
                              QStringLiteral("odt"),
                              QStringLiteral("--outdir"),
                              strOutDir,
                              strIn};
    // Taken before the start, so the program's own start-up is part of the figure.
    const auto t0 = Clock::now();
    process.start(strProgram, args);
    if (!process.waitForStarted(60000)) return -1.0;
    process.waitForFinished(30 * 60 * 1000);
    const auto t1 = Clock::now();
    // An exit code of 0 is not enough: the conversion counts only if the output file is there as
    // well.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        !QFileInfo::exists(strOut)) {
        std::fprintf(stderr, "LibreOffice did not convert %s:\n%s\n", qPrintable(strIn),
                     process.readAll().constData());
        return -1.0;
    }
    return MsSince(t0, t1);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, opt)) return 2;

    // The last argument, 0, keeps a platform the user has already chosen. It has to be set before
    // the application object is made, which is when Qt picks its platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir config;
    // Here an existing value is replaced: settings are read from and written to an empty temporary
    // folder, so the user's own neither change the figures nor get changed.
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    TimedApplication qapp(argc, argv);
    benchsupport::PrintMessageBoxes();

    QTemporaryDir work;
    work.setAutoRemove(!opt.bKeep);
    // The process id keeps two benchmarks running at once from meeting on one channel.
    const std::string strChannel = "tellarc-bench-doc-" + std::to_string(getpid());

    CTellarcApp app;
    // Declared after both application objects, so that it is destroyed before them; Qt widgets
    // must not outlive the QApplication.
    benchsupport::Viewer viewer;
    if (!viewer.Create(app, strChannel)) {
        std::fprintf(stderr, "the main window could not be made\n");
        return 1;
    }
    CTellarcDoc& doc = *viewer.pDoc;
    CMainFrame* pFrame = viewer.pFrame.get();
    CTellarcView* pView = viewer.pView;
    if (opt.bTryNoShaping) {
        // Changed between Create and Show, so the whole run, from the first layout on, uses this
        // font.
        QFont font = pView->font();
        font.setStyleStrategy(QFont::PreferNoShaping);
        pView->setFont(font);
    }
    // Counts from before the window shows; the figure is a difference.
    PaintCounter paints;
    // A scroll area paints its contents on the viewport, so the filter belongs there and not on
    // the view itself.
    pView->viewport()->installEventFilter(&paints);
    viewer.Show();

    std::printf(
        "tellarc-bench-doc: platform %s, window %dx%d, text area %dx%d, %s run to %lld "
        "characters\n",
        qPrintable(QGuiApplication::platformName()), pFrame->width(), pFrame->height(),
        pView->viewport()->width(), pView->viewport()->height(), opt.bQuick ? "quick" : "full",
        opt.nChars);
    if (opt.bTryNoShaping)
        std::printf(
            "  EXPERIMENT: the view's font has QFont::PreferNoShaping; this is not the viewer as "
            "it ships\n");
    std::printf(
        "  batches of 8192 bytes of 80-byte lines (79 characters + LF), colour RGB(128,0,0);\n"
        "  one append = CTellarcView::AppendText + one QCoreApplication::processEvents()\n");

    // ---- growing the document ---------------------------------------------
    constexpr int kBatch = 8192;
    // Rounded up: 16,000,000 characters take 1954 batches, the last of only 1024 bytes.
    const long nBatches = static_cast<long>((opt.nChars + kBatch - 1) / kBatch);
    auto endOf = [&](long i) {
        // The characters sent once append i is done: 8192 for i = 0, and never more than nChars,
        // which the short last batch reaches.
        return std::min<long long>((i + 1) * static_cast<long long>(kBatch), opt.nChars);
    };

    // The windows are known before the run: the appends nearest each mark.
    std::vector<long long> marks;
    // Only marks below the end are kept, and the end itself is added after them, so no mark
    // appears twice. A quick run has 1 and 2 million, a full run 1, 8 and 16 million, and a run to
    // 500,000 has a single mark.
    for (long long m : {1'000'000LL, 8'000'000LL, 16'000'000LL})
        if (m < opt.nChars) marks.push_back(m);
    marks.push_back(opt.nChars);
    struct Window {
        long long nMark;
        long nFrom, nTo;  // append indices [nFrom, nTo)
    };
    std::vector<Window> windows;
    for (long long nMark : marks) {
        // The centre is the first append that reaches the mark. For 1,000,000 that is number 122,
        // which ends at 1,007,616, and a window of 50 covers appends 97 to 146.
        long nCenter = 0;
        while (nCenter < nBatches - 1 && endOf(nCenter) < nMark) ++nCenter;
        long nFrom = std::max(0L, nCenter - opt.nWindow / 2);
        const long nTo = std::min(nBatches, nFrom + opt.nWindow);
        // At the end of the run the window cannot reach past the last append, so it is moved back
        // to keep its size: with 1954 batches the centre 1953 first gives 1928 to 1954, and this
        // line makes it 1904 to 1954. A run with fewer appends than a window uses all of them.
        nFrom = std::max(0L, nTo - opt.nWindow);
        windows.push_back({nMark, nFrom, nTo});
    }
    // A number that is none of the marks matches no window, and perf is then not enabled at all.
    const long long nProfileMark = opt.nProfileMark > 0 ? opt.nProfileMark : marks.back();
    const Window* pProfiled = nullptr;
    // The pointer leads into windows, which must not grow from here on.
    for (const Window& w : windows)
        if (w.nMark == nProfileMark) pProfiled = &w;
    PerfControl perf(opt.strPerfFifo);

    // One source serves the whole run. A batch is 102 lines and 32 bytes, so most batches begin
    // and end inside a line, and the next one goes on where the last stopped.
    LineSource source;
    std::vector<char> batch(kBatch);
    // The times of one append, in ms: the total, and its two parts, inserting the text and
    // processing the events that follow, each by wall clock and by thread CPU time.
    struct Sample {
        double dWall, dInsertWall, dEventsWall, dCpu, dInsertCpu, dEventsCpu;
        std::map<int, double> eventCpu;  // event type -> thread CPU ms in the event processing
    };
    std::vector<Sample> samples;
    // Room for all samples is made before the loop, so that no append is followed by moving the
    // earlier ones to a larger block.
    samples.reserve(static_cast<size_t>(nBatches));
    const long nRssBefore = ResidentKiB();
    long long nSent = 0;
    const long nPaintsBefore = paints.m_nPaints;
    const auto tGrow0 = Clock::now();
    while (nSent < opt.nChars) {
        const long nIndex = static_cast<long>(samples.size());
        // Switched on before the clocks are read, so writing to the fifo is not charged to the
        // append. The matching Disable comes after the sample of append nTo - 1 is stored.
        if (pProfiled && nIndex == pProfiled->nFrom) perf.Enable();
        const int nLen = static_cast<int>(std::min<long long>(kBatch, opt.nChars - nSent));
        // The text is made outside the timed part as well.
        source.Fill(batch.data(), nLen);
        const double c0 = ThreadCpuMs();
        const auto t0 = Clock::now();
        pView->AppendText(batch.data(), nLen, CMainFrame::kReceivedColor);
        // This moment ends the insertion and begins the event processing, so the two wall times
        // add up to dWall. Starting and stopping the recording falls into the second part.
        const auto t1 = Clock::now();
        const double c1 = ThreadCpuMs();
        // Started anew for each append: it clears the costs of the one before, so eventCpu holds
        // this append's events alone.
        qapp.StartRecording();
        QCoreApplication::processEvents();
        Sample sample{};
        sample.eventCpu = qapp.StopRecording();
        const auto t2 = Clock::now();
        const double c2 = ThreadCpuMs();
        nSent += nLen;
        sample.dWall = MsSince(t0, t2);
        sample.dInsertWall = MsSince(t0, t1);
        sample.dEventsWall = MsSince(t1, t2);
        sample.dCpu = c2 - c0;
        sample.dInsertCpu = c1 - c0;
        sample.dEventsCpu = c2 - c1;
        samples.push_back(std::move(sample));
        if (pProfiled && nIndex + 1 == pProfiled->nTo) perf.Disable();
        // Progress goes to standard error, apart from the report on standard output, and is
        // written after the sample is complete.
        if (samples.size() % 250 == 0)
            std::fprintf(stderr, "  ... %lld characters, last append %.2f ms\n", nSent,
                         samples.back().dWall);
    }
    const double dGrowS = MsSince(tGrow0, Clock::now()) / 1000.0;
    // Read before the screenshot, whose image would otherwise count as memory of the document.
    const long nRssAfter = ResidentKiB();
    if (!opt.strScreenshot.empty() &&
        !pFrame->grab().save(QString::fromStdString(opt.strScreenshot)))
        std::fprintf(stderr, "could not write %s\n", opt.strScreenshot.c_str());
    // Comparable with nSent, because the text is plain ASCII and each line feed becomes one
    // paragraph separator. The document's own closing separator is taken off.
    const long long nChars = doc.GetTextDocument()->characterCount() - 1;
    std::printf(
        "  %zu appends in %.1f s; document holds %lld characters in %d lines; %ld paints of the "
        "text area\n",
        samples.size(), dGrowS, nChars, doc.GetTextDocument()->blockCount(),
        paints.m_nPaints - nPaintsBefore);
    if (nChars != nSent)
        std::printf("  NOTE: %lld characters sent but %lld in the document\n", nSent, nChars);

    // ---- windows around the marks -------------------------------------------
    auto column = [&](const Window& w, double Sample::*pField) {
        // The member pointer chooses which of the times is collected, so one loop serves every
        // column of the table.
        std::vector<double> v;
        for (long i = w.nFrom; i < w.nTo; ++i) v.push_back(samples[static_cast<size_t>(i)].*pField);
        return v;
    };
    // What the targets at the end need from one window; the remaining columns are only printed.
    struct Figures {
        double dMedian, dP99, dMax, dCpuMedian, dCpuP99;
    };
    std::vector<Figures> figures;
    std::printf(
        "\nOne append, in the %d appends nearest each mark (p99 = nearest rank: of 50 samples the "
        "largest).\n"
        "Wall time is what is judged; the thread's CPU time is shown because the machine is "
        "shared.\n",
        opt.nWindow);
    std::printf("  %12s | %9s %9s %9s | %9s %9s | %11s %11s | %11s %11s\n", "mark (chars)",
                "median", "p99", "max", "CPU med", "CPU p99", "Append wall", "events wall",
                "Append CPU", "events CPU");
    for (const Window& w : windows) {
        const std::vector<double> wall = column(w, &Sample::dWall);
        const std::vector<double> cpu = column(w, &Sample::dCpu);
        // With 50 samples the 99th percentile equals the maximum; with a window of 200 it is the
        // 198th smallest. Each window holds at least one append, so there is a largest element to
        // read.
        const Figures f{Median(wall), Percentile(wall, 99),
                        *std::max_element(wall.begin(), wall.end()), Median(cpu),
                        Percentile(cpu, 99)};
        figures.push_back(f);
        std::printf(
            "  %12lld | %9.3f %9.3f %9.3f | %9.3f %9.3f | %11.3f %11.3f | %11.3f %11.3f   (ms, "
            "medians right)\n",
            w.nMark, f.dMedian, f.dP99, f.dMax, f.dCpuMedian, f.dCpuP99,
            Median(column(w, &Sample::dInsertWall)), Median(column(w, &Sample::dEventsWall)),
            Median(column(w, &Sample::dInsertCpu)), Median(column(w, &Sample::dEventsCpu)));
    }
    std::printf("  event processing by event type (thread CPU ms per append, window mean):\n");
    for (const Window& w : windows) {
        // Summed over the window and divided by all its appends, not just by those in which the
        // type occurred: a timer that costs 1 ms in 10 of 50 appends shows as 0.200.
        std::map<int, double> total;
        for (long i = w.nFrom; i < w.nTo; ++i)
            for (const auto& [nType, dMs] : samples[static_cast<size_t>(i)].eventCpu)
                total[nType] += dMs;
        // The cost comes first in the pair, so that sorting orders by cost; the reversed iterators
        // put the dearest first, and the four at the front are printed.
        std::vector<std::pair<double, int>> byCost;
        for (const auto& [nType, dMs] : total)
            byCost.push_back({dMs / static_cast<double>(w.nTo - w.nFrom), nType});
        std::sort(byCost.rbegin(), byCost.rend());
        std::printf("  %12lld |", w.nMark);
        for (size_t k = 0; k < std::min<size_t>(4, byCost.size()); ++k)
            std::printf(" %s %.3f;", EventName(byCost[k].second).c_str(), byCost[k].first);
        std::printf("\n");
    }
    {
        // The whole run, including the appends between the windows, so that a slow one far from
        // any mark still shows in the maximum.
        std::vector<double> all, allCpu;
        for (const Sample& sample : samples) {
            all.push_back(sample.dWall);
            allCpu.push_back(sample.dCpu);
        }
        std::printf(
            "  all %zu appends: median %.3f ms, p99 %.3f ms, max %.3f ms; CPU median %.3f ms, p99 "
            "%.3f ms, max %.3f ms\n",
            all.size(), Median(all), Percentile(all, 99), *std::max_element(all.begin(), all.end()),
            Median(allCpu), Percentile(allCpu, 99),
            *std::max_element(allCpu.begin(), allCpu.end()));
    }
    if (pProfiled && perf.IsOpen())
        std::printf("  perf was enabled for the window at %lld only\n", pProfiled->nMark);

    // The growth of the whole process is divided by the characters in the document, with 1 as the
    // least divisor for an empty one. At 16 million characters, 200,000 KiB come to 12.8 bytes
    // each, and the limit of 16 corresponds to 250,000 KiB.
    const double dBytesPerChar = static_cast<double>(nRssAfter - nRssBefore) * 1024.0 /
                                 static_cast<double>(std::max(1LL, nChars));
    std::printf(
        "\nResident memory: VmRSS %ld KiB before, %ld KiB after -> %.2f bytes per character\n",
        nRssBefore, nRssAfter, dBytesPerChar);

    // ---- save and load --------------------------------------------------
    const QString strRtf = work.path() + QStringLiteral("/grown.rtf");
    // Shared by saving and loading, and printed only for the step that failed.
    QString strError;
    double c0 = ThreadCpuMs();
    auto t0 = Clock::now();
    const bool bSaved = doc.OnSaveDocument(strRtf, &strError);
    const double dSaveMs = MsSince(t0, Clock::now());
    const double dSaveCpuMs = ThreadCpuMs() - c0;
    const qint64 nRtfBytes = QFileInfo(strRtf).size();
    std::printf("\nSave as RTF (CTellarcDoc::OnSaveDocument): %.0f ms, %s, %lld bytes\n", dSaveMs,
                bSaved ? "ok" : qPrintable(QStringLiteral("FAILED: ") + strError),
                static_cast<long long>(nRtfBytes));

    const long nRssBeforeLoad = ResidentKiB();
    c0 = ThreadCpuMs();
    t0 = Clock::now();
    // The file is loaded into the document that still holds the grown text and is on screen, so
    // the time covers replacing that text too.
    const bool bLoaded = doc.OnOpenDocument(strRtf, &strError);
    const auto t1 = Clock::now();
    // Counted in dLoadMs, because the user waits until the new text is painted; dOpenMs leaves it
    // out.
    QCoreApplication::processEvents();
    const auto t2 = Clock::now();
    const double dLoadCpuMs = ThreadCpuMs() - c0;
    const double dOpenMs = MsSince(t0, t1);
    const double dLoadMs = MsSince(t0, t2);
    const long long nLoadedChars = doc.GetTextDocument()->characterCount() - 1;
    QTextCursor probe(doc.GetTextDocument());
    // A cursor reports the format of the character before it, so this samples the 1000th
    // character, or the last one of a shorter document. The colour is printed to show whether it
    // survived the file; no verdict depends on it.
    probe.setPosition(static_cast<int>(std::min<long long>(nLoadedChars, 1000)));
    const QColor loadedColor = probe.charFormat().foreground().color();
    std::printf(
        "Load the RTF (CTellarcDoc::OnOpenDocument in the shown window): %.0f ms"
        " (OnOpenDocument %.0f ms + first event processing %.0f ms: old document freed, painted), "
        "%s,\n"
        "  %lld characters loaded (%s), colour RGB(%d,%d,%d); VmRSS %ld -> %ld KiB\n",
        dLoadMs, dOpenMs, dLoadMs - dOpenMs,
        bLoaded ? "ok" : qPrintable(QStringLiteral("FAILED: ") + strError), nLoadedChars,
        nLoadedChars == nChars ? "same as saved" : "DIFFERENT from saved", loadedColor.red(),
        loadedColor.green(), loadedColor.blue(), nRssBeforeLoad, ResidentKiB());

    // ---- LibreOffice on the same file ---------------------------------------
    double dOfficeMs = -1.0;
    // The program goes by either of two names, and the second is tried only when the first is not
    // in the PATH.
    QString strOffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (strOffice.isEmpty())
        strOffice = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    if (!opt.bLibreOffice) {
        std::printf("\nLibreOffice: skipped (--no-libreoffice)\n");
    } else if (strOffice.isEmpty()) {
        std::printf("\nLibreOffice: not installed, so the comparison is left out\n");
    } else {
        const QString strProfile = work.path() + QStringLiteral("/lo-profile");
        const QString strOutDir = work.path() + QStringLiteral("/lo-out");
        QDir().mkpath(strOutDir);
        const QString strTiny = work.path() + QStringLiteral("/tiny.rtf");
        {
            QFile tiny(strTiny);
            if (tiny.open(QIODevice::WriteOnly)) tiny.write("{\\rtf1\\ansi hello\\par}");
        }
        // Must come before the conversion that counts and use the same profile folder. A negative
        // time here is printed and does not stop the run.
        const double dWarmMs = ConvertWithLibreOffice(strOffice, strProfile, strTiny, strOutDir);
        std::printf("\nLibreOffice (%s --headless --convert-to odt, private profile %s):\n",
                    qPrintable(strOffice), qPrintable(strProfile));
        std::printf(
            "  warm-up conversion of a tiny file first, so creating the profile is not counted: "
            "%.0f ms\n",
            dWarmMs);
        // The same RTF file the viewer has just saved and loaded. A failure leaves the figure
        // negative, which further down takes the comparison out of the verdicts.
        dOfficeMs = ConvertWithLibreOffice(strOffice, strProfile, strRtf, strOutDir);
        if (dOfficeMs >= 0)
            std::printf("  converting the same %lld-byte RTF file to ODT: %.0f ms\n",
                        static_cast<long long>(nRtfBytes), dOfficeMs);
        else
            std::printf("  converting the same RTF file FAILED\n");
    }

    // ---- targets -------------------------------------------------------
    const Figures& first = figures.front();
    // The figures were added in the order of windows, so the same index means the same mark in
    // both. With a single mark, first and last are one entry and the growth is 1.
    const Figures& last = figures.back();
    const long long nFirstMark = windows.front().nMark;
    const long long nLastMark = windows.back().nMark;
    // A run that stops short of 16 million is judged by the same limits, and the heading says so.
    const bool bFull = nLastMark >= 16'000'000;
    std::printf("\nTargets%s (verdicts on wall time; the thread's CPU time in brackets):\n",
                bFull ? "" : " (short run: the last mark stands in for 16 M)");
    // The tiny lower bound keeps a median of 0 from being divided by. Medians of 0.8 and 1.1 ms
    // give 1.375, within the limit of 1.5.
    const double dGrowth = last.dMedian / std::max(1e-9, first.dMedian);
    const double dCpuGrowth = last.dCpuMedian / std::max(1e-9, first.dCpuMedian);
    std::printf(
        "  [%s] median append at %lld at most 1.5 x the median at %lld: %.2f x (%.3f vs %.3f ms)"
        "   [CPU: %.2f x, %s]\n",
        Verdict(dGrowth <= 1.5), nLastMark, nFirstMark, dGrowth, last.dMedian, first.dMedian,
        dCpuGrowth, Verdict(dCpuGrowth <= 1.5));
    std::printf("  [%s] median append at %lld at most 3 ms: %.3f ms   [CPU: %.3f ms, %s]\n",
                Verdict(last.dMedian <= 3.0), nLastMark, last.dMedian, last.dCpuMedian,
                Verdict(last.dCpuMedian <= 3.0));
    double dWorstP99 = 0.0, dWorstCpuP99 = 0.0;
    long long nWorstMark = 0;
    for (size_t i = 0; i < figures.size(); ++i) {
        // With >= the first window sets the mark even if its figure is 0, and of equal figures the
        // later mark is named. The worst CPU figure is kept separately and may come from another
        // window.
        if (figures[i].dP99 >= dWorstP99) {
            dWorstP99 = figures[i].dP99;
            nWorstMark = windows[i].nMark;
        }
        dWorstCpuP99 = std::max(dWorstCpuP99, figures[i].dCpuP99);
    }
    std::printf(
        "  [%s] 99th percentile append at most 10 ms in every window: worst %.3f ms (at %lld)"
        "   [CPU: %.3f ms, %s]\n",
        Verdict(dWorstP99 <= 10.0), dWorstP99, nWorstMark, dWorstCpuP99,
        Verdict(dWorstCpuP99 <= 10.0));
    std::printf("  [%s] at most 16 bytes of resident memory per character: %.2f\n",
                Verdict(dBytesPerChar <= 16.0), dBytesPerChar);
    // A save that failed does not pass, however quickly it returned; the load is judged the same
    // way.
    std::printf("  [%s] save at most 2 s: %.0f ms   [CPU: %.0f ms]\n",
                Verdict(bSaved && dSaveMs <= 2000.0), dSaveMs, dSaveCpuMs);
    std::printf("  [%s] load at most 2 s: %.0f ms   [CPU: %.0f ms]\n",
                Verdict(bLoaded && dLoadMs <= 2000.0), dLoadMs, dLoadCpuMs);
    // The figure is still -1 when LibreOffice was skipped, not found or failed, and the comparison
    // then gets a neutral line in place of a verdict.
    if (dOfficeMs > 0) {
        // The one conversion time, which covers starting up, reading the RTF and writing the ODT,
        // is the yardstick for saving as well as for loading. At 20,000 ms against a save of 1,600
        // ms the ratio is 12.5.
        std::printf("  [%s] save at least 5 x faster than LibreOffice: %.1f x\n",
                    Verdict(bSaved && dOfficeMs / dSaveMs >= 5.0), dOfficeMs / dSaveMs);
        std::printf("  [%s] load at least 5 x faster than LibreOffice: %.1f x\n",
                    Verdict(bLoaded && dOfficeMs / dLoadMs >= 5.0), dOfficeMs / dLoadMs);
    } else {
        std::printf(
            "  [----] save and load against LibreOffice: no LibreOffice figure in this run\n");
    }
    if (opt.bKeep) std::printf("\nfiles kept in %s\n", qPrintable(work.path()));
    std::fflush(stdout);
    // A missed target does not change the status: 0 says that the run was completed, and the
    // verdicts have to be read from the report.
    return 0;
}
