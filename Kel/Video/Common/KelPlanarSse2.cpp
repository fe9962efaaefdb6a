// SSE2 planar kernels (x86-64 baseline). Each gives the bytes of its portable
// twin; work that does not fill a whole vector is done one sample at a time,
// never by touching memory outside the region.
#include <emmintrin.h>

#include <cstddef>

#include "Kel/Video/Common/KelPlanar.h"
#include "Kel/Video/Common/KelVideoKernelsInternal.h"

namespace {

using kelvideokernels::Row;
using kelvideokernels::Load16;
using kelvideokernels::Store16;
using kelvideokernels::Load8;
using kelvideokernels::Store8;



// Copies in falling step sizes. A width of 150 takes one 128-byte block, one 16-byte vector and
// then 6 single bytes, so no access passes the end of the row.
void CopyRow(const KelUint8 *s, KelUint8 *d, KelUint width) {
    KelUint x = 0;
    for (; x + 128 <= width; x += 128) {
        const __m128i a0 = Load16(s + x), a1 = Load16(s + x + 16), a2 = Load16(s + x + 32), a3 = Load16(s + x + 48);
        const __m128i a4 = Load16(s + x + 64), a5 = Load16(s + x + 80), a6 = Load16(s + x + 96), a7 = Load16(s + x + 112);
        Store16(d + x, a0);
        Store16(d + x + 16, a1);
        Store16(d + x + 32, a2);
        Store16(d + x + 48, a3);
        Store16(d + x + 64, a4);
        Store16(d + x + 80, a5);
        Store16(d + x + 96, a6);
        Store16(d + x + 112, a7);
    }
    for (; x + 16 <= width; x += 16) {
        Store16(d + x, Load16(s + x));
    }
    for (; x < width; ++x) {
        d[x] = s[x];
    }
}

// Byte order of a vector reversed, with SSE2 only.
inline __m128i Reverse16(__m128i v) {
    // Reverses in three stages: the four 32-bit lanes, then the two 16-bit halves inside each
    // lane, then the two bytes inside each half. Bytes 0 to 15 begin as 0 1 2 3 and so on; the
    // first stage puts 12 13 14 15 in front, the second makes that 14 15 12 13, and the third 15
    // 14 13 12.
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Even bytes of a and b into one vector (a's first), odd bytes into another.
inline void SplitPairs(__m128i a, __m128i b, __m128i *even, __m128i *odd) {
    // Each 16-bit lane holds one pair, with the even byte in its low half. The pack saturates
    // signed 16-bit values to 0..255, so both inputs must already lie in that range. The mask and
    // the logical shift ensure this; without the mask a lane such as 0x8001 would count as
    // negative and pack to 0.
    const __m128i mask = _mm_set1_epi16(0x00FF);
    *even = _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
    *odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

// Transposes eight 8-byte rows r[0..7]: output row j (low 8 bytes of out[j])
// is column j of the input.
inline void Transpose8x8(const __m128i r[8], __m128i out[8]) {
    // Interleaves bytes, then 16-bit groups, then 32-bit groups. The first step pairs neighbouring
    // rows, so t0 starts r[0][0], r[1][0], r[0][1], r[1][1].
    const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]);
    const __m128i t1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]);
    const __m128i t3 = _mm_unpacklo_epi8(r[6], r[7]);
    // u0 now holds columns 0 to 3 of rows 0 to 3, four bytes per column, and u1 holds columns 4 to
    // 7. u2 and u3 hold the same for rows 4 to 7.
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1);
    const __m128i u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3);
    const __m128i u3 = _mm_unpackhi_epi16(t2, t3);
    // Joining the upper and lower four rows completes the columns, two to a vector: v0 carries
    // column 0 in its low half and column 1 in its high half. The 8-byte shifts below bring the
    // odd columns down to the low half, where Store8 takes them from.
    const __m128i v0 = _mm_unpacklo_epi32(u0, u2);
    const __m128i v1 = _mm_unpackhi_epi32(u0, u2);
    const __m128i v2 = _mm_unpacklo_epi32(u1, u3);
    const __m128i v3 = _mm_unpackhi_epi32(u1, u3);
    out[0] = v0;
    out[1] = _mm_srli_si128(v0, 8);
    out[2] = v1;
    out[3] = _mm_srli_si128(v1, 8);
    out[4] = v2;
    out[5] = _mm_srli_si128(v2, 8);
    out[6] = v3;
    out[7] = _mm_srli_si128(v3, 8);
}

// The 90 or 270 degree turn of one plane, given as a reader of 8-byte source
// groups: load(x, y) gives source samples x..x+7 of row y in the low bytes.
template <typename Load8At, typename Scalar>
void RotateQuarter(KelUint8 *dst, KelInt dstPitch, KelUint width, KelUint height, KelInt angle, Load8At load8,
                   Scalar scalar) {
    // The region is covered in three parts: whole 8 x 8 blocks, the columns right of bw, and the
    // rows below bh. At 21 x 20, bw and bh are both 16, which leaves 5 columns and 4 rows to the
    // scalar callback. Every source sample is visited exactly once.
    const KelUint bw = width & ~7u;
    const KelUint bh = height & ~7u;
    __m128i r[8], t[8];
    for (KelUint by = 0; by < bh; by += 8) {
        for (KelUint bx = 0; bx < bw; bx += 8) {
            if (angle == 90) {
                // Rows bottom first: column j of the block becomes destination row bx + j.
                for (int i = 0; i < 8; ++i) {
                    r[i] = load8(bx, by + 7 - static_cast<KelUint>(i));
                }
                Transpose8x8(r, t);
                for (int j = 0; j < 8; ++j) {
                    // Source rows by to by + 7 land in destination columns height - 8 - by to
                    // height - 1 - by. With height 20, block row 0 fills columns 12 to 19 and
                    // block row 8 fills columns 4 to 11; the scalar rows 16 to 19 fill columns 3
                    // to 0. As by + 8 never exceeds height, the offset cannot go below zero.
                    Store8(Row(dst, dstPitch, bx + static_cast<KelUint>(j)) + (height - 8 - by), t[j]);
                }
            } else {
                for (int i = 0; i < 8; ++i) {
                    // At 270 the destination column equals the source row, so the rows are loaded
                    // in their natural order. The reversal falls on the destination rows instead:
                    // with width 21 and bx = 8, column j = 7 of the block goes to row 5.
                    r[i] = load8(bx, by + static_cast<KelUint>(i));
                }
                Transpose8x8(r, t);
                for (int j = 0; j < 8; ++j) {
                    Store8(Row(dst, dstPitch, width - 1 - bx - static_cast<KelUint>(j)) + by, t[j]);
                }
            }
        }
        // Finishes the columns that do not fill a block, for the eight rows just handled.
        for (KelUint y = by; y < by + 8; ++y) {
            for (KelUint x = bw; x < width; ++x) {
                scalar(x, y);
            }
        }
    }
    // The last rows, fewer than eight, are done across the full width, including the part below
    // the blocks.
    for (KelUint y = bh; y < height; ++y) {
        for (KelUint x = 0; x < width; ++x) {
            scalar(x, y);
        }
    }
}

// Must agree with the block placement in RotateQuarter, since both fill parts of the same
// destination. Any angle other than 90 and 180 gets the 270 mapping, so the angle has to be
// settled before the call.
inline void Place(KelUint x, KelUint y, KelUint width, KelUint height, KelInt angle, KelUint *dx, KelUint *dy) {
    if (angle == 90) {
        *dx = height - 1 - y;
        *dy = x;
    } else if (angle == 180) {
        *dx = width - 1 - x;
        *dy = height - 1 - y;
    } else {
        *dx = y;
        *dy = width - 1 - x;
    }
}

// Both vectors are loaded before either is stored, so neither row is overwritten before its old
// bytes are held.
void SwapRowsSse2(KelUint8 *a, KelUint8 *b, KelUint n) {
    KelUint i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i va = Load16(a + i);
        const __m128i vb = Load16(b + i);
        Store16(a + i, vb);
        Store16(b + i, va);
    }
    for (; i < n; ++i) {
        const KelUint8 t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Swaps row i with its opposite for the first half of the rows. An odd middle row is left alone,
// and an empty plane does nothing.
void FlipPlaneSse2(KelUint8 *p, KelInt pitch, KelUint width, KelUint rows) {
    for (KelUint i = 0; i < rows / 2; ++i) {
        SwapRowsSse2(Row(p, pitch, i), Row(p, pitch, rows - 1 - i), width);
    }
}

}  // namespace

void KelPlanarCopy_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                         KelUint height) {
    if (width == 0 || height == 0) {
        return;
    }
    for (KelUint y = 0; y < height; ++y) {
        CopyRow(Row(src, srcPitch, y), Row(dst, dstPitch, y), width);
    }
}

void KelPlanarUV422To420_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                               KelUint height) {
    for (KelUint i = 0; i < height; ++i) {
        const KelUint8 *a = Row(src, srcPitch, 2 * i);
        const KelUint8 *b = Row(src, srcPitch, 2 * i + 1);
        KelUint8 *d = Row(dst, dstPitch, i);
        KelUint j = 0;
        for (; j + 16 <= width; j += 16) {
            Store16(d + j, _mm_avg_epu8(Load16(a + j), Load16(b + j)));  // (a + b + 1) >> 1
        }
        // The remaining columns use the same round-half-up formula as the vector average, so a
        // sample's value does not depend on which loop produced it.
        for (; j < width; ++j) {
            d[j] = static_cast<KelUint8>((a[j] + b[j] + 1) >> 1);
        }
    }
}

void KelPlanarUVDeinterlace_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first, KelInt firstPitch,
                                  KelUint8 *second, KelInt secondPitch, KelUint width, KelUint height) {
    for (KelUint y = 0; y < height; ++y) {
        const KelUint8 *s = Row(src, srcPitch, y);
        KelUint8 *f = Row(first, firstPitch, y);
        KelUint8 *g = Row(second, secondPitch, y);
        // Pointer walks keep the loop to loads, masks, packs and stores.
        const KelUint8 *sp = s;
        KelUint8 *fp = f, *gp = g;
        // One turn consumes 16 pairs, which is 32 source bytes, and fills 16 bytes in each plane.
        // A width of 37 gives two turns.
        for (KelUint n = width / 16; n > 0; --n, sp += 32, fp += 16, gp += 16) {
            __m128i even, odd;
            SplitPairs(Load16(sp), Load16(sp + 16), &even, &odd);
            Store16(fp, even);
            Store16(gp, odd);
        }
        // Rounding width down to a multiple of 16 gives the first column the vector loop left, 32
        // for a width of 37. The indexing starts from the row pointers f, g and s, which the walk
        // above did not move.
        for (KelUint j = width & ~15u; j < width; ++j) {
            f[j] = s[2 * j];
            g[j] = s[2 * j + 1];
        }
    }
}

void KelPlanarRotation_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *dst, KelInt dstPitch, KelUint width,
                             KelUint height, KelInt angle) {
    if (width == 0 || height == 0) {
        return;
    }
    if (angle == 0) {
        if (src != dst) {
            KelPlanarCopy_SSE2_(src, srcPitch, dst, dstPitch, width, height);
        }
        return;
    }
    // A half turn needs no transposition: each source row is written reversed into the opposite
    // destination row.
    if (angle == 180) {
        for (KelUint y = 0; y < height; ++y) {
            const KelUint8 *s = Row(src, srcPitch, y);
            KelUint8 *d = Row(dst, dstPitch, height - 1 - y);
            KelUint x = 0;
            for (; x + 16 <= width; x += 16) {
                // With width 20 the one vector covers source bytes 0 to 15 and lands in
                // destination bytes 4 to 19. The scalar loop then places source bytes 16 to 19 in
                // columns 3 down to 0.
                Store16(d + (width - 16 - x), Reverse16(Load16(s + x)));
            }
            for (; x < width; ++x) {
                d[width - 1 - x] = s[x];
            }
        }
        return;
    }
    // Has to precede RotateQuarter, which takes every angle other than 90 as 270.
    if (angle != 90 && angle != 270) {
        return;
    }
    RotateQuarter(
        dst, dstPitch, width, height, angle, [&](KelUint x, KelUint y) { return Load8(Row(src, srcPitch, y) + x); },
        [&](KelUint x, KelUint y) {
            KelUint dx, dy;
            Place(x, y, width, height, angle, &dx, &dy);
            Row(dst, dstPitch, dy)[dx] = Row(src, srcPitch, y)[x];
        });
}

void KelPlanarUVDeinterlaceRotation_SSE2_(const KelUint8 *src, KelInt srcPitch, KelUint8 *first, KelInt firstPitch,
                                          KelUint8 *second, KelInt secondPitch, KelUint width, KelUint height,
                                          KelInt angle) {
    if (width == 0 || height == 0) {
        return;
    }
    if (angle == 0) {
        KelPlanarUVDeinterlace_SSE2_(src, srcPitch, first, firstPitch, second, secondPitch, width, height);
        return;
    }
    // Narrows the angle to 90, 180 or 270 before the choice below, so the block code and Place
    // agree on the direction.
    if (angle != 90 && angle != 180) {
        angle = 270;
    }
    if (angle == 180) {
        for (KelUint y = 0; y < height; ++y) {
            const KelUint8 *s = Row(src, srcPitch, y);
            KelUint8 *f = Row(first, firstPitch, height - 1 - y);
            KelUint8 *g = Row(second, secondPitch, height - 1 - y);
            KelUint j = 0;
            for (; j + 16 <= width; j += 16) {
                __m128i even, odd;
                // Sixteen pairs are split first and each half is reversed on its own, which
                // reverses the order of the pairs while even and odd bytes stay in their own
                // planes.
                SplitPairs(Load16(s + 2 * j), Load16(s + 2 * j + 16), &even, &odd);
                Store16(f + (width - 16 - j), Reverse16(even));
                Store16(g + (width - 16 - j), Reverse16(odd));
            }
            for (; j < width; ++j) {
                f[width - 1 - j] = s[2 * j];
                g[width - 1 - j] = s[2 * j + 1];
            }
        }
        return;
    }
    // Each plane turns like a plain plane whose 8-sample groups are the split
    // halves of 8 source pairs.
    const auto scalar = [&](KelUint j, KelUint y) {
        KelUint dx, dy;
        Place(j, y, width, height, angle, &dx, &dy);
        Row(first, firstPitch, dy)[dx] = Row(src, srcPitch, y)[2 * j];
        Row(second, secondPitch, dy)[dx] = Row(src, srcPitch, y)[2 * j + 1];
    };
    // Given to the second pass, because the first has already written the leftover samples of both
    // planes.
    const auto none = [](KelUint, KelUint) {};
    const auto mask = _mm_set1_epi16(0x00FF);
    RotateQuarter(
        first, firstPitch, width, height, angle,
        [&](KelUint j, KelUint y) {
            // Sixteen bytes hold the eight pairs of one block row. RotateQuarter asks only for
            // groups with j + 8 <= width, so the load ends within the row's 2 * width bytes.
            const __m128i v = Load16(Row(src, srcPitch, y) + 2 * j);
            // Packing against zero leaves the eight even bytes in the low half, which is the half
            // Transpose8x8 reads.
            return _mm_packus_epi16(_mm_and_si128(v, mask), _mm_setzero_si128());
        },
        scalar);
    RotateQuarter(
        second, secondPitch, width, height, angle,
        [&](KelUint j, KelUint y) {
            // The same load for the second plane: shifting each lane right by 8 keeps the odd byte
            // and clears the upper bits, so the pack does not saturate.
            const __m128i v = Load16(Row(src, srcPitch, y) + 2 * j);
            return _mm_packus_epi16(_mm_srli_epi16(v, 8), _mm_setzero_si128());
        },
        none);
}

void KelI420FlipVertical_SSE2_(KelUint8 *y, KelInt yPitch, KelUint8 *u, KelInt uPitch, KelUint8 *v, KelInt vPitch,
                               KelUint width, KelUint height) {
    FlipPlaneSse2(y, yPitch, width, height);
    // With fewer than 4 luma rows, height / 2 is at most 1 and a chroma flip would change nothing.
    if (height >= 4) {
        FlipPlaneSse2(u, uPitch, width / 2, height / 2);
        FlipPlaneSse2(v, vPitch, width / 2, height / 2);
    }
}
