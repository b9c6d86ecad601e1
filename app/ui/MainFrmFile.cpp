// Saving the document: the prompt for unsaved changes, Save and Save As.
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>

#include "AppProfile.h"
#include "MainFrm.h"
#include "MsgBox.h"
#include "Resource.h"
#include "Strings.h"
#include "TellarcDoc.h"

using namespace tellarc;

bool CMainFrame::SaveModified() {
    if (!m_pDoc->IsModified()) return true;
    const QString strPrompt = LoadString(AFX_IDP_ASK_TO_SAVE).arg(m_pDoc->GetTitle());
    switch (AfxMessageBox(strPrompt, MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
        case IDYES:
            return DoFileSave();
        case IDNO:
            return true;
        default:
            return false;
    }
}

bool CMainFrame::DoFileSave() {
    const QString strPath = m_pDoc->GetPathName();
    if (!strPath.isEmpty() && QFileInfo(strPath).isWritable()) return DoSave(strPath, false);
    return DoSave(strPath, true);
}

// Save As offers RTF and plain text, starting with the form the document
// was opened or saved in, and writes the form of the filter chosen. The name
// is taken as typed: no extension is added.
bool CMainFrame::DoSave(const QString& strPath, bool bReplace) {
    QString strTarget = strPath;
    CTellarcDoc::FileFormat format = m_pDoc->GetFileFormat();
    if (bReplace || strTarget.isEmpty()) {
        QFileDialog dialog(this, tr("Save As"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters({CTellarcDoc::NameFilter(CTellarcDoc::FileFormat::Rtf),
                               CTellarcDoc::NameFilter(CTellarcDoc::FileFormat::PlainText)});
        dialog.selectNameFilter(CTellarcDoc::NameFilter(format));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setDefaultSuffix(QString());
        if (!strPath.isEmpty())
            dialog.selectFile(strPath);
        else
            dialog.selectFile(m_pDoc->GetTitle());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        strTarget = dialog.selectedFiles().constFirst();
        format = CTellarcDoc::FormatOfNameFilter(dialog.selectedNameFilter()).value_or(format);
    }
    QString strError;
    if (!m_pDoc->OnSaveDocument(strTarget, format, &strError)) {
        AfxMessageBox(strError);
        return false;
    }
    m_profile.AddToRecentFileList(strTarget);
    RebuildRecentFileMenu();
    // The file holds what is shown; what waits while paused is not in it,
    // and the user should not believe it is.
    if (m_bPaused && !m_intake.IsEmpty())
        m_pMessagePane->setText(LoadString(AFX_IDS_SAVED_WITHOUT_HELD)
                                    .arg(QFileInfo(strTarget).fileName())
                                    .arg(m_intake.GetHeldLines()));
    return true;
}
