// The History's log with its worker thread, on files in a temporary folder:
// the end first (GetTail before the index, then from it), the whole index,
// lines read by number, following a file that grows, is cut shorter or is
// rotated, the captures of a folder as they come, a file that cannot be
// read, and Stop in the middle of a large index. The signals are taken on
// the worker's thread (direct connections), as they are sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HistoryLog.h"
#include "HistoryTestFiles.h"

namespace {

using tellarc::history::CHistoryLog;
using tellarc::history::CLogSource;
using namespace std::chrono_literals;

// Generous: a shared machine may be slow, but a worker that never answers
// must fail the case, not hang it.
constexpr auto kPatience = 60s;

using historytest::AppendFile;
using historytest::WriteFile;

// Lines as a plain split gives them: without their break (nor a CR before it).
std::vector<QByteArray> Lines(const QByteArray& bytes) {
    std::vector<QByteArray> lines;
    qsizetype nStart = 0;
    while (nStart < bytes.size()) {
        // With no break left, indexOf gives -1 and the rest is taken as it stands, so a CR at the
        // very end stays text: "one\ntwo\r" gives "one" and "two\r".
        qsizetype nBreak = bytes.indexOf('\n', nStart);
        if (nBreak < 0) {
            lines.push_back(bytes.mid(nStart));
            break;
        }
        qsizetype nEnd = nBreak;
        // The check against nStart keeps an empty line from looking at the byte before it, which
        // at the start of the bytes would be index -1. One CR goes, no more: "a\r\r\n" gives
        // "a\r".
        if (nEnd > nStart && bytes[nEnd - 1] == '\r') --nEnd;
        lines.push_back(bytes.mid(nStart, nEnd - nStart));
        // After a final break nStart equals the size and the loop ends, so "a\nb\n" gives two
        // lines and no empty third.
        nStart = nBreak + 1;
    }
    return lines;
}

std::vector<QByteArray> LastLines(const QByteArray& bytes, int nLines) {
    std::vector<QByteArray> lines = Lines(bytes);
    // Without this check, asking for more lines than there are would put the end of the erased
    // range before the beginning.
    if (lines.size() > static_cast<size_t>(nLines))
        lines.erase(lines.begin(), lines.end() - nLines);
    for (QByteArray& line : lines) line.truncate(CHistoryLog::kMaxLineRead);
    return lines;
}

// Each line is nWidth bytes and a break, so 1000 lines at the default width take 61000 bytes.
// leftJustified pads but does not cut, so a number wider than nWidth would make its line longer.
QByteArray NumberedLines(int nLines, int nWidth = 60) {
    QByteArray bytes;
    for (int n = 0; n < nLines; ++n)
        bytes += QByteArray::number(n).leftJustified(nWidth, '.') + '\n';
    return bytes;
}

// What the log said, as it said it.
class Events {
public:
    // The log stops first: its worker may be saying something meanwhile.
    ~Events() { m_log.Stop(); }
    // The connected lambdas hold this object's address, so it has to stay where it was built.
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    // Build this before Start is called, or the first signals can go by unheard. The connections
    // belong to the log and outlive this object, which is why the log has to be stopped by the
    // time this is gone.
    explicit Events(CHistoryLog& log) : m_log(log) {
        // Each slot goes through here: the change is made under the mutex, then waiters are woken
        // after it is released, so a woken thread need not block on it again. The slots capture
        // this lambda by copy, as it is a local of the constructor.
        auto note = [this](const std::function<void()>& change) {
            {
                const std::lock_guard lock(m_mutex);
                change();
            }
            m_changed.notify_all();
        };
        // The log belongs to the test's thread, which runs no event loop, so a queued slot would
        // wait there for ever. A direct one runs at once on the thread that sends the signal.
        QObject::connect(
            &log, &CHistoryLog::TailReady, &log, [=, this] { note([this] { Add("tail"); }); },
            Qt::DirectConnection);
        QObject::connect(
            &log, &CHistoryLog::Indexed, &log, [=, this] { note([this] { Add("indexed"); }); },
            Qt::DirectConnection);
        QObject::connect(
            &log, &CHistoryLog::Restarted, &log, [=, this] { note([this] { Add("restarted"); }); },
            Qt::DirectConnection);
        // Keeps the latest count and adds no name to the list. How often lines are reported
        // depends on timing, and the tests compare the list of names exactly.
        QObject::connect(
            &log, &CHistoryLog::LinesAdded, &log,
            [=, this](qint64 n) { note([=, this] { m_nLines = n; }); }, Qt::DirectConnection);
        // Left out of the names for the same reason; the last pair of values is what the tests
        // look at.
        QObject::connect(
            &log, &CHistoryLog::Progress, &log,
            [=, this](qint64 nDone, qint64 nTotal) {
                note([=, this] {
                    m_nProgressDone = nDone;
                    m_nProgressTotal = nTotal;
                });
            },
            Qt::DirectConnection);
        QObject::connect(
            &log, &CHistoryLog::ReadFailed, &log,
            [=, this](const QString& strError) {
                note([=, this] {
                    Add("failed");
                    m_strError = strError;
                });
            },
            Qt::DirectConnection);
    }

    // The predicate runs with the mutex held, so it may read the fields and call Count, but Names
    // or Error would lock the same mutex again and hang. A condition that already holds returns at
    // once; false means kPatience ran out.
    bool WaitFor(const std::function<bool(const Events&)>& done) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return done(*this); });
    }
    // Call this before a change that leaves the number of lines as it was. Otherwise WaitForLines
    // would be satisfied by the report that came before the change.
    void ForgetLines() {
        const std::lock_guard lock(m_mutex);
        m_nLines = -1;
    }
    // Waits for exactly n. Smaller counts reported on the way are passed over, but a count that
    // jumps past n and stays there runs into the timeout.
    bool WaitForLines(qint64 n) {
        return WaitFor([n](const Events& e) { return e.m_nLines == n; });
    }
    // Takes no lock, because predicates call it while WaitFor holds the mutex.
    int Count(const std::string& strName) const {
        return static_cast<int>(std::count(m_names.begin(), m_names.end(), strName));
    }
    // Returns a copy made under the lock, so the caller can compare it while the worker goes on
    // adding names.
    std::vector<std::string> Names() {
        const std::lock_guard lock(m_mutex);
        return m_names;
    }
    QString Error() {
        const std::lock_guard lock(m_mutex);
        return m_strError;
    }

    // In the order the signals came: "tail", "indexed", "restarted" or "failed". These fields are
    // public so that the predicates of WaitFor can read them.
    std::vector<std::string> m_names;
    // -1 means nothing reported yet, which 0 could not say, being the count of an empty log.
    qint64 m_nLines = -1;
    qint64 m_nProgressDone = -1;
    qint64 m_nProgressTotal = -1;
    QString m_strError;

private:
    // Runs inside a change passed to note, so the mutex is already held.
    void Add(const std::string& strName) { m_names.push_back(strName); }
    // A reference, so the log must outlive this object. The tests declare the log first, and
    // locals are destroyed in reverse order.
    CHistoryLog& m_log;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

class LogTest : public ::testing::Test {
protected:
    QString Path(const QString& strName) const { return m_dir.filePath(strName); }
    // Removed with its files when the fixture goes, which is after the locals of the test body,
    // the log among them. Each test gets a fresh folder, so names such as a.log can be used again.
    QTemporaryDir m_dir;
};

void ExpectLines(const CHistoryLog& log, const QByteArray& bytes) {
    const std::vector<QByteArray> lines = Lines(bytes);
    // A failed ASSERT leaves this helper and not the test that called it. Here it keeps the loop
    // from asking for lines the index does not have.
    ASSERT_EQ(log.GetIndex().GetLineCount(), static_cast<qint64>(lines.size()));
    for (size_t n = 0; n < lines.size(); ++n) {
        const auto nLine = static_cast<qint64>(n);
        // GetLine is cut to kMaxLineRead while GetLineLength gives the full length, so a long line
        // is compared with two different sizes.
        ASSERT_EQ(log.GetLine(nLine), lines[n].left(CHistoryLog::kMaxLineRead)) << "line " << n;
        ASSERT_EQ(log.GetLineLength(nLine), lines[n].size()) << "line " << n;
    }
}

// ---- the end first ----

struct TailCase {
    const char* pszName;
    QByteArray bytes;
    int nLines;
};

// LogTest is a plain fixture, so the parameter comes in through the second base.
class LogTail : public LogTest, public ::testing::WithParamInterface<TailCase> {};

TEST_P(LogTail, HasTheLastLinesBeforeTheIndexAndFromIt) {
    const TailCase& c = GetParam();
    WriteFile(Path("a.log"), c.bytes);
    CHistoryLog log(CLogSource::ForFile(Path("a.log")));
    std::vector<QByteArray> beforeIndex;
    bool bIndexedAtTail = true;
    // Taken on the worker when it says the end is ready, before it indexes.
    QObject::connect(
        &log, &CHistoryLog::TailReady, &log,
        [&] {
            // Written on the worker without a lock. The test reads both values after waiting for
            // "indexed", which passes through the mutex of Events and so makes these earlier
            // writes visible.
            bIndexedAtTail = log.IsIndexed();
            beforeIndex = log.GetTail(c.nLines);
        },
        Qt::DirectConnection);
    Events events(log);
    log.Start();
    ASSERT_TRUE(events.WaitFor([](const Events& e) { return e.Count("indexed") == 1; }));
    EXPECT_FALSE(bIndexedAtTail);
    const std::vector<QByteArray> expected = LastLines(c.bytes, c.nLines);
    // A log that fits in the window must give the same answer before the index as after it.
    if (c.bytes.size() <= CHistoryLog::kTailBytes) {
        EXPECT_EQ(beforeIndex, expected);
    } else {
        // Only the lines the window holds whole: the last of those expected.
        ASSERT_FALSE(beforeIndex.empty());
        // Checked before the comparison below, since more lines than expected would put its
        // iterator before the beginning of the vector.
        ASSERT_LE(beforeIndex.size(), expected.size());
        EXPECT_TRUE(std::equal(beforeIndex.begin(), beforeIndex.end(),
                               expected.end() - static_cast<std::ptrdiff_t>(beforeIndex.size())));
    }
    EXPECT_EQ(log.GetTail(c.nLines), expected);
    EXPECT_EQ(events.Names().front(), "tail");
}

QByteArray BigLog() {
    QByteArray bytes;
    for (int n = 0; bytes.size() < CHistoryLog::kTailBytes + (1 << 20); ++n)
        bytes += "entry " + QByteArray::number(n) + (n % 5 == 0 ? "\r\n" : "\n");
    return bytes;
}

// The expected values come from LastLines. For example "text\n\n\n" with 3 asked gives "text" and
// two empty lines, and "one\ntwo\r" with 1 asked gives "two\r", CR included.
INSTANTIATE_TEST_SUITE_P(
    Logs, LogTail,
    ::testing::Values(TailCase{"Empty", "", 10}, TailCase{"OneLineWithoutBreak", "only", 10},
                      TailCase{"FewerLinesThanAsked", "a\nb\nc\n", 10},
                      TailCase{"MoreLinesThanAsked", NumberedLines(1000), 25},
                      TailCase{"CrLf", "one\r\ntwo\r\nthree\r\n", 2},
                      TailCase{"LastLineWithoutBreak", "one\ntwo\nthree", 2},
                      TailCase{"EmptyLinesAtTheEnd", "text\n\n\n", 3},
                      TailCase{"CrAtTheEndWithoutBreak", "one\ntwo\r", 1},
                      TailCase{"TwoMiBLineCut", "a\n" + QByteArray(2 << 20, 'z') + "\nb\n", 3},
                      TailCase{"LargerThanTheWindow", BigLog(), 40},
                      TailCase{"AskedForMoreThanTheWindowHolds", BigLog(), 10'000'000}),
    [](const auto& row) { return std::string(row.param.pszName); });

TEST_F(LogTest, ALastLineLongerThanTheWindowIsGivenFromWhereTheWindowStarts) {
    // The file is kTailBytes + 107 bytes long, so its last kTailBytes start at offset 107, which
    // is 101 bytes into the w's. No line starts in there, and the one line given is a piece of the
    // long one.
    const QByteArray bytes = "first\n" + QByteArray(CHistoryLog::kTailBytes + 100, 'w') + "\n";
    WriteFile(Path("a.log"), bytes);
    CHistoryLog log(CLogSource::ForFile(Path("a.log")));
    std::vector<QByteArray> beforeIndex;
    QObject::connect(
        &log, &CHistoryLog::TailReady, &log, [&] { beforeIndex = log.GetTail(5); },
        Qt::DirectConnection);
    Events events(log);
    log.Start();
    ASSERT_TRUE(events.WaitFor([](const Events& e) { return e.Count("indexed") == 1; }));
    ASSERT_EQ(beforeIndex.size(), 1u);
    EXPECT_EQ(beforeIndex[0], QByteArray(CHistoryLog::kMaxLineRead, 'w'));
    // With the index both lines are found, the long one now read from its true start.
    EXPECT_EQ(log.GetTail(5), LastLines(bytes, 5));
}

// ---- the whole log ----

// Where each line starts and ends, against a plain split of the same bytes
// (every line), and the text of some.
void ExpectIndexOf(const CHistoryLog& log, const QByteArray& bytes) {
    // Walks the bytes in step with the index instead of building a vector of lines, which saves a
    // copy of each line in logs of many megabytes.
    const auto& index = log.GetIndex();
    qint64 n = 0;
    qsizetype nStart = 0;
    while (nStart < bytes.size()) {
        const qsizetype nBreak = bytes.indexOf('\n', nStart);
        const qsizetype nNext = nBreak < 0 ? bytes.size() : nBreak + 1;
        qsizetype nTextEnd = nBreak < 0 ? bytes.size() : nBreak;
        // A CR is dropped just when a break follows it; in a last line without a break it counts
        // as text.
        if (nBreak >= 0 && nTextEnd > nStart && bytes[nTextEnd - 1] == '\r') --nTextEnd;
        ASSERT_EQ(index.GetLineStart(n), nStart) << "line " << n;
        ASSERT_EQ(index.GetLineEnd(n), nTextEnd) << "line " << n;
        if (n % 9973 == 0) {
            ASSERT_EQ(log.GetLine(n),
                      bytes.mid(nStart, nTextEnd - nStart).left(CHistoryLog::kMaxLineRead))
                << "line " << n;
        }
        ++n;
        nStart = nNext;
    }
    EXPECT_EQ(index.GetLineCount(), n);
    EXPECT_EQ(index.GetIndexedBytes(), bytes.size());
}

// Lines of many lengths, CR LF now and then, a long line every so often and
// a last line without a break, to nBytes.
QByteArray MixedLog(qint64 nBytes) {
    QByteArray bytes;
    // The loop can pass nBytes by one line, about 40 KB at the longest, and the closing text
    // follows. The spare 100000 bytes cover both, so the buffer is not copied while it grows.
    bytes.reserve(nBytes + 100000);
    for (int n = 0; bytes.size() < nBytes; ++n) {
        bytes += "entry " + QByteArray::number(n) + ' ';
        bytes += QByteArray(n % 5000 == 0 ? 40000 : n % 97, static_cast<char>('a' + n % 26));
        bytes += n % 3 == 0 ? "\r\n" : "\n";
    }
    return bytes + "the end without a break";
}

struct BuildCase {
    const char* pszName;
    qint64 nBytes;
};

class LogBuild : public LogTest, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(LogBuild, IndexesTheWholeLogAndSaysHowFarItGot) {
    const QByteArray bytes = MixedLog(GetParam().nBytes);
    WriteFile(Path("a.log"), bytes);
    CHistoryLog log(CLogSource::ForFile(Path("a.log")));
    Events events(log);
    log.Start();
    ASSERT_TRUE(events.WaitFor([](const Events& e) { return e.Count("indexed") == 1; }));
    EXPECT_TRUE(log.IsIndexed());
    // The comparison is exact, so a second "indexed", a "restarted" or a "failed" would fail it
    // too.
    EXPECT_EQ(events.Names(), (std::vector<std::string>{"tail", "indexed"}));
    EXPECT_EQ(events.m_nProgressDone, bytes.size());
    EXPECT_EQ(events.m_nProgressTotal, bytes.size());
    EXPECT_EQ(events.m_nLines, log.GetIndex().GetLineCount());
    ExpectIndexOf(log, bytes);
    // And it follows from the joined end.
    AppendFile(Path("a.log"), "\nmore\n");
    // The first break appended closes the open last line and adds none; "more" is the one new
    // line.
    ASSERT_TRUE(events.WaitForLines(log.GetIndex().GetLineCount() + 1));
    ExpectIndexOf(log, bytes + "\nmore\n");
}

TEST_P(LogBuild, StopEndsTheWorkerInTheMiddleOfIt) {
    const QByteArray bytes = MixedLog(GetParam().nBytes);
    WriteFile(Path("big.log"), bytes);
    CHistoryLog log(CLogSource::ForFile(Path("big.log")));
    // Connected before the slot that sleeps, and slots run in the order they were connected. The
    // progress is therefore recorded first, and the test wakes while the worker is still held.
    Events events(log);
    // Each report holds the worker a while, so that the build is far from
    // done when Stop comes, however fast the machine reads.
    QObject::connect(
        &log, &CHistoryLog::Progress, &log, [] { std::this_thread::sleep_for(50ms); },
        Qt::DirectConnection);
    log.Start();
    ASSERT_TRUE(events.WaitFor([](const Events& e) { return e.m_nProgressDone > 0; }));
    // The window reads lines while the build goes on.
    EXPECT_EQ(log.GetLine(1), Lines(bytes.left(100000))[1]);
    log.Stop();
    EXPECT_EQ(events.Count("indexed"), 0);
    EXPECT_FALSE(log.IsIndexed());
    EXPECT_LT(log.GetIndex().GetIndexedBytes(), bytes.size());
    // What was indexed stays readable.
    EXPECT_EQ(log.GetLine(0), Lines(bytes.left(100000)).front());
}

// The second size is reckoned from kTwoThreadsFrom, so it stays 5 MiB past that limit if the
// constant changes.
INSTANTIATE_TEST_SUITE_P(Sizes, LogBuild,
                         ::testing::Values(BuildCase{"OneThread", qint64(40) << 20},
                                           BuildCase{"TwoHalves", CHistoryLog::kTwoThreadsFrom +
                                                                      (qint64(5) << 20)}),
                         [](const auto& row) { return std::string(row.param.pszName); });

TEST_F(LogTest, ReadsALongLineInWindows) {
    QByteArray longLine(2 << 20, 'x');
    // Puts a letter at each thousandth byte, so a window read from the wrong offset shows. At
    // 1500000 the letter is 's', as 1500 % 26 is 18, and 99 x's follow it in the window of 100.
    for (qsizetype i = 0; i < longLine.size(); i += 1000) longLine[i] = char('a' + (i / 1000) % 26);
    const QByteArray bytes = "short\n" + longLine + "\r\nafter\n";
    WriteFile(Path("a.log"), bytes);
    CHistoryLog log(CLogSource::ForFile(Path("a.log")));
    Events events(log);
    log.Start();
    ASSERT_TRUE(events.WaitFor([](const Events& e) { return e.Count("indexed") == 1; }));
    EXPECT_EQ(log.GetLineLength(1), longLine.size());
    EXPECT_EQ(log.GetLine(1), longLine.left(CHistoryLog::kMaxLineRead));
    EXPECT_EQ(log.GetLine(1, 1'500'000, 100), longLine.mid(1'500'000, 100));
    EXPECT_EQ(log.GetLine(1, longLine.size() - 10), longLine.right(10));  // no CR, no break
    // An offset right at the end of the text gives nothing, rather than the CR LF that comes next
    // in the file.
    EXPECT_EQ(log.GetLine(1, longLine.size()), "");
    EXPECT_EQ(log.GetLine(2), "after");
    EXPECT_EQ(log.GetLine(3), "");
    EXPECT_EQ(log.GetLine(-1), "");
    EXPECT_EQ(log.GetLineLength(3), 0);
}

// ---- following ----

TEST_F(LogTest, FollowsAFileThatGrows) {
    WriteFile(Path("a.log"), "one\n");
    CHistoryLog log(CLogSource::ForFile(Path("a.log")));
    Events events(log);
    log.Start();
    ASSERT_TRUE(events.WaitFor([](const Events& e) { return e.Count("indexed") == 1; }));
    AppendFile(Path("a.log"), "two\nthr");
    // The open line "thr" counts already: "one", "two" and "thr" make three.
    ASSERT_TRUE(events.WaitForLines(3));
    EXPECT_EQ(log.GetLine(2), "thr");
    // The last line grows without a new one: said too.
    events.ForgetLines();
    AppendFile(Path("a.log"), "ee\n");
    ASSERT_TRUE(events.WaitForLines(3));
    EXPECT_EQ(log.GetLine(2), "three");
    ExpectLines(log, "one\ntwo\nthree\n");
    // Growth must not be taken for a new file, which would throw the index away.
    EXPECT_EQ(events.Count("restarted"), 0);
}

struct RestartCase {
    const char* pszName;
    // Runs on the test's thread while the worker follows the file, so the worker may look between
    // two of its steps. An ASSERT that fails inside ends just the function, and the test goes on
    // to its wait.
    std::function<void(const QString& strPath)> change;  // leaves "new one\nnew two\n"
};

class LogRestarts : public LogTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(LogRestarts, StartTheIndexAgainOnTheNewContent) {
    // 61000 bytes against the 16 of the new content, so the file also ends up shorter than what
    // was indexed.
    WriteFile(Path("a.log"), NumberedLines(1000));
    CHistoryLog log(CLogSource::ForFile(Path("a.log")));
    Events events(log);
    log.Start();
    ASSERT_TRUE(events.WaitFor([](const Events& e) { return e.Count("indexed") == 1; }));
    GetParam().change(Path("a.log"));
    // Both conditions are needed: the restart alone does not say that the new lines are in, and
    // the count was 1000 before, so 2 has to come from the new content.
    ASSERT_TRUE(events.WaitFor(
        [](const Events& e) { return e.Count("restarted") == 1 && e.m_nLines == 2; }));
    ExpectLines(log, "new one\nnew two\n");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LogRestarts,
    ::testing::Values(RestartCase{"Truncated",
                                  [](const QString& strPath) {
                                      // Keeps the same file on disk and empties it, while the
                                      // other two cases put a new file under the old name.
                                      ASSERT_EQ(truncate(QFile::encodeName(strPath), 0), 0);
                                      AppendFile(strPath, "new one\nnew two\n");
                                  }},
                      RestartCase{"RenamedAwayAndMadeAgain",
                                  [](const QString& strPath) {
                                      ASSERT_TRUE(QFile::rename(strPath, strPath + ".1"));
                                      WriteFile(strPath, "new one\nnew two\n");
                                  }},
                      RestartCase{"RemovedAndMadeAgain",
                                  [](const QString& strPath) {
                                      ASSERT_TRUE(QFile::remove(strPath));
                                      WriteFile(strPath, "new one\nnew two\n");
                                  }}),
    [](const auto& row) { return std::string(row.param.pszName); });

TEST_F(LogTest, FollowsTheCapturesOfAFolderAcrossTheirRotations) {
    const QString strFolder = Path("captures");
    ASSERT_TRUE(QDir().mkpath(strFolder));
    WriteFile(strFolder + "/capture-20261215-153000-42.txt", "run one, file one\n");
    CHistoryLog log(CLogSource::ForCaptures(strFolder, 16));
    Events events(log);
    log.Start();
    ASSERT_TRUE(events.WaitFor([](const Events& e) { return e.Count("indexed") == 1; }));
    // In plain byte order this name would come before the first one, since '-' sorts ahead of '.'.
    // The lines expected below put it second.
    WriteFile(strFolder + "/capture-20261215-153000-42-2.txt", "run one, file two\n");
    WriteFile(strFolder + "/capture-20261216-090000-7.txt", "run two\n");
    ASSERT_TRUE(events.WaitForLines(3));
    ExpectLines(log, "run one, file one\nrun one, file two\nrun two\n");
    // The first file pruned: its line is gone from disk, the others keep their numbers.
    ASSERT_TRUE(QFile::remove(strFolder + "/capture-20261215-153000-42.txt"));
    // Appending after the removal makes the wait below meaningful: a look that finds this line
    // happens when the first file is already gone.
    AppendFile(strFolder + "/capture-20261216-090000-7.txt", "run two goes on\n");
    ASSERT_TRUE(events.WaitForLines(4));
    // The pruned line keeps its number and reads as empty, so numbers held by a caller still point
    // at the same lines.
    EXPECT_EQ(log.GetLine(0), "");
    EXPECT_EQ(log.GetLine(1), "run one, file two");
    EXPECT_EQ(log.GetLine(3), "run two goes on");
    EXPECT_EQ(events.Count("restarted"), 0);
}

// ---- failures ----

TEST_F(LogTest, SaysWhyAFileCannotBeReadAndReadsItOnceItCan) {
    CHistoryLog log(CLogSource::ForFile(Path("missing.log")));
    Events events(log);
    log.Start();
    // "indexed" comes even when there is no file to read, so a caller waiting for it is not left
    // hanging.
    ASSERT_TRUE(events.WaitFor([](const Events& e) { return e.Count("indexed") == 1; }));
    EXPECT_EQ(events.Count("failed"), 1);
    EXPECT_EQ(events.Error(),
              QStringLiteral("cannot open %1: No such file or directory").arg(Path("missing.log")));
    EXPECT_EQ(log.GetIndex().GetLineCount(), 0);
    EXPECT_TRUE(log.GetTail(10).empty());
    WriteFile(Path("missing.log"), "at last\n");
    // The worker goes on looking after the failure, and no second Start is needed.
    ASSERT_TRUE(events.WaitForLines(1));
    EXPECT_EQ(log.GetLine(0), "at last");
    EXPECT_EQ(events.Count("failed"), 1) << "said once, not on every look";
}

// ---- stopping ----

TEST_F(LogTest, StopWhileFollowingAndAgainIsHarmless) {
    WriteFile(Path("a.log"), "one\n");
    CHistoryLog log(CLogSource::ForFile(Path("a.log")));
    Events events(log);
    log.Start();
    ASSERT_TRUE(events.WaitFor([](const Events& e) { return e.Count("indexed") == 1; }));
    log.Stop();
    // The worker has ended by now, and the destructor of Events calls Stop a third time, so
    // repeated calls must return.
    log.Stop();
    AppendFile(Path("a.log"), "two\n");
    // The appended line stays out of the index, as nothing follows the file after Stop, while the
    // index itself can still be read.
    EXPECT_EQ(log.GetIndex().GetLineCount(), 1);
}

}  // namespace
