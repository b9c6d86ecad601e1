// Everything in a file that ends up as one image character: \pict data,
// \object groups (kept verbatim, shown by their result picture), drawing
// shapes (shown inline by their picture) and INCLUDEPICTURE fields (linked
// pictures). The reader hands over the words and data of these groups and
// says when a group closes.
#pragma once

#include "Groups.h"
#include "Keywords.h"
#include "Rtf.h"
#include "TextRuns.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

class QTextDocument;
class QTextImageFormat;

namespace tellarc::rtf::detail {

class PictureReader {
public:
    PictureReader(QByteArrayView data, const ReadLimits& limits, QTextDocument& doc,
                  TextRuns& runs);

    // Inside a picture or object group, which is written back verbatim where
    // it would act again: document settings in it are not the document's.
    bool InVerbatimGroup() const { return m_pict || m_object; }
    // PNG and JPEG pictures kept but shown as a placeholder: past a decoding
    // bound, or damaged.
    int NotShown() const { return m_notShown; }

    // A destination word at wordStart, in group (at depth) of the stack.
    GroupEntry Enter(EmbeddedWord word, Group& group, qsizetype wordStart, qsizetype depth);
    void Property(PictureWord word, int value, int param, const Group& group);

    // Picture data: hex text from pos up to the next backslash or brace
    // (returns where it stopped), and the raw bytes of \bin.
    qsizetype ReadHex(qsizetype pos);
    void AppendBinary(const Group& group, QByteArrayView bytes);

    void AppendFieldInstruction(const Group& group, QStringView text);
    void AppendShapeName(QStringView text);

    // The group at depth closes; complete when its '}' was read, with end
    // just past it. EndField comes for the group that owns a field.
    void EndGroup(qsizetype depth, bool complete, qsizetype end, const Group& group);
    void EndField(bool complete, const Group& group);

private:
    struct Pict {
        qsizetype wordStart = 0;  // offset of the \pict word
        qsizetype depth = 0;      // stack size while the \pict group is open
        int uc = 1;               // the \uc the group was read with
        Dest context = Dest::Text;
        PictureDataKind kind = PictureDataKind::None;
        bool oversized = false;
        int nibble = -1;  // a pending high hex digit
        // Indexed by Axis.
        int size[2] = {0, 0};       // pixels, or for metafiles hundredths of a millimetre
        int goal[2] = {0, 0};       // twips
        int scale[2] = {100, 100};  // percent
        QByteArray data;

        // In pixels: the goal size, else the picture's own, else \picw/\pich.
        QSizeF ShownSize(QSize natural) const;
    };
    struct Object {
        qsizetype wordStart = 0;  // offset of the \object word
        qsizetype depth = 0;
        int uc = 1;
        // Indexed by Axis.
        int size[2] = {0, 0};       // twips
        int scale[2] = {100, 100};  // percent
        bool hasResult = false;
        QImage resultImage;  // the shown \result picture, when it is PNG or JPEG
        QSizeF resultSize;   // shown size from the result picture, in pixels
    };
    struct Shape {
        qsizetype depth = 0;  // stack size while the \shp group is open
        bool pictureShown = false;
    };
    struct Field {
        QString instruction;
        bool resultSeen = false;
        bool includePicture = false;
        bool pictureDone = false;
        QString path;
    };

    // The number a size or scale word sets in the open picture or object.
    int* Number(PictureWord word, Axis axis);
    GroupEntry StartPict(Group& group, qsizetype wordStart, qsizetype depth);
    GroupEntry StartObject(Group& group, qsizetype wordStart, qsizetype depth);
    GroupEntry EnterShape(EmbeddedWord word, Group& group, qsizetype depth);
    GroupEntry EnterField(EmbeddedWord word, Group& group);
    void FinishPict(qsizetype end, const Group& group);
    void FinishObject(qsizetype end, const Group& group);
    QImage Decode(const QByteArray& data, bool anyFormat);
    QByteArray RawGroup(qsizetype wordStart, qsizetype end, int uc) const;
    void InsertLinked(const QString& path, QByteArray data, QImage image, QSizeF shown,
                      const CharState& chr);
    void InsertPicture(QTextImageFormat format, const QImage& image, const CharState& chr);

    QByteArrayView m_data;
    ReadLimits m_limits;
    QTextDocument& m_doc;
    TextRuns& m_runs;
    qsizetype m_decodedBytes = 0;
    qint64 m_decodeWork = 0;  // pixels times scans decoded so far
    int m_notShown = 0;
    quint64 m_pictures = 0;  // serial for the formats' hash salt

    std::optional<Pict> m_pict;
    std::optional<Object> m_object;
    std::optional<Shape> m_shape;
    QString m_shapeProperty;
    std::vector<Field> m_fields;
    QString m_placeholderName;
};

}  // namespace tellarc::rtf::detail
