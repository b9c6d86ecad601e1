// The command line as the program understands it, parsed once in main().
// An argument that starts with "-" is an option; one that starts with "/" is
// an option only when the rest names one of the document switches, since on
// this system "/" also starts every absolute path.
#pragma once

#include <QString>
#include <QStringList>

class CCommandLineInfo {
public:
    enum ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppUnregister };

    ShellCommand m_nShellCommand = FileNew;
    QString m_strFileName;
    QString m_strPrinterName;
    QString m_strChannel;  // the channel to receive on
    bool m_bRunEmbedded = false;
    bool m_bShowVersion = false;
    bool m_bShowHelp = false;
    // Set when the line cannot be carried out: one sentence naming the
    // argument, shown before the usage text.
    QString m_strError;
};

// args excludes the program name. Options of the toolkit itself (-platform,
// -display, ...) are accepted and left to it.
CCommandLineInfo ParseCommandLine(const QStringList& args);
QString CommandLineUsage();

// Exit status for a command line that cannot be carried out, as in sysexits.h.
constexpr int kExitUsage = 64;
