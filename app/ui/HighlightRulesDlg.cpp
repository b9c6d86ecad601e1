/*
 * Edits a private copy of an ordered list of highlight rules, each a regular expression with an
 * optional text colour and background. Row i of the list widget stands for m_rules[i], and the
 * handlers keep the two in step. An edit goes into m_rules first; UpdateItem then redraws the row
 * and UpdateControls rebuilds the editor, the problem line and the OK button from m_rules. An
 * invalid QColor means that the rule leaves that colour alone. The dialog cannot be accepted while
 * a pattern is empty or not a valid expression.
 */
#include "HighlightRulesDlg.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "Resource.h"
#include "Strings.h"

namespace {

// A rule without this colour gets a transparent square, so the icon keeps its size.
QIcon Swatch(const QColor& color) {
    QPixmap pixmap(16, 16);
    pixmap.fill(color.isValid() ? color : QColor(Qt::transparent));
    return QIcon(pixmap);
}

// A set colour reads as its hex value, so QColor(176, 0, 0) gives #b00000; an invalid one reads as
// the translated "None".
QString ColorText(const QColor& color) {
    return color.isValid() ? color.name(QColor::HexRgb) : CHighlightRulesDlg::tr("None");
}

}  // namespace

// The rules are copied into m_rules, so the caller's list stays as it was whatever is edited here,
// also after Cancel.
CHighlightRulesDlg::CHighlightRulesDlg(const HighlightRules& rules, QWidget* pParent)
    : QDialog(pParent), m_rules(rules) {
    setObjectName(QStringLiteral("HighlightRulesDialog"));
    setWindowTitle(tr("Highlight Rules"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* pHint = new QLabel(
        tr("Text in a received line that a rule's regular expression matches gets the rule's "
           "colours, for example error|fatal on light red. Rules apply in this order; "
           "(?i) at the start of an expression ignores case."),
        this);
    pHint->setWordWrap(true);

    m_pList = new QListWidget(this);
    m_pList->setObjectName(QStringLiteral("rules"));
    auto* pAdd = new QPushButton(tr("&Add"), this);
    pAdd->setObjectName(QStringLiteral("add"));
    m_pRemove = new QPushButton(tr("&Remove"), this);
    m_pRemove->setObjectName(QStringLiteral("remove"));
    m_pUp = new QPushButton(tr("Move &Up"), this);
    m_pUp->setObjectName(QStringLiteral("up"));
    m_pDown = new QPushButton(tr("Move &Down"), this);
    m_pDown->setObjectName(QStringLiteral("down"));
    // Enter in the dialog is OK, never one of these.
    for (QPushButton* pButton : {pAdd, m_pRemove, m_pUp, m_pDown}) pButton->setAutoDefault(false);
    auto* pListButtons = new QVBoxLayout;
    pListButtons->addWidget(pAdd);
    pListButtons->addWidget(m_pRemove);
    pListButtons->addWidget(m_pUp);
    pListButtons->addWidget(m_pDown);
    pListButtons->addStretch();
    auto* pListRow = new QHBoxLayout;
    pListRow->addWidget(m_pList, 1);
    pListRow->addLayout(pListButtons);

    m_pPattern = new QLineEdit(this);
    m_pPattern->setObjectName(QStringLiteral("pattern"));
    m_pPattern->setPlaceholderText(QStringLiteral("error|fatal"));
    auto* pPatternLabel = new QLabel(tr("Regular e&xpression:"), this);
    pPatternLabel->setBuddy(m_pPattern);
    m_pProblem = new QLabel(this);
    m_pProblem->setObjectName(QStringLiteral("problem"));
    m_pProblem->setWordWrap(true);
    // By default a QLabel guesses whether its text is rich; as plain text, a message with
    // characters such as < is shown as written.
    m_pProblem->setTextFormat(Qt::PlainText);
    QPalette palette = m_pProblem->palette();
    palette.setColor(QPalette::WindowText, QColor(176, 0, 0));
    m_pProblem->setPalette(palette);

    m_pTextColor = new QPushButton(this);
    m_pTextColor->setObjectName(QStringLiteral("textColor"));
    auto* pTextLabel = new QLabel(tr("&Text colour:"), this);
    pTextLabel->setBuddy(m_pTextColor);
    m_pNoText = new QPushButton(tr("&No text colour"), this);
    m_pNoText->setObjectName(QStringLiteral("noTextColor"));
    m_pBackground = new QPushButton(this);
    m_pBackground->setObjectName(QStringLiteral("backgroundColor"));
    auto* pBackgroundLabel = new QLabel(tr("&Background:"), this);
    pBackgroundLabel->setBuddy(m_pBackground);
    m_pNoBackground = new QPushButton(tr("No bac&kground"), this);
    m_pNoBackground->setObjectName(QStringLiteral("noBackground"));
    for (QPushButton* pButton : {m_pTextColor, m_pNoText, m_pBackground, m_pNoBackground})
        pButton->setAutoDefault(false);

    auto* pEditor = new QGridLayout;
    pEditor->addWidget(pPatternLabel, 0, 0);
    pEditor->addWidget(m_pPattern, 0, 1, 1, 2);
    pEditor->addWidget(m_pProblem, 1, 1, 1, 2);
    pEditor->addWidget(pTextLabel, 2, 0);
    pEditor->addWidget(m_pTextColor, 2, 1);
    pEditor->addWidget(m_pNoText, 2, 2);
    pEditor->addWidget(pBackgroundLabel, 3, 0);
    pEditor->addWidget(m_pBackground, 3, 1);
    pEditor->addWidget(m_pNoBackground, 3, 2);
    pEditor->setColumnStretch(1, 1);

    m_pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_pButtons, &QDialogButtonBox::accepted, this, &CHighlightRulesDlg::accept);
    connect(m_pButtons, &QDialogButtonBox::rejected, this, &CHighlightRulesDlg::reject);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pHint);
    pLayout->addLayout(pListRow, 1);
    pLayout->addLayout(pEditor);
    pLayout->addWidget(m_pButtons);

    connect(pAdd, &QPushButton::clicked, this, &CHighlightRulesDlg::AddRule);
    connect(m_pRemove, &QPushButton::clicked, this, &CHighlightRulesDlg::RemoveRule);
    connect(m_pUp, &QPushButton::clicked, this, [this] { MoveRule(-1); });
    connect(m_pDown, &QPushButton::clicked, this, [this] { MoveRule(1); });
    connect(m_pTextColor, &QPushButton::clicked, this, [this] { PickColor(Which::Text); });
    connect(m_pNoText, &QPushButton::clicked, this, [this] { ClearColor(Which::Text); });
    connect(m_pBackground, &QPushButton::clicked, this, [this] { PickColor(Which::Background); });
    connect(m_pNoBackground, &QPushButton::clicked, this,
            [this] { ClearColor(Which::Background); });
    connect(m_pPattern, &QLineEdit::textEdited, this, &CHighlightRulesDlg::OnPatternEdited);
    connect(m_pList, &QListWidget::currentRowChanged, this,
            &CHighlightRulesDlg::OnCurrentRowChanged);

    // UpdateItem reads both the row's item and its rule, so the empty item has to be in the list
    // before it is filled.
    for (size_t i = 0; i < m_rules.size(); ++i) {
        m_pList->addItem(QString());
        UpdateItem(static_cast<int>(i));
    }
    if (!m_rules.empty()) m_pList->setCurrentRow(0);
    // With no rules no row becomes current and no signal arrives, so the controls are brought to
    // their disabled state by this call.
    UpdateControls();
    resize(std::max(sizeHint().width(), 480), std::max(sizeHint().height(), 380));
}

// An empty result means the pattern can be used. The empty pattern is tested on its own because
// QRegularExpression takes it as valid. The engine counts its error offset from 0, so offset 4 is
// reported as character 5.
QString CHighlightRulesDlg::PatternProblem(const QString& strPattern) {
    if (strPattern.isEmpty()) return tr("The expression is empty: type one, or remove the rule.");
    const QRegularExpression expression(strPattern);
    if (expression.isValid()) return {};
    return tr("The expression is not valid: %1 at character %2.")
        .arg(expression.errorString())
        .arg(expression.patternErrorOffset() + 1);
}

// Patterns are compared by their text, not by row. A note may appear or go away on any row, so all
// of them are refreshed.
void CHighlightRulesDlg::SetTurnedOffRules(const QStringList& patterns) {
    m_turnedOff = patterns;
    for (int i = 0; i < m_pList->count(); ++i) UpdateItem(i);
    UpdateControls();
}

// A problem with the pattern itself goes before the note that the rule was turned off. Two rules
// with the same pattern both get that note, and a rule loses it as soon as its pattern is edited
// to one not in m_turnedOff. The row must exist in m_rules.
QString CHighlightRulesDlg::RuleNote(int nRow) const {
    const QString& strPattern = m_rules[static_cast<size_t>(nRow)].strPattern;
    const QString strProblem = PatternProblem(strPattern);
    if (!strProblem.isEmpty() || !m_turnedOff.contains(strPattern)) return strProblem;
    return tellarc::LoadString(tellarc::AFX_IDS_RULE_WAS_TURNED_OFF);
}

// Gives -1 when no row is current, and also when the list's row has no rule. The second case
// occurs inside RemoveRule: with the only rule erased, the list still has row 0 for a moment, and
// a signal sent then must not index an empty vector.
int CHighlightRulesDlg::Current() const {
    const int nRow = m_pList->currentRow();
    return nRow >= 0 && nRow < static_cast<int>(m_rules.size()) ? nRow : -1;
}

// A rule that is only turned off does not count here, so it never keeps the dialog open. An empty
// rule list gives -1 as well.
int CHighlightRulesDlg::FirstUnusable() const {
    for (size_t i = 0; i < m_rules.size(); ++i)
        if (!PatternProblem(m_rules[i].strPattern).isEmpty()) return static_cast<int>(i);
    return -1;
}

// Item and rule must both exist at nRow. Callers that change the number of rules or their order
// therefore finish that change first.
void CHighlightRulesDlg::UpdateItem(int nRow) {
    QListWidgetItem* pItem = m_pList->item(nRow);
    const HighlightRule& rule = m_rules[static_cast<size_t>(nRow)];
    const QString strProblem = RuleNote(nRow);
    pItem->setText(rule.strPattern.isEmpty() ? tr("(empty)") : rule.strPattern);
    // The row shows what the rule does to a line, so colours read at a glance.
    pItem->setData(Qt::ForegroundRole, rule.text.isValid() ? QVariant(rule.text) : QVariant());
    // As with the text colour above, an empty QVariant leaves the row in the list's own colour.
    pItem->setData(Qt::BackgroundRole,
                   rule.background.isValid() ? QVariant(rule.background) : QVariant());
    pItem->setIcon(strProblem.isEmpty() ? QIcon()
                                        : style()->standardIcon(QStyle::SP_MessageBoxWarning));
    pItem->setToolTip(strProblem);
}

// Builds the editor only from m_rules and the current row and changes no rule, so it can be called
// again at any time. Its setText does not come back as an edit, because OnPatternEdited is
// connected to textEdited, which only the user's typing sends.
void CHighlightRulesDlg::UpdateControls() {
    const int nRow = Current();
    const bool bHasRule = nRow >= 0;
    for (QWidget* pWidget : std::initializer_list<QWidget*>{
             m_pPattern, m_pTextColor, m_pNoText, m_pBackground, m_pNoBackground, m_pRemove})
        pWidget->setEnabled(bHasRule);
    // A rule can only move where it has a neighbour: of three rules, the first can only go down
    // and the last only up.
    m_pUp->setEnabled(bHasRule && nRow > 0);
    m_pDown->setEnabled(bHasRule && nRow + 1 < static_cast<int>(m_rules.size()));
    if (bHasRule) {
        const HighlightRule& rule = m_rules[static_cast<size_t>(nRow)];
        // setText puts the cursor at the end. While the user types in the middle of a pattern the
        // texts are already equal, and skipping the call keeps the cursor in place.
        if (m_pPattern->text() != rule.strPattern) m_pPattern->setText(rule.strPattern);
        m_pTextColor->setIcon(Swatch(rule.text));
        m_pTextColor->setText(ColorText(rule.text));
        m_pNoText->setEnabled(rule.text.isValid());
        m_pBackground->setIcon(Swatch(rule.background));
        m_pBackground->setText(ColorText(rule.background));
        m_pNoBackground->setEnabled(rule.background.isValid());
    } else {
        m_pPattern->clear();
        m_pTextColor->setIcon(QIcon());
        m_pTextColor->setText(ColorText({}));
        m_pBackground->setIcon(QIcon());
        m_pBackground->setText(ColorText({}));
    }
    // The rule being edited speaks first; otherwise the first that keeps OK
    // from closing the dialog, and failing that the first turned off.
    const int nUnusable = FirstUnusable();
    // If rule 3 is being edited and is fine while rule 2 is empty, nShown becomes 1 and the line
    // below reads "Rule 2: ...". The loop only runs when neither choice gave a row.
    int nShown = bHasRule && !RuleNote(nRow).isEmpty() ? nRow : nUnusable;
    for (int i = 0; nShown < 0 && i < static_cast<int>(m_rules.size()); ++i)
        if (!RuleNote(i).isEmpty()) nShown = i;
    m_pProblem->setText(nShown < 0 ? QString()
                                   : tr("Rule %1: %2").arg(nShown + 1).arg(RuleNote(nShown)));
    m_pProblem->setVisible(nShown >= 0);
    // Follows nUnusable rather than nShown: a rule that was turned off is reported but leaves OK
    // enabled.
    m_pButtons->button(QDialogButtonBox::Ok)->setEnabled(nUnusable < 0);
}

// The rule is stored before its row is added, since UpdateItem and the signal from setCurrentRow
// look it up. Its pattern starts empty, so OK stays disabled until one is typed or the rule is
// removed.
void CHighlightRulesDlg::AddRule() {
    m_rules.push_back(HighlightRule{QString(), QColor(), DefaultBackground()});
    m_pList->addItem(QString());
    UpdateItem(static_cast<int>(m_rules.size()) - 1);
    m_pList->setCurrentRow(static_cast<int>(m_rules.size()) - 1);
    UpdateControls();
    m_pPattern->setFocus();
}

// The rule goes first, then the row, so that signals sent by takeItem meet the shorter vector and
// Current can refuse a row past its end. takeItem hands the item over to the caller, who has to
// delete it.
void CHighlightRulesDlg::RemoveRule() {
    const int nRow = Current();
    if (nRow < 0) return;
    m_rules.erase(m_rules.begin() + nRow);
    delete m_pList->takeItem(nRow);
    // The rule that slid into the freed row becomes current. After the last row goes it is the new
    // last one: removing row 2 of three gives min(2, 1) = 1.
    if (!m_rules.empty())
        m_pList->setCurrentRow(std::min(nRow, static_cast<int>(m_rules.size()) - 1));
    // The current row's number can be the same as before with another rule behind it, and then no
    // row signal refreshes the editor.
    UpdateControls();
}

// Swaps two rules, which is a move only because nBy is -1 or 1. Without a current row nRow is -1
// and nBy = 1 would give the valid target 0, so nRow is checked too. The selection follows the
// moved rule.
void CHighlightRulesDlg::MoveRule(int nBy) {
    const int nRow = Current();
    const int nTo = nRow + nBy;
    if (nRow < 0 || nTo < 0 || nTo >= static_cast<int>(m_rules.size())) return;
    std::swap(m_rules[static_cast<size_t>(nRow)], m_rules[static_cast<size_t>(nTo)]);
    UpdateItem(nRow);
    UpdateItem(nTo);
    m_pList->setCurrentRow(nTo);
    UpdateControls();
}

void CHighlightRulesDlg::PickColor(Which which) {
    const int nRow = Current();
    if (nRow < 0) return;
    HighlightRule& rule = m_rules[static_cast<size_t>(nRow)];
    QColor& color = which == Which::Text ? rule.text : rule.background;
    // An unset colour has nothing to start from, so the dialog opens at DefaultBackground() for a
    // background and at black for text.
    const QColor initial = color.isValid()              ? color
                           : which == Which::Background ? DefaultBackground()
                                                        : QColor(Qt::black);
    QColorDialog dialog(initial, this);
    dialog.setWindowTitle(which == Which::Text ? tr("Text Colour") : tr("Background"));
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted) return;
    // A rule that was removed while the dialog was open is not brought back.
    if (nRow != Current()) return;
    color = dialog.selectedColor();
    UpdateItem(nRow);
    UpdateControls();
}

// Leaves the rule's other colour as it is. UpdateControls then disables the button that was
// pressed, as there is nothing left to clear.
void CHighlightRulesDlg::ClearColor(Which which) {
    const int nRow = Current();
    if (nRow < 0) return;
    HighlightRule& rule = m_rules[static_cast<size_t>(nRow)];
    (which == Which::Text ? rule.text : rule.background) = QColor();
    UpdateItem(nRow);
    UpdateControls();
}

// Each keystroke is stored, even while the expression is still incomplete, so the row's warning,
// the problem line and OK follow the typing.
void CHighlightRulesDlg::OnPatternEdited(const QString& strPattern) {
    const int nRow = Current();
    if (nRow < 0) return;
    m_rules[static_cast<size_t>(nRow)].strPattern = strPattern;
    UpdateItem(nRow);
    UpdateControls();
}

// The signal's row is ignored because UpdateControls asks Current, which also checks it against
// m_rules.
void CHighlightRulesDlg::OnCurrentRowChanged(int /*nRow*/) {
    UpdateControls();
}

// Checks again although OK is disabled in this state, because accept can be reached without that
// button. The first unusable rule is selected and its pattern gets the focus, and the dialog stays
// open.
void CHighlightRulesDlg::accept() {
    const int nUnusable = FirstUnusable();
    if (nUnusable >= 0) {
        m_pList->setCurrentRow(nUnusable);
        UpdateControls();
        m_pPattern->setFocus();
        return;
    }
    QDialog::accept();
}
