// Received pieces as one readable line, for comparing with what a case
// expects: attributes in brackets where they change, <CR> and <BS> for the
// controls, text as it is.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "ReceivedPiece.h"
#include "ReceivedTextParser.h"

namespace tellarc::testing {

inline std::string Hex(Rgb rgb) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%06x", rgb & 0xFFFFFFu);
    return sz;
}

inline std::string Describe(const TextAttributes& a) {
    std::string s;
    auto add = [&](const std::string& part) { s += (s.empty() ? "" : " ") + part; };
    if (a.foreground) add("fg=" + Hex(*a.foreground));
    if (a.background) add("bg=" + Hex(*a.background));
    if (a.bBold) add("b");
    if (a.bItalic) add("i");
    if (a.bUnderline) add("u");
    if (a.bInverse) add("inv");
    return "[" + s + "]";
}

inline std::string Render(const std::vector<ReceivedPiece>& pieces) {
    std::string out;
    TextAttributes shown;
    for (const ReceivedPiece& piece : pieces) {
        switch (piece.kind) {
            case ReceivedPiece::Kind::Text:
                if (!(piece.attrs == shown)) out += Describe(piece.attrs);
                shown = piece.attrs;
                out += piece.strText.toStdString();
                break;
            case ReceivedPiece::Kind::CarriageReturn:
                out += "<CR>";
                break;
            case ReceivedPiece::Kind::Backspace:
                out += "<BS>";
                break;
        }
    }
    return out;
}

// What one Parse call makes of bytes, rendered.
inline std::string ParseToText(CReceivedTextParser& parser, const std::string& bytes) {
    std::vector<ReceivedPiece> pieces;
    parser.Parse(bytes.data(), static_cast<int>(bytes.size()), pieces);
    return Render(pieces);
}

}  // namespace tellarc::testing
