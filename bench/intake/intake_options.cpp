/*
 * Turns the benchmark's command line into an Options value and derives time limits from it.
 * ParseOptions registers a handler per switch, lets the parser run them, then adds implied figures
 * and checks the ranges, so each transfer size covers at least one line when it returns true.
 * DeadlineMs reads the result later to bound one transfer.
 */
#include "intake_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_lines.h"
#include "bench_options.h"

namespace intake {

void PrintUsage(const char* pszArgv0) {
    std::fprintf(stderr,
                 "usage: %s [--quick] [--only FIGURE[,FIGURE...]] [--runs N] [--bytes N]\n"
                 "          [--chars N] [--samples N] [--idle-seconds S] [--flood-bytes N]\n"
                 "          [--deadline S]\n"
                 "  --quick          2 MiB, 6 M characters, 10 samples, 10 s idle, 16 MiB flood\n"
                 "  --only           figures 1-9; 3 runs 1 and 2, which it is measured in\n"
                 "  --runs N         repeat everything; min/median/max at the end\n"
                 "  --bytes N        figure 1's size (default 16 MiB)\n"
                 "  --chars N        figure 2's size (default 48 M)\n"
                 "  --samples N      figure 4a's lines (default 40; 4b sends 31, --quick 14)\n"
                 "  --idle-seconds S figure 6's interval (default 60)\n"
                 "  --flood-bytes N  figure 9's size (default 160 MiB)\n"
                 "  --deadline S     the longest any one measurement may take\n",
                 pszArgv0);
}

bool ParseOptions(int argc, char** argv, Options& opt) {
    benchsupport::OptionParser parser;
    // Writes the same fields as --bytes, --chars, --samples, --idle-seconds and --flood-bytes, so
    // whichever handler runs last decides.
    parser.Flag("--quick", [&] {
        opt.bQuick = true;
        opt.nBytes1 = 2LL * 1024 * 1024;
        opt.nChars2 = 6'000'000;
        opt.nSamples = 10;
        opt.dIdleSeconds = 10.0;
        opt.nBytes9 = 16LL * 1024 * 1024;
    });
    parser.Value("--only", [&](const char* pszList) {
        const std::string list = pszList;
        size_t nPos = 0;
        // The <= gives an empty last entry a turn too: "1,3" yields 1 and 3 and stops at nPos 4,
        // while "1," reads an empty entry at nPos 2, which atoi makes 0, and the list is refused.
        while (nPos <= list.size()) {
            const size_t nComma = std::min(list.find(',', nPos), list.size());
            const int nFigure = std::atoi(list.substr(nPos, nComma - nPos).c_str());
            if (nFigure < 1 || nFigure > 9) return false;
            opt.only.insert(nFigure);
            nPos = nComma + 1;
        }
        return true;
    });
    parser.Value("--runs", &opt.nRuns);
    parser.Value("--bytes", &opt.nBytes1);
    parser.Value("--chars", &opt.nChars2);
    parser.Value("--samples", &opt.nSamples);
    parser.Value("--idle-seconds", &opt.dIdleSeconds);
    parser.Value("--flood-bytes", &opt.nBytes9);
    parser.Value("--deadline", &opt.dDeadlineS);
    if (!parser.Parse(argc, argv)) return false;
    // Figure 3 is a view of figures 1 and 2.
    if (opt.only.count(3) > 0) opt.only.insert({1, 2});
    using benchsupport::LineSource;
    return opt.nRuns > 0 && opt.nBytes1 >= LineSource::kLineBytes &&
           opt.nChars2 >= LineSource::kLineBytes && opt.nBytes9 >= LineSource::kLineBytes &&
           opt.nSamples > 0 && opt.dIdleSeconds > 0;
}

double DeadlineMs(const Options& opt, long long nBytes) {
    if (opt.dDeadlineS > 0) return opt.dDeadlineS * 1000.0;
    // 10 s of grace plus the time the bytes take at 0.5 MB/s: 16 MiB is 16777216 bytes, 33.6 s, so
    // about 43.6 s in all.
    return 10'000.0 + static_cast<double>(nBytes) / 0.5e6 * 1000.0;
}

}  // namespace intake
