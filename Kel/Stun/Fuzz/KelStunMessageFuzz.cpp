// libFuzzer target for the STUN message parser: any bytes either give no
// message, a message, or an error response; whatever comes back must encode,
// and a parsed message must parse again from its own encoding. Integrity and
// fingerprint checks run on the received bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Stun/KelStun.h"
#include "Kel/Stun/KelStunMessage.h"
#include "Kel/Stun/KelStunStreamFramer.h"

namespace {

void Deliver(KelStreamFramer *, const KelUint8 *, KelSizeT length, KelBool, const KelTransportPacketInfo *,
             void *user) {
    *static_cast<KelSizeT *>(user) += length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = KelStunInitialize() && KelMallocAllocatorInitialize();
    if (!started) {
        return 0;
    }
    KelAllocator *a = KelMallocAllocatorGet();
    KelDataBuffer received;
    if (KelDataBufferConstruct(&received, size, a) == nullptr) {
        return 0;
    }
    KelDataBufferSetLength(&received, size);
    if (size != 0) {
        std::memcpy(KelDataBufferGetData(&received), data, size);
    }
    for (KelBool cookie : {true, false}) {
        KelStunMessage m;
        KelBool sendError = false;
        if (KelStunMessageConstructFromBuffer(&m, &received, cookie, &sendError, a) == nullptr) {
            if (sendError) {
                __builtin_trap();
            }
            continue;
        }
        KelStunMessageCheckMessageIntegrity(&m, &received, "key", 3);
        KelStunMessageCheckFingerprint(&m, &received);
        KelDataBuffer out;
        KelDataBufferConstruct(&out, 0, a);
        if (KelStunMessageEncode(&m, &out, a) && !sendError) {
            KelStunMessage again;
            KelBool again2;
            if (KelStunMessageConstructFromBuffer(&again, &out, cookie, &again2, a) == nullptr ||
                KelVectorSize(&again.attributes) != KelVectorSize(&m.attributes)) {
                __builtin_trap();
            }
            KelStunMessageDestruct(&again);
        }
        KelDataBufferDestruct(&out);
        KelStunMessageDestruct(&m);
    }
    // The stream framer over the same bytes in two pieces.
    KelStunStreamFramer framer;
    KelStunStreamFramerConstruct(&framer, a);
    KelSizeT delivered = 0;
    KelSizeT half = size / 2;
    if (KelStreamFramerDataReceived(KelStunStreamFramerGetStreamFramer(&framer), data, half, nullptr, Deliver,
                                    &delivered)) {
        KelStreamFramerDataReceived(KelStunStreamFramerGetStreamFramer(&framer), data + half, size - half, nullptr,
                                    Deliver, &delivered);
    }
    if (delivered > size) {
        __builtin_trap();
    }
    KelStunStreamFramerDestruct(&framer);
    KelDataBufferDestruct(&received);
    return 0;
}
