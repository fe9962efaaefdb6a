/*
 * Allocates, sizes and frees the buffers of one layer record. Both constructors first destroy what
 * an earlier build left, then run BuildPerPicture for the buffers a record keeps to itself.
 * KelH264DecSLyrDataConstruct goes on to create or borrow the frame list and compute the vector
 * bounds, while the copy constructor borrows both from its source. A failed build goes through the
 * destructor, which relies on unbuilt pointers being null. ownsShared and ownsFrameList decide who
 * frees the shared parts, so a lending record has to outlive its borrowers' use of them.
 */
#include "Kel/Video/H264/Codec/Decoder/KelH264DecSLyrData.h"

#include <cstring>

namespace {

// Planes of the picture the macroblock offsets point into: 32 luma and 16
// chroma samples of border on each side.
constexpr KelUint32 LumaPitch(KelUint32 width) { return width + 2 * kelImageLumaBorder; }
// At a width of 320 the pitches are 384 for luma and 192 for chroma. The offsets stored in the
// macroblock records are computed with them and fit only planes of the same pitch.
constexpr KelUint32 ChromaPitch(KelUint32 width) { return width / 2 + 2 * kelImageChromaBorder; }

// The largest picture a layer accepts: 16-bit macroblock counts, and no more
// macroblocks than the level tables of the standard allow (139264, level 6.2).
constexpr KelUint32 kMaxMbs = 139264;

// Gives a zeroed array, or null when n is 0 or the size exceeds the allocator's limit. The product
// is formed in 64 bits so that a large count cannot wrap below the limit.
template <typename T>
T *AllocArray(KelAllocator *a, KelUint32 n) {
    if (n == 0 || static_cast<KelUint64>(n) * sizeof(T) > KelAllocatorGetMaxSize(a)) return nullptr;
    void *p = KelAllocatorAllocate(a, n * sizeof(T));
    if (p) std::memset(p, 0, n * sizeof(T));
    return static_cast<T *>(p);
}

// n has to be the count the array was allocated with, since the allocator is told the size. The
// caller's pointer is cleared, which makes a second call harmless.
template <typename T>
void FreeArray(KelAllocator *a, T *&p, KelUint32 n) {
    if (p) KelAllocatorDeallocate(a, p, n * sizeof(T));
    p = nullptr;
}

void FreeImage(KelAllocator *a, KelImage *&pic) {
    if (!pic) return;
    KelImageDestruct(pic);
    KelAllocatorDeallocate(a, pic, sizeof *pic);
    pic = nullptr;
}

KelImage *NewImage(KelAllocator *a, KelUint32 w, KelUint32 h, bool residue) {
    auto *pic = static_cast<KelImage *>(KelAllocatorAllocate(a, sizeof(KelImage)));
    if (!pic) return nullptr;
    KelImage *ok = residue ? KelImageConstructResidue(pic, w, h, false, a) : KelImageConstruct(pic, w, h, false, true, a);
    if (!ok) {
        KelAllocatorDeallocate(a, pic, sizeof *pic);
        return nullptr;
    }
    return pic;
}

// The macroblock records and maps of steps shared by both constructors.
bool BuildPerPicture(KelH264DecSLyrData *l) {
    KelAllocator *a = l->allocator;
    // Depends on upper being linked before the build; a record without one gets these images only
    // through a later call of the function.
    if (l->upper && !KelH264DecSLyrDataAddUpperImages_(l)) return false;
    l->mbs = AllocArray<KelMb>(a, l->numMbs);
    l->nbrTemplate = AllocArray<KelUint8>(a, l->numMbs);
    l->nbrMap = AllocArray<KelUint8>(a, l->numMbs);
    l->sliceMap = AllocArray<KelUint8>(a, l->numMbs);
    if (!l->mbs || !l->nbrTemplate || !l->nbrMap || !l->sliceMap) return false;
    KelMbListInit(l->mbs, l->numMbs);
    l->numMbsFiltered = 0;
    KelOffsetsReconSet16x16Blk_(l->width, l->height, l->mbs, LumaPitch(l->width), ChromaPitch(l->width));
    KelNeighborsSet16x16Blk_(l->mbWidth, l->mbHeight, l->nbrTemplate);
    std::memcpy(l->nbrMap, l->nbrTemplate, l->numMbs);
    return true;
}

}  // namespace

// Makes only what is missing, so it can be called again on a built record. What was made before a
// failure stays attached, for a retry or for the destructor. Width, height and numMbs must be set.
KelBool KelH264DecSLyrDataAddUpperImages_(KelH264DecSLyrData *l) {
    KelAllocator *a = l->allocator;
    for (KelImage *&r : l->residue)
        if (!r && !(r = NewImage(a, l->width, l->height, true))) return false;
    if (!l->intraBaseImage && !(l->intraBaseImage = NewImage(a, l->width, l->height, false))) return false;
    if (!l->dcLevels) {
        if (!(l->dcLevels = AllocArray<KelInt16>(a, 24 * l->numMbs))) return false;
        // 24 is 16 luma plus 4 Cb plus 4 Cr levels. The count is stored because freeing needs the
        // allocated size.
        l->dcLevelsCount = 24 * l->numMbs;
    }
    return true;
}

// The image is made at the first request and then reused until the record is destroyed. Whether it
// holds usable samples is a separate matter, kept in baseCopyValid.
KelImage *KelH264DecSLyrDataBaseCopy_(KelH264DecSLyrData *l, KelUint32 k) {
    if (k >= kelFrameListMaxImages || !l->allocator) return nullptr;
    if (!l->baseCopies[k]) l->baseCopies[k] = NewImage(l->allocator, l->width, l->height, false);
    return l->baseCopies[k];
}

KelH264DecSLyrData *KelH264DecSLyrDataConstruct(KelH264DecSLyrData *l, KelAllocator *allocator) {
    // Has to come before the allocator and the dimensions change: the destructor frees through the
    // old allocator with the old counts.
    if (l->widthBuilt || l->heightBuilt) KelH264DecSLyrDataDestruct(l);
    l->allocator = allocator;
    if (!l->sps) return nullptr;
    const KelUint32 mbW = l->sps->pic_width_in_mbs_minus1 + 1u, mbH = l->sps->pic_height_in_map_units_minus1 + 1u;
    // With both sides at most 65535 the product stays within 32 bits, so the comparison with
    // kMaxMbs sees the true value.
    if (mbW > 0xFFFF || mbH > 0xFFFF || mbW * mbH > kMaxMbs) return nullptr;
    l->mbWidth = static_cast<KelUint16>(mbW);
    l->mbHeight = static_cast<KelUint16>(mbH);
    l->width = 16 * mbW;
    l->height = 16 * mbH;
    l->numMbs = mbW * mbH;
    l->numMbsDone = l->numMbs;
    l->ownsShared = true;
    l->newPicture = true;
    bool ok = BuildPerPicture(l);
    // A quality layer borrows the list, so the layer below must have been built first.
    if (ok && l->nalHeader.quality_id > 0) {
        ok = l->lower && l->lower->frameList;
        l->frameList = ok ? l->lower->frameList : nullptr;
    } else if (ok) {
        l->frameList = static_cast<KelFrameList *>(KelAllocatorAllocate(allocator, sizeof(KelFrameList)));
        ok = l->frameList != nullptr;
        if (ok) {
            l->ownsFrameList = true;
            std::memset(l->frameList, 0, sizeof *l->frameList);
            // A log2_max_frame_num_minus4 of 0 gives 16 frame numbers.
            l->frameList->maxFrameNum = 1u << (l->sps->log2_max_frame_num_minus4 + 4);
            if (!KelFrameListConstruct(l->frameList, l->sps->num_ref_frames, l->width, l->height, true, allocator)) {
                // Released and cleared here because ownsFrameList is already set: the destructor
                // would otherwise destruct a list that was never constructed.
                KelAllocatorDeallocate(allocator, l->frameList, sizeof *l->frameList);
                l->frameList = nullptr;
                ok = false;
            }
        }
    }
    if (ok) {
        l->mvMinX = AllocArray<KelInt16>(allocator, mbW);
        l->mvMaxX = AllocArray<KelInt16>(allocator, mbW);
        l->mvMinY = AllocArray<KelInt16>(allocator, mbH);
        l->mvMaxY = AllocArray<KelInt16>(allocator, mbH);
        ok = l->mvMinX && l->mvMaxX && l->mvMinY && l->mvMaxY;
    }
    if (!ok) {
        KelH264DecSLyrDataDestruct(l);
        return nullptr;
    }
    // A referenced 16x16 block may reach 18 samples into the 32-sample border.
    for (KelUint32 i = 0; i < mbW; ++i) {
        // Quarter samples: a macroblock is 64 units and 18 samples are 72. Column 2 gets -200, 50
        // samples left, which is its own 32 plus 18.
        l->mvMinX[i] = static_cast<KelInt16>(-(64 * static_cast<KelInt32>(i) + 72));
        // At width 320, column 19 gets 1280 - 1216 + 8 = 72: the block starts at 304 + 18 = 322
        // and ends 18 samples beyond the edge.
        l->mvMaxX[i] = static_cast<KelInt16>(4 * static_cast<KelInt32>(l->width) - 64 * static_cast<KelInt32>(i) + 8);
    }
    for (KelUint32 i = 0; i < mbH; ++i) {
        l->mvMinY[i] = static_cast<KelInt16>(-(64 * static_cast<KelInt32>(i) + 72));
        l->mvMaxY[i] = static_cast<KelInt16>(4 * static_cast<KelInt32>(l->height) - 64 * static_cast<KelInt32>(i) + 8);
    }
    l->widthBuilt = l->width;
    l->heightBuilt = l->height;
    return l;
}

KelH264DecSLyrData *KelH264DecSLyrDataConstructCopy(KelH264DecSLyrData *l, const KelH264DecSLyrData *o) {
    if (!l || !o) return nullptr;
    // The record's own discardable_flag survives the copy of the header.
    const KelUint8 discardable = l->nalHeader.discardable_flag;
    l->nalHeader = o->nalHeader;
    l->nalHeader.discardable_flag = discardable;
    l->sps = o->sps;
    l->pps = o->pps;
    l->sMode = o->sMode;
    if (l->widthBuilt || l->heightBuilt) {
        // Runs before the sizes below are overwritten, as the old counts are needed to free the
        // old arrays.
        KelH264DecSLyrDataDestruct(l);
    } else {
        l->allocator = o->allocator;
    }
    l->width = o->width;
    l->height = o->height;
    l->mbWidth = o->mbWidth;
    l->mbHeight = o->mbHeight;
    l->numMbs = o->numMbs;
    l->numMbsDone = o->numMbsDone;
    if (!BuildPerPicture(l)) {
        KelH264DecSLyrDataDestruct(l);
        return nullptr;
    }
    // Borrowed pointers are taken only after the build succeeded, so the failure path above cannot
    // free them.
    l->frameList = o->frameList;
    l->ownsFrameList = false;
    l->mvMinX = o->mvMinX;
    l->mvMaxX = o->mvMaxX;
    l->mvMinY = o->mvMinY;
    l->mvMaxY = o->mvMaxY;
    l->ownsShared = false;
    l->newPicture = true;
    l->widthBuilt = l->width;
    l->heightBuilt = l->height;
    return l;
}

// Expects the counts of the build to be unchanged. Calling it twice is harmless, since pointers
// are cleared as they are freed.
void KelH264DecSLyrDataDestruct(KelH264DecSLyrData *l) {
    KelAllocator *a = l->allocator;
    if (!a) return;
    FreeImage(a, l->residue[0]);
    FreeImage(a, l->residue[1]);
    FreeImage(a, l->intraBaseImage);
    FreeArray(a, l->dcLevels, l->dcLevelsCount);
    l->dcLevelsCount = 0;
    for (KelImage *&c : l->baseCopies) FreeImage(a, c);
    l->image = l->interLayerImage = nullptr;  // pictures of the frame list
    FreeArray(a, l->mbs, l->numMbs);
    FreeArray(a, l->nbrTemplate, l->numMbs);
    FreeArray(a, l->nbrMap, l->numMbs);
    FreeArray(a, l->sliceMap, l->numMbs);
    if (l->ownsShared) {
        // Only the record that built it: a quality layer's list is its lower
        // layer's, whatever kind of unit rebuilds the record later.
        if (l->frameList && l->ownsFrameList) {
            KelFrameListDestruct(l->frameList);
            KelAllocatorDeallocate(a, l->frameList, sizeof *l->frameList);
        }
        FreeArray(a, l->mvMinX, l->mbWidth);
        FreeArray(a, l->mvMaxX, l->mbWidth);
        FreeArray(a, l->mvMinY, l->mbHeight);
        FreeArray(a, l->mvMaxY, l->mbHeight);
    }
    // Borrowed bounds are not freed, but the pointers are dropped as well.
    l->mvMinX = l->mvMaxX = l->mvMinY = l->mvMaxY = nullptr;
    std::memset(l->baseCopies, 0, sizeof l->baseCopies);
    std::memset(l->baseCopyValid, 0, sizeof l->baseCopyValid);
    l->frameList = nullptr;
    l->ownsFrameList = false;
}
