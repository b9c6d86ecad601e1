// The intake benchmark's command line.
#pragma once

#include <set>

namespace intake {

struct Options {
    bool bQuick = false;
    std::set<int> only;  // empty: every figure
    int nRuns = 1;
    long long nBytes1 = 16LL * 1024 * 1024;   // figure 1, rounded down to whole lines
    long long nChars2 = 48'000'000;           // figure 2
    long long nBytes9 = 160LL * 1024 * 1024;  // figure 9
    int nSamples = 40;                        // figure 4
    double dIdleSeconds = 60.0;               // figure 6
    double dDeadlineS = 0.0;                  // 0: from the size of each figure
    bool Wants(int nFigure) const { return only.empty() || only.count(nFigure) > 0; }
};

void PrintUsage(const char* pszArgv0);
bool ParseOptions(int argc, char** argv, Options& opt);

// How long a transfer of nBytes may take before it counts as a timeout: a
// viewer at an eighth of the target rate still finishes.
double DeadlineMs(const Options& opt, long long nBytes);

}  // namespace intake
