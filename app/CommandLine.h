// The command line as the program understands it. An argument that starts
// with "-" is a switch; one that starts with "/" is a switch only when the
// rest names one, since on this system "/" also starts every absolute path.
#pragma once

#include <QString>
#include <QStringList>

class CCommandLineInfo {
public:
    enum ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppUnregister };

    ShellCommand m_nShellCommand = FileNew;
    QString m_strFileName;
    QString m_strPrinterName;
    QString m_strDriverName;
    QString m_strPortName;
    bool m_bRunEmbedded = false;
    bool m_bRunAutomated = false;
    bool m_bShowVersion = false;
    bool m_bShowHelp = false;
};

// args excludes the program name.
CCommandLineInfo ParseCommandLine(const QStringList& args);
QString CommandLineUsage();
