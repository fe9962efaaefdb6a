// Writes the built-in font's tables (KelFontTable.h) as the glyph file the
// program loads as its system font (<Resources>/System.tkf):
//
//   kel_system_font_writer OUT.tkf
//
// The layout is KelFont.h's: the header, the pages that have glyphs, each
// glyph record in code-unit order and the default glyph last. The build runs
// it, so the file always matches the tables compiled into the program.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Kel/Ui/KelFont.h"
#include "Kel/Ui/KelFontTable.h"

namespace {

void PutU16(std::vector<std::uint8_t> *b, std::uint16_t v) {
    b->push_back(static_cast<std::uint8_t>(v));
    b->push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(std::vector<std::uint8_t> *b, std::uint32_t v) {
    PutU16(b, static_cast<std::uint16_t>(v));
    PutU16(b, static_cast<std::uint16_t>(v >> 16));
}

void SetU32(std::vector<std::uint8_t> *b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        (*b)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint16_t Fixed(float em) {
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(em * 4096.0f)));
}

void PutGlyph(std::vector<std::uint8_t> *b, const KelGlyph *g) {
    const KelGlyphMetrics &m = g->metrics;
    for (float v : {m.xMin, m.yMin, m.xMax, m.yMax, m.advance}) {
        PutU16(b, Fixed(v));
    }
    PutU16(b, static_cast<std::uint16_t>(g->outlineSize / 6));
    if (g->outlineSize != 0) {
        b->insert(b->end(), g->outline, g->outline + g->outlineSize);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.tkf\n", argv[0]);
        return 2;
    }
    static_assert(kelFontHeaderSize == 16 + 4 * kelFontPageCount);
    std::vector<std::uint8_t> b{'T', 'K', 'F', '!'};
    PutU32(&b, 1);
    PutU16(&b, Fixed(kelFontBuiltInDescent));
    PutU16(&b, Fixed(kelFontBuiltInAscent));
    PutU32(&b, 0);  // the default glyph's offset, set below
    b.resize(kelFontHeaderSize, 0);
    std::size_t pages[kelFontPageCount] = {};
    for (KelUint c = 0; c < kelFontTableSize; ++c) {
        const KelUint p = c / kelFontPageSize;
        if (KelFontTableHasGlyph(c) && pages[p] == 0) {
            pages[p] = b.size();
            SetU32(&b, 16 + 4 * p, static_cast<std::uint32_t>(b.size()));
            b.resize(b.size() + kelFontPageRecordSize, 0);
        }
    }
    for (KelUint c = 0; c < kelFontTableSize; ++c) {
        if (KelFontTableHasGlyph(c)) {
            SetU32(&b, pages[c / kelFontPageSize] + 4 * (c % kelFontPageSize), static_cast<std::uint32_t>(b.size()));
            PutGlyph(&b, KelFontTableGetGlyph(c));
        }
    }
    SetU32(&b, 12, static_cast<std::uint32_t>(b.size()));
    PutGlyph(&b, KelFontTableGetDefaultGlyph());

    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    if (std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
