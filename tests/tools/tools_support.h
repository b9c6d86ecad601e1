// Support for the end-to-end tests of tellarc-send and tellarc-cat: files,
// started processes and waits, and a fixture that gives each test a channel
// and a folder of its own.
//
// Waits poll for a condition and only bound how long a hung tool may keep
// the test; nothing here decides a pass by speed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ShareMem.h"

namespace toolstest {

using namespace std::chrono_literals;

extern const std::string kSend;
extern const std::string kCat;
extern const std::string kWaitingLine;  // what tellarc-send says while it waits for a viewer

// How long a tool may take before the test calls it hung. Generous, since the
// machine may be busy; it never decides a pass.
inline constexpr auto kHangGuard = 60s;

std::string ReadFile(const std::string& strPath);
void WriteFile(const std::string& strPath, const std::string& data);
std::uintmax_t FileSize(const std::string& strPath);
std::size_t Count(const std::string& haystack, const std::string& needle);
bool ShmExists(const std::string& strChannel);
std::vector<std::string> SortedLines(const std::string& text);

// Every byte value, a run of NULs, then noise.
std::string RandomBytes(std::size_t nLen, unsigned nSeed);
std::string RandomFrom(const std::string& alphabet, std::size_t nLen, unsigned nSeed);

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds guard = kHangGuard);

// Comparing large buffers with EXPECT_EQ would print megabytes on failure.
void ExpectSameBytes(const std::string& actual, const std::string& expected);

// Where a child's standard stream goes: a file by path, an open descriptor,
// /dev/null, or nowhere (the descriptor closed, as a shell's >&- leaves it).
struct Io {
    static constexpr int kClosed = -2;
    std::string strPath;
    int fd = -1;
    static Io File(std::string strPath) { return {std::move(strPath), -1}; }
    static Io Fd(int fd) { return {"", fd}; }
    static Io Null() { return {"/dev/null", -1}; }
    static Io Closed() { return {"", kClosed}; }
};

// A started executable; one still running when the object goes is killed.
class CProcess {
public:
    CProcess(const std::vector<std::string>& args, const Io& in, const Io& out, const Io& err);
    ~CProcess();
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    void Signal(int nSignal) const;
    bool Exited();
    // Exit status as a shell reports it (128+N for signal N); -1 when the
    // process had to be killed as hung.
    int Wait(std::chrono::seconds guard = kHangGuard);

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What a viewer that died leaves behind: a section nobody has open whose
    // header A still names its holder.
    void MakeStaleSection();

    std::string Path(const std::string& strName) const { return m_strDir + "/" + strName; }
    std::string ShmPath() const { return "/dev/shm/" + m_strChannel; }

    CProcess& Start(const std::vector<std::string>& args, const Io& in, const Io& out,
                    const Io& err);
    CProcess& StartCat(const std::string& strOut, const std::string& strErr = "/dev/null");
    CProcess& StartCat(const Io& out, const std::string& strErr = "/dev/null");
    // A cat that has finished attaching holds header A, so whatever attaches
    // next takes header B.
    CProcess& StartCatAndWait(const Io& out);
    std::int32_t HeaderAOwner() const;
    // A header as it is in the section file now; all zero when there is none.
    SHAREMEM_HEADER Header(int nOffset) const;
    // Writes header B's owner as a producer that follows the layout alone
    // would, without any lock.
    void SetHeaderBOwner(std::int32_t nOwner) const;
    // Some process waits in line for its turn: it holds the queue's lock
    // byte, or waits blocked for a lock on the section (both are listed in
    // /proc/locks).
    bool TurnAwaited() const;
    std::vector<std::string> SendArgs(std::vector<std::string> extra) const;
    // Waits until strPath holds nBytes, then stops the reader as a user would.
    void StopCatWhenComplete(CProcess& cat, const std::string& strPath, std::size_t nBytes);

    std::string m_strChannel;
    std::string m_strDir;
    std::vector<std::unique_ptr<CProcess>> m_processes;
};

// Rows name themselves, so a failure says which case it was.
struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.pszName;
    }
};

std::string SignalName(const ::testing::TestParamInfo<int>& row);

}  // namespace toolstest
