#include "Kel/Video/H264/Codec/Encoder/KelH264MEHalfPel.h"

#include "Kel/Video/H264/Codec/Common/KelImageHalfPel.h"

void KelMEHalfPelPlace_(KelMEHalfPelView *v) {
    const KelImage *ref = v->pic;
    if (!ref) {  // nothing pointed at: nothing to make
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
// in the view's corners for that set.
void MakeInto(KelMEHalfPelView *v, KelImageHalfPelRect need, KelUint32 planes, KelInt32 *x0, KelInt32 *y0,
              KelInt32 *x1, KelInt32 *y1) {
    if (!v->pic) return;
    const KelImageHalfPelRect r = KelImageHalfPelEnsure(v->pic, need, planes);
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
