// The marks: toggling, stepping from one to the next either way, the marks
// in a range of lines, and the filtered view's lines (matches and marks).
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "LogMarks.h"

namespace tellarc::history {
namespace {

// Builds the marks by toggling the lines in the order given. Toggle answers true when it sets a
// mark, so a line listed twice in a row would be unmarked again and fail here: {4, 4} gives true,
// then false. The order is free, as {30, 10, 20} below shows.
CLogMarks Marked(const std::vector<qint64>& lines) {
    CLogMarks marks;
    for (const qint64 n : lines) EXPECT_TRUE(marks.Toggle(n));
    return marks;
}

TEST(Marks, ToggleMarksAndUnmarks) {
    CLogMarks marks;
    EXPECT_TRUE(marks.IsEmpty());
    EXPECT_TRUE(marks.Toggle(42));
    EXPECT_TRUE(marks.IsMarked(42));
    EXPECT_FALSE(marks.IsMarked(41));
    EXPECT_EQ(marks.GetCount(), 1);
    EXPECT_TRUE(marks.Toggle(0));
    EXPECT_EQ(marks.GetCount(), 2);
    // The answer is the new state of the line, so the second toggle of 42 gives false and leaves 0
    // as the one mark.
    EXPECT_FALSE(marks.Toggle(42));
    EXPECT_FALSE(marks.IsMarked(42));
    EXPECT_EQ(marks.GetCount(), 1);
    marks.Clear();
    EXPECT_TRUE(marks.IsEmpty());
    EXPECT_FALSE(marks.IsMarked(0));
}

struct StepCase {
    const char* pszName;
    std::vector<qint64> marks;
    qint64 nFrom;
    // No value means there is no mark on that side; the step doesn't wrap around to the other end.
    std::optional<qint64> next;
    std::optional<qint64> previous;
};

// googletest finds this by the argument's namespace and prints the row's name when a test fails,
// instead of the struct's raw bytes.
void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.pszName;
}

class MarksStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(MarksStep, NextAndPrevious) {
    const StepCase& c = GetParam();
    const CLogMarks marks = Marked(c.marks);
    EXPECT_EQ(marks.Next(c.nFrom), c.next);
    EXPECT_EQ(marks.Previous(c.nFrom), c.previous);
}

// Both steps are strict: from 5 in {2, 5, 9} the answers are 9 and 2, not 5 itself. The far lines
// lie above 2147483647, so a line number cut to 32 bits anywhere on the way would show.
const StepCase kStepCases[] = {
    {"None", {}, 5, std::nullopt, std::nullopt},
    {"Between", {2, 9}, 5, 9, 2},
    {"OnAMarkSkipsIt", {2, 5, 9}, 5, 9, 2},
    {"BeforeTheFirst", {2, 9}, 0, 2, std::nullopt},
    {"AfterTheLast", {2, 9}, 10, std::nullopt, 9},
    {"OnTheOnlyOne", {7}, 7, std::nullopt, std::nullopt},
    {"Neighbours", {4, 5, 6}, 5, 6, 4},
    {"FarLines",
     {3'000'000'000LL, 7'000'000'000LL},
     5'000'000'000LL,
     7'000'000'000LL,
     3'000'000'000LL},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Marks, MarksStep, ::testing::ValuesIn(kStepCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

struct RangeCase {
    const char* pszName;
    std::vector<qint64> marks;
    qint64 nFirst;
    // Not part of the range: 10 to 30 over {10, 20, 30} gives 10 and 20.
    qint64 nEnd;
    std::vector<qint64> expected;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.pszName;
}

class MarksInRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(MarksInRange, ListsTheMarksOfTheRange) {
    const RangeCase& c = GetParam();
    EXPECT_EQ(Marked(c.marks).InRange(c.nFirst, c.nEnd), c.expected);
}

// The expected lists ascend whatever the order of marking. A range whose end is at or before its
// first line, such as 20 to 5, gives an empty list rather than an error.
const RangeCase kRangeCases[] = {
    {"Empty", {}, 0, 100, {}},
    {"FirstIncludedEndNot", {10, 20, 30}, 10, 30, {10, 20}},
    {"All", {30, 10, 20}, 0, 31, {10, 20, 30}},
    {"NoneInside", {10, 30}, 11, 30, {}},
    {"EmptyRange", {10}, 10, 10, {}},
    {"BackwardsRange", {10}, 20, 5, {}},
};

INSTANTIATE_TEST_SUITE_P(Marks, MarksInRange, ::testing::ValuesIn(kRangeCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

struct MergeCase {
    const char* pszName;
    // Given in ascending order in each row, while the marks may come in another order, as {4, 2}
    // does.
    std::vector<qint64> matches;
    std::vector<qint64> marks;
    std::vector<qint64> expected;
};

void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.pszName;
}

class MarksMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MarksMerge, MatchesAndMarksAscendingEachOnce) {
    const MergeCase& c = GetParam();
    EXPECT_EQ(CLogMarks::Merge(c.matches, Marked(c.marks)), c.expected);
}

// A line that is both a match and a mark comes out once: {1, 5, 9} with marks {5, 9} stays {1, 5,
// 9}.
const MergeCase kMergeCases[] = {
    {"NoMarks", {1, 5, 9}, {}, {1, 5, 9}},
    {"NoMatches", {}, {4, 2}, {2, 4}},
    {"Interleaved", {1, 5, 9}, {0, 6, 10}, {0, 1, 5, 6, 9, 10}},
    {"MarkedMatchOnce", {1, 5, 9}, {5, 9}, {1, 5, 9}},
    {"Neither", {}, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Marks, MarksMerge, ::testing::ValuesIn(kMergeCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

}  // namespace
}  // namespace tellarc::history
