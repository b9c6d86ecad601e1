// A Windows section cannot shrink while it is mapped, so there is nothing to
// guard against: the access simply runs.
#include "FaultGuard.h"

namespace tellarc {

bool RunGuardedImpl(const void*, std::size_t, void (*pfn)(void*), void* pCtx) {
    pfn(pCtx);
    return true;
}

}  // namespace tellarc
