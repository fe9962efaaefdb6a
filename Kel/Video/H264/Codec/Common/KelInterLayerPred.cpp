/*
 * Derives enhancement-layer macroblock data from the base layer: sample positions, inferred modes
 * and motion vectors, and an intra prediction. The position getters need a KelResamplingInfo that
 * KelResamplingInfoInit has filled, while the fixed 1:1 and 1:2 paths do not use one. Mode
 * inference runs either from an enhancement range or from a base range, and both end in the shared
 * InferSame and InferHalf. For 1:2 intra, QuadrantRef gathers one base quadrant with its border
 * into the slice's blIntra buffers, and the selected interpolation kernel then filters those into
 * the slice's prediction planes.
 */
#include "Kel/Video/H264/Codec/Common/KelInterLayerPred.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>


// The kernel receives only predY and writes 256 + 64 + 64 bytes from there, so reordering or
// padding these fields would send the chroma samples to the wrong place.
static_assert(offsetof(KelSlice, predU) == offsetof(KelSlice, predY) + 256 &&
                  offsetof(KelSlice, predV) == offsetof(KelSlice, predU) + 64,
              "the intra up-sampler writes luma and both chroma predictions as one block");

namespace {

// A zero divisor yields 0, so a scaled size of 0 gives a scale of 0 instead of a division fault.
KelUint32 Div(KelUint32 a, KelUint32 b) { return b ? a / b : 0; }

// Fixed-point terms for one axis. The scale is ref / scaled with s fraction bits, rounded by
// adding scaled / 2 before the division. For ref 8, scaled 16 and s = 16 this gives scale 32768
// and add 16384 + 2048 = 18432. With refPhase 0, addC equals add; with phase 0, deltaC equals
// delta.
void InitAxis(KelUint32 levelIdc, KelUint32 scaled, KelUint32 ref, KelInt32 refPhase, KelInt32 phase,
              KelUint32 *shift, KelUint32 *scale, KelUint32 *add, KelUint32 *addC, KelUint32 *delta,
              KelUint32 *deltaC) {
    // Above level 30 the shift is as large as it can be with ref << s still below 2^31: ref 1920
    // has 11 significant bits, so s = 20 and the product is 2013265920. Only the low byte of
    // levelIdc is compared.
    const KelUint32 s = static_cast<KelUint8>(levelIdc) <= 30 ? 16 : 31 - static_cast<KelUint32>(std::bit_width(ref));
    *shift = s;
    *scale = Div((ref << s) + scaled / 2, scaled);
    *add = Div((ref << (s - 1)) + scaled / 2, scaled) + (1u << (s - 5));
    *addC = Div(((ref * static_cast<KelUint32>(2 + refPhase)) << (s - 2)) + scaled / 2, scaled) + (1u << (s - 5));
    *delta = 8;
    *deltaC = static_cast<KelUint32>(4 * (2 + phase));
}

// Shifting by four less than the full precision leaves the result in sixteenths of a sample. With
// scale 32768, add 18432, shift 16 and delta 8, x = 0 gives 4 - 8 = -4 and x = 1 gives 12 - 8 = 4:
// a quarter sample before and after base sample 0.
KelInt32 BlPt(KelInt32 x, KelInt32 offset, KelUint32 scale, KelUint32 add, KelUint32 shift, KelUint32 delta) {
    const KelUint32 v = ((static_cast<KelUint32>(x - offset) * scale + add) >> (shift - 4)) - delta;
    // The subtraction may wrap below zero in unsigned arithmetic; this conversion turns it back
    // into the small negative position.
    return static_cast<KelInt32>(v);
}

KelMv Double(KelMv v) { return kelinterlayer::InferDouble(v); }

bool IsInter(const KelMb &m) { return kelinterlayer::InferIsInter(m); }

using kelinterlayer::InferHalf;
using kelinterlayer::InferSame;

}  // namespace

void KelResamplingInfoInit(KelResamplingInfo *info, KelUint32 levelIdc, KelUint32 scaledW, KelUint32 scaledH,
                           KelUint32 refW, KelUint32 refH, KelInt32 refPhaseXC, KelInt32 refPhaseYC,
                           KelInt32 phaseXC, KelInt32 phaseYC) {
    InitAxis(levelIdc, scaledW, refW, refPhaseXC, phaseXC, &info->shiftX, &info->scaleX, &info->addX, &info->addXC,
             &info->deltaX, &info->deltaXC);
    // Each axis chooses its shift from its own reference size, so the two can differ: above level
    // 30, a 640x480 reference gives shiftX 21 and shiftY 22.
    InitAxis(levelIdc, scaledH, refH, refPhaseYC, phaseYC, &info->shiftY, &info->scaleY, &info->addY, &info->addYC,
             &info->deltaY, &info->deltaYC);
}

KelInt32 KelResamplingInfoGetBlPtX_(const KelResamplingInfo *i, KelInt32 x, KelInt32 offset) {
    return BlPt(x, offset, i->scaleX, i->addX, i->shiftX, i->deltaX);
}
KelInt32 KelResamplingInfoGetBlPtY_(const KelResamplingInfo *i, KelInt32 y, KelInt32 offset) {
    return BlPt(y, offset, i->scaleY, i->addY, i->shiftY, i->deltaY);
}
// Chroma shares luma's scale and shift, and only the add and delta terms carry its phase.
KelInt32 KelResamplingInfoGetBlPtXC_(const KelResamplingInfo *i, KelInt32 x, KelInt32 offset) {
    return BlPt(x, offset, i->scaleX, i->addXC, i->shiftX, i->deltaXC);
}
KelInt32 KelResamplingInfoGetBlPtYC_(const KelResamplingInfo *i, KelInt32 y, KelInt32 offset) {
    return BlPt(y, offset, i->scaleY, i->addYC, i->shiftY, i->deltaYC);
}

// Enhancement addresses first .. end - 1, row by row: rows from the first
// address's row to the last's, below elHeightMbs - max(offsetY, 0); columns
// from the first address's column (first row; 0 in later rows) up to the last
// address's column, below elWidthMbs - max(offsetX, 0). The offsets bound the
// range but are not part of the mapping.
KelH264Status KelPredictFromBl_(KelUint32 sMode, KelMb *elMbs, void *, const KelMb *blMbs, void *, KelUint32 first,
                                KelUint32 end, KelInt32 offsetX, KelInt32 offsetY, KelUint32 elWidthMbs,
                                KelUint32 elHeightMbs, KelUint32 blWidthMbs, void *) {
    if (sMode > KEL_H264_SMODE_OneToTwo) return KEL_H264_STATUS_UnsupportedSMode;
    // Must come before the next line: an empty range would wrap end - 1, and a zero width would
    // divide by zero.
    if (end <= first || elWidthMbs == 0) return KEL_H264_STATUS_Success;
    const KelUint32 last = end - 1, w = elWidthMbs;
    // Signed 64-bit limits may go to zero or below when an offset exceeds the layer size, and the
    // loops then simply do not run.
    const KelInt64 rowLimit = static_cast<KelInt64>(elHeightMbs) - std::max(offsetY, 0);
    const KelInt64 colLimit = static_cast<KelInt64>(elWidthMbs) - std::max(offsetX, 0);
    for (KelInt64 y = first / w; y <= last / w && y < rowLimit; ++y) {
        const KelInt64 x0 = y == first / w ? first % w : 0;
        // The last address's column bounds every row, not just the final one. With width 10, first
        // 5 and end 13, x1 is 2: row 0 starts at column 5 and visits nothing, row 1 visits columns
        // 0 to 2.
        const KelInt64 x1 = std::min<KelInt64>(last % w, colLimit - 1);
        for (KelInt64 x = x0; x <= x1; ++x) {
            KelMb &e = elMbs[y * w + x];
            if (sMode == KEL_H264_SMODE_OneToOne) {
                InferSame(e, blMbs[y * blWidthMbs + x]);
                continue;
            }
            // Four enhancement macroblocks share one base record, and the parities choose its
            // quadrant: (5, 2) uses base (2, 1) and quadrant 1.
            const KelMb &b = blMbs[(y / 2) * blWidthMbs + x / 2];
            const KelH264Status st = InferHalf(e, b, static_cast<KelUint32>((x % 2) + 2 * (y % 2)), false);
            // Records inferred before the refusal keep their new values.
            if (st != KEL_H264_STATUS_Success) return st;
        }
    }
    return KEL_H264_STATUS_Success;
}

KelH264Status KelPredictMbFromBl_(KelUint32 sMode, KelMb *e, const KelMb *b, KelUint32 quadrant) {
    return KelInterLayerInferMb_(sMode, e, b, quadrant);
}

KelH264Status KelPredictToEl_(KelUint32 sMode, const KelMb *blMbs, void *, KelMb *elMbs, void *, KelUint32 blWidthMbs,
                              KelUint32 first, KelUint32 end) {
    if (sMode > KEL_H264_SMODE_OneToTwo) return KEL_H264_STATUS_UnsupportedSMode;
    if (blWidthMbs == 0) return KEL_H264_STATUS_Success;
    for (KelUint32 n = first; n < end; ++n) {
        const KelMb &b = blMbs[n];
        if (sMode == KEL_H264_SMODE_OneToOne) {
            InferSame(elMbs[n], b);
            continue;
        }
        // With a base width of 10, n = 13 is base (3, 1); its quadrant 3 lands at 3 * 20 + 7 = 67
        // in the enhancement layer. The 64-bit types keep the products from wrapping.
        const KelUint64 x = n % blWidthMbs, y = n / blWidthMbs, elW = 2ull * blWidthMbs;
        // The status can be dropped because InferHalf refuses a sub type only when toEl is false.
        for (KelUint32 q = 0; q < 4; ++q) InferHalf(elMbs[(2 * y + q / 2) * elW + 2 * x + q % 2], b, q, true);
    }
    return KEL_H264_STATUS_Success;
}

void KelInterMvFromBl1To2_C_(KelMv *dst, const KelMv *src) {
    for (int k = 0; k < 4; ++k) {
        const KelMv v = Double(src[k]);
        // A base 4x4 block covers an 8x8 block after doubling, hence four equal vectors: src[1] =
        // (3, -2) fills dst[4] to dst[7] with (6, -4).
        for (int j = 0; j < 4; ++j) dst[4 * k + j] = v;
    }
}

namespace {

KelUint8 Clip255(KelInt32 v) { return static_cast<KelUint8>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The reference array of one plane of the quadrant, built in the frame of
// the lower-right quadrant: c(i, j) lies i rows and j columns outward from
// the base macroblock's outer corner sample c(0, 0). n: quadrant size (8 or
// 4), b: border (2 or 1).
class QuadrantRef {
  public:
    // h is the neighbour beside the base macroblock, v the one above or below, d the diagonal one.
    // u lies in h's column on the side away from v, and l in v's row on the side away from h. No
    // samples are read from u or l; they only choose between filter and copy in the border
    // helpers.
    struct Avail {
        bool h, v, d, u, l;
    };

    // Indices run from lo_ to b_, so luma (n 8, b 2) spans -9 to 2, 12 entries, and chroma (n 4, b
    // 1) spans -4 to 1, 6 entries.
    QuadrantRef(const KelUint8 *origin, KelInt64 pitch, KelInt64 cornerX, KelInt64 cornerY, int sx, int sy, int n,
                int b)
        : origin_(origin), pitch_(pitch), cx_(cornerX), cy_(cornerY), sx_(sx), sy_(sy), n_(n), b_(b), lo_(-(n + b - 1)) {}

    // Reads C and the available neighbours, builds the rest.
    void Build(const Avail &a) {
        for (int i = lo_; i <= b_; ++i)
            for (int j = lo_; j <= b_; ++j) {
                // Entries in an unavailable neighbour get 0 without touching the picture, since
                // that position may lie outside it. The steps below overwrite them.
                const bool inC = i <= 0 && j <= 0;
                const bool avail = inC || (i <= 0 ? a.h : j <= 0 ? a.v : a.d);
                At(i, j) = avail ? Pic(i, j) : 0;
            }
        if (a.d) {
            if (!a.h) {
                // s is a path up column 0 of the base macroblock for k <= 0, continuing through
                // the missing corner's vertical neighbour into the diagonal one. If that vertical
                // neighbour is missing too, the rounded mean of the two diagonal corners bridges
                // the gap.
                const int v = a.v ? At(1, 0) : (At(1, 1) + At(0, 0) + 1) >> 1;
                auto s = [&](int k) { return k <= 0 ? Pic(k, 0) : k == 1 ? v : k == 2 ? At(1, 1) : At(1, 2); };
                // The value depends only on i + j, so it is constant along anti-diagonals. At(1,
                // 2) is reached only for j = 2, which needs the two-sample border.
                for (int i = -(n_ - 1); i <= 0; ++i)
                    for (int j = 1; j <= b_; ++j) At(i, j) = F(s(i + j - 1), s(i + j), s(i + j + 1));
                BorderRows(a.u);
            }
            if (!a.v) {
                // The mirror of the case above. It tests a.h rather than trusting At(0, 1), which
                // by now may hold a filled-in value.
                const int h = a.h ? At(0, 1) : (At(1, 1) + At(0, 0) + 1) >> 1;
                auto t = [&](int k) { return k <= 0 ? Pic(0, k) : k == 1 ? h : k == 2 ? At(1, 1) : At(2, 1); };
                for (int j = -(n_ - 1); j <= 0; ++j)
                    for (int i = 1; i <= b_; ++i) At(i, j) = F(t(i + j - 1), t(i + j), t(i + j + 1));
                BorderCols(a.l);
            }
            return;
        }
        // Without the diagonal neighbour there is nothing to filter towards, so the edge column is
        // repeated outward.
        if (!a.h) {
            for (int i = -(n_ - 1); i <= 0; ++i)
                for (int j = 1; j <= b_; ++j) At(i, j) = Pic(i, 0);
            BorderRows(a.u);
            if (a.v) {  // D from V's samples of the same row
                for (int i = 1; i <= b_; ++i)
                    for (int j = 1; j <= b_; ++j) At(i, j) = At(i, 0);
            }
        }
        // Has to follow the horizontal fill: row 0 is copied down up to column b_, so its outer
        // columns must already be complete.
        if (!a.v) {  // V (and D's columns) down from the completed row 0
            for (int i = 1; i <= b_; ++i)
                for (int j = -(n_ - 1); j <= b_; ++j) At(i, j) = At(0, j);
            BorderCols(a.l);
        }
        if (a.h && a.v) {
            // Only the diagonal corner is missing here, and it is smoothed from its three nearest
            // samples: 100, 104 and 110 give (100 + 208 + 110 + 2) >> 2 = 105.
            At(1, 1) = F(At(1, 0), At(0, 0), At(0, 1));
            if (b_ == 2) {
                At(2, 2) = At(1, 1);
                At(1, 2) = F(At(0, 0), At(0, 1), At(0, 2));
                At(2, 1) = F(At(0, 0), At(1, 0), At(2, 0));
            }
        }
    }

    // With every neighbour available the array is the picture's samples
    // unchanged: Build and Store reduce to a copy of the square in picture
    // orientation.
    void CopyAllAvailable(KelUint8 *out, int stride) const {
        const int size = n_ + 2 * b_;
        // Finds the top-left sample of the square. For luma in base row by, a lower quadrant
        // starts at 16 * by + 6 and an upper one at 16 * by - 2.
        const KelInt64 row0 = sy_ > 0 ? cy_ + lo_ : cy_ - b_, col0 = sx_ > 0 ? cx_ + lo_ : cx_ - b_;
        const KelUint8 *from = origin_ + row0 * pitch_ + col0;
        // The two sizes the planes use, each a fixed-size copy.
        if (size == 12) CopyRows<12>(from, pitch_, out, stride);
        else if (size == 6) CopyRows<6>(from, pitch_, out, stride);
        else
            for (int r = 0; r < size; ++r) std::memcpy(out + r * stride, from + r * pitch_, static_cast<size_t>(size));
    }

    // Writes the array in picture orientation, rows of `stride` bytes.
    // (The array spans size entries each way, lo_ to b_: output row r is
    // entry row r + lo_ downwards, b_ - r upwards; the columns alike.)
    void Store(KelUint8 *out, int stride) const {
        const int size = n_ + 2 * b_;
        for (int r = 0; r < size; ++r, out += stride) {
            // Undoes the mirroring: when the quadrant faces up or left, the outermost entry comes
            // first in the picture.
            const int *row = a_[sy_ > 0 ? r : size - 1 - r];
            if (sx_ > 0)
                for (int c = 0; c < size; ++c) out[c] = static_cast<KelUint8>(row[c]);
            else
                for (int c = 0; c < size; ++c) out[c] = static_cast<KelUint8>(row[size - 1 - c]);
        }
    }

  private:
    template <int N>
    static void CopyRows(const KelUint8 *from, KelInt64 pitch, KelUint8 *out, int stride) {
        for (int r = 0; r < N; ++r) std::memcpy(out + r * stride, from + r * pitch, N);
    }
    static int F(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }
    int Pic(int i, int j) const { return origin_[(cy_ + sy_ * i) * pitch_ + cx_ + sx_ * j]; }
    int &At(int i, int j) { return a_[i - lo_][j - lo_]; }
    int At(int i, int j) const { return a_[i - lo_][j - lo_]; }
    // H samples of the border rows beyond the quadrant: along the diagonal
    // when U is available, else a copy along the row.
    void BorderRows(bool u) {
        // Filters along the other diagonal, i - j, using column 0 of the base macroblock itself;
        // the furthest row read, -12 for luma, is still inside it.
        for (int i = lo_; i <= -n_; ++i)
            for (int j = 1; j <= b_; ++j)
                At(i, j) = u ? F(Pic(i - j - 1, 0), Pic(i - j, 0), Pic(i - j + 1, 0)) : Pic(i, 0);
    }
    void BorderCols(bool l) {
        for (int j = lo_; j <= -n_; ++j)
            for (int i = 1; i <= b_; ++i)
                At(i, j) = l ? F(Pic(0, j - i - 1), Pic(0, j - i), Pic(0, j - i + 1)) : Pic(0, j);
    }

    const KelUint8 *origin_;
    KelInt64 pitch_, cx_, cy_;
    int sx_, sy_, n_, b_, lo_;
    // Build writes every entry before anything reads it.
    int a_[12][12];
};

}  // namespace

KelH264Status KelResampleIntraPixels1To2_(void *, const KelImage *blPic, const KelMb *blMbs, KelUint32 blWidthMbs,
                                          KelUint32 blHeightMbs, KelSlice *slice, KelBool constrained) {
    const KelInt64 bx = slice->mbX / 2, by = slice->mbY / 2;
    if (bx >= blWidthMbs || by >= blHeightMbs) return KEL_H264_STATUS_UnsupportedMbMode;
    const KelMb &c = blMbs[by * blWidthMbs + bx];
    if (IsInter(c)) return KEL_H264_STATUS_UnsupportedMbMode;
    // The parity tells which side of the base macroblock the quadrant touches, and so which
    // neighbours its border reaches into.
    const int sx = (slice->mbX & 1) ? 1 : -1, sy = (slice->mbY & 1) ? 1 : -1;
    auto avail = [&](int dx, int dy) {
        const KelInt64 x = bx + dx, y = by + dy;
        // The bounds test has to precede the record lookup. An inter neighbour never counts, and
        // with constrained set neither does one from another slice.
        if (x < 0 || y < 0 || x >= blWidthMbs || y >= blHeightMbs) return false;
        const KelMb &m = blMbs[y * blWidthMbs + x];
        return !IsInter(m) && (!constrained || m.sliceIdx == c.sliceIdx);
    };
    const QuadrantRef::Avail a{avail(sx, 0), avail(0, sy), avail(sx, sy), avail(sx, -sy), avail(-sx, sy)};
    for (int p = 0; p < 3; ++p) {
        const int size = p == 0 ? 16 : 8;
        const KelUint8 *origin = p == 0 ? blPic->luma[0] : blPic->chroma[p - 1];
        const KelInt64 pitch = p == 0 ? blPic->pitchY : blPic->pitchC;
        // The corner is the base macroblock's outermost sample on the quadrant's side: mbX = 5
        // gives bx = 2 and luma column 47, mbX = 4 gives column 32.
        QuadrantRef ref(origin, pitch, size * bx + (sx > 0 ? size - 1 : 0), size * by + (sy > 0 ? size - 1 : 0), sx, sy,
                        size / 2, p == 0 ? 2 : 1);
        KelUint8 *out = p == 0 ? slice->blIntraY : p == 1 ? slice->blIntraU : slice->blIntraV;
        // u and l are irrelevant here, because they only steer the filling of missing samples.
        if (a.h && a.v && a.d) {
            ref.CopyAllAvailable(out, p == 0 ? 16 : 8);
            continue;
        }
        ref.Build(a);
        ref.Store(out, p == 0 ? 16 : 8);
    }
    // Runs once after the loop, as it consumes all three prepared arrays and fills predU and predV
    // through the predY pointer.
    KelResampleIntraPixels1To2InterpolateSelected_(slice->predY, slice->blIntraY, slice->blIntraU, slice->blIntraV);
    return KEL_H264_STATUS_Success;
}

KelH264Status KelResampleIntraPixels1To1_(void *, const KelImage *blPic, const KelMb *, KelUint32, KelUint32,
                                          KelSlice *slice, KelBool) {
    const KelInt64 x = slice->mbX, y = slice->mbY;
    // Refuses a macroblock that does not lie wholly inside the base picture, so the row copies
    // stay within its dimensions. The base record's mode is not consulted.
    if ((x + 1) * 16 > blPic->width || (y + 1) * 16 > blPic->height) return KEL_H264_STATUS_UnsupportedMbMode;
    for (int r = 0; r < 16; ++r) std::memcpy(slice->predY + 16 * r, blPic->luma[0] + (16 * y + r) * blPic->pitchY + 16 * x, 16);
    for (int r = 0; r < 8; ++r) {
        std::memcpy(slice->predU + 8 * r, blPic->chroma[0] + (8 * y + r) * blPic->pitchC + 8 * x, 8);
        std::memcpy(slice->predV + 8 * r, blPic->chroma[1] + (8 * y + r) * blPic->pitchC + 8 * x, 8);
    }
    return KEL_H264_STATUS_Success;
}

void KelResampleIntraPixels1To2Interpolate_C_(KelUint8 *out, const KelUint8 *lumaRef, const KelUint8 *cbRef,
                                              const KelUint8 *crRef) {
    // Luma: each reference sample k (2..9) gives the samples a quarter before
    // and a quarter after it, vertically over the 12 columns, then across.
    KelInt32 tmp[16][12];
    for (int c = 0; c < 12; ++c)
        for (int k = 2; k < 10; ++k) {
            auto p = [&](int r) { return static_cast<KelInt32>(lumaRef[r * 16 + c]); };
            // Both four-tap filters sum to 32, and one is the other reversed. Taps reach from k -
            // 2 to k + 2, which for k 2 to 9 uses exactly the 12 prepared rows. Results stay
            // unrounded, between -1020 and 9180, so precision is lost only once.
            tmp[2 * (k - 2)][c] = -p(k - 2) + 8 * p(k - 1) + 28 * p(k) - 3 * p(k + 1);
            tmp[2 * (k - 2) + 1][c] = -3 * p(k - 1) + 28 * p(k) + 8 * p(k + 1) - p(k + 2);
        }
    for (int r = 0; r < 16; ++r)
        for (int k = 2; k < 10; ++k) {
            const KelInt32 *t = tmp[r];
            // Two passes scale by 32 * 32 = 1024, hence + 512 and >> 10: a flat area of 100 gives
            // 102400 and returns 100. Negative taps can overshoot near edges, so the clip is
            // needed.
            out[16 * r + 2 * (k - 2)] = Clip255((-t[k - 2] + 8 * t[k - 1] + 28 * t[k] - 3 * t[k + 1] + 512) >> 10);
            out[16 * r + 2 * (k - 2) + 1] = Clip255((-3 * t[k - 1] + 28 * t[k] + 8 * t[k + 1] - t[k + 2] + 512) >> 10);
        }
    // Chroma: phases 4 and 12 with a two-tap filter.
    for (int p = 0; p < 2; ++p) {
        const KelUint8 *ref = p == 0 ? cbRef : crRef;
        // Cb starts after the 256 luma bytes and Cr 64 bytes later, matching the layout asserted
        // for KelSlice.
        KelUint8 *dst = out + 256 + 64 * p;
        KelInt32 t[8][6];
        for (int c = 0; c < 6; ++c)
            for (int k = 1; k < 5; ++k) {
                // The nearer sample weighs 12 and the farther 4, out of 16: neighbours 80 and 120
                // give 1760, which is 110 after scaling. One border sample on each side is enough
                // for two taps.
                t[2 * (k - 1)][c] = 4 * ref[(k - 1) * 8 + c] + 12 * ref[k * 8 + c];
                t[2 * (k - 1) + 1][c] = 12 * ref[k * 8 + c] + 4 * ref[(k + 1) * 8 + c];
            }
        for (int r = 0; r < 8; ++r)
            for (int k = 1; k < 5; ++k) {
                // The combined gain is 16 * 16 = 256. With no negative weights the result already
                // lies within 0 to 255.
                dst[8 * r + 2 * (k - 1)] = Clip255((4 * t[r][k - 1] + 12 * t[r][k] + 128) >> 8);
                dst[8 * r + 2 * (k - 1) + 1] = Clip255((12 * t[r][k] + 4 * t[r][k + 1] + 128) >> 8);
            }
    }
}
