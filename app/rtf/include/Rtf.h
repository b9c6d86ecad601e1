// The document file form: the whole QTextDocument as one RTF stream.
// Both directions run without a window; pictures follow TextObjects.h.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

class QTextDocument;

namespace tellarc::rtf {

// The whole document as exactly one RTF group: the first byte is the '{' of
// "{\rtf1" and the last is its closing '}'.
QByteArray WriteRtf(const QTextDocument& doc);

enum class ReadResult {
    Ok,
    NotRtf,     // the data does not begin with "{\rtf"; the document was not touched
    Truncated,  // the data ended inside the outer group; the document holds what was read
    Cancelled,  // the progress callback said stop; the document holds what was read so far
};

// Bounds that keep a hostile or damaged file from exhausting the stack or memory.
struct ReadLimits {
    int maxDepth = 1000;  // deeper groups are skipped whole
    // The stored data of one picture; a larger picture is left out.
    qsizetype maxPictureBytes = 64 * 1024 * 1024;
    // Decoded pixels of all pictures together; a picture past it is kept but
    // shown as a placeholder.
    qsizetype maxDecodedBytes = qsizetype(512) * 1024 * 1024;
    // Decoding time is bounded by work, not by the clock, so a file reads the
    // same way on any machine. A JPEG can repeat its scans without end, each
    // one costing a full pass over its pixels; past either bound the picture
    // is kept for saving but shown as a placeholder.
    int maxPictureScans = 64;  // scans of one progressive JPEG
    // Pixels times scans over all pictures of the file.
    qint64 maxDecodeWork = qint64(2) * 1000 * 1000 * 1000;
};

struct ReadOptions {
    ReadLimits limits;
    // Characters of text (a paragraph end and a picture count one each) the
    // document takes; what comes after is read but left out. -1: no limit.
    qsizetype nMaxChars = -1;
    // Called now and then (every few thousand tokens, and at the end) with
    // the bytes read so far and the total; returning false stops the read.
    std::function<bool(qint64 nDone, qint64 nTotal)> progress;
};

struct ReadReport {
    bool bCancelled = false;
    qsizetype nCharsLeftOut = 0;  // characters past nMaxChars, pictures included
    int nPicturesNotShown = 0;    // kept, but past a decoding bound or undecodable
};

// Replaces the whole content of doc (text, formats and image resources) with
// the file's, unless the data is not RTF at all. The data is only looked at,
// never copied, so it may be a mapped file; the reader's own memory beyond the
// document is small and does not grow with the file.
ReadResult ReadRtf(QByteArrayView data, QTextDocument& doc, const ReadOptions& options,
                   ReadReport* pReport = nullptr);
ReadResult ReadRtf(QByteArrayView data, QTextDocument& doc, const ReadLimits& limits = {});

}  // namespace tellarc::rtf
