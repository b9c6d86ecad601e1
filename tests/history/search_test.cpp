// The search over a log file on worker threads, against a plain line-by-line
// match of the same bytes: for many block sizes and worker counts (so that
// block edges fall everywhere, matches on them included), with cancel,
// restart, lines added later and an expression that gives up.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include "LineIndex.h"
#include "LinePattern.h"
#include "LogSearch.h"
#include "LogSource.h"

namespace tellarc::history {
namespace {

// The lines as the index has them: each ends after its line feed; bytes
// after the last line feed are a line too.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t nPos = 0;
    // Ends as soon as the text is used up, so a final line feed adds no empty line: "a\n" is one
    // line, while "a\n\nb" is three. An empty text has none.
    while (nPos < text.size()) {
        const size_t nBreak = text.find('\n', nPos);
        const size_t nEnd = nBreak == std::string::npos ? text.size() : nBreak;
        std::string line = text.substr(nPos, nEnd - nPos);
        // Takes off one carriage return, so that "$" and whole-word ends work on CRLF lines as on
        // others. The line "\r\n" becomes empty and matches "^$".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // Without a line feed nEnd is the text's size, so this steps past it and ends the loop.
        nPos = nEnd + 1;
    }
    return lines;
}

// The expected result: each line matched alone, in order, on one thread. It uses the same matcher
// as the search, so a difference points to how the search cuts blocks, joins results or skips
// text, not to the meaning of the pattern.
std::vector<qint64> NaiveMatches(const std::string& text, const CLinePattern& pattern) {
    CLinePattern::CMatcher matcher(pattern);
    std::vector<qint64> matches;
    const std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i)
        if (matcher.Matches(lines[i])) matches.push_back(static_cast<qint64>(i));
    return matches;
}

// A log file in a folder of its own, its source and its index.
class LogFile {
public:
    // The file gets its bytes before the source is refreshed, and the index is fed the same bytes,
    // so line numbers from the index fit what the source can read.
    explicit LogFile(const std::string& text) {
        m_strPath = m_dir.filePath(QStringLiteral("log.txt"));
        Append(text);
        m_pSource = CLogSource::ForFile(m_strPath);
        m_pSource->Refresh();
        m_index.Append(text.data(), static_cast<qint64>(text.size()));
        m_text = text;
    }

    // Adds bytes to all three views in the same order as the constructor. The index gets only the
    // new bytes and carries on an unfinished last line: "two ti" and then "meo" is still one line.
    // Tests also call this while a search is running.
    void Grow(const std::string& more) {
        Append(more);
        m_pSource->Refresh();
        m_index.Append(more.data(), static_cast<qint64>(more.size()));
        m_text += more;
    }

    const CLogSource& Source() const { return *m_pSource; }
    const CLineIndex& Index() const { return m_index; }
    const std::string& Text() const { return m_text; }

private:
    // A function of its own that returns nothing, because the ASSERT macros return from the
    // function they stand in and can't be used in a constructor.
    void Append(const std::string& bytes) const {
        QFile file(m_strPath);
        // Append mode creates the file on the first call and keeps what is there on later ones.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
                  static_cast<qint64>(bytes.size()));
    }

    // Declared first and so destroyed last: the source is gone before the folder and its file are
    // removed.
    QTemporaryDir m_dir;
    QString m_strPath;
    std::unique_ptr<CLogSource> m_pSource;
    CLineIndex m_index;
    std::string m_text;
};

// Takes every published number until the search is done, checking on the
// way that each batch is ascending and follows the one before.
std::vector<qint64> Collect(CLogSearch& search) {
    std::vector<qint64> all;
    auto take = [&] {
        // TakeNew hands over each number once. The comparison is strict, so a line reported twice
        // fails as well as one out of order.
        for (const qint64 n : search.TakeNew()) {
            EXPECT_TRUE(all.empty() || n > all.back()) << "line " << n << " out of order";
            all.push_back(n);
        }
    };
    while (search.IsRunning()) take();
    // The search may publish its last numbers between the final take in the loop and its end.
    // Waiting first and taking once more collects them; without that second take some runs would
    // lose matches.
    search.Wait();
    take();
    return all;
}

std::string LogLines(int nLines) {
    std::string text;
    for (int i = 0; i < nLines; ++i) {
        text += "2026-12-18 04:00:" + std::to_string(i % 60) + " ";
        if (i % 7 == 3)
            text += "ERROR db timeout " + std::to_string(i) + "ms\n";
        else if (i % 11 == 5)
            text += "WARN Timeout soon, retry " + std::to_string(i) + "\r\n";
        else
            text += "INFO request " + std::to_string(i) + " served\n";
    }
    return text;
}

struct SearchCase {
    const char* pszName;
    std::string text;
    const char* pszWhat;
    SearchOptions options;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.pszName;
}

constexpr SearchOptions kText{};
constexpr SearchOptions kTextCase{false, true, false};
constexpr SearchOptions kTextWord{false, false, true};
constexpr SearchOptions kExpr{true, false, false};
constexpr SearchOptions kExprCase{true, true, false};

std::string EveryLineMatches() {
    std::string text;
    // The padding of 0 to 12 bytes makes lines of 4 to 16 bytes, so matches fall at changing
    // places relative to the block edges.
    for (int i = 0; i < 300; ++i) text += std::string(static_cast<size_t>(i % 13), 'x') + "hit\n";
    return text;
}

std::string LongLines() {
    // The second line is 8005 bytes, longer than most of the block sizes tried, with its match in
    // the middle. The last line matches without a line feed after it.
    return "short hit\n" + std::string(5000, 'a') + " hit " + std::string(3000, 'b') + "\n" +
           "none\n" + std::string(9000, 'c') + "\nhit at the end without a break";
}

std::string EmptyLinesAndBadBytes() {
    // The run of 200 line feeds gives blocks that hold nothing but empty lines, where a slip of
    // one in counting lines would shift the number of the match after them.
    return "\n\n\xff hit \xfe\n\n\r\n\xc3hit\xc3\xa9\n\n" + std::string(200, '\n') + "hit\n\n";
}

const SearchCase kSearchCases[] = {
    {"Literal", LogLines(2000), "timeout", kText},
    {"LiteralMatchCase", LogLines(2000), "Timeout", kTextCase},
    {"LiteralWholeWord", LogLines(2000), "request", kTextWord},
    {"Expression", LogLines(2000), "ERROR.*timeout [0-9]+ms", kExprCase},
    {"ExpressionCaseless", LogLines(2000), "timeout [0-9]+", kExpr},
    {"ExpressionWithoutLiteral", LogLines(2000), "\\d{3}ms$", kExpr},
    {"ExpressionWithTheEnginesByteOnly", LogLines(2000), "(?i)(warn|wait) timeout", kExprCase},
    {"EveryLineMatches", EveryLineMatches(), "hit", kText},
    {"NoLineMatches", LogLines(500), "absent", kText},
    {"LongLines", LongLines(), "hit", kText},
    {"EmptyLinesAndBadBytes", EmptyLinesAndBadBytes(), "hit", kText},
    {"EmptyLinesExpression", EmptyLinesAndBadBytes(), "^$", kExpr},
    {"AsciiTextMatchingOutsideAscii", "ok\nO\xe2\x84\xaa\nxo\xe2\x84\xaay\nk o\n", "ok", kText},
    {"NonAsciiCaseless",
     "a\n\xc3\x9c"
     "BER\nb \xc3\xbc"
     "ber\n\xc3\xbc"
     "be\n",
     "\xc3\xbc"
     "ber",
     kText},
};

using SearchParam = std::tuple<SearchCase, qint64, int>;

// Each test gets one text with its pattern, one block size and one number of workers.
class SearchAgainstNaive : public ::testing::TestWithParam<SearchParam> {};

TEST_P(SearchAgainstNaive, FindsEachMatchingLineOnceInOrder) {
    const auto& [c, nBlockBytes, nWorkers] = GetParam();
    const LogFile log(c.text);
    auto pPattern = std::make_shared<const CLinePattern>(QString::fromUtf8(c.pszWhat), c.options);
    ASSERT_TRUE(pPattern->IsValid());
    const std::vector<qint64> expected = NaiveMatches(c.text, *pPattern);
    const qint64 nLines = log.Index().GetLineCount();
    // Both sides must count lines alike, or comparing line numbers further down would mean
    // nothing.
    ASSERT_EQ(nLines, static_cast<qint64>(SplitLines(c.text).size()));

    CLogSearch search(log.Source(), log.Index(), pPattern, nWorkers);
    // Set before Start, as in the other tests that choose a block size.
    search.SetBlockBytes(nBlockBytes);
    search.Start(0, nLines);
    EXPECT_EQ(Collect(search), expected);
    // The searched end is one past the last line looked at, so a complete search ends at the line
    // count, even when no line matched.
    EXPECT_EQ(search.GetSearchedEnd(), nLines);
    EXPECT_FALSE(search.GaveUp());

    // A part of the log only: the lines before and after it are not searched.
    const qint64 nFirst = nLines / 3;
    const qint64 nEnd = 2 * nLines / 3 + 1;
    std::vector<qint64> part;
    for (const qint64 n : expected)
        if (n >= nFirst && n < nEnd) part.push_back(n);
    // The same object is started again after finishing, so nothing of the full search may be left
    // to take.
    search.Start(nFirst, nEnd);
    EXPECT_EQ(Collect(search), part);
    EXPECT_EQ(search.GetSearchedEnd(), nEnd);
}

// 14 texts, 11 block sizes and 2 worker counts make 308 tests. A block of one byte is smaller than
// nearly every line, 99 to 101 shift the edges by single bytes, and the largest holds each text
// whole. With three workers blocks can finish out of order, yet must be published in order.
INSTANTIATE_TEST_SUITE_P(Logs, SearchAgainstNaive,
                         ::testing::Combine(::testing::ValuesIn(kSearchCases),
                                            ::testing::Values(1, 2, 3, 16, 50, 99, 100, 101, 4093,
                                                              65536, 1 << 21),
                                            ::testing::Values(1, 3)),
                         [](const auto& row) {
                             // Gives names such as Literal_Block100_Workers3, which say which
                             // combination failed.
                             return std::string(std::get<0>(row.param).pszName) + "_Block" +
                                    std::to_string(std::get<1>(row.param)) + "_Workers" +
                                    std::to_string(std::get<2>(row.param));
                         });

// The pattern is shared and constant, so several workers can use it at once. Some tests pass the
// result straight to the search without keeping it, which relies on the search holding its own
// share.
std::shared_ptr<const CLinePattern> Pattern(const char* pszWhat, SearchOptions options = kText) {
    return std::make_shared<const CLinePattern>(QString::fromUtf8(pszWhat), options);
}

TEST(SearchContinue, SearchesLinesAddedLater) {
    LogFile log(LogLines(1000));
    const auto pPattern = Pattern("timeout");
    CLogSearch search(log.Source(), log.Index(), pPattern, 2);
    search.SetBlockBytes(777);
    search.Start(0, log.Index().GetLineCount());
    // Empties the search, so that what is collected after Continue can come from the added lines
    // only.
    std::vector<qint64> found = Collect(search);

    log.Grow(LogLines(1500));
    search.Continue(log.Index().GetLineCount());
    const std::vector<qint64> more = Collect(search);
    // Must hold before front() is called, which needs at least one element.
    ASSERT_FALSE(more.empty());
    EXPECT_GE(more.front(), 1000);
    found.insert(found.end(), more.begin(), more.end());
    // The two parts joined must equal a single pass over the whole text, so nothing is lost or
    // doubled where they meet.
    EXPECT_EQ(found, NaiveMatches(log.Text(), *pPattern));
    EXPECT_EQ(search.GetSearchedEnd(), 2500);
    // Nothing new: nothing more.
    search.Continue(log.Index().GetLineCount());
    EXPECT_TRUE(Collect(search).empty());
}

TEST(SearchContinue, ALastLineThatGrowsIsSearchedAgain) {
    LogFile log("one\ntwo ti");
    const auto pPattern = Pattern("timeout");
    CLogSearch search(log.Source(), log.Index(), pPattern, 2);
    search.Start(0, log.Index().GetLineCount());
    EXPECT_TRUE(Collect(search).empty());
    // Still the same lines: the last one grew.
    log.Grow("meo");
    ASSERT_EQ(log.Index().GetLineCount(), 2);
    // The line count is the same as before, so comparing counts alone would wrongly conclude there
    // is nothing to do.
    search.Continue(2);
    EXPECT_TRUE(Collect(search).empty());
    log.Grow("ut\nthree timeout\nfour");
    search.Continue(log.Index().GetLineCount());
    EXPECT_EQ(Collect(search), (std::vector<qint64>{1, 2}));
    // The unfinished "four" counts as searched too, though it may still grow.
    EXPECT_EQ(search.GetSearchedEnd(), 4);
}

TEST(SearchContinue, WhileRunningALastLineThatGrowsIsSearchedAgain) {
    // The first block keeps one worker busy (the engine gives up on each
    // of its lines); the other looks at the last line, not ended yet.
    std::string text;
    for (int i = 0; i < 10; ++i) text += std::string(26, 'x') + "\n";
    LogFile log(text + "open ti");
    const auto pPattern = Pattern("(x+x+)+y|timeout", kExpr);
    CLogSearch search(log.Source(), log.Index(), pPattern, 2);
    search.SetBlockBytes(static_cast<qint64>(text.size()));
    search.Start(0, 11);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log.Grow("meout\n");
    search.Continue(log.Index().GetLineCount());
    EXPECT_EQ(Collect(search), (std::vector<qint64>{10}));
    // The giving up happened on the x lines before Continue or around it, and the flag still
    // stands at the end.
    EXPECT_TRUE(search.GaveUp());
}

TEST(SearchContinue, ALastLineThatMatchedIsNotFoundTwice) {
    LogFile log("x\na timeout");
    const auto pPattern = Pattern("timeout");
    CLogSearch search(log.Source(), log.Index(), pPattern, 2);
    search.Start(0, log.Index().GetLineCount());
    EXPECT_EQ(Collect(search), (std::vector<qint64>{1}));
    log.Grow(" and more\nb timeout\n");
    search.Continue(log.Index().GetLineCount());
    EXPECT_EQ(Collect(search), (std::vector<qint64>{2}));
}

TEST(SearchCancel, StopsKeepingWhatWasPublishedAndContinuesFromThere) {
    const LogFile log(LogLines(60000));
    const auto pPattern = Pattern("timeout");
    const std::vector<qint64> expected = NaiveMatches(log.Text(), *pPattern);
    const qint64 nLines = log.Index().GetLineCount();
    CLogSearch search(log.Source(), log.Index(), pPattern, 2);
    search.SetBlockBytes(1000);
    search.Start(0, nLines);
    // Comes right after Start, so how far the search got differs from run to run. The checks below
    // therefore work from GetSearchedEnd instead of fixed numbers.
    search.Cancel();
    // Cancel only asks the workers to stop. After Wait they have, so the numbers taken and the
    // searched end belong to the same state.
    search.Wait();
    EXPECT_FALSE(search.IsRunning());
    std::vector<qint64> found = search.TakeNew();
    const qint64 nSearched = search.GetSearchedEnd();
    // What was published is exactly the matches before the searched end.
    std::vector<qint64> prefix;
    // If the searched end is 5000, the numbers taken must be exactly the matches below 5000: one
    // fewer would be lost on Continue, one more would come twice.
    for (const qint64 n : expected)
        if (n < nSearched) prefix.push_back(n);
    EXPECT_EQ(found, prefix);
    // Cancelled and waited for: nothing more comes.
    EXPECT_TRUE(search.TakeNew().empty());
    EXPECT_EQ(search.GetSearchedEnd(), nSearched);

    // Goes on from the searched end, so the first part and the rest must join without a gap or an
    // overlap.
    search.Continue(nLines);
    const std::vector<qint64> rest = Collect(search);
    found.insert(found.end(), rest.begin(), rest.end());
    EXPECT_EQ(found, expected);
}

TEST(SearchCancel, CancelAfterSomeResultsNeverDuplicatesOnContinue) {
    const LogFile log(LogLines(30000));
    const auto pPattern = Pattern("ERROR.*timeout [0-9]+ms", kExprCase);
    const std::vector<qint64> expected = NaiveMatches(log.Text(), *pPattern);
    const qint64 nLines = log.Index().GetLineCount();
    CLogSearch search(log.Source(), log.Index(), pPattern, 3);
    search.SetBlockBytes(333);
    search.Start(0, nLines);
    std::vector<qint64> found;
    // Cancel and go on several times while the search runs.
    for (int i = 0; i < 20 && search.IsRunning(); ++i) {
        // Numbers published after this take and before the cancel are not lost: a later take or
        // the final Collect gets them.
        std::vector<qint64> batch = search.TakeNew();
        found.insert(found.end(), batch.begin(), batch.end());
        search.Cancel();
        // There is no Wait after Cancel here, so workers may still be inside a block when the
        // search goes on. What they finish late must not be published a second time.
        search.Continue(nLines);
    }
    const std::vector<qint64> rest = Collect(search);
    found.insert(found.end(), rest.begin(), rest.end());
    // Collect checks the order only within its own part, so this comparison is what catches a
    // number repeated across the rounds.
    EXPECT_EQ(found, expected);
}

TEST(SearchRestart, StartAgainDropsTheEarlierSearch) {
    const LogFile log(LogLines(20000));
    const auto pPattern = Pattern("timeout");
    const std::vector<qint64> expected = NaiveMatches(log.Text(), *pPattern);
    CLogSearch search(log.Source(), log.Index(), pPattern, 2);
    search.SetBlockBytes(500);
    search.Start(0, 20000);
    // Starts anew while the first search is probably still running, without Cancel or Wait. No
    // number from the first may come through, even from blocks its workers had already finished.
    search.Start(10000, 10100);
    std::vector<qint64> part;
    for (const qint64 n : expected)
        if (n >= 10000 && n < 10100) part.push_back(n);
    EXPECT_EQ(Collect(search), part);
}

TEST(SearchGiveUp, TooComplexLineIsReportedAndTheSearchEnds) {
    std::string text = "aaa\n" + std::string(40, 'a') + "!\nbbb\naaaa\n";
    const LogFile log(text);
    const auto pPattern = Pattern("(a+)+$", kExpr);
    CLogSearch search(log.Source(), log.Index(), pPattern, 2);
    search.Start(0, log.Index().GetLineCount());
    EXPECT_EQ(Collect(search), (std::vector<qint64>{0, 3}));
    EXPECT_TRUE(search.GaveUp());
    search.Start(0, 1);
    search.Wait();
    EXPECT_FALSE(search.GaveUp());
}

TEST(SearchInvalid, AnInvalidPatternFindsNothingAndEnds) {
    const LogFile log(LogLines(100));
    // No number of workers is given here, so the default is used.
    CLogSearch search(log.Source(), log.Index(), Pattern("(unclosed", kExpr));
    search.Start(0, 100);
    search.Wait();
    EXPECT_FALSE(search.IsRunning());
    EXPECT_TRUE(search.TakeNew().empty());
    // The range counts as searched although the pattern can't match, so a caller who waits for the
    // searched end to reach 100 isn't left waiting.
    EXPECT_EQ(search.GetSearchedEnd(), 100);
}

TEST(SearchEmpty, NothingAskedIsDoneAtOnce) {
    const LogFile log("");
    CLogSearch search(log.Source(), log.Index(), Pattern("x"));
    // An empty range over an empty file: there is no block to hand to a worker, yet Wait must
    // still return and the search must count as finished.
    search.Start(0, 0);
    search.Wait();
    EXPECT_FALSE(search.IsRunning());
    EXPECT_TRUE(search.TakeNew().empty());
}

TEST(SearchDestroy, DestroyingARunningSearchStopsIt) {
    const LogFile log(LogLines(50000));
    {
        // Lives in an inner scope, so it is destroyed while its workers are probably still busy
        // and before the log whose source and index they read. There is nothing to compare: the
        // test passes if the destructor stops the workers and returns.
        CLogSearch search(log.Source(), log.Index(), Pattern("timeout"), 2);
        // Small blocks over 50000 lines make the search long enough to be still running when the
        // scope ends.
        search.SetBlockBytes(200);
        search.Start(0, log.Index().GetLineCount());
    }
}

}  // namespace
}  // namespace tellarc::history
