// The motion search's neighbour caches (the slice's mvCache and refIdxCache,
// as KelInitNeighborMbCavlc fills them) in two steps: the entries the 16x16
// and skip predictors read, for every macroblock the search decides on, and
// the rest, which only the searches of smaller partitions read (most
// macroblocks are decided as skipped or 16x16 before any). The two together
// leave the caches as KelInitNeighborMbCavlc does; the second may be taken
// again, or after that function, to the same effect.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCNEIGHBORMV_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCNEIGHBORMV_H

#include <cstddef>

#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Codec/Common/KelMb.h"
#include "Kel/Video/H264/Codec/Common/KelSlice.h"

namespace kelencnbr {

// Stand-ins for the neighbours without motion, read as inter ones: zero
// vectors and the reference of an unavailable (-2) or intra (-1) neighbour.
constexpr KelMb StandIn(KelInt8 ref) {
    KelMb m{};
    m.mode = KEL_CODEC_MB_INTER;
    for (KelInt8 &r : m.refIdx) r = ref;
    return m;
}
inline constexpr KelMb kUnavailable = StandIn(-2), kIntra = StandIn(-1);

// The record the caches copy from: p (kUnavailable where the neighbour is
// not available) where it is inter, else the intra stand-in. A choice of
// pointers, not of values: availability and modes vary from one macroblock
// to the next.
[[gnu::always_inline]] inline const KelMb *SourceOf(const KelMb *p) {
    return __builtin_expect(p->mode >= KEL_CODEC_MB_INTER, 1) ? p : &kIntra;
}

inline const KelMb *Above(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs) {
    constexpr KelUint8 kAbove = KEL_MB_AVAIL_TOP | KEL_MB_AVAIL_TOP_RIGHT | KEL_MB_AVAIL_TOP_LEFT;
    return (avail & kAbove) ? mb - widthMbs : mb;
}

// The 16x16 and skip predictors' entries from the records (or stand-ins)
// of neighbours A, B, C and D.
inline void Put16x16Entries(const KelMb *a, const KelMb *b, const KelMb *c, const KelMb *d, KelMv *mvCache,
                            KelInt16 *refIdxCache) {
    mvCache[0] = d->mv[15];
    mvCache[1] = b->mv[10];
    mvCache[5] = c->mv[10];
    mvCache[6] = a->mv[5];
    refIdxCache[0] = d->refIdx[3];
    refIdxCache[1] = b->refIdx[2];
    refIdxCache[3] = c->refIdx[2];
    refIdxCache[4] = a->refIdx[1];
}

}  // namespace kelencnbr

// The entries of the 16x16 and skip predictors: the vectors of D, B's first
// column, C and A's first row (0, 1, 5, 6) and their references (0, 1, 3, 4).
// rowBytes: the distance from a record to the one above it, widthMbs records
// (the slice loop's own, known per slice, spares a multiply by the record's
// size per macroblock).
inline void KelEncNeighborMvs16x16Rows_(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs, std::ptrdiff_t rowBytes,
                                        KelMv *mvCache, KelInt16 *refIdxCache) {
    using namespace kelencnbr;
    // Most macroblocks have all four neighbours, and all inter: then the
    // entries are the records' own, without a choice of stand-ins (each
    // choice was a test of the flags and one of the mode, and two selects).
    constexpr KelUint8 kAll = KEL_MB_AVAIL_LEFT | KEL_MB_AVAIL_TOP | KEL_MB_AVAIL_TOP_RIGHT | KEL_MB_AVAIL_TOP_LEFT;
    if (__builtin_expect((avail & kAll) == kAll, 1)) {
        const KelMb *a = mb - 1;
        const KelMb *b = reinterpret_cast<const KelMb *>(reinterpret_cast<const unsigned char *>(mb) - rowBytes);
        const KelMb *c = b + 1, *d = b - 1;
        if (__builtin_expect(a->mode >= KEL_CODEC_MB_INTER && b->mode >= KEL_CODEC_MB_INTER &&
                                 c->mode >= KEL_CODEC_MB_INTER && d->mode >= KEL_CODEC_MB_INTER,
                             1)) {
            Put16x16Entries(a, b, c, d, mvCache, refIdxCache);
            return;
        }
    }
    const KelMb *up = Above(mb, avail, widthMbs);
    const KelMb *a = SourceOf((avail & KEL_MB_AVAIL_LEFT) ? mb - 1 : &kUnavailable);
    const KelMb *b = SourceOf((avail & KEL_MB_AVAIL_TOP) ? up : &kUnavailable);
    const KelMb *c = SourceOf((avail & KEL_MB_AVAIL_TOP_RIGHT) ? up + 1 : &kUnavailable);
    const KelMb *d = SourceOf((avail & KEL_MB_AVAIL_TOP_LEFT) ? up - 1 : &kUnavailable);
    Put16x16Entries(a, b, c, d, mvCache, refIdxCache);
}

inline void KelEncNeighborMvs16x16_(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs, KelMv *mvCache,
                                    KelInt16 *refIdxCache) {
    KelEncNeighborMvs16x16Rows_(mb, avail, widthMbs, static_cast<std::ptrdiff_t>(widthMbs * sizeof(KelMb)), mvCache,
                                refIdxCache);
}

// The other entries: B's other vectors, A's other rows, the inner entries
// (zero vectors, references 0) and the right column's (zero, -2).
inline void KelEncNeighborMvsRest_(const KelMb *mb, KelUint8 avail, KelUint32 widthMbs, KelMv *mvCache,
                                   KelInt16 *refIdxCache) {
    using namespace kelencnbr;
    const KelMb *up = Above(mb, avail, widthMbs);
    const KelMb *a = SourceOf((avail & KEL_MB_AVAIL_LEFT) ? mb - 1 : &kUnavailable);
    const KelMb *b = SourceOf((avail & KEL_MB_AVAIL_TOP) ? up : &kUnavailable);
    for (int row = 1; row <= 4; ++row)
        for (int k = 6 * row + 1; k < 6 * row + 6; ++k) mvCache[k] = KelMv{0, 0};
    mvCache[2] = b->mv[11];
    mvCache[3] = b->mv[14];
    mvCache[4] = b->mv[15];
    mvCache[12] = a->mv[7];
    mvCache[18] = a->mv[13];
    mvCache[24] = a->mv[15];
    refIdxCache[2] = b->refIdx[3];
    refIdxCache[8] = a->refIdx[3];
    refIdxCache[5] = refIdxCache[6] = refIdxCache[9] = refIdxCache[10] = 0;
    refIdxCache[7] = refIdxCache[11] = -2;
}

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264ENCNEIGHBORMV_H
