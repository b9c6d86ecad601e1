/*
 * Turns the argument list into a CCommandLineInfo in a single pass, and supplies the usage text.
 * Each argument is taken as a long option, then as a switch, and otherwise as a plain name that
 * fills the next free field. When several switches set the shell command, the last one wins.
 */
#include "CommandLine.h"

namespace {

// Decides whether the text after a "/" makes the argument a switch. The first group must match in
// case, the second need not: "/unregister" is a switch, while "/P" is taken as a path.
bool IsKnownSwitch(const QString& strName) {
    static const QStringList caseSensitive = {QStringLiteral("p"), QStringLiteral("pt"),
                                              QStringLiteral("dde")};
    static const QStringList anyCase = {QStringLiteral("Unregister"), QStringLiteral("Unregserver"),
                                        QStringLiteral("Embedding"), QStringLiteral("Automation")};
    if (caseSensitive.contains(strName)) return true;
    return anyCase.contains(strName, Qt::CaseInsensitive);
}

}  // namespace

CCommandLineInfo ParseCommandLine(const QStringList& args) {
    CCommandLineInfo info;
    bool bHaveFile = false;
    for (const QString& strArg : args) {
        if (strArg == QLatin1String("--version")) {
            info.m_bShowVersion = true;
            continue;
        }
        if (strArg == QLatin1String("--help")) {
            info.m_bShowHelp = true;
            continue;
        }
        // The length test leaves a lone "-" as a plain argument.
        const bool bDash = strArg.startsWith(QLatin1Char('-')) && strArg.size() > 1;
        // "/home/a.txt" leaves "home/a.txt", which names no switch, so it stays a file name.
        const bool bSlash = strArg.startsWith(QLatin1Char('/')) && IsKnownSwitch(strArg.mid(1));
        if (bDash || bSlash) {
            const QString strName = strArg.mid(1);
            if (strName == QLatin1String("p")) {
                info.m_nShellCommand = CCommandLineInfo::FilePrint;
            } else if (strName == QLatin1String("pt")) {
                info.m_nShellCommand = CCommandLineInfo::FilePrintTo;
            } else if (strName == QLatin1String("dde")) {
                info.m_nShellCommand = CCommandLineInfo::FileDDE;
            } else if (strName.compare(QLatin1String("Unregister"), Qt::CaseInsensitive) == 0 ||
                       strName.compare(QLatin1String("Unregserver"), Qt::CaseInsensitive) == 0) {
                info.m_nShellCommand = CCommandLineInfo::AppUnregister;
            } else if (strName.compare(QLatin1String("Embedding"), Qt::CaseInsensitive) == 0) {
                info.m_bRunEmbedded = true;
            } else if (strName.compare(QLatin1String("Automation"), Qt::CaseInsensitive) == 0) {
                info.m_bRunAutomated = true;
            }
            // Other switches are not ours and are passed over, as before.
            continue;
        }
        // The first plain argument is the file; after "pt" the next three
        // name the printer, driver and port, wherever the switch stands.
        if (!bHaveFile) {
            info.m_strFileName = strArg;
            bHaveFile = true;
            // Only the initial FileNew turns into FileOpen, so "-p a.txt" still prints. In "a.txt
            // -p" the later switch replaces FileOpen, with the same outcome.
            if (info.m_nShellCommand == CCommandLineInfo::FileNew)
                info.m_nShellCommand = CCommandLineInfo::FileOpen;
        } else if (info.m_strPrinterName.isEmpty()) {
            // The empty fields decide the order: "-pt a.txt Laser drv lp0" sets the file, then
            // printer Laser, driver drv and port lp0. Further plain arguments are ignored.
            info.m_strPrinterName = strArg;
        } else if (info.m_strDriverName.isEmpty()) {
            info.m_strDriverName = strArg;
        } else if (info.m_strPortName.isEmpty()) {
            info.m_strPortName = strArg;
        }
    }
    return info;
}

QString CommandLineUsage() {
    return QStringLiteral(
        "Usage: tellarc [FILE]\n"
        "       tellarc -p FILE                      print FILE on the default printer\n"
        "       tellarc -pt FILE PRINTER DRIVER PORT print FILE on PRINTER\n"
        "       tellarc -Unregister                  remove the settings\n"
        "       tellarc --version | --help\n"
        "Shows the text that programs send on the shared-memory channel \"RozarEver\".\n");
}
