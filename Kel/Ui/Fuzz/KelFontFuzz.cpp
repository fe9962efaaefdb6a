// Loads arbitrary bytes as a glyph file (through an in-memory file, so the
// reader sees a real path) and reads every glyph it offers.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Ui/KelFont.h"
#include "Kel/Utils/KelUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = KelUtilsInitialize() && KelOsInitialize() && KelFileInitialize() &&
                                KelFontInitialize();
    if (!started) {
        return 0;
    }
    const int fd = memfd_create("tkf", 0);
    if (fd < 0) {
        return 0;
    }
    // An empty input skips the write but still reaches the loader as a zero-length file. A short
    // write skips the run, so the loader sees exactly the given bytes.
    if (size == 0 || write(fd, data, size) == static_cast<ssize_t>(size)) {
        char path[64];
        // Opening this path gives the loader its own file position at 0, while fd itself stands at
        // the end after the write.
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        KelFont font;
        if (KelFontConstruct(&font, path, 0, KelMallocAllocatorGetDefault())) {
            volatile float sink = KelFontGetAscent(&font);
            for (KelUint c = 0; c < 0x10000; ++c) {
                if (KelFontHasGlyph(&font, c)) {
                    const KelGlyph *g = KelFontGetGlyph(&font, c);
                    // Spaces and other glyphs without triangles have no last byte to read, and a
                    // failed outline read gives null.
                    if (g && g->outlineSize) {
                        sink = sink + g->outline[g->outlineSize - 1];
                    }
                }
            }
            static_cast<void>(sink);
            KelFontDestruct(&font);
        }
    }
    close(fd);
    return 0;
}
