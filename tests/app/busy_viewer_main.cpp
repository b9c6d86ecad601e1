// Starts the viewer as a user would, on the channel named by argv[1], with
// message boxes written to standard error, and reports whether the window
// was shown. Used to check what a viewer does on a busy channel.
#include <QApplication>
#include <cstdio>

#include "MainFrm.h"
#include "MsgBox.h"
#include "Tellarc.h"

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    tellarc::SetMessageBoxPresenter([](const QString& strText, unsigned) {
        std::fprintf(stderr, "message: %s\n", strText.toLocal8Bit().constData());
        return tellarc::IDOK;
    });
    CTellarcApp theApp;
    if (!theApp.InitInstance({QStringLiteral("--channel"), QString::fromLocal8Bit(argv[1])}))
        return theApp.ExitInstance();
    if (theApp.GetMainWnd()->isVisible()) std::fprintf(stderr, "window shown\n");
    return theApp.ExitInstance();
}
