/*
 * Holds marked line numbers as an ascending set without duplicates, so stepping between marks is a
 * search and merging them with search matches needs no sort.
 */
#include "LogMarks.h"

#include <algorithm>
#include <iterator>

namespace tellarc::history {

// The insert doubles as the lookup: when the line is already there, its iterator is what gets
// erased. True means the line is now marked.
bool CLogMarks::Toggle(qint64 nLine) {
    const auto [it, bInserted] = m_lines.insert(nLine);
    if (!bInserted) m_lines.erase(it);
    return bInserted;
}

bool CLogMarks::IsMarked(qint64 nLine) const {
    return m_lines.count(nLine) != 0;
}

void CLogMarks::Clear() {
    m_lines.clear();
}

bool CLogMarks::IsEmpty() const {
    return m_lines.empty();
}

qint64 CLogMarks::GetCount() const {
    return static_cast<qint64>(m_lines.size());
}

// Strictly after nLine, which need not be marked itself: with marks 3 and 7, Next(3) is 7 and
// Next(7) is empty.
std::optional<qint64> CLogMarks::Next(qint64 nLine) const {
    const auto it = m_lines.upper_bound(nLine);
    if (it == m_lines.end()) return std::nullopt;
    return *it;
}

// The mark before the first one not below nLine; an empty set also stops at the begin() test.
std::optional<qint64> CLogMarks::Previous(qint64 nLine) const {
    const auto it = m_lines.lower_bound(nLine);
    if (it == m_lines.begin()) return std::nullopt;
    return *std::prev(it);
}

// nEnd is excluded: marks 3 and 7 give only 3 for (3, 7). A reversed range must return early, or
// the iterators would be out of order.
std::vector<qint64> CLogMarks::InRange(qint64 nFirst, qint64 nEnd) const {
    if (nEnd <= nFirst) return {};
    return {m_lines.lower_bound(nFirst), m_lines.lower_bound(nEnd)};
}

std::vector<qint64> CLogMarks::Merge(const std::vector<qint64>& matches, const CLogMarks& marks) {
    std::vector<qint64> merged;
    merged.reserve(matches.size() + marks.m_lines.size());
    // Both are ascending; a marked line that also matches shows once.
    std::set_union(matches.begin(), matches.end(), marks.m_lines.begin(), marks.m_lines.end(),
                   std::back_inserter(merged));
    return merged;
}

}  // namespace tellarc::history
