/*
 * Prints each measured row as it arrives and later condenses the rows of all runs into one summary
 * line per figure and label. Add stores a row under the key figure|label in m_rows and keeps the
 * printing order in m_order; PrintSummary walks that order, so a key has to be in both. NaN stands
 * for a missing value and is sorted out before a limit is compared or a median taken. Both outputs
 * share Passes, Number and TargetText, which keeps verdicts and wording alike.
 */
#include "intake_results.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace intake {

using benchsupport::Max;
using benchsupport::MedianOrNaN;
using benchsupport::Min;

namespace {

bool Passes(Goal goal, double dJudged, double dLimit) {
    // Tested before the goal, so NaN fails even a row without a target; both callers look at
    // Goal::None themselves before they show a verdict.
    if (std::isnan(dJudged)) return false;
    switch (goal) {
        case Goal::AtMost:
        case Goal::RatioAtMost:
            return dJudged <= dLimit;
        case Goal::AtLeast:
        case Goal::RatioAtLeast:
            return dJudged >= dLimit;
        case Goal::None:
            break;
    }
    return true;
}

}  // namespace

std::string Number(double d, const std::string& strUnit) {
    if (std::isnan(d)) return "timeout";
    char buffer[64];
    // 99.5 prints as 99.50 and 123.4 as 123, so large figures stay short.
    std::snprintf(buffer, sizeof buffer, std::fabs(d) >= 100 ? "%.0f" : "%.2f", d);
    return strUnit.empty() ? std::string(buffer) : buffer + (" " + strUnit);
}

namespace {

std::string TargetText(const Row& row) {
    char buffer[64];
    switch (row.goal) {
        case Goal::AtMost:
            std::snprintf(buffer, sizeof buffer, "<= %g %s", row.dLimit, row.strUnit.c_str());
            return buffer;
        case Goal::AtLeast:
            std::snprintf(buffer, sizeof buffer, ">= %g %s", row.dLimit, row.strUnit.c_str());
            return buffer;
        case Goal::RatioAtMost:
            std::snprintf(buffer, sizeof buffer, "<= %gx baseline", row.dLimit);
            return buffer;
        case Goal::RatioAtLeast:
            std::snprintf(buffer, sizeof buffer, ">= %gx baseline", row.dLimit);
            return buffer;
        case Goal::None:
            break;
    }
    return "(no target)";
}

void PrintRow(const Row& row) {
    std::string strRatio;
    if (row.HasRatio() && !std::isnan(row.dValue)) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.2fx", row.Ratio());
        strRatio = buffer;
    }
    // A baseline that has a name but no value prints as "timeout"; the dash is for rows with
    // neither a name nor a usable value.
    std::printf("  %-3s %-46s %12s | baseline %12s %-34s %7s | %-18s %s\n", row.strFigure.c_str(),
                row.strLabel.c_str(), Number(row.dValue, row.strUnit).c_str(),
                row.HasRatio() || !row.strBaseline.empty()
                    ? Number(row.dBaseline, row.strUnit).c_str()
                    : "-",
                row.strBaseline.c_str(), strRatio.c_str(), TargetText(row).c_str(),
                row.goal == Goal::None                       ? ""
                : Passes(row.goal, row.Judged(), row.dLimit) ? "PASS"
                                                             : "MISS");
    std::fflush(stdout);
}

}  // namespace

void Results::Add(const Row& row) {
    PrintRow(row);
    const std::string strKey = row.strFigure + "|" + row.strLabel;
    // Looked up before operator[] below creates the entry, so a key enters m_order once, with its
    // first row.
    if (m_rows.find(strKey) == m_rows.end()) {
        // In the order of the figures, whatever order they ran in.
        const auto it = std::upper_bound(m_order.begin(), m_order.end(), strKey,
                                         [](const std::string& a, const std::string& b) {
                                             // atoi reads just the leading digits of a key, so
                                             // "4a|..." and "4b|..." both count as 4, and
                                             // upper_bound puts a newcomer behind its equals.
                                             // Figure 7 runs before figure 2, yet 2 is inserted
                                             // ahead of it.
                                             return std::atoi(a.c_str()) < std::atoi(b.c_str());
                                         });
        m_order.insert(it, strKey);
    }
    m_rows[strKey].push_back(row);
}

int Results::PrintSummary(int nRuns) const {
    int nMisses = 0;
    if (nRuns > 1)
        std::printf("\nOver %d runs: min / median / max (a timeout counts as the worst)\n", nRuns);
    else
        std::printf("\nSummary\n");
    for (const std::string& strKey : m_order) {
        const std::vector<Row>& rows = m_rows.at(strKey);
        // Supplies label, unit, goal and limit for the whole key, so the rows under one key must
        // agree in them. The list is not empty, since Add pushes a row for each key it orders.
        const Row& first = rows.front();
        std::vector<double> judged, values, baselines;
        int nPass = 0;
        bool bAnyTimeout = false;
        for (const Row& row : rows) {
            const double d = row.Judged();
            if (std::isnan(d))
                bAnyTimeout = true;
            else
                judged.push_back(d);
            if (!std::isnan(row.dValue)) values.push_back(row.dValue);
            if (!std::isnan(row.dBaseline)) baselines.push_back(row.dBaseline);
            if (Passes(row.goal, d, row.dLimit)) ++nPass;
        }
        const bool bRatio = first.goal == Goal::RatioAtMost || first.goal == Goal::RatioAtLeast;
        const std::string strUnit = bRatio ? "x" : first.strUnit;
        // A timeout is worse than any figure: judged as the worst end.
        double dMedian = MedianOrNaN(judged);
        // With half or more of the runs unjudged the median itself becomes NaN and a target is
        // missed: 1 of 2 runs is enough, of 3 it takes 2.
        if (bAnyTimeout && judged.size() * 2 <= rows.size()) dMedian = kNaN;
        const bool bPass = Passes(first.goal, dMedian, first.dLimit);
        // Counts targets by their median, not by single runs; main turns a nonzero count into exit
        // status 1.
        if (first.goal != Goal::None && !bPass) ++nMisses;
        char range[128];
        if (nRuns > 1)
            std::snprintf(range, sizeof range, "%s / %s / %s", Number(Min(judged), strUnit).c_str(),
                          Number(dMedian, strUnit).c_str(),
                          bAnyTimeout ? "timeout" : Number(Max(judged), strUnit).c_str());
        else
            std::snprintf(range, sizeof range, "%s", Number(dMedian, strUnit).c_str());
        std::string strContext;
        if (bRatio) {
            char buffer[160];
            // The two medians are taken separately, so their quotient need not equal the median
            // ratio: values 10, 20, 30 against 10, 10, 30 have the ratios 1, 2, 1 with median 1,
            // but the medians 20 and 10.
            std::snprintf(buffer, sizeof buffer, "(median %s against %s %s)",
                          Number(MedianOrNaN(values), first.strUnit).c_str(),
                          Number(MedianOrNaN(baselines), first.strUnit).c_str(),
                          first.strBaseline.c_str());
            strContext = buffer;
        } else if (!baselines.empty()) {
            char buffer[160];
            std::snprintf(buffer, sizeof buffer, "(baseline median %s %s)",
                          Number(MedianOrNaN(baselines), first.strUnit).c_str(),
                          first.strBaseline.c_str());
            strContext = buffer;
        }
        char verdict[48] = "";
        if (first.goal != Goal::None)
            std::snprintf(verdict, sizeof verdict, "%s (%d/%zu runs pass)", bPass ? "PASS" : "MISS",
                          nPass, rows.size());
        std::printf("  %-3s %-46s %-34s %-18s %-22s %s\n", first.strFigure.c_str(),
                    first.strLabel.c_str(), range, TargetText(first).c_str(), verdict,
                    strContext.c_str());
    }
    return nMisses;
}

}  // namespace intake
