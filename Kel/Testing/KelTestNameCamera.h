// The picture of a named test camera: a flat background in the camera's
// colour, a light bar that moves across it a little with every frame, and
// the camera's name drawn large in white (a 5x7 block font: letters, digits,
// blanks and '-'). For a PacedCamera's painter, in YUYV.
#ifndef KEL_TESTING_KELTESTNAMECAMERA_H
#define KEL_TESTING_KELTESTNAMECAMERA_H

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace keltest {

struct NameCameraColour {
    uint8_t r, g, b;
};

// BT.601 limited range, as the camera's YUYV is read.
inline void NameCameraYuv(NameCameraColour c, uint8_t *y, uint8_t *u, uint8_t *v) {
    const int r = c.r, g = c.g, b = c.b;
    *y = static_cast<uint8_t>(16 + (66 * r + 129 * g + 25 * b + 128) / 256);
    *u = static_cast<uint8_t>(128 + (-38 * r - 74 * g + 112 * b + 128) / 256);
    *v = static_cast<uint8_t>(128 + (112 * r - 94 * g - 18 * b + 128) / 256);
}

// Rows of a 5x7 glyph, the high bit of 5 the left column; null when the
// character has none.
inline const uint8_t *NameCameraGlyph(char c) {
    static const uint8_t kLetters[26][7] = {
        {14, 17, 17, 31, 17, 17, 17}, {30, 17, 17, 30, 17, 17, 30}, {14, 17, 16, 16, 16, 17, 14},
        {30, 17, 17, 17, 17, 17, 30}, {31, 16, 16, 30, 16, 16, 31}, {31, 16, 16, 30, 16, 16, 16},
        {14, 17, 16, 23, 17, 17, 15}, {17, 17, 17, 31, 17, 17, 17}, {14, 4, 4, 4, 4, 4, 14},
        {7, 2, 2, 2, 2, 18, 12},      {17, 18, 20, 24, 20, 18, 17}, {16, 16, 16, 16, 16, 16, 31},
        {17, 27, 21, 21, 17, 17, 17}, {17, 17, 25, 21, 19, 17, 17}, {14, 17, 17, 17, 17, 17, 14},
        {30, 17, 17, 30, 16, 16, 16}, {14, 17, 17, 17, 21, 18, 13}, {30, 17, 17, 30, 20, 18, 17},
        {15, 16, 16, 14, 1, 1, 30},   {31, 4, 4, 4, 4, 4, 4},       {17, 17, 17, 17, 17, 17, 14},
        {17, 17, 17, 17, 17, 10, 4},  {17, 17, 17, 21, 21, 21, 10}, {17, 17, 10, 4, 10, 17, 17},
        {17, 17, 10, 4, 4, 4, 4},     {31, 1, 2, 4, 8, 16, 31}};
    static const uint8_t kDigits[10][7] = {
        {14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},   {14, 17, 1, 2, 4, 8, 31},
        {31, 2, 4, 2, 1, 17, 14},     {2, 6, 10, 18, 31, 2, 2},  {31, 16, 30, 1, 1, 17, 14},
        {6, 8, 16, 30, 17, 17, 14},   {31, 1, 2, 4, 8, 8, 8},    {14, 17, 17, 14, 17, 17, 14},
        {14, 17, 17, 15, 1, 2, 12}};
    static const uint8_t kDash[7] = {0, 0, 0, 31, 0, 0, 0};
    const unsigned char u = static_cast<unsigned char>(c);
    if (isalpha(u)) {
        return kLetters[toupper(u) - 'A'];
    }
    if (isdigit(u)) {
        return kDigits[u - '0'];
    }
    return c == '-' ? kDash : nullptr;
}

// Paints frame n of the camera named name into a YUYV picture of width x
// height whose rows are stride bytes apart.
inline void NameCameraPaint(uint8_t *data, uint32_t stride, uint32_t width, uint32_t height, int frame,
                            const std::string &name, NameCameraColour colour) {
    uint8_t y, u, v;
    NameCameraYuv(colour, &y, &u, &v);
    const uint8_t light = static_cast<uint8_t>(y > 180 ? y - 60 : y + 60);
    const uint32_t bar = width / 16;
    const uint32_t barAt = (static_cast<uint32_t>(frame) * 8) % (width > bar ? width - bar : 1);
    for (uint32_t row = 0; row < height; ++row) {
        uint8_t *line = data + static_cast<size_t>(row) * stride;
        for (uint32_t x = 0; x + 1 < width; x += 2) {
            const bool inBar = row >= height * 7 / 8 && x >= barAt && x < barAt + bar;
            line[2 * x] = inBar ? light : y;
            line[2 * x + 1] = u;
            line[2 * x + 2] = inBar ? light : y;
            line[2 * x + 3] = v;
        }
    }
    // The name: letters of 6 columns (one blank) and 7 rows, scaled to fill
    // at most three quarters of the width and a third of the height.
    const size_t letters = name.size() < 24 ? name.size() : 24;
    if (letters == 0) {
        return;
    }
    uint32_t scale = static_cast<uint32_t>(width * 3 / 4 / (6 * letters));
    scale = scale < height / 3 / 7 ? scale : height / 3 / 7;
    if (scale == 0) {
        return;
    }
    const uint32_t textWidth = static_cast<uint32_t>(6 * letters) * scale;
    const uint32_t left = (width - textWidth) / 2 & ~1u, top = (height - 7 * scale) / 2;
    for (size_t i = 0; i < letters; ++i) {
        const uint8_t *glyph = NameCameraGlyph(name[i]);
        if (glyph == nullptr) {
            continue;
        }
        for (uint32_t gy = 0; gy < 7; ++gy) {
            for (uint32_t gx = 0; gx < 5; ++gx) {
                if ((glyph[gy] & (16 >> gx)) == 0) {
                    continue;
                }
                for (uint32_t sy = 0; sy < scale; ++sy) {
                    uint8_t *line = data + static_cast<size_t>(top + gy * scale + sy) * stride;
                    const uint32_t x0 = left + static_cast<uint32_t>(i * 6 + gx) * scale;
                    for (uint32_t x = x0; x < x0 + scale; ++x) {
                        line[2 * x] = 235;
                        line[(2 * x) | 1] = 128;
                    }
                }
            }
        }
    }
}

}  // namespace keltest

#endif
