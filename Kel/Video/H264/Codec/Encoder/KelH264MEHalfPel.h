// The motion search's side of the on-demand half-sample planes
// (KelImageHalfPel.h): before a block reads refPlane[1..3] at a vector, the
// tiles under it are made. The context remembers the rectangle of tiles the
// last fill made in its reference, so the blocks and vectors near it cost a
// comparison; a new reference or a reset of the same one forgets it.
// Setting the pointers only records the block: blocks that never read the
// planes cost nothing more.
#ifndef KEL_VIDEO_H264_CODEC_ENCODER_KELH264MEHALFPEL_H
#define KEL_VIDEO_H264_CODEC_ENCODER_KELH264MEHALFPEL_H

#include <cstdint>

#include "Kel/Video/H264/Codec/Common/KelImage.h"
#include "Kel/Video/H264/Codec/Encoder/KelH264MotionEstimation.h"
#include "Kel/Video/H264/Codec/Encoder/KelMEContext.h"

// Marks a view's block position as not found yet.
inline constexpr KelInt32 kelMeHalfPelUnplaced = -(1 << 30);

// The view's block is now the one of ref at offset (from luma[0]; blocks
// inside the picture have offsets that are not negative).
inline void KelMEHalfPelPoint_(KelMEHalfPelView *v, const KelImage *ref, intptr_t offset) {
    v->pic = ref;
    v->offset = offset;
    v->bx = kelMeHalfPelUnplaced;
}

// Finds the block's position and forgets a rectangle of another picture,
// or of the same one before a reset.
void KelMEHalfPelPlace_(KelMEHalfPelView *v);

// Makes the tiles under the samples [x0, x1) x [y0, y1) of the view's
// picture and remembers them.
void KelMEHalfPelMake_(KelMEHalfPelView *v, KelInt32 x0, KelInt32 y0, KelInt32 x1, KelInt32 y1);
// The same for the horizontal and vertical planes alone.
void KelMEHalfPelMakeHV_(KelMEHalfPelView *v, KelInt32 x0, KelInt32 y0, KelInt32 x1, KelInt32 y1);

// Before the view's block (type bt) reads the planes at any vector in
// [mv0, mv1] (quarter samples; a half-sample read reaches one sample past
// the integer part, and the kernels read no byte past a block's row).
// Whole-sample vectors read the full-sample plane only.
inline void KelMEHalfPelNeed_(KelMEHalfPelView *v, KelMv mv0, KelMv mv1, KelUint32 bt) {
    if (mv0.x == mv1.x && mv0.y == mv1.y && !((mv0.x | mv0.y) & 3)) return;
    if (v->bx == kelMeHalfPelUnplaced) KelMEHalfPelPlace_(v);
    const KelInt32 x0 = v->bx + (mv0.x >> 2), y0 = v->by + (mv0.y >> 2);
    const KelInt32 x1 = v->bx + (mv1.x >> 2) + KelTblBlkDim[bt][0] + 1;
    const KelInt32 y1 = v->by + (mv1.y >> 2) + KelTblBlkDim[bt][1] + 1;
    if (x0 >= v->x0 && y0 >= v->y0 && x1 <= v->x1 && y1 <= v->y1) return;
    KelMEHalfPelMake_(v, x0, y0, x1, y1);
}

// KelMEHalfPelNeed_ for reads of the horizontal and vertical planes alone:
// [mv0, mv1] the quarter samples within one of a full-sample vector (the
// refinement of most macroblocks of a layer above another), which read no
// centre plane. Their tiles' centre planes are made only when read.
inline void KelMEHalfPelNeedHV_(KelMEHalfPelView *v, KelMv mv0, KelMv mv1, KelUint32 bt) {
    if (v->bx == kelMeHalfPelUnplaced) KelMEHalfPelPlace_(v);
    const KelInt32 x0 = v->bx + (mv0.x >> 2), y0 = v->by + (mv0.y >> 2);
    const KelInt32 x1 = v->bx + (mv1.x >> 2) + KelTblBlkDim[bt][0] + 1;
    const KelInt32 y1 = v->by + (mv1.y >> 2) + KelTblBlkDim[bt][1] + 1;
    if (x0 >= v->x0 && y0 >= v->y0 && x1 <= v->x1 && y1 <= v->y1) return;
    if (x0 >= v->hvX0 && y0 >= v->hvY0 && x1 <= v->hvX1 && y1 <= v->hvY1) return;
    KelMEHalfPelMakeHV_(v, x0, y0, x1, y1);
}

// The searches' reads through refPlane (its block set with the pointers).
inline void KelMEHalfPelNeed_(KelMEContext *me, KelMv mv0, KelMv mv1, KelUint32 bt) {
    KelMEHalfPelNeed_(&me->refHalf, mv0, mv1, bt);
}
inline void KelMEHalfPelNeedHV_(KelMEContext *me, KelMv mv0, KelMv mv1, KelUint32 bt) {
    KelMEHalfPelNeedHV_(&me->refHalf, mv0, mv1, bt);
}
inline void KelMEHalfPelNeed_(KelMEContext *me, KelInt32 mvx, KelInt32 mvy, KelUint32 bt) {
    const KelMv mv = {static_cast<KelInt16>(mvx), static_cast<KelInt16>(mvy)};
    KelMEHalfPelNeed_(&me->refHalf, mv, mv, bt);
}

// A block of ref at offset read at mv outside the search (motion
// compensation). Its tiles are mostly those the search made for the same
// block a moment before: the search view's rectangle, when of the same
// picture since its last reset, answers without a call.
inline void KelMEHalfPelNeedAt_(KelMEContext *me, const KelImage *ref, intptr_t offset, KelMv mv, KelUint32 bt) {
    if (!((mv.x | mv.y) & 3)) return;
    KelMEHalfPelView *v = &me->mcHalf;
    KelMEHalfPelPoint_(v, ref, offset);
    KelMEHalfPelPlace_(v);
    const KelInt32 x0 = v->bx + (mv.x >> 2), y0 = v->by + (mv.y >> 2);
    const KelInt32 x1 = x0 + KelTblBlkDim[bt][0] + 1, y1 = y0 + KelTblBlkDim[bt][1] + 1;
    if (x0 >= v->x0 && y0 >= v->y0 && x1 <= v->x1 && y1 <= v->y1) return;
    const KelMEHalfPelView *s = &me->refHalf;
    if (s->madePic == ref && s->madeEpoch == ref->halfPelEpoch && x0 >= s->x0 && y0 >= s->y0 && x1 <= s->x1 &&
        y1 <= s->y1)
        return;
    KelMEHalfPelMake_(v, x0, y0, x1, y1);
}

#endif  // KEL_VIDEO_H264_CODEC_ENCODER_KELH264MEHALFPEL_H
