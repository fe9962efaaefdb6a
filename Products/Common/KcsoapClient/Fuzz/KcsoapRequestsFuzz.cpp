// libFuzzer target: reading portal requests as typed records. Every request
// that reads writes out in every form, reads back, and writes the same text
// again.
#include <cstddef>
#include <cstdint>

#include "Kel/Testing/KelFuzzXmlRoundTrip.h"
#include "Products/Common/KcsoapClient/Kcsoap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KcsoapRequests *first =
        KcsoapRequestsCreateFromXmlWithLength(reinterpret_cast<const char *>(data), size, KelFuzzHeap());
    if (first != nullptr) {
        KelFuzzRewriteEveryForm(KcsoapRequestsCreateFromXmlWithLength, KcsoapRequestsDestroy, KcsoapRequestsEncodeRoot,
                                first);
        KcsoapRequestsDestroy(first);
    }
    return 0;
}
