// The [View] and [Highlight] groups of the settings: what is written comes
// back, a file edited by hand is read as meant, and the zoom arithmetic.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QSettings>
#include <functional>

#include "AppProfile.h"
#include "AppTestSupport.h"

namespace {

// A settings file of the tests' own, beside the viewer's.
const QString kAppName = QStringLiteral("TellarcViewSettingsTest");

// Each test starts and ends without a settings file, so a value read back was written by that test
// or is a default.
class ViewSettings : public ::testing::Test {
protected:
    // Removed before the test as well as after it, because a run that was cut short skips TearDown
    // and leaves its file behind.
    void SetUp() override { QFile::remove(CAppProfile(kAppName).GetFilePath()); }
    void TearDown() override { QFile::remove(CAppProfile(kAppName).GetFilePath()); }
    // Builds a new profile from the file alone, so what it returns can't come from the memory of
    // the profile that did the writing.
    static CAppProfile Loaded() {
        CAppProfile profile(kAppName);
        profile.LoadStdProfileSettings(4);
        return profile;
    }
};

struct RoundTripCase {
    const char* pszName;
    // Changes a loaded profile before the test saves it. It may also save in between, as
    // FewerRulesThanBefore does to put an earlier state in the file.
    std::function<void(CAppProfile&)> set;
    // What a fresh profile reads back; the written one must read the same.
    std::function<void(const CAppProfile&)> check;
};

void PrintTo(const RoundTripCase& row, std::ostream* pOut) {
    *pOut << row.pszName;
}

class ViewSettingsRoundTrip : public ViewSettings,
                              public ::testing::WithParamInterface<RoundTripCase> {};

// Each row is tested twice over: its own check holds the expected values, and the comparisons
// after it hold the reader against the writer. The second part also catches a setting the row
// never touched but that changed on its way through the file.
TEST_P(ViewSettingsRoundTrip, WhatIsWrittenIsReadBack) {
    CAppProfile profile(kAppName);
    profile.LoadStdProfileSettings(4);
    // Set after loading and before saving, so the row's values lie on top of the loaded defaults
    // and are what gets written.
    GetParam().set(profile);
    profile.SaveStdProfileSettings();
    const CAppProfile read = Loaded();
    GetParam().check(read);
    // These four comparisons cover the view and highlight settings only; the history row relies on
    // its own check.
    EXPECT_EQ(read.GetViewFont(), profile.GetViewFont());
    EXPECT_EQ(read.IsWordWrap(), profile.IsWordWrap());
    EXPECT_EQ(read.GetZoomStep(), profile.GetZoomStep());
    EXPECT_EQ(read.GetHighlightRules(), profile.GetHighlightRules());
}

// Shared by several tests that depend on the order. Keys in the file count from 1, so kRules[0] is
// written as Pattern1 and kRules[1] as Pattern2. An invalid QColor() stands for no colour.
const HighlightRules kRules = {
    {QStringLiteral("error|fatal"), QColor(), QColor(255, 204, 204)},
    {QStringLiteral("\\bwarn(ing)?\\b"), QColor(128, 64, 0), QColor()},
    // Characters an INI file gives meanings of its own.
    {QStringLiteral("a,b;c=d \"q\" #x [g] \u00fc"), QColor(0, 0, 0), QColor(255, 255, 255)},
    {QStringLiteral("neither colour"), QColor(), QColor()},
    // Kept, so that the dialog can show it and it can be fixed.
    {QStringLiteral("(unclosed"), QColor(1, 2, 3), QColor()},
};

INSTANTIATE_TEST_SUITE_P(
    Settings, ViewSettingsRoundTrip,
    ::testing::Values(
        RoundTripCase{"Defaults", [](CAppProfile&) {},
                      [](const CAppProfile& read) {
                          EXPECT_TRUE(read.IsWordWrap());
                          EXPECT_EQ(read.GetZoomStep(), 0);
                          EXPECT_EQ(read.GetViewFont(), CAppProfile::DefaultViewFont());
                          EXPECT_TRUE(read.GetHighlightRules().empty());
                          // Not pinned: a later desktop font is still followed.
                          QSettings file(read.GetFilePath(), QSettings::NativeFormat);
                          // Reads the raw file, since GetViewFont gives the default font whether
                          // or not one was stored.
                          EXPECT_FALSE(file.contains("View/Font"));
                          EXPECT_EQ(file.value("View/WordWrap").toString(), "true");
                          EXPECT_EQ(file.value("Highlight/Count").toInt(), 0);
                      }},
        RoundTripCase{"FontWrapZoom",
                      [](CAppProfile& profile) {
                          QFont font(QStringLiteral("DejaVu Serif"));
                          // 13.5 has an exact binary form, so the check can compare with EXPECT_EQ
                          // after the trip through text.
                          font.setPointSizeF(13.5);
                          font.setBold(true);
                          profile.SetViewFont(font);
                          profile.SetWordWrap(false);
                          profile.SetZoomStep(3);
                      },
                      [](const CAppProfile& read) {
                          EXPECT_EQ(read.GetViewFont().family(), "DejaVu Serif");
                          EXPECT_EQ(read.GetViewFont().pointSizeF(), 13.5);
                          EXPECT_TRUE(read.GetViewFont().bold());
                          EXPECT_FALSE(read.IsWordWrap());
                          EXPECT_EQ(read.GetZoomStep(), 3);
                      }},
        RoundTripCase{"ZoomOutAtItsLimit", [](CAppProfile& profile) { profile.SetZoomStep(-100); },
                      [](const CAppProfile& read) {
                          // The step of -100 comes back as the lowest one allowed, not as a
                          // refused change that would leave 0.
                          EXPECT_EQ(read.GetZoomStep(), CAppProfile::kMinZoomStep);
                      }},
        RoundTripCase{"RulesWithColoursAndNone",
                      [](CAppProfile& profile) { profile.SetHighlightRules(kRules); },
                      [](const CAppProfile& read) {
                          EXPECT_EQ(read.GetHighlightRules(), kRules);
                          QSettings file(read.GetFilePath(), QSettings::NativeFormat);
                          // All five count, including the rule without colours and the one whose
                          // expression doesn't compile.
                          EXPECT_EQ(file.value("Highlight/Count").toInt(), 5);
                          // Background1 belongs to kRules[0]: 255, 204, 204 is ff, cc, cc in
                          // hexadecimal. Text2 below is kRules[1]: 128, 64, 0 gives 80, 40, 00.
                          EXPECT_EQ(file.value("Highlight/Background1").toString(), "#ffcccc");
                          EXPECT_EQ(file.value("Highlight/Text1").toString(), "");
                          EXPECT_EQ(file.value("Highlight/Text2").toString(), "#804000");
                      }},
        // Fewer rules than before leave no keys of the old ones behind.
        RoundTripCase{"FewerRulesThanBefore",
                      [](CAppProfile& profile) {
                          profile.SetHighlightRules(kRules);
                          // Puts five rules in the file first; the test's own save then has to
                          // shrink them to one. Without this save there would be no old keys to
                          // clear.
                          profile.SaveStdProfileSettings();
                          profile.SetHighlightRules({kRules[1]});
                      },
                      [](const CAppProfile& read) {
                          // The remaining rule was second and is now stored as number 1, so any
                          // Pattern2 in the file would be a leftover.
                          EXPECT_EQ(read.GetHighlightRules(), HighlightRules{kRules[1]});
                          QSettings file(read.GetFilePath(), QSettings::NativeFormat);
                          EXPECT_FALSE(file.contains("Highlight/Pattern2"));
                      }},
        RoundTripCase{"HistoryThresholdAndCaptureFiles",
                      [](CAppProfile& profile) {
                          // 5 GiB, or 5368709120, doesn't fit in 32 bits, so the row shows that
                          // the threshold keeps its full width. The cast comes before the shift
                          // because 5 << 30 would overflow an int.
                          profile.SetHistoryOpenThreshold(qint64(5) << 30);
                          profile.SetHistoryCaptureFiles(3);
                      },
                      [](const CAppProfile& read) {
                          EXPECT_EQ(read.GetHistoryOpenThreshold(), qint64(5) << 30);
                          EXPECT_EQ(read.GetHistoryCaptureFiles(), 3);
                      }}),
    [](const auto& row) { return std::string(row.param.pszName); });

// The frame writes a group at once when the user changes it.
TEST_F(ViewSettings, OneGroupIsWrittenAtOnceWithoutTheOthers) {
    CAppProfile profile(kAppName);
    profile.SetZoomStep(2);
    profile.SetHighlightRules(kRules);
    profile.SaveViewSettings();
    EXPECT_EQ(Loaded().GetZoomStep(), 2);
    // The rules are set in memory but not yet in the file, so a fresh profile sees none. After
    // SaveHighlightRules it sees all five.
    EXPECT_TRUE(Loaded().GetHighlightRules().empty());
    profile.SaveHighlightRules();
    EXPECT_EQ(Loaded().GetHighlightRules(), kRules);
}

struct HandEditedCase {
    const char* pszName;
    // The whole content of the file. An empty string makes an empty file, so the row sees the
    // defaults.
    const char* pszIni;
    std::function<void(const CAppProfile&)> check;
};

void PrintTo(const HandEditedCase& row, std::ostream* pOut) {
    *pOut << row.pszName;
}

class HandEditedViewSettings : public ViewSettings,
                               public ::testing::WithParamInterface<HandEditedCase> {};

TEST_P(HandEditedViewSettings, AreReadAsMeant) {
    const QString strPath = CAppProfile(kAppName).GetFilePath();
    // No profile has been saved yet, so the settings folder may not exist and writing the file
    // would fail. mkpath also succeeds when the folder is already there.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(strPath).path()));
    WriteAll(strPath, GetParam().pszIni);
    GetParam().check(Loaded());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HandEditedViewSettings,
    ::testing::Values(
        // Without quotes the value reads as a list; it is one font.
        HandEditedCase{"FontFamilyAndSize", "[View]\nFont=DejaVu Sans Mono,12\n",
                       [](const CAppProfile& read) {
                           EXPECT_EQ(read.GetViewFont().family(), "DejaVu Sans Mono");
                           EXPECT_EQ(read.GetViewFont().pointSizeF(), 12.0);
                       }},
        HandEditedCase{"EmptyFontIsTheDefault", "[View]\nFont=\nWordWrap=false\n",
                       [](const CAppProfile& read) {
                           EXPECT_EQ(read.GetViewFont(), CAppProfile::DefaultViewFont());
                           EXPECT_FALSE(read.IsWordWrap());
                       }},
        HandEditedCase{"ZoomBeyondTheLimits", "[View]\nZoom=99\n",
                       [](const CAppProfile& read) {
                           // 99 is brought down to the nearest limit rather than replaced by the
                           // default step.
                           EXPECT_EQ(read.GetZoomStep(), CAppProfile::kMaxZoomStep);
                       }},
        HandEditedCase{"ColourNamesNoneAndNonsense",
                       "[Highlight]\nCount=3\nPattern1=disk,full\nText1=red\nBackground1=none\n"
                       "Pattern2=\nText2=#00ff00\nPattern3=x\nText3=#12345g\nBackground3=NONE\n",
                       [](const CAppProfile& read) {
                           // The rule without an expression is left out.
                           EXPECT_EQ(read.GetHighlightRules(),
                                     (HighlightRules{
                                         {QStringLiteral("disk,full"), QColor(255, 0, 0), QColor()},
                                         {QStringLiteral("x"), QColor(), QColor()}}));
                       }},
        HandEditedCase{"CountBeyondTheRules", "[Highlight]\nCount=4\nPattern1=only\n",
                       [](const CAppProfile& read) {
                           // Asserted, because the next line indexes the first rule. Count
                           // promises four, but rules 2 to 4 have no pattern and are left out.
                           ASSERT_EQ(read.GetHighlightRules().size(), 1U);
                           EXPECT_EQ(read.GetHighlightRules()[0].strPattern, "only");
                       }},
        HandEditedCase{
            "NegativeCount", "[Highlight]\nCount=-3\nPattern1=never\n",
            [](const CAppProfile& read) { EXPECT_TRUE(read.GetHighlightRules().empty()); }},
        HandEditedCase{"HistoryDefaults", "",
                       [](const CAppProfile& read) {
                           // Written as numbers, 32 MiB and 16 files, so a change of the default
                           // constants shows up here; the row for nonsense values compares with
                           // the constants themselves.
                           EXPECT_EQ(read.GetHistoryOpenThreshold(), qint64(32) << 20);
                           EXPECT_EQ(read.GetHistoryCaptureFiles(), 16);
                       }},
        HandEditedCase{"HistoryThresholdWithAUnit",
                       "[History]\nOpenThreshold=200M\nCaptureFiles=4\n",
                       [](const CAppProfile& read) {
                           // M is a binary unit here: 200M is 200 * 1048576 = 209715200 bytes.
                           EXPECT_EQ(read.GetHistoryOpenThreshold(), qint64(200) << 20);
                           EXPECT_EQ(read.GetHistoryCaptureFiles(), 4);
                       }},
        HandEditedCase{
            "HistoryNonsenseIsTheDefault", "[History]\nOpenThreshold=big\nCaptureFiles=-2\n",
            [](const CAppProfile& read) {
                EXPECT_EQ(read.GetHistoryOpenThreshold(),
                          CAppProfile::kDefaultHistoryOpenThreshold);
                // A negative file count falls back to the default instead of being clamped, unlike
                // a zoom step out of range.
                EXPECT_EQ(read.GetHistoryCaptureFiles(), CAppProfile::kDefaultHistoryCaptureFiles);
            }}),
    [](const auto& row) { return std::string(row.param.pszName); });

// Received text lines up in columns until the user picks another font.
TEST(ViewFont, TheDefaultIsFixedWidthAtTenPointsAtLeast) {
    const QFont font = CAppProfile::DefaultViewFont();
    // QFontInfo describes the font the system actually matched, while QFont holds only what was
    // asked for. The test therefore depends on the fonts installed.
    EXPECT_TRUE(QFontInfo(font).fixedPitch()) << font.toString().toStdString();
    EXPECT_GE(font.pointSizeF(), CAppProfile::kMinDefaultPoints);
}

struct ZoomCase {
    const char* pszName;
    double dPoints;  // the font's size; 0: a pixel size of 20 instead
    int nStep;
    double dExpected;  // points, or pixels for a pixel-sized font
};

class ZoomedFonts : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomedFonts, ScaleTheSizeByTheStep) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    // A QFont holds its size either in points or in pixels, and setting one unsets the other, so
    // the two kinds need separate cases here and in the check.
    if (GetParam().dPoints > 0)
        font.setPointSizeF(GetParam().dPoints);
    else
        font.setPixelSize(20);
    // The family is compared too, because zooming may change only the size.
    const QFont zoomed = CAppProfile::ZoomedFont(font, GetParam().nStep);
    EXPECT_EQ(zoomed.family(), font.family());
    if (GetParam().dPoints > 0)
        EXPECT_NEAR(zoomed.pointSizeF(), GetParam().dExpected, 0.001);
    else
        EXPECT_EQ(zoomed.pixelSize(), static_cast<int>(GetParam().dExpected));
}

// Each step multiplies the size by 1.1: two steps in make 10 * 1.21 = 12.1, and one step out makes
// 10 / 1.1, about 9.09. Step 40 stops at a factor of about 4.177, which is 1.1 to the power of 15.
// Pixel sizes are whole numbers, so 20 * 1.21 = 24.2 becomes 24.
INSTANTIATE_TEST_SUITE_P(
    Settings, ZoomedFonts,
    ::testing::Values(ZoomCase{"None", 10, 0, 10}, ZoomCase{"OneIn", 10, 1, 11},
                      ZoomCase{"TwoIn", 10, 2, 12.1}, ZoomCase{"OneOut", 10, -1, 10 / 1.1},
                      ZoomCase{"BeyondTheLimitStopsThere", 10, 40, 10 * 4.177248169415656},
                      ZoomCase{"PixelSized", 0, 2, 24}),
    [](const auto& row) { return std::string(row.param.pszName); });

}  // namespace
