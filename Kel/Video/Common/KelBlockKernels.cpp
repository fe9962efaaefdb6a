// Portable block kernels: they define the results every variant must give.
#include "Kel/Video/Common/KelBlockKernels.h"

#include <cstddef>
#include <cstring>

#include "Kel/Video/Common/KelVideoTables.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

namespace {

using kelvideokernels::Row;


// Going through the unsigned 16-bit type keeps just the low 16 bits, so 32767 + 1 comes out as
// -32768 instead of being held at 32767. The kernels that must wrap rather than clip pass their
// results through here.
inline KelInt16 Wrap16(KelInt v) { return static_cast<KelInt16>(static_cast<KelUint16>(v)); }

// The template order is columns, then rows. The sum is clipped, not wrapped, and each output
// sample depends only on the two inputs at its own position.
template <KelUint W, KelUint H>
void Add(const KelUint8 *pred, KelInt predPitch, const KelInt16 *res, KelInt resPitch, KelUint8 *dst,
         KelInt dstPitch) {
    for (KelUint y = 0; y < H; ++y) {
        const KelUint8 *p = Row(pred, predPitch, y);
        const KelInt16 *r = Row(res, resPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        for (KelUint x = 0; x < W; ++x) {
            // Both operands are promoted to int, so the sum cannot wrap before the clip sees it:
            // 250 + 10 gives 260 and is stored as 255, while 3 - 10 gives -7 and is stored as 0.
            KelInt v = p[x] + r[x];
            if (v > 255) {
                v = 255;
            } else if (v < 0) {
                v = 0;
            }
            d[x] = static_cast<KelUint8>(v);
        }
    }
}

// Sums wrap here, unlike in Add. Both inputs of a position are read before its output is written,
// so dst may be a or b itself with the same pitch; a shifted overlap would feed results back in as
// inputs.
template <KelUint W, KelUint H>
void AddInt16(const KelInt16 *a, KelInt aPitch, const KelInt16 *b, KelInt bPitch, KelInt16 *dst, KelInt dstPitch) {
    for (KelUint y = 0; y < H; ++y) {
        for (KelUint x = 0; x < W; ++x) {
            Row(dst, dstPitch, y)[x] = Wrap16(Row(a, aPitch, y)[x] + Row(b, bPitch, y)[x]);
        }
    }
}

// Rows of Bytes bytes moved as whole words.
template <KelUint Rows, KelUint Bytes, typename T>
void CopyRows(const T *src, KelInt srcPitch, T *dst, KelInt dstPitch) {
    // The template order is rows first, then bytes, the reverse of the columns-then-rows order of
    // Add and Diff. Pitches still count elements of T, while Bytes counts bytes whatever T is.
    for (KelUint y = 0; y < Rows; ++y) {
        // memcpy puts no alignment demand on either pointer, but a source row and its destination
        // row must not overlap.
        memcpy(Row(dst, dstPitch, y), Row(src, srcPitch, y), Bytes);
    }
}

// A difference of two 8-bit samples lies in -255..255, so the narrowing cast loses nothing and no
// wrap is needed.
template <KelUint W, KelUint H>
void Diff(const KelUint8 *src, KelInt srcPitch, const KelUint8 *pred, KelInt predPitch, KelInt16 *dst,
          KelInt dstPitch) {
    for (KelUint y = 0; y < H; ++y) {
        for (KelUint x = 0; x < W; ++x) {
            Row(dst, dstPitch, y)[x] = static_cast<KelInt16>(Row(src, srcPitch, y)[x] - Row(pred, predPitch, y)[x]);
        }
    }
}

// With a full-range residual the result can leave 16 bits, hence the wrap: 255 - 0 - (-32768) is
// 33023, which is stored as -32513.
template <KelUint W, KelUint H>
void DiffRes(const KelUint8 *src, KelInt srcPitch, const KelUint8 *pred, KelInt predPitch, const KelInt16 *res,
             KelInt resPitch, KelInt16 *dst, KelInt dstPitch) {
    for (KelUint y = 0; y < H; ++y) {
        for (KelUint x = 0; x < W; ++x) {
            Row(dst, dstPitch, y)[x] =
                Wrap16(Row(src, srcPitch, y)[x] - Row(pred, predPitch, y)[x] - Row(res, resPitch, y)[x]);
        }
    }
}

// A zero width or height gives 0. The 32-bit total holds 16843009 samples at the largest
// difference of 255; a 16x16 block reaches at most 65280.
KelUint Sad(const KelUint8 *a, KelInt aPitch, const KelUint8 *b, KelInt bPitch, KelUint w, KelUint h) {
    KelUint sum = 0;
    for (KelUint y = 0; y < h; ++y) {
        const KelUint8 *p = Row(a, aPitch, y);
        const KelUint8 *q = Row(b, bPitch, y);
        for (KelUint x = 0; x < w; ++x) {
            // The table is indexed by the signed difference plus 256. Adding 256 first keeps the
            // index in 1..511, so the cast to size_t never sees a negative value; for samples 10
            // and 13 the entry read is 253, which must hold 3.
            sum += KelTblAbsUI8[static_cast<size_t>(256 + p[x] - q[x])];
        }
    }
    return sum;
}

// Squares grow much faster than absolute differences. At the worst case of 65025 per sample, the
// 32-bit total holds 66051 samples, so a 256x256 area still fits but one much larger may wrap.
KelUint Ssd(const KelUint8 *a, KelInt aPitch, const KelUint8 *b, KelInt bPitch, KelUint w, KelUint h) {
    KelUint sum = 0;
    for (KelUint y = 0; y < h; ++y) {
        const KelUint8 *p = Row(a, aPitch, y);
        const KelUint8 *q = Row(b, bPitch, y);
        for (KelUint x = 0; x < w; ++x) {
            const KelInt d = p[x] - q[x];
            // The square is formed from a signed difference and is never negative, so the cast to
            // unsigned keeps its value.
            sum += static_cast<KelUint>(d * d);
        }
    }
    return sum;
}

// The reconstruction is compared without being clipped to 0..255. With prediction 250, residual 20
// and source 255 this adds 15, although Add would store 255 and leave no error at all.
KelUint SadRes(const KelUint8 *src, KelInt srcPitch, const KelUint8 *pred, KelInt predPitch, const KelInt16 *res,
               KelInt resPitch, KelUint w, KelUint h) {
    KelUint sum = 0;
    for (KelUint y = 0; y < h; ++y) {
        for (KelUint x = 0; x < w; ++x) {
            const KelInt d = Row(pred, predPitch, y)[x] + Row(res, resPitch, y)[x] - Row(src, srcPitch, y)[x];
            sum += static_cast<KelUint>(d < 0 ? -d : d);
        }
    }
    return sum;
}

// An empty block sums to 0, which KelAbsDiffSum_ relies on for its own empty case.
KelUint Sum(const KelUint8 *a, KelInt pitch, KelUint w, KelUint h) {
    KelUint sum = 0;
    for (KelUint y = 0; y < h; ++y) {
        for (KelUint x = 0; x < w; ++x) {
            sum += Row(a, pitch, y)[x];
        }
    }
    return sum;
}

// Gain 128 leaves the sample at its own scale. With gain 64 and offset 16, sample 200 becomes 16 +
// (12800 >> 7) = 116 before the limits are applied.
inline KelUint8 MapSample(KelUint8 s, KelUint8 low, KelUint8 high, KelUint8 offset, KelUint8 gain) {
    // The intermediate value can reach 255 + 508 = 763, so it must stay in a wider type until both
    // limits have been applied.
    KelInt v = offset + ((static_cast<KelInt>(s) * gain) >> 7);
    if (v > high) {
        v = high;
    }
    // The lower limit is applied last and therefore wins if the two cross: low 200 with high 100
    // gives 200. Swapping the two tests would change that result.
    if (v < low) {
        v = low;
    }
    return static_cast<KelUint8>(v);
}

// 4-point Hadamard of (a, b, c, d) in 16-bit arithmetic; the row order of H
// does not change the sum of absolute values.
inline void Hadamard4(KelInt16 &a, KelInt16 &b, KelInt16 &c, KelInt16 &d) {
    // The arguments are both inputs and outputs, so all four are read into temporaries before the
    // first is overwritten. For (1, 2, 3, 4) the temporaries are 3, 7, -1, -1 and the outputs 10,
    // -4, 0, -2.
    const KelInt16 s0 = static_cast<KelInt16>(a + b), s1 = static_cast<KelInt16>(c + d);
    const KelInt16 d0 = static_cast<KelInt16>(a - b), d1 = static_cast<KelInt16>(c - d);
    a = static_cast<KelInt16>(s0 + s1);
    b = static_cast<KelInt16>(s0 - s1);
    c = static_cast<KelInt16>(d0 - d1);
    d = static_cast<KelInt16>(d0 + d1);
}

// Works in place and without scaling. After both passes m[0][0] is the sum of all sixteen inputs,
// the DC term that KelSATD16x16Blk picks out. Inputs within -255..255 give results within
// -4080..4080.
inline void Hadamard4x4(KelInt16 m[4][4]) {
    for (int i = 0; i < 4; ++i) {  // columns
        Hadamard4(m[0][i], m[1][i], m[2][i], m[3][i]);
    }
    for (int i = 0; i < 4; ++i) {  // rows
        Hadamard4(m[i][0], m[i][1], m[i][2], m[i][3]);
    }
}

}  // namespace

void KelAdd4x4_C_(const KelUint8 *p, KelInt pp, const KelInt16 *r, KelInt rp, KelUint8 *d, KelInt dp) {
    Add<4, 4>(p, pp, r, rp, d, dp);
}
void KelAdd8x8_C_(const KelUint8 *p, KelInt pp, const KelInt16 *r, KelInt rp, KelUint8 *d, KelInt dp) {
    Add<8, 8>(p, pp, r, rp, d, dp);
}
void KelAdd16x16_C_(const KelUint8 *p, KelInt pp, const KelInt16 *r, KelInt rp, KelUint8 *d, KelInt dp) {
    Add<16, 16>(p, pp, r, rp, d, dp);
}
void KelAdd4x4Int16_C_(const KelInt16 *a, KelInt ap, const KelInt16 *b, KelInt bp, KelInt16 *d, KelInt dp) {
    AddInt16<4, 4>(a, ap, b, bp, d, dp);
}
void KelAdd8x8Int16_C_(const KelInt16 *a, KelInt ap, const KelInt16 *b, KelInt bp, KelInt16 *d, KelInt dp) {
    AddInt16<8, 8>(a, ap, b, bp, d, dp);
}
void KelAdd16x16Int16_C_(const KelInt16 *a, KelInt ap, const KelInt16 *b, KelInt bp, KelInt16 *d, KelInt dp) {
    AddInt16<16, 16>(a, ap, b, bp, d, dp);
}
void KelAdd2x2Int16(const KelInt16 *a, const KelInt16 *b, KelInt16 *dst) {
    for (int i = 0; i < 4; ++i) {
        dst[i] = Wrap16(a[i] + b[i]);
    }
}

void KelCopy4x4_C_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyRows<4, 4>(s, sp, d, dp); }
void KelCopy8x4_C_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyRows<8, 4>(s, sp, d, dp); }
void KelCopy4x8_C_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyRows<4, 8>(s, sp, d, dp); }
void KelCopy8x8_C_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyRows<8, 8>(s, sp, d, dp); }
void KelCopy16x8_C_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyRows<16, 8>(s, sp, d, dp); }
void KelCopy8x16_C_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyRows<8, 16>(s, sp, d, dp); }
void KelCopy16x16_C_(const KelUint8 *s, KelInt sp, KelUint8 *d, KelInt dp) { CopyRows<16, 16>(s, sp, d, dp); }
// The second argument is in bytes, so each 16-bit copy passes twice its column count: four
// elements are 8 bytes.
void KelCopy4x4Int16_C_(const KelInt16 *s, KelInt sp, KelInt16 *d, KelInt dp) { CopyRows<4, 8>(s, sp, d, dp); }
void KelCopy8x8Int16_C_(const KelInt16 *s, KelInt sp, KelInt16 *d, KelInt dp) { CopyRows<8, 16>(s, sp, d, dp); }
void KelCopy16x16Int16_C_(const KelInt16 *s, KelInt sp, KelInt16 *d, KelInt dp) { CopyRows<16, 32>(s, sp, d, dp); }

void KelBufferCopyByte_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                        KelUint height) {
    // A zero width leaves before any row address is formed or memcpy is called. A zero height
    // needs no test because the loop then does not run.
    if (width == 0) {
        return;
    }
    for (KelUint y = 0; y < height; ++y) {
        memcpy(Row(dst, dstPitch, y), Row(src, srcPitch, y), width);
    }
}

void KelBufferCopyShort_(const KelInt16 *src, KelInt srcPitch, KelInt16 *dst, KelInt dstPitch, KelUint width,
                         KelUint height) {
    if (width == 0) {
        return;
    }
    for (KelUint y = 0; y < height; ++y) {
        // Width counts elements here, as the pitches do, so only the memcpy length is converted to
        // bytes.
        memcpy(Row(dst, dstPitch, y), Row(src, srcPitch, y), width * sizeof(KelInt16));
    }
}

void KelBufferCopyByteWithRoi_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                               KelUint height) {
    // The partition shapes get fixed moves; every other size, including one
    // that is not a partition shape at height 4, 8 or 16, is copied row by row
    // rather than dropped.
    const KelUint shape = width << 8 | height;
    // The key holds the width above the low eight bits and the height within them, so 16 wide by 8
    // high is 4104. The case labels must be built in the same way.
    switch (shape) {
        case 16 << 8 | 16: CopyRows<16, 16>(src, srcPitch, dst, dstPitch); return;
        // The label reads width then height, but CopyRows takes rows then bytes, so the numbers
        // swap places for the shapes that are not square.
        case 16 << 8 | 8: CopyRows<8, 16>(src, srcPitch, dst, dstPitch); return;
        case 8 << 8 | 16: CopyRows<16, 8>(src, srcPitch, dst, dstPitch); return;
        case 8 << 8 | 8: CopyRows<8, 8>(src, srcPitch, dst, dstPitch); return;
        case 8 << 8 | 4: CopyRows<4, 8>(src, srcPitch, dst, dstPitch); return;
        case 4 << 8 | 8: CopyRows<8, 4>(src, srcPitch, dst, dstPitch); return;
        case 4 << 8 | 4: CopyRows<4, 4>(src, srcPitch, dst, dstPitch); return;
        // The general copy also covers a zero width, for which it copies nothing.
        default: KelBufferCopyByte_(src, srcPitch, dst, dstPitch, width, height); return;
    }
}

void KelDiff4x4_C_(const KelUint8 *s, KelInt sp, const KelUint8 *p, KelInt pp, KelInt16 *d, KelInt dp) {
    Diff<4, 4>(s, sp, p, pp, d, dp);
}
void KelDiff8x8_C_(const KelUint8 *s, KelInt sp, const KelUint8 *p, KelInt pp, KelInt16 *d, KelInt dp) {
    Diff<8, 8>(s, sp, p, pp, d, dp);
}
void KelDiff16x16(const KelUint8 *s, KelInt sp, const KelUint8 *p, KelInt pp, KelInt16 *d, KelInt dp) {
    Diff<16, 16>(s, sp, p, pp, d, dp);
}
// Differences of full-range 16-bit values may not fit, so they wrap: -32768 - 1 is stored as
// 32767.
void KelDiff4x4Int16(const KelInt16 *a, KelInt ap, const KelInt16 *b, KelInt bp, KelInt16 *d, KelInt dp) {
    for (KelUint y = 0; y < 4; ++y) {
        for (KelUint x = 0; x < 4; ++x) {
            Row(d, dp, y)[x] = Wrap16(Row(a, ap, y)[x] - Row(b, bp, y)[x]);
        }
    }
}
void KelDiff4x4Uint8WithUint8Int16_C_(const KelUint8 *s, KelInt sp, const KelUint8 *p, KelInt pp, const KelInt16 *r,
                                      KelInt rp, KelInt16 *d, KelInt dp) {
    DiffRes<4, 4>(s, sp, p, pp, r, rp, d, dp);
}
void KelDiff8x8Uint8WithUint8Int16_(const KelUint8 *s, KelInt sp, const KelUint8 *p, KelInt pp, const KelInt16 *r,
                                    KelInt rp, KelInt16 *d, KelInt dp) {
    DiffRes<8, 8>(s, sp, p, pp, r, rp, d, dp);
}
void KelDiff16x16Uint8WithUint8Int16_(const KelUint8 *s, KelInt sp, const KelUint8 *p, KelInt pp, const KelInt16 *r,
                                      KelInt rp, KelInt16 *d, KelInt dp) {
    DiffRes<16, 16>(s, sp, p, pp, r, rp, d, dp);
}

KelUint KelSAD4x4Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) { return Sad(a, ap, b, bp, 4, 4); }
KelUint KelSAD8x4Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) { return Sad(a, ap, b, bp, 8, 4); }
KelUint KelSAD4x8Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) { return Sad(a, ap, b, bp, 4, 8); }
KelUint KelSAD8x8Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) { return Sad(a, ap, b, bp, 8, 8); }
KelUint KelSAD16x8Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return Sad(a, ap, b, bp, 16, 8);
}
KelUint KelSAD8x16Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return Sad(a, ap, b, bp, 8, 16);
}
KelUint KelSAD16x16Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return Sad(a, ap, b, bp, 16, 16);
}
void KelSAD16x16Row_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, KelUint n, KelUint32 *sad) {
    for (KelUint k = 0; k < n; ++k) {
        // The offset is computed in pointer-difference width, so a large block index is widened
        // before the multiplication. The same offset moves both pictures, which compares blocks at
        // equal positions. With n equal to 0 nothing is written to sad.
        const ptrdiff_t x = 16 * static_cast<ptrdiff_t>(k);
        sad[k] = Sad(a + x, ap, b + x, bp, 16, 16);
    }
}
void KelSAD4x4x4Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp, KelUint sad[4]) {
    // The four searches are independent of each other, so entries of ref may overlap or repeat.
    for (int k = 0; k < 4; ++k) sad[k] = Sad(a, ap, ref[k], rp, 4, 4);
}
void KelSAD8x8x4Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp, KelUint sad[4]) {
    for (int k = 0; k < 4; ++k) sad[k] = Sad(a, ap, ref[k], rp, 8, 8);
}
void KelSAD16x8x4Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp, KelUint sad[4]) {
    for (int k = 0; k < 4; ++k) sad[k] = Sad(a, ap, ref[k], rp, 16, 8);
}
void KelSAD8x16x4Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp, KelUint sad[4]) {
    for (int k = 0; k < 4; ++k) sad[k] = Sad(a, ap, ref[k], rp, 8, 16);
}
void KelSAD16x16x4Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *const ref[4], KelInt rp, KelUint sad[4]) {
    for (int k = 0; k < 4; ++k) sad[k] = Sad(a, ap, ref[k], rp, 16, 16);
}
void KelSAD4x4Grid8MinBlk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, KelUint rows, KelUint shift,
                             const KelUint32 *rowCost, KelUint32 *best, KelUint32 *at) {
    // Columns are the outer loop, so each best[i] and at[i] is finished before the next column
    // starts.
    for (KelUint i = 0; i < 8; ++i)
        for (KelUint r = 0; r < rows; ++r) {
            // The row number is made signed before it is multiplied by the pitch, so a negative
            // pitch steps backwards correctly. The shift scales the SAD alone, not the row cost:
            // SAD 100, shift 4 and row cost 7 give 1607.
            const KelUint32 j = (Sad(a, ap, b + static_cast<KelInt>(r) * bp + i, bp, 4, 4) << shift) + rowCost[r];
            // Row 0 seeds the column, so best and at need no initial values from the caller. The
            // strict comparison keeps the earliest row on a tie: costs 9, 7, 7 leave best at 7 and
            // at at 1.
            if (r == 0 || j < best[i]) best[i] = j, at[i] = r;
        }
}
KelUint32 KelSAD4x4Window16MinBlk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, KelUint rows,
                                     KelUint cols, KelUint shift, const KelUint32 *rowCost, const KelUint32 *colCost,
                                     KelUint32 *col, KelUint32 *row) {
    KelUint32 best = 0;
    // The loop order decides ties and must stay columns outside, rows inside. If column 0 row 5
    // and column 1 row 0 cost the same, the former is kept; with the loops swapped the latter
    // would be.
    for (KelUint i = 0; i < cols; ++i)
        for (KelUint r = 0; r < rows; ++r) {
            const KelUint32 j =
                (Sad(a, ap, b + static_cast<KelInt>(r) * bp + i, bp, 4, 4) << shift) + rowCost[r] + colCost[i];
            // The first position is accepted unconditionally. Without that test the initial 0 in
            // best would beat every real cost, and col and row would never be set.
            if ((i == 0 && r == 0) || j < best) best = j, *col = i, *row = r;
        }
    return best;
}
KelUint KelSAD8x8PairPacked_C_(const KelUint8 *a0, const KelUint8 *a1, KelInt ap, const KelUint8 *b0,
                               const KelUint8 *b1) {
    // The b blocks are packed, so their pitch is fixed at 8 while both a blocks share the caller's
    // pitch.
    return Sad(a0, ap, b0, 8, 8, 8) + Sad(a1, ap, b1, 8, 8, 8);
}
KelUint KelSad_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, KelUint w, KelUint h) {
    return Sad(a, ap, b, bp, w, h);
}
KelUint KelSad16x16Uint8WithUint8Int16_C_(const KelUint8 *s, KelInt sp, const KelUint8 *p, KelInt pp,
                                          const KelInt16 *r, KelInt rp) {
    return SadRes(s, sp, p, pp, r, rp, 16, 16);
}
KelUint KelSadUint8WithUint8Int16_(const KelUint8 *s, KelInt sp, const KelUint8 *p, KelInt pp, const KelInt16 *r,
                                   KelInt rp, KelUint w, KelUint h) {
    return SadRes(s, sp, p, pp, r, rp, w, h);
}

KelUint KelSSD4x4Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) { return Ssd(a, ap, b, bp, 4, 4); }
KelUint KelSSD8x8Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) { return Ssd(a, ap, b, bp, 8, 8); }
KelUint KelSSD16x16Blk_C_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return Ssd(a, ap, b, bp, 16, 16);
}
// The sum of squares over a block is the sum over its parts, so two 4x4 results side by side give
// the exact value. This shape and the three below call the SSE or SSE2 forms directly, so they
// need a processor with those instructions, unlike the _C_ functions.
KelUint KelSSD8x4Blk(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return KelSSD4x4Blk_SSE_(a, ap, b, bp) + KelSSD4x4Blk_SSE_(a + 4, ap, b + 4, bp);
}
// The two halves are stacked here: the second starts four rows down, reached through each
// picture's own pitch.
KelUint KelSSD4x8Blk(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return KelSSD4x4Blk_SSE_(a, ap, b, bp) + KelSSD4x4Blk_SSE_(Row(a, ap, 4), ap, Row(b, bp, 4), bp);
}
KelUint KelSSD8x16Blk(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return KelSSD8x8Blk_SSE2_(a, ap, b, bp) + KelSSD8x8Blk_SSE2_(Row(a, ap, 8), ap, Row(b, bp, 8), bp);
}
KelUint KelSSD16x8Blk(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    return KelSSD8x8Blk_SSE2_(a, ap, b, bp) + KelSSD8x8Blk_SSE2_(a + 8, ap, b + 8, bp);
}
KelUint KelSsd_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, KelUint w, KelUint h) {
    return Ssd(a, ap, b, bp, w, h);
}

KelUint KelSATD16x16Blk(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp) {
    KelUint total = 0;
    KelInt16 dc[4][4];
    for (KelUint k = 0; k < 16; ++k) {
        // Sub-blocks are visited in raster order: k = 6 starts at row 4, column 8. The same k / 4
        // and k % 4 place its DC term in dc, so the sixteen passes fill that array completely.
        const KelUint by = (k / 4) * 4, bx = (k % 4) * 4;
        KelInt16 m[4][4];
        for (KelUint y = 0; y < 4; ++y) {
            for (KelUint x = 0; x < 4; ++x) {
                m[y][x] = static_cast<KelInt16>(Row(a, ap, by + y)[bx + x] - Row(b, bp, by + y)[bx + x]);
            }
        }
        Hadamard4x4(m);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                // The DC term is left out of this sum because it is counted after the second
                // transform instead.
                if (x != 0 || y != 0) {
                    total += static_cast<KelUint>(m[y][x] < 0 ? -m[y][x] : m[y][x]);
                }
            }
        }
        // The division keeps the second transform within 16 bits: a DC term of up to 4080 becomes
        // 1020, and sixteen of those sum to 16320, where undivided terms could reach 65280. A
        // right shift would not be equivalent, since -7 / 4 is -1 but -7 >> 2 is -2.
        dc[k / 4][k % 4] = static_cast<KelInt16>(m[0][0] / 4);  // truncates toward zero
    }
    Hadamard4x4(dc);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            total += static_cast<KelUint>(dc[y][x] < 0 ? -dc[y][x] : dc[y][x]);
        }
    }
    // For a difference of 1 at every sample, each DC term is 16, stored as 4, and the second
    // transform yields a single 64, so the function returns 32.
    return total >> 1;
}

KelInt KelSum4x4Int16(const KelInt16 *block, KelInt pitch) {
    KelInt16 sum = 0;
    for (KelUint y = 0; y < 4; ++y) {
        for (KelUint x = 0; x < 4; ++x) {
            // Wrapping at each step gives the same result as wrapping once at the end. Sixteen
            // values of 4096 add up to 65536 and so return 0.
            sum = Wrap16(sum + Row(block, pitch, y)[x]);
        }
    }
    return sum;
}

// Only the totals are compared, so differences of opposite sign cancel: samples 10, 20 against 20,
// 10 give 0, where a SAD would give 20.
KelUint KelAbsDiffSum_(const KelUint8 *a, KelInt ap, const KelUint8 *b, KelInt bp, KelUint w, KelUint h) {
    const KelUint sa = Sum(a, ap, w, h), sb = Sum(b, bp, w, h);
    // The totals are unsigned, so the smaller must be subtracted from the larger to avoid wrapping
    // below zero.
    return sa > sb ? sa - sb : sb - sa;
}

void KelAdjustDynamicRange16x16_C_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint8 low,
                                   KelUint8 high, KelUint8 offset, KelUint8 gain) {
    for (KelUint y = 0; y < 16; ++y) {
        const KelUint8 *s = Row(src, srcPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        for (KelUint x = 0; x < 16; ++x) {
            // Gain 0 bypasses the limits as well, so samples outside low..high pass through
            // unchanged. Without this test every sample would become the limited offset.
            d[x] = gain == 0 ? s[x] : MapSample(s[x], low, high, offset, gain);
        }
    }
}

KelUint KelAbsDiffSumWithDynamicRange16x16_C_(const KelUint8 *src, KelInt srcPitch, const KelUint8 *ref,
                                              KelInt refPitch, KelUint8 *dst, KelInt dstPitch, KelUint8 low,
                                              KelUint8 high, KelUint8 offset, KelUint8 gain) {
    KelUint mapped = 0;
    for (KelUint y = 0; y < 16; ++y) {
        const KelUint8 *s = Row(src, srcPitch, y);
        KelUint8 *d = Row(dst, dstPitch, y);
        for (KelUint x = 0; x < 16; ++x) {
            // Gain 0 is not special here: it flattens the whole block to the limited offset, so
            // this does not match KelAdjustDynamicRange16x16_C_ for that value.
            d[x] = MapSample(s[x], low, high, offset, gain);
            // The sum uses the stored sample, after limiting and narrowing, so it describes
            // exactly what dst now holds.
            mapped += d[x];
        }
    }
    // The reference is summed after all of dst has been written. It must not share memory with
    // dst, or the mapped samples would be counted as reference; if both were the same block, the
    // result would be 0.
    const KelUint reference = Sum(ref, refPitch, 16, 16);
    return mapped > reference ? mapped - reference : reference - mapped;
}
