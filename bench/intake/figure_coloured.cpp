// Figure 8: lines partly coloured by SGR sequences, with two highlight
// rules on, against the same lines plain, each into a fresh window.
#include <QColor>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "TellarcView.h"
#include "bench_lines.h"
#include "intake_bench.h"

namespace intake {

using benchsupport::LineSource;

// Figure 8's pair of files: the same lines, plain in one, and in the other
// three lines in ten coloured by SGR sequences as a compiler or a test
// runner colours them, with words the highlight rules look for in some. Both
// count their visible bytes, so their rates compare lines per second. The
// last line is plain in both, so that its arrival is seen the same way.
std::pair<LineFile, LineFile> MakeColouredFiles(const QString& strFolder, long long nBytes) {
    std::pair<LineFile, LineFile> files;
    auto& [plain, coloured] = files;
    plain.strPath = (strFolder + "/lines-8-plain").toStdString();
    coloured.strPath = (strFolder + "/lines-8-coloured").toStdString();
    std::FILE* pPlain = std::fopen(plain.strPath.c_str(), "wb");
    std::FILE* pColoured = std::fopen(coloured.strPath.c_str(), "wb");
    if (pPlain == nullptr || pColoured == nullptr) {
        std::perror("figure 8's files");
        std::exit(1);
    }
    static const char* const kStarts[] = {"\x1b[1;31m", "\x1b[32m", "\x1b[38;5;208m",
                                          "\x1b[1m\x1b[K", "\x1b[38;2;90;90;200m"};
    const long long nLines = std::max<long long>(1, nBytes / LineSource::kLineBytes);
    LineSource source;
    char line[LineSource::kLineBytes];
    for (long long i = 0; i < nLines; ++i) {
        source.Fill(line, LineSource::kLineBytes);
        // Words for the rules, in place of some of the filler.
        if (i % 7 == 0) std::memcpy(line + 12, "error", 5);
        if (i % 11 == 0) std::memcpy(line + 30, "warning", 7);
        std::fwrite(line, 1, sizeof line, pPlain);
        if (i % 10 < 3 && i + 1 < nLines) {
            const char* pszStart = kStarts[i % 5];
            std::fputs(pszStart, pColoured);
            std::fwrite(line, 1, 40, pColoured);
            std::fputs("\x1b[0m", pColoured);
            std::fwrite(line + 40, 1, sizeof line - 40, pColoured);
        } else {
            std::fwrite(line, 1, sizeof line, pColoured);
        }
        if (i + 1 == nLines)
            plain.strLastLine = coloured.strLastLine =
                QString::fromLatin1(line, LineSource::kLineBytes - 1);
    }
    std::fclose(pPlain);
    std::fclose(pColoured);
    plain.nBytes = coloured.nBytes = nLines * LineSource::kLineBytes;
    return files;
}

// Terminal colours and highlight rules against the same lines plain,
// each into a fresh window of its own.
void Bench::Figure8() {
    std::printf(
        "\n8. %lld visible bytes of 80-byte lines, 30%% of them coloured by SGR sequences and "
        "two highlight rules on, against the same lines plain\n",
        file8Plain.nBytes);
    double dPlain = kNaN;
    {
        auto pViewer = MakeViewer("plain");
        if (!pViewer) return;
        dPlain = SendToViewer(*pViewer, file8Plain).dRate;
    }
    auto pViewer = MakeViewer("coloured");
    if (!pViewer) return;
    pViewer->pView->SetHighlightRules({{"error|fatal", QColor(), QColor(255, 200, 200)},
                                       {"warn\\w*", QColor(0, 0, 200), QColor()}});
    const Intake in = SendToViewer(*pViewer, file8Coloured);
    std::printf("      %lld characters in the document; tellarc-send status %d\n", in.nChars,
                in.nSendStatus);
    results.Add({"8", "intake, coloured and highlighted", "MB/s", in.dRate, dPlain,
                 "(the same lines plain)", Goal::RatioAtLeast, 0.8});
}

}  // namespace intake
