#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Diag.h"
#include "FaultGuard.h"

namespace tellarc {
namespace {

struct GuardState {
    sigjmp_buf env;
    std::uintptr_t nBase;
    std::size_t nSize;
    volatile sig_atomic_t bActive;
};

// initial-exec: the handler reads this without any chance of the lazy TLS
// allocation that the general model may do on first touch.
thread_local GuardState t_guard __attribute__((tls_model("initial-exec")));

struct sigaction g_previous {};

// Hands a bus error that is not ours to whoever would have had it. A default
// or ignored disposition is put back, so that the faulting access repeats and
// ends the process as it would have without us; a SIGBUS sent by kill() does
// not repeat, so it is raised again.
void Chain(int nSignal, siginfo_t* pInfo, void* pContext) {
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(nSignal, pInfo, pContext);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(nSignal);
        return;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(nSignal, &dfl, nullptr);
    if (pInfo == nullptr || pInfo->si_code <= 0) raise(nSignal);
}

extern "C" void OnBusError(int nSignal, siginfo_t* pInfo, void* pContext) {
    GuardState& g = t_guard;
    if (g.bActive && pInfo != nullptr) {
        const auto nAddr = reinterpret_cast<std::uintptr_t>(pInfo->si_addr);
        if (nAddr - g.nBase < g.nSize) {
            g.bActive = 0;
            siglongjmp(g.env, 1);
        }
    }
    Chain(nSignal, pInfo, pContext);
}

// SA_NODEFER and an empty mask leave the signal mask as it was when the
// handler jumps out, so sigsetjmp need not save the mask: a guarded access
// then costs no system call.
void InstallHandler() {
    struct sigaction sa {};
    sa.sa_sigaction = &OnBusError;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigaction(SIGBUS, &sa, &g_previous);
}

// The flag spares every guarded access the call into pthread_once: a small
// write costs only a few times that call.
std::atomic<bool> g_bInstalled{false};

void EnsureHandler() {
    if (g_bInstalled.load(std::memory_order_acquire)) return;
    static std::once_flag s_installed;
    std::call_once(s_installed, [] {
        InstallHandler();
        g_bInstalled.store(true, std::memory_order_release);
    });
}

}  // namespace

bool RunGuardedImpl(const void* pBase, std::size_t nSize, void (*pfn)(void*), void* pCtx) {
    EnsureHandler();
    GuardState& g = t_guard;
    TELLARC_ASSERT(!g.bActive);
    g.nBase = reinterpret_cast<std::uintptr_t>(pBase);
    g.nSize = nSize;
    if (sigsetjmp(g.env, 0) != 0) return false;  // the handler cleared bActive
    g.bActive = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pfn(pCtx);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g.bActive = 0;
    return true;
}

}  // namespace tellarc
