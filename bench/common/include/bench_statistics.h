// Medians, percentiles and spreads over the samples a benchmark takes. A
// figure with no samples (a run that timed out) is NaN, which prints as
// such and fails every comparison, so it can never pass for a measurement.
#pragma once

#include <limits>
#include <vector>

namespace benchsupport {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The middle sample, or the mean of the two middle ones; 0 for none (the
// callers that can meet no samples use MedianOrNaN).
double Median(std::vector<double> v);
double MedianOrNaN(const std::vector<double>& v);

// Nearest-rank percentile (p in 0..100): of 50 samples the 99th is the largest.
double Percentile(std::vector<double> v, double p);

// NaN for no samples.
double Min(const std::vector<double>& v);
double Max(const std::vector<double>& v);

// What a figure taken over several runs is printed as.
struct Spread {
    double dMin = kNaN;
    double dMedian = kNaN;
    double dMax = kNaN;
};
Spread SpreadOf(const std::vector<double>& v);

}  // namespace benchsupport
