/*
 * Loads a glyph file into a two-level tree and serves metrics and outlines from it, or from the
 * constant tables when the font's object pointer is null. LoadFile builds the implementation
 * through Load and LoadPages, then hands it to a shared pointer whose deleter tears it down.
 * KelFontGetGlyph reads outlines later from the file that the implementation keeps open. The
 * default font is shared state behind its own mutex, and KelFontInitialize has to run before it is
 * copied or replaced.
 */
#include "Kel/Ui/KelFont.h"

#include <cstring>

#include "Kel/Ui/KelFontTable.h"
#include "Kel/Utils/KelByteReader.h"
#include "Kel/Utils/KelUtf8.h"

namespace {

// The process-wide default; an empty pointer is the built-in font.
KelFont gDefaultFont;
KelMutex gDefaultFontMutex;
bool gInitialised = false;

// Reads exactly size bytes at the current position; false on a short read.
KelBool ReadExactly(KelFile *file, void *buffer, KelSizeT size) { return KelFileRead(file, buffer, size) == size; }

// Moves the font's one file position. It takes no lock because it runs only during loading, before
// another thread can reach the implementation.
KelBool ReadAt(KelFile *file, KelUint32 offset, void *buffer, KelSizeT size) {
    return KelFileSetPosition(file, offset) && ReadExactly(file, buffer, size);
}

// The signed cast has to come before the float conversion: raw 0xF800 is -2048 and gives -0.5 em,
// where the unsigned value would give 15.5.
float Em(KelUint16 raw) { return static_cast<float>(static_cast<KelInt16>(raw)) * kelFontUnit; }

// The five metrics of a glyph record whose first bytes are in record.
KelBool ParseMetrics(const KelUint8 *record, KelGlyphMetrics *m) {
    KelByteReader r = KelByteReaderMake(record, 10);
    KelUint16 v[5];
    for (KelUint16 &x : v) {
        if (!KelByteReaderReadU16Le(&r, &x)) {
            return false;
        }
    }
    *m = {Em(v[0]), Em(v[1]), Em(v[2]), Em(v[3]), Em(v[4])};
    return true;
}

// Reads the triangle count at the current position and the triangles after
// it. With no triangles the outline is null; a short read leaves it null.
KelBool ReadGlyphOutline(KelFile *file, KelGlyph *glyph, KelAllocator *allocator) {
    KelUint8 countBytes[2];
    if (!ReadExactly(file, countBytes, sizeof countBytes)) {
        return false;
    }
    // The count is little-endian: bytes 02 01 mean 258 triangles, or 1,548 bytes. The largest
    // count, 65,535, needs 393,210 bytes, so the product cannot overflow.
    const KelUint32 size = 6u * static_cast<KelUint32>(countBytes[0] | countBytes[1] << 8);
    if (size == 0) {
        glyph->outline = nullptr;
        glyph->outlineSize = 0;
        return true;
    }
    auto *bytes = static_cast<KelUint8 *>(KelAllocatorAllocate(allocator, size));
    if (!bytes) {
        return false;
    }
    if (!ReadExactly(file, bytes, size)) {
        KelAllocatorDeallocate(allocator, bytes, size);
        return false;
    }
    // Set only once every byte has arrived, so a failure above leaves the glyph without a pointer
    // to the freed buffer.
    glyph->outline = bytes;
    glyph->outlineSize = size;
    return true;
}

void FreeOutline(KelGlyph *glyph, KelAllocator *allocator) {
    if (glyph->outline) {
        // The size is passed back to the allocator, so outlineSize must keep the allocated size
        // for as long as outline is set.
        KelAllocatorDeallocate(allocator, const_cast<KelUint8 *>(glyph->outline), glyph->outlineSize);
        glyph->outline = nullptr;
    }
}

void DeleteGlyphTree(KelFontImpl *impl) {
    for (KelGlyph **&page : impl->pages) {
        if (!page) {
            continue;
        }
        for (KelSizeT i = 0; i < kelFontPageSize; ++i) {
            if (page[i]) {
                FreeOutline(page[i], impl->allocator);
                KelAllocatorDeallocate(impl->allocator, page[i], sizeof(KelGlyph));
            }
        }
        KelAllocatorDeallocate(impl->allocator, page, kelFontPageSize * sizeof(KelGlyph *));
        page = nullptr;
    }
    // The default glyph is a member of the implementation, so only its outline is freed here.
    FreeOutline(&impl->defaultGlyph, impl->allocator);
}

// Frees what an implementation holds after its mutex, path and file were
// made (the tree may be partly built).
void ImplDestruct(KelFontImpl *impl) {
    DeleteGlyphTree(impl);
    KelFileDestruct(&impl->file);
    KelStringDestruct(&impl->typeface);
    KelMutexDestruct(&impl->lock);
    // This comes last because the steps above use the implementation's fields, its allocator
    // included.
    KelAllocatorDeallocate(impl->allocator, impl, sizeof(KelFontImpl));
}

void ImplDeleter(void *object, KelAllocator *) { ImplDestruct(static_cast<KelFontImpl *>(object)); }

KelBool LoadPages(KelFontImpl *impl, const KelUint32 *pageOffsets) {
    KelUint8 page[kelFontPageRecordSize];
    // Ten of the twelve bytes: the triangle count is left for ReadGlyphOutline, which reads it
    // together with the triangles.
    KelUint8 record[kelFontGlyphRecordSize - 2];
    for (KelSizeT p = 0; p < kelFontPageCount; ++p) {
        if (pageOffsets[p] == 0) {
            continue;
        }
        auto **glyphs =
            static_cast<KelGlyph **>(KelAllocatorAllocate(impl->allocator, kelFontPageSize * sizeof(KelGlyph *)));
        if (!glyphs) {
            return false;
        }
        // The page is zeroed and attached to the tree before its record is read, and each glyph
        // below is attached before its metrics are. A failure at any point then leaves only null
        // or valid pointers, which ImplDestruct can free when LoadFile gives up.
        std::memset(glyphs, 0, kelFontPageSize * sizeof(KelGlyph *));
        impl->pages[p] = glyphs;
        if (!ReadAt(&impl->file, pageOffsets[p], page, sizeof page)) {
            return false;
        }
        KelByteReader r = KelByteReaderMake(page, sizeof page);
        for (KelSizeT i = 0; i < kelFontPageSize; ++i) {
            KelUint32 offset = 0;
            // The result needs no check, as 128 offsets of 4 bytes exactly fill the 512-byte page.
            KelByteReaderReadU32Le(&r, &offset);
            if (offset == 0) {
                continue;
            }
            auto *glyph = static_cast<KelGlyph *>(KelAllocatorAllocate(impl->allocator, sizeof(KelGlyph)));
            if (!glyph) {
                return false;
            }
            *glyph = {nullptr, 0, {}, 0};
            glyphs[i] = glyph;
            if (!ReadAt(&impl->file, offset, record, sizeof record) || !ParseMetrics(record, &glyph->metrics)) {
                return false;
            }
            // Points at the triangle count: a record at offset 5,000 has its count at 5,010. A
            // nonzero value marks the outline as still unread.
            glyph->outlinePosition = offset + static_cast<KelUint32>(sizeof record);
        }
    }
    return true;
}

KelBool Load(KelFontImpl *impl) {
    KelUint8 header[kelFontHeaderSize];
    if (!ReadExactly(&impl->file, header, sizeof header) || std::memcmp(header, "TKF!", 4) != 0) {
        return false;
    }
    // The range starts after the magic. The 2,060 bytes left hold exactly 4 + 2 + 2 + 4 + 512 * 4,
    // so the reads below cannot run short.
    KelByteReader r = KelByteReaderMakeRange(header, sizeof header, 4, sizeof header);
    KelUint32 version = 0;
    KelUint16 descent = 0;
    KelUint16 ascent = 0;
    KelUint32 defaultOffset = 0;
    KelUint32 pageOffsets[kelFontPageCount];
    KelByteReaderReadU32Le(&r, &version);
    KelByteReaderReadU16Le(&r, &descent);
    KelByteReaderReadU16Le(&r, &ascent);
    KelByteReaderReadU32Le(&r, &defaultOffset);
    for (KelUint32 &offset : pageOffsets) {
        KelByteReaderReadU32Le(&r, &offset);
    }
    if (version != 1) {
        return false;
    }
    impl->descent = Em(descent);
    impl->ascent = Em(ascent);
    if (!LoadPages(impl, pageOffsets)) {
        return false;
    }
    KelUint8 record[kelFontGlyphRecordSize - 2];
    // Reading the ten-byte record leaves the file at the triangle count, where ReadGlyphOutline
    // expects it. The default outline is read now, not on demand, so KelFontGetGlyph can return
    // this glyph without locking.
    return ReadAt(&impl->file, defaultOffset, record, sizeof record) &&
           ParseMetrics(record, &impl->defaultGlyph.metrics) &&
           ReadGlyphOutline(&impl->file, &impl->defaultGlyph, impl->allocator);
}

KelFont *LoadFile(KelFont *font, const char *path, KelAllocator *allocator) {
    auto *impl = static_cast<KelFontImpl *>(KelAllocatorAllocate(allocator, sizeof(KelFontImpl)));
    if (!impl) {
        KelSharedPtrConstructDefault(font);
        return nullptr;
    }
    // Null page pointers, a null default outline and a zero outlinePosition all come from this,
    // and DeleteGlyphTree relies on them if loading fails early.
    std::memset(static_cast<void *>(impl), 0, sizeof(KelFontImpl));
    impl->allocator = allocator;
    if (!KelMutexConstruct(&impl->lock)) {
        // ImplDestruct cannot be used yet, since it would also destroy the mutex, file and string
        // that were never made.
        KelAllocatorDeallocate(allocator, impl, sizeof(KelFontImpl));
        KelSharedPtrConstructDefault(font);
        return nullptr;
    }
    KelFileConstructDefault(&impl->file);
    if (!KelStringConstructCStr(&impl->typeface, path, allocator)) {
        // Gives ImplDestruct a constructed string to destroy; the file was default-constructed
        // above for the same reason.
        KelStringConstructDefault(&impl->typeface, allocator);
        ImplDestruct(impl);
        KelSharedPtrConstructDefault(font);
        return nullptr;
    }
    // The steps run in this order and stop at the first failure. Until the shared pointer has
    // taken over, the implementation belongs to this function, which frees it itself.
    if (!KelFileOpen(&impl->file, path, KEL_FILE_MODE_READ | KEL_FILE_MODE_BINARY) || !Load(impl) ||
        !KelSharedPtrConstructWithDeleter(font, impl, &ImplDeleter, allocator)) {
        ImplDestruct(impl);
        KelSharedPtrConstructDefault(font);
        return nullptr;
    }
    return font;
}

// The upper nine bits pick the page and the lower seven the slot: 0x1234 is page 36, slot 52, as
// 36 * 128 + 52 = 4,660. The mask keeps the page index at 511 or below. Null means that the page
// or the glyph is absent.
const KelGlyph *LookUp(const KelFontImpl *impl, KelUint codeUnit) {
    const KelUint c = codeUnit & 0xFFFF;
    KelGlyph *const *page = impl->pages[c >> 7];
    return page ? page[c & 0x7F] : nullptr;
}

}  // namespace

KelBool KelFontInitialize(void) {
    if (!KelMutexConstruct(&gDefaultFontMutex)) {
        return false;
    }
    KelSharedPtrConstructDefault(&gDefaultFont);
    gInitialised = true;
    return true;
}

void KelFontUninitialize(void) {
    // Makes a call without a successful KelFontInitialize, or a second call, do nothing.
    if (!gInitialised) {
        return;
    }
    KelSharedPtrDestruct(&gDefaultFont);
    KelMutexDestruct(&gDefaultFontMutex);
    gInitialised = false;
}

KelFont *KelFontConstruct(KelFont *font, const char *path, KelInt, KelAllocator *allocator) {
    if (path) {
        return LoadFile(font, path, allocator);
    }
    KEL_ASSERT(gInitialised);
    // Held while copying so that KelFontSetDefault on another thread cannot replace the default
    // halfway through.
    KelMutexLocker locker(&gDefaultFontMutex);
    return KelSharedPtrConstructCopy(font, &gDefaultFont);
}

KelFont *KelFontConstructCopy(KelFont *dst, const KelFont *src) { return KelSharedPtrConstructCopy(dst, src); }

KelFont *KelFontAssign(KelFont *dst, const KelFont *src) { return KelSharedPtrAssign(dst, src); }

void KelFontDestruct(KelFont *font) { KelSharedPtrDestruct(font); }

// Compares identity, not content: loading the same path twice gives two unequal fonts, while a
// copy equals its source.
KelBool KelFontEqual(const KelFont *a, const KelFont *b) { return a->object == b->object; }

KelBool KelFontLess(const KelFont *, const KelFont *) { return false; }

void KelFontSetDefault(const KelFont *font) {
    KEL_ASSERT(gInitialised);
    KelMutexLocker locker(&gDefaultFontMutex);
    KelSharedPtrAssign(&gDefaultFont, font);
}

KelFontImpl *KelFontGetImpl(KelFont *font) { return font->object; }
const KelFontImpl *KelFontGetImplConst(const KelFont *font) { return font->object; }

const char *KelFontGetTypeface(const KelFont *font) {
    return font->object ? KelStringGetCStr(&font->object->typeface) : "System";
}

KelInt KelFontGetStyle(const KelFont *) { return 0; }

float KelFontGetAscent(const KelFont *font) { return font->object ? font->object->ascent : kelFontBuiltInAscent; }

float KelFontGetDescent(const KelFont *font) { return font->object ? font->object->descent : kelFontBuiltInDescent; }

KelBool KelFontHasGlyph(const KelFont *font, KelUint codeUnit) {
    // Both branches drop the high bits, LookUp doing so itself, so 0x10041 asks about 0x41 for
    // either kind of font.
    return font->object ? LookUp(font->object, codeUnit) != nullptr : KelFontTableHasGlyph(codeUnit & 0xFFFF);
}

KelBool KelFontHasGlyphs(const KelFont *font, const char *utf8Text) {
    const char *cursor = utf8Text;
    while (*cursor) {
        KelUint16 c = 0;
        if (!KelUtf8DecodeChar(&cursor, &c) || !KelFontHasGlyph(font, c)) {
            return false;
        }
    }
    return true;
}

KelBool KelFontHasGlyphsWide(const KelFont *font, const KelUint16 *wideText) {
    for (const KelUint16 *c = wideText; *c; ++c) {
        if (!KelFontHasGlyph(font, *c)) {
            return false;
        }
    }
    return true;
}

// Needs no lock, because metrics are filled in during loading and not written again; only the
// outline fields change later.
const KelGlyphMetrics *KelFontGetGlyphMetrics(const KelFont *font, KelUint codeUnit) {
    if (!font->object) {
        return &KelFontTableGetGlyph(codeUnit & 0xFFFF)->metrics;
    }
    const KelGlyph *glyph = LookUp(font->object, codeUnit);
    return glyph ? &glyph->metrics : &font->object->defaultGlyph.metrics;
}

const KelGlyph *KelFontGetGlyph(KelFont *font, KelUint codeUnit) {
    KelFontImpl *impl = font->object;
    if (!impl) {
        return KelFontTableGetGlyph(codeUnit & 0xFFFF);
    }
    KelGlyph *glyph = const_cast<KelGlyph *>(LookUp(impl, codeUnit));
    if (!glyph) {
        return &impl->defaultGlyph;
    }
    // Taken before outlinePosition is tested. When two threads ask for the same unread glyph, the
    // second waits, then finds 0 and returns the outline that the first one read.
    KelMutexLocker locker(&impl->lock);
    if (glyph->outlinePosition != 0) {
        const KelUint32 position = glyph->outlinePosition;
        glyph->outlinePosition = 0;  // read once: a failure is not retried
        // The seek and the read stay under one lock, since another glyph's read would move the
        // shared file position between them.
        if (!KelFileSetPosition(&impl->file, position) || !ReadGlyphOutline(&impl->file, glyph, impl->allocator)) {
            glyph->outlineSize = 0;
            return nullptr;
        }
    }
    return glyph;
}
