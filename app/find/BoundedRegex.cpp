#include "BoundedRegex.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QtGlobal>

static_assert(sizeof(char16_t) == sizeof(PCRE2_UCHAR16));

namespace {

pcre2_code_16* Code(void* p) {
    return static_cast<pcre2_code_16*>(p);
}

PCRE2_SPTR16 Units(QStringView text) {
    return reinterpret_cast<PCRE2_SPTR16>(text.utf16());
}

bool GaveUp(int nResult) {
    // Each is a limit of steps or memory that this attempt ran into.
    return nResult == PCRE2_ERROR_MATCHLIMIT || nResult == PCRE2_ERROR_DEPTHLIMIT ||
           nResult == PCRE2_ERROR_HEAPLIMIT || nResult == PCRE2_ERROR_JIT_STACKLIMIT ||
           nResult == PCRE2_ERROR_NOMEMORY;
}

bool HasLoneSurrogate(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (ch.isSurrogate())
            return true;
    }
    return false;
}

}  // namespace

// What one match attempt needs besides the pattern: made with it, reused
// for every attempt, so that matching a line allocates nothing.
struct CBoundedRegex::Engine {
    pcre2_match_context_16* pContext = nullptr;
    pcre2_jit_stack_16* pJitStack = nullptr;
    pcre2_match_data_16* pData = nullptr;

    ~Engine() {
        pcre2_match_data_free_16(pData);
        pcre2_jit_stack_free_16(pJitStack);
        pcre2_match_context_free_16(pContext);
    }
};

CBoundedRegex::CBoundedRegex() = default;

CBoundedRegex::CBoundedRegex(const QString& strPattern, Options options)
    : m_strPattern(strPattern) {
    // The options QRegularExpression gives the engine for the same choices,
    // so that an expression means here what it meant there.
    uint32_t nCompile = PCRE2_UTF;
    if (options.testFlag(CaseInsensitive)) nCompile |= PCRE2_CASELESS;
    if (options.testFlag(UnicodeClasses)) nCompile |= PCRE2_UCP;
    int nError = 0;
    PCRE2_SIZE nOffset = 0;
    pcre2_code_16* pCode = pcre2_compile_16(Units(strPattern), strPattern.size(), nCompile, &nError,
                                            &nOffset, nullptr);
    if (pCode == nullptr) {
        PCRE2_UCHAR16 buffer[256];
        const int nLen = pcre2_get_error_message_16(nError, buffer, std::size(buffer));
        m_strError =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), nLen > 0 ? nLen : 0);
        m_nErrorOffset = static_cast<qsizetype>(nOffset);
        return;
    }
    m_pCode = pCode;
    // Without the JIT (a platform it does not support) the interpreter
    // runs, under the same limits, several times slower.
    pcre2_jit_compile_16(pCode, PCRE2_JIT_COMPLETE);

    m_pEngine = std::make_unique<Engine>();
    m_pEngine->pContext = pcre2_match_context_create_16(nullptr);
    pcre2_set_match_limit_16(m_pEngine->pContext, kMatchLimit);
    pcre2_set_depth_limit_16(m_pEngine->pContext, kMatchLimit);
    pcre2_set_heap_limit_16(m_pEngine->pContext, kHeapLimitKiB);
    m_pEngine->pJitStack = pcre2_jit_stack_create_16(32 * 1024, kJitStackBytes, nullptr);
    if (m_pEngine->pJitStack != nullptr)
        pcre2_jit_stack_assign_16(m_pEngine->pContext, nullptr, m_pEngine->pJitStack);
    m_pEngine->pData = pcre2_match_data_create_from_pattern_16(pCode, nullptr);

    uint32_t nNewline = 0;
    pcre2_pattern_info_16(pCode, PCRE2_INFO_NEWLINE, &nNewline);
    m_bCrLfIsNewline = nNewline == PCRE2_NEWLINE_CRLF || nNewline == PCRE2_NEWLINE_ANY ||
                       nNewline == PCRE2_NEWLINE_ANYCRLF;
}

CBoundedRegex::~CBoundedRegex() {
    m_pEngine.reset();
    pcre2_code_free_16(Code(m_pCode));
}

CBoundedRegex::CBoundedRegex(CBoundedRegex&& other) noexcept
    : m_strPattern(std::move(other.m_strPattern)),
      m_strError(std::move(other.m_strError)),
      m_nErrorOffset(other.m_nErrorOffset),
      m_pCode(std::exchange(other.m_pCode, nullptr)),
      m_pEngine(std::move(other.m_pEngine)),
      m_bCrLfIsNewline(other.m_bCrLfIsNewline) {}

CBoundedRegex& CBoundedRegex::operator=(CBoundedRegex&& other) noexcept {
    if (this == &other) return *this;
    m_pEngine.reset();
    pcre2_code_free_16(Code(m_pCode));
    m_strPattern = std::move(other.m_strPattern);
    m_strError = std::move(other.m_strError);
    m_nErrorOffset = other.m_nErrorOffset;
    m_pCode = std::exchange(other.m_pCode, nullptr);
    m_pEngine = std::move(other.m_pEngine);
    m_bCrLfIsNewline = other.m_bCrLfIsNewline;
    return *this;
}

CBoundedRegex::Subject::Subject(QStringView text) : m_view(text) {
    // Checked here once, so that no attempt checks the whole line again:
    // the engine would, on every call, which makes a line of many matches
    // cost its length squared.
    if (!HasLoneSurrogate(text)) return;
    m_repaired = text.toString();
    for (qsizetype i = 0; i < m_repaired.size(); ++i) {
        const QChar ch = m_repaired.at(i);
        if (ch.isHighSurrogate() && i + 1 < m_repaired.size() &&
            m_repaired.at(i + 1).isLowSurrogate())
            ++i;
        else if (ch.isSurrogate())
            m_repaired[i] = QChar::ReplacementCharacter;
    }
    m_view = m_repaired;
}

CBoundedRegex::Outcome CBoundedRegex::Match(const Subject& subject, qsizetype nFrom, bool bAnchored,
                                            bool bNotEmptyAtStart, Groups& groups) const {
    groups.spans.clear();
    const QStringView text = subject.Text();
    if (m_pCode == nullptr || nFrom < 0 || nFrom > text.size()) return Outcome::NoMatch;
    // Never between the halves of a pair: the engine was told the text is sound.
    if (nFrom > 0 && nFrom < text.size() && text.at(nFrom).isLowSurrogate() &&
        text.at(nFrom - 1).isHighSurrogate())
        ++nFrom;
    uint32_t nOptions = PCRE2_NO_UTF_CHECK;
    if (bAnchored) nOptions |= PCRE2_ANCHORED;
    if (bNotEmptyAtStart) nOptions |= PCRE2_NOTEMPTY_ATSTART;
    const int nResult = pcre2_match_16(
        Code(m_pCode), Units(text), static_cast<PCRE2_SIZE>(text.size()),
        static_cast<PCRE2_SIZE>(nFrom), nOptions, m_pEngine->pData, m_pEngine->pContext);
    if (nResult == PCRE2_ERROR_NOMATCH) return Outcome::NoMatch;
    if (GaveUp(nResult)) return Outcome::TooComplex;
    // Any other failure is a fault of ours (an offset out of range, say);
    // a search that sees it finds nothing rather than something wrong.
    Q_ASSERT(nResult >= 0);
    if (nResult < 0) return Outcome::NoMatch;

    const uint32_t nPairs = pcre2_get_ovector_count_16(m_pEngine->pData);
    const PCRE2_SIZE* pVector = pcre2_get_ovector_pointer_16(m_pEngine->pData);
    // The groups after the last one that took part are unset, whatever the
    // vector holds for them from an earlier attempt.
    const uint32_t nSet = nResult == 0 ? nPairs : static_cast<uint32_t>(nResult);
    uint32_t nGroups = 0;
    pcre2_pattern_info_16(Code(m_pCode), PCRE2_INFO_CAPTURECOUNT, &nGroups);
    groups.spans.resize(nGroups + 1, {-1, -1});
    for (uint32_t i = 0; i < nSet && i <= nGroups; ++i) {
        if (pVector[2 * i] == PCRE2_UNSET) continue;
        groups.spans[i] = {static_cast<qsizetype>(pVector[2 * i]),
                           static_cast<qsizetype>(pVector[2 * i + 1])};
    }
    return Outcome::Match;
}

CBoundedRegex::Iterator::Iterator(const CBoundedRegex& regex, QStringView text, qsizetype nFrom,
                                  bool bAnchored)
    : m_regex(regex), m_subject(text), m_nNext(nFrom), m_bAnchored(bAnchored) {}

bool CBoundedRegex::Iterator::Next() {
    if (m_bDone) return false;
    const QStringView text = m_subject.Text();
    Outcome outcome = Outcome::NoMatch;
    if (!m_bAfterEmpty) {
        outcome = m_regex.Match(m_subject, m_nNext, m_bAnchored, false, m_groups);
    } else {
        // After an empty match: a longer one at the same place first, as
        // Qt's iterator does, then the next start one character on.
        outcome = m_regex.Match(m_subject, m_nNext, true, true, m_groups);
        if (outcome == Outcome::NoMatch) {
            if (m_nNext >= text.size()) {
                m_bDone = true;
                return false;
            }
            ++m_nNext;
            if (m_regex.m_bCrLfIsNewline && m_nNext < text.size() &&
                text.at(m_nNext - 1) == u'\r' && text.at(m_nNext) == u'\n')
                ++m_nNext;
            outcome = m_regex.Match(m_subject, m_nNext, m_bAnchored, false, m_groups);
        }
    }
    if (outcome != Outcome::Match) {
        m_bTooComplex = outcome == Outcome::TooComplex;
        m_bDone = true;
        return false;
    }
    m_bAfterEmpty = m_groups.Length() == 0;
    m_nNext = m_groups.End();
    return true;
}
