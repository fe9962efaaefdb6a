// KelCodecPlugInInfo: one entry of the media session's codec registry: a
// codec name with its encoder and decoder tables and their user data. Also
// the look-ups a registry serves: by codec name, and by payload type through
// a negotiated media list.
#ifndef KEL_CLIENT_PLUGIN_KELCODECPLUGININFO_H
#define KEL_CLIENT_PLUGIN_KELCODECPLUGININFO_H

#include "Kel/Client/PlugIn/KelDecoderPlugIn.h"
#include "Kel/Client/PlugIn/KelEncoderPlugIn.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

struct KelCodecPlugInInfo {
    KelString mimeType;
    const KelEncoderPlugIn *encoderPlugIn;  // null: no encoder registered
    void *encoderUserData;
    const KelDecoderPlugIn *decoderPlugIn;  // null: no decoder registered
    void *decoderUserData;
};

// The name with no tables and no user data; null when the name cannot be copied.
KelCodecPlugInInfo *KelCodecPlugInInfoConstruct(KelCodecPlugInInfo *info, const char *mimeType,
                                                KelAllocator *allocator);
KelCodecPlugInInfo *KelCodecPlugInInfoConstructCopy(KelCodecPlugInInfo *info, const KelCodecPlugInInfo *other);
KelCodecPlugInInfo *KelCodecPlugInInfoAssign(KelCodecPlugInInfo *info, const KelCodecPlugInInfo *other);
void KelCodecPlugInInfoDestruct(KelCodecPlugInInfo *info);
void KelCodecPlugInInfoSwap(KelCodecPlugInInfo *a, KelCodecPlugInInfo *b);
// Identity: the same record, not the same content.
inline KelBool KelCodecPlugInInfoEqual(const KelCodecPlugInInfo *a, const KelCodecPlugInInfo *b) { return a == b; }
inline KelBool KelCodecPlugInInfoLess(const KelCodecPlugInInfo *a, const KelCodecPlugInInfo *b) { return a < b; }

inline void KelCodecPlugInInfoSetEncoder(KelCodecPlugInInfo *info, const KelEncoderPlugIn *plugIn, void *userData) {
    info->encoderPlugIn = plugIn;
    info->encoderUserData = userData;
}
inline void KelCodecPlugInInfoSetDecoder(KelCodecPlugInInfo *info, const KelDecoderPlugIn *plugIn, void *userData) {
    info->decoderPlugIn = plugIn;
    info->decoderUserData = userData;
}

KEL_ELEMENT_TRAITS_ORDERED(KelCodecPlugInInfo);
KEL_VECTOR_INSTANCE(KelCodecPlugInInfo);

// The first entry named exactly mimeType (case-sensitive), or null.
KelCodecPlugInInfo *KelCodecPlugInInfoVectorFind(KelVector_KelCodecPlugInInfo *codecs, const char *mimeType);

// The encoder (decoder) table registered for payloadType: the payload type is
// looked up in media, its codec name in codecs. On success *out holds a copy
// of the payload type's media (the caller destroys it) and *userData the
// registration's user data. Null with an ERROR line in the "KelClient"
// category when the payload type is not in media ("Payload type %u not
// registered"), when no entry has a table for its name ("No encoder plug-in
// registered for codec %s"), or when the copy fails.
const KelEncoderPlugIn *KelCodecPlugInInfoVectorFindEncoder(KelVector_KelCodecPlugInInfo *codecs,
                                                            const KelVector_KelMedia *media, KelUint32 payloadType,
                                                            KelMedia *out, void **userData);
const KelDecoderPlugIn *KelCodecPlugInInfoVectorFindDecoder(KelVector_KelCodecPlugInInfo *codecs,
                                                            const KelVector_KelMedia *media, KelUint32 payloadType,
                                                            KelMedia *out, void **userData);

#endif
