// The built-in glyph tables. The coverage, the spaces, the default glyph
// and the ascent and descent are the font's fixed contract; the other
// outlines and metrics are generated from DejaVu Sans (KelFontTableGlyphs.inc,
// made by tools/KelFontTableGenerator.cpp).
#include "Kel/Ui/KelFontTable.h"

#include <array>

namespace {

struct KelFontTableEntry_ {
    KelUint16 codeUnit;
    const KelGlyph *glyph;
};

#include "Kel/Ui/KelFontTableGlyphs.inc"

constexpr KelSizeT CoverageCount() {
    KelSizeT n = 0;
    for (const KelFontTableRange &r : kelFontTableCoverage) {
        n += static_cast<KelSizeT>(r.last - r.first + 1);
    }
    return n;
}
static_assert(CoverageCount() == 542, "the built-in font covers 542 code units");

// A hollow rectangle: four sides of two triangles each, the stroke about
// 0.05 em across the 0.353 em wide, 0.613 em high box.
constexpr KelUint8 kDefaultOutline[48] = {
    0,   0,   255, 0,   255, 21,  0,   0,   255, 21,  0,   21,   // bottom
    0,   234, 255, 234, 255, 255, 0,   234, 255, 255, 0,   255,  // top
    0,   21,  36,  21,  36,  234, 0,   21,  36,  234, 0,   234,  // left
    219, 21,  255, 21,  255, 234, 219, 21,  255, 234, 219, 234,  // right
};

constexpr KelGlyph kDefaultGlyph = {kDefaultOutline, sizeof kDefaultOutline, {0.081055f, 0.0f, 0.434082f, 0.613281f, 0.515625f}, 0};
constexpr KelGlyph kSpaceGlyph = {nullptr, 0, {0.0f, 0.0f, 0.0f, 0.0f, kelFontTableSpaceAdvance}, 0};

constexpr std::array<const KelGlyph *, kelFontTableSize> BuildIndex() {
    std::array<const KelGlyph *, kelFontTableSize> index{};
    for (const KelFontTableEntry_ &e : kelFontTableGlyphs_) {
        index[e.codeUnit] = e.glyph;
    }
    index[0x20] = &kSpaceGlyph;
    index[0xA0] = &kSpaceGlyph;
    return index;
}

constexpr std::array<const KelGlyph *, kelFontTableSize> kGlyphIndex = BuildIndex();

// The generated tables hold exactly the covered code units.
constexpr bool IndexIsTheCoverage() {
    KelSizeT present = 0;
    for (const KelGlyph *g : kGlyphIndex) {
        present += g != nullptr ? 1 : 0;
    }
    for (const KelFontTableRange &r : kelFontTableCoverage) {
        for (KelUint c = r.first; c <= r.last; ++c) {
            if (kGlyphIndex[c] == nullptr) {
                return false;
            }
        }
    }
    return present == CoverageCount();
}
static_assert(IndexIsTheCoverage(), "the generated glyphs are the covered code units");

}  // namespace

KelBool KelFontTableHasGlyph(KelUint codeUnit) {
    return codeUnit < kelFontTableSize && kGlyphIndex[codeUnit] != nullptr;
}

const KelGlyph *KelFontTableGetGlyph(KelUint codeUnit) {
    return KelFontTableHasGlyph(codeUnit) ? kGlyphIndex[codeUnit] : &kDefaultGlyph;
}

const KelGlyph *KelFontTableGetDefaultGlyph(void) { return &kDefaultGlyph; }
