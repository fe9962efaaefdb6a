#include "Kel/Signaling/KelSessionCapabilities.h"

#include "Kel/Signaling/KelSignalingInternal.h"

KelSessionCapabilities *KelSessionCapabilitiesConstructDefault(KelSessionCapabilities *caps,
                                                               KelAllocator *allocator) {
    KelVectorConstructDefault(&caps->sources, allocator);
    caps->hasSources = false;
    KelVectorConstructDefault(&caps->connections, allocator);
    caps->hasConnections = false;
    KelVectorConstructDefault(&caps->extensions, allocator);
    caps->hasExtensions = false;
    caps->bandwidth = 0;
    caps->maxSources = -1;
    caps->focus = false;
    caps->sourceSelection = false;
    return caps;
}

KelSessionCapabilities *KelSessionCapabilitiesConstruct(KelSessionCapabilities *caps,
                                                        const KelVector_KelSource *sources,
                                                        const KelVector_KelConnection *connections,
                                                        KelUint bandwidth, KelBool focus, KelAllocator *allocator) {
    KelSessionCapabilitiesConstructDefault(caps, allocator);
    caps->bandwidth = bandwidth;
    caps->focus = focus;
    caps->maxSources = 0;
    if ((sources != nullptr && KelVectorAssign(&caps->sources, sources) == nullptr) ||
        (connections != nullptr && KelVectorAssign(&caps->connections, connections) == nullptr)) {
        KelSessionCapabilitiesDestruct(caps);
        return nullptr;
    }
    caps->hasSources = sources != nullptr;
    caps->hasConnections = connections != nullptr;
    return caps;
}

KelSessionCapabilities *KelSessionCapabilitiesConstructCopy(KelSessionCapabilities *caps,
                                                            const KelSessionCapabilities *other) {
    KelSessionCapabilitiesConstructDefault(caps, KelVectorGetAllocator(&other->sources));
    if (KelSessionCapabilitiesAssign(caps, other) == nullptr) {
        KelSessionCapabilitiesDestruct(caps);
        return nullptr;
    }
    return caps;
}

KelSessionCapabilities *KelSessionCapabilitiesAssign(KelSessionCapabilities *caps,
                                                     const KelSessionCapabilities *other) {
    if (caps == other) {
        return caps;
    }
    if (KelVectorAssign(&caps->sources, &other->sources) == nullptr ||
        KelVectorAssign(&caps->connections, &other->connections) == nullptr ||
        KelVectorAssign(&caps->extensions, &other->extensions) == nullptr) {
        return nullptr;
    }
    caps->hasSources = other->hasSources;
    caps->hasConnections = other->hasConnections;
    caps->hasExtensions = other->hasExtensions;
    caps->bandwidth = other->bandwidth;
    caps->maxSources = other->maxSources;
    caps->focus = other->focus;
    caps->sourceSelection = other->sourceSelection;
    return caps;
}

void KelSessionCapabilitiesDestruct(KelSessionCapabilities *caps) {
    KelVectorDestruct(&caps->sources);
    KelVectorDestruct(&caps->connections);
    KelVectorDestruct(&caps->extensions);
}

void KelSessionCapabilitiesSwap(KelSessionCapabilities *a, KelSessionCapabilities *b) {
    KelSignalingSwapBytes_(a, b);
}

KelBool KelSessionCapabilitiesEqual(const KelSessionCapabilities *a, const KelSessionCapabilities *b) {
    return a->bandwidth == b->bandwidth && a->hasSources == b->hasSources && a->hasConnections == b->hasConnections &&
           a->hasExtensions == b->hasExtensions && a->maxSources == b->maxSources &&
           a->sourceSelection == b->sourceSelection && KelVectorEqual(&a->sources, &b->sources) &&
           KelVectorEqual(&a->connections, &b->connections) && KelVectorEqual(&a->extensions, &b->extensions);
}

const KelVector_KelSource *KelSessionCapabilitiesGetSources(const KelSessionCapabilities *caps) {
    return caps->hasSources ? &caps->sources : nullptr;
}

const KelVector_KelConnection *KelSessionCapabilitiesGetConnections(const KelSessionCapabilities *caps) {
    return caps->hasConnections ? &caps->connections : nullptr;
}

const KelVector_KelString *KelSessionCapabilitiesGetExtensions(const KelSessionCapabilities *caps) {
    return caps->hasExtensions ? &caps->extensions : nullptr;
}

KelBool KelSessionCapabilitiesSetSources(KelSessionCapabilities *caps, const KelVector_KelSource *sources) {
    if (sources == nullptr) {
        KelVectorClear(&caps->sources);
        caps->hasSources = false;
        return true;
    }
    if (KelVectorAssign(&caps->sources, sources) == nullptr) {
        return false;
    }
    caps->hasSources = !KelVectorEmpty(sources);
    return true;
}

KelBool KelSessionCapabilitiesSetExtensions(KelSessionCapabilities *caps, const KelVector_KelString *extensions) {
    if (KelVectorAssign(&caps->extensions, extensions) == nullptr) {
        return false;
    }
    caps->hasExtensions = true;
    return true;
}

KelUint KelSessionCapabilitiesGetBandwidth(const KelSessionCapabilities *caps) { return caps->bandwidth; }
void KelSessionCapabilitiesSetBandwidth(KelSessionCapabilities *caps, KelUint bandwidth) { caps->bandwidth = bandwidth; }
KelBool KelSessionCapabilitiesGetFocus(const KelSessionCapabilities *caps) { return caps->focus; }
void KelSessionCapabilitiesSetFocus(KelSessionCapabilities *caps, KelBool focus) { caps->focus = focus; }
KelInt KelSessionCapabilitiesGetMaxSources(const KelSessionCapabilities *caps) { return caps->maxSources; }

void KelSessionCapabilitiesSetMaxSources(KelSessionCapabilities *caps, KelInt maxSources) {
    caps->maxSources = maxSources;
}

KelBool KelSessionCapabilitiesGetSourceSelection(const KelSessionCapabilities *caps) { return caps->sourceSelection; }

void KelSessionCapabilitiesSetSourceSelection(KelSessionCapabilities *caps, KelBool sourceSelection) {
    caps->sourceSelection = sourceSelection;
}
