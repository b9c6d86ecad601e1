// docs/channel.md quotes numbers the code defines, for producer authors who
// never read the code: each row ties one quote to its constant, so that a
// changed constant and a stale page cannot both pass.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "ChannelLayout.h"
#include "ChannelReceiver.h"
#include "IntakeQueue.h"
#include "PollWait.h"
#include "ShareMem.h"

namespace {

using tellarc::CPollWait;
namespace channel = tellarc::channel;

// The page with every run of white space (line breaks included) made one
// space, so that a quote may wrap anywhere.
std::string ReadDocument() {
    // A path that cannot be opened leaves the stream failed, so the loop adds nothing and the
    // result is empty; the test's first assertion relies on that.
    std::ifstream in(TELLARC_CHANNEL_DOC);
    std::string strText, strWord;
    while (in >> strWord) strText += strWord + ' ';
    return strText;
}

// "%g" keeps six significant digits and drops trailing zeros, so 250.0 becomes "250" and 0.5 stays
// "0.5". From a million up it turns to an exponent ("1e+06"), so a quote needs a unit that keeps
// its number below that.
std::string Number(double d) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%g", d);
    return sz;
}
// Any chrono duration converts to a floating-point one without a cast and keeps its fraction: 1500
// ns gives "1.5 us".
std::string Us(std::chrono::duration<double, std::micro> d) {
    return Number(d.count()) + " us";
}
std::string Ms(std::chrono::duration<double, std::milli> d) {
    return Number(d.count()) + " ms";
}
// One second exactly is worded as prose; 1000 ms converts to exactly 1.0, so the comparison holds,
// while 500 ms gives "0.5 seconds".
std::string Seconds(std::chrono::duration<double> d) {
    return d.count() == 1 ? "a second" : Number(d.count()) + " seconds";
}
std::string Times(int n) {
    return n == 1 ? "once" : n == 2 ? "twice" : std::to_string(n) + " times";
}
// Always eight digits, padded with zeros: 255 gives "0x000000FF".
std::string Hex(int n) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "0x%08X", static_cast<unsigned>(n));
    return sz;
}
std::string WithCommas(long long n) {
    std::string s = std::to_string(n);
    // Going from the right keeps the positions still to come valid after an insert: 1048576
    // becomes 1048,576 and then 1,048,576. Stopping above 0 keeps a comma off the front of a
    // three-digit number. n must not be negative, as a minus sign would count as a digit.
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
        s.insert(static_cast<size_t>(i), ",");
    return s;
}
std::string MiB(long long n) {
    return Number(static_cast<double>(n) / (1024 * 1024)) + " MiB";
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. The quote must use single spaces, as the page it is sought in has no others.
struct QuoteCase {
    const char* name;
    std::string strQuote;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing row by its name instead
// of its raw bytes.
void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << c.name;
}

const CPollWait::Timings& kReader = CPollWait::kReader;
const CPollWait::Timings& kTool = CPollWait::kTool;
// Must stay above kQuotes: both are built at startup in the order they are defined, and the
// table's ring rows read this string.
const std::string kRing = std::to_string(channel::kDefaultRingSize);

// Each quote carries the words around its number, so the same digits elsewhere on the page cannot
// satisfy it. Rewording such a sentence on the page therefore means changing its row too.
const QuoteCase kQuotes[] = {
    {"DefaultName", std::string("by default called `") + channel::kDefaultName + "`"},
    {"ViewerRingSizes", "(the viewer uses " + kRing + " and " + kRing + ")"},
    {"ViewerRings", "two " + kRing + "-byte rings"},
    {"RingAOffset",
     "The section is `" + std::to_string(channel::kRingAOffset) + " + sizeA + sizeB` bytes long"},
    {"MinRingBytes", "`sizeA + sizeB >= " + std::to_string(channel::kMinRingBytes) + "`"},
    {"HeaderBOffset", "Header B is at offset **" + std::to_string(channel::kHeaderBOffset) + "**"},
    {"MaxSectionSize", "at most **" + MiB(channel::kMaxSectionSize) + "** (" +
                           WithCommas(channel::kMaxSectionSize) + " bytes)"},
    {"LiveOwnerTag", "`" + Hex(CShareMemStream::kLiveOwnerTag) + " | (id & " +
                         Hex(CShareMemStream::kLiveOwnerTag - 1) + ")`"},
    {"LockWait", "for at most " + Seconds(std::chrono::milliseconds(CShareMemStream::kLockWaitMs)) +
                     " (`CShareMemStream::kLockWaitMs`)"},
    {"SizeCheckInterval", Ms(std::chrono::milliseconds(CShareMemStream::kSizeCheckIntervalMs)) +
                              " (`CShareMemStream::kSizeCheckIntervalMs`)"},
    {"BusyText", std::string("\"") + CShareMemStream::s_pszBusyText + "\""},
    {"ViewerYields", "yielding the CPU for the first " + Us(kReader.spinFor) + " of quiet"},
    {"ViewerFirstNaps", "then it naps " + Us(kReader.firstNap) + " at a time for the first " +
                            Ms(kReader.firstNapsFor)},
    {"ViewerShortNaps", "then naps doubling up to " + Ms(kReader.longestShortNap)},
    {"ViewerLongNaps", "once quiet for " + Seconds(kReader.shortNapsFor) + " " +
                           Ms(kReader.longestNap) + " at a time"},
    {"ViewerLatency", "is seen within about " + Ms(kReader.longestNap)},
    {"WakeWordOffset", "**wake word at offset " + std::to_string(channel::kWakeWordOffset) + "**"},
    {"WakerNap",
     "at most " + Seconds(std::chrono::duration_cast<std::chrono::seconds>(CPollWait::kWakerNap)) +
         " at a time (a safety net)"},
    {"WakeSettle",
     "(counted " + Ms(std::chrono::duration_cast<std::chrono::milliseconds>(CPollWait::kSettle)) +
         " later,"},
    {"ViewerQueue", "waits in a " + MiB(tellarc::CIntakeQueue::kDefaultCapacity) + " queue"},
    {"ViewerReadLimit",
     "| bytes per read, viewer | " + MiB(tellarc::CChannelReceiver::kMaxBatch) + " |"},
    {"ToolSpins",
     "it pauses " + Times(kTool.nPauseRounds) + ", then yields the CPU, for " + Us(kTool.spinFor)},
    {"ToolShortNaps",
     "then naps from " + Us(kTool.firstNap) + " doubling up to " + Ms(kTool.longestShortNap)},
    {"ToolLongNaps", "and after " + Seconds(kTool.shortNapsFor) + " of a full ring " +
                         Ms(kTool.longestNap) + " at a time"},
};

class ChannelDocument : public ::testing::TestWithParam<QuoteCase> {
protected:
    // Runs once before the suite's first row, so the page is read once; the rows only read the
    // text and may run in any order.
    static void SetUpTestSuite() { s_strText = ReadDocument(); }
    static std::string s_strText;
};
std::string ChannelDocument::s_strText;

TEST_P(ChannelDocument, QuotesTheCodesNumber) {
    // Stops the row here, so that an unreadable page is not reported as a wrong quote.
    ASSERT_FALSE(s_strText.empty()) << "cannot read " << TELLARC_CHANNEL_DOC;
    EXPECT_NE(s_strText.find(GetParam().strQuote), std::string::npos)
        << "docs/channel.md does not say: " << GetParam().strQuote;
}

INSTANTIATE_TEST_SUITE_P(Numbers, ChannelDocument, ::testing::ValuesIn(kQuotes),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
