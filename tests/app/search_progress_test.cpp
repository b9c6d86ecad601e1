// A long search's progress: it keeps the event loop served from the start,
// and once its dialog shows, the user stops the search with Cancel or Escape.
#include <gtest/gtest.h>

#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "SearchProgress.h"

namespace {

using tellarc::CSearchProgress;

// Calls KeepGoing as a search would until it says stop or cond holds; false
// when neither happened within five seconds.
bool SearchUntil(CSearchProgress& progress, const std::function<bool()>& cond) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        if (!progress.KeepGoing(timer.elapsed(), 5000) || cond()) return true;
    }
    return false;
}

TEST(SearchProgress, ServesTimersBeforeItsDialogShows) {
    QWidget owner;
    owner.show();
    CSearchProgress progress(QStringLiteral("Searching"), &owner);
    bool bFired = false;
    QTimer::singleShot(0, [&] { bFired = true; });
    EXPECT_TRUE(SearchUntil(progress, [&] { return bFired; }));
    EXPECT_TRUE(bFired);
}

struct StopCase {
    const char* pszName;
    std::function<void(QProgressDialog*)> stop;
};

class SearchProgressStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(SearchProgressStop, TheUserStopsTheSearch) {
    QWidget owner;
    owner.show();
    CSearchProgress progress(QStringLiteral("Searching for x..."), &owner);
    ASSERT_TRUE(SearchUntil(progress, [&] { return progress.GetDialog() != nullptr; }));
    QProgressDialog* pDialog = progress.GetDialog();
    ASSERT_NE(pDialog, nullptr);
    EXPECT_TRUE(pDialog->isVisible());
    EXPECT_EQ(pDialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(pDialog->labelText(), QStringLiteral("Searching for x..."));
    EXPECT_TRUE(progress.KeepGoing(1, 2));
    GetParam().stop(pDialog);
    // The next call that serves events sees it.
    EXPECT_TRUE(SearchUntil(progress, [] { return false; }));
    EXPECT_FALSE(progress.KeepGoing(2, 2));
}

INSTANTIATE_TEST_SUITE_P(SearchProgress, SearchProgressStop,
                         ::testing::Values(StopCase{"Cancel",
                                                    [](QProgressDialog* pDialog) {
                                                        pDialog->findChild<QPushButton*>()->click();
                                                    }},
                                           StopCase{"Escape",
                                                    [](QProgressDialog* pDialog) {
                                                        QTest::keyClick(pDialog, Qt::Key_Escape);
                                                    }}),
                         [](const auto& row) { return std::string(row.param.pszName); });

}  // namespace
