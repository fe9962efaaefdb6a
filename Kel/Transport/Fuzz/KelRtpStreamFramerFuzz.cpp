// libFuzzer target for the RFC 4571 RTP framer's input path (see
// KelStreamFramerFuzz.h for the checks).
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Transport/Fuzz/KelStreamFramerFuzz.h"
#include "Kel/Transport/KelRtpStreamFramer.h"
#include "Kel/Transport/KelTransportLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Static, so the process-wide setup runs once, at the first input.
    static bool initialized = KelOsInitialize() && KelTransportLogInit();
    kelfuzz::Check(initialized);
    // Storage reused by the passes: Run constructs a framer in it for each pass and destructs it
    // before the next; input under 4 bytes constructs none.
    KelRtpStreamFramer rs;
    kelfuzz::Run(
        data, size,
        [&](bool completeOnly) {
            kelfuzz::Check(KelRtpStreamFramerConstruct(&rs, completeOnly, KelMallocAllocatorGet()) != nullptr);
            return KelRtpStreamFramerGetStreamFramer(&rs);
        },
        [&] { KelRtpStreamFramerDestruct(&rs); });
    return 0;
}
