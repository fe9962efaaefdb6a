// The encoder's residual stages and macroblock writers:
// - BM_MbResidual: residue, forward transform and quantisation of one
//   macroblock, the SSE2 variants (ours) beside their portable twins;
// - BM_Write720p{Cavlc,Cabac}: writing the macroblock layers of a 720p P
//   picture (3600 macroblocks of mixed kinds with levels) beside the
//   decoder's parsing of the same bits (anchor_parse).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Kel/Video/H264/Codec/Common/KelCabacCtx.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecCabac.h"
#include "Kel/Video/H264/Codec/Decoder/KelH264DecMbLayer.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncMbLayer.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncResidual.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264EncSyntax.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncTestSupport.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"
#include "Platform/KelPlatformCpuFeatures.h"

namespace {

// Each benchmark prepares its input from a fixed seed and then times only the repeated stage. The
// residual benchmark passes one KelH264EncSlice through residue, transform and quantisation. For
// the writers, Picture builds macroblock records, levels and block patterns, runs Write once to
// keep the coded bytes, and Parse reads those bytes back with the decoder. Write and Parse have to
// set up the slice alike (type, QP, scan end, CABAC contexts) and use the same neighbour flags, or
// the parse loses step with the bits.
void BM_MbResidual(benchmark::State &state, uint32_t features) {
    const KelEncResidualKernels k = KelEncResidualKernelsFromFeatures(features);
    std::mt19937 rng(7);
    std::vector<KelUint8> y(16 * 64), cb(8 * 32), cr(8 * 32);
    // Source and prediction are drawn independently, so a residue can take any value from -255 to
    // 255, far more than a good prediction leaves.
    for (auto *p : {&y, &cb, &cr})
        for (KelUint8 &b : *p) b = static_cast<KelUint8>(rng());
    auto s = std::make_unique<KelH264EncSlice>();
    for (KelUint8 &b : s->ws.predY) b = static_cast<KelUint8>(rng());
    for (KelUint8 &b : s->ws.predCb) b = static_cast<KelUint8>(rng());
    for (KelUint8 &b : s->ws.predCr) b = static_cast<KelUint8>(rng());
    const KelUint8 t8 = static_cast<KelUint8>(state.range(0));
    for (auto _ : state) {
        // Runs first in every iteration, so that the transform and quantiser start from a fresh
        // residue and not from what the previous turn left.
        k.getResidue(y.data(), cb.data(), cr.data(), 64, 32, s.get(), false);
        k.trans(s.get(), t8);
        k.quant(s.get(), 28, 28, false, t8);
        benchmark::DoNotOptimize(s->slice.cbpY);
    }
}
BENCHMARK_CAPTURE(BM_MbResidual, ours, KEL_CPU_FEATURE_SSE | KEL_CPU_FEATURE_SSE2)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_MbResidual, anchor_portable, 0u)->Arg(0)->Arg(1);

constexpr KelUint32 kW = 80, kH = 45, kNumMbs = kW * kH;

KelUint8 Flags(KelUint32 mb) { return KelH264EncTest::Flags(mb, kW); }

// A 720p P picture: the records the mode decision would leave, the levels
// of each macroblock, and the slice written from them once.
struct Picture {
    bool cabac;
    KelH264Pps pps{};
    std::vector<KelMb> records = std::vector<KelMb>(kNumMbs);
    std::vector<KelEncResidualWs> levels = std::vector<KelEncResidualWs>(kNumMbs);
    std::vector<KelUint8> cbp = std::vector<KelUint8>(kNumMbs);
    std::vector<KelUint8> bytes;
    // The QP that the first delta counts from: records hold 26 to 30, so that delta lies between
    // -2 and 2. Write and Parse both start from it.
    KelUint8 sliceQp = 28;

    explicit Picture(bool c) : cabac(c) {
        KelInitPps(&pps, 0, 0, c, 26, 0);
        std::mt19937 rng(11);
        for (KelUint32 a = 0; a < kNumMbs; ++a) {
            KelMb &mb = records[a];
            KelEncResidualWs &w = levels[a];
            std::memset(&w, 0, sizeof w);
            // Out of eight kinds, 0 and 1 are skipped, 2 is intra 16x16 and 3 to 7 are inter: on
            // average a quarter, an eighth and five eighths of the picture.
            const KelUint32 kind = rng() % 8;
            mb.qp = static_cast<KelUint8>(26 + rng() % 5);
            if (kind < 2) {
                mb.mode = KEL_CODEC_MB_PSKIP;
                continue;
            }
            KelUint8 cy = static_cast<KelUint8>(rng() % 16), cc = static_cast<KelUint8>(rng() % 3);
            const bool intra = kind == 2;
            if (intra) {
                mb.mode = KEL_CODEC_MB_INTRA16x16;
                mb.intraPredModes[0] = 2;
                // Intra 16x16 can only signal luma AC levels for all four 8x8 blocks or for none,
                // so the random pattern is replaced by 15 or 0.
                cy = (rng() & 1) ? 15 : 0;
                for (int i = 0; i < 16; i += 3) w.dcIntraY[i] = static_cast<KelInt16>(static_cast<int>(rng() % 21) - 10);
            } else {
                mb.mode = KEL_CODEC_MB_P;
                mb.mbType = static_cast<KelUint8>(rng() % 3);
                for (KelMv &d : mb.mvd)
                    d = {static_cast<KelInt16>(static_cast<int>(rng() % 17) - 8),
                         static_cast<KelInt16>(static_cast<int>(rng() % 17) - 8)};
            }
            KelInt16 *y = intra ? w.coefIntraY : w.coefY;
            // Bit i / 64 of cy opens one 8x8 block, where about one position in six is drawn from
            // -4 to 4. Intra leaves out the first position of every 4x4 block, as its DC level
            // lives in dcIntraY: i = 36 is row 4, column 4 of its 8x8 block and stays zero.
            for (int i = 0; i < 256; ++i)
                if ((cy >> (i / 64) & 1) && rng() % 6 == 0 && (!intra || i % 4 || (i / 8) % 4))
                    y[i] = static_cast<KelInt16>(static_cast<int>(rng() % 9) - 4);
            for (int i = 0; i < 4 && cc; ++i) (intra ? w.dcIntraCb : w.dcCb)[i] = static_cast<KelInt16>(rng() % 5);
            for (int i = 1; i < 64 && cc == 2; i += 5) (intra ? w.coefIntraCr : w.coefCr)[i] = 1;
            // Luma pattern in the low four bits, chroma above: cy = 5 and cc = 2 give 5 | 32 = 37,
            // which Write splits back into 5 and 2.
            cbp[a] = static_cast<KelUint8>(cy | cc << 4);
        }
        std::vector<KelUint8> buf(4 << 20);
        const KelSizeT bits = Write(buf);
        // Rounds up to whole bytes: 13 bits take (13 + 7) / 8 = 2.
        bytes.assign(buf.begin(), buf.begin() + static_cast<long>((bits + 7) / 8));
    }

    // The macroblocks into buf; returns the bits written.
    KelSizeT Write(std::vector<KelUint8> &buf) {
        // The writers get a mutable list, so each call works on a fresh copy and repeats the same
        // picture. The copy is part of the time BM_Write reports.
        std::vector<KelMb> mbs = records;
        KelH264EncSLyrData layer{};
        layer.pps = &pps;
        layer.mbList = mbs.data();
        layer.widthMbs = kW;
        layer.numMbs = kNumMbs;
        // Kept across calls to spare an allocation per picture, so whatever the previous slice
        // changed, such as the bitstream, QP and CABAC state, has to be set again below.
        static thread_local std::unique_ptr<KelH264EncSlice> es = std::make_unique<KelH264EncSlice>();
        KelSlice *s = &es->slice;
        KelBitstreamConstruct(&s->bs, buf.data(), buf.size());
        s->header = KelH264SliceHeader{};
        s->header.slice_type = KEL_CODEC_SLICE_P;
        s->header.scan_idx_end = 15;
        s->qp = sliceQp;
        es->prevMbQpDeltaCounts = false;
        if (cabac) {
            KelCtxVarsInit_(&s->ctxVars, KEL_CODEC_SLICE_P, sliceQp, 0);
            KelEncCabacInit_(&es->cabac);
        }
        KelUint32 skipRun = 0, res = 0;
        KelBitstream checkpoint;
        for (KelUint32 a = 0; a < kNumMbs; ++a) {
            // The residual path leaves a macroblock's levels in the workspace:
            // only the arrays of its kind are copied in.
            const KelEncResidualWs &l = levels[a];
            // An array that the constructor newly fills needs a copy here too, or its levels never
            // reach the writer. Skipped macroblocks copy nothing, and their block pattern is 0.
            if (records[a].mode == KEL_CODEC_MB_INTRA16x16) {
                std::memcpy(es->ws.coefIntraY, l.coefIntraY, sizeof l.coefIntraY);
                std::memcpy(es->ws.coefIntraCr, l.coefIntraCr, sizeof l.coefIntraCr);
                std::memcpy(es->ws.dcIntraCb, l.dcIntraCb, sizeof l.dcIntraCb);
                std::memcpy(es->ws.dcIntraY, l.dcIntraY, sizeof l.dcIntraY);
            } else if (records[a].mode == KEL_CODEC_MB_P) {
                std::memcpy(es->ws.coefY, l.coefY, sizeof l.coefY);
                std::memcpy(es->ws.coefCr, l.coefCr, sizeof l.coefCr);
                std::memcpy(es->ws.dcCb, l.dcCb, sizeof l.dcCb);
            }
            s->cbpY = cbp[a] & 15;
            s->cbpC = static_cast<KelUint8>(cbp[a] >> 4);
            if (cabac) {
                KelPutMbDataCabac(&layer, es.get(), Flags(a), a, &res);
                // CABAC codes an end-of-slice flag after every macroblock, skipped ones included;
                // it is 1 only for the last, 3599.
                KelPutBacLast_(&es->cabac, &s->bs, a + 1 == kNumMbs);
            } else {
                KelPutMbDataCavlc(&layer, es.get(), Flags(a), a, &res, &checkpoint, &skipRun);
            }
        }
        if (cabac) {
            KelEncCabacEnd_(&es->cabac, &s->bs);
        } else {
            // CAVLC writes a skip run ahead of the next coded macroblock. When the picture ends in
            // skips none follows, so a run of, say, 3 is still pending here.
            if (skipRun) KelPutUe16(&s->bs, static_cast<KelUint16>(skipRun));
            KelPutTrailingBits(&s->bs);
        }
        return s->bs.bitPosition;
    }

    // The decoder's parse of the written bits; false when a macroblock fails.
    bool Parse() {
        static thread_local std::vector<KelMb> mbs(kNumMbs);
        static thread_local std::unique_ptr<KelSlice> s = std::make_unique<KelSlice>();
        KelH264DecSLyrData l{};
        l.pps = &pps;
        l.mbs = mbs.data();
        l.mbWidth = kW;
        l.mbHeight = kH;
        l.numMbs = kNumMbs;
        s->header = KelH264SliceHeader{};
        s->header.slice_type = KEL_CODEC_SLICE_P;
        s->header.scan_idx_end = 15;
        s->qp = sliceQp;
        // Holds a flag and not a QP: whether the previous macroblock had a non-zero QP delta. A
        // slice starts without one.
        s->qpPrev = 0;
        KelBitstreamConstruct(&s->bs, bytes.data(), bytes.size());
        if (cabac) {
            KelCtxVarsInit_(&s->ctxVars, KEL_CODEC_SLICE_P, sliceQp, 0);
            KelDecCabacInit_(&s->cabac, &s->bs);
        }
        KelUint32 a = 0;
        while (a < kNumMbs) {
            if (!cabac) {
                KelBool ok = true;
                KelUint32 run = KelH264ReadUe_(&s->bs, &ok);
                // The bound on a keeps a run longer than the rest of the picture from writing past
                // the records.
                for (; run > 0 && a < kNumMbs; --run) {
                    mbs[a] = KelMb{};
                    mbs[a].mode = KEL_CODEC_MB_PSKIP;
                    ++a;
                }
                // A run that reaches the end of the picture has no coded macroblock after it.
                if (a == kNumMbs) break;
            }
            KelMb *mb = &mbs[a];
            bool skipped = false;
            if (cabac) {
                // Has to precede the skip flag, whose context index depends on the neighbours.
                KelInitNeighborMbCabac(mb, Flags(a), kW, s.get());
                skipped = KelGetBac_(&s->cabac, &s->bs, &s->ctxVars.ctx[KEL_CTX_MB_SKIP + s->ctxIncSkip]);
            } else {
                KelInitNeighborMbCavlc(mb, Flags(a), kW, s->mvCache, s->refIdxCache);
            }
            if (skipped) {
                KelMbReset_(mb);
                mb->mode = KEL_CODEC_MB_PSKIP;
                s->qpPrev = 0;
            } else {
                KelSetBlkNeighbors(s->blkNeighbors, Flags(a));
                const KelUint32 r = cabac ? KelGetMbDataCabac(&l, s.get(), a, Flags(a))
                                          : KelGetMbDataCavlc(&l, s.get(), a, Flags(a));
                if (r == 0) return false;
                // A delta is present only for intra 16x16 or a non-zero block pattern; without the
                // first test a delta value that was not coded could count.
                s->qpPrev = (mb->mode == KEL_CODEC_MB_INTRA16x16 || mb->cbp) && mb->mbQpDelta != 0;
            }
            ++a;
            // The loop ends by count, so the flag's value is not needed, but it has to be decoded
            // to keep the arithmetic decoder in step.
            if (cabac) KelGetBacLast_(&s->cabac, &s->bs);
        }
        return true;
    }
};

Picture &PictureOf(bool cabac) {
    // The first call builds both pictures, whichever is asked for; the benchmarks call this before
    // their loops, so the construction is not timed.
    static Picture cavlcPic(false), cabacPic(true);
    return cabac ? cabacPic : cavlcPic;
}

void BM_Write(benchmark::State &state, bool cabac) {
    Picture &p = PictureOf(cabac);
    std::vector<KelUint8> buf(4 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(p.Write(buf));
    // Counts the coded bytes, as BM_Parse does, so that writing and parsing rates refer to the
    // same amount of data.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}
void BM_Parse(benchmark::State &state, bool cabac) {
    Picture &p = PictureOf(cabac);
    for (auto _ : state)
        if (!p.Parse()) return state.SkipWithError("the decoder refused a macroblock");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}
BENCHMARK_CAPTURE(BM_Write, ours, false)->Name("BM_Write720pCavlc/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Parse, anchor_parse, false)->Name("BM_Write720pCavlc/anchor_parse")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Write, ours, true)->Name("BM_Write720pCabac/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Parse, anchor_parse, true)->Name("BM_Write720pCabac/anchor_parse")->Unit(benchmark::kMicrosecond);

}  // namespace
