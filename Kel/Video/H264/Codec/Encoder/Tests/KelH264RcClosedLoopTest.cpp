// Rate control and graceful degradation driven by a simulated encoder: the
// bits of each macroblock follow its SAD and quantiser step with noise, the
// scene changes now and then, and the budget falls to a fraction and comes
// back. The loop calls the operations in the order the encoder's picture
// driver does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/KelFrameList.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264GracefulDegradation_.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264RateControl.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264RcTestLayer.h"

using KelH264EncTest::RcLayer;

namespace {

constexpr int pictures = 600;
constexpr KelUint32 fps = 15;

// Budget in kbit/s of a layer of 12 macroblocks (the base layer) by input
// picture: plenty, a fall to a fiftieth (a third of what the coarsest QP
// the controller may use would need), a stretch there, and back for long
// enough to climb the whole ladder. Larger layers get the same per
// macroblock.
double Budget(int p) {
    const double high = 600, low = 12;
    if (p < 100) return high;
    if (p < 170) return high + (low - high) * (p - 100) / 70.0;
    if (p < 230) return low;
    if (p < 260) return low + (high - low) * (p - 230) / 30.0;
    return high;
}

// The temporal layer of a picture at position pos of the temporal cycle.
KelUint8 TemporalId(KelUint32 pos, KelUint32 tMode) {
    if (pos == 0) return 0;
    if (tMode <= 2) return 2;
    return pos % 4 == 0 ? 1 : pos % 4 == 2 ? 2 : 3;
}

// Rise and fall limits of the QP model for rate-control modes 1 and 2.
void Limits(KelInt32 n, KelInt32 m, KelInt32 *rise, KelInt32 *fall) {
    static constexpr KelInt32 rise9[4] = {10, 10, 10, 6}, fall9[4] = {5, 5, 5, 3};
    static constexpr KelInt32 riseLow[4] = {10, 10, 10, 6}, fallLow[4] = {2, 2, 2, 2};
    *rise = n > 27 ? rise9[m] : riseLow[m];
    *fall = n > 27 ? fall9[m] : fallLow[m];
}

struct Outcome {
    KelUint32 deepestTemporalLevel = 0;
    KelUint32 deepestTopLevel = 0;
    KelUint32 finalTemporalLevel = 0;
    KelUint32 finalTopLevel = 0;
    int skipped = 0;
};

// Fatal checks end the run early; the caller looks at HasFatalFailure().
void Simulate(std::mt19937 &rng, KelUint32 numLyrs, KelUint32 tMode, KelUint32 rcMethod, Outcome &out) {
    std::vector<std::unique_ptr<RcLayer>> owners;
    for (KelUint32 i = 0; i < numLyrs; i++)
        owners.push_back(std::make_unique<RcLayer>(static_cast<KelUint16>(4u << i), static_cast<KelUint16>(3u << i),
                                                   0, rcMethod, tMode, i, numLyrs));
    // The encoder keeps its layer records in one array.
    std::vector<KelH264EncSLyrData> layers;
    for (auto &o : owners) layers.push_back(o->data);
    for (KelUint32 i = 0; i < numLyrs; i++) {
        KelH264EncSLyrData &d = layers[i];
        d.lower = i > 0 ? &layers[i - 1] : nullptr;
        d.upper = i + 1 < numLyrs ? &layers[i + 1] : nullptr;
        d.meMethod = rcMethod == 2 ? 2 : 1;
        d.bkgRefreshQpStep = 1;
        d.bkgRefreshMinQp = 20;
        d.bkgRefreshOn = true;
        d.motionWakeOn = true;
        d.nominalRate = 50;
        KelRC *rc = d.rc;
        rc->atbaEnabled = true;
        rc->encoderFrameRate = fps;
        rc->qpOffsetTl2 = 1;
        rc->qpOffsetTl3 = 2;
        rc->spatialFilterAdapt = 1;
    }
    KelGd gd{};
    KelGdConstruct_(&gd, 6);
    gd.numSqLyrs = numLyrs;
    KelFrameList list{};
    const KelUint32 cycle = tMode == 4 ? 8 : tMode == 3 ? 4 : tMode == 2 ? 2 : 1;

    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double complexity = 700;
    bool intraNext = true;
    for (int p = 0; p < pictures; p++) {
        SCOPED_TRACE("picture " + std::to_string(p));
        if (unit(rng) < 0.01) {  // a scene cut, coded as an intra picture
            complexity = 200 + 2000 * unit(rng);
            intraNext = true;
        }
        complexity = std::clamp(complexity * (0.95 + 0.1 * unit(rng)), 50.0, 4000.0);
        KelUint32 rates[6] = {};
        for (KelUint32 i = 0; i < numLyrs; i++)
            rates[2 * i] = std::max<KelUint32>(1, static_cast<KelUint32>(Budget(p) * layers[i].numMbs / 12));

        if (intraNext) list.frameIdx = 0;
        for (KelUint32 i = 0; i < numLyrs; i++) {
            layers[i].frameType =
                KelGdGetFrameType_(&gd, intraNext ? 3 : 0, tMode, 0, layers[i].frameCount, fps, &list);
        }
        const KelUint32 pos = list.frameIdx % cycle;
        if (!intraNext && KelGdSkipFrame_(&gd)) {
            KelGdInstFpsAddFrame_(&gd.frames, false);
            gd.frameSkipped = true;
            if (rcMethod == 3) {
                for (auto &d : layers) d.rc->skippedFrames += 1;
            } else {
                KelRCUpdateVbForSkippedFrameGd_(&gd, layers.data(), numLyrs, rates, fps);
            }
            KelGdResolutionChangeUpdate_(&gd, &layers[0], fps, 640, 480, layers[0].temporalId);
            out.skipped++;
            continue;
        }
        KelGdInstFpsAddFrame_(&gd.frames, true);
        gd.frameSkipped = false;

        for (KelUint32 i = 0; i < numLyrs; i++) {
            KelH264EncSLyrData &d = layers[i];
            KelRC *rc = d.rc;
            d.temporalId = intraNext ? 0 : TemporalId(pos, tMode);
            const KelInt32 m = d.temporalId;
            d.curRate = rates[2 * i];
            rc->frameRate = static_cast<KelInt32>(KelGdGetFrameRate_(&gd, fps));
            for (KelUint32 j = 0; j < d.numMbs; j++) {
                const double sad = complexity * (0.5 + unit(rng));
                d.mbInfo[j].zeroSad = static_cast<KelUint32>(sad);
                d.mbInfo[j].predSad = static_cast<KelUint32>(sad * 0.8);
                if (unit(rng) < 0.02) d.mbInfo[j].bgRefreshLevel = static_cast<KelInt32>(rng() % 80);
                d.mbList[j].mode = unit(rng) < 0.9 ? 102 : 0;
                d.mbList[j].mv[0].x = static_cast<KelInt16>(rng() % 64) - 32;
            }

            const bool keep = i == 0 || gd.codedMask[i][m] || layers[i - 1].rc->qp >= 38;
            if (!keep) {
                if (rcMethod == 3) {
                    rc->skippedFrames += 1;
                    rc->skippedFramesForLower += 1;
                } else {
                    KelRCCalculateTargetFrameBits_(rc, &gd, i);
                    KelGdUpdateRcForSkippedEnhLyr_(&gd, layers.data(), numLyrs, i, m);
                }
                d.frameCount += 1;
                continue;
            }

            const KelInt32 n = rc->tlQp[m];
            const bool modelled = rc->framesCoded > 0 && d.frameType != 3 && rcMethod != 3;
            ASSERT_EQ(KelRCGetFrameQP(rc, &d, &gd, i, static_cast<KelInt32>(pos)), 0u);
            ASSERT_GE(rc->qp, 0);
            ASSERT_LE(rc->qp, 51);
            if (m > 0 && d.frameType != 3) {
                ASSERT_GE(rc->qp, std::min(rc->tlQp[0], 51));
            }
            if (modelled && n >= 0 && n <= 51) {
                KelInt32 rise, fall;
                Limits(n, m, &rise, &fall);
                ASSERT_GE(rc->qpUnclamped, std::max(0, n - fall - 1)) << "N " << n << " TL " << m;
                ASSERT_LE(rc->qpUnclamped, std::min(51, n + rise + 3)) << "N " << n << " TL " << m;
            }
            KelGdCalculateNextLevel_(&gd, i, static_cast<KelUint32>(m), rc);

            rc->mbQpSum = 0;
            double bits = 0;
            for (KelUint32 j = 0; j < d.numMbs; j++) {
                const KelInt32 qp = KelRCMBQP(rc, &d, j, &d.mbList[j], &d.mbInfo[j]);
                ASSERT_GE(qp, 0);
                ASSERT_LE(qp, rc->qp);
                rc->mbQpSum += qp;
                const double scale = d.frameType == 3 ? 3.0 : 1.0;
                bits += scale * 14.0 * d.mbInfo[j].zeroSad / std::pow(2.0, (qp - 4) / 6.0) * (0.85 + 0.3 * unit(rng));
            }
            const KelUint32 payload = static_cast<KelUint32>(bits) + 64;
            ASSERT_EQ(KelRCUpdateFrame(rc, &d, &gd, 0, static_cast<KelInt32>(pos), payload, payload - 64, 40), 0u);
            if (rcMethod != 3) {
                ASSERT_LE(rc->buffer, 2 * rc->bufferThreshold);
                ASSERT_GE(rc->buffer, rc->bufferFloor + rc->bufferFloor / 100);
            }
            ASSERT_LE(rc->spatialFilterLevel, 2);
            d.frameCount += 1;
        }
        intraNext = false;
        list.frameIdx += 1;
        KelGdResolutionChangeUpdate_(&gd, &layers[0], fps, 640, 480, layers[0].temporalId);
        ASSERT_LE(gd.normalizedQpAvg, 100000u);
        out.deepestTemporalLevel = std::max(out.deepestTemporalLevel, gd.temporalLevel);
        out.deepestTopLevel = std::max(out.deepestTopLevel, gd.level[numLyrs - 1]);
    }
    out.finalTemporalLevel = gd.temporalLevel;
    out.finalTopLevel = gd.level[numLyrs - 1];
}

}  // namespace

TEST(KelH264RcClosedLoop, BudgetFallsAndRecoversOverLayersAndTemporalModes) {
    const KelUint32 seed = keltest::Seed(4040);
    std::mt19937 rng(seed);
    int casesDown = 0, casesSkipping = 0;
    for (KelUint32 numLyrs = 1; numLyrs <= 3; numLyrs++) {
        for (KelUint32 tMode = 0; tMode <= 4; tMode++) {
            const KelUint32 rcMethod = 1 + (numLyrs + tMode) % 2;
            SCOPED_TRACE(keltest::SeedText(seed) + " layers " + std::to_string(numLyrs) + " tMode " +
                         std::to_string(tMode) + " rc " + std::to_string(rcMethod));
            Outcome out;
            Simulate(rng, numLyrs, tMode, rcMethod, out);
            if (HasFatalFailure()) return;
            // Down the ladder while the budget is low, back up at the end.
            // A step down is taken on a temporal-layer-0 picture only, so
            // where the allocation keeps layer 0's QP below its threshold
            // (temporal modes 3 and 4, where layer 0 is a small share of the
            // pictures) the ladder may stay put: counted over all cases.
            casesDown += out.deepestTemporalLevel >= 1 || (numLyrs > 1 && out.deepestTopLevel >= 1);
            casesSkipping += out.skipped > 0;
            EXPECT_EQ(out.finalTemporalLevel, 0u);
            // A single layer's own level is never improved: only enhancement
            // layers come back.
            if (numLyrs > 1) {
                EXPECT_EQ(out.finalTopLevel, 0u);
            }
        }
    }
    EXPECT_GE(casesDown, 12);
    EXPECT_GE(casesSkipping, 8);
}

TEST(KelH264RcClosedLoop, SharedBufferModeStaysInRange) {
    const KelUint32 seed = keltest::Seed(4041);
    std::mt19937 rng(seed);
    for (KelUint32 numLyrs = 1; numLyrs <= 3; numLyrs += 2) {
        SCOPED_TRACE(keltest::SeedText(seed) + " layers " + std::to_string(numLyrs));
        Outcome out;
        Simulate(rng, numLyrs, 4, 3, out);
        if (HasFatalFailure()) return;
    }
}
