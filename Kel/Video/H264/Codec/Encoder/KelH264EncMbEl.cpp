#include "Kel/Video/H264/Codec/Encoder/KelH264EncMbEl.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"
#include "Kel/Video/H264/Codec/Common/KelInterLayerResidual.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Common/KelMvPred.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncLambda.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecordCopy.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecision.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MEHalfPel.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncNeighborMv.h"
#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"
#include "Kel/Video/Common/KelVideoDispatch.h"

namespace {

// Copies a 16x16 luma and two 8x8 chroma blocks between pictures of equal
// size at macroblock (x, y).
void CopyMb(const KelImage *from, KelImage *to, KelUint32 x, KelUint32 y) {
    for (KelUint32 r = 0; r < 16; ++r)
        std::memcpy(to->luma[0] + (16 * y + r) * to->pitchY + 16 * x,
                    from->luma[0] + (16 * y + r) * from->pitchY + 16 * x, 16);
    for (KelUint32 c = 0; c < 2; ++c)
        for (KelUint32 r = 0; r < 8; ++r)
            std::memcpy(to->chroma[c] + (8 * y + r) * to->pitchC + 8 * x,
                        from->chroma[c] + (8 * y + r) * from->pitchC + 8 * x, 8);
}

// The SAD of a 16x16 or 8x8 block (the selected kernels).
KelUint32 Sad(const KelUint8 *a, KelInt32 pitchA, const KelUint8 *b, KelInt32 pitchB, int size) {
    return size == 16 ? KelSAD16x16Blk_AUTO_(a, pitchA, b, pitchB) : KelSAD8x8Blk_AUTO_(a, pitchA, b, pitchB);
}

// The co-located lower macroblock of the macroblock at (mbX, mbY).
inline const KelMb &LowerMbAt(const KelH264EncSLyrData *layer, KelUint32 mbX, KelUint32 mbY) {
    const KelH264EncSLyrData *base = layer->lower;
    if (layer->sMode == KEL_H264_SMODE_OneToOne) return base->mbList[mbY * base->widthMbs + mbX];
    return base->mbList[(mbY / 2) * base->widthMbs + mbX / 2];
}

// The co-located lower macroblock of the slice's macroblock.
const KelMb &LowerMb(const KelH264EncSLyrData *layer, const KelSlice *s) { return LowerMbAt(layer, s->mbX, s->mbY); }

// The prefetches below are always inlined: out of line, GCC takes a
// function of prefetches alone for one without effects and drops its calls.

// The lower records the next macroblocks start from were written a layer
// ago and have left the caches: the base-mode test's first reads of them
// would wait for memory. They are asked for a macroblock (over a spatial
// layer, two) ahead: the record after the co-located one, lower (this
// layer's own records the slice loop asks for, four at a time, before it
// clears them).
[[gnu::always_inline]] inline void PrefetchRecordsAhead(const KelH264EncSLyrData *layer, KelUint32 mbIdx,
                                                        KelUint32 mbX, const KelMb &lower) {
    const KelH264EncSLyrData *base = layer->lower;
    if (layer->sMode == KEL_H264_SMODE_OneToOne) {
        if (mbIdx + 1 < base->numMbs) KelEncRecordPrefetch<0>(&lower + 1, 1);
        return;
    }
    if (!(mbX & 1) && mbX / 2 + 1 < base->widthMbs) KelEncRecordPrefetch<0>(&lower + 1, 1);
}

// Asks for kRows rows of a plane from at (pitch apart), w bytes each: the
// lines of the last byte of each row and, with first, of the first byte.
// (The group of columns before asked for the line of its last byte, which
// holds this group's first byte unless a line starts there: then the group's
// bytes are that one line.)
// (Four rows from one address: the pitch's multiples are hidden from the
// compiler, which would step the address before every prefetch.)
template <int kWrite, int kRows>
[[gnu::always_inline]] inline void PrefetchRows(const KelUint8 *at, intptr_t pitch, intptr_t w, bool first) {
    static_assert(kRows % 4 == 0, "rows in groups of four");
    intptr_t p2 = 2 * pitch, p3 = 3 * pitch, p4 = 4 * pitch;
    __asm__("" : "+r"(p2), "+r"(p3), "+r"(p4));
    const auto rows = [&](const KelUint8 *p) {
        for (int r = 0; r < kRows; r += 4, p += p4) {
            __builtin_prefetch(p, kWrite);
            __builtin_prefetch(p + pitch, kWrite);
            __builtin_prefetch(p + p2, kWrite);
            __builtin_prefetch(p + p3, kWrite);
        }
    };
    if (first) rows(at);
    rows(at + w - 1);
}

// The rows of the reconstruction and the reference's co-located block a
// macroblock writes and reads are more streams than the processor follows by
// itself: its first reads of each would wait for memory (the first SADs
// most). A row of four macroblocks' luma spans about a cache line (eight's
// chroma): the first macroblock of each four asks for the luma rows of the
// four 4..7 columns ahead, the first of each eight for the reconstruction's
// chroma rows of the eight 8..15 ahead. Only the first groups of a row ask
// for the lines of their first bytes: later ones' came with the group
// before. (The input's rows and the reference's chroma the slice loop asks
// for, some macroblocks ahead, in every layer.)
[[gnu::always_inline]] inline void PrefetchPlanesAhead(const KelH264EncSLyrData *layer, const KelMb *mb,
                                                       KelUint32 mbX) {
    if (mbX & 3) return;
    const KelUint32 w = layer->widthMbs;
    const KelImage *cur = layer->curPic;
    // An IDR picture has no reference.
    const KelImage *ref = layer->isIdr || !layer->frameList ? nullptr : layer->frameList->refList[0][0];
    const bool first = mbX == 0;
    if (mbX + 4 < w) {
        const intptr_t n = 16 * static_cast<intptr_t>(std::min(4u, w - mbX - 4));
        PrefetchRows<1, 16>(cur->luma[0] + mb->reconOffsetY + 64, cur->pitchY, n, first);
        if (ref) PrefetchRows<0, 16>(ref->luma[0] + mb->reconOffsetY + 64, ref->pitchY, n, first);
    }
    if ((mbX & 7) || mbX + 8 >= w) return;
    const intptr_t n = 8 * static_cast<intptr_t>(std::min(8u, w - mbX - 8));
    for (int c = 0; c < 2; ++c) PrefetchRows<1, 8>(cur->chroma[c] + mb->reconOffsetC + 64, cur->pitchC, n, first);
}

// Copies kRows rows of kBytes bytes between a plane (rows pitch bytes
// apart) and a block of rows kBytes apart: into the plane with kToPlane,
// else out of it. Four rows from one address, as PrefetchRows.
template <int kRows, int kBytes, bool kToPlane>
[[gnu::always_inline]] inline void CopyPlaneRows(void *dst, const void *src, intptr_t pitch) {
    static_assert(kRows % 4 == 0, "rows in groups of four");
    auto *d = static_cast<unsigned char *>(dst);
    const auto *from = static_cast<const unsigned char *>(src);
    intptr_t p2 = 2 * pitch, p3 = 3 * pitch, p4 = 4 * pitch;
    __asm__("" : "+r"(p2), "+r"(p3), "+r"(p4));
    for (int r = 0; r < kRows; r += 4) {
        if constexpr (kToPlane) {
            std::memcpy(d, from, kBytes);
            std::memcpy(d + pitch, from + kBytes, kBytes);
            std::memcpy(d + p2, from + 2 * kBytes, kBytes);
            std::memcpy(d + p3, from + 3 * kBytes, kBytes);
            d += p4;
            from += 4 * kBytes;
        } else {
            std::memcpy(d, from, kBytes);
            std::memcpy(d + kBytes, from + pitch, kBytes);
            std::memcpy(d + 2 * kBytes, from + p2, kBytes);
            std::memcpy(d + 3 * kBytes, from + p3, kBytes);
            d += 4 * kBytes;
            from += p4;
        }
    }
}

// The chroma rows the prediction at mv reads from ref (two planes of nine
// rows of nine samples; the line of each row's first, which mostly holds
// the row).
[[gnu::always_inline]] inline void PrefetchChromaAt(const KelImage *ref, const KelMb *mb, KelMv mv) {
    const intptr_t pitch = ref->pitchC;
    const intptr_t off = mb->reconOffsetC + (mv.y >> 3) * pitch + (mv.x >> 3);
    // Four rows of each plane from one address (as PrefetchRows).
    const KelUint8 *cb = ref->chroma[0] + off, *cr = ref->chroma[1] + off;
    intptr_t p2 = 2 * pitch, p3 = 3 * pitch, p4 = 4 * pitch;
    __asm__("" : "+r"(p2), "+r"(p3), "+r"(p4));
    for (int r = 0; r < 8; r += 4, cb += p4, cr += p4) {
        __builtin_prefetch(cb);
        __builtin_prefetch(cr);
        __builtin_prefetch(cb + pitch);
        __builtin_prefetch(cr + pitch);
        __builtin_prefetch(cb + p2);
        __builtin_prefetch(cr + p2);
        __builtin_prefetch(cb + p3);
        __builtin_prefetch(cr + p3);
    }
    __builtin_prefetch(cb);
    __builtin_prefetch(cr);
}

// What the macroblocks after mbIdx (at column mbX, its record mb, over
// lower) start from.
[[gnu::always_inline]] inline void PrefetchAhead(const KelH264EncSLyrData *layer, KelUint32 mbIdx, KelUint32 mbX,
                                                 const KelMb *mb, const KelMb &lower) {
    PrefetchRecordsAhead(layer, mbIdx, mbX, lower);
    PrefetchPlanesAhead(layer, mb, mbX);
}

// The lower macroblock whose residual the slice's macroblock may predict
// from: null where the lower macroblock is intra, skipped, or has neither
// levels nor a residual predicted from further below, or where the
// quadrant's luma residual is zero (most macroblocks: the tests stay apart
// from the up-sampling, so that they save and restore no registers).
[[gnu::always_inline]] inline const KelMb *LowerResidualMb(const KelH264EncSLyrData *layer, const KelSlice *s) {
    const KelH264EncSLyrData *base = layer->lower;
    if (!base || !base->residueImage || layer->residualPredOff) return nullptr;
    const KelMb &b = LowerMb(layer, s);
    if (b.mode < KEL_CODEC_MB_INTER || !KelInterLayerResidualPresent_(&b)) return nullptr;
    // A quadrant without luma levels, in a macroblock that predicts no
    // residual of its own, kept zeros: they up-sample to zeros, which leave
    // the SAD as it is, and the prediction is not taken.
    if (!b.residualPredFlag && !(b.cbp >> ((s->mbX & 1u) + 2u * (s->mbY & 1u)) & 1u)) return nullptr;
    return &b;
}

// The residual prediction from lower macroblock b (LowerResidualMb): its luma
// residual, up-sampled as a decoder up-samples it (each transform block of
// the quadrant on its own; one 8x8 luma block where b used the 8x8
// transform), into the workspace's blResidualY, and where that lowers the
// luma SAD of the prediction (predSad when not null) the chroma into
// blResidualCb and blResidualCr and the flag set.
inline bool PredictResidual(KelH264EncSlice *es, const KelH264EncSLyrData *layer, KelMb *mb, const KelUint8 *srcY,
                            KelInt32 pitchY, const KelUint32 *predSad, const KelMb &b) {
    const KelSlice *s = &es->slice;
    const KelImage *residue = layer->lower->residueImage;
    KEL_ASSERT(residue->isResPic);
    // Up-sampled straight into the workspace: without the flag nothing
    // reads it there.
    KelEncResidualWs &w = es->ws;
    KelResampleResidues1To2Luma_(residue, s->mbX / 2u, s->mbY / 2u, s->mbX & 1u, s->mbY & 1u, b.transform8x8,
                                 w.blResidualY);
    // Prediction plus the predicted residual, not clipped, in 16 bits.
    const KelUint32 sad0 = predSad ? *predSad : Sad(srcY, pitchY, w.predY, 16, 16);
    if (sad0 <= KelSadPredPlusResidual16x16_AUTO_(srcY, pitchY, w.predY, w.blResidualY)) return false;
    KelResampleResidues1To2Chroma_(residue, s->mbX / 2u, s->mbY / 2u, s->mbX & 1u, s->mbY & 1u, w.blResidualCb,
                                   w.blResidualCr);
    mb->residualPredFlag = 1;
    return true;
}

// This layer's own motion search for macroblock mbIdx (record mb, lambda
// its quantiser's), as the ordinary inter path makes it: its cost; the
// record and the slice's motion context hold its result. In line: base
// mode's test calls it for nearly every enhancement macroblock of a P
// picture, and the call (the arguments taken apart again, the registers
// saved) was a tenth of its work outside the decision.
[[gnu::always_inline]] inline KelUint32 OwnSearch(KelH264EncSlice *es, KelH264EncSLyrData *layer, KelUint32 mbIdx,
                                                  KelMb *mb, KelUint32 lambda) {
    KelSlice *s = &es->slice;
    const KelUint8 flags = layer->mbAvailSlice[mbIdx];
    KelEncNeighborMvs16x16_(mb, flags, layer->widthMbs, s->mvCache, s->refIdxCache);
    mb->mode = KEL_CODEC_MB_P;
    KelUint32 best = 0;
    KelMEInterModeDecisionWithOneSubPelMe_(&es->me, layer, es, mb, &layer->mbInfo[mbIdx], lambda, flags, &best);
    return best;
}

// Whether all sixteen vectors of a quality layer's inferred motion lie within
// the macroblock's search limits. The inferred vectors (from the lower
// record) are mostly one vector sixteen times: then only the first is taken
// apart. All are compared with the first, one at a time: the inference has
// just stored them so, and a read of several would wait for those stores to
// reach the cache (a read takes its bytes straight from an earlier store only
// when that store holds them all).
bool MvsInside(const KelH264EncSLyrData *layer, const KelSlice *s, const KelMv (&mv)[16]) {
    const KelInt32 minX = layer->mvMinXQ[s->mbX], maxX = layer->mvMaxXQ[s->mbX];
    const KelInt32 minY = layer->mvMinYQ[s->mbY], maxY = layer->mvMaxYQ[s->mbY];
    const auto in = [&](const KelMv &v) { return v.x >= minX && v.x <= maxX && v.y >= minY && v.y <= maxY; };
    const KelUint32 first = KelMvPack(mv[0]);
    int k = 1;
    while (k < 16 && KelMvPack(mv[k]) == first) ++k;
    if (k == 16) return in(mv[0]);
    for (const KelMv &v : mv)
        if (!in(v)) return false;
    return true;
}

// The same over a spatial layer's macroblock, whose sixteen are its
// quadrant's four lower vectors q doubled (each four times): one vector when
// those four are one (a pair that only doubles to one vector is taken apart
// below).
bool MvsInsideDoubled(const KelH264EncSLyrData *layer, const KelSlice *s, const KelMv *q) {
    const KelInt32 minX = layer->mvMinXQ[s->mbX], maxX = layer->mvMaxXQ[s->mbX];
    const KelInt32 minY = layer->mvMinYQ[s->mbY], maxY = layer->mvMaxYQ[s->mbY];
    const auto in = [&](const KelMv &lowerMv) {
        const KelMv v = kelinterlayer::InferDouble(lowerMv);
        return v.x >= minX && v.x <= maxX && v.y >= minY && v.y <= maxY;
    };
    KelUint64 lo, hi;
    std::memcpy(&lo, q, sizeof lo);
    std::memcpy(&hi, q + 2, sizeof hi);
    if (lo == hi && static_cast<KelUint32>(lo) == static_cast<KelUint32>(lo >> 32)) return in(q[0]);
    for (int k = 0; k < 4; ++k)
        if (!in(q[k])) return false;
    return true;
}

// The luma SAD of the inferred motion's prediction where it is one 16x16
// partition at a full- or half-sample vector: then the prediction is a block
// of one of the reference's planes, read in place instead of copied out
// first (most inferred predictions lose to the own search): true; false
// for other motion, which is predicted into the workspace. Most inferred
// vectors are the record's skip vector, whose SAD the own search's skip
// cost measured (and whose half-sample tiles it made): that SAD is taken.
// InPlaceBlock is that block (pitch the reference's).
inline const KelUint8 *InPlaceBlock(const KelImage *ref, const KelMb *mb, KelMv mv) {
    // Planes: 0 full, 1 horizontal half, 2 vertical half, 3 centre.
    const int plane = ((mv.x & 2) >> 1) | (mv.y & 2);
    const intptr_t pitch = ref->pitchY;
    return ref->luma[plane] + mb->reconOffsetY + (mv.y >> 2) * pitch + (mv.x >> 2);
}

bool InPlaceSad(KelH264EncSlice *es, const KelH264EncSLyrData *layer, const KelMb *mb, KelMv mv, bool one,
                const KelUint8 *srcY, KelInt32 pY, KelUint32 *sad) {
    if (!one || ((mv.x | mv.y) & 1)) return false;
    KelMEContext *me = &es->me;
    const KelImage *ref = layer->frameList->refList[0][0];
    // The skip cost's kept prediction stays the record's: this reads it, or
    // the plane, without compensating (should the own search's result stand,
    // its compensation takes the prediction instead of making it again).
    // The block itself is located only where it is read (most of these
    // predictions lose).
    if (KelMESkipSadAt_(me, mb, ref, mv, sad)) return true;
    // The zero vector's SAD was measured before the slices, where the layer
    // marks it as of this reference.
    if ((mv.x | mv.y) == 0 && layer->zeroSadRef == ref) {
        *sad = layer->mbInfo[mb - layer->mbList].zeroSad;
        return true;
    }
    KelMEHalfPelNeedAt_(me, ref, mb->reconOffsetY, mv, KEL_ME_BLK_16x16);
    *sad = KelSAD16x16Blk_AUTO_(srcY, pY, InPlaceBlock(ref, mb, mv), static_cast<KelInt32>(ref->pitchY));
    return true;
}

// KelEncMbElTransQuantRecon_, in line in the base-mode path (its own call
// is most of the work around the stages there; the slice loop's inter
// macroblocks, whose loop holds much in registers, call it out of line).
inline void TransQuantRecon(KelH264EncSlice *es, KelMb *mb, const KelUint8 *srcY, const KelUint8 *srcCb,
                            const KelUint8 *srcCr, KelInt32 srcPitchY, KelInt32 srcPitchC, KelInt16 *res,
                            KelUint8 *recY, KelUint8 *recCb, KelUint8 *recCr, KelInt32 recPitchY, KelInt32 recPitchC,
                            KelBool coefZeroing) {
    // The dequantised coefficients go to the workspace: they end with the
    // chroma DC terms, which must not land in the residual kept for above.
    KelEncResidualWs &w = es->ws;
    // Member by member: an initialised record is cleared whole first (a
    // string instruction on every coded macroblock).
    KelEncReconArgs a;
    a.ref = {nullptr, nullptr, nullptr, 0, 0};
    a.coef = {w.resY, w.resCb, w.resCr, 16, 8};
    a.res = {res, res + 256, res + 256 + 64, 16, 8};
    a.rec = {recY, recCb, recCr, recPitchY, recPitchC};
    a.qpY = mb->qp;
    a.qpC = mb->qpC;
    a.transform8x8 = mb->transform8x8 != 0;
    // Nothing reads the workspace's coefficients after the reconstruction.
    a.coefScratch = true;
    if (!mb->residualPredFlag) {
        KelTransQuantReconArgs_(es, {srcY, srcCb, srcCr, srcPitchY, srcPitchC}, a, false, coefZeroing);
        return;
    }
    // Residue, transforms and quantiser in one pass, then the elimination
    // as the separate stages would run it.
    KelResidueTransQuant_(srcY, srcCb, srcCr, srcPitchY, srcPitchC, es, true, mb->qp, mb->qpC, false,
                          mb->transform8x8);
    KelTransQuantEliminate_(es, mb->qp, false, coefZeroing);
    KelEncReconCodedBaseWith_(*KelEncReconKernels_(), es, a);
}

// Base mode over an inter macroblock of the layer below: the motion the
// decoder infers from it (the lower layer's vectors, doubled over a
// spatial layer), used when its
// prediction costs no more than this layer's own motion search finds; its
// luma SAD then in *predSad.
bool CodeBaseMode(KelH264EncSlice *es, KelH264EncSLyrData *layer, KelUint32 mbIdx, const KelMb &lower,
                  KelUint32 *searched, KelUint32 *predSad) {
    KelSlice *s = &es->slice;
    KelMb *mb = &layer->mbList[mbIdx];
    if (lower.mode <= KEL_CODEC_MB_INTRA_BL) return false;
    // The inference goes to a copy of the record, so the record stays as it
    // is for this layer's own search. The slice loop has just cleared the
    // record but for its sample offsets and stored its quantisers and filter
    // fields, in stores of other sizes and places than a copy's reads, which
    // would wait for them to reach the cache: the copy is the slice
    // record's (cleared but for what the tests store, see baseModeCopy),
    // with the offsets (stored a picture ago), and takes the rest after the
    // search, which leaves them.
    KelMb &inferred = es->baseModeCopy;
    const KelUint32 q = (s->mbX & 1u) + 2u * (s->mbY & 1u);
    const auto infer = [&] {
        std::memset(inferred.subMbType, 0, sizeof inferred.subMbType);
        std::memcpy(&inferred.inputOffsetY, &mb->inputOffsetY,
                    offsetof(KelMb, isDecoded) - offsetof(KelMb, inputOffsetY));
        return KelInterLayerInferMb_(layer->sMode, &inferred, &lower, q) == KEL_H264_STATUS_Success &&
               inferred.mode == KEL_CODEC_MB_P_BL;
    };
    // The inferred motion's first vector, and whether it is one 16x16
    // partition.
    KelMv mv0{};
    bool one = false;
    // Whether the own search may take the skip test's measure of it (over a
    // spatial layer's inter record without a residual of its own: a quality
    // layer's skip was not measured).
    bool skipTest = false;
    // Over a spatial layer's macroblock the tests read the lower record
    // (inter here) in place, and the copy is inferred only where the
    // prediction is formed or wins (most lose to the own search): the copy
    // then holds what it would have held had every macroblock inferred it,
    // as each inference over an inter record stores the same members.
    bool later = layer->sMode == KEL_H264_SMODE_OneToTwo;
    if (later) {
        const bool split = lower.mbType == 3 || lower.mbType == 4;
        const KelUint8 sub = lower.subMbType[q];
        // Only vectors this layer's own search could have chosen: of
        // reference 0, their samples within the reference's padding, as a
        // decoder's edge extension gives.
        if ((split && sub > KEL_SMB_P_L0_4x4) || lower.refIdx[q] != 0) return false;
        if (!MvsInsideDoubled(layer, s, &lower.mv[4 * q])) return false;
        mv0 = kelinterlayer::InferDouble(lower.mv[4 * q]);
        one = !split || sub == 0;
        skipTest = one && !KelInterLayerResidualPresent_(&lower);
    } else {
        if (!infer()) return false;
        // (The four indices read as one word, as the inference stored them.)
        KelUint32 refIdx = 0;
        static_assert(sizeof inferred.refIdx == sizeof refIdx);
        std::memcpy(&refIdx, inferred.refIdx, sizeof refIdx);
        if (refIdx != 0) return false;
        if (!MvsInside(layer, s, inferred.mv)) return false;
        mv0 = inferred.mv[0];
        one = inferred.mbType == 0;
    }
    // The copy inferred, once, where the tests above read the lower record
    // (the same inference passes them).
    const auto inferLater = [&] {
        if (!later) return;
        later = false;
        [[maybe_unused]] const bool ok = infer();
        KEL_ASSERT(ok && (inferred.mbType == 0) == one && KelMvIsEqual_(&inferred.mv[0], &mv0));
    };
    const KelImage *in = layer->inputImage;
    const KelInt32 pY = static_cast<KelInt32>(in->pitchY);
    const KelUint8 *srcY = in->luma[0] + mb->inputOffsetY;
    const KelUint32 lambda = static_cast<KelUint32>(KelTblLambda[mb->qp]);
    // The own search may stop at the inferred vector where that is one
    // vector and already a good match.
    es->me.elBaseMv = mv0;
    es->me.elBaseOn = one;
    es->me.elSkipTestOn = skipTest;
    const KelUint32 best = OwnSearch(es, layer, mbIdx, mb, lambda);
    es->me.elBaseOn = es->me.elSkipTestOn = 0;
    // Mostly the caller predicts next at the vector the search chose, whose
    // chroma the search did not read (the 16x16 vector stands for a
    // partition's): those rows are asked for now. A P_Skip whose chroma the
    // decision predicted (the skip test's) is copied from that prediction.
    if (es->me.skipPredMb != mb || !es->me.skipPredChromaOn || mb->mode != KEL_CODEC_MB_PSKIP)
        PrefetchChromaAt(layer->frameList->refList[0][0], mb, es->me.mv16x16);
    // The prediction reads the inferred copy (its offsets are the record's);
    // the record keeps the own search's result unless base mode wins. Only a
    // skip type would make the prediction locate the record in the layer's
    // list, and inference gives none.
    KelEncResidualWs &w = es->ws;
    // The luma decides; the chroma follows only for base mode.
    KelImage *const *refs = layer->frameList->refList[0];
    KelUint32 sad = 0;
    const bool inPlace = InPlaceSad(es, layer, mb, mv0, one, srcY, pY, &sad);
    if (!inPlace) {
        // A quarter-sample vector that is the skip vector: the skip cost
        // predicted the block already.
        KelMEContext *me = &es->me;
        if (one && me->skipPredLumaOn && KelMESkipSadAt_(me, mb, refs[0], mv0, &sad)) {
            KelEncRecordCopy(&w.predY, &me->skipPredY);
        } else {
            inferLater();
            KEL_ASSERT(inferred.mbType != 9);
            // The copy's compensation drops the record's kept prediction,
            // which it neither reads nor writes: it is kept for the record.
            const KelMb *kept = me->skipPredMb;
            KelMEMotionCompensateLuma_(layer, es, &inferred, refs, w.predY, 16, false);
            me->skipPredMb = kept;
            sad = Sad(srcY, pY, w.predY, 16, 16);
        }
    }
    if (sad + lambda > best) {
        *searched = best;
        return false;
    }
    // What the loop stored besides the clearing, long in the cache now (and
    // stored into the copy well before it is read whole).
    inferred.qp = mb->qp;
    inferred.qpC = mb->qpC;
    inferred.dblkIdc = mb->dblkIdc;
    inferred.filterOffsetA = mb->filterOffsetA;
    inferred.filterOffsetB = mb->filterOffsetB;
    inferLater();
    KEL_ASSERT(inferred.mbType != 9);
    // The prediction is the block the SAD read (the compensation copies it
    // so).
    // (The pitch read once: the workspace's stores could be the picture's
    // for all the compiler knows, which would read it again for each row.)
    if (inPlace) {
        const KelUint8 *block = InPlaceBlock(refs[0], mb, mv0);
        CopyPlaneRows<16, 16, false>(w.predY, block, static_cast<intptr_t>(refs[0]->pitchY));
    }
    KelMEMotionCompensateChroma_(layer, es, &inferred, refs, w.predCb, w.predCr, 8, false);
    *predSad = sad;
    KelEncRecordCopy(mb, &inferred);
    mb->baseModeFlag = 1;
    mb->residualPredFlag = 0;
    for (KelUint8 &f : mb->motionPredFlag) f = 0;
    return true;
}

// KelEncMbElResidualPred_ where the caller may know the prediction's luma
// SAD (predSad; null: it is measured) and, with placed, has set the slice's
// mbX and mbY to the macroblock's already.
bool ResidualPred(KelH264EncSlice *es, const KelH264EncSLyrData *layer, KelMb *mb, const KelUint8 *srcY,
                  KelInt32 pitchY, const KelUint32 *predSad, bool placed) {
    mb->residualPredFlag = 0;
    KelSlice *s = &es->slice;
    if (layer->sMode != KEL_H264_SMODE_OneToTwo || !KelEncMbElInterLayer_(layer) || layer->isIdr) return false;
    if (!placed) {
        const auto k = static_cast<KelUint32>(mb - layer->mbList);
        s->mbX = static_cast<decltype(s->mbX)>(k % layer->widthMbs);
        s->mbY = static_cast<decltype(s->mbY)>(k / layer->widthMbs);
    }
    const KelMb *b = LowerResidualMb(layer, s);
    return b && PredictResidual(es, layer, mb, srcY, pitchY, predSad, *b);
}

// Which 4x4 blocks of the macroblock's residual (own plus predicted, pitch
// 16) hold a non-zero sample, in raster order; an 8x8 transform block counts
// as one, whatever the codec version: the loop filter's strength looks at
// the transform block, and a decoder that goes by the standard filters an
// edge of a block whose residual lies in another quarter of the same 8x8
// block. cbpY: the luma's coded block pattern.
void MarkResidualBlocks(KelMb *mb, KelUint32 cbpY, const KelInt16 *res) {
    KelUint8 *e = mb->resNonZero;
    // Without luma levels or a predicted residual the luma residual is zero.
    if (!mb->residualPredFlag && (cbpY & 15u) == 0) {
        std::memset(e, 0, 16);
        return;
    }
    // A block's four rows of four samples as four 64-bit words: non-zero
    // when any sample is.
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx) {
            KelUint64 any = 0;
            for (int y = 0; y < 4; ++y) {
                KelUint64 row;
                std::memcpy(&row, res + (4 * by + y) * 16 + 4 * bx, sizeof row);
                any |= row;
            }
            e[4 * by + bx] = any != 0 ? 1 : 0;
        }
    if (mb->transform8x8)
        for (int g = 0; g < 4; ++g) {
            KelUint8 *q = e + 8 * (g >> 1) + 2 * (g & 1);
            q[0] = q[1] = q[4] = q[5] = (q[0] | q[1] | q[4] | q[5]) ? 1 : 0;
        }
}

// The macroblock's residual (luma pitch 16, then the two 8x8 chroma planes)
// into the layer's residual picture at macroblock (x, y).
void KeepResidual(KelImage *r, KelUint32 x, KelUint32 y, const KelInt16 *res) {
    const KelInt64 pY = r->pitchY, pC = r->pitchC;
    constexpr intptr_t kSample = sizeof(KelInt16);
    CopyPlaneRows<16, 16 * kSample, true>(r->resLuma[0] + 16 * KelInt64{y} * pY + 16 * KelInt64{x}, res,
                                          kSample * pY);
    for (int c = 0; c < 2; ++c)
        CopyPlaneRows<8, 8 * kSample, true>(r->resChroma[c] + 8 * KelInt64{y} * pC + 8 * KelInt64{x},
                                            res + 256 + 64 * c, kSample * pC);
}

}  // namespace

void KelEncMbElSetUpLayer_(KelH264EncSLyrData *layer, KelBool idr) {
    const KelH264EncSLyrData *lower = layer->lower;
    // The lower layer keeps its intra macroblocks for I_BL (its intra
    // prediction is constrained to intra neighbours) and its residuals.
    // A quality layer always predicts from its base (the standard allows
    // nothing else).
    const bool on = lower && (lower->blPic || !idr) && (layer->sMode == KEL_H264_SMODE_OneToTwo || layer->qualityId > 0);
    layer->nalHeader.no_inter_layer_pred_flag = on ? 0 : 1;
    layer->ref_layer_dq_id = on ? lower->dqId : 0;
    // The lower layer's samples are taken before its deblocking.
    layer->disable_inter_layer_deblocking_filter_idc = 1;
    layer->inter_layer_slice_alpha_c0_offset_div2 = layer->inter_layer_slice_beta_offset_div2 = 0;
    layer->constrained_intra_resampling_flag = 0;
}

void KelEncMbElSliceHeader_(const KelH264EncSLyrData *layer, KelH264SliceHeader *h) {
    const bool on = KelEncMbElInterLayer_(layer);
    // base_mode_flag per macroblock: I_BL or ordinary intra.
    h->adaptive_base_mode_flag = on;
    h->default_base_mode_flag = 0;
    h->adaptive_motion_prediction_flag = h->default_motion_prediction_flag = 0;
    // residual_prediction_flag per inter macroblock of P pictures; skipped
    // ones take the default 0.
    // Over a quality layer's base the residual would be predicted as summed
    // coefficients, which this encoder does not form: none there.
    h->adaptive_residual_prediction_flag =
        on && !layer->isIdr && !layer->residualPredOff && layer->sMode == KEL_H264_SMODE_OneToTwo;
    h->default_residual_prediction_flag = 0;
}

// The record is as the slice loop leaves it for this call (see ClearRecord):
// cleared but for its sample offsets, with its quantisers and filter fields.
KelBool KelEncodeMbEl_(KelH264EncSlice *es, KelH264EncSLyrData *layer, KelUint32 mbIdx, KelUint32 mbX,
                       KelUint32 mbY, KelBool forceIntra, KelInt16 *res, KelUint32 *searched) {
    *searched = kelEncMbElNotSearched;
    if (forceIntra) return false;
    KelSlice *s = &es->slice;
    KelMb *mb = &layer->mbList[mbIdx];
    const KelH264EncSLyrData *base = layer->lower;
    s->mbX = mbX;
    s->mbY = mbY;
    const KelMb &lower = LowerMbAt(layer, mbX, mbY);
    PrefetchAhead(layer, mbIdx, mbX, mb, lower);
    // Over intra macroblocks of lower P pictures only where their intra
    // prediction is constrained (else a single-loop decoder lacks them).
    const bool lowerIntra =
        lower.mode < KEL_CODEC_MB_INTER && (layer->isIdr || base->pps->constrained_intra_pred_flag);
    // The planes are located only past the early returns (most macroblocks
    // keep their own search's result).
    const auto planes = [&] {
        const KelImage *in = layer->inputImage;
        const KelImage *cur = layer->curPic;
        struct {
            KelInt32 pY, pC, rY, rC;
            const KelUint8 *srcY, *srcCb, *srcCr;
            KelUint8 *recY, *recCb, *recCr;
        } p{static_cast<KelInt32>(in->pitchY),
            static_cast<KelInt32>(in->pitchC),
            static_cast<KelInt32>(cur->pitchY),
            static_cast<KelInt32>(cur->pitchC),
            in->luma[0] + mb->inputOffsetY,
            in->chroma[0] + mb->inputOffsetC,
            in->chroma[1] + mb->inputOffsetC,
            cur->luma[0] + mb->reconOffsetY,
            cur->chroma[0] + mb->reconOffsetC,
            cur->chroma[1] + mb->reconOffsetC};
        return p;
    };
    if (!layer->isIdr && !lowerIntra) [[likely]] {
        KelUint32 predSad = 0;
        if (!CodeBaseMode(es, layer, mbIdx, lower, searched, &predSad)) return false;
        const auto [pY, pC, rY, rC, srcY, srcCb, srcCr, recY, recCb, recCr] = planes();
        ResidualPred(es, layer, mb, srcY, pY, &predSad, true);
        mb->transform8x8 = layer->transformSelection != 0;
        TransQuantRecon(es, mb, srcY, srcCb, srcCr, pY, pC, res, recY, recCb, recCr, rY, rC, layer->coefZeroing);
        if (s->cbpY == 0) mb->transform8x8 = 0;
        // Without any residual, one motion vector of reference 0 that equals
        // the skip vector: a P_Skip macroblock decodes to the same samples.
        // (The residual first: most of these macroblocks have one.)
        bool oneMotion = s->cbpY == 0 && s->cbpC == 0 && !mb->residualPredFlag && mb->mbType == 0;
        if (oneMotion) {
            // The sixteen vectors as eight words of two, each against the
            // first twice; the four indices as one word.
            KelUint64 mvs[8];
            KelUint32 refIdx = 0;
            static_assert(sizeof mvs == sizeof mb->mv && sizeof refIdx == sizeof mb->refIdx);
            std::memcpy(mvs, mb->mv, sizeof mvs);
            std::memcpy(&refIdx, mb->refIdx, sizeof refIdx);
            const KelUint64 first = (mvs[0] & 0xFFFFFFFFu) * 0x100000001u;
            KelUint64 diff = 0;
            for (const KelUint64 m : mvs) diff |= m ^ first;
            oneMotion = diff == 0 && refIdx == 0;
        }
        if (oneMotion) {
            KelUint32 packed = 0;
            KelDeriveSkipMV(s->mvCache, s->refIdxCache, layer->mbAvailSlice[mbIdx], &packed);
            if (KelMvPack(mb->mv[0]) == packed) {
                mb->mode = KEL_CODEC_MB_PSKIP;
                mb->mbType = 9;
                mb->baseModeFlag = 0;
            }
        }
        mb->cbp = static_cast<KelUint8>((s->cbpY & 15) | (s->cbpC << 4));
        return true;
    }
    // Over a base of the same size, I_BL copies the base's intra samples;
    // over an I_BL base macroblock a decoder would instead refine that
    // macroblock's coefficients, which this encoder does not form: the
    // macroblock is coded on its own there.
    const bool same = layer->sMode == KEL_H264_SMODE_OneToOne;
    if (same && lower.mode == KEL_CODEC_MB_INTRA_BL) return false;
    const KelResampleIntraFn resample = same ? KelResampleIntraPixels1To1_ : KelResampleIntraPixels1To2_;
    if (!base->blPic || resample(&layer->resamplingInfo, base->blPic, base->mbList, base->widthMbs, base->heightMbs, s,
                                 false) != KEL_H264_STATUS_Success)
        return false;
    const auto [pY, pC, rY, rC, srcY, srcCb, srcCr, recY, recCb, recCr] = planes();
    KelInt16 *resY = res, *resCb = res + 256, *resCr = resCb + 64;
    const KelUint32 lambda = static_cast<KelUint32>(KelTblLambda[mb->qp]);
    KelEncResidualWs &w = es->ws;
    KelMb kept;
    KelEncRecordCopy(&kept, mb);
    const KelUint32 blLuma = Sad(srcY, pY, s->predY, 16, 16) + lambda;
    KelUint32 best = kelEncMbElNotSearched;
    KelMb own;  // this layer's own search's result (set from the record first, for the compiler)
    KelEncRecordCopy(&own, mb);
    if (!layer->isIdr) {
        // Against this layer's own motion (the ordinary path goes on from
        // it when that does better).
        best = OwnSearch(es, layer, mbIdx, mb, lambda);
        KelEncRecordCopy(&own, mb);
        if (blLuma > best) {
            *searched = best;
            return false;
        }
        KelEncRecordCopy(mb, &kept);
    }
    // Against the best ordinary intra prediction, its mode bits counted (the
    // search may write into the reconstruction: I_BL overwrites it).
    const KelUint8 flags = KelEncMbElIntraFlags_(layer, mb, layer->mbAvailSlice[mbIdx]);
    const KelUint32 blCost = blLuma + Sad(srcCb, pC, s->predU, 8, 8) + Sad(srcCr, pC, s->predV, 8, 8);
    const KelUint8 lastQp = s->qp;
    s->qp = mb->qp;
    KelSetBlkNeighbors(s->blkNeighbors, flags);
    KelUint32 lumaCost = 0, chromaCost = 0;
    KelUint8 intraMode = 0, chromaMode = 0;
    // The chroma first (the luma search neither reads nor writes what it
    // does): with the shortest mb_type's bits (intra 4x4) it bounds the luma
    // cost that can still win, and when it reaches I_BL's alone no luma can.
    KelIntraChromaPrediction(srcCb, srcCr, pC, recCb, recCr, rC, flags, lambda, &chromaCost, &chromaMode,
                             w.predIntraCb, w.predIntraCr);
    const KelUint64 bits4 = (2u * KelTblPrefix0s[0] + 1) * KelUint64{lambda};
    KelUint64 intraCost = KelUint64{chromaCost} + bits4;
    if (intraCost < blCost) {
        // A 4x4 search stopped past the limit picks 16x16 instead, which
        // costs more still and loses as the 4x4 choice would, unless the
        // 16x16 cost is cut for a macroblock without left and upper
        // neighbours: there it searches in full.
        const bool cut = (flags & (KEL_MB_AVAIL_LEFT | KEL_MB_AVAIL_TOP)) == 0;
        const KelUint32 limit = cut ? UINT32_MAX : static_cast<KelUint32>(blCost - intraCost - 1);
        KelChooseBestIntraLumaModeWithin_(es, layer, mb, flags, srcY, pY, recY, rY, limit, 0, &lumaCost, &intraMode);
        const KelUint32 v = intraMode == KEL_CODEC_MB_INTRA16x16 ? 1u + mb->intraPredModes[0] : 0u;
        intraCost = KelUint64{lumaCost} + chromaCost + (2u * KelTblPrefix0s[(v + 1) >> 1] + 1) * KelUint64{lambda};
    }
    s->qp = lastQp;
    if (intraCost < blCost) {
        if (!layer->isIdr) {
            KelEncRecordCopy(mb, &own);
            *searched = best;
            return false;
        }
        // The caller codes it as chosen here (the same inputs would choose
        // the same again).
        mb->mode = intraMode;
        mb->intraChromaPredMode = chromaMode;
        *searched = kelEncMbElIntraChosen;
        return false;
    }
    KelEncRecordCopy(mb, &kept);
    if (!layer->isIdr) std::memset(mb->refIdx, 0xFF, sizeof mb->refIdx);

    mb->baseModeFlag = 1;
    mb->residualPredFlag = 0;
    mb->mode = KEL_CODEC_MB_INTRA_BL;
    std::memcpy(w.predY, s->predY, sizeof w.predY);
    std::memcpy(w.predCb, s->predU, sizeof w.predCb);
    std::memcpy(w.predCr, s->predV, sizeof w.predCr);
    mb->transform8x8 = layer->transformSelection != 0;
    KelTransQuantRecon_(srcY, srcCb, srcCr, pY, pC, resY, resCb, resCr, 16, 8, resY, resCb, resCr, 16, 8, recY,
                        recCb, recCr, rY, rC, es, mb->qp, mb->qpC, true, &mb->transform8x8, false, true);
    if (s->cbpY == 0) mb->transform8x8 = 0;
    mb->cbp = static_cast<KelUint8>((s->cbpY & 15) | (s->cbpC << 4));
    return true;
}

namespace {

// The prediction itself out of line: most calls end in the tests before it,
// which then save and restore no registers.
[[gnu::noinline]] bool PredictResidualOutOfLine(KelH264EncSlice *es, const KelH264EncSLyrData *layer, KelMb *mb,
                                                const KelUint8 *srcY, KelInt32 pitchY, const KelMb &b) {
    return PredictResidual(es, layer, mb, srcY, pitchY, nullptr, b);
}

}  // namespace

KelBool KelEncMbElResidualPred_(KelH264EncSlice *es, const KelH264EncSLyrData *layer, KelMb *mb,
                                const KelUint8 *srcY, KelInt32 pitchY) {
    mb->residualPredFlag = 0;
    KelSlice *s = &es->slice;
    if (layer->sMode != KEL_H264_SMODE_OneToTwo || !KelEncMbElInterLayer_(layer) || layer->isIdr) return false;
    const auto k = static_cast<KelUint32>(mb - layer->mbList);
    s->mbX = static_cast<decltype(s->mbX)>(k % layer->widthMbs);
    s->mbY = static_cast<decltype(s->mbY)>(k / layer->widthMbs);
    const KelMb *b = LowerResidualMb(layer, s);
    return b && PredictResidualOutOfLine(es, layer, mb, srcY, pitchY, *b);
}

void KelEncMbElTransQuantRecon_(KelH264EncSlice *es, KelMb *mb, const KelUint8 *srcY, const KelUint8 *srcCb,
                                const KelUint8 *srcCr, KelInt32 srcPitchY, KelInt32 srcPitchC, KelInt16 *res,
                                KelUint8 *recY, KelUint8 *recCb, KelUint8 *recCr, KelInt32 recPitchY,
                                KelInt32 recPitchC, KelBool coefZeroing) {
    TransQuantRecon(es, mb, srcY, srcCb, srcCr, srcPitchY, srcPitchC, res, recY, recCb, recCr, recPitchY, recPitchC,
                    coefZeroing);
}

void KelEncMbElCountOwnCoefs_(const KelH264EncSLyrData *layer, const KelH264EncSlice *, KelMb *mb) {
    if (!KelEncMbElInterLayer_(layer) || layer->sMode != KEL_H264_SMODE_OneToTwo || !mb->residualPredFlag ||
        mb->mode < KEL_CODEC_MB_INTER || mb->mode == KEL_CODEC_MB_PSKIP)
        return;
    if (!mb->baseModeFlag && (mb->mbType == 3 || mb->mbType == 4))
        for (const KelUint8 t : mb->subMbType)
            if (t != 0) return;
    static constexpr KelUint8 kBlkToRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
    KelUint8 *e = mb->resNonZero;
    for (int blk = 0; blk < 16; ++blk)
        if (mb->nonZero[blk]) e[kBlkToRaster[blk]] = 1;
    if (mb->transform8x8)
        for (int g = 0; g < 4; ++g) {
            KelUint8 *q = e + 8 * (g >> 1) + 2 * (g & 1);
            q[0] = q[1] = q[4] = q[5] = (q[0] | q[1] | q[4] | q[5]) ? 1 : 0;
        }
}

void KelEncMbElKeepForUpperAt_(KelH264EncSLyrData *layer, const KelH264EncSlice *es, KelUint32 mbIdx,
                               const KelInt16 *res) {
    KelMb *mb = &layer->mbList[mbIdx];
    const bool coded = mb->mode >= KEL_CODEC_MB_INTER && mb->mode != KEL_CODEC_MB_PSKIP;
    if (coded && KelEncMbElInterLayer_(layer)) MarkResidualBlocks(mb, es->slice.cbpY, res);
    if (!layer->upper) return;
    const KelUint32 x = mbIdx % layer->widthMbs, y = mbIdx / layer->widthMbs;
    if (mb->mode < KEL_CODEC_MB_INTER) {
        if (layer->blPic) CopyMb(layer->curPic, layer->blPic, x, y);
        return;
    }
    // Without levels or a predicted residual the layer above takes the
    // macroblock as having no residual and reads none of it.
    const KelSlice &sl = es->slice;
    if (layer->residueImage && coded && (mb->residualPredFlag || sl.cbpY != 0 || sl.cbpC != 0))
        KeepResidual(layer->residueImage, x, y, res);
}

KelUint8 KelEncMbElIntraFlags_(const KelH264EncSLyrData *layer, const KelMb *mb, KelUint8 flags) {
    if (!layer->pps || !layer->pps->constrained_intra_pred_flag) return flags;
    const KelInt64 w = layer->widthMbs;
    // I_BL counts as inter here, as a single-loop decoder has it.
    const auto inter = [](const KelMb *m) { return m->mode >= KEL_CODEC_MB_INTRA_BL; };
    if ((flags & KEL_MB_AVAIL_LEFT) && inter(mb - 1)) flags &= static_cast<KelUint8>(~KEL_MB_AVAIL_LEFT);
    if ((flags & KEL_MB_AVAIL_TOP) && inter(mb - w)) flags &= static_cast<KelUint8>(~KEL_MB_AVAIL_TOP);
    if ((flags & KEL_MB_AVAIL_TOP_RIGHT) && inter(mb - w + 1)) flags &= static_cast<KelUint8>(~KEL_MB_AVAIL_TOP_RIGHT);
    if ((flags & KEL_MB_AVAIL_TOP_LEFT) && inter(mb - w - 1)) flags &= static_cast<KelUint8>(~KEL_MB_AVAIL_TOP_LEFT);
    return flags;
}

void KelEncMbElCount_(const KelH264EncSLyrData *layer, KelUint32 *residualPred, KelUint32 *intraBl) {
    *residualPred = *intraBl = 0;
    for (KelUint32 k = 0; k < layer->numMbs; ++k) {
        const KelMb &mb = layer->mbList[k];
        *residualPred += mb.residualPredFlag && mb.mode >= KEL_CODEC_MB_INTER && mb.mode != KEL_CODEC_MB_PSKIP;
        *intraBl += mb.mode == KEL_CODEC_MB_INTRA_BL;
    }
}
