/*
 * Helpers for tests that run the viewer's code against real channel processes and POSIX shared
 * memory. Message boxes are diverted into a static list with a settable reply, which stay across
 * tests until Clear. Child processes are driven by fork and pipes, while the channel's state is
 * observed from outside, through its file in /dev/shm and the links in /proc.
 */
#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <string>

#include "MsgBox.h"

QByteArray ReadAll(const QString& strPath) {
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& strPath, const QByteArray& data) {
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

void MessageRecorder::Install() {
    tellarc::SetMessageBoxPresenter([](const QString& strText, unsigned) {
        Messages() << strText;
        return Reply();
    });
}

QStringList& MessageRecorder::Messages() {
    static QStringList messages;
    return messages;
}

int& MessageRecorder::Reply() {
    static int nReply = tellarc::IDOK;
    return nReply;
}

void MessageRecorder::Clear() {
    Messages().clear();
    Reply() = tellarc::IDOK;
}

std::string UniqueChannelName(const char* pszTag) {
    // The pid separates test processes running at once, the counter separates calls within one.
    static std::atomic<int> s_nCounter{0};
    return "tellarc-apptest-" + std::string(pszTag) + "-" + std::to_string(getpid()) + "-" +
           std::to_string(s_nCounter++);
}

// A normal exit gives its own status; death by a signal gives 128 plus its number, so SIGKILL (9)
// returns 137.
int RunInChild(const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0.
bool WaitFor(const std::function<bool()>& pred, int nTimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > nTimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

HeldProducer::HeldProducer(const std::string& strChannel) {
    int fds[2];
    if (pipe(fds) != 0) return;
    int ready[2];
    if (pipe(ready) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
        // While the child held this write end itself, its read below would not see end of file
        // when the parent closes the other copy.
        close(fds[1]);
        close(ready[0]);
        {
            // The inner block destroys the stream before _exit, which runs no destructors.
            CShareMemStream stream(strChannel.c_str(), 4243, 8192, 8192);
            char c = stream.IsValid() ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(fds[0], &c, 1);
        }
        _exit(0);
    }
    close(fds[0]);
    // With this copy closed, a child that dies early ends the read below, and c stays 0: not
    // attached.
    close(ready[1]);
    char c = 0;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    bAttached = c == 'y';
    m_fdRelease = fds[1];
}

HeldProducer::~HeldProducer() {
    // End of file on this pipe wakes the child; the wait then lasts until it has detached and
    // exited.
    if (m_fdRelease >= 0) close(m_fdRelease);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
}

HeldAttachLock::HeldAttachLock(const std::string& strChannel) {
    m_fd = shm_open(strChannel.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    // An open file description lock conflicts even with other opens in this process, and
    // F_OFD_SETLK fails at once instead of waiting.
    bHeld = m_fd >= 0 && fcntl(m_fd, F_OFD_SETLK, &fl) == 0;
}

void HeldAttachLock::Release() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    bHeld = false;
}

bool HasChannelOpen(pid_t pid, const std::string& strChannel) {
    const std::string strDir = "/proc/" + std::to_string(pid) + "/fd";
    const std::string strTarget = "/dev/shm/" + strChannel;
    for (int fd = 0; fd < 1024; ++fd) {
        char szLink[512];
        const std::string strFd = strDir + "/" + std::to_string(fd);
        const ssize_t n = readlink(strFd.c_str(), szLink, sizeof szLink - 1);
        // readlink adds no terminator, so the length bounds the string.
        if (n > 0 && std::string(szLink, static_cast<std::size_t>(n)) == strTarget) return true;
    }
    return false;
}

SHAREMEM_HEADER ReadChannelHeader(const std::string& strChannel, int nOffset) {
    SHAREMEM_HEADER header{};
    const int fd = shm_open(strChannel.c_str(), O_RDONLY, 0);
    if (fd < 0) return header;
    // A short read clears the header, so no partly filled one is returned.
    if (pread(fd, &header, sizeof header, nOffset) != sizeof header) header = {};
    close(fd);
    return header;
}

bool ChannelFileExists(const std::string& strChannel) {
    return QFile::exists(QStringLiteral("/dev/shm/") + QString::fromStdString(strChannel));
}
