// Every figure of the intake benchmark is a row: its value, the baseline
// measured in the same run, the target and PASS or MISS, printed as it is
// taken; over several runs, min / median / max with the verdict on the median.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "bench_statistics.h"

namespace intake {

using benchsupport::kNaN;

enum class Goal { None, AtMost, AtLeast, RatioAtMost, RatioAtLeast };

struct Row {
    std::string strFigure;
    std::string strLabel;
    std::string strUnit;
    double dValue = kNaN;  // NaN: timed out or failed
    double dBaseline = kNaN;
    std::string strBaseline;  // what the baseline is
    Goal goal = Goal::None;
    double dLimit = 0.0;

    bool HasRatio() const { return !std::isnan(dBaseline) && dBaseline != 0.0; }
    double Ratio() const { return HasRatio() ? dValue / dBaseline : kNaN; }
    // What the target is judged on.
    double Judged() const {
        return goal == Goal::RatioAtMost || goal == Goal::RatioAtLeast ? Ratio() : dValue;
    }
};

// A figure with its unit, or "timeout" for NaN.
std::string Number(double d, const std::string& strUnit);

class Results {
public:
    // Prints the row at once, so that a long run shows what it has.
    void Add(const Row& row);

    // Over the runs: min / median / max of the judged quantity (the ratio for
    // a target on the ratio), the verdict on its median. Returns the number
    // of targets missed.
    int PrintSummary(int nRuns) const;

private:
    std::vector<std::string> m_order;
    std::map<std::string, std::vector<Row>> m_rows;
};

}  // namespace intake
