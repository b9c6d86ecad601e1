/*
 * Reduces a list of samples to single figures. Median and Percentile sort their own copy, so the
 * caller's samples keep their order, and SpreadOf builds on the variants that give NaN for an
 * empty list.
 */
#include "bench_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace benchsupport {

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double MedianOrNaN(const std::vector<double>& v) {
    return v.empty() ? kNaN : Median(v);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    // For 50 samples and p = 99 the rank is 49.5 rounded up, 50, which is index 49; p = 0 gives
    // rank 0, raised to 1.
    const auto nRank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    return v[std::clamp<size_t>(nRank, 1, v.size()) - 1];
}

double Min(const std::vector<double>& v) {
    return v.empty() ? kNaN : *std::min_element(v.begin(), v.end());
}

double Max(const std::vector<double>& v) {
    return v.empty() ? kNaN : *std::max_element(v.begin(), v.end());
}

Spread SpreadOf(const std::vector<double>& v) {
    return {Min(v), MedianOrNaN(v), Max(v)};
}

}  // namespace benchsupport
