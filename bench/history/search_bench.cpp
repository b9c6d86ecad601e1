// Searching a large log in the History without a window: a file of 100-byte
// lines (1 GiB unless told) with a timeout error now and then, indexed once
// and read once so that it is in the page cache; then, for a word and for
// an expression, in each run `rg -c` on the file (the baseline, ripgrep as
// Debian ships it) and the History's search of the same lines, with the
// counts compared and the ratio of speeds. Then the same searches again
// while the bench's own event loop runs a 10 ms timer, as the window's
// would: how late it fires at the 99th percentile.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "LineIndex.h"
#include "LinePattern.h"
#include "LogSearch.h"
#include "LogSource.h"
#include "bench_clock.h"
#include "bench_lines.h"
#include "bench_options.h"
#include "bench_process.h"
#include "bench_statistics.h"

namespace {

using benchsupport::Clock;
using namespace tellarc::history;

// Lines of 99 characters and a line feed, each different; one in 500 is
// an error with a timeout, one in 50 a warning that names a timeout
// without the error (so the expression's literal is found more often than
// the expression matches).
void WriteLog(const std::string& strPath, long long nBytes) {
    benchsupport::WriteLogFile(strPath, nBytes, [](long long n, char* pszLine, size_t nSize) {
        const long long nMs = n * 7919 % 10000;
        const char* pszTime = "2026-12-18 04:%02lld:%02lld.%03lld [worker-%02lld] ";
        const int nTime =
            std::snprintf(pszLine, nSize, pszTime, n / 60000 % 60, n / 1000 % 60, n % 1000, n % 16);
        char* pszRest = pszLine + nTime;
        const size_t nRest = nSize - static_cast<size_t>(nTime);
        if (n % 500 == 7)
            return nTime +
                   std::snprintf(pszRest, nRest, "ERROR upstream %09lld: timeout %lldms", n, nMs);
        if (n % 50 == 9)
            return nTime + std::snprintf(pszRest, nRest,
                                         "WARN  request %09lld near its timeout %lld", n, nMs);
        return nTime + std::snprintf(pszRest, nRest, "INFO  request %09lld took %4lld ms", n, nMs);
    });
}

// Reads the whole file into the index (and so into the page cache).
void BuildIndex(const std::string& strPath, CLineIndex& index) {
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot read %s: %s\n", strPath.c_str(), std::strerror(errno));
        std::exit(1);
    }
    std::vector<char> buffer(4 << 20);
    ssize_t nRead = 0;
    while ((nRead = read(fd, buffer.data(), buffer.size())) > 0) index.Append(buffer.data(), nRead);
    close(fd);
}

bool HaveRipgrep() {
    const pid_t pid = benchsupport::Spawn({"rg", "--version"}, {.pszStdoutPath = "/dev/null"});
    return pid > 0 && benchsupport::WaitForExit(pid) == 0;
}

// `rg -c` on the file: its time and the count it printed (-1 when none).
double RipgrepMs(const std::vector<std::string>& args, long long& nCount) {
    const std::string strOut = "/tmp/tellarc-bench-rg-count.txt";
    std::ofstream(strOut).close();  // Spawn opens it without creating it
    const auto t0 = Clock::now();
    const pid_t pid = benchsupport::Spawn(args, {.pszStdoutPath = strOut.c_str()});
    const int nStatus = pid > 0 ? benchsupport::WaitForExit(pid) : -1;
    const double dMs = benchsupport::MsSince(t0, Clock::now());
    nCount = -1;
    std::ifstream in(strOut);
    in >> nCount;
    if (nStatus != 0 && nStatus != 1) nCount = -1;  // 1: no line matched
    if (nStatus == 1) nCount = 0;
    return dMs;
}

double SearchMs(const CLogSource& source, const CLineIndex& index,
                const std::shared_ptr<const CLinePattern>& pPattern, long long& nCount) {
    const auto t0 = Clock::now();
    CLogSearch search(source, index, pPattern);
    search.Start(0, index.GetLineCount());
    search.Wait();
    const double dMs = benchsupport::MsSince(t0, Clock::now());
    nCount = static_cast<long long>(search.TakeNew().size());
    return dMs;
}

// The search while a 10 ms timer runs on this thread, which takes the new
// results as the window would: how late each tick is, in milliseconds.
std::vector<double> TimerLateness(const CLogSource& source, const CLineIndex& index,
                                  const std::shared_ptr<const CLinePattern>& pPattern) {
    std::vector<double> lateness;
    CLogSearch search(source, index, pPattern);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QElapsedTimer clock;
    qint64 nLastNs = -1;
    long long nTaken = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 nNow = clock.nsecsElapsed();
        if (nLastNs >= 0)
            lateness.push_back(std::max(0.0, static_cast<double>(nNow - nLastNs) / 1e6 - 10.0));
        nLastNs = nNow;
        nTaken += static_cast<long long>(search.TakeNew().size());
        if (!search.IsRunning()) QCoreApplication::quit();
    });
    clock.start();
    timer.start();
    search.Start(0, index.GetLineCount());
    QCoreApplication::exec();
    return lateness;
}

void PrintSpread(const char* pszWhat, const std::vector<double>& v, const char* pszUnit) {
    const benchsupport::Spread s = benchsupport::SpreadOf(v);
    std::printf("  %-34s min %8.1f  median %8.1f  max %8.1f %s\n", pszWhat, s.dMin, s.dMedian,
                s.dMax, pszUnit);
}

struct Figure {
    const char* pszName;
    QString strWhat;
    SearchOptions options;
    std::vector<std::string> rgArgs;
    double dTarget;  // the least ratio of speeds to ripgrep's
};

}  // namespace

int main(int argc, char** argv) {
    int nAppArgc = 1;
    QCoreApplication app(nAppArgc, argv);
    std::string strPath;
    long long nMiB = 1024;
    int nRuns = 3;
    std::string strWord = "timeout";
    benchsupport::OptionParser options;
    options.Value("--word", &strWord);
    options.Value("--path", &strPath);
    options.Value("--size-mib", &nMiB);
    options.Value("--runs", &nRuns);
    if (!options.Parse(argc, argv) || nMiB <= 0 || nRuns <= 0 || strWord.empty()) {
        std::fprintf(stderr,
                     "usage: %s [--path FILE] [--size-mib N] [--runs N] [--word W]\n"
                     "  --path      the log to search (made there when missing; default: a\n"
                     "              temporary file, removed at the end)\n"
                     "  --size-mib  the size of a log it makes (default 1024)\n"
                     "  --runs      runs of each figure (default 3)\n"
                     "  --word      the word searched for (default timeout; \"request\" is on\n"
                     "              nearly every line)\n",
                     argv[0]);
        return 2;
    }
    const bool bTemporary = strPath.empty();
    if (bTemporary) strPath = "/tmp/tellarc-bench-history-search.log";
    if (bTemporary || access(strPath.c_str(), R_OK) != 0) {
        std::printf("making %s (%lld MiB of %d-byte lines)...\n", strPath.c_str(), nMiB,
                    benchsupport::kLogLineBytes);
        WriteLog(strPath, nMiB << 20);
    }

    auto pSource = CLogSource::ForFile(QString::fromStdString(strPath));
    pSource->Refresh();
    if (!pSource->GetError().isEmpty()) {
        std::fprintf(stderr, "%s\n", pSource->GetError().toLocal8Bit().constData());
        return 1;
    }
    CLineIndex index;
    BuildIndex(strPath, index);
    std::printf("log: %s, %lld bytes, %lld lines, %u cores\n", strPath.c_str(),
                static_cast<long long>(pSource->GetSize()),
                static_cast<long long>(index.GetLineCount()), std::thread::hardware_concurrency());

    const bool bRipgrep = HaveRipgrep();
    if (!bRipgrep)
        std::printf(
            "ripgrep (rg) is not installed: no baseline, so no ratio "
            "(as root: apt-get install -y ripgrep)\n");

    const std::vector<Figure> figures = {
        {"word, match case",
         QString::fromStdString(strWord),
         {false, true, false},
         {"rg", "-c", "-F", "--", strWord, strPath},
         0.5},
        {"word, any case",
         QString::fromStdString(strWord),
         {false, false, false},
         {"rg", "-c", "-F", "-i", "--", strWord, strPath},
         0.5},
        {"expression, match case",
         QStringLiteral("ERROR.*timeout [0-9]+ms"),
         {true, true, false},
         {"rg", "-c", "ERROR.*timeout [0-9]+ms", strPath},
         0.3},
    };
    bool bAllMet = true;
    for (const Figure& figure : figures) {
        const auto pPattern = std::make_shared<const CLinePattern>(figure.strWhat, figure.options);
        std::printf("\n%s: %s\n", figure.pszName, figure.strWhat.toUtf8().constData());
        std::vector<double> rg;
        std::vector<double> ours;
        std::vector<double> ratios;
        long long nRgCount = -1;
        long long nOurCount = -1;
        for (int i = 0; i < nRuns; ++i) {
            double dRg = benchsupport::kNaN;
            if (bRipgrep) {
                dRg = RipgrepMs(figure.rgArgs, nRgCount);
                rg.push_back(dRg);
            }
            const double dOurs = SearchMs(*pSource, index, pPattern, nOurCount);
            ours.push_back(dOurs);
            // Speed is the inverse of time: rg's time over ours.
            if (bRipgrep) ratios.push_back(dRg / dOurs);
        }
        if (bRipgrep) PrintSpread("rg -c", rg, "ms");
        PrintSpread("History search", ours, "ms");
        std::printf("  %-34s %.2f GB/s\n", "History search, median",
                    static_cast<double>(pSource->GetSize()) / 1e6 / benchsupport::Median(ours));
        if (bRipgrep) {
            const benchsupport::Spread s = benchsupport::SpreadOf(ratios);
            const bool bMet = s.dMedian >= figure.dTarget;
            bAllMet = bAllMet && bMet;
            std::printf("  %-34s min %8.2f  median %8.2f  max %8.2f  (target >= %.1f: %s)\n",
                        "speed / rg's", s.dMin, s.dMedian, s.dMax, figure.dTarget,
                        bMet ? "met" : "MISSED");
            if (nRgCount != nOurCount) {
                std::printf("  COUNTS DIFFER: rg %lld lines, History %lld\n", nRgCount, nOurCount);
                bAllMet = false;
            } else {
                std::printf("  lines matched: %lld (both)\n", nOurCount);
            }
        } else {
            std::printf("  lines matched: %lld\n", nOurCount);
        }

        std::vector<double> p99s;
        std::vector<double> maxima;
        for (int i = 0; i < nRuns; ++i) {
            const std::vector<double> lateness = TimerLateness(*pSource, index, pPattern);
            p99s.push_back(benchsupport::Percentile(lateness, 99));
            maxima.push_back(benchsupport::Max(lateness));
        }
        const double dP99 = benchsupport::Median(p99s);
        bAllMet = bAllMet && dP99 <= 20;
        PrintSpread("10 ms timer late, p99", p99s, "ms");
        PrintSpread("10 ms timer late, worst", maxima, "ms");
        std::printf("  %-34s %s\n", "p99 target <= 20 ms", dP99 <= 20 ? "met" : "MISSED");
    }
    if (bTemporary) std::remove(strPath.c_str());
    std::remove("/tmp/tellarc-bench-rg-count.txt");
    std::printf("\n%s\n", bAllMet ? "every target met" : "some target MISSED (see above)");
    return 0;
}
