// The modeless Find and Replace dialog. It only collects what to look for and
// says what the user asked for through signals; whoever owns the text does the
// searching (see CTextFinder) and reports a failed search.
#pragma once

#include <QDialog>
#include <QString>

#include "TextFinder.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CFindReplaceDialog : public QDialog {
    Q_OBJECT
public:
    // Replace mode has the replacement field and buttons, and always searches down.
    CFindReplaceDialog(bool bReplace, QWidget* pParent);

    bool IsReplaceMode() const { return m_bReplace; }

    // Puts the text in "Find what", selected, so typing overwrites it.
    void SetFindWhat(const QString& strWhat);
    QString GetFindWhat() const;
    QString GetReplaceWith() const;  // empty in Find mode

    // What the check boxes and the direction say now; lets a repeated search
    // (F3) use the options of the last one.
    CTextFinder::Options GetOptions() const;
    void SetOptions(CTextFinder::Options options);

signals:
    void FindNext(const QString& strWhat, CTextFinder::Options options);
    void ReplaceCurrent(const QString& strWhat, const QString& strWith,
                        CTextFinder::Options options);
    void ReplaceAll(const QString& strWhat, const QString& strWith, CTextFinder::Options options);

private:
    void UpdateButtons();

    const bool m_bReplace;
    QLineEdit* m_pFindWhat;
    QLineEdit* m_pReplaceWith = nullptr;
    QCheckBox* m_pWholeWord;
    QCheckBox* m_pMatchCase;
    QRadioButton* m_pUp = nullptr;
    QRadioButton* m_pDown = nullptr;
    QPushButton* m_pFindNext;
    QPushButton* m_pReplace = nullptr;
    QPushButton* m_pReplaceAll = nullptr;
};
