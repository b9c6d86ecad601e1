#include "FileDescriptor.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tellarc {

namespace {
int CloseNow(int fd) {
#ifdef _WIN32
    return _close(fd);
#else
    return ::close(fd);
#endif
}
}  // namespace

// Not retried on EINTR: on Linux the descriptor is gone whatever close
// reports, and a second close could hit a descriptor another thread got.
int CFileDescriptor::Close() {
    if (m_fd < 0) return 0;
    return CloseNow(Release());
}

void CFileDescriptor::Reset(int fd) {
    if (fd == m_fd) return;
    Close();
    m_fd = fd < 0 ? -1 : fd;
}

}  // namespace tellarc
