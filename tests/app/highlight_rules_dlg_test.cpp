// The highlight rules dialog as the user meets it: rules added, edited,
// moved and removed through its buttons and fields, colours picked in the
// colour dialog or set to none, and an expression that cannot be used shown
// with its reason while OK is refused.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "HighlightRulesDlg.h"
#include "ModalAnswer.h"

namespace {

// The match needs both the type and the object name, and a base class counts as a match, so a tool
// button or push button can both be asked for as QAbstractButton. The object names set by the
// dialog are therefore a contract with these tests: renaming one there breaks the lookups here.
template <class T>
T* Child(const QDialog& dlg, const char* pszName) {
    T* pChild = dlg.findChild<T*>(QString::fromLatin1(pszName));
    EXPECT_NE(pChild, nullptr) << pszName;
    return pChild;
}

// QAbstractButton::click() silently does nothing on a disabled button, so the state is asserted
// first to make a blocked step fail here. The assertion leaves only this function; the calling
// test carries on.
void Click(const QDialog& dlg, const char* pszName) {
    auto* pButton = Child<QAbstractButton>(dlg, pszName);
    ASSERT_TRUE(pButton->isEnabled()) << pszName;
    pButton->click();
}

// Found by type alone, without an object name, so this expects a single button box in the dialog.
QAbstractButton* OkButton(const QDialog& dlg) {
    return dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// isHidden() reflects whether the label itself was hidden, whereas isVisible() would be false for
// each child of a dialog not on screen. This lets tests that never call show() read the problem
// too.
QString ProblemShown(const QDialog& dlg) {
    auto* pLabel = Child<QLabel>(dlg, "problem");
    return pLabel->isHidden() ? QString() : pLabel->text();
}

// Reads the rows from top to bottom, so comparing the result checks what the list displays,
// independently of what GetRules() returns.
QStringList ListedPatterns(const QDialog& dlg) {
    QStringList patterns;
    auto* pList = Child<QListWidget>(dlg, "rules");
    for (int i = 0; i < pList->count(); ++i) patterns << pList->item(i)->text();
    return patterns;
}

// Each rule holds the expression, the text colour and the background colour; an invalid QColor
// means no colour. One rule has only a background and the other only a text colour, so both kinds
// of button caption occur.
const HighlightRules kTwoRules = {
    {QStringLiteral("error|fatal"), QColor(), QColor(255, 204, 204)},
    {QStringLiteral("warn"), QColor(128, 64, 0), QColor()},
};

TEST(HighlightRulesDialog, StartsWithTheRulesGivenAndTheFirstSelected) {
    CHighlightRulesDlg dlg(kTwoRules);
    EXPECT_EQ(ListedPatterns(dlg), (QStringList{"error|fatal", "warn"}));
    EXPECT_EQ(Child<QLineEdit>(dlg, "pattern")->text(), "error|fatal");
    EXPECT_EQ(Child<QPushButton>(dlg, "textColor")->text(), "None");
    // The caption is the colour in hex: 255, 204, 204 becomes ff, cc, cc.
    EXPECT_EQ(Child<QPushButton>(dlg, "backgroundColor")->text(), "#ffcccc");
    EXPECT_TRUE(ProblemShown(dlg).isEmpty());
    EXPECT_TRUE(OkButton(dlg)->isEnabled());
    EXPECT_EQ(dlg.GetRules(), kTwoRules);
}

// An empty list says how rules look, and there is nothing to edit yet.
TEST(HighlightRulesDialog, AnEmptyListOffersAHintAndNothingToEdit) {
    CHighlightRulesDlg dlg({});
    auto* pPattern = Child<QLineEdit>(dlg, "pattern");
    EXPECT_EQ(pPattern->placeholderText(), "error|fatal");
    EXPECT_FALSE(pPattern->isEnabled());
    EXPECT_FALSE(Child<QAbstractButton>(dlg, "remove")->isEnabled());
    EXPECT_TRUE(OkButton(dlg)->isEnabled()) << "no rules is a valid choice";
}

TEST(HighlightRulesDialog, AddTypeAndPickColoursMakesARule) {
    CHighlightRulesDlg dlg(kTwoRules);
    dlg.show();
    Click(dlg, "add");
    auto* pPattern = Child<QLineEdit>(dlg, "pattern");
    EXPECT_TRUE(pPattern->text().isEmpty());
    // An empty expression counts as a problem of its own, so adding a rule blocks OK until
    // something is typed.
    EXPECT_FALSE(OkButton(dlg)->isEnabled()) << "a new rule has no expression yet";
    QTest::keyClicks(pPattern, QStringLiteral("timeout \\d+ ms"));
    {
        // The answer has to be in place before the click, since the colour dialog opens during it.
        // Answered() then fails the test if no colour dialog ever appeared.
        ModalAnswer<QColorDialog> answer([](QColorDialog* pColors) {
            pColors->setCurrentColor(QColor(0x12, 0x34, 0x56));
            pColors->accept();
        });
        Click(dlg, "textColor");
        EXPECT_TRUE(answer.Answered());
    }
    // Click() insists on an enabled button, so this also requires that a freshly added rule lets
    // its background be cleared.
    Click(dlg, "noBackground");
    // A colour dialog left with Cancel changes nothing.
    {
        ModalAnswer<QColorDialog> answer([](QColorDialog* pColors) {
            pColors->setCurrentColor(Qt::green);
            pColors->reject();
        });
        Click(dlg, "backgroundColor");
        EXPECT_TRUE(answer.Answered());
    }
    // This must be an ASSERT, because the next check indexes the third rule and would read past
    // the end of a shorter list.
    ASSERT_EQ(dlg.GetRules().size(), 3U);
    EXPECT_EQ(dlg.GetRules()[2], (HighlightRule{QStringLiteral("timeout \\d+ ms"),
                                                QColor(0x12, 0x34, 0x56), QColor()}));
    EXPECT_EQ(ListedPatterns(dlg).last(), "timeout \\d+ ms");
    EXPECT_EQ(Child<QPushButton>(dlg, "textColor")->text(), "#123456");
    EXPECT_EQ(Child<QPushButton>(dlg, "backgroundColor")->text(), "None");
    EXPECT_TRUE(OkButton(dlg)->isEnabled());
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(HighlightRulesDialog, EditingTheSelectedRuleChangesOnlyIt) {
    CHighlightRulesDlg dlg(kTwoRules);
    Child<QListWidget>(dlg, "rules")->setCurrentRow(1);
    auto* pPattern = Child<QLineEdit>(dlg, "pattern");
    EXPECT_EQ(pPattern->text(), "warn");
    // Loading a text into the field leaves the cursor at its end, so the typed letters turn "warn"
    // into "warning".
    QTest::keyClicks(pPattern, QStringLiteral("ing"));
    Click(dlg, "noTextColor");
    // The whole list is compared, not just row 1, which proves that the first rule was left alone.
    HighlightRules expected = kTwoRules;
    expected[1] = {QStringLiteral("warning"), QColor(), QColor()};
    EXPECT_EQ(dlg.GetRules(), expected);
    EXPECT_FALSE(Child<QAbstractButton>(dlg, "noTextColor")->isEnabled()) << "already none";
}

TEST(HighlightRulesDialog, MoveAndRemoveKeepTheOrderAndTheSelection) {
    HighlightRules rules = kTwoRules;
    rules.push_back({QStringLiteral("third"), QColor(Qt::blue), QColor()});
    CHighlightRulesDlg dlg(rules);
    auto* pList = Child<QListWidget>(dlg, "rules");
    EXPECT_FALSE(Child<QAbstractButton>(dlg, "up")->isEnabled()) << "the first cannot go up";
    // Selecting another row has to refresh the move buttons: up was disabled on row 0, and now
    // down is disabled on row 2.
    pList->setCurrentRow(2);
    EXPECT_FALSE(Child<QAbstractButton>(dlg, "down")->isEnabled()) << "the last cannot go down";
    Click(dlg, "up");
    EXPECT_EQ(ListedPatterns(dlg), (QStringList{"error|fatal", "third", "warn"}));
    EXPECT_EQ(pList->currentRow(), 1) << "the moved rule stays selected";
    Click(dlg, "up");
    EXPECT_EQ(ListedPatterns(dlg), (QStringList{"third", "error|fatal", "warn"}));
    Click(dlg, "down");
    EXPECT_EQ(ListedPatterns(dlg), (QStringList{"error|fatal", "third", "warn"}));
    Click(dlg, "remove");
    EXPECT_EQ(ListedPatterns(dlg), (QStringList{"error|fatal", "warn"}));
    // "third" was removed from row 1 and "warn" moved up into its place, so the row number stays
    // the same while the rule changes.
    EXPECT_EQ(pList->currentRow(), 1) << "the next rule is selected";
    EXPECT_EQ(dlg.GetRules(), kTwoRules);
    // This removes "warn", the last row. The selection must then fall back to row 0, or the second
    // click would find the button disabled.
    Click(dlg, "remove");
    Click(dlg, "remove");
    EXPECT_TRUE(dlg.GetRules().empty());
    EXPECT_FALSE(Child<QAbstractButton>(dlg, "remove")->isEnabled());
}

// The toolkit's own words for what is wrong, and where.
TEST(HighlightRulesDialog, AnInvalidExpressionIsShownAndOkRefusedUntilFixed) {
    CHighlightRulesDlg dlg(kTwoRules);
    dlg.show();
    auto* pPattern = Child<QLineEdit>(dlg, "pattern");
    // End clears any selection and puts the cursor last, so the following keys extend the
    // expression rather than replace it.
    QTest::keyClick(pPattern, Qt::Key_End);
    QTest::keyClicks(pPattern, QStringLiteral("|(disk"));
    // The same text the field now holds is compiled separately, so the expected message and offset
    // come from the toolkit and need no hard-coded wording.
    const QRegularExpression broken(QStringLiteral("error|fatal|(disk"));
    ASSERT_FALSE(broken.isValid());
    const QString strShown = ProblemShown(dlg);
    EXPECT_TRUE(strShown.startsWith("Rule 1: ")) << strShown.toStdString();
    EXPECT_TRUE(strShown.contains(broken.errorString())) << strShown.toStdString();
    // The toolkit counts offsets from zero and the dialog counts characters from one: an offset of
    // 16 would read "at character 17".
    EXPECT_TRUE(
        strShown.contains(QStringLiteral("at character %1").arg(broken.patternErrorOffset() + 1)))
        << strShown.toStdString();
    EXPECT_FALSE(OkButton(dlg)->isEnabled());
    EXPECT_FALSE(Child<QListWidget>(dlg, "rules")->item(0)->icon().isNull())
        << "marked in the list";

    // Another rule selected: the reason stays in view, and so does the refusal.
    Child<QListWidget>(dlg, "rules")->setCurrentRow(1);
    EXPECT_TRUE(ProblemShown(dlg).startsWith("Rule 1: "));
    // Calling accept() directly bypasses the disabled OK button, so the dialog must check the
    // rules itself. It was shown earlier so that isVisible() can tell whether it stayed open.
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible()) << "OK must not close the dialog";
    EXPECT_EQ(Child<QListWidget>(dlg, "rules")->currentRow(), 0) << "the rule to fix is shown";

    // This relies on the refused accept() having selected row 0 again, which puts the broken
    // expression back in the field. The closing parenthesis then completes it.
    QTest::keyClick(pPattern, Qt::Key_End);
    QTest::keyClicks(pPattern, QStringLiteral(")"));
    EXPECT_TRUE(ProblemShown(dlg).isEmpty());
    EXPECT_TRUE(OkButton(dlg)->isEnabled());
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetRules()[0].strPattern, "error|fatal|(disk)");
}

// A rule the settings brought with a broken expression can be removed
// instead of fixed.
TEST(HighlightRulesDialog, RemovingTheInvalidRuleAllowsOk) {
    HighlightRules rules = kTwoRules;
    // Inserted at index 1, which the dialog reports as "Rule 2" because it numbers rules from one.
    // The problem must show straight after construction, before any edit or selection.
    rules.insert(rules.begin() + 1, {QStringLiteral("[unclosed"), QColor(), QColor(Qt::yellow)});
    CHighlightRulesDlg dlg(rules);
    dlg.show();
    EXPECT_TRUE(ProblemShown(dlg).startsWith("Rule 2: ")) << ProblemShown(dlg).toStdString();
    EXPECT_FALSE(OkButton(dlg)->isEnabled());
    Child<QListWidget>(dlg, "rules")->setCurrentRow(1);
    Click(dlg, "remove");
    EXPECT_TRUE(OkButton(dlg)->isEnabled());
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetRules(), kTwoRules);
}

struct ProblemCase {
    const char* pszName;
    const char* pszPattern;
    const char* pszProblemStart;  // empty: usable
};

// GoogleTest finds this overload through the namespace of ProblemCase, so it has to stay beside
// the type. Without it, a failing case would be printed as raw bytes.
void PrintTo(const ProblemCase& row, std::ostream* pOut) {
    *pOut << row.pszName;
}

class PatternProblems : public ::testing::TestWithParam<ProblemCase> {};

// PatternProblem() is static, so no dialog is built. Only the start of the message is compared,
// since the rest may carry the toolkit's own wording.
TEST_P(PatternProblems, SayWhyAnExpressionCannotBeUsed) {
    const QString strProblem =
        CHighlightRulesDlg::PatternProblem(QString::fromUtf8(GetParam().pszPattern));
    // Usable expressions need their own branch: startsWith() accepts an empty prefix for any text,
    // so a wrongly reported problem would pass.
    if (*GetParam().pszProblemStart == '\0')
        EXPECT_TRUE(strProblem.isEmpty()) << strProblem.toStdString();
    else
        EXPECT_TRUE(strProblem.startsWith(QString::fromUtf8(GetParam().pszProblemStart)))
            << strProblem.toStdString();
}

// The last argument turns each case name into part of the test name, so the names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Dialog, PatternProblems,
    ::testing::Values(ProblemCase{"Plain", "error", ""},
                      ProblemCase{"CaseIgnored", "(?i)fatal|panic", ""},
                      ProblemCase{"Empty", "", "The expression is empty"},
                      ProblemCase{"UnclosedGroup", "(a", "The expression is not valid: "},
                      ProblemCase{"NothingToRepeat", "*a", "The expression is not valid: "}),
    [](const auto& row) { return std::string(row.param.pszName); });

}  // namespace

namespace {

// A rule the view turned off this session is pointed out, but it is valid:
// OK still closes the dialog, and changing the expression takes the note away.
TEST(HighlightRulesDialog, ARuleTurnedOffIsPointedOutWithoutBlockingOk) {
    // The second expression compiles, but its nested repeats can take exponential time to fail on
    // a long run of "a" followed by something else.
    const HighlightRules rules = {{QStringLiteral("error"), QColor(), QColor(255, 0, 0)},
                                  {QStringLiteral("(a+)+$"), QColor(), QColor(0, 255, 0)}};
    CHighlightRulesDlg dlg(rules);
    EXPECT_TRUE(ProblemShown(dlg).isEmpty());
    // Turned-off rules are given by their expression text, not by position; the dialog works out
    // that the text belongs to rule 2.
    dlg.SetTurnedOffRules({QStringLiteral("(a+)+$")});
    EXPECT_TRUE(ProblemShown(dlg).startsWith(QStringLiteral("Rule 2: Turned off for this session")))
        << ProblemShown(dlg).toStdString();
    auto* pList = Child<QListWidget>(dlg, "rules");
    EXPECT_FALSE(pList->item(1)->icon().isNull());
    EXPECT_TRUE(pList->item(0)->icon().isNull());
    EXPECT_TRUE(OkButton(dlg)->isEnabled());

    // Selecting the row loads its expression into the field, so the typed "x" makes it "(a+)+$x".
    // That no longer equals the turned-off text, and both the note and the icon go.
    pList->setCurrentRow(1);
    QTest::keyClicks(Child<QLineEdit>(dlg, "pattern"), QStringLiteral("x"));
    EXPECT_TRUE(ProblemShown(dlg).isEmpty()) << "a changed expression is tried again";
    EXPECT_TRUE(pList->item(1)->icon().isNull());
}

}  // namespace
