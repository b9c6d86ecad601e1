#include "LinePattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QChar>
#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TELLARC_HISTORY_AVX2 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tellarc::history {

namespace {

// Find's limits (app/find/include/BoundedRegex.h), so that an expression
// gives up here exactly where it gives up there.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr size_t kJitStackBytes = 1024 * 1024;
constexpr uint32_t kHeapLimitKiB = 20 * 1024;

const char* const kInvalidExpression =
    QT_TRANSLATE_NOOP("CLinePattern", "The regular expression is not valid: %1 at position %2.");

// The characters Find counts as word characters, as a class the engine
// checks itself (backtracking can then try another length).
const char* const kWordClass = "[\\p{L}\\p{N}\\p{M}_]";

constexpr std::array<unsigned char, 256> MakeLowerTable() {
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
    return table;
}
constexpr std::array<unsigned char, 256> kLower = MakeLowerTable();

unsigned char Byte(char c) {
    return static_cast<unsigned char>(c);
}

bool IsAsciiLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Under Unicode case folding two ASCII letters also match a character
// outside ASCII (KELVIN SIGN, LONG S): a byte-wise caseless compare is only
// exact for the others.
bool FoldsBeyondAscii(unsigned char c) {
    const unsigned char l = kLower[c];
    return l == 'k' || l == 's';
}

bool IsWordChar(char32_t ch) {
    if (ch < 0x80)
        return ch == U'_' || (ch >= U'0' && ch <= U'9') ||
               IsAsciiLetter(static_cast<unsigned char>(ch));
    return QChar::isLetterOrNumber(ch) || QChar::isMark(ch);
}

// A byte that starts no sound sequence reads as U+FFFD, which is no word
// character: a bad byte ends a word as a space would.
int SequenceLength(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 0;
}

char32_t DecodeAt(std::string_view s, size_t i) {
    const unsigned char lead = Byte(s[i]);
    const int nLen = SequenceLength(lead);
    if (nLen == 1) return lead;
    if (nLen == 0 || i + nLen > s.size()) return 0xFFFD;
    char32_t cp = lead & (0x7F >> nLen);
    for (int k = 1; k < nLen; ++k) {
        const unsigned char b = Byte(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (b & 0x3F);
    }
    return cp;
}

char32_t DecodeBefore(std::string_view s, size_t i) {
    size_t j = i - 1;
    while (j > 0 && i - j < 4 && (Byte(s[j]) & 0xC0) == 0x80) --j;
    if (static_cast<size_t>(SequenceLength(Byte(s[j]))) != i - j) return 0xFFFD;
    return DecodeAt(s, j);
}

bool IsWholeWord(std::string_view line, size_t nStart, size_t nEnd) {
    return (nStart == 0 || !IsWordChar(DecodeBefore(line, nStart))) &&
           (nEnd >= line.size() || !IsWordChar(DecodeAt(line, nEnd)));
}

bool HasNonAscii(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return Byte(c) >= 0x80; });
}

size_t NextCharStart(std::string_view s, size_t i) {
    ++i;
    while (i < s.size() && (Byte(s[i]) & 0xC0) == 0x80) ++i;
    return i;
}

// How often a byte is met in log text, roughly (higher: more often), to
// pick the two bytes of a needle whose coincidence is rarest.
int Commonness(unsigned char c, bool bFold) {
    static const char* const kByFrequency = " etaoinsrhldcumfpgwybvkxjqz0123456789:.-/=_,";
    if (bFold) c = kLower[c];
    const char* p = std::strchr(kByFrequency, c);
    if (c != 0 && p != nullptr) return 100 - static_cast<int>(p - kByFrequency);
    if (c >= 'A' && c <= 'Z') return 30;
    if (c >= 0x80) return 5;
    return 20;
}

}  // namespace

// Looks for one needle in a stretch of bytes: two of its bytes are compared
// at sixteen places at once, and only where both agree is the whole needle
// compared. Caseless needles are held in lower case and compared with the
// text's ASCII letters lowered.
class CNeedleScanner {
public:
    CNeedleScanner() = default;
    CNeedleScanner(std::string strNeedle, bool bFold)
        : m_needle(std::move(strNeedle)), m_bFold(bFold) {
        if (m_bFold)
            for (char& c : m_needle) c = static_cast<char>(kLower[Byte(c)]);
        if (m_needle.empty()) return;
        // The rarest byte, then the rarest other one (at another place).
        size_t nRarest = 0;
        for (size_t i = 1; i < m_needle.size(); ++i)
            if (Commonness(Byte(m_needle[i]), m_bFold) <
                Commonness(Byte(m_needle[nRarest]), m_bFold))
                nRarest = i;
        size_t nOther = nRarest == 0 ? m_needle.size() - 1 : 0;
        for (size_t i = 0; i < m_needle.size(); ++i)
            if (i != nRarest && Commonness(Byte(m_needle[i]), m_bFold) <
                                    Commonness(Byte(m_needle[nOther]), m_bFold))
                nOther = i;
        m_nA = std::min(nRarest, nOther);
        m_nB = std::max(nRarest, nOther);
        m_a = Byte(m_needle[m_nA]);
        m_b = Byte(m_needle[m_nB]);
        // Setting bit 5 lowers an ASCII capital; only letters may be folded.
        m_orA = m_bFold && IsAsciiLetter(m_a) ? 0x20 : 0;
        m_orB = m_bFold && IsAsciiLetter(m_b) ? 0x20 : 0;
    }

    bool IsEmpty() const { return m_needle.empty(); }
    size_t Size() const { return m_needle.size(); }

    qsizetype Find(std::string_view text, size_t nFrom) const {
        const size_t n = m_needle.size();
        if (n == 0) return nFrom <= text.size() ? static_cast<qsizetype>(nFrom) : -1;
        if (text.size() < n || nFrom > text.size() - n) return -1;
        const char* p = text.data();
        const size_t nLast = text.size() - n;  // the last place a needle can start
        size_t i = nFrom;
#if defined(TELLARC_HISTORY_AVX2)
        // Thirty-two places at once where the processor can.
        static const bool s_bAvx2 = __builtin_cpu_supports("avx2") != 0;
        if (s_bAvx2) {
            const qsizetype nAt = FindAvx2(p, nLast, i);
            if (nAt >= 0) return nAt;
        }
#endif
#if defined(__SSE2__)
        const __m128i va = _mm_set1_epi8(static_cast<char>(m_a));
        const __m128i vb = _mm_set1_epi8(static_cast<char>(m_b));
        const __m128i voa = _mm_set1_epi8(static_cast<char>(m_orA));
        const __m128i vob = _mm_set1_epi8(static_cast<char>(m_orB));
        for (; i + 15 <= nLast; i += 16) {
            const __m128i x =
                _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m_nA)), voa);
            const __m128i y =
                _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m_nB)), vob);
            auto mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(y, vb))));
            while (mask != 0) {
                const size_t nAt = i + static_cast<size_t>(__builtin_ctz(mask));
                if (Equal(p + nAt)) return static_cast<qsizetype>(nAt);
                mask &= mask - 1;
            }
        }
#endif
        for (; i <= nLast; ++i)
            if ((Byte(p[i + m_nA]) | m_orA) == m_a && (Byte(p[i + m_nB]) | m_orB) == m_b &&
                Equal(p + i))
                return static_cast<qsizetype>(i);
        return -1;
    }

private:
#if defined(TELLARC_HISTORY_AVX2)
    // Scans from i while thirty-two places fit; i is left where it stopped.
    __attribute__((target("avx2"))) qsizetype FindAvx2(const char* p, size_t nLast,
                                                       size_t& i) const {
        const __m256i va = _mm256_set1_epi8(static_cast<char>(m_a));
        const __m256i vb = _mm256_set1_epi8(static_cast<char>(m_b));
        const __m256i voa = _mm256_set1_epi8(static_cast<char>(m_orA));
        const __m256i vob = _mm256_set1_epi8(static_cast<char>(m_orB));
        for (; i + 31 <= nLast; i += 32) {
            const __m256i x = _mm256_or_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + m_nA)), voa);
            const __m256i y = _mm256_or_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + m_nB)), vob);
            auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
                _mm256_and_si256(_mm256_cmpeq_epi8(x, va), _mm256_cmpeq_epi8(y, vb))));
            while (mask != 0) {
                const size_t nAt = i + static_cast<size_t>(__builtin_ctz(mask));
                if (Equal(p + nAt)) return static_cast<qsizetype>(nAt);
                mask &= mask - 1;
            }
        }
        return -1;
    }
#endif

    bool Equal(const char* p) const {
        if (!m_bFold) return std::memcmp(p, m_needle.data(), m_needle.size()) == 0;
        for (size_t i = 0; i < m_needle.size(); ++i)
            if (kLower[Byte(p[i])] != Byte(m_needle[i])) return false;
        return true;
    }

    std::string m_needle;
    bool m_bFold = false;
    size_t m_nA = 0;
    size_t m_nB = 0;
    unsigned char m_a = 0;
    unsigned char m_b = 0;
    unsigned char m_orA = 0;
    unsigned char m_orB = 0;
};

namespace {

// The longest run of plain characters at the top level of an expression,
// which every match contains; empty when there is none or the expression
// holds anything this reading is not sure of (it then claims nothing).
// Caseless, a run holds only ASCII characters whose case ASCII alone folds.
class CRequiredLiteral {
public:
    CRequiredLiteral(std::string_view expr, bool bFold) : m_e(expr), m_bFold(bFold) {}

    std::string Find() {
        size_t i = 0;
        while (i < m_e.size()) {
            Atom atom;
            if (!ReadAtom(i, atom)) return {};
            if (atom.bAlternation) {
                if (m_nDepth == 0) return {};
                i = atom.nNext;
                continue;
            }
            i = atom.nNext;
            int nMin = 1;
            bool bMore = false;
            if (!ReadQuantifier(i, nMin, bMore)) return {};
            if (!atom.bLiteral || m_nDepth > 0 || atom.bGroupEdge) {
                EndRun();
                continue;
            }
            if (nMin == 0) {
                EndRun();
            } else {
                m_run += atom.strLiteral;
                if (bMore) EndRun();
            }
        }
        EndRun();
        return m_nDepth == 0 ? m_best : std::string();
    }

private:
    struct Atom {
        bool bLiteral = false;
        bool bAlternation = false;
        bool bGroupEdge = false;
        std::string strLiteral;
        size_t nNext = 0;
    };

    void EndRun() {
        if (m_run.size() > m_best.size()) m_best = m_run;
        m_run.clear();
    }

    void Literal(Atom& atom, std::string_view bytes) const {
        const unsigned char c = Byte(bytes.front());
        if (m_bFold && (c >= 0x80 || FoldsBeyondAscii(c))) return;
        atom.bLiteral = true;
        atom.strLiteral = std::string(bytes);
    }

    bool ReadAtom(size_t i, Atom& atom) {
        const char c = m_e[i];
        atom.nNext = i + 1;
        switch (c) {
            case '\\': {
                if (i + 1 >= m_e.size()) return false;
                const unsigned char d = Byte(m_e[i + 1]);
                atom.nNext = i + 2;
                if (d >= 0x80) return false;
                if (!std::isalnum(d)) {
                    Literal(atom, m_e.substr(i + 1, 1));
                    return true;
                }
                // Classes and assertions of one letter; anything longer (\x{..},
                // \p{..}, \Q..\E, back references, \g, \k, \c) is not read.
                return std::strchr("dDwWsShHvVRXbBAzZGKN", d) != nullptr && d != 'N';
            }
            case '[':
                return SkipClass(i, atom);
            case '(':
                if (i + 1 < m_e.size() && m_e[i + 1] == '*') return false;  // verbs, (*ACCEPT)
                if (i + 1 < m_e.size() && m_e[i + 1] == '?') {
                    if (i + 2 >= m_e.size()) return false;
                    const char k = m_e[i + 2];
                    if (k == '#') {
                        const size_t nClose = m_e.find(')', i);
                        if (nClose == std::string_view::npos) return false;
                        atom.nNext = nClose + 1;
                        atom.bGroupEdge = true;
                        return true;
                    }
                    // Options set for the rest (?i), callouts, and anything
                    // else than a plain group, a lookaround or a named group.
                    if (std::strchr(":=!<'|>P", k) == nullptr) return false;
                    if (k == 'P' && (i + 3 >= m_e.size() || m_e[i + 3] != '<')) return false;
                }
                ++m_nDepth;
                atom.bGroupEdge = true;
                return true;
            case ')':
                if (m_nDepth == 0) return false;
                --m_nDepth;
                atom.bGroupEdge = true;
                return true;
            case '|':
                atom.bAlternation = true;
                return true;
            case '.':
            case '^':
            case '$':
                return true;
            case '*':
            case '+':
            case '?':
            case '{':
                return false;  // a quantifier of nothing: leave it to the engine
            default:
                break;
        }
        const int nLen = SequenceLength(Byte(c));
        if (nLen == 0 || i + nLen > m_e.size()) return false;
        atom.nNext = i + nLen;
        Literal(atom, m_e.substr(i, nLen));
        return true;
    }

    bool SkipClass(size_t i, Atom& atom) const {
        size_t j = i + 1;
        if (j < m_e.size() && m_e[j] == '^') ++j;
        if (j < m_e.size() && m_e[j] == ']') ++j;
        while (j < m_e.size() && m_e[j] != ']') {
            if (m_e[j] == '\\') {
                j += 2;
            } else if (m_e[j] == '[' && j + 1 < m_e.size() && m_e[j + 1] == ':') {
                const size_t nClose = m_e.find(":]", j + 2);
                if (nClose == std::string_view::npos) return false;
                j = nClose + 2;
            } else {
                ++j;
            }
        }
        if (j >= m_e.size()) return false;
        atom.nNext = j + 1;
        return true;
    }

    // How many times the atom before i must come: nMin 0 (optional) or 1,
    // and whether it may come more often (the run ends after it).
    bool ReadQuantifier(size_t& i, int& nMin, bool& bMore) const {
        nMin = 1;
        bMore = false;
        if (i >= m_e.size()) return true;
        const char q = m_e[i];
        if (q == '*' || q == '?') {
            nMin = 0;
            ++i;
        } else if (q == '+') {
            bMore = true;
            ++i;
        } else if (q == '{') {
            // Any count: the atom is then treated as optional.
            const size_t nClose = m_e.find('}', i);
            if (nClose == std::string_view::npos) return false;
            for (size_t j = i + 1; j < nClose; ++j)
                if (!std::isdigit(Byte(m_e[j])) && m_e[j] != ',' && m_e[j] != ' ') return false;
            nMin = 0;
            i = nClose + 1;
        } else {
            return true;
        }
        if (i < m_e.size() && (m_e[i] == '?' || m_e[i] == '+')) ++i;  // lazy, possessive
        return true;
    }

    std::string_view m_e;
    bool m_bFold;
    int m_nDepth = 0;
    std::string m_run;
    std::string m_best;
};

// Short of a run of plain characters, one byte every match holds, as the
// engine found it (the first of every match, or the last fixed one): an
// ASCII one whose case ASCII alone folds.
std::string RequiredUnit(const pcre2_code_8* pCode) {
    for (const auto& [nTypeInfo, nUnitInfo] :
         {std::pair{PCRE2_INFO_FIRSTCODETYPE, PCRE2_INFO_FIRSTCODEUNIT},
          std::pair{PCRE2_INFO_LASTCODETYPE, PCRE2_INFO_LASTCODEUNIT}}) {
        uint32_t nType = 0;
        uint32_t nUnit = 0;
        if (pcre2_pattern_info_8(pCode, nTypeInfo, &nType) != 0 || nType != 1) continue;
        if (pcre2_pattern_info_8(pCode, nUnitInfo, &nUnit) != 0 || nUnit >= 0x80) continue;
        const auto c = static_cast<unsigned char>(nUnit);
        if (FoldsBeyondAscii(c)) continue;
        return std::string(1, static_cast<char>(c));
    }
    return {};
}

bool GaveUpWith(int nResult) {
    return nResult == PCRE2_ERROR_MATCHLIMIT || nResult == PCRE2_ERROR_DEPTHLIMIT ||
           nResult == PCRE2_ERROR_HEAPLIMIT || nResult == PCRE2_ERROR_JIT_STACKLIMIT ||
           nResult == PCRE2_ERROR_NOMEMORY;
}

pcre2_code_8* Compile(const std::string& strPattern, uint32_t nOptions, int& nError,
                      PCRE2_SIZE& nOffset) {
    pcre2_code_8* pCode = pcre2_compile_8(reinterpret_cast<PCRE2_SPTR8>(strPattern.data()),
                                          strPattern.size(), nOptions, &nError, &nOffset, nullptr);
    // Without the JIT (a platform it does not support) the interpreter
    // runs, under the same limits, several times slower.
    if (pCode != nullptr) pcre2_jit_compile_8(pCode, PCRE2_JIT_COMPLETE);
    return pCode;
}

}  // namespace

struct CLinePattern::Compiled {
    bool bValid = false;
    QString strError;
    bool bExpression = false;
    bool bWholeWord = false;
    bool bFold = false;
    // Typed text: its bytes, found byte-wise unless only the engine folds
    // its case right (a letter outside ASCII, or one of the two ASCII
    // letters that fold to one outside it, on a line that is not ASCII).
    std::string strText;
    CNeedleScanner text;
    bool bTextNeedsEngine = false;
    bool bTextNeedsEngineOnNonAscii = false;
    // The expression, or typed text's caseless form.
    pcre2_code_8* pCode = nullptr;
    // The engine's match is checked for whole words afterwards (it could
    // not be wrapped, or it is typed text).
    bool bCheckWords = false;
    CNeedleScanner prefilter;
    bool bHasPrefilter = false;

    ~Compiled() { pcre2_code_free_8(pCode); }
};

CLinePattern::CLinePattern(const QString& strWhat, SearchOptions options)
    : m_pCompiled(std::make_unique<Compiled>()) {
    Compiled& c = *m_pCompiled;
    c.bExpression = options.bExpression;
    c.bWholeWord = options.bWholeWord;
    c.bFold = !options.bMatchCase;
    if (strWhat.isEmpty()) return;
    const std::string what = strWhat.toStdString();  // UTF-8

    if (!c.bExpression) {
        c.strText = what;
        c.text = CNeedleScanner(what, c.bFold);
        c.bCheckWords = c.bWholeWord;
        if (c.bFold) {
            const bool bNonAscii = HasNonAscii(what);
            const bool bKS = std::any_of(what.begin(), what.end(),
                                         [](char ch) { return FoldsBeyondAscii(Byte(ch)); });
            c.bTextNeedsEngine = bNonAscii;
            c.bTextNeedsEngineOnNonAscii = !bNonAscii && bKS;
            if (bNonAscii || bKS) {
                int nError = 0;
                PCRE2_SIZE nOffset = 0;
                c.pCode = Compile(
                    what, PCRE2_LITERAL | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_CASELESS,
                    nError, nOffset);
                if (c.pCode == nullptr) return;  // (typed text always compiles)
                // The longest part of the text whose case ASCII alone folds.
                std::string best;
                std::string run;
                for (const char ch : what + '\x80') {
                    if (Byte(ch) >= 0x80 || FoldsBeyondAscii(Byte(ch))) {
                        if (run.size() > best.size()) best = run;
                        run.clear();
                    } else {
                        run += ch;
                    }
                }
                c.prefilter = CNeedleScanner(best, true);
            } else {
                c.prefilter = CNeedleScanner(what, true);
            }
        } else {
            c.prefilter = CNeedleScanner(what, false);
        }
        c.bHasPrefilter = !c.prefilter.IsEmpty();
        c.bValid = true;
        return;
    }

    uint32_t nOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (c.bFold) nOptions |= PCRE2_CASELESS;
    int nError = 0;
    PCRE2_SIZE nOffset = 0;
    c.pCode = Compile(what, nOptions, nError, nOffset);
    if (c.pCode == nullptr) {
        PCRE2_UCHAR8 buffer[256];
        const int nLen = pcre2_get_error_message_8(nError, buffer, sizeof buffer);
        const QString strEngine =
            QString::fromUtf8(reinterpret_cast<const char*>(buffer), std::max(nLen, 0));
        // The offset is in bytes; the user counts characters.
        const qsizetype nChars =
            QString::fromUtf8(what.data(),
                              static_cast<qsizetype>(std::min<size_t>(nOffset, what.size())))
                .size();
        c.strError = QCoreApplication::translate("CLinePattern", kInvalidExpression)
                         .arg(QCoreApplication::translate("QRegularExpression",
                                                          strEngine.toLatin1().constData()))
                         .arg(nChars);
        return;
    }
    if (c.bWholeWord) {
        // "\E" closes a "\Q" the user left open, so that the closing
        // parenthesis stays one. Group numbers are kept: nothing added captures.
        const std::string wrapped =
            std::string("(?<!") + kWordClass + ")(?:" + what + "\\E)(?!" + kWordClass + ")";
        if (pcre2_code_8* pWrapped = Compile(wrapped, nOptions, nError, nOffset)) {
            pcre2_code_free_8(c.pCode);
            c.pCode = pWrapped;
        } else {
            c.bCheckWords = true;  // e.g. a "(*UCP)" that must stay first
        }
    }
    const std::string literal = CRequiredLiteral(what, c.bFold).Find();
    // The engine does not say whether its byte is caseless (an inline
    // "(?i)" may make it so): it is looked for in any case.
    c.prefilter = literal.empty() ? CNeedleScanner(RequiredUnit(c.pCode), true)
                                  : CNeedleScanner(literal, c.bFold);
    c.bHasPrefilter = !c.prefilter.IsEmpty();
    c.bValid = true;
}

CLinePattern::~CLinePattern() = default;

bool CLinePattern::IsValid() const {
    return m_pCompiled->bValid;
}

QString CLinePattern::ErrorText() const {
    return m_pCompiled->strError;
}

bool CLinePattern::HasPrefilter() const {
    return m_pCompiled->bHasPrefilter;
}

qsizetype CLinePattern::FindCandidate(std::string_view text, qsizetype nFrom) const {
    if (nFrom < 0 || static_cast<size_t>(nFrom) > text.size()) return -1;
    if (!m_pCompiled->bHasPrefilter) return nFrom;
    return m_pCompiled->prefilter.Find(text, static_cast<size_t>(nFrom));
}

// What one match attempt needs besides the pattern: made once per thread
// and reused, so that matching a line allocates nothing.
struct CLinePattern::CMatcher::Scratch {
    pcre2_match_context_8* pContext = nullptr;
    pcre2_jit_stack_8* pJitStack = nullptr;
    pcre2_match_data_8* pData = nullptr;

    ~Scratch() {
        pcre2_match_data_free_8(pData);
        pcre2_jit_stack_free_8(pJitStack);
        pcre2_match_context_free_8(pContext);
    }
};

CLinePattern::CMatcher::CMatcher(const CLinePattern& pattern) : m_pattern(pattern) {
    const pcre2_code_8* pCode = pattern.m_pCompiled->pCode;
    if (pCode == nullptr) return;
    m_pScratch = std::make_unique<Scratch>();
    m_pScratch->pContext = pcre2_match_context_create_8(nullptr);
    pcre2_set_match_limit_8(m_pScratch->pContext, kMatchLimit);
    pcre2_set_depth_limit_8(m_pScratch->pContext, kMatchLimit);
    pcre2_set_heap_limit_8(m_pScratch->pContext, kHeapLimitKiB);
    m_pScratch->pJitStack = pcre2_jit_stack_create_8(32 * 1024, kJitStackBytes, nullptr);
    if (m_pScratch->pJitStack != nullptr)
        pcre2_jit_stack_assign_8(m_pScratch->pContext, nullptr, m_pScratch->pJitStack);
    m_pScratch->pData = pcre2_match_data_create_from_pattern_8(pCode, nullptr);
}

CLinePattern::CMatcher::~CMatcher() = default;

bool CLinePattern::CMatcher::Matches(std::string_view line) {
    qsizetype nStart = 0;
    qsizetype nLength = 0;
    return Find(line, 0, nStart, nLength);
}

bool CLinePattern::CMatcher::Find(std::string_view line, qsizetype nFrom, qsizetype& nStart,
                                  qsizetype& nLength) {
    m_bGaveUp = false;
    const Compiled& c = *m_pattern.m_pCompiled;
    if (!c.bValid || nFrom < 0 || static_cast<size_t>(nFrom) > line.size()) return false;
    auto from = static_cast<size_t>(nFrom);
    // Never inside a character: a whole word cannot start there anyway.
    while (from > 0 && from < line.size() && (Byte(line[from]) & 0xC0) == 0x80) ++from;

    const bool bEngine =
        c.bExpression || c.bTextNeedsEngine || (c.bTextNeedsEngineOnNonAscii && HasNonAscii(line));
    if (!bEngine) {
        // A rejected candidate moves on by one byte only, because a whole
        // word may start inside it (" a a" in "ba a a").
        while (from <= line.size()) {
            const qsizetype nAt = c.text.Find(line, from);
            if (nAt < 0) return false;
            const size_t nEnd = static_cast<size_t>(nAt) + c.text.Size();
            if (!c.bCheckWords || IsWholeWord(line, static_cast<size_t>(nAt), nEnd)) {
                nStart = nAt;
                nLength = static_cast<qsizetype>(c.text.Size());
                return true;
            }
            from = static_cast<size_t>(nAt) + 1;
        }
        return false;
    }

    const auto* pSubject = reinterpret_cast<PCRE2_SPTR8>(line.data());
    while (from <= line.size()) {
        const int nResult = pcre2_match_8(c.pCode, pSubject, line.size(), from, 0,
                                          m_pScratch->pData, m_pScratch->pContext);
        if (nResult < 0) {
            m_bGaveUp = GaveUpWith(nResult);
            return false;
        }
        const PCRE2_SIZE* pVector = pcre2_get_ovector_pointer_8(m_pScratch->pData);
        const size_t nAt = pVector[0];
        const size_t nEnd = std::max(pVector[1], pVector[0]);  // \K can put the end first
        if (!c.bCheckWords || IsWholeWord(line, nAt, nEnd)) {
            nStart = static_cast<qsizetype>(nAt);
            nLength = static_cast<qsizetype>(nEnd - nAt);
            return true;
        }
        if (nAt >= line.size()) return false;
        from = NextCharStart(line, nAt);
    }
    return false;
}

}  // namespace tellarc::history
