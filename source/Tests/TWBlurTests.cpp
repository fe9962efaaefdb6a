// The blur on images of the test's own (random ones from the test seed) and
// the overlay that takes the clicks aimed at what it covers.
#include <gtest/gtest.h>

#include <QPushButton>

#include <random>

#include "Kel/Testing/KelTestQt.h"
#include "Kel/Testing/KelTestSeed.h"
#include "source/Widgets/TWBlur.h"
#include "source/Widgets/TWSpecialEffectParentWidget.h"

namespace {

// Tests blurred() by comparing whole images pixel by pixel, and the overlay widget by asking its
// panel which child lies under a point. The results of blurred() are in premultiplied ARGB, so a
// test on a random image first converts the source to that format and compares with the
// conversion, not with the source. Random images depend only on the seed passed in, so a failing
// run can be repeated; SameOutside covers what lies beyond the blurred rectangle.
QImage RandomImage(QSize size, uint32_t seed) {
    std::mt19937 random(seed);
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y, qRgba(random() % 256, random() % 256, random() % 256, random() % 256));
        }
    }
    return image;
}

// Both images must have the same size, as the loops run over the first one's. An empty rectangle
// contains no point, so then every pixel is compared.
bool SameOutside(const QImage &a, const QImage &b, const QRect &inside) {
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (!inside.contains(x, y) && a.pixel(x, y) != b.pixel(x, y)) {
                return false;
            }
        }
    }
    return true;
}

TEST(TWBlur, RadiusZeroAndFlatImagesStayAsTheyAre) {
    const QImage noisy = RandomImage(QSize(20, 15), keltest::Seed());
    const QImage converted = noisy.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(blurred(noisy, QRect(0, 0, 20, 15), 0), converted);
    // A negative radius counts as no blur, just like 0; only the format changes.
    EXPECT_EQ(blurred(noisy, QRect(0, 0, 20, 15), -3), converted);
    QImage flat(20, 15, QImage::Format_ARGB32_Premultiplied);
    flat.fill(qRgba(90, 120, 30, 255));
    for (const int radius : {1, 2, 5, 12, 18, 40}) {
        // Averaging equal pixels must give the same value at every radius. A rounding loss in the
        // passes would darken the area, and the image would differ from the untouched one.
        EXPECT_EQ(blurred(flat, QRect(2, 3, 10, 8), radius), flat) << radius;
    }
}

TEST(TWBlur, APointSpreadsBothWaysAndTheStrongestRadiusIsReachedAt18) {
    QImage dark(21, 21, QImage::Format_ARGB32_Premultiplied);
    dark.fill(qRgba(0, 0, 0, 255));
    dark.setPixel(10, 10, qRgba(255, 255, 255, 255));
    const QImage spread = blurred(dark, dark.rect(), 3);
    // The four direct neighbours show the spread to the left, right, up and down. The two diagonal
    // ones get light only if the rows and the columns are both blurred.
    for (const QPoint p : {QPoint(9, 10), QPoint(11, 10), QPoint(10, 9), QPoint(10, 11), QPoint(9, 9), QPoint(11, 11)}) {
        EXPECT_GT(qRed(spread.pixel(p)), 0) << p.x() << "," << p.y();
    }
    EXPECT_LT(qRed(spread.pixel(10, 10)), 255);
    // An edge between white and black: every radius up to 18 blurs it more.
    QImage edge(21, 21, QImage::Format_ARGB32_Premultiplied);
    edge.fill(qRgba(0, 0, 0, 255));
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 10; ++x) {
            edge.setPixel(x, y, qRgba(255, 255, 255, 255));
        }
    }
    // Radii above 18 give the result of 18, while 12 still differs from it, so the limit isn't
    // reached too early.
    EXPECT_EQ(blurred(edge, edge.rect(), 40), blurred(edge, edge.rect(), 18));
    EXPECT_NE(blurred(edge, edge.rect(), 12), blurred(edge, edge.rect(), 18));
    EXPECT_NE(blurred(edge, edge.rect(), 1), blurred(edge, edge.rect(), 2));
    // Worked by hand: one row, radius 1 (weight 14): right pass 0,160 -> 0,140;
    // left pass from 140 -> 17 on the first pixel.
    QImage row(2, 1, QImage::Format_ARGB32_Premultiplied);
    row.setPixel(0, 0, qRgba(0, 0, 0, 255));
    row.setPixel(1, 0, qRgba(160, 160, 160, 255));
    // 140 is 14/16 of 160. On the way back the first pixel, still 0, gets the remaining 2/16 of
    // 140, which is 17.5 and is cut to 17. Alpha is 255 in both pixels and stays so.
    const QImage smoothed = blurred(row, row.rect(), 1);
    EXPECT_EQ(smoothed.pixel(0, 0), qRgba(17, 17, 17, 255));
    EXPECT_EQ(smoothed.pixel(1, 0), qRgba(140, 140, 140, 255));
}

TEST(TWBlur, AlphaOnlyKeepsTheColourBytes) {
    const QImage noisy = RandomImage(QSize(16, 16), keltest::Seed() + 1);
    const QImage converted = noisy.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The last argument limits the blur to the alpha channel. The mask 0x00ffffff below leaves out
    // the alpha byte, so red, green and blue must match exactly.
    const QImage result = blurred(noisy, QRect(0, 0, 16, 16), 4, true);
    bool alphaChanged = false;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QRgb a = result.pixel(x, y);
            const QRgb b = converted.pixel(x, y);
            ASSERT_EQ(a & 0x00ffffffu, b & 0x00ffffffu) << x << "," << y;
            alphaChanged = alphaChanged || qAlpha(a) != qAlpha(b);
        }
    }
    // Without this the test would also pass for a blur that did nothing.
    EXPECT_TRUE(alphaChanged);
}

TEST(TWBlur, RectanglesAtAndPastTheEdgesTouchNothingOutside) {
    const QImage noisy = RandomImage(QSize(12, 9), keltest::Seed() + 2);
    const QImage converted = noisy.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // One-pixel strips, rectangles reaching over an edge and one wholly outside. QRect(6, 4, 10,
    // 10) is cut to 6x5 by the 12x9 image and QRect(-5, -5, 8, 8) to 3x3 at the corner. For
    // QRect(20, 20, 4, 4) nothing is left, so the whole image must be unchanged.
    const QRect cases[] = {QRect(0, 0, 12, 1), QRect(11, 0, 1, 9), QRect(6, 4, 10, 10), QRect(-5, -5, 8, 8),
                           QRect(20, 20, 4, 4), QRect(0, 8, 12, 1)};
    for (const QRect &rect : cases) {
        const QImage result = blurred(noisy, rect, 6);
        EXPECT_EQ(result.size(), noisy.size());
        EXPECT_TRUE(SameOutside(result, converted, rect.intersected(noisy.rect())))
            << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
    }
}

TEST(TWSpecialEffectParentWidget, TakesTheClicksOnlyWhileOpaqueToTheMouseAndDrawsNothing) {
    QWidget panel;
    panel.resize(200, 100);
    auto *button = new QPushButton("Apply", &panel);
    button->setGeometry(20, 20, 120, 40);
    panel.show();
    // Taken before the overlay exists, as the picture it must not alter.
    const QImage before = panel.grab().toImage();
    auto *overlay = new TWSpecialEffectParentWidget(&panel, button);
    overlay->setGeometry(button->geometry());
    // A child added to a parent that is already visible stays hidden until it is shown itself.
    overlay->show();
    // The point lies in the button and the overlay alike; the overlay was added later and so is on
    // top. childAt passes over widgets that are transparent for mouse events, which is how the
    // button is found further down.
    EXPECT_EQ(panel.childAt(QPoint(50, 30)), overlay);
    EXPECT_EQ(panel.grab().toImage(), before);
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    EXPECT_EQ(panel.childAt(QPoint(50, 30)), button);
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    EXPECT_EQ(panel.childAt(QPoint(50, 30)), overlay);
}

}  // namespace
