// The application: start-up in a fixed order, the application-level
// commands, the settings, and the command line.
#pragma once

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
    // Writes the settings back (not after "Unregister") and returns the exit status.
    int ExitInstance();

    void OnAppAbout();
    void OnFileNew();
    void OnFileOpen();
    void OnFilePrintSetup();
    bool OpenDocumentFile(const QString& strPath);
    void OpenRecentFile(int nIndex);

    CMainFrame* GetMainWnd() const { return m_pMainWnd.get(); }
    CTellarcDoc* GetDocument() const { return m_pDoc.get(); }
    CAppProfile& GetProfile() { return m_profile; }

private:
    enum class OpenResult { Opened, Cancelled, Failed };
    OpenResult TryOpen(const QString& strPath);
    BOOL ProcessShellCommand(const CCommandLineInfo& info);
    bool CreateFirstDocument();

    CAppProfile m_profile;
    std::string m_strChannel;
    std::unique_ptr<CTellarcDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    bool m_bWriteProfile = true;
    int m_nExitCode = 0;
};

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* pParent = nullptr);
};
