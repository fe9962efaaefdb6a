// The motion-vector predictors of the inter decision's partitions (the
// 16x16 one with the skip vector, 16x8, 8x16 and 8x8) where the
// macroblock's own four 8x8 partitions are of reference 0 in the reference
// cache (the decision sets them so first): the neighbours inside the
// macroblock then always match, which leaves most rules a median or a
// single neighbour. The same vectors as KelDeriveMVPInline's, from the
// caches read before anything is stored.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONMVP_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONMVP_H

#include <cstring>

#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Common/KelMvPred.h"

namespace kelmemvp {

// A vector and its two components as the 16-bit lanes of a word.
inline KelInt32 Word(KelMv v) {
    KelInt32 u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}
inline KelMv FromWord(KelInt32 u) {
    KelMv v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// KelDeriveMVP16x16 (reference 0) and KelSkipMvFromMvp16x16 from one read
// of the neighbours: with all three of reference 0 (most macroblocks of a P
// picture) the predictor is their median; the skip vector is the predictor
// when the left and upper neighbours exist and neither is a zero vector of
// reference 0 (each vector compared as one word).
[[gnu::always_inline]] inline void Mvp16x16AndSkip(const KelMv *mv, const KelInt16 *ref, KelUint8 nbrFlags, KelMv *mvp,
                                                   KelMv *skip) {
    using namespace kelmvpred;
    const Neighbour a = At(mv, ref, 6, 4), b = At(mv, ref, 1, 1);
    const Neighbour c = ref[3] == -2 ? At(mv, ref, 0, 0) : At(mv, ref, 5, 3);
    const KelMv p = (a.ref | b.ref | c.ref) == 0 ? Median(a.mv, b.mv, c.mv) : Predict(a, b, c, 0);
    *mvp = p;
    const bool zeroA = a.ref == 0 && Word(a.mv) == 0, zeroB = b.ref == 0 && Word(b.mv) == 0;
    const bool takes = (nbrFlags & KEL_MB_AVAIL_LEFT) && (nbrFlags & KEL_MB_AVAIL_TOP) && !zeroA && !zeroB;
    *skip = takes ? p : KelMv{0, 0};
}

// The predictor of 8x8 block blk (KelDeriveMVPInline's, shape 8x8) where
// the macroblock's own four partitions are of reference 0 (the decision
// sets them so first): the neighbours inside the macroblock always match,
// so block 2's and block 3's are medians, and block 1's is its left
// neighbour's unless one above matches too. blk is a constant in the
// unrolled loop.
[[gnu::always_inline]] inline KelMv Mvp8x8(const KelMv *mv, const KelInt16 *ref, KelUint32 blk) {
    using namespace kelmvpred;
    switch (blk) {
    case 0: {
        const Neighbour c = ref[2] == -2 ? At(mv, ref, 0, 0) : At(mv, ref, 3, 2);
        return Predict(At(mv, ref, 6, 4), At(mv, ref, 1, 1), c, 0);
    }
    case 1: {
        // A (block 0) matches: one match alone is A's, more the median.
        const Neighbour c = ref[3] == -2 ? At(mv, ref, 2, 1) : At(mv, ref, 5, 3);
        if (ref[2] != 0 && c.ref != 0) return mv[8];
        return Median(mv[8], mv[3], c.mv);
    }
    case 2: return Median(mv[18], mv[13], mv[15]);
    default: return Median(mv[20], mv[15], ref[7] == -2 ? mv[14] : mv[17]);
    }
}

// The predictors of the two 16x8 partitions (KelDeriveMVPInline's, shape
// 16x8) where the macroblock's own partitions are of reference 0: the upper
// one's is B when B matches; the lower one's is A when A matches, else the
// median when D (its C lies in this macroblock, not coded yet) matches too,
// else B (the upper partition's, which alone matches).
[[gnu::always_inline]] inline KelMv Mvp16x8(const KelMv *mv, const KelInt16 *ref, KelUint32 part) {
    using namespace kelmvpred;
    if (part == 0) {
        if (ref[1] == 0) return mv[1];
        const Neighbour c = ref[3] == -2 ? At(mv, ref, 0, 0) : At(mv, ref, 5, 3);
        return Predict(At(mv, ref, 6, 4), At(mv, ref, 1, 1), c, 0);
    }
    if (ref[8] == 0) return mv[18];
    return ref[4] == 0 ? Median(mv[18], mv[13], mv[12]) : mv[13];
}

// The same for the two 8x16 partitions: the left one's is A when A matches;
// the right one's is C (or D in its place) when it matches, else the median
// when B matches too, else A (the left partition's, which alone matches).
[[gnu::always_inline]] inline KelMv Mvp8x16(const KelMv *mv, const KelInt16 *ref, KelUint32 part) {
    using namespace kelmvpred;
    if (part == 0) {
        if (ref[4] == 0) return mv[6];
        const Neighbour c = ref[2] == -2 ? At(mv, ref, 0, 0) : At(mv, ref, 3, 2);
        return Predict(At(mv, ref, 6, 4), At(mv, ref, 1, 1), c, 0);
    }
    const Neighbour c = ref[3] == -2 ? At(mv, ref, 2, 1) : At(mv, ref, 5, 3);
    if (c.ref == 0) return c.mv;
    return ref[2] == 0 ? Median(mv[8], mv[3], c.mv) : mv[8];
}

}  // namespace kelmemvp

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264MOTIONESTIMATIONMVP_H
