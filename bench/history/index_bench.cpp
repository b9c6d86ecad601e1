// Opening a large log in the History without a window: a file of 100-byte
// lines (1 GiB unless told), read once so that it is in the page cache, then
// in each run `wc -l` on it (the baseline: the least any reader of every
// line costs), the History's index built over it with its ratio to `wc -l`,
// the time from Start() to TailReady (when the window can show the end),
// the index's own memory and the process's anonymous memory growth. Each
// run of the History is in a forked child, so its memory is its own.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HistoryLog.h"
#include "bench_clock.h"
#include "bench_lines.h"
#include "bench_options.h"
#include "bench_process.h"
#include "bench_statistics.h"

namespace {

using benchsupport::Clock;
using tellarc::history::CHistoryLog;
using tellarc::history::CLogSource;

constexpr int kLineBytes = benchsupport::kLogLineBytes;

void ReadThrough(const std::string& strPath) {
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot read %s: %s\n", strPath.c_str(), std::strerror(errno));
        std::exit(1);
    }
    std::vector<char> buffer(1 << 20);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
}

double WcMs(const std::string& strPath) {
    const auto t0 = Clock::now();
    const pid_t pid = benchsupport::Spawn({"wc", "-l", strPath}, {.pszStdoutPath = "/dev/null"});
    if (pid < 0) std::exit(1);
    benchsupport::Reap(pid);
    return benchsupport::MsSince(t0, Clock::now());
}

struct OpenFigures {
    double dTailMs = 0;
    double dIndexMs = 0;
    double dIndexMiB = 0;
    double dAnonGrowthMiB = 0;      // at the end
    double dAnonPeakGrowthMiB = 0;  // the most seen while it built
    long long nLines = 0;
};

OpenFigures OpenOnce(const std::string& strPath) {
    OpenFigures figures;
    const long nAnonBefore = benchsupport::ProcStatusKiB("RssAnon:");
    std::atomic<long> nAnonPeak{nAnonBefore};
    std::atomic<bool> bDone{false};
    std::thread sampler([&] {
        while (!bDone.load()) {
            const long n = benchsupport::ProcStatusKiB("RssAnon:");
            if (n > nAnonPeak.load()) nAnonPeak.store(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::atomic<long long> nTailNs{0};
    std::atomic<long long> nIndexedNs{0};
    {
        CHistoryLog log(CLogSource::ForFile(QString::fromStdString(strPath)));
        // Direct connections: the figures are taken on the worker's thread
        // when it says so, with no event loop between.
        QObject::connect(
            &log, &CHistoryLog::TailReady, &log, [&] { nTailNs = benchsupport::NowNs(); },
            Qt::DirectConnection);
        QObject::connect(
            &log, &CHistoryLog::Indexed, &log, [&] { nIndexedNs = benchsupport::NowNs(); },
            Qt::DirectConnection);
        const long long nStartNs = benchsupport::NowNs();
        log.Start();
        while (nIndexedNs.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        figures.dTailMs = static_cast<double>(nTailNs.load() - nStartNs) / 1e6;
        figures.dIndexMs = static_cast<double>(nIndexedNs.load() - nStartNs) / 1e6;
        figures.dIndexMiB = static_cast<double>(log.GetIndex().GetMemoryBytes()) / 1048576.0;
        figures.nLines = log.GetIndex().GetLineCount();
        figures.dAnonGrowthMiB =
            static_cast<double>(benchsupport::ProcStatusKiB("RssAnon:") - nAnonBefore) / 1024.0;
        bDone = true;
        sampler.join();
        figures.dAnonPeakGrowthMiB = static_cast<double>(nAnonPeak.load() - nAnonBefore) / 1024.0;
    }
    return figures;
}

void PrintSpread(const char* pszWhat, const std::vector<double>& v, const char* pszUnit) {
    const benchsupport::Spread s = benchsupport::SpreadOf(v);
    std::printf("%-34s %10.2f %10.2f %10.2f %s\n", pszWhat, s.dMin, s.dMedian, s.dMax, pszUnit);
}

void Usage() {
    std::fprintf(stderr,
                 "usage: tellarc-bench-history-index [--size-mib N] [--runs N] [--path FILE]\n"
                 "  --size-mib N  the log made in $TMPDIR (default 1024), removed at the end\n"
                 "  --path FILE   measure this file instead (made there if missing, kept)\n");
}

}  // namespace

int main(int argc, char** argv) {
    long long nSizeMiB = 1024;
    int nRuns = 3;
    std::string strPath;
    benchsupport::OptionParser options;
    options.Value("--size-mib", &nSizeMiB);
    options.Value("--runs", &nRuns);
    options.Value("--path", &strPath);
    if (!options.Parse(argc, argv) || nSizeMiB <= 0 || nRuns <= 0) {
        Usage();
        return 2;
    }
    const bool bTemporary = strPath.empty();
    if (bTemporary) strPath = benchsupport::MakeTempFile("tellarc-history-log");
    if (bTemporary || access(strPath.c_str(), R_OK) != 0) {
        std::printf("writing %lld MiB of %d-byte lines to %s\n", nSizeMiB, kLineBytes,
                    strPath.c_str());
        benchsupport::WriteLogFile(strPath, nSizeMiB << 20);
    }
    ReadThrough(strPath);

    std::vector<double> wc, index, ratio, tail, indexMiB, anon, anonPeak;
    long long nLines = 0;
    for (int nRun = 1; nRun <= nRuns; ++nRun) {
        const double dWc = WcMs(strPath);
        const auto figures =
            benchsupport::RunInChild<OpenFigures>([&] { return OpenOnce(strPath); });
        if (!figures) {
            std::fprintf(stderr, "run %d: the child measuring the History died\n", nRun);
            return 1;
        }
        nLines = figures->nLines;
        std::printf(
            "run %d: wc -l %.0f ms, index %.0f ms (x%.2f), end shown %.1f ms, index %.1f MiB, "
            "anonymous +%.1f MiB (peak +%.1f)\n",
            nRun, dWc, figures->dIndexMs, figures->dIndexMs / dWc, figures->dTailMs,
            figures->dIndexMiB, figures->dAnonGrowthMiB, figures->dAnonPeakGrowthMiB);
        wc.push_back(dWc);
        index.push_back(figures->dIndexMs);
        ratio.push_back(figures->dIndexMs / dWc);
        tail.push_back(figures->dTailMs);
        indexMiB.push_back(figures->dIndexMiB);
        anon.push_back(figures->dAnonGrowthMiB);
        anonPeak.push_back(figures->dAnonPeakGrowthMiB);
    }
    std::printf("\n%lld lines; %d runs                  %10s %10s %10s\n", nLines, nRuns, "min",
                "median", "max");
    PrintSpread("wc -l (baseline)", wc, "ms");
    PrintSpread("index built", index, "ms");
    PrintSpread("index / wc -l (target <= 1.5)", ratio, "");
    PrintSpread("end shown (target <= 500)", tail, "ms");
    PrintSpread("index memory", indexMiB, "MiB");
    PrintSpread("anonymous growth (target <= 64)", anon, "MiB");
    PrintSpread("anonymous growth, peak", anonPeak, "MiB");
    if (bTemporary) unlink(strPath.c_str());
    return 0;
}
