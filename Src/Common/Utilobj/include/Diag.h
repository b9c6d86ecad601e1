// Diagnostic assertions: active in debug builds, they name the expression, the
// file and the line, so an invariant broken in the field can be traced back.
#pragma once

namespace tellarc {
[[noreturn]] void AssertFailed(const char* pszExpr, const char* pszFile, int nLine);
}

#ifdef NDEBUG
#define TELLARC_ASSERT(expr) ((void)0)
#else
#define TELLARC_ASSERT(expr) ((expr) ? (void)0 : ::tellarc::AssertFailed(#expr, __FILE__, __LINE__))
#endif
