// KelShowParameters: the qualities with which a receiver asks to be shown a
// source, a set of optional numbers with a presence mask; absent fields are
// ignored by every operation. KelGenerationParameters: what the conference
// asks a sender to generate for one source (the show parameters as hints,
// with the source id and an on/off state). Both are plain data.
#ifndef KEL_SIGNALING_KELSHOWPARAMETERS_H
#define KEL_SIGNALING_KELSHOWPARAMETERS_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

// Presence bits. The trade-off is stored last but has the highest bit.
enum : KelUint32 {
    KEL_SHOWPARAMETERS_PREFERENCE = 0x1,
    KEL_SHOWPARAMETERS_WINDOWSIZE = 0x2,
    KEL_SHOWPARAMETERS_FRAMERATE = 0x4,
    KEL_SHOWPARAMETERS_PIXELRATE = 0x8,
    KEL_SHOWPARAMETERS_BANDWIDTH = 0x10,
    KEL_SHOWPARAMETERS_MINWINDOWSIZE = 0x20,
    KEL_SHOWPARAMETERS_MINFRAMERATE = 0x40,
    KEL_SHOWPARAMETERS_MINPIXELRATE = 0x80,
    KEL_SHOWPARAMETERS_MINBANDWIDTH = 0x100,
    KEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF = 0x200,
};

struct KelShowParameters {
    KelUint32 flags;  // the presence mask
    KelUint32 preference;
    KelUint32 windowWidth;
    KelUint32 windowHeight;
    KelUint32 frameRate;
    KelUint32 pixelRate;
    KelUint32 bandwidth;
    KelUint32 minWindowWidth;
    KelUint32 minWindowHeight;
    KelUint32 minFrameRate;
    KelUint32 minPixelRate;
    KelUint32 minBandwidth;
    KelUint32 temporalSpatialTradeoff;
};

// Nothing present.
KelShowParameters *KelShowParametersConstruct(KelShowParameters *p);
KelShowParameters *KelShowParametersConstructCopy(KelShowParameters *p, const KelShowParameters *other);
KelShowParameters *KelShowParametersAssign(KelShowParameters *p, const KelShowParameters *other);
inline void KelShowParametersDestruct(KelShowParameters *) {}
KelBool KelShowParametersEmpty(const KelShowParameters *p);
// Equal masks and equal present fields; absent values take no part.
KelBool KelShowParametersEqual(const KelShowParameters *a, const KelShowParameters *b);
// Combines other into self: a field both have takes the larger value
// (width and height separately), a field only other has is taken from it.
void KelShowParametersMerge(KelShowParameters *self, const KelShowParameters *other);

// Has tests the bit; Set stores, sets the bit and returns the record; Get
// returns the stored value whatever the bit; Clear clears the bit only.
#define KEL_SHOWPARAMETERS_FIELD_(Name)                                                \
    KelBool KelShowParametersHas##Name(const KelShowParameters *p);                    \
    KelShowParameters *KelShowParametersSet##Name(KelShowParameters *p, KelUint32 v);  \
    KelUint32 KelShowParametersGet##Name(const KelShowParameters *p);                  \
    void KelShowParametersClear##Name(KelShowParameters *p)
#define KEL_SHOWPARAMETERS_SIZE_(Name)                                                                  \
    KelBool KelShowParametersHas##Name##Size(const KelShowParameters *p);                               \
    KelShowParameters *KelShowParametersSet##Name##Size(KelShowParameters *p, KelUint32 w, KelUint32 h); \
    KelUint32 KelShowParametersGet##Name##Width(const KelShowParameters *p);                            \
    KelUint32 KelShowParametersGet##Name##Height(const KelShowParameters *p);                           \
    void KelShowParametersClear##Name##Size(KelShowParameters *p)

KEL_SHOWPARAMETERS_FIELD_(Preference);
KEL_SHOWPARAMETERS_SIZE_(Window);
KEL_SHOWPARAMETERS_FIELD_(FrameRate);
KEL_SHOWPARAMETERS_FIELD_(PixelRate);
KEL_SHOWPARAMETERS_FIELD_(Bandwidth);
KEL_SHOWPARAMETERS_SIZE_(MinWindow);
KEL_SHOWPARAMETERS_FIELD_(MinFrameRate);
KEL_SHOWPARAMETERS_FIELD_(MinPixelRate);
KEL_SHOWPARAMETERS_FIELD_(MinBandwidth);
KEL_SHOWPARAMETERS_FIELD_(TemporalSpatialTradeoff);

struct KelGenerationParameters {
    KelUint id;  // the source (stream) concerned
    KelBool enabled;
    KelShowParameters hints;
    KelAllocator *allocator;  // nothing is allocated with it
};

KelGenerationParameters *KelGenerationParametersConstruct(KelGenerationParameters *g, KelUint id, KelBool enabled,
                                                          const KelShowParameters *hints, KelAllocator *allocator);
// Id 0, disabled, empty hints.
KelGenerationParameters *KelGenerationParametersConstructDefault(KelGenerationParameters *g,
                                                                 KelAllocator *allocator);
KelGenerationParameters *KelGenerationParametersConstructCopy(KelGenerationParameters *g,
                                                              const KelGenerationParameters *other);
KelGenerationParameters *KelGenerationParametersAssign(KelGenerationParameters *g,
                                                       const KelGenerationParameters *other);
inline void KelGenerationParametersDestruct(KelGenerationParameters *) {}
void KelGenerationParametersSwap(KelGenerationParameters *a, KelGenerationParameters *b);
// Hints, ids and enabled flags all equal.
KelBool KelGenerationParametersEqual(const KelGenerationParameters *a, const KelGenerationParameters *b);
// Generation parameters have no order: calling this is an assertion failure.
KelBool KelGenerationParametersLess(const KelGenerationParameters *a, const KelGenerationParameters *b);
KelUint KelGenerationParametersGetId(const KelGenerationParameters *g);
KelBool KelGenerationParametersIsEnabled(const KelGenerationParameters *g);
void KelGenerationParametersSetEnabled(KelGenerationParameters *g, KelBool enabled);
const KelShowParameters *KelGenerationParametersGetHints(const KelGenerationParameters *g);
void KelGenerationParametersSetHints(KelGenerationParameters *g, const KelShowParameters *hints);
KelAllocator *KelGenerationParametersGetAllocator(const KelGenerationParameters *g);

KEL_ELEMENT_TRAITS_ORDERED(KelGenerationParameters);
KEL_VECTOR_INSTANCE(KelGenerationParameters);

#endif
