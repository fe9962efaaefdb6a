// The SVC NAL header and the PACSI unit against hand-made bytes (flags,
// reserved bits, DONC, short data), their writers, the range-checked setters,
// and the layer of RTP payloads of every kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Video/H264/Payload/KelH264PayloadModule.h"
#include "Kel/Video/H264/Payload/KelH264SvcHeader.h"
#include "Kel/Video/H264/Payload/KelH264SvcPacsi.h"
#include "Kel/Video/H264/Payload/Tests/KelH264PayloadTestSupport.h"

namespace {

using namespace kelh264payloadtest;

// Owns a KelDataBuffer for one scope. The destructor also runs when a failed ASSERT returns early
// from a test, so the buffer is released on that path too.
struct Buffer {
    KelDataBuffer b;
    Buffer(const Bytes &bytes, KelAllocator *a) : b(MakeBuffer(bytes, a)) {}
    ~Buffer() { KelDataBufferDestruct(&b); }
};

TEST(KelH264SvcHeader, ReadsOnlyTheExtensionPattern) {
    KelTestAllocator ta;
    struct Case {
        Bytes bytes;
        size_t bitPos;
        bool valid;
    };
    // The reader needs 32 bits from the current position. Four bytes read from bit 1 leave 31, so
    // that case fails although its bytes are valid, while five bytes read from bit 8 leave exactly
    // 32.
    const std::vector<Case> cases = {
        {{0x74, 0x80, 0x00, 0x03}, 0, true},
        {{0x74, 0x80, 0x00, 0x00}, 0, false},  // reserved bits 00
        {{0x74, 0x80, 0x00, 0x02}, 0, false},  // one reserved bit 0
        {{0x74, 0x00, 0x00, 0x03}, 0, false},  // extension flag 0
        {{0x74, 0x80, 0x00}, 0, false},        // three bytes
        {{0x74, 0x80, 0x00, 0x03}, 1, false},  // four bytes, position at bit 1
        {{0xFF, 0x74, 0x80, 0x00, 0x03}, 8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Hex(c.bytes) + " at bit " + std::to_string(c.bitPos));
        Buffer in(c.bytes, ta.Get());
        KelDataBufferSetBitPosition(&in.b, c.bitPos);
        KelH264SvcHeader h;
        EXPECT_EQ(KelH264SvcHeaderConstructFromBufferReadPos(&h, &in.b) != nullptr, c.valid);
        // The position is checked after a successful read only; the test lays down nothing about
        // where a refused read leaves it.
        if (c.valid) {
            EXPECT_EQ(KelDataBufferGetBitPosition(&in.b), c.bitPos + 32);
        }
    }
}

TEST(KelH264SvcHeader, FieldsRoundTripThroughTheirBits) {
    KelTestAllocator ta;
    // F 1, NRI 2, Type 14, I 1, PRID 45, N 1, DID 5, QID 9, TID 6, U 1, D 0, O 1.
    const Bytes wire = {0xCE, 0xED, 0xD9, 0xD7};
    // The bytes split as CE = 1 10 01110 (F, NRI, Type), ED = 1 1 101101 (extension flag, I,
    // PRID), D9 = 1 101 1001 (N, DID, QID) and D7 = 110 1 0 1 11 (TID, U, D, O, reserved bits).
    Buffer in(wire, ta.Get());
    KelH264SvcHeader h;
    ASSERT_NE(KelH264SvcHeaderConstructFromBuffer(&h, &in.b), nullptr);
    EXPECT_EQ(KelDataBufferGetBitPosition(&in.b), 0u) << "the caller's buffer is left as it was";
    const std::vector<int> fields = {h.f, h.nri, h.type, h.i, h.prid, h.n, h.did, h.qid, h.tid, h.u, h.d, h.o};
    EXPECT_EQ(fields, (std::vector<int>{1, 2, 14, 1, 45, 1, 5, 9, 6, 1, 0, 1}));
    Buffer out({}, ta.Get());
    // The twelve fields cover 29 of the 32 bits. The extension flag and the two reserved bits are
    // not among them, so the writer has to set those three itself for the bytes to match.
    ASSERT_TRUE(KelH264SvcHeaderEncodeToBuffer(&h, &out.b, ta.Get()));
    EXPECT_EQ(Hex(BufferBytes(out.b)), Hex(wire));
}

TEST(KelH264SvcHeader, SettersRefuseValuesWiderThanTheirFields) {
    KelH264SvcHeader h;
    KelH264SvcHeaderConstruct(&h);
    // Setters and getters share one signature each, so a row of function pointers drives the same
    // checks for each field. The largest value is all ones in the field's width: 3 for two bits,
    // 63 for six.
    struct Case {
        const char *name;
        KelBool (*set)(KelH264SvcHeader *, KelUint8);
        KelUint8 (*get)(const KelH264SvcHeader *);
        KelUint8 largest;
    };
    const std::vector<Case> cases = {
        {"NRI", KelH264SvcHeaderSetNri, KelH264SvcHeaderGetNri, 3},
        {"PRID", KelH264SvcHeaderSetPrid, KelH264SvcHeaderGetPrid, 63},
        {"DID", KelH264SvcHeaderSetDid, KelH264SvcHeaderGetDid, 7},
        {"QID", KelH264SvcHeaderSetQid, KelH264SvcHeaderGetQid, 15},
        {"TID", KelH264SvcHeaderSetTid, KelH264SvcHeaderGetTid, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The largest value goes in first so that a refused write can be told from a masked one.
        // For TID, 7 is stored and 8 refused; had 8 been cut to three bits, the getter would give
        // 0 instead of 7.
        EXPECT_TRUE(c.set(&h, c.largest));
        EXPECT_FALSE(c.set(&h, static_cast<KelUint8>(c.largest + 1)));
        EXPECT_EQ(c.get(&h), c.largest) << "a refused value leaves the field";
    }
    KelH264SvcPacsi pacsi;
    KelTestAllocator ta;
    KelH264SvcPacsiConstruct(&pacsi, ta.Get());
    EXPECT_FALSE(KelH264SvcPacsiSetTid(&pacsi, 8));
    EXPECT_TRUE(KelH264SvcPacsiSetIdrPicId(&pacsi, 0xBEEF));
    // Reading through the nested header shows that the unit's setter writes there. 0xBEEF has its
    // top bit set, so it needs all sixteen bits.
    EXPECT_EQ(KelH264SvcPacsiHeaderGetIdrPicId(KelH264SvcPacsiGetPacsiHeader(&pacsi)), 0xBEEF);
    KelH264SvcPacsiDestruct(&pacsi);
}

TEST(KelH264SvcPacsi, ReadsWhatIsPresentAndRefusesWhatIsShort) {
    KelTestAllocator ta;
    const Bytes svc = {0x7E, 0xC0, 0x10, 0x23};  // type 30, I 1, DID 1, TID 1
    // Puts a case's bytes after the same four-byte NAL header, so the cases differ only from the
    // flag byte on.
    auto with = [&](const Bytes &rest) {
        Bytes b = svc;
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    struct Case {
        const char *name;
        Bytes bytes;
        bool valid;
        int tl0, idr;
        std::vector<Bytes> nals;
    };
    // In the flag byte 0x40 is Y and 0x20 is T. Y brings three bytes, TL0PICIDX and a 16-bit
    // IDRPICID; T brings two more for the DONC. Then come units, each behind a 16-bit size: 0, 1,
    // 0x06, 0, 2, 0x65, 9 holds one of one byte and one of two. The input must end exactly at a
    // unit's end.
    const std::vector<Case> cases = {
        {"Y 0 and nothing more", with({0x83}), true, 0, 0, {}},
        {"Y 1", with({0xC3, 7, 0x12, 0x34}), true, 7, 0x1234, {}},
        {"Y 1 with two bytes after the flags", with({0xC3, 7, 0x12}), false, 0, 0, {}},
        {"T 1 with its DONC", with({0xE3, 7, 0x12, 0x34, 0xAA, 0xBB}), true, 7, 0x1234, {}},
        {"T 1 without its DONC", with({0xE3, 7, 0x12, 0x34, 0xAA}), false, 0, 0, {}},
        {"units after the header", with({0xC0, 1, 0, 2, 0, 1, 0x06, 0, 2, 0x65, 9}), true, 1, 2, {{0x06}, {0x65, 9}}},
        {"a unit size 0", with({0xC0, 1, 0, 2, 0, 0, 0x06}), false, 0, 0, {}},
        {"a unit size past the end", with({0xC0, 1, 0, 2, 0, 5, 0x06}), false, 0, 0, {}},
        {"a stray byte", with({0xC0, 1, 0, 2, 0, 1, 0x06, 0}), false, 0, 0, {}},
        {"no flag byte", svc, false, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer in(c.bytes, ta.Get());
        KelH264SvcPacsi p;
        const bool valid = KelH264SvcPacsiConstructFromBuffer(&p, &in.b, ta.Get()) != nullptr;
        // This has to be an ASSERT: going on after a mismatch could read and destruct a unit that
        // was never constructed.
        ASSERT_EQ(valid, c.valid);
        if (!valid) {
            continue;  // and nothing to destruct: the test allocator counts what is left
        }
        EXPECT_EQ(KelH264SvcPacsiGetTl0PicIdx(&p), c.tl0);
        EXPECT_EQ(KelH264SvcPacsiGetIdrPicId(&p), c.idr);
        EXPECT_EQ(KelH264SvcPacsiGetDid(&p), 1);
        EXPECT_EQ(KelH264SvcPacsiGetTid(&p), 1);
        std::vector<Bytes> nals;
        // The bytes are copied out before the unit is destructed, and comparing whole lists checks
        // count, order and contents at once.
        for (const KelDataBuffer *n = p.nals.begin; n != p.nals.end; ++n) {
            nals.push_back(BufferBytes(*n));
        }
        EXPECT_EQ(nals, c.nals);
        KelH264SvcPacsiDestruct(&p);
    }
}

TEST(KelH264SvcPacsi, WritesWithoutDoncAndReadsBack) {
    KelTestAllocator ta;
    // T 1 with a DONC comes back with T 0 and no DONC.
    Buffer in({0x7E, 0xC0, 0x10, 0x23, 0xE3, 7, 0x12, 0x34, 0xAA, 0xBB, 0, 1, 0x06}, ta.Get());
    KelH264SvcPacsi p;
    ASSERT_NE(KelH264SvcPacsiConstructFromBuffer(&p, &in.b, ta.Get()), nullptr);
    Buffer out({}, ta.Get());
    // The flag byte goes from 0xE3 to 0xC3 and AA BB disappears, so thirteen bytes become eleven.
    // The unit and its size follow the IDRPICID directly.
    ASSERT_TRUE(KelH264SvcPacsiEncodeToBuffer(&p, &out.b, ta.Get()));
    EXPECT_EQ(Hex(BufferBytes(out.b)), Hex({0x7E, 0xC0, 0x10, 0x23, 0xC3, 7, 0x12, 0x34, 0, 1, 0x06}));
    Buffer header({}, ta.Get());
    // Clearing Y turns 0xC3 into 0x83 and drops the three bytes it announced. The header writer
    // leaves out the unit that p still holds, so five bytes remain.
    KelH264SvcPacsiSetY(&p, 0);
    ASSERT_TRUE(KelH264SvcPacsiHeaderEncodeToBuffer(KelH264SvcPacsiGetPacsiHeader(&p), &header.b, ta.Get()));
    EXPECT_EQ(Hex(BufferBytes(header.b)), Hex({0x7E, 0xC0, 0x10, 0x23, 0x83}));

    // The unit list: -1 appends, an index inserts, the count is refused, and so is a 65,536-byte unit.
    KelH264SvcPacsi q;
    ASSERT_NE(KelH264SvcPacsiConstruct(&q, ta.Get()), nullptr);
    Buffer a({0x06, 1}, ta.Get()), b({0x06, 2}, ta.Get()), big(Bytes(65536, 0x06), ta.Get());
    // The list goes from a to b, a. Index 2 equals the count and is refused, so appending takes
    // -1. The big unit is one byte more than a 16-bit size can express.
    EXPECT_TRUE(KelH264SvcPacsiAddNal(&q, &a.b, -1));
    EXPECT_TRUE(KelH264SvcPacsiAddNal(&q, &b.b, 0));
    EXPECT_FALSE(KelH264SvcPacsiAddNal(&q, &a.b, 2));
    EXPECT_FALSE(KelH264SvcPacsiAddNal(&q, &big.b, -1));
    ASSERT_EQ(KelVectorSize(&q.nals), 2u);
    EXPECT_EQ(BufferBytes(q.nals.begin[0]), (Bytes{0x06, 2}));
    // Index 5 is past the end and changes nothing; index 0 then removes b and leaves a.
    KelH264SvcPacsiRemoveNal(&q, 5);
    KelH264SvcPacsiRemoveNal(&q, 0);
    ASSERT_EQ(KelVectorSize(&q.nals), 1u);
    EXPECT_EQ(BufferBytes(q.nals.begin[0]), (Bytes{0x06, 1}));
    KelH264SvcHeader h;
    KelH264SvcHeaderConstruct(&h);
    h.type = 20;
    h.did = 2;
    // The layer ids are taken over from the slice's header, but the type stays 30: the 20 must not
    // reach a PACSI unit.
    KelH264SvcPacsiSetFromSvcHeader(&q, &h);
    EXPECT_EQ(q.header.svcHeader.type, 30);
    EXPECT_EQ(KelH264SvcPacsiGetDid(&q), 2);
    KelH264SvcPacsiDestruct(&q);
    KelH264SvcPacsiDestruct(&p);
}

TEST(KelH264SvcRtpPacket, LayerOfEveryPacketKind) {
    KelTestAllocator ta;
    keltest::LogCapture log("error@KelH264Payload", KelH264PayloadInitialize, KelH264PayloadUninitialize);
    const Bytes pacsi = {0x7E, 0x80, 0x20, 0x23, 0x80};  // TID 1, DID 2, QID 0
    const Bytes slice = {0x74, 0x80, 0x00, 0x03, 0x88};  // TID 0, DID 0, QID 0
    const Bytes slice121 = {0x74, 0x80, 0x12, 0x23};     // TID 1, DID 1, QID 2
    // Builds a STAP-A: 0x78 carries type 24, and each unit follows its size in two bytes, high
    // byte first. The five-byte PACSI unit is preceded by 0, 5.
    auto stap = [](const std::vector<Bytes> &nals) {
        Bytes b = {0x78};
        for (const Bytes &n : nals) {
            b.push_back(static_cast<KelUint8>(n.size() >> 8));
            b.push_back(static_cast<KelUint8>(n.size()));
            b.insert(b.end(), n.begin(), n.end());
        }
        return b;
    };
    struct Case {
        const char *name;
        Bytes bytes;
        bool found;
        int tid, did, qid;
        std::string error;
    };
    // A leading PACSI unit decides alone; otherwise each id is the minimum over the SVC units
    // separately. Ids 1, 1, 2 and 0, 2, 0 (TID, DID, QID) give 0, 1, 0, which neither unit
    // carries. In a FU-A, 0x94 is the start bit plus type 20, and the three extension bytes must
    // follow it. A miss gives 255 for all three ids.
    const std::vector<Case> cases = {
        {"a type-20 slice", slice121, true, 1, 1, 2, ""},
        {"a plain AVC slice", {0x65, 0x88, 0, 0}, false, 255, 255, 255, ""},
        {"a lone prefix", {0x6E, 0x80, 0x12, 0x23}, false, 255, 255, 255, ""},
        {"a STAP-A led by a PACSI unit", stap({pacsi, slice}), true, 1, 2, 0, ""},
        {"the same units the other way round", stap({slice, pacsi}), true, 0, 0, 0, ""},
        {"the smallest ids over the units", stap({slice121, {0x74, 0x80, 0x20, 0x03}}), true, 0, 1, 0, ""},
        {"only parameter sets", stap({{0x67, 0x42}, {0x68, 0xCE}}), false, 255, 255, 255, ""},
        {"a broken STAP-A", {0x78, 0, 9, 0x67}, false, 255, 255, 255, "Error parsing STAP-A"},
        {"a first FU-A fragment of a type-20 slice", {0x7C, 0x94, 0x80, 0x12, 0x23, 0x99}, true, 1, 1, 2, ""},
        {"a later fragment", {0x7C, 0x14, 0x80, 0x12, 0x23}, false, 255, 255, 255, ""},
        {"a first fragment too short", {0x7C, 0x94, 0x80, 0x12}, false, 255, 255, 255, ""},
        {"a broken FU-A", {0x7C}, false, 255, 255, 255, "Packet is too short for a FU-A"},
        {"empty", {}, false, 255, 255, 255, "Unsupported NAL unit type 0"},
        {"type 31", {0x7F, 0}, false, 255, 255, 255, "Unsupported NAL unit type 0"},
        {"an MTAP16", {0x7A, 0}, false, 255, 255, 255, "Unsupported NAL unit type 26"},
        {"a PACSI unit alone", pacsi, false, 255, 255, 255, "Unsupported NAL unit type 30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous case logged, including the errors of its second call, so the
        // first message belongs to this case.
        log.Clear();
        Buffer in(c.bytes, ta.Get());
        // The ids start at 0, so an expected 255 shows that the call wrote them even when it found
        // no layer.
        KelUint8 tid = 0, did = 0, qid = 0;
        EXPECT_EQ(KelH264SvcRtpPacketGetLayerInfo(&in.b, &tid, &did, &qid), c.found);
        EXPECT_EQ((std::vector<int>{tid, did, qid}), (std::vector<int>{c.tid, c.did, c.qid}));
        const std::vector<std::string> errors = log.Messages("ERROR");
        EXPECT_EQ(errors.empty() ? "" : errors.front(), c.error);
        // Null outputs are allowed and do not change the result. This call comes after the log was
        // read, since it may log the same error again.
        EXPECT_EQ(KelH264SvcRtpPacketGetLayerInfo(&in.b, nullptr, nullptr, nullptr), c.found);
    }
}

}  // namespace
