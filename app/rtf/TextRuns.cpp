#include "TextRuns.h"

#include <QTextDocument>
#include <QTextImageFormat>

#include <type_traits>

namespace tellarc::rtf::detail {

namespace {
// Long runs go into the document in pieces of this many characters, so the
// buffer stays small and warm instead of growing to the size of the file.
constexpr qsizetype kRunChunk = 1 << 20;
}  // namespace

TextRuns::TextRuns(QTextDocument& doc, FormatTables& formats)
    : m_cursor(&doc), m_formats(formats) {}

void TextRuns::Begin() {
    m_cursor.beginEditBlock();
}

void TextRuns::End() {
    Flush();
    m_cursor.endEditBlock();
}

template <typename Text>
void TextRuns::Append(Text text, const CharState& chr) {
    if (chr.Has(kHidden)) {
        return;
    }
    OpenPendingParagraph(chr);
    AppendToRun(text, chr);
}

void TextRuns::Paragraph(const CharState& chr) {
    if (m_parPending) {
        AppendToRun(QStringView(u"\u2029"), chr);
    }
    m_parPending = true;
}

void TextRuns::InsertImage(const QTextImageFormat& format, const CharState& chr) {
    OpenPendingParagraph(chr);
    if (m_room == 0) {
        ++m_leftOut;
        return;
    }
    if (m_room > 0) {
        --m_room;
    }
    Flush();
    m_cursor.insertImage(format);
}

void TextRuns::OpenPendingParagraph(const CharState& chr) {
    if (m_parPending) {
        m_parPending = false;
        AppendToRun(QStringView(u"\u2029"), chr);
    }
}

template <typename Text>
void TextRuns::AppendToRun(Text text, const CharState& chr) {
    if (m_room >= 0) {
        if (text.size() >= m_room) {
            // The text fills what is left; a high surrogate at the end would
            // stay without the low one that can only come next.
            qsizetype keep = m_room;
            if constexpr (std::is_same_v<Text, QStringView>) {
                if (keep > 0 && QChar::isHighSurrogate(text[keep - 1].unicode())) {
                    --keep;
                }
            }
            m_leftOut += text.size() - keep;
            text = text.first(keep);
            m_room = 0;
        } else {
            m_room -= text.size();
        }
        if (text.isEmpty()) {
            return;
        }
    }
    if (!m_runFormat || !(chr == m_runState)) {
        const QTextCharFormat* format = &m_formats.Format(chr);
        if (format != m_runFormat) {
            Flush();
            m_runFormat = format;
        }
        m_runState = chr;
    }
    m_run.append(text);
    if (m_run.size() >= kRunChunk) {
        Flush();
    }
}

void TextRuns::Flush() {
    if (m_run.isEmpty() || !m_runFormat) {
        return;
    }
    m_cursor.insertText(m_run, *m_runFormat);
    m_run.resize(0);
}

// The reader appends decoded text and, for plain ASCII, the file's own bytes.
template void TextRuns::Append(QStringView, const CharState&);
template void TextRuns::Append(QLatin1StringView, const CharState&);

}  // namespace tellarc::rtf::detail
