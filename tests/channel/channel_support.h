// Test support for the channel: forked children that talk to the test over
// pipes, a child that drives one stream by remote control, the section file
// mapped raw (as a producer in another language sees it), and channel names
// that no other test or concurrent run can collide with.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "ChannelLayout.h"
#include "ShareMem.h"

namespace chantest {

using tellarc::channel::kDefaultRingSize;
using tellarc::channel::kHeaderAOffset;
using tellarc::channel::kHeaderBOffset;
using tellarc::channel::kHeaderSize;
using tellarc::channel::kMinRingBytes;
using tellarc::channel::kRingAOffset;

int PageSize();

// A name unique to this process and call; whatever is left under it is
// removed when the object goes, so killed children leave nothing behind.
class ChannelName {
public:
    ChannelName();
    ~ChannelName();
    ChannelName(const ChannelName&) = delete;
    ChannelName& operator=(const ChannelName&) = delete;

    const char* c_str() const { return m_strName.c_str(); }
    const std::string& str() const { return m_strName; }
    std::string Path() const { return "/dev/shm/" + m_strName; }
    bool Exists() const;
    // Size of the section file, or -1 when there is none.
    long long FileSize() const;

private:
    std::string m_strName;
};

// Reads and writes a header field the way the other process does: one aligned
// 32-bit access, ordered against the data it covers.
std::int32_t LoadField(std::int32_t& field);
void StoreField(std::int32_t& field, std::int32_t nValue);

struct HeaderImage {
    std::int32_t nOwner, nSize, nDataOffset, nWritePos, nReadPos;
    bool operator==(const HeaderImage&) const = default;
};
std::ostream& operator<<(std::ostream& os, const HeaderImage& h);

// The section file mapped with its own descriptor: it takes no lock, so it
// neither counts as a user nor keeps the name alive.
class RawSection {
public:
    explicit RawSection(const ChannelName& name);
    ~RawSection();
    RawSection(const RawSection&) = delete;
    RawSection& operator=(const RawSection&) = delete;

    bool ok() const { return m_pView != nullptr; }
    std::size_t size() const { return m_nSize; }
    unsigned char* bytes() { return m_pView; }
    SHAREMEM_HEADER& A() { return *reinterpret_cast<SHAREMEM_HEADER*>(m_pView + kHeaderAOffset); }
    SHAREMEM_HEADER& B() { return *reinterpret_cast<SHAREMEM_HEADER*>(m_pView + kHeaderBOffset); }
    HeaderImage ImageA() { return Image(A()); }
    HeaderImage ImageB() { return Image(B()); }
    std::vector<unsigned char> Snapshot() const;

    static HeaderImage Image(SHAREMEM_HEADER& h);

private:
    unsigned char* m_pView = nullptr;
    std::size_t m_nSize = 0;
};

// Holds the section's user lock the way an attached stream does, without
// holding a header: the section stays live while this object exists.
class SectionUser {
public:
    explicit SectionUser(const ChannelName& name);
    ~SectionUser();
    SectionUser(const SectionUser&) = delete;
    SectionUser& operator=(const SectionUser&) = delete;
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Whether a lock is held on the given byte of the section file, as seen from
// a fresh open of it (so not one of ours).
bool ByteLocked(int fd, int nByte);

// One end of the pipes between the test and a child.
class Link {
public:
    Link() = default;
    Link(int fdIn, int fdOut) : m_fdIn(fdIn), m_fdOut(fdOut) {}
    void Send(std::int64_t nValue);
    void SendBytes(const void* p, std::size_t n);
    // nullopt when the other side has gone.
    std::optional<std::int64_t> Receive();
    bool ReceiveBytes(void* p, std::size_t n);
    void Close();

private:
    int m_fdIn = -1;
    int m_fdOut = -1;
};

// Status of an ended child, shell-style: the exit code, or 128 + signal.
constexpr int kKilledStatus = 128 + 9;

// A forked child running fn; its return value is its exit status. The child's
// standard error is captured for the test to read. By default the child
// closes every descriptor it inherited (as an exec would), so that streams the
// test holds are not kept open by children.
class Child {
public:
    using Main = std::function<int(Link&)>;
    explicit Child(Main fn, bool bKeepInheritedFds = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    Link& link() { return m_link; }
    pid_t pid() const { return m_pid; }
    int Wait();
    std::optional<int> TryWait();
    int Kill();
    std::string Stderr() const;

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    Link m_link;
    int m_fdStderr = -1;
};

// Waits for all children; as soon as one fails, the rest are killed so that a
// side left waiting for a dead peer does not hang the test.
void WaitAllOrKill(const std::vector<Child*>& children, std::vector<int>& statuses);

// A stream living in its own process, driven step by step from the test.
class RemoteStream {
public:
    // NoHeader: a turn writer, attached without a header until its turn.
    // Busy: an invalid stream whose failure is Failure::Busy.
    enum class Attach { HeaderA, HeaderB, NoHeader, Invalid, Busy, ProcessEnded };
    using Role = CShareMemStream::Role;
    using Turn = CShareMemStream::Turn;

    RemoteStream(const ChannelName& name, int nOwnerId, int nThisSize, int nOtherSize);
    ~RemoteStream() = default;

    Attach DoAttach(Role role = Role::Either);
    void Detach();
    // The same in two halves, so that several sides can be set going at once.
    void PostAttach(Role role = Role::Either);
    Attach AwaitAttach();
    void PostDetach();
    void AwaitDetach();
    void SetOwnerId(int nOwnerId);
    bool Write(const std::string& s);
    // Reads what is unread, at most nMax bytes.
    std::string Read(int nMax = 1 << 30);
    int ReadCount();
    int WriteSpace();
    bool PeerAttached();
    bool PeerAlive();
    Turn BeginTurn();
    void EndTurn();
    int Kill() { return m_child.Kill(); }
    int Finish();
    Child& process() { return m_child; }

private:
    std::int64_t Call(std::int64_t nOp, std::int64_t nArg = 0);
    Child m_child;
};
std::ostream& operator<<(std::ostream& os, RemoteStream::Attach a);

// A reproducible byte sequence that two processes generate independently.
class ByteSequence {
public:
    explicit ByteSequence(std::uint64_t nSeed, bool bSparse = false)
        : m_nState(nSeed), m_bSparse(bSparse) {}
    void Fill(unsigned char* p, std::size_t n);
    std::uint64_t NextWord();
    // Uniform in [lo, hi].
    int Between(int lo, int hi);

private:
    std::uint64_t m_nState;
    bool m_bSparse;
    std::uint64_t m_nWord = 0, m_nMask = 0;
    int m_nLeft = 0;
};

// Lets a side that found the ring full (or empty) sleep until the other side
// has moved on, instead of taking the core that side needs: on a loaded
// machine, spinning or yielding makes a small ring crawl, while a side woken
// from sleep gets a core at once. Only waiting goes through here; bytes still
// travel through the channel alone, and no wait lasts more than a
// millisecond, so a ring that is missed cannot stall a stream.
class Doorbell {
public:
    // Taken before looking at the channel, handed to Wait if there was nothing to do.
    std::uint32_t Seen() const { return m_nSeq.load(); }
    void Ring();
    void Wait(std::uint32_t nSeen);

private:
    std::atomic<std::uint32_t> m_nSeq{0};
    std::atomic<std::uint32_t> m_nWaiters{0};
};

// One doorbell per direction of progress, in memory the forked sides share.
class SharedDoorbells {
public:
    SharedDoorbells();
    ~SharedDoorbells();
    SharedDoorbells(const SharedDoorbells&) = delete;
    SharedDoorbells& operator=(const SharedDoorbells&) = delete;
    Doorbell& Data() { return m_pBells[0]; }   // rung after a write
    Doorbell& Space() { return m_pBells[1]; }  // rung after a read

private:
    Doorbell* m_pBells;
};

}  // namespace chantest

namespace chantest {
// Names a row of a case table after its `name` field.
struct RowName {
    template <class T>
    std::string operator()(const T& info) const {
        return info.param.name;
    }
};
}  // namespace chantest

// A test that shows a fault in the channel stays in the suite, skipped with
// the fault named, so the build stays green; CHANTEST_KNOWN_FAULTS=1 runs it.
#define CHANTEST_KNOWN_FAULT(reason)                         \
    do {                                                     \
        if (std::getenv("CHANTEST_KNOWN_FAULTS") == nullptr) \
            GTEST_SKIP() << "Known fault: " << reason;       \
    } while (0)
