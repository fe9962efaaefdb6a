// The built-in font's glyphs: constant records for 542 code units of
// U+0000..U+04FF (Latin, Latin-1, Latin Extended-A, the Vietnamese and pinyin
// letters of Latin Extended-B, spacing and combining accents, Greek,
// Cyrillic) and the default glyph, a hollow rectangle of 8 triangles.
//
// The outlines are generated once from DejaVu Sans by
// tools/KelFontTableGenerator.cpp into KelFontTableGlyphs.inc (licence in
// KelFontTableGlyphs-LICENSE.txt); the coverage below is what it generates.
#ifndef KEL_UI_KELFONTTABLE_H
#define KEL_UI_KELFONTTABLE_H

#include "Kel/Ui/KelGlyph.h"

inline constexpr KelUint kelFontTableSize = 0x500;

// The font's fixed contract besides its ascent and descent (KelFont.h): the
// spaces' advance and the largest outline (162 triangles).
inline constexpr float kelFontTableSpaceAdvance = 0.223145f;
inline constexpr KelUint32 kelFontTableMaxOutlineSize = 972;

struct KelFontTableRange {
    KelUint16 first;
    KelUint16 last;
};

// The covered code units, ranges in ascending order.
inline constexpr KelFontTableRange kelFontTableCoverage[] = {
    {0x0020, 0x007E}, {0x00A0, 0x017F}, {0x0192, 0x0192}, {0x01A0, 0x01A1}, {0x01AF, 0x01B0}, {0x01CE, 0x01CE},
    {0x01D0, 0x01D0}, {0x01D2, 0x01D2}, {0x01D4, 0x01D4}, {0x01D6, 0x01D6}, {0x01D8, 0x01D8}, {0x01DA, 0x01DA},
    {0x01DC, 0x01DC}, {0x01FA, 0x01FF}, {0x02C6, 0x02C7}, {0x02C9, 0x02C9}, {0x02D8, 0x02DD}, {0x0300, 0x0301},
    {0x0303, 0x0303}, {0x0309, 0x0309}, {0x0323, 0x0323}, {0x0384, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1},
    {0x03A3, 0x03CE}, {0x0401, 0x040C}, {0x040E, 0x044F}, {0x0451, 0x045C}, {0x045E, 0x045F}, {0x0490, 0x0493},
    {0x0496, 0x0497}, {0x049A, 0x049D}, {0x04A2, 0x04A3}, {0x04AE, 0x04B3}, {0x04B8, 0x04BB}, {0x04D8, 0x04D9},
    {0x04E8, 0x04E9},
};

// The spaces have no outline; every other covered code unit is generated.
constexpr bool KelFontTableIsSpace(KelUint codeUnit) { return codeUnit == 0x20 || codeUnit == 0xA0; }

// The code unit is at most 0x4FF and has a built-in glyph.
KelBool KelFontTableHasGlyph(KelUint codeUnit);
// Its glyph, or the default glyph.
const KelGlyph *KelFontTableGetGlyph(KelUint codeUnit);
const KelGlyph *KelFontTableGetDefaultGlyph(void);

#endif
