#include "Kel/Video/H264/Codec/Encoder/KelH264Encoder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Video/Common/KelVideoCommon.h"
#include "Kel/Video/Common/KelVideoDispatch.h"
#include "Kel/Video/H264/Codec/Common/KelH264CodecCommon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncoderLog.h"
#include "Kel/Utils/KelBitstream.h"
#include "Kel/Video/Common/KelPlane.h"
#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"
#include "Kel/Video/H264/Codec/Common/KelDeblock.h"
#include "Kel/Video/H264/Codec/Common/KelFrameList.h"
#include "Kel/Video/H264/Codec/Common/KelH264Pps.h"
#include "Kel/Video/H264/Codec/Common/KelH264Sps.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Common/KelMvPred.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264BitrateModel.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncIntra.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncMbEl.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncMbLayer.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncPreProcess.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncRecon.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncTransQuant.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSyntax.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264IntraModeDecision.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264GracefulDegradation_.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationHme_.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264RateControl.h"

namespace {

constexpr KelUint32 kMaxSliceBytesOwn = 1u << 20;  // the writer's own buffer grows to the picture's need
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

}  // namespace

struct KelH264EncLayer_;

// One slice thread: its slice context, residual scratch and own slice buffer,
// its macroblock range and what it did with it in the current picture.
struct KelH264EncSliceThread_ {
    std::unique_ptr<KelH264EncSlice> slice{new KelH264EncSlice{}};
    std::vector<KelUint8> buf;  // the slice being written (RBSP with its NAL unit header byte)
    std::vector<KelInt16> res;  // residual planes of one macroblock: 256 luma, 2 x 64 chroma
    KelUint32 index = 0;
    KelUint32 firstMb = 0;
    KelUint32 lastMb = 0;
    KelUint32 mbsDone = 0;
    KelUint32 bytesWritten = 0;
    KelUint32 mbDataBits = 0;  // of the slices delivered in the current picture, headers left out
    KelUint32 slices = 0;
    KelTime startTime = 0;
    KelTime elapsed = 0;
    KelInt32 status = 0;
    // Per picture: the encoder, layer and the caller's callbacks.
    KelH264Encoder *enc = nullptr;
    KelH264EncLayer_ *layer = nullptr;
    KelH264EncGetOutputBufferFn getOutputBuffer = nullptr;
    KelH264EncProcessEncodedBufferFn processEncodedBuffer = nullptr;
    void *userData = nullptr;
};

struct KelH264EncLayer_ {
    KelH264Sps sps{};
    KelH264Pps pps{};
    KelH264EncSLyrData layer{};
    KelImage input{};
    KelImage blPic{};  // what a layer above predicts from (before deblocking)
    KelImage residue{};  // the residual a layer above predicts from
    // The picture being coded: a picture of the frame list, which holds the
    // references and builds each picture's list 0.
    KelImage *curPic = nullptr;
    KelBool allEdges = false;     // the picture is deblocked across every slice boundary after the join
    const KelImage *lastRec = nullptr;  // the last reconstructed picture
    KelBool idr = false;  // of the picture being coded
    // Graceful degradation left the picture out: one slice that infers every
    // macroblock from the layer below (a non-reference picture, nothing
    // reconstructed).
    KelBool dropped = false;
    std::vector<KelMb> mbs;
    std::vector<KelMbAnalysis> info;
    std::vector<KelUint8> exposed;
    std::vector<KelUint8> avail;       // neighbours inside the picture
    std::vector<KelUint8> availSlice;  // neighbours inside each macroblock's slice
    std::vector<KelInt16> lim[8];
    KelFrameList frameList{};
    std::vector<KelH264EncSliceThread_> threads;
    std::vector<KelUint8> refreshed;  // layer 0: macroblocks the walk refresh codes intra in the next picture
    KelUint32 walkPos = 0;
    std::atomic<KelUint32> sliceCount{0};
    KelH264SliceHeader header{};
    KelUint8 qp = 26;  // of the picture being coded
    KelRC rc{};        // the layer's rate controller (its QPs even with a fixed QP)
    KelBool cabac = false;
    // The pre-processing measured this picture's zero-vector and predicted
    // SADs (layer 0 with the hierarchical pre-search).
    KelBool sadsMeasured = false;
    ~KelH264EncLayer_() {
        if (layer.hmeBuilt) KelMEHmeDestruct_(&layer.hmeLevel0);
        KelMEHmeTerminateInputDsImg_(layer.dsImage);
        input.hmeLower = nullptr;
        KelHmeRefFramesDeAllocate_(&frameList);
        KelFrameListDestruct(&frameList);
        if (input.allocator) KelImageDestruct(&input);
        if (blPic.allocator) KelImageDestruct(&blPic);
        if (residue.allocator) KelImageDestruct(&residue);
    }
};

namespace {

KelUint8 NeighbourFlags(KelUint32 mb, KelUint32 w) {
    const KelUint32 x = mb % w, y = mb / w;
    KelUint8 f = 0;
    if (x > 0) f |= KEL_MB_AVAIL_LEFT;
    if (y > 0) f |= KEL_MB_AVAIL_TOP;
    if (y > 0 && x + 1 < w) f |= KEL_MB_AVAIL_TOP_RIGHT;
    if (y > 0 && x > 0) f |= KEL_MB_AVAIL_TOP_LEFT;
    return f;
}

KelUint8 ChromaQp(KelUint32 qp, KelInt32 offset) {
    return KelTblQPItoQPC[std::clamp(static_cast<KelInt32>(qp) + offset, 0, 51) + KelQpOffsetCMax];
}

// The configured spatial layers: pointers up to the first null, at most 3.
KelUint32 CountLayers(const KelH264EncSLyrCfg *const *sLyrCfgs) {
    KelUint32 n = 0;
    while (sLyrCfgs && n < kelH264EncMaxSLyrs && sLyrCfgs[n]) ++n;
    return n;
}

KelInt32 CheckLayers(const KelH264EncSLyrCfg *const *sLyrCfgs, KelUint32 n) {
    if (n == 0) return 3;
    for (KelUint32 s = 0; s < n; ++s) {
        if (sLyrCfgs[s]->sMode > 1) return 13;
        if (sLyrCfgs[s]->numQLyrs > 2) return 7;
        if (sLyrCfgs[s]->tMode != sLyrCfgs[0]->tMode) return 14;
    }
    return 0;
}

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

// The slice threads of a layer hMbs macroblock rows high: at most maxThreads,
// none without a whole chroma share of rows; each starts with an equal share
// of whole rows (the last takes the rest), the pool when more than one.
bool BuildThreads(KelH264Encoder *enc, KelH264EncLayer_ *l, KelUint32 wMbs, KelUint32 hMbs) {
    const KelUint32 t = enc->numThreadsUsed;
    l->threads.resize(t);
    const KelUint32 rows = hMbs / t, numMbs = wMbs * hMbs;
    const size_t bufBytes = std::min<size_t>(kMaxSliceBytesOwn, 4096 + static_cast<size_t>(numMbs) * 800);
    for (KelUint32 i = 0; i < t; ++i) {
        KelH264EncSliceThread_ &th = l->threads[i];
        th.index = i;
        th.firstMb = i * rows * wMbs;
        th.lastMb = i + 1 == t ? numMbs - 1 : (i + 1) * rows * wMbs - 1;
        th.buf.assign(bufBytes, 0);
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
    if (t > 1) {
        if (!KelThreadPoolConstruct(&enc->threadPool, "Codec thread", 0, 0, t, 256, enc->allocator)) return false;
        enc->threadPoolBuilt = true;
    }
    return true;
}

// The settings of a temporal layer of the spatial layer's configuration,
// into the layer's coding state (at construction, and before each picture
// those of the picture's temporal layer).
void ApplyLayerSettings(KelH264Encoder *enc, KelUint32 i, KelUint32 tLyr = 0) {
    KelH264EncSLyrData &y = enc->layers[i]->layer;
    const KelH264EncTLyrCfg &t = enc->sLyrCfg[i].tLyrCfg[std::min<KelUint32>(tLyr, 3)];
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
    y.searchBackgroundOn = me.isSearchBackgroundOn;
    y.use8x8 = true;
    y.use4x4 = t.meCfg.use4x4;
    y.iCodingMode = static_cast<KelUint32>(std::clamp<KelInt32>(t.iCodingMode, 0, 2));
    y.iSkipMode = static_cast<KelUint32>(std::clamp<KelInt32>(t.iSkipMode, 0, 4));
    y.coefZeroing = me.isCoeffZeroingOn;
}

// Shares the total rate out between the layers by chained weights: layer
// 0's weight is its ratio, each layer above weighs the one below times its
// own ratio in percent (100 for layer 0 and 200 above when unset). A cap on
// the top layer's rate limits the rate shared out. A layer's own cap
// (maxTargetLayerRate, never below its nominal rate) holds for it and the
// layers below it since the last capped one: when their shares pass it they
// are scaled down to it together, and the last group of layers takes what
// the caps leave.
void AllocateRates(KelH264Encoder *enc) {
    const KelUint32 n = enc->numSLyrs;
    auto ratioOf = [&](KelUint32 i) -> KelInt & {
        KelInt &r = enc->sLyrCfg[i].qLyrCfg[0].rateController.bitRateRatio;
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
    KelUint64 w[kelH264EncMaxSLyrs]{};
    const KelUint64 sum = weights(0, n - 1, w);
    const KelUint64 total = enc->rate;
    KelUint64 shared = total;
    const KelInt topCap = enc->sLyrCfg[n - 1].qLyrCfg[0].rateController.maxTargetLayerRate;
    if (topCap > 0) shared = std::min<KelUint64>(shared, static_cast<KelUint64>(topCap));
    for (KelUint32 i = 0; i < kelH264EncMaxSLyrs; ++i) {
        enc->sqLyrRate[i][0] = i < n && sum ? static_cast<KelUint32>(w[i] * shared / sum) : 0;
        enc->sqLyrRateFull[i][0] = i < n && sum ? static_cast<KelUint32>(w[i] * total / sum) : 0;
    }
    // Rescales layers [from, to] so that together they take `rate`.
    auto rescale = [&](KelUint32 from, KelUint32 to, KelUint64 rate) {
        KelUint64 g[kelH264EncMaxSLyrs]{};
        const KelUint64 gs = weights(from, to, g);
        for (KelUint32 i = from; gs && i <= to; ++i) enc->sqLyrRate[i][0] = static_cast<KelUint32>(g[i] * rate / gs);
    };
    KelUint64 running = 0, lastCap = 0;
    KelUint32 groupStart = 0;
    bool capped = false;
    // The caps need the layers' sizes (not yet while they are being built).
    for (KelUint32 i = 0; i < n && enc->layers[i]; ++i) {
        KelH264EncSLyrData &y = enc->layers[i]->layer;
        y.nominalRate = KelGetNominalBitrate(y.width, y.height, enc->fps, n);
        y.maxRate = KelGetMaxBitrate(y.width, y.height, enc->fps, n);
        if (enc->cfg.gd.frameRatePreference == 0) y.nominalRate += (3 * y.nominalRate + 5) / 10;
        KelInt cap = enc->sLyrCfg[i].qLyrCfg[0].rateController.maxTargetLayerRate;
        if (cap <= 0) {
            if (capped && i + 1 == n)
                rescale(groupStart, i, shared > lastCap ? shared - lastCap : 0);
            else
                running += enc->sqLyrRate[i][0];
            continue;
        }
        if (static_cast<KelUint32>(cap) < y.nominalRate) {
            KEL_LOG_INFO(KelLogH264EncoderSts,
                         "Target layer (sLyr %d) rate being limited to a bitrate value (%dkbps) lower than the nominal "
                         "rate (%dkbps), limit being increased to the nominal rate",
                         static_cast<int>(i), static_cast<int>(cap), static_cast<int>(y.nominalRate));
            cap = static_cast<KelInt>(y.nominalRate);
        }
        running += enc->sqLyrRate[i][0];
        if (running > static_cast<KelUint64>(cap)) {
            rescale(groupStart, i, static_cast<KelUint64>(cap));
            running = lastCap = static_cast<KelUint64>(cap);
            groupStart = i + 1;
            capped = true;
        }
    }
}

// The QP range of layer sqLyr's next picture: the configured one, or with
// automatic control a maximum from how far the layer's rate lies between
// its nominal and its largest useful rate (48 below it, 37 to 41 (45 when
// frame rate is preferred) above), minimum 15; the layers above copy layer
// 0's range. With automatic parameter control degradation's thresholds
// follow the maximum; either way they stay under the layer's QP ceiling.
void QpRange(KelH264Encoder *enc, KelUint32 sqLyr, KelInt32 *qpMin, KelInt32 *qpMax) {
    static constexpr KelInt32 qpRangeThresh[14] = {88, 77, 68, 60, 53, 46, 41, 36, 32, 28, 25, 22, 19, 17};
    const KelRateController &rc = enc->sLyrCfg[sqLyr].qLyrCfg[0].rateController;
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

// Graceful degradation (dropping input pictures when the QP stays high) is
// on with its own switch or with efficient enhancement-layer coding.
bool GdActive(const KelH264Encoder *enc) { return enc->cfg.efficientEnhLyrCoding == 1 || enc->cfg.gd.gdOn; }

// The zero-vector luma SAD of every macroblock against the reference, the
// picture activity the rate controller scales its bit model by; without a
// pre-search vector it is also the predicted SAD.
void ZeroVectorSads(KelH264EncLayer_ *l) {
    const KelImage &ref = *l->frameList.refList[0][0];
    for (KelUint32 k = 0; k < l->layer.numMbs; ++k) {
        KelMbAnalysis &a = l->info[k];
        a.zeroSad = KelSAD16x16Blk_AUTO_(l->input.luma[0] + l->mbs[k].inputOffsetY,
                                         static_cast<KelInt>(l->input.pitchY), ref.luma[0] + l->mbs[k].reconOffsetY,
                                         static_cast<KelInt>(ref.pitchY));
        a.predSad = a.zeroSad;
        a.predMv = nullptr;
    }
}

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
bool BuildHme(KelH264EncLayer_ *l, const KelHMeCfg &h) {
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
    y.dsImage = KelMEHmeCreateInputDsImg_(y.hmeNumLyrs, y.width / 2, y.height / 2, a);
    return y.dsImage && KelHmeRefFramesAllocate_(&l->frameList, y.hmeNumLyrs, a) == KEL_H264_STATUS_Success;
}

// The pre-search's parameters (from temporal layer 0's settings, at the
// levels built) and lambda for the picture at cycle position p.
void SetHmePicture(KelH264Encoder *enc, KelH264EncLayer_ *l, KelUint32 p) {
    KelH264EncSLyrData &y = l->layer;
    ReadHmeCfg(y, enc->sLyrCfg[0].tLyrCfg[0].meCfg.hme);
    KelMEHmeSetParameters_(&y.hmeLevel0, y.hmeSparseX, y.hmeSparseY, static_cast<KelInt32>(y.hmeSrX),
                           static_cast<KelInt32>(y.hmeSrY), y.hmeNumLyrs);
    KelMEHmeSetLambda_(&y.hmeLevel0, &l->rc, p, y.tMode);
}

// Builds the coding state of the base layer from enc->cfg and sLyrCfg[0].
KelInt32 BuildLayer(KelH264Encoder *enc, KelUint32 i) {
    void *mem = KelAllocatorAllocate(enc->allocator, sizeof(KelH264EncLayer_));
    if (!mem) return 3;
    auto *l = new (mem) KelH264EncLayer_();
    enc->layers[i] = l;
    const KelH264EncSLyrCfg &sc = enc->sLyrCfg[i];
    const KelRateController &rc = sc.qLyrCfg[0].rateController;
    l->cabac = sc.qLyrCfg[0].ecMode == 1;
    l->qp = static_cast<KelUint8>(std::min<KelUint>(rc.qpInit, 51));
    // Each layer below the top is half the size of the one above it.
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
    if (!KelImageConstruct(&l->input, w, h, false, true, a)) return 3;
    if (i + 1 < enc->numSLyrs && (!KelImageConstruct(&l->blPic, w, h, false, false, a) ||
                                  !KelImageConstructResidue(&l->residue, w, h, false, a)))
        return 3;

    // Layer 0 is an AVC stream (baseline with CAVLC, main with CABAC); the
    // layers above are scalable-extension layers with their own subset SPS.
    const bool t8x8 = i + 1 == enc->numSLyrs && wMbs * hMbs >= 900 && sc.transformSelection != 0;
    const auto profile = static_cast<KelUint8>(i > 0 ? 83 : t8x8 ? 100 : l->cabac ? 77 : 66);
    KelInitSps(&l->sps, profile, static_cast<KelUint8>(i), l->cabac, enc->sLyrCfg[i].width, enc->sLyrCfg[i].height,
               static_cast<KelUint16>(wMbs), static_cast<KelUint16>(hMbs), KelConvertTLayerModeToNumRefFrames(tMode),
               30.0f);
    l->sps.gaps_in_frame_num_value_allowed_flag = 0;
    // The reconstructions: the frame list's pool, with half-sample planes.
    l->frameList.tMode = tMode;
    l->frameList.maxFrameNum = 1u << (l->sps.log2_max_frame_num_minus4 + 4);
    if (!KelFrameListConstruct(&l->frameList, KelConvertTLayerModeToNumRefFrames(tMode), w, h, true, a)) return 3;
    const KelImage &pool = *l->frameList.images[0];
    // For single-loop decoders (decoder-loop modes 0 and 1) a layer above
    // predicts I_BL from the intra macroblocks of P pictures too: they must
    // not depend on inter ones.
    KelInitPps(&l->pps, static_cast<KelUint8>(i), static_cast<KelUint8>(i), l->cabac, l->qp,
               i + 1 < enc->numSLyrs && enc->cfg.decLoopMode != 2);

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
    y.isBase = i == 0;
    y.dependencyId = static_cast<KelUint8>(i);
    y.dqId = static_cast<KelUint8>(16 * i);
    y.sMode = i > 0 ? 1 : 0;
    y.sps = &l->sps;
    y.pps = &l->pps;
    y.frameList = &l->frameList;
    y.inputImage = &l->input;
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
    y.curRate = enc->sqLyrRate[i][0];
    y.nominalRate = KelGetNominalBitrate(w, h, enc->fps, enc->numSLyrs);
    y.maxRate = KelGetMaxBitrate(w, h, enc->fps, enc->numSLyrs);
    y.pktOverheadBits = enc->packetOverhead[i][0];
    y.refDqId = 240;
    if (i == 0 && sc.tLyrCfg[0].meCfg.basic.method == KEL_ME_HIERARCHICAL && !BuildHme(l, sc.tLyrCfg[0].meCfg.hme))
        return 3;
    ApplyLayerSettings(enc, i);
    // The 8x8 transform only in the top layer of 900 macroblocks or more.
    y.transformSelection = i + 1 == enc->numSLyrs && numMbs >= 900
                               ? static_cast<KelUint32>(std::clamp<KelInt32>(sc.transformSelection, 0, 3))
                               : 0;
    y.multiRef = enc->cfg.multiRefFrames;
    KelRCConstruct(&l->rc, &y, i, enc->numSLyrs);
    y.rc = &l->rc;
    y.dblkOffsetOn = sc.qLyrCfg[0].dblkOffsetEnabled;
    // Block-based slice contexts use the exact inverse transform unless the
    // caller chose the other variant.
    for (KelH264EncSliceThread_ &t : l->threads) KelSliceSetInvTrans4x4Fn(&t.slice->slice, !enc->invTrans4x4NoErr);

    for (KelUint32 k = 0; k < numMbs; ++k) {
        const KelUint32 x = k % wMbs, r = k / wMbs;
        KelMb &mb = l->mbs[k];
        mb.inputOffsetY = static_cast<KelInt32>(16 * r * l->input.pitchY + 16 * x);
        mb.inputOffsetC = static_cast<KelInt32>(8 * r * l->input.pitchC + 8 * x);
        mb.reconOffsetY = static_cast<KelInt32>(16 * r * pool.pitchY + 16 * x);
        mb.reconOffsetC = static_cast<KelInt32>(8 * r * pool.pitchC + 8 * x);
    }
    return 0;
}

// The input pre-processing over the layers' input pictures, on the slice
// threads' pool.
bool BuildPreProcess(KelH264Encoder *enc) {
    void *mem = KelAllocatorAllocate(enc->allocator, sizeof(KelH264EncPreProcess));
    if (!mem) return false;
    enc->pre = new (mem) KelH264EncPreProcess();
    KelH264EncSLyrData *data[kelH264EncMaxSLyrs];
    KelImage *inputs[kelH264EncMaxSLyrs];
    for (KelUint32 i = 0; i < enc->numSLyrs; ++i) {
        data[i] = &enc->layers[i]->layer;
        inputs[i] = &enc->layers[i]->input;
    }
    return KelH264EncPreProcessConstruct(enc->pre, data, inputs, enc->numSLyrs, enc->numThreadsUsed,
                                         enc->threadPoolBuilt ? &enc->threadPool : nullptr, enc->allocator);
}

// Position of a layer's next picture in its temporal cycle: pictures of
// temporal layer 0 are at 0; mode 2 alternates 0 and 1, mode 3 counts 0 to 3.
KelUint32 CyclePos(const KelH264EncSLyrData &y, bool idr) {
    if (idr) return 0;
    if (y.tMode == 2) return static_cast<KelUint32>(y.frameCount) % 2;
    if (y.tMode >= 3) return static_cast<KelUint32>(y.frameCount) % 4;
    return 0;
}

// The caller's picture into every layer's input (filtered, down-scaled) and
// the references' half-sample planes, on the slice threads.
void PreProcess(KelH264Encoder *enc, const KelYuv420Image *picture, bool idr) {
    KelH264EncLayer_ *top = enc->layers[enc->numSLyrs - 1];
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
    // The references the layers' next pictures may predict from (layer 0's
    // picture is already taken: it is none of them).
    for (KelUint32 i = 0; i < enc->numSLyrs; ++i) {
        KelH264EncLayer_ *l = enc->layers[i];
        KelH264EncPreLayer &pl = enc->pre->layers[i];
        pl.numHalfPel = 0;
        pl.numHme = 0;
        if (idr) continue;
        const KelFrameList &fl = l->frameList;
        for (KelUint32 j = 0; j < fl.numShortTerm + fl.numLongTerm; ++j) {
            KelImage *ref = j < fl.numShortTerm ? fl.shortTermList[j] : fl.longTermList[j - fl.numShortTerm];
            if (!ref->halfPelDone && (i > 0 || ref != l->curPic) && pl.numHalfPel < std::size(pl.halfPel))
                pl.halfPel[pl.numHalfPel++] = ref;
        }
    }
    // Layer 0's pre-search: list 0's pictures whose pyramids are out of
    // date, its parameters and lambda for this picture.
    KelH264EncLayer_ *base = enc->layers[0];
    KelH264EncSLyrData &y0 = base->layer;
    base->sadsMeasured = false;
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

KelInt32 Build(KelH264Encoder *enc, const KelH264EncCfg *cfg, const KelH264EncSLyrCfg *const *sLyrCfgs) {
    const KelUint32 n = CountLayers(sLyrCfgs);
    if (const KelInt32 st = CheckLayers(sLyrCfgs, n); st != 0) return st;
    if (cfg->maxThreads > kelH264EncMaxThreads) return 1;
    if (cfg->width < 16 || cfg->height < 16) return 13;
    KelH264EncCfgAssign(&enc->cfg, cfg);
    for (KelUint32 s = 0; s < n; ++s) KelH264EncSLyrCfgAssign(&enc->sLyrCfg[s], sLyrCfgs[s]);
    enc->numSLyrs = n;
    enc->numSQLyrs = n;
    AllocateRates(enc);
    KelGdConstruct_(&enc->gd, kelGdMaxSqLyrs);
    KelGdConstruct_(&enc->gd, n);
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
    for (KelUint32 i = 0; i < n; ++i)
        if (const KelInt32 st = BuildLayer(enc, i); st != 0) return st;
    for (KelUint32 i = 0; i < n; ++i) {
        enc->layers[i]->layer.lower = i > 0 ? &enc->layers[i - 1]->layer : nullptr;
        enc->layers[i]->layer.upper = i + 1 < n ? &enc->layers[i + 1]->layer : nullptr;
    }
    if (!BuildPreProcess(enc)) return 3;
    std::fill(std::begin(enc->bitsHistory), std::end(enc->bitsHistory), 0u);
    enc->bitsHistoryLen = 4;
    enc->s3CodingCount = 0;
    enc->constructed = true;
    enc->idrPending = true;
    enc->cfgChanged = true;
    return 0;
}

// Codes an intra macroblock whose luma and chroma modes are chosen (mb->mode,
// intraPredModes, intraChromaPredMode, the workspace's predictions).
void CodeIntraMbChosen(KelH264EncLayer_ *l, KelH264EncSliceThread_ *th, KelMb *mb, const KelUint8 *srcY,
                       const KelUint8 *srcCb, const KelUint8 *srcCr, KelUint8 *recY, KelUint8 *recCb,
                       KelUint8 *recCr) {
    KelH264EncSlice *es = th->slice.get();
    KelSlice *s = &es->slice;
    const KelInt32 pY = static_cast<KelInt32>(l->input.pitchY), pC = static_cast<KelInt32>(l->input.pitchC);
    const KelInt32 rY = static_cast<KelInt32>(l->curPic->pitchY), rC = static_cast<KelInt32>(l->curPic->pitchC);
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

void CodeIntraMb(KelH264EncLayer_ *l, KelH264EncSliceThread_ *th, KelMb *mb, KelUint8 flags, const KelUint8 *srcY,
                 const KelUint8 *srcCb, const KelUint8 *srcCr, KelUint8 *recY, KelUint8 *recCb, KelUint8 *recCr) {
    KelH264EncSlice *es = th->slice.get();
    KelSlice *s = &es->slice;
    const KelInt32 pY = static_cast<KelInt32>(l->input.pitchY), pC = static_cast<KelInt32>(l->input.pitchC);
    const KelInt32 rY = static_cast<KelInt32>(l->curPic->pitchY), rC = static_cast<KelInt32>(l->curPic->pitchC);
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
    CodeIntraMbChosen(l, th, mb, srcY, srcCb, srcCr, recY, recCb, recCr);
}

// searched: the cost of the motion search already made for the macroblock
// (its result in the record and the slice's motion context), or
// kelEncMbElNotSearched.
void CodeInterMb(KelH264EncLayer_ *l, KelH264EncSliceThread_ *th, KelUint32 k, KelMb *mb, KelUint8 flags,
                 const KelUint8 *srcY, const KelUint8 *srcCb, const KelUint8 *srcCr, KelUint8 *recY, KelUint8 *recCb,
                 KelUint8 *recCr, KelUint32 searched) {
    KelH264EncSlice *es = th->slice.get();
    KelSlice *s = &es->slice;
    const KelInt32 pY = static_cast<KelInt32>(l->input.pitchY), pC = static_cast<KelInt32>(l->input.pitchC);
    const KelInt32 rY = static_cast<KelInt32>(l->curPic->pitchY), rC = static_cast<KelInt32>(l->curPic->pitchC);
    KelUint32 best = searched;
    if (searched == kelEncMbElNotSearched) {
        KelInitNeighborMbCavlc(mb, flags, l->layer.widthMbs, s->mvCache, s->refIdxCache);
        mb->mode = KEL_CODEC_MB_P;
        KelMEInterModeDecisionWithOneSubPelMe_(&es->me, &l->layer, es, mb, &l->info[k],
                                               static_cast<KelUint32>(KelTblLambda[mb->qp]), flags, &best);
    }
    KelMEUpdateMBStruct_(&es->me, &l->layer, es, mb, false);
    KelEncResidualWs &w = es->ws;
    KelMEMotionCompensate_(&l->layer, es, mb, l->frameList.refList[0], w.predY, 16, w.predCb, w.predCr, 8, false);
    if (mb->mode != KEL_CODEC_MB_PSKIP) {
        // An intra candidate when the inter one is not good enough; it wins
        // when it costs no more, the bits of its mb_type counted.
        const KelUint32 t = KelTblISkipThresh[std::min<KelUint32>(l->layer.iSkipMode, 4)][mb->qp];
        const KelUint32 chromaSad = static_cast<KelUint32>(KelSAD8x8Blk_SSE_(srcCb, pC, w.predCb, 8) +
                                                           KelSAD8x8Blk_SSE_(srcCr, pC, w.predCr, 8));
        if (best > t || chromaSad > (t >> 1)) {
            const KelMb inter = *mb;
            const KelUint8 lastQp = s->qp;
            const KelUint32 lambda = static_cast<KelUint32>(KelTblLambda[mb->qp]);
            s->qp = mb->qp;
            const KelUint8 intraFlags = KelEncMbElIntraFlags_(&l->layer, mb, flags);
            KelSetBlkNeighbors(s->blkNeighbors, intraFlags);
            KelUint32 lumaCost = 0, chromaCost = 0;
            KelUint8 intraMode = 0, chromaMode = 0;
            // The chroma first: with its cost and the shortest intra mb_type
            // (intra 4x4) it bounds the luma cost that can still win.
            KelIntraChromaPrediction(srcCb, srcCr, pC, recCb, recCr, rC, intraFlags, lambda, &chromaCost,
                                     &chromaMode, w.predIntraCb, w.predIntraCr);
            const KelUint64 bits4 = (2u * KelTblPrefix0s[3] + 1) * lambda;
            // When the chroma and mb_type alone cost more, no luma can win.
            KelUint64 intraCost = KelUint64{chromaCost} + bits4;
            if (intraCost <= best) {
                const KelUint32 limit = static_cast<KelUint32>(best - intraCost);
                KelChooseBestIntraLumaModeWithin_(es, &l->layer, mb, intraFlags, srcY, pY, recY, rY, limit,
                                                  &lumaCost, &intraMode);
                const KelUint32 v = intraMode == KEL_CODEC_MB_INTRA16x16 ? 6u + mb->intraPredModes[0] : 5u;
                intraCost = KelUint64{lumaCost} + chromaCost + (2u * KelTblPrefix0s[(v + 1) >> 1] + 1) * lambda;
            }
            s->qp = lastQp;
            if (intraCost <= best) {
                // The decision stands as made: code it without searching again.
                mb->mode = intraMode;
                mb->intraChromaPredMode = chromaMode;
                CodeIntraMbChosen(l, th, mb, srcY, srcCb, srcCr, recY, recCb, recCr);
                return;
            }
            *mb = inter;
        }
    }
    mb->transform8x8 = 0;
    if (mb->mode != KEL_CODEC_MB_PSKIP) KelEncMbElResidualPred_(es, &l->layer, mb, srcY, pY);
    if (mb->mode == KEL_CODEC_MB_PSKIP) {
        for (int r = 0; r < 16; ++r) std::memcpy(recY + r * rY, w.predY + 16 * r, 16);
        for (int r = 0; r < 8; ++r) {
            std::memcpy(recCb + r * rC, w.predCb + 8 * r, 8);
            std::memcpy(recCr + r * rC, w.predCr + 8 * r, 8);
        }
        s->cbpY = s->cbpC = 0;
        return;
    }
    const auto code = [&](KelUint8 t8x8) {
        mb->transform8x8 = t8x8;
        KelEncMbElTransQuantRecon_(es, mb, srcY, srcCb, srcCr, pY, pC, th->res.data(), recY, recCb, recCr, rY, rC,
                                   l->layer.coefZeroing);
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
        const double cost8 = KelTransQuantGetRDCost(es, 1, mb->qp, srcY, pY, recY, rY);
        code(0);
        const double cost4 = KelTransQuantGetRDCost(es, 0, mb->qp, srcY, pY, recY, rY);
        if (cost8 < cost4) code(1);
    }
    // Without luma levels no transform size is sent (a decoder takes 4x4).
    if (s->cbpY == 0) mb->transform8x8 = 0;
    // A 16x16 macroblock with the skip vector and no residual is skipped.
    if (mb->mbType == 0 && mb->refIdx[0] == 0 && s->cbpY == 0 && s->cbpC == 0 && !mb->residualPredFlag) {
        KelUint32 packed = 0;
        KelDeriveSkipMV(s->mvCache, s->refIdxCache, flags, &packed);
        if (KelMvPack(mb->mv[0]) == packed) {
            mb->mode = KEL_CODEC_MB_PSKIP;
            mb->mbType = 9;
        }
    }
}

// Emulation-prevention bytes the complete bytes of a slice buffer need,
// counted incrementally as the slice grows (byte 0 is the NAL unit header).
struct EscapeScan {
    KelSizeT pos = 1;
    int zeros = 0;
    KelSizeT escapes = 0;
    void Scan(const KelUint8 *data, KelSizeT upTo) {
        for (; pos < upTo; ++pos) {
            if (zeros >= 2 && data[pos] <= 3) {
                ++escapes;
                zeros = 0;
            }
            zeros = data[pos] == 0 ? zeros + 1 : 0;
        }
    }
};

// Everything a macroblock changes in the slice's writers, to take it back.
struct SliceCheckpoint {
    KelBitstream bs;
    KelEncCabac cabac;
    KelCtxVars ctx;
    EscapeScan scan;
    KelUint32 skipRun;
    KelUint8 qp;
    KelInt8 prevMbQpDelta;
    KelBool prevMbQpDeltaCounts;
};

// Neighbour flags of macroblock k in a slice starting at macroblock first.
KelUint8 SliceFlags(KelUint8 pictureFlags, KelUint32 k, KelUint32 first, KelUint32 w) {
    KelUint8 f = pictureFlags;
    if ((f & KEL_MB_AVAIL_LEFT) && k - 1 < first) f &= static_cast<KelUint8>(~KEL_MB_AVAIL_LEFT);
    if ((f & KEL_MB_AVAIL_TOP_LEFT) && k - w - 1 < first) f &= static_cast<KelUint8>(~KEL_MB_AVAIL_TOP_LEFT);
    if ((f & KEL_MB_AVAIL_TOP) && k - w < first) f &= static_cast<KelUint8>(~KEL_MB_AVAIL_TOP);
    if ((f & KEL_MB_AVAIL_TOP_RIGHT) && k - w + 1 < first) f &= static_cast<KelUint8>(~KEL_MB_AVAIL_TOP_RIGHT);
    return f;
}

// Codes macroblock k of the slice and writes it.
void CodeMb(KelH264EncLayer_ *l, KelH264EncSliceThread_ *th, KelUint32 k, KelUint8 flags, KelUint8 idc,
            KelUint32 *skipRun) {
    KelH264EncSLyrData &y = l->layer;
    KelH264EncSlice *es = th->slice.get();
    KelSlice *s = &es->slice;
    KelImage *rec = l->curPic;
    KelMb *mb = &l->mbs[k];
    const KelMb kept = *mb;
    *mb = KelMb{};
    mb->inputOffsetY = kept.inputOffsetY, mb->inputOffsetC = kept.inputOffsetC;
    mb->reconOffsetY = kept.reconOffsetY, mb->reconOffsetC = kept.reconOffsetC;
    mb->qp = static_cast<KelUint8>(KelRCMBQP(&l->rc, &y, k, mb, &l->info[k]));
    mb->qpC = ChromaQp(mb->qp, l->pps.chroma_qp_index_offset);
    mb->dblkIdc = idc;
    const KelUint8 *srcY = l->input.luma[0] + mb->inputOffsetY;
    const KelUint8 *srcCb = l->input.chroma[0] + mb->inputOffsetC, *srcCr = l->input.chroma[1] + mb->inputOffsetC;
    KelUint8 *recY = rec->luma[0] + mb->reconOffsetY;
    KelUint8 *recCb = rec->chroma[0] + mb->reconOffsetC, *recCr = rec->chroma[1] + mb->reconOffsetC;
    std::memset(&es->ws, 0, sizeof es->ws);
    KelUint32 searched = kelEncMbElNotSearched;
    const bool fromBase = KelEncMbElInterLayer_(&y) && KelEncodeMbEl_(es, &y, k, false, th->res.data(), &searched);
    if (fromBase)
        ;  // predicted from the layer below
    else if (l->idr || (l->refreshed[k] && y.temporalId == 0))
        CodeIntraMb(l, th, mb, flags, srcY, srcCb, srcCr, recY, recCb, recCr);
    else {
        // The motion search starts from the pre-search's vectors, which the
        // pre-processing left in the record.
        if (y.meMethod == KEL_ME_HIERARCHICAL) std::memcpy(mb->mv, kept.mv, sizeof mb->mv);
        CodeInterMb(l, th, k, mb, flags, srcY, srcCb, srcCr, recY, recCb, recCr, searched);
    }
    KelEncMbElKeepForUpper_(&y, es, k, th->res.data());
    KelUint32 resBits = 0;
    if (l->cabac) {
        KelInitNeighborMbCabac(mb, flags, y.widthMbs, s);
        KelPutMbDataCabac(&y, es, flags, k, &resBits);
    } else {
        KelBitstream checkpoint;
        KelPutMbDataCavlc(&y, es, flags, k, &resBits, &checkpoint, skipRun);
    }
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
void RunSliceThread(KelH264EncSliceThread_ *th) {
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
        const KelUint8 idc = l->allEdges ? 0 : enc->cfg.avcFilterIdc3 ? 3 : firstRow ? 2 : 0;
        KelUint32 maxBytes = 0;
        KelDataBuffer *out = th->getOutputBuffer(th->index, &maxBytes, th->userData);
        if (!out) {
            th->status = 4;
            break;
        }
        const KelSizeT cap = std::min<KelSizeT>(KelDataBufferGetCapacity(out), maxBytes);
        const KelSizeT limit = cap > kelH264EncSliceMargin ? cap - kelH264EncSliceMargin : 0;

        std::fill(th->buf.begin(), th->buf.end(), 0);
        KelBitstreamConstruct(&s->bs, th->buf.data(), th->buf.size());
        s->header = l->header;
        s->header.first_mb_in_slice = first;
        s->header.slice_type = l->idr ? KEL_CODEC_SLICE_I : KEL_CODEC_SLICE_P;
        s->header.disable_deblocking_filter_idc = idc;
        if (y.dblkOffsetOn)
            s->header.slice_alpha_c0_offset_div2 = s->header.slice_beta_offset_div2 = kTblDblkBOffset[l->qp];
        s->qp = l->qp;
        s->codecVersion = static_cast<KelUint32>(enc->cfg.activeCodecVersion);
        if (y.dependencyId > 0) {
            s->header.slice_type = static_cast<KelUint8>(s->header.slice_type + KEL_CODEC_SLICE_SVC_OFFSET);
            KelEncMbElSliceHeader_(&y, &s->header);
            KelPutSliceHeaderSvc(&y, s, false);
        } else {
            KelPutSliceHeaderAvc(&y, s, false);
        }
        if (l->cabac) {
            KelPutAlignBits(&s->bs, 8, true);
            KelCtxVarsInit_(&s->ctxVars, s->header.slice_type, s->qp, 0);
            KelEncCabacInit_(&es->cabac);
        }
        es->prevMbQpDeltaCounts = false;
        es->prevMbQpDelta = 0;
        const KelSizeT headerBits = s->bs.bitPosition;
        if (!l->idr) KelInitME(&y, es);
        KelUint32 skipRun = 0, count = 0;
        EscapeScan scan;
        SliceCheckpoint cp{};
        for (KelUint32 k = first; k <= th->lastMb; ++k) {
            scan.Scan(th->buf.data(), s->bs.bitPosition / 8);
            cp.bs = s->bs;
            cp.scan = scan;
            cp.skipRun = skipRun;
            cp.qp = s->qp;
            cp.prevMbQpDelta = es->prevMbQpDelta;
            cp.prevMbQpDeltaCounts = es->prevMbQpDeltaCounts;
            if (l->cabac) {
                cp.cabac = es->cabac;
                cp.ctx = s->ctxVars;
                if (count > 0) KelPutBacLast_(&es->cabac, &s->bs, 0);
            }
            const KelUint8 flags = SliceFlags(l->avail[k], k, first, w);
            l->availSlice[k] = flags;
            CodeMb(l, th, k, flags, idc, &skipRun);
            scan.Scan(th->buf.data(), s->bs.bitPosition / 8);
            // What the slice would take if it ended here: the engine's pending
            // bits, and the end of the slice (CABAC: end_of_slice_flag,
            // alignment and the escaped cabac_zero_word; CAVLC: a pending
            // mb_skip_run and the trailing bits).
            const KelSizeT bits =
                l->cabac ? KelEncCabacBitCount_(&es->cabac, &s->bs, 0) + 8 * kCabacEndBytes
                         : s->bs.bitPosition + 8 * kCavlcEndBytes;
            const KelSizeT size = headerBytes + (bits + 7) / 8 + scan.escapes;
            if (size >= limit || KelEncBitsOverflowed(&s->bs) ) {
                // Keep at least one macroblock per slice; a lone one that
                // does not fit fails the layer when it is delivered.
                if (count > 0) {
                    s->bs = cp.bs;
                    skipRun = cp.skipRun;
                    s->qp = cp.qp;
                    es->prevMbQpDelta = cp.prevMbQpDelta;
                    es->prevMbQpDeltaCounts = cp.prevMbQpDeltaCounts;
                    if (l->cabac) {
                        es->cabac = cp.cabac;
                        s->ctxVars = cp.ctx;
                    }
                    // Bytes past the restored position were written by the
                    // macroblock taken back.
                    std::fill(th->buf.begin() + static_cast<long>((s->bs.bitPosition + 7) / 8), th->buf.end(), 0);
                    if (s->bs.bitPosition % 8)
                        th->buf[s->bs.bitPosition / 8] &=
                            static_cast<KelUint8>(0xFF00u >> (s->bs.bitPosition % 8));
                    break;
                }
                ++count;
                break;
            }
            ++count;
        }
        if (l->cabac) {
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
        const KelUint32 sliceIdx = l->sliceCount.fetch_add(1);
        for (KelUint32 k = first; k <= last; ++k) {
            l->mbs[k].sliceIdx = static_cast<KelUint8>(sliceIdx);
            l->mbs[k].filterOffsetA = static_cast<KelInt8>(2 * s->header.slice_alpha_c0_offset_div2);
            l->mbs[k].filterOffsetB = static_cast<KelInt8>(2 * s->header.slice_beta_offset_div2);
        }
        enc->threadFirstSlice[th->index] = th->mbsDone == 0;
        enc->threadLastSlice[th->index] = first + count - 1 == th->lastMb;
        th->status = Deliver(enc, th, out, cap, s->bs.bitPosition);
        if (th->status != 0) break;
        th->mbDataBits += static_cast<KelUint32>(s->bs.bitPosition - headerBits);
        th->mbsDone += count;
        ++th->slices;
        if (idc != 1 && !l->allEdges)
            KelDeblockFilterSlice(l->curPic, l->mbs.data(), l->availSlice.data(), w, first, last,
                                  static_cast<KelUint8>(y.sMode));
    }
    th->elapsed = KelTimeGetCurrentMonotonicTime() - th->startTime;
}

void RunSliceThreadTask(void *data) {
    auto *th = static_cast<KelH264EncSliceThread_ *>(data);
    RunSliceThread(th);
    KelSemaphoreRelease_(&th->enc->doneSem);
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
    for (KelH264EncSliceThread_ &th : l->threads) {
        th.mbsDone = th.bytesWritten = th.mbDataBits = th.slices = 0;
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
    std::fill(th.buf.begin(), th.buf.end(), 0);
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
        KelH264EncSLyrData all[kelH264EncMaxSLyrs];
        for (KelUint32 i = 0; i < enc->numSLyrs; ++i) all[i] = enc->layers[i]->layer;
        KelGdUpdateRcForSkippedEnhLyr_(&enc->gd, all, enc->numSLyrs, sqLyr, std::min<KelUint32>(y.temporalId, 3));
    }
    y.frameCount += 1;
    return 0;
}

// The layer's picture to code from its frame list, and list 0 of it.
KelInt32 TakeLayerPicture(KelH264Encoder *enc, KelH264EncLayer_ *l, KelUint32 frameType) {
    KelH264EncSLyrData &y = l->layer;
    KelFrameList &fl = l->frameList;
    const bool idr = frameType == 3;
    if (idr) {
        y.frameNum = 0;
        y.idrPicId = enc->idrPicId;
        y.effectiveIdrPicId = enc->idrPicId;
        // Consecutive IDR pictures differ in idr_pic_id: 0 and 1 alternate
        // with one-bit identifiers, else it counts modulo 8192.
        enc->idrPicId = static_cast<KelUint16>(enc->cfg.idrPicId1BitPrec ? enc->idrPicId ^ 1
                                                                        : (enc->idrPicId + 1) & 8191);
        KelFrameListReset(&fl, nullptr);
    }
    l->idr = idr;
    y.isIdr = idr;
    y.nalUnitType = idr ? 5 : 1;
    y.frameType = frameType;
    // The frame list hands out the picture of the cycle position's role and
    // fills the marking syntax (long-term pictures in mode 4), then builds
    // list 0 with the list modification a decoder needs to reach the same
    // references. Pictures of temporal layer 3 are never references: the
    // pool picture that holds them has no half-sample planes.
    KelRefPicSyntax &sh = y.refPicState;
    sh = {};
    KelImage *pic = KelFrameListGetNewImageEnc(&fl, &sh, nullptr, y.frameNum, true, frameType, false);
    if (!pic) return 15;
    pic->usedForRef = pic->isRef;
    l->curPic = pic;
    if (idr) {
        fl.numRefIdx[0] = 0;
        return 0;
    }
    const KelBool olderLtr = frameType == 2 && fl.numLongTerm > 1;
    return KelFrameListBuild_(&fl, &sh, pic, static_cast<KelUint32>(y.frameCount), olderLtr, false, false, false,
                              false, false);
}

// taken: TakeLayerPicture already ran for this picture.
KelInt32 EncodeLayerPicture(KelH264Encoder *enc, KelH264EncLayer_ *l, KelUint32 sqLyr, KelUint32 frameType,
                            bool taken, KelH264EncGetOutputBufferFn get, KelH264EncProcessEncodedBufferFn process,
                            void *userData) {
    KelH264EncSLyrData &y = l->layer;
    KelFrameList &fl = l->frameList;
    const bool idr = frameType == 3;
    if (!taken)
        if (const KelInt32 st = TakeLayerPicture(enc, l, frameType); st != 0) return st;
    if (idr) y.frameCount = 0;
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
    const KelRateController &rcCfg = enc->sLyrCfg[sqLyr].qLyrCfg[0].rateController;
    const KelInt32 cyclePos = idr ? 0 : y.frameCount % 4;
    y.rcMethod = static_cast<KelUint32>(std::clamp<KelInt>(rcCfg.method, KEL_RC_FIXED_QP, KEL_RC_HIERARCHICAL_SHARED));
    l->rc.rcMode = static_cast<KelInt32>(y.rcMethod);
    QpRange(enc, sqLyr, &l->rc.qpMin, &l->rc.qpMax);
    y.curRate = enc->sqLyrRate[sqLyr][0];
    // Each picture's budget is of the frame rate left after dropped pictures.
    y.fps = KelGdGetFrameRate_(&enc->gd, enc->fps);
    l->rc.frameRate = static_cast<KelInt32>(y.fps);
    l->rc.encoderFrameRate = static_cast<KelInt32>(enc->fps);
    // The temporal layers' QP deltas and shares of the bits (Q20), the most
    // layer 0 may take and the adaptive allocation's switch.
    l->rc.qpOffsetTl2 = enc->sLyrCfg[sqLyr].tLyrCfg[2].qpDelta;
    l->rc.qpOffsetTl3 = enc->sLyrCfg[sqLyr].tLyrCfg[3].qpDelta;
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
    if (!idr && !l->dropped && !l->sadsMeasured) ZeroVectorSads(l);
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
    y.nalHeader.dependency_id = static_cast<KelUint8>(sqLyr);
    KelEncMbElSetUpLayer_(&y, idr);
    y.curPic = pic;
    y.nalHeader.output_flag = 1;
    y.store_ref_base_pic_flag = 0;
    if (sqLyr > 0) y.nalUnitType = y.nalHeader.nal_unit_type = 20;
    l->sliceCount = 0;
    // The header every slice of the layer picture starts from (it also sets
    // layer fields, so it is made before the threads start).
    KelInitSliceHeader(&y, &l->header);
    if (l->dropped) return ConcealLayerPicture(enc, l, sqLyr, get, process, userData);

    const KelTime now = KelTimeGetCurrentMonotonicTime();
    for (KelUint32 t = 0; t < enc->numThreadsUsed; ++t) enc->threadSqLyr[t] = sqLyr;
    for (KelH264EncSliceThread_ &th : l->threads) {
        th.mbsDone = th.bytesWritten = th.mbDataBits = th.slices = 0;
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
        KelUint32 queued = 0;
        for (KelH264EncSliceThread_ &th : l->threads) {
            if (!KelThreadPoolExecute(&enc->threadPool, RunSliceThreadTask, &th)) {
                th.status = 4;
                continue;
            }
            ++queued;
        }
        for (KelUint32 i = 0; i < queued; ++i) KelSemaphoreAcquire_(&enc->doneSem);
    }
    for (const KelH264EncSliceThread_ &th : l->threads)
        if (th.status != 0) return th.status;
    BalanceThreads(l);
    // The rate controller learns what the picture cost: its slices, and the
    // packet overhead of each.
    KelUint32 payloadBits = 0, mbDataBits = 0;
    for (const KelH264EncSliceThread_ &th : l->threads) {
        payloadBits += 8 * th.bytesWritten;
        mbDataBits += th.mbDataBits;
    }
    for (KelUint32 k = 0; k < y.numMbs; ++k) l->rc.mbQpSum += l->mbs[k].qp;
    KelRCUpdateFrame(&l->rc, &y, &enc->gd, sqLyr, cyclePos, payloadBits, mbDataBits,
                     l->sliceCount.load() * y.pktOverheadBits);

    if (l->allEdges)
        KelDeblockFilterSlice(pic, l->mbs.data(), l->availSlice.data(), y.widthMbs, 0, y.numMbs - 1,
                              static_cast<KelUint8>(y.sMode));
    else if (enc->cfg.avcFilterIdc3)
        KelDeblockFilterSliceBoundaries(pic, l->mbs.data(), l->availSlice.data(), y.widthMbs, y.numMbs,
                                        static_cast<KelUint8>(y.sMode));
    l->lastRec = pic;
    y.frameCount = idr ? 1 : y.frameCount + 1;
    if (!y.curIsRef) return 0;  // the next picture predicts from the same references
    KelImagePad(pic);
    // The next picture's pre-processing rebuilds its half-sample planes and
    // pyramid.
    pic->halfPelDone = false;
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

// One NAL unit written by `put` (its header byte first, no start code) into
// the caller's buffer with the start code and emulation prevention.
template <typename Put>
KelInt32 WriteUnit(KelH264Encoder *enc, KelDataBuffer *buffer, Put put) {
    std::vector<KelUint8> tmp(1024, 0);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, tmp.data(), tmp.size());
    const KelSizeT bits = put(&bs);
    if (KelEncBitsOverflowed(&bs)) return 11;
    const KelSizeT bytes = (bits + 7) / 8;
    std::vector<KelUint8> out;
    if (enc->cfg.annexB) out = {0, 0, 0, 1};
    out.push_back(tmp[0]);
    int zeros = 0;
    for (KelSizeT i = 1; i < bytes; ++i) {
        if (zeros >= 2 && tmp[i] <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(tmp[i]);
        zeros = tmp[i] == 0 ? zeros + 1 : 0;
    }
    if (!buffer || out.size() > KelDataBufferGetCapacity(buffer)) return 11;
    std::memcpy(buffer->start, out.data(), out.size());
    KelDataBufferSetLength(buffer, out.size());
    return 0;
}

}  // namespace

KelBool KelH264EncoderInit(void) {
    KelH264EncoderRegisterLogCategories();
    return true;
}

namespace {

constexpr KelInitTableEntry h264EncoderInits[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelLogInitialize, KelLogUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelVideoCommonInitialize, KelVideoCommonUninitialize},
    {KelH264CodecCommonInitialize, KelH264CodecCommonUninitialize},
    {KelH264EncoderInit, nullptr},
};
KelInt h264EncoderInitRefs = 0;

}  // namespace

KelBool KelH264EncoderInitialize(void) {
    return KelInitTableInitializeEx(h264EncoderInits, sizeof h264EncoderInits / sizeof h264EncoderInits[0],
                                    &h264EncoderInitRefs);
}

void KelH264EncoderUninitialize(void) {
    KelInitTableUninitializeEx(h264EncoderInits, sizeof h264EncoderInits / sizeof h264EncoderInits[0],
                               &h264EncoderInitRefs);
}

KelH264Encoder *KelH264EncoderConstruct(KelH264Encoder *enc, const KelH264EncCfg *cfg,
                                        const KelH264EncSLyrCfg *const *sLyrCfgs, KelAllocator *allocator) {
    if (!enc || !cfg || !allocator) return nullptr;
    std::memset(static_cast<void *>(enc), 0, sizeof *enc);
    KelH264EncCfgConstructDefault(&enc->cfg);
    for (KelH264EncSLyrCfg &s : enc->sLyrCfg) KelH264EncSLyrCfgConstructDefault(&s);
    if (!KelAlignedAllocatorConstruct(&enc->alignedAllocator, 16, allocator)) {
        enc->status = 3;
        return nullptr;
    }
    enc->allocator = KelAlignedAllocatorGetBase(&enc->alignedAllocator);
    if (!KelMutexConstruct(&enc->mutex)) {
        KelAlignedAllocatorDestruct(&enc->alignedAllocator);
        enc->status = 3;
        return nullptr;
    }
    if (!KelSemaphoreConstruct_(&enc->doneSem, 0)) {
        KelMutexDestruct(&enc->mutex);
        KelAlignedAllocatorDestruct(&enc->alignedAllocator);
        enc->status = 3;
        return nullptr;
    }
    enc->invTrans4x4NoErr = true;
    enc->fps = 30;
    enc->resetTl0FrameIdxOnIdr = true;
    enc->rate = 600;
    for (auto &row : enc->packetOverhead)
        for (KelUint32 &b : row) b = 416;
    // The first idr_pic_id: 1 with one-bit identifiers, else random.
    KelUint16 r = 0;
    if (!KelRandomGetBytes(&r, sizeof r)) r = 0;
    enc->idrPicId = cfg->idrPicId1BitPrec ? 1 : static_cast<KelUint16>(r & 8191);
    enc->status = Build(enc, cfg, sLyrCfgs);
    if (enc->status != 0) {
        const KelInt32 st = enc->status;
        KelH264EncoderDestruct(enc);
        enc->status = st;
        return nullptr;
    }
    return enc;
}

void KelH264EncoderDestruct(KelH264Encoder *enc) {
    if (!enc || !enc->allocator) return;
    {
        KelMutexLocker lock(&enc->mutex);
        DestroyLayer(enc);
    }
    KelSemaphoreDestruct_(&enc->doneSem);
    KelMutexDestruct(&enc->mutex);
    KelAlignedAllocatorDestruct(&enc->alignedAllocator);
    enc->allocator = nullptr;
}

namespace {

// Whether a new configuration keeps everything the coding state was built
// from: threads, sizes, input kind, the parameter sets' switches and each
// layer's shape, entropy coders, 8x8 transform rule and starting QP.
bool ChangesInPlace(const KelH264Encoder *enc, const KelH264EncCfg *cfg, const KelH264EncSLyrCfg *const *sLyrCfgs,
                    KelUint32 n) {
    const KelH264EncCfg &c = enc->cfg;
    if (!enc->constructed || n != enc->numSLyrs || cfg->maxThreads != c.maxThreads || cfg->width != c.width ||
        cfg->height != c.height || cfg->synthetic != c.synthetic || cfg->decLoopMode != c.decLoopMode ||
        cfg->allRef != c.allRef || cfg->idrPicId1BitPrec != c.idrPicId1BitPrec || cfg->sarWidth != c.sarWidth ||
        cfg->sarHeight != c.sarHeight || cfg->activeCodecVersion != c.activeCodecVersion)
        return false;
    for (KelUint32 s = 0; s < n; ++s) {
        const KelH264EncSLyrCfg &a = *sLyrCfgs[s], &b = enc->sLyrCfg[s];
        if (a.sMode != b.sMode || a.numQLyrs != b.numQLyrs || a.tMode != b.tMode ||
            a.transformSelection != b.transformSelection ||
            a.qLyrCfg[0].rateController.qpInit != b.qLyrCfg[0].rateController.qpInit)
            return false;
        for (KelUint32 q = 0; q < kelH264EncMaxQLyrs; ++q)
            if (a.qLyrCfg[q].ecMode != b.qLyrCfg[q].ecMode) return false;
    }
    return true;
}

}  // namespace

KelInt32 KelH264EncoderSetEncCfgs(KelH264Encoder *enc, const KelH264EncCfg *cfg,
                                  const KelH264EncSLyrCfg *const *sLyrCfgs, KelBool *rebuilt) {
    if (!enc || !cfg) return 5;
    KelMutexLocker lock(&enc->mutex);
    if (cfg->activeCodecVersion > 3) return 58;
    if (rebuilt) *rebuilt = false;
    // The pre-processing's settings apply from the next picture either way.
    KelTFilterAssign(&enc->cfg.tFilter, &cfg->tFilter);
    KelBkgRefreshAssign(&enc->cfg.bkgRefresh, &cfg->bkgRefresh);
    enc->cfgChanged = true;
    const KelUint32 n = CountLayers(sLyrCfgs);
    if (ChangesInPlace(enc, cfg, sLyrCfgs, n)) {
        // The per-picture settings: rate controllers, quality enhancers,
        // temporal layers and the rest of the configuration, applied from
        // the next picture on.
        KelH264EncCfgAssign(&enc->cfg, cfg);
        for (KelUint32 s = 0; s < n; ++s) {
            KelH264EncSLyrCfgAssign(&enc->sLyrCfg[s], sLyrCfgs[s]);
            enc->layers[s]->layer.multiRef = cfg->multiRefFrames;
        }
        enc->cfgChanged = true;
        return 0;
    }
    DestroyLayer(enc);
    const KelInt32 st = Build(enc, cfg, sLyrCfgs);
    if (st != 0) {
        DestroyLayer(enc);
        return st;
    }
    if (rebuilt) *rebuilt = true;
    return 0;
}

namespace {

// Intra and search effort of layer 0's temporal layers by compute level
// (age-based encoding): skipped intra tries, intra coding mode, 4x4 search
// and the CPU profile whose pre-search range the level takes.
constexpr KelInt32 KelH264ISkipModeForComputeGd[4][4] = {{0, 0, 0, 0}, {1, 1, 2, 2}, {2, 2, 2, 3}, {3, 3, 3, 3}};
constexpr KelInt32 KelH264ICodingModeForComputeGd[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 2, 2}};

// The compute level follows the pictures' age: old pictures (the encoder
// falls behind) raise it by one after 4 in a row above the counter's middle,
// young ones lower it likewise.
void UpdateComputeLevel(KelH264Encoder *enc, KelInt64 age) {
    KelH264EncCfg &c = enc->cfg;
    if (c.ageBasedEncodingMode != 1 || age == 0) return;
    const KelInt32 before = c.ageBasedLevel;
    if (age / 10000000 == 0) {
        if (--c.ageBasedCounter <= 0) {
            c.ageBasedCounter = 4;
            c.ageBasedLevel = std::max(c.ageBasedLevel - 1, 0);
        }
    } else if (++c.ageBasedCounter > 7) {
        c.ageBasedCounter = 4;
        c.ageBasedLevel = std::min(c.ageBasedLevel + 1, 3);
    }
    if (c.ageBasedLevel != before) KEL_LOG_DEBUG(KelLogH264EncoderSts, "Encoder Compute level: %d", c.ageBasedLevel);
    if (c.cpuProfile != 2 && c.cpuProfile != 3) return;
    const auto level = static_cast<KelUint32>(std::clamp(c.ageBasedLevel, 0, 3));
    KelH264EncCpuProfileCfg profile;
    if (KelH264EncoderGetCpuProfileCfg(0, level == 0 ? 2 : 1, &profile) != 0) return;
    for (KelUint32 t = 0; t < 4; ++t) {
        KelH264EncTLyrCfg &tl = enc->sLyrCfg[0].tLyrCfg[t];
        tl.iSkipMode = KelH264ISkipModeForComputeGd[level][t];
        tl.iCodingMode = KelH264ICodingModeForComputeGd[level][t];
        tl.meCfg.use4x4 = level == 0;
        tl.meCfg.hme.srX = profile.sLyrCfg[0].tLyrCfg[t].meCfg.hme.srX;
        tl.meCfg.hme.srY = profile.sLyrCfg[0].tLyrCfg[t].meCfg.hme.srY;
    }
}

// Screen sharing: no degradation, no QP steps between temporal layers and,
// after the first picture, no QP above 46. In temporal mode 4 a high QP
// makes the next (at most) 10 pictures new long-term references, each
// predicting from the last, so the picture sharpens picture by picture.
void SyntheticInputRules(KelH264Encoder *enc, bool idr, KelUint32 *frameType) {
    enc->cfg.gd.gdOn = false;
    for (KelUint32 s = 0; s < enc->numSLyrs; ++s) {
        for (KelH264EncTLyrCfg &t : enc->sLyrCfg[s].tLyrCfg) t.qpDelta = 0;
        if (idr) continue;
        for (KelH264EncQLyrCfg &q : enc->sLyrCfg[s].qLyrCfg) q.rateController.qpMax = 46;
    }
    const KelH264EncLayer_ *top = enc->layers[enc->numSLyrs - 1];
    if (idr || top->layer.tMode != 4) return;
    if (top->rc.qp < 27) {
        enc->s3CodingCount = 0;
    } else if (enc->s3CodingCount < 10) {
        for (KelUint32 i = 0; i < enc->numSLyrs; ++i) {
            frameType[i] = 1;
            enc->layers[i]->frameList.frameIdx = 4;  // the cycle's end: the next picture starts one
        }
        ++enc->s3CodingCount;
    }
}

// The bit history after a picture (bitsHistory[0] holds its bits, 0 when it
// was left out): a coded picture's bits are shared with the pictures left
// out since the last one; a left-out picture repeats the last coded share.
void UpdateBitHistory(KelH264Encoder *enc, bool skipped) {
    KelUint32 *h = enc->bitsHistory;
    const KelUint32 n = std::clamp<KelUint32>(enc->bitsHistoryLen, 1, std::size(enc->bitsHistory));
    KelUint32 bits;
    if (!skipped) {
        enc->bitsSum = 0;
        for (KelUint32 k = 0; k < n; ++k) enc->bitsSum += h[k];
        bits = h[0] / KelGdGetBitDivider_(&enc->gd);
        enc->lastCodedBits = bits;
    } else {
        bits = h[0] + enc->lastCodedBits;
    }
    h[0] = bits;
    enc->bitsSumUpdated = bits;
    for (KelUint32 k = 1; k < n; ++k) enc->bitsSumUpdated += h[k];
    for (KelUint32 k = n - 1; k >= 2; --k) h[k] = h[k - 1];
    if (n > 1) h[1] = bits;
    const KelH264EncSLyrData &l0 = enc->layers[0]->layer;
    KelGdResolutionChangeUpdate_(&enc->gd, &l0, enc->fps, enc->cfg.width, enc->cfg.height, l0.temporalId);
}

}  // namespace

KelInt32 KelH264EncoderEncodeFromYuv420Image(KelH264Encoder *enc, const KelInt32 *frameTypeRequest,
                                             const KelYuv420Image *picture, KelH264EncGetOutputBufferFn getOutputBuffer,
                                             KelH264EncProcessEncodedBufferFn processEncodedBuffer, void *userData,
                                             KelInt32 rateHint, const KelInt32 *layerRcMode, KelInt64 age) {
    static_cast<void>(rateHint);
    static_cast<void>(layerRcMode);
    if (!enc || !picture || !getOutputBuffer || !processEncodedBuffer) return 5;
    KelMutexLocker lock(&enc->mutex);
    if (!enc->constructed || !enc->layers[0]) {
        KEL_LOG_FATAL(KelLogH264EncoderSts, "Error! Encoder not constructed/configured correctly.");
        return 2;
    }
    const KelPlane *planes[3] = {&picture->y, &picture->u, &picture->v};
    for (KelUint32 c = 0; c < 3; ++c) {
        const KelUint32 need = c ? enc->cfg.width / 2 : enc->cfg.width, needH = c ? enc->cfg.height / 2 : enc->cfg.height;
        if (!planes[c]->record || !planes[c]->startPixel || planes[c]->record->width < need ||
            planes[c]->record->height < needH) {
            const KelUint32 pw = picture->y.record ? picture->y.record->width : 0;
            const KelUint32 ph = picture->y.record ? picture->y.record->height : 0;
            KEL_LOG_ERROR(KelLogH264EncoderSts,
                          "Encoder not configured to encode the input resolution (%d x %d), configured to encode %d x %d",
                          static_cast<int>(pw), static_cast<int>(ph), static_cast<int>(enc->cfg.width),
                          static_cast<int>(enc->cfg.height));
            return 61;
        }
    }
    // Graceful degradation takes its settings from the configuration (its
    // QP thresholds with layer 0's QP range).
    KelGdSetLowestTemporalLevel_(&enc->gd, enc->cfg.gd.lowestTemporalLevel);
    for (KelUint32 i = 0; i < enc->numSLyrs; ++i)
        KelRCSetSpecialS3Coding_(&enc->layers[i]->rc, GdActive(enc) && enc->cfg.efficientEnhLyrCoding == 1);
    // Frame types: IDR in every layer on the first picture, after a rebuild
    // or a failed picture, or on request; otherwise what the temporal mode's
    // cycle asks for (mode 4 starts a cycle with a long-term reference
    // picture every four pictures).
    bool idr = enc->idrPending || enc->layers[0]->layer.frameCount == 0;
    for (KelUint32 i = 0; frameTypeRequest && i < enc->numSLyrs; ++i) idr = idr || frameTypeRequest[i] == 3;
    KelUint32 frameType[kelH264EncMaxSLyrs]{};
    for (KelUint32 i = 0; i < enc->numSLyrs; ++i) {
        KelH264EncLayer_ *l = enc->layers[i];
        frameType[i] = idr ? 3
                           : KelGdGetFrameType_(&enc->gd,
                                                frameTypeRequest ? static_cast<KelUint32>(frameTypeRequest[i]) : 0,
                                                l->layer.tMode, 4, l->layer.frameCount, enc->fps, &l->frameList);
    }
    enc->idrPending = false;
    if (enc->cfg.synthetic) SyntheticInputRules(enc, idr, frameType);
    // Each layer picture's temporal layer (by its position in the temporal
    // cycle) chooses the intra and search settings; known before layer 0's
    // picture is taken from its list.
    KelUint32 positions[kelH264EncMaxSLyrs]{}, tids[kelH264EncMaxSLyrs]{};
    for (KelUint32 i = 0; i < enc->numSLyrs; ++i) {
        const KelH264EncLayer_ *l = enc->layers[i];
        const KelUint32 p = idr ? 0 : KelFrameListGetTLyr_(&l->frameList, frameType[i]);
        positions[i] = p;
        tids[i] = p == 0 ? 0 : l->layer.tMode <= 2 ? 2 : p % 4 == 0 ? 1 : p % 4 == 2 ? 2 : 3;
    }
    AllocateRates(enc);
    // Graceful degradation may drop this input picture altogether: nothing
    // is coded, no callback is called, and the rate controllers are told of
    // the gap.
    const bool gdOn = GdActive(enc);
    const bool skipped = gdOn && !idr && KelGdSkipFrame_(&enc->gd);
    enc->bitsHistory[0] = 0;
    if (skipped) {
        KelGdInstFpsAddFrame_(&enc->gd.frames, false);
        enc->gd.frameSkipped = true;
        const bool shared = enc->layers[enc->numSLyrs - 1]->layer.rcMethod == KEL_RC_HIERARCHICAL_SHARED;
        for (KelUint32 i = 0; i < enc->numSLyrs; ++i) {
            if (shared)
                ++enc->layers[i]->rc.skippedFrames;
            else
                KelRCUpdateVbForSkippedFrameGd_(&enc->gd, &enc->layers[i]->layer, 1, &enc->sqLyrRate[0][0], enc->fps);
        }
        UpdateBitHistory(enc, true);
        return 0;
    }
    KelGdInstFpsAddFrame_(&enc->gd.frames, true);
    enc->gd.frameSkipped = false;
    UpdateComputeLevel(enc, age);
    // Layer 0's picture and list 0 before the pre-processing (with its
    // temporal layer's settings): its motion pre-search and SADs are
    // measured against that list's reference.
    ApplyLayerSettings(enc, 0, tids[0]);
    if (const KelInt32 st = TakeLayerPicture(enc, enc->layers[0], frameType[0]); st != 0) {
        enc->idrPending = true;
        return st;
    }
    PreProcess(enc, picture, idr);
    // Layer by layer from the base: a layer starts once every slice of the
    // layer below was delivered.
    bool dropAbove = false;
    for (KelUint32 i = 0; i < enc->numSLyrs; ++i) {
        KelH264EncLayer_ *l = enc->layers[i];
        // No deblocking offsets in the picture after one left out.
        l->layer.dblkOffsetOn =
            enc->sLyrCfg[i].qLyrCfg[0].dblkOffsetEnabled && !(gdOn && !KelGdGetEncoded_(&enc->gd, 1));
        l->dropped = false;
        // The picture's temporal layer (by its position in the temporal
        // cycle) chooses the intra and search settings.
        const KelUint32 p = positions[i], tid = tids[i];
        ApplyLayerSettings(enc, i, tid);
        if (i > 0 && gdOn && !idr) {
            // Degradation thins an enhancement layer by temporal layer (the
            // lower layer's QP not too high for its copy to stand in). Only
            // non-reference pictures are left out, and with one layer left
            // out every layer above it is too: no reconstruction depends on
            // one the encoder does not make.
            const bool nonRef = l->layer.tMode >= 2 && p % 2 == 1;
            const bool gdDrops = !enc->gd.codedMask[i][tid] && enc->layers[i - 1]->rc.qp < 38;
            l->dropped = nonRef && (gdDrops || dropAbove);
            dropAbove = l->dropped;
        }
        const KelInt32 st =
            EncodeLayerPicture(enc, l, i, frameType[i], i == 0, getOutputBuffer, processEncodedBuffer, userData);
        // A picture that did not leave the encoder leaves no reference behind.
        if (st != 0) {
            enc->idrPending = true;
            return st;
        }
        // The layer picture's slices and the packet overhead of each.
        KelUint32 bits = l->dropped ? 0 : l->sliceCount.load() * l->layer.pktOverheadBits;
        for (const KelH264EncSliceThread_ &th : l->threads) bits += 8 * th.bytesWritten;
        enc->bitsHistory[0] += bits;
    }
    enc->totalBits = enc->bitsHistory[0];
    if (enc->cfg.synthetic)
        KEL_LOG_INFO(KelLogH264EncoderAppSharing, "Assigned Rate = %d, TId = %u, QP = %u, Bits Produced = %u kbits",
                     static_cast<int>(enc->rate), static_cast<unsigned>(enc->layers[0]->layer.temporalId),
                     static_cast<unsigned>(enc->layers[enc->numSLyrs - 1]->rc.qp),
                     static_cast<unsigned>(enc->totalBits / 1000));
    UpdateBitHistory(enc, false);
    if (enc->cfgChanged && !enc->cfg.synthetic) {
        KelH264EncoderOutputSettings_(enc);
        enc->cfgChanged = false;
    }
    return 0;
}

KelBool KelH264EncoderIsFrameSkipped(KelH264Encoder *enc) { return enc && enc->gd.frameSkipped; }

void KelH264EncoderSetGdCallback(KelH264Encoder *enc, KelGdCallback callback, void *userData) {
    if (!enc) return;
    KelMutexLocker lock(&enc->mutex);
    KelGdSetCallback_(&enc->gd, callback, userData);
}

KelInt32 KelH264EncoderRegisterGdCallback(KelH264Encoder *enc, KelGdCallback callback, void *userData) {
    if (!enc) return 5;
    KelGdSetCallback_(&enc->gd, callback, userData);
    return 0;
}

KelBool KelH264EncoderLayerDropped_(KelH264Encoder *enc, KelUint32 sqLyr) {
    return enc && sqLyr < kelH264EncMaxSLyrs && enc->layers[sqLyr] && enc->layers[sqLyr]->dropped;
}

KelInt32 KelH264EncoderGetSeqParamSet(KelH264Encoder *enc, KelUint32 sqLyr, KelDataBuffer *buffer) {
    if (!enc) return 5;
    KelMutexLocker lock(&enc->mutex);
    if (!enc->constructed || sqLyr >= enc->numSQLyrs) return 9;
    const KelH264Sps *sps = &enc->layers[sqLyr]->sps;
    return WriteUnit(enc, buffer, [&](KelBitstream *bs) { return KelPutSpsByteStreamNal(bs, sps, false); });
}

KelInt32 KelH264EncoderGetPicParamSets(KelH264Encoder *enc, KelUint32 sqLyr, KelDataBuffer *buffers,
                                       KelUint32 *count) {
    if (!enc) return 5;
    KelMutexLocker lock(&enc->mutex);
    if (!enc->constructed || sqLyr >= enc->numSQLyrs) return 9;
    KelH264Pps *pps = &enc->layers[sqLyr]->pps;
    pps->transform_8x8_mode_flag = enc->layers[sqLyr]->layer.transformSelection != 0;
    const KelInt32 st =
        WriteUnit(enc, buffers, [&](KelBitstream *bs) { return KelPutPpsByteStreamNal(bs, pps, false); });
    if (count) *count = st == 0 ? 1 : 0;
    return st;
}

const KelImage *KelH264EncoderGetReconstruction(KelH264Encoder *enc, KelUint32 sqLyr) {
    if (!enc) return nullptr;
    KelMutexLocker lock(&enc->mutex);
    if (!enc->constructed || sqLyr >= enc->numSQLyrs) return nullptr;
    return enc->layers[sqLyr]->lastRec;
}

KelInt32 KelH264EncoderGetPrefixNalUnit(KelH264Encoder *enc, KelDataBuffer *buffer) {
    if (!enc) return 5;
    if (!enc->constructed) return 2;
    KelH264EncSLyrData *base = &enc->layers[0]->layer;
    return WriteUnit(enc, buffer, [&](KelBitstream *bs) { return KelPutPrefixNalUnit(bs, base, false); });
}

KelUint32 KelH264EncoderCurrentSliceGetSQLyr(KelH264Encoder *enc, KelUint32 t) {
    if (!enc || t >= enc->numThreadsUsed) return 0;
    return enc->threadSqLyr[t];
}

KelBool KelH264EncoderCurrentSliceIsFirstSlice(KelH264Encoder *enc, KelUint32 t) {
    return enc && t < enc->numThreadsUsed && enc->threadFirstSlice[t];
}

KelBool KelH264EncoderCurrentSliceIsLastSlice(KelH264Encoder *enc, KelUint32 t) {
    return enc && t < enc->numThreadsUsed && enc->threadLastSlice[t];
}

namespace {

// The current picture's state of an SQ layer, for the queries; null for a
// bad encoder or layer.
const KelH264EncSLyrData *QueryLayer(const KelH264Encoder *enc, KelUint32 sqLyr) {
    if (!enc || sqLyr > 5 || sqLyr >= enc->numSQLyrs || !enc->layers[sqLyr]) return nullptr;
    return &enc->layers[sqLyr]->layer;
}

}  // namespace

const KelH264EncSLyrData *KelH264EncoderGetSLyrData_(KelH264Encoder *enc, KelUint32 sqLyr) {
    return QueryLayer(enc, sqLyr);
}

KelUint32 KelH264EncoderCurrentSliceGetDependencyId(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    return y ? y->dependencyId : 0;
}
KelUint32 KelH264EncoderCurrentSliceGetQualityId(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    return y ? y->qualityId : 0;
}
KelUint32 KelH264EncoderCurrentSliceGetTemporalId(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    return y ? y->temporalId : 0;
}
KelBool KelH264EncoderCurrentSliceIsI(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    return y && y->isIdr;
}
KelUint32 KelH264EncoderCurrentSliceGetTL0FrameIdx(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    return y ? y->tl0PicIdx : 0;
}
KelUint32 KelH264EncoderCurrentSliceGetEffectiveIdrPicId(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    return y ? y->effectiveIdrPicId : 0;
}
KelUint32 KelH264EncoderCurrentSliceGetQp(KelH264Encoder *enc, KelUint32 sqLyr) {
    const KelH264EncSLyrData *y = QueryLayer(enc, sqLyr);
    return y ? y->qp : 0;
}

KelInt32 KelH264EncoderResetTl0FrameIdxOnIdr(KelH264Encoder *enc, KelBool on) {
    KelMutexLocker lock(&enc->mutex);
    enc->resetTl0FrameIdxOnIdr = on;
    return 0;
}

KelInt32 KelH264EncoderGetCodecVersion(void) { return 3; }

KelInt32 KelH264EncoderGetEncCfg(KelH264Encoder *enc, KelH264EncCfg *cfg) {
    if (!enc || !cfg) return 5;
    KelMutexLocker lock(&enc->mutex);
    *cfg = enc->cfg;
    return 0;
}

KelInt32 KelH264EncoderGetEncSLyrCfgs(KelH264Encoder *enc, KelH264EncSLyrCfg *const *sLyrCfgs) {
    if (!enc || !sLyrCfgs) return 5;
    KelMutexLocker lock(&enc->mutex);
    for (KelUint32 i = 0; i < enc->numSLyrs && sLyrCfgs[i]; ++i) *sLyrCfgs[i] = enc->sLyrCfg[i];
    return 0;
}

namespace {

KelH264Encoder *InstallInvTrans(KelH264Encoder *enc, KelBool noErr) {
    enc->invTrans4x4NoErr = noErr;
    for (KelH264EncLayer_ *l : enc->layers)
        for (KelUint32 t = 0; l && t < l->threads.size(); ++t)
            KelSliceSetInvTrans4x4Fn(&l->threads[t].slice->slice, !noErr);
    return enc;
}

}  // namespace

KelH264Encoder *KelH264EncoderUseInvTrans4x4WithNoErr(KelH264Encoder *enc) { return InstallInvTrans(enc, true); }
KelH264Encoder *KelH264EncoderUseInvTrans4x4WithErr(KelH264Encoder *enc) { return InstallInvTrans(enc, false); }

void KelH264EncoderSetResidualPrediction_(KelH264Encoder *enc, KelBool on) {
    KelMutexLocker lock(&enc->mutex);
    for (KelUint32 i = 0; enc->constructed && i < enc->numSQLyrs; ++i) enc->layers[i]->layer.residualPredOff = !on;
}

void KelH264EncoderInterLayerMbs_(KelH264Encoder *enc, KelUint32 sqLyr, KelUint32 *residualPred,
                                  KelUint32 *intraBl) {
    KelMutexLocker lock(&enc->mutex);
    *residualPred = *intraBl = 0;
    if (enc->constructed && sqLyr < enc->numSQLyrs) KelEncMbElCount_(&enc->layers[sqLyr]->layer, residualPred, intraBl);
}
