#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "CommandLine.h"
#include "MsgBox.h"
#include "Strings.h"
#include "Tellarc.h"

namespace {
int s_signalPipe[2] = {-1, -1};
void OnTerminate(int) {
    const char c = 1;
    (void)!write(s_signalPipe[1], &c, 1);
}
}  // namespace

int main(int argc, char** argv) {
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
    if (!theApp.InitInstance(info)) return theApp.ExitInstance();
    // Ended from a terminal or by the session: leave the event loop, so the
    // channel is detached and the settings are written as on a normal exit.
    if (pipe(s_signalPipe) == 0) {
        auto* pNotifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(pNotifier, &QSocketNotifier::activated, &app, &QApplication::quit);
        std::signal(SIGTERM, OnTerminate);
        std::signal(SIGINT, OnTerminate);
    }
    app.exec();
    return theApp.ExitInstance();
}
