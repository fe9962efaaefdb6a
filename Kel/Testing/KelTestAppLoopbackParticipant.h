// An application participant on loopback for the tests and benchmarks of
// the framework and above it (no GoogleTest here, so a benchmark can take it too).
#ifndef KEL_TESTING_KELTESTAPPLOOPBACKPARTICIPANT_H
#define KEL_TESTING_KELTESTAPPLOOPBACKPARTICIPANT_H

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"

namespace kelapptest {

// Builds *participant listening on loopback TCP with its media on loopback
// UDP; returns the construction's result (0 on success). A name, when given,
// is the display name and the user part of the participant's URI.
inline KelInt ConstructLoopbackParticipant(KelAppParticipant *participant, const char *name = nullptr) {
    KelAllocator *allocator = KelMallocAllocatorGet();
    KelVector_KelTransportAddress list, media;
    KelVectorConstructDefault(&list, allocator);
    KelVectorConstructDefault(&media, allocator);
    KelTransportAddress address;
    KelTransportAddressConstructFromString(&address, KelAppParticipantGetTcpTransport(), "127.0.0.1:0", 11);
    KelVectorPushBack(&list, &address);
    KelTransportAddressDestruct(&address);
    KelTransportAddressConstructFromString(&address, KelAppParticipantGetUdpTransport(), "127.0.0.1:0", 11);
    KelVectorPushBack(&media, &address);
    KelTransportAddressDestruct(&address);
    KelUri uri;
    KelUriConstructScip(&uri, name, "127.0.0.1", 0, "TCP", allocator);
    const KelInt result = KelAppParticipantConstructEx(participant, name != nullptr ? name : "app", &uri, &list, &media, false, nullptr, 0,
                                                       false, nullptr, nullptr, nullptr);
    KelUriDestruct(&uri);
    KelVectorDestruct(&media);
    KelVectorDestruct(&list);
    return result;
}

// Builds *focus, a conference focus's SCIP stack on the framework's own loop
// listening on loopback TCP (not started). *built tells whether the stack
// exists (to destruct), also when the listener failed; true once it listens.
inline bool ConstructLoopbackFocus(KelScipSignalingStack *focus, bool *built) {
    KelAllocator *allocator = KelMallocAllocatorGet();
    *built = KelScipSignalingStackConstruct(focus, KelSocketTimerLoopGetTimerManager(KelAppParticipantGetSocketTimerLoop()),
                                            allocator) != nullptr;
    if (!*built) {
        return false;
    }
    KelUri uri;
    KelUriConstructScip(&uri, "focus", "127.0.0.1", 0, "TCP", allocator);
    KelTransportAddress address;
    KelTransportAddressConstructFromString(&address, KelAppParticipantGetTcpTransport(), "127.0.0.1:0", 11);
    const bool listening = KelScipSignalingStackAddListener(focus, &uri, &address);
    KelTransportAddressDestruct(&address);
    KelUriDestruct(&uri);
    return listening;
}

// A capturer and a 640 x 360 renderer (16:9, up to 20 participants) attached
// to *participant, the renderer started. *capturerBuilt and *rendererBuilt
// tell what exists (to destruct), also on failure.
inline bool AttachCapturerAndRenderer(KelAppParticipant *participant, KelAppCapturer *capturer, bool *capturerBuilt,
                                      KelAppRenderer *renderer, bool *rendererBuilt) {
    KelAllocator *allocator = KelMallocAllocatorGet();
    *capturerBuilt = KelAppCapturerConstruct(capturer, 16, 9, 82944000, nullptr, false, nullptr, nullptr, nullptr,
                                             nullptr, allocator) != nullptr;
    if (!*capturerBuilt || !KelAppCapturerAttachParticipant_(capturer, participant)) {
        return false;
    }
    KelAppRenderer2dLayoutOptions options;
    KelAppRenderer2dLayoutOptionsConstruct(&options, 16, 9, 10, 10, false, false, false);
    *rendererBuilt = KelAppRendererConstruct(renderer, 640, 360, &options, 20, -1, nullptr, nullptr, participant,
                                             nullptr, allocator) != nullptr;
    if (!*rendererBuilt) {
        return false;
    }
    KelAppRendererStart(renderer);
    return true;
}

}  // namespace kelapptest

#endif
