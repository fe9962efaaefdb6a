// Fonts turned into OpenGL geometry, one character at a time as text needs
// it, and the measuring of one line of text. A GL font belongs to the render
// thread of its context; its glyph geometry (a display list below OpenGL
// 1.5, else a static vertex buffer) is built once and kept.
#ifndef KEL_UI_KELOPENGLFONT_H
#define KEL_UI_KELOPENGLFONT_H

#include "Kel/Ui/KelFont.h"
#include "Kel/Ui/KelOpenGlContext.h"

struct KelOpenGlCharacter {
    const KelGlyphMetrics *metrics;  // the glyph's, valid while the font lives
    KelUint32 displayList;           // legacy fonts
    KelUint32 vertexBuffer;          // other fonts; 0 for a glyph without outline
    KelUint32 coordinateCount;       // two a vertex
};

enum : KelSizeT { kelOpenGlFontPages = 512, kelOpenGlFontPageSize = 128 };

struct KelOpenGlFont {
    KelFont font;
    KelOpenGlCharacter **pages[kelOpenGlFontPages];  // made on first use
    KelOpenGlContext *context;
    KelAllocator *allocator;
    KelBool legacy;  // the context's version is below 1.5
};

inline KelSizeT KelOpenGlFontGetPageIndex_(KelUint16 code) { return code / kelOpenGlFontPageSize; }
inline KelSizeT KelOpenGlFontGetCharIndex_(KelUint16 code) { return code % kelOpenGlFontPageSize; }

// Shares font, or takes the default font when it is null.
KelOpenGlFont *KelOpenGlFontConstruct(KelOpenGlFont *glFont, KelOpenGlContext *context, const KelFont *font,
                                      KelAllocator *allocator);
// Frees every character and page and releases the font; the geometry goes
// with the context.
void KelOpenGlFontDestruct(KelOpenGlFont *glFont);
// The character, made on first use (the context is current); null, tried
// again next time, when its glyph cannot be read or its geometry made.
const KelOpenGlCharacter *KelOpenGlFontGetCharacter(KelOpenGlFont *glFont, KelUint16 code);
// Fixed-function drawing: the glyph at the pen, then the model view moves by
// its advance. Characters without glyph are skipped.
void KelOpenGlFontDrawCharWide(KelOpenGlFont *glFont, KelUint16 code);
// The byte as a signed byte widened to 16 bits (0x80 and above give 0xFF80 to 0xFFFF).
void KelOpenGlFontDrawChar(KelOpenGlFont *glFont, char c);
void KelOpenGlFontDrawString(KelOpenGlFont *glFont, const char *text);
void KelOpenGlFontDrawStringWide(KelOpenGlFont *glFont, const KelUint16 *text);
inline KelFont *KelOpenGlFontGetFont(KelOpenGlFont *glFont) { return &glFont->font; }
double KelOpenGlFontGetAscent(const KelOpenGlFont *glFont);
double KelOpenGlFontGetDescent(const KelOpenGlFont *glFont);
// The default font has glyphs for the whole text; touches no OpenGL state.
KelBool KelOpenGlHasGlyphs_(const char *utf8Text);
KelBool KelOpenGlHasGlyphsWide_(const KelUint16 *wideText);

// The extent of one line of text: the pen, and the bounds of the glyph boxes met.
struct KelTextRectangle {
    double originX;
    double originY;
    double xPosition;
    double yPosition;
    double xMaximum;
    double yMaximum;
    KelBool empty;
};

KelTextRectangle *KelTextRectangleConstruct(KelTextRectangle *rect);
void KelTextRectangleClear(KelTextRectangle *rect);
inline void KelTextRectangleDestruct(KelTextRectangle *) {}
// Widens the bounds by the character's box at the pen and advances the pen;
// a character that cannot be made changes nothing.
void KelTextRectangleAddWideChar(KelTextRectangle *rect, KelOpenGlFont *glFont, KelUint16 code);
void KelTextRectangleAddText(KelTextRectangle *rect, KelOpenGlFont *glFont, const char *text);
void KelTextRectangleAddTextWide(KelTextRectangle *rect, KelOpenGlFont *glFont, const KelUint16 *text);
inline double KelTextRectangleGetXPosition(const KelTextRectangle *r) { return r->xPosition; }
inline double KelTextRectangleGetYPosition(const KelTextRectangle *r) { return r->yPosition; }
inline double KelTextRectangleGetWidth(const KelTextRectangle *r) { return r->xMaximum - r->xPosition; }
inline double KelTextRectangleGetHeight(const KelTextRectangle *r) { return r->yMaximum - r->yPosition; }
inline double KelTextRectangleGetOriginX(const KelTextRectangle *r) { return r->originX; }
inline double KelTextRectangleGetOriginY(const KelTextRectangle *r) { return r->originY; }

#endif
