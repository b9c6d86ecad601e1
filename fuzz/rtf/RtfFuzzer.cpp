// Any input: the reader must not crash, and what it read must write out as
// one well-formed group that reads back to the same text and writes again
// to the same bytes.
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
    QTextDocument doc;
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (ReadRtf(input, doc, limits) == ReadResult::NotRtf) {
        return 0;
    }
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
