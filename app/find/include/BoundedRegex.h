// A regular expression that gives up instead of running for ever. The
// engine is PCRE2, as under QRegularExpression, with the same syntax and the
// same pattern options; what Qt does not let us set is the match limit, and
// with it an expression like (a+)+$ against a line of a's takes minutes.
// Here every match attempt stops at kMatchLimit steps of the engine and says
// so (Outcome::TooComplex), which the caller turns into a message.
//
// Threading: one object is used by one thread at a time (it keeps its match
// data between calls); distinct objects are independent.
#pragma once

#include <QFlags>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CBoundedRegex {
public:
    enum Option {
        CaseInsensitive = 0x1,
        // \w, \d, \b and the POSIX classes know every script, not only ASCII.
        UnicodeClasses = 0x2,
    };
    Q_DECLARE_FLAGS(Options, Option)

    // The engine's own default: an expression that needs more steps than
    // this for one attempt is hopeless on a line of a few dozen characters.
    // With the JIT compiler the limit is reached in some 50 ms.
    static constexpr std::uint32_t kMatchLimit = 10'000'000;
    // Memory the JIT's backtracking may take (Qt lets it have half of this).
    static constexpr std::size_t kJitStackBytes = 1024 * 1024;
    // Memory the interpreter's backtracking may take, where there is no JIT.
    static constexpr std::uint32_t kHeapLimitKiB = 20 * 1024;

    enum class Outcome { Match, NoMatch, TooComplex };

    // Where the match and each group start and end; -1 for a group that
    // took no part in the match.
    struct Groups {
        std::vector<std::pair<qsizetype, qsizetype>> spans;

        qsizetype Start(int n = 0) const { return Valid(n) ? spans[n].first : -1; }
        qsizetype End(int n = 0) const { return Valid(n) ? spans[n].second : -1; }
        qsizetype Length(int n = 0) const { return Valid(n) ? End(n) - Start(n) : 0; }
        bool Valid(int n) const {
            return n >= 0 && static_cast<size_t>(n) < spans.size() && spans[n].first >= 0;
        }
    };

    CBoundedRegex();
    CBoundedRegex(const QString& strPattern, Options options);
    ~CBoundedRegex();
    CBoundedRegex(CBoundedRegex&&) noexcept;
    CBoundedRegex& operator=(CBoundedRegex&&) noexcept;

    bool IsValid() const { return m_pCode != nullptr; }
    // The engine's words for why the pattern does not compile, and the
    // offset (in UTF-16 units) where it noticed; empty and -1 when it does.
    QString ErrorString() const { return m_strError; }
    qsizetype ErrorOffset() const { return m_nErrorOffset; }
    const QString& Pattern() const { return m_strPattern; }

    // A subject prepared once for many matches: text with a lone surrogate
    // (which the engine refuses) is matched as if it held U+FFFD there, so
    // every offset stays where it was.
    class Subject {
    public:
        explicit Subject(QStringView text);
        QStringView Text() const { return m_view; }

    private:
        QString m_repaired;
        QStringView m_view;
    };

    // The leftmost match starting at or after nFrom. With bAnchored only one
    // starting at nFrom; with bNotEmptyAtStart an empty match at nFrom does
    // not count.
    Outcome Match(const Subject& subject, qsizetype nFrom, bool bAnchored, bool bNotEmptyAtStart,
                  Groups& groups) const;

    // The matches of a subject one after another, as
    // QRegularExpressionMatchIterator gives them: after an empty match the
    // next may be a longer one at the same place, else the search moves one
    // character on.
    class Iterator {
    public:
        Iterator(const CBoundedRegex& regex, QStringView text, qsizetype nFrom = 0,
                 bool bAnchored = false);
        // False at the end, and when the engine gave up (then TooComplex()).
        bool Next();
        const Groups& Current() const { return m_groups; }
        bool TooComplex() const { return m_bTooComplex; }

    private:
        const CBoundedRegex& m_regex;
        Subject m_subject;
        qsizetype m_nNext;
        bool m_bAnchored;
        bool m_bAfterEmpty = false;
        bool m_bDone = false;
        bool m_bTooComplex = false;
        Groups m_groups;
    };

private:
    struct Engine;
    QString m_strPattern;
    QString m_strError;
    qsizetype m_nErrorOffset = -1;
    void* m_pCode = nullptr;  // pcre2_code_16, kept opaque so pcre2.h stays in one source
    std::unique_ptr<Engine> m_pEngine;
    bool m_bCrLfIsNewline = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(CBoundedRegex::Options)
