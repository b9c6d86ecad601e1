#include "TerminalDecoder.h"

#include <QList>
#include <QStringView>
#include <algorithm>
#include <array>

namespace tellarc {

namespace {

constexpr char16_t kBell = 0x07;
constexpr char16_t kBackspace = 0x08;
constexpr char16_t kEscape = 0x1B;
constexpr char16_t kC1Csi = 0x9B;  // a one-character CSI, as some programs send it
constexpr char16_t kC1Osc = 0x9D;
constexpr char16_t kC1St = 0x9C;
// CAN and SUB abort whatever sequence is under way, as on a terminal, and
// are consumed with it.
constexpr char16_t kCancel = 0x18;
constexpr char16_t kSubstitute = 0x1A;

bool Aborts(char16_t c) {
    return c == kCancel || c == kSubstitute;
}

bool IsSpecial(char16_t c) {
    return c == kEscape || c == u'\r' || c == kBackspace || c == kBell || c == kC1Csi ||
           c == kC1Osc;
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

void CTerminalDecoder::Decode(const QString& strText, std::vector<ReceivedPiece>& out) {
    const char16_t* p = reinterpret_cast<const char16_t*>(strText.utf16());
    const qsizetype n = strText.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = p[i];
        switch (m_state) {
            case State::Text: {
                if (!IsSpecial(c)) {
                    // The common case: a run of plain text goes over in one piece.
                    qsizetype j = i + 1;
                    while (j < n && !IsSpecial(p[j])) ++j;
                    QString& strPiece = TextPiece(out);
                    // Text with nothing to decode is shared, not copied.
                    if (strPiece.isEmpty() && i == 0 && j == n)
                        strPiece = strText;
                    else
                        strPiece += QStringView(strText).mid(i, j - i);
                    i = j;
                    continue;
                }
                if (c == kEscape) {
                    m_state = State::Escape;
                } else if (c == u'\r') {
                    m_state = State::CarriageReturn;
                } else if (c == kBackspace) {
                    AddControl(out, ReceivedPiece::Kind::Backspace);
                } else if (c == kC1Csi) {
                    Enter(State::Csi);
                } else if (c == kC1Osc) {
                    Enter(State::String);
                }
                // A bell is dropped: there is nothing to ring.
                ++i;
                continue;
            }
            case State::CarriageReturn:
                // CR LF is one line break; a CR before anything else rewrites
                // the line, as a terminal shows a progress bar.
                m_state = State::Text;
                if (c == u'\n') {
                    TextPiece(out) += QChar(u'\n');
                    ++i;
                } else {
                    AddControl(out, ReceivedPiece::Kind::CarriageReturn);
                }
                continue;
            case State::Escape:
                if (Aborts(c)) {
                    m_state = State::Text;
                } else if (c == u'[') {
                    Enter(State::Csi);
                } else if (c == u']' || c == u'P' || c == u'_' || c == u'^' || c == u'X') {
                    Enter(State::String);  // OSC, DCS, APC, PM, SOS: up to a terminator
                } else if (c >= 0x20 && c <= 0x2F) {
                    Enter(State::EscapeIntermediate);
                } else if (c >= 0x30 && c <= 0x7E) {
                    m_state = State::Text;  // a two-character sequence, consumed
                } else if (c == kEscape) {
                    // Another start: the first one was nothing.
                } else {
                    m_state = State::Text;  // not a sequence: the ESC goes, the rest stays
                    continue;
                }
                ++i;
                continue;
            case State::EscapeIntermediate:
                if (c >= 0x20 && c <= 0x2F && ++m_nSequenceLength < kMaxSequence) {
                    ++i;
                } else if ((c >= 0x30 && c <= 0x7E) || Aborts(c)) {
                    m_state = State::Text;
                    ++i;
                } else {
                    m_state = State::Text;
                }
                continue;
            case State::Csi:
                if (c >= 0x20 && c <= 0x3F) {
                    if (++m_nSequenceLength > kMaxSequence) {
                        m_state = State::Text;  // too long to be one: given up, consumed
                    } else {
                        m_sequence += QChar(c);
                    }
                    ++i;
                } else if (c >= 0x40 && c <= 0x7E) {
                    if (c == u'm') ApplySgr(m_sequence);
                    m_state = State::Text;
                    ++i;
                } else if (c == kEscape) {
                    m_state = State::Escape;
                    ++i;
                } else if (Aborts(c)) {
                    m_state = State::Text;
                    ++i;
                } else {
                    // A control character (a line feed above all) or a
                    // letter from outside ASCII cannot be part of one: the
                    // sequence was malformed, and that character is text, so
                    // a sequence never reaches into the next line.
                    m_state = State::Text;
                }
                continue;
            case State::String:
                if (c == u'\n') {
                    // Nothing in a title, a hyperlink or a device string
                    // spans lines: a string still open at a line feed lost
                    // its terminator, and hides no more than the rest of its
                    // line. The line feed ends the line as text.
                    m_state = State::Text;
                    continue;
                }
                if (c == kBell || c == kC1St || Aborts(c)) {
                    m_state = State::Text;
                } else if (c == kEscape) {
                    m_state = State::StringEscape;
                } else if (++m_nSequenceLength > kMaxSequence) {
                    m_state = State::Text;  // no terminator in sight: show what follows
                }
                ++i;
                continue;
            case State::StringEscape:
                if (c == u'\\') {
                    m_state = State::Text;
                    ++i;
                } else {
                    m_state = State::Escape;  // the string ended; this ESC starts anew
                }
                continue;
        }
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
