// A minimal H.264 stream writer for tests: Main profile, CAVLC, progressive
// 4:2:0 frames, one reference picture, picture order = decoding order. It
// writes I_PCM, Intra4x4 and Intra16x16 (every luma and chroma prediction
// mode), P_L0_16x16 and P_Skip macroblocks, all without residual, in any number of slices per
// picture, with explicit weighted prediction and the deblocking controls of
// the slice header. It depends on nothing but the standard library, so that
// the codec's own syntax writers can be checked against a decoder through it.
//
// The writer derives what the syntax needs from earlier macroblocks: the
// motion-vector prediction of P_L0_16x16 (vectors are given as final values),
// the vector of each P_Skip macroblock (MvOf tells it), the predicted
// Intra4x4 modes and the nC of the Intra16x16 DC coefficient token. Which QP each
// macroblock ends up with is the caller's business (slice QP, then the
// mb_qp_delta of each Intra16x16 macroblock).
#ifndef KEL_TESTING_KELTESTH264STREAMWRITER_H
#define KEL_TESTING_KELTESTH264STREAMWRITER_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace KelTestH264 {

class BitWriter {
public:
    void U(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) Bit((value >> i) & 1u);
    }
    void Ue(uint32_t value) {
        const uint64_t v = static_cast<uint64_t>(value) + 1;
        int len = 0;
        while ((v >> (len + 1)) != 0) ++len;
        U(0, len);
        for (int i = len; i >= 0; --i) Bit(static_cast<uint32_t>((v >> i) & 1u));
    }
    void Se(int32_t value) { Ue(value > 0 ? static_cast<uint32_t>(2 * value - 1) : static_cast<uint32_t>(-2 * value)); }
    void Bit(uint32_t b) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bits_ % 8));
        ++bits_;
    }
    void AlignZero() {
        while (bits_ % 8 != 0) Bit(0);
    }
    void Trailing() {
        Bit(1);
        AlignZero();
    }
    // Bit string such as "000011".
    void Code(const char *bits) {
        for (; *bits; ++bits) Bit(*bits == '1');
    }
    const std::vector<uint8_t> &Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// Start code, NAL header and the payload with emulation prevention.
inline void AppendNal(std::vector<uint8_t> *out, int refIdc, int type, const std::vector<uint8_t> &rbsp) {
    const uint8_t head[] = {0, 0, 0, 1, static_cast<uint8_t>((refIdc << 5) | type)};
    out->insert(out->end(), head, head + sizeof head);
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out->push_back(3);
            zeros = 0;
        }
        out->push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

enum class MbKind { Pcm, Intra4x4, Intra16x16, PL0_16x16, PSkip };

// Position of 4x4 block blk (the standard's luma block scan) in 4-sample units.
inline int BlkX(int blk) { return (blk & 1) | ((blk >> 1) & 2); }
inline int BlkY(int blk) { return ((blk >> 1) & 1) | ((blk >> 2) & 2); }
inline int BlkAt(int x, int y) { return (x & 1) | ((y & 1) << 1) | ((x >> 1) << 2) | ((y >> 1) << 3); }

// Neighbour availability of 4x4 block blk for intra prediction (1 up-left,
// 2 up-right, 4 up, 8 left) from the availability of the macroblock's left,
// upper, upper-right and upper-left neighbours.
inline uint8_t Intra4x4Flags(int blk, bool left, bool up, bool upRight, bool upLeft) {
    const int x = BlkX(blk), y = BlkY(blk);
    const bool l = x > 0 || left, u = y > 0 || up;
    const bool ul = x > 0 && y > 0 ? true : x > 0 ? up : y > 0 ? left : upLeft;
    bool ur;
    if (y == 0) {
        ur = x < 3 ? up : upRight;
    } else {
        ur = x < 3 && BlkAt(x + 1, y - 1) < blk;
    }
    return static_cast<uint8_t>((ul ? 1 : 0) | (ur ? 2 : 0) | (u ? 4 : 0) | (l ? 8 : 0));
}

struct MbDesc {
    MbKind kind = MbKind::PL0_16x16;
    int pred16x16 = 2;    // Intra16x16PredMode: 0 vertical, 1 horizontal, 2 DC, 3 plane
    std::array<int, 16> pred4x4{};  // Intra4x4PredMode of each block (block scan order)
    int predChroma = 0;   // intra_chroma_pred_mode: 0 DC, 1 horizontal, 2 vertical, 3 plane
    int qpDelta = 0;      // mb_qp_delta of an Intra16x16 macroblock
    int mvx = 0, mvy = 0; // P_L0_16x16: the vector itself, in quarter samples
    std::array<uint8_t, 384> pcm{};  // I_PCM: 256 luma, 64 Cb, 64 Cr samples in raster order
};

struct Weights {
    int lumaLog2Denom = 0, chromaLog2Denom = 0;
    bool lumaFlag = false;
    int lumaWeight = 1, lumaOffset = 0;
    bool chromaFlag = false;
    int chromaWeight[2] = {1, 1}, chromaOffset[2] = {0, 0};
};

struct SliceDesc {
    int firstMb = 0, numMbs = 0;
    int qp = 26;
    int disableDeblockingIdc = 0;  // 0, 1 or 2
    int alphaDiv2 = 0, betaDiv2 = 0;
    Weights weights;  // P slices of a stream with weighted prediction
};

struct PictureDesc {
    bool idr = false;  // IDR pictures hold I slices, the others P slices
    std::vector<SliceDesc> slices;
    std::vector<MbDesc> mbs;  // one per macroblock, raster order
};

struct StreamParams {
    int widthMbs = 1, heightMbs = 1;
    int chromaQpIndexOffset = 0;
    bool weightedPred = false;
};

class StreamWriter {
public:
    explicit StreamWriter(const StreamParams &p) : p_(p) {
        BitWriter sps;
        sps.U(77, 8);  // profile_idc: Main
        sps.U(0, 8);   // constraint flags, reserved
        sps.U(30, 8);  // level_idc
        sps.Ue(0);     // seq_parameter_set_id
        sps.Ue(0);     // log2_max_frame_num_minus4
        sps.Ue(2);     // pic_order_cnt_type: output in decoding order
        sps.Ue(1);     // max_num_ref_frames
        sps.U(0, 1);   // gaps_in_frame_num_value_allowed_flag
        sps.Ue(static_cast<uint32_t>(p.widthMbs - 1));
        sps.Ue(static_cast<uint32_t>(p.heightMbs - 1));
        sps.U(1, 1);  // frame_mbs_only_flag
        sps.U(1, 1);  // direct_8x8_inference_flag
        sps.U(0, 1);  // frame_cropping_flag
        sps.U(0, 1);  // vui_parameters_present_flag
        sps.Trailing();
        AppendNal(&stream_, 3, 7, sps.Bytes());
        BitWriter pps;
        pps.Ue(0);                          // pic_parameter_set_id
        pps.Ue(0);                          // seq_parameter_set_id
        pps.U(0, 1);                        // entropy_coding_mode_flag: CAVLC
        pps.U(0, 1);                        // bottom_field_pic_order_in_frame_present_flag
        pps.Ue(0);                          // num_slice_groups_minus1
        pps.Ue(0);                          // num_ref_idx_l0_default_active_minus1
        pps.Ue(0);                          // num_ref_idx_l1_default_active_minus1
        pps.U(p.weightedPred ? 1 : 0, 1);   // weighted_pred_flag
        pps.U(0, 2);                        // weighted_bipred_idc
        pps.Se(0);                          // pic_init_qp_minus26
        pps.Se(0);                          // pic_init_qs_minus26
        pps.Se(p.chromaQpIndexOffset);      // chroma_qp_index_offset
        pps.U(1, 1);                        // deblocking_filter_control_present_flag
        pps.U(0, 1);                        // constrained_intra_pred_flag
        pps.U(0, 1);                        // redundant_pic_cnt_present_flag
        pps.Trailing();
        AppendNal(&stream_, 3, 8, pps.Bytes());
    }

    void AddPicture(const PictureDesc &pic) {
        const int n = p_.widthMbs * p_.heightMbs;
        if (pic.idr) frameNum_ = 0;
        sliceOf_.assign(static_cast<size_t>(n), -1);
        kinds_.assign(static_cast<size_t>(n), MbKind::PL0_16x16);
        modes4x4_.assign(static_cast<size_t>(n), {});
        mvs_.assign(static_cast<size_t>(n), {0, 0});
        for (size_t s = 0; s < pic.slices.size(); ++s) {
            const SliceDesc &sd = pic.slices[s];
            BitWriter b;
            b.Ue(static_cast<uint32_t>(sd.firstMb));  // first_mb_in_slice
            b.Ue(pic.idr ? 7 : 5);                     // slice_type: all I or all P
            b.Ue(0);                                   // pic_parameter_set_id
            b.U(static_cast<uint32_t>(frameNum_ & 15), 4);
            if (pic.idr) b.Ue(idrId_);
            if (!pic.idr) {
                b.U(0, 1);  // num_ref_idx_active_override_flag
                b.U(0, 1);  // ref_pic_list_modification_flag_l0
                if (p_.weightedPred) {
                    const Weights &w = sd.weights;
                    b.Ue(static_cast<uint32_t>(w.lumaLog2Denom));
                    b.Ue(static_cast<uint32_t>(w.chromaLog2Denom));
                    b.U(w.lumaFlag, 1);
                    if (w.lumaFlag) {
                        b.Se(w.lumaWeight);
                        b.Se(w.lumaOffset);
                    }
                    b.U(w.chromaFlag, 1);
                    if (w.chromaFlag) {
                        for (int j = 0; j < 2; ++j) {
                            b.Se(w.chromaWeight[j]);
                            b.Se(w.chromaOffset[j]);
                        }
                    }
                }
            }
            if (pic.idr) {
                b.U(0, 1);  // no_output_of_prior_pics_flag
                b.U(0, 1);  // long_term_reference_flag
            } else {
                b.U(0, 1);  // adaptive_ref_pic_marking_mode_flag
            }
            b.Se(sd.qp - 26);  // slice_qp_delta
            b.Ue(static_cast<uint32_t>(sd.disableDeblockingIdc));
            if (sd.disableDeblockingIdc != 1) {
                b.Se(sd.alphaDiv2);
                b.Se(sd.betaDiv2);
            }
            skipRun_ = 0;
            for (int i = sd.firstMb; i < sd.firstMb + sd.numMbs; ++i) {
                sliceOf_[static_cast<size_t>(i)] = static_cast<int>(s);
                WriteMb(&b, pic, i, !pic.idr);
            }
            if (skipRun_ > 0) b.Ue(skipRun_);  // the slice ends with skipped macroblocks
            b.Trailing();
            AppendNal(&stream_, 3, pic.idr ? 5 : 1, b.Bytes());
        }
        if (pic.idr) ++idrId_;
        ++frameNum_;
    }

    const std::vector<uint8_t> &Stream() const { return stream_; }

    // Whether macroblock j is available to macroblock i (decoded before it in
    // the same slice); the caller's reconstruction uses the same rule.
    bool Available(int i, int j) const {
        return j >= 0 && j < i && sliceOf_[static_cast<size_t>(j)] == sliceOf_[static_cast<size_t>(i)];
    }
    // The vector of macroblock i of the last picture (P_L0_16x16 or P_Skip).
    std::array<int, 2> MvOf(int i) const {
        const Mv &mv = mvs_[static_cast<size_t>(i)];
        return {mv.x, mv.y};
    }
    // Neighbours of macroblock i (-1 outside the picture): left, up, up-right, up-left.
    std::array<int, 4> Neighbours(int i) const {
        const int w = p_.widthMbs, x = i % w, y = i / w;
        return {x > 0 ? i - 1 : -1, y > 0 ? i - w : -1, y > 0 && x + 1 < w ? i - w + 1 : -1,
                y > 0 && x > 0 ? i - w - 1 : -1};
    }

private:
    struct Mv {
        int x, y;
    };

    void WriteMb(BitWriter *b, const PictureDesc &pic, int i, bool pSlice) {
        const MbDesc &mb = pic.mbs[static_cast<size_t>(i)];
        kinds_[static_cast<size_t>(i)] = mb.kind;
        if (mb.kind == MbKind::PSkip) {
            mvs_[static_cast<size_t>(i)] = PredictSkipMv(i);
            ++skipRun_;
            return;
        }
        if (pSlice) b->Ue(skipRun_);  // mb_skip_run
        skipRun_ = 0;
        const uint32_t intraBase = pSlice ? 5 : 0;
        switch (mb.kind) {
            case MbKind::Pcm:
                b->Ue(intraBase + 25);
                b->AlignZero();
                for (uint8_t s : mb.pcm) b->U(s, 8);
                break;
            case MbKind::Intra16x16: {
                b->Ue(intraBase + 1 + static_cast<uint32_t>(mb.pred16x16));  // no coded residual
                b->Ue(static_cast<uint32_t>(mb.predChroma));
                b->Se(mb.qpDelta);
                // Intra16x16DCLevel: coeff_token of no coefficients for nC from
                // the neighbouring blocks (I_PCM counts 16, everything else 0).
                const std::array<int, 4> nb = Neighbours(i);
                const bool hasA = Available(i, nb[0]), hasB = Available(i, nb[1]);
                const int nA = hasA && kinds_[static_cast<size_t>(nb[0])] == MbKind::Pcm ? 16 : 0;
                const int nB = hasB && kinds_[static_cast<size_t>(nb[1])] == MbKind::Pcm ? 16 : 0;
                const int nC = hasA && hasB ? (nA + nB + 1) >> 1 : hasA ? nA : hasB ? nB : 0;
                b->Code(nC < 2 ? "1" : nC < 4 ? "11" : nC < 8 ? "1111" : "000011");
                break;
            }
            case MbKind::PSkip:
                break;
            case MbKind::Intra4x4: {
                b->Ue(intraBase + 0);  // I_NxN (no transform_size_8x8_flag without the PPS extension)
                modes4x4_[static_cast<size_t>(i)] = mb.pred4x4;
                for (int blk = 0; blk < 16; ++blk) {
                    const int mode = mb.pred4x4[static_cast<size_t>(blk)], pred = PredictedMode4x4(i, blk);
                    if (mode == pred) {
                        b->U(1, 1);  // prev_intra4x4_pred_mode_flag
                    } else {
                        b->U(0, 1);
                        b->U(static_cast<uint32_t>(mode < pred ? mode : mode - 1), 3);  // rem_intra4x4_pred_mode
                    }
                }
                b->Ue(static_cast<uint32_t>(mb.predChroma));
                b->Ue(3);  // coded_block_pattern 0 (intra mapping); no mb_qp_delta then
                break;
            }
            case MbKind::PL0_16x16: {
                b->Ue(0);  // mb_type P_L0_16x16; one reference: no ref_idx_l0
                const Mv pred = PredictMv(i);
                b->Se(mb.mvx - pred.x);
                b->Se(mb.mvy - pred.y);
                b->Ue(0);  // coded_block_pattern 0 (inter mapping)
                mvs_[static_cast<size_t>(i)] = {mb.mvx, mb.mvy};
                break;
            }
        }
    }

    // Intra4x4PredMode prediction: DC when a neighbouring macroblock is
    // unavailable, its mode when the neighbour is Intra4x4, DC for any other
    // macroblock, the smaller of the two.
    int PredictedMode4x4(int i, int blk) const {
        const int x = BlkX(blk), y = BlkY(blk);
        const std::array<int, 4> nb = Neighbours(i);
        auto mode = [&](int mbIdx, int b, bool inside) {
            if (inside) return modes4x4_[static_cast<size_t>(i)][static_cast<size_t>(b)];
            if (!Available(i, mbIdx)) return -1;
            if (kinds_[static_cast<size_t>(mbIdx)] != MbKind::Intra4x4) return 2;
            return modes4x4_[static_cast<size_t>(mbIdx)][static_cast<size_t>(b)];
        };
        const int a = x > 0 ? mode(i, BlkAt(x - 1, y), true) : mode(nb[0], BlkAt(3, y), false);
        const int bm = y > 0 ? mode(i, BlkAt(x, y - 1), true) : mode(nb[1], BlkAt(x, 3), false);
        return a < 0 || bm < 0 ? 2 : std::min(a, bm);
    }

    bool IsInter(int j) const {
        return kinds_[static_cast<size_t>(j)] == MbKind::PL0_16x16 || kinds_[static_cast<size_t>(j)] == MbKind::PSkip;
    }

    // P_Skip: zero when the left or upper macroblock is unavailable or holds a
    // zero vector of reference 0, else the 16x16 prediction.
    Mv PredictSkipMv(int i) const {
        const std::array<int, 4> nb = Neighbours(i);
        for (const int j : {nb[0], nb[1]}) {
            if (!Available(i, j)) return {0, 0};
            if (IsInter(j) && mvs_[static_cast<size_t>(j)].x == 0 && mvs_[static_cast<size_t>(j)].y == 0) return {0, 0};
        }
        return PredictMv(i);
    }

    // Median prediction of a 16x16 partition with one reference picture.
    Mv PredictMv(int i) const {
        const std::array<int, 4> nb = Neighbours(i);
        struct N {
            bool available;
            int ref;
            Mv mv;
        };
        auto get = [&](int j) {
            if (!Available(i, j)) return N{false, -1, {0, 0}};
            if (!IsInter(j)) return N{true, -1, {0, 0}};
            return N{true, 0, mvs_[static_cast<size_t>(j)]};
        };
        N a = get(nb[0]), bN = get(nb[1]), c = get(nb[2]);
        if (!c.available) c = get(nb[3]);
        if (!bN.available && !c.available && a.available) bN = c = a;
        const int matches = (a.ref == 0) + (bN.ref == 0) + (c.ref == 0);
        if (matches == 1) return a.ref == 0 ? a.mv : bN.ref == 0 ? bN.mv : c.mv;
        auto median = [](int x, int y, int z) { return std::max(std::min(x, y), std::min(std::max(x, y), z)); };
        return {median(a.mv.x, bN.mv.x, c.mv.x), median(a.mv.y, bN.mv.y, c.mv.y)};
    }

    StreamParams p_;
    std::vector<uint8_t> stream_;
    int frameNum_ = 0;
    uint32_t idrId_ = 0;
    std::vector<int> sliceOf_;
    std::vector<MbKind> kinds_;
    std::vector<Mv> mvs_;
    uint32_t skipRun_ = 0;
    std::vector<std::array<int, 16>> modes4x4_;
};

}  // namespace KelTestH264

#endif  // KEL_TESTING_KELTESTH264STREAMWRITER_H
