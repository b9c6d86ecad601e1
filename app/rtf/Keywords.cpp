/*
 * Maps the name of a control word to a small record that tells the reader what to do, so that
 * supporting a word is mostly a matter of data. Constant helpers build the records, one list
 * groups the words that share a record, and the first lookup spreads that list into a hash map
 * with one key per word. After that the map is only read. The number written after a word in the
 * file plays no part here; a record holds just the values fixed by the word itself.
 */
#include "Keywords.h"

#include "CharFormat.h"

#include <QTextCharFormat>

#include <unordered_map>

namespace tellarc::rtf::detail {

namespace {

// One helper per action enum, so an entry names its kind by its action.
constexpr Keyword Of(DocumentWord word, int value = 0) {
    // The action is a bare number that means something only together with its kind: 1 is
    // AnsiCodePage under Document but CodePage under Table. Check the kind before casting it back.
    return {KeywordKind::Document, quint8(word), value};
}
// These words have no fixed value, so value keeps its default of 0.
constexpr Keyword Of(UnicodeWord word) {
    return {KeywordKind::Unicode, quint8(word)};
}
constexpr Keyword Of(DestinationWord word) {
    return {KeywordKind::Destination, quint8(word)};
}
constexpr Keyword Of(EmbeddedWord word) {
    return {KeywordKind::Embedded, quint8(word)};
}
// The value is an Axis or, for DataKind, a PictureDataKind, so the action has to be known before
// the value is read.
constexpr Keyword Of(PictureWord word, int value = 0) {
    return {KeywordKind::PictureSize, quint8(word), value};
}
// For Color the value is used directly as an index into the three channels in FormatTables, so it
// must stay 0 to 2.
constexpr Keyword Of(TableWord word, int value = 0) {
    return {KeywordKind::Table, quint8(word), value};
}
constexpr Keyword Of(CharacterWord word, int value = 0) {
    return {KeywordKind::Character, quint8(word), value};
}
// There is no action enum for symbols, so the action is 0. The parameter is one UTF-16 unit, which
// rules out characters that need a surrogate pair.
constexpr Keyword Symbol(char16_t ch) {
    return {KeywordKind::Symbol, 0, int(ch)};
}
// Changes its own copy, so it can wrap any of the helpers above. Entries not wrapped in it keep
// readUnderStar false.
constexpr Keyword ReadUnderStar(Keyword keyword) {
    keyword.readUnderStar = true;
    return keyword;
}
// For these two the kind alone says what to do; action and value stay 0.
constexpr Keyword kParagraph{KeywordKind::Paragraph};
constexpr Keyword kBin{KeywordKind::Bin};

// For the words that name a code page by themselves. \ansicpg does not use it, since its code page
// is the number that follows the word.
constexpr Keyword CodePage(int codePage) {
    return Of(DocumentWord::CodePage, codePage);
}
constexpr Keyword Flag(CharFlag flag) {
    return Of(CharacterWord::Flag, flag);
}
// The value is Qt's own style number, which FormatTables later casts back to UnderlineStyle, so no
// second mapping is needed.
constexpr Keyword Underline(QTextCharFormat::UnderlineStyle style) {
    return Of(CharacterWord::Underline, style);
}
// Superscript, subscript and normal are values of one setting, so each replaces the one before
// instead of adding to it as flags do.
constexpr Keyword Align(QTextCharFormat::VerticalAlignment align) {
    return Of(CharacterWord::VerticalAlign, align);
}
// PictureDataKind is a scoped enum and does not turn into an int by itself, hence the cast.
constexpr Keyword DataKind(PictureDataKind kind) {
    return Of(PictureWord::DataKind, int(kind));
}

// Each entry lists, separated by spaces, the words that act alike.
struct Entry {
    // Must view a string literal: the lookup table keeps views into this text as its keys, so it
    // has to live as long as the program.
    std::string_view words;
    Keyword keyword;
};

// Words are separated by exactly one space. In the long last entry each piece of the literal but
// the final one ends in a space, because the compiler joins the pieces: without it "footerf" and
// "footnote" would become one unknown word. Underlines Qt has no style for share the closest one,
// so double and thick lines show as single. A cell end is a tab and a row end a paragraph.
// \shppict is read and \nonshppict skipped, as they hold two versions of the same picture.
constexpr Entry kEntries[] = {
    {"ansi", CodePage(1252)},
    {"mac", CodePage(10000)},
    {"pc", CodePage(437)},
    {"pca", CodePage(850)},
    {"ansicpg", Of(DocumentWord::AnsiCodePage)},
    {"deff", Of(DocumentWord::DefaultFont)},

    {"uc", Of(UnicodeWord::FallbackCount)},
    {"u", Of(UnicodeWord::Character)},
    {"upr", Of(UnicodeWord::Pair)},
    {"ud", ReadUnderStar(Of(DestinationWord::Transparent))},

    {"fonttbl", Of(DestinationWord::FontTable)},
    {"colortbl", Of(DestinationWord::ColorTable)},
    {"shppict", ReadUnderStar(Of(DestinationWord::Transparent))},

    {"pict", ReadUnderStar(Of(EmbeddedWord::Pict))},
    {"object", ReadUnderStar(Of(EmbeddedWord::Object))},
    {"result", ReadUnderStar(Of(EmbeddedWord::ObjectResult))},
    {"field", Of(EmbeddedWord::Field)},
    {"fldinst", ReadUnderStar(Of(EmbeddedWord::FieldInstruction))},
    {"fldrslt", Of(EmbeddedWord::FieldResult)},
    {"shp", Of(EmbeddedWord::Shape)},
    {"shpinst", ReadUnderStar(Of(EmbeddedWord::ShapeInstruction))},
    {"shprslt", Of(EmbeddedWord::ShapeResult)},
    {"sp", Of(EmbeddedWord::ShapeProperty)},
    {"sn", Of(EmbeddedWord::PropertyName)},
    {"sv", Of(EmbeddedWord::PropertyValue)},

    {"plain", Of(CharacterWord::Plain)},
    {"b", Flag(kBold)},
    {"i", Flag(kItalic)},
    {"strike striked", Flag(kStrike)},
    {"v", Flag(kHidden)},
    {"ul ulw uldb ulth", Underline(QTextCharFormat::SingleUnderline)},
    {"ulnone", Underline(QTextCharFormat::NoUnderline)},
    {"uldash ulthdash ulldash ulthldash", Underline(QTextCharFormat::DashUnderline)},
    {"uld ulthd", Underline(QTextCharFormat::DotLine)},
    {"uldashd ulthdashd", Underline(QTextCharFormat::DashDotLine)},
    {"uldashdd ulthdashdd", Underline(QTextCharFormat::DashDotDotLine)},
    {"ulwave ulhwave ululdbwave", Underline(QTextCharFormat::WaveUnderline)},
    {"f", Of(CharacterWord::Font)},
    {"fs", Of(CharacterWord::FontSize)},
    {"cf", Of(CharacterWord::Foreground)},
    {"cb chcbpat", Of(CharacterWord::Shading)},
    {"highlight", Of(CharacterWord::Highlight)},
    {"super", Align(QTextCharFormat::AlignSuperScript)},
    {"sub", Align(QTextCharFormat::AlignSubScript)},
    {"nosupersub", Align(QTextCharFormat::AlignNormal)},

    {"par sect page row nestrow", kParagraph},

    {"line lbr", Symbol(u'\u2028')},
    {"tab cell nestcell", Symbol(u'\t')},
    {"emdash", Symbol(u'\u2014')},
    {"endash", Symbol(u'\u2013')},
    {"bullet", Symbol(u'\u2022')},
    {"lquote", Symbol(u'\u2018')},
    {"rquote", Symbol(u'\u2019')},
    {"ldblquote", Symbol(u'\u201c')},
    {"rdblquote", Symbol(u'\u201d')},
    {"emspace", Symbol(u'\u2003')},
    {"enspace", Symbol(u'\u2002')},
    {"qmspace", Symbol(u'\u2005')},
    {"zwj", Symbol(u'\u200d')},
    {"zwnj", Symbol(u'\u200c')},
    {"ltrmark", Symbol(u'\u200e')},
    {"rtlmark", Symbol(u'\u200f')},

    {"fcharset", Of(TableWord::Charset)},
    {"cpg", Of(TableWord::CodePage)},
    {"red", Of(TableWord::Color, 0)},
    {"green", Of(TableWord::Color, 1)},
    {"blue", Of(TableWord::Color, 2)},

    {"pngblip", DataKind(PictureDataKind::Png)},
    {"jpegblip", DataKind(PictureDataKind::Jpeg)},
    {"emfblip wmetafile macpict pmmetafile dibitmap wbitmap", DataKind(PictureDataKind::Other)},
    {"picw", Of(PictureWord::Size, kAcross)},
    {"pich", Of(PictureWord::Size, kDown)},
    {"picwgoal", Of(PictureWord::GoalSize, kAcross)},
    {"pichgoal", Of(PictureWord::GoalSize, kDown)},
    {"picscalex", Of(PictureWord::Scale, kAcross)},
    {"picscaley", Of(PictureWord::Scale, kDown)},
    {"objw", Of(PictureWord::ObjectSize, kAcross)},
    {"objh", Of(PictureWord::ObjectSize, kDown)},
    {"objscalex", Of(PictureWord::ObjectScale, kAcross)},
    {"objscaley", Of(PictureWord::ObjectScale, kDown)},
    {"bin", kBin},

    // Destinations whose text is not part of the document, skipped whole even
    // when a writer leaves out the \* that would say so.
    {"stylesheet info header headerl headerr headerf footer footerl footerr footerf "
     "footnote annotation atnid atnauthor atndate atnref atntime atrfstart atrfend xe "
     "tc tcn txe rxe listtable listoverridetable revtbl rsidtbl generator filetbl "
     "nonshppict objdata objclass objname objalias objsect objtime template author "
     "operator title subject keywords comment doccomm company manager category "
     "hlinkbase creatim revtim printim buptim fontemb fontfile falt panose bkmkstart "
     "bkmkend pn pntxta pntxtb ftnsep ftnsepc ftncn aftnsep aftnsepc aftncn do shptxt "
     "picprop blipuid background docvar pgdsctbl themedata colorschememapping "
     "latentstyles datastore xmlnstbl mmathPr userprops fldtype formfield datafield "
     "private pgptbl protusertbl listpicture wgrffmtfilter fchars lchars xform htmltag "
     "mhtmltag",
     Of(DestinationWord::Skipped)},
};

using Table = std::unordered_map<std::string_view, Keyword>;

// Each word gets its own copy of the record, so "ul ulw uldb ulth" makes four keys with equal
// values.
Table BuildTable() {
    Table t;
    for (const Entry& entry : kEntries) {
        std::string_view words = entry.words;
        while (!words.empty()) {
            // For "strike striked" the space is at 6, which gives "strike" and leaves "striked".
            // The next search finds no space and returns npos, and substr then takes all that is
            // left.
            const size_t space = words.find(' ');
            // emplace keeps the first record when a word is listed twice, so a later duplicate has
            // no effect.
            t.emplace(words.substr(0, space), entry.keyword);
            // The last word has to be handled apart, because npos + 1 wraps round to 0 and would
            // yield the same word for ever.
            words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
        }
    }
    return t;
}

}  // namespace

// The name must come without its backslash and number, "fs" and not "fs24", and case counts. The
// static table is built on the first call, which C++ makes safe across threads, and does not
// change afterwards, so the returned pointer may be kept until the program ends. Skipped
// destinations are found like other words; null means only that the word is not listed.
const Keyword* FindKeyword(std::string_view name) {
    static const Table table = BuildTable();
    const auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second;
}

}  // namespace tellarc::rtf::detail
