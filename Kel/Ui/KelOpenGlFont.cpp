/*
 * Turns glyph outlines into OpenGL geometry on first use, draws text with it and measures lines of
 * text. A character code picks a page and a slot in it; an empty slot is filled by reading the
 * glyph, scaling its outline and storing it as a display list or a vertex buffer. Drawing and
 * measuring share this cache and advance by the same glyph metrics, so a measured line matches the
 * drawn one. Because measuring may also build geometry, the font's context must be current for
 * both.
 */
#include "Kel/Ui/KelOpenGlFont.h"

#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Ui/KelOpenGlGl.h"
#include "Kel/Ui/KelUiLog.h"

namespace {

// Frees only the memory: display lists and buffers are left to the end of the context.
void DestructCharacter(KelOpenGlFont *f, KelOpenGlCharacter *ch) {
    KelAllocatorDeallocate(f->allocator, ch, sizeof *ch);
}

// Builds the character's geometry; false when the glyph cannot be read or
// there is no memory for its coordinates.
bool ConstructCharacter(KelOpenGlFont *f, KelOpenGlCharacter *ch, KelUint16 code) {
    const KelGlyph *glyph = KelFontGetGlyph(&f->font, code);
    if (!glyph) {
        const char *typeface = KelFontGetTypeface(&f->font);
        KEL_LOG_ERROR(KelUiGetLogCategory(), "Error reading font file: %s",
                      typeface && *typeface ? typeface : "Default");
        return false;
    }
    const KelGlyphMetrics *m = &glyph->metrics;
    ch->metrics = m;
    ch->displayList = 0;
    ch->vertexBuffer = 0;
    // Without an outline the count is 0: no vertices are made, yet the character still exists and
    // carries its advance.
    ch->coordinateCount = glyph->outline ? glyph->outlineSize : 0;
    const KelUint32 n = ch->coordinateCount;
    float *coordinates = nullptr;
    const KelSizeT bytes = n * sizeof(float);
    if (n > 0) {
        coordinates = static_cast<float *>(KelAllocatorAllocate(f->allocator, bytes));
        if (!coordinates) {
            return false;
        }
        // Each byte places a coordinate on the glyph's box: x at even
        // positions, y at odd ones; three pairs make a triangle.
        for (KelUint32 i = 0; i < n; ++i) {
            // Byte 0 lands on the box's minimum and 255 on its maximum: with xMin 10 and xMax 520,
            // byte 51 gives 0.2 * 510 + 10 = 112.
            const float t = glyph->outline[i] / 255.0f;
            coordinates[i] = (i % 2 == 0) ? t * (m->xMax - m->xMin) + m->xMin : t * (m->yMax - m->yMin) + m->yMin;
        }
    }
    if (f->legacy) {
        ch->displayList = glGenLists(1);
        glNewList(ch->displayList, GL_COMPILE);
        if (n > 0) {
            // Client arrays are read at compile time: the list keeps the vertices.
            glEnableClientState(GL_VERTEX_ARRAY);
            glVertexPointer(2, GL_FLOAT, 0, coordinates);
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(n / 2));
            glDisableClientState(GL_VERTEX_ARRAY);
        }
        // The advance is part of the list, so one glCallList both draws the glyph and moves the
        // pen, also for a glyph without vertices.
        glTranslatef(m->advance, 0.0f, 0.0f);
        glEndList();
    } else if (n > 0) {
        glGenBuffers(1, &ch->vertexBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, ch->vertexBuffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), coordinates, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    if (coordinates) {
        KelAllocatorDeallocate(f->allocator, coordinates, bytes);
    }
    return true;
}

KelBool HasGlyphs(const char *utf8, const KelUint16 *wide) {
    // A default font is built for the question and released again; the callers pass one text and
    // null for the other.
    KelFont font;
    if (!KelFontConstruct(&font, nullptr, 0, KelMallocAllocatorGet())) {
        return false;
    }
    const KelBool has = utf8 ? KelFontHasGlyphs(&font, utf8) : KelFontHasGlyphsWide(&font, wide);
    KelFontDestruct(&font);
    return has;
}

}  // namespace

KelOpenGlFont *KelOpenGlFontConstruct(KelOpenGlFont *f, KelOpenGlContext *context, const KelFont *font,
                                      KelAllocator *allocator) {
    if (font) {
        if (!KelFontConstructCopy(&f->font, font)) {
            return nullptr;
        }
    } else if (!KelFontConstruct(&f->font, nullptr, 0, allocator)) {
        return nullptr;
    }
    // Null pages mark characters not made yet, so only the pages a text touches take memory.
    std::memset(f->pages, 0, sizeof f->pages);
    f->context = context;
    f->allocator = allocator;
    const KelOpenGlVersion *v = KelOpenGlContextGetVersion(context);
    // Buffer objects came with OpenGL 1.5: versions up to 1.4, and the major number 0 left by a
    // version text without a number, use display lists.
    f->legacy = v->major == 0 || (v->major == 1 && v->minor <= 4);
    return f;
}

void KelOpenGlFontDestruct(KelOpenGlFont *f) {
    for (KelOpenGlCharacter **&page : f->pages) {
        if (!page) {
            continue;
        }
        for (KelSizeT i = 0; i < kelOpenGlFontPageSize; ++i) {
            if (page[i]) {
                DestructCharacter(f, page[i]);
            }
        }
        KelAllocatorDeallocate(f->allocator, page, kelOpenGlFontPageSize * sizeof *page);
        page = nullptr;
    }
    KelFontDestruct(&f->font);
}

const KelOpenGlCharacter *KelOpenGlFontGetCharacter(KelOpenGlFont *f, KelUint16 code) {
    // 512 pages of 128 slots cover all 65536 codes: 0x20AC (8364) is page 65, slot 44.
    KelOpenGlCharacter **&page = f->pages[KelOpenGlFontGetPageIndex_(code)];
    if (!page) {
        page = static_cast<KelOpenGlCharacter **>(
            KelAllocatorAllocate(f->allocator, kelOpenGlFontPageSize * sizeof *page));
        if (!page) {
            return nullptr;
        }
        std::memset(page, 0, kelOpenGlFontPageSize * sizeof *page);
    }
    KelOpenGlCharacter *&slot = page[KelOpenGlFontGetCharIndex_(code)];
    if (!slot) {
        auto *ch = static_cast<KelOpenGlCharacter *>(KelAllocatorAllocate(f->allocator, sizeof(KelOpenGlCharacter)));
        if (!ch) {
            return nullptr;
        }
        // ConstructCharacter fails only before it makes an OpenGL object, so freeing the memory
        // undoes everything, and the slot stays null.
        if (!ConstructCharacter(f, ch, code)) {
            DestructCharacter(f, ch);
            return nullptr;
        }
        slot = ch;
    }
    return slot;
}

void KelOpenGlFontDrawCharWide(KelOpenGlFont *f, KelUint16 code) {
    const KelOpenGlCharacter *ch = KelOpenGlFontGetCharacter(f, code);
    if (!ch) {
        return;
    }
    if (f->legacy) {
        glCallList(ch->displayList);
        return;
    }
    if (ch->vertexBuffer != 0) {
        glBindBuffer(GL_ARRAY_BUFFER, ch->vertexBuffer);
        glEnableClientState(GL_VERTEX_ARRAY);
        // With a buffer bound, the null pointer is an offset of 0 into that buffer.
        glVertexPointer(2, GL_FLOAT, 0, nullptr);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(ch->coordinateCount / 2));
        glDisableClientState(GL_VERTEX_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    // Moves the model view even when nothing was drawn, as the display list does.
    glTranslatef(ch->metrics->advance, 0.0f, 0.0f);
}

void KelOpenGlFontDrawChar(KelOpenGlFont *f, char c) {
    // Going through signed char gives the same code whether or not plain char is signed: byte 0xE9
    // becomes 0xFFE9, 0x41 stays 0x0041.
    KelOpenGlFontDrawCharWide(f, static_cast<KelUint16>(static_cast<KelInt16>(static_cast<signed char>(c))));
}

void KelOpenGlFontDrawString(KelOpenGlFont *f, const char *text) {
    for (; *text; ++text) {
        KelOpenGlFontDrawChar(f, *text);
    }
}

void KelOpenGlFontDrawStringWide(KelOpenGlFont *f, const KelUint16 *text) {
    for (; *text; ++text) {
        KelOpenGlFontDrawCharWide(f, *text);
    }
}

double KelOpenGlFontGetAscent(const KelOpenGlFont *f) { return KelFontGetAscent(&f->font); }

double KelOpenGlFontGetDescent(const KelOpenGlFont *f) { return KelFontGetDescent(&f->font); }

KelBool KelOpenGlHasGlyphs_(const char *utf8Text) { return HasGlyphs(utf8Text, nullptr); }

KelBool KelOpenGlHasGlyphsWide_(const KelUint16 *wideText) { return HasGlyphs(nullptr, wideText); }

KelTextRectangle *KelTextRectangleConstruct(KelTextRectangle *r) {
    KelTextRectangleClear(r);
    return r;
}

void KelTextRectangleClear(KelTextRectangle *r) {
    // The pen starts at 0, 0; empty marks that no box was met yet, so that these zeros never count
    // as bounds.
    r->originX = r->originY = r->xPosition = r->yPosition = r->xMaximum = r->yMaximum = 0.0;
    r->empty = true;
}

void KelTextRectangleAddWideChar(KelTextRectangle *r, KelOpenGlFont *f, KelUint16 code) {
    const KelOpenGlCharacter *ch = KelOpenGlFontGetCharacter(f, code);
    if (!ch) {
        return;
    }
    const KelGlyphMetrics *m = ch->metrics;
    const double x0 = m->xMin + r->originX;
    const double y0 = m->yMin + r->originY;
    const double x1 = m->xMax + r->originX;
    const double y1 = m->yMax + r->originY;
    if (r->empty) {
        r->xPosition = x0;
        r->yPosition = y0;
        r->xMaximum = x1;
        r->yMaximum = y1;
        r->empty = false;
    } else {
        r->xPosition = x0 < r->xPosition ? x0 : r->xPosition;
        r->yPosition = y0 < r->yPosition ? y0 : r->yPosition;
        r->xMaximum = x1 > r->xMaximum ? x1 : r->xMaximum;
        r->yMaximum = y1 > r->yMaximum ? y1 : r->yMaximum;
    }
    // The width of the bounds comes from glyph boxes, not from the pen: a box from 50 to 450 with
    // advance 500 gives width 400 and puts the next glyph at 500.
    r->originX += m->advance;
}

void KelTextRectangleAddText(KelTextRectangle *r, KelOpenGlFont *f, const char *text) {
    for (; *text; ++text) {
        KelTextRectangleAddWideChar(r, f, static_cast<KelUint16>(static_cast<KelInt16>(static_cast<signed char>(*text))));
    }
}

void KelTextRectangleAddTextWide(KelTextRectangle *r, KelOpenGlFont *f, const KelUint16 *text) {
    for (; *text; ++text) {
        KelTextRectangleAddWideChar(r, f, *text);
    }
}
