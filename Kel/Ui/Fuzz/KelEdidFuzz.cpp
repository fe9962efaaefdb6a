// Feeds arbitrary bytes to the EDID reader and names a screen from what it
// found.
#include <cstddef>
#include <cstdint>

#include "Kel/Ui/KelEdid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KelEdidInfo info;
    if (KelEdidParse(data, size, &info)) {
        volatile char sink = info.name[0];
        static_cast<void>(sink);
    }
    return 0;
}
