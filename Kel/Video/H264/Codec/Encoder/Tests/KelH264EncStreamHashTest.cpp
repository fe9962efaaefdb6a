// Work on the encoder's speed must not change a single decision: for a fixed
// input and settings the stream's bytes are pinned by their hash. The input
// is made here from a fixed seed (no outside program), so the hashes hold on
// any machine; a change that moves them changes what the encoder decides and
// must be measured as rate and quality instead, and the hashes it moves are
// then updated with the reason in the change's description.
#include <random>

#include "Kel/Os/KelTime.h"
#include "Kel/Video/H264/Codec/Encoder/Tests/KelH264EncStreamSupport.h"

namespace KelH264EncTest {
namespace {

// n I420 pictures: a drifting gradient with textured blocks moving at
// different speeds and uniform noise of +-4 that changes every picture.
std::vector<Frame> MovingBlocks(KelUint32 w, KelUint32 h, int n) {
    std::mt19937 rng(43);
    const auto iw = static_cast<int>(w), ih = static_cast<int>(h), lumaSize = iw * ih;
    std::vector<Frame> clip;
    for (int t = 0; t < n; ++t) {
        Frame p(static_cast<size_t>(lumaSize) * 3 / 2);
        for (int y = 0; y < ih; ++y)
            for (int x = 0; x < iw; ++x) {
                int v = 40 + ((x + 3 * t) * 160) / iw + ((y * 40) / ih);
                for (int b = 0; b < 5; ++b) {
                    const int bs = iw / 8, bx = (b * iw / 5 + t * (b + 1) * iw / 160) % (iw - bs),
                              by = (b * ih / 6 + t * (2 - b % 3) * ih / 120 + ih) % (ih - bs);
                    if (x >= bx && x < bx + bs && y >= by && y < by + bs)
                        v = ((((x - bx) / 8) ^ ((y - by) / 8)) & 1) ? 200 - 20 * b : 30 + 15 * b;
                }
                v += static_cast<int>(rng() % 9) - 4;
                p[static_cast<size_t>(y * iw + x)] = static_cast<KelUint8>(std::clamp(v, 0, 255));
            }
        for (int c = 0; c < 2; ++c)
            for (int y = 0; y < ih / 2; ++y)
                for (int x = 0; x < iw / 2; ++x)
                    p[static_cast<size_t>(lumaSize + c * lumaSize / 4 + y * (iw / 2) + x)] = static_cast<KelUint8>(
                        128 + (c ? 30 : -30) * (x + t) / iw + ((y * 20) / ih) - 10 + static_cast<int>(rng() % 3));
        clip.push_back(std::move(p));
    }
    return clip;
}

// 64-bit FNV-1a.
KelUint64 Hash(const std::vector<KelUint8> &bytes) {
    KelUint64 h = 0xcbf29ce484222325ull;
    for (KelUint8 b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

void WithFilter(KelH264EncCfg *cfg, KelH264EncSLyrCfg *) { KelH264EncCfgTFilterSetOn(cfg, true); }

// Neither the temporal filter nor the background detection: the input
// picture is taken as it comes.
void WithoutBackgroundDetection(KelH264EncCfg *cfg, KelH264EncSLyrCfg *) {
    KelH264EncCfgTFilterSetOn(cfg, false);
    KelH264EncCfgTFilterSetBkgRequirement(cfg, 1024, 0, 0, 0);
}

void WithFilterTMode3(KelH264EncCfg *cfg, KelH264EncSLyrCfg *s) {
    KelH264EncCfgTFilterSetOn(cfg, true);
    s->tMode = 3;
}

class KelH264EncStreamHash : public CodecsStartedOnHeldClock {};

TEST_F(KelH264EncStreamHash, StreamsAreThoseOfThePinnedDecisions) {
    struct Row {
        EncCase c;
        KelUint64 hash;
    };
    Row rows[] = {
        {{"1 layer CAVLC QP 28", 320, 192, 0, 28, 0, 12, 8, 0}, 0xc83f111edf3b5770ull},
        {{"1 layer CABAC QP 24, intra 4x4 search", 320, 192, 1, 24, 1, 12, -1, 0}, 0xe326dc5cee472298ull},
        {{"3 layers CAVLC under rate control, temporal filter", 640, 384, 0, 30, 0, 10, -1, 0}, 0xc332fab4c5df7c5full},
        {{"2 layers CABAC QP 30, temporal mode 3, temporal filter", 640, 384, 1, 30, 0, 10, -1, 0}, 0xa6dbc960fa7916e4ull},
        {{"1 layer CAVLC QP 32, small slices, 8x8 transform by cost", 640, 384, 0, 32, 0, 8, -1, 0}, 0x234f402af0c9efccull},
        {{"2 layers CAVLC QP 28, no background detection", 640, 384, 0, 28, 0, 8, -1, 0}, 0xf99f023b6b2c2c1eull},
        {{"1 layer CAVLC under rate control at a rate below the QP range", 320, 192, 0, 26, 0, 16, -1, 0},
         0xbe5deef0964f8dddull},
    };
    rows[2].c.layers = 3;
    rows[2].c.rcMethod = 1;
    rows[2].c.kbps = 900;
    rows[2].c.tune = WithFilter;
    rows[3].c.layers = 2;
    rows[3].c.tune = WithFilterTMode3;
    rows[4].c.sliceBytes = 700;
    rows[4].c.transformSelection = 3;
    rows[5].c.layers = 2;
    rows[5].c.tune = WithoutBackgroundDetection;
    rows[6].c.rcMethod = 1;
    rows[6].c.kbps = 40;
    for (Row &r : rows) {
        SCOPED_TRACE(r.c.name);
        r.c.idrPicId = 5;
        const std::vector<Frame> src = MovingBlocks(r.c.w, r.c.h, r.c.pictures);
        std::vector<std::vector<Frame>> recon;
        const std::vector<KelUint8> stream = Encode(r.c, src, &recon);
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(Hash(stream), r.hash) << std::hex << "0x" << Hash(stream) << " of " << std::dec << stream.size()
                                        << " bytes";
    }
}

}  // namespace
}  // namespace KelH264EncTest
