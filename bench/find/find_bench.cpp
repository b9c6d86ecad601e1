// Find over 16 M characters (the view's limit): typed text and an
// expression that find nothing, so every paragraph is searched, against
// QString::indexOf over the same characters in one string; Replace All and
// an expression that gives up. Also the longest stretch between two calls
// of the search's keepGoing, which is how long the event loop can be kept
// waiting. Three runs each: min, median, max.
#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "TextFinder.h"
#include "bench_statistics.h"

namespace {

constexpr int kRuns = 3;
constexpr int kLineLength = 80;
constexpr int kChars = 16 * 1024 * 1024;

using Figures = benchsupport::Spread;

Figures Measure(const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return benchsupport::SpreadOf(times);
}

void Print(const char* pszWhat, const Figures& f, double dBaseline) {
    std::printf("%-46s %9.1f %9.1f %9.1f ms   x%.1f\n", pszWhat, f.dMin, f.dMedian, f.dMax,
                dBaseline > 0 ? f.dMedian / dBaseline : 0.0);
}

// A run that notes the longest time between two of its calls.
struct GapRun {
    CTextFinder::Run run;
    QElapsedTimer since;
    double dLongestMs = 0;

    GapRun() {
        since.start();
        run.keepGoing = [this](qint64, qint64) {
            dLongestMs = std::max(dLongestMs, static_cast<double>(since.nsecsElapsed()) / 1e6);
            since.start();
            return true;
        };
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString text;
    text.reserve(kChars);
    for (int n = 0; text.size() + kLineLength < kChars; ++n) {
        QString line = QStringLiteral("%1 INFO worker %2 handled request id=%3 in %4 ms")
                           .arg(n, 8)
                           .arg(n % 16)
                           .arg(n * 7919)
                           .arg(n % 997);
        if (n % 1000 == 0) line += QStringLiteral(" error");
        text += line.leftJustified(kLineLength - 1, u'.') + u'\n';
    }
    QTextDocument doc;
    doc.setPlainText(text);
    std::printf("document: %d characters, %d paragraphs\n", doc.characterCount(), doc.blockCount());
    std::printf("%-46s %9s %9s %9s      ratio to baseline\n", "", "min", "median", "max");

    qsizetype nFound = 0;
    const Figures baseline = Measure([&] { nFound = text.indexOf(QStringLiteral("needle")); });
    Print("baseline: QString::indexOf, absent", baseline, baseline.dMedian);

    double dLongest = 0;
    const auto findAbsent = [&](const char* pszWhat, CTextFinder::Options options) {
        return Measure([&] {
            QTextCursor cursor(&doc);
            if (options.testFlag(CTextFinder::Up)) cursor.movePosition(QTextCursor::End);
            GapRun gaps;
            CTextFinder::Find(cursor, QString::fromLatin1(pszWhat), options, &gaps.run);
            dLongest = std::max(dLongest, gaps.dLongestMs);
        });
    };
    Print("Find typed text, absent", findAbsent("needle", {}), baseline.dMedian);
    Print("Find typed text, absent, whole word, case",
          findAbsent("needle", CTextFinder::WholeWord | CTextFinder::MatchCase), baseline.dMedian);
    Print("Find expression, absent: ne+dle\\d",
          findAbsent("ne+dle\\d", CTextFinder::RegularExpression), baseline.dMedian);
    Print("Find expression, absent, up: ne+dle\\d",
          findAbsent("ne+dle\\d", CTextFinder::RegularExpression | CTextFinder::Up),
          baseline.dMedian);

    int nReplaced = 0;
    const Figures replaceAll = Measure([&] {
        GapRun gaps;
        nReplaced =
            CTextFinder::ReplaceAll(&doc, QStringLiteral("\\berror\\b"), QStringLiteral("ERROR"),
                                    CTextFinder::RegularExpression, &gaps.run);
        dLongest = std::max(dLongest, gaps.dLongestMs);
        doc.undo();
    });
    Print("Replace All \\berror\\b (then undone)", replaceAll, baseline.dMedian);
    std::printf("  %d replaced each run\n", nReplaced);

    QTextDocument hopeless;
    QStringList lines(500, QString(30, u'a') + u'b');
    hopeless.setPlainText(lines.join(u'\n'));
    CTextFinder::Run::End end = CTextFinder::Run::End::Finished;
    const Figures gaveUp = Measure([&] {
        QTextCursor cursor(&hopeless);
        CTextFinder::Run run;
        CTextFinder::Find(cursor, QStringLiteral("(a+)+$"), CTextFinder::RegularExpression, &run);
        end = run.end;
    });
    Print("Find (a+)+$ in 500 lines of 30 a's and a b", gaveUp, baseline.dMedian);
    std::printf("  ended as too complex: %s\n",
                end == CTextFinder::Run::End::TooComplex ? "yes" : "NO");
    // What searching those lines cost without a limit of our own: Qt's
    // engine gives up on each line in turn, and the search went on to the
    // next. Five lines here; the 500 cost a hundred times as much.
    const QRegularExpression unbounded(QStringLiteral("(a+)+$"));
    const Figures qtFive = Measure([&] {
        for (int i = 0; i < 5; ++i) unbounded.match(lines[i]).hasMatch();
    });
    Print("QRegularExpression (a+)+$ on 5 of those lines", qtFive, baseline.dMedian);
    std::printf("longest stretch between two keepGoing calls: %.1f ms\n", dLongest);
    return nFound == -1 ? 0 : 1;
}
