// The built-in font's glyphs: constant records for 542 code units of
// U+0000..U+04FF (Latin, Latin-1, Latin Extended-A, the Vietnamese and pinyin
// letters of Latin Extended-B, spacing and combining accents, Greek,
// Cyrillic) and the default glyph, a hollow rectangle of 8 triangles.
#ifndef KEL_UI_KELFONTTABLE_H
#define KEL_UI_KELFONTTABLE_H

#include "Kel/Ui/KelGlyph.h"

inline constexpr KelUint kelFontTableSize = 0x500;

// The code unit is at most 0x4FF and has a built-in glyph.
KelBool KelFontTableHasGlyph(KelUint codeUnit);
// Its glyph, or the default glyph.
const KelGlyph *KelFontTableGetGlyph(KelUint codeUnit);
const KelGlyph *KelFontTableGetDefaultGlyph(void);

#endif
