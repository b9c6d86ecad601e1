/*
 * Turns picture, object, shape and linked-picture groups of an RTF stream into image characters in
 * the text. Entering a word records state for its group and changes the group's destination, which
 * nested groups inherit and which decides what later text, hex or \pict data means. Nothing is
 * inserted until a group closes: EndGroup finishes a picture or object, and EndField afterwards
 * covers a linked picture whose result gave none. These paths meet in InsertPicture, which
 * registers the image or a placeholder and hands the format to the text runs. Decoding draws on
 * budgets shared by the whole read.
 */
#include "PictureReader.h"

#include "Pictures.h"
#include "TextObjects.h"
#include "Tokenizer.h"

#include <QFile>
#include <QFileInfo>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

namespace tellarc::rtf::detail {

namespace {

// QTextImageFormat sizes are pixels; keep absurd values from reaching layout.
constexpr double kMaxShownPixels = 16384;

// The lower bound keeps a tiny goal or scale from giving a zero-sized image: 15 twips at 1% would
// be 0.01 pixels and becomes 1.
double ClampPixels(double px) {
    return qBound(1.0, px, kMaxShownPixels);
}

// Word's field-code quoting: inside quotes, a backslash escapes the next character.
QString IncludePicturePath(const QString& instruction) {
    static const QString kWord = QStringLiteral("INCLUDEPICTURE");
    const QString text = instruction.trimmed();
    if (!text.startsWith(kWord, Qt::CaseInsensitive)) {
        return {};
    }
    qsizetype i = kWord.size();
    // The keyword must end here: INCLUDEPICTUREX is some other field. The keyword alone passes and
    // gives an empty path, which callers take as "no picture".
    if (i < text.size() && !text.at(i).isSpace()) {
        return {};
    }
    while (i < text.size() && text.at(i).isSpace()) {
        ++i;
    }
    QString path;
    // A quoted path may hold spaces and has its escapes undone, so "C:\\a b.png" yields C:\a
    // b.png. A missing closing quote takes the rest of the text. Unquoted, the path ends at the
    // first space and its backslashes stay as they are. Whatever follows the path, such as
    // switches, is not read.
    if (i < text.size() && text.at(i) == u'"') {
        for (++i; i < text.size() && text.at(i) != u'"'; ++i) {
            if (text.at(i) == u'\\' && i + 1 < text.size()) {
                ++i;
            }
            path += text.at(i);
        }
    } else {
        while (i < text.size() && !text.at(i).isSpace()) {
            path += text.at(i++);
        }
    }
    if (path.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        // A URL that names no local file gives an empty string here, so the field is then treated
        // as having no picture.
        path = QUrl(path).toLocalFile();
    }
    return path;
}

}  // namespace

// The data is a view and the document and runs are references, so all three must outlive the
// reader. The limits are a copy, which lets a negative picture size be raised to zero; with zero,
// the first byte of picture data already marks a picture as oversized.
PictureReader::PictureReader(QByteArrayView data, const ReadLimits& limits, QTextDocument& doc,
                             TextRuns& runs)
    : m_data(data), m_limits(limits), m_doc(doc), m_runs(runs) {
    m_limits.maxPictureBytes = qMax<qsizetype>(0, m_limits.maxPictureBytes);
}

// ---- words ----

GroupEntry PictureReader::Enter(EmbeddedWord word, Group& group, qsizetype wordStart,
                                qsizetype depth) {
    // Skip tells the caller to step over the rest of the group; Read lets it go on, with the
    // group's destination changed where the word was accepted.
    switch (word) {
        case EmbeddedWord::Pict:
            return StartPict(group, wordStart, depth);
        case EmbeddedWord::Object:
            return StartObject(group, wordStart, depth);
        case EmbeddedWord::ObjectResult:
            // In the new destination plain text is dropped, while a \pict is accepted and becomes
            // the object's preview. Outside an object the word changes nothing and its content is
            // read as ordinary text.
            if (m_object && group.dest == Dest::Object) {
                group.dest = Dest::ObjectResult;
            }
            return GroupEntry::Read;
        case EmbeddedWord::Field:
        case EmbeddedWord::FieldInstruction:
        case EmbeddedWord::FieldResult:
            return EnterField(word, group);
        case EmbeddedWord::Shape:
        case EmbeddedWord::ShapeInstruction:
        case EmbeddedWord::ShapeResult:
        case EmbeddedWord::ShapeProperty:
        case EmbeddedWord::PropertyName:
        case EmbeddedWord::PropertyValue:
            return EnterShape(word, group, depth);
    }
    return GroupEntry::Read;
}

void PictureReader::Property(PictureWord word, int value, int param, const Group& group) {
    switch (word) {
        case PictureWord::DataKind:
            if (m_pict && group.dest == Dest::Pict) m_pict->kind = PictureDataKind(value);
            return;
        case PictureWord::Size:
        case PictureWord::GoalSize:
        case PictureWord::ObjectSize:
            // Zero and negative sizes are stored as they come; the code that works out the shown
            // size tests for positive values.
            if (int* number = Number(word, Axis(value))) *number = param;
            return;
        // A scale of zero or less would hide the picture: it is ignored.
        case PictureWord::Scale:
        case PictureWord::ObjectScale:
            if (int* number = Number(word, Axis(value)); number && param > 0) *number = param;
            return;
    }
}

// Finds the slot by the kind of word, since a picture inside an object's result has both open at
// once. Null means that nothing is open for the word to describe, and the caller drops it.
int* PictureReader::Number(PictureWord word, Axis axis) {
    Pict* pict = m_pict ? &*m_pict : nullptr;
    Object* object = m_object ? &*m_object : nullptr;
    switch (word) {
        case PictureWord::Size:
            return pict ? &pict->size[axis] : nullptr;
        case PictureWord::GoalSize:
            return pict ? &pict->goal[axis] : nullptr;
        case PictureWord::Scale:
            return pict ? &pict->scale[axis] : nullptr;
        case PictureWord::ObjectSize:
            return object ? &object->size[axis] : nullptr;
        case PictureWord::ObjectScale:
            return object ? &object->scale[axis] : nullptr;
        case PictureWord::DataKind:
            break;
    }
    return nullptr;
}

GroupEntry PictureReader::EnterShape(EmbeddedWord word, Group& group, qsizetype depth) {
    switch (word) {
        case EmbeddedWord::Shape:
            // A drawing shape, floating in the page; here it is shown
            // inline, by its picture or else by its fallback result.
            if (group.dest == Dest::Text && !m_shape) {
                m_shape = Shape{depth};
            }
            return GroupEntry::Read;
        case EmbeddedWord::ShapeInstruction:
            if (!m_shape || group.dest != Dest::Text) {
                return GroupEntry::Skip;
            }
            group.dest = Dest::ShapeInst;
            return GroupEntry::Read;
        case EmbeddedWord::ShapeResult:
            // This relies on the instruction group coming before the result: once a picture was
            // inserted, reading the fallback as well would show the shape twice.
            return m_shape && m_shape->pictureShown ? GroupEntry::Skip : GroupEntry::Read;
        case EmbeddedWord::ShapeProperty:
            return group.dest != Dest::ShapeInst ? GroupEntry::Skip : GroupEntry::Read;
        case EmbeddedWord::PropertyName:
            if (group.dest != Dest::ShapeInst) {
                return GroupEntry::Skip;
            }
            group.dest = Dest::ShapeName;
            // The name arrives in pieces that are appended, so the previous property's name must
            // go first.
            m_shapeProperty.clear();
            return GroupEntry::Read;
        case EmbeddedWord::PropertyValue:
            // The name group has closed by now, but its text is kept until the next name, so a
            // value is judged by the name before it. In {\sp{\sn pib}{\sv{\pict ...}}} the value
            // is entered; with another name it is skipped whole.
            if (group.dest != Dest::ShapeInst || m_shapeProperty.trimmed() != u"pib") {
                return GroupEntry::Skip;
            }
            group.dest = Dest::ShapePicture;
            return GroupEntry::Read;
        default:
            return GroupEntry::Read;
    }
}

GroupEntry PictureReader::EnterField(EmbeddedWord word, Group& group) {
    switch (word) {
        case EmbeddedWord::Field:
            // A field inside another field's instruction gets no entry here. Its own instruction
            // is skipped, while its result keeps the outer FieldInst destination, so the result
            // text joins the outer instruction and can supply the path.
            if (group.dest != Dest::Text || group.ownsField || m_fields.size() >= 64) {
                return GroupEntry::Read;
            }
            m_fields.push_back({});
            // Nested groups inherit this index but not ownsField, so they can reach the field
            // while only this group ends it. The entries form a stack, and the index holds until
            // EndField pops it.
            group.field = int(m_fields.size()) - 1;
            group.ownsField = true;
            return GroupEntry::Read;
        case EmbeddedWord::FieldInstruction:
            if (group.field < 0 || group.dest != Dest::Text) {
                return GroupEntry::Skip;
            }
            group.dest = Dest::FieldInst;
            return GroupEntry::Read;
        case EmbeddedWord::FieldResult:
            if (group.field >= 0 && group.dest == Dest::Text) {
                Field& field = m_fields[group.field];
                field.resultSeen = true;
                // The instruction is parsed when the result opens, so it must already have been
                // read by then. With a path found, the result's text is dropped and only a \pict
                // in it counts; otherwise the result is read as normal text.
                const QString path = IncludePicturePath(field.instruction);
                if (!path.isEmpty()) {
                    field.includePicture = true;
                    field.path = path;
                    group.dest = Dest::PictureResult;
                }
            }
            return GroupEntry::Read;
        default:
            return GroupEntry::Read;
    }
}

// ---- data ----

qsizetype PictureReader::ReadHex(qsizetype pos) {
    // Needs an open picture; the caller comes here only in the Pict destination, which StartPict
    // sets together with m_pict.
    Pict& pict = *m_pict;
    const char* bytes = m_data.data();
    const qsizetype size = m_data.size();
    const qsizetype limit = m_limits.maxPictureBytes;
    while (pos < size) {
        const char c = bytes[pos];
        if (c == '\\' || c == '{' || c == '}') {
            return pos;
        }
        ++pos;
        const int v = HexValue(c);
        // After an overflow the digits are still passed over, so that the position moves on to the
        // next backslash or brace.
        if (v < 0 || pict.oversized) {
            continue;
        }
        if (pict.nibble < 0) {
            // The half byte is kept in the picture rather than in a local, so a pair split by a
            // line break or a control word still joins: 4, a newline, then 8 gives 0x48.
            pict.nibble = v;
            continue;
        }
        // Tested before a byte is added, so a picture of exactly the limit is kept and one byte
        // more drops all of it.
        if (pict.data.size() >= limit) {
            pict.oversized = true;
            pict.data.clear();
            continue;
        }
        pict.data += char(pict.nibble * 16 + v);
        pict.nibble = -1;
    }
    return pos;
}

void PictureReader::AppendBinary(const Group& group, QByteArrayView bytes) {
    if (!m_pict || group.dest != Dest::Pict) {
        return;
    }
    if (m_pict->data.size() + bytes.size() > m_limits.maxPictureBytes) {
        m_pict->oversized = true;
        m_pict->data.clear();
    } else if (!m_pict->oversized) {
        // The flag has to be checked as well as the size: after an overflow the data is empty, so
        // a later short run would fit and leave a fragment posing as the picture.
        m_pict->data.append(bytes);
    }
}

void PictureReader::AppendFieldInstruction(const Group& group, QStringView text) {
    // Only an INCLUDEPICTURE path is read from it, and no path is longer.
    constexpr qsizetype kMaxInstruction = 8192;
    if (group.field >= 0) {
        QString& instruction = m_fields[group.field].instruction;
        // The instruction never grows past the maximum, so the room left is never negative. With
        // 8190 characters held, only 2 of the next 10 are added.
        instruction.append(text.first(qMin(text.size(), kMaxInstruction - instruction.size())));
    }
}

void PictureReader::AppendShapeName(QStringView text) {
    // The length is tested before appending, so a piece that starts below 64 goes in whole.
    // Cutting off there is harmless, as the name is only compared with a three-letter word.
    if (m_shapeProperty.size() < 64) {
        m_shapeProperty.append(text);
    }
}

// ---- groups ----

void PictureReader::EndGroup(qsizetype depth, bool complete, qsizetype end, const Group& group) {
    // Depth tells the owning group from those nested in it. The order matters when one group
    // carries several words, as in {\object\result\pict ...}: the picture must fill in the
    // object's preview before the object is finished, and the shape must still exist when its
    // picture is. An incomplete group is dropped without inserting anything.
    if (m_pict && m_pict->depth == depth) {
        if (complete) {
            FinishPict(end, group);
        }
        m_pict.reset();
    }
    if (m_object && m_object->depth == depth) {
        if (complete) {
            FinishObject(end, group);
        }
        m_object.reset();
    }
    if (m_shape && m_shape->depth == depth) {
        m_shape.reset();
    }
}

// Inner fields have been popped by now, so the last entry belongs to the closing group. It must be
// popped even when incomplete, or the indexes held by outer groups would no longer match the
// stack.
void PictureReader::EndField(bool complete, const Group& group) {
    Field& field = m_fields.back();
    if (complete) {
        // Without a result group nothing has parsed the instruction yet.
        if (!field.resultSeen) {
            field.path = IncludePicturePath(field.instruction);
            field.includePicture = !field.path.isEmpty();
        }
        // Reached when the result held no usable \pict, for example only text or an oversized
        // picture. The size of 32 by 32 is replaced by the file's own if the file can be decoded.
        if (field.includePicture && !field.pictureDone) {
            field.pictureDone = true;
            InsertLinked(field.path, {}, {}, QSizeF(32, 32), group.chr);
        }
    }
    m_fields.pop_back();
}

// ---- pictures ----

GroupEntry PictureReader::StartPict(Group& group, qsizetype wordStart, qsizetype depth) {
    const bool shown = group.dest == Dest::Text || group.dest == Dest::PictureResult ||
                       group.dest == Dest::ObjectResult || group.dest == Dest::ShapePicture;
    // Only one picture is open at a time. A \pict skipped inside an object is still saved with it,
    // because the object's raw group is copied from the source bytes.
    if (m_pict || !shown) {
        return GroupEntry::Skip;
    }
    Pict pict;
    pict.wordStart = wordStart;
    pict.depth = depth;
    pict.uc = group.uc;
    // Must be saved before the destination is overwritten below; FinishPict decides by it where
    // the picture goes.
    pict.context = group.dest;
    m_pict = std::move(pict);
    group.dest = Dest::Pict;
    return GroupEntry::Read;
}

QSizeF PictureReader::Pict::ShownSize(QSize natural) const {
    double w = 0;
    double h = 0;
    // Both axes are needed, so a goal for one alone falls through to the next source. For example,
    // 2880 by 1440 twips is 192 by 96 pixels, and a horizontal scale of 50 then makes it 96 by 96.
    if (goal[kAcross] > 0 && goal[kDown] > 0) {
        w = goal[kAcross] / kTwipsPerPixel;
        h = goal[kDown] / kTwipsPerPixel;
    } else if (natural.isValid() && !natural.isEmpty()) {
        w = natural.width();
        h = natural.height();
    } else if (size[kAcross] > 0 && size[kDown] > 0) {
        // Metafiles give \picw in hundredths of a millimetre.
        const bool metric = kind == PictureDataKind::Other;
        // 2540 hundredths of a millimetre are one inch, which is 96 pixels.
        w = metric ? size[kAcross] * 96.0 / 2540.0 : double(size[kAcross]);
        h = metric ? size[kDown] * 96.0 / 2540.0 : double(size[kDown]);
    } else {
        w = h = 32;
    }
    return {ClampPixels(w * double(scale[kAcross]) / 100.0),
            ClampPixels(h * double(scale[kDown]) / 100.0)};
}

void PictureReader::FinishPict(qsizetype end, const Group& group) {
    Pict& p = *m_pict;
    // Nothing is inserted for the picture itself, but an object around it falls back to its own
    // size and a linked field still gets its image from EndField.
    if (p.oversized) {
        return;
    }
    const QByteArray format = SniffPictureFormat(p.data);
    // The declared kind and the bytes must both point to a known format. Data that fails either
    // test is kept as a raw group when it stands in text or a shape.
    const bool decodable =
        (p.kind == PictureDataKind::Png || p.kind == PictureDataKind::Jpeg) && !format.isEmpty();
    QImage image;
    // Past the document's character limit the picture is only counted.
    if (decodable && m_runs.HasRoom()) {
        image = Decode(p.data, false);
    }
    // An image that was not decoded has an empty size, so the size then comes from the goal or
    // from \picw and \pich.
    const QSizeF shown = p.ShownSize(image.size());

    if (p.context == Dest::ObjectResult) {
        if (m_object) {
            // Nothing is inserted here, since FinishObject places one image for the whole object.
            // If the result holds several pictures, the last one read wins.
            m_object->hasResult = true;
            m_object->resultSize = shown;
            m_object->resultImage = image;
        }
        return;
    }
    if (p.context == Dest::PictureResult) {
        Field& field = m_fields[group.field];
        if (!field.pictureDone) {
            field.pictureDone = true;
            InsertLinked(field.path, decodable ? p.data : QByteArray(), image, shown, group.chr);
        }
        return;
    }
    if (p.context == Dest::ShapePicture) {
        // A shape is open here, because the ShapePicture destination is reached only through a
        // shape's instruction. Only its first finished picture is shown.
        if (m_shape->pictureShown) {
            return;
        }
        m_shape->pictureShown = true;
    }
    QTextImageFormat fmt;
    fmt.setWidth(shown.width());
    fmt.setHeight(shown.height());
    // The original bytes are stored even if decoding failed or was refused, so the placeholder
    // then stands for a picture whose data is still there.
    if (decodable) {
        fmt.setProperty(kPictureKind, int(PictureKind::Embedded));
        fmt.setProperty(kPictureData, p.data);
        fmt.setProperty(kPictureFormat, QString::fromLatin1(format));
        InsertPicture(fmt, image, group.chr);
    } else {
        // Kept byte for byte so a save writes back what we could not show.
        fmt.setProperty(kPictureKind, int(PictureKind::Foreign));
        fmt.setProperty(kRawGroup, RawGroup(p.wordStart, end, p.uc));
        InsertPicture(fmt, QImage(), group.chr);
    }
}

// Pictures are decoded within one budget for the whole file: a few bytes
// of PNG can unpack to hundreds of megabytes, and many of them add up.
// Decoding work (pixels times scans) has a bound per picture and per file,
// so a file cannot hold the reader for long by making pictures slow to decode.
QImage PictureReader::Decode(const QByteArray& data, bool anyFormat) {
    // The count may come back one above the limit, which is how too many scans show up in the test
    // below. Data in which no scan is found still counts as one pass.
    const int scans = SniffPictureFormat(data) == "jpeg"
                          ? qMax(1, JpegScanCount(data, m_limits.maxPictureScans))
                          : 1;
    const QSize size = PictureSize(data);
    const qint64 work = size.isValid() ? qint64(size.width()) * size.height() * scans : 0;
    QImage image;
    // Work is compared with what is left of the budget. A 4000 by 3000 JPEG with 10 scans costs
    // 120 million. An unreadable size costs nothing here, but DecodePicture then returns a null
    // image.
    if (scans <= m_limits.maxPictureScans && work <= m_limits.maxDecodeWork - m_decodeWork) {
        // Charged before decoding, so a picture that fails halfway still uses up its share.
        m_decodeWork += work;
        image = DecodePicture(data, m_limits.maxDecodedBytes - m_decodedBytes, anyFormat);
    }
    if (image.isNull()) {
        ++m_notShown;
    }
    m_decodedBytes += image.sizeInBytes();
    return image;
}

// The group from its destination word to its '}'. Whatever came between
// the '{' and the word (text, formatting) has been read as usual already,
// so it must not be kept a second time.
// The \uc the group was read with goes in front: whatever \uc is around
// the group when it is written, its \uN fallbacks are skipped as they were
// here. (A group that means something else on reading back is lost data.)
QByteArray PictureReader::RawGroup(qsizetype wordStart, qsizetype end, int uc) const {
    QByteArray raw;
    raw.reserve(end - wordStart + 8);
    raw += '{';
    if (uc != 1) {
        raw += "\\uc" + QByteArray::number(uc);
    }
    // The end lies just past the closing brace, so the copy brings its own.
    raw += m_data.sliced(wordStart, end - wordStart);
    return raw;
}

void PictureReader::InsertLinked(const QString& path, QByteArray data, QImage image, QSizeF shown,
                                 const CharState& chr) {
    // The file, when it is there, is what a linked picture shows.
    const QFileInfo info(path);
    // A relative path would be resolved against the process's working directory, not the
    // document's, so it is not opened. The size is checked before the file is read into memory.
    if (m_runs.HasRoom() && info.isAbsolute() && info.isFile() && info.size() > 0 &&
        info.size() <= m_limits.maxPictureBytes) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            const QImage fromFile = Decode(bytes, true);
            if (!fromFile.isNull()) {
                // Not PNG or JPEG (a GIF, say): the writer encodes the image instead.
                data = SniffPictureFormat(bytes).isEmpty() ? QByteArray() : bytes;
                // A decoded picture from the field's result keeps the size the document gave it,
                // even though the file's image replaces it. Without one, the file's own pixel size
                // is used.
                if (image.isNull()) {
                    shown = QSizeF(ClampPixels(fromFile.width()), ClampPixels(fromFile.height()));
                }
                image = fromFile;
            }
        }
    }
    QTextImageFormat fmt;
    fmt.setWidth(shown.width());
    fmt.setHeight(shown.height());
    fmt.setProperty(kPictureKind, int(PictureKind::Linked));
    fmt.setProperty(kLinkPath, path);
    // If neither the file nor the result gave data, the link path alone is kept and a placeholder
    // may stand for it.
    if (!data.isEmpty()) {
        fmt.setProperty(kPictureData, data);
        fmt.setProperty(kPictureFormat, QString::fromLatin1(SniffPictureFormat(data)));
    }
    InsertPicture(fmt, image, chr);
}

// Pictures that cannot be shown share one placeholder resource per read.
void PictureReader::InsertPicture(QTextImageFormat fmt, const QImage& image, const CharState& chr) {
    // The number rises with every picture, placeholders included, so no two calls in one read salt
    // with the same value.
    SaltHash(fmt, m_pictures++);
    if (image.isNull()) {
        // Created on first need, so a document whose pictures all decode gets no placeholder
        // resource.
        if (m_placeholderName.isEmpty()) {
            m_placeholderName = MakePictureName();
            m_doc.addResource(QTextDocument::ImageResource, QUrl(m_placeholderName),
                              PlaceholderImage());
        }
        fmt.setName(m_placeholderName);
    } else {
        const QString name = MakePictureName();
        m_doc.addResource(QTextDocument::ImageResource, QUrl(name), image);
        fmt.setName(name);
    }
    m_runs.InsertImage(fmt, chr);
}

// ---- objects ----

GroupEntry PictureReader::StartObject(Group& group, qsizetype wordStart, qsizetype depth) {
    // An object nested in another gets no image of its own; it is saved as part of the outer
    // object's raw group.
    if (m_object || group.dest != Dest::Text) {
        return GroupEntry::Skip;
    }
    Object object;
    object.wordStart = wordStart;
    object.depth = depth;
    object.uc = group.uc;
    m_object = std::move(object);
    group.dest = Dest::Object;
    return GroupEntry::Read;
}

// Inserts one image for the whole object: the preview is what is shown, while the raw group is
// what is kept for saving.
void PictureReader::FinishObject(qsizetype end, const Group& group) {
    // An object larger than the largest picture (as hex, with its words) is
    // left out, as such a picture is, rather than copied whole.
    if (end - m_object->wordStart > 2 * m_limits.maxPictureBytes + 64 * 1024) {
        return;
    }
    Object& o = *m_object;
    const QImage image = o.resultImage;
    QSizeF shown = o.resultSize;
    // Without a result picture the object's own size counts, if both axes are positive: 1440 twips
    // at 50% is 48 pixels. A result picture that could not be decoded still supplies its size, and
    // the placeholder is drawn at it.
    if (!o.hasResult) {
        const int w = o.size[kAcross];
        const int h = o.size[kDown];
        shown = w > 0 && h > 0 ? QSizeF(w / kTwipsPerPixel * o.scale[kAcross] / 100.0,
                                        h / kTwipsPerPixel * o.scale[kDown] / 100.0)
                               : QSizeF(32, 32);
    }
    QTextImageFormat fmt;
    fmt.setWidth(ClampPixels(shown.width()));
    fmt.setHeight(ClampPixels(shown.height()));
    fmt.setProperty(kPictureKind, int(PictureKind::Foreign));
    fmt.setProperty(kRawGroup, RawGroup(o.wordStart, end, o.uc));
    InsertPicture(fmt, image, group.chr);
}

}  // namespace tellarc::rtf::detail
