/*
 * Turns a QTextDocument into RTF bytes by walking its blocks twice. The first walk settles a style
 * for each fragment and so fills the font and colour tables; the header is then written from those
 * tables, and the second walk writes the text and pictures. The order matters, because runs refer
 * to fonts and colours by table index and the tables stand ahead of the text. Text runs write only
 * what changed since the previous run, while pictures take their own path and leave that running
 * state alone.
 */
#include "CodePage.h"
#include "Pictures.h"
#include "Rtf.h"
#include "Scan.h"
#include "TextObjects.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <vector>

namespace tellarc::rtf {

namespace {

using namespace detail;

// Character formatting as RTF sees it: every field has a value, so a run is
// described completely and the diff between two runs is all that is written.
struct RunStyle {
    int font = 0;  // font table index
    int halfPoints = 24;
    int fg = 0;         // colour table index, 0 = automatic
    int bg = 0;         // colour table index, 0 = none
    int underline = 0;  // index into kUnderlineWords, 0 = none
    int vAlign = 0;     // 0 baseline, 1 superscript, 2 subscript
    bool bold = false;
    bool italic = false;
    bool strike = false;

    // Compares every field, so a new field counts here at once, but SwitchTo also needs a line
    // that writes it.
    bool operator==(const RunStyle&) const = default;
};

// RunStyle::underline is a position in this table, so NoUnderline has to stay first to match that
// field's default of 0.
struct UnderlineWord {
    QTextCharFormat::UnderlineStyle style;
    const char* word;
};
constexpr UnderlineWord kUnderlineWords[] = {
    {QTextCharFormat::NoUnderline, "\\ulnone"},   {QTextCharFormat::SingleUnderline, "\\ul"},
    {QTextCharFormat::DashUnderline, "\\uldash"}, {QTextCharFormat::DotLine, "\\uld"},
    {QTextCharFormat::DashDotLine, "\\uldashd"},  {QTextCharFormat::DashDotDotLine, "\\uldashdd"},
    {QTextCharFormat::WaveUnderline, "\\ulwave"},
};

constexpr char kHex[] = "0123456789abcdef";

// A default QSize is invalid, which is how Encode tells that the pixel size still has to be read
// from the data.
struct EncodedPicture {
    QByteArray data;
    QByteArray blip;  // "\\pngblip" or "\\jpegblip"
    QSize pixels;
};

class Writer {
public:
    explicit Writer(const QTextDocument& doc) : m_doc(doc) {}

    QByteArray Write() {
        const QFont defaultFont = m_doc.defaultFont();
        m_defaultFamily = defaultFont.family();
        if (m_defaultFamily.isEmpty()) {
            m_defaultFamily = QStringLiteral("Sans Serif");
        }
        // A font set in pixels reports a point size of -1; it is converted at 96 dpi, so 16 pixels
        // become 12 points.
        m_defaultPoints = defaultFont.pointSizeF();
        if (m_defaultPoints <= 0) {
            m_defaultPoints = defaultFont.pixelSize() > 0 ? defaultFont.pixelSize() * 0.75 : 12.0;
        }
        // Registered before any run so that it gets index 0, the font that \deff0 in the header
        // names.
        FontIndex(m_defaultFamily);

        // The tables come first in the file but are filled by the runs, so
        // one pass settles every style (cached per format) before writing.
        for (QTextBlock block = m_doc.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                StyleFor(it.fragment());
            }
        }

        // Only a starting guess for mostly plain text; escapes and picture data make the buffer
        // grow past it.
        m_out.reserve(qsizetype(m_doc.characterCount() * 1.1) + 4096);
        WriteHeader();
        WriteBody();
        m_out += '}';
        // Moves the result out while the tables stay filled, so a Writer is good for one call.
        return std::move(m_out);
    }

private:
    int FontIndex(const QString& family) {
        auto it = m_fontIndex.constFind(family);
        if (it != m_fontIndex.constEnd()) {
            return *it;
        }
        const int index = int(m_fonts.size());
        m_fonts.push_back(family);
        m_fontIndex.insert(family, index);
        return index;
    }

    int ColorIndex(const QBrush& brush) {
        // A fully transparent colour is no colour; RTF has no alpha to keep it.
        if (brush.style() == Qt::NoBrush || brush.color().alpha() == 0) {
            return 0;
        }
        // Alpha is masked off before the lookup, so a half transparent red and a solid red share
        // one table entry.
        const QRgb rgb = brush.color().rgb() & 0xffffff;
        auto it = m_colorIndex.constFind(rgb);
        if (it != m_colorIndex.constEnd()) {
            return *it;
        }
        m_colors.push_back(rgb);
        // Taken after the push, so the first colour gets 1 and 0 stays free for the empty entry
        // that WriteHeader puts first.
        const int index = int(m_colors.size());  // entry 0 is "automatic"
        m_colorIndex.insert(rgb, index);
        return index;
    }

    // The run's own family; else the file's, where the reader showed the run
    // in the default font; else the default.
    QString Family(const QTextCharFormat& format) const {
        const QStringList families = format.property(QTextFormat::FontFamilies).toStringList();
        if (!families.isEmpty() && !families.first().isEmpty()) {
            return families.first();
        }
        const QString kept = format.stringProperty(kKeptFamily);
        return kept.isEmpty() ? m_defaultFamily : kept;
    }

    // Looks the format up by its index in the document and works the style out only on first
    // sight. The reference points into m_styles, which can move when another style is added, so
    // use it before the next call.
    const RunStyle& StyleFor(const QTextFragment& fragment) {
        const int formatIndex = fragment.charFormatIndex();
        if (formatIndex >= 0 && size_t(formatIndex) < m_styleOfFormat.size() &&
            m_styleOfFormat[formatIndex] >= 0) {
            return m_styles[m_styleOfFormat[formatIndex]];
        }
        const QTextCharFormat format = fragment.charFormat();
        RunStyle style;
        style.font = FontIndex(Family(format));
        double points = m_defaultPoints;
        if (format.hasProperty(QTextFormat::FontPointSize)) {
            points = format.fontPointSize();
        } else if (format.hasProperty(QTextFormat::FontPixelSize)) {
            points = format.intProperty(QTextFormat::FontPixelSize) * 0.75;
        }
        // RTF counts font sizes in half points: 10.5 points become 21. The bounds keep a zero or
        // huge size within 1 to 32767.
        style.halfPoints = qBound(1, qRound(points * 2), 32767);
        // The file's own size, where the reader showed the run in another.
        if (format.hasProperty(kKeptHalfPoints) &&
            format.intProperty(kShownHalfPoints) == style.halfPoints) {
            // The kept size counts only while the run still has the size it was shown in. If 24
            // was shown and the run is now 14 points, 28 no longer matches and the new size is
            // written.
            style.halfPoints = qBound(1, format.intProperty(kKeptHalfPoints), 32767);
        }
        style.fg = ColorIndex(format.foreground());
        style.bg = ColorIndex(format.background());
        // DemiBold and heavier become bold; Medium and lighter do not, since \b is only on or off.
        style.bold = format.fontWeight() > QFont::Medium;
        style.italic = format.fontItalic();
        style.strike = format.fontStrikeOut();
        QTextCharFormat::UnderlineStyle ul = format.underlineStyle();
        if (ul == QTextCharFormat::NoUnderline && format.boolProperty(QTextFormat::FontUnderline)) {
            ul = QTextCharFormat::SingleUnderline;
        }
        // A style without an entry, such as SpellCheckUnderline, matches nothing and leaves 0, so
        // it is written as no underline.
        for (int i = 0; i < int(std::size(kUnderlineWords)); ++i) {
            if (kUnderlineWords[i].style == ul) {
                style.underline = i;
            }
        }
        switch (format.verticalAlignment()) {
            case QTextCharFormat::AlignSuperScript:
                style.vAlign = 1;
                break;
            case QTextCharFormat::AlignSubScript:
                style.vAlign = 2;
                break;
            default:
                break;
        }

        const int styleIndex = int(m_styles.size());
        m_styles.push_back(style);
        if (formatIndex >= 0) {
            if (size_t(formatIndex) >= m_styleOfFormat.size()) {
                m_styleOfFormat.resize(size_t(formatIndex) + 1, -1);
            }
            m_styleOfFormat[formatIndex] = styleIndex;
        }
        return m_styles[styleIndex];
    }

    // Digits are produced last one first and then copied out in reverse; the do loop makes sure
    // that 0 still gives one digit.
    void Number(qint64 n) {
        char buf[24];
        int len = 0;
        const bool negative = n < 0;
        // Adding 1 before negating keeps the lowest qint64 from overflowing: -5 becomes 4, then 5.
        quint64 v = negative ? quint64(-(n + 1)) + 1 : quint64(n);
        do {
            buf[len++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        if (negative) {
            m_out += '-';
        }
        while (len) {
            m_out += buf[--len];
        }
    }

    // Writes no delimiter, so whatever follows must not begin with a digit, or it would be read as
    // part of the number.
    void Word(const char* word, qint64 n) {
        m_out += word;
        Number(n);
    }

    // Text in any destination: RTF specials escaped, everything beyond ASCII
    // as \uN with a cp1252 fallback byte for readers without Unicode.
    void Text(const QChar* chars, qsizetype length) {
        for (qsizetype i = 0; i < length; ++i) {
            const char16_t c = chars[i].unicode();
            if (c >= 0x20 && c < 0x7f) {
                if (c == '\\' || c == '{' || c == '}') {
                    m_out += '\\';
                }
                m_out += char(c);
                continue;
            }
            switch (c) {
                case u'\t':
                    m_out += "\\tab ";
                    continue;
                case 0x2028:
                    m_out += "\\line ";
                    continue;
                case 0x2029:
                    m_out += "\\par\n";
                    continue;
                default:
                    break;
            }
            if (c < 0x80) {
                // Control characters would be dropped as RTF whitespace or noise.
                m_out += "\\'";
                m_out += kHex[c >> 4];
                m_out += kHex[c & 15];
                continue;
            }
            Word("\\u", qint16(c));
            const int fallback = UnicodeToCp1252(c);
            if (fallback >= 0x80) {
                m_out += "\\'";
                m_out += kHex[fallback >> 4];
                m_out += kHex[fallback & 15];
            } else {
                m_out += '?';
            }
        }
    }

    void Text(const QString& text) { Text(text.constData(), text.size()); }

    // Entries are numbered by their position in the lists, so this may run only after every style
    // has been settled.
    void WriteHeader() {
        m_out += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
        for (int i = 0; i < int(m_fonts.size()); ++i) {
            Word("{\\f", i);
            m_out += "\\fnil\\fcharset0 ";
            // A ';' ends the entry, so a family that holds one keeps it as \'3b.
            for (const QChar ch : std::as_const(m_fonts[i])) {
                if (ch == u';') {
                    m_out += "\\'3b";
                } else {
                    Text(&ch, 1);
                }
            }
            m_out += ";}";
        }
        // The lone ';' is entry 0, the automatic colour.
        m_out += "}\n{\\colortbl;";
        for (const QRgb rgb : std::as_const(m_colors)) {
            Word("\\red", qRed(rgb));
            Word("\\green", qGreen(rgb));
            Word("\\blue", qBlue(rgb));
            m_out += ';';
        }
        m_out += "}\n\\pard\\plain\n";
    }

    void SwitchTo(const RunStyle& s) {
        if (m_haveStyle && s == m_current) {
            return;
        }
        // Nothing is known to be set before the first run, so that one states every property.
        const bool all = !m_haveStyle;
        const RunStyle& c = m_current;
        if (all || s.font != c.font) Word("\\f", s.font);
        if (all || s.halfPoints != c.halfPoints) Word("\\fs", s.halfPoints);
        if (all || s.fg != c.fg) Word("\\cf", s.fg);
        // \highlight is what LibreOffice, Word and the Windows rich-edit
        // control all read as a run's background; LibreOffice ignores \cb.
        if (all || s.bg != c.bg) Word("\\highlight", s.bg);
        if (all || s.bold != c.bold) m_out += s.bold ? "\\b" : "\\b0";
        if (all || s.italic != c.italic) m_out += s.italic ? "\\i" : "\\i0";
        if (all || s.strike != c.strike) m_out += s.strike ? "\\strike" : "\\strike0";
        if (all || s.underline != c.underline) m_out += kUnderlineWords[s.underline].word;
        if (all || s.vAlign != c.vAlign) {
            static const char* const kAlignWords[] = {"\\nosupersub", "\\super", "\\sub"};
            m_out += kAlignWords[s.vAlign];
        }
        // Ends the last control word and is swallowed with it. The early return ensures that at
        // least one word was written, so the space never shows up as text.
        m_out += ' ';
        // Must come after the comparisons, since c refers to m_current.
        m_current = s;
        m_haveStyle = true;
    }

    // \par does not reset character formatting and no \plain is written between paragraphs, so
    // m_current stays true from one paragraph to the next. Pictures sit inside their own braces
    // and cannot change it.
    void WriteBody() {
        for (QTextBlock block = m_doc.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextCharFormat format = fragment.charFormat();
                if (format.isImageFormat()) {
                    // Equal neighbouring pictures share one fragment.
                    const QTextImageFormat image = format.toImageFormat();
                    for (int i = 0; i < fragment.length(); ++i) {
                        Picture(image);
                    }
                    continue;
                }
                SwitchTo(StyleFor(fragment));
                Text(fragment.text());
            }
            // Every paragraph ends with \par, the last one too, as LibreOffice
            // and Word write it; the reader drops a final \par again.
            m_out += "\\par\n";
        }
    }

    // Tries the sources from the most faithful down: the kept bytes, then PNG or JPEG bytes from
    // the document's resources, both copied unchanged, then anything that decodes to an image,
    // re-encoded as PNG, and last a placeholder.
    EncodedPicture Encode(const QTextImageFormat& format) const {
        EncodedPicture pic;
        const QByteArray kept = format.property(kPictureData).toByteArray();
        if (!SniffPictureFormat(kept).isEmpty()) {
            pic.data = kept;
        } else {
            const QVariant resource =
                m_doc.resource(QTextDocument::ImageResource, QUrl(format.name()));
            QImage image;
            if (resource.typeId() == QMetaType::QByteArray) {
                const QByteArray bytes = resource.toByteArray();
                if (!SniffPictureFormat(bytes).isEmpty()) {
                    pic.data = bytes;
                } else {
                    image = QImage::fromData(bytes);
                }
            } else if (resource.canConvert<QImage>()) {
                image = resource.value<QImage>();
            }
            if (pic.data.isEmpty()) {
                if (image.isNull()) {
                    image = PlaceholderImage();
                }
                QBuffer buffer(&pic.data);
                buffer.open(QIODevice::WriteOnly);
                image.save(&buffer, "PNG");
                // The size is already known here, which spares reading it back from the PNG.
                pic.pixels = image.size();
            }
        }
        // The data either passed the signature check or was just written as PNG, so what is not
        // JPEG is PNG.
        pic.blip = SniffPictureFormat(pic.data) == "jpeg" ? QByteArrayLiteral("\\jpegblip")
                                                          : QByteArrayLiteral("\\pngblip");
        if (!pic.pixels.isValid()) {
            pic.pixels = PictureSize(pic.data);
        }
        if (!pic.pixels.isValid() || pic.pixels.isEmpty()) {
            // Pict divides by these sides when only one shown side is given, so neither may be
            // zero.
            pic.pixels = QSize(1, 1);
        }
        return pic;
    }

    void Pict(const QTextImageFormat& format, const EncodedPicture& pic) {
        // The shown size, which may differ from the picture's own pixels.
        double width = format.width();
        double height = format.height();
        if (width <= 0 && height <= 0) {
            width = pic.pixels.width();
            height = pic.pixels.height();
        } else if (width <= 0) {
            // The missing side follows the picture's proportions: 200 by 100 pixels shown 50 high
            // becomes 100 wide.
            width = height * pic.pixels.width() / pic.pixels.height();
        } else if (height <= 0) {
            height = width * pic.pixels.height() / pic.pixels.width();
        }
        m_out += "{\\pict";
        m_out += pic.blip;
        Word("\\picw", pic.pixels.width());
        Word("\\pich", pic.pixels.height());
        Word("\\picwgoal", qBound(qint64(1), qRound64(width * kTwipsPerPixel), qint64(0x7fffffff)));
        Word("\\pichgoal",
             qBound(qint64(1), qRound64(height * kTwipsPerPixel), qint64(0x7fffffff)));
        // Also ends the number of \pichgoal; without it the first hex digits of the data could be
        // read as part of that number.
        m_out += '\n';
        const uchar* bytes = reinterpret_cast<const uchar*>(pic.data.constData());
        for (qsizetype i = 0; i < pic.data.size(); ++i) {
            m_out += kHex[bytes[i] >> 4];
            m_out += kHex[bytes[i] & 15];
            // Breaks the line after every 64 bytes, which is 128 hex digits; readers ignore line
            // breaks inside picture data.
            if ((i & 63) == 63) {
                m_out += '\n';
            }
        }
        m_out += '}';
    }

    void Picture(const QTextImageFormat& format) {
        const int kind = format.intProperty(kPictureKind);
        if (kind == int(PictureKind::Foreign)) {
            // For "{a}{b}" GroupEnd returns 3 while the size is 6, so two groups in a row are
            // refused just like an unclosed one.
            const QByteArray raw = format.property(kRawGroup).toByteArray();
            // Written back only when it is exactly one whole group, so a damaged
            // item cannot unbalance the file; otherwise its picture stands in.
            if (!raw.isEmpty() && raw.front() == '{' && GroupEnd(raw, 0) == raw.size()) {
                m_out += raw;
                return;
            }
        }
        const EncodedPicture pic = Encode(format);
        const QString path = format.stringProperty(kLinkPath);
        // A linked picture without a path has nothing to refer to and is written as a plain
        // embedded one below.
        if (kind == int(PictureKind::Linked) && !path.isEmpty()) {
            // The result holds a copy of the picture, so a reader without the
            // file still shows it; no \d switch, since the data is stored.
            m_out += "{\\field{\\*\\fldinst INCLUDEPICTURE \"";
            QString quoted;
            quoted.reserve(path.size() + 8);
            for (const QChar ch : path) {
                if (ch == u'\\' || ch == u'"') {
                    // C:\a becomes C:\\a here, and Text doubles each backslash again to C:\\\\a.
                    quoted += u'\\';  // field-code escape, then RTF's own on top
                }
                quoted += ch;
            }
            Text(quoted);
            m_out += "\"}{\\fldrslt ";
            Pict(format, pic);
            m_out += "}}";
            return;
        }
        Pict(format, pic);
    }

    // Held by reference, so the document must outlive the Writer.
    const QTextDocument& m_doc;
    QByteArray m_out;
    QString m_defaultFamily;
    double m_defaultPoints = 12.0;

    // The position in this list is the number written after \f.
    QStringList m_fonts;
    QHash<QString, int> m_fontIndex;
    QList<QRgb> m_colors;
    QHash<QRgb, int> m_colorIndex;

    // Two formats that look the same may each have an entry; SwitchTo compares by value, so that
    // writes nothing extra.
    std::vector<RunStyle> m_styles;
    std::vector<int> m_styleOfFormat;  // doc format index -> m_styles index, -1 if not yet seen

    RunStyle m_current;
    bool m_haveStyle = false;
};

}  // namespace

QByteArray WriteRtf(const QTextDocument& doc) {
    return Writer(doc).Write();
}

}  // namespace tellarc::rtf
