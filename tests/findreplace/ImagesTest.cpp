// The drawn images as the program loads them: from the resources, with the
// sizes and colour depth the tool bar and the icons are laid out for.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct ImageCase {
    const char* pszName;
    const char* pszPath;  // relative to the images folder; ":" prefix for resources
    int nWidth;
    int nHeight;
};

std::ostream& operator<<(std::ostream& os, const ImageCase& c) { return os << c.pszName; }

QImage Load(const ImageCase& c) {
    const QString path = QString::fromUtf8(c.pszPath);
    return QImage(path.startsWith(u':') ? path
                                        : QDir(QStringLiteral(TELLARC_IMAGES_DIR)).filePath(path));
}

class ImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageTest, LoadsWithItsSizeIn16ColoursAndTransparentCorners) {
    const ImageCase& c = GetParam();
    const QImage image = Load(c).convertToFormat(QImage::Format_ARGB32);

    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), c.nWidth);
    EXPECT_EQ(image.height(), c.nHeight);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    EXPECT_LE(colours.size(), 16);
    // Drawn on any background, so the art must not bring its own.
    EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
}

const ImageCase kImageCases[] = {
    {"ToolBar", ":/images/toolbar.xpm", 128, 15},
    {"AppIcon32", ":/images/tellarc32.xpm", 32, 32},
    {"AppIcon16", ":/images/tellarc16.xpm", 16, 16},
    {"DocIcon32", ":/images/tellardoc32.xpm", 32, 32},
    {"DocIcon16", ":/images/tellardoc16.xpm", 16, 16},
    {"DesktopIcon16", "tellarc-16.png", 16, 16},
    {"DesktopIcon32", "tellarc-32.png", 32, 32},
    {"DesktopIcon48", "tellarc-48.png", 48, 48},
    {"DesktopIcon128", "tellarc-128.png", 128, 128},
};

INSTANTIATE_TEST_SUITE_P(Images, ImageTest, ::testing::ValuesIn(kImageCases),
                         [](const auto& row) { return std::string(row.param.pszName); });

// Each button is cut from its own 16-pixel slot, so a slot left empty or art
// spilling into the one-pixel gap would show as a blank or clipped button.
TEST(ToolBarImage, EverySlotHoldsAButton) {
    const QImage strip =
        QImage(QStringLiteral(":/images/toolbar.xpm")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(strip.width(), 8 * 16);
    for (int nSlot = 0; nSlot < 8; ++nSlot) {
        int nOpaque = 0;
        for (int y = 0; y < strip.height(); ++y)
            for (int x = 0; x < 16; ++x) nOpaque += qAlpha(strip.pixel(nSlot * 16 + x, y)) != 0;
        EXPECT_GT(nOpaque, 40) << "slot " << nSlot;
    }
}

}  // namespace
