/*
 * Makes the same text on each run and writes it to files. LineSource builds one line at a time in
 * m_line, and Fill copies bytes out of it; m_nPos carries the place from call to call, so requests
 * of different sizes join into one unbroken stream. WriteLineFile draws from such a source in
 * blocks, while the shorter WriteLogFile only supplies a line maker to the longer one, which pads,
 * ends and writes the lines. A file that cannot be opened ends the process.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_lines.h"

namespace benchsupport {

void LineSource::Fill(char* pDst, int nLen) {
    for (int i = 0; i < nLen; ++i) {
        if (m_nPos == kLineBytes) MakeLine();
        pDst[i] = m_line[m_nPos++];
    }
}

void LineSource::MakeLine() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789 ,.;:-=+()";
    constexpr int nAlphabet = static_cast<int>(sizeof kAlphabet - 1);
    std::snprintf(m_line, sizeof m_line, "%09llu ", static_cast<unsigned long long>(m_nLine));
    for (int j = 10; j < kLineBytes - 1; ++j)
        m_line[j] =
            kAlphabet[(m_nLine * 7 + static_cast<unsigned long long>(j) * 13 + m_nLine / 3) %
                      nAlphabet];
    m_line[kLineBytes - 1] = '\n';
    ++m_nLine;
    m_nPos = 0;
}

LineFile WriteLineFile(const std::string& strPath, long long nBytes) {
    LineFile file;
    // 1000 bytes become 12 lines, 960 bytes; fewer than 80 give an empty file and an empty last
    // line.
    file.nBytes = nBytes / LineSource::kLineBytes * LineSource::kLineBytes;
    file.strPath = strPath;
    std::FILE* pFile = std::fopen(file.strPath.c_str(), "wb");
    if (pFile == nullptr) {
        std::perror(file.strPath.c_str());
        std::exit(1);
    }
    LineSource source;
    // The size must stay a multiple of the line length: the last line is cut from the end of the
    // final block.
    std::vector<char> buffer(LineSource::kLineBytes * 4096);
    long long nLeft = file.nBytes;
    while (nLeft > 0) {
        const int nLen =
            static_cast<int>(std::min<long long>(nLeft, static_cast<long long>(buffer.size())));
        source.Fill(buffer.data(), nLen);
        if (std::fwrite(buffer.data(), 1, static_cast<size_t>(nLen), pFile) !=
            static_cast<size_t>(nLen)) {
            std::perror(file.strPath.c_str());
            std::exit(1);
        }
        nLeft -= nLen;
        if (nLeft == 0)
            file.strLastLine.assign(buffer.data() + nLen - LineSource::kLineBytes,
                                    LineSource::kLineBytes - 1);
    }
    // A full disk may only show when the buffered rest is written.
    if (std::fclose(pFile) != 0) {
        std::perror(file.strPath.c_str());
        std::exit(1);
    }
    return file;
}

std::string WriteLogFile(const std::string& strPath, long long nBytes) {
    return WriteLogFile(strPath, nBytes, [](long long n, char* pszLine, size_t nSize) {
        return std::snprintf(
            pszLine, nSize,
            "2026-12-18 04:%02lld:%02lld.%03lld [worker-%02lld] %s request %09lld took %4lld ms",
            n / 60000 % 60, n / 1000 % 60, n % 1000, n % 16, n % 1000 == 0 ? "ERROR" : "INFO ", n,
            n * 7919 % 10000);
    });
}

std::string WriteLogFile(const std::string& strPath, long long nBytes,
                         const LogLineMaker& makeLine) {
    FILE* pFile = std::fopen(strPath.c_str(), "w");
    if (pFile == nullptr) {
        std::fprintf(stderr, "cannot write %s: %s\n", strPath.c_str(), std::strerror(errno));
        std::exit(1);
    }
    std::vector<char> chunk;
    chunk.reserve(1 << 20);
    char line[kLogLineBytes + 64];
    for (long long n = 0; n * kLogLineBytes < nBytes; ++n) {
        // A negative length becomes 0, a line of dots only, and one over 99 is cut to 99, which
        // leaves the last byte for the line feed.
        const int nLen = std::clamp(makeLine(n, line, sizeof line), 0, kLogLineBytes - 1);
        std::memset(line + nLen, '.', static_cast<size_t>(kLogLineBytes - 1 - nLen));
        line[kLogLineBytes - 1] = '\n';
        chunk.insert(chunk.end(), line, line + kLogLineBytes);
        if (chunk.size() >= (1u << 20)) {
            std::fwrite(chunk.data(), 1, chunk.size(), pFile);
            chunk.clear();
        }
    }
    std::fwrite(chunk.data(), 1, chunk.size(), pFile);
    if (std::fclose(pFile) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", strPath.c_str(), std::strerror(errno));
        std::exit(1);
    }
    // When the last line filled the chunk, the loop has already emptied it, and the text is still
    // in line.
    return chunk.size() >= static_cast<size_t>(kLogLineBytes)
               ? std::string(chunk.end() - kLogLineBytes, chunk.end() - 1)
               : std::string(line, kLogLineBytes - 1);
}

std::string MakeTempFile(const char* pszPrefix) {
    const char* pszDir = std::getenv("TMPDIR");
    std::string strPath =
        std::string(pszDir && *pszDir ? pszDir : "/tmp") + "/" + pszPrefix + "-XXXXXX";
    // mkstemp writes the unique name over the six X's in place and creates the file.
    const int fd = mkstemp(strPath.data());
    if (fd < 0) {
        std::perror(strPath.c_str());
        std::exit(1);
    }
    close(fd);
    return strPath;
}

}  // namespace benchsupport
