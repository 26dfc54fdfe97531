/*
 * Checks the pictures compiled into the program as Qt resources: the SVG icons, their disabled
 * twins and the strip of state images. SVGs are drawn into a transparent 16 by 16 image, and
 * countPixels sums up what was drawn, so the tests can tell a visible glyph from an empty or
 * filled square without comparing against stored images. The strip is loaded as a pixmap and
 * examined pixel by pixel.
 */
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Picture {
    const char* path;
    int designSize;
};

// GoogleTest finds this by argument-dependent look-up and prints the path for a failing parameter
// instead of the raw bytes of the struct.
void PrintTo(const Picture& picture, std::ostream* os) {
    *os << picture.path;
}

const Picture kPictures[] = {
    {":/save.svg", 16},      {":/exit.svg", 16}, {":/remove-row.svg", 16},  {":/add-row.svg", 16},  {":/send.svg", 16},
    {":/scheduler.svg", 16}, {":/help.svg", 16}, {":/window-icon.svg", 32}, {":/app-icon.svg", 32},
};

// Toolbar glyphs; each has a "-disabled" twin.
const char* const kGlyphs[] = {":/save.svg", ":/exit.svg",      ":/remove-row.svg", ":/add-row.svg",
                               ":/send.svg", ":/scheduler.svg", ":/help.svg"};

// Enough drawn pixels to be a glyph rather than a speck.
constexpr int kMinimumOpaque = 24;

// Turns ":/save.svg" into ":/save-disabled.svg". The copy is needed because replace changes the
// string it is called on.
QString disabledPath(const QString& path) {
    QString twin = path;
    return twin.replace(QLatin1String(".svg"), QLatin1String("-disabled.svg"));
}

// Rendered the way a button or title bar asks for it: into a transparent square of the icon size.
QImage render(const QString& path, int size) {
    QSvgRenderer renderer(path);
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory; without the fill, leftover pixels would be counted
    // as drawn ones.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // Painting has to end before the image is handed out, as a QImage should not be copied while a
    // painter is active on it.
    painter.end();
    return image;
}

// The counts do not add up to the image size: a half-transparent edge pixel is neither opaque nor
// transparent, and a coloured pixel may also be an opaque one.
struct PixelCounts {
    int opaque = 0;
    int transparent = 0;
    int coloured = 0;
};

PixelCounts countPixels(const QImage& image) {
    PixelCounts counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 0) {
                ++counts.transparent;
                continue;
            }
            if (c.alpha() == 255)
                ++counts.opaque;
            // Saturation runs from 0 for grey to 255 for a pure hue, so only clearly coloured
            // pixels count and faint tints do not.
            if (c.hsvSaturation() > 128)
                ++counts.coloured;
        }
    }
    return counts;
}

class PictureTest : public ::testing::TestWithParam<Picture> {};

TEST_P(PictureTest, LoadsAsSvgOfItsDesignSize) {
    const Picture& picture = GetParam();
    QSvgRenderer renderer(QString::fromLatin1(picture.path));
    ASSERT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.defaultSize(), QSize(picture.designSize, picture.designSize));
}

// Toolbar buttons and the tray draw at 16 pixels even where the design is 32.
TEST_P(PictureTest, ReadsAtSixteenPixelsOnATransparentGround) {
    const QString path = QString::fromLatin1(GetParam().path);
    const QIcon icon(path);
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(16, 16).isNull());

    const PixelCounts counts = countPixels(render(path, 16));
    // More than 24 of the 256 pixels must be fully opaque, while the next check wants some ground
    // left free, so a solid square fails too.
    EXPECT_GT(counts.opaque, kMinimumOpaque);
    EXPECT_GT(counts.transparent, 0);
    EXPECT_GT(counts.coloured, 0);
}

class GlyphTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GlyphTest, DisabledTwinIsGreyOnly) {
    const QString twin = disabledPath(QString::fromLatin1(GetParam()));
    QSvgRenderer renderer(twin);
    ASSERT_TRUE(renderer.isValid()) << twin.toStdString();
    EXPECT_EQ(renderer.defaultSize(), QSize(16, 16));

    const QImage image = render(twin, 16);
    const PixelCounts counts = countPixels(image);
    EXPECT_GT(counts.opaque, kMinimumOpaque);
    EXPECT_GT(counts.transparent, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Fully transparent pixels show no colour, so their channel values do not matter.
            if (c.alpha() == 0)
                continue;
            // Compares the channels exactly instead of using the coloured count, which would let a
            // weak tint such as 120, 120, 130 pass.
            EXPECT_TRUE(c.red() == c.green() && c.green() == c.blue())
                << "coloured pixel at " << x << "," << y << " in " << twin.toStdString();
        }
    }
}

// The parameterised tests above get their values here; a picture added to either array is tested
// without further code.
INSTANTIATE_TEST_SUITE_P(Resources, PictureTest, ::testing::ValuesIn(kPictures));
INSTANTIATE_TEST_SUITE_P(Resources, GlyphTest, ::testing::ValuesIn(kGlyphs));

TEST(StateIconsTest, FourSixteenPixelImagesSideBySide) {
    const QImage strip = QPixmap(QStringLiteral(":/expmgr-state.png")).toImage();
    ASSERT_FALSE(strip.isNull());
    ASSERT_EQ(strip.size(), QSize(64, 16));
    ASSERT_TRUE(strip.hasAlphaChannel());

    for (int index = 0; index < 4; ++index) {
        // Cuts out one image: index 2 covers the columns 32 to 47.
        const QImage cell = strip.copy(index * 16, 0, 16, 16);
        const PixelCounts counts = countPixels(cell);
        EXPECT_GT(counts.opaque, 0) << "image " << index;
        EXPECT_EQ(cell.pixelColor(0, 0).alpha(), 0) << "image " << index;
        EXPECT_EQ(cell.pixelColor(15, 15).alpha(), 0) << "image " << index;
    }
}

// Image 3 marks a disabled template: a red disc crossed by a white bar.
TEST(StateIconsTest, ImageThreeIsANoEntrySign) {
    const QImage strip = QPixmap(QStringLiteral(":/expmgr-state.png")).toImage();
    ASSERT_EQ(strip.size(), QSize(64, 16));

    // Image 3 starts at column 48, so x = 56 is its column 8; rows 3 and 13 lie in the disc above
    // and below the bar.
    for (const QPoint red : {QPoint(56, 3), QPoint(56, 13)}) {
        const QColor c = strip.pixelColor(red);
        EXPECT_EQ(c.alpha(), 255) << red.x() << "," << red.y();
        // Limits instead of an exact colour leave room for another shade of red.
        EXPECT_GT(c.red(), 200) << red.x() << "," << red.y();
        EXPECT_LT(c.green(), 60) << red.x() << "," << red.y();
    }
    // Columns 8, 4 and 11 of the image, in rows 7 and 8, so the bar is checked in its middle and
    // towards both ends.
    for (const QPoint bar : {QPoint(56, 8), QPoint(52, 7), QPoint(59, 8)}) {
        EXPECT_EQ(strip.pixelColor(bar), QColor(Qt::white)) << bar.x() << "," << bar.y();
    }
    EXPECT_EQ(strip.pixelColor(48, 0).alpha(), 0);
    EXPECT_EQ(strip.pixelColor(63, 15).alpha(), 0);
}

} // namespace
