#include "PlainText.h"

#include <iconv.h>
#include <langinfo.h>

#include <QString>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <vector>

namespace tellarc {
namespace {

// Decoding and inserting go this many bytes at a time, so a long read shows
// progress, can be cancelled, and never holds the whole text twice. Each
// line costs the text a paragraph, so a piece of very short lines takes the
// longest: this many bytes of them go in within a tenth of a second or two,
// between which the window is served.
constexpr qsizetype kDecodeChunk = 128 * 1024;
// The byte scan reports progress this often.
constexpr qsizetype kScanStep = 4 * 1024 * 1024;

constexpr QByteArrayView kUtf8Bom("\xEF\xBB\xBF");

bool IsTextControl(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x1B;
}

// What one pass over the bytes finds out. The scan stops early once the
// bytes are plainly not text.
struct ByteScan {
    bool bText = true;           // no NUL byte and few stray control characters
    bool bUtf8 = true;           // valid UTF-8 (after a byte order mark, if any)
    bool bDone = true;           // false: progress said stop
    qsizetype nEnd = 0;          // how far the scan went
    qsizetype nCharsBefore = 0;  // characters before the scan's nCountTo
};

// The length of the valid UTF-8 sequence at p, or 0. Overlong forms,
// surrogates and code points past U+10FFFF are not valid.
int Utf8SequenceLength(const unsigned char* p, qsizetype nLeft) {
    const unsigned char c = p[0];
    int nLen = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        nLen = 2;
        cp = c & 0x1FU;
    } else if (c >= 0xE0 && c <= 0xEF) {
        nLen = 3;
        cp = c & 0x0FU;
    } else if (c >= 0xF0 && c <= 0xF4) {
        nLen = 4;
        cp = c & 0x07U;
    } else {
        return 0;
    }
    if (nLeft < nLen) return 0;
    for (int i = 1; i < nLen; ++i) {
        if ((p[i] & 0xC0U) != 0x80U) return 0;
        cp = (cp << 6U) | (p[i] & 0x3FU);
    }
    if (nLen == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (nLen == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return nLen;
}

// Characters are counted up to nCountTo, which must fall between two.
ByteScan ScanBytes(QByteArrayView data, const std::function<bool(qint64)>& progress,
                   qsizetype nCountTo = 0) {
    ByteScan scan;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const qsizetype nSize = data.size();
    const qint64 nAllowed = CPlainText::StrayControlsAllowed(nSize);
    qint64 nControls = 0;
    qsizetype i = data.startsWith(kUtf8Bom) ? kUtf8Bom.size() : 0;
    qsizetype nNextReport = kScanStep;
    while (i < nSize) {
        if (i >= nNextReport) {
            nNextReport += kScanStep;
            if (progress && !progress(i)) {
                scan.bDone = false;
                break;
            }
        }
        // Each step of the scan is one character: a UTF-8 sequence, or a
        // byte once the text is known to be in another character set.
        if (i < nCountTo) ++scan.nCharsBefore;
        const unsigned char c = p[i];
        if (c < 0x20) {
            if (c == 0 || (!IsTextControl(c) && ++nControls > nAllowed)) {
                scan.bText = false;
                break;
            }
            ++i;
        } else if (c < 0x80) {
            ++i;
        } else if (!scan.bUtf8) {
            ++i;
        } else if (const int nLen = Utf8SequenceLength(p + i, nSize - i); nLen > 0) {
            i += nLen;
        } else {
            scan.bUtf8 = false;
            ++i;
        }
    }
    scan.nEnd = i;
    return scan;
}

// The locale's character set, or nothing in a UTF-8 locale (whose text was
// tried as UTF-8 already).
QByteArray LocaleCodeset() {
    const char* pszName = nl_langinfo(CODESET);
    const QByteArray name = pszName != nullptr ? QByteArray(pszName) : QByteArray();
    const QByteArray bare = name.toUpper().replace('-', QByteArray()).replace('_', QByteArray());
    return bare.isEmpty() || bare == "UTF8" ? QByteArray() : name;
}

// The locale's character set to UTF-8, through the C library: Qt takes the
// locale of a Unix system for UTF-8 whatever it is.
class CLocaleConverter {
public:
    enum class Outcome { Ok, Invalid, Stopped };
    using Sink = std::function<bool(QByteArrayView utf8, qint64 nConsumed)>;

    explicit CLocaleConverter(const QByteArray& codeset)
        : m_cd(codeset.isEmpty() ? kNone : iconv_open("UTF-8", codeset.constData())) {}
    ~CLocaleConverter() {
        if (IsOpen()) iconv_close(m_cd);
    }
    CLocaleConverter(const CLocaleConverter&) = delete;
    CLocaleConverter& operator=(const CLocaleConverter&) = delete;

    bool IsOpen() const { return m_cd != kNone; }
    // Whether the whole of data is text in the set.
    bool DecodesCleanly(QByteArrayView data) {
        return IsOpen() &&
               Convert(data, [](QByteArrayView, qint64) { return true; }) == Outcome::Ok;
    }

    // Converts all of data, handing each piece of UTF-8 to sink. Invalid when
    // a sequence is not of the set or the data ends inside a character.
    Outcome Convert(QByteArrayView data, const Sink& sink) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        // iconv does not write through its input pointer.
        char* pIn = const_cast<char*>(data.data());
        size_t nInLeft = static_cast<size_t>(data.size());
        std::array<char, 64 * 1024> out{};
        for (;;) {
            char* pOut = out.data();
            size_t nOutLeft = out.size();
            const bool bFlush = nInLeft == 0;  // the shift state's closing bytes
            errno = 0;
            const size_t nResult = bFlush ? iconv(m_cd, nullptr, nullptr, &pOut, &nOutLeft)
                                          : iconv(m_cd, &pIn, &nInLeft, &pOut, &nOutLeft);
            const int nError = errno;
            if (pOut != out.data() && !sink(QByteArrayView(out.data(), pOut - out.data()),
                                            data.size() - static_cast<qint64>(nInLeft)))
                return Outcome::Stopped;
            if (nResult == static_cast<size_t>(-1) && nError != E2BIG) return Outcome::Invalid;
            if (nResult != static_cast<size_t>(-1) && bFlush) return Outcome::Ok;
        }
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    iconv_t m_cd;
};

// Puts decoded text into the document piece by piece: line ends become
// paragraphs (a CR ending one piece and an LF starting the next are one),
// and what passes the limit is only counted.
class CDocumentFiller {
public:
    CDocumentFiller(QTextDocument& doc, qsizetype nMaxChars)
        : m_cursor(&doc),
          m_nRoom(nMaxChars < 0 ? std::numeric_limits<qsizetype>::max() : nMaxChars) {
        m_cursor.movePosition(QTextCursor::End);
    }

    void Add(QString strPiece) {
        if (strPiece.isEmpty()) return;
        if (m_bAfterCR && strPiece.front() == QLatin1Char('\n')) strPiece.remove(0, 1);
        m_bAfterCR = strPiece.endsWith(QLatin1Char('\r'));
        strPiece.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        strPiece.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (strPiece.size() <= m_nRoom) {
            Insert(strPiece);
            m_nRoom -= strPiece.size();
            return;
        }
        qsizetype nTaken = m_nRoom;
        // A character outside the basic plane stays whole or goes whole.
        if (nTaken > 0 && strPiece.at(nTaken - 1).isHighSurrogate()) --nTaken;
        if (nTaken > 0) Insert(strPiece.first(nTaken));
        m_nLeftOut += strPiece.size() - nTaken;
        m_nRoom = 0;
    }

    qsizetype LeftOut() const { return m_nLeftOut; }

private:
    // Text whose lines are all short goes in at once; a long one goes in
    // paragraphs of CPlainText::kMaxParagraph, never between the two halves
    // of a character.
    void Insert(QStringView text) {
        qsizetype nFrom = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == QLatin1Char('\n')) {
                m_nOpen = 0;
                // A paragraph made by a line end copies the format of the one
                // it ends; the line after a long one is no continuation.
                if (m_bContinued) {
                    m_cursor.insertText(text.sliced(nFrom, i - nFrom).toString());
                    m_cursor.insertBlock(QTextBlockFormat());
                    nFrom = i + 1;
                    m_bContinued = false;
                }
                continue;
            }
            if (m_nOpen >= CPlainText::kMaxParagraph && !text[i].isLowSurrogate()) {
                m_cursor.insertText(text.sliced(nFrom, i - nFrom).toString());
                QTextBlockFormat continued;
                continued.setProperty(CPlainText::kContinuedLine, true);
                m_cursor.insertBlock(continued);
                nFrom = i;
                m_nOpen = 0;
                m_bContinued = true;
            }
            ++m_nOpen;
        }
        if (nFrom < text.size()) m_cursor.insertText(text.sliced(nFrom).toString());
    }

    QTextCursor m_cursor;
    qsizetype m_nOpen = 0;      // characters since the last line end
    bool m_bContinued = false;  // the current paragraph continues a line
    qsizetype m_nRoom;
    qsizetype m_nLeftOut = 0;
    bool m_bAfterCR = false;
};

// Where the last nLines lines of data start (0: all of it).
qsizetype StartOfLastLines(QByteArrayView data, qsizetype nLines) {
    if (nLines < 0) return 0;
    qsizetype nEnd = data.size();
    // A final line end closes the last line rather than starting another.
    if (nEnd > 0 && data[nEnd - 1] == '\n') --nEnd;
    for (qsizetype i = nEnd; i > 0; --i)
        if (data[i - 1] == '\n' && --nLines == 0) return i;
    return 0;
}

// One read: the scan takes the first half of the progress bar, decoding
// and inserting the second.
class CTextReader {
public:
    CTextReader(QByteArrayView data, QTextDocument& doc, const CPlainText::Options& options)
        : m_data(data), m_doc(doc), m_options(options) {}

    CPlainText::Result Read(CPlainText::Report& report) {
        const qint64 nSize = m_data.size();
        // Only the last nMaxLines lines go in; the characters before them
        // are counted by the scan, which looks at every byte anyway. A line
        // end is the byte LF in every character set read here.
        const qsizetype nStart = StartOfLastLines(m_data, m_options.nMaxLines);
        const ByteScan scan = ScanBytes(
            m_data, [this, nSize](qint64 nDone) { return Advance(nDone / 2); }, nStart);
        if (!scan.bDone) return CPlainText::Result::Cancelled;
        if (!scan.bText) return CPlainText::Result::NotText;
        if (!Advance(nSize / 2)) return CPlainText::Result::Cancelled;

        report.nCharsSkipped = scan.nCharsBefore;
        m_data = m_data.sliced(nStart);
        CDocumentFiller filler(m_doc, m_options.nMaxChars);
        bool bDone = true;
        if (scan.bUtf8) {
            report.encoding = CPlainText::Encoding::Utf8;
            bDone = DecodeUtf8(
                m_data.startsWith(kUtf8Bom) ? m_data.sliced(kUtf8Bom.size()) : m_data, filler);
        } else if (CLocaleConverter converter(LocaleCodeset()); converter.DecodesCleanly(m_data)) {
            report.encoding = CPlainText::Encoding::Locale;
            QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
            bDone = converter.Convert(m_data, [&](QByteArrayView piece, qint64 nConsumed) {
                filler.Add(utf8.decode(piece));
                return Advance(nSize / 2 + nConsumed / 2);
            }) == CLocaleConverter::Outcome::Ok;
        } else {
            report.encoding = CPlainText::Encoding::Latin1;
            for (qsizetype i = 0; bDone && i < m_data.size(); i += kDecodeChunk) {
                filler.Add(QString::fromLatin1(
                    m_data.sliced(i, std::min(kDecodeChunk, m_data.size() - i))));
                bDone = Advance(nSize / 2 + (i + kDecodeChunk) / 2);
            }
        }
        report.nCharsLeftOut = filler.LeftOut();
        if (!bDone) return CPlainText::Result::Cancelled;
        return Advance(nSize) ? CPlainText::Result::Ok : CPlainText::Result::Cancelled;
    }

private:
    bool DecodeUtf8(QByteArrayView data, CDocumentFiller& filler) {
        // The mark, if any, is gone already; one that follows it is text.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        const qint64 nSkipped = m_data.size() - data.size();
        for (qsizetype i = 0; i < data.size(); i += kDecodeChunk) {
            const qsizetype nLen = std::min(kDecodeChunk, data.size() - i);
            filler.Add(utf8.decode(data.sliced(i, nLen)));
            if (!Advance(m_data.size() / 2 + (nSkipped + i + nLen) / 2)) return false;
        }
        return true;
    }

    bool Advance(qint64 nDone) {
        const qint64 nTotal = m_data.size();
        return !m_options.progress || m_options.progress(std::min(nDone, nTotal), nTotal);
    }

    QByteArrayView m_data;
    QTextDocument& m_doc;
    const CPlainText::Options& m_options;
};

}  // namespace

CPlainText::Result CPlainText::Read(QByteArrayView data, QTextDocument& doc, const Options& options,
                                    Report* pReport) {
    Report report;
    const Result result = CTextReader(data, doc, options).Read(report);
    if (pReport) *pReport = report;
    return result;
}

QByteArray CPlainText::Write(const QTextDocument& doc) {
    // The raw text keeps every character where the document has it; only
    // the separators the document uses for line ends and frames are changed.
    QString strText = doc.toRawText();
    // The breaks that only split a long line go, last first.
    std::vector<int> joins;
    for (QTextBlock block = doc.begin().next(); block.isValid(); block = block.next())
        if (block.blockFormat().boolProperty(kContinuedLine)) joins.push_back(block.position() - 1);
    for (auto it = joins.rbegin(); it != joins.rend(); ++it) strText.remove(*it, 1);
    for (QChar& ch : strText) {
        switch (ch.unicode()) {
            case QChar::ParagraphSeparator:
            case QChar::LineSeparator:
            case 0xFDD0:  // where a frame (a table, say) begins
            case 0xFDD1:  // and ends
                ch = QLatin1Char('\n');
                break;
            default:
                break;
        }
    }
    // Each picture is one such character in the text.
    strText.remove(QChar::ObjectReplacementCharacter);
    return strText.toUtf8();
}

}  // namespace tellarc
