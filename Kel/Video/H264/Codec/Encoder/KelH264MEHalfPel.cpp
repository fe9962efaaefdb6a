#include "Kel/Video/H264/Codec/Encoder/KelH264MEHalfPel.h"

#include <algorithm>

#include "Kel/Video/H264/Codec/Common/KelImageHalfPel.h"

void KelMEHalfPelPlace_(KelMEHalfPelView *v) {
    const KelImage *ref = v->pic;
    if (!ref) {  // nothing pointed at: nothing to make
        v->madePic = nullptr;  // the rectangles below are of no picture
        v->bx = v->by = 0;
        v->x0 = v->y0 = v->hvX0 = v->hvY0 = -kelImageHalfPelFar;
        v->x1 = v->y1 = v->hvX1 = v->hvY1 = kelImageHalfPelFar;
        return;
    }
    // Offsets and pitches of pictures fit 32 bits (offsets are not
    // negative): a 32-bit division, several times quicker than a 64-bit one.
    const auto p = static_cast<KelUint32>(ref->pitchY), offset = static_cast<KelUint32>(v->offset);
    const KelUint32 by = offset / p;
    v->by = static_cast<KelInt32>(by);
    v->bx = static_cast<KelInt32>(offset - by * p);
    if (v->madePic == ref && v->madeEpoch == ref->halfPelEpoch) return;
    v->madePic = ref;
    v->madeEpoch = ref->halfPelEpoch;
    v->x0 = v->y0 = v->hvX0 = v->hvY0 = 1;
    v->x1 = v->y1 = v->hvX1 = v->hvY1 = 0;
}

namespace {

// Makes the planes of `planes` over the rectangle and records what is made
// in the view's corners for that set. A rectangle of the same columns as
// the one recorded (or the same rows) whose rows (columns) meet or touch it
// joins it: the two together are a rectangle of made tiles. Blocks whose
// vectors point a little higher or lower than the last one's then find
// their tiles recorded, where the last rectangle alone would send them
// here again.
void MakeInto(KelMEHalfPelView *v, KelImageHalfPelRect need, KelUint32 planes, KelInt32 *x0, KelInt32 *y0,
              KelInt32 *x1, KelInt32 *y1) {
    if (!v->pic) return;
    const KelImageHalfPelRect r = KelImageHalfPelEnsure(v->pic, need, planes);
    // A recorded rectangle is never empty; the forgotten one is (x0 > x1).
    if (*x0 < *x1) {
        if (r.x0 == *x0 && r.x1 == *x1 && r.y0 <= *y1 && *y0 <= r.y1) {
            *y0 = std::min(*y0, r.y0);
            *y1 = std::max(*y1, r.y1);
            return;
        }
        if (r.y0 == *y0 && r.y1 == *y1 && r.x0 <= *x1 && *x0 <= r.x1) {
            *x0 = std::min(*x0, r.x0);
            *x1 = std::max(*x1, r.x1);
            return;
        }
    }
    *x0 = r.x0;
    *y0 = r.y0;
    *x1 = r.x1;
    *y1 = r.y1;
}

}  // namespace

void KelMEHalfPelMake_(KelMEHalfPelView *v, KelInt32 x0, KelInt32 y0, KelInt32 x1, KelInt32 y1) {
    MakeInto(v, {x0, y0, x1, y1}, kelImageHalfPelAll, &v->x0, &v->y0, &v->x1, &v->y1);
}

void KelMEHalfPelMakeHV_(KelMEHalfPelView *v, KelInt32 x0, KelInt32 y0, KelInt32 x1, KelInt32 y1) {
    MakeInto(v, {x0, y0, x1, y1}, kelImageHalfPelHV, &v->hvX0, &v->hvY0, &v->hvX1, &v->hvY1);
}
