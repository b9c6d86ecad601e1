/*
 * Starts, forks, waits for and stops other processes, and carries bytes between them. Spawn and
 * WaitForExit are the base: Child puts them on a waiting thread of its own, Reap makes a failure
 * fatal, and detail::RunInChild combines fork, a pipe, ReadAll and WriteAll to bring a result
 * home. A pid should be waited for in one place only, since the first wait that succeeds uses up
 * the exit status.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include "ShareMem.h"
#include "bench_process.h"

extern "C" char** environ;

namespace benchsupport {

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& changes,
                                         const std::set<std::string>& removed) {
    std::vector<std::string> env;
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string entry = *p;
        // Without an '=' find gives npos, and the whole entry counts as the name.
        const std::string strName = entry.substr(0, entry.find('='));
        if (changes.count(strName) == 0 && removed.count(strName) == 0) env.push_back(entry);
    }
    // The old entries of these names were left out above, so each changed variable appears once.
    for (const auto& [strName, strValue] : changes) env.push_back(strName + "=" + strValue);
    return env;
}

pid_t Spawn(const std::vector<std::string>& args, const SpawnIo& io) {
    std::vector<char*> argv;
    // The array points into the caller's strings, which must stay unchanged until posix_spawnp
    // returns. args needs at least one element, the program.
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (io.pEnv != nullptr) {
        for (const std::string& s : *io.pEnv) envp.push_back(const_cast<char*>(s.c_str()));
        envp.push_back(nullptr);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (io.fdIn >= 0) posix_spawn_file_actions_adddup2(&actions, io.fdIn, STDIN_FILENO);
    if (io.fdOut >= 0) posix_spawn_file_actions_adddup2(&actions, io.fdOut, STDOUT_FILENO);
    // Actions run in the order they are added, so a path takes the place of fdOut when both are
    // given. There is no O_CREAT: the file must exist already, as one from MakeTempFile does.
    if (io.pszStdoutPath != nullptr)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, io.pszStdoutPath,
                                         O_WRONLY | O_TRUNC, 0);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so the message is made from nError and not
    // from errno.
    const int nError = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                                    io.pEnv != nullptr ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nError != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(nError));
        return -1;
    }
    return pid;
}

int WaitForExit(pid_t pid) {
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

void Reap(pid_t pid) {
    const int nStatus = WaitForExit(pid);
    if (nStatus != 0) {
        std::fprintf(stderr, "child process %d failed (status %d)\n", static_cast<int>(pid),
                     nStatus);
        std::exit(1);
    }
}

pid_t Fork(const std::function<void()>& child) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        child();
        // _exit skips the exit handlers and the flushing of stdio, so a child that prints through
        // stdio has to flush before it returns.
        _exit(0);
    }
    return pid;
}

Child::~Child() {
    if (m_pid > 0 && !m_bEnded) Stop(2000);
    // The waiting thread uses this object's members, and destroying a std::thread that is still
    // joinable would terminate the process.
    if (m_waiter.joinable()) m_waiter.join();
}

bool Child::Start(const std::vector<std::string>& args, const char* pszStdout,
                  const std::vector<std::string>* pEnv) {
    m_tStart = Clock::now();
    m_pid = Spawn(args, {.pszStdoutPath = pszStdout, .pEnv = pEnv});
    if (m_pid < 0) return false;
    m_waiter = std::thread([this] {
        m_nStatus = WaitForExit(m_pid);
        m_tEnd = Clock::now();
        // Set last: whoever sees m_bEnded true can read the status and the end time the thread
        // stored before it.
        m_bEnded = true;
    });
    return true;
}

double Child::RunMs() const {
    return m_bEnded ? MsSince(m_tStart, m_tEnd) : std::numeric_limits<double>::quiet_NaN();
}

bool Child::WaitFor(double dMs) const {
    const auto tEnd = Clock::now() + std::chrono::microseconds(static_cast<long long>(dMs * 1e3));
    while (!m_bEnded && Clock::now() < tEnd) usleep(1000);
    return m_bEnded;
}

void Child::Stop(double dGraceMs) {
    // Once the child is known to have ended its pid may belong to another process, so no signal is
    // sent.
    if (m_pid <= 0 || m_bEnded) return;
    kill(m_pid, SIGTERM);
    if (!WaitFor(dGraceMs)) {
        kill(m_pid, SIGKILL);
        WaitFor(5000);
    }
}

bool ReadAll(int fd, void* pBuf, size_t nLen) {
    auto* p = static_cast<char*>(pBuf);
    while (nLen > 0) {
        const ssize_t n = read(fd, p, nLen);
        if (n < 0 && errno == EINTR) continue;
        // A pipe closed before nLen bytes arrived is a failure, even if some were read.
        if (n <= 0) return false;
        p += n;
        nLen -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* pBuf, size_t nLen) {
    const auto* p = static_cast<const char*>(pBuf);
    while (nLen > 0) {
        const ssize_t n = write(fd, p, nLen);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        nLen -= static_cast<size_t>(n);
    }
    return true;
}

namespace detail {

bool RunInChild(void* pResult, size_t nSize, const std::function<void(void*)>& work) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        return false;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        std::vector<char> result(nSize);
        work(result.data());
        _exit(WriteAll(fds[1], result.data(), nSize) ? 0 : 1);
    }
    // The parent's copy of the writing end must go before the read; with it open, a child that
    // died would leave ReadAll waiting for an end of file that does not come.
    close(fds[1]);
    // Reading comes before waiting, because a result larger than the pipe holds would block the
    // child in its write while the parent waited for its exit.
    const bool bGot = ReadAll(fds[0], pResult, nSize);
    close(fds[0]);
    WaitForExit(pid);
    return bGot;
}

}  // namespace detail

long ProcStatusKiB(const char* pszField) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t nLength = std::strlen(pszField);
    while (std::getline(status, line))
        if (line.compare(0, nLength, pszField) == 0)
            return std::strtol(line.c_str() + nLength, nullptr, 10);
    return -1;
}

bool WaitForChannel(const std::string& strChannel, double dMs) {
    const auto tEnd = Clock::now() + std::chrono::microseconds(static_cast<long long>(dMs * 1e3));
    // The channel is looked for before the clock, so even a limit of 0 gets one look.
    while (!CShareMemStream::ChannelExists(strChannel.c_str())) {
        if (Clock::now() > tEnd) return false;
        usleep(1000);
    }
    return true;
}

}  // namespace benchsupport
