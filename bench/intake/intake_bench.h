// What the figures of the intake benchmark share. Bench holds one run's
// state; each figure is a member defined in a file of its own family:
//   figure_transfer.cpp  1-3  large files through tellarc-send, timer lateness
//   figure_latency.cpp   4    one stamped line after quiet spells, polled and woken
//   figure_long_line.cpp 5    a long line without a line break
//   figure_idle.cpp      6    the real viewer left idle
//   figure_resize.cpp    7    a width change on a large document
//   figure_coloured.cpp  8    SGR colours and highlight rules against plain lines
//   figure_skip.cpp      9    a flood with the capture on: the view skips, nothing waits
// intake_bench.cpp holds the steps more than one figure takes, main.cpp the
// order of the figures and the program around them.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_statistics.h"
#include "bench_viewer.h"
#include "event_loop.h"
#include "intake_options.h"
#include "intake_results.h"

class CTellarcApp;
class QFont;
class QSize;
class QTextDocument;

namespace benchsupport {
class TimedApplication;
}

namespace intake {

using benchsupport::TimedApplication;
using benchsupport::Viewer;

struct Producer;

// A file of 80-byte lines, all different, and its last line.
struct LineFile {
    std::string strPath;
    long long nBytes = 0;
    QString strLastLine;
};

LineFile MakeLineFile(const QString& strFolder, const char* pszName, long long nBytes);

// Figure 8's pair of files: the same lines, plain and partly coloured.
std::pair<LineFile, LineFile> MakeColouredFiles(const QString& strFolder, long long nBytes);

struct Bench {
    Bench(const Options& options, TimedApplication& qa, CTellarcApp& theApp, Producer& prod)
        : opt(options), qapp(qa), app(theApp), producer(prod) {}

    Options opt;
    TimedApplication& qapp;
    CTellarcApp& app;
    Producer& producer;
    Results results;
    std::string strBase;
    LineFile file1;
    LineFile file2;
    LineFile file8Plain, file8Coloured;
    LineFile file9;
    int nRun = 0;
    int nViewers = 0;

    // Measured once per run, used by more than one figure.
    double dBareRate = kNaN;               // MB/s of the bare QTextEdit, figure 1's size
    std::vector<double> bareLateness;      // the probe meanwhile
    IdleTime bareNarrow, bareWide;         // its width change, for figure 7
    std::unique_ptr<Viewer> pLargeViewer;  // figure 1's window, kept for figure 7

    void RunOnce();

    void Figure1();
    void Figure2();
    void Figure3();
    void Figure4();
    double Figure4Layout();  // its median, (b)'s baseline
    void Figure4Send(double dLayoutMedian);
    void Figure5();
    void Figure6();
    void Figure7();
    void Figure8();
    void Figure9();

    // ---- steps more than one figure takes (intake_bench.cpp)

    // A channel name of this process, run and viewer.
    std::string Channel(const char* pszWhat);
    // A shown main window on a channel of its own; null when it could not be made.
    std::unique_ptr<Viewer> MakeViewer(const char* pszWhat);

    // Baseline: the same file through the same tool into tellarc-cat.
    double SendToCat(const LineFile& file);

    // Baseline: a bare QTextEdit of the view's size appending the same text
    // in 64 KiB batches, events processed after each. Its font is the one the
    // received text is laid out in, the view's document's default font, with
    // whatever style strategy the view gave it.
    void BareTextEdit(const LineFile& file, const QSize& size, const QFont& font,
                      bool bWidthChange);

    struct Intake {
        double dProducerMs = kNaN;
        double dLastLineMs = kNaN;  // after the producer ended
        double dRate = kNaN;        // MB/s from the first text to the last line
        double dEndToEndRate = kNaN;
        std::vector<double> lateness;
        int nSendStatus = -1;
        long long nChars = 0;
        long long nDropped = 0;
    };

    // What kept the event loop busy longest, by event type: where a late
    // timer comes from.
    void PrintStalls() const;

    // The file through tellarc-send into the shown viewer, while the loop
    // runs, until the last line is in the view or the deadline passes.
    Intake SendToViewer(Viewer& viewer, const LineFile& file);

    // Figure 3's rows for the lateness taken during figure 1 or 2.
    void LatenessRows(const char* pszDuring, const std::vector<double>& lateness, bool bDone);

    std::vector<double> m_lateness1, m_lateness2;
    bool m_bDone1 = false;
    bool m_bDone2 = false;
};

std::vector<char> ReadWholeFile(const std::string& strPath);

// The last line of the document is the expected one (a final line break
// leaves an empty block after it).
bool EndsWithLine(QTextDocument* pDoc, const QString& strLine);

}  // namespace intake
