#include "AppTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>

#include "MsgBox.h"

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
    static std::atomic<int> s_nCounter{0};
    return "tellarc-apptest-" + std::string(pszTag) + "-" + std::to_string(getpid()) + "-" +
           std::to_string(s_nCounter++);
}

int RunInChild(const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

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
