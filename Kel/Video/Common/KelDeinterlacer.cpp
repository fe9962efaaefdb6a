/*
 * Removes interlacing from a sequence of pictures, one call per picture, by rebuilding luma only
 * where a block differs from the previous result. Two stored pictures take turns: current names
 * the one holding the last output, the reference for the comparison, and the other receives the
 * new output. The first picture, or one of a new size, only fills this store and comes back as it
 * was. Construction must come first, since it sets up both pictures and the thresholds that the
 * block test reads.
 */
#include "Kel/Video/Common/KelDeinterlacer.h"

#include <cstdlib>

#include "Kel/Video/Common/KelYuv420Ops.h"

namespace {

// Both constructors call this, so a copy gets these constants rather than the source's fields, and
// assignment leaves the thresholds alone.
void SetThresholds(KelDeinterlacer *d) {
    d->maxChanged = 4;
    d->blkThresh = 256;
    d->threshBkg = 10;
    d->threshNonBkg = 2;
    d->maxSad = 1024;
}

// The gap between the block sums picks the per-pixel threshold. A block brightened evenly by 3 has
// a gap of 768, above 256, so threshold 2 applies and all 256 pixels count as changed. Differences
// of 3 that cancel out leave gap 0 and threshold 10: none count, the total is 768, and the block
// is static.
bool Moving(const KelDeinterlacer *d, const KelUint8 *cur, KelInt32 cp, const KelUint8 *prev, KelInt32 pp) {
    KelInt32 sumCur = 0, sumPrev = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) sumCur += cur[r * cp + c], sumPrev += prev[r * pp + c];
    const KelInt32 dc = std::abs(sumCur - sumPrev);
    const int threshold = dc <= d->blkThresh ? d->threshBkg : d->threshNonBkg;
    KelUint32 sad = 0, changed = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const int diff = std::abs(cur[r * cp + c] - prev[r * pp + c]);
            sad += static_cast<KelUint32>(diff);
            changed += diff > threshold;
        }
    // Five changed pixels are enough. The total catches widespread small differences: 5 on every
    // pixel, cancelling out, changes none at threshold 10 but adds up to 1280.
    return changed > d->maxChanged || sad > d->maxSad;
}

}  // namespace

KelDeinterlacer *KelDeinterlacerConstruct(KelDeinterlacer *d, KelAllocator *allocator) {
    d->current = -1;
    if (KelYuv420ImageConstructDefault(&d->pictures[0], allocator) == nullptr) return nullptr;
    if (KelYuv420ImageConstructDefault(&d->pictures[1], allocator) == nullptr) {
        // Undoes the first construction, so a failed call leaves no picture behind.
        KelYuv420ImageDestruct(&d->pictures[0]);
        return nullptr;
    }
    SetThresholds(d);
    return d;
}

KelDeinterlacer *KelDeinterlacerConstructCopy(KelDeinterlacer *d, const KelDeinterlacer *s) {
    if (KelYuv420ImageConstructCopy(&d->pictures[0], &s->pictures[0]) == nullptr) return nullptr;
    if (KelYuv420ImageConstructCopy(&d->pictures[1], &s->pictures[1]) == nullptr) {
        KelYuv420ImageDestruct(&d->pictures[0]);
        return nullptr;
    }
    d->current = s->current;
    SetThresholds(d);
    return d;
}

KelDeinterlacer *KelDeinterlacerAssign(KelDeinterlacer *d, const KelDeinterlacer *s) {
    if (KelYuv420ImageAssign(&d->pictures[0], &s->pictures[0]) == nullptr ||
        KelYuv420ImageAssign(&d->pictures[1], &s->pictures[1]) == nullptr)
        return nullptr;
    d->current = s->current;
    return d;
}

void KelDeinterlacerDestruct(KelDeinterlacer *d) {
    KelYuv420ImageDestruct(&d->pictures[0]);
    KelYuv420ImageDestruct(&d->pictures[1]);
    d->current = -1;
}

KelBool KelDeinterlacerDeinterlaceYuv420Image(KelDeinterlacer *d, KelYuv420Image *image) {
    const KelUint32 w = KelYuv420ImageGetWidth(image), h = KelYuv420ImageGetHeight(image);
    if (d->current < 0 || KelYuv420ImageGetWidth(&d->pictures[d->current]) != w ||
        KelYuv420ImageGetHeight(&d->pictures[d->current]) != h) {
        // Picture 0 needs its own copy of the samples as the next reference. Picture 1 only needs
        // planes of the right size, because it is overwritten before it is read.
        if (KelYuv420ImageAssign(&d->pictures[0], image) == nullptr ||
            !KelYuv420ImageMakeExclusive(&d->pictures[0]) ||
            KelYuv420ImageAssign(&d->pictures[1], image) == nullptr ||
            !KelYuv420ImageMakeExclusiveWithoutMemCpy(&d->pictures[1])) {
            d->current = -1;  // try again with the next picture
            return true;
        }
        d->current = 0;
        return true;
    }
    // Writers of shared planes would change every sharer's picture.
    if (!KelYuv420ImageMakeExclusive(image)) return true;
    const KelYuv420Image *prev = &d->pictures[d->current];
    KelUint8 *y = KelYuv420ImageGetStartPixelY(image);
    const KelInt32 yp = KelYuv420ImageGetPitchY(image);
    const KelUint8 *py = KelYuv420ImageGetStartPixelY(prev);
    const KelInt32 pp = KelYuv420ImageGetPitchY(prev);
    // Whole blocks only: a right or bottom strip narrower than 16 keeps its samples, and a picture
    // under 16 in either direction has no block at all.
    const KelUint32 blockRows = h / 16, blockCols = w / 16;
    for (KelUint32 by = 0; by < blockRows; ++by) {
        for (KelUint32 bx = 0; bx < blockCols; ++bx) {
            KelUint8 *block = y + static_cast<ptrdiff_t>(16 * by) * yp + 16 * bx;
            if (!Moving(d, block, yp, py + static_cast<ptrdiff_t>(16 * by) * pp + 16 * bx, pp)) continue;
            for (KelUint32 r = 0; r < 16; ++r) {
                const KelUint32 row = 16 * by + r;
                KelUint8 *line = y + static_cast<ptrdiff_t>(row) * yp + 16 * bx;
                // When h is a multiple of 16 there is no line below this one to read.
                if (by + 1 == blockRows && r == 15) continue;  // the last row keeps its samples
                for (int c = 0; c < 16; ++c) {
                    // Rows are rewritten in place from the top, so the line above already holds
                    // this pass's result while the line below is still untouched.
                    const int below = line[yp + c];
                    int value;
                    if (row == 0) {
                        value = below;
                    } else if ((r & 1) == 0) {
                        value = (line[c - yp] + below + 1) >> 1;
                    } else {
                        // Odd rows keep three quarters of their own value: 102 above, 100 here and
                        // 60 below give 766 >> 3 = 95.
                        value = (line[c - yp] + 6 * line[c] + below + 4) >> 3;
                    }
                    d->scratch[16 * r + c] = static_cast<KelUint8>(value);
                }
                for (int c = 0; c < 16; ++c) line[c] = d->scratch[16 * r + c];
            }
        }
    }
    // Switches to the older picture only now, as prev had to stay intact for every block test. The
    // finished image, chroma included, becomes the next reference.
    d->current ^= 1;
    KelYuv420Image *store = &d->pictures[d->current];
    KelI420Copy(y, yp, KelYuv420ImageGetStartPixelU(image), KelYuv420ImageGetPitchU(image),
                KelYuv420ImageGetStartPixelV(image), KelYuv420ImageGetPitchV(image),
                KelYuv420ImageGetStartPixelY(store), KelYuv420ImageGetPitchY(store),
                KelYuv420ImageGetStartPixelU(store), KelYuv420ImageGetPitchU(store),
                KelYuv420ImageGetStartPixelV(store), KelYuv420ImageGetPitchV(store), w, static_cast<KelInt32>(h));
    return true;
}
