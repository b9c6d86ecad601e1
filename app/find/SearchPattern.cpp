#include "SearchPattern.h"

#include <QCoreApplication>

namespace {

const char* const kInvalidExpression =
    QT_TRANSLATE_NOOP("CSearchPattern", "The regular expression is not valid: %1 at position %2.");

// The characters CTextFinder::IsWordChar accepts, as a class the expression
// engine checks itself, so that backtracking can try a longer alternative
// when a shorter one would end inside a word.
const QLatin1String kWordClass("[\\p{L}\\p{N}\\p{M}_]");

char32_t CodePointBefore(const QString& text, qsizetype i) {
    const QChar low = text.at(i - 1);
    if (low.isLowSurrogate() && i >= 2 && text.at(i - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(i - 2), low);
    return low.unicode();
}

char32_t CodePointAt(const QString& text, qsizetype i) {
    const QChar high = text.at(i);
    if (high.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(high, text.at(i + 1));
    return high.unicode();
}

bool IsWholeWord(const QString& text, qsizetype nStart, qsizetype nLen) {
    const qsizetype nEnd = nStart + nLen;
    return (nStart == 0 || !CTextFinder::IsWordChar(CodePointBefore(text, nStart))) &&
           (nEnd == text.size() || !CTextFinder::IsWordChar(CodePointAt(text, nEnd)));
}

// "\1" in the replacement: the group's text, empty for a group the match
// skipped or the expression does not have.
QString Captured(const CBoundedRegex::Groups& groups, int nGroup, const QString& original) {
    if (!groups.Valid(nGroup)) return {};
    return original.mid(groups.Start(nGroup), groups.Length(nGroup));
}

}  // namespace

QString CSearchPattern::Normalised(QString str) {
    str.replace(QChar::Nbsp, u' ');
    return str;
}

CSearchPattern::CSearchPattern(const QString& strWhat, CTextFinder::Options options)
    : m_what(Normalised(strWhat)),
      m_cs(options.testFlag(CTextFinder::MatchCase) ? Qt::CaseSensitive : Qt::CaseInsensitive),
      m_bExpression(options.testFlag(CTextFinder::RegularExpression)) {
    if (m_what.isEmpty()) return;
    const bool bWholeWord = options.testFlag(CTextFinder::WholeWord);
    if (!m_bExpression) {
        m_bValid = true;
        m_bCheckWords = bWholeWord;
        return;
    }

    CBoundedRegex::Options reOptions = CBoundedRegex::UnicodeClasses;
    if (m_cs == Qt::CaseInsensitive) reOptions |= CBoundedRegex::CaseInsensitive;
    m_re = CBoundedRegex(m_what, reOptions);
    if (!m_re.IsValid()) {
        // The engine's words, in the translation Qt has for them.
        m_strError = QCoreApplication::translate("CSearchPattern", kInvalidExpression)
                         .arg(QCoreApplication::translate(
                             "QRegularExpression", m_re.ErrorString().toLatin1().constData()))
                         .arg(m_re.ErrorOffset());
        return;
    }
    if (bWholeWord) {
        // "\E" closes a "\Q" the user left open, so that the closing
        // parenthesis stays one. Group numbers are kept: nothing added captures.
        CBoundedRegex wrapped(QStringLiteral("(?<!%1)(?:%2\\E)(?!%1)").arg(kWordClass, m_what),
                              reOptions);
        if (wrapped.IsValid())
            m_re = std::move(wrapped);
        else
            m_bCheckWords = true;  // e.g. a "(*UCP)" that must stay first
    }
    m_bValid = true;
}

CSearchPattern::Match CSearchPattern::FromCaptures(const CBoundedRegex::Groups& groups) const {
    return {groups.Start(), groups.Length(), groups};
}

void CSearchPattern::Finish(const CBoundedRegex::Iterator& it) const {
    if (it.TooComplex()) m_bTooComplex = true;
}

bool CSearchPattern::Acceptable(const QString& text, qsizetype nStart, qsizetype nLength) const {
    return !m_bCheckWords || IsWholeWord(text, nStart, nLength);
}

std::optional<CSearchPattern::Match> CSearchPattern::Forward(const QString& text, qsizetype nFrom,
                                                             bool bSkipEmptyAtFrom) const {
    if (!m_bValid) return std::nullopt;
    if (!m_bExpression) {
        // A rejected candidate only moves the search on by one character,
        // because a whole word may start inside it (" a a" in "ba a a").
        while (nFrom <= text.size() - m_what.size()) {
            const qsizetype nIdx = text.indexOf(m_what, nFrom, m_cs);
            if (nIdx < 0) return std::nullopt;
            if (Acceptable(text, nIdx, m_what.size())) return Match{nIdx, m_what.size(), {}};
            nFrom = nIdx + 1;
        }
        return std::nullopt;
    }
    // The iterator, unlike single matches, goes on after an empty match with
    // a longer one at the same place before it moves a character on.
    CBoundedRegex::Iterator it(m_re, text, nFrom);
    while (it.Next()) {
        const CBoundedRegex::Groups& m = it.Current();
        if (bSkipEmptyAtFrom && m.Length() == 0 && m.Start() == nFrom) continue;
        if (Acceptable(text, m.Start(), m.Length())) return FromCaptures(m);
    }
    Finish(it);
    return std::nullopt;
}

std::optional<CSearchPattern::Match> CSearchPattern::Backward(const QString& text, qsizetype nLimit,
                                                              bool bSkipEmptyAtLimit) const {
    if (!m_bValid) return std::nullopt;
    if (!m_bExpression) {
        // lastIndexOf reads a negative start as counted from the end.
        for (qsizetype nFrom = nLimit - m_what.size(); nFrom >= 0;) {
            const qsizetype nIdx = text.lastIndexOf(m_what, nFrom, m_cs);
            if (nIdx < 0) return std::nullopt;
            if (Acceptable(text, nIdx, m_what.size())) return Match{nIdx, m_what.size(), {}};
            nFrom = nIdx - 1;
        }
        return std::nullopt;
    }
    std::optional<Match> last;
    CBoundedRegex::Iterator it(m_re, text);
    while (it.Next()) {
        const CBoundedRegex::Groups& m = it.Current();
        if (m.Start() > nLimit) return last;
        if (m.End() > nLimit) continue;
        if (bSkipEmptyAtLimit && m.Length() == 0 && m.Start() == nLimit) continue;
        if (Acceptable(text, m.Start(), m.Length())) last = FromCaptures(m);
    }
    Finish(it);
    return IsTooComplex() ? std::nullopt : last;
}

std::optional<CSearchPattern::Match> CSearchPattern::Exactly(const QString& text, qsizetype nStart,
                                                             qsizetype nEnd) const {
    if (!m_bValid || nStart < 0 || nEnd > text.size() || nEnd < nStart) return std::nullopt;
    if (!m_bExpression) {
        if (QStringView(text).mid(nStart, nEnd - nStart).compare(m_what, m_cs) != 0)
            return std::nullopt;
        return Match{nStart, nEnd - nStart, {}};
    }
    // Anchored, the iterator gives the preferred match at nStart and then, if
    // that was empty, the longer one Forward would have taken instead.
    CBoundedRegex::Iterator it(m_re, text, nStart, true);
    while (it.Next()) {
        const CBoundedRegex::Groups& m = it.Current();
        if (m.Start() != nStart) return std::nullopt;
        if (m.End() == nEnd && Acceptable(text, nStart, nEnd - nStart)) return FromCaptures(m);
    }
    Finish(it);
    return std::nullopt;
}

QList<CSearchPattern::Match> CSearchPattern::All(const QString& text, qsizetype nMax) const {
    QList<Match> matches;
    if (!m_bValid || nMax <= 0) return matches;
    if (!m_bExpression) {
        for (auto m = Forward(text, 0, false); m && matches.size() < nMax;
             m = Forward(text, m->End(), false))
            matches.append(*m);
        return matches;
    }
    CBoundedRegex::Iterator it(m_re, text);
    while (matches.size() < nMax && it.Next()) {
        const CBoundedRegex::Groups& m = it.Current();
        if (Acceptable(text, m.Start(), m.Length())) matches.append(FromCaptures(m));
    }
    Finish(it);
    if (IsTooComplex()) matches.clear();
    return matches;
}

QString CSearchPattern::Replacement(const QString& strWith, const Match& match,
                                    const QString& original) const {
    if (!m_bExpression) return strWith;
    QString result;
    result.reserve(strWith.size());
    for (qsizetype i = 0; i < strWith.size(); ++i) {
        const QChar ch = strWith.at(i);
        if (ch != u'\\' || i + 1 == strWith.size()) {
            result += ch;
            continue;
        }
        const QChar next = strWith.at(++i);
        if (next >= u'0' && next <= u'9')
            result += Captured(match.captures, next.unicode() - u'0', original);
        else if (next == u'\\')
            result += u'\\';
        else if (next == u'n')
            result += u'\n';
        else if (next == u't')
            result += u'\t';
        else
            result += QStringView(strWith).mid(i - 1, 2);
    }
    return result;
}
