/*
 * Sets, copies, writes and reads a one-byte SEI payload. The writer emits the payload size before
 * the index, but the reader starts at the index, so a caller must consume the size first.
 */
#include "Kel/Video/H264/Common/KelH264Tl0PicIdxSei.h"

#include "Kel/Video/H264/Common/KelH264Syntax.h"

KelH264Tl0PicIdxSei *KelH264Tl0PicIdxSeiConstruct(KelH264Tl0PicIdxSei *t, KelUint8 index) {
    if (t != nullptr) {
        t->tl0_dep_rep_idx = index;
    }
    return t;
}

KelH264Tl0PicIdxSei *KelH264Tl0PicIdxSeiConstructCopy(KelH264Tl0PicIdxSei *t, const KelH264Tl0PicIdxSei *other) {
    return KelH264Tl0PicIdxSeiAssign(t, other);
}

KelH264Tl0PicIdxSei *KelH264Tl0PicIdxSeiAssign(KelH264Tl0PicIdxSei *t, const KelH264Tl0PicIdxSei *other) {
    if (t == nullptr || other == nullptr) {
        return nullptr;
    }
    t->tl0_dep_rep_idx = other->tl0_dep_rep_idx;
    return t;
}

KelUint KelH264Tl0PicIdxSeiSetRbsp(KelBitstream *bs, const KelH264Tl0PicIdxSei *t) {
    // The 1 is the payload size in bytes; a byte-aligned write returns 16 bits.
    KelUint bits = KelPutBits(bs, 1, 8);
    bits += KelPutBits(bs, t->tl0_dep_rep_idx, 8);
    return bits + KelH264PutPayloadAlign_(bs);
}

KelUint KelH264Tl0PicIdxSeiGetRbsp(KelH264Tl0PicIdxSei *t, KelBitstream *bs) {
    t->tl0_dep_rep_idx = static_cast<KelUint8>(KelGetBits(bs, 8));
    return 8;
}
