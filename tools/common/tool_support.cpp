#include "tool_support.h"

#include <errno.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        strValue = std::string(arg.substr(name.size() + 1));
        return true;
    }
    return false;
}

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
        p += n;
        nLen -= static_cast<std::size_t>(n);
    }
    return true;
}

void Nap(std::chrono::microseconds duration) {
    const auto nUs = duration.count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(nUs / 1000000);
    ts.tv_nsec = static_cast<long>((nUs % 1000000) * 1000);
    ::nanosleep(&ts, nullptr);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The kernel lets a sleep run late by the thread's timer slack, 50 us by
// default: as long as the shortest naps themselves, which would double them
// just when the other end is about to move. The tools have no other timers
// whose wake-ups this could multiply.
CRingWait::CRingWait() {
#ifdef PR_SET_TIMERSLACK
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void CRingWait::Wait() {
    const auto now = std::chrono::steady_clock::now();
    if (!m_bWaiting) {
        m_bWaiting = true;
        m_nSpins = 0;
        m_since = now;
        m_nap = kFirstNap;
    }
    const auto waited = now - m_since;
    if (waited < kSpinFor) {
        // Two short rounds of pause catch an end that is just finishing its
        // copy on the other core. Longer pausing only delays an end that
        // shares our core: it runs once we yield, and on a busy two-core
        // machine 16 MB from tellarc-send to tellarc-cat took half as long
        // again with 128 pauses before the first yield as with 8.
        if (++m_nSpins <= 2) {
            for (int i = 0; i < 4; ++i) CpuRelax();
        } else {
            sched_yield();
        }
        return;
    }
    if (waited >= kShortNapsFor) {
        Nap(kLongestNap);
        return;
    }
    Nap(m_nap);
    m_nap = std::min(m_nap * 2, std::chrono::microseconds(kLongestShortNap));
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
