// Message boxes the user must see, captioned with the application title and
// marked with the warning icon. Tests and tools replace the presenter.
#pragma once

#include <QString>
#include <functional>

namespace tellarc {

enum : unsigned { MB_OK = 0x0, MB_YESNOCANCEL = 0x3, MB_ICONEXCLAMATION = 0x30 };
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

using MessageBoxPresenter = std::function<int(const QString& strText, unsigned nType)>;

int AfxMessageBox(const QString& strText, unsigned nType = MB_OK);
int AfxMessageBox(int nStringId, unsigned nType = MB_OK);
// Returns the previous presenter; an empty one restores the dialog.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace tellarc
