#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

// Records every message box instead of showing it, answering with a set reply.
struct MessageRecorder {
    static void Install();
    static QStringList& Messages();
    static int& Reply();  // IDOK, IDYES, IDNO or IDCANCEL
    static void Clear();
};

// A channel name no other test or viewer uses.
std::string UniqueChannelName(const char* pszTag);

// Runs fn in a forked child that has not touched Qt; returns its exit status.
// The child must only use the channel library.
int RunInChild(const std::function<int()>& fn);

// Pumps events until pred holds or the time is up.
bool WaitFor(const std::function<bool()>& pred, int nTimeoutMs = 5000);
