/*
 * Two jobs share one table of tile arrangements and one set of aspect limits. For a layout, each
 * permitted arrangement is evaluated as is and transposed, the best candidate is kept, and its
 * grid is scaled to integer rectangles. For a resize, the same limits are turned into sorted,
 * merged ranges of window ratios, cached in the maker per (n, k), and the proposed size is moved
 * onto a range edge when it lies outside. Ratios are compared by cross-multiplying in 128 bits, so
 * a term of 0 needs no division; doubles serve only to compare angles. The maker must be
 * constructed before either job and destructed to free the cache.
 */
#include "Kel/Utils/KelLayoutMaker.h"

#include <climits>
#include <initializer_list>
#include <numeric>

#include "Kel/Utils/KelMisc.h"

namespace {

using Wide = unsigned __int128;  // ratio products of 64-bit terms

// Saturates instead of truncating, so a result of 2^32 becomes UINT32_MAX and not 0.
KelUint32 ClampToUint32(Wide v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<KelUint32>(v); }

// Rounds up, so 7 / 2 gives 4. b must not be 0.
Wide CeilDiv(Wide a, Wide b) { return (a + b - 1) / b; }

// Packs the triangle 1 <= k <= n row by row: (1, 1) is slot 0, (2, 1) slot 1, (2, 2) slot 2, and
// (32, 32) is 31 + 496 = 527, the last slot.
KelUint32 SlotIndex(KelUint32 n, KelUint32 k) { return (k - 1) + n * (n - 1) / 2; }

// Has to run before SlotIndex or any tiles[k - 1], since a k of 0 would wrap there.
KelUint32 NormaliseK(KelUint32 n, KelUint32 k) { return (k == 0 || k > n) ? n : k; }

// One ratio vector (width, height), reduced by the common factor of its terms.
struct Ratio {
    KelUint64 w;
    KelUint64 h;
};

// gcd(0, h) is h, so a ratio with one 0 term becomes 0:1 or 1:0, while 0:0 is returned unchanged
// because g is 0.
Ratio Reduce(KelUint64 w, KelUint64 h) {
    const KelUint64 g = std::gcd(w, h);
    return g > 1 ? Ratio{w / g, h / g} : Ratio{w, h};
}

// a <= b as ratios w:h (a 0 height is an unbounded ratio).
bool RatioNotAbove(Ratio a, Ratio b) { return static_cast<Wide>(a.w) * b.h <= static_cast<Wide>(b.w) * a.h; }

// W:H below a, or above a.
bool BelowRatio(KelUint64 width, KelUint64 height, KelUint64 rw, KelUint64 rh) {
    // width / height < rw / rh without dividing. With rw 0 nothing is below; with rh 0 every size
    // with a height is below, provided rw is not 0.
    return static_cast<Wide>(width) * rh < static_cast<Wide>(rw) * height;
}
bool AboveRatio(KelUint64 width, KelUint64 height, KelUint64 rw, KelUint64 rh) {
    // With rh 0 the left side is 0, so no size is ever above an unbounded ratio.
    return static_cast<Wide>(width) * rh > static_cast<Wide>(rw) * height;
}

double LengthSquared(KelUint64 w, KelUint64 h) {
    return static_cast<double>(w) * static_cast<double>(w) + static_cast<double>(h) * static_cast<double>(h);
}

// Squared cosine of the angle between (x, y) and (w, h); 0 for a zero vector.
double CosineSquared(double x, double y, double w, double h, double whLengthSquared) {
    // The length of (w, h) comes in precomputed because the range edges stay fixed while sizes and
    // directions change from call to call.
    const double denominator = (x * x + y * y) * whLengthSquared;
    if (denominator <= 0.0) {
        return 0.0;
    }
    const double dot = x * w + y * h;
    // Comparing squared cosines saves a square root. Squaring also drops the sign, so a direction
    // of (-3, -2) matches the same edge as (3, 2).
    return dot * dot / denominator;
}

// Cuts a frame of width x height about its centre to the largest rectangle of
// the ratio rw:rh inside it, as KelRectangleResizeToAspectRatio does with
// inside, in wide arithmetic so that large aspect terms cannot wrap.
void CutToRatio(KelUint64 width, KelUint64 height, Ratio r, KelUint64 *left, KelUint64 *top, KelUint64 *usedWidth,
                KelUint64 *usedHeight) {
    *left = 0;
    *top = 0;
    *usedWidth = width;
    *usedHeight = height;
    // Keeps the full frame and protects the divisions below.
    if (r.w == 0 || r.h == 0) {
        return;
    }
    // A frame too narrow for the ratio loses height, otherwise it loses width. For 400 x 100 at
    // 16:9, the used width is 100 * 16 / 9 = 177 and left is (400 - 177) / 2 = 111; the odd pixel
    // stays on the right.
    if (BelowRatio(width, height, r.w, r.h)) {
        *usedHeight = static_cast<KelUint64>(static_cast<Wide>(width) * r.h / r.w);
        *top = (height - *usedHeight) / 2;
    } else {
        *usedWidth = static_cast<KelUint64>(static_cast<Wide>(height) * r.w / r.h);
        *left = (width - *usedWidth) / 2;
    }
}

// One orientation of one arrangement, evaluated in its own frame (transposed:
// the area's height is the frame's width).
struct Candidate {
    // Null means that no candidate has been chosen yet; Replaces and the layout function both test
    // for it.
    const KelLayoutArrangement *arrangement = nullptr;
    bool transposed = false;
    bool marked = false;
    KelUint64 left = 0, top = 0, width = 0, height = 0;  // used part of the frame
    // Scores are pixel areas, so they are comparable only between candidates for the same area, n
    // and k.
    KelUint64 score = 0;
    KelUint64 area = 0;
};

// Measures one arrangement in one orientation: first the part of the frame it may use, then a
// score from the sizes its tiles get there. k must already be normalised to 1..n.
Candidate Evaluate(const KelLayoutMaker *maker, const KelLayoutArrangement *arrangement, bool transposed, KelUint32 n,
                   KelUint32 k, KelUint32 areaWidth, KelUint32 areaHeight) {
    Candidate c;
    c.arrangement = arrangement;
    c.transposed = transposed;
    // In the transposed frame the tile aspect and the limits trade places, so
    // that seen in the area the same limits bound the same directions.
    const KelUint64 frameWidth = transposed ? areaHeight : areaWidth;
    const KelUint64 frameHeight = transposed ? areaWidth : areaHeight;
    const KelUint64 aspectWidth = transposed ? maker->aspectHeight : maker->aspectWidth;
    const KelUint64 aspectHeight = transposed ? maker->aspectWidth : maker->aspectHeight;
    const KelUint64 narrowLimit = transposed ? maker->wideLimit : maker->narrowLimit;
    const KelUint64 wideLimit = transposed ? maker->narrowLimit : maker->wideLimit;
    const KelUint64 gw = arrangement->gridWidth;
    const KelUint64 gh = arrangement->gridHeight;
    // For a 2 x 1 grid of 16:9 tiles this is 32:9.
    const KelUint64 a = gw * aspectWidth;   // natural aspect a : g
    const KelUint64 g = gh * aspectHeight;

    bool cut = false;
    // Too narrow when W / H is under the natural aspect times narrowLimit / 100. One 16:9 tile
    // with a limit of 90 has its bound at 1440:900 = 8:5, so a 150 x 100 frame is cut to 150 x 93
    // with top 3. The cut goes only as far as the limit, not to the natural aspect. A limit of 0
    // makes the right side 0, so this never cuts.
    if (static_cast<Wide>(frameWidth) * g * 100 < static_cast<Wide>(a) * narrowLimit * frameHeight) {
        CutToRatio(frameWidth, frameHeight, Reduce(a * narrowLimit, g * 100), &c.left, &c.top, &c.width, &c.height);
        // Too wide when W / H exceeds the natural aspect times 100 / wideLimit. For 16:9 and a
        // limit of 90 the bound is 1600:810 = 160:81. A limit of 0 again disables the cut.
        cut = true;
    } else if (static_cast<Wide>(a) * 100 * frameHeight < static_cast<Wide>(g) * wideLimit * frameWidth) {
        CutToRatio(frameWidth, frameHeight, Reduce(a * 100, g * wideLimit), &c.left, &c.top, &c.width, &c.height);
        cut = true;
    } else {
        c.width = frameWidth;
        c.height = frameHeight;
    }
    // A marked arrangement that had to be cut loses its preference and competes on score like the
    // others.
    c.marked = maker->preferMarked && !cut && arrangement->marked == 1;

    // Sizes never grow along the tile list, so tile k - 1 is the smallest important one, and its
    // pixel area is the main score.
    const KelUint64 important = arrangement->tiles[k - 1].size;
    c.score = (c.width * important / gw) * (important * c.height / gh);
    // The smallest of the other tiles adds a tenth of its area. With an important tile of 600 x
    // 300 and a last tile of 200 x 100 the score is 180000 + 2000 = 182000.
    if (k < n) {
        const KelUint64 last = arrangement->tiles[n - 1].size;
        c.score += ((last * c.width / gw) * (last * c.height / gh)) / 10;
    }
    c.area = c.width * c.height;
    return c;
}

// Compares in strict order: the mark first, whatever the scores, then the score, then the used
// area. On a full tie the earlier candidate stays, so the table order decides.
bool Replaces(const Candidate &candidate, const Candidate &best) {
    if (!best.arrangement) {
        return true;
    }
    if (candidate.marked != best.marked) {
        return candidate.marked;
    }
    return candidate.score > best.score || (candidate.score == best.score && candidate.area > best.area);
}

// Maps a grid line to a pixel, rounding down. Tiles that share a grid line get the same pixel, so
// rounding opens no gap or overlap: 100 pixels over 3 cells give lines at 0, 33, 66 and 100.
KelInt32 Coordinate(KelUint64 origin, KelUint64 extent, KelUint64 cell, KelUint64 cells) {
    return static_cast<KelInt32>(origin + extent * cell / cells);
}

// ---- Snap ranges

// Appends the range min..max, or merges it into the previous range when it
// starts at or below that range's end.
void AddRange(KelLayoutSnapRange *ranges, KelUint32 *count, Ratio min, Ratio max) {
    // Looking at the last range is enough only because callers add ranges in order of increasing
    // ratio.
    if (*count > 0) {
        KelLayoutSnapRange *previous = &ranges[*count - 1];
        const Ratio previousMax = {previous->maxWidth, previous->maxHeight};
        // Touching ranges merge too: 1:1 to 3:2 followed by 3:2 to 2:1 becomes 1:1 to 2:1. A
        // previous maximum of 1:0 is unbounded and absorbs everything after it.
        if (RatioNotAbove(min, previousMax)) {
            // The end only ever moves up; a new range lying inside the previous one changes
            // nothing.
            if (RatioNotAbove(previousMax, max)) {
                previous->maxWidth = max.w;
                previous->maxHeight = max.h;
                previous->maxLengthSquared = LengthSquared(max.w, max.h);
            }
            return;
        }
    }
    ranges[*count] = {min.w, min.h, max.w, max.h, LengthSquared(min.w, min.h), LengthSquared(max.w, max.h)};
    ++*count;
}

bool Qualifies(const KelLayoutMaker *maker, const KelLayoutArrangement *arrangement, KelUint32 n, KelUint32 k) {
    return !maker->equalSizes || KelLayoutHasEqualSizes(arrangement, n, k);
}

// The ranges of (n, k), built on first use; null when memory runs out.
const KelLayoutSnapRange *GetSnapRanges(KelLayoutMaker *maker, KelUint32 n, KelUint32 k, KelUint32 *count) {
    const KelUint32 slot = SlotIndex(n, k);
    // A non-null pointer marks the slot as built, even with a count of 0 when nothing qualified.
    // The ranges depend on the aspect, the limits, equalSizes and orientationCheck, and nothing
    // here rebuilds a filled slot, so those fields must not change after construction.
    if (maker->snapRanges[slot]) {
        *count = maker->snapRangeCounts[slot];
        return maker->snapRanges[slot];
    }
    const KelLayoutTableEntry &entry = kelLayoutTable_[n];
    // Room for the worst case, where each arrangement adds an as-is and a transposed range and
    // none merge. The destructor computes the same size to free it, so the two must change
    // together.
    auto *ranges = static_cast<KelLayoutSnapRange *>(
        KelAllocatorAllocateArray_(maker->allocator, static_cast<KelSizeT>(entry.count) * 2, sizeof(KelLayoutSnapRange)));
    // The slot stays null, so a later call tries the allocation again.
    if (!ranges) {
        return nullptr;
    }
    const KelUint64 aw = maker->aspectWidth;
    const KelUint64 ah = maker->aspectHeight;
    const KelUint64 nl = maker->narrowLimit;
    const KelUint64 wl = maker->wideLimit;
    KelUint32 m = 0;
    // Transposed arrangements walking the table backwards, then the as-is ones
    // forwards: increasing ratio, as the table is sorted by grid aspect.
    for (KelUint32 i = entry.count; i-- > 0;) {
        const KelLayoutArrangement *arr = &entry.arrangements[i];
        if (Qualifies(maker, arr, n, k) && (!maker->orientationCheck || arr->transposed)) {
            // Transposing swaps the grid's sides but not the tile aspect, as tiles keep their
            // shape in the area. A 3 x 1 grid of 16:9 tiles then has the natural aspect 16:27;
            // limits of 90 give the range 8:15 to 160:243.
            const KelUint64 gw = arr->gridHeight;
            const KelUint64 gh = arr->gridWidth;
            AddRange(ranges, &m, Reduce(aw * nl * gw, ah * 100 * gh), Reduce(aw * 100 * gw, ah * wl * gh));
        }
    }
    for (KelUint32 i = 0; i < entry.count; ++i) {
        const KelLayoutArrangement *arr = &entry.arrangements[i];
        if (Qualifies(maker, arr, n, k) && (!maker->orientationCheck || arr->asIs)) {
            const KelUint64 gw = arr->gridWidth;
            const KelUint64 gh = arr->gridHeight;
            // These ends are the bounds at which Evaluate starts to cut, so the two formulas must
            // stay in step.
            AddRange(ranges, &m, Reduce(aw * nl * gw, ah * 100 * gh), Reduce(aw * 100 * gw, ah * wl * gh));
        }
    }
    // From here the maker owns the array, until KelLayoutMakerDestruct.
    maker->snapRanges[slot] = ranges;
    maker->snapRangeCounts[slot] = m;
    *count = m;
    return ranges;
}

// Moves (W, H) onto the ratio w:h: the perpendicular projection onto that
// direction, kept at or above the minimums, then rounded so that the result
// does not pass the ratio on the rounded side. A ratio with a 0 term has no
// direction to project on; the size is only raised to the minimums.
void FixSize(KelUint32 *width, KelUint32 *height, KelUint64 w, KelUint64 h, KelUint32 minWidth, KelUint32 minHeight,
             bool roundHeightUp) {
    if (w == 0 || h == 0) {
        *width = *width < minWidth ? minWidth : *width;
        *height = *height < minHeight ? minHeight : *height;
        return;
    }
    // The projection is (w, h) * dot / lengthSquared. For 1000 x 500 on 16:9, dot is 20500 and
    // lengthSquared 337, giving 973 x 547 after rounding down.
    const Wide dot = static_cast<Wide>(*width) * w + static_cast<Wide>(*height) * h;
    const Wide lengthSquared = static_cast<Wide>(w) * w + static_cast<Wide>(h) * h;
    Wide x = dot * w / lengthSquared;
    Wide y = dot * h / lengthSquared;
    // Tests x / minWidth < y / minHeight, that is, whether the width falls shorter of its minimum.
    // Raising that side lifts the other past its own: 100 x 50 with minimums 200 x 80 compares
    // 8000 < 10000 and becomes 200 x 100.
    if (x * minHeight < static_cast<Wide>(minWidth) * y && x < minWidth) {
        x = minWidth;
        y = static_cast<Wide>(h) * minWidth / w;
    } else if (y < minHeight) {
        y = minHeight;
        x = static_cast<Wide>(w) * minHeight / h;
    }
    // Rounding must land inside the range: up in height for an upper edge, up in width for a lower
    // one. From 973 x 547 at 16:9, rounding the height up gives 548, while the width of 973
    // already suffices.
    if (roundHeightUp) {
        const Wide needed = CeilDiv(x * h, w);  // height * w >= width * h
        y = y < needed ? needed : y;
    } else {
        const Wide needed = CeilDiv(y * w, h);  // width * h >= height * w
        x = x < needed ? needed : x;
    }
    *width = ClampToUint32(x);
    *height = ClampToUint32(y);
}

// Walks the sorted ranges until the size lies in a gap before one or inside one. The count must be
// at least 1, as the last range is read after the loop.
void SnapFree(const KelLayoutSnapRange *ranges, KelUint32 count, KelUint32 *width, KelUint32 *height,
              KelUint32 minWidth, KelUint32 minHeight) {
    const KelUint64 w = *width;
    const KelUint64 h = *height;
    for (KelUint32 i = 0; i < count; ++i) {
        const KelLayoutSnapRange &range = ranges[i];
        if (BelowRatio(w, h, range.minWidth, range.minHeight)) {
            // Narrower than every range, so the first lower edge is the only neighbour.
            if (i == 0) {
                FixSize(width, height, range.minWidth, range.minHeight, minWidth, minHeight, false);
                return;
            }
            // Between two ranges: onto the nearer edge by angle.
            const KelLayoutSnapRange &lower = ranges[i - 1];
            const double x = static_cast<double>(w);
            const double y = static_cast<double>(h);
            const double toLower = CosineSquared(x, y, static_cast<double>(lower.maxWidth),
                                                 static_cast<double>(lower.maxHeight), lower.maxLengthSquared);
            const double toUpper = CosineSquared(x, y, static_cast<double>(range.minWidth),
                                                 static_cast<double>(range.minHeight), range.minLengthSquared);
            // The larger cosine means the smaller angle; a tie goes to the lower range.
            if (toLower >= toUpper) {
                FixSize(width, height, lower.maxWidth, lower.maxHeight, minWidth, minHeight, true);
            } else {
                FixSize(width, height, range.minWidth, range.minHeight, minWidth, minHeight, false);
            }
            return;
        }
        if (!AboveRatio(w, h, range.maxWidth, range.maxHeight)) {
            return;  // within this range
        }
    }
    // Reached only when the size is wider than every range, which cannot happen if the last one is
    // unbounded.
    const KelLayoutSnapRange &last = ranges[count - 1];
    FixSize(width, height, last.maxWidth, last.maxHeight, minWidth, minHeight, true);
}

// The range with an edge most nearly along the resize direction; earlier
// ranges win ties.
const KelLayoutSnapRange *RangeAlong(const KelLayoutSnapRange *ranges, KelUint32 count, KelInt32 directionX,
                                     KelInt32 directionY) {
    const double dx = directionX;
    const double dy = directionY;
    const KelLayoutSnapRange *best = &ranges[0];
    // Below any squared cosine, so the first range is always taken. A direction of (0, 0) scores 0
    // everywhere and therefore selects range 0.
    double bestCosine = -1.0;
    for (KelUint32 i = 0; i < count; ++i) {
        const KelLayoutSnapRange &r = ranges[i];
        const double toMin = CosineSquared(dx, dy, static_cast<double>(r.minWidth), static_cast<double>(r.minHeight),
                                           r.minLengthSquared);
        const double toMax = CosineSquared(dx, dy, static_cast<double>(r.maxWidth), static_cast<double>(r.maxHeight),
                                           r.maxLengthSquared);
        const double cosine = toMin > toMax ? toMin : toMax;
        if (cosine > bestCosine) {
            bestCosine = cosine;
            best = &r;
        }
    }
    return best;
}

// The width stays (unless it must follow a clamped height); the height
// follows the range. A ratio term of 0 (no limit on that side) leaves the
// other dimension as it is rather than dividing by 0 or collapsing it.
void SnapWidthGiven(const KelLayoutSnapRange *r, KelUint32 *width, KelUint32 *height, KelUint32 minHeight,
                    KelUint32 maxHeight) {
    Wide w = *width;
    Wide h = *height;
    if (BelowRatio(*width, *height, r->minWidth, r->minHeight)) {
        // Rounded down so that the ratio does not fall below the lower edge: a width of 100 at
        // 16:9 gives 56, and 100 / 56 is still above 16 / 9. BelowRatio is never true for a
        // minWidth of 0, which protects the division.
        h = w * r->minHeight / r->minWidth;  // minWidth > 0 here
    } else if (AboveRatio(*width, *height, r->maxWidth, r->maxHeight)) {
        // Rounded up for the upper edge: the same width of 100 gives 57, and 100 / 57 is below 16
        // / 9.
        h = CeilDiv(w * r->maxHeight, r->maxWidth);  // maxWidth > 0 here
    }
    // A raised height makes the window narrower in ratio, so the width is taken from the lower
    // edge; a lowered height makes it wider, so the upper edge applies.
    if (h < minHeight) {
        h = minHeight;
        if (r->minWidth != 0) {
            w = CeilDiv(h * r->minWidth, r->minHeight);
        }
    } else if (h > maxHeight) {
        h = maxHeight;
        if (r->maxHeight != 0) {
            w = h * r->maxWidth / r->maxHeight;
        }
    }
    *width = ClampToUint32(w);
    *height = ClampToUint32(h);
}

// Mirror of SnapWidthGiven: the height leads and the roundings swap. A height of 100 at 16:9 gives
// a width of 178 on a lower edge and 177 on an upper one.
void SnapHeightGiven(const KelLayoutSnapRange *r, KelUint32 *width, KelUint32 *height, KelUint32 minWidth,
                     KelUint32 maxWidth) {
    Wide w = *width;
    Wide h = *height;
    if (BelowRatio(*width, *height, r->minWidth, r->minHeight)) {
        w = CeilDiv(h * r->minWidth, r->minHeight);  // minHeight > 0 here
    } else if (AboveRatio(*width, *height, r->maxWidth, r->maxHeight)) {
        w = h * r->maxWidth / r->maxHeight;  // maxHeight > 0 here
    }
    // Here a raised width pushes the ratio up, so the height follows the upper edge, and a lowered
    // width follows the lower edge.
    if (w < minWidth) {
        w = minWidth;
        if (r->maxHeight != 0) {
            h = CeilDiv(w * r->maxHeight, r->maxWidth);
        }
    } else if (w > maxWidth) {
        w = maxWidth;
        if (r->minWidth != 0) {
            h = w * r->minHeight / r->minWidth;
        }
    }
    *width = ClampToUint32(w);
    *height = ClampToUint32(h);
}

}  // namespace

// Compares only the ends of each group, which suffices because sizes never grow along the list.
// Sizes 2, 2, 1, 1 pass for k = 2 but fail for k = 1, where tiles 1 and 3 differ.
KelBool KelLayoutHasEqualSizes(const KelLayoutArrangement *arrangement, KelUint32 n, KelUint32 k) {
    KEL_ASSERT(k >= 1 && k <= n);
    const KelLayoutTile *t = arrangement->tiles;
    if (t[0].size != t[k - 1].size) {
        return false;
    }
    // Skipped for fewer than two other tiles; with k = n, t[k] would lie past the end.
    if (k < n - 1 && t[k].size != t[n - 1].size) {
        return false;
    }
    // Two tiles may be equal even with k = 1, but four equal tiles fail for k = 2 because nothing
    // sets the important ones apart.
    return !(n > 2 && k < n && t[k - 1].size == t[k].size);
}

KelLayoutMaker *KelLayoutMakerConstruct(KelLayoutMaker *maker, KelUint32 aspectWidth, KelUint32 aspectHeight,
                                        KelUint32 narrowPercent, KelUint32 widePercent, KelBool equalSizes,
                                        KelBool orientationCheck, KelBool preferMarked, KelAllocator *allocator) {
    KEL_ASSERT(aspectWidth > 0 && aspectHeight > 0);
    // Only the ratio matters; reduced, its terms keep every product of the
    // layout arithmetic within 128 bits.
    const KelUint32 common = std::gcd(aspectWidth, aspectHeight);
    // 1280 x 720 has the common factor 80 and is stored as 16:9.
    maker->aspectWidth = aspectWidth / common;
    maker->aspectHeight = aspectHeight / common;
    KEL_ASSERT(maker->aspectWidth <= kelLayoutMaxAspectTerm && maker->aspectHeight <= kelLayoutMaxAspectTerm);
    // 10 percent is stored as 90. The test also stops the unsigned subtraction from wrapping above
    // 100.
    maker->narrowLimit = narrowPercent >= 100 ? 0 : 100 - narrowPercent;
    maker->wideLimit = widePercent >= 100 ? 0 : 100 - widePercent;
    maker->equalSizes = equalSizes;
    maker->orientationCheck = orientationCheck;
    maker->preferMarked = preferMarked;
    // Only the pointer is kept, so the allocator must outlive the destructor call, which frees the
    // cached ranges through it.
    maker->allocator = allocator;
    // Both the range builder and the destructor read null as a slot not yet built.
    for (KelUint32 i = 0; i < kelLayoutSnapSlots; ++i) {
        maker->snapRanges[i] = nullptr;
        maker->snapRangeCounts[i] = 0;
    }
    return maker;
}

void KelLayoutMakerDestruct(KelLayoutMaker *maker) {
    for (KelUint32 n = 1; n <= kelLayoutMaxTiles; ++n) {
        for (KelUint32 k = 1; k <= n; ++k) {
            const KelUint32 slot = SlotIndex(n, k);
            if (maker->snapRanges[slot]) {
                KelAllocatorDeallocate(maker->allocator, maker->snapRanges[slot],
                                       static_cast<KelSizeT>(kelLayoutTable_[n].count) * 2 * sizeof(KelLayoutSnapRange));
                // Clearing the pointer makes a second destruct do nothing.
                maker->snapRanges[slot] = nullptr;
            }
        }
    }
}

KelBool KelLayoutMakerGetLayout(const KelLayoutMaker *maker, KelUint32 n, KelUint32 k, KelUint32 areaWidth,
                                KelUint32 areaHeight, KelRectangle *rectangles, KelUint32 *groups) {
    if (n == 0 || n > kelLayoutMaxTiles) {
        return false;
    }
    // Every rectangle edge lies within the area, so this bound is what makes the cast in
    // Coordinate lossless.
    KEL_ASSERT(areaWidth <= INT32_MAX && areaHeight <= INT32_MAX);
    k = NormaliseK(n, k);
    const KelLayoutTableEntry &entry = kelLayoutTable_[n];
    Candidate best;
    for (KelUint32 i = 0; i < entry.count; ++i) {
        const KelLayoutArrangement *arrangement = &entry.arrangements[i];
        if (maker->equalSizes && !KelLayoutHasEqualSizes(arrangement, n, k)) {
            continue;
        }
        // As is comes first, so it wins over the transposed form on a full tie.
        for (const bool transposed : {false, true}) {
            if (maker->orientationCheck && !(transposed ? arrangement->transposed : arrangement->asIs)) {
                continue;
            }
            const Candidate candidate = Evaluate(maker, arrangement, transposed, n, k, areaWidth, areaHeight);
            if (Replaces(candidate, best)) {
                best = candidate;
            }
        }
    }
    if (!best.arrangement) {
        return false;
    }

    const KelLayoutArrangement *arrangement = best.arrangement;
    const KelUint64 gw = arrangement->gridWidth;
    const KelUint64 gh = arrangement->gridHeight;
    KelUint32 group = 0;
    for (KelUint32 i = 0; i < n; ++i) {
        const KelLayoutTile &tile = arrangement->tiles[i];
        // Frame coordinates: across along the grid's x, down along its y.
        const KelInt32 across0 = Coordinate(best.left, best.width, tile.x, gw);
        const KelInt32 across1 = Coordinate(best.left, best.width, tile.x + tile.size, gw);
        const KelInt32 down0 = Coordinate(best.top, best.height, tile.y, gh);
        const KelInt32 down1 = Coordinate(best.top, best.height, tile.y + tile.size, gh);
        // When transposed, the frame's across axis is the area's y axis, so each pair of
        // coordinates changes places. A tile at across 0..50, down 0..30 gets x 0..30 and y 0..50.
        if (best.transposed) {
            KelRectangleConstructMinAndMax(&rectangles[i], down0, across0, down1, across1);
        } else {
            KelRectangleConstructMinAndMax(&rectangles[i], across0, down0, across1, down1);
        }
        if (groups) {
            // Sizes 3, 1, 1 give groups 0, 1, 1. Groups follow changes of size, not k.
            if (i > 0 && tile.size != arrangement->tiles[i - 1].size) {
                ++group;
            }
            groups[i] = group;
        }
    }
    return true;
}

// Takes a changeable maker because the first call for an (n, k) fills its cache slot. The new
// width is passed back only through the pointer.
KelUint32 KelLayoutMakerSnapResize(KelLayoutMaker *maker, KelUint32 n, KelUint32 k, KelUint32 *width,
                                   KelUint32 *height, KelInt32 directionX, KelInt32 directionY, KelUint32 minWidth,
                                   KelUint32 minHeight, KelUint32 maxWidth, KelUint32 maxHeight, KelBool widthGiven,
                                   KelBool heightGiven) {
    if (n == 0 || n > kelLayoutMaxTiles) {
        return *height;
    }
    k = NormaliseK(n, k);
    KelUint32 count = 0;
    const KelLayoutSnapRange *ranges = GetSnapRanges(maker, n, k, &count);
    // No ranges, whether from lack of memory or because no arrangement qualifies, leaves both
    // dimensions as proposed.
    if (!ranges || count == 0) {
        return *height;
    }
    // The width wins when both dimensions are given.
    if (widthGiven) {
        SnapWidthGiven(RangeAlong(ranges, count, directionX, directionY), width, height, minHeight, maxHeight);
    } else if (heightGiven) {
        SnapHeightGiven(RangeAlong(ranges, count, directionX, directionY), width, height, minWidth, maxWidth);
    } else {
        // A free resize looks at neither the direction nor the maximums.
        SnapFree(ranges, count, width, height, minWidth, minHeight);
    }
    return *height;
}
