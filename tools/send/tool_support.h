// Small pieces that tellarc-send and tellarc-cat share: option values, the
// one-line error convention, and I/O that survives signals and short writes.
// Header-only so that each tool stays a single self-contained executable.
#pragma once

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace tellarc::tools {

constexpr const char* kDefaultChannel = "RozarEver";

// Exit status for a bad command line, as in sysexits.h.
constexpr int kExitUsage = 64;

// Both tools attach with the viewer's ring sizes; an existing section keeps
// its creator's sizes anyway.
constexpr int kRingSize = 8192;

// The section name goes to shm_open as given. Reject up front what the system
// would refuse anyway, so that a typo is reported instead of waited on.
inline bool ChannelNameValid(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return !name.empty() && name.size() < 250 && name.find('/') == std::string_view::npos &&
           name != "." && name != "..";
}

// Every complaint is one line on standard error, led by the tool's name, so
// that scripts can show it as it is.
inline int Fail(const char* pszTool, int nStatus, const std::string& strMessage) {
    std::fprintf(stderr, "%s: %s\n", pszTool, strMessage.c_str());
    std::fflush(stderr);
    return nStatus;
}

inline int UsageError(const char* pszTool, const std::string& strMessage) {
    return Fail(pszTool, kExitUsage, strMessage + " (try '" + pszTool + " --help')");
}

// Recognises "--name VALUE" and "--name=VALUE" at argv[i]. Returns false when
// argv[i] is not this option; otherwise sets bMissing when no value follows,
// and advances i past a separate value.
inline bool TakeValueOption(int argc, char** argv, int& i, std::string_view name,
                            std::string& strValue, bool& bMissing) {
    const std::string_view arg = argv[i];
    bMissing = false;
    if (arg == name) {
        if (i + 1 >= argc) {
            bMissing = true;
        } else {
            strValue = argv[++i];
        }
        return true;
    }
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
        arg[name.size()] == '=') {
        strValue = std::string(arg.substr(name.size() + 1));
        return true;
    }
    return false;
}

// Writes everything unless the descriptor fails for good; a signal that
// interrupts the call does not lose the rest of the buffer.
inline bool WriteAll(int fd, const void* pBuf, size_t nLen) {
    const auto* p = static_cast<const unsigned char*>(pBuf);
    while (nLen > 0) {
        const ssize_t n = ::write(fd, p, nLen);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        nLen -= static_cast<size_t>(n);
    }
    return true;
}

// Sleeps, returning early when a signal arrives so that a stop request is
// seen at once rather than after the sleep.
inline void Nap(std::chrono::microseconds duration) {
    const auto nUs = duration.count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(nUs / 1000000);
    ts.tv_nsec = static_cast<long>((nUs % 1000000) * 1000);
    ::nanosleep(&ts, nullptr);
}

inline std::string ErrnoText(int nErr) { return std::strerror(nErr); }

}  // namespace tellarc::tools
