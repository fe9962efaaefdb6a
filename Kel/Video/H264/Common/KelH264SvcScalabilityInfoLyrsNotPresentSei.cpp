/*
 * Holds, writes and reads the list of layer ids that a stream reports as absent. The record is a
 * plain fixed array with a count, so it owns no memory; the setters, Assign and the writer keep to
 * its capacity of 24. SetRbsp emits the payload size in front of the payload, while GetRbsp
 * expects a reader already placed at the payload itself.
 */
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoLyrsNotPresentSei.h"

#include "Kel/Video/H264/Common/KelH264Syntax.h"

using Lnp = KelH264SvcScalabilityInfoLyrsNotPresentSei;

Lnp *KelH264SvcScalabilityInfoLyrsNotPresentSeiConstruct(Lnp *l, KelUint count, const KelUint16 *ids) {
    if (l == nullptr || count > kelH264LnpMaxLayers) {
        return nullptr;
    }
    *l = Lnp{};
    l->num_layers = static_cast<KelUint16>(count);
    for (KelUint i = 0; i < count; ++i) {
        l->layer_id[i] = ids[i];
    }
    return l;
}

Lnp *KelH264SvcScalabilityInfoLyrsNotPresentSeiConstructCopy(Lnp *l, const Lnp *other) {
    // Clearing first leaves an empty list behind when the copy is then refused.
    if (l != nullptr) {
        *l = Lnp{};
    }
    return KelH264SvcScalabilityInfoLyrsNotPresentSeiAssign(l, other);
}

Lnp *KelH264SvcScalabilityInfoLyrsNotPresentSeiAssign(Lnp *l, const Lnp *other) {
    if (l == nullptr || other == nullptr || other->num_layers > kelH264LnpMaxLayers) {
        return nullptr;
    }
    l->num_layers = other->num_layers;
    // Only the counted ids are copied; entries of l beyond the new count keep their old values.
    for (KelUint i = 0; i < other->num_layers; ++i) {
        l->layer_id[i] = other->layer_id[i];
    }
    return l;
}

void KelH264SvcScalabilityInfoLyrsNotPresentSeiSetNumLyrs(Lnp *l, KelUint count) {
    if (l != nullptr && count <= kelH264LnpMaxLayers) {
        // Call this before SetLyrId, which ignores indexes at or above the count. Raising the
        // count does not clear the ids it brings into range.
        l->num_layers = static_cast<KelUint16>(count);
    }
}

void KelH264SvcScalabilityInfoLyrsNotPresentSeiSetLyrId(Lnp *l, KelUint index, KelUint16 id) {
    if (l != nullptr && index < l->num_layers && index < kelH264LnpMaxLayers) {
        l->layer_id[index] = id;
    }
}

KelUint16 KelH264SvcScalabilityInfoLyrsNotPresentSeiGetNumLyrs(const Lnp *l) { return l == nullptr ? 0xFFFF : l->num_layers; }

KelUint16 KelH264SvcScalabilityInfoLyrsNotPresentSeiGetLyrId(const Lnp *l, KelUint index) {
    return l == nullptr || index >= kelH264LnpMaxLayers ? 255 : l->layer_id[index];
}

KelUint KelH264SvcScalabilityInfoLyrsNotPresentSeiSetRbsp(KelBitstream *bs, const Lnp *l) {
    if (l->num_layers > kelH264LnpMaxLayers) {
        return 0;
    }
    // The size goes out before the payload, so the length is worked out first. Ids 1 and 4 take 3
    // + 3 + 5 = 11 bits with the count, which rounds up to 2 bytes.
    KelUint payloadBits = KelBitsUe16(l->num_layers);
    for (KelUint i = 0; i < l->num_layers; ++i) {
        payloadBits += KelBitsUe16(l->layer_id[i]);
    }
    KelUint bits = KelH264PutFfValue_(bs, (payloadBits + 7) / 8);
    bits += KelPutUe16(bs, l->num_layers);
    for (KelUint i = 0; i < l->num_layers; ++i) {
        bits += KelPutUe16(bs, l->layer_id[i]);
    }
    return bits + KelH264PutPayloadAlign_(bs);
}

KelUint KelH264SvcScalabilityInfoLyrsNotPresentSeiGetRbsp(Lnp *l, KelBitstream *bs) {
    const KelSizeT start = bs->bitPosition;
    KelBool ok = true;
    const KelUint32 n = KelH264ReadUeMax_(bs, kelH264LnpMaxLayersRead, &ok);
    if (!ok) {
        return 0;
    }
    l->num_layers = static_cast<KelUint16>(n);
    for (KelUint i = 0; i < n; ++i) {
        // The flag is tested after the loop, so a broken code may leave the record partly
        // overwritten when 0 is returned.
        l->layer_id[i] = static_cast<KelUint16>(KelH264ReadUeMax_(bs, 0xFFFF, &ok));
    }
    KelGetAlignBits(bs, 8);
    return ok ? static_cast<KelUint>(bs->bitPosition - start) : 0;
}
