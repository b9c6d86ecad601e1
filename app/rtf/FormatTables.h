// The document-wide settings text is read against: the font table (names and
// code pages), the colour table, the default font and the document's code
// page. Turns a run's CharState into the QTextCharFormat it stands for.
#pragma once

#include "CharFormat.h"
#include "CodePage.h"
#include "FontFaces.h"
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

// Marks a format the reader makes with its own seeded number (see kHashSalt).
void SaltHash(QTextFormat& format, quint64 serial);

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

    // Equal-looking states share one format, so the document holds as many
    // formats as there are distinct looks, however many ways a file spells
    // them. The reference stays valid for the whole read.
    const QTextCharFormat& Format(const CharState& state);

private:
    // What a run looks like, with table indexes resolved: states that differ
    // only in ways that do not show (an unknown colour index, a font number
    // naming the same family) resolve to the same look.
    struct Look {
        int family = -1;  // index into m_families
        int halfPoints = 24;
        qint64 fg = -1;  // rgb, -1 when automatic
        qint64 bg = -1;  // rgb, -1 when none
        quint8 underline = 0;
        quint8 vAlign = 0;
        quint8 flags = 0;
        bool operator==(const Look&) const = default;
    };
    struct LookHash {
        size_t operator()(const Look& l) const;
    };

    Look Resolve(const CharState& s) const;
    const QTextCharFormat& FormatOf(const Look& look);
    QTextCharFormat MakeFormat(const Look& look);
    int FamilyId(const QString& name);
    QColor Color(int index) const;
    void ClearColor();

    int m_ansiCodePage = kDefaultCodePage;
    int m_deff = 0;

    struct FontEntry {
        QString name;
        int codePage = 0;  // 0: the document's
    };
    struct Font {
        int family = -1;   // index into m_families, -1 without a name
        int codePage = 0;  // 0: the document's
    };
    QHash<int, Font> m_fonts;
    // Each family name once: fonts and formats refer to it by index, so a
    // table of thousands of long names is hashed once per entry, not compared
    // per lookup.
    QList<QString> m_families;
    QHash<QString, int> m_familyIds;
    std::optional<std::pair<int, FontEntry>> m_fontEntry;
    qsizetype m_fontEntryDepth = 0;

    QList<QColor> m_colors;
    int m_rgb[3] = {0, 0, 0};
    bool m_colorSet = false;

    FontFaces m_faces;
    std::unordered_map<Look, QTextCharFormat, LookHash> m_formats;
    // Node-based maps keep these pointers valid as they grow.
    std::unordered_map<CharState, const QTextCharFormat*, CharStateHash> m_formatOfState;
};

}  // namespace tellarc::rtf::detail
