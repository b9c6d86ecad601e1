// A run's character format as the reader tracks it: small and comparable,
// so that runs are cut only where the format really changes, and hashable,
// so that each distinct format becomes a QTextCharFormat once.
#pragma once

#include "Keywords.h"

#include <QTextCharFormat>

#include <cstddef>

namespace tellarc::rtf::detail {

// The on/off parts of a character format, as bits of CharState::flags.
enum CharFlag : quint8 {
    kBold = 1,
    kItalic = 2,
    kStrike = 4,
    kHidden = 8,
};

struct CharState {
    int font = -1;  // -1: the document's default font (\deff)
    int halfPoints = 24;
    int fg = 0;
    int highlight = 0;
    int shading = 0;  // \chcbpat or \cb
    quint8 underline = QTextCharFormat::NoUnderline;
    quint8 vAlign = QTextCharFormat::AlignNormal;
    quint8 flags = 0;  // CharFlag bits

    bool Has(quint8 flag) const { return (flags & flag) != 0; }

    bool operator==(const CharState&) const = default;
};

struct CharStateHash {
    size_t operator()(const CharState& s) const;
};

// A character-format word: value is the entry's fixed value (a CharFlag, an
// underline style, an alignment); each of these is switched off by a 0
// parameter, as in \b0.
void ApplyCharacterWord(CharState& chr, CharacterWord word, int value, bool hasParam, int param);

}  // namespace tellarc::rtf::detail
