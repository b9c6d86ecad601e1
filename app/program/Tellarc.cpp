#include "Tellarc.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "ChannelReceiver.h"
#include "HistoryView.h"
#include "HistoryWindow.h"
#include "LoadProgressDialog.h"
#include "LogSource.h"
#include "MainFrm.h"
#include "MsgBox.h"
#include "Resource.h"
#include "Rtf.h"
#include "Strings.h"
#include "TellarcDoc.h"
#include "TellarcView.h"

using namespace tellarc;

namespace {

// There are no object libraries to start on this system; the step stays so
// that start-up keeps its order and its failure message.
bool AfxOleInit() {
    return true;
}

// A log too large for the document opens in a History window of its own
// beside the document, which stays as it is; the same file opened again
// raises its window.
void OpenInHistory(CMainFrame* pFrame, const QString& strPath, const CAppProfile& profile) {
    const qint64 nThreshold = profile.GetHistoryOpenThreshold();
    const QString strAbsolute = QFileInfo(strPath).absoluteFilePath();
    CHistoryWindow* pWindow = nullptr;
    for (CHistoryWindow* pOpen : pFrame->findChildren<CHistoryWindow*>(
             QStringLiteral("FileHistory"), Qt::FindDirectChildrenOnly))
        if (pOpen->IsOpenOn(strAbsolute)) pWindow = pOpen;
    if (pWindow == nullptr) {
        pWindow = new CHistoryWindow(pFrame);
        pWindow->setObjectName(QStringLiteral("FileHistory"));
        pWindow->setAttribute(Qt::WA_DeleteOnClose);
        pWindow->SendTo(pFrame->GetOutputView(), CMainFrame::kReceivedColor);
        pWindow->GetView()->setFont(profile.GetViewFont());
        pWindow->Open(history::CLogSource::ForFile(strAbsolute), strAbsolute);
        pWindow->SetNotice(LoadString(AFX_IDS_HISTORY_READ_ONLY));
    }
    pWindow->show();
    pWindow->raise();
    pWindow->activateWindow();
    // Said once a run, without stopping the user: the status line keeps saying it.
    static bool s_bTold = false;
    if (s_bTold) return;
    s_bTold = true;
    const QLocale locale;
    auto* pBox = new QMessageBox(
        QMessageBox::Information, LoadString(AFX_IDS_APP_TITLE),
        LoadString(AFX_IDS_OPENED_IN_HISTORY)
            .arg(QFileInfo(strPath).fileName(), locale.formattedDataSize(nThreshold),
                 locale.formattedDataSize(CHistoryWindow::kLongLineBytes)),
        QMessageBox::Ok, pWindow);
    pBox->setObjectName(QStringLiteral("HistoryOpenNotice"));
    pBox->setAttribute(Qt::WA_DeleteOnClose);
    pBox->setModal(false);
    pBox->show();
}

}  // namespace

CTellarcApp::CTellarcApp() = default;

// The window goes before the document it shows.
CTellarcApp::~CTellarcApp() {
    m_pMainWnd.reset();
    m_pDoc.reset();
}

BOOL CTellarcApp::InitInstance(const QStringList& args) {
    const CCommandLineInfo info = ParseCommandLine(args);
    if (!info.m_strError.isEmpty()) {
        std::fprintf(stderr, "tellarc: %s\n", info.m_strError.toLocal8Bit().constData());
        m_bWriteProfile = false;
        m_nExitCode = kExitUsage;
        return FALSE;
    }
    return InitInstance(info);
}

BOOL CTellarcApp::InitInstance(const CCommandLineInfo& info) {
    if (!AfxOleInit()) {
        AfxMessageBox(IDP_OLE_INIT_FAILED);
        m_bWriteProfile = false;
        m_nExitCode = 1;
        return FALSE;
    }
    QCoreApplication::setOrganizationName(QString::fromLatin1(CAppProfile::kRegistryKey));
    QCoreApplication::setApplicationName(LoadString(AFX_IDS_APP_TITLE));
    m_profile.LoadStdProfileSettings(4);

    m_strChannel = info.m_strChannel.toLocal8Bit().toStdString();
    if (!ProcessShellCommand(info)) return FALSE;

    m_pMainWnd->show();
    m_pMainWnd->raise();
    m_pMainWnd->activateWindow();
    // Over the window, so the user sees which program is talking.
    ReportRecoveryFiles();
    return TRUE;
}

void CTellarcApp::ConnectCommands(CMainFrame& frame) {
    QObject::connect(&frame, &CMainFrame::FileNewRequested, [this] { OnFileNew(); });
    QObject::connect(&frame, &CMainFrame::FileOpenRequested, [this] { OnFileOpen(); });
    QObject::connect(&frame, &CMainFrame::PrintSetupRequested, [this] { OnFilePrintSetup(); });
    QObject::connect(&frame, &CMainFrame::AboutRequested, [this] { OnAppAbout(); });
    QObject::connect(&frame, &CMainFrame::RecentFileRequested,
                     [this](int nIndex) { OpenRecentFile(nIndex); });
}

bool CTellarcApp::CreateFirstDocument(bool bAttachChannel) {
    m_pDoc = std::make_unique<CTellarcDoc>();
    m_pMainWnd = std::make_unique<CMainFrame>(m_profile, m_pDoc.get(), m_strChannel);
    ConnectCommands(*m_pMainWnd);
    const int nCreated = m_pMainWnd->OnCreate(bAttachChannel ? CMainFrame::ChannelUse::Attach
                                                             : CMainFrame::ChannelUse::None);
    if (nCreated == CMainFrame::kChannelBusy) {
        // Another viewer has the channel: the window said so; this one ends
        // with status 1 and changes no setting.
        m_bWriteProfile = false;
        return false;
    }
    if (nCreated != 0) {
        AfxMessageBox(AFX_IDP_FAILED_TO_CREATE_DOC);
        return false;
    }
    m_pDoc->OnNewDocument();
    m_pMainWnd->GetOutputView()->OnInitialUpdate();
    return true;
}

BOOL CTellarcApp::ProcessShellCommand(const CCommandLineInfo& info) {
    switch (info.m_nShellCommand) {
        case CCommandLineInfo::AppUnregister:
            m_profile.Unregister();
            if (!info.m_bRunEmbedded) AfxMessageBox(AFX_IDP_UNREG_DONE);
            m_bWriteProfile = false;
            m_nExitCode = 0;
            return FALSE;
        case CCommandLineInfo::FileDDE:
            // No dynamic data exchange service exists here, so a launch that
            // expects one has nothing to talk to: say so and end quietly.
            std::fprintf(stderr, "tellarc: the dde switch is not supported; nothing to do\n");
            m_nExitCode = 0;
            return FALSE;
        case CCommandLineInfo::FileNew:
            if (!CreateFirstDocument()) {
                m_nExitCode = 1;
                return FALSE;
            }
            return TRUE;
        case CCommandLineInfo::FileOpen:
            if (!CreateFirstDocument()) {
                m_nExitCode = 1;
                return FALSE;
            }
            // The window first, so that a long load shows its progress over
            // it, as one from the Open dialog does.
            m_pMainWnd->show();
            if (!OpenDocumentFile(info.m_strFileName)) {
                m_nExitCode = 1;
                return FALSE;
            }
            return TRUE;
        case CCommandLineInfo::FilePrint:
        case CCommandLineInfo::FilePrintTo: {
            // The window stays hidden; the file is printed and the program
            // ends. It never touches the channel, which may well be busy.
            if (!CreateFirstDocument(false) || !OpenDocumentFile(info.m_strFileName)) {
                m_nExitCode = 1;
                return FALSE;
            }
            CTellarcView* pView = m_pMainWnd->GetOutputView();
            // The pages carry the text at its own size, whatever the zoom.
            const CMainFrame::CUnzoomed unzoomed(m_pMainWnd.get());
            const bool bOk = info.m_nShellCommand == CCommandLineInfo::FilePrint
                                 ? pView->PrintToDefaultPrinter()
                                 : pView->PrintToNamedPrinter(info.m_strPrinterName);
            m_nExitCode = bOk ? 0 : 1;
            return FALSE;
        }
    }
    return FALSE;
}

int CTellarcApp::ExitInstance() {
    if (m_bExited) return m_nExitCode;
    m_bExited = true;
    if (m_pMainWnd) {
        m_pMainWnd->DestroyWindow();
    }
    if (m_bWriteProfile) m_profile.SaveStdProfileSettings();
    return m_nExitCode;
}

// ---- ended by a signal ----------------------------------------------------------

QString CTellarcApp::RecoveryFolder() {
    return CAppProfile::StateFolder();
}

QString CTellarcApp::RecoveryFilePath() const {
    return RecoveryFolder() + QStringLiteral("/recovery-%1-%2.rtf")
                                  .arg(m_started.toString(QStringLiteral("yyyyMMdd-HHmmss")))
                                  .arg(getpid());
}

// Written as a save would write it, but the document keeps its own path and
// title: the recovery file is not where the user chose to keep the text.
bool CTellarcApp::WriteRecoveryFile(QString* pstrError) const {
    const QString strFolder = RecoveryFolder();
    // The text may be private: the folder and the file are the user's alone.
    if (!QDir().mkpath(strFolder)) {
        *pstrError = QStringLiteral("cannot create %1").arg(strFolder);
        return false;
    }
    QFile::setPermissions(strFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(RecoveryFilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        *pstrError = file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray rtf = rtf::WriteRtf(*m_pDoc->GetTextDocument());
    if (file.write(rtf) != rtf.size() || !file.commit()) {
        *pstrError = file.errorString();
        return false;
    }
    return true;
}

int CTellarcApp::EndOnSignal() {
    if (m_bExited) return m_nExitCode;
    // Text held while paused, or not yet shown, is part of what is kept.
    if (m_pMainWnd) m_pMainWnd->EndIntake();
    if (m_pDoc && m_pDoc->IsModified()) {
        QString strError;
        if (WriteRecoveryFile(&strError)) {
            std::fprintf(stderr, "tellarc: unsaved text kept in %s\n",
                         RecoveryFilePath().toLocal8Bit().constData());
            // Nothing is left to ask about on the way out.
            m_pDoc->SetModifiedFlag(false);
        } else {
            std::fprintf(stderr, "tellarc: unsaved text could not be kept in %s: %s\n",
                         RecoveryFilePath().toLocal8Bit().constData(),
                         strError.toLocal8Bit().constData());
            m_nExitCode = 1;
        }
    }
    std::fflush(stderr);
    return ExitInstance();
}

void CTellarcApp::ReportRecoveryFiles() {
    QDir folder(RecoveryFolder());
    const QStringList names =
        folder.entryList({QStringLiteral("recovery-*.rtf")}, QDir::Files, QDir::Name);
    QStringList kept;
    for (const QString& strName : names) {
        if (strName.endsWith(QStringLiteral("-seen.rtf"))) continue;
        // Renamed before telling, so that the next start is quiet about it and
        // of two viewers starting together only one tells.
        const QString strSeen = strName.chopped(4) + QStringLiteral("-seen.rtf");
        if (folder.rename(strName, strSeen)) kept << folder.filePath(strSeen);
    }
    if (!kept.isEmpty()) AfxMessageBox(LoadString(AFX_IDS_RECOVERY_KEPT).arg(kept.join('\n')));
}

void CTellarcApp::OnAppAbout() {
    CAboutDlg dlg;
    dlg.exec();
}

void CTellarcApp::OnFileNew() {
    if (!m_pMainWnd->SaveModified()) return;
    m_pDoc->OnNewDocument();
    m_pMainWnd->GetOutputView()->OnInitialUpdate();
}

void CTellarcApp::OnFileOpen() {
    QFileDialog dialog(m_pMainWnd.get(), QObject::tr("Open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Any file may hold text, so the dialog starts with All Files; the others
    // narrow the list.
    const QString strAll =
        LoadString(AFX_IDS_ALLFILTER).replace(QStringLiteral("*.*"), QStringLiteral("*"));
    dialog.setNameFilters({CTellarcDoc::NameFilter(CTellarcDoc::FileFormat::Rtf),
                           CTellarcDoc::NameFilter(CTellarcDoc::FileFormat::PlainText), strAll});
    dialog.selectNameFilter(strAll);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    OpenDocumentFile(dialog.selectedFiles().constFirst());
}

// The view re-initialises itself when the opened text replaces the old one.
CTellarcApp::OpenResult CTellarcApp::TryOpen(const QString& strPath) {
    // A log of any size opens in the History, and the document stays: there
    // is nothing to save first.
    // A print run shows no window: its file goes to the document, which prints it.
    if (m_pMainWnd->isVisible() &&
        CHistoryWindow::OpensInHistory(strPath, m_profile.GetHistoryOpenThreshold())) {
        OpenInHistory(m_pMainWnd.get(), strPath, m_profile);
        m_profile.AddToRecentFileList(strPath);
        m_pMainWnd->RebuildRecentFileMenu();
        return OpenResult::Opened;
    }
    if (!m_pMainWnd->SaveModified()) return OpenResult::Cancelled;
    QString strError;
    bool bOpened = false;
    {
        tellarc::CLoadProgressDialog progress(
            CTellarcDoc::tr("Opening %1...").arg(QFileInfo(strPath).fileName()));
        bOpened = m_pDoc->OnOpenDocument(strPath, &strError, &progress);
    }
    if (!bOpened) {
        // No reason means the user cancelled the load: nothing to say, and
        // the file stays in the recent list.
        if (strError.isEmpty()) return OpenResult::Cancelled;
        AfxMessageBox(strError);
        return OpenResult::Failed;
    }
    if (!m_pDoc->GetOpenNotice().isEmpty()) AfxMessageBox(m_pDoc->GetOpenNotice());
    m_profile.AddToRecentFileList(strPath);
    m_pMainWnd->RebuildRecentFileMenu();
    return OpenResult::Opened;
}

bool CTellarcApp::OpenDocumentFile(const QString& strPath) {
    return TryOpen(strPath) == OpenResult::Opened;
}

void CTellarcApp::OpenRecentFile(int nIndex) {
    const QStringList& files = m_profile.GetRecentFiles();
    if (nIndex < 0 || nIndex >= files.size()) return;
    if (TryOpen(files[nIndex]) == OpenResult::Failed) {
        // A file that can no longer be opened leaves the list.
        m_profile.RemoveFromRecentFileList(nIndex);
        m_pMainWnd->RebuildRecentFileMenu();
    }
}

void CTellarcApp::OnFilePrintSetup() {
    m_pMainWnd->GetOutputView()->OnFilePrintSetup();
}

// ---- About ------------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent) {
    setWindowTitle(QStringLiteral("About Tellarc"));
    setObjectName(QStringLiteral("AboutDialog"));
    auto* pIcon = new QLabel(this);
    pIcon->setPixmap(QPixmap(QStringLiteral(":/images/tellarc32.xpm")));
    pIcon->setFixedSize(32, 32);
    auto* pVersion = new QLabel(
        QStringLiteral("Tellarc Version %1").arg(QString::fromLatin1(kShortVersionText)), this);
    pVersion->setTextFormat(Qt::PlainText);
    pVersion->setToolTip(QStringLiteral("Version %1").arg(QString::fromLatin1(kVersionText)));
    auto* pBuild =
        new QLabel(QStringLiteral("Build %1").arg(QString::fromLatin1(kVersionText)), this);
    auto* pCopyright = new QLabel(QString::fromUtf8(kLegalCopyright), this);
    pCopyright->setTextFormat(Qt::PlainText);
    auto* pOk = new QPushButton(QStringLiteral("OK"), this);
    pOk->setDefault(true);
    pOk->setAutoDefault(true);
    connect(pOk, &QPushButton::clicked, this, &QDialog::accept);

    auto* pTexts = new QVBoxLayout;
    pTexts->addWidget(pVersion);
    pTexts->addWidget(pCopyright);
    pTexts->addWidget(pBuild);
    auto* pButtons = new QVBoxLayout;
    pButtons->addWidget(pOk);
    pButtons->addStretch();
    auto* pLayout = new QHBoxLayout(this);
    pLayout->addWidget(pIcon, 0, Qt::AlignTop);
    pLayout->addLayout(pTexts, 1);
    pLayout->addLayout(pButtons);
    // Only the button takes the keyboard focus.
    pIcon->setFocusPolicy(Qt::NoFocus);
    pOk->setFocus();
    // 217 x 55 dialog units: a quarter of the average character width across,
    // an eighth of the character height down.
    const QFontMetrics fm(font());
    setFixedSize(std::max(217 * fm.averageCharWidth() / 4, sizeHint().width()),
                 std::max(55 * fm.height() / 8, sizeHint().height()));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}
