// Text on its way into the document. Characters gather in one run while
// their format stays the same and go in with one insertText; a paragraph
// mark is held back until something follows it, because the last \par of a
// document closes its last paragraph rather than opening one.
#pragma once

#include "CharFormat.h"
#include "FormatTables.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <QTextCursor>

class QTextDocument;
class QTextImageFormat;

namespace tellarc::rtf::detail {

class TextRuns {
public:
    TextRuns(QTextDocument& doc, FormatTables& formats);

    // The whole read is one edit block; End puts in what is still pending.
    void Begin();
    void End();

    // At most this many characters go into the document (-1: any number);
    // the rest are counted and dropped.
    void SetLimit(qsizetype maxChars) { m_room = maxChars; }
    bool HasRoom() const { return m_room != 0; }
    qsizetype LeftOut() const { return m_leftOut; }

    // Text is a QStringView or a QLatin1StringView. Hidden text (\v) is left out.
    template <typename Text>
    void Append(Text text, const CharState& chr);
    void Paragraph(const CharState& chr);
    // One image character, after the text before it; counted and dropped
    // when the document is full.
    void InsertImage(const QTextImageFormat& format, const CharState& chr);

private:
    void OpenPendingParagraph(const CharState& chr);
    template <typename Text>
    void AppendToRun(Text text, const CharState& chr);
    void Flush();

    QTextCursor m_cursor;
    FormatTables& m_formats;
    QString m_run;  // text not yet inserted, all in m_runFormat
    // States that look the same share a format and so a run: a file that
    // spells one look many ways still makes one piece of the document.
    const QTextCharFormat* m_runFormat = nullptr;
    CharState m_runState;  // the last state seen, one of those m_runFormat stands for
    bool m_parPending = false;
    qsizetype m_room = -1;  // characters the document still takes, -1 for any number
    qsizetype m_leftOut = 0;
};

}  // namespace tellarc::rtf::detail
