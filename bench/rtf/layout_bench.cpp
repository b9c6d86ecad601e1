// Reads RTF files whose runs ask for many fonts or many looks, and plain RTF
// text of the same size, and lays each out at a page width, as the viewer
// does when it opens them. Each file is read in a process of its own, so the
// font caches of one cannot help the next. Prints the time of read plus
// layout and its ratio to the plain file of the same run.
//
// Usage: tellarc-bench-rtf-layout [--runs N] [--only SHAPE] [--keep DIR]
//   --runs  rounds of every shape (default 3); min / median / max at the end
//   --only  only the shapes whose name starts with SHAPE
//   --keep  also writes the generated files into DIR, to open them in the viewer
//   --file  measures the RTF file PATH too, against plain text of its size
#include "Rtf.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QTextDocument>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_options.h"
#include "bench_process.h"
#include "bench_statistics.h"

namespace {

// The ratio each shape is held to against the plain file.
constexpr double kTargetRatio = 3.0;
// A page about as wide as the viewer's window.
constexpr qreal kPageWidth = 900;

// ---- the files ----

// Words in every run, so that each shape has text of the same kind and the
// layout has whole lines to break.
const char kWords[] = "lorem ipsum dolor ";

// A font table of many families that no system has, each run in the next one.
QByteArray ManyFamilies(int families) {
    QByteArray rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl";
    for (int i = 0; i < families; ++i) {
        rtf += "{\\f" + QByteArray::number(i) + " Missing " + QByteArray::number(i) + ";}";
    }
    rtf += "}\n";
    for (int i = 0; i < families; ++i) {
        rtf += "\\f" + QByteArray::number(i) + ' ' + kWords;
        if (i % 8 == 7) {
            rtf += "\\par\n";
        }
    }
    return rtf + '}';
}

// Runs that each combine size, weight, slant, underline, colour and family in
// another way, as a program that colours every token by its kind and depth
// might write them: hundreds of sizes, a few families (two of them names a
// Linux system only has look-alikes for), thousands of distinct looks.
QByteArray CollidingFormats(int runs) {
    QByteArray rtf =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss DejaVu Sans;}{\\f1\\fmodern DejaVu Sans "
        "Mono;}{\\f2\\froman DejaVu Serif;}{\\f3\\fswiss Nimbus Sans;}{\\f4\\fswiss "
        "Arial;}{\\f5\\fmodern Courier New;}}\n{\\colortbl;";
    constexpr int kColors = 251;
    for (int i = 0; i < kColors; ++i) {
        rtf += "\\red" + QByteArray::number(i * 37 % 256) + "\\green" +
               QByteArray::number(i * 101 % 256) + "\\blue" + QByteArray::number(i * 59 % 256) +
               ';';
    }
    rtf += "}\n";
    for (int k = 0; k < runs; ++k) {
        rtf += "{\\f" + QByteArray::number(k % 6) + "\\fs" + QByteArray::number(8 + k * 7 % 600) +
               "\\cf" + QByteArray::number(1 + k % kColors);
        if (k / 5 % 2) rtf += "\\b";
        if (k / 7 % 2) rtf += "\\i";
        if (k / 11 % 3 == 0) rtf += "\\ul";
        rtf += " tok}";
        if (k % 16 == 15) {
            rtf += "\\par\n";
        }
    }
    return rtf + '}';
}

// Plain text in the document's font, as long as the file it stands against.
QByteArray PlainOfSize(qsizetype size) {
    QByteArray rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}}\n";
    rtf.reserve(size + 128);
    for (int i = 0; rtf.size() < size; ++i) {
        rtf += kWords;
        if (i % 8 == 7) {
            rtf += "\\par\n";
        }
    }
    return rtf + '}';
}

// ---- measuring ----

struct Figures {
    double wallMs = -1;
    double cpuMs = -1;
    int characters = 0;
};

// Read and layout in a child process: a fresh font database and cache, as a
// viewer that has just opened the file has.
Figures Measure(const QByteArray& data, int argc, char** argv) {
    const std::optional<Figures> measured = benchsupport::RunInChild<Figures>([&] {
        QGuiApplication app(argc, argv);
        QTextDocument doc;
        // The viewer's document font (CTellarcView::AdoptDocument).
        QFont font = doc.defaultFont();
        font.setStyleStrategy(QFont::PreferNoShaping);
        doc.setDefaultFont(font);
        doc.setTextWidth(kPageWidth);
        const double c0 = benchsupport::ThreadCpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        tellarc::rtf::ReadRtf(data, doc);
        const QSizeF size = doc.documentLayout()->documentSize();
        Figures f;
        f.cpuMs = benchsupport::ThreadCpuMs() - c0;
        f.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                       .count();
        f.characters = size.height() > 0 ? doc.characterCount() : -1;
        return f;
    });
    return measured.value_or(Figures{});
}

struct Shape {
    const char* name;
    QByteArray data;
    std::vector<double> wallRatios;
    std::vector<double> cpuRatios;
};

void Summary(const Shape& shape) {
    const benchsupport::Spread wall = benchsupport::SpreadOf(shape.wallRatios);
    const benchsupport::Spread cpu = benchsupport::SpreadOf(shape.cpuRatios);
    std::printf(
        "%-24s ratio min / median / max %.2f / %.2f / %.2f  (cpu %.2f / %.2f / %.2f)  target "
        "<= %.0f: %s (cpu %s)\n",
        shape.name, wall.dMin, wall.dMedian, wall.dMax, cpu.dMin, cpu.dMedian, cpu.dMax,
        kTargetRatio, wall.dMedian <= kTargetRatio ? "PASS" : "MISS",
        cpu.dMedian <= kTargetRatio ? "PASS" : "MISS");
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int runs = 3;
    std::string onlyName;
    std::string keepDir;
    std::vector<const char*> files;
    benchsupport::OptionParser parser;
    parser.Value("--runs", &runs);
    parser.Value("--only", &onlyName);
    parser.Value("--keep", &keepDir);
    parser.Value("--file", [&](const char* path) {
        files.push_back(path);
        return true;
    });
    if (!parser.Parse(argc, argv)) {
        std::fprintf(stderr, "usage: %s [--runs N] [--only SHAPE] [--keep DIR] [--file PATH]...\n",
                     argv[0]);
        return 2;
    }
    runs = qMax(1, runs);
    const char* only = onlyName.c_str();
    const char* keep = keepDir.empty() ? nullptr : keepDir.c_str();
    std::vector<Shape> shapes;
    shapes.push_back({"10,000 fonts", ManyFamilies(10000), {}, {}});
    shapes.push_back({"40,000 colliding formats", CollidingFormats(40000), {}, {}});
    for (const char* path : files) {
        QFile file(QString::fromLocal8Bit(path));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", path);
            return 2;
        }
        shapes.push_back({path, file.readAll(), {}, {}});
    }
    std::erase_if(
        shapes, [&](const Shape& s) { return std::strncmp(s.name, only, std::strlen(only)) != 0; });
    if (keep) {
        const QDir dir(QString::fromLocal8Bit(keep));
        dir.mkpath(QStringLiteral("."));
        auto save = [&](const QString& name, const QByteArray& data) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            }
        };
        for (const Shape& shape : shapes) {
            const QString name = QString::fromLatin1(shape.name).replace(u' ', u'-');
            save(name + QStringLiteral(".rtf"), shape.data);
            save(name + QStringLiteral("-plain.rtf"), PlainOfSize(shape.data.size()));
        }
    }
    std::printf("%-24s %4s %8s %10s %10s %10s %10s %7s %7s\n", "shape", "run", "KiB", "ms",
                "cpu ms", "plain ms", "plain cpu", "ratio", "cpu");
    for (int run = 1; run <= runs; ++run) {
        for (Shape& shape : shapes) {
            const Figures plain = Measure(PlainOfSize(shape.data.size()), argc, argv);
            const Figures f = Measure(shape.data, argc, argv);
            shape.wallRatios.push_back(f.wallMs / plain.wallMs);
            shape.cpuRatios.push_back(f.cpuMs / plain.cpuMs);
            std::printf("%-24s %4d %8.0f %10.1f %10.1f %10.1f %10.1f %7.2f %7.2f\n", shape.name,
                        run, double(shape.data.size()) / 1024, f.wallMs, f.cpuMs, plain.wallMs,
                        plain.cpuMs, shape.wallRatios.back(), shape.cpuRatios.back());
            std::fflush(stdout);
        }
    }
    for (const Shape& shape : shapes) {
        Summary(shape);
    }
    return 0;
}
