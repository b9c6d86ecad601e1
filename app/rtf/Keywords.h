// The control words the reader acts on. Each names the kind of thing it
// changes, which part of the reader handles it, what it does there and any
// fixed value it carries (the character a symbol stands for, the underline
// style of an underline word), so one entry replaces a case of code.
#pragma once

#include <QtGlobal>

#include <string_view>

namespace tellarc::rtf::detail {

enum class KeywordKind : quint8 {
    Document,     // settings of the whole document (DocumentWord)
    Unicode,      // Unicode characters and their 8-bit fallbacks (UnicodeWord)
    Destination,  // where a group's text goes (DestinationWord)
    Embedded,     // pictures, objects, shapes and fields (EmbeddedWord)
    PictureSize,  // a picture's or an object's size and data kind (PictureWord)
    Table,        // entries of the font and colour tables (TableWord)
    Character,    // character formats (CharacterWord)
    Paragraph,    // paragraph ends: \par \sect \page \row
    Symbol,       // one character: value is its UTF-16 code
    Bin,          // \binN, raw bytes that follow the word
};

enum class DocumentWord : quint8 {
    CodePage,      // \ansi \mac \pc \pca: value is the code page
    AnsiCodePage,  // \ansicpgN
    DefaultFont,   // \deffN
};

enum class UnicodeWord : quint8 {
    FallbackCount,  // \ucN
    Character,      // \uN
    Pair,           // \upr: an 8-bit group and a Unicode group, in that order
};

enum class DestinationWord : quint8 {
    FontTable,
    ColorTable,
    Skipped,      // text that is not part of the document, even without \*
    Transparent,  // \ud \shppict: their content is read as if they were not there
};

enum class EmbeddedWord : quint8 {
    Pict,
    Object,
    ObjectResult,  // \result
    Field,
    FieldInstruction,  // \fldinst
    FieldResult,       // \fldrslt
    Shape,             // \shp
    ShapeInstruction,  // \shpinst
    ShapeResult,       // \shprslt
    ShapeProperty,     // \sp
    PropertyName,      // \sn
    PropertyValue,     // \sv
};

// The others carry an Axis as their value.
enum class PictureWord : quint8 {
    DataKind,     // \pngblip \jpegblip \wmetafile...: value is a PictureDataKind
    Size,         // \picw \pich
    GoalSize,     // \picwgoal \pichgoal
    Scale,        // \picscalex \picscaley
    ObjectSize,   // \objw \objh
    ObjectScale,  // \objscalex \objscaley
};

enum Axis : int { kAcross = 0, kDown = 1 };

enum class PictureDataKind : quint8 { None, Png, Jpeg, Other };

enum class TableWord : quint8 {
    Charset,   // \fcharsetN
    CodePage,  // \cpgN
    Color,     // \red \green \blue: value is the channel, 0 to 2 in that order
};

enum class CharacterWord : quint8 {
    Plain,
    Flag,       // \b \i \strike \v: value is a CharFlag
    Underline,  // value is a QTextCharFormat::UnderlineStyle
    Font,
    FontSize,
    Foreground,
    Shading,  // \cb and \chcbpat
    Highlight,
    VerticalAlign,  // value is a QTextCharFormat::VerticalAlignment
};

struct Keyword {
    KeywordKind kind;
    quint8 action = 0;  // the enum of the kind, as a number
    int value = 0;
    // Still read when \* marks the group as one a reader may skip: the
    // destinations this reader understands.
    bool readUnderStar = false;
};

// The entry for a control word, or null for a word the reader ignores.
const Keyword* FindKeyword(std::string_view name);

}  // namespace tellarc::rtf::detail
