// Motion-estimation scenes for the encoder's tests and benchmarks: a
// reference picture (lavfi testsrc2 from ffmpeg, or a seeded synthetic
// picture) with its half-sample planes, and an input picture made from it by
// moving every macroblock by a known quarter-sample vector with codec
// common's interpolation, which is what a decoder predicts.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264METESTSUPPORT_H
#define KEL_VIDEO_H264_CODEC_ENCODER_TESTS_KELH264METESTSUPPORT_H

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Utils/KelAlignedAllocator.h"
#include "Kel/Video/H264/Codec/Common/KelFrameList.h"
#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSLyrData.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimationHme_.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264RateControl.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncTestSupport.h"

namespace KelH264MeTest {

// One I420 picture of lavfi's testsrc2 (frame `frame` of a 25 fps clip);
// empty when ffmpeg is missing.
inline std::vector<KelUint8> TestSrc2(KelUint32 w, KelUint32 h, KelUint32 frame = 0) {
    const std::string ffmpeg = KelTestFindProgram("ffmpeg");
    if (ffmpeg.empty()) return {};
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const keltest::RunResult r =
        keltest::RunToEnd({ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-vf",
                           "select=eq(n\\," + std::to_string(frame) + ")", "-frames:v", "1", "-pix_fmt", "yuv420p",
                           "-f", "rawvideo", "-"},
                          "", keltest::PeerOptions::Quiet());
    const size_t want = static_cast<size_t>(w) * h * 3 / 2;
    if (r.status != 0 || r.output.size() != want) return {};
    return std::vector<KelUint8>(r.output.begin(), r.output.end());
}

// A seeded picture with smooth structure (for benchmarks without ffmpeg).
inline std::vector<KelUint8> Synthetic(KelUint32 w, KelUint32 h, KelUint32 seed) {
    std::vector<KelUint8> yuv(static_cast<size_t>(w) * h * 3 / 2);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = static_cast<KelUint8>((i * 7 + (i / w) * 3 + (rng() & 15)) & 255);
    return yuv;
}

// The plain heap under the aligned allocator (the benchmarks have no test
// allocator; ASan's leak check covers the tests).
struct Allocators {
    KelAllocator heap;
    KelAlignedAllocator aligned;
    Allocators() {
        KelMallocAllocatorConstruct(&heap);
        KelAlignedAllocatorConstruct(&aligned, 16, &heap);
    }
    ~Allocators() {
        KelAlignedAllocatorDestruct(&aligned);
        KelMallocAllocatorDestruct(&heap);
    }
    KelAllocator *Get() { return KelAlignedAllocatorGetBase(&aligned); }
};

// The three half-sample planes over the picture and 28 samples of its
// border, so that every position a search reaches reads filtered samples.
inline void MakeHalfPlanes(KelImage *pic) {
    const KelInt32 ext = 28, p = static_cast<KelInt32>(pic->pitchY);
    const KelInt32 off = -ext * p - ext;
    std::vector<KelInt16> scratch(2 * static_cast<size_t>(p) + 16);
    KelImageCreateHalfPelImages_C_(pic->luma[0] + off, pic->luma[1] + off, pic->luma[2] + off, pic->luma[3] + off, p,
                                   pic->width + 2 * ext, pic->height + 2 * ext, scratch.data() + 8);
}

inline void LoadPicture(KelImage *pic, const std::vector<KelUint8> &yuv) {
    const KelUint32 w = pic->width, h = pic->height;
    for (KelUint32 y = 0; y < h; ++y) std::memcpy(pic->luma[0] + y * pic->pitchY, &yuv[y * w], w);
    for (int c = 0; c < 2; ++c)
        for (KelUint32 y = 0; y < h / 2; ++y)
            std::memcpy(pic->chroma[c] + y * pic->pitchC, &yuv[w * h + c * (w / 2) * (h / 2) + y * (w / 2)], w / 2);
    KelImagePad(pic);
}

// A base layer of one slice: the reference, the input moved by motion(mbX,
// mbY) (quarter samples), records, limits and a slice context.
struct Scene {
    Allocators alloc;
    KelUint32 w, h, wMbs, hMbs;
    KelImage ref{}, input{};
    bool ok = false;
    std::vector<KelMb> mbs;
    std::vector<KelMbAnalysis> info;
    std::vector<KelUint8> exposed;
    std::vector<KelInt16> lim[8];
    KelFrameList fl{};
    KelH264EncSLyrData layer{};
    std::unique_ptr<KelH264EncSlice> slice{new KelH264EncSlice{}};

    Scene(const std::vector<KelUint8> &refYuv, KelUint32 width, KelUint32 height,
          const std::function<KelMv(KelUint32, KelUint32)> &motion)
        : w(width), h(height), wMbs(width / 16), hMbs(height / 16) {
        if (!KelImageConstruct(&ref, w, h, true, true, alloc.Get())) return;
        if (!KelImageConstruct(&input, w, h, false, true, alloc.Get())) return;
        ok = true;
        LoadPicture(&ref, refYuv);
        MakeHalfPlanes(&ref);
        Move(motion);
        mbs.resize(static_cast<size_t>(wMbs) * hMbs);
        KelMbListInit(mbs.data(), static_cast<KelUint32>(mbs.size()));
        for (KelUint32 k = 0; k < mbs.size(); ++k) {
            const KelUint32 x = k % wMbs, y = k / wMbs;
            mbs[k].inputOffsetY = static_cast<KelInt32>(16 * y * input.pitchY + 16 * x);
            mbs[k].inputOffsetC = static_cast<KelInt32>(8 * y * input.pitchC + 8 * x);
            mbs[k].reconOffsetY = static_cast<KelInt32>(16 * y * ref.pitchY + 16 * x);
            mbs[k].reconOffsetC = static_cast<KelInt32>(8 * y * ref.pitchC + 8 * x);
            mbs[k].mode = KEL_CODEC_MB_P;
        }
        info.assign(mbs.size(), KelMbAnalysis{});
        exposed.assign(mbs.size(), 0);
        lim[0].resize(wMbs), lim[1].resize(wMbs), lim[2].resize(hMbs), lim[3].resize(hMbs);
        lim[4].resize(wMbs), lim[5].resize(wMbs), lim[6].resize(hMbs), lim[7].resize(hMbs);
        KelMvLimits xq{lim[0].data(), lim[1].data()}, yq{lim[2].data(), lim[3].data()};
        KelMvLimits xi{lim[4].data(), lim[5].data()}, yi{lim[6].data(), lim[7].data()};
        KelMvInitConstraints_(w, h, &xq, &yq);
        KelMvInitSr_(w, h, &xi, &yi);
        fl.refList[0][0] = &ref;
        fl.numRefIdx[0] = 1;
        layer.frameList = &fl;
        layer.inputImage = &input;
        layer.mbList = mbs.data();
        layer.mbInfo = info.data();
        layer.newlyExposedBgd = exposed.data();
        layer.width = w;
        layer.height = h;
        layer.widthMbs = static_cast<KelUint16>(wMbs);
        layer.heightMbs = static_cast<KelUint16>(hMbs);
        layer.numMbs = wMbs * hMbs;
        layer.mvMinXQ = lim[0].data(), layer.mvMaxXQ = lim[1].data();
        layer.mvMinYQ = lim[2].data(), layer.mvMaxYQ = lim[3].data();
        layer.mvMinX = lim[4].data(), layer.mvMaxX = lim[5].data();
        layer.mvMinY = lim[6].data(), layer.mvMaxY = lim[7].data();
        layer.meMethod = KEL_ME_DIAMOND;
        layer.meAccuracy = KEL_ME_QUARTER;
        layer.meSearchRangeX = layer.meSearchRangeY = 16;
        layer.meNonSqrBlkMode = 1;
        layer.rcMethod = KEL_RC_NORMAL;
        layer.use8x8 = true;
        layer.use4x4 = false;
    }
    ~Scene() {
        if (input.allocator) KelImageDestruct(&input);
        if (ref.allocator) KelImageDestruct(&ref);
    }
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    // input = the reference predicted at motion(mbX, mbY) per macroblock.
    void Move(const std::function<KelMv(KelUint32, KelUint32)> &motion) {
        for (KelUint32 my = 0; my < h / 16; ++my)
            for (KelUint32 mx = 0; mx < w / 16; ++mx) {
                const KelMv v = motion(mx, my);
                KelInterpolateLumaAt(ref.luma[0], static_cast<KelInt32>(ref.pitchY), static_cast<KelInt32>(w),
                                     static_cast<KelInt32>(h), static_cast<KelInt32>(16 * mx), static_cast<KelInt32>(16 * my),
                                     v.x, v.y, input.luma[0] + 16 * my * input.pitchY + 16 * mx,
                                     static_cast<KelInt32>(input.pitchY), 16, 16);
                for (int c = 0; c < 2; ++c)
                    KelInterpolateChromaAt(ref.chroma[c], static_cast<KelInt32>(ref.pitchC), static_cast<KelInt32>(w / 2),
                                           static_cast<KelInt32>(h / 2), static_cast<KelInt32>(8 * mx),
                                           static_cast<KelInt32>(8 * my), v.x, v.y,
                                           input.chroma[c] + 8 * my * input.pitchC + 8 * mx,
                                           static_cast<KelInt32>(input.pitchC), 8, 8);
            }
        KelImagePad(&input);
    }

    // Neighbour caches of macroblock k as a decoder fills them.
    void Neighbours(KelUint32 k) {
        KelInitNeighborMbCavlc(&mbs[k], KelH264EncTest::Flags(k, wMbs), wMbs, slice->slice.mvCache,
                               slice->slice.refIdxCache);
    }

    // Decides, updates and predicts every macroblock in raster order; pred
    // holds the luma prediction of the whole picture (pitch w), predC the
    // two chroma predictions (pitch w / 2).
    void Decide(KelUint32 qp, std::vector<KelUint8> *pred = nullptr, std::vector<KelUint8> *predC = nullptr) {
        KelInitME(&layer, slice.get());
        if (pred) pred->assign(static_cast<size_t>(w) * h, 0);
        if (predC) predC->assign(static_cast<size_t>(w) * h / 2, 0);
        for (KelUint32 k = 0; k < layer.numMbs; ++k) {
            KelMb *mb = &mbs[k];
            mb->qp = static_cast<KelUint8>(qp);
            Neighbours(k);
            KelUint32 best = 0;
            KelMEInterModeDecisionWithOneSubPelMe_(&slice->me, &layer, slice.get(), mb, &info[k],
                                                   static_cast<KelUint32>(KelTblLambda[qp]), KelH264EncTest::Flags(k, wMbs),
                                                   &best);
            KelMEUpdateMBStruct_(&slice->me, &layer, slice.get(), mb, false);
            KelUint8 y[256], cb[64], cr[64];
            KelMEMotionCompensate_(&layer, slice.get(), mb, fl.refList[0], y, 16, cb, cr, 8, false);
            const KelUint32 x0 = 16 * (k % wMbs), y0 = 16 * (k / wMbs);
            if (pred)
                for (int r = 0; r < 16; ++r) std::memcpy(&(*pred)[(y0 + r) * w + x0], &y[16 * r], 16);
            if (predC)
                for (int r = 0; r < 8; ++r) {
                    std::memcpy(&(*predC)[(y0 / 2 + r) * (w / 2) + x0 / 2], &cb[8 * r], 8);
                    std::memcpy(&(*predC)[static_cast<size_t>(w / 2) * (h / 2) + (y0 / 2 + r) * (w / 2) + x0 / 2], &cr[8 * r], 8);
                }
        }
    }
};

// A macroblock whose moved content is told apart from the content one or
// two quarter samples away in each direction (flat areas and straight bars
// are matched equally well by nearby vectors).
inline bool Distinct(const Scene &s, KelUint32 k, KelMv v) {
    const KelInt32 x0 = static_cast<KelInt32>(16 * (k % s.wMbs)), y0 = static_cast<KelInt32>(16 * (k / s.wMbs));
    const KelUint8 *in = s.input.luma[0] + y0 * static_cast<KelInt32>(s.input.pitchY) + x0;
    for (KelMv d : {KelMv{1, 0}, KelMv{-1, 0}, KelMv{0, 1}, KelMv{0, -1}, KelMv{2, 0}, KelMv{-2, 0}, KelMv{0, 2}, KelMv{0, -2}}) {
        KelUint8 p[256];
        KelInterpolateLumaAt(s.ref.luma[0], static_cast<KelInt32>(s.ref.pitchY), static_cast<KelInt32>(s.w),
                             static_cast<KelInt32>(s.h), x0, y0, static_cast<KelInt16>(v.x + d.x),
                             static_cast<KelInt16>(v.y + d.y), p, 16, 16, 16);
        KelUint32 sad = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) sad += static_cast<KelUint32>(std::abs(p[16 * y + x] - in[y * static_cast<KelInt32>(s.input.pitchY) + x]));
        if (sad < 32) return false;
    }
    return true;
}

// The hierarchical pre-search of a scene: the down-scaled input and
// reference chains (levels of them), the pyramid with its lambda at qp.
struct Pyramid {
    Scene &s;
    KelMEHmeLevel level0{};
    KelImage *inChain = nullptr, *refChain = nullptr;
    bool ok = false;
    Pyramid(Scene &scene, KelUint32 levels, KelUint32 sparse, KelInt32 range, KelInt32 qp) : s(scene) {
        KelAllocator *a = s.alloc.Get();
        inChain = KelMEHmeCreateInputDsImg_(levels, s.w / 2, s.h / 2, a);
        refChain = KelMEHmeCreateInputDsImg_(levels, s.w / 2, s.h / 2, a);
        if (!inChain || !refChain) return;
        KelMEHmeDownscale_(&s.input, inChain);
        KelMEHmeDownscale_(&s.ref, refChain);
        if (levels == 2) {
            KelMEHmeDownscale_(inChain, inChain->hmeLower);
            KelMEHmeDownscale_(refChain, refChain->hmeLower);
        }
        s.layer.dsImage = inChain;
        s.ref.hmeLower = refChain;
        s.layer.hmeNumLyrs = levels;
        if (KelMEHmeConstruct_(&level0, 2 * s.wMbs, 2 * s.hMbs, sparse, sparse, range, range, levels, a) != 0) return;
        KelRC rc{};
        for (KelInt32 &q : rc.tlQp) q = qp;
        KelMEHmeSetLambda_(&level0, &rc, 0, 0);
        ok = true;
    }
    ~Pyramid() {
        if (ok) KelMEHmeDestruct_(&level0);
        s.ref.hmeLower = nullptr;
        KelMEHmeTerminateInputDsImg_(inChain);
        KelMEHmeTerminateInputDsImg_(refChain);
    }
    void Run() {
        const KelUint32 last = s.layer.numMbs - 1;
        KelMEHmeMarkBackground_(&level0, &s.layer, 0, last);
        KelMEHmeLevel *c = KelMEHmeCoarsest_(&level0);
        // Two ranges, as two image threads would run them.
        KelMEHmeSparseSearchLowestLyr_(c, &s.layer, 0, last / 2);
        KelMEHmeSparseSearchLowestLyr_(c, &s.layer, last / 2 + 1, last);
        KelMEHmeFinishSearch_(c, &s.layer, 0, last / 2);
        KelMEHmeFinishSearch_(c, &s.layer, last / 2 + 1, last);
    }
};

// The AVX2 start-and-search of block type bt (1..3) against the portable
// start followed by the baseline diamond, from me as it stands; with called,
// through the called kernels instead of the inlined ones. Empty when cost,
// vector and number of SADs agree, else what differs.
inline std::string StartAndDiamondMismatch(KelMEContext *me, KelUint32 bt, KelMv mvp, KelUint32 lambda, bool called) {
    const KelMESadX4Fn x4 = me->sadX4[bt];
    if (called) me->sadX4[bt] = nullptr;
    me->sadCalls = 0;
    KelMv start, want;
    const KelUint32 startCost = KelMEPredictorFind_(me, mvp, &start, bt, lambda);
    const KelUint32 wantCost = KelMEDiamond_SSE2_(me, mvp, &want, bt, lambda, start, startCost, me->maxDiamondSteps);
    const KelUint32 wantSads = me->sadCalls;
    me->sadCalls = 0;
    KelMv got;
    const KelUint32 gotCost = kelMEStartAndDiamondOfType_AVX2_[bt](me, mvp, &got, lambda, me->maxDiamondSteps);
    const KelUint32 gotSads = me->sadCalls;
    me->sadX4[bt] = x4;
    std::string diff;
    if (gotCost != wantCost)
        diff += "block type " + std::to_string(bt) + ": cost " + std::to_string(gotCost) + " against " +
                std::to_string(wantCost) + "; ";
    if (!KelMvIsEqual_(&got, &want))
        diff += "vector " + std::to_string(got.x) + "," + std::to_string(got.y) + " against " +
                std::to_string(want.x) + "," + std::to_string(want.y) + "; ";
    if (gotSads != wantSads) diff += "SADs " + std::to_string(gotSads) + " against " + std::to_string(wantSads);
    return diff;
}

}  // namespace KelH264MeTest

#endif
