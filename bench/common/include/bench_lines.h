// The text the benchmarks send: 80-byte lines (79 printable characters and
// a line feed), each different from its neighbours, as a chatty producer
// writes them; and files of such lines.
#pragma once

#include <functional>
#include <string>

namespace benchsupport {

// An endless stream of those lines, the same on every run.
class LineSource {
public:
    static constexpr int kLineBytes = 80;
    void Fill(char* pDst, int nLen);

private:
    void MakeLine();
    char m_line[kLineBytes + 1] = {};
    int m_nPos = kLineBytes;
    unsigned long long m_nLine = 0;
};

// nBytes of a LineSource rounded down to whole lines, written to strPath.
struct LineFile {
    std::string strPath;
    long long nBytes = 0;
    std::string strLastLine;  // without its line feed
};
// Ends the process with a message when the file cannot be written: no
// figure can be taken without it.
LineFile WriteLineFile(const std::string& strPath, long long nBytes);

// A service's log: lines of kLogLineBytes (99 characters and a line feed),
// each different, with a time, a worker, a level ("ERROR" on one line in a
// thousand, "INFO" on the others) and a request number; nBytes rounded up to
// whole lines. Ends the process with a message when the file cannot be
// written. Returns the last line, without its line feed.
inline constexpr int kLogLineBytes = 100;
std::string WriteLogFile(const std::string& strPath, long long nBytes);
// The same with line n's text (before its padding and line feed) written by
// makeLine into a buffer of nSize bytes, returning its length as snprintf does.
using LogLineMaker = std::function<int(long long n, char* pszLine, size_t nSize)>;
std::string WriteLogFile(const std::string& strPath, long long nBytes,
                         const LogLineMaker& makeLine);

// A new empty file of a unique name in $TMPDIR (default /tmp), for the
// caller to fill and remove; ends the process with a message on failure.
std::string MakeTempFile(const char* pszPrefix);

}  // namespace benchsupport
