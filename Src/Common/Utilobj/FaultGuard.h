// Turns a bus error inside the section's mapping into an answer instead of a
// dead process. Another process of the same user can shrink the section file
// with ftruncate at any moment; the next access to a page past the new end
// then raises SIGBUS. Checking the file size first narrows the window but can
// never close it, so every access to the mapping runs under this guard.
//
// How: the access runs after a sigsetjmp in this thread, with the mapping's
// range noted in thread-local state. A SIGBUS handler jumps back only when
// the thread is inside a guard and the faulting address lies in that range;
// any other bus error goes to the handler that was installed before ours (or
// the default action), exactly as if ours were not there. The guarded code
// only loads, stores and copies bytes: nothing with a destructor lives in it,
// so leaving it by a jump skips no cleanup.
#pragma once

#include <cstddef>
#include <type_traits>

namespace tellarc {

// Runs pfn(pCtx); returns false when it faulted inside [pBase, pBase + nSize).
bool RunGuardedImpl(const void* pBase, std::size_t nSize, void (*pfn)(void*), void* pCtx);

template <class Fn>
bool RunGuarded(const void* pBase, std::size_t nSize, Fn&& fn) {
    using F = std::remove_reference_t<Fn>;
    return RunGuardedImpl(
        pBase, nSize, [](void* p) { (*static_cast<F*>(p))(); }, &fn);
}

}  // namespace tellarc
