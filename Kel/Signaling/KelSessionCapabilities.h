// KelSessionCapabilities: what the two sides of a signalling session offer
// each other: media sources, stream descriptions, supported extensions (the
// call engine announces its generic data ids there), receive bandwidth and
// flags. The record owns its three lists.
#ifndef KEL_SIGNALING_KELSESSIONCAPABILITIES_H
#define KEL_SIGNALING_KELSESSIONCAPABILITIES_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Signaling/KelConnection.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelTypes.h"

struct KelSessionCapabilities {
    KelVector_KelSource sources;
    KelBool hasSources;
    KelVector_KelConnection connections;  // one per stream
    KelBool hasConnections;
    KelVector_KelString extensions;
    KelBool hasExtensions;
    KelUint bandwidth;  // the most the endpoint receives
    KelInt maxSources;  // -1: not stated
    KelBool focus;      // the endpoint is a conference focus
    KelBool sourceSelection;
};

// Empty, absent lists; bandwidth 0; maxSources -1; no focus, no selection.
KelSessionCapabilities *KelSessionCapabilitiesConstructDefault(KelSessionCapabilities *caps,
                                                               KelAllocator *allocator);
// Each given list copied and marked present (null: empty and absent);
// extensions absent; maxSources 0; no selection. Null when a copy fails.
KelSessionCapabilities *KelSessionCapabilitiesConstruct(KelSessionCapabilities *caps,
                                                        const KelVector_KelSource *sources,
                                                        const KelVector_KelConnection *connections,
                                                        KelUint bandwidth, KelBool focus, KelAllocator *allocator);
KelSessionCapabilities *KelSessionCapabilitiesConstructCopy(KelSessionCapabilities *caps,
                                                            const KelSessionCapabilities *other);
// Null when a member copy fails; caps stays destructible.
KelSessionCapabilities *KelSessionCapabilitiesAssign(KelSessionCapabilities *caps,
                                                     const KelSessionCapabilities *other);
void KelSessionCapabilitiesDestruct(KelSessionCapabilities *caps);
void KelSessionCapabilitiesSwap(KelSessionCapabilities *a, KelSessionCapabilities *b);
// Bandwidth, the presence flags, maxSources, sourceSelection and the lists;
// focus takes no part.
KelBool KelSessionCapabilitiesEqual(const KelSessionCapabilities *a, const KelSessionCapabilities *b);

// Null while the list is absent.
const KelVector_KelSource *KelSessionCapabilitiesGetSources(const KelSessionCapabilities *caps);
const KelVector_KelConnection *KelSessionCapabilitiesGetConnections(const KelSessionCapabilities *caps);
const KelVector_KelString *KelSessionCapabilitiesGetExtensions(const KelSessionCapabilities *caps);
// Null clears the list and marks it absent; otherwise a copy, present
// exactly when non-empty. False only when the copy fails.
KelBool KelSessionCapabilitiesSetSources(KelSessionCapabilities *caps, const KelVector_KelSource *sources);
// A copy, marked present also when empty; false when the copy fails.
KelBool KelSessionCapabilitiesSetExtensions(KelSessionCapabilities *caps, const KelVector_KelString *extensions);
KelUint KelSessionCapabilitiesGetBandwidth(const KelSessionCapabilities *caps);
void KelSessionCapabilitiesSetBandwidth(KelSessionCapabilities *caps, KelUint bandwidth);
KelBool KelSessionCapabilitiesGetFocus(const KelSessionCapabilities *caps);
void KelSessionCapabilitiesSetFocus(KelSessionCapabilities *caps, KelBool focus);
KelInt KelSessionCapabilitiesGetMaxSources(const KelSessionCapabilities *caps);
void KelSessionCapabilitiesSetMaxSources(KelSessionCapabilities *caps, KelInt maxSources);
KelBool KelSessionCapabilitiesGetSourceSelection(const KelSessionCapabilities *caps);
void KelSessionCapabilitiesSetSourceSelection(KelSessionCapabilities *caps, KelBool sourceSelection);

#endif
