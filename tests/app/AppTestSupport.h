#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "ShareMem.h"

// Records every message box instead of showing it, answering with a set reply.
struct MessageRecorder {
    static void Install();
    static QStringList& Messages();
    static int& Reply();  // IDOK, IDYES, IDNO or IDCANCEL
    static void Clear();
};

// A channel name no other test or viewer uses.
std::string UniqueChannelName(const char* pszTag);

// A file's bytes, empty when it cannot be read; and a file made of bytes,
// a failed test when it cannot be written.
QByteArray ReadAll(const QString& strPath);
void WriteAll(const QString& strPath, const QByteArray& data);

// Runs fn in a forked child that has not touched Qt; returns its exit status.
// The child must only use the channel library.
int RunInChild(const std::function<int()>& fn);

// Pumps events until pred holds or the time is up.
bool WaitFor(const std::function<bool()>& pred, int nTimeoutMs = 5000);

// A producer in a child process that stays attached until it is destroyed;
// it detaches before ending, so as the last user it removes the name.
struct HeldProducer {
    explicit HeldProducer(const std::string& strChannel);
    ~HeldProducer();
    HeldProducer(const HeldProducer&) = delete;
    HeldProducer& operator=(const HeldProducer&) = delete;
    bool bAttached = false;  // the child's stream was valid

private:
    pid_t m_pid = -1;
    int m_fdRelease = -1;
};

// Keeps the channel's attach lock (lock byte 0 of its file, made if missing)
// as a producer stopped in the middle of its attach does, until Release.
struct HeldAttachLock {
    explicit HeldAttachLock(const std::string& strChannel);
    ~HeldAttachLock() { Release(); }
    HeldAttachLock(const HeldAttachLock&) = delete;
    HeldAttachLock& operator=(const HeldAttachLock&) = delete;
    void Release();
    bool bHeld = false;

private:
    int m_fd = -1;
};

// Whether the process has the channel's file open (it has begun to attach).
bool HasChannelOpen(pid_t pid, const std::string& strChannel);

// A header of the channel's section as it is now; zeros when there is none.
SHAREMEM_HEADER ReadChannelHeader(const std::string& strChannel, int nOffset);
// Whether /dev/shm names the channel.
bool ChannelFileExists(const std::string& strChannel);
