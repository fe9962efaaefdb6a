#include "Kel/Video/H264/Common/KelH264ScalableNestingSei.h"

#include "Kel/Video/H264/Common/KelH264Syntax.h"

KelH264ScalableNestingSei *KelH264ScalableNestingSeiConstruct(KelH264ScalableNestingSei *n, KelBool allLayers,
                                                              KelUint count, const KelUint8 *dependencyIds,
                                                              const KelUint8 *qualityIds, KelUint8 temporalId) {
    if (n == nullptr || (!allLayers && (count == 0 || count > kelH264NestingMaxLayers))) {
        return nullptr;
    }
    *n = KelH264ScalableNestingSei{};
    n->all_layer_representations_in_au_flag = allLayers ? 1 : 0;
    if (!allLayers) {
        n->num_layer_representations_minus1 = static_cast<KelUint16>(count - 1);
        for (KelUint i = 0; i < count; ++i) {
            n->sei_dependency_id[i] = dependencyIds[i];
            n->sei_quality_id[i] = qualityIds[i];
        }
        n->sei_temporal_id = temporalId;
    }
    return n;
}

KelH264ScalableNestingSei *KelH264ScalableNestingSeiConstructCopy(KelH264ScalableNestingSei *n,
                                                                  const KelH264ScalableNestingSei *other) {
    if (n != nullptr) {
        *n = KelH264ScalableNestingSei{};
    }
    return KelH264ScalableNestingSeiAssign(n, other);
}

KelH264ScalableNestingSei *KelH264ScalableNestingSeiAssign(KelH264ScalableNestingSei *n,
                                                           const KelH264ScalableNestingSei *other) {
    if (n == nullptr || other == nullptr || other->num_layer_representations_minus1 >= kelH264NestingMaxLayers) {
        return nullptr;
    }
    n->all_layer_representations_in_au_flag = other->all_layer_representations_in_au_flag;
    if (!other->all_layer_representations_in_au_flag) {
        n->num_layer_representations_minus1 = other->num_layer_representations_minus1;
        for (KelUint i = 0; i <= other->num_layer_representations_minus1; ++i) {
            n->sei_dependency_id[i] = other->sei_dependency_id[i];
            n->sei_quality_id[i] = other->sei_quality_id[i];
        }
        n->sei_temporal_id = other->sei_temporal_id;
    }
    return n;
}

KelUint KelH264ScalableNestingSeiSetRbsp(const KelH264ScalableNestingSei *n, KelBitstream *bs) {
    if (!n->all_layer_representations_in_au_flag && n->num_layer_representations_minus1 >= kelH264NestingMaxLayers) {
        return 0;
    }
    KelUint bits = KelPutBits(bs, n->all_layer_representations_in_au_flag, 1);
    if (!n->all_layer_representations_in_au_flag) {
        bits += KelPutUe16(bs, n->num_layer_representations_minus1);
        for (KelUint i = 0; i <= n->num_layer_representations_minus1; ++i) {
            bits += KelPutBits(bs, n->sei_dependency_id[i], 3);
            bits += KelPutBits(bs, n->sei_quality_id[i], 4);
        }
        bits += KelPutBits(bs, n->sei_temporal_id, 3);
    }
    return bits + KelH264PutPayloadAlign_(bs);
}

KelUint KelH264ScalableNestingSeiGetRbsp(KelH264ScalableNestingSei *n, KelBitstream *bs) {
    const KelSizeT start = bs->bitPosition;
    n->all_layer_representations_in_au_flag = static_cast<KelUint8>(KelGetBits(bs, 1));
    if (!n->all_layer_representations_in_au_flag) {
        KelBool ok = true;
        const KelUint32 count = KelH264ReadUeMax_(bs, kelH264NestingMaxLayers - 1, &ok);
        if (!ok) {
            return 0;
        }
        n->num_layer_representations_minus1 = static_cast<KelUint16>(count);
        for (KelUint i = 0; i <= count; ++i) {
            n->sei_dependency_id[i] = static_cast<KelUint8>(KelGetBits(bs, 3));
            n->sei_quality_id[i] = static_cast<KelUint8>(KelGetBits(bs, 4));
        }
        n->sei_temporal_id = static_cast<KelUint8>(KelGetBits(bs, 3));
    }
    KelGetAlignBits(bs, 8);
    return static_cast<KelUint>(bs->bitPosition - start);
}
