// Live intake end to end. A shown main window in this process, on a channel
// of its own, is fed by real producers while an event loop runs; the program
// only watches the document and the clock. Each figure is printed beside a
// baseline measured in the same run, with its target and PASS or MISS:
//  1. 16 MiB of 80-byte lines sent with tellarc-send: the producer's time
//     against tellarc-send into tellarc-cat, the last line's delay after the
//     producer ended, and the intake rate against a bare QTextEdit;
//  2. 48 M characters the same way, past the document's character limit;
//  3. how late a 10 ms timer on the main thread fires during 1 and 2;
//  4. one short stamped line at random quiet intervals: write to view;
//  5. a 2 MiB line without a line break, appended in 8 KiB pieces;
//  6. the real viewer binary left idle: wake-ups per second and CPU;
//  7. a width change of the window on a 16 M-character document;
//  8. lines partly coloured by SGR sequences, with highlight rules, against
//     the same lines plain;
//  9. 160 MiB sent with the capture on: the producer's time against
//     tellarc-cat, every byte in the capture, the newest line in the view
//     within a second of the producer's end, and the gap marked.
//
// Every wait has a deadline: a viewer that does not keep up gives "timeout"
// and MISS, never a hang.
//
// This file holds the order of the figures and the program around them;
// intake_bench.h says where each figure is.
#include <unistd.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextDocument>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "Tellarc.h"
#include "TellarcView.h"
#include "bench_timed_application.h"
#include "bench_viewer.h"
#include "intake_bench.h"
#include "stamped_producer.h"

namespace intake {

void Bench::RunOnce() {
    dBareRate = kNaN;
    bareLateness.clear();
    bareNarrow = bareWide = IdleTime{};
    m_lateness1.clear();
    m_lateness2.clear();
    m_bDone1 = m_bDone2 = false;
    if (opt.Wants(1)) Figure1();
    // Before figure 2, so that its large window is gone by then.
    if (opt.Wants(7)) Figure7();
    if (opt.Wants(2)) {
        if (!opt.Wants(1) && !opt.Wants(7)) {
            // The bare baseline belongs to figure 1's size; take it here too.
            auto pViewer = MakeViewer("size");
            if (pViewer)
                BareTextEdit(file1, pViewer->pView->size(), pViewer->Document()->defaultFont(),
                             false);
        }
        Figure2();
    }
    if (opt.Wants(1) || opt.Wants(2)) Figure3();
    if (opt.Wants(4)) Figure4();
    if (opt.Wants(5)) Figure5();
    if (opt.Wants(6)) Figure6();
    if (opt.Wants(8)) Figure8();
    if (opt.Wants(9)) Figure9();
}

}  // namespace intake

int main(int argc, char** argv) {
    using namespace intake;
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        PrintUsage(argv[0]);
        return 2;
    }
    // Before anything of Qt exists in this process: it only ever forks here.
    Producer producer = StartProducer();

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QTemporaryDir state;
    setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);
    TimedApplication qapp(argc, argv);
    benchsupport::PrintMessageBoxes();
    CTellarcApp app;
    QTemporaryDir files;
    Bench bench(opt, qapp, app, producer);
    bench.strBase = "tellarc-bench-intake-" + std::to_string(getpid());
    if (opt.Wants(1) || opt.Wants(2) || opt.Wants(7))
        bench.file1 = MakeLineFile(files.path(), "lines-1", opt.nBytes1);
    if (opt.Wants(2)) bench.file2 = MakeLineFile(files.path(), "lines-2", opt.nChars2);
    if (opt.Wants(9)) bench.file9 = MakeLineFile(files.path(), "lines-9", opt.nBytes9);
    if (opt.Wants(8))
        std::tie(bench.file8Plain, bench.file8Coloured) =
            MakeColouredFiles(files.path(), opt.nBytes1);

    std::printf("tellarc-bench-intake: platform %s, %d run%s%s\n",
                qPrintable(QGuiApplication::platformName()), opt.nRuns, opt.nRuns > 1 ? "s" : "",
                opt.bQuick ? ", quick" : "");
    for (int i = 0; i < opt.nRuns; ++i) {
        bench.nRun = i + 1;
        std::printf("\n==== run %d of %d ====\n", i + 1, opt.nRuns);
        bench.RunOnce();
    }
    const int nMisses = bench.results.PrintSummary(opt.nRuns);
    std::fflush(stdout);
    const int nProducer = producer.Finish();
    if (nProducer != 0) std::fprintf(stderr, "the producer ended with status %d\n", nProducer);
    return nMisses == 0 && nProducer == 0 ? 0 : 1;
}
