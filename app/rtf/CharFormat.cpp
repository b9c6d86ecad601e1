#include "CharFormat.h"

namespace tellarc::rtf::detail {

size_t CharStateHash::operator()(const CharState& s) const {
    size_t h = size_t(s.font) * 1000003u;
    h ^= size_t(s.halfPoints) * 7919u + size_t(s.fg) * 131u;
    h ^= (size_t(s.highlight) << 16) ^ (size_t(s.shading) << 24);
    h ^= size_t(s.underline) << 3 ^ size_t(s.vAlign) << 7 ^ size_t(s.flags) << 9;
    return h;
}

void ApplyCharacterWord(CharState& chr, CharacterWord word, int value, bool hasParam, int param) {
    const bool on = !hasParam || param != 0;
    switch (word) {
        case CharacterWord::Plain:
            chr = CharState{};
            return;
        case CharacterWord::Flag:
            chr.flags = on ? quint8(chr.flags | value) : quint8(chr.flags & ~value);
            return;
        case CharacterWord::Underline:
            chr.underline = on ? quint8(value) : quint8(QTextCharFormat::NoUnderline);
            return;
        case CharacterWord::Font:
            chr.font = param;
            return;
        case CharacterWord::FontSize:
            // Word's own range; a huge size would only make layout crawl.
            chr.halfPoints = param > 0 ? qMin(param, 3276) : 24;
            return;
        case CharacterWord::Foreground:
            chr.fg = param;
            return;
        case CharacterWord::Shading:
            chr.shading = param;
            return;
        case CharacterWord::Highlight:
            chr.highlight = param;
            return;
        case CharacterWord::VerticalAlign:
            chr.vAlign = on ? quint8(value) : quint8(QTextCharFormat::AlignNormal);
            return;
    }
}

}  // namespace tellarc::rtf::detail
