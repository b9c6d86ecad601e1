// docs/structure.md quotes numbers the code defines, for people changing the
// code: each row ties one quote to its constant, so that a changed constant
// and a stale page cannot both pass.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "ChannelReceiver.h"
#include "IntakeQueue.h"
#include "MainFrm.h"
#include "PlainText.h"
#include "PollWait.h"
#include "TextLimits.h"

namespace {

using tellarc::CPollWait;

// The page with every run of white space made one space, so that a quote may
// wrap anywhere.
std::string ReadDocument() {
    std::ifstream in(TELLARC_STRUCTURE_DOC);
    // Extraction skips line breaks as well as spaces, so each word is stored with exactly one
    // space after it. A file that can't be opened yields no words and leaves the text empty.
    std::string strText, strWord;
    while (in >> strWord) strText += strWord + ' ';
    return strText;
}

// Gives whole mebibytes as MiB and anything else as KiB: 2097152 becomes "2 MiB", 65536 "64 KiB"
// and 1572864 "1536 KiB". The KiB division drops a remainder, so 1500 would read "1 KiB".
std::string Size(long long nBytes) {
    if (nBytes % (1024 * 1024) == 0) return std::to_string(nBytes / (1024 * 1024)) + " MiB";
    return std::to_string(nBytes / 1024) + " KiB";
}
template <typename Duration>
std::string Us(Duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) + " us";
}
// duration_cast truncates towards zero, here as in Us: 2500 us gives "2 ms".
template <typename Duration>
std::string Ms(Duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}
// Counts the halvings that bring d down to 1 or less: 8 gives 3, and so does 5, so the result is
// exact only for powers of two. The LayoutHeight row adds 1 to it.
int Log2(double d) {
    int n = 0;
    while (d > 1) d /= 2, ++n;
    return n;
}

struct Quote {
    const char* pszName;
    // Must hold single spaces only, because it is searched for in text whose white space has been
    // collapsed.
    std::string strQuote;  // as the page words it, the number made from the constant
};
void PrintTo(const Quote& row, std::ostream* os) {
    *os << row.pszName;
}

class StructureDoc : public ::testing::TestWithParam<Quote> {};

TEST_P(StructureDoc, QuotesTheCode) {
    // Static, so the first row to run reads the page and later rows in the same process reuse it.
    static const std::string s_strPage = ReadDocument();
    // Stops when nothing was read; otherwise each row would blame the wording instead of the file.
    ASSERT_FALSE(s_strPage.empty()) << "cannot read " << TELLARC_STRUCTURE_DOC;
    EXPECT_NE(s_strPage.find(GetParam().strQuote), std::string::npos)
        << "docs/structure.md should say: " << GetParam().strQuote;
}

// Two rows compare constants instead of printing one: when the comparison fails, the quote turns
// into a sentence the page is not expected to hold, so the search fails and names what changed.
// Row names become test names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Docs, StructureDoc,
    ::testing::Values(
        Quote{"ReadPerCall",
              "(at most " + Size(tellarc::CChannelReceiver::kMaxBatch) + " per call)"},
        Quote{"QueueBound",
              "a bounded queue (" + Size(tellarc::CIntakeQueue::kDefaultCapacity) + ")"},
        Quote{"AppendBatch", "at most " + Size(CMainFrame::kMaxAppendBytes) + " at a time"},
        Quote{"ShownLag", "is more than " + Size(CMainFrame::kShownLagBytes) + " behind"},
        Quote{"AppendBatchIsAChunk",
              CMainFrame::kMaxAppendBytes == tellarc::CIntakeQueue::kChunkBytes
                  ? std::string("(one of the queue's chunks")
                  : std::string("a batch is no longer one chunk")},
        Quote{"AppendGap",
              "spaces small appends " + std::to_string(CMainFrame::kAppendGapMs) + " ms apart"},
        Quote{"ReaderYields", "yields for " + Us(CPollWait::kReader.spinFor)},
        Quote{"ReaderFirstNaps", "naps of " + Us(CPollWait::kReader.firstNap) + " for " +
                                     Ms(CPollWait::kReader.firstNapsFor)},
        Quote{"ReaderShortNaps",
              "doubling up to " +
                  std::to_string(CPollWait::kReader.longestShortNap.count() / 1000) + " ms"},
        Quote{"ReaderLongNaps",
              "naps of " + Ms(CPollWait::kReader.longestNap) + " once quiet for a second"},
        Quote{"QuietForASecond", CPollWait::kReader.shortNapsFor == std::chrono::seconds{1}
                                     ? std::string("quiet for a second")
                                     : std::string("the quiet is no longer a second")},
        Quote{"CatchUpFrom", "more than " + Size(CMainFrame::kCatchUpFrom) + " held"},
        Quote{"CatchUpStep", "appends " + Size(CMainFrame::kCatchUpBytes) + " per turn"},
        Quote{"LongTextLine", "longer than " +
                                  std::to_string(tellarc::CPlainText::kMaxParagraph / 1024) +
                                  " K characters"},
        Quote{"LayoutHeight",
              "2^" + std::to_string(Log2(tellarc::kMaxLayoutHeight) + 1) + " pixels in steps"}),
    [](const ::testing::TestParamInfo<Quote>& row) { return row.param.pszName; });

}  // namespace
