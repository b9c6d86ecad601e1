// Find, Replace and Find Next: the dialog's requests carried out on the view.
#include <QTextCursor>
#include <QTextDocument>

#include "FindReplaceDlg.h"
#include "MainFrm.h"
#include "MsgBox.h"
#include "Resource.h"
#include "Strings.h"
#include "TellarcView.h"
#include "TextFinder.h"

using namespace tellarc;

namespace {

// An expression that does not compile is said as such, not as "cannot find".
bool CanSearch(const QString& strWhat, CTextFinder::Options options) {
    // An empty error string means the search can go ahead. Otherwise the user has already been
    // told when false comes back, so callers just return without a message of their own.
    const QString strError = CTextFinder::PatternError(strWhat, options);
    if (strError.isEmpty()) return true;
    AfxMessageBox(strError);
    return false;
}

}  // namespace

// Does nothing for an empty document, as there is no text to search. The dialog holds no search
// code: its signals are connected here to lambdas that run CTextFinder on m_pView, and an open
// dialog is reused with its connections, which are made only when it is created.
void CMainFrame::OnEditFind(bool bReplace) {
    if (m_pView->document()->isEmpty()) return;
    if (m_pFindDlg && m_pFindDlg->IsReplaceMode() != bReplace) m_pFindDlg->close();
    if (!m_pFindDlg) {
        m_pFindDlg = new CFindReplaceDialog(bReplace, this);
        // The dialog is deleted after it closes, which also clears the QPointer. Whatever must
        // outlast it, such as the text and options that OnEditRepeat needs, is therefore kept in
        // m_lastFind.
        m_pFindDlg->setAttribute(Qt::WA_DeleteOnClose);
        m_pFindDlg->SetOptions(m_lastFind.options);
        m_pFindDlg->SetHighlightAll(m_lastFind.bHighlightAll);
        m_pFindDlg->AttachView(m_pView);
        connect(m_pFindDlg, &CFindReplaceDialog::HighlightAllToggled, this,
                [this](bool bOn) { m_lastFind.bHighlightAll = bOn; });
        // Every request is what F3 repeats, even one whose expression is
        // refused, so that the user meets the same message again there.
        const auto remember = [this](const QString& strWhat, CTextFinder::Options options) {
            m_lastFind.strWhat = strWhat;
            m_lastFind.options = options;
            return CanSearch(strWhat, options);
        };
        // The lambdas capture remember by value because they run long after this function has
        // returned. Passing this as the context object ends the connection when the window is
        // destroyed.
        connect(m_pFindDlg, &CFindReplaceDialog::FindNext, this,
                [this, remember](const QString& strWhat, CTextFinder::Options options) {
                    if (!remember(strWhat, options)) return;
                    QTextCursor cursor = m_pView->textCursor();
                    const bool bFound = CTextFinder::Find(cursor, strWhat, options);
                    // textCursor() returns a copy, so the view moves only when the cursor is set
                    // back. A failed search leaves the caret and selection as they were.
                    if (bFound) m_pView->setTextCursor(cursor);
                    ShowFindResult(bFound, strWhat);
                    UpdateCommandUI();
                });
        connect(m_pFindDlg, &CFindReplaceDialog::ReplaceCurrent, this,
                [this, remember](const QString& strWhat, const QString& strWith,
                                 CTextFinder::Options options) {
                    if (!remember(strWhat, options)) return;
                    QTextCursor cursor = m_pView->textCursor();
                    const bool bFound = CTextFinder::Replace(cursor, strWhat, strWith, options);
                    // Unlike after a plain find, the cursor is set back whatever the result, so
                    // the view follows wherever Replace left it.
                    m_pView->setTextCursor(cursor);
                    ShowFindResult(bFound, strWhat);
                });
        connect(m_pFindDlg, &CFindReplaceDialog::ReplaceAll, this,
                [this, remember](const QString& strWhat, const QString& strWith,
                                 CTextFinder::Options options) {
                    if (!remember(strWhat, options)) return;
                    // Works on the whole document object, so no view cursor is passed in or set
                    // afterwards. The count serves only to tell none from some.
                    const int nCount =
                        CTextFinder::ReplaceAll(m_pView->document(), strWhat, strWith, options);
                    ShowFindResult(nCount > 0, strWhat);
                });
    }
    const QString strSelected = m_pView->textCursor().selectedText();
    // A selection within one paragraph wins over the last search text. Qt marks paragraph breaks
    // in selectedText() with U+2029, not a newline, hence this test. With "cat" selected after a
    // search for "dog" the field gets "cat"; with a selection across two paragraphs it gets "dog".
    if (!strSelected.isEmpty() && !strSelected.contains(QChar::ParagraphSeparator))
        m_pFindDlg->SetFindWhat(strSelected);
    else if (!m_lastFind.strWhat.isEmpty())
        m_pFindDlg->SetFindWhat(m_lastFind.strWhat);
    m_pFindDlg->show();
    m_pFindDlg->raise();
    m_pFindDlg->activateWindow();
}

// Needs no open dialog, since text and options come from m_lastFind. Before the first search the
// text is empty and the command silently does nothing.
void CMainFrame::OnEditRepeat() {
    if (m_lastFind.strWhat.isEmpty() || !CanSearch(m_lastFind.strWhat, m_lastFind.options)) return;
    QTextCursor cursor = m_pView->textCursor();
    const bool bFound = CTextFinder::Find(cursor, m_lastFind.strWhat, m_lastFind.options);
    if (bFound) m_pView->setTextCursor(cursor);
    ShowFindResult(bFound, m_lastFind.strWhat);
}

// Success needs no message, as the view already shows it. The searched text replaces %1 in the
// stored string.
void CMainFrame::ShowFindResult(bool bFound, const QString& strWhat) {
    if (!bFound) AfxMessageBox(LoadString(AFX_IDS_NOT_FOUND).arg(strWhat));
}
