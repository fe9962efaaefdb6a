/*
 * Tests the one-byte-header list of RTP extension elements in both directions: building it,
 * padding it for an RTP header, and walking a received one. Three element types, for TFRC, session
 * sequence and energy, append themselves to a list under an id; on receipt the parser looks up a
 * callback by id, and the element's callback stores a decoded record in the media payload. Lists
 * share storage when copied or built from a view, so several tests check that appending or padding
 * does not change another holder's bytes. The remaining tests cover allocation failures, malformed
 * input and value limits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kel/MediaPayload/KelEnergyExtensionHeader.h"
#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelRtpExtensionHeader.h"
#include "Kel/MediaPayload/KelRtpExtensionHeaderParser.h"
#include "Kel/MediaPayload/KelSessionSequenceExtensionHeader.h"
#include "Kel/MediaPayload/KelTfrcExtensionHeader.h"
#include "Kel/MediaPayload/Tests/KelMediaPayloadTestSupport.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

struct Seen {
    std::vector<std::pair<KelUint, Bytes>> elements;
};

// Records every element it is given; returns true.
KelBool Record(KelRtpExtensionHeaderParser *, KelDataBuffer *element, KelMediaPayload *, void *userData) {
    auto *seen = static_cast<Seen *>(userData);
    // The callback is not told which id it was called for, so 0 is stored here; Tagged works out
    // the real id.
    seen->elements.push_back({0, BufferBytes(*element)});
    return true;
}

// A parser whose ids 1..14 all record into seen, tagging each element with its id.
struct RecordingParser {
    // This must stay the first member: Tagged turns the parser pointer it receives back into a
    // pointer to the whole struct.
    KelRtpExtensionHeaderParser parser;
    // Indexed directly by id, with slot 0 unused. The address of a slot doubles as the callback's
    // user data.
    Seen seen[15];
    // Holds the elements of all ids in the order met, which the per-id slots cannot show.
    Seen all;
    static KelBool Tagged(KelRtpExtensionHeaderParser *p, KelDataBuffer *element, KelMediaPayload *payload,
                          void *userData) {
        auto *self = reinterpret_cast<RecordingParser *>(p);
        // The distance from the start of the array gives the id: user data pointing at seen[6]
        // yields 6.
        const KelUint id = static_cast<KelUint>(static_cast<Seen *>(userData) - self->seen);
        Record(p, element, payload, userData);
        self->all.elements.push_back({id, BufferBytes(*element)});
        return true;
    }
    // The parser stores addresses inside this object, so it must not be copied or moved once
    // built. Ids have to lie within 1 to 14.
    explicit RecordingParser(std::vector<KelUint> ids) {
        KelRtpExtensionHeaderParserConstruct(&parser);
        for (KelUint id : ids) {
            KelRtpExtensionHeaderParserSetCallbackForId(&parser, id, Tagged, &seen[id]);
        }
    }
};

// Goes through the unpadded getter so that looking at a list does not pad it. Once padding has
// been added by KelRtpExtensionHeaderGetBuffer, it shows up here as well.
Bytes ListBytes(KelRtpExtensionHeader *h) { return BufferBytes(*KelRtpExtensionHeaderGetUnpaddedBuffer(h)); }

TEST(KelRtpExtensionHeader, BuildsElementsAndPadsOnlyWhenHandedOut) {
    KelTestAllocator t;
    KelRtpExtensionHeader h;
    // A requested capacity of 0 selects the default of 32 bytes.
    ASSERT_TRUE(KelRtpExtensionHeaderConstruct(&h, 0, t.Get()));
    EXPECT_EQ(32u, KelDataBufferGetCapacity(&h.buffer));
    EXPECT_TRUE(KelRtpExtensionHeaderIsEmpty(&h));

    KelEnergyExtensionHeader energy;
    KelTfrcExtensionHeader tfrc;
    KelSessionSequenceExtensionHeader ssq;
    ASSERT_TRUE(KelEnergyExtensionHeaderConstruct(&energy, -30, true));
    ASSERT_TRUE(KelTfrcExtensionHeaderConstruct(&tfrc, 258, 16));
    ASSERT_TRUE(KelSessionSequenceExtensionHeaderConstruct(&ssq, 0xABCDEF));
    ASSERT_TRUE(KelEnergyExtensionHeaderAppendToRtpExtensionHeader(&energy, &h, 8));
    ASSERT_TRUE(KelTfrcExtensionHeaderAppendToRtpExtensionHeader(&tfrc, &h, 6));
    ASSERT_TRUE(KelSessionSequenceExtensionHeaderAppendToRtpExtensionHeader(&ssq, &h, 7));
    // An element starts with its id in the high four bits and its length minus one in the low
    // four. 0x80 is id 8 with one byte, and 0x9E is the speech bit 0x80 plus level 30. 0x66 is id
    // 6 with seven bytes: 258 in three, then 16 in four. 0x72 is id 7 with three bytes. Together
    // that makes 2 + 8 + 4 = 14.
    const Bytes unpadded = {0x80, 0x9E, 0x66, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x10, 0x72, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(Hex(unpadded), Hex(ListBytes(&h)));

    // Refused elements leave the list as it was.
    const KelUint8 data[17] = {};
    // Id 0 marks padding and 15 is reserved to end a walk. With length minus one in four bits, 1
    // to 16 bytes can be expressed, so 0 and 17 are refused.
    EXPECT_FALSE(KelRtpExtensionHeaderAddHeader(&h, 15, data, 1));
    EXPECT_FALSE(KelRtpExtensionHeaderAddHeader(&h, 0, data, 1));
    EXPECT_FALSE(KelRtpExtensionHeaderAddHeader(&h, 3, data, 0));
    EXPECT_FALSE(KelRtpExtensionHeaderAddHeader(&h, 3, data, 17));
    EXPECT_EQ(Hex(unpadded), Hex(ListBytes(&h)));

    // A copy shares the bytes; appending to the copy leaves the first list alone.
    KelRtpExtensionHeader copy;
    KelRtpExtensionHeaderConstructCopy(&copy, &h);
    EXPECT_EQ(h.buffer.storage, copy.buffer.storage);
    // The append has to move the copy to storage of its own before writing, since the first list
    // still uses the shared one. A 16-byte element adds 17 bytes with its header.
    ASSERT_TRUE(KelRtpExtensionHeaderAddHeader(&copy, 14, data, 16));
    EXPECT_NE(h.buffer.storage, copy.buffer.storage);
    EXPECT_EQ(Hex(unpadded), Hex(ListBytes(&h)));
    EXPECT_EQ(14u + 17u, KelDataBufferGetLength(&copy.buffer));

    // 14 bytes pad to 16; into an RTP header as a 16-byte body.
    KelDataBuffer *padded = KelRtpExtensionHeaderGetBuffer(&h);
    ASSERT_NE(nullptr, padded);
    Bytes expected = unpadded;
    expected.push_back(0);
    expected.push_back(0);
    EXPECT_EQ(Hex(expected), Hex(BufferBytes(*padded)));
    KelRtpHeader rtp;
    KelRtpHeaderConstruct(&rtp, t.Get());
    ASSERT_TRUE(KelRtpHeaderSetExtension(&rtp, kelRtpExtensionHeaderOneByteProfile, padded));
    // 12 bytes of fixed header, 4 for the extension's profile and length, and the 16-byte body.
    // The length field counts 32-bit words, which is why the list is padded to a multiple of four.
    EXPECT_EQ(12u + 4u + 16u, KelRtpHeaderGetEncodedLength(&rtp));
    KelRtpHeaderDestruct(&rtp);

    KelRtpExtensionHeaderDestruct(&copy);
    KelRtpExtensionHeaderDestruct(&h);
}

TEST(KelRtpExtensionHeader, TwelveBytesNeedNoPaddingAndAViewIsNeverPaddedInPlace) {
    KelTestAllocator t;
    KelRtpExtensionHeader h;
    ASSERT_TRUE(KelRtpExtensionHeaderConstruct(&h, 4, t.Get()));  // grows as elements come
    KelTfrcExtensionHeader tfrc;
    KelSessionSequenceExtensionHeader ssq;
    KelTfrcExtensionHeaderConstructDefault(&tfrc);
    KelSessionSequenceExtensionHeaderConstructDefault(&ssq);
    ASSERT_TRUE(KelTfrcExtensionHeaderAppendToRtpExtensionHeader(&tfrc, &h, 6));
    ASSERT_TRUE(KelSessionSequenceExtensionHeaderAppendToRtpExtensionHeader(&ssq, &h, 7));
    // 1 + 7 bytes for TFRC and 1 + 3 for the session sequence make 12, already a multiple of four.
    EXPECT_EQ(12u, KelDataBufferGetLength(KelRtpExtensionHeaderGetBuffer(&h)));
    KelRtpExtensionHeaderDestruct(&h);

    // A list that is a view into a received packet: padding it must not
    // overwrite the packet bytes that follow it.
    KelDataBuffer packet = MakeBuffer({0x10, 0xAA, 0x55, 0x55, 0x55}, t.Get());
    KelDataBuffer view;
    // The view covers the first two bytes and shares the packet's storage. Padding in place would
    // put zeros over two of the 0x55 bytes behind it.
    KelDataBufferConstructSubbuffer(&view, &packet, 0, 2);
    ASSERT_TRUE(KelRtpExtensionHeaderConstructFromUnpaddedBuffer(&h, &view));
    ASSERT_NE(nullptr, KelRtpExtensionHeaderGetBuffer(&h));
    EXPECT_EQ("10aa0000", Hex(ListBytes(&h)));
    EXPECT_EQ("10aa555555", Hex(BufferBytes(packet)));
    KelRtpExtensionHeaderDestruct(&h);

    KelDataBuffer empty;
    KelDataBufferConstruct(&empty, 0, t.Get());
    // A list without bytes is refused, whether the buffer is new or a view cut to length 0. Both
    // attempts return null, so h is not destroyed again afterwards.
    EXPECT_EQ(nullptr, KelRtpExtensionHeaderConstructFromUnpaddedBuffer(&h, &empty));
    KelDataBufferSetLength(&view, 0);
    EXPECT_EQ(nullptr, KelRtpExtensionHeaderConstructFromUnpaddedBuffer(&h, &view));
    KelDataBufferDestruct(&view);
    KelDataBufferDestruct(&packet);
}

// A list that shares another's storage (the connection's view of the
// sender's list) is copied when elements are added to it, once, with room
// for the next; the other list keeps its bytes.
TEST(KelRtpExtensionHeader, ASharedListIsCopiedOnceForTheElementsAdded) {
    KelTestAllocator t;
    KelRtpExtensionHeader sender, view;
    ASSERT_TRUE(KelRtpExtensionHeaderConstruct(&sender, 32, t.Get()));
    const KelUint8 energy[2] = {0x85, 0x01};
    ASSERT_TRUE(KelRtpExtensionHeaderAddHeader(&sender, 1, energy, 2));
    ASSERT_TRUE(KelRtpExtensionHeaderConstructCopy(&view, &sender));
    // Counted after the copy, so the difference covers just the two appends. The first must leave
    // the shared storage, and the new one has to be large enough that the second append of 4 bytes
    // needs no further allocation.
    const size_t before = t.Allocations();
    KelTfrcExtensionHeader tfrc;
    KelSessionSequenceExtensionHeader ssq;
    KelTfrcExtensionHeaderConstructDefault(&tfrc);
    KelSessionSequenceExtensionHeaderConstructDefault(&ssq);
    ASSERT_TRUE(KelTfrcExtensionHeaderAppendToRtpExtensionHeader(&tfrc, &view, 6));
    ASSERT_TRUE(KelSessionSequenceExtensionHeaderAppendToRtpExtensionHeader(&ssq, &view, 7));
    EXPECT_EQ(before + 1, t.Allocations());
    EXPECT_EQ("118501", Hex(ListBytes(&sender)));
    const Bytes list = ListBytes(&view);
    // Three bytes carried over from the sender plus 8 and 4 appended. The carried bytes must come
    // first and unchanged.
    ASSERT_EQ(3u + 12u, list.size());
    EXPECT_EQ("118501", Hex(Bytes(list.begin(), list.begin() + 3)));
    KelRtpExtensionHeaderDestruct(&view);
    KelRtpExtensionHeaderDestruct(&sender);
}

TEST(KelRtpExtensionHeader, AllocationFailuresLeaveTheListUnchanged) {
    KelTestAllocator t;
    t.FailNth(1);
    KelRtpExtensionHeader h;
    EXPECT_EQ(nullptr, KelRtpExtensionHeaderConstruct(&h, 0, t.Get()));
    // A capacity of 2 is filled exactly by the next element, one header byte and one data byte, so
    // the 17 bytes tried after it need an allocation, and that one is made to fail.
    ASSERT_TRUE(KelRtpExtensionHeaderConstruct(&h, 2, t.Get()));
    const KelUint8 one = 1;
    ASSERT_TRUE(KelRtpExtensionHeaderAddHeader(&h, 1, &one, 1));
    const KelUint8 data[16] = {};
    t.FailNth(1);
    EXPECT_FALSE(KelRtpExtensionHeaderAddHeader(&h, 2, data, 16));
    EXPECT_EQ("1001", Hex(ListBytes(&h)));
    KelRtpExtensionHeaderDestruct(&h);
}

// Each case: the list's bytes, the ids with callbacks, the (id, data) pairs
// seen in order, and the debug message that ends the walk (empty: none).
struct ParseCase {
    const char *name;
    Bytes list;
    // Also decides the expected return value: the parser reports true when at least one element
    // was accepted.
    std::vector<std::pair<KelUint, Bytes>> seen;
    std::string message;
};

// The cases differ in whether the walk can go on. An unknown id is skipped by its length, so the
// element after 90 CC is still delivered. Id 15, id 0 with a length, and an element running past
// the end all stop the walk, and what was delivered earlier stays. In 0x17 the field is 7, meaning
// eight bytes, but three remain; the message quotes the raw field.
TEST(KelRtpExtensionHeaderParser, WalksPaddingAndStopsAtMalformedElements) {
    const Bytes seven = {1, 2, 3, 4, 5, 6, 7};
    const std::vector<ParseCase> cases = {
        {"padding skipped", {0x00, 0x00, 0x66, 1, 2, 3, 4, 5, 6, 7}, {{6, seven}}, ""},
        {"id 15 ends the walk", {0x10, 0xAA, 0xF0, 0x20, 0xBB}, {{1, {0xAA}}}, "Extension ID 15 encountered; terminating parse"},
        {"id 0 with a length", {0x10, 0xAA, 0x05, 0x20, 0xBB}, {{1, {0xAA}}}, "Non-padding extension header byte 5 has ID field 0"},
        {"element longer than the list", {0x20, 0xBB, 0x17, 1, 2, 3},
         {{2, {0xBB}}},
         "Extension header length is wrong: field length is 7, only 3 bytes remain in compound header"},
        {"header byte last", {0x20, 0xBB, 0x30}, {{2, {0xBB}}},
         "Extension header length is wrong: field length is 0, only 0 bytes remain in compound header"},
        {"unknown id", {0x90, 0xCC, 0x20, 0xBB}, {{2, {0xBB}}}, "Extension header had unknown ID 9"},
        {"sixteen bytes", {0x3F, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {{3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}}, ""},
        {"empty", {}, {}, ""},
    };
    keltest::LogCapture log("debug@KelMediaPayload", KelMediaPayloadInitialize, KelMediaPayloadUninitialize);
    KelTestAllocator t;
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        RecordingParser rp({1, 2, 3, 6});
        ScopedPayload payload(t.Get());
        // Exactly as long as the list, so that reading past it is seen by ASan.
        KelDataBuffer list = MakeBuffer(c.list, t.Get());
        // A walk cut short still returns true if an element was delivered before the stop, so the
        // result does not say that the whole list was well formed.
        EXPECT_EQ(!c.seen.empty(), KelRtpExtensionHeaderParserParseExtension(&rp.parser, &list, &payload.p));
        EXPECT_EQ(c.seen, rp.all.elements);
        std::vector<std::string> messages = log.Messages("DEBUG");
        if (c.message.empty()) {
            // The streamed part is evaluated on failure alone, so front() is not called on an
            // empty vector.
            EXPECT_TRUE(messages.empty()) << messages.front();
        } else {
            EXPECT_EQ(std::vector<std::string>{c.message}, messages);
        }
        KelDataBufferDestruct(&list);
    }
}

TEST(KelRtpExtensionHeaderParser, SetCallbackChecksTheIdAndNullClearsUserData) {
    KelRtpExtensionHeaderParser p;
    KelRtpExtensionHeaderParserConstruct(&p);
    Seen seen;
    EXPECT_FALSE(KelRtpExtensionHeaderParserSetCallbackForId(&p, 0, Record, &seen));
    EXPECT_FALSE(KelRtpExtensionHeaderParserSetCallbackForId(&p, 15, Record, &seen));
    EXPECT_TRUE(KelRtpExtensionHeaderParserSetCallbackForId(&p, 14, Record, &seen));
    // Entries are indexed by id minus one, so id 14 sits in slot 13, the last.
    EXPECT_EQ(&seen, p.entries[13].userData);
    KelRtpExtensionHeaderParser copy;
    KelRtpExtensionHeaderParserConstructCopy(&copy, &p);
    // A null callback clears the entry, user data included, although a pointer is passed here. The
    // copy made before has its own table and keeps its callback.
    EXPECT_TRUE(KelRtpExtensionHeaderParserSetCallbackForId(&p, 14, nullptr, &seen));
    EXPECT_EQ(nullptr, p.entries[13].userData);
    EXPECT_EQ(Record, copy.entries[13].callback);
    KelRtpExtensionHeaderParserDestruct(&copy);
    KelRtpExtensionHeaderParserDestruct(&p);
}

// The three element parsers registered as the media connection does.
struct ElementParser {
    KelRtpExtensionHeaderParser parser;
    ElementParser() {
        KelRtpExtensionHeaderParserConstruct(&parser);
        // The ids must match those under which the tests append the elements. User data can be
        // null because these callbacks put their results into the payload.
        KelRtpExtensionHeaderParserSetCallbackForId(&parser, 6, KelTfrcExtensionHeaderParse, nullptr);
        KelRtpExtensionHeaderParserSetCallbackForId(&parser, 7, KelSessionSequenceExtensionHeaderParse, nullptr);
        KelRtpExtensionHeaderParserSetCallbackForId(&parser, 8, KelEnergyExtensionHeaderParse, nullptr);
    }
};

// Gives the bytes of a decoded record as it lies in memory. The wire format is big-endian, while
// the payload stores host-order 32-bit words, so the expectation is built with memcpy and holds on
// either byte order.
Bytes HostWords(std::vector<KelUint32> words) {
    Bytes b(words.size() * 4);
    std::memcpy(b.data(), words.data(), b.size());
    return b;
}

TEST(KelExtensionHeaderElements, RoundTripIntoThePayload) {
    KelTestAllocator t;
    ElementParser ep;
    struct Case {
        KelUint32 rtt, send, ssq;
        KelInt8 energy;
        bool speech;
    };
    // Besides ordinary values, the cases hold the largest 24-bit and 32-bit numbers and values
    // with the top bit set, which would expose a sign extension or a lost byte.
    for (const Case &c : {Case{0, 0, 0, 0, false}, Case{258, 16, 1, -30, true},
                          Case{0xFFFFFF, 0xFFFFFFFF, 0xFFFFFF, -127, true}, Case{12345, 0x80000001, 0x800000, -1, false}}) {
        SCOPED_TRACE(c.rtt);
        KelRtpExtensionHeader h;
        ASSERT_TRUE(KelRtpExtensionHeaderConstruct(&h, 0, t.Get()));
        KelTfrcExtensionHeader tfrc;
        KelSessionSequenceExtensionHeader ssq;
        KelEnergyExtensionHeader energy;
        ASSERT_TRUE(KelTfrcExtensionHeaderConstruct(&tfrc, c.rtt, c.send));
        ASSERT_TRUE(KelSessionSequenceExtensionHeaderConstruct(&ssq, c.ssq));
        ASSERT_TRUE(KelEnergyExtensionHeaderConstruct(&energy, c.energy, c.speech));
        ASSERT_TRUE(KelEnergyExtensionHeaderAppendToRtpExtensionHeader(&energy, &h, 8));
        ASSERT_TRUE(KelTfrcExtensionHeaderAppendToRtpExtensionHeader(&tfrc, &h, 6));
        ASSERT_TRUE(KelSessionSequenceExtensionHeaderAppendToRtpExtensionHeader(&ssq, &h, 7));
        ScopedPayload payload(t.Get());
        EXPECT_TRUE(KelRtpExtensionHeaderParserParseExtension(&ep.parser, KelRtpExtensionHeaderGetBuffer(&h), &payload.p));
        EXPECT_EQ(HostWords({c.rtt, c.send}), payload.Get(kelMediaFormatKeyTfrc));
        EXPECT_EQ(HostWords({c.ssq}), payload.Get(kelMediaFormatKeySessionSeq));
        // Energy is stored as its positive magnitude followed by the speech flag: -30 with speech
        // becomes 30, 1.
        EXPECT_EQ((Bytes{static_cast<KelUint8>(-c.energy), static_cast<KelUint8>(c.speech)}),
                  payload.Get(kelMediaFormatKeyEnergy));
        KelRtpExtensionHeaderDestruct(&h);
    }
}

TEST(KelExtensionHeaderElements, WrongLengthsAndRepeatsAreNotStored) {
    KelTestAllocator t;
    ElementParser ep;
    struct Case {
        const char *name;
        Bytes list;
        bool result;
        std::vector<KelMediaFormatKey> stored;
    };
    // The low four bits are the length minus one, so 0x65 announces six bytes where TFRC needs
    // seven, and 0x73 four where the session sequence needs three. The lists are well formed, so
    // it is the element's own callback that refuses. A refusal does not end the walk: the energy
    // element after the bad TFRC is still stored.
    const std::vector<Case> cases = {
        {"tfrc of 6", {0x65, 1, 2, 3, 4, 5, 6}, false, {}},
        {"tfrc of 8", {0x67, 1, 2, 3, 4, 5, 6, 7, 8}, false, {}},
        {"ssq of 2", {0x71, 1, 2}, false, {}},
        {"ssq of 4", {0x73, 1, 2, 3, 4}, false, {}},
        {"energy of 2", {0x81, 1, 2}, false, {}},
        {"bad tfrc, good energy", {0x65, 1, 2, 3, 4, 5, 6, 0x80, 0x9E}, true, {kelMediaFormatKeyEnergy}},
        {"energy twice", {0x80, 0x9E, 0x80, 0x01}, true, {kelMediaFormatKeyEnergy}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPayload payload(t.Get());
        KelDataBuffer list = MakeBuffer(c.list, t.Get());
        EXPECT_EQ(c.result, KelRtpExtensionHeaderParserParseExtension(&ep.parser, &list, &payload.p));
        // Comparing the size as well as the keys shows that nothing beyond the expected records
        // was stored.
        EXPECT_EQ(c.stored.size(), KelMediaPayloadGetSize(&payload.p));
        for (KelMediaFormatKey key : c.stored) {
            EXPECT_TRUE(payload.Has(key));
        }
        KelDataBufferDestruct(&list);
    }
    // The first of two energy elements is the one kept.
    ScopedPayload payload(t.Get());
    KelDataBuffer list = MakeBuffer({0x80, 0x9E, 0x80, 0x01}, t.Get());
    KelRtpExtensionHeaderParserParseExtension(&ep.parser, &list, &payload.p);
    // 0x9E is 0x80 + 30, thus level 30 with speech. Had the second element replaced it, the record
    // would read 1, 0.
    EXPECT_EQ((Bytes{30, 1}), payload.Get(kelMediaFormatKeyEnergy));
    KelDataBufferDestruct(&list);
}

TEST(KelExtensionHeaderElements, RecordLimits) {
    KelTfrcExtensionHeader tfrc;
    EXPECT_TRUE(KelTfrcExtensionHeaderConstruct(&tfrc, 0xFFFFFF, 0));
    EXPECT_EQ(nullptr, KelTfrcExtensionHeaderConstruct(&tfrc, 0x1000000, 0));
    // A refused set leaves the old value, as the getter shows next. The round-trip time has 24
    // bits on the wire, so 0xFFFFFF is its upper limit.
    EXPECT_FALSE(KelTfrcExtensionHeaderSetRtt(&tfrc, 0x1000000));
    EXPECT_EQ(0xFFFFFFu, KelTfrcExtensionHeaderGetRtt(&tfrc));
    // Three bytes of round-trip time plus four of send time, without the element's header byte.
    EXPECT_EQ(7u, KelTfrcExtensionHeaderGetBufLen());

    KelSessionSequenceExtensionHeader ssq;
    EXPECT_EQ(nullptr, KelSessionSequenceExtensionHeaderConstruct(&ssq, 0x1000000));
    KelSessionSequenceExtensionHeaderConstructDefault(&ssq);
    EXPECT_FALSE(KelSessionSequenceExtensionHeaderSetSequenceNumber(&ssq, 0x1000000));
    EXPECT_TRUE(KelSessionSequenceExtensionHeaderSetSequenceNumber(&ssq, 0xFFFFFF));
    EXPECT_EQ(3u, KelSessionSequenceExtensionHeaderGetBufLen());

    KelEnergyExtensionHeader e;
    // Energy is zero or negative, so 1 is refused at construction and 5 by the setter.
    EXPECT_EQ(nullptr, KelEnergyExtensionHeaderConstruct(&e, 1, false));
    KelEnergyExtensionHeaderConstructDefault(&e);
    EXPECT_EQ(-127, KelEnergyExtensionHeaderGetEnergy(&e));
    EXPECT_FALSE(KelEnergyExtensionHeaderGetSpeechDetected(&e));
    EXPECT_FALSE(KelEnergyExtensionHeaderSetEnergy(&e, 5));
    // The wire field has seven bits for the magnitude, up to 127. -128 is therefore accepted but
    // stored as -127, unlike positive values, which are refused.
    EXPECT_TRUE(KelEnergyExtensionHeaderSetEnergy(&e, -128));  // the field's quietest level
    EXPECT_EQ(-127, KelEnergyExtensionHeaderGetEnergy(&e));
    EXPECT_TRUE(KelEnergyExtensionHeaderSetEnergy(&e, 0));
    EXPECT_EQ(0, KelEnergyExtensionHeaderGetEnergy(&e));

    // The identifiers are compared by scheme and ending, so the host part is left unchecked. Each
    // must end its path with the name of its own element, which would catch two of them being
    // swapped.
    const std::string path = "/022009/extheaders.htm#";
    EXPECT_EQ(0, std::strncmp(KelTfrcExtensionHeaderGetUri(), "http://", 7));
    EXPECT_NE(std::string::npos, std::string(KelTfrcExtensionHeaderGetUri()).find(path + "tfrc"));
    EXPECT_NE(std::string::npos, std::string(KelSessionSequenceExtensionHeaderGetUri()).find(path + "session-seq"));
    EXPECT_NE(std::string::npos, std::string(KelEnergyExtensionHeaderGetUri()).find(path + "energy"));
}

}  // namespace
