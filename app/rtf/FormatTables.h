// The document-wide settings text is read against: the font table (names and
// code pages), the colour table, the default font and the document's code
// page. Turns a run's CharState into the QTextCharFormat it stands for.
#pragma once

#include "CharFormat.h"
#include "CodePage.h"
#include "Groups.h"
#include "Keywords.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QTextCharFormat>

#include <optional>
#include <unordered_map>
#include <utility>

namespace tellarc::rtf::detail {

class FormatTables {
public:
    void Document(DocumentWord word, int value, int param);
    void Table(TableWord word, int value, int param, Dest dest);

    // The font table: \fN starts an entry, its text is the name, and ';' or
    // the end of the group it began in ends it. Groups inside an entry
    // (\panose, \falt) do not end it.
    void StartFont(int number, qsizetype depth);
    void AppendFontName(QStringView text);
    void CommitFont();
    void EndGroup(qsizetype depth);

    // The colour table: each ';' ends an entry, empty entries are "auto".
    void StartColorTable();
    void EndColor();

    // The code page of 8-bit text in a group: the font table entry's while
    // in the font table, else the group's font's, else the document's.
    int CodePage(const Group& group) const;

    const QTextCharFormat& Format(const CharState& state);

private:
    QColor Color(int index) const;
    void ClearColor();

    int m_ansiCodePage = kDefaultCodePage;
    int m_deff = 0;

    struct FontEntry {
        QString name;
        int codePage = 0;  // 0: the document's
    };
    QHash<int, FontEntry> m_fonts;
    std::optional<std::pair<int, FontEntry>> m_fontEntry;
    qsizetype m_fontEntryDepth = 0;

    QList<QColor> m_colors;
    int m_rgb[3] = {0, 0, 0};
    bool m_colorSet = false;

    std::unordered_map<CharState, QTextCharFormat, CharStateHash> m_formats;
};

}  // namespace tellarc::rtf::detail
