/*
 * Blurs by running a running average along the columns and rows of the clipped rectangle, first
 * forwards and then backwards. blurred picks the weight and gives BlurLine a start, a count and a
 * signed step; the passes work in place, each on the previous one's output.
 */
#include "source/Widgets/TWBlur.h"

#include <cstdint>

namespace {

// Out of 16, by radius; 16 leaves the image unchanged.
int BlurWeight(int radius) {
    static const int kWeights[] = {16, 14, 10, 8, 6, 5, 5, 4, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2};
    if (radius <= 0) {
        return 16;
    }
    // The table has 18 entries: radius 17 reads the last, 2, and larger radii get 1.
    return radius < 18 ? kWeights[radius] : 1;
}

// One pass along count pixels starting at first, step bytes apart.
void BlurLine(uint8_t *first, int count, qsizetype step, int weight, int firstChannel, int lastChannel) {
    for (int channel = firstChannel; channel <= lastChannel; ++channel) {
        uint8_t *pixel = first + channel;
        // The average carries four fraction bits. The first pixel only seeds it and is not
        // rewritten.
        int32_t value = static_cast<int32_t>(*pixel) << 4;
        for (int i = 1; i < count; ++i) {
            pixel += step;
            // With weight 8, going from 0 to 255 gives 4080 * 8 / 16 = 2040, stored as 127; a
            // second 255 gives 3060, stored as 191.
            value += ((static_cast<int32_t>(*pixel) << 4) - value) * weight / 16;
            *pixel = static_cast<uint8_t>(value >> 4);
        }
    }
}

}  // namespace

QImage blurred(const QImage &image, const QRect &rect, int radius, bool alphaOnly) {
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A rectangle reaching past the image would have the passes write outside it.
    const QRect area = rect.intersected(result.rect());
    if (area.isEmpty()) {
        return result;
    }
    const int weight = BlurWeight(radius);
    // Alpha is byte 3 of a pixel on little-endian machines.
    const int firstChannel = alphaOnly ? 3 : 0;
    const int lastChannel = 3;
    const int r1 = area.top(), r2 = area.bottom(), c1 = area.left(), c2 = area.right();
    const qsizetype line = result.bytesPerLine();
    const int rows = r2 - r1 + 1;
    const int columns = c2 - c1 + 1;
    // bits() detaches shared pixel data, so the caller's image stays unchanged.
    uint8_t *bits = result.bits();
    const auto at = [bits, line](int row, int column) { return bits + row * line + column * 4; };
    for (int column = c1; column <= c2; ++column) {
        BlurLine(at(r1, column), rows, line, weight, firstChannel, lastChannel);
    }
    for (int row = r1; row <= r2; ++row) {
        BlurLine(at(row, c1), columns, 4, weight, firstChannel, lastChannel);
    }
    for (int column = c1; column <= c2; ++column) {
        BlurLine(at(r2, column), rows, -line, weight, firstChannel, lastChannel);
    }
    for (int row = r1; row <= r2; ++row) {
        BlurLine(at(row, c2), columns, -4, weight, firstChannel, lastChannel);
    }
    return result;
}
