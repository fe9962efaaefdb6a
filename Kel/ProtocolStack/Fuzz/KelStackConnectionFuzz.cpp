// Feeds framed bytes to an inbound stack connection of a stack without
// listeners, cut into pieces whose sizes the first byte chooses: the framer,
// the incremental packet parser and the discard-until-the-message-ends logic
// see every input; complete packets reach the stack's attach step.
#include <cstddef>
#include <cstdint>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/ProtocolStack/KelProtocolStack.h"

namespace {

struct Harness {
    KelTimerManager timers{};
    KelProtocolStack stack{};
    KelTransportPlugIn plugIn{};
    KelTransport transport{};
    bool ready = false;

    Harness() {
        if (!KelProtocolStackInitialize()) {
            return;
        }
        KelAllocator *a = KelMallocAllocatorGet();
        if (KelTimerManagerConstruct(&timers, 16, 1, a) == nullptr ||
            KelProtocolStackConstruct(&stack, &timers, nullptr, a) == nullptr) {
            return;
        }
        // A byte-stream transport that is never asked to create anything.
        plugIn.name = "fuzz";
        plugIn.reliable = true;
        KelTransportConstructBase(&transport, &plugIn);
        stack.receiveLimit = 64 * 1024;
        ready = true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Harness harness;
    if (!harness.ready || size == 0) {
        return 0;
    }
    KelStackConnection sc;
    if (KelStackConnectionConstructInbound(&sc, &harness.stack, &harness.transport, nullptr, nullptr) == nullptr) {
        return 0;
    }
    size_t piece = (data[0] % 64) + 1;
    for (size_t pos = 1; pos < size; pos += piece) {
        size_t n = size - pos < piece ? size - pos : piece;
        if (!KelStackConnectionParse(&sc, data + pos, n, false, nullptr)) {
            break;
        }
    }
    KelStackConnectionDestruct(&sc);
    return 0;
}
