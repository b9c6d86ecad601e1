#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "CommandLine.h"
#include "MsgBox.h"
#include "ShareMem.h"
#include "StandardDescriptors.h"
#include "Strings.h"
#include "Tellarc.h"

namespace {

// Signals that end a session: the terminal's ^C, a closed terminal, the
// session manager or kill. The handler only wakes the event loop; the work is
// done there, where the document and the channel may be touched.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
int s_signalPipe[2] = {-1, -1};
bool s_bInMainLoop = false;

void OnEndSignal(int) {
    const int nSavedErrno = errno;
    const char c = 1;
    // A full pipe already says "end": nothing is lost by a failed write.
    (void)!write(s_signalPipe[1], &c, 1);
    // A wait for a channel lock (a producer stopped while it attaches keeps
    // it) returns, so that start-up reaches the event loop that ends us.
    CShareMemStream::StopLockWaits();
    errno = nSavedErrno;
}

// In place before the channel is attached, so that no signal can end the
// process between taking a header and being able to give it back.
bool InstallEndSignalHandlers() {
    if (pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = &OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int nSignal : kEndSignals) sigaction(nSignal, &action, nullptr);
    return true;
}

// A signal that came while start-up was still running waits in the pipe and
// is answered as soon as an event loop runs.
void WatchEndSignals(CTellarcApp& theApp, QApplication& app) {
    auto* pNotifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(pNotifier, &QSocketNotifier::activated, &app, [&theApp, pNotifier] {
        char buffer[64];
        while (read(s_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        pNotifier->setEnabled(false);
        const int nStatus = theApp.EndOnSignal();
        // Inside a box or dialog, or still starting, leaving the loop would
        // hand control back to code that asks the user again or goes on to
        // start. Everything that matters (recovery file, channel, settings)
        // is done, so end here.
        if (!s_bInMainLoop || QThread::currentThread()->loopLevel() > 1) {
            std::fflush(nullptr);
            _exit(nStatus);
        }
        // exit(), not quit(): quit() would close the window, which asks to save.
        QCoreApplication::exit(nStatus);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed descriptor 0-2 would otherwise be
    // handed to the section or the signal pipe.
    if (!tellarc::channel::EnsureStandardDescriptors()) {
        // Standard error may be the one that is missing; the status still tells.
        std::fputs("tellarc: cannot open /dev/null onto a closed standard descriptor\n", stderr);
        return 1;
    }
    // One parse, before the toolkit starts, so that --version, --help and a
    // mistyped option are answered without a display.
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const CCommandLineInfo info = ParseCommandLine(args);
    if (info.m_bShowVersion) {
        std::printf("Tellarc %s\n", tellarc::kVersionText);
        return 0;
    }
    if (info.m_bShowHelp) {
        std::fputs(CommandLineUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!info.m_strError.isEmpty()) {
        std::fprintf(stderr, "tellarc: %s\n%s", info.m_strError.toLocal8Bit().constData(),
                     CommandLineUsage().toLocal8Bit().constData());
        return kExitUsage;
    }
    // Printing from the command line shows no window, so it needs no display.
    const bool bPrintOnly = info.m_nShellCommand == CCommandLineInfo::FilePrint ||
                            info.m_nShellCommand == CCommandLineInfo::FilePrintTo;
    if (bPrintOnly && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // A print run holds nothing that needs giving back, and stays killable.
    const bool bHandleSignals = !bPrintOnly && InstallEndSignalHandlers();

    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QString::fromLatin1(tellarc::kVersionText));
    QApplication::setQuitOnLastWindowClosed(true);
    // Where nothing is on a screen, a box could never be answered: the
    // messages go to standard error and take their default answer.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
        QGuiApplication::platformName() == QLatin1String("minimal")) {
        tellarc::SetMessageBoxPresenter([](const QString& strText, unsigned nType) {
            std::fprintf(stderr, "tellarc: %s\n", strText.toLocal8Bit().constData());
            return (nType & 0xF) == tellarc::MB_YESNOCANCEL ? tellarc::IDCANCEL : tellarc::IDOK;
        });
    }
    CTellarcApp theApp;
    if (bHandleSignals) WatchEndSignals(theApp, app);
    if (!theApp.InitInstance(info)) return theApp.ExitInstance();
    s_bInMainLoop = true;
    app.exec();
    return theApp.ExitInstance();
}
