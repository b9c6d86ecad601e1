// The document file form: the whole QTextDocument as one RTF stream.
// Both directions run without a window; pictures follow TextObjects.h.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QTextDocument;

namespace tellarc::rtf {

// The whole document as exactly one RTF group: the first byte is the '{' of
// "{\rtf1" and the last is its closing '}'.
QByteArray WriteRtf(const QTextDocument& doc);

enum class ReadResult {
    Ok,
    NotRtf,     // the data does not begin with "{\rtf"; the document was not touched
    Truncated,  // the data ended inside the outer group; the document holds what was read
};

// Bounds that keep a hostile or damaged file from exhausting the stack or memory.
struct ReadLimits {
    int maxDepth = 1000;  // deeper groups are skipped whole
    // The stored data of one picture; a larger picture is left out.
    qsizetype maxPictureBytes = 64 * 1024 * 1024;
    // Decoded pixels of all pictures together; a picture past it is kept but
    // shown as a placeholder.
    qsizetype maxDecodedBytes = qsizetype(512) * 1024 * 1024;
};

// Replaces the whole content of doc (text, formats and image resources) with
// the file's, unless the data is not RTF at all.
ReadResult ReadRtf(QByteArrayView data, QTextDocument& doc, const ReadLimits& limits = {});

}  // namespace tellarc::rtf
