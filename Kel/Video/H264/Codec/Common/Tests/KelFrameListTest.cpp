/*
 * These tests drive a list of H.264 reference pictures through its decoder and encoder calls and
 * check the lists, picture flags and status codes that result. On the decoder side a picture is
 * taken from the pool, a reference list is usually built for it, and then it is stored, with the
 * marking commands of a KelRefPicSyntax applied on the way. Memory comes from a test allocator
 * that can fail a chosen allocation and counts live blocks, so clean-up after failures is checked
 * too. One parametrised test replays encoder cycles on a second list acting as decoder and
 * compares the references. The last test feeds random headers and checks bounds only.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelAlignedAllocator.h"
#include "Kel/Video/H264/Codec/Common/KelFrameList.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Video/H264/Codec/Common/Tests/KelH264TestAllocators.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

using kelh264test::Allocators;

// A frame list that destroys itself.
struct List {
    // Held by reference, so the allocators must outlive the list. The tests declare Allocators
    // before List, and reverse destruction order then releases the list first.
    Allocators &a;
    KelFrameList fl{};
    // Guards the destructor: a construction that failed has to give back its own blocks, because
    // KelFrameListDestruct is not called for it.
    bool built = false;
    List(Allocators &alloc, KelUint32 tMode, KelUint32 numRefFrames, KelUint32 maxFrameNum = 16,
         KelBool halfPel = false)
        : a(alloc) {
        // Mode and frame number range are passed inside the structure, not as arguments, so they
        // must be set before the construct call, which rejects unsuitable values.
        fl.tMode = tMode;
        fl.maxFrameNum = maxFrameNum;
        built = KelFrameListConstruct(&fl, numRefFrames, 16, 16, halfPel, a.Get()) != nullptr;
    }
    ~List() {
        if (built) KelFrameListDestruct(&fl);
    }
    KelFrameList *operator->() { return &fl; }
    KelFrameList *get() { return &fl; }
};

// Keeps the list's own order, so callers can check order as well as content. The first n entries
// must point to pictures, since each is dereferenced.
std::vector<KelInt32> FrameNums(KelImage *const *list, KelUint32 n) {
    std::vector<KelInt32> v;
    for (KelUint32 k = 0; k < n; ++k) v.push_back(list[k]->frameNum);
    return v;
}
std::vector<KelInt32> Short(KelFrameList *fl) { return FrameNums(fl->shortTermList, fl->numShortTerm); }
std::vector<KelInt32> RefList(KelFrameList *fl) { return FrameNums(fl->refList[0], fl->numRefIdx[0]); }

// Decodes one reference P picture with default marking; returns its picture.
KelImage *DecodeRef(KelFrameList *fl, KelInt32 frameNum, KelH264Status *buildStatus = nullptr,
                    const KelRefPicSyntax *marking = nullptr) {
    // This zeroed header asks for no list modification and no adaptive marking. It is used for
    // building in any case; a marking given by the caller replaces it only when the picture is
    // stored.
    KelRefPicSyntax sh{};
    KelImage *pic = KelFrameListGetNewImageDec(fl, frameNum, true, false, true);
    if (!pic) return nullptr;
    const KelH264Status st = KelFrameListBuild_(fl, &sh, pic, frameNum, false, false, false, false, false, false);
    if (buildStatus) *buildStatus = st;
    // The first picture of a sequence has nothing to refer to, so a failed build is let pass while
    // both lists are empty. The counts are read after the build, so inferred gap pictures count as
    // references here.
    if (st != KEL_H264_STATUS_Success && fl->numShortTerm + fl->numLongTerm > 0) return nullptr;
    EXPECT_EQ(KelAddFrameToDPBDec(fl, marking ? marking : &sh, pic, true, false, false), KEL_H264_STATUS_Success);
    return pic;
}

TEST(KelFrameList, ConstructionRolesAndFailures) {
    Allocators a;
    {
        List l(a, 4, 4, 16, true);
        ASSERT_TRUE(l.built);
        // The pool holds three pictures more than the reference count: 4 + 3 = 7 here, and 1 + 3 =
        // 4 in the pool growth test.
        EXPECT_EQ(l->numImages, 7u);
        // The last picture has two roles in this mode: it is also tl2Image, checked below.
        EXPECT_EQ(l->nonRefImage, l->images[6]);
        EXPECT_EQ(l->tl0Images[0]->tCyclePos, 4u);
        EXPECT_EQ(l->tl0Images[1]->tCyclePos, 8u);
        EXPECT_EQ(l->ltrImages[2], l->images[4]);
        EXPECT_EQ(l->tl1Image, l->images[5]);
        EXPECT_EQ(l->tl2Image, l->images[6]);
        EXPECT_EQ(l->curLtrIdx, 2u);
        EXPECT_EQ(l->maxLongTermFrameIdx, 1);
        // One below maxFrameNum, 16 - 1 = 15, so a first picture with frame number 0 follows on
        // without a gap.
        EXPECT_EQ(l->prevRefFrameNum, 15);
        EXPECT_NE(l->images[0]->luma[1], nullptr);  // half-sample planes except on the last
        EXPECT_EQ(l->images[6]->luma[1], nullptr);
    }
    // The scope above has ended and the list is destroyed, so a count of zero shows that
    // destruction gave everything back.
    EXPECT_EQ(a.test.BlocksLive(), 0u);
    // Every failing allocation leaves nothing behind.
    for (size_t n = 1;; ++n) {
        // Round n fails allocation n. Once construction needs fewer than n allocations nothing
        // fails any more, the list is built and the loop ends; the limit of 200 stops a run that
        // never gets there.
        a.test.FailNth(n);
        List l(a, 3, 3);
        a.test.FailNone();
        if (l.built) break;
        EXPECT_EQ(a.test.BlocksLive(), 0u) << n;
        ASSERT_LT(n, 200u);
    }
    EXPECT_FALSE(List(a, 0, 17).built);  // beyond the standard's 16
    EXPECT_FALSE(List(a, 0, 1, 0).built);
    EXPECT_FALSE(List(a, 4, 1).built);  // too few pictures for the roles
    // Indexed by temporal layer mode, 0 to 6. The cycle test sizes its lists with the same
    // function.
    const KelUint32 refs[] = {1, 1, 2, 3, 4, 2, 2};
    for (KelUint32 m = 0; m < 7; ++m) EXPECT_EQ(KelConvertTLayerModeToNumRefFrames(m), refs[m]);
}

TEST(KelFrameList, SlidingWindowAndInitialList) {
    Allocators a;
    List l(a, 0, 2);
    // With room for two references, storing frame 2 pushes out frame 0 and storing frame 3 pushes
    // out frame 1. The short-term list stays in storage order, oldest first.
    for (KelInt32 f = 0; f < 4; ++f) ASSERT_TRUE(DecodeRef(l.get(), f));
    EXPECT_EQ(Short(l.get()), (std::vector<KelInt32>{2, 3}));
    KelRefPicSyntax sh{};
    KelImage *cur = KelFrameListGetNewImageDec(l.get(), 4, true, false, true);
    ASSERT_EQ(KelFrameListBuild_(l.get(), &sh, cur, 4, false, false, false, false, false, false), 0u);
    // Both references appear although numRefIdxL0ActiveMinus1 is 0, so a build without
    // modification does not cut the list to the active count.
    EXPECT_EQ(RefList(l.get()), (std::vector<KelInt32>{3, 2}));  // newest first
    // Pictures that left the buffer are free again.
    int used = 0;
    // The picture taken for frame 4 is not counted: it was handed out and built for, but only
    // storing marks a picture as used. Other tests set isUsed by hand for this reason.
    for (KelUint32 k = 0; k < l->numImages; ++k) used += l->images[k]->isUsed;
    EXPECT_EQ(used, 2);
}

TEST(KelFrameList, FrameNumGapsAndWrap) {
    Allocators a;
    {
        // A gap of 2 with 4 references: two inferred pictures, consecutive
        // numbers; a P picture whose first reference is one of them fails.
        List l(a, 0, 4);
        ASSERT_TRUE(DecodeRef(l.get(), 0));
        ASSERT_TRUE(DecodeRef(l.get(), 1));
        KelRefPicSyntax sh{};
        // The last reference was frame 1, so 4 - 1 - 1 = 2 numbers are missing. Frames 2 and 3 are
        // inferred and fill the list to exactly four, so nothing slides out.
        KelImage *cur = KelFrameListGetNewImageDec(l.get(), 4, true, false, true);
        EXPECT_EQ(KelFrameListBuild_(l.get(), &sh, cur, 4, false, false, false, false, false, false),
                  KEL_H264_STATUS_MissingRefFrame);
        EXPECT_EQ(Short(l.get()), (std::vector<KelInt32>{0, 1, 2, 3}));
        EXPECT_TRUE(l->shortTermList[2]->isGapPic);
        EXPECT_TRUE(l->shortTermList[3]->isGapPic);
        EXPECT_FALSE(cur->isUsed);
        // The inferred pictures move the previous reference number on even though the build
        // failed, so the next gap is counted from 3.
        EXPECT_EQ(l->prevRefFrameNum, 3);
        // Skipping the gap process needs both flags.
        cur = KelFrameListGetNewImageDec(l.get(), 9, true, false, true);
        sh.refPicListModificationFlagL0 = 1;
        // Puts frame 1, a decoded picture, in first place. The default order is newest first and
        // would begin with the inferred frame 3, which fails as above.
        sh.modificationOfPicNumsIdc[0] = 0;
        sh.absDiffPicNumMinus1[0] = 7;  // 9 - 8 = 1
        sh.modificationOfPicNumsIdc[1] = 3;
        EXPECT_EQ(KelFrameListBuild_(l.get(), &sh, cur, 9, false, true, true, false, false, false), 0u);
        EXPECT_EQ(RefList(l.get())[0], 1);
        // Numbers 4 to 8 are missing, five in all, which is at least the reference count of 4. Had
        // the gap process run, it would have emptied this list.
        EXPECT_EQ(l->numShortTerm, 4u);
    }
    {
        // A gap of at least numRefFrames empties the short-term list only.
        List l(a, 0, 3);
        KelRefPicSyntax sh{};
        ASSERT_TRUE(DecodeRef(l.get(), 0));
        KelImage *lt = DecodeRef(l.get(), 1);
        ASSERT_TRUE(lt);
        sh.adaptiveRefPicMarkingModeFlag = 1;
        // Commands run in array order, and each one's arguments sit at the same index as the
        // command. Operation 4 has to come first: a maximum plus one of 1 permits long-term index
        // 0, which operation 3 then assigns.
        sh.memoryManagementControlOperation[0] = 4;
        sh.maxLongTermFrameIdxPlus1[0] = 1;
        sh.memoryManagementControlOperation[1] = 3;  // frame 1 becomes long-term index 0
        // The picture number is 2 - (0 + 1) = 1, which names frame 1.
        sh.differenceOfPicNumsMinus1[1] = 0;
        sh.longTermFrameIdx[1] = 0;
        KelImage *p2 = KelFrameListGetNewImageDec(l.get(), 2, true, false, true);
        KelRefPicSyntax none{};
        ASSERT_EQ(KelFrameListBuild_(l.get(), &none, p2, 2, false, false, false, false, false, false), 0u);
        ASSERT_EQ(KelAddFrameToDPBDec(l.get(), &sh, p2, true, false, false), 0u);
        EXPECT_EQ(l->numLongTerm, 1u);
        EXPECT_EQ(Short(l.get()), (std::vector<KelInt32>{0, 2}));  // frame 1 moved to the long-term list
        KelImage *cur = KelFrameListGetNewImageDec(l.get(), 9, true, false, true);
        KelUint32 out = 7;
        EXPECT_EQ(KelFrameListProcessGapInFrameNum_(l.get(), cur, &out), 0u);
        EXPECT_EQ(out, 7u);  // untouched on this path
        EXPECT_EQ(l->numShortTerm, 0u);
        EXPECT_EQ(l->numLongTerm, 1u);
        // On this path the number moves to that of the current picture, 9, and not to the last
        // missing one, 8.
        EXPECT_EQ(l->prevRefFrameNum, 9);
    }
    {
        // Wrap: after frame_num 15, frame_num 0 has no gap; list modification
        // wraps its prediction both ways.
        List l(a, 0, 3);
        for (KelInt32 f : {14, 15, 0}) {
            // A new list starts at 15, so frame 14 would look like a large gap. Setting 13 before
            // the first decode makes the three frames consecutive.
            l->prevRefFrameNum = f == 14 ? 13 : l->prevRefFrameNum;
            ASSERT_TRUE(DecodeRef(l.get(), f)) << f;
        }
        EXPECT_EQ(Short(l.get()), (std::vector<KelInt32>{14, 15, 0}));
        KelRefPicSyntax sh{};
        sh.refPicListModificationFlagL0 = 1;
        sh.numRefIdxL0ActiveMinus1 = 2;
        sh.modificationOfPicNumsIdc[0] = 0;
        sh.absDiffPicNumMinus1[0] = 2;  // 1 - 3 -> 14
        sh.modificationOfPicNumsIdc[1] = 1;
        sh.absDiffPicNumMinus1[1] = 1;  // 14 + 2 -> 0
        sh.modificationOfPicNumsIdc[2] = 3;
        KelImage *cur = KelFrameListGetNewImageDec(l.get(), 1, true, false, true);
        ASSERT_EQ(KelFrameListBuild_(l.get(), &sh, cur, 1, false, false, false, false, false, false), 0u);
        // For frame 1 the stored frames 14, 15 and 0 count as -2, -1 and 0, giving the initial
        // order 0, 15, 14. The first command moves 14 to the front, the second puts 0 behind it,
        // and 15 is left for the third place.
        EXPECT_EQ(RefList(l.get()), (std::vector<KelInt32>{14, 0, 15}));
        // A modification naming a picture that is not there fails and releases the picture.
        sh.absDiffPicNumMinus1[0] = 4;  // 1 - 5 -> 12
        cur = KelFrameListGetNewImageDec(l.get(), 1, true, false, true);
        // Set by hand because a fresh picture is not marked as used; without it the check for
        // release below would pass even if the build did nothing.
        cur->isUsed = true;
        EXPECT_EQ(KelFrameListBuild_(l.get(), &sh, cur, 1, false, false, false, false, false, false),
                  KEL_H264_STATUS_MissingRefFrame);
        EXPECT_FALSE(cur->isUsed);
    }
}

TEST(KelFrameList, DecoderPoolGrowsTo21ThenNull) {
    Allocators a;
    List l(a, 0, 1);
    ASSERT_EQ(l->numImages, 4u);
    // Show a crop on the pool: grown pictures show the same area.
    ASSERT_TRUE(KelImageSetFrameCroppingForEntireImageBuffers_(l.get(), 1, 2, 2, 1));
    for (int k = 0; k < 21; ++k) {
        KelImage *pic = KelFrameListGetNewImageDec(l.get(), k, true, false, true);
        ASSERT_NE(pic, nullptr) << k;
        // Marking each picture as used forces the next request to find another one, and so makes
        // the pool grow from 4 to 21.
        pic->isUsed = true;
    }
    EXPECT_EQ(l->numImages, 21u);
    EXPECT_EQ(KelFrameListGetNewImageDec(l.get(), 21, true, false, true), nullptr);
    const KelPlane *y0 = KelYuv420ImageGetY(&l->images[0]->yuv);
    const KelPlane *y20 = KelYuv420ImageGetY(&l->images[20]->yuv);
    EXPECT_EQ(KelPlaneGetWidth(y20), KelPlaneGetWidth(y0));
    EXPECT_EQ(KelPlaneGetHeight(y20), KelPlaneGetHeight(y0));
    // Compares offsets from the start of each picture's own luma plane, because the pictures lie
    // at different addresses.
    EXPECT_EQ(KelPlaneGetStartPixel(y20) - l->images[20]->luma[0], KelPlaneGetStartPixel(y0) - l->images[0]->luma[0]);
    // A failing growth leaves the pool as it was.
    List m(a, 0, 1);
    // With all four pictures in use, the next request has to grow the pool, which is where the
    // failing allocation strikes.
    for (int k = 0; k < 4; ++k) KelFrameListGetNewImageDec(m.get(), k, true, false, true)->isUsed = true;
    a.test.FailNth(1, true);
    EXPECT_EQ(KelFrameListGetNewImageDec(m.get(), 4, true, false, true), nullptr);
    a.test.FailNone();
    EXPECT_EQ(m->numImages, 4u);
}

TEST(KelFrameList, AdaptiveMarkingAndSavedPicture) {
    Allocators a;
    List l(a, 0, 4);
    KelImage *p0 = DecodeRef(l.get(), 0);
    KelImage *p1 = DecodeRef(l.get(), 1);
    ASSERT_TRUE(p0 && p1);
    KelRefPicSyntax sh{};
    KelImage *p2 = KelFrameListGetNewImageDec(l.get(), 2, true, false, true);
    // Needed before storing: the picture to be saved is the first entry of this list, and newest
    // first puts frame 1 there.
    ASSERT_EQ(KelFrameListBuild_(l.get(), &sh, p2, 2, false, false, false, false, false, false), 0u);
    // Save the first reference (frame 1), make frame 0 long-term index 0 via
    // max index, op 3, then the current picture long-term index 1.
    sh.adaptiveRefPicMarkingModeFlag = 1;
    // The closing 0 ends the commands. Operation 4 sets the highest long-term index to 2 - 1 = 1,
    // so indices 0 and 1 are both open to the two commands after it.
    const KelUint8 ops[] = {4, 3, 6, 0};
    std::memcpy(sh.memoryManagementControlOperation, ops, sizeof ops);
    sh.maxLongTermFrameIdxPlus1[0] = 2;
    sh.differenceOfPicNumsMinus1[1] = 1;  // 2 - 2 = 0
    sh.longTermFrameIdx[1] = 0;
    sh.longTermFrameIdx[2] = 1;
    ASSERT_EQ(KelAddFrameToDPBDec(l.get(), &sh, p2, true, true, false), 0u);
    EXPECT_EQ(l->dsrSavedImage, p1);
    EXPECT_EQ(Short(l.get()), (std::vector<KelInt32>{1}));  // op 6 keeps p2 out of the short-term list
    ASSERT_EQ(l->numLongTerm, 2u);
    EXPECT_EQ(l->longTermList[0], p0);
    EXPECT_EQ(l->longTermList[1], p2);
    EXPECT_TRUE(p2->isLongTerm);
    EXPECT_EQ(KelFrameListDSRBuildListForDSR(l.get()), 0u);
    // Frame 0 is long-term by now, so this shows that the check looks beyond the short-term list.
    EXPECT_TRUE(KelFrameListCheckBufferForImage(l.get(), p0));

    // Op 4 with 0: the long-term list empties, the saved picture stays alive.
    KelRefPicSyntax clear{};
    clear.adaptiveRefPicMarkingModeFlag = 1;
    clear.memoryManagementControlOperation[0] = 4;
    clear.maxLongTermFrameIdxPlus1[0] = 0;
    KelImage *p3 = KelFrameListGetNewImageDec(l.get(), 3, true, false, true);
    // No list was built for this picture; storing does not depend on it. Operation 4 touches only
    // long-term pictures, so frame 1 stays and frame 3 joins it.
    ASSERT_EQ(KelAddFrameToDPBDec(l.get(), &clear, p3, true, false, false), 0u);
    EXPECT_EQ(l->numLongTerm, 0u);
    EXPECT_FALSE(p0->isUsed);
    EXPECT_TRUE(p1->isUsed);
    EXPECT_EQ(Short(l.get()), (std::vector<KelInt32>{1, 3}));

    // Sliding window: the saved picture leaves the list but stays alive.
    l->numRefFrames = 1;
    KelSlidingWindow(l.get());
    EXPECT_EQ(Short(l.get()), (std::vector<KelInt32>{3}));
    EXPECT_TRUE(p1->isUsed);
    // Frame 1 was held only as the saved picture after leaving the list, so giving it up makes it
    // free.
    EXPECT_EQ(KelFrameListDSRMarkSavedSRUnused(l.get()), 0u);
    EXPECT_FALSE(p1->isUsed);
    EXPECT_EQ(KelFrameListDSRMarkSavedSRUnused(nullptr), 0u);

    // Op 5 empties both lists and drops the saved picture.
    l->numRefFrames = 4;
    l->dsrSavedImage = p3;
    KelRefPicSyntax all{};
    all.adaptiveRefPicMarkingModeFlag = 1;
    all.memoryManagementControlOperation[0] = 5;
    KelImage *p4 = KelFrameListGetNewImageDec(l.get(), 4, true, false, true);
    ASSERT_EQ(KelAddFrameToDPBDec(l.get(), &all, p4, true, false, false), 0u);
    // The marking runs before the current picture is added, so frame 4 is the one entry left, with
    // its frame number unchanged.
    EXPECT_EQ(Short(l.get()), (std::vector<KelInt32>{4}));
    EXPECT_EQ(l->dsrSavedImage, nullptr);
    EXPECT_FALSE(p3->isUsed);
    EXPECT_EQ(KelFrameListDSRBuildListForDSR(l.get()), 0u);
    // With no saved picture the call above succeeds; with one that is in neither list it has to
    // report an error.
    l->dsrSavedImage = p3;  // a saved picture that left the buffer
    l->numRefIdx[0] = 2;
    EXPECT_EQ(KelFrameListDSRBuildListForDSR(l.get()), KEL_H264_STATUS_GeneralError);
    l->dsrSavedImage = nullptr;
}

TEST(KelFrameList, PictureStandingTwice) {
    Allocators a;
    List l(a, 0, 2);
    // A picture stored for its base representation and for itself.
    KelRefPicSyntax sh{};
    KelImage *p0 = KelFrameListGetNewImageDec(l.get(), 0, true, true, true);
    // The last argument stores the entry for the base representation; the next call stores the
    // picture itself. Both entries hold the same pointer, so one picture fills two reference
    // places.
    ASSERT_EQ(KelAddFrameToDPBDec(l.get(), &sh, p0, false, false, true), 0u);
    ASSERT_EQ(KelAddFrameToDPBDec(l.get(), &sh, p0, true, false, false), 0u);
    EXPECT_EQ(l->numShortTerm, 2u);
    EXPECT_TRUE(p0->usedForRef && p0->usedForRefBase);
    // The picture enters an initial list once, with either representation.
    KelFrameListBuildInitialList_(l.get(), true);
    EXPECT_EQ(l->numRefIdx[0], 1);
    KelFrameListBuildInitialList_(l.get(), false);
    EXPECT_EQ(l->numRefIdx[0], 1);
    // The window drops the base entry first and only clears its flag.
    l->numRefFrames = 1;
    KelSlidingWindow(l.get());
    EXPECT_EQ(l->numShortTerm, 1u);
    EXPECT_TRUE(p0->isUsed);
    EXPECT_TRUE(p0->usedForRef);
    EXPECT_FALSE(p0->usedForRefBase);
}

TEST(KelFrameList, BaseRepresentationMarking) {
    Allocators a;
    List l(a, 0, 4);
    KelRefPicSyntax plain{};
    KelImage *p0 = KelFrameListGetNewImageDec(l.get(), 0, true, true, true);
    ASSERT_EQ(KelAddFrameToDPBDec(l.get(), &plain, p0, false, false, true), 0u);
    ASSERT_EQ(KelAddFrameToDPBDec(l.get(), &plain, p0, true, false, false), 0u);
    // The next picture's base marking drops frame 0's base representation:
    // the picture keeps standing for itself and no longer has a base picture.
    KelRefPicSyntax sh{};
    sh.adaptiveRefBasePicMarkingModeFlag = 1;
    sh.memoryManagementBaseControlOperation[0] = 1;
    // 1 - (0 + 1) = 0, so the command names frame 0. Base marking takes effect while the base
    // representation of the new picture is being stored.
    sh.differenceOfBasePicNumsMinus1[0] = 0;
    KelImage *p1 = KelFrameListGetNewImageDec(l.get(), 1, true, true, true);
    ASSERT_EQ(KelAddFrameToDPBDec(l.get(), &sh, p1, false, false, true), 0u);
    EXPECT_TRUE(p0->isUsed && p0->usedForRef);
    EXPECT_FALSE(p0->usedForRefBase);
    EXPECT_EQ(p0->refBasePic, nullptr);
    // Frame 0 has lost one of its two entries, and frame 1 has so far been stored only for its
    // base representation, so each number appears once.
    EXPECT_EQ(Short(l.get()), (std::vector<KelInt32>{0, 1}));
    // With base representations a picture whose base is gone still serves as itself.
    KelFrameListBuildInitialList_(l.get(), true);
    EXPECT_EQ(RefList(l.get()), (std::vector<KelInt32>{1, 0}));
    // A saved picture taken away leaves its entry and is released.
    l->dsrSavedImage = p0;
    EXPECT_EQ(KelFrameListDSRMarkSavedSRUnused(l.get()), 0u);
    EXPECT_FALSE(p0->isUsed);
    EXPECT_FALSE(KelFrameListCheckBufferForImage(l.get(), p0));
    EXPECT_EQ(Short(l.get()), (std::vector<KelInt32>{1}));
}

TEST(KelFrameList, HostileMarkingStaysInsideTheLists) {
    Allocators a;
    List l(a, 0, 16);
    // Every picture marks itself long-term again and again under new indices:
    // the lists never grow past their room, and the status says so.
    KelRefPicSyntax sh{};
    sh.adaptiveRefPicMarkingModeFlag = 1;
    sh.memoryManagementControlOperation[0] = 4;
    // Allows long-term indices up to 199, so the fifteen operations 6 below all carry a permitted
    // index. They fill the command array to its end, with no closing 0.
    sh.maxLongTermFrameIdxPlus1[0] = 200;
    for (int i = 1; i < 16; ++i) {
        sh.memoryManagementControlOperation[i] = 6;
        sh.longTermFrameIdx[i] = static_cast<KelUint8>(i);
    }
    bool sawFailure = false;
    for (KelInt32 f = 0; f < 6; ++f) {
        KelImage *pic = KelFrameListGetNewImageDec(l.get(), f, true, false, true);
        ASSERT_NE(pic, nullptr);
        const KelH264Status st = KelAddFrameToDPBDec(l.get(), &sh, pic, true, false, false);
        sawFailure |= st == KEL_H264_STATUS_MissingRefFrame;
        EXPECT_LE(l->numLongTerm, kelFrameListEntries);
        EXPECT_LE(l->numShortTerm, kelFrameListEntries);
    }
    EXPECT_TRUE(sawFailure);
    // More references than allowed (left by the earlier marking): reported, no abort.
    KelRefPicSyntax plain{};
    KelImage *pic = KelFrameListGetNewImageDec(l.get(), 7, true, false, true);
    ASSERT_NE(pic, nullptr);
    l->numRefFrames = 2;
    EXPECT_EQ(KelAddFrameToDPBDec(l.get(), &plain, pic, true, false, false), 0u);  // the window brings it back
    EXPECT_LE(l->numShortTerm + l->numLongTerm, 2u);
    // An operation 3 that finds nothing.
    KelRefPicSyntax op3{};
    op3.adaptiveRefPicMarkingModeFlag = 1;
    op3.memoryManagementControlOperation[0] = 3;
    // 8 - (100 + 1) = -93, which lies below any picture number possible with 16 frame numbers, so
    // no entry can match.
    op3.differenceOfPicNumsMinus1[0] = 100;
    pic = KelFrameListGetNewImageDec(l.get(), 8, true, false, true);
    EXPECT_EQ(KelAddFrameToDPBDec(l.get(), &op3, pic, true, false, false), KEL_H264_STATUS_MissingRefFrame);
    // A modification list of 16 commands without an end stays in the list.
    KelRefPicSyntax mod{};
    mod.refPicListModificationFlagL0 = 1;
    // Claims 256 active entries, far more than list 0 can hold, while all sixteen commands name
    // long-term picture number 0.
    mod.numRefIdxL0ActiveMinus1 = 255;
    for (int i = 0; i < 16; ++i) {
        mod.modificationOfPicNumsIdc[i] = 2;
        mod.longTermPicNumModification[i] = 0;
    }
    // The limit was lowered to 2 above and is raised again so that the new long-term picture has
    // room.
    l->numRefFrames = 16;
    KelImage *lt = KelFrameListGetNewImageDec(l.get(), 9, true, false, true);
    KelRefPicSyntax ltr{};
    ltr.longTermReferenceFlag = 1;
    ASSERT_EQ(KelAddFrameToDPBDec(l.get(), &ltr, lt, true, false, false), 0u);
    pic = KelFrameListGetNewImageDec(l.get(), 10, true, false, true);
    // Makes frame 10 follow directly, which keeps the gap process out of this check.
    l->prevRefFrameNum = 9;
    EXPECT_EQ(KelFrameListBuild_(l.get(), &mod, pic, 10, false, false, false, false, false, false), 0u);
    EXPECT_EQ(l->refList[0][0], lt);
}

TEST(KelFrameList, ResetKeepsOnePicture) {
    Allocators a;
    List l(a, 3, 3);
    KelImage *keep = l->images[1];
    for (KelUint32 k = 0; k < l->numImages; ++k) l->images[k]->isUsed = true;
    // Values that differ from those expected after the reset, so the checks below show that both
    // fields were really rewritten.
    l->frameIdx = 3;
    l->curTl0Idx = 0;
    KelFrameListReset(l.get(), keep);
    EXPECT_TRUE(keep->isUsed);
    EXPECT_FALSE(l->images[0]->isUsed);
    EXPECT_EQ(l->tl0Images[0]->tCyclePos, 4u);
    EXPECT_EQ(l->tl0Images[1]->tCyclePos, 8u);
    EXPECT_EQ(l->frameIdx, 0u);
    EXPECT_EQ(l->curTl0Idx, 1u);
}

TEST(KelFrameList, HierarchicalSearchPictures) {
    Allocators a;
    List l(a, 0, 1, 16, true);
    // Two levels, each half the size of the one above: 16 becomes 8, then 4. The last picture of
    // the pool gets none, as checked below.
    ASSERT_EQ(KelHmeRefFramesAllocate_(l.get(), 2, a.Get()), 0u);
    EXPECT_EQ(l->images[0]->hmeLower->width, 8u);
    EXPECT_EQ(l->images[0]->hmeLower->hmeLower->width, 4u);
    EXPECT_EQ(l->images[0]->hmeLower->hmeUpper, l->images[0]);
    EXPECT_EQ(l->images[3]->hmeLower, nullptr);
    l->images[0]->hmeDone = l->images[0]->hmeLower->hmeDone = true;
    l->images[0]->isLongTerm = false;
    EXPECT_EQ(KelAddFrameToDPBEnc(l.get(), l->images[0]), 0u);
    // Storing the picture clears the flag set on its smaller copy just above.
    EXPECT_FALSE(l->images[0]->hmeLower->hmeDone);
    KelHmeRefFramesDeAllocate_(l.get());
    EXPECT_EQ(l->images[0]->hmeLower, nullptr);
    for (size_t n = 1; n < 20; ++n) {
        a.test.FailNth(n);
        // The list itself already holds blocks, so a failed allocation is compared with this count
        // and not with zero.
        const size_t live = a.test.BlocksLive();
        const KelH264Status st = KelHmeRefFramesAllocate_(l.get(), 2, a.Get());
        a.test.FailNone();
        if (st == 0) {
            KelHmeRefFramesDeAllocate_(l.get());
            break;
        }
        EXPECT_EQ(st, KEL_H264_STATUS_MemoryAllocation);
        EXPECT_EQ(a.test.BlocksLive(), live) << n;
    }
}

// The encoder's temporal cycles, replayed through the decoder side of the
// same code on the syntax the encoder writes: a standard decoder must end up
// with the references the encoder chose.
struct Cycle {
    KelUint32 tMode;
    bool topLayerIsRef;
    bool addLtrRef;
};

std::string Describe(KelFrameList *fl, KelUint32 n) {
    std::string s;
    // Turns entries into text, since the two lists have separate pools and their pointers cannot
    // be compared. A short-term frame 12 gives "S12 "; long-term index 1 with frame 2 gives "L12
    // ".
    for (KelUint32 k = 0; k < n; ++k) {
        const KelImage *p = fl->refList[0][k];
        s += (p->isLongTerm ? "L" + std::to_string(p->longTermFrameIdx) : "S") + std::to_string(p->frameNum) + " ";
    }
    return s;
}

class KelFrameListCycles : public testing::TestWithParam<Cycle> {};

TEST_P(KelFrameListCycles, DecoderFollowsTheEncodersReferences) {
    const Cycle c = GetParam();
    Allocators a;
    // The encoder's sequence holds two more references when the top layer is a reference.
    const KelUint32 refs = KelConvertTLayerModeToNumRefFrames(c.tMode) + (c.topLayerIsRef ? 2 : 0);
    List enc(a, c.tMode, refs, 16);
    List dec(a, 0, refs, 16);
    ASSERT_TRUE(enc.built && dec.built);
    // One header serves both sides: the encoder calls write their commands into it and the decoder
    // calls read them, so it must not be changed between the two.
    KelRefPicSyntax sh{};
    // Two counters run side by side. The frame number advances modulo 16 after reference pictures
    // only, while sinceIdr advances with each picture; the encoder's build takes the latter and
    // the decoder's build the former.
    KelInt32 frameNum = 0;
    KelUint32 sinceIdr = 0;
    std::vector<KelUint32> ltrSequence;
    for (int n = 0; n < 60; ++n) {
        // IDR every 40 pictures; in mode 4 a long-term picture every 9, every
        // third of them predicted from the previous one.
        KelUint32 type = n % 40 == 0 ? 3 : 0;
        if (c.tMode == 4 && type == 0 && n % 9 == 0) type = (n / 9) % 3 == 2 ? 2 : 1;
        if (type == 3) {
            KelFrameListReset(enc.get(), nullptr);
            frameNum = 0;
            sinceIdr = 0;
        }
        KelImage *e = KelFrameListGetNewImageEnc(enc.get(), &sh, nullptr, frameNum, true, type, c.topLayerIsRef);
        ASSERT_NE(e, nullptr);
        e->usedForRef = e->isRef;
        if (type != 3) {
            const bool olderLtr = type == 2 && enc->numLongTerm > 1;
            ASSERT_EQ(KelFrameListBuild_(enc.get(), &sh, e, sinceIdr, olderLtr, false, false, c.addLtrRef,
                                         c.topLayerIsRef, false),
                      0u);
            // Derived from the list the encoder has just built, because the decoder reads it from
            // the header. The list must not be empty here, or the cast would turn -1 into 255.
            sh.numRefIdxL0ActiveMinus1 = static_cast<KelUint8>(enc->numRefIdx[0] - 1);
            // Never predicted from the picture being written.
            for (KelInt32 k = 0; k < enc->numRefIdx[0]; ++k) EXPECT_NE(enc->refList[0][k], e) << "picture " << n;
        }
        if (e->isLongTerm) ltrSequence.push_back(e->longTermFrameIdx);

        if (type == 3) KelFrameListReset(dec.get(), nullptr);
        KelImage *d = KelFrameListGetNewImageDec(dec.get(), frameNum, e->isRef, false, true);
        ASSERT_NE(d, nullptr);
        if (type != 3) {
            ASSERT_EQ(KelFrameListBuild_(dec.get(), &sh, d, frameNum, false, false, false, false, false, false), 0u)
                << "picture " << n;
            // The decoder may list more references than the encoder uses, so only the encoder's
            // entries, which come first, are compared.
            ASSERT_GE(dec->numRefIdx[0], enc->numRefIdx[0]);
            EXPECT_EQ(Describe(dec.get(), enc->numRefIdx[0]), Describe(enc.get(), enc->numRefIdx[0]))
                << "picture " << n << " position " << e->tCyclePos;
        }
        // Both sides store only after the lists have been compared. A picture that is not a
        // reference is not stored and leaves the frame number as it is, so the next picture
        // carries the same one.
        if (e->isRef) {
            ASSERT_EQ(KelAddFrameToDPBEnc(enc.get(), e), 0u);
            ASSERT_EQ(KelAddFrameToDPBDec(dec.get(), &sh, d, true, false, false), 0u) << "picture " << n;
            frameNum = (frameNum + 1) % 16;
        }
        ++sinceIdr;
    }
    if (c.tMode == 4) {
        // Long-term indices alternate; a picture of type 2 takes the latest one's index.
        EXPECT_EQ(ltrSequence, (std::vector<KelUint32>{0, 1, 1, 0, 1, 0, 0, 1}));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, KelFrameListCycles,
                         testing::Values(Cycle{2, false, false}, Cycle{3, false, false}, Cycle{3, true, false},
                                         Cycle{4, false, false}, Cycle{4, true, false}, Cycle{4, false, true},
                                         Cycle{4, true, true}),
                         [](const testing::TestParamInfo<Cycle> &i) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores, so each flag adds its own part, as in
                             // "Mode4TopRefAddLtr".
                             return "Mode" + std::to_string(i.param.tMode) + (i.param.topLayerIsRef ? "TopRef" : "") +
                                    (i.param.addLtrRef ? "AddLtr" : "");
                         });

TEST(KelFrameList, Mode3CommandsAndPositions) {
    Allocators a;
    for (bool top : {false, true}) {
        List l(a, 3, 3);
        KelRefPicSyntax sh{};
        KelFrameListReset(l.get(), nullptr);
        KelImage *idr = KelFrameListGetNewImageEnc(l.get(), &sh, nullptr, 0, true, 3, top);
        ASSERT_EQ(KelAddFrameToDPBEnc(l.get(), idr), 0u);
        std::vector<KelImage *> refs;
        for (KelUint32 n = 1; n <= 4; ++n) {
            KelImage *pic = KelFrameListGetNewImageEnc(l.get(), &sh, nullptr, static_cast<KelInt32>(n), true, 0, top);
            ASSERT_EQ(KelFrameListBuild_(l.get(), &sh, pic, n, false, false, false, false, top, false), 0u);
            refs.push_back(l->refList[0][0]);
            if (n == 4) {
                ASSERT_EQ(sh.refPicListModificationFlagL0, 1);
                EXPECT_EQ(sh.modificationOfPicNumsIdc[0], 0);
                // The distance fits a frame number that advances after reference pictures only. If
                // all are references the fourth picture has number 4, and 4 - (3 + 1) = 0 names
                // the IDR picture; if only the second is, it has number 2, and 2 - (1 + 1) = 0.
                EXPECT_EQ(sh.absDiffPicNumMinus1[0], top ? 3 : 1);
                EXPECT_EQ(sh.modificationOfPicNumsIdc[1], 3);
            }
            if (pic->isRef) {
                ASSERT_EQ(KelAddFrameToDPBEnc(l.get(), pic), 0u);
            }
        }
        // Positions 1, 2, 3, 0 refer to TL0, TL0, TL1, TL0.
        EXPECT_EQ(refs[0], idr);
        EXPECT_EQ(refs[1], idr);
        EXPECT_EQ(refs[2], l->tl1Image);
        EXPECT_EQ(refs[3], idr);
        EXPECT_EQ(KelFrameListBuildEnc_(l.get(), false, false, 3), 0u);
        EXPECT_EQ(l->refList[0][0], l->tl1Image);
        // The encoder's build does not handle mode 5, although KelConvertTLayerModeToNumRefFrames
        // gives a count for it. The mode is put back before the list is destroyed.
        l->tMode = 5;
        EXPECT_EQ(KelFrameListBuildEnc_(l.get(), false, false, 3), KEL_H264_STATUS_GeneralError);
        l->tMode = 3;
    }
}

// Random slice headers (list modification and marking commands of any value)
// against the decoder's side: whatever a stream says, the lists keep to their
// room, list 0 to its 16 entries, every entry is a picture of the pool, and
// a status comes back instead of an abort.
TEST(KelFrameList, RandomStreamsStayInBounds) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, so n must not be zero.
    auto rnd = [&](KelUint32 n) { return static_cast<KelUint32>(rng() % n); };
    Allocators a;
    for (int run = 0; run < 6; ++run) {
        // Between 1 and 16 references, and a frame number range of 16, 32, 64 or 128.
        List l(a, 0, 1 + rnd(16), 1u << (4 + rnd(4)));
        ASSERT_TRUE(l.built);
        KelInt32 frameNum = 0;
        for (int n = 0; n < 400; ++n) {
            // About one picture in four jumps to a random number, which produces gaps and repeats;
            // the others follow on and wrap at maxFrameNum.
            frameNum = rnd(4) == 0 ? static_cast<KelInt32>(rnd(l->maxFrameNum))
                                   : static_cast<KelInt32>((frameNum + 1) % l->maxFrameNum);
            if (rnd(50) == 0) KelFrameListReset(l.get(), nullptr);
            const bool base = rnd(4) == 0;
            KelImage *pic = KelFrameListGetNewImageDec(l.get(), frameNum, true, base, true);
            // Null means that no picture could be had from the pool. A reset that keeps none frees
            // them all, and the run goes on.
            if (!pic) {
                KelFrameListReset(l.get(), nullptr);
                continue;
            }
            KelRefPicSyntax sh{};
            sh.numRefIdxL0ActiveMinus1 = static_cast<KelUint8>(rnd(256));
            sh.refPicListModificationFlagL0 = static_cast<KelUint8>(rnd(2));
            sh.longTermReferenceFlag = static_cast<KelUint8>(rnd(8) == 0);
            sh.adaptiveRefPicMarkingModeFlag = static_cast<KelUint8>(rnd(3) == 0);
            sh.adaptiveRefBasePicMarkingModeFlag = static_cast<KelUint8>(rnd(3) == 0);
            for (int i = 0; i < 16; ++i) {
                sh.modificationOfPicNumsIdc[i] = static_cast<KelUint8>(rnd(6));
                // Three times in four the value is small enough to hit a stored picture often;
                // otherwise it may take any 16-bit value. Several fields below are mixed in the
                // same way.
                sh.absDiffPicNumMinus1[i] = static_cast<KelUint16>(rnd(4) ? rnd(8) : rng());
                sh.longTermPicNumModification[i] = static_cast<KelUint8>(rnd(4) ? rnd(4) : rng());
                sh.memoryManagementControlOperation[i] = static_cast<KelUint8>(rnd(8));
                sh.differenceOfPicNumsMinus1[i] = static_cast<KelUint16>(rnd(4) ? rnd(8) : rng());
                sh.longTermPicNum[i] = static_cast<KelUint8>(rnd(4));
                sh.longTermFrameIdx[i] = static_cast<KelUint8>(rnd(4) ? rnd(4) : rng());
                sh.maxLongTermFrameIdxPlus1[i] = static_cast<KelUint8>(rnd(4) ? rnd(5) : rng());
                sh.memoryManagementBaseControlOperation[i] = static_cast<KelUint8>(rnd(4));
                sh.differenceOfBasePicNumsMinus1[i] = static_cast<KelUint16>(rnd(8));
                sh.longTermBasePicNum[i] = static_cast<KelUint8>(rnd(4));
            }
            const KelH264Status built =
                KelFrameListBuild_(l.get(), &sh, pic, static_cast<KelUint32>(frameNum), false, rnd(2), rnd(2), false,
                                   false, rnd(4) == 0);
            ASSERT_LE(l->numRefIdx[0], 16);
            // Checked before the status is looked at, so a failed build must not leave a null
            // entry within the counted range either.
            for (KelInt32 k = 0; k < l->numRefIdx[0]; ++k) ASSERT_NE(l->refList[0][k], nullptr);
            if (built != KEL_H264_STATUS_Success) {
                ASSERT_EQ(built, KEL_H264_STATUS_MissingRefFrame);
                KelImageReset(pic);
                continue;
            }
            // The base representation is stored before the picture itself, as in the tests above.
            // Its status is not checked; the bounds below cover its effect.
            if (base) KelAddFrameToDPBDec(l.get(), &sh, pic, false, rnd(4) == 0, true);
            const KelH264Status st = KelAddFrameToDPBDec(l.get(), &sh, pic, true, rnd(4) == 0, false);
            ASSERT_TRUE(st == KEL_H264_STATUS_Success || st == KEL_H264_STATUS_MissingRefFrame);
            ASSERT_LE(l->numShortTerm, kelFrameListEntries);
            ASSERT_LE(l->numLongTerm, kelFrameListEntries);
            for (KelUint32 k = 0; k < l->numShortTerm + l->numLongTerm; ++k) {
                // One index runs through both lists. With 3 short-term entries, k = 3 is the first
                // long-term one, at 3 - 3 = 0.
                const KelImage *e = k < l->numShortTerm ? l->shortTermList[k] : l->longTermList[k - l->numShortTerm];
                bool inPool = false;
                for (KelUint32 j = 0; j < l->numImages; ++j) inPool |= l->images[j] == e;
                ASSERT_TRUE(inPool);
            }
            if (rnd(10) == 0) KelFrameListDSRBuildListForDSR(l.get());
        }
    }
}

}  // namespace
