#include "FindReplaceDlg.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using Opt = CTextFinder::Option;
using Options = CTextFinder::Options;

template <class T>
T* Child(const QDialog& dlg, const char* pszName) {
    T* pChild = dlg.findChild<T*>(QString::fromLatin1(pszName));
    EXPECT_NE(pChild, nullptr) << pszName;
    return pChild;
}

QAbstractButton* Button(const QDialog& dlg, const char* pszName) {
    return Child<QAbstractButton>(dlg, pszName);
}

TEST(FindDialog, FindNextFollowsTheFindWhatText) {
    CFindReplaceDialog dlg(false, nullptr);
    auto* pWhat = Child<QLineEdit>(dlg, "findWhat");
    EXPECT_FALSE(Button(dlg, "findNext")->isEnabled());

    QTest::keyClicks(pWhat, QStringLiteral("ab"));
    EXPECT_TRUE(Button(dlg, "findNext")->isEnabled());

    QTest::keyClick(pWhat, Qt::Key_Backspace);
    QTest::keyClick(pWhat, Qt::Key_Backspace);
    EXPECT_FALSE(Button(dlg, "findNext")->isEnabled());
}

TEST(FindDialog, PrefilledTextIsOverwrittenByTyping) {
    CFindReplaceDialog dlg(false, nullptr);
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

    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("x"));
}

TEST(FindDialog, EscapeClosesIt) {
    CFindReplaceDialog dlg(false, nullptr);
    dlg.show();
    ASSERT_TRUE(dlg.isVisible());

    QTest::keyClick(Child<QLineEdit>(dlg, "findWhat"), Qt::Key_Escape);

    EXPECT_FALSE(dlg.isVisible());
}

// The buttons the user clicks, in order, and the options Find Next must carry.
struct OptionsCase {
    const char* pszName;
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
    QTest::keyClicks(Child<QLineEdit>(dlg, "findWhat"), QStringLiteral("needle"));
    for (const char* pszButton : c.clicks) Button(dlg, pszButton)->click();

    Button(dlg, "findNext")->click();

    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("needle"));
    EXPECT_EQ(spy.at(0).at(1).value<Options>(), c.expected);
    EXPECT_EQ(dlg.GetOptions(), c.expected);  // what a repeated search (F3) reuses
}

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
};

INSTANTIATE_TEST_SUITE_P(FindReplaceDialog, DialogOptionsTest, ::testing::ValuesIn(kOptionsCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

TEST(FindDialog, RestoredOptionsShowAndAreReported) {
    CFindReplaceDialog dlg(false, nullptr);

    dlg.SetOptions(Opt::MatchCase | Opt::Up);

    EXPECT_TRUE(Button(dlg, "matchCase")->isChecked());
    EXPECT_FALSE(Button(dlg, "wholeWord")->isChecked());
    EXPECT_TRUE(Button(dlg, "up")->isChecked());
    EXPECT_FALSE(Button(dlg, "down")->isChecked());
    EXPECT_EQ(dlg.GetOptions(), Opt::MatchCase | Opt::Up);
}

TEST(ReplaceDialog, AlwaysSearchesDown) {
    CFindReplaceDialog dlg(true, nullptr);

    dlg.SetOptions(Opt::WholeWord | Opt::Up);

    EXPECT_EQ(dlg.findChild<QAbstractButton*>(QStringLiteral("up")), nullptr);
    EXPECT_EQ(dlg.GetOptions(), Options(Opt::WholeWord));
}

TEST(ReplaceDialog, ReplaceButtonsNeedFindWhatNotReplaceWith) {
    CFindReplaceDialog dlg(true, nullptr);
    EXPECT_FALSE(Button(dlg, "replace")->isEnabled());
    EXPECT_FALSE(Button(dlg, "replaceAll")->isEnabled());

    QTest::keyClicks(Child<QLineEdit>(dlg, "findWhat"), QStringLiteral("a"));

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
    QSignalSpy spyOne(&dlg, &CFindReplaceDialog::ReplaceCurrent);
    QSignalSpy spyAll(&dlg, &CFindReplaceDialog::ReplaceAll);
    QSignalSpy spyFind(&dlg, &CFindReplaceDialog::FindNext);
    QTest::keyClicks(Child<QLineEdit>(dlg, "findWhat"), QStringLiteral("old"));
    QTest::keyClicks(Child<QLineEdit>(dlg, "replaceWith"), QStringLiteral("new"));
    Button(dlg, "matchCase")->click();

    Button(dlg, c.pszButton)->click();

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

}  // namespace
