// The reader's main loop: groups, text and control words. What the words
// mean lives with the part they change: character formats (CharFormat),
// the document's tables (FormatTables), paragraphs and runs (TextRuns) and
// pictures (PictureReader); Keywords says which word goes where.
#include "CodePage.h"
#include "FormatTables.h"
#include "Groups.h"
#include "Keywords.h"
#include "PictureReader.h"
#include "Rtf.h"
#include "Scan.h"
#include "TextRuns.h"
#include "Tokenizer.h"

#include <QTextDocument>

#include <vector>

namespace tellarc::rtf {

namespace {

using namespace detail;

// Plain text goes to the document in pieces of at most this many bytes, so
// neither the run buffer nor the wait for the next progress call grows with
// a file that is one long line.
constexpr qsizetype kTextPiece = 64 * 1024;
// Progress is reported after this many tokens or bytes, whichever comes first.
constexpr int kTokensPerProgress = 4096;
constexpr qsizetype kBytesPerProgress = 1024 * 1024;

class Reader {
public:
    Reader(QByteArrayView data, QTextDocument& doc, const ReadOptions& options)
        : m_data(data),
          m_size(data.size()),
          m_maxDepth(qMax(1, options.limits.maxDepth)),
          m_progress(options.progress),
          m_runs(doc, m_tables),
          m_pictures(data, options.limits, doc, m_runs) {
        m_runs.SetLimit(options.nMaxChars < 0 ? -1 : options.nMaxChars);
    }

    ReadResult Read(qsizetype start, ReadReport& report) {
        m_runs.Begin();
        m_pos = start;
        OpenGroup();
        int tokens = 0;
        qsizetype nextReport = m_pos + kBytesPerProgress;
        while (m_pos < m_size && !m_stack.empty()) {
            if (m_progress && (++tokens == kTokensPerProgress || m_pos >= nextReport)) {
                tokens = 0;
                nextReport = m_pos + kBytesPerProgress;
                if (!m_progress(m_pos, m_size)) {
                    report.bCancelled = true;
                    break;
                }
            }
            const char c = m_data[m_pos];
            if (c == '{') {
                OpenGroup();
            } else if (c == '}') {
                CloseGroup();
            } else if (c == '\\') {
                Control();
            } else {
                Chars();
            }
        }
        if (!m_stack.empty() && !report.bCancelled) {
            m_truncated = true;
        }
        FlushBytes();
        m_runs.End();
        report.nCharsLeftOut = m_runs.LeftOut();
        report.nPicturesNotShown = m_pictures.NotShown();
        if (report.bCancelled) {
            return ReadResult::Cancelled;
        }
        if (m_progress && !m_progress(m_size, m_size)) {
            report.bCancelled = true;
            return ReadResult::Cancelled;
        }
        return m_truncated ? ReadResult::Truncated : ReadResult::Ok;
    }

private:
    Group& Top() { return m_stack.back(); }
    qsizetype Depth() const { return qsizetype(m_stack.size()); }

    // ---- groups ----

    void OpenGroup() {
        FlushBytes();
        m_skip = 0;
        m_ignorable = false;
        if (Depth() >= m_maxDepth || (!m_stack.empty() && Top().dest == Dest::Pict)) {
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
        const qsizetype depth = Depth();
        m_pictures.EndGroup(depth, complete, m_pos, Top());
        m_tables.EndGroup(depth);
        if (Top().ownsField) {
            m_pictures.EndField(complete, Top());
        }
        m_stack.pop_back();
    }

    // ---- text ----

    void FlushBytes() {
        if (!m_bytes.IsEmpty()) {
            Emit(m_bytes.Take());
        }
    }

    void AddByte(char byte) {
        const int cp = m_tables.CodePage(Top());
        if (!m_bytes.IsEmpty() && cp != m_bytes.CodePage()) {
            FlushBytes();
        }
        m_bytes.Add(byte, cp);
        // A long stretch of 8-bit text is decoded as it goes, not held whole.
        if (m_bytes.Size() >= kTextPiece && !m_bytes.AwaitsTrailByte()) {
            FlushBytes();
        }
    }

    void Emit(QStringView text) {
        if (text.isEmpty()) {
            return;
        }
        const Group& g = Top();
        switch (g.dest) {
            case Dest::Text:
                m_runs.Append(text, g.chr);
                return;
            case Dest::FontTable:
                m_tables.AppendFontName(text);
                return;
            case Dest::FieldInst:
                m_pictures.AppendFieldInstruction(g, text);
                return;
            case Dest::ShapeName:
                m_pictures.AppendShapeName(text);
                return;
            default:
                return;
        }
    }

    void Emit(char16_t ch) { Emit(QStringView(&ch, 1)); }

    void Emit(QLatin1StringView latin) {
        if (Top().dest == Dest::Text) {
            m_runs.Append(latin, Top().chr);
            return;
        }
        Emit(QStringView(QString(latin)));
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
                m_pos = m_pictures.ReadHex(m_pos);
                continue;
            }
            if (dest == Dest::FontTable && c == ';') {
                FlushBytes();
                m_tables.CommitFont();
                ++m_pos;
                continue;
            }
            if (dest == Dest::ColorTable) {
                if (c == ';') {
                    m_tables.EndColor();
                }
                ++m_pos;
                continue;
            }
            if (uchar(c) >= 0x80 || m_bytes.AwaitsTrailByte()) {
                // 8-bit text, or a trail byte of a double-byte character
                AddByte(c);
                ++m_pos;
                continue;
            }
            FlushBytes();
            // The common case: a stretch of plain ASCII in one go.
            const qsizetype end = TextRunEnd(m_data.first(qMin(m_size, m_pos + kTextPiece)), m_pos,
                                             dest != Dest::Text);
            Emit(QLatin1StringView(bytes + m_pos, end - m_pos));
            m_pos = end;
            return;  // back to the main loop, which reports progress
        }
    }

    // ---- control words and symbols ----

    void Control() {
        if (m_pos + 1 >= m_size) {
            m_pos = m_size;
            return;
        }
        if (!IsLetter(m_data[m_pos + 1])) {
            ControlSymbol(m_data[m_pos + 1]);
            return;
        }
        const qsizetype wordStart = m_pos;
        const ControlWord word = ReadControlWord(m_data, wordStart);
        m_pos = word.end;

        const Keyword* kw = FindKeyword(word.name);
        if (kw && kw->kind == KeywordKind::Bin) {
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
            if (!kw || !kw->readUnderStar) {
                SkipGroup();
                return;
            }
        }
        if (kw) {
            Dispatch(*kw, word, wordStart);
        }
    }

    void ControlSymbol(char c) {
        m_pos += 2;
        if (c == '\'') {
            const int byte = HexByte(m_data, m_pos);
            if (byte < 0) {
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
            AddByte(char(byte));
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
                m_runs.Paragraph(Top().chr);
            }
            return;
        }
        if (m_skip > 0) {
            --m_skip;
            return;
        }
        if ((c == '\\' || c == '{' || c == '}') && m_bytes.AwaitsTrailByte()) {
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
        m_pictures.AppendBinary(Top(), m_data.sliced(run.dataStart, run.length));
    }

    // Hands the word to the part of the reader its kind belongs to.
    void Dispatch(const Keyword& kw, const ControlWord& word, qsizetype wordStart) {
        Group& g = Top();
        // A picture or object group is written back verbatim, where it would
        // act again; document settings inside it are not the document's.
        if (m_pictures.InVerbatimGroup()) {
            if (kw.kind == KeywordKind::Document) {
                return;
            }
            if (kw.kind == KeywordKind::Destination &&
                (DestinationWord(kw.action) == DestinationWord::FontTable ||
                 DestinationWord(kw.action) == DestinationWord::ColorTable)) {
                SkipGroup();
                return;
            }
        }
        switch (kw.kind) {
            case KeywordKind::Document:
                m_tables.Document(DocumentWord(kw.action), kw.value, word.param);
                return;
            case KeywordKind::Unicode:
                Unicode(UnicodeWord(kw.action), word.param);
                return;
            case KeywordKind::Destination:
                Destination(DestinationWord(kw.action));
                return;
            case KeywordKind::Embedded:
                if (m_pictures.Enter(EmbeddedWord(kw.action), g, wordStart, Depth()) ==
                    GroupEntry::Skip) {
                    SkipGroup();
                }
                return;
            case KeywordKind::PictureSize:
                m_pictures.Property(PictureWord(kw.action), kw.value, word.param, g);
                return;
            case KeywordKind::Table:
                m_tables.Table(TableWord(kw.action), kw.value, word.param, g.dest);
                return;
            case KeywordKind::Character:
                if (CharacterWord(kw.action) == CharacterWord::Font && g.dest == Dest::FontTable) {
                    m_tables.StartFont(word.param, Depth());
                } else {
                    ApplyCharacterWord(g.chr, CharacterWord(kw.action), kw.value, word.hasParam,
                                       word.param);
                }
                return;
            case KeywordKind::Paragraph:
                if (g.dest == Dest::Text) {
                    m_runs.Paragraph(g.chr);
                }
                return;
            case KeywordKind::Symbol:
                Emit(char16_t(kw.value));
                return;
            case KeywordKind::Bin:
                return;
        }
    }

    void Unicode(UnicodeWord word, int param) {
        switch (word) {
            case UnicodeWord::FallbackCount:
                Top().uc = qBound(0, param, 255);
                return;
            case UnicodeWord::Character:
                Emit(char16_t(param & 0xffff));  // negative values are the upper half of 16 bits
                m_skip = Top().uc;
                return;
            case UnicodeWord::Pair:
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
    }

    void Destination(DestinationWord word) {
        switch (word) {
            case DestinationWord::FontTable:
                Top().dest = Dest::FontTable;
                return;
            case DestinationWord::ColorTable:
                Top().dest = Dest::ColorTable;
                m_tables.StartColorTable();
                return;
            case DestinationWord::Skipped:
                SkipGroup();
                return;
            case DestinationWord::Transparent:
                return;
        }
    }

    QByteArrayView m_data;
    const qsizetype m_size;
    const int m_maxDepth;  // deeper groups are skipped whole
    const std::function<bool(qint64, qint64)>& m_progress;
    qsizetype m_pos = 0;
    std::vector<Group> m_stack;
    bool m_truncated = false;
    int m_skip = 0;  // fallback characters still to drop after \uN
    bool m_ignorable = false;

    PendingBytes m_bytes;
    FormatTables m_tables;
    TextRuns m_runs;
    PictureReader m_pictures;
};

}  // namespace

ReadResult ReadRtf(QByteArrayView data, QTextDocument& doc, const ReadLimits& limits) {
    ReadOptions options;
    options.limits = limits;
    return ReadRtf(data, doc, options);
}

ReadResult ReadRtf(QByteArrayView data, QTextDocument& doc, const ReadOptions& options,
                   ReadReport* pReport) {
    ReadReport report;
    const qsizetype start = RtfStart(data);
    if (start < 0) {
        if (pReport) *pReport = report;
        return ReadResult::NotRtf;
    }
    // Loading is not an edit the user can undo; with undo off it is also
    // much cheaper. clear() drops the old image resources as well.
    const bool undo = doc.isUndoRedoEnabled();
    doc.setUndoRedoEnabled(false);
    doc.clear();
    const ReadResult result = Reader(data, doc, options).Read(start, report);
    doc.setUndoRedoEnabled(undo);
    if (pReport) *pReport = report;
    return result;
}

}  // namespace tellarc::rtf
