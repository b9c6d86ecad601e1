/*
 * Works the find and replace dialog as a user does, with key presses and clicks on child widgets
 * looked up by object name, and checks the signals it raises, the options it reports and the marks
 * it puts in a view. The first tests need only the dialog and a signal spy. The highlight tests
 * attach a QTextEdit and read the marks back from its extra selections, told from others by their
 * colour. Clicking the box is checked at once, while typed or arriving text is polled for, because
 * those refreshes come through the event loop.
 */
#include "FindReplaceDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "MatchHighlighter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

namespace {

using Opt = CTextFinder::Option;
using Options = CTextFinder::Options;

// Finds a widget by type and object name, so the names used in these tests must stay the ones the
// dialog sets. A missing widget is reported under its name.
template <class T>
T* Child(const QDialog& dlg, const char* pszName) {
    T* pChild = dlg.findChild<T*>(QString::fromLatin1(pszName));
    EXPECT_NE(pChild, nullptr) << pszName;
    return pChild;
}

// Push buttons, check boxes and radio buttons share QAbstractButton, so one helper serves them all
// and a test need not know which kind it clicks.
QAbstractButton* Button(const QDialog& dlg, const char* pszName) {
    return Child<QAbstractButton>(dlg, pszName);
}

TEST(FindDialog, FindNextFollowsTheFindWhatText) {
    CFindReplaceDialog dlg(false, nullptr);
    auto* pWhat = Child<QLineEdit>(dlg, "findWhat");
    EXPECT_FALSE(Button(dlg, "findNext")->isEnabled());

    QTest::keyClicks(pWhat, QStringLiteral("ab"));
    EXPECT_TRUE(Button(dlg, "findNext")->isEnabled());

    // Two backspaces for the two letters typed: the button must go grey again when the field is
    // emptied, not just start out grey.
    QTest::keyClick(pWhat, Qt::Key_Backspace);
    QTest::keyClick(pWhat, Qt::Key_Backspace);
    EXPECT_FALSE(Button(dlg, "findNext")->isEnabled());
}

TEST(FindDialog, PrefilledTextIsOverwrittenByTyping) {
    CFindReplaceDialog dlg(false, nullptr);
    // The text has to be left selected for this to work; otherwise the keys would be added to it
    // and the field would hold both words.
    dlg.SetFindWhat(QStringLiteral("selected"));

    QTest::keyClicks(Child<QLineEdit>(dlg, "findWhat"), QStringLiteral("typed"));

    EXPECT_EQ(dlg.GetFindWhat(), QStringLiteral("typed"));
}

TEST(FindDialog, EnterInFindWhatIsFindNext) {
    CFindReplaceDialog dlg(false, nullptr);
    dlg.show();
    QSignalSpy spy(&dlg, &CFindReplaceDialog::FindNext);
    auto* pWhat = Child<QLineEdit>(dlg, "findWhat");

    QTest::keyClick(pWhat, Qt::Key_Return);  // nothing to find yet
    QTest::keyClicks(pWhat, QStringLiteral("x"));
    QTest::keyClick(pWhat, Qt::Key_Return);

    // Enter was pressed twice but only the second time with text in the field, so exactly one
    // signal is expected.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("x"));
}

TEST(FindDialog, EscapeClosesIt) {
    CFindReplaceDialog dlg(false, nullptr);
    dlg.show();
    ASSERT_TRUE(dlg.isVisible());

    // The key is sent to the field and not to the dialog, as the focus is there when a user
    // presses it. A line edit passes Escape on to its dialog.
    QTest::keyClick(Child<QLineEdit>(dlg, "findWhat"), Qt::Key_Escape);

    EXPECT_FALSE(dlg.isVisible());
}

// The buttons the user clicks, in order, and the options Find Next must carry.
struct OptionsCase {
    const char* pszName;
    // True builds the Replace form, which has no direction buttons, so rows with "up" or "down"
    // need false here.
    bool bReplace;
    std::vector<const char*> clicks;
    Options expected;
};

std::ostream& operator<<(std::ostream& os, const OptionsCase& c) {
    return os << c.pszName;
}

class DialogOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(DialogOptionsTest, FindNextCarriesTheChosenOptions) {
    const OptionsCase& c = GetParam();
    CFindReplaceDialog dlg(c.bReplace, nullptr);
    QSignalSpy spy(&dlg, &CFindReplaceDialog::FindNext);
    // Needed before the click further down: Find Next is disabled while the field is empty, and
    // click() on a disabled button does nothing.
    QTest::keyClicks(Child<QLineEdit>(dlg, "findWhat"), QStringLiteral("needle"));
    for (const char* pszButton : c.clicks) Button(dlg, pszButton)->click();

    Button(dlg, "findNext")->click();

    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("needle"));
    // The spy keeps signal arguments as QVariant, so the flags are taken out by type; argument 0
    // is the text and argument 1 the options.
    EXPECT_EQ(spy.at(0).at(1).value<Options>(), c.expected);
    EXPECT_EQ(dlg.GetOptions(), c.expected);  // what a repeated search (F3) reuses
}

// The clicks are object names, pressed in the order given. "up" followed by "down" ends with no
// flag, as down is the absence of Up, and "highlightAll" must not leak into the options of a
// search.
const OptionsCase kOptionsCases[] = {
    {"FindDefaultsDownAnyCasePartWords", false, {}, {}},
    {"FindMatchCase", false, {"matchCase"}, Opt::MatchCase},
    {"FindWholeWord", false, {"wholeWord"}, Opt::WholeWord},
    {"FindUp", false, {"up"}, Opt::Up},
    {"FindUpThenDownAgain", false, {"up", "down"}, {}},
    {"FindEverything",
     false,
     {"wholeWord", "matchCase", "up"},
     Opt::WholeWord | Opt::MatchCase | Opt::Up},
    {"ReplaceWholeWordMatchCase",
     true,
     {"wholeWord", "matchCase"},
     Opt::WholeWord | Opt::MatchCase},
    {"FindRegex", false, {"regex"}, Opt::RegularExpression},
    {"FindRegexUpMatchCase",
     false,
     {"regex", "up", "matchCase"},
     Opt::RegularExpression | Opt::Up | Opt::MatchCase},
    {"ReplaceRegexWholeWord",
     true,
     {"regex", "wholeWord"},
     Opt::RegularExpression | Opt::WholeWord},
    {"HighlightAllIsNoSearchOption", false, {"highlightAll"}, {}},
};

INSTANTIATE_TEST_SUITE_P(FindReplaceDialog, DialogOptionsTest, ::testing::ValuesIn(kOptionsCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

TEST(FindDialog, RestoredOptionsShowAndAreReported) {
    CFindReplaceDialog dlg(false, nullptr);

    dlg.SetOptions(Opt::MatchCase | Opt::Up | Opt::RegularExpression);

    // The buttons are checked as well as GetOptions, so that options merely stored but not shown
    // would fail. "down" has to go off when "up" comes on.
    EXPECT_TRUE(Button(dlg, "regex")->isChecked());
    EXPECT_TRUE(Button(dlg, "matchCase")->isChecked());
    EXPECT_FALSE(Button(dlg, "wholeWord")->isChecked());
    EXPECT_TRUE(Button(dlg, "up")->isChecked());
    EXPECT_FALSE(Button(dlg, "down")->isChecked());
    EXPECT_EQ(dlg.GetOptions(), Opt::MatchCase | Opt::Up | Opt::RegularExpression);
}

TEST(ReplaceDialog, AlwaysSearchesDown) {
    CFindReplaceDialog dlg(true, nullptr);

    dlg.SetOptions(Opt::WholeWord | Opt::Up);

    // Asked of the dialog directly and not through Button, which would count the missing widget as
    // a failure; here it is meant to be missing.
    EXPECT_EQ(dlg.findChild<QAbstractButton*>(QStringLiteral("up")), nullptr);
    // Up is dropped on the way in and WholeWord kept, so options carried over from a Find dialog
    // cannot turn a replace upward.
    EXPECT_EQ(dlg.GetOptions(), Options(Opt::WholeWord));
}

TEST(ReplaceDialog, ReplaceButtonsNeedFindWhatNotReplaceWith) {
    CFindReplaceDialog dlg(true, nullptr);
    EXPECT_FALSE(Button(dlg, "replace")->isEnabled());
    EXPECT_FALSE(Button(dlg, "replaceAll")->isEnabled());

    QTest::keyClicks(Child<QLineEdit>(dlg, "findWhat"), QStringLiteral("a"));

    // The replacement field is still empty at this point. Replacing with nothing is how matches
    // are deleted, so it must not hold the buttons back.
    EXPECT_TRUE(Button(dlg, "replace")->isEnabled());
    EXPECT_TRUE(Button(dlg, "replaceAll")->isEnabled());
}

// Which button is clicked and the signal it must raise, with the two texts.
struct ReplaceSignalCase {
    const char* pszName;
    const char* pszButton;
    bool bAll;
};

std::ostream& operator<<(std::ostream& os, const ReplaceSignalCase& c) {
    return os << c.pszName;
}

class ReplaceSignalTest : public ::testing::TestWithParam<ReplaceSignalCase> {};

TEST_P(ReplaceSignalTest, CarriesBothTextsAndOptions) {
    const ReplaceSignalCase& c = GetParam();
    CFindReplaceDialog dlg(true, nullptr);
    // All three signals are watched, as one click must raise the right one and neither of the
    // others.
    QSignalSpy spyOne(&dlg, &CFindReplaceDialog::ReplaceCurrent);
    QSignalSpy spyAll(&dlg, &CFindReplaceDialog::ReplaceAll);
    QSignalSpy spyFind(&dlg, &CFindReplaceDialog::FindNext);
    QTest::keyClicks(Child<QLineEdit>(dlg, "findWhat"), QStringLiteral("old"));
    QTest::keyClicks(Child<QLineEdit>(dlg, "replaceWith"), QStringLiteral("new"));
    Button(dlg, "matchCase")->click();

    Button(dlg, c.pszButton)->click();

    // A reference, because a QSignalSpy cannot be copied.
    QSignalSpy& hit = c.bAll ? spyAll : spyOne;
    EXPECT_EQ((c.bAll ? spyOne : spyAll).count(), 0);
    EXPECT_EQ(spyFind.count(), 0);
    ASSERT_EQ(hit.count(), 1);
    EXPECT_EQ(hit.at(0).at(0).toString(), QStringLiteral("old"));
    EXPECT_EQ(hit.at(0).at(1).toString(), QStringLiteral("new"));
    EXPECT_EQ(hit.at(0).at(2).value<Options>(), Options(Opt::MatchCase));
}

const ReplaceSignalCase kReplaceSignalCases[] = {
    {"Replace", "replace", false},
    {"ReplaceAll", "replaceAll", true},
};

INSTANTIATE_TEST_SUITE_P(FindReplaceDialog, ReplaceSignalTest,
                         ::testing::ValuesIn(kReplaceSignalCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

// Clicks by mnemonic and refreshes after new text take a moment.
bool WaitFor(const std::function<bool()>& done) {
    // Looks every 20 ms for up to five seconds and returns as soon as the condition holds. qWait
    // runs the event loop in between, without which the awaited timers and events would not be
    // handled.
    for (int nWaited = 0; nWaited < 5000; nWaited += 20) {
        if (done()) return true;
        QTest::qWait(20);
    }
    // One more look after the last wait, so that a change during those 20 ms still counts.
    return done();
}

// ---- Mnemonics -----------------------------------------------------------------

// The letter after a single '&' in a label, lower case; 0 for none.
QChar Mnemonic(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != u'&') continue;
        // A double ampersand is a literal one in a label. Both characters are passed over, one
        // here and one by the loop, so "A&&B &Find" gives 'f' and not 'b'. A single ampersand at
        // the very end is not looked at and gives no letter.
        if (text.at(i + 1) == u'&') {
            ++i;
            continue;
        }
        return text.at(i + 1).toLower();
    }
    return {};
}

// The parameter says which form is built: false for Find, true for Replace. Both have to keep
// their letters apart.
class MnemonicTest : public ::testing::TestWithParam<bool> {};

TEST_P(MnemonicTest, NoTwoControlsShareALetter) {
    CFindReplaceDialog dlg(GetParam(), nullptr);
    // Maps each letter to the text that took it first, so a clash can name both controls. Labels
    // are collected too, since a label's letter moves the focus to its field and competes with the
    // buttons.
    QMap<QChar, QString> owners;
    QStringList texts;
    for (const auto* pButton : dlg.findChildren<QAbstractButton*>()) texts << pButton->text();
    for (const auto* pLabel : dlg.findChildren<QLabel*>()) texts << pLabel->text();
    for (const QString& text : texts) {
        const QChar letter = Mnemonic(text);
        if (letter.isNull()) continue;
        EXPECT_FALSE(owners.contains(letter))
            << "'" << text.toStdString() << "' and '" << owners.value(letter).toStdString()
            << "' share " << QString(letter).toStdString();
        owners.insert(letter, text);
    }
    // These two letters are fixed because the next test presses Alt+X and Alt+H.
    EXPECT_EQ(Mnemonic(Button(dlg, "regex")->text()), u'x');
    EXPECT_EQ(Mnemonic(Button(dlg, "highlightAll")->text()), u'h');
}

TEST_P(MnemonicTest, AltLetterTogglesTheNewBoxes) {
    CFindReplaceDialog dlg(GetParam(), nullptr);
    dlg.show();
    // Shortcuts only work in the active window, so the test goes no further until the dialog is
    // that.
    QApplication::setActiveWindow(&dlg);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));

    // A shortcut clicks after showing the button pressed for a moment.
    QTest::keyClick(&dlg, Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(WaitFor([&] { return Button(dlg, "regex")->isChecked(); }));
    QTest::keyClick(&dlg, Qt::Key_H, Qt::AltModifier);
    EXPECT_TRUE(WaitFor([&] { return Button(dlg, "highlightAll")->isChecked(); }));

    EXPECT_TRUE(dlg.GetOptions().testFlag(Opt::RegularExpression));
    EXPECT_TRUE(dlg.IsHighlightAll());
}

INSTANTIATE_TEST_SUITE_P(FindReplaceDialog, MnemonicTest, ::testing::Bool(), [](const auto& row) {
    return std::string(row.param ? "Replace" : "Find");
});

// ---- Highlight all ---------------------------------------------------------------

using Ranges = std::vector<std::pair<int, int>>;  // start, end

// Our marks in the view, in document order.
Ranges Marks(const QTextEdit& edit) {
    // Selections of another colour are skipped, so marks set by someone else do not count as ours.
    // The result is sorted by start and then end, which lets tests compare without relying on the
    // order in the view.
    Ranges ranges;
    for (const auto& selection : edit.extraSelections()) {
        if (selection.format.background().color() != CMatchHighlighter::MarkColor()) continue;
        ranges.emplace_back(selection.cursor.selectionStart(), selection.cursor.selectionEnd());
    }
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// A view, the open dialog on it, and what the document's history was before.
struct HighlightFixture {
    // The view is declared before the dialog so that it is destroyed after it; the dialog can then
    // still take its marks off a living view.
    QTextEdit edit;
    CFindReplaceDialog dlg{false, nullptr};
    int nRevision = 0;

    explicit HighlightFixture(const char* pszText) {
        edit.setPlainText(QString::fromUtf8(pszText));
        edit.document()->setModified(false);
        // Read after setPlainText, which is itself a change, so that only later edits can move the
        // number.
        nRevision = edit.document()->revision();
        dlg.AttachView(&edit);
        dlg.show();
    }

    void Type(const char* pszWhat) {
        // Keys add to what is already in the field: Type("ab") followed by Type("c") searches for
        // "abc".
        QTest::keyClicks(Child<QLineEdit>(dlg, "findWhat"), QString::fromUtf8(pszWhat));
    }

    // Marks never touch the text, its history or its saved state.
    void ExpectDocumentUntouched(const char* pszText) const {
        EXPECT_EQ(edit.toPlainText(), QString::fromUtf8(pszText));
        EXPECT_FALSE(edit.document()->isModified());
        EXPECT_FALSE(edit.document()->isUndoAvailable());
        // The revision also catches changes the text does not show, such as colouring a match with
        // a character format instead of an extra selection.
        EXPECT_EQ(edit.document()->revision(), nRevision);
    }
};

struct HighlightCase {
    const char* pszName;
    const char* pszText;
    const char* pszWhat;
    std::vector<const char*> clicks;
    // Document positions, where the break between two lines counts as one character.
    Ranges expected;
};

std::ostream& operator<<(std::ostream& os, const HighlightCase& c) {
    return os << c.pszName;
}

class HighlightTest : public ::testing::TestWithParam<HighlightCase> {};

TEST_P(HighlightTest, MarksEveryMatchThenClearsWhenTurnedOff) {
    const HighlightCase& c = GetParam();
    HighlightFixture f(c.pszText);
    f.Type(c.pszWhat);
    // Options are clicked while the box is still off, so neither they nor the typed text may
    // produce marks by themselves.
    for (const char* pszButton : c.clicks) Button(f.dlg, pszButton)->click();
    EXPECT_TRUE(Marks(f.edit).empty()) << "marked before Highlight all was on";

    Button(f.dlg, "highlightAll")->click();
    // Read with no event loop in between: for a text this short the click has to have set the
    // marks by the time it returns.
    EXPECT_EQ(Marks(f.edit), c.expected);
    EXPECT_EQ(f.dlg.GetHighlighter()->MarkCount(), static_cast<int>(c.expected.size()));

    Button(f.dlg, "highlightAll")->click();
    EXPECT_TRUE(Marks(f.edit).empty());
    EXPECT_TRUE(f.edit.extraSelections().isEmpty());
    f.ExpectDocumentUntouched(c.pszText);
}

// In "cat Cat\nconcat dog" the break is at 7 and the second line starts at 8, so the "cat" in
// "concat" is 11 to 14; whole word leaves it out. On "baa", a* also matches emptily at 0 and at 3,
// and only 1 to 3 gets a mark.
const HighlightCase kHighlightCases[] = {
    {"PlainAnyCase", "cat Cat\nconcat dog", "cat", {}, {{0, 3}, {4, 7}, {11, 14}}},
    {"PlainMatchCase", "cat Cat\nconcat dog", "cat", {"matchCase"}, {{0, 3}, {11, 14}}},
    {"PlainWholeWord", "cat Cat\nconcat dog", "cat", {"wholeWord"}, {{0, 3}, {4, 7}}},
    {"Regex", "ab12 c3\n45", "\\d+", {"regex"}, {{2, 4}, {6, 7}, {8, 10}}},
    {"RegexPerLine", "ab\nab", "^a", {"regex"}, {{0, 1}, {3, 4}}},
    {"RegexEmptyMatchesMarkNothing", "baa", "a*", {"regex"}, {{1, 3}}},
    {"RegexInvalidMarksNothing", "a(b", "(", {"regex"}, {}},
};

INSTANTIATE_TEST_SUITE_P(FindDialog, HighlightTest, ::testing::ValuesIn(kHighlightCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

TEST(FindDialogHighlight, MarksFollowTheTypedText) {
    HighlightFixture f("ab abc abcd");
    // Turned on before there is any text, so each key typed afterwards has to renew the marks by
    // itself.
    Button(f.dlg, "highlightAll")->click();

    f.Type("ab");
    EXPECT_TRUE(WaitFor([&] { return Marks(f.edit) == Ranges{{0, 2}, {3, 5}, {7, 9}}; }));
    f.Type("c");
    // With the "c" the lone "ab" at the front drops out and the other two marks grow by one, to
    // 3-6 and 7-10.
    EXPECT_TRUE(WaitFor([&] { return Marks(f.edit) == Ranges{{3, 6}, {7, 10}}; }));
    // Three backspaces empty the field again, and an empty search must take away the marks of the
    // last one.
    QTest::keyClick(Child<QLineEdit>(f.dlg, "findWhat"), Qt::Key_Backspace);
    QTest::keyClick(Child<QLineEdit>(f.dlg, "findWhat"), Qt::Key_Backspace);
    QTest::keyClick(Child<QLineEdit>(f.dlg, "findWhat"), Qt::Key_Backspace);
    EXPECT_TRUE(WaitFor([&] { return Marks(f.edit).empty(); }));
    f.ExpectDocumentUntouched("ab abc abcd");
}

TEST(FindDialogHighlight, ClosingClearsAndShowingAgainRestores) {
    HighlightFixture f("x a x");
    f.Type("x");
    Button(f.dlg, "highlightAll")->click();
    ASSERT_EQ(Marks(f.edit).size(), 2U);

    QTest::keyClick(Child<QLineEdit>(f.dlg, "findWhat"), Qt::Key_Escape);
    ASSERT_FALSE(f.dlg.isVisible());
    EXPECT_TRUE(Marks(f.edit).empty());

    // The text and the box were kept while the dialog was hidden, so showing it is enough to bring
    // both marks back.
    f.dlg.show();
    EXPECT_EQ(Marks(f.edit).size(), 2U);
}

TEST(FindDialogHighlight, DestroyingTheDialogClears) {
    QTextEdit edit;
    edit.setPlainText(QStringLiteral("x x"));
    {
        CFindReplaceDialog dlg(false, nullptr);
        // Box and text are set before a view is attached, the other way round from the fixture.
        // The marks must come in this order too.
        dlg.SetHighlightAll(true);
        dlg.SetFindWhat(QStringLiteral("x"));
        dlg.AttachView(&edit);
        dlg.show();
        ASSERT_EQ(Marks(edit).size(), 2U);
    }
    // The dialog went while visible and with the box still on, so its destruction alone has to
    // clear the view, which lives on.
    EXPECT_TRUE(edit.extraSelections().isEmpty());
}

TEST(FindDialogHighlight, OthersSelectionsStay) {
    HighlightFixture f("x a x");
    QTextEdit::ExtraSelection other;
    other.cursor = QTextCursor(f.edit.document());
    // Selects the "a" between the two matches, so this selection touches none of ours.
    other.cursor.setPosition(2);
    other.cursor.setPosition(3, QTextCursor::KeepAnchor);
    other.format.setBackground(QColor(0, 0, 255));
    f.edit.setExtraSelections({other});

    f.Type("x");
    Button(f.dlg, "highlightAll")->click();
    // The blue one plus two marks. Extra selections are set as a whole list, so marking has to put
    // back those of others along with its own.
    EXPECT_EQ(f.edit.extraSelections().size(), 3);
    Button(f.dlg, "highlightAll")->click();

    ASSERT_EQ(f.edit.extraSelections().size(), 1);
    EXPECT_EQ(f.edit.extraSelections().at(0).format.background().color(), QColor(0, 0, 255));
}

TEST(FindDialogHighlight, TextThatArrivesIsMarkedSoonAfter) {
    HighlightFixture f("one cat\n");
    f.Type("cat");
    Button(f.dlg, "highlightAll")->click();
    ASSERT_EQ(Marks(f.edit), (Ranges{{4, 7}}));

    // As received text comes: at the end, in several pieces, one match split
    // between two of them.
    QTextCursor end(f.edit.document());
    end.movePosition(QTextCursor::End);
    // Neither piece contains "cat" by itself; the match only exists once the next piece has
    // brought the "t".
    end.insertText(QStringLiteral("two ca"));
    end.insertText(QStringLiteral("t\nthree cat cat"));
    // and an edit before the first mark, which moves it
    QTextCursor(f.edit.document()).insertText(QStringLiteral("0 "));

    EXPECT_TRUE(WaitFor([&] { return Marks(f.edit).size() == 4; }));
    // The text is now "0 one cat", "two cat" and "three cat cat". The first mark moved from 4 to 6
    // with the two characters put in front, and the second, at 14, is the one that came in two
    // pieces.
    EXPECT_EQ(Marks(f.edit), (Ranges{{6, 9}, {14, 17}, {24, 27}, {28, 31}}));
}

// File > New and Open give the view another document, and the old one goes
// once the view has the new one.
TEST(FindDialogHighlight, AnotherDocumentInTheViewIsMarked) {
    QTextEdit edit;
    auto* pFirst = new QTextDocument(&edit);
    pFirst->setPlainText(QStringLiteral("cat"));
    edit.setDocument(pFirst);
    CFindReplaceDialog dlg(false, nullptr);
    dlg.AttachView(&edit);
    dlg.SetHighlightAll(true);
    dlg.SetFindWhat(QStringLiteral("cat"));
    dlg.show();
    ASSERT_EQ(Marks(edit), (Ranges{{0, 3}}));

    auto* pSecond = new QTextDocument(&edit);
    pSecond->setPlainText(QStringLiteral("a cat, a cat"));
    edit.setDocument(pSecond);
    // The old document is deleted while WaitFor runs the event loop, so the highlighter must let
    // go of it and of marks in it by then.
    pFirst->deleteLater();

    EXPECT_TRUE(WaitFor([&] { return Marks(edit) == Ranges{{2, 5}, {9, 12}}; }));
    for (const auto& selection : edit.extraSelections())
        EXPECT_EQ(selection.cursor.document(), pSecond);
}

TEST(FindDialogHighlight, DeletedMatchLosesItsMark) {
    HighlightFixture f("cat\ndog cat\ncat");
    f.Type("cat");
    Button(f.dlg, "highlightAll")->click();
    ASSERT_EQ(Marks(f.edit).size(), 3U);

    // Making room at the front of the text, as the view does when it is full.
    QTextCursor front(f.edit.document());
    // A new cursor stands at 0, so this selects from there to the third line, which starts at 12.
    // Removing it takes two of the three matches along.
    front.setPosition(f.edit.document()->findBlockByNumber(2).position(), QTextCursor::KeepAnchor);
    front.removeSelectedText();

    EXPECT_TRUE(WaitFor([&] { return Marks(f.edit).size() == 1; }));
    // The surviving mark was at 12 to 15 and has to follow its text to the front.
    EXPECT_EQ(Marks(f.edit), (Ranges{{0, 3}}));
}

TEST(FindDialogHighlight, AtMostTheCapIsMarked) {
    const int nMatches = CMatchHighlighter::kMaxMarks + 500;
    QString text;
    // Fifty matches a line. The division may drop up to 49 of them, which still leaves the text
    // well over the cap.
    for (int i = 0; i < nMatches / 50; ++i) text += QStringLiteral("x ").repeated(50) + u'\n';
    QTextEdit edit;
    edit.setPlainText(text);
    CMatchHighlighter highlighter(&edit);

    highlighter.SetSearch(QStringLiteral("x"), {});

    // Drives the highlighter without a dialog and reads the count right after SetSearch: it stops
    // at the cap itself, and the view gets the same number.
    EXPECT_EQ(highlighter.MarkCount(), CMatchHighlighter::kMaxMarks);
    EXPECT_EQ(edit.extraSelections().size(), CMatchHighlighter::kMaxMarks);
}

}  // namespace
