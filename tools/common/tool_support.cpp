/*
 * Parses option values, prints complaints and usage, and wraps the write and sleep calls for
 * command-line tools. An option parser returns whether argv[i] was its option and reports a bad
 * value separately, so callers check both. Complaints end in Fail, which hands back the status it
 * was given, so a caller can report and return in one statement.
 */
#include "tool_support.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ChannelLayout.h"
#include "StandardDescriptors.h"

namespace tellarc::tools {

int Fail(const char* pszTool, int nStatus, const std::string& strMessage) {
    std::fprintf(stderr, "%s: %s\n", pszTool, strMessage.c_str());
    std::fflush(stderr);
    return nStatus;
}

int UsageError(const char* pszTool, const std::string& strMessage) {
    return Fail(pszTool, kExitUsage, strMessage + " (try '" + pszTool + " --help')");
}

// "--wait 5" moves i on to the value, so the caller's loop steps past it; "--wait=5" leaves i
// alone.
bool TakeValueOption(int argc, char** argv, int& i, std::string_view name, std::string& strValue,
                     bool& bMissing) {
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
    // The '=' must follow the name directly, so "--waiting=5" does not match --wait; "--wait="
    // gives an empty value, not a missing one.
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        strValue = std::string(arg.substr(name.size() + 1));
        return true;
    }
    return false;
}

// True means recognised, not valid: strChannel changes only when nStatus is 0.
bool TakeChannelOption(const char* pszTool, int argc, char** argv, int& i, std::string& strChannel,
                       int& nStatus) {
    std::string strValue;
    bool bMissing = false;
    if (!TakeValueOption(argc, argv, i, "--channel", strValue, bMissing)) return false;
    if (bMissing) {
        nStatus = UsageError(pszTool, "--channel needs a channel name");
    } else if (!channel::IsValidName(strValue)) {
        nStatus = UsageError(pszTool, "invalid channel name '" + strValue + "'");
    } else {
        nStatus = 0;
        strChannel = strValue;
    }
    return true;
}

int PrintUsage(const char* pszUsageFormat) {
    // The usage text is a printf format, so a literal percent sign in it must be doubled.
    std::printf(pszUsageFormat, channel::kDefaultName);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

bool WriteAll(int fd, const void* pBuf, std::size_t nLen, bool (*pfnGiveUp)()) {
    const auto* p = static_cast<const unsigned char*>(pBuf);
    while (nLen > 0) {
        const ssize_t n = ::write(fd, p, nLen);
        if (n < 0) {
            if (errno != EINTR) return false;
            if (pfnGiveUp != nullptr && pfnGiveUp()) return false;  // errno is still EINTR
            continue;
        }
        // A write may take only part of the bytes; the loop goes on from there.
        p += n;
        nLen -= static_cast<std::size_t>(n);
    }
    return true;
}

// A signal cuts the nap short and the rest is not slept, so a polling caller can notice a stop
// request promptly.
void Nap(std::chrono::microseconds duration) {
    const auto nUs = duration.count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(nUs / 1000000);
    // For 50 ms, nUs is 50000: 0 whole seconds and 50000000 ns.
    ts.tv_nsec = static_cast<long>((nUs % 1000000) * 1000);
    ::nanosleep(&ts, nullptr);
}

std::string ErrnoText(int nErr) {
    return std::strerror(nErr);
}

int PrepareStandardDescriptors(const char* pszTool) {
    if (channel::EnsureStandardDescriptors()) return 0;
    // Standard error may be the one that is missing; the status still tells.
    return Fail(pszTool, 1, "cannot open /dev/null onto a closed standard descriptor");
}

}  // namespace tellarc::tools
