// One glyph of a font: its triangles and its five metrics, in em units.
#ifndef KEL_UI_KELGLYPH_H
#define KEL_UI_KELGLYPH_H

#include "Kel/Utils/KelTypes.h"

struct KelGlyphMetrics {
    float xMin;  // box edges relative to the pen and the baseline (y grows upwards)
    float yMin;
    float xMax;
    float yMax;
    float advance;  // how far the pen moves right after the glyph
};

struct KelGlyph {
    const KelUint8 *outline;  // 6 bytes a triangle; null when empty or not read yet
    KelUint32 outlineSize;    // a multiple of 6
    KelGlyphMetrics metrics;
    KelUint32 outlinePosition;  // loaded fonts: file offset of the triangle count while unread, else 0
};

#endif
