/*
 * Font and colour words gather into one pending entry at a time, which is stored under its number
 * or position once complete. For a run, Format resolves the state's table numbers into a Look and
 * hands back the one format built for that look, asking FontFaces which face it may show. Answers
 * are remembered per state and not recomputed when a table changes, so the tables have to be
 * filled before the text that uses them.
 */
#include "FormatTables.h"

#include "TextObjects.h"

#include <QFont>
#include <QHashFunctions>

namespace tellarc::rtf::detail {

namespace {
// Real family names are a few dozen characters; a longer one only costs
// time in every lookup and font match that sees it.
constexpr qsizetype kMaxFamilyLength = 256;
// Distinct looks in one document. Real documents use a few dozen; each one
// costs the document a format and its runs pieces of their own. Past this,
// a new look loses its font family, and failing that is shown plain.
constexpr size_t kMaxLooks = 4096;
// 65536 states, sixteen times kMaxLooks, since many states can resolve to one look.
constexpr size_t kMaxCachedStates = 1 << 16;
}  // namespace

// Within one run of the program a serial gives the same number each time, as the global seed stays
// put.
void SaltHash(QTextFormat& format, quint64 serial) {
    format.setProperty(kHashSalt, int(qHash(serial, QHashSeed::globalSeed())));
}

// The last word wins: \ansi\ansicpg1251 sets 1252 and then 1251. \deff is kept as a bare number
// and looked up on use, because the font table may come after it.
void FormatTables::Document(DocumentWord word, int value, int param) {
    switch (word) {
        case DocumentWord::CodePage:
            m_ansiCodePage = value;
            return;
        case DocumentWord::AnsiCodePage:
            if (param > 0) m_ansiCodePage = param;
            return;
        case DocumentWord::DefaultFont:
            m_deff = param;
            return;
    }
}

void FormatTables::Table(TableWord word, int value, int param, Dest dest) {
    switch (word) {
        case TableWord::Charset:
            if (dest == Dest::FontTable && m_fontEntry) {
                m_fontEntry->second.codePage = CodePageForCharset(param);
            }
            return;
        case TableWord::CodePage:
            if (dest == Dest::FontTable && m_fontEntry && param > 0) {
                // Zero is refused because in an entry it means the document's code page. A \cpg
                // after \fcharset replaces what the charset gave.
                m_fontEntry->second.codePage = param;
            }
            return;
        case TableWord::Color:
            // The channel comes from the keyword table, so it stays within m_rgb. Without the
            // clamp \red300 would make an invalid QColor, which reads as "auto"; here it becomes
            // 255.
            m_rgb[value] = qBound(0, param, 255);
            // Set even for \red0, so that an explicit black is not taken for an empty entry.
            m_colorSet = true;
            return;
    }
}

// Committing first keeps the previous font when its closing ';' is missing.
void FormatTables::StartFont(int number, qsizetype depth) {
    CommitFont();
    m_fontEntry.emplace(number, FontEntry{});
    m_fontEntryDepth = depth;
}

// A name may arrive in several pieces. With at most 511 characters held and 512 added, it cannot
// pass 1023.
void FormatTables::AppendFontName(QStringView text) {
    // Leading blanks are trimmed at the end, so keep some slack for them.
    if (m_fontEntry && m_fontEntry->second.name.size() < 2 * kMaxFamilyLength) {
        m_fontEntry->second.name.append(text.first(qMin(text.size(), 2 * kMaxFamilyLength)));
    }
}

// Does nothing without a pending entry, so ';', the next \fN and the group's end may all call it.
// A repeated font number replaces the earlier font, and a nameless one still keeps its code page.
void FormatTables::CommitFont() {
    if (!m_fontEntry) {
        return;
    }
    // Trimming goes before cutting: after 300 blanks, "Arial" would otherwise be cut away whole.
    const QString name = m_fontEntry->second.name.trimmed().left(kMaxFamilyLength);
    m_fonts.insert(m_fontEntry->first,
                   Font{name.isEmpty() ? -1 : FamilyId(name), m_fontEntry->second.codePage});
    m_fontEntry.reset();
}

// Ids count up from 0 and are not removed, so an id stays a valid index into m_families. Names are
// compared with case, so "Arial" and "arial" get separate ids.
int FormatTables::FamilyId(const QString& name) {
    auto it = m_familyIds.constFind(name);
    if (it != m_familyIds.constEnd()) {
        return *it;
    }
    const int id = int(m_families.size());
    m_families.push_back(name);
    m_familyIds.insert(name, id);
    return id;
}

// An entry begun at depth 3 outlives the end of a group at depth 4 and is committed at depth 3.
void FormatTables::EndGroup(qsizetype depth) {
    if (m_fontEntry && depth <= m_fontEntryDepth) {
        CommitFont();
    }
}

void FormatTables::StartColorTable() {
    m_colors.clear();
    ClearColor();
}

// An empty entry is stored as an invalid colour to hold its position: ";\red255;" makes entry 0
// automatic and entry 1 pure red.
void FormatTables::EndColor() {
    m_colors.push_back(m_colorSet ? QColor(m_rgb[0], m_rgb[1], m_rgb[2]) : QColor());
    ClearColor();
}

void FormatTables::ClearColor() {
    m_rgb[0] = m_rgb[1] = m_rgb[2] = 0;
    m_colorSet = false;
}

// A negative font number stands for the default font. A font that is not in the table, or has no
// code page, leaves 0 and so falls to the document's.
int FormatTables::CodePage(const Group& group) const {
    int cp = 0;
    if (group.dest == Dest::FontTable) {
        cp = m_fontEntry ? m_fontEntry->second.codePage : 0;
    } else {
        const int font = group.chr.font < 0 ? m_deff : group.chr.font;
        auto it = m_fonts.constFind(font);
        if (it != m_fonts.constEnd()) {
            cp = it->codePage;
        }
    }
    return cp > 0 ? cp : m_ansiCodePage;
}

QColor FormatTables::Color(int index) const {
    return index >= 0 && index < m_colors.size() ? m_colors[index] : QColor();
}

// Covers the same fields as operator==. One left out here would still compare correctly but make
// more collisions.
size_t FormatTables::LookHash::operator()(const Look& l) const {
    return qHashMulti(QHashSeed::globalSeed(), l.family, l.halfPoints, l.fg, l.bg, l.underline,
                      l.vAlign, l.flags);
}

FormatTables::Look FormatTables::Resolve(const CharState& s) const {
    Look look;
    auto font = m_fonts.constFind(s.font < 0 ? m_deff : s.font);
    if (font != m_fonts.constEnd()) {
        look.family = font->family;
    }
    look.halfPoints = s.halfPoints;
    if (const QColor c = Color(s.fg); c.isValid()) {
        // Dropping alpha leaves 0 to 0xffffff, so black is 0 and stays distinct from the -1 of an
        // automatic colour.
        look.fg = c.rgb() & 0xffffff;
    }
    // For backgrounds 0 means none, even where entry 0 is a real colour.
    const QColor bg = s.highlight ? Color(s.highlight) : s.shading ? Color(s.shading) : QColor();
    // A nonzero highlight is the one looked up, even if its index is unknown; shading counts only
    // when highlight is 0.
    if (bg.isValid()) {
        look.bg = bg.rgb() & 0xffffff;
    }
    look.underline = s.underline;
    look.vAlign = s.vAlign;
    // Other flags, such as kHidden, are masked out so that they do not split one look into several
    // formats.
    look.flags = s.flags & (kBold | kItalic | kStrike);
    return look;
}

// At the limit a new look first tries its twin without a family, then becomes the look of a
// default CharState, losing colours and style too. That plain look is still added if it is not
// there yet, so the map can end slightly above kMaxLooks.
const QTextCharFormat& FormatTables::Format(const CharState& s) {
    auto known = m_formatOfState.find(s);
    if (known != m_formatOfState.end()) {
        return *known->second;
    }
    Look look = Resolve(s);
    if (m_formats.size() >= kMaxLooks && !m_formats.contains(look)) {
        look.family = -1;
        if (!m_formats.contains(look)) {
            look = Resolve(CharState{});
        }
    }
    const QTextCharFormat& format = FormatOf(look);
    // Only a cache: a file of ever new states must not grow it without end.
    if (m_formatOfState.size() >= kMaxCachedStates) {
        // Drops only the pointers; the formats stay in m_formats, so references already handed out
        // remain valid.
        m_formatOfState.clear();
    }
    m_formatOfState.emplace(s, &format);
    return format;
}

const QTextCharFormat& FormatTables::FormatOf(const Look& look) {
    auto it = m_formats.find(look);
    if (it == m_formats.end()) {
        QTextCharFormat f = MakeFormat(look);
        // The size before insertion serves as the serial: 0, 1, 2 and so on, without repeats
        // because nothing is erased.
        SaltHash(f, m_formats.size());
        it = m_formats.emplace(look, std::move(f)).first;
    }
    return it->second;
}

// Builds from the original look, but with the face FontFaces allows. Whatever that face changes is
// recorded in properties beside what is shown.
QTextCharFormat FormatTables::MakeFormat(const Look& look) {
    const QString family = look.family >= 0 ? m_families[look.family] : QString();
    const Face shown = m_faces.Shown(
        Face{look.family, look.halfPoints, quint8(look.flags & (kBold | kItalic))}, family);
    QTextCharFormat f;
    if (shown.family >= 0) {
        f.setFontFamilies({family});
    } else if (!family.isEmpty()) {
        f.setProperty(kKeptFamily, family);
    }
    // Dividing by 2.0 keeps odd sizes: 25 half points are 12.5 points.
    f.setFontPointSize(shown.halfPoints / 2.0);
    // A look of 51 half points shown at 48 gets 24 points, with 51 and 48 kept in the two
    // properties.
    if (shown.halfPoints != look.halfPoints) {
        f.setProperty(kKeptHalfPoints, look.halfPoints);
        f.setProperty(kShownHalfPoints, shown.halfPoints);
    }
    if (look.fg >= 0) {
        // This QColor constructor ignores alpha, so the 24 bits kept in the look give an opaque
        // colour.
        f.setForeground(QColor(QRgb(look.fg)));
    }
    if (look.bg >= 0) {
        f.setBackground(QColor(QRgb(look.bg)));
    }
    if (look.flags & kBold) {
        f.setFontWeight(QFont::Bold);
    }
    if (look.flags & kItalic) {
        f.setFontItalic(true);
    }
    // Like the attributes around it, set only when it differs from the plain value, so that a
    // plain look carries no needless properties.
    if (look.underline != QTextCharFormat::NoUnderline) {
        f.setUnderlineStyle(QTextCharFormat::UnderlineStyle(look.underline));
    }
    if (look.flags & kStrike) {
        f.setFontStrikeOut(true);
    }
    if (look.vAlign != QTextCharFormat::AlignNormal) {
        f.setVerticalAlignment(QTextCharFormat::VerticalAlignment(look.vAlign));
    }
    return f;
}

}  // namespace tellarc::rtf::detail
