// The built-in glyph tables. The coverage, the spaces, the default glyph
// and the ascent and descent are the font's fixed contract; the outlines of
// the other glyphs are a stand-in (a filled box of the capital height) until
// generated outlines are committed.
#include "Kel/Ui/KelFontTable.h"

#include <array>

namespace {

struct Range {
    KelUint16 first;
    KelUint16 last;
};

constexpr Range kCoverage[] = {
    {0x0020, 0x007E}, {0x00A0, 0x017F}, {0x0192, 0x0192}, {0x01A0, 0x01A1}, {0x01AF, 0x01B0}, {0x01CE, 0x01CE},
    {0x01D0, 0x01D0}, {0x01D2, 0x01D2}, {0x01D4, 0x01D4}, {0x01D6, 0x01D6}, {0x01D8, 0x01D8}, {0x01DA, 0x01DA},
    {0x01DC, 0x01DC}, {0x01FA, 0x01FF}, {0x02C6, 0x02C7}, {0x02C9, 0x02C9}, {0x02D8, 0x02DD}, {0x0300, 0x0301},
    {0x0303, 0x0303}, {0x0309, 0x0309}, {0x0323, 0x0323}, {0x0384, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1},
    {0x03A3, 0x03CE}, {0x0401, 0x040C}, {0x040E, 0x044F}, {0x0451, 0x045C}, {0x045E, 0x045F}, {0x0490, 0x0493},
    {0x0496, 0x0497}, {0x049A, 0x049D}, {0x04A2, 0x04A3}, {0x04AE, 0x04B3}, {0x04B8, 0x04BB}, {0x04D8, 0x04D9},
    {0x04E8, 0x04E9},
};

constexpr KelSizeT CoverageCount() {
    KelSizeT n = 0;
    for (const Range &r : kCoverage) {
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
// The stand-in outline: the whole box.
constexpr KelUint8 kBoxOutline[12] = {0, 0, 255, 0, 255, 255, 0, 0, 255, 255, 0, 255};

constexpr float kSpaceAdvance = 0.223145f;

constexpr KelGlyph kDefaultGlyph = {kDefaultOutline, sizeof kDefaultOutline, {0.081055f, 0.0f, 0.434082f, 0.613281f, 0.515625f}, 0};
constexpr KelGlyph kSpaceGlyph = {nullptr, 0, {0.0f, 0.0f, 0.0f, 0.0f, kSpaceAdvance}, 0};
constexpr KelGlyph kBoxGlyph = {kBoxOutline, sizeof kBoxOutline, {0.05f, 0.0f, 0.5f, 0.613281f, 0.55f}, 0};

constexpr std::array<const KelGlyph *, kelFontTableSize> BuildIndex() {
    std::array<const KelGlyph *, kelFontTableSize> index{};
    for (const Range &r : kCoverage) {
        for (KelUint c = r.first; c <= r.last; ++c) {
            index[c] = (c == 0x20 || c == 0xA0) ? &kSpaceGlyph : &kBoxGlyph;
        }
    }
    return index;
}

constexpr std::array<const KelGlyph *, kelFontTableSize> kGlyphIndex = BuildIndex();

}  // namespace

KelBool KelFontTableHasGlyph(KelUint codeUnit) {
    return codeUnit < kelFontTableSize && kGlyphIndex[codeUnit] != nullptr;
}

const KelGlyph *KelFontTableGetGlyph(KelUint codeUnit) {
    return KelFontTableHasGlyph(codeUnit) ? kGlyphIndex[codeUnit] : &kDefaultGlyph;
}

const KelGlyph *KelFontTableGetDefaultGlyph(void) { return &kDefaultGlyph; }
