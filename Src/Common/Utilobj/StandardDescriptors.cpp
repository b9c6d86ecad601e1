#include "StandardDescriptors.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tellarc::channel {

bool EnsureStandardDescriptors() {
#ifdef _WIN32
    return true;  // handles, not descriptor numbers, name what a program opens there
#else
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Read and write, so that whichever way the program uses it, input
        // ends at once and output vanishes. The lower numbers are open by now,
        // so the new descriptor is fd itself.
        int fdNull;
        do {
            fdNull = open("/dev/null", O_RDWR);
        } while (fdNull < 0 && errno == EINTR);
        if (fdNull < 0) return false;
        if (fdNull != fd) {
            const bool bMoved = dup2(fdNull, fd) == fd;
            close(fdNull);
            if (!bMoved) return false;
        }
    }
    return true;
#endif
}

}  // namespace tellarc::channel
