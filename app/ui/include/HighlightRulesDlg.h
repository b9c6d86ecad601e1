// View > Highlight Rules: the list of rules that mark received lines, each an
// expression with a text and a background colour (either may be none), in
// the order the view applies them. A rule the view could not use (an empty
// or invalid expression) is marked, says why, and keeps OK from closing the
// dialog until it is fixed or removed. A rule the view turned off this
// session (too complex for a received line) is marked and says so, but
// does not keep OK from closing.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <QStringList>

#include "HighlightRule.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class CHighlightRulesDlg : public QDialog {
    Q_OBJECT
public:
    explicit CHighlightRulesDlg(const HighlightRules& rules, QWidget* pParent = nullptr);

    const HighlightRules& GetRules() const { return m_rules; }
    // The patterns the view turned off (CTellarcView::GetTurnedOffRules).
    void SetTurnedOffRules(const QStringList& patterns);
    // Why an expression cannot be used, in the words the dialog shows; empty
    // when it can.
    static QString PatternProblem(const QString& strPattern);
    // What a new rule marks with until the user picks other colours.
    static QColor DefaultBackground() { return {255, 204, 204}; }

    // Refused while a rule cannot be used: that rule is shown instead.
    void accept() override;

private:
    enum class Which { Text, Background };
    void AddRule();
    void RemoveRule();
    void MoveRule(int nBy);
    void PickColor(Which which);
    void ClearColor(Which which);
    void OnPatternEdited(const QString& strPattern);
    void OnCurrentRowChanged(int nRow);
    // The row's look (pattern, colours, warning) after its rule changed.
    void UpdateItem(int nRow);
    // The editor, the buttons and the message after a change anywhere.
    void UpdateControls();
    int FirstUnusable() const;
    // Why the rule needs a look, blocking or not; empty when it does not.
    QString RuleNote(int nRow) const;
    int Current() const;

    HighlightRules m_rules;
    QStringList m_turnedOff;
    QListWidget* m_pList = nullptr;
    QLineEdit* m_pPattern = nullptr;
    QPushButton* m_pTextColor = nullptr;
    QPushButton* m_pNoText = nullptr;
    QPushButton* m_pBackground = nullptr;
    QPushButton* m_pNoBackground = nullptr;
    QPushButton* m_pRemove = nullptr;
    QPushButton* m_pUp = nullptr;
    QPushButton* m_pDown = nullptr;
    QLabel* m_pProblem = nullptr;
    QDialogButtonBox* m_pButtons = nullptr;
};
