// Session capabilities for signalling tests: one audio connection (PCMU at
// 8 kHz), as test peers offer and answer.
#ifndef KEL_TESTING_KELTESTCAPABILITIES_H
#define KEL_TESTING_KELTESTCAPABILITIES_H

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Signaling/KelConnection.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Signaling/KelSessionCapabilities.h"

namespace keltest {

// Constructs caps (the caller destructs them) with one PCMU audio connection.
inline void ConstructOneAudioConnection(KelSessionCapabilities *caps) {
    KelAllocator *a = KelMallocAllocatorGet();
    KelSessionCapabilitiesConstructDefault(caps, a);
    KelConnection c;
    KelConnectionConstruct(&c, 1, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVPF, a);
    KelMedia m;
    KelMediaConstruct(&m, 0, "PCMU", a);
    KelMediaSetClockRate(&m, 8000);
    KelVector_KelMedia media;
    KelVectorConstructDefault(&media, a);
    KelVectorPushBack(&media, &m);
    KelConnectionSetMedia(&c, &media);
    KelVectorDestruct(&media);
    KelMediaDestruct(&m);
    KelVectorPushBack(&caps->connections, &c);
    caps->hasConnections = true;
    KelConnectionDestruct(&c);
}

}  // namespace keltest

#endif
