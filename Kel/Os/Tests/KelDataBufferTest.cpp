/*
 * Exercises buffer views that share one reference-counted block and read or write it at a bit
 * position. Each test builds its views from the fixture's counting allocator, drives them through
 * the buffer functions, then checks bytes, length, bit position and reference count. Fill and
 * Bytes set and read back a view's contents, while RefCount looks straight into the shared block.
 * Capacity, length and bit position are separate limits, and much of the checking is about which
 * of them applies to a call. Views are destructed by hand, since their blocks go back to the
 * allocator when the last view lets go.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

// Reads through storage, so it must not be used on a view of capacity 0, whose storage is null.
KelInt32 RefCount(const KelDataBuffer &b) { return b.storage->refCount.load(); }

// Starts at bit 0 and leaves the position just behind the last byte, so four bytes end at bit 32.
// A byte write does not shrink the length: filling with fewer bytes than the view already has
// keeps the old length.
void Fill(KelDataBuffer *b, const std::vector<KelUint8> &bytes) {
    KelDataBufferSetBitPosition(b, 0);
    KelDataBufferWriteBytes(b, bytes.data(), bytes.size());
}

// Copies length bytes, not capacity bytes, so comparing the result also checks the length.
std::vector<KelUint8> Bytes(const KelDataBuffer &b) {
    return std::vector<KelUint8>(b.start, b.start + b.length);
}

class KelDataBufferTest : public ::testing::Test {
  protected:
    KelTestAllocator alloc;
};

TEST_F(KelDataBufferTest, BlockSizeAndCapacityZero) {
    KelDataBuffer b;
    ASSERT_EQ(KelDataBufferConstruct(&b, 10, alloc.Get()), &b);
    // Header, contents and slack live in a single allocation, which is why the live bytes are one
    // sum and one block is counted.
    EXPECT_EQ(alloc.BytesLive(), sizeof(KelDataBufferImpl_) + 10 + kelDataBufferSlackBytes);
    EXPECT_EQ(KelDataBufferGetCapacity(&b), 10u);
    EXPECT_EQ(KelDataBufferGetAllocator(&b), alloc.Get());
    EXPECT_EQ(RefCount(b), 1);
    KelDataBufferDestruct(&b);
    EXPECT_EQ(alloc.BlocksLive(), 0u);

    KelDataBuffer empty;
    ASSERT_EQ(KelDataBufferConstruct(&empty, 0, alloc.Get()), &empty);
    EXPECT_EQ(empty.storage, nullptr);
    EXPECT_EQ(alloc.Allocations(), 1u);  // nothing allocated for capacity 0
    EXPECT_TRUE(KelDataBufferIsExclusive(&empty));
    EXPECT_EQ(KelDataBufferGetRemainingWritableBitCount(&empty), 0u);
    // A zero-byte write must be accepted even though this view has no storage to write to.
    KelDataBufferWriteBytes(&empty, "", 0);
    KelDataBufferDestruct(&empty);

    alloc.FailNth(1);
    EXPECT_EQ(KelDataBufferConstruct(&b, 10, alloc.Get()), nullptr);
    // One byte less than a 10-byte buffer needs in total, so the size limit alone is enough to
    // refuse it.
    alloc.SetMaxSize(sizeof(KelDataBufferImpl_) + 10 + kelDataBufferSlackBytes - 1);
    size_t calls = alloc.AllocationCalls();
    EXPECT_EQ(KelDataBufferConstruct(&b, 10, alloc.Get()), nullptr);
    EXPECT_EQ(alloc.AllocationCalls(), calls);  // refused before the allocator is called
}

TEST_F(KelDataBufferTest, BitWritesKeepEarlierBitsAndClearAfter) {
    KelDataBuffer b;
    ASSERT_TRUE(KelDataBufferConstruct(&b, 4, alloc.Get()));
    Fill(&b, {0xFF, 0xFF, 0xFF, 0xFF});

    KelDataBufferSetBitPosition(&b, 0);
    // Bits fill a byte from the top: 101 followed by 00001 gives 1010 0001, which is 0xA1.
    KelDataBufferWriteBits8(&b, 0x5, 3);   // 101
    KelDataBufferWriteBits8(&b, 0x1, 5);   // 00001
    EXPECT_EQ(b.start[0], 0xA1);
    EXPECT_EQ(KelDataBufferGetLength(&b), 1u);
    EXPECT_EQ(KelDataBufferGetBitPosition(&b), 8u);
    EXPECT_EQ(KelDataBufferPeekBits8(&b, 8), 0);  // the byte after a write is cleared

    Fill(&b, {0xFF, 0xFF, 0xFF, 0xFF});
    // Twelve zero bits from bit 4 cover the low half of byte 0 and the whole of byte 1, ending at
    // bit 16, so the length drops from 4 to 2.
    KelDataBufferSetBitPosition(&b, 4);
    KelDataBufferWriteBits16(&b, 0x000, 12);
    EXPECT_EQ(b.start[0], 0xF0);  // top 4 bits kept
    EXPECT_EQ(b.start[1], 0x00);
    EXPECT_EQ(KelDataBufferGetLength(&b), 2u);

    // The bit writers set the length to the bytes touched, shrinking it too.
    Fill(&b, {1, 2, 3, 4});
    KelDataBufferSetBitPosition(&b, 0);
    KelDataBufferWriteBits8(&b, 1, 1);
    EXPECT_EQ(KelDataBufferGetLength(&b), 1u);
    KelDataBufferDestruct(&b);
}

// Random widths and values at every alignment, checked against a bit-vector model.
TEST_F(KelDataBufferTest, BitRoundTripAgainstModel) {
    // The fixed seed makes each run produce the same fields, so a failure can be repeated.
    std::mt19937_64 rng(7);
    KelDataBuffer b;
    const KelSizeT capacity = 200;
    ASSERT_TRUE(KelDataBufferConstruct(&b, capacity, alloc.Get()));
    struct Field {
        int family;
        KelUint n;
        KelUint64 value;
    };
    std::vector<Field> fields;
    std::vector<bool> model;
    for (;;) {
        int family = static_cast<int>(rng() % 4);
        // Families 0 to 3 give the widths 8, 16, 32 and 64, matching the four writers and readers
        // below.
        KelUint width = 8u << family;
        // At least 1, because a width of zero bits is refused by an assertion.
        KelUint n = 1 + static_cast<KelUint>(rng() % width);
        // Ends at the first field that would pass 1600 bits, so the capacity check of the writers
        // is never hit here.
        if (model.size() + n > 8 * capacity) {
            break;
        }
        // A 64-bit shift of a 64-bit value is undefined in C++, so the full width gets its mask
        // separately.
        KelUint64 value = rng() & (n == 64 ? ~0ULL : (1ULL << n) - 1);
        KelUint64 noisy = n == 64 ? value : value | (rng() << n);  // bits above n are ignored
        switch (family) {
            case 0: KelDataBufferWriteBits8(&b, static_cast<KelUint8>(noisy), n); break;
            case 1: KelDataBufferWriteBits16(&b, static_cast<KelUint16>(noisy), n); break;
            case 2: KelDataBufferWriteBits32(&b, static_cast<KelUint32>(noisy), n); break;
            default: KelDataBufferWriteBits64(&b, noisy, n); break;
        }
        // The model takes the highest bit of the value first, the order in which the writers must
        // lay bits down.
        for (KelUint i = n; i-- > 0;) {
            model.push_back((value >> i) & 1);
        }
        fields.push_back({family, n, value});
        ASSERT_EQ(KelDataBufferGetBitPosition(&b), model.size());
        // Rounded up to whole bytes: after 13 bits the length must be 2.
        ASSERT_EQ(KelDataBufferGetLength(&b), (model.size() + 7) / 8);
    }
    // Checks the raw bytes without the readers, so a writer and a reader sharing the same mistake
    // cannot hide it. Bit 13, for example, is byte 1 shifted right by 2.
    for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(((b.start[i / 8] >> (7 - i % 8)) & 1) != 0, model[i]) << "bit " << i;
    }
    KelDataBufferSetBitPosition(&b, 0);
    // Reads back in the order written and with the same family, since fields carry no marker of
    // their width in the buffer.
    for (const Field &f : fields) {
        KelUint64 got = 0;
        switch (f.family) {
            case 0: got = KelDataBufferReadBits8(&b, f.n); break;
            case 1: got = KelDataBufferReadBits16(&b, f.n); break;
            case 2: got = KelDataBufferReadBits32(&b, f.n); break;
            default: got = KelDataBufferReadBits64(&b, f.n); break;
        }
        ASSERT_EQ(got, f.value) << "width " << f.n;
    }
    KelDataBufferDestruct(&b);
}

TEST_F(KelDataBufferTest, ReadsAndWritesAreBoundedByCapacity) {
    KelDataBuffer b;
    ASSERT_TRUE(KelDataBufferConstruct(&b, 4, alloc.Get()));
    Fill(&b, {0x12, 0x34, 0x56, 0x78});
    // Shortening the length leaves the other three bytes in the block, which the next reads rely
    // on.
    KelDataBufferSetLength(&b, 1);
    KelDataBufferSetBitPosition(&b, 0);
    EXPECT_EQ(KelDataBufferReadBits16(&b, 16), 0x1234);  // beyond the length, within the capacity
    // The position is bit 16 and the length ends at bit 8. The count must stop at 0 here rather
    // than wrap around as an unsigned difference would.
    EXPECT_EQ(KelDataBufferGetRemainingReadableBitCount(&b), 0u);
    KelDataBufferSetBitPosition(&b, 0);
    EXPECT_EQ(KelDataBufferPeekBits32(&b, 32), 0x12345678u);
    // Bit 31 is the last bit of 0x78, a 0. The 64-bit reader must manage with a single bit left
    // before the capacity.
    KelDataBufferSetBitPosition(&b, 31);
    EXPECT_EQ(KelDataBufferReadBits64(&b, 1), 0u);
    EXPECT_FALSE(KelDataBufferSetLength(&b, 5));
    EXPECT_TRUE(KelDataBufferSetLength(&b, 4));

    KelDataBufferSetBitPosition(&b, 0);
    // Only 32 bits exist. Reads are checked against the writable count, the capacity limit, which
    // is why that name appears in the message. Death tests run the statement in a child process,
    // so b stays usable here.
    EXPECT_DEATH(KelDataBufferPeekBits64(&b, 33), "KelDataBufferGetRemainingWritableBitCount\\(b\\) >= nBits");
    EXPECT_DEATH(KelDataBufferReadBits8(&b, 0), "nBits > 0");
    EXPECT_DEATH(KelDataBufferReadBits8(&b, 9), "nBits <= 8");
    EXPECT_DEATH(KelDataBufferWriteBits32(&b, 0, 33), "nBits <= 32");
    KelDataBufferSetBitPosition(&b, 30);
    EXPECT_DEATH(KelDataBufferWriteBits8(&b, 0, 3), "KelDataBufferGetRemainingWritableBitCount\\(b\\) >= nBits");
    // Setting a position past the end is accepted; the assertion comes when the remaining bits are
    // asked for.
    KelDataBufferSetBitPosition(&b, 33);
    EXPECT_DEATH(KelDataBufferGetRemainingWritableBitCount(&b), "bitCapacity >= b->bitPos");
    // Bit 40 is byte 5, beyond the capacity of 4 bytes.
    KelDataBufferSetBitPosition(&b, 40);
    EXPECT_DEATH(KelDataBufferGetRemainingWritableByteCount(&b), "bytePos <= capacity");
    EXPECT_DEATH(KelDataBufferConstruct(&b, kelDataBufferCapacityLimit, alloc.Get()),
                 "capacity < \\(KEL_SIZE_T_MAX / 8\\)");
    KelDataBufferDestruct(&b);
}

// A byte write in the middle must not inflate the length over bytes never written.
TEST_F(KelDataBufferTest, WriteBytesLengthIsEndOfWriteOrOldLength) {
    // Lengths and count are in bytes, bitPos in bits. The new length is the larger of oldLength
    // and bitPos / 8 + count: for {5, 24, 3, 6} the write ends at 3 + 3 = 6, past the old 5.
    struct Case {
        KelSizeT oldLength;
        KelSizeT bitPos;
        KelSizeT count;
        KelSizeT newLength;
    };
    const Case cases[] = {
        {5, 16, 3, 5},   // inside: unchanged
        {5, 24, 3, 6},   // across the end: the end of the write
        {5, 40, 3, 8},   // appending at the end
        {0, 0, 4, 4},
        {8, 0, 0, 8},
    };
    const KelUint8 src[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    for (const Case &c : cases) {
        KelDataBuffer b;
        ASSERT_TRUE(KelDataBufferConstruct(&b, 8, alloc.Get()));
        ASSERT_TRUE(KelDataBufferSetLength(&b, c.oldLength));
        KelDataBufferSetBitPosition(&b, c.bitPos);
        KelDataBufferWriteBytes(&b, src, c.count);
        EXPECT_EQ(KelDataBufferGetLength(&b), c.newLength) << c.oldLength << "/" << c.bitPos;
        // The position moves by the bytes written even when the length stays as it was.
        EXPECT_EQ(KelDataBufferGetBitPosition(&b), c.bitPos + 8 * c.count);
        if (c.count) {
            EXPECT_EQ(std::memcmp(b.start + c.bitPos / 8, src, c.count), 0);
        }
        KelDataBufferDestruct(&b);
    }

    KelDataBuffer b, other;
    ASSERT_TRUE(KelDataBufferConstruct(&b, 8, alloc.Get()));
    ASSERT_TRUE(KelDataBufferConstruct(&other, 4, alloc.Get()));
    Fill(&other, {1, 2, 3});
    Fill(&b, {9, 9, 9, 9, 9, 9});
    KelDataBufferSetBitPosition(&b, 8);
    // Copies the three bytes of the other view's length, not its capacity of four, and ignores
    // that its position stands at its end. The write ends at byte 4, inside the old length of 6.
    KelDataBufferWriteBuffer(&b, &other);
    EXPECT_EQ(Bytes(b), (std::vector<KelUint8>{9, 1, 2, 3, 9, 9}));
    KelDataBufferSetBitPosition(&b, 4);
    EXPECT_DEATH(KelDataBufferWriteBytes(&b, src, 1), "b->bitPos % 8 == 0");
    // Bit 48 is byte 6, so two bytes are left and a write of three must be refused.
    KelDataBufferSetBitPosition(&b, 48);
    EXPECT_DEATH(KelDataBufferWriteBytes(&b, src, 3), "KelDataBufferGetRemainingWritableBitCount\\(b\\) >= srcBits");
    KelDataBufferDestruct(&b);
    KelDataBufferDestruct(&other);
}

TEST_F(KelDataBufferTest, CopyOnWrite) {
    KelDataBuffer a, c;
    ASSERT_TRUE(KelDataBufferConstruct(&a, 8, alloc.Get()));
    Fill(&a, {1, 2, 3, 4});
    // The copy takes another reference to the same block; no bytes move until one view asks to be
    // exclusive.
    ASSERT_EQ(KelDataBufferConstructCopy(&c, &a), &c);
    EXPECT_EQ(RefCount(a), 2);
    EXPECT_FALSE(KelDataBufferIsExclusive(&a));
    EXPECT_EQ(c.start, a.start);
    EXPECT_TRUE(KelDataBufferEqual(&a, &c));

    // Failed copy: the view keeps its shared block.
    alloc.FailNth(1);
    EXPECT_FALSE(KelDataBufferMakeExclusive(&c));
    EXPECT_EQ(c.storage, a.storage);
    EXPECT_EQ(RefCount(a), 2);
    alloc.FailNone();

    // Moves the position away from the one copied from a, so that the check below shows
    // MakeExclusive keeping it.
    KelDataBufferSetBitPosition(&c, 16);
    ASSERT_TRUE(KelDataBufferMakeExclusive(&c));
    EXPECT_NE(c.storage, a.storage);
    EXPECT_EQ(RefCount(a), 1);
    EXPECT_EQ(KelDataBufferGetCapacity(&c), 8u);
    EXPECT_EQ(KelDataBufferGetLength(&c), 4u);
    EXPECT_EQ(KelDataBufferGetBitPosition(&c), 16u);
    // Overwrites the third byte and, as a bit write, cuts the length from 4 to 3. The other view
    // keeps its bytes because the blocks are now separate.
    KelDataBufferWriteBits8(&c, 0x77, 8);
    EXPECT_EQ(Bytes(a), (std::vector<KelUint8>{1, 2, 3, 4}));
    EXPECT_EQ(Bytes(c), (std::vector<KelUint8>{1, 2, 0x77}));
    EXPECT_TRUE(KelDataBufferMakeExclusive(&c));  // already exclusive: no allocation
    // One block for a and one for the exclusive copy; the failed attempt is not counted.
    EXPECT_EQ(alloc.Allocations(), 2u);

    // Assigning a view of the same block keeps the count; of another moves it.
    KelDataBufferAssign(&c, &c);
    EXPECT_EQ(RefCount(c), 1);
    // Drops the last reference to c's own block, which is freed, and leaves one block with two
    // views.
    KelDataBufferAssign(&c, &a);
    EXPECT_EQ(RefCount(a), 2);
    EXPECT_EQ(alloc.BlocksLive(), 1u);
    // The block outlives the view that created it for as long as c refers to it.
    KelDataBufferDestruct(&a);
    EXPECT_EQ(RefCount(c), 1);
    KelDataBufferDestruct(&c);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

TEST_F(KelDataBufferTest, Subbuffers) {
    KelDataBuffer a, s;
    ASSERT_TRUE(KelDataBufferConstruct(&a, 8, alloc.Get()));
    Fill(&a, {1, 2, 3, 4});

    // Limits are the capacity, not the length.
    EXPECT_EQ(KelDataBufferConstructSubbuffer(&s, &a, 9, 0), nullptr);
    EXPECT_EQ(KelDataBufferConstructSubbuffer(&s, &a, 2, 7), nullptr);
    // 2 + 6 reaches exactly the capacity of 8, while 2 + 7 above passed it by one.
    ASSERT_EQ(KelDataBufferConstructSubbuffer(&s, &a, 2, 6), &s);
    EXPECT_EQ(s.start, a.start + 2);
    EXPECT_EQ(KelDataBufferGetCapacity(&s), 6u);
    EXPECT_EQ(RefCount(a), 2);
    EXPECT_EQ(KelDataBufferAssignSubbuffer(&s, &a, 1, 8), nullptr);  // fails, s unchanged
    EXPECT_EQ(s.start, a.start + 2);
    // The size asked for becomes the view's length, hence two bytes below. Both views still use
    // the same block, so the count stays at 2.
    ASSERT_EQ(KelDataBufferAssignSubbuffer(&s, &a, 1, 2), &s);
    EXPECT_EQ(Bytes(s), (std::vector<KelUint8>{2, 3}));
    EXPECT_EQ(RefCount(a), 2);
    KelDataBufferDestruct(&s);

    // At the read position.
    KelDataBufferSetBitPosition(&a, 12);
    EXPECT_EQ(KelDataBufferConstructSubbufferAtReadPosition(&s, &a, 1), nullptr);
    EXPECT_EQ(KelDataBufferGetBitPosition(&a), 12u);
    KelDataBufferSetBitPosition(&a, 8);
    EXPECT_EQ(KelDataBufferConstructSubbufferAtReadPosition(&s, &a, 4), nullptr);  // only 3 before the length
    // Success moves the parent's position past the bytes taken, from 8 to 24, so repeated calls
    // walk through the buffer.
    ASSERT_EQ(KelDataBufferConstructSubbufferAtReadPosition(&s, &a, 2), &s);
    EXPECT_EQ(KelDataBufferGetBitPosition(&a), 24u);
    EXPECT_EQ(Bytes(s), (std::vector<KelUint8>{2, 3}));
    // Takes byte 3 and brings the parent to bit 32, its length, so the next call has nothing to
    // give although four bytes of capacity remain.
    ASSERT_EQ(KelDataBufferAssignSubbufferAtReadPosition(&s, &a, 1), &s);
    EXPECT_EQ(Bytes(s), (std::vector<KelUint8>{4}));
    EXPECT_EQ(KelDataBufferGetBitPosition(&s), 0u);
    EXPECT_EQ(KelDataBufferAssignSubbufferAtReadPosition(&s, &a, 1), nullptr);  // at the length

    // A shared view at the very end of the block has nothing to copy.
    KelDataBuffer end;
    ASSERT_TRUE(KelDataBufferConstructSubbuffer(&end, &a, 8, 0));
    EXPECT_EQ(KelDataBufferGetCapacity(&end), 0u);
    // Exclusive with nothing to copy means giving up the shared reference and keeping no storage,
    // so the count falls back to 2 without an allocation.
    EXPECT_TRUE(KelDataBufferMakeExclusive(&end));
    EXPECT_EQ(end.storage, nullptr);
    EXPECT_EQ(RefCount(a), 2);
    KelDataBufferDestruct(&end);
    KelDataBufferDestruct(&s);
    KelDataBufferDestruct(&a);
}

TEST_F(KelDataBufferTest, EnsureExclusiveCapacity) {
    KelTestAllocator other;
    KelDataBuffer a, c;
    ASSERT_TRUE(KelDataBufferConstruct(&a, 4, alloc.Get()));
    Fill(&a, {1, 2, 3});
    // The allocator argument matters only when a new block is needed; here the view keeps its
    // block and its own allocator.
    ASSERT_TRUE(KelDataBufferEnsureExclusiveCapacity(&a, 4, other.Get()));  // exclusive and large enough
    EXPECT_EQ(KelDataBufferGetAllocator(&a), alloc.Get());

    // A failed growth must leave the old block and capacity in place.
    other.FailNth(1);
    EXPECT_FALSE(KelDataBufferEnsureExclusiveCapacity(&a, 16, other.Get()));
    EXPECT_EQ(KelDataBufferGetCapacity(&a), 4u);
    // The contents and position move to a block from the other allocator, and the old block goes
    // back to the one it came from.
    ASSERT_TRUE(KelDataBufferEnsureExclusiveCapacity(&a, 16, other.Get()));
    EXPECT_EQ(KelDataBufferGetAllocator(&a), other.Get());
    EXPECT_EQ(KelDataBufferGetCapacity(&a), 16u);
    EXPECT_EQ(Bytes(a), (std::vector<KelUint8>{1, 2, 3}));
    EXPECT_EQ(KelDataBufferGetBitPosition(&a), 24u);
    EXPECT_EQ(alloc.BlocksLive(), 0u);

    KelDataBufferConstructCopy(&c, &a);
    // Keeping three bytes in a capacity of two is impossible, so asking for it is a caller error
    // and not a failed result.
    EXPECT_DEATH(KelDataBufferEnsureExclusiveCapacity(&a, 2, alloc.Get()), "capacity >= b->length");
    // Without copying there are no contents to preserve, so a capacity below the old length is
    // allowed, and length and position restart at 0.
    ASSERT_TRUE(KelDataBufferEnsureExclusiveCapacityNoCopy(&c, 2, alloc.Get()));  // shared: new block
    EXPECT_NE(c.storage, a.storage);
    EXPECT_EQ(KelDataBufferGetLength(&c), 0u);
    EXPECT_EQ(KelDataBufferGetBitPosition(&c), 0u);
    EXPECT_EQ(KelDataBufferGetCapacity(&c), 2u);
    EXPECT_EQ(RefCount(a), 1);
    KelDataBufferDestruct(&c);
    KelDataBufferDestruct(&a);

    // A view without storage becomes writable.
    KelDataBuffer e;
    KelDataBufferConstruct(&e, 0, alloc.Get());
    ASSERT_TRUE(KelDataBufferEnsureExclusiveCapacity(&e, 3, alloc.Get()));
    KelDataBufferWriteBytes(&e, "xyz", 3);
    EXPECT_EQ(KelDataBufferGetLength(&e), 3u);
    KelDataBufferDestruct(&e);
}

TEST_F(KelDataBufferTest, AlignmentAndOrder) {
    KelDataBuffer b;
    ASSERT_TRUE(KelDataBufferConstruct(&b, 32, alloc.Get()));
    // The next multiple of 8 after 13 is 16, hence 3 bits skipped, and none when asked again.
    KelDataBufferSetBitPosition(&b, 13);
    EXPECT_EQ(KelDataBufferSkipAlignBits(&b, 8), 3u);
    EXPECT_EQ(KelDataBufferSkipAlignBits(&b, 8), 0u);
    EXPECT_EQ(KelDataBufferGetBitPosition(&b), 16u);
    KelDataBufferSetBitPosition(&b, 0);
    KelDataBufferWriteBits8(&b, 0, 1);
    // Fills with ones from bit 1 to bit 128. The first byte keeps its leading 0 and becomes 0x7F.
    EXPECT_EQ(KelDataBufferWriteAlignBits(&b, 1, 128), 127u);  // more than one 64-bit write
    EXPECT_EQ(KelDataBufferGetBitPosition(&b), 128u);
    EXPECT_EQ(b.start[0], 0x7F);
    EXPECT_EQ(b.start[15], 0xFF);
    EXPECT_EQ(KelDataBufferWriteAlignBits(&b, 1, 8), 0u);
    KelDataBufferDestruct(&b);

    struct Case {
        std::vector<KelUint8> a, b;
        // less is a strict order, so equal contents must give false.
        bool equal, less;
    };
    const Case cases[] = {
        {{1, 2}, {1, 2}, true, false},
        {{1, 2}, {1, 2, 0}, false, true},   // prefix: shorter is less
        {{1, 0x80}, {1, 0x7F}, false, false},  // unsigned bytes
        {{}, {0}, false, true},
    };
    for (const Case &c : cases) {
        KelDataBuffer x, y;
        ASSERT_TRUE(KelDataBufferConstruct(&x, 4, alloc.Get()));
        ASSERT_TRUE(KelDataBufferConstruct(&y, 4, alloc.Get()));
        Fill(&x, c.a);
        Fill(&y, c.b);
        EXPECT_EQ(KelDataBufferEqual(&x, &y), c.equal);
        EXPECT_EQ(KelDataBufferLess(&x, &y), c.less);
        // Whole views change places, so each block is still released exactly once by the two
        // destructs.
        KelDataBufferSwap(&x, &y);
        EXPECT_EQ(Bytes(x), c.b);
        KelDataBufferDestruct(&x);
        KelDataBufferDestruct(&y);
    }
}

}  // namespace
