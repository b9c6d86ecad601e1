// What the reader keeps per open group: a group starts as a copy of the one
// around it, and closing it brings the outer state back.
#pragma once

#include "CharFormat.h"

namespace tellarc::rtf::detail {

// Where the text of a group goes.
enum class Dest : quint8 {
    Text,           // the document
    FontTable,      // font names
    ColorTable,     // only ';' matters
    Pict,           // hex picture data
    FieldInst,      // a field's instruction text
    PictureResult,  // result of INCLUDEPICTURE: its picture is the linked one, text is dropped
    Object,         // an \object group: kept verbatim, nothing shown from it directly
    ObjectResult,   // the picture that shows an object
    ShapeInst,      // a drawing shape's properties: only its picture (pib) is read
    ShapeName,      // a shape property's name
    ShapePicture,   // a shape's picture property: its picture is shown, text is dropped
};

struct Group {
    CharState chr;
    Dest dest = Dest::Text;
    int uc = 1;              // fallback characters after \uN
    int field = -1;          // innermost enclosing field, index into the open fields
    bool ownsField = false;  // this group is the \field group
};

// Whether a destination word lets the reader into its group.
enum class GroupEntry : bool { Read, Skip };

}  // namespace tellarc::rtf::detail
