// What received text becomes once its bytes are decoded and its terminal
// sequences read: runs of text in character attributes, and the two line
// controls a log keeps. The view only places these.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace tellarc {

// A colour as 0xAARRGGBB (alpha always 0xFF), as QColor::fromRgb takes it;
// receiving needs no more of Qt than its core.
using Rgb = std::uint32_t;

// What SGR sequences set. No colour means the default (the received colour
// for the text, none for the background).
struct TextAttributes {
    std::optional<Rgb> foreground;
    std::optional<Rgb> background;
    bool bBold = false;
    bool bItalic = false;
    bool bUnderline = false;
    bool bInverse = false;

    bool operator==(const TextAttributes&) const = default;
};

struct ReceivedPiece {
    enum class Kind {
        Text,            // strText in attrs; '\n' ends a line
        CarriageReturn,  // what follows replaces the current line
        Backspace,       // the character before, on the current line, goes
    };
    Kind kind = Kind::Text;
    QString strText;
    TextAttributes attrs;
};

}  // namespace tellarc
