// What Find looks for, made once per search: the typed text, or the regular
// expression it stands for, with the case and whole-word choices applied.
// It matches within one paragraph's text; walking the document is the
// finder's business.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "BoundedRegex.h"
#include "TextFinder.h"

class CSearchPattern {
public:
    struct Match {
        qsizetype nStart = 0;
        qsizetype nLength = 0;
        CBoundedRegex::Groups captures;  // only for an expression

        qsizetype End() const { return nStart + nLength; }
    };

    CSearchPattern(const QString& strWhat, CTextFinder::Options options);

    // False for an empty text or an expression that does not compile.
    bool IsValid() const { return m_bValid; }
    // Why the expression does not compile, for the user; empty otherwise.
    QString ErrorText() const { return m_strError; }
    bool IsExpression() const { return m_bExpression; }
    // An expression gave up on some text it was asked to match: what was
    // found until then may be wrong, and searching on would only take long.
    // Once set, it stays; the search it was made for reports it.
    bool IsTooComplex() const { return m_bTooComplex; }
    // No match is shorter, so shorter paragraphs need not be read at all.
    qsizetype MinLength() const { return m_bExpression ? 0 : m_what.size(); }

    // The first match starting at or after nFrom. With bSkipEmptyAtFrom an
    // empty match at nFrom does not count, so that stepping from one match to
    // the next always moves on.
    std::optional<Match> Forward(const QString& text, qsizetype nFrom, bool bSkipEmptyAtFrom) const;
    // The nearest match ending at or before nLimit; with bSkipEmptyAtLimit an
    // empty match at nLimit does not count. Typed text may overlap the text
    // after nLimit ("aaa|a" finds "a[aa]a"). An expression takes the last of
    // the matches All gives, since an expression cannot be run backwards:
    // searching up visits the matches of a search from the line's start.
    std::optional<Match> Backward(const QString& text, qsizetype nLimit,
                                  bool bSkipEmptyAtLimit) const;
    // The match that starts at nStart, if it ends at nEnd: whether a
    // selection is a match, seen with the rest of its paragraph around it.
    std::optional<Match> Exactly(const QString& text, qsizetype nStart, qsizetype nEnd) const;
    // Every match from the start, none overlapping, as Replace All takes them:
    // each empty match once. At most nMax of them.
    QList<Match> All(const QString& text, qsizetype nMax) const;

    // What replaces a match. Typed text puts `strWith` in as it is; an
    // expression reads \0 to \9 as the match and its groups, \\ as one
    // backslash, \n as a line break and \t as a tab, and keeps any other
    // backslash as written. `original` is the paragraph the match was found in.
    QString Replacement(const QString& strWith, const Match& match, const QString& original) const;

    // Typed spaces find the non-breaking spaces pasted text is full of; the
    // swap keeps every position where it was.
    static QString Normalised(QString str);

private:
    Match FromCaptures(const CBoundedRegex::Groups& groups) const;
    // Notes why an iterator stopped.
    void Finish(const CBoundedRegex::Iterator& it) const;
    bool Acceptable(const QString& text, qsizetype nStart, qsizetype nLength) const;

    QString m_what;  // normalised typed text
    CBoundedRegex m_re;
    Qt::CaseSensitivity m_cs;
    QString m_strError;
    bool m_bValid = false;
    bool m_bExpression = false;
    // Whole words are checked after matching: always for typed text, and for
    // an expression that could not be wrapped in the word-edge assertions.
    bool m_bCheckWords = false;
    mutable bool m_bTooComplex = false;
};
