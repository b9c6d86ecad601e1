// Small pieces that tellarc-send and tellarc-cat share: option values, the
// one-line error convention, and I/O that survives signals and short writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "ShareMem.h"

namespace tellarc::tools {

// Exit status for a bad command line, as in sysexits.h.
inline constexpr int kExitUsage = 64;

// Every complaint is one line on standard error, led by the tool's name, so
// that scripts can show it as it is. Both return nStatus for the caller to exit with.
int Fail(const char* pszTool, int nStatus, const std::string& strMessage);
int UsageError(const char* pszTool, const std::string& strMessage);

// Recognises "--name VALUE" and "--name=VALUE" at argv[i]. Returns false when
// argv[i] is not this option; otherwise sets bMissing when no value follows,
// and advances i past a separate value.
bool TakeValueOption(int argc, char** argv, int& i, std::string_view name, std::string& strValue,
                     bool& bMissing);

// "--channel NAME" as both tools take it. Returns false when argv[i] is not
// that option; otherwise nStatus is 0 and strChannel set, or nStatus is the
// exit status after the complaint has been printed. A name the system would
// refuse is refused here, so that a typo is reported instead of waited on.
bool TakeChannelOption(const char* pszTool, int argc, char** argv, int& i, std::string& strChannel,
                       int& nStatus);

// Prints a usage text whose one %s stands for the default channel name, so
// that the text cannot fall out of step with the name the tool really uses.
// Returns the exit status: 1 when standard output fails.
int PrintUsage(const char* pszUsageFormat);

// Writes everything unless the descriptor fails for good; a signal that
// interrupts the call does not lose the rest of the buffer, unless
// pfnGiveUp (asked after each interruption) says to stop: then false with
// errno EINTR.
bool WriteAll(int fd, const void* pBuf, std::size_t nLen, bool (*pfnGiveUp)() = nullptr);

// Sleeps, returning early when a signal arrives so that a stop request is
// seen at once rather than after the sleep.
void Nap(std::chrono::microseconds duration);

// Both tools wait for the other end of a ring (the reader for bytes, the
// writer for room) as every poller of a ring does: a CPollWait with the
// tools' timings (CPollWait::kTool), made where the tool starts waiting.

std::string ErrnoText(int nErr);

// First thing in main(): descriptors 0-2 open (see StandardDescriptors.h).
// Returns 0, or the exit status after a complaint when that is impossible.
int PrepareStandardDescriptors(const char* pszTool);

}  // namespace tellarc::tools
