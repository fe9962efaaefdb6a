/*
 * Checks the SEI framing, a run of messages that each have a type, a size and a payload, and the
 * readers and writers of single payloads. Buffer and GetNumType wrap byte lists for calls that
 * take a whole data buffer, while the writing tests use a KelBitstream. KelH264SeiGetRbsp takes a
 * zero-based message index and the type expected there. The user data and layer id writers emit
 * the size but not the type, so round trips through the framing put the type byte first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Video/H264/Common/KelH264ScalableNestingSei.h"
#include "Kel/Video/H264/Common/KelH264Sei.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoLyrsNotPresentSei.h"
#include "Kel/Video/H264/Common/KelH264Tl0PicIdxSei.h"
#include "Kel/Video/H264/Common/KelH264UserDataUnregisteredSei.h"

namespace {

using Bytes = std::vector<KelUint8>;

// A data buffer holding exactly the bytes (a view of an exact-size block).
struct Buffer {
    KelTestAllocator alloc;
    KelDataBuffer b;
    explicit Buffer(const Bytes &bytes) {
        KelDataBufferConstruct(&b, bytes.size(), alloc.Get());
        if (!bytes.empty()) {
            KelDataBufferWriteBytes(&b, bytes.data(), bytes.size());
        }
    }
    // The destructor body runs before the members are destroyed, so b returns its block while
    // alloc still exists.
    ~Buffer() { KelDataBufferDestruct(&b); }
};

struct Count {
    KelH264Status status;
    KelUint count;
    std::vector<KelUint32> types;
};

Count GetNumType(const Bytes &bytes) {
    Buffer buf(bytes);
    Count c{};
    KelUint32 types[kelH264MaxSeiMessages];
    c.status = KelH264SeiGetNumType(&buf.b, &c.count, types);
    // The local array is uninitialized, so it is read only on success and only up to count.
    c.types.assign(types, types + (c.status == 0 ? c.count : 0));
    return c;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

}  // namespace

// Each FF adds 255 and continues, and the first other byte ends the value: FF FF 02 is 255 + 255 +
// 2 = 512 in 24 bits. A lone FF has no ending byte, so nothing is consumed.
TEST(KelH264Sei, FfExtendedValues) {
    struct Case {
        Bytes in;
        KelUint32 value;
        KelUint bits;
    } cases[] = {
        {{0x05}, 5, 8}, {{0xFE}, 254, 8}, {{0xFF, 0x00}, 255, 16}, {{0xFF, 0xFF, 0x02}, 512, 24}, {{0xFF}, 0, 0}, {{}, 0, 0},
    };
    for (const Case &c : cases) {
        Bytes in = c.in;
        KelBitstream bs;
        KelBitstreamConstruct(&bs, in.data(), in.size());
        // A starting value of 77 shows that a failed read sets the output to 0 and does not leave
        // it alone.
        KelUint32 v = 77;
        EXPECT_EQ(KelH264SeiGetSizeFromBs(&bs, &v), c.bits);
        EXPECT_EQ(v, c.value);
    }
    Bytes one = {0x22};
    KelBitstream bs;
    KelBitstreamConstruct(&bs, one.data(), one.size());
    // A null output gives 0 bits and leaves the position where it was.
    EXPECT_EQ(KelH264SeiGetTypeFromBs(&bs, nullptr), 0u);
    EXPECT_EQ(bs.bitPosition, 0u);
}

TEST(KelH264Sei, CountsAndTypes) {
    Bytes uuid(16, 0x11);
    Count a = GetNumType(Cat({{0x05, 0x10}, uuid, {0x80}}));
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.types, (std::vector<KelUint32>{5}));

    // The first 0x80 is the one payload byte of message 28; the last one is the trailing byte.
    // Skipping by size is what tells them apart.
    Count b = GetNumType({0x1C, 0x01, 0x80, 0x22, 0x01, 0x07, 0x80});
    EXPECT_EQ(b.status, 0u);
    EXPECT_EQ(b.types, (std::vector<KelUint32>{28, 34}));

    // Each message is skipped by its own size; no trailing byte at all is also fine.
    Count c = GetNumType({0x05, 0x02, 1, 2, 0x05, 0x03, 1, 2, 3, 0x22, 0x01, 0x09});
    EXPECT_EQ(c.status, 0u);
    EXPECT_EQ(c.types, (std::vector<KelUint32>{5, 5, 34}));

    // A type of 255 and more.
    Count d = GetNumType({0xFF, 0x01, 0x00, 0x80});
    EXPECT_EQ(d.status, 0u);
    EXPECT_EQ(d.types, (std::vector<KelUint32>{256}));

    // 100 messages are listed, 101 are too many.
    Bytes hundred;
    // 05 00 is a complete message with an empty payload, so a hundred of them take 200 bytes.
    for (int i = 0; i < 100; ++i) {
        hundred.insert(hundred.end(), {0x05, 0x00});
    }
    EXPECT_EQ(GetNumType(Cat({hundred, {0x80}})).status, 0u);
    EXPECT_EQ(GetNumType(Cat({hundred, {0x80}})).count, 100u);
    EXPECT_EQ(GetNumType(Cat({hundred, {0x05, 0x00, 0x80}})).status, KEL_H264_STATUS_SeiNumTooLarge);
}

TEST(KelH264Sei, TruncatedBuffersAreInvalid) {
    const Bytes cases[] = {
        {},                       // no message at all
        {0x80},                   // type 128 without size
        {0x05},                   // type only
        {0x05, 0x10, 1, 2, 3},    // payload longer than the buffer
        {0xFF, 0xFF},             // type never ends
        {0x05, 0xFF},             // size never ends
        {0x22, 0x01, 0x07, 0x22}, // second message cut
    };
    for (const Bytes &in : cases) {
        EXPECT_EQ(GetNumType(in).status, KEL_H264_STATUS_InvalidSei) << testing::PrintToString(in);
        Buffer buf(in);
        KelH264Tl0PicIdxSei t{3};
        // Index 5 is past every message in these inputs. In a well-formed buffer that would return
        // 0, as ParseByIndex shows, so the error must come from the framing.
        EXPECT_EQ(KelH264SeiGetRbsp(&buf.b, 5, 34, &t), KEL_H264_STATUS_InvalidSei) << testing::PrintToString(in);
    }
}

TEST(KelH264Sei, ParseByIndex) {
    Buffer two({0x1C, 0x01, 0x80, 0x22, 0x01, 0x07, 0x80});
    KelH264Tl0PicIdxSei t{0};
    EXPECT_EQ(KelH264SeiGetRbsp(&two.b, 1, 34, &t), 0u);
    EXPECT_EQ(t.tl0_dep_rep_idx, 7);
    KelH264SvcScalabilityInfoLyrsNotPresentSei lnp{};
    // Message 1 exists but has type 34. A type mismatch is an error, unlike an index past the end.
    EXPECT_EQ(KelH264SeiGetRbsp(&two.b, 1, 28, &lnp), KEL_H264_STATUS_InvalidSei);
    EXPECT_EQ(KelH264SeiGetRbsp(&two.b, 0, 28, &lnp), 0u);  // 1 = ue(0): no layers, then alignment
    EXPECT_EQ(lnp.num_layers, 0);
    // No message 3: nothing happens.
    t.tl0_dep_rep_idx = 42;
    EXPECT_EQ(KelH264SeiGetRbsp(&two.b, 3, 34, &t), 0u);
    EXPECT_EQ(t.tl0_dep_rep_idx, 42);

    Buffer three({0x05, 0x02, 1, 2, 0x05, 0x03, 1, 2, 3, 0x22, 0x01, 0x09, 0x80});
    // Index 2 is reached by skipping payloads of 2 and 3 bytes, whose contents could themselves
    // pass for message headers.
    EXPECT_EQ(KelH264SeiGetRbsp(&three.b, 2, 34, &t), 0u);
    EXPECT_EQ(t.tl0_dep_rep_idx, 9);
    // Type 5 is not parsed.
    EXPECT_EQ(KelH264SeiGetRbsp(&three.b, 0, 5, nullptr), 0u);

    // A tl0 index with a 2-byte payload (the standard's effective_idr_pic_id form) is refused.
    Buffer wide({0x22, 0x03, 0x07, 0x00, 0x01, 0x80});
    EXPECT_EQ(KelH264SeiGetRbsp(&wide.b, 0, 34, &t), KEL_H264_STATUS_InvalidSei);
}

TEST(KelH264Sei, LayersNotPresent) {
    // Writing ids 0 and 9 on a byte boundary: 02, 011 1 0001010, 1 0000.
    Bytes out(16);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, out.data(), out.size());
    const KelUint16 ids[] = {0, 9};
    KelH264SvcScalabilityInfoLyrsNotPresentSei lnp;
    ASSERT_NE(KelH264SvcScalabilityInfoLyrsNotPresentSeiConstruct(&lnp, 2, ids), nullptr);
    // The codes take 3 + 1 + 7 = 11 bits and alignment adds 5, so the payload is 2 bytes, and the
    // size byte makes it 24 bits.
    EXPECT_EQ(KelH264SvcScalabilityInfoLyrsNotPresentSeiSetRbsp(&bs, &lnp), 24u);
    EXPECT_EQ((Bytes(out.begin(), out.begin() + 3)), (Bytes{0x02, 0x71, 0x50}));

    // 23 ids are read, 24 are refused.
    for (KelUint n : {23u, 24u}) {
        KelH264SvcScalabilityInfoLyrsNotPresentSei w{};
        w.num_layers = static_cast<KelUint16>(n);
        for (KelUint i = 0; i < n; ++i) {
            // Ids rise in steps of 3 up to 66 for 23 layers, so their codes differ in length.
            w.layer_id[i] = static_cast<KelUint16>(i * 3);
        }
        Bytes sei(128);
        KelBitstreamConstruct(&bs, sei.data(), sei.size());
        KelPutBits(&bs, 28, 8);
        const KelUint bits = KelH264SvcScalabilityInfoLyrsNotPresentSeiSetRbsp(&bs, &w);
        KelPutTrailingBits(&bs);
        // Cut to the bytes written, or the zero fill after the trailing bits would be taken as
        // part of the SEI data.
        sei.resize(bs.byteIndex);
        Buffer buf(sei);
        KelH264SvcScalabilityInfoLyrsNotPresentSei r{};
        const KelH264Status s = KelH264SeiGetRbsp(&buf.b, 0, 28, &r);
        if (n == 23) {
            EXPECT_GT(bits, 0u);
            EXPECT_EQ(s, 0u);
            // The whole record is compared, so entries past the 23 ids must still be zero as well.
            EXPECT_EQ(std::memcmp(&r, &w, sizeof r), 0);
        } else {
            EXPECT_EQ(s, KEL_H264_STATUS_InvalidSei);
        }
    }
    EXPECT_EQ(KelH264SvcScalabilityInfoLyrsNotPresentSeiGetNumLyrs(nullptr), 0xFFFF);
    EXPECT_EQ(KelH264SvcScalabilityInfoLyrsNotPresentSeiGetLyrId(nullptr, 0), 255);
    KelH264SvcScalabilityInfoLyrsNotPresentSeiSetLyrId(&lnp, 2, 5);  // beyond num_layers: ignored
    // Entry 2 is one past the two ids. The 0 shows that the constructor cleared it and the setter
    // left it alone.
    EXPECT_EQ(lnp.layer_id[2], 0);
    // An id beyond 16 bits is refused, not wrapped.
    Buffer big({0x1C, 0x05, 0x40, 0x00, 0x04, 0x00, 0x01, 0x80});  // 010 (1 layer), ue 65536 ...
    KelH264SvcScalabilityInfoLyrsNotPresentSei r{};
    EXPECT_EQ(KelH264SeiGetRbsp(&big.b, 0, 28, &r), KEL_H264_STATUS_InvalidSei);
}

TEST(KelH264Sei, ScalableNesting) {
    KelH264ScalableNestingSei n;
    Buffer all({0x1E, 0x01, 0xC0, 0x80});  // flag 1, alignment 1000000
    EXPECT_EQ(KelH264SeiGetRbsp(&all.b, 0, 30, &n), 0u);
    EXPECT_EQ(n.all_layer_representations_in_au_flag, 1);
    // Nested messages after the header are not read: the payload is not consumed.
    Buffer nested({0x1E, 0x04, 0x80, 0x22, 0x01, 0x05, 0x80});
    EXPECT_EQ(KelH264SeiGetRbsp(&nested.b, 0, 30, &n), KEL_H264_STATUS_InvalidSei);

    const KelUint8 d[] = {1, 2}, q[] = {3, 4};
    ASSERT_NE(KelH264ScalableNestingSeiConstruct(&n, false, 2, d, q, 5), nullptr);
    EXPECT_EQ(KelH264ScalableNestingSeiConstruct(&n, false, 25, d, q, 5), nullptr);
    // Built again, so the round trip does not depend on what the refused call with 25 layers did
    // to n.
    ASSERT_NE(KelH264ScalableNestingSeiConstruct(&n, false, 2, d, q, 5), nullptr);
    Bytes out(16);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, out.data(), out.size());
    const KelUint bits = KelH264ScalableNestingSeiSetRbsp(&n, &bs);
    EXPECT_EQ(bits % 8, 0u);
    // The reader gets exactly the bytes written. No type or size framing is involved, so both
    // calls must report the same bit count.
    KelBitstreamConstruct(&bs, out.data(), bits / 8);
    KelH264ScalableNestingSei r{};
    EXPECT_EQ(KelH264ScalableNestingSeiGetRbsp(&r, &bs), bits);
    EXPECT_EQ(std::memcmp(&r, &n, sizeof r), 0);
}

TEST(KelH264Sei, Tl0PicIdx) {
    Bytes out(4);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, out.data(), out.size());
    KelH264Tl0PicIdxSei t;
    KelH264Tl0PicIdxSeiConstruct(&t, 0xAB);
    // A size byte and the index byte; the stream starts byte-aligned, so no alignment bits follow.
    EXPECT_EQ(KelH264Tl0PicIdxSeiSetRbsp(&bs, &t), 16u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0xAB);
}

TEST(KelH264Sei, UserDataSizesAndCopies) {
    KelTestAllocator alloc;
    const KelUint8 uuid[16] = {'T', 'a', 'l', 'v', 'o', 'C', 'o', 'd', 'e', 'c', 'V', 'e', 'r', 'N', 'u', 'm'};
    // The lengths sit around the point where the size field grows. 16 + 238 = 254 fits one byte,
    // 16 + 239 = 255 becomes FF 00, and 16 + 300 = 316 becomes FF 3D. Length 0 leaves a payload
    // that is just the UUID.
    for (KelSizeT len : {0u, 5u, 238u, 239u, 300u}) {
        Bytes data(len);
        for (KelSizeT i = 0; i < len; ++i) {
            data[i] = static_cast<KelUint8>(i * 7);
        }
        KelH264UserDataUnregisteredSei u;
        ASSERT_NE(KelH264UserDataUnregisteredSeiConstruct(&u, uuid, data.data(), len, alloc.Get()), nullptr);
        Bytes out(512);
        KelBitstream bs;
        KelBitstreamConstruct(&bs, out.data(), out.size());
        // The type comes first, which puts the size field at out[1].
        KelPutBits(&bs, 5, 8);
        const KelUint bits = KelH264UserDataUnregisteredSeiSetRbsp(&u, &bs);
        const KelSizeT payload = 16 + len;
        // A value of 254 gives 0 + 1 = 1 size byte and 255 gives 1 + 1 = 2, since a full FF needs
        // an ending byte even if it is 00.
        const KelSizeT sizeBytes = payload / 255 + 1;
        EXPECT_EQ(bits, 8 * (sizeBytes + payload)) << len;
        if (payload < 255) {
            EXPECT_EQ(out[1], payload);
        } else {
            EXPECT_EQ(out[1], 0xFF);
            EXPECT_EQ(out[2], payload - 255);
        }
        KelPutTrailingBits(&bs);
        out.resize(bs.byteIndex);

        // Read back through the framing.
        KelBitstream in;
        KelBitstreamConstruct(&in, out.data(), out.size());
        KelUint32 type = 0, size = 0;
        // These two calls move the stream just past the size, which is where the payload reader
        // has to start.
        KelH264SeiGetTypeFromBs(&in, &type);
        KelH264SeiGetSizeFromBs(&in, &size);
        EXPECT_EQ(type, 5u);
        ASSERT_EQ(size, payload);
        KelH264UserDataUnregisteredSei r;
        KelH264UserDataUnregisteredSeiConstructDefault(&r, alloc.Get());
        EXPECT_EQ(KelH264UserDataUnregisteredSeiGetRbsp(&r, &in, size), 8 * size);
        EXPECT_EQ(r.length, len);
        EXPECT_EQ(std::memcmp(r.uuid_iso_iec_11578, uuid, 16), 0);
        // For length 0 no block was reserved: r.data is null and the range is empty.
        EXPECT_EQ(Bytes(r.data, r.data + r.length), data);

        KelH264UserDataUnregisteredSei c;
        ASSERT_NE(KelH264UserDataUnregisteredSeiConstructCopy(&c, &r), nullptr);
        EXPECT_EQ(Bytes(c.data, c.data + c.length), data);
        // The copy has a block of its own, so the three records are destroyed separately.
        KelH264UserDataUnregisteredSeiDestruct(&c);
        KelH264UserDataUnregisteredSeiDestruct(&r);
        KelH264UserDataUnregisteredSeiDestruct(&u);
    }
    // Short or oversized payloads read nothing.
    Bytes few(20, 1);
    KelBitstream in;
    KelBitstreamConstruct(&in, few.data(), few.size());
    KelH264UserDataUnregisteredSei r;
    KelH264UserDataUnregisteredSeiConstructDefault(&r, alloc.Get());
    // 15 is less than the UUID and 21 is more than the 20 bytes present. Neither call moves the
    // position, so the third can still read all 20 bytes, 160 bits, and leaves r with 4 bytes of
    // data.
    EXPECT_EQ(KelH264UserDataUnregisteredSeiGetRbsp(&r, &in, 15), 0u);
    EXPECT_EQ(KelH264UserDataUnregisteredSeiGetRbsp(&r, &in, 21), 0u);
    EXPECT_EQ(KelH264UserDataUnregisteredSeiGetRbsp(&r, &in, 20), 160u);
    // Assign grows only when needed; a failed allocation leaves no data.
    KelH264UserDataUnregisteredSei big;
    Bytes lots(64, 9);
    KelH264UserDataUnregisteredSeiConstruct(&big, uuid, lots.data(), lots.size(), alloc.Get());
    // r has room for 4 bytes, so taking 64 forces a new block, and that allocation is the one made
    // to fail. The old block is released by then, which is why the length is 0 afterwards.
    alloc.FailNth(1);
    EXPECT_EQ(KelH264UserDataUnregisteredSeiAssign(&r, &big), nullptr);
    EXPECT_EQ(r.length, 0u);
    alloc.FailNone();
    // The failed attempt left r valid and empty, so the same call can simply be repeated.
    EXPECT_EQ(KelH264UserDataUnregisteredSeiAssign(&r, &big), &r);
    EXPECT_EQ(Bytes(r.data, r.data + r.length), lots);
    KelH264UserDataUnregisteredSeiDestruct(&big);
    KelH264UserDataUnregisteredSeiDestruct(&r);
}
