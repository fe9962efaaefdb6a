// libFuzzer target for the packet framer's input path (see
// KelStreamFramerFuzz.h for the checks).
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Transport/Fuzz/KelStreamFramerFuzz.h"
#include "Kel/Transport/KelPacketStreamFramer.h"
#include "Kel/Transport/KelTransportLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialized = KelOsInitialize() && KelTransportLogInit();
    kelfuzz::Check(initialized);
    KelPacketStreamFramer ps;
    kelfuzz::Run(
        data, size,
        [&](bool completeOnly) {
            // A small bound keeps announced lengths from costing memory.
            kelfuzz::Check(KelPacketStreamFramerConstructEx(&ps, completeOnly, 1 << 16, KelMallocAllocatorGet()) !=
                           nullptr);
            return KelPacketStreamFramerGetStreamFramer(&ps);
        },
        [&] { KelPacketStreamFramerDestruct(&ps); });
    return 0;
}
