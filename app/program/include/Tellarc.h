// The application: start-up in a fixed order, the application-level
// commands, the settings, and the command line.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <memory>
#include <string>

#include "AppProfile.h"
#include "CommandLine.h"
#include "Platform.h"

class CMainFrame;
class CTellarcDoc;

class CTellarcApp {
public:
    CTellarcApp();
    ~CTellarcApp();

    // FALSE ends the program; ExitInstance() then says with which status.
    BOOL InitInstance(const CCommandLineInfo& info);
    // The same for arguments not yet parsed (the program name left out).
    BOOL InitInstance(const QStringList& args);
    // Writes the settings back (not after "Unregister") and returns the exit
    // status. Only the first call does anything.
    int ExitInstance();

    // Ended by SIGTERM, SIGINT or SIGHUP: nobody can be asked, so a modified
    // document is kept as a recovery file (its path on standard error), then
    // the program ends as ExitInstance() does. Returns the exit status: 0, or
    // 1 when modified text could not be kept.
    int EndOnSignal();
    // The state folder (CAppProfile::StateFolder).
    static QString RecoveryFolder();
    // Where EndOnSignal keeps this run's text.
    QString RecoveryFilePath() const;
    // Tells the user once about each recovery file an earlier run left; the
    // files are renamed to ...-seen.rtf, which is also what the message names.
    void ReportRecoveryFiles();

    void OnAppAbout();
    void OnFileNew();
    void OnFileOpen();
    void OnFilePrintSetup();
    bool OpenDocumentFile(const QString& strPath);
    void OpenRecentFile(int nIndex);

    CMainFrame* GetMainWnd() const { return m_pMainWnd.get(); }
    CTellarcDoc* GetDocument() const { return m_pDoc.get(); }
    CAppProfile& GetProfile() { return m_profile; }
    // The window's requests for the application's commands go here.
    void ConnectCommands(CMainFrame& frame);

private:
    enum class OpenResult { Opened, Cancelled, Failed };
    OpenResult TryOpen(const QString& strPath);
    BOOL ProcessShellCommand(const CCommandLineInfo& info);
    bool CreateFirstDocument(bool bAttachChannel = true);
    bool WriteRecoveryFile(QString* pstrError) const;

    CAppProfile m_profile;
    std::string m_strChannel;
    std::unique_ptr<CTellarcDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    bool m_bWriteProfile = true;
    bool m_bExited = false;
    int m_nExitCode = 0;
    // Names this run's recovery file, so that two runs never share one.
    QDateTime m_started = QDateTime::currentDateTime();
};

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);
};
