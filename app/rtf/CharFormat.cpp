#include "CharFormat.h"

#include <QHashFunctions>

namespace tellarc::rtf::detail {

// Every field is mixed in on its own and the seed is the process's: a file
// cannot pick values that cancel out (as shifted fields under XOR did) and
// so pile thousands of states into one bucket.
size_t CharStateHash::operator()(const CharState& s) const {
    return qHashMulti(QHashSeed::globalSeed(), s.font, s.halfPoints, s.fg, s.highlight, s.shading,
                      s.underline, s.vAlign, s.flags);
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
