/*
 * Checks which sequence numbers the RTP packet cache still finds while packets are added,
 * repeated, cleared, refused or resized away, and what each found entry holds. The fixture stops
 * the clock at 1000 seconds and owns the allocator and the cache; a test calls Make once, then
 * fills the cache through Add and probes it with Found, FoundIn and Tag. Probes reach past both
 * ends of the expected range, so an entry reported under a wrong number fails the comparison as
 * well as a lost one. The last two tests work on a bare entry without a cache.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelTime.h"
#include "Kel/PacketCache/KelPacketCache.h"
#include "Kel/PacketCache/KelRtpPacketCache.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

// A cache on a counting allocator, with the module started for its log category.
class PacketCache : public ::testing::Test {
  protected:
    // The clock stands still at 1000 s, so cache times can be compared exactly; a test that needs
    // time to pass advances it by hand.
    void SetUp() override {
        ASSERT_TRUE(KelPacketCacheInitialize());
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
    }
    // Undoes the set-up in reverse. The cache goes first, while the module is still started and
    // t_, whose allocator it was constructed with, still exists.
    void TearDown() override {
        if (constructed_) {
            KelRtpPacketCacheDestruct(&cache_);
        }
        KelTimeSetTestClock_(false, 0);
        KelPacketCacheUninitialize();
    }
    // A failing ASSERT_TRUE returns from here before constructed_ is set, so TearDown does not
    // destruct a cache whose construction failed. The return does not end the calling test.
    void Make(KelSizeT size) {
        ASSERT_TRUE(KelRtpPacketCacheConstruct(&cache_, size, t_.Get()));
        constructed_ = true;
    }
    // Adds packet seq with a payload byte tag under "#PKT".
    bool Add(KelUint16 seq, bool first = false, bool store = true, KelUint8 tag = 0) {
        KelRtpHeader h;
        KelRtpHeaderConstruct(&h, t_.Get());
        KelRtpHeaderSetSequenceNumber(&h, seq);
        KelRtpHeaderSetTimestamp(&h, 1000u * seq);
        KelMediaPayload p;
        KelMediaPayloadConstructDefault(&p, t_.Get());
        KelMediaDescription d;
        // Byte 0 is the low half of the sequence number and byte 1 the tag, which Tag reads back.
        // Packet 258 with tag 7 carries {2, 7}.
        const KelUint8 bytes[2] = {static_cast<KelUint8>(seq), tag};
        KelMediaDescriptionConstructFromBuffer(&d, kelMediaFormatKeyPacket, bytes, sizeof bytes, t_.Get());
        KelMediaPayloadInsertMediaDescriptionByFormat(&p, kelMediaFormatKeyPacket, &d);
        // The test's own description, payload and header are destructed whether or not the packet
        // is accepted; the lookups that follow therefore see only what the cache keeps itself.
        KelMediaDescriptionDestruct(&d);
        const bool added = KelRtpPacketCacheAddEntry(&cache_, &h, &p, store, first);
        KelMediaPayloadDestruct(&p);
        KelRtpHeaderDestruct(&h);
        return added;
    }
    bool Found(KelUint16 seq) { return KelRtpPacketCacheGetEntry(&cache_, seq) != nullptr; }
    // The sequence numbers from..to (inclusive, modulo 2^16) that are found.
    std::vector<KelUint16> FoundIn(KelUint16 from, KelUint16 to) {
        std::vector<KelUint16> out;
        // The end is tested after the body because the range may wrap: from 65534 to 3 the loop
        // visits 65534, 65535, 0, 1, 2, 3. A condition s <= to would visit nothing there, and
        // would never turn false for to = 65535.
        for (KelUint16 s = from;; ++s) {
            if (Found(s)) {
                out.push_back(s);
            }
            if (s == to) {
                break;
            }
        }
        return out;
    }
    // Returns the tag byte of a cached packet, or 0xFF when its entry has no such description. The
    // packet must be found, as the entry is used without a null check. A packet tagged 0xFF reads
    // the same as one without a payload.
    KelUint8 Tag(KelUint16 seq) {
        KelRtpPacketCacheEntry *e = KelRtpPacketCacheGetEntry(&cache_, seq);
        KelMediaDescription *d =
            KelMediaPayloadFindMediaDescriptionByFormat(KelRtpPacketCacheEntryGetMediaPayload(e), kelMediaFormatKeyPacket);
        return d == nullptr ? 0xFF : KelMediaDescriptionGetDataPtr(d)[1];
    }

    KelTestAllocator t_;
    KelRtpPacketCache cache_;
    // Tells TearDown whether cache_ may be destructed; cache_ stays uninitialized until Make
    // succeeds.
    bool constructed_ = false;
};

// Lists from..to inclusive, wrapping past 65535 as FoundIn does, so the two results can be
// compared directly. It yields at least one number: Range(5, 5) is {5}.
std::vector<KelUint16> Range(KelUint16 from, KelUint16 to) {
    std::vector<KelUint16> out;
    for (KelUint16 s = from;; ++s) {
        out.push_back(s);
        if (s == to) {
            break;
        }
    }
    return out;
}

// Size 0 is a valid state that refuses each packet, both at construction and after shrinking back
// to it. A request above 32767 still succeeds, with the size cut to that limit and one warning
// logged.
TEST_F(PacketCache, SizeZeroRefusesUntilResizedAndLargeSizesAreClamped) {
    keltest::LogCapture log("warning@KelPacketCache");
    Make(0);
    EXPECT_FALSE(Add(1));
    ASSERT_TRUE(KelRtpPacketCacheSetSize(&cache_, 1024));
    EXPECT_TRUE(Add(1));
    EXPECT_TRUE(Found(1));
    ASSERT_TRUE(KelRtpPacketCacheSetSize(&cache_, 40000));
    EXPECT_EQ(32767u, KelRtpPacketCacheGetSize(&cache_));
    EXPECT_TRUE(Found(1));
    ASSERT_EQ(1u, log.Messages("WARNING").size());
    // find returning 0 means the message starts with this text; whatever follows it is not
    // compared.
    EXPECT_EQ(0u, log.Messages("WARNING")[0].find("Requested packet cache size 40000 too big, setting to 32767"));
    ASSERT_TRUE(KelRtpPacketCacheSetSize(&cache_, 0));
    EXPECT_FALSE(Found(1));
    EXPECT_FALSE(Add(2));
}

// The range is the newest number and the size - 1 before it, whether or not those were added. With
// 8 slots and 12 newest it is 5..12, though only 10..12 are found.
TEST_F(PacketCache, RangeFollowsTheNewestPacket) {
    Make(8);
    EXPECT_TRUE(Add(10));
    EXPECT_TRUE(Add(11));
    EXPECT_TRUE(Add(12));
    EXPECT_EQ(5, KelRtpPacketCacheGetFirstSeqNo(&cache_));
    EXPECT_EQ(12, KelRtpPacketCacheGetLastSeqNo(&cache_));
    EXPECT_EQ(Range(10, 12), FoundIn(0, 40));
    // Jumping to 30 moves the range to 23..30 in one step, which drops 10, 11 and 12 although five
    // slots had not been used yet.
    EXPECT_TRUE(Add(30));
    EXPECT_EQ(23, KelRtpPacketCacheGetFirstSeqNo(&cache_));
    EXPECT_EQ(std::vector<KelUint16>{30}, FoundIn(0, 40));
    // Older than the range: refused. Inside the range but never sent: a new slot.
    EXPECT_FALSE(Add(12));
    EXPECT_TRUE(Add(27));
    EXPECT_EQ((std::vector<KelUint16>{27, 30}), FoundIn(0, 40));
}

TEST_F(PacketCache, ReplacementAndLookupAcrossTheSequenceNumberWrap) {
    Make(16);
    // 65530 .. 65535, 0 .. 20: slot s % 16 is reused while the range moves.
    for (KelUint16 s : Range(65530, 20)) {
        ASSERT_TRUE(Add(s, false, true, static_cast<KelUint8>(s)));
        // The newest 16 are found, every one with its own packet.
        const KelUint16 first = static_cast<KelUint16>(s - 15);
        const KelUint16 from = static_cast<KelUint16>(65530 - 16);
        std::vector<KelUint16> expected;
        for (KelUint16 e : Range(65530, s)) {
            // The 16-bit difference read as signed orders numbers across the wrap. With first = 5,
            // e = 65535 gives 65530, which is -6, so it is left out; e = 5 gives 0 and is kept. A
            // plain e >= first would keep 65535.
            if (static_cast<KelInt16>(static_cast<KelUint16>(e - first)) >= 0) {
                expected.push_back(e);
            }
        }
        // The probe runs from 65514 to s + 16. Numbers 16 apart share a slot, so s + 16 falls on
        // the slot that holds s and must still not be found: a lookup has to compare the sequence
        // number, not just find a filled slot.
        ASSERT_EQ(expected, FoundIn(from, static_cast<KelUint16>(s + 16))) << "after " << s;
    }
    EXPECT_EQ(5, KelRtpPacketCacheGetFirstSeqNo(&cache_));
    EXPECT_EQ(20, KelRtpPacketCacheGetLastSeqNo(&cache_));
    for (KelUint16 s : Range(5, 20)) {
        EXPECT_EQ(static_cast<KelUint8>(s), Tag(s));
        EXPECT_EQ(s, KelRtpPacketCacheEntryGetSequenceNumber(KelRtpPacketCacheGetEntry(&cache_, s)));
    }
    // Packets just behind the range.
    EXPECT_FALSE(Found(65535));
    EXPECT_FALSE(Found(4));
    EXPECT_FALSE(Add(65535));  // before the range, not first in stream

    // A range that straddles the wrap at its lower end.
    KelRtpPacketCacheReset(&cache_);
    for (KelUint16 s : Range(65534, 3)) {
        ASSERT_TRUE(Add(s));
    }
    // 3 - 15 wraps to 65524, so the range holds 16 numbers of which six were sent.
    EXPECT_EQ(static_cast<KelUint16>(3 - 15), KelRtpPacketCacheGetFirstSeqNo(&cache_));
    EXPECT_EQ(Range(65534, 3), FoundIn(65500, 40));
    EXPECT_TRUE(Add(65532));  // inside the range, never sent
    EXPECT_TRUE(Found(65532));
}

// Sizes that do not divide 65536 as well as one that does: every packet of
// the newest window stays found across the wrap, each with its own payload.
TEST_F(PacketCache, EveryPacketOfTheWindowSurvivesTheWrapWhateverTheSize) {
    for (KelSizeT size : {KelSizeT{5}, KelSizeT{16}, KelSizeT{1000}, KelSizeT{32767}}) {
        SCOPED_TRACE(size);
        // The cache is constructed for the first size only, because TearDown destructs it once.
        // Later sizes empty it first, so that no range from the previous round affects which
        // packets are accepted.
        if (!constructed_) {
            Make(size);
        } else {
            KelRtpPacketCacheReset(&cache_);
            ASSERT_TRUE(KelRtpPacketCacheSetSize(&cache_, size));
        }
        // Starts size / 2 + 3 numbers before the wrap and adds size + 8 packets, so the window
        // fills completely and the oldest eight are pushed out. For size 16 that is 65525 to 12,
        // leaving 65533..12.
        const KelUint16 start = static_cast<KelUint16>(65536 - size / 2 - 3);
        const KelUint16 end = static_cast<KelUint16>(start + size + 7);
        for (KelUint16 s : Range(start, end)) {
            // Numbers less than 256 apart get different tags, since 7 is odd; a payload left over
            // from a neighbouring packet would show up in Tag.
            ASSERT_TRUE(Add(s, false, true, static_cast<KelUint8>(s * 7)));
        }
        const KelUint16 first = static_cast<KelUint16>(end - size + 1);
        EXPECT_EQ(first, KelRtpPacketCacheGetFirstSeqNo(&cache_));
        std::vector<KelUint16> expected = Range(first, end);
        EXPECT_EQ(expected, FoundIn(start, static_cast<KelUint16>(end + 3)));
        for (KelUint16 s : expected) {
            ASSERT_EQ(static_cast<KelUint8>(s * 7), Tag(s)) << s;
        }
        // Halving keeps the newest half, again across the wrap.
        if (size > 5) {
            // For size 16 with 12 newest, the 8 slots left hold 5..12.
            ASSERT_TRUE(KelRtpPacketCacheSetSize(&cache_, size / 2));
            EXPECT_EQ(Range(static_cast<KelUint16>(end - size / 2 + 1), end), FoundIn(start, end));
        }
    }
}

// Adding a number that is already cached starts its entry afresh: new payload and cache time, no
// nacked or queued mark, no retransmit time. The range and the neighbours stay as they were.
TEST_F(PacketCache, RepeatedPacketUpdatesInPlace) {
    Make(8);
    ASSERT_TRUE(Add(10));
    ASSERT_TRUE(Add(11));
    ASSERT_TRUE(Add(12, false, true, 1));
    EXPECT_TRUE(KelRtpPacketCacheSetNacked(&cache_, 12, true));
    EXPECT_TRUE(KelRtpPacketCacheSetQueued(&cache_, 12, true));
    EXPECT_TRUE(KelRtpPacketCacheSetRetransmitTime(&cache_, 12, KelTimeSecs(1001)));
    EXPECT_TRUE(KelRtpPacketCacheGetNacked(&cache_, 12));
    EXPECT_TRUE(KelRtpPacketCacheGetQueued(&cache_, 12));
    EXPECT_EQ(KelTimeSecs(1001), KelRtpPacketCacheGetRetransmitTime(&cache_, 12));
    EXPECT_EQ(KelTimeSecs(1000), KelRtpPacketCacheGetCacheTime(&cache_, 12));

    KelTimeAdvanceTestClock_(KelTimeSecs(2));
    ASSERT_TRUE(Add(12, false, true, 2));
    EXPECT_EQ(KelTimeSecs(1002), KelRtpPacketCacheGetCacheTime(&cache_, 12));
    EXPECT_FALSE(KelRtpPacketCacheGetNacked(&cache_, 12));
    EXPECT_FALSE(KelRtpPacketCacheGetQueued(&cache_, 12));
    EXPECT_EQ(KEL_TIME_INFINITE, KelRtpPacketCacheGetRetransmitTime(&cache_, 12));
    EXPECT_EQ(2, Tag(12));
    // The time of caching is kept in the entry alone; the stored header's creation time stays
    // infinite.
    EXPECT_EQ(KEL_TIME_INFINITE, KelRtpHeaderGetCreationTime(KelRtpPacketCacheEntryGetRtpHeader(KelRtpPacketCacheGetEntry(&cache_, 12))));
    EXPECT_EQ(12, KelRtpPacketCacheGetLastSeqNo(&cache_));
    EXPECT_EQ(Range(10, 12), FoundIn(0, 20));

    // Nothing valid: the getters say so and the setters refuse.
    EXPECT_EQ(KEL_TIME_INFINITE, KelRtpPacketCacheGetCacheTime(&cache_, 9));
    EXPECT_FALSE(KelRtpPacketCacheSetNacked(&cache_, 9, true));
    EXPECT_FALSE(KelRtpPacketCacheSetQueued(&cache_, 9, true));
    EXPECT_FALSE(KelRtpPacketCacheSetRetransmitTime(&cache_, 9, 0));
    EXPECT_FALSE(KelRtpPacketCacheGetNacked(&cache_, 9));
    EXPECT_TRUE(KelRtpPacketCacheClearEntry(&cache_, 11));
    EXPECT_FALSE(Found(11));
    // Clearing an entry that is already empty still reports success.
    EXPECT_TRUE(KelRtpPacketCacheClearEntry(&cache_, 11));
}

// A payload on the cache's allocator moves into its entry without a copy:
// the entry holds its elements, the caller's payload the entry's former ones
// (none for a new slot, the replaced packet's for a repeated one).
TEST_F(PacketCache, TakingAPayloadMovesItIntoTheEntry) {
    Make(8);
    // Builds a payload in *p and hands it to the cache. *p stays constructed afterwards and is the
    // caller's to destruct, whatever elements it holds by then.
    auto take = [&](KelUint16 seq, KelUint8 tag, KelMediaPayload *p) {
        KelRtpHeader h;
        KelRtpHeaderConstruct(&h, t_.Get());
        KelRtpHeaderSetSequenceNumber(&h, seq);
        KelMediaPayloadConstructDefault(p, t_.Get());
        KelMediaDescription d;
        const KelUint8 bytes[2] = {static_cast<KelUint8>(seq), tag};
        KelMediaDescriptionConstructFromBuffer(&d, kelMediaFormatKeyPacket, bytes, sizeof bytes, t_.Get());
        EXPECT_TRUE(KelMediaPayloadInsertMediaDescriptionByFormat(p, kelMediaFormatKeyPacket, &d));
        KelMediaDescriptionDestruct(&d);
        // Counted after the payload is built, so the comparison covers just the call that adds the
        // packet.
        const size_t before = t_.Allocations();
        const bool added = KelRtpPacketCacheAddEntryTakingPayload(&cache_, &h, p, false);
        EXPECT_EQ(before, t_.Allocations()) << "nothing of the payload is copied";
        KelRtpHeaderDestruct(&h);
        return added;
    };
    KelMediaPayload first, again;
    ASSERT_TRUE(take(5, 1, &first));
    EXPECT_EQ(1, Tag(5));
    // Slot 5 was empty, so the exchange leaves nothing in first. The second packet 5 then gets tag
    // 1 back in again.
    EXPECT_EQ(0u, KelMediaPayloadGetSize(&first));
    ASSERT_TRUE(take(5, 2, &again));
    EXPECT_EQ(2, Tag(5));
    ASSERT_EQ(1u, KelMediaPayloadGetSize(&again));
    KelMediaDescription *old = KelMediaPayloadFindMediaDescriptionByFormat(&again, kelMediaFormatKeyPacket);
    ASSERT_NE(nullptr, old);
    EXPECT_EQ(1, KelMediaDescriptionGetDataPtr(old)[1]);
    // Destructing both payloads must not touch the entry, which is found afterwards.
    KelMediaPayloadDestruct(&again);
    KelMediaPayloadDestruct(&first);
    EXPECT_TRUE(Found(5));
}

TEST_F(PacketCache, FirstInStreamStartsANewRange) {
    Make(8);
    for (KelUint16 s : Range(10, 12)) {
        ASSERT_TRUE(Add(s));
    }
    EXPECT_FALSE(Add(3));  // older, same stream
    // The same number that was just refused is accepted as the start of a stream, and the range
    // becomes 3..3 instead of reaching back eight numbers. Packets 10..12 are gone.
    EXPECT_TRUE(Add(3, true));
    EXPECT_EQ(3, KelRtpPacketCacheGetFirstSeqNo(&cache_));
    EXPECT_EQ(3, KelRtpPacketCacheGetLastSeqNo(&cache_));
    EXPECT_EQ(std::vector<KelUint16>{3}, FoundIn(0, 20));
    EXPECT_TRUE(KelRtpPacketCacheEntryGetFirstInStream(KelRtpPacketCacheGetEntry(&cache_, 3)));

    KelRtpPacketCacheReset(&cache_);
    for (KelUint16 s : Range(10, 12)) {
        ASSERT_TRUE(Add(s));
    }
    // Also holds going forward: without the flag 20 would give a range starting at 13, with it the
    // range starts at 20 itself.
    EXPECT_TRUE(Add(20, true));
    EXPECT_EQ(20, KelRtpPacketCacheGetFirstSeqNo(&cache_));
    EXPECT_EQ(std::vector<KelUint16>{20}, FoundIn(0, 30));
    EXPECT_TRUE(Add(21));
    EXPECT_FALSE(KelRtpPacketCacheEntryGetFirstInStream(KelRtpPacketCacheGetEntry(&cache_, 21)));
}

// Without storing, an entry keeps the header and an empty payload. It can be looked up by number,
// and IsStored tells the two kinds apart.
TEST_F(PacketCache, HeaderOnlyEntriesAreFoundButNotStored) {
    Make(8);
    ASSERT_TRUE(Add(5, false, false));
    KelRtpPacketCacheEntry *e = KelRtpPacketCacheGetEntry(&cache_, 5);
    ASSERT_NE(nullptr, e);
    EXPECT_FALSE(KelRtpPacketCacheEntryIsStored(e));
    EXPECT_EQ(0u, KelMediaPayloadGetSize(KelRtpPacketCacheEntryGetMediaPayload(e)));
    ASSERT_TRUE(Add(6));
    EXPECT_TRUE(KelRtpPacketCacheEntryIsStored(KelRtpPacketCacheGetEntry(&cache_, 6)));
    // A cached packet tracked again loses its payload.
    ASSERT_TRUE(Add(6, false, false));
    EXPECT_FALSE(KelRtpPacketCacheEntryIsStored(KelRtpPacketCacheGetEntry(&cache_, 6)));
    EXPECT_EQ(0xFF, Tag(6));
}

TEST_F(PacketCache, ResizingKeepsTheNewestValidEntries) {
    Make(8);
    for (KelUint16 s : Range(65532, 3)) {  // 8 packets across the wrap
        ASSERT_TRUE(Add(s, false, true, static_cast<KelUint8>(s)));
    }
    // Leaves a gap inside the part that survives, to check that resizing carries over an empty
    // slot as empty.
    ASSERT_TRUE(KelRtpPacketCacheClearEntry(&cache_, 1));
    // With 3 newest, five slots cover 65535..3; 65532 to 65534 fall out and 1 stays missing.
    ASSERT_TRUE(KelRtpPacketCacheSetSize(&cache_, 5));
    EXPECT_EQ((std::vector<KelUint16>{65535, 0, 2, 3}), FoundIn(65500, 20));
    // Growing brings nothing back: what the smaller size dropped is still gone.
    ASSERT_TRUE(KelRtpPacketCacheSetSize(&cache_, 64));
    EXPECT_EQ((std::vector<KelUint16>{65535, 0, 2, 3}), FoundIn(65500, 20));
    for (KelUint16 s : {65535, 0, 2, 3}) {
        EXPECT_EQ(static_cast<KelUint8>(s), Tag(static_cast<KelUint16>(s)));
    }
    // The range still starts where it did; newer packets extend it.
    ASSERT_TRUE(Add(4));
    EXPECT_EQ((std::vector<KelUint16>{65535, 0, 2, 3, 4}), FoundIn(65500, 20));
    EXPECT_TRUE(Add(65533));  // still inside the kept range
}

TEST_F(PacketCache, AllocationFailuresEmptyOnlyTheEntryBeingWritten) {
    keltest::LogCapture log("error@KelPacketCache");
    Make(8);
    ASSERT_TRUE(Add(1));
    // A payload copy that fails: the entry is emptied, the others stay.
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, t_.Get());
    KelRtpHeaderSetSequenceNumber(&h, 2);
    KelMediaPayload p;
    KelMediaPayloadConstructDefault(&p, t_.Get());
    KelMediaDescription d;
    KelMediaDescriptionConstruct(&d, kelMediaFormatKeyPacket, 4, t_.Get());
    KelMediaPayloadInsertMediaDescriptionByFormat(&p, kelMediaFormatKeyPacket, &d);
    KelMediaDescriptionDestruct(&d);
    // Armed after the payload is built and disarmed right after the call, so the failure hits the
    // cache's copy and not the test's own set-up.
    t_.FailNth(1, true);
    EXPECT_FALSE(KelRtpPacketCacheAddEntry(&cache_, &h, &p, true, false));
    t_.FailNone();
    EXPECT_FALSE(Found(2));
    EXPECT_TRUE(Found(1));
    // The whole list is compared, so exactly one error may be logged. The lambda prints the
    // cache's address with %p, as the message contains it.
    EXPECT_EQ(std::vector<std::string>{"Error adding entry, c=" + std::string([&] {
                  char text[32];
                  std::snprintf(text, sizeof text, "%p", static_cast<void *>(&cache_));
                  return std::string(text);
              }()) + ", seq=2"},
              log.Messages("ERROR"));
    // A resize that cannot allocate keeps the old entries.
    t_.FailNth(1, true);
    EXPECT_FALSE(KelRtpPacketCacheSetSize(&cache_, 16));
    t_.FailNone();
    // The size is reported unchanged too, so a failed resize leaves size and entries in agreement.
    EXPECT_EQ(8u, KelRtpPacketCacheGetSize(&cache_));
    EXPECT_TRUE(Found(1));
    KelMediaPayloadDestruct(&p);
    KelRtpHeaderDestruct(&h);
}

TEST(PacketCacheEntry, CopiesShareThePayloadAndResetEmpties) {
    KelTestAllocator t;
    KelRtpPacketCacheEntry e;
    ASSERT_TRUE(KelRtpPacketCacheEntryConstructDefault(&e, t.Get()));
    EXPECT_FALSE(KelRtpPacketCacheEntryIsStored(&e));
    EXPECT_EQ(KEL_TIME_INFINITE, KelRtpPacketCacheEntryGetCacheTime(&e));
    KelRtpHeaderSetSequenceNumber(KelRtpPacketCacheEntryGetRtpHeader(&e), 77);
    // The state is written directly, with the payload still empty: IsStored looks at the state
    // alone.
    e.state = KEL_RTP_PACKET_CACHE_ENTRY_CACHED;
    KelRtpPacketCacheEntrySetNacked(&e, true);
    KelRtpPacketCacheEntry c;
    ASSERT_TRUE(KelRtpPacketCacheEntryConstructCopy(&c, &e));
    EXPECT_EQ(77, KelRtpPacketCacheEntryGetSequenceNumber(&c));
    EXPECT_TRUE(KelRtpPacketCacheEntryGetNacked(&c));
    EXPECT_TRUE(KelRtpPacketCacheEntryIsStored(&c));
    // Reset turns the copy back into an empty entry with sequence number 0, yet it remains
    // constructed and needs its Destruct like the original.
    KelRtpPacketCacheEntryReset(&c);
    EXPECT_FALSE(KelRtpPacketCacheEntryIsStored(&c));
    EXPECT_FALSE(KelRtpPacketCacheEntryGetNacked(&c));
    EXPECT_EQ(0, KelRtpPacketCacheEntryGetSequenceNumber(&c));
    KelRtpPacketCacheEntryDestruct(&c);
    KelRtpPacketCacheEntryDestruct(&e);
}

// Each EXPECT_DEATH statement runs in a child process, so e stays intact here and can be
// destructed normally in between. The threadsafe style runs the test again from its start in that
// child. The empty pattern accepts whatever message is printed.
TEST(PacketCacheEntryDeathTest, NoOrderAndNoSecondDestruct) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KelTestAllocator t;
    KelRtpPacketCacheEntry e;
    ASSERT_TRUE(KelRtpPacketCacheEntryConstructDefault(&e, t.Get()));
    EXPECT_DEATH(KelRtpPacketCacheEntryEqual(&e, &e), "");
    EXPECT_DEATH(KelRtpPacketCacheEntryLess(&e, &e), "");
    KelRtpPacketCacheEntryDestruct(&e);
    // The entry was destructed once just above, so this second call has to stop the process.
    EXPECT_DEATH(KelRtpPacketCacheEntryDestruct(&e), "");
}

}  // namespace
