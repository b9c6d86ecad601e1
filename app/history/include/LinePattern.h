// What the History's search and filter look for in a line's bytes (UTF-8, as
// the capture writes them): typed text, or a Perl-compatible expression with
// the syntax Find accepts, with Find's case and whole-word choices. An
// expression is compiled once per search (with the JIT where there is one)
// and given up on after as many steps as Find allows it (reported, not
// hung on). The literal a match must contain, where the expression has one,
// is found first with a fast scan, so most lines are never given to the
// expression engine.
//
// Threading contract: a pattern is made once and then only read; each thread
// that matches gets its own CMatcher (the engine's scratch space).
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <string_view>

namespace tellarc::history {

struct SearchOptions {
    bool bExpression = false;
    bool bMatchCase = false;
    bool bWholeWord = false;
};

class CLinePattern {
public:
    CLinePattern(const QString& strWhat, SearchOptions options);
    ~CLinePattern();
    CLinePattern(const CLinePattern&) = delete;
    CLinePattern& operator=(const CLinePattern&) = delete;

    // False for an empty text or an expression that does not compile.
    bool IsValid() const;
    // Why the expression does not compile, for the user; empty otherwise.
    QString ErrorText() const;

    // Whether a match must hold a literal that FindCandidate can look for:
    // without one, every line goes to the engine.
    bool HasPrefilter() const;
    // Where in text, at or after nFrom, the next place is that holds the
    // literal every match must contain, so that a whole block of lines can
    // be scanned at once and only the lines around a hit be matched; -1
    // when there is none. Without a prefilter: nFrom (any line may match).
    qsizetype FindCandidate(std::string_view text, qsizetype nFrom) const;

    class CMatcher {
    public:
        explicit CMatcher(const CLinePattern& pattern);
        ~CMatcher();
        CMatcher(const CMatcher&) = delete;
        CMatcher& operator=(const CMatcher&) = delete;
        // Whether the line (its break left out) holds a match.
        bool Matches(std::string_view line);
        // Where the first match at or after nFrom is, for showing it;
        // false when there is none.
        // Offsets and lengths are in the line's bytes.
        bool Find(std::string_view line, qsizetype nFrom, qsizetype& nStart, qsizetype& nLength);
        // An expression gave up on a line (too many steps): the line counts
        // as not matching, and the search says so.
        bool GaveUp() const { return m_bGaveUp; }

    private:
        const CLinePattern& m_pattern;
        struct Scratch;
        std::unique_ptr<Scratch> m_pScratch;
        bool m_bGaveUp = false;
    };

private:
    struct Compiled;
    std::unique_ptr<Compiled> m_pCompiled;
};

}  // namespace tellarc::history
