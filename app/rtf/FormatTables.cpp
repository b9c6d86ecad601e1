#include "FormatTables.h"

#include <QFont>

namespace tellarc::rtf::detail {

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
                m_fontEntry->second.codePage = param;
            }
            return;
        case TableWord::Color:
            m_rgb[value] = qBound(0, param, 255);
            m_colorSet = true;
            return;
    }
}

void FormatTables::StartFont(int number, qsizetype depth) {
    CommitFont();
    m_fontEntry.emplace(number, FontEntry{});
    m_fontEntryDepth = depth;
}

void FormatTables::AppendFontName(QStringView text) {
    if (m_fontEntry) {
        m_fontEntry->second.name.append(text);
    }
}

void FormatTables::CommitFont() {
    if (!m_fontEntry) {
        return;
    }
    FontEntry entry = std::move(m_fontEntry->second);
    entry.name = entry.name.trimmed();
    m_fonts.insert(m_fontEntry->first, std::move(entry));
    m_fontEntry.reset();
}

void FormatTables::EndGroup(qsizetype depth) {
    if (m_fontEntry && depth <= m_fontEntryDepth) {
        CommitFont();
    }
}

void FormatTables::StartColorTable() {
    m_colors.clear();
    ClearColor();
}

void FormatTables::EndColor() {
    m_colors.push_back(m_colorSet ? QColor(m_rgb[0], m_rgb[1], m_rgb[2]) : QColor());
    ClearColor();
}

void FormatTables::ClearColor() {
    m_rgb[0] = m_rgb[1] = m_rgb[2] = 0;
    m_colorSet = false;
}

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

const QTextCharFormat& FormatTables::Format(const CharState& s) {
    auto it = m_formats.find(s);
    if (it != m_formats.end()) {
        return it->second;
    }
    QTextCharFormat f;
    auto font = m_fonts.constFind(s.font < 0 ? m_deff : s.font);
    if (font != m_fonts.constEnd() && !font->name.isEmpty()) {
        f.setFontFamilies({font->name});
    }
    f.setFontPointSize(s.halfPoints / 2.0);
    if (const QColor c = Color(s.fg); c.isValid()) {
        f.setForeground(c);
    }
    // For backgrounds 0 means none, even where entry 0 is a real colour.
    const QColor bg = s.highlight ? Color(s.highlight) : s.shading ? Color(s.shading) : QColor();
    if (bg.isValid()) {
        f.setBackground(bg);
    }
    if (s.Has(kBold)) {
        f.setFontWeight(QFont::Bold);
    }
    if (s.Has(kItalic)) {
        f.setFontItalic(true);
    }
    if (s.underline != QTextCharFormat::NoUnderline) {
        f.setUnderlineStyle(QTextCharFormat::UnderlineStyle(s.underline));
    }
    if (s.Has(kStrike)) {
        f.setFontStrikeOut(true);
    }
    if (s.vAlign != QTextCharFormat::AlignNormal) {
        f.setVerticalAlignment(QTextCharFormat::VerticalAlignment(s.vAlign));
    }
    return m_formats.emplace(s, f).first->second;
}

}  // namespace tellarc::rtf::detail
