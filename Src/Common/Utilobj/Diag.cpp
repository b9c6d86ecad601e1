/*
 * Prints a failed assertion to stderr, then aborts the process.
 */
#include "Diag.h"

#include <cstdio>
#include <cstdlib>

namespace tellarc {
void AssertFailed(const char* pszExpr, const char* pszFile, int nLine) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", pszExpr, pszFile, nLine);
    // abort() need not flush stdio buffers.
    std::fflush(stderr);
    std::abort();
}
}  // namespace tellarc
