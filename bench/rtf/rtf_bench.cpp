// Reads RTF files of hostile shapes and a plain-text file of the same size,
// each in a process of its own, and prints the reader's time and the peak
// memory it added, with the ratio to the plain file. A shape that costs
// more than linear time shows as a ratio that grows with the size.
//
// Usage: tellarc-bench-rtf [--quick] [--huge] [--only SHAPE]
//   --quick  only the smallest two sizes
//   --only   only the shapes whose name starts with SHAPE
//   --huge   also a 500 MB plain file read with the viewer's character limit
#include "Rtf.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_options.h"
#include "bench_process.h"

namespace {

using tellarc::rtf::ReadOptions;
using tellarc::rtf::ReadReport;

// The viewer's document limit (tellarc::kTextLimit).
constexpr qsizetype kViewerCharLimit = 0xFFFFFF;

struct Figures {
    double ms = 0;
    double peakMb = 0;  // resident memory the read added at its peak
    qsizetype chars = 0;
};

// ---- the shapes ----

QByteArray Plain(qsizetype size) {
    QByteArray rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Sans;}}\n";
    rtf.reserve(size + 128);
    static const char kLine[] =
        "The quick brown fox jumps over the lazy dog, and then it does so once again. ";
    while (rtf.size() < size) {
        rtf += kLine;
        rtf += "\\par\n";
    }
    return rtf + '}';
}

// One font per run: formats that differ only in their family list.
QByteArray ManyFonts(qsizetype size) {
    const qsizetype fonts = size / 40;
    QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl";
    for (qsizetype i = 0; i < fonts; ++i) {
        rtf += "{\\f" + QByteArray::number(i) + " Family " + QByteArray::number(i) + ";}";
    }
    rtf += "}\n";
    for (qsizetype i = 0; rtf.size() < size; ++i) {
        rtf += "\\f" + QByteArray::number(i % fonts) + " ab ";
    }
    return rtf + '}';
}

// Few fonts with very long names, each used by a run.
QByteArray LargeFontTable(qsizetype size) {
    const qsizetype nameLength = 2000;
    const qsizetype fonts = qMax<qsizetype>(1, size / (2 * nameLength));
    QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl";
    for (qsizetype i = 0; i < fonts; ++i) {
        rtf += "{\\f" + QByteArray::number(i) + " " + QByteArray::number(i) +
               QByteArray(nameLength, char('a' + i % 26)) + ";}";
    }
    rtf += "}\n";
    for (qsizetype i = 0; rtf.size() < size; ++i) {
        rtf += "\\f" + QByteArray::number(i % fonts) + " ab ";
    }
    return rtf + '}';
}

// Character states that a hash of shifted fields under XOR maps to one value.
QByteArray CollidingRuns(qsizetype size) {
    QByteArray rtf = "{\\rtf1\\ansi{\\colortbl;\\red255\\green0\\blue0;}\n";
    for (qsizetype k = 1; rtf.size() < size; ++k) {
        rtf += "{\\highlight" + QByteArray::number((k & 0x7fffff) << 8) + "\\chcbpat" +
               QByteArray::number(k & 0x7fffff) + " x}";
    }
    return rtf + '}';
}

// A progressive JPEG whose last scan is repeated until the file has the size.
QByteArray RepeatedScanJpeg(qsizetype size) {
    QImage image(256, 256, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int i = 0; i < 256; i += 8) {
        painter.fillRect(i, 0, 8, 256, QColor::fromHsv(i, 200, 200));
    }
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    // The last start-of-scan marker and its data, up to the end-of-image marker.
    const qsizetype lastScan = jpeg.lastIndexOf("\xff\xda");
    const qsizetype end = jpeg.lastIndexOf("\xff\xd9");
    const QByteArray scan = jpeg.mid(lastScan, end - lastScan);
    QByteArray repeated = jpeg.left(end);
    while ((repeated.size() + scan.size()) * 2 < size) {
        repeated += scan;
    }
    repeated += "\xff\xd9";
    return "{\\rtf1\\ansi before {\\pict\\jpegblip\\picw256\\pich256 " + repeated.toHex() +
           "} after}";
}

// ---- measuring ----

// In a child process, so that each read starts from a clean heap and its
// peak is its own.
Figures Measure(QByteArray (*make)(qsizetype), qsizetype size, qsizetype maxChars, int argc,
                char** argv) {
    const std::optional<Figures> measured = benchsupport::RunInChild<Figures>([&] {
        QGuiApplication app(argc, argv);
        const QByteArray data = make(size);
        // Resets the peak to what is resident now: input and application.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = benchsupport::ProcStatusKiB("VmRSS:");
        QTextDocument doc;
        ReadOptions options;
        options.nMaxChars = maxChars;
        ReadReport report;
        const auto t0 = std::chrono::steady_clock::now();
        tellarc::rtf::ReadRtf(data, doc, options, &report);
        const auto t1 = std::chrono::steady_clock::now();
        Figures f;
        f.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        f.peakMb = double(benchsupport::ProcStatusKiB("VmHWM:") - before) / 1024.0;
        f.chars = doc.characterCount();
        return f;
    });
    if (measured) return *measured;
    Figures failed;
    failed.ms = -1;
    return failed;
}

struct Shape {
    const char* name;
    QByteArray (*make)(qsizetype);
    qsizetype maxChars;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    bool quick = false;
    bool huge = false;
    std::string onlyName;
    benchsupport::OptionParser parser;
    parser.Flag("--quick", &quick);
    parser.Flag("--huge", &huge);
    parser.Value("--only", &onlyName);
    if (!parser.Parse(argc, argv)) {
        std::fprintf(stderr, "usage: %s [--quick] [--huge] [--only SHAPE]\n", argv[0]);
        return 2;
    }
    const char* only = onlyName.c_str();
    constexpr qsizetype kMb = 1024 * 1024;
    std::vector<qsizetype> sizes = {kMb / 2, kMb + kMb / 2, 5 * kMb};
    if (quick) {
        sizes.pop_back();
    }
    const Shape shapes[] = {
        {"many fonts", ManyFonts, -1},
        {"large font table", LargeFontTable, -1},
        {"colliding runs", CollidingRuns, -1},
        {"repeated-scan jpeg", RepeatedScanJpeg, -1},
    };
    std::printf("%-22s %8s %10s %10s %10s %9s %9s %9s\n", "shape", "MiB", "ms", "plain ms", "ratio",
                "peak MiB", "plain MiB", "ratio");
    auto row = [](const char* name, qsizetype size, const Figures& f, const Figures& plain) {
        std::printf("%-22s %8.1f %10.1f %10.1f %10.2f %9.1f %9.1f %9.2f\n", name,
                    double(size) / double(kMb), f.ms, plain.ms, f.ms / plain.ms, f.peakMb,
                    plain.peakMb, f.peakMb / qMax(1.0, plain.peakMb));
        std::fflush(stdout);
    };
    for (const Shape& shape : shapes) {
        if (std::strncmp(shape.name, only, std::strlen(only)) != 0) {
            continue;
        }
        for (const qsizetype size : sizes) {
            const Figures plain = Measure(Plain, size, -1, argc, argv);
            const Figures f = Measure(shape.make, size, shape.maxChars, argc, argv);
            row(shape.name, size, f, plain);
        }
    }
    // A big file read up to the viewer's limit against the same file read whole.
    std::vector<qsizetype> bigSizes = {32 * kMb, 128 * kMb};
    if (quick) {
        bigSizes.pop_back();
    }
    for (const qsizetype size : bigSizes) {
        if (std::strncmp("big plain", only, std::strlen(only)) != 0) {
            break;
        }
        const Figures plain = Measure(Plain, size, -1, argc, argv);
        const Figures f = Measure(Plain, size, kViewerCharLimit, argc, argv);
        row("big plain, limited", size, f, plain);
    }
    if (huge) {
        const Figures f = Measure(Plain, 500 * kMb, kViewerCharLimit, argc, argv);
        std::printf(
            "500 MiB plain, limited: %.1f ms, %.1f MiB added at the peak, %lld characters\n", f.ms,
            f.peakMb, static_cast<long long>(f.chars));
    }
    return 0;
}
