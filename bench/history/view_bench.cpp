// The History as its user meets it: a CHistoryWindow in this program's own
// process (offscreen, or the X server when DISPLAY is set), each figure
// beside a baseline taken in the same run:
//  1. a log of 100-byte lines (1 GiB unless told): from Open() until the
//     window has painted the log's last line; baseline a 1 KiB log;
//  2. anonymous memory (RssAnon) with that window open and indexed, less the
//     same process with only an empty viewer window shown;
//  3. a 10 ms timer on the window's thread while the window indexes that log
//     and then filters it for a word: lateness at the 99th percentile;
//     baseline the same timer with the window idle;
//  4. a file of one 10 MiB line: from Open() until painted; baseline a file
//     of one 100-byte line;
//  5. a viewer with its capture on and View > History open, fed one stamped
//     line every 200 ms by tellarc-send: from each write until the History's
//     log holds the line; baseline the same line's arrival in the document.
// Each run is a fresh process (this program again), so that no run starts
// with the heap, caches or fonts of the one before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HistoryFilter.h"
#include "HistoryLog.h"
#include "HistoryView.h"
#include "HistoryWindow.h"
#include "LinePattern.h"
#include "LogSource.h"
#include "MainFrm.h"
#include "Resource.h"
#include "Tellarc.h"
#include "bench_clock.h"
#include "bench_lines.h"
#include "bench_options.h"
#include "bench_process.h"
#include "bench_statistics.h"
#include "bench_viewer.h"

namespace {

using benchsupport::kNaN;
using tellarc::history::CHistoryLog;
using tellarc::history::CLogSource;

constexpr double kDeadlineMs = 120'000;  // a window that never paints gives NaN, not a hang

// ---- the files ---------------------------------------------------------------------

struct Files {
    std::string strLog, strLogLast;      // figure 1, 2, 3
    std::string strSmall, strSmallLast;  // figure 1's baseline
    std::string strLong, strLongLast;    // figure 4: one 10 MiB line
    std::string strShort, strShortLast;  // ...and its baseline, one 100-byte line
};

// One line of nBytes (its line feed included), of characters that say where
// they are, so that what is painted can be told from a line further on.
std::string WriteOneLine(const std::string& strPath, long long nBytes) {
    std::string strLine;
    strLine.reserve(static_cast<size_t>(nBytes));
    for (long long n = 0; static_cast<long long>(strLine.size()) < nBytes - 1; ++n)
        strLine += "col " + std::to_string(n) + "; ";
    strLine.resize(static_cast<size_t>(nBytes - 1));
    FILE* pFile = std::fopen(strPath.c_str(), "w");
    if (pFile == nullptr ||
        std::fwrite(strLine.data(), 1, strLine.size(), pFile) != strLine.size() ||
        std::fputc('\n', pFile) == EOF || std::fclose(pFile) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", strPath.c_str(), std::strerror(errno));
        std::exit(1);
    }
    return strLine;
}

// The log's last line as the generator wrote it, read back when the log
// was given by --path.
std::string LastLineOf(const std::string& strPath) {
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const off_t nSize = lseek(fd, 0, SEEK_END);
    std::string strTail(static_cast<size_t>(std::min<off_t>(nSize, 4096)), '\0');
    const ssize_t nRead =
        pread(fd, strTail.data(), strTail.size(), nSize - static_cast<off_t>(strTail.size()));
    close(fd);
    strTail.resize(static_cast<size_t>(std::max<ssize_t>(0, nRead)));
    while (!strTail.empty() && (strTail.back() == '\n' || strTail.back() == '\r'))
        strTail.pop_back();
    const size_t nBreak = strTail.rfind('\n');
    return nBreak == std::string::npos ? strTail : strTail.substr(nBreak + 1);
}

std::string FirstBytesOf(const std::string& strPath, size_t nBytes) {
    std::string strStart(nBytes, '\0');
    FILE* pFile = std::fopen(strPath.c_str(), "r");
    if (pFile == nullptr) return {};
    strStart.resize(std::fread(strStart.data(), 1, nBytes, pFile));
    std::fclose(pFile);
    return strStart;
}

void ReadThrough(const std::string& strPath) {
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<char> buffer(1 << 20);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
}

// ---- the child's application: sees each paint of the History's lines ----------

class PaintWatchApplication : public QApplication {
public:
    PaintWatchApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    // Called after each paint of pWidget, with the paint done.
    void Watch(const QObject* pWidget, std::function<void()> afterPaint) {
        m_pWatched = pWidget;
        m_afterPaint = std::move(afterPaint);
    }
    void Unwatch() { Watch(nullptr, {}); }

    // The longest top-level event since StartRecording(): what kept the
    // window's thread from its timer, when it was the thread's own work.
    struct LongestEvent {
        double dWallMs = 0;
        double dCpuMs = 0;
        std::string strWhat;
    };
    void StartRecording() {
        m_longest = {};
        m_bRecording = true;
    }
    LongestEvent StopRecording() {
        m_bRecording = false;
        return m_longest;
    }

    bool notify(QObject* pReceiver, QEvent* pEvent) override {
        const bool bPaint = pEvent->type() == QEvent::Paint && pReceiver == m_pWatched;
        const bool bTimed = m_bRecording && m_nDepth == 0;
        const auto t0 = benchsupport::Clock::now();
        const double dCpu0 = bTimed ? benchsupport::ThreadCpuMs() : 0;
        // The receiver and the event may be gone afterwards (a deferred delete).
        const int nType = pEvent->type();
        const char* pszClass = bTimed ? pReceiver->metaObject()->className() : nullptr;
        ++m_nDepth;
        const bool bResult = QApplication::notify(pReceiver, pEvent);
        --m_nDepth;
        if (bTimed) {
            const double dWall = benchsupport::MsSince(t0, benchsupport::Clock::now());
            if (dWall > m_longest.dWallMs) {
                m_longest.dWallMs = dWall;
                m_longest.dCpuMs = benchsupport::ThreadCpuMs() - dCpu0;
                m_longest.strWhat = std::string(pszClass) + " event " + std::to_string(nType);
            }
        }
        if (bPaint && m_afterPaint) m_afterPaint();
        return bResult;
    }

private:
    const QObject* m_pWatched = nullptr;
    std::function<void()> m_afterPaint;
    bool m_bRecording = false;
    int m_nDepth = 0;
    LongestEvent m_longest;
};

// How long the calling thread has waited, runnable, for a processor (the
// scheduler's run delay): lateness that is not the thread's own work.
double RunDelayMs() {
    FILE* pFile = std::fopen("/proc/thread-self/schedstat", "r");
    if (pFile == nullptr) return kNaN;
    unsigned long long nRunNs = 0, nWaitNs = 0;
    const int nRead = std::fscanf(pFile, "%llu %llu", &nRunNs, &nWaitNs);
    std::fclose(pFile);
    return nRead == 2 ? static_cast<double>(nWaitNs) / 1e6 : kNaN;
}

PaintWatchApplication* App() {
    return static_cast<PaintWatchApplication*>(QCoreApplication::instance());
}

// Runs the event loop until done() or the deadline; false at the deadline.
// The loop sleeps between events as the viewer's own does: done() is asked
// every 2 ms on a timer, since a loop that spun would take a processor from
// the workers and keep the window's timer punctual, both unlike a user's.
bool RunUntil(const std::function<bool()>& done, double dMs) {
    if (done()) return true;
    const auto t0 = benchsupport::Clock::now();
    QEventLoop loop;
    bool bDone = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            bDone = true;
        else if (benchsupport::MsSince(t0, benchsupport::Clock::now()) <= dMs)
            return;
        loop.quit();
    });
    poll.start(2);
    loop.exec();
    return bDone;
}

void Settle(double dMs) {
    RunUntil([] { return false; }, dMs);
}

// Whether the view has on screen the line whose text starts as strLast does:
// the log's last line, or the one before an empty last line.
bool ShowsLastLine(const CHistoryView& view, const QString& strLast) {
    const qint64 nCount = view.GetLineCount();
    for (qint64 n = nCount - 1; n >= 0 && n >= nCount - 2; --n) {
        const QString strShown = view.ShownText(n);
        if (strShown.isEmpty() && n == nCount - 1) continue;
        const bool bOnScreen = n >= view.GetTopLine() &&
                               n < view.GetTopLine() + std::max<qint64>(1, view.GetVisibleLines());
        return bOnScreen && !strShown.isEmpty() && strLast.startsWith(strShown.left(60));
    }
    return false;
}

// A 10 ms timer's lateness at each tick, as the search benchmark takes it.
class LatenessTimer {
public:
    void Start() {
        m_lateness.clear();
        m_nLastNs = benchsupport::NowNs();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const long long nNow = benchsupport::NowNs();
            m_lateness.push_back(std::max(0.0, static_cast<double>(nNow - m_nLastNs) / 1e6 - 10.0));
            m_nLastNs = nNow;
        });
        m_timer.start();
    }
    size_t Ticks() const { return m_lateness.size(); }
    std::vector<double> Stop() {
        m_timer.stop();
        m_timer.disconnect();
        return m_lateness;
    }

private:
    QTimer m_timer;
    long long m_nLastNs = 0;
    std::vector<double> m_lateness;
};

struct Opened {
    std::unique_ptr<CHistoryWindow> pWindow;
    double dPaintMs = kNaN;
};

// A shown History window, then Open() of the file, timed until the window
// has painted its last line.
Opened OpenAndPaint(const std::string& strPath, const std::string& strLast) {
    Opened opened;
    opened.pWindow = std::make_unique<CHistoryWindow>();
    CHistoryWindow& window = *opened.pWindow;
    window.resize(900, 640);
    window.show();
    Settle(300);
    const QString strWanted = QString::fromStdString(strLast);
    CHistoryView& view = *window.GetView();
    long long nPaintedNs = 0;
    App()->Watch(view.viewport(), [&] {
        if (nPaintedNs == 0 && ShowsLastLine(view, strWanted)) nPaintedNs = benchsupport::NowNs();
    });
    const long long nStartNs = benchsupport::NowNs();
    window.Open(CLogSource::ForFile(QString::fromStdString(strPath)),
                QString::fromStdString(strPath));
    if (RunUntil([&] { return nPaintedNs != 0; }, kDeadlineMs))
        opened.dPaintMs = static_cast<double>(nPaintedNs - nStartNs) / 1e6;
    else
        std::fprintf(stderr, "%s: its last line was not painted within %.0f s\n", strPath.c_str(),
                     kDeadlineMs / 1000);
    App()->Unwatch();
    return opened;
}

double AnonMiB() {
    return static_cast<double>(benchsupport::ProcStatusKiB("RssAnon:")) / 1024.0;
}

// The figures of one run, written by the child as "name value" lines.
using Figures = std::map<std::string, double>;

bool WriteFigures(const std::string& strPath, const Figures& figures) {
    FILE* pFile = std::fopen(strPath.c_str(), "w");
    if (pFile == nullptr) return false;
    for (const auto& [strName, dValue] : figures)
        std::fprintf(pFile, "%s %.6f\n", strName.c_str(), dValue);
    return std::fclose(pFile) == 0;
}

Figures ReadFigures(const std::string& strPath) {
    Figures figures;
    FILE* pFile = std::fopen(strPath.c_str(), "r");
    if (pFile == nullptr) return figures;
    char szName[128];
    double dValue = 0;
    while (std::fscanf(pFile, "%127s %lf", szName, &dValue) == 2) figures[szName] = dValue;
    std::fclose(pFile);
    return figures;
}

// ---- figures 1 to 4, in a child ----------------------------------------------------

Figures RunWindowFigures(const Files& files, CTellarcApp& app, const std::string& strWord) {
    Figures figures;
    benchsupport::Viewer viewer;
    if (!viewer.Create(app, "tellarc-bench-history-view-" + std::to_string(getpid()))) {
        std::fprintf(stderr, "the main window could not be made\n");
        return figures;
    }
    viewer.Show();
    Settle(500);
    const double dAnonBase = AnonMiB();

    // A first window, not counted, so that the baseline does not pay alone
    // for what any first window costs.
    OpenAndPaint(files.strSmall, files.strSmallLast).pWindow.reset();
    Settle(200);
    figures["open_small_ms"] = OpenAndPaint(files.strSmall, files.strSmallLast).dPaintMs;
    Settle(200);

    // The large log: painted, indexed, filtered, under the timer throughout.
    LatenessTimer busy;
    busy.Start();
    App()->StartRecording();
    const double dWait0 = RunDelayMs();
    const double dCpu0 = benchsupport::ThreadCpuMs();
    const auto tBusy = benchsupport::Clock::now();
    Opened big = OpenAndPaint(files.strLog, files.strLogLast);
    figures["open_log_ms"] = big.dPaintMs;
    CHistoryWindow& window = *big.pWindow;
    const auto t0 = benchsupport::Clock::now();
    if (!RunUntil([&] { return window.GetView()->IsIndexed(); }, kDeadlineMs)) {
        std::fprintf(stderr, "the log was not indexed within %.0f s\n", kDeadlineMs / 1000);
        return figures;
    }
    figures["indexed_ms"] = benchsupport::MsSince(t0, benchsupport::Clock::now());
    const size_t nIndexTicks = busy.Ticks();
    Settle(300);
    figures["anon_indexed_mib"] = AnonMiB() - dAnonBase;
    const auto t1 = benchsupport::Clock::now();
    window.GetFilter()->SetQuery(QString::fromStdString(strWord), {});
    window.GetFilter()->StartSearch();
    if (!RunUntil([&] { return !window.GetFilter()->IsSearching(); }, kDeadlineMs)) {
        std::fprintf(stderr, "the filter did not end within %.0f s\n", kDeadlineMs / 1000);
        return figures;
    }
    figures["filtered_ms"] = benchsupport::MsSince(t1, benchsupport::Clock::now());
    figures["filter_matches"] = static_cast<double>(window.GetFilter()->GetMatchCount());
    const std::vector<double> busyLateness = busy.Stop();
    const auto longest = App()->StopRecording();
    figures["busy_wall_ms"] = benchsupport::MsSince(tBusy, benchsupport::Clock::now());
    figures["busy_run_delay_ms_per_s"] = (RunDelayMs() - dWait0) / figures["busy_wall_ms"] * 1000;
    figures["busy_gui_cpu_ms"] = benchsupport::ThreadCpuMs() - dCpu0;
    figures["busy_p99_ms"] = benchsupport::Percentile(busyLateness, 99);
    figures["busy_max_ms"] = benchsupport::Max(busyLateness);
    figures["busy_index_p99_ms"] = benchsupport::Percentile(
        {busyLateness.begin(), busyLateness.begin() + static_cast<long>(nIndexTicks)}, 99);
    figures["busy_filter_p99_ms"] = benchsupport::Percentile(
        {busyLateness.begin() + static_cast<long>(nIndexTicks), busyLateness.end()}, 99);
    figures["longest_event_ms"] = longest.dWallMs;
    figures["longest_event_cpu_ms"] = longest.dCpuMs;
    std::printf("longest event while indexing and filtering: %s, %.1f ms (%.1f ms of CPU)\n",
                longest.strWhat.c_str(), longest.dWallMs, longest.dCpuMs);
    figures["anon_filtered_mib"] = AnonMiB() - dAnonBase;

    // The same timer with the window open and idle, for as long as 3 s.
    LatenessTimer idle;
    idle.Start();
    const double dIdleWait0 = RunDelayMs();
    Settle(3000);
    figures["idle_run_delay_ms_per_s"] = (RunDelayMs() - dIdleWait0) / 3.0;
    const std::vector<double> idleLateness = idle.Stop();
    figures["idle_p99_ms"] = benchsupport::Percentile(idleLateness, 99);
    figures["idle_max_ms"] = benchsupport::Max(idleLateness);
    big.pWindow.reset();
    Settle(200);

    figures["open_short_line_ms"] = OpenAndPaint(files.strShort, files.strShortLast).dPaintMs;
    Settle(200);
    figures["open_long_line_ms"] = OpenAndPaint(files.strLong, files.strLongLast).dPaintMs;
    return figures;
}

// ---- figure 5, in a child --------------------------------------------------------

constexpr const char* kStampTag = "vbench-stamp";

// "vbench-stamp <number> ..." in a line: the number, or -1.
int StampOf(const QByteArray& line) {
    const qsizetype nAt = line.indexOf(kStampTag);
    if (nAt < 0) return -1;
    return std::atoi(line.constData() + nAt + static_cast<int>(std::strlen(kStampTag)) + 1);
}

Figures RunLiveFigure(CTellarcApp& app, const std::string& strSend, int nLines) {
    Figures figures;
    benchsupport::Viewer viewer;
    const std::string strChannel = "tellarc-bench-history-live-" + std::to_string(getpid());
    if (!viewer.Create(app, strChannel)) {
        std::fprintf(stderr, "the main window could not be made\n");
        return figures;
    }
    viewer.Show();
    if (!viewer.pFrame->IsCapturing()) viewer.pFrame->SetCapturing(true);
    if (!viewer.pFrame->IsCapturing()) {
        std::fprintf(stderr, "the capture could not be switched on\n");
        return figures;
    }
    viewer.pFrame->GetCommand(tellarc::ID_VIEW_HISTORY)->trigger();
    auto* pHistory = viewer.pFrame->findChild<CHistoryWindow*>(QStringLiteral("ChannelHistory"));
    if (pHistory == nullptr || pHistory->GetLog() == nullptr) {
        std::fprintf(stderr, "View > History opened no History window\n");
        return figures;
    }
    RunUntil([&] { return pHistory->GetView()->IsIndexed(); }, 10'000);

    std::vector<long long> written(static_cast<size_t>(nLines), 0);
    std::vector<long long> inLog(static_cast<size_t>(nLines), 0);
    std::vector<long long> inDocument(static_cast<size_t>(nLines), 0);
    std::mutex mutex;
    // On the log's worker, as soon as it has the lines: no event loop between.
    qint64 nSeen = 0;
    CHistoryLog* pLog = pHistory->GetLog();
    QObject::connect(
        pLog, &CHistoryLog::LinesAdded, pLog,
        [&](qint64 nCount) {
            const long long nNow = benchsupport::NowNs();
            for (qint64 n = std::max<qint64>(nSeen, nCount - 64); n < nCount; ++n) {
                const int nStamp = StampOf(pLog->GetLine(n, 0, 256));
                const std::lock_guard lock(mutex);
                if (nStamp >= 0 && nStamp < nLines && inLog[static_cast<size_t>(nStamp)] == 0)
                    inLog[static_cast<size_t>(nStamp)] = nNow;
            }
            nSeen = nCount;
        },
        Qt::DirectConnection);
    QTextDocument* pDocument = viewer.Document();
    QObject::connect(pDocument, &QTextDocument::contentsChanged, [&] {
        const long long nNow = benchsupport::NowNs();
        QTextBlock block = pDocument->lastBlock();
        for (int i = 0; i < 4 && block.isValid(); ++i, block = block.previous()) {
            const int nStamp = StampOf(block.text().toUtf8());
            if (nStamp >= 0 && nStamp < nLines && inDocument[static_cast<size_t>(nStamp)] == 0)
                inDocument[static_cast<size_t>(nStamp)] = nNow;
        }
    });

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return figures;
    // tellarc-send reads its standard input: the pipe this program writes.
    const pid_t pidSend =
        benchsupport::Spawn({strSend, "--channel", strChannel, "--wait", "5"}, {.fdIn = fds[0]});
    close(fds[0]);
    if (pidSend < 0) {
        close(fds[1]);
        return figures;
    }
    int nNext = 0;
    QTimer writer;
    writer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&writer, &QTimer::timeout, [&] {
        if (nNext >= nLines) return;
        char szLine[128];
        const int nLen =
            std::snprintf(szLine, sizeof szLine, "%s %d from the producer\n", kStampTag, nNext);
        {
            const std::lock_guard lock(mutex);
            written[static_cast<size_t>(nNext)] = benchsupport::NowNs();
        }
        benchsupport::WriteAll(fds[1], szLine, static_cast<size_t>(nLen));
        ++nNext;
    });
    writer.start(200);
    RunUntil(
        [&] {
            const std::lock_guard lock(mutex);
            return nNext >= nLines && inLog.back() != 0 && inDocument.back() != 0;
        },
        nLines * 200.0 + 10'000);
    writer.stop();
    close(fds[1]);
    // The end of its input ends it.
    const int nSendStatus = benchsupport::WaitForExit(pidSend);
    if (nSendStatus != 0) std::fprintf(stderr, "tellarc-send ended with %d\n", nSendStatus);

    std::vector<double> logMs, documentMs;
    int nMissing = 0;
    {
        const std::lock_guard lock(mutex);
        for (int i = 0; i < nLines; ++i) {
            const auto s = static_cast<size_t>(i);
            if (inLog[s] != 0)
                logMs.push_back(static_cast<double>(inLog[s] - written[s]) / 1e6);
            else
                ++nMissing;
            if (inDocument[s] != 0)
                documentMs.push_back(static_cast<double>(inDocument[s] - written[s]) / 1e6);
        }
    }
    QObject::disconnect(pLog, &CHistoryLog::LinesAdded, pLog, nullptr);
    figures["live_lines"] = nLines;
    figures["live_missing_in_log"] = nMissing;
    figures["live_log_median_ms"] = benchsupport::MedianOrNaN(logMs);
    figures["live_log_p95_ms"] = logMs.empty() ? kNaN : benchsupport::Percentile(logMs, 95);
    figures["live_document_median_ms"] = benchsupport::MedianOrNaN(documentMs);
    figures["live_document_p95_ms"] =
        documentMs.empty() ? kNaN : benchsupport::Percentile(documentMs, 95);
    return figures;
}

// The offscreen platform says this at every window shown.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& strMessage) {
    if (strMessage.contains(QStringLiteral("does not support"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, strMessage)));
}

int ChildMain(int argc, char** argv, const std::string& strMode, const Files& files,
              const std::string& strOut, const std::string& strSend, const std::string& strWord,
              int nLiveLines) {
    if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler(QuietMessages);
    int nArgc = 1;
    PaintWatchApplication qapp(nArgc, argv);
    (void)argc;
    benchsupport::PrintMessageBoxes();
    CTellarcApp app;
    std::printf("%s figures on the %s platform\n", strMode.c_str(),
                qPrintable(QGuiApplication::platformName()));
    std::fflush(stdout);
    const Figures figures = strMode == "window" ? RunWindowFigures(files, app, strWord)
                                                : RunLiveFigure(app, strSend, nLiveLines);
    return WriteFigures(strOut, figures) ? 0 : 1;
}

// ---- the parent: files, runs, the table ---------------------------------------------

struct Row {
    const char* pszFigure;
    const char* pszBaseline;  // null: no baseline of its own
    const char* pszWhat;
    const char* pszUnit;
    double dTarget;  // NaN: no target
};

// A run whose child died or timed out has no such figure: the spread is of
// the runs that have it, and a target is missed when any run lacks it.
void PrintRow(const std::vector<Figures>& runs, const Row& row) {
    std::vector<double> values, baselines, ratios;
    for (const Figures& f : runs) {
        const auto it = f.find(row.pszFigure);
        if (it == f.end() || std::isnan(it->second)) continue;
        values.push_back(it->second);
        if (row.pszBaseline != nullptr) {
            const auto b = f.find(row.pszBaseline);
            if (b == f.end() || std::isnan(b->second)) continue;
            baselines.push_back(b->second);
            ratios.push_back(it->second / b->second);
        }
    }
    const benchsupport::Spread s = benchsupport::SpreadOf(values);
    std::printf("%-44s %9.1f %9.1f %9.1f %-4s", row.pszWhat, s.dMin, s.dMedian, s.dMax,
                row.pszUnit);
    if (row.pszBaseline != nullptr) {
        const benchsupport::Spread b = benchsupport::SpreadOf(baselines);
        std::printf("  baseline %.1f/%.1f/%.1f, x%.1f", b.dMin, b.dMedian, b.dMax,
                    benchsupport::MedianOrNaN(ratios));
    }
    const bool bAllRuns = values.size() == runs.size();
    if (!bAllRuns) std::printf("  (%zu of %zu runs)", values.size(), runs.size());
    if (!std::isnan(row.dTarget))
        std::printf("  target <= %g: %s", row.dTarget,
                    !bAllRuns || !(s.dMedian <= row.dTarget)
                        ? "missed"
                        : (s.dMax <= row.dTarget ? "met" : "met (median), missed (max)"));
    std::printf("\n");
}

void Usage() {
    std::fprintf(stderr,
                 "usage: tellarc-bench-history-view [--size-mib N] [--path FILE] [--runs N]\n"
                 "                                  [--long-mib N] [--word WORD] [--live-lines N] "
                 "[--no-live]\n"
                 "  --size-mib N    the log made in $TMPDIR (default 1024), removed at the end\n"
                 "  --path FILE     use this log of lines instead (made there if missing, kept)\n"
                 "  --long-mib N    the single line's size (default 10)\n"
                 "  --word WORD     what the window filters for (default ERROR)\n"
                 "  --live-lines N  stamped lines sent to the live History per run (default 15)\n"
                 "  --no-live       leave out figure 5\n");
}

}  // namespace

int main(int argc, char** argv) {
    long long nSizeMiB = 1024;
    long long nLongMiB = 10;
    int nRuns = 3;
    int nLiveLines = 15;
    bool bNoLive = false;
    std::string strPath, strChild, strOut, strWord = "ERROR";
    Files files;
    benchsupport::OptionParser options;
    options.Value("--size-mib", &nSizeMiB);
    options.Value("--long-mib", &nLongMiB);
    options.Value("--path", &strPath);
    options.Value("--runs", &nRuns);
    options.Value("--live-lines", &nLiveLines);
    options.Value("--word", &strWord);
    options.Flag("--no-live", &bNoLive);
    // What a run's child is told by the parent.
    options.Value("--child", &strChild);
    options.Value("--out", &strOut);
    options.Value("--small", &files.strSmall);
    options.Value("--long", &files.strLong);
    options.Value("--short", &files.strShort);
    if (!options.Parse(argc, argv) || nSizeMiB <= 0 || nRuns <= 0 || nLongMiB <= 0 ||
        nLiveLines < 10) {
        Usage();
        return 2;
    }
    if (!strChild.empty()) {
        files.strLog = strPath;
        files.strLogLast = LastLineOf(strPath);
        files.strSmallLast = LastLineOf(files.strSmall);
        // The one-line files are painted from their start.
        files.strLongLast = FirstBytesOf(files.strLong, 200);
        files.strShortLast = FirstBytesOf(files.strShort, 99);
        return ChildMain(argc, argv, strChild, files, strOut, TELLARC_SEND_PATH, strWord,
                         nLiveLines);
    }

    QTemporaryDir temp;
    if (!temp.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const std::string strTemp = temp.path().toStdString();
    const bool bTemporary = strPath.empty();
    if (bTemporary) strPath = strTemp + "/log.txt";
    if (bTemporary || access(strPath.c_str(), R_OK) != 0) {
        std::printf("writing %lld MiB of %d-byte lines to %s\n", nSizeMiB,
                    benchsupport::kLogLineBytes, strPath.c_str());
        std::fflush(stdout);
        benchsupport::WriteLogFile(strPath, nSizeMiB << 20);
    }
    files.strSmall = strTemp + "/small.txt";
    benchsupport::WriteLogFile(files.strSmall, 1024);
    files.strLong = strTemp + "/long-line.txt";
    WriteOneLine(files.strLong, nLongMiB << 20);
    files.strShort = strTemp + "/short-line.txt";
    WriteOneLine(files.strShort, 100);
    ReadThrough(strPath);

    const std::string strSelf = "/proc/self/exe";
    char szSelf[4096] = {};
    const ssize_t nSelf = readlink(strSelf.c_str(), szSelf, sizeof szSelf - 1);
    if (nSelf <= 0) return 1;
    std::vector<Figures> runs;
    for (int nRun = 1; nRun <= nRuns; ++nRun) {
        Figures figures;
        for (const char* pszMode : {"window", "live"}) {
            if (bNoLive && std::strcmp(pszMode, "live") == 0) continue;
            const std::string strOutFile = strTemp + "/figures-" + pszMode + ".txt";
            unlink(strOutFile.c_str());
            // Each live run keeps its captures and settings in a folder of its own.
            const std::string strState = strTemp + "/state-" + std::to_string(nRun);
            mkdir(strState.c_str(), 0700);
            const std::vector<std::string> env = benchsupport::EnvironmentWith(
                {{"XDG_STATE_HOME", strState}, {"XDG_CONFIG_HOME", strState}});
            const pid_t pid = benchsupport::Spawn(
                {szSelf, "--child", pszMode, "--out", strOutFile, "--path", strPath, "--small",
                 files.strSmall, "--long", files.strLong, "--short", files.strShort, "--word",
                 strWord, "--live-lines", std::to_string(nLiveLines)},
                {.pEnv = &env});
            if (pid < 0) return 1;
            const int nStatus = benchsupport::WaitForExit(pid);
            if (nStatus != 0)
                std::fprintf(stderr, "run %d (%s): the child ended with %d\n", nRun, pszMode,
                             nStatus);
            for (const auto& [strName, dValue] : ReadFigures(strOutFile)) figures[strName] = dValue;
        }
        std::printf("run %d:", nRun);
        for (const auto& [strName, dValue] : figures)
            std::printf(" %s=%.1f", strName.c_str(), dValue);
        std::printf("\n");
        std::fflush(stdout);
        runs.push_back(figures);
    }

    std::printf("\n%lld MiB log, %d runs; ratio = figure / baseline (median of the runs)\n",
                nSizeMiB, nRuns);
    std::printf("%-44s %9s %9s %9s\n", "", "min", "median", "max");
    const Row rows[] = {
        {"open_log_ms", "open_small_ms", "1. log opened: last line painted", "ms", 500},
        {"indexed_ms", nullptr, "   ...whole log indexed (after painting)", "ms", kNaN},
        {"anon_indexed_mib", nullptr, "2. anonymous memory, indexed, beyond viewer", "MiB", 64},
        {"anon_filtered_mib", nullptr, "   ...and filtered", "MiB", 64},
        {"busy_p99_ms", "idle_p99_ms", "3. 10 ms timer late, p99, index + filter", "ms", 20},
        {"busy_max_ms", "idle_max_ms", "   ...the latest tick", "ms", kNaN},
        {"busy_index_p99_ms", nullptr, "   ...p99 while indexing", "ms", kNaN},
        {"busy_filter_p99_ms", nullptr, "   ...p99 while filtering", "ms", kNaN},
        {"busy_wall_ms", nullptr, "   ...time under the timer", "ms", kNaN},
        {"busy_gui_cpu_ms", nullptr, "   ...window thread's CPU in it", "ms", kNaN},
        {"busy_run_delay_ms_per_s", "idle_run_delay_ms_per_s", "   ...its wait for a CPU, per s",
         "ms", kNaN},
        {"longest_event_ms", nullptr, "   ...longest event (wall)", "ms", kNaN},
        {"longest_event_cpu_ms", nullptr, "   ...longest event (CPU)", "ms", kNaN},
        {"filtered_ms", nullptr, "   ...filter for the word took", "ms", kNaN},
        {"filter_matches", nullptr, "   ...lines it matched", "", kNaN},
        {"open_long_line_ms", "open_short_line_ms", "4. one long line: painted", "ms", 300},
        {"live_log_median_ms", "live_document_median_ms", "5. live line in the History, median",
         "ms", 250},
        {"live_log_p95_ms", "live_document_p95_ms", "   ...95th percentile", "ms", 250},
        {"live_missing_in_log", nullptr, "   ...lines the History never held", "", kNaN},
    };
    for (const Row& row : rows) {
        if (bNoLive && std::strncmp(row.pszFigure, "live", 4) == 0) continue;
        PrintRow(runs, row);
    }
    return 0;
}
