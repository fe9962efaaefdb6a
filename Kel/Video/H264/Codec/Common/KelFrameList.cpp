/*
 * Manages the decoded picture buffer for H.264 encoding and decoding: a fixed or growing pool of
 * pictures, plus short-term and long-term lists that point into it. A coding step takes a picture
 * with one of the GetNewImage functions, builds refList[0] with one of the Build functions, and
 * then stores the finished picture with KelAddFrameToDPBEnc or KelAddFrameToDPBDec. The pool in
 * images owns the pictures, while the lists, the temporal-layer roles and dsrSavedImage are
 * borrowed pointers. A picture can be both a reference itself and a base representation, tracked
 * by two separate flags and sometimes by two entries in one list. Modes 0 and 1 choose any free
 * picture, and modes 2 to 4 rotate through fixed roles.
 */
#include "Kel/Video/H264/Codec/Common/KelFrameList.h"

#include <cstring>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Video/H264/Codec/Common/KelImageArena.h"
#include "Kel/Video/H264/Codec/Common/KelImageHalfPel.h"

namespace {

using List = KelImage *[kelFrameListEntries];

// Accepts null, so callers can pass an empty slot or an unset saved picture. The picture stays in
// the pool; its memory goes back only through DeletePicture.
void Release(KelImage *pic) {
    if (pic) KelImageReset(pic);
}

// Allocates the record and then constructs the picture in it. When construction fails the record
// is handed back to the same allocator, so a null result leaves the caller nothing to clean up.
KelImage *NewPicture(KelAllocator *allocator, KelUint32 width, KelUint32 height, KelBool halfPel) {
    auto *pic = static_cast<KelImage *>(KelAllocatorAllocate(allocator, sizeof(KelImage)));
    if (!pic) return nullptr;
    if (!KelImageConstruct(pic, width, height, halfPel, true, allocator)) {
        KelAllocatorDeallocate(allocator, pic, sizeof(KelImage));
        return nullptr;
    }
    return pic;
}

// The record goes back to the allocator it came from (NewPicture's, kept in
// the picture): pool pictures may come from different ones.
void DeletePicture(KelImage *pic) {
    if (!pic) return;
    // Read before the destruct call, because the record must still be returned to this allocator
    // after its contents have been torn down.
    KelAllocator *allocator = pic->allocator;
    KelImageDestruct(pic);
    KelAllocatorDeallocate(allocator, pic, sizeof(KelImage));
}

// Appends within the list's room; false when it is full.
bool Append(KelImage **list, KelUint32 *n, KelImage *pic) {
    if (*n >= kelFrameListEntries) return false;
    list[(*n)++] = pic;
    return true;
}

// Closes the hole by shifting later entries down, which keeps the order that the sliding window
// relies on, with the oldest first. Removing index 0 from A, B, C leaves B, C and a null third
// slot. The list must not be empty, since the unsigned count would wrap. After a removal, k
// already names the next entry, so loops that remove must not advance.
void RemoveAt(KelImage **list, KelUint32 *n, KelUint32 k) {
    for (KelUint32 j = k; j + 1 < *n; ++j) list[j] = list[j + 1];
    list[--*n] = nullptr;
}

// Frees an entry that stood for the base representation (base) or for the
// picture itself: the picture only loses that flag while it still stands for
// the other, else it is released; the saved picture of dynamic spatial
// resolution is left alone. The entry leaves its list. A "non-existing"
// frame of a frame_num gap stands for both with its one entry: it is
// released whichever the entry was freed as.
void FreeEntry(KelFrameList *fl, KelImage **list, KelUint32 *n, KelUint32 k, bool base) {
    KelImage *pic = list[k];
    if (pic != fl->dsrSavedImage) {
        if (pic->isGapPic) {
            Release(pic);
        } else if (base && pic->usedForRef) {
            // Take a picture with both flags and two entries. Freeing the base entry only clears
            // usedForRefBase here; freeing the other entry later finds no base flag left and
            // releases the picture.
            pic->usedForRefBase = false;
        } else if (!base && pic->usedForRefBase) {
            pic->usedForRef = false;
        } else {
            Release(pic);
        }
    }
    RemoveAt(list, n, k);
}

// The two flags are independent, so the same picture can be found by a search for base
// representations and missed by a search for ordinary references, or the other way round.
bool Flag(const KelImage *pic, bool base) { return base ? pic->usedForRefBase : pic->usedForRef; }

// Turns a coded difference into a frame number, wrapping below zero once. With maxFrameNum 16,
// frameNum 2 and diffMinus1 4, the result is 2 - 5 = -3, which becomes 13. The signed 64-bit type
// lets the intermediate value go negative.
KelInt64 PicNumMinus(const KelFrameList *fl, const KelImage *pic, KelUint32 diffMinus1) {
    KelInt64 v = static_cast<KelInt64>(pic->frameNum) - (static_cast<KelInt64>(diffMinus1) + 1);
    if (v < 0) v += fl->maxFrameNum;
    return v;
}

// Index of the first entry with the number (frame number, or long-term index)
// and flag, or -1.
KelInt32 FindShort(const KelFrameList *fl, KelInt64 frameNum, bool base) {
    for (KelUint32 k = 0; k < fl->numShortTerm; ++k)
        if (fl->shortTermList[k]->frameNum == frameNum && Flag(fl->shortTermList[k], base)) return static_cast<KelInt32>(k);
    return -1;
}
KelInt32 FindLong(const KelFrameList *fl, KelUint32 idx, bool base) {
    for (KelUint32 k = 0; k < fl->numLongTerm; ++k)
        if (fl->longTermList[k]->longTermFrameIdx == idx && Flag(fl->longTermList[k], base)) return static_cast<KelInt32>(k);
    return -1;
}

// pic becomes long-term with idx for its base representation or itself: it
// takes the slot of the entry with that index and flag (whose picture is
// freed) or is appended. False (nothing changed) when there is no room.
bool PutLongTerm(KelFrameList *fl, KelImage *pic, KelUint32 idx, bool base) {
    // The search includes the flag, so an entry with the same index that stands only for the other
    // representation is not replaced. Base and full picture can therefore share one index.
    const KelInt32 k = FindLong(fl, idx, base);
    if (k < 0 && fl->numLongTerm >= kelFrameListEntries) return false;
    if (k >= 0) {
        KelImage *old = fl->longTermList[k];
        if (old != pic) {
            // Freeing B from A, B, C leaves A, C. The shift then reopens index 1 and pic fills it,
            // giving A, pic, C. The removal has just made room, so the shift cannot run past the
            // list. When the entry already holds pic, nothing moves and just the marks below are
            // refreshed.
            FreeEntry(fl, fl->longTermList, &fl->numLongTerm, static_cast<KelUint32>(k), base);
            // The slot goes to pic: put it back where the freed entry stood.
            for (KelUint32 j = fl->numLongTerm; j > static_cast<KelUint32>(k); --j) fl->longTermList[j] = fl->longTermList[j - 1];
            fl->longTermList[k] = pic;
            ++fl->numLongTerm;
        }
    } else {
        Append(fl->longTermList, &fl->numLongTerm, pic);
    }
    pic->isUsed = true;
    pic->isLongTerm = true;
    pic->longTermFrameIdx = idx;
    (base ? pic->usedForRefBase : pic->usedForRef) = true;
    return true;
}

// The except argument protects a picture that is already chosen for the current frame but may not
// be marked as used yet.
KelImage *FirstFree(const KelFrameList *fl, const KelImage *except) {
    for (KelUint32 k = 0; k < fl->numImages; ++k)
        if (!fl->images[k]->isUsed && fl->images[k] != except) return fl->images[k];
    return nullptr;
}

// Hands out pool pictures to the roles of modes 2 to 4; modes 0 and 1 have no roles and leave the
// pointers null. The roles are aliases and own nothing. The pool must be large enough for the
// indices used here, which KelFrameListConstruct checks beforehand.
void AssignRoles(KelFrameList *fl) {
    KelImage **im = fl->images;
    const KelUint32 n = fl->numImages;
    switch (fl->tMode) {
        case 2:
            fl->numTLyrs = 2;
            fl->tl0Images[0] = im[0];
            fl->tl0Images[1] = im[1];
            fl->tl1Image = im[n - 1];
            im[0]->tCyclePos = im[1]->tCyclePos = 0;
            fl->tl1Image->tCyclePos = 1;
            // The next base-layer picture is taken from index 1 - curTl0Idx, so starting at 1
            // makes tl0Images[0] the first one written.
            fl->curTl0Idx = 1;
            break;
        case 3:
            fl->numTLyrs = 3;
            fl->tl0Images[0] = im[0];
            fl->tl0Images[1] = im[1];
            fl->tl1Image = im[2];
            fl->tl2Image = im[n - 1];
            im[0]->tCyclePos = im[1]->tCyclePos = 0;
            fl->tl1Image->tCyclePos = 1;
            fl->tl2Image->tCyclePos = 2;
            fl->curTl0Idx = 1;
            break;
        case 4:
            fl->numTLyrs = 3;
            fl->tl0Images[0] = im[0];
            fl->tl0Images[1] = im[1];
            im[0]->tCyclePos = 4;
            im[1]->tCyclePos = 8;
            for (int k = 0; k < 3; ++k) {
                fl->ltrImages[k] = im[2 + k];
                im[2 + k]->tCyclePos = 0;
            }
            fl->tl1Image = im[5];
            fl->tl2Image = im[n - 1];
            fl->tl1Image->tCyclePos = 1;
            fl->tl2Image->tCyclePos = 2;
            fl->curTl0Idx = 1;
            // The next long-term role is (curLtrIdx + 1) % 3, so starting at 2 makes ltrImages[0]
            // the first one used.
            fl->curLtrIdx = 2;
            // Allows long-term indices 0 and 1, matching the limit that KelFrameListGetNewImageEnc
            // writes as maxLongTermFrameIdxPlus1 = 2.
            fl->maxLongTermFrameIdx = 1;
            break;
        default:
            break;
    }
}

// Reference-list modification commands written by the encoder.
struct Commands {
    KelRefPicSyntax *sh;
    int n = 0;
    // All arrays are indexed by the position of the command, so one counter serves them and the
    // array that a command does not use keeps its old value there. For idc 0 the value is the
    // distance minus one: a value of 3 names the picture four frame numbers back.
    void Add(KelUint8 idc, KelUint32 value) {
        sh->modificationOfPicNumsIdc[n] = idc;
        if (idc == 2) {
            sh->longTermPicNumModification[n] = static_cast<KelUint8>(value);
        } else {
            sh->absDiffPicNumMinus1[n] = static_cast<KelUint16>(value);
        }
        ++n;
    }
    // Command 3 ends the sequence. Without any command the flag keeps the 0 set by
    // KelFrameListBuild_, and a decoder uses its initial order.
    void Finish() {
        if (n == 0) return;
        sh->modificationOfPicNumsIdc[n] = 3;
        sh->refPicListModificationFlagL0 = 1;
    }
};

// The long-term reference picture before the latest one: the one of the
// buffer's long-term pictures that is not the latest. It usually holds the
// role before the latest, but after a picture that took over the latest
// one's index (frame type 2) that role holds a picture which has left the
// buffer, so naming it would make a decoder use another picture.
KelImage *PreviousLtr(KelFrameList *fl) {
    // Searching from the end of the list finds the most recently appended candidate first. The
    // fallback steps one role back in the ring of three, for example from index 0 to index 2.
    KelImage *latest = fl->ltrImages[fl->curLtrIdx];
    for (KelUint32 k = fl->numLongTerm; k-- > 0;)
        if (fl->longTermList[k] != latest && fl->longTermList[k]->isUsed) return fl->longTermList[k];
    return fl->ltrImages[(fl->curLtrIdx + 2) % 3];
}

}  // namespace

KelFrameList *KelFrameListConstruct(KelFrameList *fl, KelUint32 numRefFrames, KelUint32 width, KelUint32 height,
                                    KelBool withHalfPel, KelAllocator *allocator) {
    KEL_ASSERT(fl->tMode < 5);
    // The caller must have set tMode and maxFrameNum in the structure before this call; they are
    // read here and are not initialised.
    if (numRefFrames > kelFrameListMaxRefFrames || fl->maxFrameNum == 0 || fl->tMode >= 5) return nullptr;
    // Each temporal mode needs its role pictures.
    const KelUint32 n = numRefFrames + 3;
    // Smallest pool for each mode. Mode 4 uses two base-layer, three long-term and two upper-layer
    // pictures, seven in all, so it needs numRefFrames of at least 4: 4 + 3 = 7 just fits.
    const KelUint32 needed[5] = {1, 1, 3, 4, 7};
    if (n < needed[fl->tMode]) return nullptr;
    fl->allocator = allocator;
    fl->images = static_cast<KelImage **>(KelAllocatorAllocateArray_(allocator, n, sizeof(KelImage *)));
    if (!fl->images) return nullptr;
    std::memset(fl->images, 0, n * sizeof(KelImage *));
    fl->numImages = n;
    fl->curImageIdx = fl->numShortTerm = fl->numLongTerm = 0;
    fl->maxLongTermFrameIdx = 0;
    fl->frameIdx = 0;
    fl->numRefIdx[0] = fl->numRefIdx[1] = 0;
    fl->dsrSavedImage = nullptr;
    fl->numRefFrames = numRefFrames;
    std::memset(fl->shortTermList, 0, sizeof fl->shortTermList);
    std::memset(fl->longTermList, 0, sizeof fl->longTermList);
    std::memset(fl->refList, 0, sizeof fl->refList);
    fl->tl0Images[0] = fl->tl0Images[1] = nullptr;
    fl->ltrImages[0] = fl->ltrImages[1] = fl->ltrImages[2] = nullptr;
    fl->tl1Image = fl->tl2Image = nullptr;
    fl->curTl0Idx = fl->curLtrIdx = 0;
    // Modes 0 and 1 take the first free picture for each reference picture:
    // with the references and the current one in use, the pictures past them
    // (and the one for non-reference pictures) are seldom written, and take
    // the spare allocator where there is one (KelImageArena.h).
    KelAllocator *spare = KelImageArenaGetSpare(allocator);
    for (KelUint32 k = 0; k < n; ++k) {
        // With numRefFrames 1 the pool has four pictures: 0 and 1 come from the main allocator, 2
        // and 3 from the spare one. Modes with roles write to fixed pictures, so all of theirs
        // come from the main allocator.
        KelAllocator *a = fl->tMode < 2 && k > numRefFrames ? spare : allocator;
        // The last picture is built without the half-pel option. It becomes nonRefImage and, in
        // modes 2 to 4, also the top-layer role.
        fl->images[k] = NewPicture(a, width, height, withHalfPel && k + 1 < n);
        if (!fl->images[k]) {
            // Only the pictures before k exist at this point. Clearing images and numImages
            // afterwards makes a later KelFrameListDestruct do nothing.
            for (KelUint32 j = 0; j < k; ++j) DeletePicture(fl->images[j]);
            KelAllocatorDeallocate(allocator, fl->images, n * sizeof(KelImage *));
            fl->images = nullptr;
            fl->numImages = 0;
            return nullptr;
        }
    }
    fl->nonRefImage = fl->images[n - 1];
    AssignRoles(fl);
    // Makes frame number 0 the expected next one. With maxFrameNum 16 the previous number is 15,
    // and the gap for a first frame 0 is (16 + 0 - 1 - 15) % 16 = 0.
    fl->prevRefFrameNum = static_cast<KelInt32>(fl->maxFrameNum - 1);
    return fl;
}

// Frees the pool but not the structure itself, and does nothing on a second call or after a failed
// construction. KelHmeRefFramesDeAllocate_ reaches the pyramids through images, so it has nothing
// to walk once this has run.
void KelFrameListDestruct(KelFrameList *fl) {
    if (!fl->images) return;
    for (KelUint32 k = 0; k < fl->numImages; ++k) DeletePicture(fl->images[k]);
    KelAllocatorDeallocate(fl->allocator, fl->images, fl->numImages * sizeof(KelImage *));
    fl->images = nullptr;
    fl->numImages = 0;
}

void KelFrameListResetFrameIdx(KelFrameList *fl) {
    // In modes 0 and 1 the role pointers are null, so the code below must not run for them.
    if (fl->tMode < 2 || fl->tMode > 4) return;
    fl->tl0Images[0]->tCyclePos = 4;
    fl->tl0Images[1]->tCyclePos = 8;
    fl->curTl0Idx = 1;
    fl->curLtrIdx = 2;
    fl->maxLongTermFrameIdx = 1;
    fl->frameIdx = 0;
}

// Empties both lists and releases all pictures apart from keep. The kept picture loses its list
// entries too, so the caller has to store it again if it is to remain a reference.
void KelFrameListReset(KelFrameList *fl, KelImage *keep) {
    std::memset(fl->refList, 0, sizeof fl->refList);
    fl->numRefIdx[0] = fl->numRefIdx[1] = 0;
    for (KelUint32 k = 0; k < fl->numShortTerm; ++k)
        if (fl->shortTermList[k] != keep) Release(fl->shortTermList[k]);
    for (KelUint32 k = 0; k < fl->numLongTerm; ++k)
        if (fl->longTermList[k] != keep) Release(fl->longTermList[k]);
    std::memset(fl->shortTermList, 0, sizeof fl->shortTermList);
    std::memset(fl->longTermList, 0, sizeof fl->longTermList);
    fl->numShortTerm = fl->numLongTerm = 0;
    // The lists do not cover everything in use: FreeEntry, for instance, takes the saved picture
    // off its list without releasing it. This pass over the pool catches such pictures.
    for (KelUint32 k = 0; k < fl->numImages; ++k)
        if (fl->images[k] != keep) Release(fl->images[k]);
    fl->dsrSavedImage = nullptr;
    KelFrameListResetFrameIdx(fl);
}

// Reports the position in the temporal cycle from frameIdx, which KelFrameListGetNewImageEnc
// advances. Call it before taking the picture it is meant to describe. Frame types 1 and 3 restart
// the cycle and so give 0.
KelUint32 KelFrameListGetTLyr_(const KelFrameList *fl, KelUint32 frameType) {
    if (fl->tMode < 2 || frameType == 1 || frameType == 3) return 0;
    return fl->tMode == 2 ? fl->frameIdx % 2 : fl->frameIdx % 4;
}

// Picks the picture to encode into and fills the reference marking syntax that goes with it. Modes
// 0 and 1 return null when no picture is free; the other modes choose by role and position. The
// list state changes only later, in KelAddFrameToDPBEnc.
KelImage *KelFrameListGetNewImageEnc(KelFrameList *fl, KelRefPicSyntax *sh, void *, KelInt32 frameNum,
                                     KelBool isRefPic, KelUint32 frameType, KelBool topLayerIsRef) {
    KEL_ASSERT(fl->tMode < 5);
    // Cleared first so that marking from the previous picture does not carry over; only the
    // long-term branch of mode 4 sets any of these flags again.
    sh->noOutputOfPriorPicsFlag = 0;
    sh->longTermReferenceFlag = 0;
    sh->adaptiveRefPicMarkingModeFlag = 0;
    sh->adaptiveRefBasePicMarkingModeFlag = 0;
    KelImage *pic = nullptr;
    if (fl->tMode < 2) {
        pic = isRefPic ? FirstFree(fl, nullptr) : fl->nonRefImage;
        if (!pic) return nullptr;
        pic->isRef = isRefPic;
        pic->frameNum = frameNum;
        pic->tCyclePos = 0;
        KelImageReset(pic);
        return pic;
    }
    // Role of the position in a cycle of 4 (modes 3 and 4).
    auto byPosition = [&](KelUint32 p) {
        if (p % 4 == 0) {
            // Takes the base-layer picture that is not the latest, because the latest one is still
            // needed as a reference while this one is written. KelAddFrameToDPBEnc swaps the two
            // afterwards.
            pic = fl->tl0Images[1 - fl->curTl0Idx];
        } else if (p % 4 == 2) {
            pic = fl->tl1Image;
        } else {
            pic = fl->tl2Image;
        }
        // Even positions belong to the lower layers and are always references here. Positions 1
        // and 3 share tl2Image and become references only on request.
        const bool ref = p % 2 == 0 || topLayerIsRef;
        pic->isRef = ref;
        pic->isUsed = ref;
        pic->tCyclePos = p;
    };
    if (fl->tMode == 2) {
        if (frameType == 1 || frameType == 3) fl->frameIdx = 0;
        if (fl->frameIdx % 2 == 0) {
            pic = fl->tl0Images[1 - fl->curTl0Idx];
            pic->tCyclePos = 0;
            pic->isRef = true;
        } else {
            pic = fl->tl1Image;
            pic->tCyclePos = 1;
            pic->isRef = false;
        }
        // Only the parity matters for the choice: index 5 takes tl1Image and index 6 the next
        // base-layer picture.
        fl->frameIdx = (fl->frameIdx + 1) % 8;
    } else if (fl->tMode == 3) {
        if (frameType == 1 || frameType == 3) fl->frameIdx = 0;
        byPosition(fl->frameIdx % 4);
        pic->tCyclePos = fl->frameIdx;
        fl->frameIdx = (fl->frameIdx + 1) % 4;
    } else if (frameType == 0) {
        byPosition(fl->frameIdx % 4);
        pic->isLongTerm = false;
        pic->tCyclePos = fl->frameIdx;
        // Not wrapped, unlike in mode 3: the value counts pictures since the last long-term one.
        // List building has to tell position 4, which predicts from the long-term picture, from
        // position 8, which predicts from the base layer.
        fl->frameIdx += 1;
    } else {
        // The next role picture, unless it still holds a reference of the
        // buffer (after a picture that took over the latest one's index the
        // free role picture is the one before): the new picture must not be
        // written over a picture it or later pictures predict from.
        pic = fl->ltrImages[(fl->curLtrIdx + 1) % 3];
        if (KelFrameListCheckBufferForImage(fl, pic)) pic = fl->ltrImages[(fl->curLtrIdx + 2) % 3];
        pic->isRef = pic->isUsed = pic->isLongTerm = true;
        KelUint32 idx = 0;
        if (frameType == 3) {
            sh->longTermReferenceFlag = 1;
        } else {
            const KelUint32 latest = fl->ltrImages[fl->curLtrIdx]->longTermFrameIdx;
            // Frame type 1 alternates between the two indices, so the previous long-term picture
            // survives. The remaining type reuses the latest index and replaces that picture. With
            // the latest at index 1, type 1 gets 0 and type 2 gets 1.
            idx = frameType == 1 ? (latest + 1) % 2 : latest;
            sh->adaptiveRefPicMarkingModeFlag = 1;
            // Command 4 sets the highest allowed long-term index and command 6 marks the current
            // picture as long-term. Operands sit at the slot of their command, which is why the
            // index goes to element 1.
            sh->memoryManagementControlOperation[0] = 4;
            sh->maxLongTermFrameIdxPlus1[0] = 2;
            sh->memoryManagementControlOperation[1] = 6;
            sh->longTermFrameIdx[1] = static_cast<KelUint8>(idx);
            // Drop the oldest short-term picture once the cycle has filled the buffer.
            const KelUint16 diff = topLayerIsRef ? 4 : 2;
            if (fl->numShortTerm == (topLayerIsRef ? 5u : 3u)) {
                sh->memoryManagementControlOperation[2] = 1;
                sh->differenceOfPicNumsMinus1[2] = diff;
                sh->memoryManagementControlOperation[3] = 0;
                sh->adaptiveRefBasePicMarkingModeFlag = 1;
                sh->memoryManagementBaseControlOperation[0] = 1;
                sh->differenceOfBasePicNumsMinus1[0] = diff;
                sh->memoryManagementBaseControlOperation[1] = 0;
            } else {
                sh->memoryManagementControlOperation[2] = 0;
            }
        }
        pic->longTermFrameIdx = idx;
        pic->tCyclePos = 0;
        // The long-term picture took position 0, so the next picture of type 0 continues at
        // position 1.
        fl->frameIdx = 1;
    }
    pic->frameNum = frameNum;
    pic->isGapPic = false;
    KelImageHalfPelReset(pic);
    return pic;
}

// Prefers a picture that is both unused and exclusive, then tries to enlarge the pool, and finally
// settles for any unused one. It returns null only when every picture is in use. The pool array
// may be replaced, so do not hold on to images across this call; the pictures themselves do not
// move.
KelImage *KelFrameListGetNewImageDec(KelFrameList *fl, KelInt32 frameNum, KelBool isRefPic, KelBool sharesBaseRep,
                                     KelBool display) {
    auto exclusiveFree = [&]() -> KelInt32 {
        for (KelUint32 k = 0; k < fl->numImages; ++k)
            if (!fl->images[k]->isUsed && KelImageIsExclusive(fl->images[k])) return static_cast<KelInt32>(k);
        return -1;
    };
    KelInt32 k = exclusiveFree();
    if (k < 0 && fl->numImages < kelFrameListMaxImages) {
        // Grow the pool by one picture like picture 0, showing the same area.
        const KelUint32 n = fl->numImages;
        // The old array stays in place until both the new array and the new picture exist, so a
        // failed allocation leaves the pool as it was.
        auto **grown = static_cast<KelImage **>(KelAllocatorAllocateArray_(fl->allocator, n + 1, sizeof(KelImage *)));
        KelImage *first = fl->images[0];
        KelImage *pic = grown ? NewPicture(fl->allocator, first->width, first->height, false) : nullptr;
        if (pic) {
            for (int p = 0; p < 3; ++p) {
                const KelPlane *from = p == 0 ? KelYuv420ImageGetY(&first->yuv)
                                              : p == 1 ? KelYuv420ImageGetU(&first->yuv) : KelYuv420ImageGetV(&first->yuv);
                KelPlane *to = p == 0 ? KelYuv420ImageGetY(&pic->yuv)
                                      : p == 1 ? KelYuv420ImageGetU(&pic->yuv) : KelYuv420ImageGetV(&pic->yuv);
                const KelUint8 *origin = p == 0 ? first->luma[0] : first->chroma[p - 1];
                const KelInt64 pitch = p == 0 ? first->pitchY : first->pitchC;
                // Distance in bytes from the plane's origin to the visible area, split into column
                // and row below. With a pitch of 64, an offset of 200 is column 8 in row 3. The
                // check on pitch also prevents a division by zero.
                const KelInt64 off = KelPlaneGetStartPixel(from) - origin;
                // The crop offset counts from the plane's origin, so the start is moved there
                // first.
                to->startPixel = p == 0 ? pic->luma[0] : pic->chroma[p - 1];
                if (pitch > 0 && off >= 0)
                    KelPlaneCrop(to, KelPlaneGetWidth(from), KelPlaneGetHeight(from), static_cast<KelUint32>(off % pitch),
                                 static_cast<KelUint32>(off / pitch));
            }
            std::memcpy(grown, fl->images, n * sizeof(KelImage *));
            grown[n] = pic;
            KelAllocatorDeallocate(fl->allocator, fl->images, n * sizeof(KelImage *));
            fl->images = grown;
            fl->numImages = n + 1;
        } else if (grown) {
            // The array was allocated but the picture was not. The array is returned with the size
            // it was requested with, n + 1 entries.
            KelAllocatorDeallocate(fl->allocator, grown, (n + 1) * sizeof(KelImage *));
        }
        k = exclusiveFree();
    }
    if (k < 0) {
        // Last resort: a picture that is unused but not exclusive. FirstFree yields a pointer, and
        // the loop converts it to an index because curImageIdx is recorded below.
        const KelImage *any = FirstFree(fl, nullptr);
        if (!any) return nullptr;
        for (KelUint32 j = 0; j < fl->numImages; ++j)
            if (fl->images[j] == any) k = static_cast<KelInt32>(j);
    }
    KelImage *pic = fl->images[k];
    fl->curImageIdx = static_cast<KelUint32>(k);
    pic->isRef = isRefPic;
    pic->frameNum = frameNum;
    pic->tCyclePos = 0;
    KelImageReset(pic);
    // A picture that points to itself serves as its own base representation. Null means it has no
    // separate one, which the initial list treats as acceptable when base representations are
    // asked for.
    pic->refBasePic = sharesBaseRep ? pic : nullptr;
    pic->display = display;
    return pic;
}

// Orders short-term pictures from newest to oldest, followed by long-term pictures by rising
// index. Short-term entries 5, 6, 7 and long-term indices 0, 1 give 7, 6, 5, L0, L1. Slots past
// the new count are not cleared, so read no further than numRefIdx[0].
void KelFrameListBuildInitialList_(KelFrameList *fl, KelBool useBaseRep) {
    auto qualifies = [&](const KelImage *p) {
        // For base prediction a picture qualifies through its base flag, or as an ordinary
        // reference that has no base representation to use instead.
        return useBaseRep ? (p->usedForRefBase || (p->usedForRef && !p->refBasePic)) : p->usedForRef;
    };
    // A picture stored for its base representation and for itself stands
    // twice (side by side) in its list but is one reference frame: it enters
    // the list once. At most 16 entries: the 17th stays free for list
    // modification.
    KelUint32 n = 0;
    const KelImage *last = nullptr;
    for (KelUint32 k = fl->numShortTerm; k-- > 0 && n < kelFrameListMaxRefFrames;) {
        KelImage *p = fl->shortTermList[k];
        if (p != last && qualifies(p)) fl->refList[0][n++] = p;
        last = p;
    }
    // A maxLongTermFrameIdx of -1 means that no long-term picture is allowed, and the loop then
    // never starts.
    for (KelInt64 idx = 0; idx <= fl->maxLongTermFrameIdx; ++idx) {
        last = nullptr;
        for (KelUint32 k = 0; k < fl->numLongTerm && n < kelFrameListMaxRefFrames; ++k) {
            KelImage *p = fl->longTermList[k];
            if (p->longTermFrameIdx == idx && p != last && qualifies(p)) {
                fl->refList[0][n++] = p;
                last = p;
            }
        }
    }
    fl->numRefIdx[0] = static_cast<KelInt32>(n);
}

namespace {

// Builds the list in modes 0 and 1: fill frame number gaps, create the initial order, then apply
// the modification commands from the slice header. The gaps come first because the placeholders
// take part in the sliding window and in the frame number searches.
KelH264Status BuildDec(KelFrameList *fl, const KelRefPicSyntax *sh, KelImage *cur, KelUint32 num, KelBool skipGap,
                       KelBool gapsAllowed, KelBool useBaseRep) {
    if (!(skipGap && gapsAllowed)) {
        const KelH264Status st = KelFrameListProcessGapInFrameNum_(fl, cur, nullptr);
        if (st != KEL_H264_STATUS_Success) return st;
    }
    KelFrameListBuildInitialList_(fl, useBaseRep);
    KelImage **list = fl->refList[0];
    if (sh->refPicListModificationFlagL0) {
        // The prediction carries over from one command to the next. With maxFrameNum 16 and num 1,
        // subtracting 3 gives -2, hence 14; a following command that adds 4 gives 18, hence 2.
        KelInt64 pred = num;
        const KelUint32 count = sh->numRefIdxL0ActiveMinus1 + 1u < 16u ? sh->numRefIdxL0ActiveMinus1 + 1u : 16u;
        for (KelUint32 i = 0; i < count; ++i) {
            const KelUint8 idc = sh->modificationOfPicNumsIdc[i];
            if (idc == 3) break;
            if (idc > 2) continue;
            KelImage *pic = nullptr;
            if (idc < 2) {
                const KelInt64 d = static_cast<KelInt64>(sh->absDiffPicNumMinus1[i]) + 1;
                if (idc == 0) {
                    pred -= d;
                    if (pred < 0) pred += fl->maxFrameNum;
                } else {
                    pred += d;
                    if (pred >= fl->maxFrameNum) pred -= fl->maxFrameNum;
                }
                const KelInt32 k = FindShort(fl, pred, useBaseRep);
                if (k < 0) {
                    // The slot falls back to the oldest short-term picture, or null, and the count
                    // follows the number of short-term entries. The caller still receives an
                    // error.
                    list[i] = fl->numShortTerm ? fl->shortTermList[0] : nullptr;
                    fl->numRefIdx[0] = static_cast<KelInt32>(
                        fl->numShortTerm < kelFrameListMaxRefFrames ? fl->numShortTerm : kelFrameListMaxRefFrames);
                    // The current picture is given up whenever a command names a reference that is
                    // not there, so the caller must not go on decoding into it.
                    Release(cur);
                    return KEL_H264_STATUS_MissingRefFrame;
                }
                pic = fl->shortTermList[k];
            } else {
                const KelInt32 k = FindLong(fl, sh->longTermPicNumModification[i], useBaseRep);
                if (k < 0) {
                    Release(cur);
                    return KEL_H264_STATUS_MissingRefFrame;
                }
                pic = fl->longTermList[k];
            }
            // numRefIdx[0] <= 16, so the shift reaches at most the scratch entry.
            const KelUint32 n = static_cast<KelUint32>(fl->numRefIdx[0]);
            // Inserts the named picture at slot i and then removes its later duplicate. For A, B,
            // C with B named first, the shift gives B, A, B, C, and dropping the second B leaves
            // B, A, C. Without a duplicate, the last entry lands just past the count and is
            // ignored.
            for (KelUint32 k = n; k > i; --k) list[k] = list[k - 1];
            list[i] = pic;
            for (KelUint32 k = i + 1; k <= n; ++k) {
                // Short-term entries are matched by frame number, and long-term ones are excluded
                // since their number may coincide. A long-term command matches the picture itself.
                const bool same = list[k] && (idc < 2 ? !list[k]->isLongTerm && list[k]->frameNum == pic->frameNum
                                                      : list[k] == pic);
                if (same) {
                    for (KelUint32 j = k; j < n; ++j) list[j] = list[j + 1];
                    list[n] = nullptr;
                    break;
                }
            }
        }
    }
    // The first entry has to be a real picture. A gap placeholder has only a frame number and
    // marks, with no decoded content to predict from.
    if (fl->numRefIdx[0] == 0 || !list[0] || list[0]->isGapPic) {
        Release(cur);
        return KEL_H264_STATUS_MissingRefFrame;
    }
    return KEL_H264_STATUS_Success;
}

}  // namespace

// In modes 0 and 1 this reads the modification commands in sh; in modes 2 to 4 it chooses the
// references by role and writes the commands that make a decoder arrive at the same list. The
// meaning of num varies: a frame number in modes 0 and 1, the cycle position in mode 3. Mode 4
// takes the position from cur->tCyclePos.
KelH264Status KelFrameListBuild_(KelFrameList *fl, KelRefPicSyntax *sh, KelImage *cur, KelUint32 num,
                                 KelBool olderLtr, KelBool skipGap, KelBool gapsAllowed, KelBool addLtrRef,
                                 KelBool topLayerIsRef, KelBool useBaseRep) {
    if (fl->tMode < 2) return BuildDec(fl, sh, cur, num, skipGap, gapsAllowed, useBaseRep);
    if (fl->tMode > 4) return KEL_H264_STATUS_GeneralError;
    KelImage **list = fl->refList[0];
    fl->numRefIdx[0] = 1;
    sh->refPicListModificationFlagL0 = 0;
    Commands cmd{sh};
    KelImage *latestTl0 = fl->tl0Images[fl->curTl0Idx];
    if (fl->tMode == 2) {
        list[0] = latestTl0;
        return KEL_H264_STATUS_Success;
    }
    if (fl->tMode == 3) {
        const KelUint32 p = num % 4;
        list[0] = p == 3 ? fl->tl1Image : latestTl0;
        // Frame numbers advance with reference pictures. At position 0 the latest base-layer
        // picture is four back if all positions are references, or two back if only the even ones
        // are, written as 3 and 1.
        if (p == 0) cmd.Add(0, topLayerIsRef ? 3 : 1);
        // Here the base-layer picture is two back, behind the reference at position 1. In the
        // remaining cases the wanted picture is the newest short-term one and already leads the
        // initial order.
        if (p == 2 && topLayerIsRef) cmd.Add(0, 1);
        cmd.Finish();
        return KEL_H264_STATUS_Success;
    }
    KelImage *latestLtr = fl->ltrImages[fl->curLtrIdx];
    KelImage *prevLtr = PreviousLtr(fl);
    const KelUint32 p = cur->tCyclePos;
    if (p == 0 && olderLtr) {
        KEL_ASSERT(fl->longTermList[1] != nullptr);
        KEL_ASSERT(fl->longTermList[1]->isUsed);
        list[0] = prevLtr;
        cmd.Add(2, prevLtr->longTermFrameIdx);
    } else if (p == 0 || p == 1 || p == 2 || p == 4) {
        list[0] = latestLtr;
        cmd.Add(2, latestLtr->longTermFrameIdx);
        if (addLtrRef && fl->numLongTerm >= 2) {
            list[1] = prevLtr;
            fl->numRefIdx[0] = 2;
            cmd.Add(2, prevLtr->longTermFrameIdx);
        }
    } else {
        const bool withLtr = addLtrRef && fl->numLongTerm > 0;
        list[0] = p % 4 == 3 ? fl->tl1Image : latestTl0;
        if (withLtr) {
            list[1] = latestLtr;
            fl->numRefIdx[0] = 2;
        }
        if (p % 4 == 0) {
            cmd.Add(0, topLayerIsRef ? 3 : 1);
        } else if (p % 4 == 2) {
            if (topLayerIsRef) {
                cmd.Add(0, 1);
            } else if (withLtr) {
                cmd.Add(0, 0);
            }
        } else if (withLtr) {  // 1 and 3
            // The newest short-term picture already comes first, but it must be named anyway:
            // commands fill the slots in order, and the long-term command that follows is meant
            // for the second slot.
            cmd.Add(0, 0);
        }
        if (withLtr) cmd.Add(2, latestLtr->longTermFrameIdx);
    }
    cmd.Finish();
    return KEL_H264_STATUS_Success;
}

// Makes the same choices of reference as KelFrameListBuild_ in modes 2 to 4, but writes no syntax
// and takes the cycle position from the caller. Any change to the selection rules has to be made
// in both functions, or the encoder predicts from other pictures than the commands name.
KelH264Status KelFrameListBuildEnc_(KelFrameList *fl, KelBool olderLtr, KelBool addLtrRef, KelUint32 pos) {
    KelImage **list = fl->refList[0];
    switch (fl->tMode) {
        case 0:
        case 1:
            KelFrameListBuildInitialList_(fl, false);
            return KEL_H264_STATUS_Success;
        case 2:
            list[0] = fl->tl0Images[fl->curTl0Idx];
            fl->numRefIdx[0] = 1;
            return KEL_H264_STATUS_Success;
        case 3:
            list[0] = pos == 3 ? fl->tl1Image : fl->tl0Images[fl->curTl0Idx];
            fl->numRefIdx[0] = 1;
            return KEL_H264_STATUS_Success;
        case 4: {
            KelImage *latestLtr = fl->ltrImages[fl->curLtrIdx];
            KelImage *prevLtr = PreviousLtr(fl);
            fl->numRefIdx[0] = 1;
            if (pos == 0 && olderLtr) {
                KEL_ASSERT(fl->longTermList[1] != nullptr);
                KEL_ASSERT(fl->longTermList[1]->isUsed);
                list[0] = prevLtr;
            } else if (pos == 0 || pos == 1 || pos == 2 || pos == 4) {
                list[0] = latestLtr;
                if (addLtrRef && fl->numLongTerm >= 2) {
                    list[1] = prevLtr;
                    fl->numRefIdx[0] = 2;
                }
            } else {
                list[0] = pos % 4 == 3 ? fl->tl1Image : fl->tl0Images[fl->curTl0Idx];
                if (addLtrRef && fl->numLongTerm > 0) {
                    list[1] = latestLtr;
                    fl->numRefIdx[0] = 2;
                }
            }
            return KEL_H264_STATUS_Success;
        }
        default:
            return KEL_H264_STATUS_GeneralError;
    }
}

// Brings the buffer back within its limits: first long-term pictures above the allowed index go,
// then entries are dropped until the total fits numRefFrames. Short-term entries go first, oldest
// first. With numRefFrames 2, short-term A, B and long-term L, only A is dropped.
void KelSlidingWindow(KelFrameList *fl) {
    for (KelUint32 k = 0; k < fl->numLongTerm;) {
        if (fl->longTermList[k]->longTermFrameIdx > static_cast<KelUint32>(fl->maxLongTermFrameIdx)) {
            Release(fl->longTermList[k]);
            RemoveAt(fl->longTermList, &fl->numLongTerm, k);
        } else {
            ++k;
        }
    }
    while (fl->numShortTerm + fl->numLongTerm > fl->numRefFrames) {
        if (fl->numShortTerm > 0) {
            KelImage *oldest = fl->shortTermList[0];
            if (oldest != fl->dsrSavedImage) {
                if (fl->numShortTerm > 1 && fl->shortTermList[1] == oldest) {
                    // The oldest picture stands twice in a row, for its base representation and
                    // for itself. Removing the first entry takes away only the base flag, and the
                    // picture is released when its second entry goes.
                    oldest->usedForRefBase = false;
                } else {
                    Release(oldest);
                }
            }
            RemoveAt(fl->shortTermList, &fl->numShortTerm, 0);
        } else {
            Release(fl->longTermList[0]);
            RemoveAt(fl->longTermList, &fl->numLongTerm, 0);
        }
    }
}

// Stores a finished reference picture and advances the role indices so that it counts as the
// latest one. Call it after encoding: the list builders and KelFrameListGetNewImageEnc treat the
// indexed roles as the latest complete pictures.
KelH264Status KelAddFrameToDPBEnc(KelFrameList *fl, KelImage *pic) {
    // Follows the chain of smaller copies as well, so that motion search data from the picture's
    // previous use is not taken as current.
    for (KelImage *p = pic; p; p = p->hmeLower) p->hmeDone = false;
    KEL_ASSERT(fl->numShortTerm + fl->numLongTerm <= fl->numRefFrames);
    if (fl->tMode == 2) {
        fl->curTl0Idx ^= 1;
    } else if (fl->tMode == 3) {
        if (pic->tCyclePos % 4 == 0) fl->curTl0Idx ^= 1;
    } else if (fl->tMode == 4) {
        if (pic->tCyclePos == 0) {
            fl->curTl0Idx ^= 1;
            fl->curLtrIdx = (fl->curLtrIdx + 1) % 3;
            // The new picture is not always in the next role, because KelFrameListGetNewImageEnc
            // skips a role that is still in the buffer. The search sets the index to the role
            // really used.
            for (KelUint32 k = 0; k < 3; ++k)
                if (fl->ltrImages[k] == pic) fl->curLtrIdx = k;
        } else if (pic->tCyclePos % 4 == 0) {
            fl->curTl0Idx ^= 1;
        }
    }
    pic->isUsed = true;
    pic->isGapPic = false;
    bool stored;
    if (pic->isLongTerm) {
        KelInt32 k = -1;
        for (KelUint32 j = 0; j < fl->numLongTerm && k < 0; ++j)
            if (fl->longTermList[j]->longTermFrameIdx == pic->longTermFrameIdx) k = static_cast<KelInt32>(j);
        if (k >= 0) {
            KelImage *old = fl->longTermList[k];
            if (old != pic) {
                // Each long-term index belongs to one picture, so the newcomer takes over the
                // entry. Clearing these marks makes the former holder free for reuse.
                old->isUsed = false;
                old->isLongTerm = false;
            }
            fl->longTermList[k] = pic;
            stored = true;
        } else {
            stored = Append(fl->longTermList, &fl->numLongTerm, pic);
        }
    } else {
        stored = Append(fl->shortTermList, &fl->numShortTerm, pic);
    }
    fl->prevRefFrameNum = pic->frameNum;
    if (fl->numShortTerm + fl->numLongTerm > fl->numRefFrames) KelSlidingWindow(fl);
    return stored ? KEL_H264_STATUS_Success : KEL_H264_STATUS_FrameListFull;
}

KelBool KelMarkAsLongTerm_(KelImage *pic, KelFrameList *fl, KelBool isBaseRep, KelUint32 longTermFrameIdx) {
    return PutLongTerm(fl, pic, longTermFrameIdx, isBaseRep);
}

// Marks references after decoding and stores the picture under the flag chosen by isBaseRep. Base
// marking commands run first, and only for a base representation. Lack of room is remembered while
// the remaining commands still run, but a command 3 that finds no matching picture returns at
// once.
KelH264Status KelAddFrameToDPBDec(KelFrameList *fl, const KelRefPicSyntax *sh, KelImage *pic,
                                  KelBool setPrevRefFrameNum, KelBool saveFirstRef, KelBool isBaseRep) {
    // A stream can leave more references than numRefFrames after an earlier
    // adaptive marking (which reported it); marking goes on from there, and
    // every list keeps to its room.
    bool failed = false;
    const bool base = isBaseRep;
    if (isBaseRep) {
        if (!sh->adaptiveRefBasePicMarkingModeFlag) {
            KelSlidingWindow(fl);
        } else {
            for (int i = 0; i < 16; ++i) {
                const KelUint8 op = sh->memoryManagementBaseControlOperation[i];
                if (op == 0) break;
                if (op == 1) {
                    const KelInt64 num = PicNumMinus(fl, pic, sh->differenceOfBasePicNumsMinus1[i]);
                    const KelInt32 k = FindShort(fl, num, true);
                    if (k >= 0) FreeEntry(fl, fl->shortTermList, &fl->numShortTerm, static_cast<KelUint32>(k), true);
                    // With the base representation gone, pictures of that frame number must stop
                    // pointing to it. The initial list then treats them as having none.
                    for (KelUint32 j = 0; j < fl->numShortTerm; ++j)
                        if (fl->shortTermList[j]->frameNum == num) fl->shortTermList[j]->refBasePic = nullptr;
                } else if (op == 2) {
                    const KelUint32 idx = sh->longTermBasePicNum[i];
                    const KelInt32 k = FindLong(fl, idx, true);
                    if (k >= 0) FreeEntry(fl, fl->longTermList, &fl->numLongTerm, static_cast<KelUint32>(k), true);
                    for (KelUint32 j = 0; j < fl->numLongTerm; ++j)
                        if (fl->longTermList[j]->longTermFrameIdx == idx) fl->longTermList[j]->refBasePic = nullptr;
                }
            }
        }
    }
    auto storeShort = [&] {
        if (fl->numShortTerm >= kelFrameListEntries) {
            failed = true;
            return;
        }
        pic->isUsed = true;
        pic->isLongTerm = false;
        Append(fl->shortTermList, &fl->numShortTerm, pic);
        (base ? pic->usedForRefBase : pic->usedForRef) = true;
    };
    if (sh->adaptiveRefPicMarkingModeFlag) {
        // Has to happen before the commands run: an entry that is the saved picture is removed
        // from its list by FreeEntry without being released.
        if (saveFirstRef) fl->dsrSavedImage = fl->refList[0][0];
        bool markedLong = false;
        for (int i = 0; i < 16; ++i) {
            const KelUint8 op = sh->memoryManagementControlOperation[i];
            if (op == 0) {
                // The closing command stores the picture as short-term unless an earlier one has
                // already made it long-term; otherwise it would stand in both lists.
                if (!markedLong) storeShort();
                break;
            }
            if (op == 1) {
                const KelInt32 k = FindShort(fl, PicNumMinus(fl, pic, sh->differenceOfPicNumsMinus1[i]), false);
                if (k >= 0) FreeEntry(fl, fl->shortTermList, &fl->numShortTerm, static_cast<KelUint32>(k), false);
            } else if (op == 2) {
                const KelInt32 k = FindLong(fl, sh->longTermPicNum[i], false);
                if (k >= 0) FreeEntry(fl, fl->longTermList, &fl->numLongTerm, static_cast<KelUint32>(k), false);
            } else if (op == 3) {
                const KelInt64 num = PicNumMinus(fl, pic, sh->differenceOfPicNumsMinus1[i]);
                KelImage *full = nullptr, *basePic = nullptr;
                for (KelUint32 k = 0; k < fl->numShortTerm;) {
                    KelImage *e = fl->shortTermList[k];
                    if (e->frameNum != num) {
                        ++k;
                        continue;
                    }
                    // A picture with both flags has two entries. The first visit clears usedForRef
                    // and records it as full, so the second visit finds only the base flag and
                    // records it as basePic. The index stays put after each removal because the
                    // next entry has moved into its place.
                    if (e->usedForRef) {
                        e->usedForRef = false;
                        full = e;
                    } else {
                        e->usedForRefBase = false;
                        basePic = e;
                    }
                    RemoveAt(fl->shortTermList, &fl->numShortTerm, k);
                }
                if (!full && !basePic) return KEL_H264_STATUS_MissingRefFrame;
                const KelUint32 idx = sh->longTermFrameIdx[i];
                // Without room a picture that no longer stands anywhere is released.
                auto toLong = [&](KelImage *p, bool asBase) {
                    if (!p || PutLongTerm(fl, p, idx, asBase)) return;
                    failed = true;
                    if (!p->usedForRef && !p->usedForRefBase && !KelFrameListCheckBufferForImage(fl, p)) Release(p);
                };
                // The base goes first so that, when both are appended, the two entries of one
                // picture stand side by side as the list builder and the sliding window expect.
                toLong(basePic, true);
                toLong(full, false);
            } else if (op == 4) {
                fl->maxLongTermFrameIdx = static_cast<KelInt32>(sh->maxLongTermFrameIdxPlus1[i]) - 1;
                for (KelUint32 k = 0; k < fl->numLongTerm;) {
                    KelImage *e = fl->longTermList[k];
                    // The negative case is tested before the cast. A limit of -1 would turn into
                    // the largest unsigned value, and no index would exceed it.
                    if (fl->maxLongTermFrameIdx < 0 || e->longTermFrameIdx > static_cast<KelUint32>(fl->maxLongTermFrameIdx)) {
                        if (e != fl->dsrSavedImage) Release(e);
                        RemoveAt(fl->longTermList, &fl->numLongTerm, k);
                    } else {
                        ++k;
                    }
                }
            } else if (op == 5) {
                for (KelUint32 k = 0; k < fl->numLongTerm; ++k) Release(fl->longTermList[k]);
                for (KelUint32 k = 0; k < fl->numShortTerm; ++k) Release(fl->shortTermList[k]);
                std::memset(fl->shortTermList, 0, sizeof fl->shortTermList);
                std::memset(fl->longTermList, 0, sizeof fl->longTermList);
                fl->numShortTerm = fl->numLongTerm = 0;
                // The saved picture may no longer be on any list, so it needs its own release;
                // null is accepted.
                Release(fl->dsrSavedImage);
                fl->dsrSavedImage = nullptr;
            } else {
                if (KelMarkAsLongTerm_(pic, fl, isBaseRep, sh->longTermFrameIdx[i])) {
                    markedLong = true;
                } else {
                    failed = true;
                }
            }
        }
    } else if (sh->longTermReferenceFlag) {
        if ((fl->numShortTerm || fl->numLongTerm) && !pic->refBasePic) KelFrameListReset(fl, pic);
        // The picture takes long-term index 0. The limit is then lowered to 0, and the sliding
        // window removes entries with a higher index.
        if (!KelMarkAsLongTerm_(pic, fl, isBaseRep, 0)) failed = true;
        fl->maxLongTermFrameIdx = 0;
        KelSlidingWindow(fl);
    } else {
        if (saveFirstRef) fl->dsrSavedImage = fl->refList[0][0];
        // Storing comes before the window so that the new picture is counted. With numRefFrames 2
        // and A, B stored, adding C makes three and A is dropped.
        storeShort();
        KelSlidingWindow(fl);
    }
    if (setPrevRefFrameNum) fl->prevRefFrameNum = pic->frameNum;
    // An adaptive marking that leaves too many references is reported as an error, although the
    // lists have been updated and the picture may be stored.
    if (failed || fl->numShortTerm + fl->numLongTerm > fl->numRefFrames) return KEL_H264_STATUS_MissingRefFrame;
    return KEL_H264_STATUS_Success;
}

// Fills missing frame numbers with placeholder pictures, so that the sliding window and frame
// number searches behave as if those frames had arrived. With maxFrameNum 16, previous number 14
// and current number 2, the gap is (16 + 2 - 1 - 14) % 16 = 3, and placeholders 15, 0 and 1 are
// created.
KelH264Status KelFrameListProcessGapInFrameNum_(KelFrameList *fl, KelImage *cur, KelUint32 *out) {
    if (fl->maxFrameNum == 0) return KEL_H264_STATUS_GeneralError;
    const KelUint32 gap = static_cast<KelUint32>(
        (static_cast<KelUint64>(fl->maxFrameNum) + static_cast<KelUint32>(cur->frameNum) - 1 -
         static_cast<KelUint32>(fl->prevRefFrameNum)) %
        fl->maxFrameNum);
    // A gap this long would push all short-term pictures out of the window anyway, so they are
    // released directly and no placeholders are made.
    if (gap >= fl->numRefFrames) {
        for (KelUint32 k = 0; k < fl->numShortTerm; ++k) Release(fl->shortTermList[k]);
        std::memset(fl->shortTermList, 0, sizeof fl->shortTermList);
        fl->numShortTerm = 0;
        fl->prevRefFrameNum = cur->frameNum;
        return KEL_H264_STATUS_Success;
    }
    if (out) *out = 0;
    KelInt32 last = fl->prevRefFrameNum;
    for (KelUint32 k = 1; k <= gap; ++k) {
        // The current picture is excluded because it may not be marked as used, and a placeholder
        // must not take its place.
        KelImage *pic = FirstFree(fl, cur);
        if (!pic || fl->numShortTerm >= kelFrameListEntries) return KEL_H264_STATUS_MissingRefFrame;
        pic->isRef = pic->isUsed = pic->usedForRef = pic->usedForRefBase = pic->isGapPic = true;
        pic->isLongTerm = false;
        pic->tCyclePos = 0;
        // Numbers are counted from the unchanged prevRefFrameNum, which is updated only after the
        // loop. If no picture is free partway, it keeps its old value.
        pic->frameNum = static_cast<KelInt32>((static_cast<KelUint64>(static_cast<KelUint32>(fl->prevRefFrameNum)) + k) %
                                              fl->maxFrameNum);
        last = pic->frameNum;
        Append(fl->shortTermList, &fl->numShortTerm, pic);
        // Run for each placeholder, since dropping the oldest entry can free the picture that the
        // next round needs.
        KelSlidingWindow(fl);
    }
    fl->prevRefFrameNum = last;
    return KEL_H264_STATUS_Success;
}

// Compares pointers in both lists and ignores the picture's own flags, so it also recognises a
// role picture that is still a reference although a newer one has taken its role.
KelBool KelFrameListCheckBufferForImage(const KelFrameList *fl, const KelImage *pic) {
    for (KelUint32 k = 0; k < fl->numLongTerm; ++k)
        if (fl->longTermList[k] == pic) return true;
    for (KelUint32 k = 0; k < fl->numShortTerm; ++k)
        if (fl->shortTermList[k] == pic) return true;
    return false;
}

// Puts the saved picture at the head of a list that does not have exactly one entry. It fails if
// the saved picture has been released in the meantime.
KelH264Status KelFrameListDSRBuildListForDSR(KelFrameList *fl) {
    if (fl->numRefIdx[0] == 1) return KEL_H264_STATUS_Success;
    if (fl->dsrSavedImage) {
        if (!fl->dsrSavedImage->isUsed) return KEL_H264_STATUS_GeneralError;
        fl->refList[0][0] = fl->dsrSavedImage;
    }
    return KEL_H264_STATUS_Success;
}

KelH264Status KelFrameListDSRMarkSavedSRUnused(KelFrameList *fl) {
    if (!fl || !fl->dsrSavedImage) return KEL_H264_STATUS_Success;
    KelImage *saved = fl->dsrSavedImage;
    // Must be cleared before FreeEntry is called, since that function leaves the picture named by
    // dsrSavedImage untouched and would only remove its entry.
    fl->dsrSavedImage = nullptr;
    const bool base = saved->usedForRefBase;
    if (saved->isLongTerm) {
        const KelInt32 k = FindLong(fl, saved->longTermFrameIdx, base);
        if (k >= 0) FreeEntry(fl, fl->longTermList, &fl->numLongTerm, static_cast<KelUint32>(k), base);
        if (base)
            for (KelUint32 j = 0; j < fl->numLongTerm; ++j)
                if (fl->longTermList[j]->longTermFrameIdx == saved->longTermFrameIdx) fl->longTermList[j]->refBasePic = nullptr;
    } else {
        const KelInt32 k = FindShort(fl, saved->frameNum, base);
        if (k >= 0) FreeEntry(fl, fl->shortTermList, &fl->numShortTerm, static_cast<KelUint32>(k), base);
        if (base)
            for (KelUint32 j = 0; j < fl->numShortTerm; ++j)
                if (fl->shortTermList[j]->frameNum == saved->frameNum) fl->shortTermList[j]->refBasePic = nullptr;
    }
    // Releases the picture even when no entry was found, because it may have left its list earlier
    // while it was being held.
    Release(saved);
    return KEL_H264_STATUS_Success;
}

KelBool KelImageSetFrameCroppingForEntireImageBuffers_(KelFrameList *fl, KelUint32 top, KelUint32 bottom,
                                                       KelUint32 left, KelUint32 right) {
    // A failure does not stop the loop, so a false result can mean that some pictures have the new
    // cropping and others do not.
    KelBool ok = true;
    for (KelUint32 k = 0; k < fl->numImages; ++k)
        if (!KelImageSetFrameCropping_(fl->images[k], top, bottom, left, right)) ok = false;
    return ok;
}

// Hangs a chain of numLevels smaller pictures below each pool picture except the last, halving the
// size each time: 640x480 with two levels gets 320x240 and 160x120. The chains are not part of
// images. Existing chains have to be freed first, because the links are simply overwritten.
KelH264Status KelHmeRefFramesAllocate_(KelFrameList *fl, KelUint32 numLevels, KelAllocator *allocator) {
    if (fl->numImages <= 1 || numLevels == 0) return KEL_H264_STATUS_Success;
    // Few of the pyramids' planes are ever written: the spare allocator.
    KelAllocator *spare = KelImageArenaGetSpare(allocator);
    for (KelUint32 k = 0; k + 1 < fl->numImages; ++k) {
        KelImage *upper = fl->images[k];
        for (KelUint32 level = 0; level < numLevels; ++level) {
            KelImage *lower = NewPicture(spare, upper->width / 2, upper->height / 2, true);
            if (!lower) {
                // Each finished level is linked before the next is allocated, so this call finds
                // and frees partial chains too.
                KelHmeRefFramesDeAllocate_(fl);
                return KEL_H264_STATUS_MemoryAllocation;
            }
            upper->hmeLower = lower;
            lower->hmeUpper = upper;
            upper = lower;
        }
    }
    return KEL_H264_STATUS_Success;
}

// Goes to the lowest level and works upwards, reading hmeUpper before deleting a picture and
// clearing the upper one's link. Pool pictures stay, and those without a chain are passed over.
void KelHmeRefFramesDeAllocate_(KelFrameList *fl) {
    for (KelUint32 k = 0; k < fl->numImages; ++k) {
        KelImage *top = fl->images[k];
        KelImage *lowest = top;
        while (lowest->hmeLower) lowest = lowest->hmeLower;
        while (lowest != top) {
            KelImage *up = lowest->hmeUpper;
            up->hmeLower = nullptr;
            DeletePicture(lowest);
            lowest = up;
        }
    }
}

// The results satisfy the pool check in KelFrameListConstruct: mode 4 gives 4, and three extra
// pictures make the required seven. Unknown modes give 2.
KelUint32 KelConvertTLayerModeToNumRefFrames(KelUint32 tMode) {
    constexpr KelUint32 kRefs[5] = {1, 1, 2, 3, 4};
    return tMode < 5 ? kRefs[tMode] : 2;
}
