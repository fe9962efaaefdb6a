// Bit-exact reconstruction against an independent decoder. A test stream
// writer (Kel/Testing/KelTestH264StreamWriter.h) writes seeded random
// pictures of I_PCM, Intra4x4, Intra16x16, P_L0_16x16 and P_Skip macroblocks
// without residual: every luma and chroma intra mode, motion vectors inside and far
// outside the picture, explicit weights, many QPs, several slices per picture
// and every AVC deblocking control. We reconstruct the pictures with this module's
// tools (intra prediction, interpolation, weighted prediction, padding, the
// deblocking pass); ffmpeg (a child process) and libopenh264's decoder decode
// the stream, and every sample must agree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestH264StreamWriter.h"
#include "Kel/Testing/KelTestOpenH264.h"
#include "Kel/Video/H264/Codec/Common/KelDeblock.h"
#include "Kel/Video/H264/Codec/Common/KelH264Tables.h"
#include "Kel/Video/H264/Codec/Common/KelInterpolate.h"
#include "Kel/Video/H264/Codec/Common/KelIntraPred.h"
#include "Kel/Video/H264/Codec/Common/KelWeightedPred.h"
#include "Kel/Video/H264/Codec/Common/KelWeightedPredApply.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

using namespace KelTestH264;
using Bytes = std::vector<KelUint8>;

// The shell returns a non-zero status when the program cannot be found, which lets the test skip
// instead of fail.
bool FfmpegAvailable() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// Runs ffmpeg on the stream and returns its yuv420p frames back to back.
Bytes FfmpegDecode(const std::vector<uint8_t> &stream) {
    // mkstemp replaces the X characters in place, so the path has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/kelh264reconXXXXXX";
    const int fd = mkstemp(path);
    // Every failure here yields an empty or short result, which the caller's size check then
    // reports as a test failure.
    if (fd < 0) return {};
    // A short write counts as a failure: decoding a truncated stream would look like a
    // reconstruction mismatch. The temporary file is still removed below.
    const bool written = write(fd, stream.data(), stream.size()) == static_cast<ssize_t>(stream.size());
    close(fd);
    Bytes out;
    if (written) {
        // Passthrough keeps ffmpeg from duplicating or dropping pictures to hold a frame rate; the
        // comparison relies on one output frame per coded picture.
        const std::string cmd = std::string("ffmpeg -v error -threads 1 -f h264 -i ") + path +
                                " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p - 2>/dev/null";
        if (FILE *pipe = popen(cmd.c_str(), "r")) {
            char buf[65536];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.insert(out.end(), buf, buf + n);
            pclose(pipe);
        }
    }
    std::remove(path);
    return out;
}


// A decoded picture with the border that motion compensation reads.
struct Frame {
    // The chroma border is half the luma one because 4:2:0 chroma planes have half the width and
    // height.
    static constexpr int kBorderY = 32, kBorderC = 16;
    // The initialisers compute the pitches from the constructor arguments. A width of 112 gives
    // pitchY = 112 + 64 = 176 and pitchC = 56 + 32 = 88.
    int w, h, pitchY, pitchC;
    Bytes y, u, v;
    // Holds pointers into y, u and v. Moving a Frame keeps them valid, since the vectors hand over
    // their storage, but a copy would still point into the planes of the source.
    KelImage pic{};
    Frame(int width, int height) : w(width), h(height), pitchY(width + 2 * kBorderY), pitchC(width / 2 + 2 * kBorderC) {
        y.assign(static_cast<size_t>(pitchY * (height + 2 * kBorderY)), 0);
        u.assign(static_cast<size_t>(pitchC * (height / 2 + 2 * kBorderC)), 0);
        v = u;
        // Points at the first visible sample, not at the start of the buffer: with a pitch of 176
        // that is 32 * 176 + 32 = 5664 bytes in. Negative rows and columns then reach the border.
        pic.luma[0] = y.data() + kBorderY * pitchY + kBorderY;
        pic.chroma[0] = u.data() + kBorderC * pitchC + kBorderC;
        pic.chroma[1] = v.data() + kBorderC * pitchC + kBorderC;
        pic.pitchY = static_cast<KelUint32>(pitchY);
        pic.pitchC = static_cast<KelUint32>(pitchC);
        pic.width = static_cast<KelUint32>(width);
        pic.height = static_cast<KelUint32>(height);
    }
    // Has to run after deblocking, because the next picture predicts from filtered samples and its
    // vectors may read the border.
    void Pad() {
        KelImagePad_(pic.luma[0], pitchY, pic.width, pic.height, true, true, kBorderY);
        for (int c = 0; c < 2; ++c)
            KelImagePad_(pic.chroma[c], pitchC, pic.width / 2, pic.height / 2, true, true, kBorderC);
    }
    // The visible planes as ffmpeg writes them.
    Bytes Raw() const {
        // Leaves out the borders and the pitch. A 112x80 picture gives 8960 luma bytes and two
        // chroma planes of 2240, 13440 in all.
        Bytes out;
        for (int r = 0; r < h; ++r) out.insert(out.end(), pic.luma[0] + r * pitchY, pic.luma[0] + r * pitchY + w);
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < h / 2; ++r)
                out.insert(out.end(), pic.chroma[c] + r * pitchC, pic.chroma[c] + r * pitchC + w / 2);
        return out;
    }
};

// The table is shifted by KelQpOffsetCMax so that a negative sum still indexes it: QP 0 with
// offset -5 reads entry KelQpOffsetCMax - 5.
KelUint8 ChromaQp(int qpY, int offset) { return KelTblQPItoQPC[qpY + offset + KelQpOffsetCMax]; }

// Our reconstruction of one picture the writer has just written.
void Reconstruct(const StreamWriter &writer, const StreamParams &sp, const PictureDesc &pd, const Frame *ref,
                 Frame *out) {
    // Rebuilds every macroblock from its prediction alone, then filters and pads the whole
    // picture. It returns void because the ASSERT macros need that; a failed one leaves only this
    // function, so the caller must check for it.
    const int wMbs = sp.widthMbs, n = sp.widthMbs * sp.heightMbs;
    std::vector<KelMb> mbs(static_cast<size_t>(n));
    std::vector<KelUint8> flags(static_cast<size_t>(n), 0);
    for (const SliceDesc &sd : pd.slices) {
        // The running QP restarts from the slice QP and carries over from one macroblock to the
        // next within the slice.
        int qp = sd.qp;
        KelPredWeightTable wt{};
        wt.lumaLog2WeightDenom = static_cast<KelUint16>(sd.weights.lumaLog2Denom);
        wt.chromaLog2WeightDenom = static_cast<KelUint16>(sd.weights.chromaLog2Denom);
        // The picture description carries random weights even when the stream does not use
        // weighted prediction, so the flags must be masked with the stream's setting. Only
        // reference index 0 is filled, the one index used below.
        wt.lumaWeightFlag[0] = sp.weightedPred && sd.weights.lumaFlag;
        wt.lumaWeight[0] = static_cast<KelInt16>(sd.weights.lumaWeight);
        wt.lumaOffset[0] = static_cast<KelInt16>(sd.weights.lumaOffset);
        wt.chromaWeightFlag[0] = sp.weightedPred && sd.weights.chromaFlag;
        for (int j = 0; j < 2; ++j) {
            wt.chromaWeight[0][j] = static_cast<KelInt16>(sd.weights.chromaWeight[j]);
            wt.chromaOffset[0][j] = static_cast<KelInt16>(sd.weights.chromaOffset[j]);
        }
        for (int i = sd.firstMb; i < sd.firstMb + sd.numMbs; ++i) {
            const MbDesc &d = pd.mbs[static_cast<size_t>(i)];
            KelMb &mb = mbs[static_cast<size_t>(i)];
            const int mx = i % wMbs, my = i / wMbs;
            const std::array<int, 4> nb = writer.Neighbours(i);
            // The neighbour array is ordered left, top, top right, top left. Top right has no bit
            // here; only the Intra4x4 case needs it.
            const KelUint8 avail = static_cast<KelUint8>((writer.Available(i, nb[0]) ? KEL_INTRA_AVAIL_LEFT : 0) |
                                                         (writer.Available(i, nb[1]) ? KEL_INTRA_AVAIL_TOP : 0) |
                                                         (writer.Available(i, nb[3]) ? KEL_INTRA_AVAIL_TOP_LEFT : 0));
            // Deblocking gets left and top only, as these are the macroblock edges shared with
            // earlier neighbours.
            flags[static_cast<size_t>(i)] = avail & (KEL_INTRA_AVAIL_LEFT | KEL_INTRA_AVAIL_TOP);
            mb.reconOffsetY = 16 * my * out->pitchY + 16 * mx;
            mb.reconOffsetC = 8 * my * out->pitchC + 8 * mx;
            KelUint8 *dy = out->pic.luma[0] + mb.reconOffsetY;
            KelUint8 *du = out->pic.chroma[0] + mb.reconOffsetC;
            KelUint8 *dv = out->pic.chroma[1] + mb.reconOffsetC;
            // Each case fills these three blocks, and the shared copy after the switch moves them
            // into the picture.
            KelUint8 py[256], pu[64], pv[64];
            switch (d.kind) {
                case MbKind::Pcm:
                    mb.mode = KEL_CODEC_MB_IPCM;
                    // The raw samples lie as 256 luma, then 64 for each chroma plane, so the last
                    // plane starts at 256 + 64 = 320.
                    std::memcpy(py, d.pcm.data(), 256);
                    std::memcpy(pu, d.pcm.data() + 256, 64);
                    std::memcpy(pv, d.pcm.data() + 320, 64);
                    break;
                case MbKind::Intra4x4: {
                    // Block by block: each predicts from the ones before it.
                    mb.mode = KEL_CODEC_MB_INTRA4x4;
                    const bool up = writer.Available(i, nb[1]), left = writer.Available(i, nb[0]);
                    const bool upRight = writer.Available(i, nb[2]), upLeft = writer.Available(i, nb[3]);
                    for (int blk = 0; blk < 16; ++blk) {
                        const int bx = 4 * BlkX(blk), by = 4 * BlkY(blk);
                        KelUint8 *at = dy + by * out->pitchY + bx;
                        KelUint8 b4[16];
                        // A non-zero return means that the mode was not accepted for the given
                        // neighbours, which would put the picture maker and the predictor at odds.
                        ASSERT_EQ(KelIntraL4x4Compensate_(at, out->pitchY, b4, 4,
                                                          Intra4x4Flags(blk, left, up, upRight, upLeft),
                                                          static_cast<KelUint32>(d.pred4x4[static_cast<size_t>(blk)])),
                                  0)
                            << "block " << blk;
                        for (int r = 0; r < 4; ++r) {
                            // Writes the block into the picture at once, because the following
                            // blocks read their neighbours from there.
                            std::memcpy(at + r * out->pitchY, b4 + 4 * r, 4);
                            // Keeps py complete as well; without it the shared copy after the
                            // switch would overwrite the finished luma with unset bytes.
                            std::memcpy(py + (by + r) * 16 + bx, b4 + 4 * r, 4);
                        }
                    }
                    ASSERT_EQ(KelIntraC8x8Compensate_(du, out->pitchC, pu, 8, avail, d.predChroma), 0);
                    ASSERT_EQ(KelIntraC8x8Compensate_(dv, out->pitchC, pv, 8, avail, d.predChroma), 0);
                    break;
                }
                case MbKind::Intra16x16:
                    mb.mode = KEL_CODEC_MB_INTRA16x16;
                    // Wraps the QP into 0..51 as H.264 does: 40 with a delta of -12 gives 80 % 52
                    // = 28. Intra16x16 is the only kind here that changes the running QP, since
                    // the others carry no delta without residual.
                    qp = (qp + d.qpDelta + 52) % 52;
                    ASSERT_EQ(KelIntraL16x16Compensate_(dy, out->pitchY, py, 16, avail, d.pred16x16), 0);
                    ASSERT_EQ(KelIntraC8x8Compensate_(du, out->pitchC, pu, 8, avail, d.predChroma), 0);
                    ASSERT_EQ(KelIntraC8x8Compensate_(dv, out->pitchC, pv, 8, avail, d.predChroma), 0);
                    break;
                case MbKind::PSkip:
                case MbKind::PL0_16x16: {
                    const bool skip = d.kind == MbKind::PSkip;
                    mb.mode = skip ? KEL_CODEC_MB_PSKIP : KEL_CODEC_MB_P;
                    const std::array<int, 2> mv = writer.MvOf(i);  // a P_Skip vector comes from prediction
                    if (!skip) {
                        // Checks that the writer coded the vector that was asked for; a skipped
                        // macroblock has no requested vector to compare.
                        EXPECT_EQ(mv[0], d.mvx);
                        EXPECT_EQ(mv[1], d.mvy);
                    }
                    const auto mvx = static_cast<KelInt16>(mv[0]), mvy = static_cast<KelInt16>(mv[1]);
                    // Reads the reference picture, which must exist and be padded. The macroblock
                    // position is in whole samples, the vector in quarter luma samples.
                    KelInterpolateLumaAt(ref->pic.luma[0], ref->pitchY, ref->w, ref->h, 16 * mx, 16 * my, mvx, mvy,
                                         py, 16, 16, 16);
                    KelInterpolateChromaAt(ref->pic.chroma[0], ref->pitchC, ref->w / 2, ref->h / 2, 8 * mx, 8 * my,
                                           mvx, mvy, pu, 8, 8, 8);
                    KelInterpolateChromaAt(ref->pic.chroma[1], ref->pitchC, ref->w / 2, ref->h / 2, 8 * mx, 8 * my,
                                           mvx, mvy, pv, 8, 8, 8);
                    const KelInt8 refIdx[4] = {0, 0, 0, 0};
                    // Weights the predicted blocks in place, so it has to follow all three
                    // interpolations. With the flags cleared above, the call is still made.
                    KelWpApply_(&wt, refIdx, py, 16, pu, pv, 8);
                    // Stores the vector in each entry because the deblocking strength depends on
                    // the vector difference between neighbouring blocks.
                    for (KelMv &v : mb.mv) v = {mvx, mvy};
                    break;
                }
            }
            // With no residual, the prediction is the reconstruction. These samples must stay
            // unfiltered for now, because intra prediction of later macroblocks reads them.
            for (int r = 0; r < 16; ++r) std::memcpy(dy + r * out->pitchY, py + 16 * r, 16);
            for (int r = 0; r < 8; ++r) {
                std::memcpy(du + r * out->pitchC, pu + 8 * r, 8);
                std::memcpy(dv + r * out->pitchC, pv + 8 * r, 8);
            }
            // The deblocking filter takes QP 0 for I_PCM macroblocks; their
            // own QP (the running one) only feeds the next mb_qp_delta.
            const int deblockQp = d.kind == MbKind::Pcm ? 0 : qp;
            mb.qp = static_cast<KelUint8>(deblockQp);
            mb.qpC = ChromaQp(deblockQp, sp.chromaQpIndexOffset);
            mb.mbType = d.kind == MbKind::PSkip ? 9 : 0;
            mb.isDecoded = 1;
            // The filter settings belong to the slice but are kept per macroblock, because a
            // single call below filters across all slices.
            mb.dblkIdc = static_cast<KelUint8>(sd.disableDeblockingIdc);
            mb.filterOffsetA = static_cast<KelInt8>(2 * sd.alphaDiv2);
            mb.filterOffsetB = static_cast<KelInt8>(2 * sd.betaDiv2);
        }
    }
    // Runs once over macroblocks 0 to n - 1 after every slice is rebuilt; filtering earlier would
    // change the samples that intra prediction still needs.
    KelDeblockFilterSlice(&out->pic, mbs.data(), flags.data(), static_cast<KelUint32>(wMbs), 0,
                          static_cast<KelUint32>(n - 1), 0);
    out->Pad();
}

// Random pictures that exercise every tool the reconstruction uses.
struct PictureMaker {
    // Both members are references, so the maker must not outlive them. The generator is shared,
    // and an added or reordered draw changes all later pictures of a seed.
    std::mt19937 &rng;
    const StreamParams &sp;

    // Both ends are included: Rand(-3, 3) takes the remainder by 7 and gives -3..3. lo must not
    // exceed hi, since hi = lo - 1 would divide by zero.
    int Rand(int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); }

    MbDesc Pcm() {
        MbDesc d;
        d.kind = MbKind::Pcm;
        // A smooth ramp with a little noise (edges the filter acts on), or
        // plain noise now and then.
        const bool noise = Rand(0, 5) == 0;
        // The slopes are drawn once and used in all three planes, so the ramp runs in the same
        // direction in luma and chroma.
        const int base = Rand(20, 235), gx = Rand(-3, 3), gy = Rand(-3, 3);
        for (int k = 0; k < 384; ++k) {
            // Turns the running index into a position inside its plane: k = 330 gives 74 % 64 =
            // 10, which with a side of 8 is x = 2, y = 1.
            const int pos = k < 256 ? k : (k - 256) % 64;
            const int side = k < 256 ? 16 : 8;
            const int x = pos % side, y = pos / side;
            // The last plane is raised by 9 on ramps, so the two chroma planes differ and a mix-up
            // between them would show. The sum can leave the byte range, for example 235 + 45 + 45
            // + 2 = 327, hence the clamp before the cast.
            const int v = noise ? Rand(0, 255) : base + gx * x + gy * y + Rand(-2, 2) + (k >= 320 ? 9 : 0);
            d.pcm[static_cast<size_t>(k)] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
        return d;
    }

    // An Intra16x16 macroblock in a mode its neighbours allow, moving the
    // running QP to a random value.
    MbDesc Intra(KelUint8 avail, int *qp, int qpLo, int qpHi) {
        MbDesc d;
        d.kind = MbKind::Intra16x16;
        // DC needs no neighbours, so the lists are never empty. Luma and chroma number their modes
        // differently: DC is 2 for luma and 0 for chroma, vertical is 0 and 2.
        std::vector<int> luma = {2}, chroma = {0};
        if (avail & KEL_INTRA_AVAIL_TOP) luma.push_back(0), chroma.push_back(2);
        if (avail & KEL_INTRA_AVAIL_LEFT) luma.push_back(1), chroma.push_back(1);
        // Plane prediction needs left, top and top left together: 8 + 4 + 1 = 13.
        if ((avail & 13) == 13) luma.push_back(3), chroma.push_back(3);
        d.pred16x16 = luma[rng() % luma.size()];
        d.predChroma = chroma[rng() % chroma.size()];
        // Keeps the delta within the -26..25 that H.264 allows. From QP 51 with a lower limit of
        // 16, the target is at least 25. The interval is never empty as long as the running QP
        // starts inside qpLo..qpHi.
        const int target = Rand(std::max(qpLo, *qp - 26), std::min(qpHi, *qp + 25));
        d.qpDelta = target - *qp;
        *qp = target;
        return d;
    }

    // An Intra4x4 macroblock, each block in a mode its neighbours allow.
    MbDesc Intra4x4(KelUint8 avail, bool upRight) {
        MbDesc d;
        d.kind = MbKind::Intra4x4;
        // One entry per mode, holding the availability bits that it requires. An entry of 0 always
        // passes, so there is at least one mode to choose from.
        static constexpr KelUint8 kNeeds[9] = {4, 8, 0, 4, 13, 13, 13, 4, 8};
        for (int blk = 0; blk < 16; ++blk) {
            // Availability differs per block, since most blocks have neighbours inside the
            // macroblock. Reconstruct uses the same helper, so both sides agree on which modes are
            // allowed.
            const KelUint8 f = Intra4x4Flags(blk, avail & 8, avail & 4, upRight, avail & 1);
            std::vector<int> modes;
            for (int m = 0; m < 9; ++m)
                if ((f & kNeeds[m]) == kNeeds[m]) modes.push_back(m);
            d.pred4x4[static_cast<size_t>(blk)] = modes[rng() % modes.size()];
        }
        std::vector<int> chroma = {0};
        if (avail & KEL_INTRA_AVAIL_TOP) chroma.push_back(2);
        if (avail & KEL_INTRA_AVAIL_LEFT) chroma.push_back(1);
        if ((avail & 13) == 13) chroma.push_back(3);
        d.predChroma = chroma[rng() % chroma.size()];
        return d;
    }

    MbDesc Inter(const MbDesc *left) {
        MbDesc d;
        d.kind = MbKind::PL0_16x16;
        // Of twelve equal outcomes, two skip, one goes far away and four stay near the left
        // neighbour if that is possible. Otherwise those four fall through to the moderate range.
        const int pick = Rand(0, 11);
        if (pick >= 10) {  // skipped: the predicted vector
            d.kind = MbKind::PSkip;
            return d;
        }
        // A skipped left neighbour does not qualify: its vector is predicted by the writer and is
        // not stored in its description.
        if (left != nullptr && left->kind == MbKind::PL0_16x16 && pick < 4) {
            // Close to the left neighbour: equal (bS 0), 1..3 apart (bS 0) or 4 apart (bS 1).
            const int delta[] = {0, 1, 3, 4};
            d.mvx = left->mvx + delta[pick] * (Rand(0, 1) ? 1 : -1);
            // For a distance of 4 the vertical part stays equal, so the horizontal difference
            // alone reaches the threshold of one whole sample. In the other cases it moves by at
            // most 1 and stays below it.
            d.mvy = left->mvy + (pick == 3 ? 0 : Rand(-1, 1));
        } else if (pick == 9) {
            // 600 quarter samples are 150 whole ones, more than the 112x80 picture measures in
            // either direction.
            d.mvx = Rand(-600, 600);  // far outside the picture
            d.mvy = Rand(-600, 600);
        } else {
            d.mvx = Rand(-40, 40);
            d.mvy = Rand(-40, 40);
        }
        return d;
    }

    Weights RandomWeights() {
        Weights w;
        w.lumaLog2Denom = Rand(0, 7);
        w.chromaLog2Denom = Rand(0, 7);
        w.lumaFlag = Rand(0, 3) != 0;
        // 1 << denom stands for a weight of one, and the draw goes from half to double that: a
        // denominator of 5 gives 16..64. At 7 the range 64..256 exceeds the limit and is clamped
        // to 127.
        w.lumaWeight = std::clamp((1 << w.lumaLog2Denom) + Rand(-(1 << w.lumaLog2Denom) / 2, 1 << w.lumaLog2Denom), -128, 127);
        w.lumaOffset = Rand(-30, 30);
        w.chromaFlag = Rand(0, 3) != 0;
        for (int j = 0; j < 2; ++j) {
            w.chromaWeight[j] = std::clamp((1 << w.chromaLog2Denom) + Rand(-(1 << w.chromaLog2Denom) / 2, 1 << w.chromaLog2Denom),
                                           -128, 127);
            w.chromaOffset[j] = Rand(-30, 30);
        }
        return w;
    }

    // Slices cut at random macroblocks; idcs from the list, in turn.
    PictureDesc Make(const StreamWriter &writer, bool idr, int numSlices, const std::vector<int> &idcs, int qpLo,
                     int qpHi, int intraPercent) {
        PictureDesc pd;
        pd.idr = idr;
        const int n = sp.widthMbs * sp.heightMbs;
        std::vector<int> cuts = {0};
        // The upper bound leaves one macroblock for each slice still to come. With 35 macroblocks
        // and 3 slices the first cut is in 1..33 and the second at most 34. numSlices must not
        // exceed n.
        for (int s = 1; s < numSlices; ++s) cuts.push_back(Rand(cuts.back() + 1, n - (numSlices - s)));
        cuts.push_back(n);
        pd.mbs.resize(static_cast<size_t>(n));
        for (int s = 0; s < numSlices; ++s) {
            SliceDesc sd;
            sd.firstMb = cuts[static_cast<size_t>(s)];
            sd.numMbs = cuts[static_cast<size_t>(s) + 1] - sd.firstMb;
            sd.qp = Rand(qpLo, qpHi);
            sd.disableDeblockingIdc = idcs[static_cast<size_t>(s) % idcs.size()];
            sd.alphaDiv2 = Rand(-6, 6);
            sd.betaDiv2 = Rand(-6, 6);
            if (s == 0 && qpHi == 51) sd.alphaDiv2 = sd.betaDiv2 = 6;  // saturated indexA / indexB
            sd.weights = RandomWeights();
            pd.slices.push_back(sd);
        }
        // Availability inside the picture being made follows the slice cuts.
        std::vector<int> sliceOf(static_cast<size_t>(n));
        for (int s = 0; s < numSlices; ++s)
            for (int i = cuts[static_cast<size_t>(s)]; i < cuts[static_cast<size_t>(s) + 1]; ++i)
                sliceOf[static_cast<size_t>(i)] = s;
        for (int s = 0; s < numSlices; ++s) {
            int qp = pd.slices[static_cast<size_t>(s)].qp;
            for (int i = cuts[static_cast<size_t>(s)]; i < cuts[static_cast<size_t>(s) + 1]; ++i) {
                const std::array<int, 4> nb = writer.Neighbours(i);
                // A negative index means there is no such macroblock. One in another slice is just
                // as unavailable, since prediction does not cross slice borders.
                auto has = [&](int j) { return j >= 0 && sliceOf[static_cast<size_t>(j)] == s; };
                // These literals must equal the KEL_INTRA_AVAIL constants, because the intra
                // makers test the same byte with both.
                const KelUint8 avail = static_cast<KelUint8>((has(nb[0]) ? 8 : 0) | (has(nb[1]) ? 4 : 0) |
                                                             (has(nb[3]) ? 1 : 0));
                const int roll = Rand(0, 99);
                MbDesc &d = pd.mbs[static_cast<size_t>(i)];
                // An IDR picture has no reference, so all its macroblocks are intra whatever the
                // roll. The roll is drawn anyway.
                if (idr || roll < intraPercent) {
                    const int kind = Rand(0, 2);
                    d = kind == 0 ? Pcm() : kind == 1 ? Intra(avail, &qp, qpLo, qpHi) : Intra4x4(avail, has(nb[2]));
                } else {
                    // The left neighbour comes earlier in raster order, so its description is
                    // already final here.
                    d = Inter(has(nb[0]) ? &pd.mbs[static_cast<size_t>(nb[0])] : nullptr);
                }
            }
        }
        return pd;
    }
};

TEST(KelH264ReconOracle, FfmpegDecodesOurReconstructionBitForBit) {
    if (!FfmpegAvailable()) {
        GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    }
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (const int chromaOffset : {0, -5, 7}) {
        SCOPED_TRACE(testing::Message() << "chroma_qp_index_offset " << chromaOffset);
        StreamParams sp;
        sp.widthMbs = 7;
        sp.heightMbs = 5;
        sp.chromaQpIndexOffset = chromaOffset;
        // The first stream runs without weighted prediction, the other two with it.
        sp.weightedPred = chromaOffset != 0;
        StreamWriter writer(sp);
        PictureMaker maker{rng, sp};
        // One entry per picture, decoded in this order. The first must be an IDR picture, as there
        // is nothing before it to predict from.
        struct Plan {
            bool idr;
            int slices;
            std::vector<int> idcs;
            int qpLo, qpHi, intraPercent;
        } plans[] = {
            {true, 1, {0}, 20, 45, 0},        {false, 1, {0}, 24, 40, 10}, {false, 3, {0, 2}, 28, 51, 15},
            {false, 2, {2, 0}, 16, 36, 5},    {false, 1, {1}, 30, 40, 10}, {true, 3, {2, 0, 1}, 30, 51, 0},
            {false, 4, {0, 2, 0, 1}, 36, 51, 20},
        };
        std::vector<Frame> frames;
        std::vector<size_t> ends;
        // Reserving room for all pictures keeps the frames from being relocated while the loop
        // adds to them.
        frames.reserve(std::size(plans));
        for (const Plan &plan : plans) {
            const PictureDesc pd =
                maker.Make(writer, plan.idr, plan.slices, plan.idcs, plan.qpLo, plan.qpHi, plan.intraPercent);
            // Must come before Reconstruct, which asks the writer for the vectors and neighbour
            // availability of this picture.
            writer.AddPicture(pd);
            // Records the stream length after each picture, giving the libopenh264 helper the
            // picture boundaries.
            ends.push_back(writer.Stream().size());
            frames.emplace_back(16 * sp.widthMbs, 16 * sp.heightMbs);
            // The reference is the picture just before this one, already filtered and padded; it
            // is null only for the first.
            const Frame *ref = frames.size() > 1 ? &frames[frames.size() - 2] : nullptr;
            Reconstruct(writer, sp, pd, ref, &frames.back());
            // A fatal failure inside Reconstruct ends only that function, so the test has to stop
            // here before comparing an incomplete picture.
            ASSERT_FALSE(HasFatalFailure());
        }
        const size_t frameSize = frames[0].Raw().size();
        // Compares the first `checked` bytes of every picture.
        const auto compare = [&](const char *decoderName, const Bytes &decoded, size_t checked) {
            SCOPED_TRACE(decoderName);
            // Also catches a decoder that returned nothing. Returning here matters because the
            // loop below indexes the decoded bytes without a bounds check.
            if (decoded.size() != frameSize * frames.size()) {
                ADD_FAILURE() << "decoded " << decoded.size() << " bytes for " << frames.size() << " pictures of "
                              << frameSize;
                return;
            }
            for (size_t f = 0; f < frames.size(); ++f) {
                const Bytes ours = frames[f].Raw();
                // frameSize stands for no difference. For a 112x80 picture, a first difference at
                // byte 9000 is 40 bytes past the 8960 luma bytes, so in the first chroma row at
                // column 40.
                size_t first = frameSize;
                for (size_t k = 0; k < checked && first == frameSize; ++k)
                    if (ours[k] != decoded[f * frameSize + k]) first = k;
                EXPECT_EQ(first, frameSize) << "picture " << f << ": first difference at byte " << first;
            }
        };
        compare("ffmpeg", FfmpegDecode(writer.Stream()), frameSize);
#if KEL_HAVE_OPENH264
        // libopenh264 takes the chroma QP of a macroblock edge from the mean
        // luma QP instead of averaging the two chroma QPs, which differs
        // where the chroma QP mapping bends (a positive chroma offset at high
        // QPs); there only its luma is compared.
        const size_t lumaSize = static_cast<size_t>(frames[0].w * frames[0].h);
        compare("libopenh264", KelTestOpenH264Decode(writer.Stream(), ends), chromaOffset > 0 ? lumaSize : frameSize);
#endif
    }
}

}  // namespace
