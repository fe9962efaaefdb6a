// Fonts for labels on video windows: every glyph is a few filled triangles
// inside its box plus five metrics in em units. A font is loaded from a glyph
// file ("TKF!", version 1) or is the built-in font (a null implementation
// pointer), whose glyphs are constant tables (KelFontTable.h).
//
// The glyph file, little-endian, absolute offsets, 0 = absent; metrics are
// signed 16-bit counts of 1/4096 em:
//   header (2,064 bytes): "TKF!", uint32 version 1, int16 descent, int16
//     ascent, uint32 default glyph offset, 512 uint32 page offsets;
//   page (512 bytes): 128 uint32 glyph offsets, code units p*128 + i;
//   glyph (12 + 6n bytes): int16 xMin, yMin, xMax, yMax, advance, uint16 n,
//     then n triangles of three (x byte, y byte) vertices, 0..255 across the box.
//
// Loading reads the header, the present pages and each glyph's metrics; the
// triangles are read on a glyph's first KelFontGetGlyph, under the font's
// lock, which also serialises the shared file. The glyph tree never changes
// after loading, so lookups take no lock and one font may serve several
// render threads.
#ifndef KEL_UI_KELFONT_H
#define KEL_UI_KELFONT_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelFile.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Ui/KelGlyph.h"
#include "Kel/Utils/KelSharedPtr.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelSizeT kelFontPageCount = 512;
inline constexpr KelSizeT kelFontPageSize = 128;
inline constexpr KelSizeT kelFontHeaderSize = 16 + 4 * kelFontPageCount;
inline constexpr KelSizeT kelFontPageRecordSize = 4 * kelFontPageSize;
inline constexpr KelSizeT kelFontGlyphRecordSize = 12;  // before the triangles
inline constexpr float kelFontUnit = 1.0f / 4096.0f;

struct KelFontImpl {
    KelMutex lock;  // the lazy outline reads and the file position
    KelString typeface;
    KelInt style;
    KelFile file;
    float ascent;
    float descent;
    KelGlyph **pages[kelFontPageCount];
    KelGlyph defaultGlyph;
    KelAllocator *allocator;
};

using KelFont = KelSharedPtr<KelFontImpl>;

inline constexpr float kelFontBuiltInAscent = 0.842285f;
inline constexpr float kelFontBuiltInDescent = -0.206299f;

// Module pair: the default font starts as the built-in one.
KelBool KelFontInitialize(void);
void KelFontUninitialize(void);

// A null path gives a copy of the current default font (never fails).
// Otherwise loads the glyph file; null after undoing everything when it
// cannot be opened, is short, has another magic or version, or points
// outside itself. style has no effect: every font reports 0.
KelFont *KelFontConstruct(KelFont *font, const char *path, KelInt style, KelAllocator *allocator);
KelFont *KelFontConstructCopy(KelFont *dst, const KelFont *src);
KelFont *KelFontAssign(KelFont *dst, const KelFont *src);
void KelFontDestruct(KelFont *font);
// The same implementation (two built-in fonts are equal).
KelBool KelFontEqual(const KelFont *a, const KelFont *b);
KelBool KelFontLess(const KelFont *a, const KelFont *b);
inline void KelFontSwap(KelFont *a, KelFont *b) { KelSharedPtrSwap(a, b); }
KEL_ELEMENT_TRAITS(KelFont);

// Fonts that already hold the old default keep it.
void KelFontSetDefault(const KelFont *font);
KelFontImpl *KelFontGetImpl(KelFont *font);
const KelFontImpl *KelFontGetImplConst(const KelFont *font);

// "System" for the built-in font, else the path it was loaded from.
const char *KelFontGetTypeface(const KelFont *font);
KelInt KelFontGetStyle(const KelFont *font);
float KelFontGetAscent(const KelFont *font);
float KelFontGetDescent(const KelFont *font);
// Code units are 16-bit: arguments are truncated to their low 16 bits.
// A glyph of the font's own (the default glyph does not count).
KelBool KelFontHasGlyph(const KelFont *font, KelUint codeUnit);
// Every character of the UTF-8 text decodes and has a glyph (true when empty).
KelBool KelFontHasGlyphs(const KelFont *font, const char *utf8Text);
KelBool KelFontHasGlyphsWide(const KelFont *font, const KelUint16 *wideText);
// The glyph's metrics, or the default glyph's; never reads the file.
const KelGlyphMetrics *KelFontGetGlyphMetrics(const KelFont *font, KelUint codeUnit);
// The glyph with its outline read, the default glyph when the font lacks the
// code unit, or null when the outline could not be read (later calls return
// the glyph without outline). Valid while the font lives.
const KelGlyph *KelFontGetGlyph(KelFont *font, KelUint codeUnit);

#endif
