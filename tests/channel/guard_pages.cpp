// The test binary is linked with --wrap=mmap and --wrap=munmap, so the
// channel's own mapping of a section goes through here. Every shared file
// mapping gets an inaccessible page directly before and after it: a copy that
// strays outside the section then faults at once, instead of landing silently
// in whatever the kernel happened to map next door.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

extern "C" {
void* __real_mmap(void* pAddr, std::size_t nLen, int nProt, int nFlags, int fd, off_t nOffset);
int __real_munmap(void* pAddr, std::size_t nLen);
void* __wrap_mmap(void* pAddr, std::size_t nLen, int nProt, int nFlags, int fd, off_t nOffset);
int __wrap_munmap(void* pAddr, std::size_t nLen);
}

namespace {

struct Guarded {
    void* pView;
    void* pReserve;
    std::size_t nReserve;
};

constexpr int kMaxGuarded = 256;
Guarded g_guarded[kMaxGuarded];
std::mutex g_mutex;

std::size_t Page() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

void* __wrap_mmap(void* pAddr, std::size_t nLen, int nProt, int nFlags, int fd, off_t nOffset) {
    if (pAddr != nullptr || fd < 0 || (nFlags & MAP_SHARED) == 0 || (nFlags & MAP_FIXED) != 0 ||
        nLen == 0)
        return __real_mmap(pAddr, nLen, nProt, nFlags, fd, nOffset);

    const std::size_t nPage = Page();
    const std::size_t nSpan = (nLen + nPage - 1) / nPage * nPage;
    const std::size_t nReserve = nSpan + 2 * nPage;
    void* pReserve = __real_mmap(nullptr, nReserve, PROT_NONE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pReserve == MAP_FAILED) return __real_mmap(pAddr, nLen, nProt, nFlags, fd, nOffset);
    void* pWant = static_cast<unsigned char*>(pReserve) + nPage;
    void* pView = __real_mmap(pWant, nLen, nProt, nFlags | MAP_FIXED, fd, nOffset);
    if (pView == MAP_FAILED) {
        __real_munmap(pReserve, nReserve);
        return MAP_FAILED;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Guarded& g : g_guarded) {
        if (g.pView == nullptr) {
            g = {pView, pReserve, nReserve};
            return pView;
        }
    }
    return pView;  // table full: the guard pages simply stay reserved
}

int __wrap_munmap(void* pAddr, std::size_t nLen) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (Guarded& g : g_guarded) {
            if (g.pView == pAddr && pAddr != nullptr) {
                const Guarded whole = g;
                g = {};
                return __real_munmap(whole.pReserve, whole.nReserve);
            }
        }
    }
    return __real_munmap(pAddr, nLen);
}
