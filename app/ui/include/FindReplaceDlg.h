// The modeless Find and Replace dialog. It only collects what to look for and
// says what the user asked for through signals; whoever owns the text does the
// searching (see CTextFinder) and reports a failed search. While it shows and
// "Highlight all" is on, it marks every match in the view it was given.
#pragma once

#include <QDialog>
#include <QString>

#include "TextFinder.h"

class CMatchHighlighter;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;

class CFindReplaceDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTypingPauseMs = 150;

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

    // The view whose matches "Highlight all" marks; without one the box
    // only reports its state.
    void AttachView(QTextEdit* pView);
    bool IsHighlightAll() const;
    void SetHighlightAll(bool bOn);
    CMatchHighlighter* GetHighlighter() const { return m_pHighlighter; }

signals:
    void FindNext(const QString& strWhat, CTextFinder::Options options);
    void ReplaceCurrent(const QString& strWhat, const QString& strWith,
                        CTextFinder::Options options);
    void ReplaceAll(const QString& strWhat, const QString& strWith, CTextFinder::Options options);
    void HighlightAllToggled(bool bOn);
    // Highlight all's expression gave up (CMatchHighlighter::TooComplex).
    void HighlightAllTooComplex(const QString& strWhat);

protected:
    void showEvent(QShowEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;

private:
    void UpdateButtons();
    // Marks follow the text and options while the dialog shows.
    void UpdateHighlight(bool bShown);

    const bool m_bReplace;
    QLineEdit* m_pFindWhat;
    QLineEdit* m_pReplaceWith = nullptr;
    QCheckBox* m_pWholeWord;
    QCheckBox* m_pMatchCase;
    QCheckBox* m_pRegex;
    QCheckBox* m_pHighlightAll;
    CMatchHighlighter* m_pHighlighter = nullptr;
    // Marking a full view takes a good part of a second's tenth, too long
    // for every key typed: the marks follow the typing once it pauses.
    class QTimer* m_pTypingPause;
    QRadioButton* m_pUp = nullptr;
    QRadioButton* m_pDown = nullptr;
    QPushButton* m_pFindNext;
    QPushButton* m_pReplace = nullptr;
    QPushButton* m_pReplaceAll = nullptr;
};
