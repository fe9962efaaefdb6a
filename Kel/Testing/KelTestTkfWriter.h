// Writes glyph files ("TKF!") for the font tests and the fuzz corpus: a
// header, the pages that have glyphs, then each glyph record in code-unit
// order and the default glyph last. Knobs break one thing at a time.
#ifndef KEL_TESTING_KELTESTTKFWRITER_H
#define KEL_TESTING_KELTESTTKFWRITER_H

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Kel/Ui/KelFont.h"

namespace keltest {

struct TkfGlyph {
    KelGlyphMetrics metrics{};
    std::vector<std::uint8_t> outline;  // 6 bytes a triangle
};

struct TkfFont {
    float ascent = 0.75f;
    float descent = -0.25f;
    TkfGlyph defaultGlyph;
    std::map<KelUint16, TkfGlyph> glyphs;
    std::uint32_t version = 1;
    const char *magic = "TKF!";
    int truncateGlyph = -1;        // this code unit's record is last and stops after its metrics
    int emptyPageTable = -1;       // this page's table entry is 0
};

inline void PutU16(std::vector<std::uint8_t> *b, std::uint16_t v) {
    b->push_back(static_cast<std::uint8_t>(v));
    b->push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void PutU32(std::vector<std::uint8_t> *b, std::uint32_t v) {
    PutU16(b, static_cast<std::uint16_t>(v));
    PutU16(b, static_cast<std::uint16_t>(v >> 16));
}

inline void SetU32(std::vector<std::uint8_t> *b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        (*b)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

inline std::uint16_t Fixed(float em) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(em * 4096.0f))); }

inline void PutGlyph(std::vector<std::uint8_t> *b, const TkfGlyph &g, bool truncate) {
    const KelGlyphMetrics &m = g.metrics;
    for (float v : {m.xMin, m.yMin, m.xMax, m.yMax, m.advance}) {
        PutU16(b, Fixed(v));
    }
    if (truncate) {
        return;
    }
    PutU16(b, static_cast<std::uint16_t>(g.outline.size() / 6));
    b->insert(b->end(), g.outline.begin(), g.outline.end());
}

inline std::vector<std::uint8_t> WriteTkf(const TkfFont &font) {
    std::vector<std::uint8_t> b(font.magic, font.magic + 4);
    PutU32(&b, font.version);
    PutU16(&b, Fixed(font.descent));
    PutU16(&b, Fixed(font.ascent));
    PutU32(&b, 0);  // default glyph, set below
    b.resize(b.size() + 4 * 512, 0);
    std::map<int, std::size_t> pages;
    for (const auto &[code, glyph] : font.glyphs) {
        const int p = code >> 7;
        if (!pages.count(p)) {
            pages[p] = b.size();
            if (p != font.emptyPageTable) {
                SetU32(&b, 16 + 4 * p, static_cast<std::uint32_t>(b.size()));
            }
            b.resize(b.size() + 512, 0);
        }
    }
    for (const auto &[code, glyph] : font.glyphs) {
        if (code != font.truncateGlyph) {
            SetU32(&b, pages[code >> 7] + 4 * (code & 0x7F), static_cast<std::uint32_t>(b.size()));
            PutGlyph(&b, glyph, false);
        }
    }
    SetU32(&b, 12, static_cast<std::uint32_t>(b.size()));
    PutGlyph(&b, font.defaultGlyph, false);
    // A truncated record goes last, so the file ends right after its metrics.
    if (auto t = font.glyphs.find(static_cast<KelUint16>(font.truncateGlyph)); font.truncateGlyph >= 0 && t != font.glyphs.end()) {
        SetU32(&b, pages[t->first >> 7] + 4 * (t->first & 0x7F), static_cast<std::uint32_t>(b.size()));
        PutGlyph(&b, t->second, true);
    }
    return b;
}

}  // namespace keltest

#endif
