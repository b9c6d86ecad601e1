// Plain text files: whether bytes are text and in which encoding, how such a
// file becomes a document, and how a document becomes one. Runs without a
// window, like the RTF library next to it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <algorithm>
#include <functional>

class QTextDocument;

namespace tellarc {

class CPlainText {
public:
    // A line longer than this is read as paragraphs of this length: the
    // toolkit lays a paragraph out whole, so one line of megabytes would hold
    // the window for seconds. The paragraphs after the first carry
    // kContinuedLine in their block format, and Write joins them again.
    static constexpr qsizetype kMaxParagraph = 16 * 1024;
    static constexpr int kContinuedLine = 0x100000 + 0x4C43;  // a user property

    enum class Encoding {
        Utf8,    // valid UTF-8, with or without a byte order mark
        Locale,  // the locale's character set, when that is not UTF-8
        Latin1,  // the last resort: every byte is a character
    };

    enum class Result {
        Ok,
        NotText,    // binary data; the document was not touched
        Cancelled,  // the progress callback said stop; the document holds part of the text
    };

    struct Options {
        // Characters the document takes (a line end counts one); the rest is
        // counted but left out. -1: no limit.
        qsizetype nMaxChars = -1;
        // Lines the document takes, the last ones; the ones before are
        // skipped. -1: no limit.
        qsizetype nMaxLines = -1;
        // Called now and then with the bytes dealt with so far and the total;
        // returning false stops the read.
        std::function<bool(qint64 nDone, qint64 nTotal)> progress;
    };

    struct Report {
        Encoding encoding = Encoding::Utf8;
        qsizetype nCharsLeftOut = 0;
        qsizetype nCharsSkipped = 0;  // in the lines before the last nMaxLines
    };

    // Appends the text the bytes hold to doc in its default format: CR LF, LF
    // and a lone CR each end a paragraph, and so does kMaxParagraph of a
    // longer line. Meant for a new, empty document.
    static Result Read(QByteArrayView data, QTextDocument& doc, const Options& options,
                       Report* pReport = nullptr);

    // The document's text as UTF-8 with "\n" line ends; a paragraph marked
    // kContinuedLine goes on the line before it. Pictures and other objects
    // have no place in plain text and are left out.
    static QByteArray Write(const QTextDocument& doc);

    // How many C0 control characters, other than the ones text uses (tab,
    // line ends, form feed, escape), text of this many bytes may hold: a stray
    // bell or backspace in a terminal log, not the many that binary data has.
    static qint64 StrayControlsAllowed(qint64 nBytes) { return std::max<qint64>(8, nBytes / 1000); }
};

}  // namespace tellarc
