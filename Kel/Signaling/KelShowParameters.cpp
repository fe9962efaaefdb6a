#include "Kel/Signaling/KelShowParameters.h"

#include <algorithm>

#include "Kel/Signaling/KelSignalingInternal.h"

KelShowParameters *KelShowParametersConstruct(KelShowParameters *p) {
    *p = KelShowParameters{};
    return p;
}

KelShowParameters *KelShowParametersConstructCopy(KelShowParameters *p, const KelShowParameters *other) {
    *p = *other;
    return p;
}

KelShowParameters *KelShowParametersAssign(KelShowParameters *p, const KelShowParameters *other) {
    *p = *other;
    return p;
}

KelBool KelShowParametersEmpty(const KelShowParameters *p) { return p->flags == 0; }

KelBool KelShowParametersEqual(const KelShowParameters *a, const KelShowParameters *b) {
    if (a->flags != b->flags) {
        return false;
    }
    const KelUint32 f = a->flags;
    auto same = [f](KelUint32 bit, KelUint32 x, KelUint32 y) { return (f & bit) == 0 || x == y; };
    return same(KEL_SHOWPARAMETERS_PREFERENCE, a->preference, b->preference) &&
           same(KEL_SHOWPARAMETERS_WINDOWSIZE, a->windowWidth, b->windowWidth) &&
           same(KEL_SHOWPARAMETERS_WINDOWSIZE, a->windowHeight, b->windowHeight) &&
           same(KEL_SHOWPARAMETERS_FRAMERATE, a->frameRate, b->frameRate) &&
           same(KEL_SHOWPARAMETERS_PIXELRATE, a->pixelRate, b->pixelRate) &&
           same(KEL_SHOWPARAMETERS_BANDWIDTH, a->bandwidth, b->bandwidth) &&
           same(KEL_SHOWPARAMETERS_MINWINDOWSIZE, a->minWindowWidth, b->minWindowWidth) &&
           same(KEL_SHOWPARAMETERS_MINWINDOWSIZE, a->minWindowHeight, b->minWindowHeight) &&
           same(KEL_SHOWPARAMETERS_MINFRAMERATE, a->minFrameRate, b->minFrameRate) &&
           same(KEL_SHOWPARAMETERS_MINPIXELRATE, a->minPixelRate, b->minPixelRate) &&
           same(KEL_SHOWPARAMETERS_MINBANDWIDTH, a->minBandwidth, b->minBandwidth) &&
           same(KEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF, a->temporalSpatialTradeoff, b->temporalSpatialTradeoff);
}

void KelShowParametersMerge(KelShowParameters *self, const KelShowParameters *other) {
    struct Field {
        KelUint32 bit;
        KelUint32 KelShowParameters::*first;
        KelUint32 KelShowParameters::*second;  // the height of a size, else null
    };
    static constexpr Field fields[] = {
        {KEL_SHOWPARAMETERS_PREFERENCE, &KelShowParameters::preference, nullptr},
        {KEL_SHOWPARAMETERS_WINDOWSIZE, &KelShowParameters::windowWidth, &KelShowParameters::windowHeight},
        {KEL_SHOWPARAMETERS_FRAMERATE, &KelShowParameters::frameRate, nullptr},
        {KEL_SHOWPARAMETERS_PIXELRATE, &KelShowParameters::pixelRate, nullptr},
        {KEL_SHOWPARAMETERS_BANDWIDTH, &KelShowParameters::bandwidth, nullptr},
        {KEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF, &KelShowParameters::temporalSpatialTradeoff, nullptr},
        {KEL_SHOWPARAMETERS_MINWINDOWSIZE, &KelShowParameters::minWindowWidth, &KelShowParameters::minWindowHeight},
        {KEL_SHOWPARAMETERS_MINFRAMERATE, &KelShowParameters::minFrameRate, nullptr},
        {KEL_SHOWPARAMETERS_MINPIXELRATE, &KelShowParameters::minPixelRate, nullptr},
        {KEL_SHOWPARAMETERS_MINBANDWIDTH, &KelShowParameters::minBandwidth, nullptr},
    };
    for (const Field &f : fields) {
        if ((other->flags & f.bit) == 0) {
            continue;
        }
        const bool both = (self->flags & f.bit) != 0;
        for (KelUint32 KelShowParameters::*member : {f.first, f.second}) {
            if (member != nullptr) {
                self->*member = both ? std::max(self->*member, other->*member) : other->*member;
            }
        }
        self->flags |= f.bit;
    }
}

#define KEL_SHOWPARAMETERS_FIELD_IMPL_(Name, member, bit)                                                  \
    KelBool KelShowParametersHas##Name(const KelShowParameters *p) { return (p->flags & (bit)) != 0; }     \
    KelShowParameters *KelShowParametersSet##Name(KelShowParameters *p, KelUint32 v) {                     \
        p->member = v;                                                                                     \
        p->flags |= (bit);                                                                                 \
        return p;                                                                                          \
    }                                                                                                      \
    KelUint32 KelShowParametersGet##Name(const KelShowParameters *p) { return p->member; }                 \
    void KelShowParametersClear##Name(KelShowParameters *p) { p->flags &= ~static_cast<KelUint32>(bit); }
#define KEL_SHOWPARAMETERS_SIZE_IMPL_(Name, width, height, bit)                                              \
    KelBool KelShowParametersHas##Name##Size(const KelShowParameters *p) { return (p->flags & (bit)) != 0; } \
    KelShowParameters *KelShowParametersSet##Name##Size(KelShowParameters *p, KelUint32 w, KelUint32 h) {    \
        p->width = w;                                                                                        \
        p->height = h;                                                                                       \
        p->flags |= (bit);                                                                                   \
        return p;                                                                                            \
    }                                                                                                        \
    KelUint32 KelShowParametersGet##Name##Width(const KelShowParameters *p) { return p->width; }             \
    KelUint32 KelShowParametersGet##Name##Height(const KelShowParameters *p) { return p->height; }           \
    void KelShowParametersClear##Name##Size(KelShowParameters *p) { p->flags &= ~static_cast<KelUint32>(bit); }

KEL_SHOWPARAMETERS_FIELD_IMPL_(Preference, preference, KEL_SHOWPARAMETERS_PREFERENCE)
KEL_SHOWPARAMETERS_SIZE_IMPL_(Window, windowWidth, windowHeight, KEL_SHOWPARAMETERS_WINDOWSIZE)
KEL_SHOWPARAMETERS_FIELD_IMPL_(FrameRate, frameRate, KEL_SHOWPARAMETERS_FRAMERATE)
KEL_SHOWPARAMETERS_FIELD_IMPL_(PixelRate, pixelRate, KEL_SHOWPARAMETERS_PIXELRATE)
KEL_SHOWPARAMETERS_FIELD_IMPL_(Bandwidth, bandwidth, KEL_SHOWPARAMETERS_BANDWIDTH)
KEL_SHOWPARAMETERS_SIZE_IMPL_(MinWindow, minWindowWidth, minWindowHeight, KEL_SHOWPARAMETERS_MINWINDOWSIZE)
KEL_SHOWPARAMETERS_FIELD_IMPL_(MinFrameRate, minFrameRate, KEL_SHOWPARAMETERS_MINFRAMERATE)
KEL_SHOWPARAMETERS_FIELD_IMPL_(MinPixelRate, minPixelRate, KEL_SHOWPARAMETERS_MINPIXELRATE)
KEL_SHOWPARAMETERS_FIELD_IMPL_(MinBandwidth, minBandwidth, KEL_SHOWPARAMETERS_MINBANDWIDTH)
KEL_SHOWPARAMETERS_FIELD_IMPL_(TemporalSpatialTradeoff, temporalSpatialTradeoff,
                               KEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF)

KelGenerationParameters *KelGenerationParametersConstruct(KelGenerationParameters *g, KelUint id, KelBool enabled,
                                                          const KelShowParameters *hints, KelAllocator *allocator) {
    g->id = id;
    g->enabled = enabled;
    g->hints = *hints;
    g->allocator = allocator;
    return g;
}

KelGenerationParameters *KelGenerationParametersConstructDefault(KelGenerationParameters *g,
                                                                 KelAllocator *allocator) {
    KelShowParameters empty;
    KelShowParametersConstruct(&empty);
    return KelGenerationParametersConstruct(g, 0, false, &empty, allocator);
}

KelGenerationParameters *KelGenerationParametersConstructCopy(KelGenerationParameters *g,
                                                              const KelGenerationParameters *other) {
    *g = *other;
    return g;
}

KelGenerationParameters *KelGenerationParametersAssign(KelGenerationParameters *g,
                                                       const KelGenerationParameters *other) {
    *g = *other;
    return g;
}

void KelGenerationParametersSwap(KelGenerationParameters *a, KelGenerationParameters *b) { std::swap(*a, *b); }

KelBool KelGenerationParametersEqual(const KelGenerationParameters *a, const KelGenerationParameters *b) {
    return KelShowParametersEqual(&a->hints, &b->hints) && a->id == b->id && a->enabled == b->enabled;
}

KelBool KelGenerationParametersLess(const KelGenerationParameters *, const KelGenerationParameters *) {
    KEL_SIGNALING_NEVER_CALLED();
}

KelUint KelGenerationParametersGetId(const KelGenerationParameters *g) { return g->id; }
KelBool KelGenerationParametersIsEnabled(const KelGenerationParameters *g) { return g->enabled; }
void KelGenerationParametersSetEnabled(KelGenerationParameters *g, KelBool enabled) { g->enabled = enabled; }
const KelShowParameters *KelGenerationParametersGetHints(const KelGenerationParameters *g) { return &g->hints; }
void KelGenerationParametersSetHints(KelGenerationParameters *g, const KelShowParameters *hints) { g->hints = *hints; }
KelAllocator *KelGenerationParametersGetAllocator(const KelGenerationParameters *g) { return g->allocator; }
