#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CommandLine.h"
#include "MsgBox.h"
#include "Strings.h"
#include "Tellarc.h"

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
    app.exec();
    return theApp.ExitInstance();
}
