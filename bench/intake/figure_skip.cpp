// Figure 9: a flood into a shown window whose capture keeps every byte. The
// view then skips what it cannot keep up with, so the producer should take
// about as long as into tellarc-cat; the capture must hold every byte, the
// newest line must be in the view soon after the producer ends, and the
// view must say where lines were skipped.
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CaptureFile.h"
#include "MainFrm.h"
#include "TellarcView.h"
#include "intake_bench.h"

namespace intake {

namespace {

QStringList CaptureNames(const QString& strFolder) {
    QStringList names;
    for (const QString& strName : QDir(strFolder).entryList(QDir::Files))
        if (tellarc::CCaptureFile::IsCaptureName(strName)) names << strName;
    return names;
}

// The files of one run in the order it wrote them: capture-DATE-TIME-PID.txt,
// then -2.txt, -3.txt.
int PartOf(const QString& strName) {
    static const QRegularExpression part(
        QStringLiteral("^capture-\\d{8}-\\d{6}-\\d+(?:-(\\d+))?\\.txt$"));
    const QRegularExpressionMatch match = part.match(strName);
    return match.hasMatch() && match.hasCaptured(1) ? match.captured(1).toInt() : 1;
}

// Bytes of sent that the capture files do not hold, or hold otherwise, and
// any they hold beyond it.
long long CaptureDifference(const QString& strFolder, const QStringList& names,
                            const std::vector<char>& sent) {
    long long nAt = 0;
    long long nDiffer = 0;
    for (const QString& strName : names) {
        const std::vector<char> part =
            ReadWholeFile(QDir(strFolder).filePath(strName).toStdString());
        const auto nSent = static_cast<long long>(sent.size());
        const long long nSame = std::min<long long>(static_cast<long long>(part.size()),
                                                    std::max<long long>(0, nSent - nAt));
        if (std::memcmp(part.data(), sent.data() + nAt, static_cast<size_t>(nSame)) != 0)
            nDiffer += nSame;  // not worth finding which: any is a failure
        nDiffer += static_cast<long long>(part.size()) - nSame;
        nAt += static_cast<long long>(part.size());
    }
    return nDiffer + std::max<long long>(0, static_cast<long long>(sent.size()) - nAt);
}

}  // namespace

void Bench::Figure9() {
    std::printf(
        "\n9. %lld bytes of 80-byte lines with tellarc-send into the shown window, the capture "
        "on\n",
        file9.nBytes);
    const double dCatMs = SendToCat(file9);
    auto pViewer = MakeViewer("capture");
    if (!pViewer) return;
    const QString strFolder = pViewer->pFrame->GetCaptureFolder();
    const QStringList before = CaptureNames(strFolder);
    if (!pViewer->pFrame->IsCapturing()) {
        std::printf("      the capture is off: nothing to measure\n");
        return;
    }
    std::printf("      the capture written by %s\n", pViewer->pFrame->GetCapture()->HasOwnThread()
                                                         ? "a thread of its own"
                                                         : "the reader (no third core)");
    pViewer->pFrame->GetIntakeQueue().SetLagBound(CMainFrame::kShownLagBytes);
    const Intake in = SendToViewer(*pViewer, file9);
    static const QRegularExpression gapText(QStringLiteral("^\\d+ lines skipped: in the History$"));
    long long nGaps = 0;
    long long nSkipped = 0;
    for (QTextBlock block = pViewer->Document()->begin(); block.isValid(); block = block.next()) {
        if (!gapText.match(block.text()).hasMatch()) continue;
        ++nGaps;
        nSkipped += block.text().section(QLatin1Char(' '), 0, 0).toLongLong();
    }
    pViewer.reset();  // the capture is written and closed
    QStringList written;
    for (const QString& strName : CaptureNames(strFolder))
        if (!before.contains(strName)) written << strName;
    std::sort(written.begin(), written.end(),
              [](const QString& a, const QString& b) { return PartOf(a) < PartOf(b); });
    const long long nDiffer = CaptureDifference(strFolder, written, ReadWholeFile(file9.strPath));
    std::printf(
        "      %lld characters in the document, %lld dropped; %lld gaps marked, %lld lines "
        "skipped; capture: %lld files, %lld bytes missing or different; tellarc-send status "
        "%d\n",
        in.nChars, in.nDropped, nGaps, nSkipped, static_cast<long long>(written.size()), nDiffer,
        in.nSendStatus);
    // Kept for no one: the next runs' captures would only prune them.
    for (const QString& strName : written) QDir(strFolder).remove(strName);
    results.Add({"9", "producer time, into the viewer with the capture on", "ms", in.dProducerMs,
                 dCatMs, "(into tellarc-cat)", Goal::RatioAtMost, 1.5});
    results.Add({"9", "newest line in the view after the producer ended", "ms", in.dLastLineMs,
                 kNaN, "", Goal::AtMost, 1000});
    results.Add({"9", "capture: bytes missing or different", "bytes",
                 in.nSendStatus == 0 ? static_cast<double>(nDiffer) : kNaN, kNaN, "", Goal::AtMost,
                 0});
    results.Add({"9", "gaps marked in the view", "", static_cast<double>(nGaps), kNaN, "",
                 Goal::AtLeast, 1});
}

}  // namespace intake
