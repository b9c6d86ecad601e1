// How pictures live inside the QTextDocument, shared by the RTF reader and
// writer and by the document and view. A picture is one image character
// (QTextImageFormat) whose name is a resource URL of the document; the
// properties below carry what the image alone cannot.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTextFormat>

namespace tellarc {

enum class PictureKind : int {
    Embedded = 1,  // picture data kept in the file (\pict)
    Linked = 2,    // shown from a file path (INCLUDEPICTURE field)
    Foreign = 3,   // a group we cannot show natively (OLE \object, EMF...), kept verbatim
};

enum PictureProperty : int {
    kPictureKind = QTextFormat::UserProperty + 1,    // int, PictureKind
    kPictureData = QTextFormat::UserProperty + 2,    // QByteArray, encoded PNG or JPEG bytes
    kPictureFormat = QTextFormat::UserProperty + 3,  // QString, "png" or "jpeg"
    kLinkPath = QTextFormat::UserProperty + 4,       // QString, absolute path of a linked picture
    kRawGroup = QTextFormat::UserProperty + 5,  // QByteArray, the verbatim RTF group to write back
    kItemId = QTextFormat::UserProperty + 6,    // qint64, the container item that owns it
    // int, set by the reader and read by nobody. Qt finds a document's formats
    // through a hash that adds up per-property hashes and gives every string
    // list or byte array the same one, so formats differing only in a font
    // family list, a kept group or swapped colours would all share one bucket
    // and each lookup would compare against all of them. A seeded number per
    // distinct format spreads them.
    kHashSalt = QTextFormat::UserProperty + 7,
    // What the reader did not show of a run's font, so that saving writes the
    // file's own values (see FontFaces.h for why a look can show less).
    // QString, the font table's family of a run shown in the default font;
    // it stands only while the format names no family of its own.
    kKeptFamily = QTextFormat::UserProperty + 8,
    // int, the run's size in half points where it shows in another size,
    // which kShownHalfPoints (int) holds: the kept size stands only while
    // the format's size is still that one.
    kKeptHalfPoints = QTextFormat::UserProperty + 9,
    kShownHalfPoints = QTextFormat::UserProperty + 10,
};

// A fresh resource name for a picture, for the reader and for pictures the
// user adds alike. Names are never reused in the process, so a picture added
// after a load (a paste, a drop) cannot take the resource of one already in
// the text. The name never reaches a file: the writer only looks it up.
QString MakePictureName();

// "png" or "jpeg" from the data's signature, empty for anything else. Only
// these two travel in a file as they are; any other picture is re-encoded.
QByteArray SniffPictureFormat(const QByteArray& data);

}  // namespace tellarc
