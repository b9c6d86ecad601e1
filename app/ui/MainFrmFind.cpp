// Find, Replace and Find Next: the dialog's requests carried out on the view.
#include <QLabel>
#include <QTextCursor>
#include <QTextDocument>

#include "FindReplaceDlg.h"
#include "MainFrm.h"
#include "MsgBox.h"
#include "Resource.h"
#include "SearchProgress.h"
#include "Strings.h"
#include "TellarcView.h"
#include "TextFinder.h"

using namespace tellarc;

namespace {

// A search that gave up says so; one the user stopped says nothing more.
// True when the search ran to its end and its result stands.
bool RanToEnd(const CTextFinder::Run& run, const QString& strWhat) {
    if (run.end == CTextFinder::Run::End::TooComplex)
        AfxMessageBox(LoadString(AFX_IDS_REGEX_TOO_COMPLEX).arg(strWhat));
    return run.end == CTextFinder::Run::End::Finished;
}

// An expression that does not compile is said as such, not as "cannot find".
bool CanSearch(const QString& strWhat, CTextFinder::Options options) {
    const QString strError = CTextFinder::PatternError(strWhat, options);
    if (strError.isEmpty()) return true;
    AfxMessageBox(strError);
    return false;
}

}  // namespace

// Received text waits in the intake queue while a search serves the event
// loop, as it does while a modal box opened from OnIntake is up: the
// search's offsets stay valid and no line it looks at is trimmed away.
bool CMainFrame::RunSearch(const QString& strWhat,
                           const std::function<void(CTextFinder::Run*)>& search) {
    const bool bWasInIntake = std::exchange(m_bInIntake, true);
    CSearchProgress progress(LoadString(AFX_IDS_SEARCHING).arg(strWhat));
    CTextFinder::Run run = progress.MakeRun();
    search(&run);
    m_bInIntake = bWasInIntake;
    if (!m_bInIntake) ScheduleIntake();
    return RanToEnd(run, strWhat);
}

void CMainFrame::OnEditFind(bool bReplace) {
    if (m_pView->document()->isEmpty()) return;
    if (m_pFindDlg && m_pFindDlg->IsReplaceMode() != bReplace) m_pFindDlg->close();
    if (!m_pFindDlg) {
        m_pFindDlg = new CFindReplaceDialog(bReplace, this);
        m_pFindDlg->setAttribute(Qt::WA_DeleteOnClose);
        m_pFindDlg->SetOptions(m_lastFind.options);
        m_pFindDlg->SetHighlightAll(m_lastFind.bHighlightAll);
        m_pFindDlg->AttachView(m_pView);
        connect(m_pFindDlg, &CFindReplaceDialog::HighlightAllToggled, this,
                [this](bool bOn) { m_lastFind.bHighlightAll = bOn; });
        // Marks follow the typing: a box at every key would be in the way.
        connect(m_pFindDlg, &CFindReplaceDialog::HighlightAllTooComplex, this,
                [this](const QString& strWhat) {
                    m_pMessagePane->setText(LoadString(AFX_IDS_HIGHLIGHT_TOO_COMPLEX).arg(strWhat));
                });
        // Every request is what F3 repeats, even one whose expression is
        // refused, so that the user meets the same message again there.
        const auto remember = [this](const QString& strWhat, CTextFinder::Options options) {
            m_lastFind.strWhat = strWhat;
            m_lastFind.options = options;
            UpdateCommandUI();
            return CanSearch(strWhat, options);
        };
        connect(m_pFindDlg, &CFindReplaceDialog::FindNext, this,
                [this, remember](const QString& strWhat, CTextFinder::Options options) {
                    if (!remember(strWhat, options)) return;
                    QTextCursor cursor = m_pView->textCursor();
                    bool bFound = false;
                    if (!RunSearch(strWhat, [&](CTextFinder::Run* pRun) {
                            bFound = CTextFinder::Find(cursor, strWhat, options, pRun);
                        }))
                        return;
                    if (bFound) m_pView->setTextCursor(cursor);
                    ShowFindResult(bFound, strWhat);
                    UpdateCommandUI();
                });
        connect(m_pFindDlg, &CFindReplaceDialog::ReplaceCurrent, this,
                [this, remember](const QString& strWhat, const QString& strWith,
                                 CTextFinder::Options options) {
                    if (!remember(strWhat, options)) return;
                    QTextCursor cursor = m_pView->textCursor();
                    bool bFound = false;
                    const bool bRanToEnd = RunSearch(strWhat, [&](CTextFinder::Run* pRun) {
                        bFound = CTextFinder::Replace(cursor, strWhat, strWith, options, pRun);
                    });
                    // The selection may have been replaced before the search
                    // for the next match stopped: the caret shows where.
                    m_pView->setTextCursor(cursor);
                    if (bRanToEnd) ShowFindResult(bFound, strWhat);
                });
        connect(m_pFindDlg, &CFindReplaceDialog::ReplaceAll, this,
                [this, remember](const QString& strWhat, const QString& strWith,
                                 CTextFinder::Options options) {
                    if (!remember(strWhat, options)) return;
                    int nCount = 0;
                    if (!RunSearch(strWhat, [&](CTextFinder::Run* pRun) {
                            nCount = CTextFinder::ReplaceAll(m_pView->document(), strWhat, strWith,
                                                             options, pRun);
                        }))
                        return;
                    ShowFindResult(nCount > 0, strWhat);
                });
    }
    const QString strSelected = m_pView->textCursor().selectedText();
    if (!strSelected.isEmpty() && !strSelected.contains(QChar::ParagraphSeparator))
        m_pFindDlg->SetFindWhat(strSelected);
    else if (!m_lastFind.strWhat.isEmpty())
        m_pFindDlg->SetFindWhat(m_lastFind.strWhat);
    m_pFindDlg->show();
    m_pFindDlg->raise();
    m_pFindDlg->activateWindow();
}

void CMainFrame::OnEditRepeat() {
    if (m_lastFind.strWhat.isEmpty() || !CanSearch(m_lastFind.strWhat, m_lastFind.options)) return;
    QTextCursor cursor = m_pView->textCursor();
    bool bFound = false;
    if (!RunSearch(m_lastFind.strWhat, [&](CTextFinder::Run* pRun) {
            bFound = CTextFinder::Find(cursor, m_lastFind.strWhat, m_lastFind.options, pRun);
        }))
        return;
    if (bFound) m_pView->setTextCursor(cursor);
    ShowFindResult(bFound, m_lastFind.strWhat);
}

void CMainFrame::ShowFindResult(bool bFound, const QString& strWhat) {
    if (!bFound) AfxMessageBox(LoadString(AFX_IDS_NOT_FOUND).arg(strWhat));
}
