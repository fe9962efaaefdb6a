// Coding one layer picture: its macroblocks on the slice threads, the slices
// they deliver, and the pictures graceful degradation leaves out.
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderInternal.h"

#include <emmintrin.h>

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>

#include "Kel/Os/KelSpinWait.h"
#include "Kel/Video/H264/Codec/Common/KelH264CodecDispatch.h"
#include "Kel/Video/H264/Codec/Common/KelImageHalfPel.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecordCopy.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncNeighborMv.h"

using KelH264EncoderInternal::GdActive;
using KelH264EncoderInternal::QpRange;
using KelH264EncoderInternal::SetHmePicture;
using KelH264EncoderInternal::SqCfg;
using KelH264EncoderInternal::SqRate;
using KelH264EncoderInternal::ZeroVectorSads;

namespace {

constexpr KelSizeT kCabacEndBytes = 5;

// The loop filter's offsets (both _div2 values) by QP when the layer's
// deblocking offset is on: stronger filtering in the middle of the range.
constexpr KelInt8 kTblDblkBOffset[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2,
                                         3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 5, 4, 3, 2, 1, 0};

// Per intra skip mode and QP: the inter cost (and twice the chroma SAD of the
// inter prediction) up to which no intra candidate is tried.
constexpr KelUint32 KelTblISkipThresh[5][52] = {
    {},
    {307,  310,  313,  315,  318,  320,  321,  323,  325,  327,  329,  331,  333,  336,  340,  344,  349,  354,
     361,  369,  378,  388,  400,  414,  429,  447,  466,  489,  513,  541,  571,  605,  642,  682,  727,  775,
     828,  885,  947,  1014, 1086, 1164, 1248, 1338, 1434, 1536, 1646, 1763, 1888, 2020, 2160, 2309},
    {615,  621,  626,  631,  635,  639,  643,  646,  650,  654,  657,  662,  667,  673,  679,  688,  697,  708,
     722,  737,  755,  776,  800,  827,  858,  893,  933,  977,  1027, 1082, 1142, 1210, 1284, 1365, 1454, 1550,
     1656, 1770, 1894, 2028, 2173, 2329, 2496, 2675, 2867, 3073, 3292, 3526, 3775, 4040, 4321, 4619},
    {1229, 1241, 1252, 1261, 1270, 1278, 1285, 1292, 1299, 1307, 1314, 1323, 1333, 1345, 1358, 1375, 1394, 1416,
     1443, 1474, 1510, 1552, 1599, 1654, 1716, 1786, 1865, 1954, 2053, 2163, 2284, 2419, 2567, 2729, 2907, 3100,
     3311, 3540, 3788, 4056, 4345, 4657, 4991, 5350, 5734, 6145, 6584, 7052, 7550, 8079, 8641, 9237},
    {0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF,
     0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF,
     0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF,
     0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF,
     0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF,
     0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF, 0xEFFFFFFF},
};
constexpr KelSizeT kCavlcEndBytes = 4;

// Inter costs up to this many intra-skip thresholds try intra only on a
// flat source (see CodeInterMb).
constexpr KelUint32 kIntraFlatOnlyFactor = 2;

// The chroma quantiser of each luma one (0 to 51) at a parameter set's
// offset: the table's padding past both ends of the luma range does the
// clamping, for any offset in the range the parameter set allows.
const KelUint8 *ChromaQps(KelInt32 offset) {
    return KelTblQPItoQPC + KelQpOffsetCMax + std::clamp<KelInt32>(offset, -KelQpOffsetCMax, KelQpOffsetCMax);
}

// What every macroblock of a slice reads alike, read once per slice: the
// thread's slice, the source and reconstruction planes and pitches, the
// layer's kind of prediction, the chroma quantisers and the slice header's
// filter offsets (read per macroblock through the records' stores, the
// compiler loads them again each time).
struct SliceRun {
    KelH264EncSlice *es;
    const KelUint8 *qpToQpC;  // the chroma quantiser of each luma one (0 to 51)
    const KelUint8 *srcY, *srcCb, *srcCr;
    KelUint8 *recY, *recCb, *recCr;
    KelInt32 pY, pC, rY, rC;
    bool interLayer;  // inter-layer prediction from the layer below
    bool keepMv;      // the records hold the pre-search's vectors
    bool forUpper;    // macroblocks keep what the layer above takes, or mark their residual
    KelInt8 filterOffsetA, filterOffsetB;
    // The rate control's QP of every macroblock of the picture, and whether
    // it resets their refresh strength (-1: asked macroblock by macroblock).
    KelInt32 uniformQp;
    KelBool resetsLevel;
    // The slice's place among the layer's delivered slices, stored with the
    // records as they are coded: known for sure only once the slice is
    // delivered, it is the count of those delivered so far unless another
    // thread's slice goes first (then the records are walked again).
    KelUint8 sliceIdx;
    // The distance from a macroblock's record to the one above it.
    std::ptrdiff_t rowBytes;
    // What the clearing of a record stores over its bytes 0 to 3, 156 to 171
    // and 256 to 271 (see ClearRecord): zeros but for the quantisers (qp,
    // qpC) of a uniform QP, the slice's filter fields (dblkIdc,
    // filterOffsetA, filterOffsetB) and its sliceIdx, alike in every
    // macroblock of the slice.
    KelUint32 recordHead;
    __m128i recordAt156, recordAt256;
};

// The two pieces of SliceRun's record bytes.
void SliceRunSetRecordBytes(SliceRun *sr, KelUint8 idc) {
    static_assert(offsetof(KelMb, qp) == 2 && offsetof(KelMb, qpC) == 3 && offsetof(KelMb, dblkIdc) == 158 &&
                  offsetof(KelMb, filterOffsetA) == 159 && offsetof(KelMb, filterOffsetB) == 160 &&
                  offsetof(KelMb, sliceIdx) == 265);
    KelUint8 head[4] = {}, at156[16] = {}, at256[16] = {};
    if (sr->uniformQp >= 0) {
        head[2] = static_cast<KelUint8>(sr->uniformQp);
        head[3] = sr->qpToQpC[head[2]];
    }
    std::memcpy(&sr->recordHead, head, sizeof head);
    at156[2] = idc;
    at156[3] = static_cast<KelUint8>(sr->filterOffsetA);
    at156[4] = static_cast<KelUint8>(sr->filterOffsetB);
    at256[9] = sr->sliceIdx;
    sr->recordAt156 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at156));
    sr->recordAt256 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at256));
}

SliceRun SliceRunOf(KelH264EncLayer_ *l, KelH264EncSlice *es, const KelH264SliceHeader &header) {
    const KelImage *in = l->layer.inputImage, *rec = l->curPic;
    KelBool resetsLevel = false;
    return {es,
            ChromaQps(l->pps.chroma_qp_index_offset),
            in->luma[0],
            in->chroma[0],
            in->chroma[1],
            rec->luma[0],
            rec->chroma[0],
            rec->chroma[1],
            static_cast<KelInt32>(in->pitchY),
            static_cast<KelInt32>(in->pitchC),
            static_cast<KelInt32>(rec->pitchY),
            static_cast<KelInt32>(rec->pitchC),
            KelEncMbElInterLayer_(&l->layer) != 0,
            l->layer.meMethod == KEL_ME_HIERARCHICAL,
            KelEncMbElInterLayer_(&l->layer) || l->layer.upper != nullptr,
            static_cast<KelInt8>(2 * header.slice_alpha_c0_offset_div2),
            static_cast<KelInt8>(2 * header.slice_beta_offset_div2),
            KelRCMBQPUniform(&l->rc, &l->layer, &resetsLevel),
            resetsLevel,
            static_cast<KelUint8>(l->sliceCount.load(std::memory_order_relaxed)),
            static_cast<std::ptrdiff_t>(l->layer.widthMbs * sizeof(KelMb)),
            0,
            _mm_setzero_si128(),
            _mm_setzero_si128()};
}

// The transform, quantiser and reconstruction's planes of an inter
// macroblock without residual prediction, built once per slice: the
// workspace's coefficient planes and the thread's residual lie where they
// are for the whole slice, so only the macroblock's own source and
// reconstruction places, quantisers and transform size are stored for it
// (building the whole record a call was about 70 instructions).
struct ReconRun {
    KelEncReconArgs args;
    KelEncSrcPlanes src;
    KelBool coefZeroing;
};

ReconRun ReconRunOf(const KelH264EncLayer_ *l, KelH264EncSlice *es, KelInt16 *res, const SliceRun &sr) {
    KelEncResidualWs &w = es->ws;
    ReconRun r;
    r.args.ref = {nullptr, nullptr, nullptr, 0, 0};
    r.args.coef = {w.resY, w.resCb, w.resCr, 16, 8};
    r.args.res = {res, res + 256, res + 256 + 64, 16, 8};
    r.args.rec = {sr.recY, sr.recCb, sr.recCr, sr.rY, sr.rC};
    r.args.qpY = r.args.qpC = 0;
    r.args.transform8x8 = false;
    // Nothing reads the workspace's coefficients after the reconstruction.
    r.args.coefScratch = true;
    // Nor the residual of a macroblock without levels: the layer above takes
    // such a macroblock as having none, and the residual marks of a layer
    // predicted from below are then all zero without a look. Without either
    // nothing reads the residual after the reconstruction.
    r.args.resUnreadWithoutLevels = sr.forUpper ? 1 : 2;
    r.src = {sr.srcY, sr.srcCb, sr.srcCr, sr.pY, sr.pC};
    r.coefZeroing = l->layer.coefZeroing;
    return r;
}

// Codes an intra macroblock whose luma and chroma modes are chosen (mb->mode,
// intraPredModes, intraChromaPredMode, the workspace's predictions).
void CodeIntraMbChosen(KelH264EncLayer_ *l, KelH264EncSliceThread_ *th, const SliceRun &sr, KelMb *mb,
                       const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelUint8 *recY,
                       KelUint8 *recCb, KelUint8 *recCr) {
    KelH264EncSlice *es = sr.es;
    KelSlice *s = &es->slice;
    const KelInt32 pY = sr.pY, pC = sr.pC, rY = sr.rY, rC = sr.rC;
    KelInt16 *resY = th->res.data(), *resCb = resY + 256, *resCr = resCb + 64;
    // The coding reads the macroblock's QP from the slice, which the writer
    // holds at the last coded QP.
    const KelUint8 lastQp = s->qp;
    s->qp = mb->qp;
    KelTransQuantReconIntraC_(srcCb, srcCr, pC, resCb, resCr, 8, recCb, recCr, rC, es, mb->qpC);
    if (mb->mode == KEL_CODEC_MB_INTRA16x16)
        KelTransQuantReconIntra16x16Y_(srcY, pY, resY, 16, recY, rY, es, mb->qp);
    else if (l->layer.iCodingMode != 0)
        KelEncCodeIntra4x4Blocks_(es, mb, srcY, pY, recY, rY, resY, mb->qp);
    s->cbpY = s->cbpIntraY;
    s->cbpC = s->cbpIntraC;
    s->qp = lastQp;
}

void CodeIntraMb(KelH264EncLayer_ *l, KelH264EncSliceThread_ *th, const SliceRun &sr, KelMb *mb, KelUint8 flags,
                 const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelUint8 *recY, KelUint8 *recCb,
                 KelUint8 *recCr) {
    KelH264EncSlice *es = sr.es;
    KelSlice *s = &es->slice;
    const KelInt32 pY = sr.pY, pC = sr.pC, rY = sr.rY, rC = sr.rC;
    flags = KelEncMbElIntraFlags_(&l->layer, mb, flags);
    // The decision reads the macroblock's QP from the slice, which the
    // writer holds at the last coded QP.
    const KelUint8 lastQp = s->qp;
    s->qp = mb->qp;
    KelSetBlkNeighbors(s->blkNeighbors, flags);
    KelUint32 cost = 0;
    KelUint8 mode = 0, chromaMode = 0;
    KelChooseBestIntraLumaMode(es, &l->layer, mb, flags, srcY, pY, recY, rY, &cost, &mode);
    KelIntraChromaPrediction(srcCb, srcCr, pC, recCb, recCr, rC, flags, static_cast<KelUint32>(KelTblLambda[mb->qp]),
                             &cost, &chromaMode, es->ws.predIntraCb, es->ws.predIntraCr);
    mb->intraChromaPredMode = chromaMode;
    mb->mode = mode;
    s->qp = lastQp;
    CodeIntraMbChosen(l, th, sr, mb, srcY, srcCb, srcCr, recY, recCb, recCr);
}


// searched: the cost of the motion search already made for the macroblock
// (its result in the record and the slice's motion context), or
// kelEncMbElNotSearched.
// In line in the slice loops (its own call cost more instructions than the
// tests the loops save). kPlain: a layer without inter-layer prediction and
// without a layer above (SliceRun's interLayer and forUpper false).
template <bool kPlain>
[[gnu::always_inline]] inline void CodeInterMb(KelH264EncLayer_ *l, KelH264EncSliceThread_ *th, const SliceRun &sr,
                                               ReconRun *rr, KelUint32 k, KelMb *mb, KelUint8 flags,
                                               KelUint32 searched) {
    // The macroblock's places, each worked out where it is used (the calls
    // between keep the compiler from doing it once: kept aside for the whole
    // macroblock, they were stored and loaded again around every call).
    const auto srcY = [&] { return sr.srcY + mb->inputOffsetY; };
    const auto srcCb = [&] { return sr.srcCb + mb->inputOffsetC; };
    const auto srcCr = [&] { return sr.srcCr + mb->inputOffsetC; };
    const auto recY = [&] { return sr.recY + mb->reconOffsetY; };
    const auto recCb = [&] { return sr.recCb + mb->reconOffsetC; };
    const auto recCr = [&] { return sr.recCr + mb->reconOffsetC; };
    KelH264EncSlice *es = sr.es;
    KelSlice *s = &es->slice;
    const KelInt32 &pY = sr.pY, &pC = sr.pC, &rY = sr.rY, &rC = sr.rC;
    KelUint32 best = searched;
    if (searched == kelEncMbElNotSearched) {
        KelEncNeighborMvs16x16Rows_(mb, flags, l->layer.widthMbs, sr.rowBytes, s->mvCache, s->refIdxCache);
        mb->mode = KEL_CODEC_MB_P;
        KelMEInterModeDecisionWithOneSubPelMe_(&es->me, &l->layer, es, mb, &l->info[k],
                                               static_cast<KelUint32>(KelTblLambdaInter[mb->qp]), flags, &best);
    }
    KelMEUpdateMBStruct_(&es->me, &l->layer, es, mb, false);
    if (mb->mode == KEL_CODEC_MB_PSKIP) {
        // A skipped macroblock is its prediction: made in the picture itself
        // (nothing after reads the workspace's copy of it).
        KelMEMotionCompensate_(&l->layer, es, mb, l->frameList.refList[0], recY(), rY, recCb(), recCr(), rC, false);
        mb->transform8x8 = 0;
        s->cbpY = s->cbpC = 0;
        return;
    }
    KelEncResidualWs &w = es->ws;
    KelMEMotionCompensate_(&l->layer, es, mb, l->frameList.refList[0], w.predY, 16, w.predCb, w.predCr, 8, false);
    {
        // An intra candidate when the inter one is not good enough; it wins
        // when it costs no more, the bits of its mb_type counted. Under the
        // threshold only a chroma SAD of the inter prediction above it
        // (twice the bound the chroma once had) calls for the candidate:
        // between the two, sources with chroma noise tried intra in more
        // than a third of their macroblocks and it won in about one of
        // 180,000.
        //
        // With the fast intra search, up to twice the threshold, intra is
        // tried only on a source the search's analysis finds flat (most
        // blocks flat vertically or horizontally): there the intra wins of
        // such inter costs were on flat macroblocks (mandelbrot, 3,695 of
        // 3,695; testsrc2 with noise, 72 of 246, in 1,141 tries against
        // 89,989 tries of the others). The full search, whose 4x4 modes
        // fit texture better, is left as it was.
        const KelUint32 t = KelTblISkipThresh[std::min<KelUint32>(l->layer.iSkipMode, 4)][mb->qp];
        // (Both components in one call: the predictions lie row after row;
        // over the threshold the inter cost calls for the candidate alone.)
        bool tryIntra =
            best > t || static_cast<KelUint32>(KelSAD8x8PairPacked_SSE2_(srcCb(), srcCr(), pC, w.predCb, w.predCr)) > t;
        // A flat source found here is not analysed again by the luma search.
        KelUint16 flatMask16 = 0;
        if (tryIntra && l->layer.iCodingMode == 1 && best <= KelUint64{kIntraFlatOnlyFactor} * t)
            tryIntra = KelIntraIsFlat_(srcY(), pY, mb->qp, &flatMask16);
        if (tryIntra) {
            const KelUint8 lastQp = s->qp;
            const KelUint32 lambda = static_cast<KelUint32>(KelTblLambdaInter[mb->qp]);
            s->qp = mb->qp;
            const KelUint8 intraFlags = KelEncMbElIntraFlags_(&l->layer, mb, flags);
            KelSetBlkNeighbors(s->blkNeighbors, intraFlags);
            KelUint32 lumaCost = 0, chromaCost = 0;
            KelUint8 intraMode = 0, chromaMode = 0;
            // The chroma first: with its cost and the shortest intra mb_type
            // (intra 4x4) it bounds the luma cost that can still win.
            KelIntraChromaPrediction(srcCb(), srcCr(), pC, recCb(), recCr(), rC, intraFlags, lambda, &chromaCost,
                                     &chromaMode, w.predIntraCb, w.predIntraCr);
            const KelUint64 bits4 = (2u * KelTblPrefix0s[3] + 1) * lambda;
            // When the chroma and mb_type alone cost more, no luma can win
            // (and the record, which only the luma search changes, is not
            // kept aside).
            KelUint64 intraCost = KelUint64{chromaCost} + bits4;
            KelMb inter;
            if (intraCost <= best) {
                KelEncRecordCopy(&inter, mb);
                const KelUint32 limit = static_cast<KelUint32>(best - intraCost);
                KelChooseBestIntraLumaModeWithin_(es, &l->layer, mb, intraFlags, srcY(), pY, recY(), rY, limit,
                                                  flatMask16, &lumaCost, &intraMode);
                const KelUint32 v = intraMode == KEL_CODEC_MB_INTRA16x16 ? 6u + mb->intraPredModes[0] : 5u;
                intraCost = KelUint64{lumaCost} + chromaCost + (2u * KelTblPrefix0s[(v + 1) >> 1] + 1) * lambda;
                if (intraCost > best) KelEncRecordCopy(mb, &inter);
            }
            s->qp = lastQp;
            if (intraCost <= best) {
                // The decision stands as made: code it without searching again.
                mb->mode = intraMode;
                mb->intraChromaPredMode = chromaMode;
                CodeIntraMbChosen(l, th, sr, mb, srcY(), srcCb(), srcCr(), recY(), recCb(), recCr());
                return;
            }
        }
    }
    mb->transform8x8 = 0;
    // (A layer without inter-layer prediction predicts no residual: no call.)
    if (!kPlain && sr.interLayer)
        KelEncMbElResidualPred_(es, &l->layer, mb, srcY(), pY);
    else
        mb->residualPredFlag = 0;
    // (Read again after the calls below, which the compiler takes to
    // change the record.)
    const auto predicted = [&] { return !kPlain && mb->residualPredFlag; };
    if (!predicted()) {
        KelEncReconArgs &a = rr->args;
        a.rec.y = recY();
        a.rec.cb = recCb();
        a.rec.cr = recCr();
        a.qpY = mb->qp;
        a.qpC = mb->qpC;
        rr->src.y = srcY();
        rr->src.cb = srcCb();
        rr->src.cr = srcCr();
    }
    const auto code = [&](KelUint8 t8x8) {
        mb->transform8x8 = t8x8;
        if (!predicted()) {
            rr->args.transform8x8 = t8x8 != 0;
            KelTransQuantReconArgs_(es, rr->src, rr->args, false, rr->coefZeroing);
        } else {
            KelEncMbElTransQuantRecon_(es, mb, srcY(), srcCb(), srcCr(), pY, pC, th->res.data(), recY(), recCb(),
                                       recCr(), rY, rC, l->layer.coefZeroing);
        }
    };
    // The transform size: the 8x8 transform only for partitions of 8x8 or
    // larger; rule 1 always, 2 unless it leaves levels past the first 16
    // zig-zag positions, 3 by the rate-distortion cost (a tie keeps 4x4).
    bool allowed = mb->mbType < 3;
    if (!allowed) {
        allowed = true;
        for (KelUint8 t : mb->subMbType) allowed = allowed && t == 0;
    }
    const KelUint32 rule = allowed ? l->layer.transformSelection : 0;
    if (rule == 0) {
        code(0);
    } else if (rule == 1) {
        code(1);
    } else if (rule == 2) {
        code(1);
        KelUint32 high = 0;
        for (KelUint32 g = 0; s->cbpY && g < 4; ++g)
            for (KelUint32 z = 16; z < 64; ++z)
                high += static_cast<KelUint32>(std::abs(w.coefY[64 * g + kelTblScan8x8Raster[z]]));
        if (high > 1) code(0);
    } else {
        code(1);
        const double cost8 = KelTransQuantGetRDCost(es, 1, mb->qp, srcY(), pY, recY(), rY);
        code(0);
        const double cost4 = KelTransQuantGetRDCost(es, 0, mb->qp, srcY(), pY, recY(), rY);
        if (cost8 < cost4) code(1);
    }
    // Without luma levels no transform size is sent (a decoder takes 4x4).
    if (s->cbpY == 0) mb->transform8x8 = 0;
    // A 16x16 macroblock with the skip vector and no residual is skipped.
    if (mb->mbType == 0 && mb->refIdx[0] == 0 && s->cbpY == 0 && s->cbpC == 0 && !predicted()) {
        // The search above derived the skip vector from the same entries of
        // the caches (nothing after it writes them): taken from it.
        KelUint32 packed = 0;
        if (searched == kelEncMbElNotSearched)
            packed = KelMvPack(es->me.mvSkip);
        else
            KelDeriveSkipMV(s->mvCache, s->refIdxCache, flags, &packed);
        if (KelMvPack(mb->mv[0]) == packed) {
            mb->mode = KEL_CODEC_MB_PSKIP;
            mb->mbType = 9;
        }
    }
}

// Whether any of the eight bytes at p is zero.
bool HasZeroByte(const KelUint8 *p) {
    KelUint64 v;
    std::memcpy(&v, p, sizeof v);
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// Emulation-prevention bytes the complete bytes of a slice buffer need,
// counted incrementally as the slice grows (byte 0 is the NAL unit header).
struct EscapeScan {
    KelSizeT pos = 1;
    int zeros = 0;
    KelSizeT escapes = 0;
    // The most escapes the bytes from pos to upTo can add (an escape takes
    // two zeros before it, the first may follow zeros already counted).
    KelSizeT MostEscapes(KelSizeT upTo) const { return upTo > pos ? (upTo - pos) / 2 + 1 : 0; }
    // size: the buffer's bytes (which a word's load may read past upTo).
    void Scan(const KelUint8 *data, KelSizeT upTo, KelSizeT size) {
        // A macroblock adds a few bytes, mostly without a zero: then, after
        // fewer than two zeros, one word's test passes them (the first
        // zero byte's flag is exact, later ones may be false but lie past
        // it, and bytes past upTo are masked off).
        if constexpr (std::endian::native == std::endian::little) {
            if (pos < upTo && upTo - pos < 8 && zeros < 2 && pos + 8 <= size) {
                KelUint64 v;
                std::memcpy(&v, data + pos, sizeof v);
                const KelUint64 flags = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
                if ((flags & ((KelUint64{1} << (8 * (upTo - pos))) - 1)) == 0) {
                    pos = upTo;
                    zeros = 0;
                    return;
                }
            }
        }
        for (; pos < upTo; ++pos) {
            // Eight bytes without a zero after fewer than two zeros need
            // no escape and leave no zero behind.
            while (zeros < 2 && pos + 8 <= upTo && !HasZeroByte(data + pos)) {
                pos += 8;
                zeros = 0;
            }
            if (pos >= upTo) break;
            if (zeros >= 2 && data[pos] <= 3) {
                ++escapes;
                zeros = 0;
            }
            zeros = data[pos] == 0 ? zeros + 1 : 0;
        }
    }
};

// The bit position of a CAVLC slice below which neither the slice's limit
// nor the end of its buffer (bufBits) can be reached, the escapes scanned so
// far as they are: below it the loop's size test needs no look. Taken low
// on the safe side (the end bytes' rounding counted whole), it is a few
// bits under the first position the test would pass at.
KelSizeT QuietBelow(const EscapeScan &scan, KelSizeT headerBytes, KelSizeT limit, KelSizeT bufBits) {
    const KelSizeT fixed = headerBytes + kCavlcEndBytes + 1 + scan.escapes;
    if (limit <= fixed) return 0;
    // The most complete bytes u with u + MostEscapes(u) < room: up to the
    // scanned position they add no escapes, past it one in two and one more.
    const KelSizeT room = limit - fixed;
    const KelSizeT most = room - 1 <= scan.pos ? room - 1 : scan.pos + (2 * (room - 2 - scan.pos) + 1) / 3;
    return std::min(8 * (most + 1), bufBits + 1);
}

// Everything a macroblock changes in the slice's writers, to take it back.
// Of the bit writer's record only the position moves within a slice: it is
// all the checkpoint keeps.
struct SliceCheckpoint {
    KelSizeT bitPosition;
    KelEncCabac cabac;
    KelCtxVars ctx;
    EscapeScan scan;
    KelUint32 skipRun;
    KelUint8 qp;
    KelInt8 prevMbQpDelta;
    KelBool prevMbQpDeltaCounts;
};

// Notes how far the writer of bs may have stored into the thread's buffer:
// it stores at most 5 bytes from its position, and its position only moves
// back when a macroblock is taken back.
void NoteReach(KelH264EncSliceThread_ *th, const KelBitstream &bs) {
    th->bufReach = std::min(th->buf.size(), std::max<size_t>(th->bufReach, bs.bitPosition / 8 + 5));
}

// Zeroes the thread's buffer from byte `from` on, as far as a writer may have
// stored since it was last cleared (with packet-sized slices the buffer is
// many times the slice, and a slice clears it once or twice).
void ClearBuffer(KelH264EncSliceThread_ *th, const KelBitstream &bs, size_t from) {
    NoteReach(th, bs);
    if (from < th->bufReach)
        std::fill(th->buf.begin() + static_cast<long>(from), th->buf.begin() + static_cast<long>(th->bufReach), 0);
    th->bufReach = std::min(th->bufReach, from);
}

// Neighbour flags of macroblock k in a slice starting at macroblock first.
KelUint8 SliceFlags(KelUint8 pictureFlags, KelUint32 k, KelUint32 first, KelUint32 w) {
    KelUint8 f = pictureFlags;
    // Past the slice's first row and one, every neighbour is in the slice.
    if (k > first + w) return f;
    if ((f & KEL_MB_AVAIL_LEFT) && k - 1 < first) f &= static_cast<KelUint8>(~KEL_MB_AVAIL_LEFT);
    if ((f & KEL_MB_AVAIL_TOP_LEFT) && k - w - 1 < first) f &= static_cast<KelUint8>(~KEL_MB_AVAIL_TOP_LEFT);
    if ((f & KEL_MB_AVAIL_TOP) && k - w < first) f &= static_cast<KelUint8>(~KEL_MB_AVAIL_TOP);
    if ((f & KEL_MB_AVAIL_TOP_RIGHT) && k - w + 1 < first) f &= static_cast<KelUint8>(~KEL_MB_AVAIL_TOP_RIGHT);
    return f;
}

// Clears a macroblock record but for its sample offsets and, with
// keepVectors, its vectors: stores of zeros around them (no load of what
// is kept, and fewer stores than the whole record), a uniform QP's
// quantisers and the slice's filter fields and index stored with them
// (head, at156, at256: SliceRun's). The
// enhancement layers' base mode (KelEncodeMbEl_) builds its copy of the
// record from this: the record cleared but for its offsets (a layer
// predicted from below keeps no vectors here), and the filter fields stored
// here and the quantisers after the clearing. A field stored between the
// clearing and that call must be taken there as well.
void ClearRecord(KelMb *mb, bool keepVectors, KelUint32 head, __m128i at156, __m128i at256) {
    static_assert(offsetof(KelMb, mv) == 4 && offsetof(KelMb, totalCoeff) == 68 &&
                  offsetof(KelMb, inputOffsetY) == 140 && offsetof(KelMb, isDecoded) == 156 && sizeof(KelMb) == 272);
    auto *p = reinterpret_cast<unsigned char *>(mb);
    const __m128i zero = _mm_setzero_si128();
    auto clear16 = [&](std::size_t at) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p + at), zero); };
    if (keepVectors) {
        std::memcpy(p, &head, 4);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_cvtsi32_si128(static_cast<int>(head)));
        for (std::size_t at = 16; at < 64; at += 16) clear16(at);
        clear16(52);
    }
    // Bytes 68 to 139, then 156 to 271 (byte 265 in the last two stores).
    for (std::size_t at = 68; at < 124; at += 16) clear16(at);
    clear16(124);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 156), at156);
    for (std::size_t at = 172; at < 256; at += 16) clear16(at);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 256), at256);
}

// What the macroblocks ahead of the slice loop read first waits for memory:
// the pre-processing read the source a picture's work before, nothing has
// read the reference's chroma since it was coded, and the records were
// last touched a picture before (their clearing's stores would wait for
// their lines), those above them a row before. The loop asks for them some
// macroblocks ahead.
struct AheadReads {
    const KelUint8 *srcY, *srcCb, *srcCr;
    const KelUint8 *refCb, *refCr;  // null in an intra picture
    const KelMb *mbs;
    const KelUint8 *avail, *availSlice, *refreshed;  // a byte per macroblock
    intptr_t pY, pC, rC;
    KelUint32 w, firstMb, lastMb;
};

AheadReads AheadReadsOf(const KelH264EncLayer_ *l, KelUint32 firstMb, KelUint32 lastMb) {
    const KelImage *in = l->layer.inputImage;
    const KelImage *ref = l->idr ? nullptr : l->frameList.refList[0][0];
    return {in->luma[0],
            in->chroma[0],
            in->chroma[1],
            ref ? ref->chroma[0] : nullptr,
            ref ? ref->chroma[1] : nullptr,
            l->mbs.data(),
            l->avail.data(),
            l->availSlice.data(),
            l->refreshed.data(),
            static_cast<intptr_t>(in->pitchY),
            static_cast<intptr_t>(in->pitchC),
            ref ? static_cast<intptr_t>(ref->pitchC) : 0,
            l->layer.widthMbs,
            firstMb,
            lastMb};
}

// A pitch and its multiples up to four, which the compiler is not to see
// as multiples: it would step an address by the pitch before every prefetch
// of a group of rows (an add each) instead of addressing the four from one.
struct RowSteps {
    intptr_t p1, p2, p3, p4;
};
[[gnu::always_inline]] inline RowSteps RowStepsOf(intptr_t pitch) {
    RowSteps r{pitch, 2 * pitch, 3 * pitch, 4 * pitch};
    __asm__("" : "+r"(r.p2), "+r"(r.p3), "+r"(r.p4));
    return r;
}

// The lines at p of rows rows (a multiple of four).
[[gnu::always_inline]] inline void PrefetchRows(const KelUint8 *p, const RowSteps &pitch, int rows) {
    for (int r = 0; r < rows; r += 4, p += pitch.p4) {
        __builtin_prefetch(p);
        __builtin_prefetch(p + pitch.p1);
        __builtin_prefetch(p + pitch.p2);
        __builtin_prefetch(p + pitch.p3);
    }
}

// The rows of a group of `bytes` columns at p: a cache line holds a row of
// four luma blocks (eight chroma ones), so the lines holding the group's
// last bytes; the ones holding its first bytes came with the group before,
// but with start (the start of a row).
[[gnu::always_inline]] inline void PrefetchGroup(const KelUint8 *p, const RowSteps &pitch, int rows, int bytes,
                                                 bool start) {
    if (start) PrefetchRows(p, pitch, rows);
    PrefetchRows(p + bytes - 1, pitch, rows);
}

// At macroblock k, the last of a group of four in column x of row y (or the
// last of the row): the rows and records of the four macroblocks from the
// next one, and every second time the chroma rows of the eight from there.
// (Asked for four macroblocks further on, more of the chroma copies still
// waited for their rows.)
// Out of line, the slice loop calls it once in four macroblocks.
[[gnu::noinline]] void PrefetchAhead(const AheadReads &a, KelUint32 k, KelUint32 x, KelUint32 y) {
    // A function of hints alone is taken by the compiler for one without
    // effect, and its calls are dropped: the fence keeps them.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const bool next = x + 1 >= a.w;
    const KelUint32 tx = next ? 0 : x + 1, ty = y + next, j = k + 1;
    if (j > a.lastMb) return;
    // The loop's bytes per macroblock, a line ahead (a line serves 64).
    if (j + 64 <= a.lastMb) {
        __builtin_prefetch(a.avail + j + 64);
        __builtin_prefetch(a.availSlice + j + 64, 1);
        __builtin_prefetch(a.refreshed + j + 64);
    }
    PrefetchGroup(a.srcY + 16 * (static_cast<intptr_t>(ty) * a.pY + tx), RowStepsOf(a.pY), 16, 64, next);
    // The four records: 1,088 bytes, 17 lines or 18 (when they do not start
    // a line); and the four above and right of them, which the neighbour
    // caches read first (coded a row before; not those of the thread before,
    // which no slice of this range reads).
    if (j + 3 <= a.lastMb) {
        KelEncRecordPrefetch<1>(a.mbs + j, 4);
        if (j + 1 >= a.firstMb + a.w) KelEncRecordPrefetch<0>(a.mbs + j + 1 - a.w, 4);
    }
    if (tx % 8 != 0) return;
    const intptr_t cx = 8 * static_cast<intptr_t>(tx), cy = 8 * static_cast<intptr_t>(ty);
    const RowSteps pC = RowStepsOf(a.pC);
    PrefetchGroup(a.srcCb + cy * a.pC + cx, pC, 8, 64, next);
    PrefetchGroup(a.srcCr + cy * a.pC + cx, pC, 8, 64, next);
    if (!a.refCb) return;
    const RowSteps rC = RowStepsOf(a.rC);
    PrefetchGroup(a.refCb + cy * a.rC + cx, rC, 8, 64, next);
    PrefetchGroup(a.refCr + cy * a.rC + cx, rC, 8, 64, next);
}

// Codes macroblock k of the slice and writes it (kCabac: the layer's entropy
// coding; kPlain as for CodeInterMb).
template <bool kCabac, bool kPlain>
void CodeMb(KelH264EncLayer_ *l, KelH264EncSliceThread_ *th, const SliceRun &sr, ReconRun *rr, KelUint32 k,
            KelUint32 x, KelUint32 yMb, KelUint8 flags, KelUint32 *skipRun) {
    KelH264EncSLyrData &y = l->layer;
    KelH264EncSlice *es = sr.es;
    KelSlice *s = &es->slice;
    KelMb *mb = &l->mbs[k];
    // The record starts cleared but for its sample offsets and, for the
    // hierarchical search, the pre-search's vectors (only those are kept
    // aside, not the whole record). An inter macroblock of a layer without
    // inter-layer prediction keeps them where they are.
    const bool keepMv = sr.keepMv, interLayer = !kPlain && sr.interLayer;
    const bool intra = l->idr || (l->refreshed[k] && y.temporalId == 0);
    const bool mvInPlace = keepMv && !intra && !interLayer;
    KelMv preMv[16];
    if (keepMv && !mvInPlace) std::memcpy(preMv, mb->mv, sizeof preMv);
    ClearRecord(mb, mvInPlace, sr.recordHead, sr.recordAt156, sr.recordAt256);
    KelUint8 qp;
    if (sr.uniformQp >= 0) {
        // (The quantisers came with the clearing.)
        qp = static_cast<KelUint8>(sr.uniformQp);
        if (sr.resetsLevel) l->info[k].bgRefreshLevel = 0;
    } else {
        qp = static_cast<KelUint8>(KelRCMBQP(&l->rc, &y, k, mb, &l->info[k]));
        mb->qp = qp;
        mb->qpC = sr.qpToQpC[qp];
    }
    // (The slice's filter fields and index came with the clearing: a slice's
    // macroblock taken back is coded again, and stored again, in the next
    // slice.)
    // The quantisers' sum for the rate control (a macroblock taken back
    // takes its quantiser back).
    th->qpSum += qp;
    // The residual workspace is not cleared per macroblock (4 KiB each): each
    // stage writes the arrays it hands on before a later one reads them and
    // the writers read only the blocks the coded block pattern names (the
    // pinned streams stay the same with the workspace filled with other bytes).
    KelUint32 searched = kelEncMbElNotSearched;
    const bool fromBase = interLayer && KelEncodeMbEl_(es, &y, k, x, yMb, false, th->res.data(), &searched);
    if (fromBase)
        ;  // predicted from the layer below
    else if (intra) {
        const KelUint8 *srcY = sr.srcY + mb->inputOffsetY;
        const KelUint8 *srcCb = sr.srcCb + mb->inputOffsetC, *srcCr = sr.srcCr + mb->inputOffsetC;
        KelUint8 *recY = sr.recY + mb->reconOffsetY;
        KelUint8 *recCb = sr.recCb + mb->reconOffsetC, *recCr = sr.recCr + mb->reconOffsetC;
        // Over a lower layer the intra choice may have been made already.
        if (searched == kelEncMbElIntraChosen)
            CodeIntraMbChosen(l, th, sr, mb, srcY, srcCb, srcCr, recY, recCb, recCr);
        else
            CodeIntraMb(l, th, sr, mb, flags, srcY, srcCb, srcCr, recY, recCb, recCr);
    } else {
        // The motion search starts from the pre-search's vectors, which the
        // pre-processing left in the record.
        if (keepMv && !mvInPlace) std::memcpy(mb->mv, preMv, sizeof mb->mv);
        CodeInterMb<kPlain>(l, th, sr, rr, k, mb, flags, searched);
    }
    // Both do nothing in a layer without inter-layer prediction (and, the
    // first, without a layer above).
    if (!kPlain && sr.forUpper) KelEncMbElKeepForUpper_(&y, es, k, th->res.data());
    KelUint32 resBits = 0;
    if constexpr (kCabac) {
        KelPutMbDataCabac(&y, es, flags, k, &resBits);
    } else {
        // (The slice loop keeps its own checkpoint.)
        KelPutMbDataCavlc(&y, es, flags, k, &resBits, nullptr, skipRun);
    }
    // (Only a residual-predicted macroblock has anything to count.)
    if (interLayer && mb->residualPredFlag) KelEncMbElCountOwnCoefs_(&y, es, mb);
    mb->cbp = static_cast<KelUint8>(s->cbpY | (s->cbpC << 4));
    mb->isDecoded = 1;
    mb->isDeblocked = 0;
}

// Writes a coded slice NAL unit (header byte and RBSP in th->buf, `bits`
// long) with its start code and emulation prevention into the caller's
// buffer; 4 when it does not fit.
KelInt32 Deliver(KelH264Encoder *enc, KelH264EncSliceThread_ *th, KelDataBuffer *out, KelSizeT cap, KelSizeT bits) {
    const KelSizeT bytes = (bits + 7) / 8;
    KelUint8 *d = out->start;
    KelSizeT n = 0;
    auto put = [&](KelUint8 b) {
        if (n < cap) d[n] = b;
        ++n;
    };
    if (enc->cfg.annexB)
        for (KelUint8 b : {0, 0, 0, 1}) put(b);
    put(th->buf[0]);
    int zeros = 0;
    for (KelSizeT i = 1; i < bytes; ++i) {
        // Bytes before the next zero, after fewer than two zeros, need no
        // escape (see EscapeScan): sixteen at a time go whole, up to that
        // zero (the store's bytes from there on are written again after:
        // the unit has at least as many bytes still to come), and the
        // last runs of eight.
        while (zeros < 2 && i + 16 <= bytes && n + 16 <= cap) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&th->buf[i]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + n), v);
            const auto zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
            const unsigned run = zero != 0 ? static_cast<unsigned>(std::countr_zero(zero)) : 16u;
            i += run;
            n += run;
            if (run != 0) zeros = 0;
            if (zero != 0) break;
        }
        while (zeros < 2 && i + 8 <= bytes && n + 8 <= cap && !HasZeroByte(&th->buf[i])) {
            std::memcpy(d + n, &th->buf[i], 8);
            i += 8;
            n += 8;
            zeros = 0;
        }
        if (i >= bytes) break;
        const KelUint8 b = th->buf[i];
        if (zeros >= 2 && b <= 3) {
            put(3);
            zeros = 0;
        }
        put(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    if (n > cap) return 4;
    KelDataBufferSetLength(out, n);
    th->bytesWritten += static_cast<KelUint32>(n);
    th->processEncodedBuffer(th->index, out, th->userData);
    return 0;
}

// Writes slices over the thread's range until it is done, each as large as
// the caller's buffer allows; deblocks each slice once it is delivered.
// (Built for each entropy coding, and for CAVLC layers without inter-layer
// prediction and without a layer above apart: the macroblock loop then
// tests neither.)
template <bool kCabac, bool kPlain>
void RunSliceThreadWith(KelH264EncSliceThread_ *th) {
    KelH264Encoder *enc = th->enc;
    KelH264EncLayer_ *l = th->layer;
    KelH264EncSLyrData &y = l->layer;
    KelH264EncSlice *es = th->slice.get();
    KelSlice *s = &es->slice;
    const KelUint32 w = y.widthMbs;
    const KelSizeT headerBytes = enc->cfg.annexB ? 4 : 0;
    while (th->status == 0 && th->firstMb + th->mbsDone <= th->lastMb) {
        const KelUint32 first = th->firstMb + th->mbsDone;
        // Slices starting in the range's first row do not filter across the
        // boundary to the thread before (it may still be working there).
        const bool firstRow = first < th->firstMb + w;
        // Filtering slice borders in a second stage (idc 3) exists only in
        // scalable slices; AVC slices (the base layer) allow 0 to 2, so there
        // the borders stay unfiltered (idc 2).
        const KelUint8 idc = l->allEdges                                      ? 0
                             : enc->cfg.avcFilterIdc3 && y.dqId > 0         ? 3
                             : enc->cfg.avcFilterIdc3 || firstRow           ? 2
                                                                            : 0;
        KelUint32 maxBytes = 0;
        KelDataBuffer *out = th->getOutputBuffer(th->index, &maxBytes, th->userData);
        if (!out) {
            th->status = 4;
            break;
        }
        const KelSizeT cap = std::min<KelSizeT>(KelDataBufferGetCapacity(out), maxBytes);
        const KelSizeT limit = cap > kelH264EncSliceMargin ? cap - kelH264EncSliceMargin : 0;

        ClearBuffer(th, s->bs, 0);
        KelBitstreamConstruct(&s->bs, th->buf.data(), th->buf.size());
        s->header = l->header;
        s->header.first_mb_in_slice = first;
        s->header.slice_type = l->idr ? KEL_CODEC_SLICE_I : KEL_CODEC_SLICE_P;
        s->header.disable_deblocking_filter_idc = idc;
        if (y.dblkOffsetOn)
            s->header.slice_alpha_c0_offset_div2 = s->header.slice_beta_offset_div2 = kTblDblkBOffset[l->qp];
        s->qp = l->qp;
        s->codecVersion = static_cast<KelUint32>(enc->cfg.activeCodecVersion);
        if (y.dqId > 0) {
            s->header.slice_type = static_cast<KelUint8>(s->header.slice_type + KEL_CODEC_SLICE_SVC_OFFSET);
            KelEncMbElSliceHeader_(&y, &s->header);
            KelPutSliceHeaderSvc(&y, s, false);
        } else {
            KelPutSliceHeaderAvc(&y, s, false);
        }
        if constexpr (kCabac) {
            KelPutAlignBits(&s->bs, 8, true);
            KelCtxVarsInit_(&s->ctxVars, s->header.slice_type, s->qp, 0);
            KelEncCabacInit_(&es->cabac);
        }
        es->prevMbQpDeltaCounts = false;
        es->prevMbQpDelta = 0;
        const KelSizeT headerBits = s->bs.bitPosition;
        if (!l->idr) KelInitME(&y, es);
        SliceRun sr = SliceRunOf(l, es, s->header);
        SliceRunSetRecordBytes(&sr, idc);
        ReconRun rr = ReconRunOf(l, es, th->res.data(), sr);
        // The plain loop reads the slice run through a pointer the compiler
        // cannot see through: taken apart into its fields, they were kept in
        // registers and copied to further stack places around the calls
        // (the enhancement loop does better with them taken apart).
        const SliceRun *srp = &sr;
        if constexpr (kPlain) __asm__("" : "+r"(srp));
        KelUint32 skipRun = 0;
        EscapeScan scan;
        SliceCheckpoint cp{};
        const AheadReads ahead = AheadReadsOf(l, th->firstMb, th->lastMb);
        // The header here; each macroblock's bytes after it is written
        // (nothing writes between that and the next one's checkpoint).
        scan.Scan(th->buf.data(), s->bs.bitPosition / 8, th->buf.size());
        // (CABAC: the engine's pending bits are not known from the position.)
        const KelSizeT bufBits = 8 * s->bs.size;
        KelSizeT quiet = kCabac ? 0 : QuietBelow(scan, headerBytes, limit, bufBits);
        // k ends one past the slice's last macroblock.
        const KelUint32 lastMb = th->lastMb;
        KelUint32 k = first;
        // The reads ahead are asked for at the last macroblock of each group
        // of four of a row (and at the row's last). The plain loop, which
        // needs no column and row otherwise, counts down to them instead
        // (untilAhead: the macroblocks from column x to that one, inclusive)
        // and works the column and row out there, once in four.
        const auto untilAhead = [w](KelUint32 x) { return std::min(x | 3u, w - 1) - x + 1; };
        KelUint32 x = first % w, yMb = first / w, toAhead = untilAhead(x);
        for (; k <= lastMb; ++k) {
            if constexpr (kPlain) {
                if (--toAhead == 0) {
                    const KelUint32 ax = k % w;
                    PrefetchAhead(ahead, k, ax, k / w);
                    toAhead = untilAhead(ax + 1 == w ? 0 : ax + 1);
                }
            } else if (x % 4 == 3 || x + 1 == w) {
                PrefetchAhead(ahead, k, x, yMb);
            }
            const KelUint32 mbX = x, mbY = yMb;
            if constexpr (!kPlain) {
                if (++x == w) {
                    x = 0;
                    ++yMb;
                }
            }
            cp.bitPosition = s->bs.bitPosition;
            cp.scan = scan;
            cp.skipRun = skipRun;
            cp.qp = s->qp;
            cp.prevMbQpDelta = es->prevMbQpDelta;
            // The two neighbouring bytes are read one by one: read as one
            // word across the writer's two recent byte stores, which cannot
            // hand it on, the load waits for every pending store to reach the
            // cache (about one cycle in twenty of a one-thread encode).
            std::atomic_signal_fence(std::memory_order_seq_cst);
            cp.prevMbQpDeltaCounts = es->prevMbQpDeltaCounts;
            if constexpr (kCabac) {
                cp.cabac = es->cabac;
                KelEncRecordCopy(&cp.ctx, &s->ctxVars);
                if (k != first) KelPutBacLast_(&es->cabac, &s->bs, 0);
            }
            const KelUint8 flags = SliceFlags(l->avail[k], k, first, w);
            l->availSlice[k] = flags;
            CodeMb<kCabac, kPlain>(l, th, *srp, &rr, k, mbX, mbY, flags, &skipRun);
            if (s->bs.bitPosition < quiet) continue;
            // What the slice would take if it ended here: the engine's pending
            // bits, and the end of the slice (CABAC: end_of_slice_flag,
            // alignment and the escaped cabac_zero_word; CAVLC: a pending
            // mb_skip_run and the trailing bits).
            const KelSizeT bits =
                kCabac ? KelEncCabacBitCount_(&es->cabac, &s->bs, 0) + 8 * kCabacEndBytes
                         : s->bs.bitPosition + 8 * kCavlcEndBytes;
            const KelSizeT complete = s->bs.bitPosition / 8;
            // The bytes written since the last scan are scanned only when
            // their escapes could bring the slice to its limit: they add at
            // most one in two and one more (the complete bytes scanned stay
            // as they are, and a macroblock taken back goes back to a
            // position past them).
            if (headerBytes + (bits + 7) / 8 + scan.escapes + scan.MostEscapes(complete) >= limit) {
                scan.Scan(th->buf.data(), complete, th->buf.size());
                if constexpr (!kCabac) quiet = QuietBelow(scan, headerBytes, limit, bufBits);
            }
            const KelSizeT size = headerBytes + (bits + 7) / 8 + scan.escapes;
            if (size >= limit || s->bs.bitPosition > bufBits) {
                // Keep at least one macroblock per slice; a lone one that
                // does not fit fails the layer when it is delivered.
                if (k != first) {
                    th->qpSum -= l->mbs[k].qp;
                    NoteReach(th, s->bs);
                    KelBitstreamSetPosition_(&s->bs, cp.bitPosition);
                    skipRun = cp.skipRun;
                    s->qp = cp.qp;
                    es->prevMbQpDelta = cp.prevMbQpDelta;
                    es->prevMbQpDeltaCounts = cp.prevMbQpDeltaCounts;
                    if constexpr (kCabac) {
                        es->cabac = cp.cabac;
                        KelEncRecordCopy(&s->ctxVars, &cp.ctx);
                    }
                    // Bytes past the restored position were written by the
                    // macroblock taken back.
                    ClearBuffer(th, s->bs, (s->bs.bitPosition + 7) / 8);
                    if (s->bs.bitPosition % 8)
                        th->buf[s->bs.bitPosition / 8] &=
                            static_cast<KelUint8>(0xFF00u >> (s->bs.bitPosition % 8));
                    break;
                }
                ++k;
                break;
            }
        }
        const KelUint32 count = k - first;
        if constexpr (kCabac) {
            KelPutBacLast_(&es->cabac, &s->bs, 1);
            KelEncCabacEnd_(&es->cabac, &s->bs);
            KelPutSliceTrailingBits(&s->bs, true);
        } else {
            if (skipRun) KelPutUe16(&s->bs, static_cast<KelUint16>(skipRun));
            KelPutSliceTrailingBits(&s->bs, false);
        }
        if (KelEncBitsOverflowed(&s->bs)) {
            th->status = 4;
            break;
        }
        const KelUint32 last = first + count - 1;
        const auto sliceIdx = static_cast<KelUint8>(l->sliceCount.fetch_add(1));
        // Over a base of the same size, a macroblock that codes no residual
        // of its own but takes its samples or residual from below keeps the
        // base macroblock's quantiser (for the deblocking, as a decoder has it).
        if (y.sMode == KEL_H264_SMODE_OneToOne && y.lower && KelEncMbElInterLayer_(&y)) {
            const KelUint8 *qpC = ChromaQps(l->pps.chroma_qp_index_offset);
            for (KelUint32 k = first; k <= last; ++k) {
                KelMb &m = l->mbs[k];
                if (m.cbp != 0 || !(m.mode >= KEL_CODEC_MB_INTER ? m.residualPredFlag : m.baseModeFlag)) continue;
                th->qpSum -= m.qp;
                m.qp = y.lower->mbList[k].qp;
                m.qpC = qpC[m.qp];
                th->qpSum += m.qp;
            }
        }
        if (sliceIdx != sr.sliceIdx)
            for (KelMb *m = l->mbs.data() + first, *end = m + count; m != end; ++m) m->sliceIdx = sliceIdx;
        enc->threadFirstSlice[th->index] = th->mbsDone == 0;
        enc->threadLastSlice[th->index] = first + count - 1 == th->lastMb;
        th->status = Deliver(enc, th, out, cap, s->bs.bitPosition);
        if (th->status != 0) break;
        th->mbDataBits += static_cast<KelUint32>(s->bs.bitPosition - headerBits);
        th->mbsDone += count;
        ++th->slices;
        // Still macroblocks (one motion, nothing coded, alike neighbours)
        // have nothing to filter: passed over before any strength is made.
        if (idc != 1 && !l->allEdges)
            KelDeblockFilterSliceEarlyExit(l->curPic, l->mbs.data(), l->availSlice.data(), w, first, last,
                                           static_cast<KelUint8>(y.sMode));
    }
    th->elapsed = KelTimeGetCurrentMonotonicTime() - th->startTime;
}

void RunSliceThread(KelH264EncSliceThread_ *th) {
    const KelH264EncSLyrData &y = th->layer->layer;
    if (th->layer->cabac)
        RunSliceThreadWith<true, false>(th);
    else if (!KelEncMbElInterLayer_(&y) && !y.upper)
        RunSliceThreadWith<false, true>(th);
    else
        RunSliceThreadWith<false, false>(th);
}

// Slice range k of the layer (RunRangesOnPool).
void CodeSliceRange(KelH264EncLayer_ *l, KelUint32 k) {
    KelH264EncSliceThread_ &th = l->threads[k];
    th.startTime = KelTimeGetCurrentMonotonicTime();
    RunSliceThread(&th);
}

// Moves half a macroblock row from the slowest thread's range to the
// fastest one's, as far as the share the fastest may grow to allows.
void BalanceThreads(KelH264EncLayer_ *l) {
    static constexpr KelUint32 kThreTbl[9] = {100, 100, 60, 50, 40, 30, 20, 20, 20};
    std::vector<KelH264EncSliceThread_> &t = l->threads;
    const KelUint32 n = static_cast<KelUint32>(t.size());
    if (n < 2) return;
    KelUint32 f = t[0].elapsed <= t[1].elapsed ? 0 : 1, sl = 1 - f;
    for (KelUint32 i = 2; i < n; ++i) {
        if (t[i].elapsed < t[f].elapsed)
            f = i;
        else if (t[i].elapsed > t[sl].elapsed)
            sl = i;
    }
    const KelUint32 p = l->layer.widthMbs / 2;
    const KelUint32 sCount = t[sl].lastMb - t[sl].firstMb + 1, fCount = t[f].lastMb - t[f].firstMb + 1;
    if (p == 0 || t[sl].elapsed <= t[f].elapsed || sCount <= p ||
        fCount >= l->layer.numMbs * kThreTbl[std::min<KelUint32>(n, 8)] / 100)
        return;
    if (f < sl) {
        t[f].lastMb += p;
        for (KelUint32 i = f + 1; i < sl; ++i) t[i].firstMb += p, t[i].lastMb += p;
        t[sl].firstMb += p;
    } else {
        t[sl].lastMb -= p;
        for (KelUint32 i = sl + 1; i < f; ++i) t[i].firstMb -= p, t[i].lastMb -= p;
        t[f].firstMb -= p;
    }
}

// A layer picture graceful degradation leaves out: one slice with
// slice_skip_flag, whose macroblocks a decoder infers from the layer below;
// its bits come out of every layer's budget instead of updating the layer's
// rate model. Only non-reference pictures with every layer above left out
// too are dropped, so nothing predicts from a reconstruction, and none is made.
KelInt32 ConcealLayerPicture(KelH264Encoder *enc, KelH264EncLayer_ *l, KelUint32 sqLyr,
                             KelH264EncGetOutputBufferFn get, KelH264EncProcessEncodedBufferFn process,
                             void *userData) {
    KelH264EncSLyrData &y = l->layer;
    enc->numThreadsUsedForCurrentSLyr = 1;
    for (KelH264EncSliceThread_ &th : l->threads) {
        th.mbsDone = th.bytesWritten = th.mbDataBits = th.qpSum = th.slices = 0;
        th.status = 0;
    }
    for (KelUint32 t = 0; t < enc->numThreadsUsed; ++t) enc->threadSqLyr[t] = sqLyr;
    KelH264EncSliceThread_ &th = l->threads[0];
    th.enc = enc;
    th.layer = l;
    th.processEncodedBuffer = process;
    th.userData = userData;
    KelUint32 maxBytes = 0;
    KelDataBuffer *out = get(0, &maxBytes, userData);
    if (!out) return 4;
    KelSlice *s = &th.slice->slice;
    ClearBuffer(&th, s->bs, 0);
    KelBitstreamConstruct(&s->bs, th.buf.data(), th.buf.size());
    s->header = l->header;
    s->header.first_mb_in_slice = 0;
    s->header.slice_type = KEL_CODEC_SLICE_P + KEL_CODEC_SLICE_SVC_OFFSET;
    s->header.disable_deblocking_filter_idc = 0;
    if (y.dblkOffsetOn)
        s->header.slice_alpha_c0_offset_div2 = s->header.slice_beta_offset_div2 = kTblDblkBOffset[l->qp];
    s->qp = l->qp;
    KelEncMbElSliceHeader_(&y, &s->header);
    s->header.slice_skip_flag = 1;
    s->header.num_mbs_in_slice_minus1 = static_cast<KelUint16>(y.numMbs - 1);
    KelPutSliceHeaderSvc(&y, s, false);
    KelPutSliceTrailingBits(&s->bs, false);
    if (KelEncBitsOverflowed(&s->bs)) return 4;
    l->sliceCount = 1;
    enc->threadFirstSlice[0] = enc->threadLastSlice[0] = true;
    const KelSizeT cap = std::min<KelSizeT>(KelDataBufferGetCapacity(out), maxBytes);
    if (const KelInt32 st = Deliver(enc, &th, out, cap, s->bs.bitPosition); st != 0) return st;
    th.mbsDone = y.numMbs;
    th.slices = 1;
    if (y.rcMethod == KEL_RC_HIERARCHICAL_SHARED) {
        ++l->rc.skippedFrames;
        ++l->rc.skippedFramesForLower;
        l->rc.skippedBits += static_cast<KelInt32>(8 * th.bytesWritten);
    } else {
        KelRCCalculateTargetFrameBits_(&l->rc, &enc->gd, sqLyr);
        // The skipped-layer charge reads the layers as one array.
        KelH264EncSLyrData all[kelH264EncMaxSQLyrs];
        for (KelUint32 i = 0; i < enc->numSQLyrs; ++i) all[i] = enc->layers[i]->layer;
        KelGdUpdateRcForSkippedEnhLyr_(&enc->gd, all, enc->numSQLyrs, sqLyr, std::min<KelUint32>(y.temporalId, 3));
    }
    y.frameCount += 1;
    return 0;
}

}  // namespace

namespace KelH264EncoderInternal {

KelInt32 TakeLayerPicture(KelH264Encoder *enc, KelH264EncLayer_ *l, KelUint32 frameType) {
    KelH264EncSLyrData &y = l->layer;
    KelFrameList &fl = l->frameList;
    const bool idr = frameType == 3;
    if (idr) {
        y.frameNum = 0;
        // Consecutive IDR pictures differ in idr_pic_id: 0 and 1 alternate
        // with one-bit identifiers, else it counts modulo 8192.
        y.idrPicId = KelH264EncoderNextIdrPicId_(enc->cfg.idrPicId1BitPrec, y.idrPicId);
        y.effectiveIdrPicId = y.idrPicId;
        KelFrameListReset(&fl, nullptr);
    }
    l->idr = idr;
    y.isIdr = idr;
    y.nalUnitType = idr ? 5 : 1;
    y.frameType = frameType;
    // The frame list hands out the picture of the cycle position's role and
    // fills the marking syntax (long-term pictures in mode 4), then builds
    // list 0 with the list modification a decoder needs to reach the same
    // references; with multiple references (mode 4) a long-term picture is
    // listed second. Pictures of temporal layer 3 are never references: the
    // pool picture that holds them has no half-sample planes.
    KelRefPicSyntax &sh = y.refPicState;
    sh = {};
    KelImage *pic = KelFrameListGetNewImageEnc(&fl, &sh, nullptr, y.frameNum, true, frameType, y.allRef);
    if (!pic) return 15;
    pic->usedForRef = pic->isRef;
    l->curPic = pic;
    if (idr) {
        fl.numRefIdx[0] = 0;
        return 0;
    }
    const KelBool olderLtr = frameType == 2 && fl.numLongTerm > 1;
    return KelFrameListBuild_(&fl, &sh, pic, static_cast<KelUint32>(y.frameCount), olderLtr, false, false,
                              y.multiRef, y.allRef, false);
}

KelInt32 EncodeLayerPicture(KelH264Encoder *enc, KelH264EncLayer_ *l, KelUint32 sqLyr, KelUint32 frameType,
                            bool taken, KelH264EncGetOutputBufferFn get, KelH264EncProcessEncodedBufferFn process,
                            void *userData) {
    KelH264EncSLyrData &y = l->layer;
    KelFrameList &fl = l->frameList;
    const bool idr = frameType == 3;
    if (!taken)
        if (const KelInt32 st = TakeLayerPicture(enc, l, frameType); st != 0) return st;
    if (idr) y.frameCount = 0;
    if (y.qualityId > 0) {
        // A quality layer is part of its base's picture: one idr_pic_id.
        y.idrPicId = y.lower->idrPicId;
        y.effectiveIdrPicId = y.lower->effectiveIdrPicId;
    }
    KelImage *pic = l->curPic;
    // Temporal layer of the cycle position: 0 for modes 0 and 1; mode 2:
    // 0, 2; modes 3 and 4: 0, 3, 2, 3 (1 for temporal-layer-0 pictures of
    // mode 4 that are not long-term pictures).
    KelInitTLayerIdx(&y, pic->tCyclePos);
    // The tl0 picture index counts the pictures of temporal layer 0.
    if (idr && enc->resetTl0FrameIdxOnIdr)
        y.tl0PicIdx = 0;
    else if (!idr && y.temporalId == 0)
        y.tl0PicIdx = static_cast<KelUint8>(y.tl0PicIdx + 1);
    y.curIsRef = pic->isRef;
    // Pictures of temporal layer 2 and above in modes 3 and 4 are filtered
    // across every slice boundary (as their slice headers say), after the
    // join.
    l->allEdges = y.tMode >= 3 && y.temporalId >= 2;
    // The picture's QP from the layer's rate controller (the configured QP
    // when it is fixed), with the run-time rate, frame rate and QP range.
    const KelH264EncSLyrCfg &sCfg = enc->sLyrCfg[enc->sqSLyr[sqLyr]];
    const KelRateController &rcCfg = SqCfg(enc, sqLyr).rateController;
    const KelInt32 cyclePos = idr ? 0 : y.frameCount % 4;
    y.rcMethod = static_cast<KelUint32>(std::clamp<KelInt>(rcCfg.method, KEL_RC_FIXED_QP, KEL_RC_HIERARCHICAL_SHARED));
    l->rc.rcMode = static_cast<KelInt32>(y.rcMethod);
    QpRange(enc, sqLyr, &l->rc.qpMin, &l->rc.qpMax);
    y.curRate = SqRate(enc, sqLyr);
    // Each picture's budget is of the frame rate left after dropped pictures.
    y.fps = KelGdGetFrameRate_(&enc->gd, enc->fps);
    l->rc.frameRate = static_cast<KelInt32>(y.fps);
    l->rc.encoderFrameRate = static_cast<KelInt32>(enc->fps);
    // The temporal layers' QP deltas and shares of the bits (Q20), the most
    // layer 0 may take and the adaptive allocation's switch.
    l->rc.qpOffsetTl2 = sCfg.tLyrCfg[2].qpDelta;
    l->rc.qpOffsetTl3 = sCfg.tLyrCfg[3].qpDelta;
    for (KelUint32 m = 0; m < kelRcTemporalLayers; ++m)
        l->rc.ratioCfg[m] = static_cast<KelInt32>(
            static_cast<KelInt64>(std::clamp(rcCfg.tlBitAllocationPercent[m], 0, 100)) * kelRcQ20One / 100);
    l->rc.atbaTl0MaxRatio =
        static_cast<KelInt32>(static_cast<KelInt64>(std::clamp(rcCfg.atbaMaxTl0Percentage, 0, 100)) * kelRcQ20One / 100);
    l->rc.atbaEnabled = rcCfg.atbaOn;
    y.pktOverheadBits = enc->packetOverhead[sqLyr][std::min<KelUint32>(y.temporalId, 3)];
    // Layer 0 with the hierarchical pre-search has its SADs from the
    // pre-processing (the zero vector's and the smaller with the pre-search
    // vector's).
    if (!idr && !l->dropped && !l->sadsMeasured) ZeroVectorSads(enc, l);
    if (!l->dropped) KelRCGetFrameQP(&l->rc, &y, &enc->gd, sqLyr, cyclePos);
    if (y.meMethod == KEL_ME_HIERARCHICAL && !idr && !l->dropped) SetHmePicture(enc, l, pic->tCyclePos);
    l->qp = static_cast<KelUint8>(std::clamp(l->rc.qp, 0, 51));
    l->rc.mbQpSum = 0;
    if (GdActive(enc)) KelGdCalculateNextLevel_(&enc->gd, sqLyr, y.temporalId, &l->rc);
    y.qp = l->qp;
    y.nalHeader = {};
    y.nalHeader.nal_ref_idc = y.curIsRef ? 3 : 0;
    y.nalHeader.temporal_id = y.temporalId;
    y.nalHeader.nal_unit_type = y.nalUnitType;
    y.nalHeader.idr_flag = idr;
    // The scalable extension's header (the base layer's goes into its
    // prefix NAL unit); enhancement layers predict from the layer
    // below.
    y.nalHeader.dependency_id = y.dependencyId;
    y.nalHeader.quality_id = y.qualityId;
    KelEncMbElSetUpLayer_(&y, idr);
    y.curPic = pic;
    y.nalHeader.output_flag = 1;
    y.store_ref_base_pic_flag = 0;
    if (sqLyr > 0) y.nalUnitType = y.nalHeader.nal_unit_type = 20;
    l->sliceCount = 0;
    l->overheadBits = 0;
    // A small layer has fewer slice threads than the encoder (at least a
    // few macroblock rows a slice).
    enc->numThreadsUsedForCurrentSLyr = static_cast<KelUint32>(l->threads.size());
    // The header every slice of the layer picture starts from (it also sets
    // layer fields, so it is made before the threads start).
    KelInitSliceHeader(&y, &l->header);
    if (l->dropped) return ConcealLayerPicture(enc, l, sqLyr, get, process, userData);

    const KelTime now = KelTimeGetCurrentMonotonicTime();
    for (KelUint32 t = 0; t < enc->numThreadsUsed; ++t) enc->threadSqLyr[t] = sqLyr;
    for (KelH264EncSliceThread_ &th : l->threads) {
        th.mbsDone = th.bytesWritten = th.mbDataBits = th.qpSum = th.slices = 0;
        th.status = 0;
        th.enc = enc;
        th.layer = l;
        th.getOutputBuffer = get;
        th.processEncodedBuffer = process;
        th.userData = userData;
        th.startTime = now;
    }
    if (l->threads.size() == 1) {
        RunSliceThread(&l->threads[0]);
    } else {
        RunRangesOnPool<&KelH264EncLayer_::sliceRanges, CodeSliceRange>(enc, l);
    }
    for (const KelH264EncSliceThread_ &th : l->threads)
        if (th.status != 0) return th.status;
    // The ranges follow the threads' measured times, so with more than one
    // thread the slices (and the bytes) depend on timing unless held.
    if (!enc->threadRangesHeld) BalanceThreads(l);
    // The rate controller learns what the picture cost: its slices, and the
    // packet overhead of each.
    KelUint32 payloadBits = 0, mbDataBits = 0;
    for (const KelH264EncSliceThread_ &th : l->threads) {
        payloadBits += 8 * th.bytesWritten;
        mbDataBits += th.mbDataBits;
        l->rc.mbQpSum += static_cast<KelInt32>(th.qpSum);
    }
    // The packetiser's measured overhead when it gives one (asked once: it
    // counts from its last answer), else the nominal overhead of each slice.
    l->overheadBits = enc->getPacketOverheadCallback ? enc->getPacketOverheadCallback(userData)
                                                     : l->sliceCount.load() * y.pktOverheadBits;
    KelRCUpdateFrame(&l->rc, &y, &enc->gd, sqLyr, cyclePos, payloadBits, mbDataBits, l->overheadBits);

    if (l->allEdges)
        KelDeblockFilterSliceEarlyExit(pic, l->mbs.data(), l->availSlice.data(), y.widthMbs, 0, y.numMbs - 1,
                                       static_cast<KelUint8>(y.sMode));
    else if (enc->cfg.avcFilterIdc3 && y.dqId > 0)
        KelDeblockFilterSliceBoundaries(pic, l->mbs.data(), l->availSlice.data(), y.widthMbs, y.numMbs,
                                        static_cast<KelUint8>(y.sMode));
    l->lastRec = pic;
    y.frameCount = idr ? 1 : y.frameCount + 1;
    if (!y.curIsRef) return 0;  // the next picture predicts from the same references
    KelImagePad(pic);
    // Its half-sample planes are made again where later pictures read them;
    // the next picture's pre-processing rebuilds its pyramid.
    KelImageHalfPelReset(pic);
    for (KelImage *d = pic; d; d = d->hmeLower) d->hmeDone = false;
    // Intra walk refresh of layer 0 (temporal layer 0): the inter macroblocks
    // at the walk's positions are coded intra in the next such picture.
    const KelUint32 period = sqLyr == 0 ? enc->iMbWalkRefreshPeriod : 0;
    if (y.temporalId == 0) std::fill(l->refreshed.begin(), l->refreshed.end(), 0);
    if (period != 0 && y.temporalId == 0) {
        KelUint32 w = (y.numMbs + l->walkPos) % period;
        l->walkPos = w;
        for (KelUint32 j = 0; j < y.numMbs; ++j) {
            if (j == w) {
                l->refreshed[j] = l->mbs[j].mode >= KEL_CODEC_MB_INTER;
                w += period;
            }
        }
    }
    y.frameNum = static_cast<KelUint16>((y.frameNum + 1) % fl.maxFrameNum);
    return KelAddFrameToDPBEnc(&fl, pic);
}

}  // namespace KelH264EncoderInternal
