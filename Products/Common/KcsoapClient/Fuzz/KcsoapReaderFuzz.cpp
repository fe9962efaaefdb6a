// libFuzzer target: reading portal SOAP answers. Every answer that reads
// writes out in every form, reads back, and writes the same text again.
#include <cstddef>
#include <cstdint>

#include "Kel/Testing/KelFuzzXmlRoundTrip.h"
#include "Products/Common/KcsoapClient/Kcsoap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KcsoapResponseBody *first =
        KcsoapResponseBodyCreateFromXmlWithLength(reinterpret_cast<const char *>(data), size, KelFuzzHeap());
    if (first != nullptr) {
        KelFuzzRewriteEveryForm(KcsoapResponseBodyCreateFromXmlWithLength, KcsoapResponseBodyDestroy,
                                KcsoapResponseBodyEncodeRoot, first);
        KcsoapResponseBodyDestroy(first);
    }
    return 0;
}
