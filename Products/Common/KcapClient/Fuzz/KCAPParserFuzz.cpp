// libFuzzer target: reading KCAP 2.0 documents. Every document that reads
// writes out in every form, reads back, and writes the same text again.
#include <cstddef>
#include <cstdint>

#include "Kel/Testing/KelFuzzXmlRoundTrip.h"
#include "Products/Common/KcapClient/KCAPParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KCAP20Message *first =
        KCAP20MessageCreateFromXmlWithLength(reinterpret_cast<const char *>(data), size, KelFuzzHeap());
    if (first != nullptr) {
        KelFuzzRewriteEveryForm(KCAP20MessageCreateFromXmlWithLength, KCAP20MessageDestroy, KCAP20MessageEncodeRoot,
                                first);
        KCAP20MessageDestroy(first);
    }
    return 0;
}
