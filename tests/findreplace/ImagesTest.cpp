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

std::ostream& operator<<(std::ostream& os, const ImageCase& c) {
    return os << c.pszName;
}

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
    // Drawn on any background, so the art must not bring its own: a filled
    // background would reach every corner.
    const int nRight = image.width() - 1;
    const int nBottom = image.height() - 1;
    EXPECT_TRUE(qAlpha(image.pixel(0, 0)) == 0 || qAlpha(image.pixel(nRight, 0)) == 0 ||
                qAlpha(image.pixel(0, nBottom)) == 0 || qAlpha(image.pixel(nRight, nBottom)) == 0);
}

const ImageCase kImageCases[] = {
    {"ToolBarNew", ":/images/toolbar/new.xpm", 16, 15},
    {"ToolBarOpen", ":/images/toolbar/open.xpm", 16, 15},
    {"ToolBarSave", ":/images/toolbar/save.xpm", 16, 15},
    {"ToolBarCut", ":/images/toolbar/cut.xpm", 16, 15},
    {"ToolBarCopy", ":/images/toolbar/copy.xpm", 16, 15},
    {"ToolBarPaste", ":/images/toolbar/paste.xpm", 16, 15},
    {"ToolBarPrint", ":/images/toolbar/print.xpm", 16, 15},
    {"ToolBarAbout", ":/images/toolbar/about.xpm", 16, 15},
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

// A button image left nearly empty would show as a blank button.
TEST(ToolBarImage, EveryButtonIsDrawn) {
    for (const ImageCase& c : kImageCases) {
        if (!QString::fromLatin1(c.pszPath).startsWith(QLatin1String(":/images/toolbar/")))
            continue;
        const QImage image = Load(c).convertToFormat(QImage::Format_ARGB32);
        int nOpaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) nOpaque += qAlpha(image.pixel(x, y)) != 0;
        EXPECT_GT(nOpaque, 40) << c.pszName;
    }
}

}  // namespace
