/*
 * Turns the argument list, without the program name, into a CCommandLineInfo that main() and
 * CTellarcApp act on. Parsing prints nothing and never stops early: a mistake is recorded in
 * m_strError, and the caller decides what to do with it. One pass over the arguments sorts them
 * into options, document switches, toolkit options and positional arguments; the positional ones
 * get their meaning only after the loop, when the command is known.
 */
#include "CommandLine.h"

#include <array>

#include "ChannelLayout.h"

namespace {

// None means "not a document switch"; the parser relies on it to tell a slash switch from a path.
enum class Switch { None, Print, PrintTo, Dde, Unregister, Embedding, Automation };

// The document switches, spelled with "-" or "/". The print and dde switches
// are case-sensitive; the registration ones are not, as scripts write them
// either way.
Switch FindSwitch(const QString& strName) {
    if (strName == QLatin1String("p")) return Switch::Print;
    if (strName == QLatin1String("pt")) return Switch::PrintTo;
    if (strName == QLatin1String("dde")) return Switch::Dde;
    // Names are compared whole, so "pt" is never taken for "p" and "-P" matches nothing.
    auto is = [&strName](const char* psz) {
        return strName.compare(QLatin1String(psz), Qt::CaseInsensitive) == 0;
    };
    if (is("Unregister") || is("Unregserver")) return Switch::Unregister;
    if (is("Embedding")) return Switch::Embedding;
    if (is("Automation")) return Switch::Automation;
    return Switch::None;
}

// Options the toolkit reads from the command line itself; the ones in the
// first list take the next argument as their value.
bool IsToolkitOption(const QString& strName, bool& bTakesValue) {
    static const std::array<const char*, 13> withValue = {"platform",        "platformpluginpath",
                                                          "platformtheme",   "plugin",
                                                          "display",         "geometry",
                                                          "qwindowgeometry", "qwindowicon",
                                                          "qwindowtitle",    "style",
                                                          "stylesheet",      "title",
                                                          "session"};
    static const std::array<const char*, 4> flags = {"reverse", "nograb", "dograb", "sync"};
    // The assignment in the return is intended: it sets bTakesValue and yields true in one step.
    for (const char* psz : withValue)
        if (strName == QLatin1String(psz)) return bTakesValue = true;
    bTakesValue = false;
    for (const char* psz : flags)
        if (strName == QLatin1String(psz)) return true;
    return false;
}

}  // namespace

// Later switches overwrite earlier ones, so with "-p -pt" the command is FilePrintTo.
CCommandLineInfo ParseCommandLine(const QStringList& args) {
    CCommandLineInfo info;
    info.m_strChannel = QString::fromLatin1(tellarc::channel::kDefaultName);
    // Only the first mistake is kept, since parsing goes on after it.
    auto fail = [&info](const QString& strError) {
        if (info.m_strError.isEmpty()) info.m_strError = strError;
    };
    // Positional arguments: the file, then after "pt" the printer. The driver
    // and port that may follow are accepted for compatibility and unused.
    QStringList positional;
    bool bOptionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& strArg = args[i];
        if (bOptionsEnded) {
            positional << strArg;
            continue;
        }
        // After "--" even "-p" or "/p" is a file name.
        if (strArg == QLatin1String("--")) {
            bOptionsEnded = true;
            continue;
        }
        // The loop goes on after this and after help; main() looks at both before m_strError, so
        // "--help --bogus" still prints the usage.
        if (strArg == QLatin1String("--version")) {
            info.m_bShowVersion = true;
            continue;
        }
        if (strArg == QLatin1String("--help") || strArg == QLatin1String("-h")) {
            info.m_bShowHelp = true;
            continue;
        }
        if (strArg == QLatin1String("--channel") ||
            strArg.startsWith(QLatin1String("--channel="))) {
            QString strValue;
            // "--channel" has 9 characters, so a longer argument has the "=" form and its value
            // starts at 10: "--channel=abc" gives "abc".
            if (strArg.size() > 9) {
                strValue = strArg.mid(10);
            } else if (i + 1 < args.size()) {
                strValue = args[++i];
            } else {
                fail(QStringLiteral("--channel needs a channel name"));
                continue;
            }
            // Checked in the local 8-bit form, the one InitInstance passes on. A refused name
            // leaves the default in place.
            if (!tellarc::channel::IsValidName(strValue.toLocal8Bit().toStdString()))
                fail(QStringLiteral("invalid channel name '%1'").arg(strValue));
            else
                info.m_strChannel = strValue;
            continue;
        }
        // A lone "-" is positional. A slash counts only before a known switch, so "/home/a.rtf"
        // stays a file while "/pt" is a switch.
        const bool bDash = strArg.startsWith(QLatin1Char('-')) && strArg.size() > 1;
        const bool bSlash =
            strArg.startsWith(QLatin1Char('/')) && FindSwitch(strArg.mid(1)) != Switch::None;
        if (!bDash && !bSlash) {
            positional << strArg;
            continue;
        }
        switch (FindSwitch(strArg.mid(1))) {
            case Switch::Print:
                info.m_nShellCommand = CCommandLineInfo::FilePrint;
                continue;
            case Switch::PrintTo:
                info.m_nShellCommand = CCommandLineInfo::FilePrintTo;
                continue;
            case Switch::Dde:
                info.m_nShellCommand = CCommandLineInfo::FileDDE;
                continue;
            case Switch::Unregister:
                info.m_nShellCommand = CCommandLineInfo::AppUnregister;
                continue;
            case Switch::Embedding:
                info.m_bRunEmbedded = true;
                continue;
            case Switch::Automation:
                continue;  // nothing to automate here; accepted
            // Leaves the switch only; the cases above continue the argument loop.
            case Switch::None:
                break;
        }
        bool bTakesValue = false;
        const QString strBare =
            strArg.startsWith(QLatin1String("--")) ? strArg.mid(2) : strArg.mid(1);
        if (IsToolkitOption(strBare, bTakesValue)) {
            // Steps over the value, or the "offscreen" of "-platform offscreen" would become the
            // file. With no value left, the loop simply ends.
            if (bTakesValue) ++i;
            continue;
        }
        fail(QStringLiteral("unknown option '%1'").arg(strArg));
    }
    if (!positional.isEmpty()) {
        info.m_strFileName = positional[0];
        // Only a plain start becomes an open; "-p a.rtf" stays FilePrint.
        if (info.m_nShellCommand == CCommandLineInfo::FileNew)
            info.m_nShellCommand = CCommandLineInfo::FileOpen;
        if (positional.size() > 1) info.m_strPrinterName = positional[1];
    }
    return info;
}

// The default channel is spelled out here, apart from kDefaultName, so the two must be changed
// together.
QString CommandLineUsage() {
    return QStringLiteral(
        "Usage: tellarc [--channel NAME] [FILE]\n"
        "       tellarc -p FILE                      print FILE on the default printer\n"
        "       tellarc -pt FILE PRINTER DRIVER PORT print FILE on PRINTER\n"
        "       tellarc -Unregister                  remove the settings\n"
        "       tellarc --version | --help\n"
        "Shows the text that programs send on a shared-memory channel.\n"
        "  --channel NAME   the channel to receive on (default \"RozarEver\")\n");
}
