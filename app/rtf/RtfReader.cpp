#include "CodePage.h"
#include "Pictures.h"
#include "Rtf.h"
#include "Scan.h"
#include "TextObjects.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHash>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tellarc::rtf {

namespace {

using namespace detail;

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

struct CharState {
    int font = -1;  // -1: the document's default font (\deff)
    int halfPoints = 24;
    int fg = 0;
    int highlight = 0;
    int shading = 0;  // \chcbpat or \cb
    quint8 underline = QTextCharFormat::NoUnderline;
    quint8 vAlign = QTextCharFormat::AlignNormal;
    bool bold = false;
    bool italic = false;
    bool strike = false;
    bool hidden = false;

    bool operator==(const CharState&) const = default;
};

struct CharStateHash {
    size_t operator()(const CharState& s) const {
        size_t h = size_t(s.font) * 1000003u;
        h ^= size_t(s.halfPoints) * 7919u + size_t(s.fg) * 131u;
        h ^= (size_t(s.highlight) << 16) ^ (size_t(s.shading) << 24);
        h ^= size_t(s.underline) << 3 ^ size_t(s.vAlign) << 7 ^ size_t(s.bold) << 9 ^
             size_t(s.italic) << 10 ^ size_t(s.strike) << 11 ^ size_t(s.hidden) << 12;
        return h;
    }
};

struct Group {
    CharState chr;
    Dest dest = Dest::Text;
    int uc = 1;              // fallback characters after \uN
    int field = -1;          // innermost enclosing field, index into Reader::m_fields
    bool ownsField = false;  // this group is the \field group
};

struct FontEntry {
    QString name;
    int codePage = 0;  // 0: the document's
};

struct Field {
    QString instruction;
    bool resultSeen = false;
    bool includePicture = false;
    bool pictureDone = false;
    QString path;
};

enum class PictKind { None, Png, Jpeg, Other };

struct PictBuilder {
    qsizetype wordStart = 0;  // offset of the \pict word
    qsizetype depth = 0;      // stack size while the \pict group is open
    Dest context = Dest::Text;
    PictKind kind = PictKind::None;
    bool oversized = false;
    int nibble = -1;  // a pending high hex digit
    int picw = 0, pich = 0, goalw = 0, goalh = 0;
    int scalex = 100, scaley = 100;
    QByteArray data;
};

struct Shape {
    qsizetype depth = 0;  // stack size while the \shp group is open
    bool pictureShown = false;
};

struct ObjectBuilder {
    qsizetype wordStart = 0;  // offset of the \object word
    qsizetype depth = 0;
    int objw = 0, objh = 0;
    int scalex = 100, scaley = 100;
    bool hasResult = false;
    QImage resultImage;  // the shown \result picture, when it is PNG or JPEG
    QSizeF resultSize;   // shown size from the result picture, in pixels
};

enum class Kw : quint8 {
    // document
    Ansi,
    Mac,
    Pc,
    Pca,
    AnsiCpg,
    Deff,
    Uc,
    U,
    Upr,
    Ud,
    // destinations
    FontTbl,
    ColorTbl,
    Pict,
    Object,
    Field,
    FldInst,
    FldRslt,
    Result,
    ShpPict,
    Shp,
    ShpInst,
    ShpRslt,
    Sp,
    Sn,
    Sv,
    SkipDest,
    // characters
    Plain,
    Bold,
    Italic,
    Ul,
    UlNone,
    UlDash,
    UlDot,
    UlDashDot,
    UlDashDotDot,
    UlWave,
    Strike,
    Font,
    FontSize,
    Cf,
    Cb,
    Highlight,
    ChCbPat,
    Super,
    Sub,
    NoSuperSub,
    Hidden,
    // breaks and specials
    Par,
    Line,
    Tab,
    Cell,
    Row,
    Emdash,
    Endash,
    Bullet,
    LQuote,
    RQuote,
    LDblQuote,
    RDblQuote,
    EmSpace,
    EnSpace,
    QmSpace,
    Zwj,
    Zwnj,
    LtrMark,
    RtlMark,
    // tables
    FCharset,
    Cpg,
    Red,
    Green,
    Blue,
    // pictures and objects
    PngBlip,
    JpegBlip,
    OtherBlip,
    PicW,
    PicH,
    PicWGoal,
    PicHGoal,
    PicScaleX,
    PicScaleY,
    Bin,
    ObjW,
    ObjH,
    ObjScaleX,
    ObjScaleY,
};

const std::unordered_map<std::string_view, Kw>& Keywords() {
    static const std::unordered_map<std::string_view, Kw> table = [] {
        std::unordered_map<std::string_view, Kw> t = {
            {"ansi", Kw::Ansi},
            {"mac", Kw::Mac},
            {"pc", Kw::Pc},
            {"pca", Kw::Pca},
            {"ansicpg", Kw::AnsiCpg},
            {"deff", Kw::Deff},
            {"uc", Kw::Uc},
            {"u", Kw::U},
            {"upr", Kw::Upr},
            {"ud", Kw::Ud},
            {"fonttbl", Kw::FontTbl},
            {"colortbl", Kw::ColorTbl},
            {"pict", Kw::Pict},
            {"object", Kw::Object},
            {"field", Kw::Field},
            {"fldinst", Kw::FldInst},
            {"fldrslt", Kw::FldRslt},
            {"result", Kw::Result},
            {"shppict", Kw::ShpPict},
            {"shp", Kw::Shp},
            {"shpinst", Kw::ShpInst},
            {"shprslt", Kw::ShpRslt},
            {"sp", Kw::Sp},
            {"sn", Kw::Sn},
            {"sv", Kw::Sv},
            {"plain", Kw::Plain},
            {"b", Kw::Bold},
            {"i", Kw::Italic},
            {"ul", Kw::Ul},
            {"ulw", Kw::Ul},
            {"uldb", Kw::Ul},
            {"ulth", Kw::Ul},
            {"ulnone", Kw::UlNone},
            {"uldash", Kw::UlDash},
            {"ulthdash", Kw::UlDash},
            {"ulldash", Kw::UlDash},
            {"ulthldash", Kw::UlDash},
            {"uld", Kw::UlDot},
            {"ulthd", Kw::UlDot},
            {"uldashd", Kw::UlDashDot},
            {"ulthdashd", Kw::UlDashDot},
            {"uldashdd", Kw::UlDashDotDot},
            {"ulthdashdd", Kw::UlDashDotDot},
            {"ulwave", Kw::UlWave},
            {"ulhwave", Kw::UlWave},
            {"ululdbwave", Kw::UlWave},
            {"strike", Kw::Strike},
            {"striked", Kw::Strike},
            {"f", Kw::Font},
            {"fs", Kw::FontSize},
            {"cf", Kw::Cf},
            {"cb", Kw::Cb},
            {"highlight", Kw::Highlight},
            {"chcbpat", Kw::ChCbPat},
            {"super", Kw::Super},
            {"sub", Kw::Sub},
            {"nosupersub", Kw::NoSuperSub},
            {"v", Kw::Hidden},
            {"par", Kw::Par},
            {"sect", Kw::Par},
            {"page", Kw::Par},
            {"line", Kw::Line},
            {"lbr", Kw::Line},
            {"tab", Kw::Tab},
            {"cell", Kw::Cell},
            {"nestcell", Kw::Cell},
            {"row", Kw::Row},
            {"nestrow", Kw::Row},
            {"emdash", Kw::Emdash},
            {"endash", Kw::Endash},
            {"bullet", Kw::Bullet},
            {"lquote", Kw::LQuote},
            {"rquote", Kw::RQuote},
            {"ldblquote", Kw::LDblQuote},
            {"rdblquote", Kw::RDblQuote},
            {"emspace", Kw::EmSpace},
            {"enspace", Kw::EnSpace},
            {"qmspace", Kw::QmSpace},
            {"zwj", Kw::Zwj},
            {"zwnj", Kw::Zwnj},
            {"ltrmark", Kw::LtrMark},
            {"rtlmark", Kw::RtlMark},
            {"fcharset", Kw::FCharset},
            {"cpg", Kw::Cpg},
            {"red", Kw::Red},
            {"green", Kw::Green},
            {"blue", Kw::Blue},
            {"pngblip", Kw::PngBlip},
            {"jpegblip", Kw::JpegBlip},
            {"emfblip", Kw::OtherBlip},
            {"wmetafile", Kw::OtherBlip},
            {"macpict", Kw::OtherBlip},
            {"pmmetafile", Kw::OtherBlip},
            {"dibitmap", Kw::OtherBlip},
            {"wbitmap", Kw::OtherBlip},
            {"picw", Kw::PicW},
            {"pich", Kw::PicH},
            {"picwgoal", Kw::PicWGoal},
            {"pichgoal", Kw::PicHGoal},
            {"picscalex", Kw::PicScaleX},
            {"picscaley", Kw::PicScaleY},
            {"bin", Kw::Bin},
            {"objw", Kw::ObjW},
            {"objh", Kw::ObjH},
            {"objscalex", Kw::ObjScaleX},
            {"objscaley", Kw::ObjScaleY},
        };
        // Destinations whose text is not part of the document, skipped whole
        // even when a writer leaves out the \* that would say so.
        for (const char* word : {"stylesheet",
                                 "info",
                                 "header",
                                 "headerl",
                                 "headerr",
                                 "headerf",
                                 "footer",
                                 "footerl",
                                 "footerr",
                                 "footerf",
                                 "footnote",
                                 "annotation",
                                 "atnid",
                                 "atnauthor",
                                 "atndate",
                                 "atnref",
                                 "atntime",
                                 "atrfstart",
                                 "atrfend",
                                 "xe",
                                 "tc",
                                 "tcn",
                                 "txe",
                                 "rxe",
                                 "listtable",
                                 "listoverridetable",
                                 "revtbl",
                                 "rsidtbl",
                                 "generator",
                                 "filetbl",
                                 "nonshppict",
                                 "objdata",
                                 "objclass",
                                 "objname",
                                 "objalias",
                                 "objsect",
                                 "objtime",
                                 "template",
                                 "author",
                                 "operator",
                                 "title",
                                 "subject",
                                 "keywords",
                                 "comment",
                                 "doccomm",
                                 "company",
                                 "manager",
                                 "category",
                                 "hlinkbase",
                                 "creatim",
                                 "revtim",
                                 "printim",
                                 "buptim",
                                 "fontemb",
                                 "fontfile",
                                 "falt",
                                 "panose",
                                 "bkmkstart",
                                 "bkmkend",
                                 "pn",
                                 "pntxta",
                                 "pntxtb",
                                 "ftnsep",
                                 "ftnsepc",
                                 "ftncn",
                                 "aftnsep",
                                 "aftnsepc",
                                 "aftncn",
                                 "do",
                                 "shptxt",
                                 "picprop",
                                 "blipuid",
                                 "background",
                                 "docvar",
                                 "pgdsctbl",
                                 "themedata",
                                 "colorschememapping",
                                 "latentstyles",
                                 "datastore",
                                 "xmlnstbl",
                                 "mmathPr",
                                 "userprops",
                                 "fldtype",
                                 "formfield",
                                 "datafield",
                                 "private",
                                 "pgptbl",
                                 "protusertbl",
                                 "listpicture",
                                 "wgrffmtfilter",
                                 "fchars",
                                 "lchars",
                                 "xform",
                                 "htmltag",
                                 "mhtmltag"}) {
            t.emplace(word, Kw::SkipDest);
        }
        return t;
    }();
    return table;
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Long runs go into the document in pieces of this many characters, so the
// buffer stays small and warm instead of growing to the size of the file.
constexpr qsizetype kRunChunk = 1 << 20;

// QTextImageFormat sizes are pixels; keep absurd values from reaching layout.
constexpr double kMaxShownPixels = 16384;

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
    if (i < text.size() && !text.at(i).isSpace()) {
        return {};
    }
    while (i < text.size() && text.at(i).isSpace()) {
        ++i;
    }
    QString path;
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
        path = QUrl(path).toLocalFile();
    }
    return path;
}

class Reader {
public:
    Reader(QByteArrayView data, QTextDocument& doc, const ReadLimits& limits)
        : m_data(data), m_size(data.size()), m_doc(doc), m_limits(limits), m_cursor(&doc) {
        m_limits.maxDepth = qMax(1, m_limits.maxDepth);
        m_limits.maxPictureBytes = qMax<qsizetype>(0, m_limits.maxPictureBytes);
    }

    ReadResult Read(qsizetype start) {
        m_cursor.beginEditBlock();
        m_pos = start;
        OpenGroup();
        while (m_pos < m_size && !m_stack.empty()) {
            const char c = m_data[m_pos];
            if (c == '{') {
                OpenGroup();
            } else if (c == '}') {
                CloseGroup();
            } else if (c == '\\') {
                ControlWord();
            } else {
                Chars();
            }
        }
        if (!m_stack.empty()) {
            m_truncated = true;
            FlushBytes();
        }
        FlushRun();
        m_cursor.endEditBlock();
        return m_truncated ? ReadResult::Truncated : ReadResult::Ok;
    }

private:
    Group& Top() { return m_stack.back(); }

    // ---- groups ----

    void OpenGroup() {
        FlushBytes();
        m_skip = 0;
        m_ignorable = false;
        if (qsizetype(m_stack.size()) >= m_limits.maxDepth ||
            (!m_stack.empty() && Top().dest == Dest::Pict)) {
            // Too deep to keep state for, or structure inside picture data we
            // do not read: step over the whole group.
            const qsizetype end = GroupEnd(m_data, m_pos);
            m_truncated = m_truncated || end < 0;
            m_pos = end < 0 ? m_size : end;
            return;
        }
        m_stack.push_back(m_stack.empty() ? Group{} : Top());
        Top().ownsField = false;
        ++m_pos;
    }

    void CloseGroup() {
        FlushBytes();
        m_skip = 0;
        m_ignorable = false;
        ++m_pos;
        PopGroup(true);
    }

    // Leaves the group that is open at m_pos without reading the rest of it.
    void SkipGroup() {
        FlushBytes();
        const qsizetype end = GroupEnd(m_data, m_pos, 1);
        m_truncated = m_truncated || end < 0;
        m_pos = end < 0 ? m_size : end;
        m_skip = 0;
        m_ignorable = false;
        PopGroup(false);
    }

    void PopGroup(bool complete) {
        const qsizetype depth = qsizetype(m_stack.size());
        if (m_pict && m_pict->depth == depth) {
            if (complete) {
                FinishPict();
            }
            m_pict.reset();
        }
        if (m_object && m_object->depth == depth) {
            if (complete) {
                FinishObject();
            }
            m_object.reset();
        }
        if (m_shape && m_shape->depth == depth) {
            m_shape.reset();
        }
        // A font entry ends with its ';', or failing that with the group it
        // began in; groups inside it (\panose, \falt) do not end it.
        if (m_fontEntry && depth <= m_fontEntryDepth) {
            CommitFont();
        }
        const Group& group = Top();
        if (group.ownsField) {
            if (complete) {
                FinishField();
            }
            m_fields.pop_back();
        }
        m_stack.pop_back();
    }

    // ---- text ----

    int CodePage() const {
        int cp = 0;
        if (!m_stack.empty() && m_stack.back().dest == Dest::FontTable) {
            cp = m_fontEntry ? m_fontEntry->second.codePage : 0;
        } else if (!m_stack.empty()) {
            const int font = m_stack.back().chr.font < 0 ? m_deff : m_stack.back().chr.font;
            auto it = m_fonts.constFind(font);
            if (it != m_fonts.constEnd()) {
                cp = it->codePage;
            }
        }
        return cp > 0 ? cp : m_ansiCodePage;
    }

    void FlushBytes() {
        if (m_bytes.isEmpty()) {
            return;
        }
        m_decoded.resize(0);
        m_decoder.Decode(m_bytesCodePage, m_bytes.constData(), m_bytes.size(), m_decoded);
        m_bytes.resize(0);
        Emit(m_decoded);
    }

    void AddByte(char byte) {
        const int cp = CodePage();
        if (!m_bytes.isEmpty() && cp != m_bytesCodePage) {
            FlushBytes();
        }
        m_bytesCodePage = cp;
        m_bytes += byte;
    }

    // A paragraph mark is held back until something follows it: the last
    // \par of a document closes its last paragraph rather than opening one.
    void Paragraph() {
        if (m_parPending) {
            AppendToRun(QStringView(u"\u2029"));
        }
        m_parPending = true;
    }

    void AppendToRun(QStringView text) {
        const CharState& chr = Top().chr;
        if (m_run.isEmpty()) {
            m_runState = chr;
        } else if (!(m_runState == chr)) {
            FlushRun();
            m_runState = chr;
        }
        m_run.append(text);
        if (m_run.size() >= kRunChunk) {
            FlushRun();
        }
    }

    void Emit(QStringView text) {
        if (text.isEmpty()) {
            return;
        }
        switch (Top().dest) {
            case Dest::Text:
                if (Top().chr.hidden) {
                    return;
                }
                if (m_parPending) {
                    m_parPending = false;
                    AppendToRun(QStringView(u"\u2029"));
                }
                AppendToRun(text);
                return;
            case Dest::FontTable:
                if (m_fontEntry) {
                    m_fontEntry->second.name.append(text);
                }
                return;
            case Dest::FieldInst:
                if (Top().field >= 0) {
                    m_fields[Top().field].instruction.append(text);
                }
                return;
            case Dest::ShapeName:
                if (m_shapeProperty.size() < 64) {
                    m_shapeProperty.append(text);
                }
                return;
            default:
                return;
        }
    }

    void Emit(char16_t ch) { Emit(QStringView(&ch, 1)); }

    const QTextCharFormat& FormatFor(const CharState& s) {
        auto it = m_formats.find(s);
        if (it != m_formats.end()) {
            return it->second;
        }
        QTextCharFormat f;
        auto font = m_fonts.constFind(s.font < 0 ? m_deff : s.font);
        if (font != m_fonts.constEnd() && !font->name.isEmpty()) {
            f.setFontFamilies({font->name});
        }
        f.setFontPointSize(s.halfPoints / 2.0);
        if (const QColor c = Color(s.fg); c.isValid()) {
            f.setForeground(c);
        }
        // For backgrounds 0 means none, even where entry 0 is a real colour.
        const QColor bg = s.highlight ? Color(s.highlight)
                          : s.shading ? Color(s.shading)
                                      : QColor();
        if (bg.isValid()) {
            f.setBackground(bg);
        }
        if (s.bold) {
            f.setFontWeight(QFont::Bold);
        }
        if (s.italic) {
            f.setFontItalic(true);
        }
        if (s.underline != QTextCharFormat::NoUnderline) {
            f.setUnderlineStyle(QTextCharFormat::UnderlineStyle(s.underline));
        }
        if (s.strike) {
            f.setFontStrikeOut(true);
        }
        if (s.vAlign != QTextCharFormat::AlignNormal) {
            f.setVerticalAlignment(QTextCharFormat::VerticalAlignment(s.vAlign));
        }
        return m_formats.emplace(s, f).first->second;
    }

    QColor Color(int index) const {
        return index >= 0 && index < m_colors.size() ? m_colors[index] : QColor();
    }

    void FlushRun() {
        if (m_run.isEmpty()) {
            return;
        }
        m_cursor.insertText(m_run, FormatFor(m_runState));
        m_run.resize(0);
    }

    void Chars() {
        const char* bytes = m_data.data();
        while (m_pos < m_size) {
            const char c = bytes[m_pos];
            if (c == '\\' || c == '{' || c == '}') {
                return;
            }
            if (c == '\r' || c == '\n' || c == '\0') {
                ++m_pos;
                continue;
            }
            if (m_skip > 0) {
                --m_skip;
                ++m_pos;
                continue;
            }
            const Dest dest = Top().dest;
            if (dest == Dest::Pict) {
                PictHex();
                continue;
            }
            if (dest == Dest::FontTable && c == ';') {
                FlushBytes();
                CommitFont();
                ++m_pos;
                continue;
            }
            if (dest == Dest::ColorTable) {
                if (c == ';') {
                    m_colors.push_back(m_colorSet ? QColor(m_red, m_green, m_blue) : QColor());
                    m_red = m_green = m_blue = 0;
                    m_colorSet = false;
                }
                ++m_pos;
                continue;
            }
            const uchar u = uchar(c);
            if (u >= 0x80 || (!m_bytes.isEmpty() && IsMultiByteCodePage(m_bytesCodePage))) {
                // 8-bit text, or a trail byte of a double-byte character
                AddByte(c);
                ++m_pos;
                continue;
            }
            FlushBytes();
            // The common case: a stretch of plain ASCII in one go.
            qsizetype end = m_pos + 1;
            while (end < m_size) {
                const uchar d = uchar(bytes[end]);
                if (d == '\\' || d == '{' || d == '}' || d == '\r' || d == '\n' || d == 0 ||
                    d >= 0x80 || (d == ';' && dest != Dest::Text)) {
                    break;
                }
                ++end;
            }
            Emit(QLatin1StringView(bytes + m_pos, end - m_pos));
            m_pos = end;
        }
    }

    void Emit(QLatin1StringView latin) {
        if (Top().dest == Dest::Text && !Top().chr.hidden) {
            if (m_parPending) {
                m_parPending = false;
                AppendToRun(QStringView(u"\u2029"));
            }
            const CharState& chr = Top().chr;
            if (!m_run.isEmpty() && !(m_runState == chr)) {
                FlushRun();
            }
            if (m_run.isEmpty()) {
                m_runState = chr;
            }
            m_run.append(latin);
            if (m_run.size() >= kRunChunk) {
                FlushRun();
            }
            return;
        }
        Emit(QStringView(QString(latin)));
    }

    // ---- control words ----

    void ControlWord() {
        const char* bytes = m_data.data();
        qsizetype p = m_pos + 1;
        if (p >= m_size) {
            m_pos = m_size;
            return;
        }
        if (!IsLetter(bytes[p])) {
            ControlSymbol(bytes[p]);
            return;
        }
        const qsizetype nameStart = p;
        while (p < m_size && IsLetter(bytes[p])) {
            ++p;
        }
        const std::string_view name(bytes + nameStart, size_t(p - nameStart));
        bool hasParam = false;
        qint64 param = 0;
        bool negative = false;
        if (p + 1 < m_size && bytes[p] == '-' && IsDigit(bytes[p + 1])) {
            negative = true;
            ++p;
        }
        int digits = 0;
        while (p < m_size && IsDigit(bytes[p])) {
            if (digits < 12) {
                param = param * 10 + (bytes[p] - '0');
            }
            ++digits;
            ++p;
        }
        hasParam = digits > 0;
        param = qBound<qint64>(INT_MIN, negative ? -param : param, qint64(INT_MAX));
        if (p < m_size && bytes[p] == ' ') {
            ++p;
        }
        const qsizetype wordStart = m_pos;
        m_wordStart = wordStart;
        m_pos = p;

        const auto& table = Keywords();
        const auto found = table.find(name);
        const bool known = found != table.end();
        const Kw kw = known ? found->second : Kw::SkipDest;

        if (known && kw == Kw::Bin) {
            Bin(wordStart);
            return;
        }
        if (m_skip > 0) {
            --m_skip;
            return;
        }
        FlushBytes();
        if (m_ignorable) {
            m_ignorable = false;
            // Under \* only the destinations we read are entered; the rest go.
            if (!known ||
                !(kw == Kw::FldInst || kw == Kw::ShpPict || kw == Kw::ShpInst || kw == Kw::Ud ||
                  kw == Kw::Result || kw == Kw::Pict || kw == Kw::Object)) {
                SkipGroup();
                return;
            }
        }
        if (!known) {
            return;
        }
        Keyword(kw, hasParam, int(param));
    }

    void ControlSymbol(char c) {
        m_pos += 2;
        if (c == '\'') {
            int hi = m_pos < m_size ? HexValue(m_data[m_pos]) : -1;
            int lo = m_pos + 1 < m_size ? HexValue(m_data[m_pos + 1]) : -1;
            if (hi < 0 || lo < 0) {
                return;
            }
            m_pos += 2;
            if (m_skip > 0) {
                --m_skip;
                return;
            }
            const Dest dest = Top().dest;
            if (dest == Dest::Pict || dest == Dest::ColorTable) {
                return;
            }
            AddByte(char(hi * 16 + lo));
            return;
        }
        if (c == '\r' || c == '\n') {
            // A backslash before a line end is an old way of writing \par.
            if (m_skip > 0) {
                --m_skip;
                return;
            }
            FlushBytes();
            if (Top().dest == Dest::Text) {
                Paragraph();
            }
            return;
        }
        if (m_skip > 0) {
            --m_skip;
            return;
        }
        if ((c == '\\' || c == '{' || c == '}') && !m_bytes.isEmpty() &&
            IsMultiByteCodePage(m_bytesCodePage)) {
            AddByte(c);  // a trail byte that happens to be an RTF special
            return;
        }
        FlushBytes();
        switch (c) {
            case '\\':
            case '{':
            case '}':
                if (Top().dest == Dest::Pict) {
                    return;
                }
                if (Top().dest == Dest::FontTable || Top().dest == Dest::FieldInst ||
                    Top().dest == Dest::Text) {
                    Emit(char16_t(c));
                }
                return;
            case '~':
                Emit(u'\u00a0');
                return;
            case '-':
                Emit(u'\u00ad');
                return;
            case '_':
                Emit(u'\u2011');
                return;
            case '*':
                m_ignorable = true;
                return;
            default:
                return;  // \| \: and the like: formula and index marks
        }
    }

    void Bin(qsizetype wordStart) {
        const BinRun run = ParseBin(m_data, wordStart);
        m_pos = run.dataStart + run.length;
        if (m_skip > 0) {
            --m_skip;  // the data goes with the word as one skipped character
            return;
        }
        FlushBytes();
        if (m_pict && Top().dest == Dest::Pict) {
            if (m_pict->data.size() + run.length > m_limits.maxPictureBytes) {
                m_pict->oversized = true;
                m_pict->data.clear();
            } else if (!m_pict->oversized) {
                m_pict->data.append(m_data.data() + run.dataStart, run.length);
            }
        }
    }

    void PictHex() {
        PictBuilder& pict = *m_pict;
        const char* bytes = m_data.data();
        const qsizetype limit = m_limits.maxPictureBytes;
        while (m_pos < m_size) {
            const char c = bytes[m_pos];
            if (c == '\\' || c == '{' || c == '}') {
                return;
            }
            ++m_pos;
            const int v = HexValue(c);
            if (v < 0 || pict.oversized) {
                continue;
            }
            if (pict.nibble < 0) {
                pict.nibble = v;
                continue;
            }
            if (pict.data.size() >= limit) {
                pict.oversized = true;
                pict.data.clear();
                continue;
            }
            pict.data += char(pict.nibble * 16 + v);
            pict.nibble = -1;
        }
    }

    void SetUnderline(quint8 style, bool hasParam, int param) {
        Top().chr.underline = hasParam && param == 0 ? quint8(QTextCharFormat::NoUnderline) : style;
    }

    void Keyword(Kw kw, bool hasParam, int param) {
        Group& g = Top();
        CharState& chr = g.chr;
        const bool on = !hasParam || param != 0;
        // A picture or object group is written back verbatim, where it would
        // act again; document settings inside it are not the document's.
        if (m_pict || m_object) {
            switch (kw) {
                case Kw::Ansi:
                case Kw::Mac:
                case Kw::Pc:
                case Kw::Pca:
                case Kw::AnsiCpg:
                case Kw::Deff:
                    return;
                case Kw::FontTbl:
                case Kw::ColorTbl:
                    SkipGroup();
                    return;
                default:
                    break;
            }
        }
        switch (kw) {
            // document
            case Kw::Ansi:
                m_ansiCodePage = 1252;
                return;
            case Kw::Mac:
                m_ansiCodePage = 10000;
                return;
            case Kw::Pc:
                m_ansiCodePage = 437;
                return;
            case Kw::Pca:
                m_ansiCodePage = 850;
                return;
            case Kw::AnsiCpg:
                if (param > 0) m_ansiCodePage = param;
                return;
            case Kw::Deff:
                m_deff = param;
                return;
            case Kw::Uc:
                g.uc = qBound(0, param, 255);
                return;
            case Kw::U:
                Emit(char16_t(param & 0xffff));  // negative values are the upper half of 16 bits
                m_skip = g.uc;
                return;
            case Kw::Upr: {
                // {\upr{8-bit version}{\*\ud{Unicode version}}}: keep the second.
                while (m_pos < m_size &&
                       (m_data[m_pos] == ' ' || m_data[m_pos] == '\r' || m_data[m_pos] == '\n')) {
                    ++m_pos;
                }
                if (m_pos < m_size && m_data[m_pos] == '{') {
                    const qsizetype end = GroupEnd(m_data, m_pos);
                    m_pos = end < 0 ? m_size : end;
                }
                return;
            }
            case Kw::Shp:
                // A drawing shape, floating in the page; here it is shown
                // inline, by its picture or else by its fallback result.
                if (g.dest == Dest::Text && !m_shape) {
                    m_shape = Shape{qsizetype(m_stack.size())};
                }
                return;
            case Kw::ShpInst:
                if (m_shape && g.dest == Dest::Text) {
                    g.dest = Dest::ShapeInst;
                } else {
                    SkipGroup();
                }
                return;
            case Kw::ShpRslt:
                if (m_shape && m_shape->pictureShown) {
                    SkipGroup();
                }
                return;
            case Kw::Sp:
                if (g.dest != Dest::ShapeInst) {
                    SkipGroup();
                }
                return;
            case Kw::Sn:
                if (g.dest != Dest::ShapeInst) {
                    SkipGroup();
                    return;
                }
                g.dest = Dest::ShapeName;
                m_shapeProperty.clear();
                return;
            case Kw::Sv:
                if (g.dest != Dest::ShapeInst || m_shapeProperty.trimmed() != u"pib") {
                    SkipGroup();
                    return;
                }
                g.dest = Dest::ShapePicture;
                return;
            case Kw::Ud:
            case Kw::ShpPict:
                return;  // transparent wrappers

            // destinations
            case Kw::SkipDest:
                SkipGroup();
                return;
            case Kw::FontTbl:
                g.dest = Dest::FontTable;
                return;
            case Kw::ColorTbl:
                g.dest = Dest::ColorTable;
                m_colors.clear();
                m_red = m_green = m_blue = 0;
                m_colorSet = false;
                return;
            case Kw::Pict:
                StartPict();
                return;
            case Kw::Object:
                StartObject();
                return;
            case Kw::Field:
                if (g.dest != Dest::Text || g.ownsField || m_fields.size() >= 64) {
                    return;
                }
                m_fields.push_back({});
                g.field = int(m_fields.size()) - 1;
                g.ownsField = true;
                return;
            case Kw::FldInst:
                if (g.field < 0 || g.dest != Dest::Text) {
                    SkipGroup();
                    return;
                }
                g.dest = Dest::FieldInst;
                return;
            case Kw::FldRslt:
                if (g.field >= 0 && g.dest == Dest::Text) {
                    Field& field = m_fields[g.field];
                    field.resultSeen = true;
                    const QString path = IncludePicturePath(field.instruction);
                    if (!path.isEmpty()) {
                        field.includePicture = true;
                        field.path = path;
                        g.dest = Dest::PictureResult;
                    }
                }
                return;
            case Kw::Result:
                if (m_object && g.dest == Dest::Object) {
                    g.dest = Dest::ObjectResult;
                }
                return;

            // characters
            case Kw::Plain: {
                const int uc = g.uc;
                chr = CharState{};
                g.uc = uc;
                return;
            }
            case Kw::Bold:
                chr.bold = on;
                return;
            case Kw::Italic:
                chr.italic = on;
                return;
            case Kw::Ul:
                SetUnderline(QTextCharFormat::SingleUnderline, hasParam, param);
                return;
            case Kw::UlNone:
                chr.underline = QTextCharFormat::NoUnderline;
                return;
            case Kw::UlDash:
                SetUnderline(QTextCharFormat::DashUnderline, hasParam, param);
                return;
            case Kw::UlDot:
                SetUnderline(QTextCharFormat::DotLine, hasParam, param);
                return;
            case Kw::UlDashDot:
                SetUnderline(QTextCharFormat::DashDotLine, hasParam, param);
                return;
            case Kw::UlDashDotDot:
                SetUnderline(QTextCharFormat::DashDotDotLine, hasParam, param);
                return;
            case Kw::UlWave:
                SetUnderline(QTextCharFormat::WaveUnderline, hasParam, param);
                return;
            case Kw::Strike:
                chr.strike = on;
                return;
            case Kw::Font:
                if (g.dest == Dest::FontTable) {
                    CommitFont();
                    m_fontEntry.emplace(param, FontEntry{});
                    m_fontEntryDepth = qsizetype(m_stack.size());
                } else {
                    chr.font = param;
                }
                return;
            case Kw::FontSize:
                // Word's own range; a huge size would only make layout crawl.
                chr.halfPoints = param > 0 ? qMin(param, 3276) : 24;
                return;
            case Kw::Cf:
                chr.fg = param;
                return;
            case Kw::Cb:
            case Kw::ChCbPat:
                chr.shading = param;
                return;
            case Kw::Highlight:
                chr.highlight = param;
                return;
            case Kw::Super:
                chr.vAlign = on ? QTextCharFormat::AlignSuperScript : QTextCharFormat::AlignNormal;
                return;
            case Kw::Sub:
                chr.vAlign = on ? QTextCharFormat::AlignSubScript : QTextCharFormat::AlignNormal;
                return;
            case Kw::NoSuperSub:
                chr.vAlign = QTextCharFormat::AlignNormal;
                return;
            case Kw::Hidden:
                chr.hidden = on;
                return;

            // breaks and specials
            case Kw::Par:
            case Kw::Row:
                if (g.dest == Dest::Text) {
                    Paragraph();
                }
                return;
            case Kw::Line:
                Emit(u'\u2028');
                return;
            case Kw::Tab:
            case Kw::Cell:
                Emit(u'\t');
                return;
            case Kw::Emdash:
                Emit(u'\u2014');
                return;
            case Kw::Endash:
                Emit(u'\u2013');
                return;
            case Kw::Bullet:
                Emit(u'\u2022');
                return;
            case Kw::LQuote:
                Emit(u'\u2018');
                return;
            case Kw::RQuote:
                Emit(u'\u2019');
                return;
            case Kw::LDblQuote:
                Emit(u'\u201c');
                return;
            case Kw::RDblQuote:
                Emit(u'\u201d');
                return;
            case Kw::EmSpace:
                Emit(u'\u2003');
                return;
            case Kw::EnSpace:
                Emit(u'\u2002');
                return;
            case Kw::QmSpace:
                Emit(u'\u2005');
                return;
            case Kw::Zwj:
                Emit(u'\u200d');
                return;
            case Kw::Zwnj:
                Emit(u'\u200c');
                return;
            case Kw::LtrMark:
                Emit(u'\u200e');
                return;
            case Kw::RtlMark:
                Emit(u'\u200f');
                return;

            // tables
            case Kw::FCharset:
                if (g.dest == Dest::FontTable && m_fontEntry) {
                    m_fontEntry->second.codePage = CodePageForCharset(param);
                }
                return;
            case Kw::Cpg:
                if (g.dest == Dest::FontTable && m_fontEntry && param > 0) {
                    m_fontEntry->second.codePage = param;
                }
                return;
            case Kw::Red:
                m_red = qBound(0, param, 255);
                m_colorSet = true;
                return;
            case Kw::Green:
                m_green = qBound(0, param, 255);
                m_colorSet = true;
                return;
            case Kw::Blue:
                m_blue = qBound(0, param, 255);
                m_colorSet = true;
                return;

            // pictures and objects
            case Kw::PngBlip:
            case Kw::JpegBlip:
            case Kw::OtherBlip:
                if (m_pict && g.dest == Dest::Pict) {
                    m_pict->kind = kw == Kw::PngBlip    ? PictKind::Png
                                   : kw == Kw::JpegBlip ? PictKind::Jpeg
                                                        : PictKind::Other;
                }
                return;
            case Kw::PicW:
                if (m_pict) m_pict->picw = param;
                return;
            case Kw::PicH:
                if (m_pict) m_pict->pich = param;
                return;
            case Kw::PicWGoal:
                if (m_pict) m_pict->goalw = param;
                return;
            case Kw::PicHGoal:
                if (m_pict) m_pict->goalh = param;
                return;
            case Kw::PicScaleX:
                if (m_pict && param > 0) m_pict->scalex = param;
                return;
            case Kw::PicScaleY:
                if (m_pict && param > 0) m_pict->scaley = param;
                return;
            case Kw::ObjW:
                if (m_object) m_object->objw = param;
                return;
            case Kw::ObjH:
                if (m_object) m_object->objh = param;
                return;
            case Kw::ObjScaleX:
                if (m_object && param > 0) m_object->scalex = param;
                return;
            case Kw::ObjScaleY:
                if (m_object && param > 0) m_object->scaley = param;
                return;
            case Kw::Bin:
                return;
        }
    }

    void CommitFont() {
        if (!m_fontEntry) {
            return;
        }
        FontEntry entry = std::move(m_fontEntry->second);
        entry.name = entry.name.trimmed();
        m_fonts.insert(m_fontEntry->first, std::move(entry));
        m_fontEntry.reset();
    }

    // ---- pictures ----

    void StartPict() {
        Group& g = Top();
        const bool shown = g.dest == Dest::Text || g.dest == Dest::PictureResult ||
                           g.dest == Dest::ObjectResult || g.dest == Dest::ShapePicture;
        if (m_pict || !shown) {
            SkipGroup();
            return;
        }
        PictBuilder pict;
        pict.wordStart = m_wordStart;
        pict.depth = qsizetype(m_stack.size());
        pict.context = g.dest;
        m_pict = std::move(pict);
        g.dest = Dest::Pict;
    }

    QSizeF PictShownSize(const PictBuilder& p, QSize natural) const {
        double w = 0;
        double h = 0;
        if (p.goalw > 0 && p.goalh > 0) {
            w = p.goalw / kTwipsPerPixel;
            h = p.goalh / kTwipsPerPixel;
        } else if (natural.isValid() && !natural.isEmpty()) {
            w = natural.width();
            h = natural.height();
        } else if (p.picw > 0 && p.pich > 0) {
            // Metafiles give \picw in hundredths of a millimetre.
            const bool metric = p.kind == PictKind::Other;
            w = metric ? p.picw * 96.0 / 2540.0 : double(p.picw);
            h = metric ? p.pich * 96.0 / 2540.0 : double(p.pich);
        } else {
            w = h = 32;
        }
        return {ClampPixels(w * double(p.scalex) / 100.0),
                ClampPixels(h * double(p.scaley) / 100.0)};
    }

    void FinishPict() {
        PictBuilder& p = *m_pict;
        if (p.oversized) {
            return;
        }
        const QByteArray format = SniffPictureFormat(p.data);
        const bool decodable =
            (p.kind == PictKind::Png || p.kind == PictKind::Jpeg) && !format.isEmpty();
        QImage image;
        if (decodable) {
            image = Decode(p.data, false);
        }
        const QSizeF shown = PictShownSize(p, image.size());

        if (p.context == Dest::ObjectResult) {
            if (m_object) {
                m_object->hasResult = true;
                m_object->resultSize = shown;
                m_object->resultImage = image;
            }
            return;
        }
        if (p.context == Dest::PictureResult) {
            Field& field = m_fields[Top().field];
            if (!field.pictureDone) {
                field.pictureDone = true;
                InsertLinked(field.path, decodable ? p.data : QByteArray(), image, shown);
            }
            return;
        }
        if (p.context == Dest::ShapePicture) {
            if (m_shape->pictureShown) {
                return;
            }
            m_shape->pictureShown = true;
        }
        QTextImageFormat fmt;
        fmt.setWidth(shown.width());
        fmt.setHeight(shown.height());
        if (decodable) {
            fmt.setProperty(kPictureKind, int(PictureKind::Embedded));
            fmt.setProperty(kPictureData, p.data);
            fmt.setProperty(kPictureFormat, QString::fromLatin1(format));
            InsertPicture(fmt, image);
        } else {
            // Kept byte for byte so a save writes back what we could not show.
            const qsizetype end = m_pos;  // just past this group's '}'
            fmt.setProperty(kPictureKind, int(PictureKind::Foreign));
            fmt.setProperty(kRawGroup, RawGroup(p.wordStart, end));
            InsertPicture(fmt, QImage());
        }
    }

    // Pictures are decoded within one budget for the whole file: a few bytes
    // of PNG can unpack to hundreds of megabytes, and many of them add up.
    QImage Decode(const QByteArray& data, bool anyFormat) {
        const qsizetype left = m_limits.maxDecodedBytes - m_decodedBytes;
        const QImage image = DecodePicture(data, left, anyFormat);
        m_decodedBytes += image.sizeInBytes();
        return image;
    }

    // The group from its destination word to its '}'. Whatever came between
    // the '{' and the word (text, formatting) has been read as usual already,
    // so it must not be kept a second time.
    QByteArray RawGroup(qsizetype wordStart, qsizetype end) const {
        QByteArray raw;
        raw.reserve(end - wordStart + 1);
        raw += '{';
        raw += m_data.sliced(wordStart, end - wordStart);
        return raw;
    }

    void InsertLinked(const QString& path, QByteArray data, QImage image, QSizeF shown) {
        // The file, when it is there, is what a linked picture shows.
        const QFileInfo info(path);
        if (info.isAbsolute() && info.isFile() && info.size() > 0 &&
            info.size() <= m_limits.maxPictureBytes) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.readAll();
                const QImage fromFile = Decode(bytes, true);
                if (!fromFile.isNull()) {
                    // Not PNG or JPEG (a GIF, say): the writer encodes the image instead.
                    data = SniffPictureFormat(bytes).isEmpty() ? QByteArray() : bytes;
                    if (image.isNull()) {
                        shown =
                            QSizeF(ClampPixels(fromFile.width()), ClampPixels(fromFile.height()));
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
        if (!data.isEmpty()) {
            fmt.setProperty(kPictureData, data);
            fmt.setProperty(kPictureFormat, QString::fromLatin1(SniffPictureFormat(data)));
        }
        InsertPicture(fmt, image);
    }

    void InsertPicture(QTextImageFormat fmt, const QImage& image) {
        if (m_parPending) {
            m_parPending = false;
            AppendToRun(QStringView(u"\u2029"));
        }
        FlushRun();
        if (image.isNull()) {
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
        m_cursor.insertImage(fmt);
    }

    void FinishField() {
        Field& field = m_fields.back();
        if (!field.resultSeen) {
            field.path = IncludePicturePath(field.instruction);
            field.includePicture = !field.path.isEmpty();
        }
        if (field.includePicture && !field.pictureDone) {
            field.pictureDone = true;
            InsertLinked(field.path, {}, {}, QSizeF(32, 32));
        }
    }

    // ---- objects ----

    void StartObject() {
        Group& g = Top();
        if (m_object || g.dest != Dest::Text) {
            SkipGroup();
            return;
        }
        ObjectBuilder object;
        object.wordStart = m_wordStart;
        object.depth = qsizetype(m_stack.size());
        m_object = std::move(object);
        g.dest = Dest::Object;
    }

    void FinishObject() {
        ObjectBuilder& o = *m_object;
        const QImage image = o.resultImage;
        QSizeF shown = o.resultSize;
        if (!o.hasResult) {
            shown = o.objw > 0 && o.objh > 0 ? QSizeF(o.objw / kTwipsPerPixel * o.scalex / 100.0,
                                                      o.objh / kTwipsPerPixel * o.scaley / 100.0)
                                             : QSizeF(32, 32);
        }
        QTextImageFormat fmt;
        fmt.setWidth(ClampPixels(shown.width()));
        fmt.setHeight(ClampPixels(shown.height()));
        fmt.setProperty(kPictureKind, int(PictureKind::Foreign));
        fmt.setProperty(kRawGroup, RawGroup(o.wordStart, m_pos));
        InsertPicture(fmt, image);
    }

    QByteArrayView m_data;
    const qsizetype m_size;
    QTextDocument& m_doc;
    ReadLimits m_limits;
    QTextCursor m_cursor;
    qsizetype m_pos = 0;

    std::vector<Group> m_stack;
    bool m_truncated = false;
    qsizetype m_decodedBytes = 0;
    qsizetype m_wordStart = 0;  // offset of the control word being handled
    int m_skip = 0;             // fallback characters still to drop after \uN
    bool m_ignorable = false;

    int m_ansiCodePage = kDefaultCodePage;
    int m_deff = 0;
    QHash<int, FontEntry> m_fonts;
    std::optional<std::pair<int, FontEntry>> m_fontEntry;
    qsizetype m_fontEntryDepth = 0;
    QList<QColor> m_colors;
    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_colorSet = false;

    ByteDecoder m_decoder;
    QByteArray m_bytes;  // 8-bit text not yet decoded
    int m_bytesCodePage = kDefaultCodePage;
    QString m_decoded;

    QString m_run;  // text not yet inserted, all in m_runState
    CharState m_runState;
    bool m_parPending = false;
    std::unordered_map<CharState, QTextCharFormat, CharStateHash> m_formats;

    std::optional<PictBuilder> m_pict;
    std::optional<ObjectBuilder> m_object;
    std::optional<Shape> m_shape;
    QString m_shapeProperty;
    std::vector<Field> m_fields;
    QString m_placeholderName;
};

// Where the RTF begins, or -1: "{\rtf" after an optional UTF-8 byte order
// mark and white space.
qsizetype RtfStart(QByteArrayView data) {
    qsizetype p = 0;
    if (data.startsWith("\xEF\xBB\xBF")) {
        p = 3;
    }
    while (p < data.size() &&
           (data[p] == ' ' || data[p] == '\t' || data[p] == '\r' || data[p] == '\n')) {
        ++p;
    }
    return data.sliced(p).startsWith("{\\rtf") ? p : -1;
}

}  // namespace

ReadResult ReadRtf(QByteArrayView data, QTextDocument& doc, const ReadLimits& limits) {
    const qsizetype start = RtfStart(data);
    if (start < 0) {
        return ReadResult::NotRtf;
    }
    // Loading is not an edit the user can undo; with undo off it is also
    // much cheaper. clear() drops the old image resources as well.
    const bool undo = doc.isUndoRedoEnabled();
    doc.setUndoRedoEnabled(false);
    doc.clear();
    const ReadResult result = Reader(data, doc, limits).Read(start);
    doc.setUndoRedoEnabled(undo);
    return result;
}

}  // namespace tellarc::rtf
