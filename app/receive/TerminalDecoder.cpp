#include "TerminalDecoder.h"

#include <QList>
#include <QStringView>
#include <algorithm>
#include <array>

namespace tellarc {

namespace {

constexpr char16_t kBell = 0x07;
constexpr char16_t kBackspace = 0x08;
constexpr char16_t kCancel = 0x18;
constexpr char16_t kSubstitute = 0x1A;
constexpr char16_t kEscape = 0x1B;
constexpr char16_t kDelete = 0x7F;
// C1 controls as characters: what a terminal takes from 8-bit bytes, and
// what a UTF-8 locale decodes from C2 80 to C2 9F.
constexpr char16_t kIndex = 0x84;
constexpr char16_t kNextLine = 0x85;
constexpr char16_t kC1Dcs = 0x90;
constexpr char16_t kC1Sos = 0x98;
constexpr char16_t kC1Csi = 0x9B;  // a one-character CSI, as some programs send it
constexpr char16_t kC1St = 0x9C;
constexpr char16_t kC1Osc = 0x9D;
constexpr char16_t kC1Pm = 0x9E;
constexpr char16_t kC1Apc = 0x9F;

bool IsC1(char16_t c) {
    return c >= 0x80 && c <= 0x9F;
}

// What goes into a text piece as it is, in a run: printable characters, and
// the two controls that are text in a log (a line feed after a held CR is
// looked at before the run starts). Asked of every character received, so
// the characters below 0xA0 are looked up rather than compared.
constexpr std::array<bool, 0xA0> kShownBelowA0 = [] {
    std::array<bool, 0xA0> shown{};
    for (char16_t c = 0x20; c < kDelete; ++c) shown[c] = true;
    shown[u'\n'] = shown[u'\t'] = true;
    return shown;
}();

bool IsShown(char16_t c) {
    return c >= 0xA0 || kShownBelowA0[c];
}

// Numbers past this are nonsense in any SGR parameter; clamping keeps the
// parse from overflowing on a hostile one.
constexpr int kLargestParameter = 65535;

int ToNumber(QStringView text) {
    int n = 0;
    for (QChar ch : text) {
        if (!ch.isDigit()) return -1;
        n = std::min(kLargestParameter, n * 10 + ch.digitValue());
    }
    return n;
}

constexpr Rgb MakeRgb(int r, int g, int b) {
    return 0xFF000000u | (static_cast<Rgb>(r) << 16) | (static_cast<Rgb>(g) << 8) |
           static_cast<Rgb>(b);
}

std::optional<Rgb> RgbFrom(int r, int g, int b) {
    if (r < 0 || g < 0 || b < 0 || r > 255 || g > 255 || b > 255) return std::nullopt;
    return MakeRgb(r, g, b);
}

}  // namespace

// The classic sixteen, as xterm shows them, then a 6x6x6 cube and a ramp of
// 24 greys.
Rgb CTerminalDecoder::PaletteColor(int nIndex) {
    static constexpr std::array<Rgb, 16> kClassic = {
        0xFF000000, 0xFFCD0000, 0xFF00CD00, 0xFFCDCD00, 0xFF0000EE, 0xFFCD00CD,
        0xFF00CDCD, 0xFFE5E5E5, 0xFF7F7F7F, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
        0xFF5C5CFF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
    if (nIndex < 0 || nIndex > 255) return kClassic[0];
    if (nIndex < 16) return kClassic[static_cast<size_t>(nIndex)];
    if (nIndex < 232) {
        static constexpr std::array<int, 6> kLevels = {0, 95, 135, 175, 215, 255};
        const int n = nIndex - 16;
        return MakeRgb(kLevels[static_cast<size_t>(n / 36)],
                       kLevels[static_cast<size_t>(n / 6 % 6)],
                       kLevels[static_cast<size_t>(n % 6)]);
    }
    const int nGrey = 8 + 10 * (nIndex - 232);
    return MakeRgb(nGrey, nGrey, nGrey);
}

void CTerminalDecoder::Reset() {
    Enter(State::Text);
    m_bReturnPending = false;
    m_attrs = TextAttributes();
}

void CTerminalDecoder::Enter(State state) {
    m_state = state;
    m_sequence.clear();
    m_nSequenceLength = 0;
}

// The text piece that text in the current attributes goes on: the last one,
// or a new one where the attributes or a control came between.
QString& CTerminalDecoder::TextPiece(std::vector<ReceivedPiece>& out) {
    if (out.empty() || out.back().kind != ReceivedPiece::Kind::Text ||
        !(out.back().attrs == m_attrs))
        out.push_back({ReceivedPiece::Kind::Text, QString(), m_attrs});
    return out.back().strText;
}

void CTerminalDecoder::AddControl(std::vector<ReceivedPiece>& out, ReceivedPiece::Kind kind) {
    out.push_back({kind, QString(), m_attrs});
}

// CR LF is one line break; a CR before anything else shown rewrites the
// line, as a terminal shows a progress bar. Sequences between the two change
// nothing of that, as on a terminal.
void CTerminalDecoder::SettleReturn(bool bLineFeed, std::vector<ReceivedPiece>& out) {
    if (!m_bReturnPending) return;
    m_bReturnPending = false;
    if (!bLineFeed) AddControl(out, ReceivedPiece::Kind::CarriageReturn);
}

// A C0 control or DEL does its work, wherever it comes.
void CTerminalDecoder::Execute(char16_t c, std::vector<ReceivedPiece>& out) {
    switch (c) {
        case u'\r':
            m_bReturnPending = true;
            break;
        case u'\n':
        case u'\t':
            SettleReturn(c == u'\n', out);
            TextPiece(out) += QChar(c);
            break;
        case kBackspace:
            SettleReturn(false, out);
            AddControl(out, ReceivedPiece::Kind::Backspace);
            break;
        default:
            // A bell, the other C0 controls and DEL: nothing to ring, move or
            // delete in a log, and nothing to show.
            break;
    }
}

// A C1 control ends whatever sequence was under way, in any state.
void CTerminalDecoder::ExecuteC1(char16_t c, std::vector<ReceivedPiece>& out) {
    switch (c) {
        case kC1Csi:
            Enter(State::Csi);
            break;
        case kC1Osc:
        case kC1Dcs:
        case kC1Sos:
        case kC1Pm:
        case kC1Apc:
            Enter(State::String);
            break;
        case kIndex:
        case kNextLine:
            // Down a line, as a line feed goes.
            m_state = State::Text;
            Execute(u'\n', out);
            break;
        case kC1St:  // the end of a string
        default:     // or a control with nothing to do in a log
            m_state = State::Text;
            break;
    }
}

void CTerminalDecoder::Decode(const QString& strText, std::vector<ReceivedPiece>& out) {
    const char16_t* p = reinterpret_cast<const char16_t*>(strText.utf16());
    const qsizetype n = strText.size();
    qsizetype i = 0;
    while (i < n) {
        if (m_state == State::Text && IsShown(p[i])) {
            // The common case: a run of plain text goes over in one piece.
            SettleReturn(p[i] == u'\n', out);
            qsizetype j = i + 1;
            while (j < n && IsShown(p[j])) ++j;
            QString& strPiece = TextPiece(out);
            // Text with nothing to decode is shared, not copied.
            if (strPiece.isEmpty() && i == 0 && j == n)
                strPiece = strText;
            else
                strPiece += QStringView(strText).mid(i, j - i);
            i = j;
            continue;
        }
        if (Step(p[i], out)) ++i;
    }
}

bool CTerminalDecoder::Step(char16_t c, std::vector<ReceivedPiece>& out) {
    // What every state does alike.
    if (c == kCancel || c == kSubstitute) {
        m_state = State::Text;  // the sequence is given up; neither is shown
        return true;
    }
    if (c == kEscape) {
        // Starts anew, also inside a string, where ESC \ is its terminator.
        Enter(State::Escape);
        return true;
    }
    if (IsC1(c)) {
        ExecuteC1(c, out);
        return true;
    }
    if (m_state == State::Text) {
        Execute(c, out);
        return true;
    }
    if (m_state == State::String) {
        if (c == kBell) {
            m_state = State::Text;
        } else if (c == u'\n') {
            // A string still open at a line feed lost its terminator, and
            // hides no more than the rest of its line. The line feed ends the
            // line as on a terminal.
            m_state = State::Text;
            Execute(c, out);
        } else if (++m_nSequenceLength > kMaxSequence) {
            m_state = State::Text;  // no terminator in sight: show what follows
        }
        // Other controls are part of the string, as on a terminal.
        return true;
    }
    if (c < 0x20) {
        // Inside an escape or control sequence a control does its work and
        // the sequence goes on.
        Execute(c, out);
        return true;
    }
    if (c == kDelete) return true;  // ignored inside a sequence
    if (c >= 0xA0) {
        // A letter from outside ASCII is part of no sequence: the sequence
        // was malformed, and the letter is text.
        m_state = State::Text;
        return false;
    }
    StepInSequence(c);
    return true;
}

// c is from ' ' to '~' inside an escape or control sequence.
void CTerminalDecoder::StepInSequence(char16_t c) {
    switch (m_state) {
        case State::Escape:
            if (c == u'[') {
                Enter(State::Csi);
            } else if (c == u']' || c == u'P' || c == u'_' || c == u'^' || c == u'X') {
                Enter(State::String);  // OSC, DCS, APC, PM, SOS: up to a terminator
            } else if (c <= 0x2F) {
                Enter(State::EscapeIntermediate);
            } else {
                m_state = State::Text;  // a two-character sequence, consumed
            }
            break;
        case State::EscapeIntermediate:
            if (c > 0x2F || ++m_nSequenceLength > kMaxSequence)
                m_state = State::Text;  // its final character, or too long to be one
            break;
        case State::Csi:
            if (c >= 0x40) {
                if (c == u'm') ApplySgr(m_sequence);
                m_state = State::Text;
            } else if (++m_nSequenceLength > kMaxSequence) {
                m_state = State::Text;  // too long to be one: given up, consumed
            } else {
                m_sequence += QChar(c);
            }
            break;
        case State::Text:
        case State::String:
            break;
    }
}

// Parameters separated by ';'; a colour may also come in the ':' form
// (38:2::R:G:B, 38:5:N). Codes that are not understood are skipped.
void CTerminalDecoder::ApplySgr(const QString& strParams) {
    for (QChar ch : strParams)
        if (!ch.isDigit() && ch != u';' && ch != u':') return;  // a private form: not for us
    const QList<QStringView> params = QStringView(strParams).split(u';');
    const qsizetype nCount = params.size();
    for (qsizetype i = 0; i < nCount; ++i) {
        const QStringView param = params[i];
        if (param.contains(u':')) {
            const QList<QStringView> sub = param.split(u':');
            const int nCode = ToNumber(sub[0]);
            if ((nCode == 38 || nCode == 48) && sub.size() >= 3) {
                std::optional<Rgb> color;
                const int nMode = ToNumber(sub[1]);
                if (nMode == 5) {
                    const int nIndex = ToNumber(sub[2]);
                    if (nIndex >= 0 && nIndex <= 255) color = PaletteColor(nIndex);
                } else if (nMode == 2 && sub.size() >= 5) {
                    const qsizetype k = sub.size() - 3;  // the colour space id, if any, is skipped
                    color = RgbFrom(ToNumber(sub[k]), ToNumber(sub[k + 1]), ToNumber(sub[k + 2]));
                }
                if (color) (nCode == 38 ? m_attrs.foreground : m_attrs.background) = color;
            } else if (nCode == 4) {
                m_attrs.bUnderline = sub.size() < 2 || ToNumber(sub[1]) != 0;
            }
            continue;
        }
        const int nCode = param.isEmpty() ? 0 : ToNumber(param);
        if (nCode == 38 || nCode == 48) {
            std::optional<Rgb> color;
            const int nMode = i + 1 < nCount ? ToNumber(params[i + 1]) : -1;
            if (nMode == 5 && i + 2 < nCount) {
                const int nIndex = ToNumber(params[i + 2]);
                if (nIndex >= 0 && nIndex <= 255) color = PaletteColor(nIndex);
                i += 2;
            } else if (nMode == 2 && i + 4 < nCount) {
                color = RgbFrom(ToNumber(params[i + 2]), ToNumber(params[i + 3]),
                                ToNumber(params[i + 4]));
                i += 4;
            } else {
                return;  // the rest cannot be read with any confidence
            }
            if (color) (nCode == 38 ? m_attrs.foreground : m_attrs.background) = color;
            continue;
        }
        switch (nCode) {
            case 0:
                m_attrs = TextAttributes();
                break;
            case 1:
                m_attrs.bBold = true;
                break;
            case 3:
                m_attrs.bItalic = true;
                break;
            case 4:
            case 21:
                m_attrs.bUnderline = true;
                break;
            case 7:
                m_attrs.bInverse = true;
                break;
            case 22:
                m_attrs.bBold = false;
                break;
            case 23:
                m_attrs.bItalic = false;
                break;
            case 24:
                m_attrs.bUnderline = false;
                break;
            case 27:
                m_attrs.bInverse = false;
                break;
            case 39:
                m_attrs.foreground.reset();
                break;
            case 49:
                m_attrs.background.reset();
                break;
            default:
                if (nCode >= 30 && nCode <= 37)
                    m_attrs.foreground = PaletteColor(nCode - 30);
                else if (nCode >= 40 && nCode <= 47)
                    m_attrs.background = PaletteColor(nCode - 40);
                else if (nCode >= 90 && nCode <= 97)
                    m_attrs.foreground = PaletteColor(nCode - 90 + 8);
                else if (nCode >= 100 && nCode <= 107)
                    m_attrs.background = PaletteColor(nCode - 100 + 8);
                break;
        }
    }
}

}  // namespace tellarc
