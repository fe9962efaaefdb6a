/*
 * Exercises the media frame, the windowed minimum/maximum tracker, the media description and the
 * payload that maps format keys to descriptions. Frames and descriptions hold their bytes in
 * reference-counted buffers, so the tests follow ownership through storage counts, pointer
 * equality and the number of live blocks in a test allocator. That allocator can also make a
 * chosen allocation fail, which drives the error paths. Objects are C structs: a successful
 * construct is paired with a destruct, and a construct that returned null is not. The allocator is
 * declared first in a test so that it outlives what it serves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Kel/MediaPayload/KelMediaDescription.h"
#include "Kel/MediaPayload/KelMediaFrame.h"
#include "Kel/MediaPayload/KelMediaMinMaxTracker.h"
#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

const KelMediaFormat kFormat = KelMediaFormatFourCC_("H264");

// Buffers that share bytes point at one storage object, so the count read through any of them is
// the number of current owners.
KelInt32 RefCount(const KelDataBuffer *b) { return b->storage->refCount.load(); }

// A contiguous frame must own at least one byte, while kind 2 is neither of the two known kinds.
// None of the four refused constructs is followed by a destruct, so the final live count shows
// that a failed construct cleans up after itself.
TEST(KelMediaFrame, RefusesContiguousOfSizeZeroAndUnknownKinds) {
    KelTestAllocator t;
    const char bytes[] = "abc";
    KelMediaFrame f;
    EXPECT_EQ(nullptr, KelMediaFrameConstruct(&f, bytes, 0, KEL_MEDIA_FRAME_CONTIGUOUS, &kFormat, 0, t.Get()));
    EXPECT_EQ(nullptr, KelMediaFrameConstruct(&f, bytes, 3, 2, &kFormat, 0, t.Get()));
    t.FailNth(1);
    EXPECT_EQ(nullptr, KelMediaFrameConstruct(&f, bytes, 3, KEL_MEDIA_FRAME_CONTIGUOUS, &kFormat, 0, t.Get()));
    // Failing the second allocation lets the first succeed, so the construct has one block in hand
    // when it gives up. It must release that block, or the live count below would be 1.
    t.FailNth(2);
    EXPECT_EQ(nullptr, KelMediaFrameConstruct(&f, bytes, 3, KEL_MEDIA_FRAME_CONTIGUOUS, &kFormat, 0, t.Get()));
    EXPECT_EQ(0u, t.BlocksLive());
}

// A static frame borrows the record: it stores the pointer, copies nothing and leaves no block
// allocated. Its copy points at the same record, so the record has to outlive both frames.
TEST(KelMediaFrame, StaticFrameKeepsTheCallersPointer) {
    KelTestAllocator t;
    int record = 7;
    KelMediaFrame f;
    ASSERT_TRUE(KelMediaFrameConstruct(&f, &record, sizeof record, KEL_MEDIA_FRAME_STATIC, &kFormat, 1, t.Get()));
    EXPECT_EQ(&record, KelMediaFrameGetFrame(&f));
    EXPECT_EQ(1u, KelMediaFrameGetSourceType(&f));
    EXPECT_EQ(kFormat, *KelMediaFrameGetFrameFormat(&f));
    EXPECT_EQ(0u, t.BlocksLive());
    KelMediaFrame c;
    ASSERT_TRUE(KelMediaFrameConstructCopy(&c, &f));
    EXPECT_EQ(&record, KelMediaFrameGetFrame(&c));
    KelMediaFrameDestruct(&c);
    KelMediaFrameDestruct(&f);
}

TEST(KelMediaFrame, ContiguousCopiesShareTheBytes) {
    KelTestAllocator t;
    char bytes[] = "frame bytes";
    KelMediaFrame f;
    ASSERT_TRUE(KelMediaFrameConstruct(&f, bytes, sizeof bytes, KEL_MEDIA_FRAME_CONTIGUOUS, &kFormat, 0, t.Get()));
    bytes[0] = 'X';  // the frame holds a copy
    EXPECT_EQ(0, std::memcmp("frame bytes", KelMediaFrameGetFrame(&f), sizeof bytes));
    // For a contiguous frame the field holds a KelDataBuffer, not the bytes themselves, which is
    // why KelMediaFrameGetFrame is used to reach the data. The cast would be wrong for a static
    // frame, whose pointer is the caller's.
    auto *buffer = static_cast<KelDataBuffer *>(f.frame);
    EXPECT_EQ(1, RefCount(buffer));
    {
        KelMediaFrame c;
        ASSERT_TRUE(KelMediaFrameConstructCopy(&c, &f));
        // The copy adds an owner to the same storage rather than duplicating bytes: the count goes
        // from 1 to 2 while both frames return one address. Destroying the copy must give back
        // just that one reference.
        EXPECT_EQ(2, RefCount(buffer));
        EXPECT_EQ(KelMediaFrameGetFrame(&f), KelMediaFrameGetFrame(&c));
        KelMediaFrameDestruct(&c);
    }
    EXPECT_EQ(1, RefCount(buffer));
    EXPECT_EQ(0, std::memcmp("frame bytes", KelMediaFrameGetFrame(&f), sizeof bytes));

    // A failed copy leaves nothing behind.
    KelMediaFrame c;
    // Copying a contiguous frame needs an allocation of its own even though the bytes are shared.
    // When that fails, the count must still be 1, or the storage would outlive its last owner.
    t.FailNth(1);
    EXPECT_EQ(nullptr, KelMediaFrameConstructCopy(&c, &f));
    EXPECT_EQ(1, RefCount(buffer));
    KelMediaFrameDestruct(&f);
    EXPECT_EQ(0u, t.BlocksLive());
}

// Assignment has to release what the target held, according to the target's old kind, and then
// take the source's kind, size, source type and data. The three mixed cases below share one
// allocator, so a reference lost in any of them shows up in the final live count.
TEST(KelMediaFrame, AssignBetweenKinds) {
    KelTestAllocator t;
    const char a[] = "aaaa";
    const char b[] = "bbbbbbbb";
    int record = 1;
    KelMediaFrame fa, fb, fs;
    ASSERT_TRUE(KelMediaFrameConstruct(&fa, a, 4, KEL_MEDIA_FRAME_CONTIGUOUS, &kFormat, 0, t.Get()));
    ASSERT_TRUE(KelMediaFrameConstruct(&fb, b, 8, KEL_MEDIA_FRAME_CONTIGUOUS, &kFormat, 1, t.Get()));
    ASSERT_TRUE(KelMediaFrameConstruct(&fs, &record, 4, KEL_MEDIA_FRAME_STATIC, &kFormat, 0, t.Get()));

    ASSERT_EQ(&fa, KelMediaFrameAssign(&fa, &fb));  // contiguous into contiguous: shared
    EXPECT_EQ(8u, KelMediaFrameGetSize(&fa));
    EXPECT_EQ(KelMediaFrameGetFrame(&fa), KelMediaFrameGetFrame(&fb));
    EXPECT_EQ(1u, KelMediaFrameGetSourceType(&fa));

    // Contiguous into static: the caller's record is left alone and the frame
    // gets a buffer of its own sharing the bytes.
    ASSERT_EQ(&fs, KelMediaFrameAssign(&fs, &fb));
    EXPECT_EQ(1, record);
    EXPECT_EQ(0, std::memcmp(b, KelMediaFrameGetFrame(&fs), 8));

    // Static into contiguous: the buffer is released.
    KelMediaFrame fs2;
    ASSERT_TRUE(KelMediaFrameConstruct(&fs2, &record, 4, KEL_MEDIA_FRAME_STATIC, &kFormat, 0, t.Get()));
    ASSERT_EQ(&fa, KelMediaFrameAssign(&fa, &fs2));
    EXPECT_EQ(&record, KelMediaFrameGetFrame(&fa));

    // By now fa is static and fs is contiguous, the reverse of how they were constructed. Destruct
    // must therefore go by the present kind: nothing to free for fa, one buffer reference to drop
    // for fs.
    KelMediaFrameDestruct(&fa);
    KelMediaFrameDestruct(&fb);
    KelMediaFrameDestruct(&fs);
    KelMediaFrameDestruct(&fs2);
    EXPECT_EQ(0u, t.BlocksLive());
}

// The window is one second long. Samples at 0 s and 0.5 s fall into the first window, and the one
// at 1.5 s closes it.
TEST(KelMediaMinMaxTracker, WindowsRollOverAndRestart) {
    const KelTime second = 1000000000;
    KelMediaMinMaxTracker m;
    KelMediaMinMaxTrackerConstruct(&m, second, nullptr);
    EXPECT_TRUE(KelMediaMinMaxTrackerAddSample(&m, 0, 10));
    EXPECT_TRUE(KelMediaMinMaxTrackerAddSample(&m, second / 2, 20));
    EXPECT_TRUE(KelMediaMinMaxTrackerAddSample(&m, 3 * second / 2, 5));
    // The closing sample still counts in the window it ends: the values 10, 20 and 5 give a
    // previous maximum of 20 and a previous minimum of 5, and the current maximum starts again
    // from 0.
    EXPECT_EQ(20, m.previousMax);
    EXPECT_EQ(5, m.previousMin);
    EXPECT_EQ(0, m.currentMax);
    EXPECT_EQ(20, KelMediaMinMaxTrackerGetMax(&m));
    EXPECT_EQ(5, KelMediaMinMaxTrackerGetMin(&m));
    // The jitter reported here is 20, the same as the maximum, not the 15 that lies between
    // maximum and minimum.
    EXPECT_EQ(20, KelMediaMinMaxTrackerGetJitter(&m));

    KelMediaMinMaxTrackerAddSample(&m, 4 * second, 7);  // more than two windows later: no rollover
    EXPECT_EQ(7, m.currentMax);
    EXPECT_EQ(7, m.currentMin);
    EXPECT_EQ(4 * second, m.windowStart);
    // Restarting at 4 s sets the current window to 7 and 7 but keeps the previous values. The
    // getters take both windows into account, so 20 and 5 still win over the new sample.
    EXPECT_EQ(20, KelMediaMinMaxTrackerGetMax(&m));
    EXPECT_EQ(5, KelMediaMinMaxTrackerGetMin(&m));
}

// A single spike must not become the maximum at once, but a lasting rise must get through. The
// timestamps stay within a few nanoseconds, so no window rollover disturbs the counts.
TEST(KelMediaMinMaxTracker, OutliersAreSmoothedAfterTheFirstThree) {
    KelMediaMinMaxTracker m;
    KelMediaMinMaxTrackerConstruct(&m, 1000000000, nullptr);
    KelMediaMinMaxTrackerAddSample(&m, 0, 10);
    KelMediaMinMaxTrackerAddSample(&m, 1, 10);  // jitter 10
    for (int i = 0; i < 3; ++i) {
        KelMediaMinMaxTrackerAddSample(&m, 2 + i, 1000);  // the first three outliers count as the maximum so far
        EXPECT_EQ(10, m.currentMax) << i;
    }
    // With four outliers of 1000 their average is 1000 as well, and from this sample on that
    // average is what enters the window, lifting the maximum from 10 to 1000.
    KelMediaMinMaxTrackerAddSample(&m, 10, 1000);  // the fourth uses the outlier average (1000)
    EXPECT_EQ(4u, m.outlierCount);
    EXPECT_EQ(1000, m.currentMax);
}

TEST(KelMediaDescription, KeysHashAndConstruction) {
    KelTestAllocator t;
    const KelMediaFormatKey pkt = kelMediaFormatKeyPacket;
    // A key packs four characters with the first in the lowest byte: 0x23, 0x50, 0x4B, 0x54 is
    // "#PKT". The hash value equals those bytes weighted by position: 1*35 + 2*80 + 3*75 + 4*84 =
    // 756.
    EXPECT_EQ(0x544B5023u, pkt);
    EXPECT_EQ(756u, KelMediaFormatKeyHash(&pkt));

    KelMediaDescription d;
    ASSERT_TRUE(KelMediaDescriptionConstructCStr(&d, "#TFR", 8, t.Get()));
    EXPECT_EQ(kelMediaFormatKeyTfrc, KelMediaDescriptionGetType(&d));
    EXPECT_EQ(8u, KelMediaDescriptionGetDataLen(&d));
    KelMediaDescriptionDestruct(&d);

    // A length of zero is valid for a description, unlike for a contiguous frame.
    ASSERT_TRUE(KelMediaDescriptionConstruct(&d, pkt, 0, t.Get()));
    EXPECT_EQ(0u, KelMediaDescriptionGetDataLen(&d));
    KelMediaDescriptionDestruct(&d);

    ASSERT_TRUE(KelMediaDescriptionConstructFromBuffer(&d, pkt, "hello", 5, t.Get()));
    KelMediaDescription e;
    // Building from an existing data buffer shares its storage, hence the equal data pointers. Two
    // descriptions that compare equal must not be ordered either way.
    ASSERT_TRUE(KelMediaDescriptionConstructFromDataBuffer(&e, pkt, KelMediaDescriptionGetData(&d)));
    EXPECT_EQ(KelMediaDescriptionGetDataPtr(&d), KelMediaDescriptionGetDataPtr(&e));
    EXPECT_TRUE(KelMediaDescriptionEqual(&d, &e));
    EXPECT_FALSE(KelMediaDescriptionLess(&d, &e));
    KelMediaDescriptionDestruct(&e);
    KelMediaDescriptionDestruct(&d);
    t.FailNth(1);
    EXPECT_EQ(nullptr, KelMediaDescriptionConstruct(&d, pkt, 4, t.Get()));
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelMediaPayload, InsertFindRemoveAndCopy) {
    KelTestAllocator t;
    KelMediaPayload p;
    ASSERT_TRUE(KelMediaPayloadConstructDefault(&p, t.Get()));
    EXPECT_EQ(nullptr, KelMediaPayloadFindMediaDescriptionByFormat(nullptr, kelMediaFormatKeyPacket));
    EXPECT_EQ(nullptr, KelMediaPayloadFindMediaDescriptionByFormat(&p, kelMediaFormatKeyPacket));

    KelMediaDescription first, second;
    ASSERT_TRUE(KelMediaDescriptionConstructFromBuffer(&first, kelMediaFormatKeyPacket, "one", 3, t.Get()));
    ASSERT_TRUE(KelMediaDescriptionConstructFromBuffer(&second, kelMediaFormatKeyPacket, "two", 3, t.Get()));
    EXPECT_TRUE(KelMediaPayloadInsertMediaDescriptionByFormat(&p, kelMediaFormatKeyPacket, &first));
    // Inserting under a key already present is refused and does not replace: the lookup below
    // still yields the bytes of the first description.
    EXPECT_FALSE(KelMediaPayloadInsertMediaDescriptionByFormat(&p, kelMediaFormatKeyPacket, &second));
    KelMediaDescription *found = KelMediaPayloadFindMediaDescriptionByFormat(&p, kelMediaFormatKeyPacket);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(KelMediaDescriptionGetDataPtr(&first), KelMediaDescriptionGetDataPtr(found));  // shared, not copied

    // Every key in use, then a copy that shares the buffers.
    const KelMediaFormatKey keys[] = {kelMediaFormatKeyRxHeader, kelMediaFormatKeyTfrc, kelMediaFormatKeySessionSeq,
                                      kelMediaFormatKeyEnergy};
    for (KelMediaFormatKey k : keys) {
        KelMediaDescription d;
        ASSERT_TRUE(KelMediaDescriptionConstruct(&d, k, 4, t.Get()));
        EXPECT_TRUE(KelMediaPayloadInsertMediaDescriptionByFormat(&p, k, &d));
        // The payload holds its own reference to the data, so the local description can be
        // destroyed right after the insertion.
        KelMediaDescriptionDestruct(&d);
    }
    EXPECT_EQ(5u, KelMediaPayloadGetSize(&p));
    KelMediaPayload c;
    ASSERT_TRUE(KelMediaPayloadConstructCopy(&c, &p));
    for (KelMediaFormatKey k : keys) {
        ASSERT_NE(nullptr, KelMediaPayloadFindMediaDescriptionByFormat(&c, k));
        EXPECT_EQ(KelMediaDescriptionGetDataPtr(KelMediaPayloadFindMediaDescriptionByFormat(&p, k)),
                  KelMediaDescriptionGetDataPtr(KelMediaPayloadFindMediaDescriptionByFormat(&c, k)));
    }
    // The copy shares buffers but has its own set of entries. Removing a key there works once,
    // returns false the second time, and leaves the source payload's entry in place.
    EXPECT_TRUE(KelMediaPayloadRemoveMediaDescriptionByFormat(&c, kelMediaFormatKeyTfrc));
    EXPECT_FALSE(KelMediaPayloadRemoveMediaDescriptionByFormat(&c, kelMediaFormatKeyTfrc));
    EXPECT_NE(nullptr, KelMediaPayloadFindMediaDescriptionByFormat(&p, kelMediaFormatKeyTfrc));
    ASSERT_TRUE(KelMediaPayloadAssign(&c, &p));
    EXPECT_EQ(5u, KelMediaPayloadGetSize(&c));
    KelMediaPayloadClear(&c);
    EXPECT_EQ(0u, KelMediaPayloadGetSize(&c));

    // An insertion that cannot allocate fails and leaves the payload as it was.
    t.FailNth(1, true);
    EXPECT_FALSE(KelMediaPayloadInsertMediaDescriptionByFormat(&c, kelMediaFormatKeyPacket, &second));
    t.FailNone();
    EXPECT_EQ(0u, KelMediaPayloadGetSize(&c));

    KelMediaPayloadDestruct(&c);
    KelMediaPayloadDestruct(&p);
    // These two were never handed over: insertion shares the data, so the caller still destroys
    // its own descriptions.
    KelMediaDescriptionDestruct(&first);
    KelMediaDescriptionDestruct(&second);
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelMediaPayloadDeathTest, PayloadsAreNotComparable) {
    KelTestAllocator t;
    KelMediaPayload p;
    ASSERT_TRUE(KelMediaPayloadConstructDefault(&p, t.Get()));
    // EXPECT_DEATH runs the statement in a child process and matches the text against its error
    // output. The parent's payload is therefore untouched and must still be destroyed.
    EXPECT_DEATH(KelMediaPayloadEqual(&p, &p), "KEL_FALSE");
    EXPECT_DEATH(KelMediaPayloadLess(&p, &p), "KEL_FALSE");
    KelMediaPayloadDestruct(&p);
}

// Initialization may be repeated; each successful call is paired with an uninitialize at the end.
// A lookup returns -1 for a name that is not registered.
TEST(KelMediaPayload, InitializeRegistersTheCategoriesOnce) {
    ASSERT_TRUE(KelMediaPayloadInitialize());
    ASSERT_TRUE(KelMediaPayloadInitialize());
    const char *names[] = {"KelMediaPayload", "KelMediaConnection", "KelDelayDiffTracker",
                           "KelAba",          "KelAbaAlgorithm",    "KelTfrcLoss",
                           "KelRedRtp",       "KelEnergyRanker",    "KelFec",
                           "KelRtp",          "KelRtcp",            "KelRtcpFeedback",
                           "KelRtpNack",      "KelIce"};
    for (const char *name : names) {
        EXPECT_NE(-1, KelLogGetCategoryByName(name)) << name;
    }
    // The global category variables must hold the same index that a lookup by name finds, since
    // logging code can use either.
    EXPECT_EQ(kelMediaPayloadLogCategory, KelLogGetCategoryByName("KelMediaPayload"));
    EXPECT_EQ(kelRtpNackLogCategory, KelLogGetCategoryByName("KelRtpNack"));
    KelMediaPayloadUninitialize();
    KelMediaPayloadUninitialize();
}

}  // namespace
