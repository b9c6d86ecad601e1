// Any input: the reader must not crash, and what it read must write out as
// one well-formed group that reads back to the same text and writes again
// to the same bytes: write(read(x)) == write(read(write(read(x)))). Read
// again with a character limit, the document must be the start of the
// whole one, and progress must move forward within the file.
#include "Rtf.h"
#include "Scan.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tellarc::rtf;

namespace {

QString Text(const QTextDocument& doc) {
    QString text;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        text += b.text();
        text += u'\n';
    }
    return text;
}

[[noreturn]] void Fail(const char* what, const QByteArray& written) {
    fprintf(stderr, "%s\n--- written:\n%.*s\n", what, int(qMin<qsizetype>(written.size(), 4000)),
            written.constData());
    abort();
}

// The same input read with a character limit: the start of the whole
// document, no longer than the limit, with progress moving forward.
void CheckLimitedRead(QByteArrayView input, const ReadLimits& limits, const QTextDocument& whole) {
    ReadOptions options;
    options.limits = limits;
    options.nMaxChars = input.size() / 3;
    qint64 last = 0;
    options.progress = [&](qint64 done, qint64 total) {
        if (total != input.size() || done < last || done > total) {
            Fail("progress out of order", {});
        }
        last = done;
        return true;
    };
    QTextDocument doc;
    ReadReport report;
    if (ReadRtf(input, doc, options, &report) == ReadResult::Cancelled || report.bCancelled) {
        Fail("read cancelled without being asked to", {});
    }
    const QString text = doc.toRawText();
    if (text.size() > options.nMaxChars) {
        Fail("more characters than the limit", text.toUtf8());
    }
    if (!whole.toRawText().startsWith(text)) {
        Fail("limited read is not the start of the whole", text.toUtf8());
    }
    if (last != input.size()) {
        Fail("progress did not reach the end", {});
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Picture codecs and fonts need the application object; it lives for the run.
    new QGuiApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadLimits limits;
    // Small bounds keep each run quick and lean; the bounds are what is tested.
    limits.maxPictureBytes = 1 << 20;
    limits.maxDecodedBytes = 16 << 20;
    limits.maxDecodeWork = 64 << 20;
    QTextDocument doc;
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (ReadRtf(input, doc, limits) == ReadResult::NotRtf) {
        return 0;
    }
    CheckLimitedRead(input, limits, doc);
    const QByteArray written = WriteRtf(doc);
    if (!written.startsWith("{\\rtf1") || detail::GroupEnd(written, 0) != written.size()) {
        Fail("written file is not exactly one group", written);
    }
    QTextDocument again;
    if (ReadRtf(written, again, limits) != ReadResult::Ok) {
        Fail("written file does not read back", written);
    }
    if (Text(again) != Text(doc)) {
        Fail("text changed on reading back", written);
    }
    if (WriteRtf(again) != written) {
        Fail("second write differs from the first", written);
    }
    return 0;
}
