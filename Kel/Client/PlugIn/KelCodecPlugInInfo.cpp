#include "Kel/Client/PlugIn/KelCodecPlugInInfo.h"

#include <utility>

#include "Kel/Client/PlugIn/KelCodecPlugIn.h"
#include "Kel/Os/KelLog.h"

namespace {

const KelMedia *FindPayloadType(const KelVector_KelMedia *media, KelUint32 payloadType) {
    for (const KelMedia *m = media->begin; m != media->end; ++m) {
        if (KelMediaGetPayloadType(m) == payloadType) {
            return m;
        }
    }
    return nullptr;
}

// The entry for payloadType's codec whose table pick(entry) gives, with the
// media copied into out; kind names the table in the error line.
template <typename Table, typename Pick>
const Table *FindTable(KelVector_KelCodecPlugInInfo *codecs, const KelVector_KelMedia *media, KelUint32 payloadType,
                       KelMedia *out, void **userData, const char *kind, Pick pick) {
    const KelMedia *m = FindPayloadType(media, payloadType);
    if (m == nullptr) {
        KEL_LOG_ERROR(kelClientLogCategory, "Payload type %u not registered", payloadType);
        return nullptr;
    }
    KelCodecPlugInInfo *entry = KelCodecPlugInInfoVectorFind(codecs, KelMediaGetCodecMimeTypeCStr(m));
    std::pair<const Table *, void *> found = entry ? pick(entry) : std::pair<const Table *, void *>{nullptr, nullptr};
    if (found.first == nullptr) {
        KEL_LOG_ERROR(kelClientLogCategory, "No %s plug-in registered for codec %s", kind,
                      KelMediaGetCodecMimeTypeCStr(m));
        return nullptr;
    }
    if (KelMediaConstructCopy(out, m) == nullptr) {
        return nullptr;
    }
    *userData = found.second;
    return found.first;
}

}  // namespace

KelCodecPlugInInfo *KelCodecPlugInInfoConstruct(KelCodecPlugInInfo *info, const char *mimeType,
                                                KelAllocator *allocator) {
    if (KelStringConstructCStr(&info->mimeType, mimeType, allocator) == nullptr) {
        return nullptr;
    }
    info->encoderPlugIn = nullptr;
    info->encoderUserData = nullptr;
    info->decoderPlugIn = nullptr;
    info->decoderUserData = nullptr;
    return info;
}

KelCodecPlugInInfo *KelCodecPlugInInfoConstructCopy(KelCodecPlugInInfo *info, const KelCodecPlugInInfo *other) {
    if (KelStringConstructCopy(&info->mimeType, &other->mimeType) == nullptr) {
        return nullptr;
    }
    info->encoderPlugIn = other->encoderPlugIn;
    info->encoderUserData = other->encoderUserData;
    info->decoderPlugIn = other->decoderPlugIn;
    info->decoderUserData = other->decoderUserData;
    return info;
}

KelCodecPlugInInfo *KelCodecPlugInInfoAssign(KelCodecPlugInInfo *info, const KelCodecPlugInInfo *other) {
    if (info == other) {
        return info;
    }
    if (KelStringAssign(&info->mimeType, &other->mimeType) == nullptr) {
        return nullptr;
    }
    info->encoderPlugIn = other->encoderPlugIn;
    info->encoderUserData = other->encoderUserData;
    info->decoderPlugIn = other->decoderPlugIn;
    info->decoderUserData = other->decoderUserData;
    return info;
}

void KelCodecPlugInInfoDestruct(KelCodecPlugInInfo *info) { KelStringDestruct(&info->mimeType); }

void KelCodecPlugInInfoSwap(KelCodecPlugInInfo *a, KelCodecPlugInInfo *b) {
    KelCodecPlugInInfo t = *a;
    *a = *b;
    *b = t;
}

KelCodecPlugInInfo *KelCodecPlugInInfoVectorFind(KelVector_KelCodecPlugInInfo *codecs, const char *mimeType) {
    for (KelCodecPlugInInfo *info = codecs->begin; info != codecs->end; ++info) {
        if (KelStringEqualCStr(&info->mimeType, mimeType)) {
            return info;
        }
    }
    return nullptr;
}

const KelEncoderPlugIn *KelCodecPlugInInfoVectorFindEncoder(KelVector_KelCodecPlugInInfo *codecs,
                                                            const KelVector_KelMedia *media, KelUint32 payloadType,
                                                            KelMedia *out, void **userData) {
    return FindTable<KelEncoderPlugIn>(codecs, media, payloadType, out, userData, "encoder",
                                       [](KelCodecPlugInInfo *e) {
                                           return std::pair<const KelEncoderPlugIn *, void *>{e->encoderPlugIn,
                                                                                              e->encoderUserData};
                                       });
}

const KelDecoderPlugIn *KelCodecPlugInInfoVectorFindDecoder(KelVector_KelCodecPlugInInfo *codecs,
                                                            const KelVector_KelMedia *media, KelUint32 payloadType,
                                                            KelMedia *out, void **userData) {
    return FindTable<KelDecoderPlugIn>(codecs, media, payloadType, out, userData, "decoder",
                                       [](KelCodecPlugInInfo *e) {
                                           return std::pair<const KelDecoderPlugIn *, void *>{e->decoderPlugIn,
                                                                                              e->decoderUserData};
                                       });
}
