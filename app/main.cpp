#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <cstring>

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
    // Answered before the toolkit starts, so they work without a display.
    bool bPrintOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Tellarc %s\n", tellarc::kVersionText);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(CommandLineUsage().toLocal8Bit().constData(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "-p") == 0 || std::strcmp(argv[i], "-pt") == 0 ||
            std::strcmp(argv[i], "/p") == 0 || std::strcmp(argv[i], "/pt") == 0)
            bPrintOnly = true;
    }
    // Printing from the command line shows no window, so it needs no display.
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
    QStringList args = QApplication::arguments();
    args.removeFirst();
    if (!theApp.InitInstance(args)) return theApp.ExitInstance();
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
