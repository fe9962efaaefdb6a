// Building the encoder's coding state from its configuration: layers, their
// slice threads and pool, rate shares, motion pre-search and pre-processing.
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderInternal.h"

#include "Kel/Os/KelSpinWait.h"
#include "Kel/Utils/KelAlignedAllocator.h"
#include "Kel/Video/H264/Codec/Common/KelImageArena.h"
#include "Kel/Video/H264/Codec/Common/KelImageHalfPel.h"

using KelH264EncoderInternal::AllocateRates;
using KelH264EncoderInternal::BaseSq;
using KelH264EncoderInternal::SqCfg;
using KelH264EncoderInternal::SqRate;
using KelH264EncoderInternal::ApplyLayerSettings;
using KelH264EncoderInternal::CountLayers;
using KelH264EncoderInternal::DestroyLayer;
using KelH264EncoderInternal::GdActive;
using KelH264EncoderInternal::SetHmePicture;

namespace {

constexpr KelUint32 kMaxSliceBytesOwn = 1u << 20;  // the writer's own buffer grows to the picture's need
constexpr KelUint32 kMinSliceRows = 4;               // the fewest macroblock rows a layer's slice thread takes
constexpr KelUint32 kPreMbsPerThread = 900;          // top-layer macroblocks a pre-processing thread takes at least

KelUint8 NeighbourFlags(KelUint32 mb, KelUint32 w) {
    const KelUint32 x = mb % w, y = mb / w;
    KelUint8 f = 0;
    if (x > 0) f |= KEL_MB_AVAIL_LEFT;
    if (y > 0) f |= KEL_MB_AVAIL_TOP;
    if (y > 0 && x + 1 < w) f |= KEL_MB_AVAIL_TOP_RIGHT;
    if (y > 0 && x > 0) f |= KEL_MB_AVAIL_TOP_LEFT;
    return f;
}

}  // namespace

namespace KelH264EncoderInternal {

KelUint32 CountLayers(const KelH264EncSLyrCfg *const *sLyrCfgs) {
    KelUint32 n = 0;
    while (sLyrCfgs && n < kelH264EncMaxSLyrs && sLyrCfgs[n]) ++n;
    return n;
}

}  // namespace KelH264EncoderInternal

namespace {

KelInt32 CheckLayers(const KelH264EncSLyrCfg *const *sLyrCfgs, KelUint32 n) {
    if (n == 0) return 3;
    for (KelUint32 s = 0; s < n; ++s) {
        if (sLyrCfgs[s]->sMode > 1) return 13;
        if (sLyrCfgs[s]->numQLyrs > 2) return 7;
        if (sLyrCfgs[s]->tMode != sLyrCfgs[0]->tMode) return 14;
    }
    return 0;
}

}  // namespace

namespace KelH264EncoderInternal {

void DestroyLayer(KelH264Encoder *enc) {
    if (enc->threadPoolBuilt) {
        KelThreadPoolDestruct(&enc->threadPool);
        enc->threadPoolBuilt = false;
    }
    if (enc->pre) {
        KelH264EncPreProcessDestruct(enc->pre);
        enc->pre->~KelH264EncPreProcess();
        KelAllocatorDeallocate(enc->allocator, enc->pre, sizeof(KelH264EncPreProcess));
        enc->pre = nullptr;
    }
    for (KelH264EncLayer_ *&l : enc->layers) {
        if (!l) continue;
        l->~KelH264EncLayer_();
        KelAllocatorDeallocate(enc->allocator, l, sizeof(KelH264EncLayer_));
        l = nullptr;
    }
    enc->constructed = false;
}

}  // namespace KelH264EncoderInternal

namespace {

// The slice threads of a layer hMbs macroblock rows high: at most the
// encoder's thread count, and no more than give each at least
// kMinSliceRows rows (every slice border cuts the prediction of the row
// below it: a small layer cut into one- or two-row slices loses more than
// its threads gain). The rows are shared as evenly as whole rows allow, the
// larger shares last.
bool BuildThreads(KelH264Encoder *enc, KelH264EncLayer_ *l, KelUint32 wMbs, KelUint32 hMbs) {
    const KelUint32 t = std::clamp<KelUint32>(hMbs / kMinSliceRows, 1, enc->numThreadsUsed);
    l->threads.resize(t);
    const KelUint32 numMbs = wMbs * hMbs;
    const size_t bufBytes = std::min<size_t>(kMaxSliceBytesOwn, 4096 + static_cast<size_t>(numMbs) * 800);
    for (KelUint32 i = 0; i < t; ++i) {
        KelH264EncSliceThread_ &th = l->threads[i];
        th.index = i;
        th.firstMb = (i * hMbs / t) * wMbs;
        th.lastMb = ((i + 1) * hMbs / t) * wMbs - 1;
        // A buffer of its own, zeroed by the heap (see KelH264EncZeroedAllocator_).
        th.buf = decltype(th.buf)(bufBytes);
        th.bufReach = 0;
        th.res.assign(256 + 128, 0);
    }
    return true;
}

// The number of slice threads: at most maxThreads and the rows of layer 0,
// none without a whole chroma share of layer 0's rows; the pool when more
// than one.
bool BuildPool(KelH264Encoder *enc) {
    const KelUint32 hMbs = enc->cfg.codedHeightMbs >> (enc->numSLyrs - 1);
    KelUint32 t = std::max<KelUint32>(1, std::min(enc->cfg.maxThreads, hMbs));
    const KelUint32 chromaRows = 8 * hMbs;
    auto share = [&](KelUint32 n) { return chromaRows / n + ((chromaRows / n) & 1); };
    while (t > 1 && chromaRows <= share(t) * (t - 1)) --t;
    enc->numThreadsUsed = t;
    enc->numThreadsUsedForCurrentSLyr = t;
    if (t > 1) {
        if (!KelThreadPoolConstruct(&enc->threadPool, "Codec thread", 0, 0, t, 256, enc->allocator)) return false;
        enc->threadPoolBuilt = true;
        // A picture hands the pool its jobs in bursts a few microseconds
        // apart (the pre-processing, then each layer's slices): a thread that
        // has just finished one catches the next without a sleep.
        KelThreadPoolSetIdleSpin(&enc->threadPool, kelSpinWaitNs);
    }
    return true;
}

}  // namespace

namespace KelH264EncoderInternal {

void ApplyLayerSettings(KelH264Encoder *enc, KelUint32 i, KelUint32 tLyr) {
    KelH264EncSLyrData &y = enc->layers[i]->layer;
    const KelH264EncTLyrCfg &t = enc->sLyrCfg[enc->sqSLyr[i]].tLyrCfg[std::min<KelUint32>(tLyr, 3)];
    const KelBasicMeCfg &me = t.meCfg.basic;
    // The diamond search; the full search is also offered, and the
    // hierarchical pre-search where the layer was built with it (layer 0).
    y.meMethod = me.method == 0                                 ? KEL_ME_FULL
                 : me.method == KEL_ME_HIERARCHICAL && y.hmeBuilt ? KEL_ME_HIERARCHICAL
                                                                  : KEL_ME_DIAMOND;
    y.meAccuracy = static_cast<KelUint32>(std::clamp<KelInt>(me.accuracyMode, 0, 2));
    y.meSearchRangeX = static_cast<KelUint32>(std::clamp<KelInt>(me.searchRangeX, 4, 64));
    y.meSearchRangeY = static_cast<KelUint32>(std::clamp<KelInt>(me.searchRangeY, 4, 64));
    y.meNonSqrBlkMode = static_cast<KelUint32>(std::clamp<KelInt>(me.nonSqrBlkMode, 0, 2));
    y.meEarlyExit = me.earlyExitOn;
    y.earlySkipOn = me.earlySkipOn;
    y.skipTestOn = me.earlySkipOn;
    y.searchBackgroundOn = me.isSearchBackgroundOn;
    y.use8x8 = true;
    y.use4x4 = t.meCfg.use4x4;
    y.iCodingMode = static_cast<KelUint32>(std::clamp<KelInt32>(t.iCodingMode, 0, 2));
    y.iSkipMode = static_cast<KelUint32>(std::clamp<KelInt32>(t.iSkipMode, 0, 4));
    y.coefZeroing = me.isCoeffZeroingOn;
}

void AllocateRates(KelH264Encoder *enc) {
    // By SQ layer: each quality layer of each spatial layer, in order.
    const KelUint32 n = enc->numSQLyrs;
    auto cfgOf = [&](KelUint32 i) -> KelRateController & { return SqCfg(enc, i).rateController; };
    auto ratioOf = [&](KelUint32 i) -> KelInt & {
        KelInt &r = cfgOf(i).bitRateRatio;
        if (r <= 0) r = i == 0 ? 100 : 200;
        return r;
    };
    // The weights of layers [from, to] chained from layer `from`'s ratio.
    auto weights = [&](KelUint32 from, KelUint32 to, KelUint64 *w) {
        KelUint64 sum = 0;
        for (KelUint32 i = from; i <= to; ++i) {
            w[i] = i == from ? static_cast<KelUint64>(ratioOf(i)) : w[i - 1] * static_cast<KelUint64>(ratioOf(i)) / 100;
            sum += w[i];
        }
        return sum;
    };
    KelUint64 w[kelH264EncMaxSQLyrs]{};
    const KelUint64 sum = weights(0, n - 1, w);
    const KelUint64 total = enc->rate.load();
    KelUint64 shared = total;
    const KelInt topCap = cfgOf(n - 1).maxTargetLayerRate;
    if (topCap > 0) shared = std::min<KelUint64>(shared, static_cast<KelUint64>(topCap));
    for (auto &r : enc->sqLyrRate) r[0] = r[1] = 0;
    for (auto &r : enc->sqLyrRateFull) r[0] = r[1] = 0;
    for (KelUint32 i = 0; i < n; ++i) {
        SqRate(enc, i) = sum ? static_cast<KelUint32>(w[i] * shared / sum) : 0;
        enc->sqLyrRateFull[enc->sqSLyr[i]][enc->sqQLyr[i]] = sum ? static_cast<KelUint32>(w[i] * total / sum) : 0;
    }
    // Rescales layers [from, to] so that together they take `rate`.
    auto rescale = [&](KelUint32 from, KelUint32 to, KelUint64 rate) {
        KelUint64 g[kelH264EncMaxSQLyrs]{};
        const KelUint64 gs = weights(from, to, g);
        for (KelUint32 i = from; gs && i <= to; ++i) SqRate(enc, i) = static_cast<KelUint32>(g[i] * rate / gs);
    };
    KelUint64 running = 0, lastCap = 0;
    KelUint32 groupStart = 0;
    bool capped = false;
    // The caps need the layers' sizes (not yet while they are being built).
    for (KelUint32 i = 0; i < n && enc->layers[i]; ++i) {
        KelH264EncSLyrData &y = enc->layers[i]->layer;
        y.nominalRate = KelGetNominalBitrate(y.width, y.height, enc->fps, enc->numSLyrs);
        y.maxRate = KelGetMaxBitrate(y.width, y.height, enc->fps, enc->numSLyrs);
        if (enc->cfg.gd.frameRatePreference == 0) y.nominalRate += (3 * y.nominalRate + 5) / 10;
        KelInt cap = cfgOf(i).maxTargetLayerRate;
        if (cap <= 0) {
            if (capped && i + 1 == n)
                rescale(groupStart, i, shared > lastCap ? shared - lastCap : 0);
            else
                running += SqRate(enc, i);
            continue;
        }
        if (static_cast<KelUint32>(cap) < y.nominalRate) {
            KEL_LOG_INFO(KelLogH264EncoderSts,
                         "Target layer (sLyr %d) rate being limited to a bitrate value (%dkbps) lower than the nominal "
                         "rate (%dkbps), limit being increased to the nominal rate",
                         static_cast<int>(enc->sqSLyr[i]), static_cast<int>(cap), static_cast<int>(y.nominalRate));
            cap = static_cast<KelInt>(y.nominalRate);
        }
        running += SqRate(enc, i);
        if (running > static_cast<KelUint64>(cap)) {
            rescale(groupStart, i, static_cast<KelUint64>(cap));
            running = lastCap = static_cast<KelUint64>(cap);
            groupStart = i + 1;
            capped = true;
        }
    }
}

void QpRange(KelH264Encoder *enc, KelUint32 sqLyr, KelInt32 *qpMin, KelInt32 *qpMax) {
    static constexpr KelInt32 qpRangeThresh[14] = {88, 77, 68, 60, 53, 46, 41, 36, 32, 28, 25, 22, 19, 17};
    const KelRateController &rc = SqCfg(enc, sqLyr).rateController;
    if (!rc.automaticMinMaxQpControl) {
        *qpMin = static_cast<KelInt32>(std::min<KelUint>(rc.qpMin, 51));
        *qpMax = static_cast<KelInt32>(std::clamp<KelUint>(rc.qpMax, rc.qpMin, 51));
    } else if (sqLyr > 0) {
        *qpMin = enc->layers[sqLyr - 1]->rc.qpMin;
        *qpMax = enc->layers[sqLyr - 1]->rc.qpMax;
    } else {
        const KelH264EncSLyrData &y = enc->layers[0]->layer;
        const bool fpsFirst = enc->cfg.gd.frameRatePreference == 1;
        KelInt64 low = y.nominalRate;
        if (!fpsFirst) {
            const KelInt64 n = 10 * KelInt64{y.nominalRate};
            low = n <= 662 ? 50 : n / 13;
        }
        const KelInt64 span = KelInt64{y.maxRate} - low;
        const KelInt64 p = span != 0 ? (KelInt64{enc->sqLyrRate[0][0]} - low) * 100 / span : 100;
        KelInt32 q = 48;
        if (p >= 0) {
            KelInt32 i = 0;
            if (p < 41) {
                while (i < 14 && qpRangeThresh[i] >= static_cast<KelInt32>(((10 * p) >> 2) - 12)) ++i;
            }
            q = std::min(i + 37, fpsFirst ? 45 : 41);
        }
        *qpMin = 15;
        *qpMax = q;
    }
    if (sqLyr != 0) return;
    const KelGdCfg &g = enc->cfg.gd;
    const auto ceiling = static_cast<KelInt32>(rc.qpCeiling);
    static constexpr KelInt32 kStep[4] = {0, 0, 2, 3};
    for (KelUint32 m = 0; m < kelGdTemporalLayers; ++m) {
        if (g.automaticParameterControl) {
            KelGdSetDropOneLevelQpThresh_(&enc->gd, m, std::min(*qpMax + kStep[m], ceiling));
            KelGdSetDropTwoLevelsQpThresh_(&enc->gd, m, std::min(*qpMax + 7 + kStep[m], ceiling));
            KelGdSetQpLowerThresh_(&enc->gd, m, std::max(*qpMax - 7, 0));
        } else {
            KelGdSetDropOneLevelQpThresh_(&enc->gd, m, std::min(g.dropOneLevelQpThresh[m], ceiling));
            KelGdSetDropTwoLevelsQpThresh_(&enc->gd, m, std::min(g.dropTwoLevelsQpThresh[m], ceiling));
            KelGdSetQpLowerThresh_(&enc->gd, m, g.qpLowerThresh[m]);
        }
    }
}

bool GdActive(const KelH264Encoder *enc) { return enc->cfg.efficientEnhLyrCoding == 1 || enc->cfg.gd.gdOn; }

}  // namespace KelH264EncoderInternal

namespace {

// The zero-vector SADs of macroblocks [first, end), measured (or, measured
// already, taken) as the predicted SADs.
void ZeroVectorSadsOf(KelH264EncLayer_ *l, KelUint32 first, KelUint32 end, bool measured) {
    if (!measured) {
        if (first < end) KelSetBgdZeroSads_(&l->layer, first, end - 1, true);
        return;
    }
    for (KelUint32 k = first; k < end; ++k) {
        KelMbAnalysis &a = l->info[k];
        a.predSad = a.zeroSad;
        a.predMv = nullptr;
    }
}

// Range k of the layer's SADs (as many ranges as slice threads).
void ZeroVectorSadRange(KelH264EncLayer_ *l, KelUint32 k) {
    const auto n = static_cast<KelUint32>(l->threads.size());
    ZeroVectorSadsOf(l, k * l->layer.numMbs / n, (k + 1) * l->layer.numMbs / n, false);
}

}  // namespace

namespace KelH264EncoderInternal {

void ZeroVectorSads(KelH264Encoder *enc, KelH264EncLayer_ *l) {
    // The pre-processing's background marks measured them already (same
    // input, same reference): only the predicted SADs start from them.
    const auto n = static_cast<KelUint32>(l->threads.size());
    const KelImage *ref = l->frameList.refList[0][0];
    if (l->layer.zeroSadRef == ref || n == 1 || !enc->threadPoolBuilt) {
        ZeroVectorSadsOf(l, 0, l->layer.numMbs, l->layer.zeroSadRef == ref);
    } else {
        // As many ranges as the layer has slice threads: the caller and the
        // pool claim them (the pool's threads are then awake for the slices).
        RunRangesOnPool<&KelH264EncLayer_::sadRanges, ZeroVectorSadRange>(enc, l);
    }
    // Every macroblock's zero-vector SAD is now of this picture against ref:
    // the coding takes it for the zero skip vector instead of measuring it.
    l->layer.zeroSadRef = ref;
}

}  // namespace KelH264EncoderInternal

namespace {

// Whether the layer's pre-processing searched it with the hierarchical
// pre-search and measured its SADs for the rate controller.
bool PreSearched(const KelH264EncSLyrData &y) {
    return y.meMethod == KEL_ME_HIERARCHICAL &&
           (y.rcMethod == KEL_RC_HIERARCHICAL || y.rcMethod == KEL_RC_HIERARCHICAL_SHARED);
}

// The pre-search's sparse steps and ranges from the configuration.
void ReadHmeCfg(KelH264EncSLyrData &y, const KelHMeCfg &h) {
    y.hmeSparseX = static_cast<KelUint32>(std::clamp<KelInt>(h.sparseX, 1, 8));
    y.hmeSparseY = static_cast<KelUint32>(std::clamp<KelInt>(h.sparseY, 1, 8));
    y.hmeSrX = static_cast<KelUint32>(std::clamp<KelInt>(h.srX, 0, 32));
    y.hmeSrY = static_cast<KelUint32>(std::clamp<KelInt>(h.srY, 0, 32));
}

// The hierarchical pre-search of layer 0: its level records, the pyramid
// below the layer's input and one below every pool picture that can become
// a reference. The number of levels is fixed here (the pyramids are sized
// for it); at most two, the coarsest level the sparse search runs on.
bool BuildHme(KelH264EncLayer_ *l, const KelHMeCfg &h, KelAllocator *pics) {
    KelH264EncSLyrData &y = l->layer;
    y.hmeNumLyrs = static_cast<KelUint32>(std::clamp<KelInt>(h.hmeNumLyrs, 1, 2));
    ReadHmeCfg(y, h);
    KelAllocator *a = y.allocator;
    if (KelMEHmeConstruct_(&y.hmeLevel0, 2u * y.widthMbs, 2u * y.heightMbs, y.hmeSparseX, y.hmeSparseY,
                           static_cast<KelInt32>(y.hmeSrX), static_cast<KelInt32>(y.hmeSrY), y.hmeNumLyrs,
                           a) != KEL_ME_HME_OK)
        return false;
    y.hmeBuilt = true;
    y.hme = &y.hmeLevel0;
    y.dsImage = KelMEHmeCreateInputDsImg_(y.hmeNumLyrs, y.width / 2, y.height / 2, KelImageArenaGetSpare(pics));
    return y.dsImage && KelHmeRefFramesAllocate_(&l->frameList, y.hmeNumLyrs, pics) == KEL_H264_STATUS_Success;
}

}  // namespace

namespace KelH264EncoderInternal {

void SetHmePicture(KelH264Encoder *enc, KelH264EncLayer_ *l, KelUint32 p) {
    KelH264EncSLyrData &y = l->layer;
    ReadHmeCfg(y, enc->sLyrCfg[0].tLyrCfg[0].meCfg.hme);
    KelMEHmeSetParameters_(&y.hmeLevel0, y.hmeSparseX, y.hmeSparseY, static_cast<KelInt32>(y.hmeSrX),
                           static_cast<KelInt32>(y.hmeSrY), y.hmeNumLyrs);
    KelMEHmeSetLambda_(&y.hmeLevel0, &l->rc, p, y.tMode);
}

}  // namespace KelH264EncoderInternal

namespace {

// Builds the coding state of SQ layer sq from enc->cfg and its spatial and
// quality layer's configuration; its pictures' planes from pics.
KelInt32 BuildLayer(KelH264Encoder *enc, KelUint32 sq, KelAllocator *pics) {
    void *mem = KelAllocatorAllocate(enc->allocator, sizeof(KelH264EncLayer_));
    if (!mem) return 3;
    auto *l = new (mem) KelH264EncLayer_();
    enc->layers[sq] = l;
    const KelUint32 i = enc->sqSLyr[sq], q = enc->sqQLyr[sq];
    const bool top = sq + 1 == enc->numSQLyrs;
    const KelH264EncSLyrCfg &sc = enc->sLyrCfg[i];
    const KelRateController &rc = sc.qLyrCfg[q].rateController;
    l->cabac = sc.qLyrCfg[q].ecMode == 1;
    l->qp = static_cast<KelUint8>(std::min<KelUint>(rc.qpInit, 51));
    // Each spatial layer below the top is half the size of the one above it;
    // its quality layers are of its size.
    const KelUint32 shift = enc->numSLyrs - 1 - i;
    const KelUint32 wMbs = enc->cfg.codedWidthMbs >> shift, hMbs = enc->cfg.codedHeightMbs >> shift;
    enc->sLyrCfg[i].width = (enc->cfg.width >> shift) & ~1u;
    enc->sLyrCfg[i].height = (enc->cfg.height >> shift) & ~1u;
    const KelUint32 w = 16 * wMbs, h = 16 * hMbs;
    KelAllocator *a = enc->allocator;
    // Temporal modes 0 and 1: every picture a reference of temporal layer 0;
    // mode 2: every second picture a non-reference picture of a layer above;
    // modes 3 and 4: cycles of four pictures in three temporal layers, mode 4
    // with long-term reference pictures starting each cycle.
    const KelUint32 tMode = sc.tMode <= 4 ? sc.tMode : 0;
    // A quality layer codes the input of the layer it refines.
    if (q == 0 && !KelImageConstruct(&l->input, w, h, false, true, pics)) return 3;
    if (!top && (!KelImageConstruct(&l->blPic, w, h, false, false, pics) ||
                                  !KelImageConstructResidue(&l->residue, w, h, false, pics)))
        return 3;

    // Layer 0 is an AVC stream (baseline with CAVLC, main with CABAC); the
    // layers above are scalable-extension layers with their own subset SPS.
    // The layers of one spatial layer share the SPS identifier (a subset
    // SPS of that identifier for the quality layer over the AVC layer).
    const bool t8x8 = i + 1 == enc->numSLyrs && wMbs * hMbs >= 900 && sc.transformSelection != 0;
    const auto profile = static_cast<KelUint8>(sq > 0 ? 83 : t8x8 ? 100 : l->cabac ? 77 : 66);
    // Pictures of the top temporal layer marked as references too take two
    // more places in the buffer.
    const KelUint32 numRefFrames = KelConvertTLayerModeToNumRefFrames(tMode) + (enc->cfg.allRef ? 2 : 0);
    KelInitSps(&l->sps, profile, static_cast<KelUint8>(i), l->cabac, enc->sLyrCfg[i].width, enc->sLyrCfg[i].height,
               static_cast<KelUint16>(wMbs), static_cast<KelUint16>(hMbs), numRefFrames, 30.0f);
    // Modes 3 and 4 code pictures above temporal layer 1 as references too:
    // a router that thins the stream to the lower temporal layers leaves gaps
    // in frame_num, which the stream must allow.
    l->sps.gaps_in_frame_num_value_allowed_flag = tMode >= 3 ? 1 : 0;
    // The reconstructions: the frame list's pool, with half-sample planes.
    l->frameList.tMode = tMode;
    l->frameList.maxFrameNum = 1u << (l->sps.log2_max_frame_num_minus4 + 4);
    if (!KelFrameListConstruct(&l->frameList, numRefFrames, w, h, true, pics)) return 3;
    const KelImage &pool = *l->frameList.images[0];
    // For single-loop decoders (decoder-loop modes 0 and 1) a layer above
    // predicts I_BL from the intra macroblocks of P pictures too: they must
    // not depend on inter ones.
    KelInitPps(&l->pps, static_cast<KelUint8>(sq), static_cast<KelUint8>(i), l->cabac, l->qp,
               !top && enc->cfg.decLoopMode != 2);

    const KelUint32 numMbs = wMbs * hMbs;
    l->mbs.resize(numMbs);
    KelMbListInit(l->mbs.data(), numMbs);
    l->info.assign(numMbs, KelMbAnalysis{});
    l->exposed.assign(numMbs, 0);
    l->avail.resize(numMbs);
    for (KelUint32 k = 0; k < numMbs; ++k) l->avail[k] = NeighbourFlags(k, wMbs);
    for (KelUint32 i = 0; i < 8; ++i) l->lim[i].resize(i % 4 < 2 ? wMbs : hMbs);
    KelMvLimits xq{l->lim[0].data(), l->lim[1].data()}, yq{l->lim[2].data(), l->lim[3].data()};
    KelMvLimits xi{l->lim[4].data(), l->lim[5].data()}, yi{l->lim[6].data(), l->lim[7].data()};
    KelMvInitConstraints_(w, h, &xq, &yq);
    KelMvInitSr_(w, h, &xi, &yi);
    l->availSlice = l->avail;
    l->refreshed.assign(numMbs, 0);
    if (!BuildThreads(enc, l, wMbs, hMbs)) return 3;

    KelH264EncSLyrData &y = l->layer;
    y.allocator = a;
    y.isBase = sq == 0;
    y.dependencyId = static_cast<KelUint8>(i);
    y.qualityId = static_cast<KelUint8>(q);
    y.dqId = static_cast<KelUint8>(16 * i + q);
    // A quality layer refines the layer below at its size; a spatial layer
    // doubles it.
    y.sMode = q > 0 ? KEL_H264_SMODE_OneToOne : i > 0 ? KEL_H264_SMODE_OneToTwo : KEL_H264_SMODE_OneToOne;
    y.sps = &l->sps;
    y.pps = &l->pps;
    y.frameList = &l->frameList;
    y.inputImage = q > 0 ? enc->layers[sq - 1]->layer.inputImage : &l->input;
    y.blPic = l->blPic.allocator ? &l->blPic : nullptr;
    y.residueImage = l->residue.allocator ? &l->residue : nullptr;
    y.mbList = l->mbs.data();
    y.mbInfo = l->info.data();
    y.newlyExposedBgd = l->exposed.data();
    y.mbAvail = l->avail.data();
    y.mbAvailSlice = l->availSlice.data();
    y.work = l->threads[0].slice.get();
    y.numWork = static_cast<KelUint32>(l->threads.size());
    y.width = w;
    y.height = h;
    y.widthMbs = static_cast<KelUint16>(wMbs);
    y.heightMbs = static_cast<KelUint16>(hMbs);
    y.numMbs = numMbs;
    y.mvMinXQ = l->lim[0].data(), y.mvMaxXQ = l->lim[1].data();
    y.mvMinYQ = l->lim[2].data(), y.mvMaxYQ = l->lim[3].data();
    y.mvMinX = l->lim[4].data(), y.mvMaxX = l->lim[5].data();
    y.mvMinY = l->lim[6].data(), y.mvMaxY = l->lim[7].data();
    y.tMode = tMode;
    y.fps = enc->fps;
    y.rcMethod = static_cast<KelUint32>(std::clamp<KelInt>(rc.method, KEL_RC_FIXED_QP, KEL_RC_HIERARCHICAL_SHARED));
    y.qp = y.initQp = y.intraQp = y.interQp = l->qp;
    y.curRate = enc->sqLyrRate[i][q];
    y.nominalRate = KelGetNominalBitrate(w, h, enc->fps, enc->numSLyrs);
    y.maxRate = KelGetMaxBitrate(w, h, enc->fps, enc->numSLyrs);
    y.pktOverheadBits = enc->packetOverhead[sq][0];
    y.refDqId = 240;
    if (sq == 0 && sc.tLyrCfg[0].meCfg.basic.method == KEL_ME_HIERARCHICAL && !BuildHme(l, sc.tLyrCfg[0].meCfg.hme, pics))
        return 3;
    ApplyLayerSettings(enc, sq);
    // The 8x8 transform only in the top layer of 900 macroblocks or more.
    y.transformSelection = i + 1 == enc->numSLyrs && numMbs >= 900
                               ? static_cast<KelUint32>(std::clamp<KelInt32>(sc.transformSelection, 0, 3))
                               : 0;
    y.multiRef = enc->cfg.multiRefFrames;
    y.allRef = enc->cfg.allRef;
    KelRCConstruct(&l->rc, &y, sq, enc->numSQLyrs);
    y.rc = &l->rc;
    y.dblkOffsetOn = sc.qLyrCfg[q].dblkOffsetEnabled;
    // Block-based slice contexts use the exact inverse transform unless the
    // caller chose the other variant.
    for (KelH264EncSliceThread_ &t : l->threads) KelSliceSetInvTrans4x4Fn(&t.slice->slice, !enc->invTrans4x4NoErr);

    for (KelUint32 k = 0; k < numMbs; ++k) {
        const KelUint32 x = k % wMbs, r = k / wMbs;
        KelMb &mb = l->mbs[k];
        mb.inputOffsetY = static_cast<KelInt32>(16 * r * y.inputImage->pitchY + 16 * x);
        mb.inputOffsetC = static_cast<KelInt32>(8 * r * y.inputImage->pitchC + 8 * x);
        mb.reconOffsetY = static_cast<KelInt32>(16 * r * pool.pitchY + 16 * x);
        mb.reconOffsetC = static_cast<KelInt32>(8 * r * pool.pitchC + 8 * x);
    }
    return 0;
}

// The input pre-processing over the layers' input pictures, on the slice
// threads' pool; its pictures' planes from pics.
bool BuildPreProcess(KelH264Encoder *enc, KelAllocator *pics) {
    void *mem = KelAllocatorAllocate(enc->allocator, sizeof(KelH264EncPreProcess));
    if (!mem) return false;
    enc->pre = new (mem) KelH264EncPreProcess();
    KelH264EncSLyrData *data[kelH264EncMaxSLyrs];
    KelImage *inputs[kelH264EncMaxSLyrs];
    for (KelUint32 i = 0; i < enc->numSLyrs; ++i) {
        data[i] = &enc->layers[BaseSq(enc, i)]->layer;
        inputs[i] = &enc->layers[BaseSq(enc, i)]->input;
    }
    // The pre-processing meets at a barrier between each of its steps, and
    // each costs every thread a wake-up: it takes a thread per
    // kPreMbsPerThread macroblocks of the top layer (640x360: one; 720p: four).
    const KelUint32 topMbs = data[enc->numSLyrs - 1]->numMbs;
    KelUint32 preThreads = std::clamp<KelUint32>(topMbs / kPreMbsPerThread, 1, enc->numThreadsUsed);
    // Each with a whole chroma share of layer 0's rows, as for the pool.
    const KelUint32 chromaRows = 8 * data[0]->heightMbs;
    auto share = [&](KelUint32 n) { return chromaRows / n + ((chromaRows / n) & 1); };
    while (preThreads > 1 && chromaRows <= share(preThreads) * (preThreads - 1)) --preThreads;
    return KelH264EncPreProcessConstruct(enc->pre, data, inputs, enc->numSLyrs, preThreads,
                                         enc->threadPoolBuilt ? &enc->threadPool : nullptr, pics);
}

// Position of a layer's next picture in its temporal cycle: pictures of
// temporal layer 0 are at 0; mode 2 alternates 0 and 1, mode 3 counts 0 to 3.
KelUint32 CyclePos(const KelH264EncSLyrData &y, bool idr) {
    if (idr) return 0;
    if (y.tMode == 2) return static_cast<KelUint32>(y.frameCount) % 2;
    if (y.tMode >= 3) return static_cast<KelUint32>(y.frameCount) % 4;
    return 0;
}

}  // namespace

namespace KelH264EncoderInternal {

void PreProcess(KelH264Encoder *enc, const KelYuv420Image *picture, bool idr) {
    KelH264EncLayer_ *top = enc->layers[BaseSq(enc, enc->numSLyrs - 1)];
    const KelH264EncSLyrData &l0 = enc->layers[0]->layer;
    KelH264EncPrePicture p{};
    p.picture = picture;
    p.width = enc->cfg.width;
    p.height = enc->cfg.height;
    p.cyclePos = CyclePos(l0, idr);
    p.temporalId = p.cyclePos == 0 ? 0 : top->layer.tMode >= 3 && p.cyclePos % 2 ? 3 : 2;
    p.frameCount = idr ? 0 : top->layer.frameCount;
    p.idr = idr;
    // The spatial filter only for camera input of more than 2,024 macroblocks.
    p.spatialFilterSetting = !enc->cfg.synthetic && top->layer.numMbs > 2024 ? enc->cfg.spatialFilter : 0;
    p.skipHighTemporalFilter = GdActive(enc) && enc->cfg.efficientEnhLyrCoding == 1 && p.temporalId == 3;
    p.setBgd = !(enc->cfg.gd.gdOn && enc->gd.frameSkipped) && l0.frameCount != 0;
    p.preprocessLayer0 = enc->sLyrCfg[0].preprocess != 0;
    p.tFilter = &enc->cfg.tFilter;
    p.dynamicRangeMinY = enc->cfg.dynamicRangeMinY;
    p.dynamicRangeMaxY = enc->cfg.dynamicRangeMaxY;
    p.dynamicRangeOffsetY = enc->cfg.dynamicRangeOffsetY;
    p.dynamicRangeBase128SlopeY = enc->cfg.dynamicRangeBase128SlopeY;
    for (KelUint32 i = 0; i < enc->numSLyrs; ++i) enc->pre->layers[i].numHme = 0;
    // Layer 0's pre-search: list 0's pictures whose pyramids are out of
    // date, its parameters and lambda for this picture.
    KelH264EncLayer_ *base = enc->layers[0];
    KelH264EncSLyrData &y0 = base->layer;
    base->sadsMeasured = false;
    // No layer's zero-vector SADs are of this picture yet (each layer marks
    // them once measured).
    for (KelUint32 i = 0; i < enc->numSQLyrs; ++i) enc->layers[i]->layer.zeroSadRef = nullptr;
    if (y0.meMethod == KEL_ME_HIERARCHICAL && !idr) {
        KelH264EncPreLayer &pl = enc->pre->layers[0];
        const KelFrameList &fl = base->frameList;
        for (KelInt32 j = 0; j < fl.numRefIdx[0]; ++j) {
            KelImage *ref = fl.refList[0][j];
            bool listed = false;
            for (KelUint32 k = 0; k < pl.numHme; ++k) listed = listed || pl.hme[k] == ref;
            if (ref && ref->hmeLower && !ref->hmeDone && !listed && pl.numHme < std::size(pl.hme))
                pl.hme[pl.numHme++] = ref;
        }
        SetHmePicture(enc, base, base->curPic->tCyclePos);
        base->sadsMeasured = p.setBgd && PreSearched(y0);
    }
    enc->cfg.tFilter.dcThresh = KelH264EncPreProcessRun(enc->pre, &p);
}

}  // namespace KelH264EncoderInternal

namespace {

KelInt32 BuildWith(KelH264Encoder *enc, const KelH264EncCfg *cfg, const KelH264EncSLyrCfg *const *sLyrCfgs,
                   KelAllocator *pics) {
    const KelUint32 n = CountLayers(sLyrCfgs);
    if (const KelInt32 st = CheckLayers(sLyrCfgs, n); st != 0) return st;
    if (cfg->maxThreads > kelH264EncMaxThreads) return 1;
    if (cfg->width < 16 || cfg->height < 16) return 13;
    KelH264EncCfgAssign(&enc->cfg, cfg);
    for (KelUint32 s = 0; s < n; ++s) KelH264EncSLyrCfgAssign(&enc->sLyrCfg[s], sLyrCfgs[s]);
    enc->numSLyrs = n;
    // The SQ layers: each spatial layer's quality layers (none configured
    // counts as one).
    KelUint32 sq = 0;
    for (KelUint32 s = 0; s < n; ++s)
        for (KelUint32 q = 0; q < std::clamp<KelUint32>(enc->sLyrCfg[s].numQLyrs, 1, kelH264EncMaxQLyrs); ++q) {
            enc->sqSLyr[sq] = static_cast<KelUint8>(s);
            enc->sqQLyr[sq] = static_cast<KelUint8>(q);
            ++sq;
        }
    enc->numSQLyrs = sq;
    AllocateRates(enc);
    KelGdConstruct_(&enc->gd, kelGdMaxSqLyrs);
    KelGdConstruct_(&enc->gd, sq);
    // Every layer codes the same temporal mode; the ones coded with a single
    // temporal layer budget one picture at a time.
    const KelUint32 tMode = enc->sLyrCfg[0].tMode;
    enc->gd.temporalMode = tMode >= 2 && tMode <= 4 ? tMode : 0;
    // The coded size: whole macroblocks that halve evenly down to layer 0.
    const KelUint32 align = 1u << (n - 1);
    const KelUint32 wMbs = ((enc->cfg.width + 15) / 16 + align - 1) / align * align;
    const KelUint32 hMbs = ((enc->cfg.height + 15) / 16 + align - 1) / align * align;
    if (wMbs * hMbs > 400000) return 13;
    enc->cfg.codedWidthMbs = static_cast<KelUint16>(wMbs);
    enc->cfg.codedHeightMbs = static_cast<KelUint16>(hMbs);
    if (!BuildPool(enc)) return 3;
    // Every layer counts its IDR pictures' idr_pic_id from one drawn value
    // (1 with one-bit identifiers), so that the layers of an access unit
    // agree and a rebuilt encoder's IDR pictures do not pass for earlier ones.
    KelUint16 r = 0;
    if (!KelRandomGetBytes(&r, sizeof r)) r = 0;
    const KelUint16 idrPicId = enc->cfg.idrPicId1BitPrec ? 1 : static_cast<KelUint16>(r & 8191);
    for (KelUint32 i = 0; i < sq; ++i) {
        if (const KelInt32 st = BuildLayer(enc, i, pics); st != 0) return st;
        enc->layers[i]->layer.idrPicId = idrPicId;
    }
    for (KelUint32 i = 0; i < sq; ++i) {
        enc->layers[i]->layer.lower = i > 0 ? &enc->layers[i - 1]->layer : nullptr;
        enc->layers[i]->layer.upper = i + 1 < sq ? &enc->layers[i + 1]->layer : nullptr;
    }
    if (!BuildPreProcess(enc, pics)) return 3;
    // One thread makes and reads every reference's half-sample tiles.
    if (enc->numThreadsUsed == 1)
        for (KelUint32 i = 0; i < sq; ++i) {
            const KelFrameList &fl = enc->layers[i]->frameList;
            for (KelUint32 k = 0; k < fl.numImages; ++k)
                for (KelImage *p = fl.images[k]; p; p = p->hmeLower) KelImageHalfPelSetOneThread(p, true);
        }
    std::fill(std::begin(enc->bitsHistory), std::end(enc->bitsHistory), 0u);
    enc->bitsHistoryLen = 4;
    enc->s3CodingCount = 0;
    enc->constructed = true;
    enc->idrPending = true;
    enc->cfgChanged = true;
    return 0;
}

}  // namespace

namespace KelH264EncoderInternal {

KelInt32 Build(KelH264Encoder *enc, const KelH264EncCfg *cfg, const KelH264EncSLyrCfg *const *sLyrCfgs) {
    // The pictures' planes in an arena of their own (large pages, no faults
    // per 4 KiB while the first pictures are coded); it goes with the last
    // of them. Without one they come from the encoder's allocator.
    KelImageArena *arena = KelImageArenaCreate(KelAlignedAllocatorGetAllocator(&enc->alignedAllocator));
    const KelInt32 st = BuildWith(enc, cfg, sLyrCfgs, arena ? KelImageArenaGetAllocator(arena) : enc->allocator);
    if (arena) KelImageArenaSeal(arena);
    return st;
}

}  // namespace KelH264EncoderInternal
