// Lines the user marked in a log, by line number: a key toggles a mark, the
// marked lines show in the filtered view among the matches, and the user
// steps from one mark to the next. Numbers stay valid as the log grows or
// loses files at its front (see CLogSource); a restarted log clears them.
#pragma once

#include <QtGlobal>
#include <optional>
#include <set>
#include <vector>

namespace tellarc::history {

class CLogMarks {
public:
    // True when the line is marked afterwards.
    bool Toggle(qint64 nLine);
    bool IsMarked(qint64 nLine) const;
    void Clear();
    bool IsEmpty() const;
    qint64 GetCount() const;
    // The nearest mark after (before) nLine, for "next mark" and "previous mark".
    std::optional<qint64> Next(qint64 nLine) const;
    std::optional<qint64> Previous(qint64 nLine) const;
    // The marked lines in [nFirst, nEnd), ascending.
    std::vector<qint64> InRange(qint64 nFirst, qint64 nEnd) const;
    // The filtered view's lines: the matches and the marks, ascending, each once.
    static std::vector<qint64> Merge(const std::vector<qint64>& matches, const CLogMarks& marks);

private:
    std::set<qint64> m_lines;
};

}  // namespace tellarc::history
