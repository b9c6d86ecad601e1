/*
 * Asks or tells the user something in a modal box and returns the id of the button chosen, unless
 * an installed presenter answers instead.
 */
#include "MsgBox.h"

#include <QApplication>
#include <QMessageBox>

#include "Resource.h"
#include "Strings.h"

namespace tellarc {
namespace {

MessageBoxPresenter& Presenter() {
    // Made on first call, so it is ready however early a caller comes.
    static MessageBoxPresenter presenter;
    return presenter;
}

int ShowDialog(const QString& strText, unsigned nType) {
    QMessageBox box(QMessageBox::Warning, LoadString(AFX_IDS_APP_TITLE), strText,
                    QMessageBox::NoButton, QApplication::activeWindow());
    // Only the low four bits pick the buttons; icon flags above them are ignored.
    if ((nType & 0xF) == MB_YESNOCANCEL) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        // Escape or closing the box gives IDCANCEL, which makes SaveModified return false.
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    switch (box.exec()) {
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Cancel:
            return IDCANCEL;
        default:
            return IDOK;
    }
}

}  // namespace

int AfxMessageBox(const QString& strText, unsigned nType) {
    if (Presenter()) return Presenter()(strText, nType);
    return ShowDialog(strText, nType);
}

int AfxMessageBox(int nStringId, unsigned nType) {
    return AfxMessageBox(LoadString(nStringId), nType);
}

// Passing an empty presenter brings the dialog back; the returned one lets a caller restore what
// was set before.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    MessageBoxPresenter previous = std::move(Presenter());
    Presenter() = std::move(presenter);
    return previous;
}

}  // namespace tellarc
