// One owner for a descriptor: whoever holds the object closes it, once, on
// every path out. Programs here keep descriptors across early returns and
// error branches, where a raw int is closed twice or not at all.
//
// Threading contract: an object is used by one thread at a time; the
// descriptor itself may be read by others (poll, write) while it lives.
#pragma once

namespace tellarc {

class CFileDescriptor {
public:
    CFileDescriptor() = default;
    // Takes ownership; -1 (or any negative value) is "none".
    explicit CFileDescriptor(int fd) : m_fd(fd < 0 ? -1 : fd) {}
    ~CFileDescriptor() { Close(); }
    CFileDescriptor(CFileDescriptor&& other) noexcept : m_fd(other.Release()) {}
    CFileDescriptor& operator=(CFileDescriptor&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    explicit operator bool() const { return IsOpen(); }

    // Closes now and says how it went, as close(2) does (0, or -1 with
    // errno): a file whose close fails may not hold what was written.
    // Nothing open is 0. Either way the object holds nothing afterwards.
    int Close();
    // Closes what is held and takes fd instead.
    void Reset(int fd = -1);
    // Hands the descriptor over without closing it.
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

}  // namespace tellarc
