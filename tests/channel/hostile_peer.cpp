// A process of the same user that attacks a live section: it takes no lock
// and holds no header, it just opens the file and does what any program of
// that user may do to it.
//
//   tellarc_hostile_peer NAME STEP...
//     scribble:MS    for MS milliseconds, random 32-bit values at random
//                    aligned places: headers, positions and ring data alike
//     flap:N         N times, shrink the file to nothing and grow it back
//     truncate:BYTES shrink (or grow) the file to BYTES and leave it so
//     sleep:MS       pause
//
// Exit status 0 when every step could be done, 2 for a bad command line,
// 1 when the section cannot be opened or mapped.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int Scribble(int fd, long long nMs, std::mt19937& gen) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 4) return 1;
    const auto nSize = static_cast<std::size_t>(st.st_size);
    void* pView = mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pView == MAP_FAILED) return 1;
    auto* pWords = static_cast<volatile std::uint32_t*>(pView);
    std::uniform_int_distribution<std::size_t> slot(0, nSize / 4 - 1);
    const auto end = Clock::now() + std::chrono::milliseconds(nMs);
    while (Clock::now() < end) {
        for (int i = 0; i < 64; ++i) pWords[slot(gen)] = static_cast<std::uint32_t>(gen());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    munmap(pView, nSize);
    return 0;
}

int Flap(int fd, long long nTimes) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 1;
    for (long long i = 0; i < nTimes; ++i) {
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, st.st_size) != 0) return 1;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NAME STEP...\n", argv[0]);
        return 2;
    }
    const int fd = shm_open(argv[1], O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::mt19937 gen(static_cast<unsigned>(getpid()));
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        const auto nColon = step.find(':');
        if (nColon == std::string::npos) return 2;
        const std::string verb = step.substr(0, nColon);
        const long long nArg = std::atoll(step.c_str() + nColon + 1);
        int nStatus = 2;
        if (verb == "scribble") {
            nStatus = Scribble(fd, nArg, gen);
        } else if (verb == "flap") {
            nStatus = Flap(fd, nArg);
        } else if (verb == "truncate") {
            nStatus = ftruncate(fd, static_cast<off_t>(nArg)) == 0 ? 0 : 1;
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(nArg));
            nStatus = 0;
        }
        if (nStatus != 0) {
            std::fprintf(stderr, "%s: step '%s' failed\n", argv[0], step.c_str());
            return nStatus;
        }
    }
    close(fd);
    return 0;
}
