// What the encoder's sources share: the coding state of a layer and of a
// slice thread, and the steps one source builds and another drives.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCODERINTERNAL_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCODERINTERNAL_H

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
#include "Kel/Os/KelSpinWait.h"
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

struct KelH264EncLayer_;

// The allocator of the slice threads' buffers, which must start zeroed (the
// writer adds its bits into zero bytes): the blocks come zeroed from the
// heap, and the elements a vector makes are not written again. A buffer is
// the largest slice of its layer (up to 1 MB) while slices use a few KB of
// it: zeroed by hand, every one of its pages was written (and faulted in)
// when the encoder was built; zeroed by the heap, a large block's pages stay
// the system's zero pages until the writer reaches them.
template <typename T>
struct KelH264EncZeroedAllocator_ {
    using value_type = T;
    KelH264EncZeroedAllocator_() = default;
    template <typename U>
    KelH264EncZeroedAllocator_(const KelH264EncZeroedAllocator_<U> &) {}
    T *allocate(size_t n) {
        void *p = std::calloc(n, sizeof(T));
        if (!p) std::abort();  // as the standard allocator's failure, the end of the process
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) { std::free(p); }
    // Made without a value: the zeroes of the block stay.
    template <typename U>
    void construct(U *p) {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... A>
    void construct(U *p, A &&...a) {
        ::new (static_cast<void *>(p)) U(static_cast<A &&>(a)...);
    }
    friend bool operator==(const KelH264EncZeroedAllocator_ &, const KelH264EncZeroedAllocator_ &) { return true; }
};

// One slice thread: its slice context, residual scratch and own slice buffer,
// its macroblock range and what it did with it in the current picture.
struct KelH264EncSliceThread_ {
    std::unique_ptr<KelH264EncSlice> slice{new KelH264EncSlice{}};
    // The slice being written (RBSP with its NAL unit header byte).
    std::vector<KelUint8, KelH264EncZeroedAllocator_<KelUint8>> buf;
    size_t bufReach = 0;        // bytes of buf from the start that may be non-zero (the rest are)
    std::vector<KelInt16> res;  // residual planes of one macroblock: 256 luma, 2 x 64 chroma
    KelUint32 index = 0;
    KelUint32 firstMb = 0;
    KelUint32 lastMb = 0;
    KelUint32 mbsDone = 0;
    KelUint32 bytesWritten = 0;
    KelUint32 mbDataBits = 0;  // of the slices delivered in the current picture, headers left out
    KelUint32 qpSum = 0;       // of the macroblocks of those slices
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

// Ranges of a layer picture's work, as many as its slice threads, that go to
// whichever thread claims them first (the caller's or a pool thread): the
// next one to claim and how many are done.
struct KelH264EncRangeClaims {
    std::atomic<KelUint32> next{0};
    KelSpinCount done;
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
    // The picture's slice ranges, and the zero-vector SADs measured before
    // the slices (as many ranges as slice threads), each its own claims: a
    // task that runs late must not take the other work's ranges.
    KelH264EncRangeClaims sliceRanges;
    KelH264EncRangeClaims sadRanges;
    KelUint32 overheadBits = 0;  // packet overhead of the layer picture just coded (0 when concealed)
    KelH264SliceHeader header{};
    KelUint8 qp = 26;  // of the picture being coded
    KelRC rc{};        // the layer's rate controller (its QPs even with a fixed QP)
    KelBool cabac = false;
    // The pre-processing measured this picture's zero-vector and predicted
    // SADs (layer 0 with the hierarchical pre-search).
    KelBool sadsMeasured = false;
    // A quality layer's row scratch for its references' half-sample planes
    // (kept from picture to picture: no allocation per picture).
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

namespace KelH264EncoderInternal {

// The configured spatial layers: pointers up to the first null, at most 3.
KelUint32 CountLayers(const KelH264EncSLyrCfg *const *sLyrCfgs);

// The SQ layer of spatial layer s's base quality layer.
inline KelUint32 BaseSq(const KelH264Encoder *enc, KelUint32 s) {
    KelUint32 sq = 0;
    while (sq + 1 < enc->numSQLyrs && enc->sqSLyr[sq] < s) ++sq;
    return sq;
}

// SQ layer sq's quality layer configuration and its share of the rate.
inline KelH264EncQLyrCfg &SqCfg(KelH264Encoder *enc, KelUint32 sq) {
    return enc->sLyrCfg[enc->sqSLyr[sq]].qLyrCfg[enc->sqQLyr[sq]];
}
inline KelUint32 &SqRate(KelH264Encoder *enc, KelUint32 sq) { return enc->sqLyrRate[enc->sqSLyr[sq]][enc->sqQLyr[sq]]; }

KelInt32 Build(KelH264Encoder *enc, const KelH264EncCfg *cfg, const KelH264EncSLyrCfg *const *sLyrCfgs);

void DestroyLayer(KelH264Encoder *enc);

// The settings of a temporal layer of the spatial layer's configuration,
// into the layer's coding state (at construction, and before each picture
// those of the picture's temporal layer).
void ApplyLayerSettings(KelH264Encoder *enc, KelUint32 i, KelUint32 tLyr = 0);

// Shares the total rate out between the layers by chained weights: layer
// 0's weight is its ratio, each layer above weighs the one below times its
// own ratio in percent (100 for layer 0 and 200 above when unset). A cap on
// the top layer's rate limits the rate shared out. A layer's own cap
// (maxTargetLayerRate, never below its nominal rate) holds for it and the
// layers below it since the last capped one: when their shares pass it they
// are scaled down to it together, and the last group of layers takes what
// the caps leave.
void AllocateRates(KelH264Encoder *enc);

// The QP range of layer sqLyr's next picture: the configured one, or with
// automatic control a maximum from how far the layer's rate lies between
// its nominal and its largest useful rate (48 below it, 37 to 41 (45 when
// frame rate is preferred) above), minimum 15; the layers above copy layer
// 0's range. With automatic parameter control degradation's thresholds
// follow the maximum; either way they stay under the layer's QP ceiling.
void QpRange(KelH264Encoder *enc, KelUint32 sqLyr, KelInt32 *qpMin, KelInt32 *qpMax);

// Graceful degradation (dropping input pictures when the QP stays high) is
// on with its own switch or with efficient enhancement-layer coding.
bool GdActive(const KelH264Encoder *enc);

// The zero-vector luma SAD of every macroblock against the reference, the
// picture activity the rate controller scales its bit model by; without a
// pre-search vector it is also the predicted SAD. Measured over the layer's
// slice-thread ranges on the pool (the same values on any thread count).
void ZeroVectorSads(KelH264Encoder *enc, KelH264EncLayer_ *l);

// Work(l, k) for ranges k of the layer's claims until none is left; whoever
// finishes the last range counts it done. A thread that wakes late finds its
// share taken by one that was already running, and a task that runs after
// the join (or during another layer's picture) finds nothing or helps with
// the ranges then set up.
template <KelH264EncRangeClaims KelH264EncLayer_::*Claims, void (*Work)(KelH264EncLayer_ *, KelUint32)>
void RunClaimedRanges(KelH264EncLayer_ *l) {
    KelH264EncRangeClaims &c = l->*Claims;
    const auto n = static_cast<KelUint32>(l->threads.size());
    for (;;) {
        const KelUint32 k = c.next.fetch_add(1, std::memory_order_acq_rel);
        if (k >= n) return;
        Work(l, k);
        KelSpinCountAdd(&c.done, n);
    }
}
template <KelH264EncRangeClaims KelH264EncLayer_::*Claims, void (*Work)(KelH264EncLayer_ *, KelUint32)>
void RunClaimedRangesTask(void *data) {
    RunClaimedRanges<Claims, Work>(static_cast<KelH264EncLayer_ *>(data));
}

// The layer's ranges (more than one) claimed by the caller and the pool; the
// caller waits only while the last range is still worked on by another thread.
template <KelH264EncRangeClaims KelH264EncLayer_::*Claims, void (*Work)(KelH264EncLayer_ *, KelUint32)>
void RunRangesOnPool(KelH264Encoder *enc, KelH264EncLayer_ *l) {
    KelH264EncRangeClaims &c = l->*Claims;
    const auto n = static_cast<KelUint32>(l->threads.size());
    KelSpinCountReset(&c.done);
    c.next.store(0, std::memory_order_release);
    void *tasks[kelH264EncMaxThreads];
    for (KelUint32 i = 1; i < n; ++i) tasks[i - 1] = l;
    KelThreadPoolExecuteMany(&enc->threadPool, RunClaimedRangesTask<Claims, Work>, tasks, n - 1);
    RunClaimedRanges<Claims, Work>(l);
    KelSpinCountWaitFor(&c.done, n);
}

// The pre-search's parameters (from temporal layer 0's settings, at the
// levels built) and lambda for the picture at cycle position p.
void SetHmePicture(KelH264Encoder *enc, KelH264EncLayer_ *l, KelUint32 p);

// The caller's picture into every layer's input (filtered, down-scaled) and
// the references' half-sample planes, on the slice threads.
void PreProcess(KelH264Encoder *enc, const KelYuv420Image *picture, bool idr);

// The layer's picture to code from its frame list, and list 0 of it.
KelInt32 TakeLayerPicture(KelH264Encoder *enc, KelH264EncLayer_ *l, KelUint32 frameType);

// taken: TakeLayerPicture already ran for this picture.
KelInt32 EncodeLayerPicture(KelH264Encoder *enc, KelH264EncLayer_ *l, KelUint32 sqLyr, KelUint32 frameType,
                            bool taken, KelH264EncGetOutputBufferFn get, KelH264EncProcessEncodedBufferFn process,
                            void *userData);

}  // namespace KelH264EncoderInternal

#endif
