/*
 * Checks STUN parsing, building and encoding against fixed RFC 5769 packets, hand-written byte
 * strings and messages the tests build themselves. Byte strings become a Buffer, go through the
 * fixture's Parse, and are then judged by their class, method, attributes and digests. Built
 * messages take the opposite path: construct, add attributes, encode into a data buffer, then
 * parse that buffer again and compare. Integrity and fingerprint checks take the parsed message
 * together with the bytes it came from, so those bytes must stay alive and unchanged between the
 * two steps. Successfully constructed messages and attributes are destructed by the test that made
 * them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Kel/Stun/KelStunMessage.h"
#include "Kel/Stun/Tests/KelStunTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Transport/KelSocketAddress.h"

using namespace stuntest;

namespace {

// gtest creates a new fixture object for each test, so no allocator or module state carries over
// from one test to the next. Members are built in declaration order and destroyed in reverse, so
// the module is set up before the allocator and outlives it.
class StunMessageTest : public ::testing::Test {
  protected:
    StunModule module;
    KelTestAllocator alloc;
    KelAllocator *A() { return alloc.Get(); }

    // Parses bytes; returns whether a message came back.
    bool Parse(Buffer &buf, KelStunMessage *m, KelBool *sendError, KelBool requireCookie = true) {
        // A true result means m now holds a message that the caller must destruct. After false
        // there is nothing to destruct, and the tests that expect failure just let m go out of
        // scope.
        return KelStunMessageConstructFromBuffer(m, buf.get(), requireCookie, sendError, A()) != nullptr;
    }
};

// Uses EXPECT because a fatal ASSERT contains a plain return and cannot be used in a function that
// returns a value. A bad text is therefore reported, but the caller still gets the object back and
// carries on.
KelSocketAddress Address(const char *text) {
    KelSocketAddress sa;
    EXPECT_NE(KelSocketAddressConstructCStr(&sa, text), nullptr) << text;
    return sa;
}

// Comparing addresses as text covers family, address and port in one go and makes failures
// readable. The local array is copied into the returned string, so nothing points at it
// afterwards.
std::string AddressText(const KelSocketAddress *sa) {
    char text[kelSocketAddressMaxStrLen];
    KelSocketAddressAsStr(sa, text, sizeof text);
    return text;
}

// Header of a message with the given type, body length and a cookie id.
Bytes Header(KelUint16 type, KelUint16 length) {
    // Type and length are written high byte first, as STUN requires, followed by the cookie
    // 0x2112A442 and the id bytes 1 to 12, 20 bytes in all. The length is whatever the caller
    // passes, which lets a test claim a body that is not there.
    return {static_cast<KelUint8>(type >> 8), static_cast<KelUint8>(type), static_cast<KelUint8>(length >> 8),
            static_cast<KelUint8>(length), 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
}

// The length field is the exact body size and no padding is added, so a body that needs padding
// must contain it. A 10-byte body gives a 30-byte packet with length 10. The cast to 16 bits means
// the body must stay below 65,536 bytes.
Bytes WithBody(KelUint16 type, const Bytes &body) {
    Bytes out = Header(type, static_cast<KelUint16>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST_F(StunMessageTest, Rfc5769RequestParsesAndAuthenticates) {
    Buffer buf(kRfc5769Request, A());
    KelStunMessage m;
    // Starts as true so that the check after parsing proves the parser cleared it, rather than
    // finding a value that was false all along.
    KelBool sendError = true;
    ASSERT_TRUE(Parse(buf, &m, &sendError));
    EXPECT_FALSE(sendError);
    EXPECT_EQ(KelStunMessageGetClass(&m), KEL_STUN_MESSAGE_CLASS_Request);
    EXPECT_EQ(KelStunMessageGetMethod(&m), KEL_STUN_METHOD_Binding);
    ASSERT_EQ(KelVectorSize(KelStunMessageGetAttributes(&m)), 6u);
    const KelStunAttribute *software = KelStunMessageFindAttribute(&m, KEL_STUN_ATTRIBUTE_Server);
    ASSERT_NE(software, nullptr);
    EXPECT_EQ(ToString(KelStunAttributeGetData(software)), "STUN test client");
    EXPECT_EQ(*KelStunAttributeGetUint32(KelStunMessageFindAttribute(&m, KEL_STUN_ATTRIBUTE_Priority)), 0x6e0001ffu);
    EXPECT_EQ(*KelStunAttributeGetUint64(KelStunMessageFindAttribute(&m, KEL_STUN_ATTRIBUTE_IceControlled)),
              0x932ff9b151263b36ull);
    EXPECT_EQ(ToString(KelStunAttributeGetData(KelStunMessageFindAttribute(&m, KEL_STUN_ATTRIBUTE_Username))),
              "evtj:h6vY");
    // The digest is computed over the packet bytes, so the buffer is passed along with the parsed
    // message. The second call uses another password of the same length, 22 characters, so only
    // the content of the key can make it fail.
    EXPECT_TRUE(KelStunMessageCheckMessageIntegrity(&m, buf.get(), kRfc5769Password, strlen(kRfc5769Password)));
    EXPECT_FALSE(KelStunMessageCheckMessageIntegrity(&m, buf.get(), "VOkJxbRl1RmTxUk/WvJxBT", 22));
    EXPECT_TRUE(KelStunMessageCheckFingerprint(&m, buf.get()));
    // The id is printed as 16 bytes with the cookie in front: four groups of eight hex digits and
    // three hyphens make 35 characters, and the 36th place is for the terminating zero. The
    // returned count leaves the terminator out.
    char id[36];
    EXPECT_EQ(KelStunMessagePrintTransactionId(KelStunMessageGetTransactionId(&m), id, sizeof id), 35u);
    EXPECT_STREQ(id, "2112a442-b7e7a701-bc34d686-fa87dfae");
    KelStunMessageDestruct(&m);
}

TEST_F(StunMessageTest, Rfc5769ResponsesGiveTheMappedAddresses) {
    // Holds a pointer to the packet rather than a copy, which is fine because the packets are
    // globals that outlive the loop.
    struct Case {
        const Bytes *bytes;
        const char *address;
    } cases[] = {{&kRfc5769ResponseV4, "192.0.2.1:32853"},
                 {&kRfc5769ResponseV6, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        Buffer buf(*c.bytes, A());
        KelStunMessage m;
        KelBool sendError;
        ASSERT_TRUE(Parse(buf, &m, &sendError));
        EXPECT_EQ(KelStunMessageGetClass(&m), KEL_STUN_MESSAGE_CLASS_SuccessResponse);
        const KelStunAttribute *x = KelStunMessageFindAttribute(&m, KEL_STUN_ATTRIBUTE_XorMappedAddress);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(AddressText(KelStunAttributeGetTransportAddress(x)), c.address);
        EXPECT_TRUE(KelStunMessageCheckMessageIntegrity(&m, buf.get(), kRfc5769ResponsePassword,
                                                        strlen(kRfc5769ResponsePassword)));
        EXPECT_TRUE(KelStunMessageCheckFingerprint(&m, buf.get()));
        // Rebuilding the address attribute with the same id gives the wire bytes.
        KelSocketAddress sa = Address(c.address);
        KelStunAttribute rebuilt;
        // The id has to be the one from the parsed message, because an IPv6 address is XORed with
        // the cookie and the id together. With a different id the rebuilt IPv6 bytes would not
        // match the packet.
        ASSERT_NE(KelStunAttributeConstructXorMappedAddress(&rebuilt, &sa, KelStunMessageGetTransactionId(&m), A()),
                  nullptr);
        EXPECT_EQ(ToBytes(KelStunAttributeGetData(&rebuilt)), ToBytes(KelStunAttributeGetData(x)));
        KelStunAttributeDestruct(&rebuilt);
        KelStunMessageDestruct(&m);
    }
}

// The length in the header, not the size of the buffer, decides where the message ends. The checks
// are given the longer buffer, so they too have to stop at that end; including the three extra
// bytes would change both the digest and the checksum.
TEST_F(StunMessageTest, TrailingBytesAreIgnoredAndIntegrityStillChecks) {
    keltest::LogCapture log("warning@KelStun");
    Bytes bytes = kRfc5769Request;
    bytes.insert(bytes.end(), {0xde, 0xad, 0xbe});
    Buffer buf(bytes, A());
    KelStunMessage m;
    KelBool sendError;
    ASSERT_TRUE(Parse(buf, &m, &sendError));
    EXPECT_EQ(log.Count("Ignoring 3 bytes of trailing junk at end of STUN message."), 1u);
    EXPECT_TRUE(KelStunMessageCheckMessageIntegrity(&m, buf.get(), kRfc5769Password, strlen(kRfc5769Password)));
    EXPECT_TRUE(KelStunMessageCheckFingerprint(&m, buf.get()));
    KelStunMessageDestruct(&m);
}

TEST_F(StunMessageTest, BuiltMessageRoundTripsWithIntegrityAndFingerprint) {
    // Runs once without and once with a fingerprint, since the fingerprint is the one attribute
    // that may follow the integrity attribute without making its check fail.
    for (bool fingerprint : {false, true}) {
        SCOPED_TRACE(fingerprint);
        KelStunMessage m;
        ASSERT_NE(KelStunMessageConstruct(&m, KEL_STUN_METHOD_Binding, KEL_STUN_MESSAGE_CLASS_Request, A()), nullptr);
        EXPECT_TRUE(KelStunMessageHasCookie(&m));
        KelStunAttribute a;
        ASSERT_NE(KelStunAttributeConstructUsername(&a, "abc:de", 6, A()), nullptr);
        EXPECT_TRUE(KelStunMessageAddAttribute(&m, &a));
        // The same local attribute is destructed and constructed again for the next type, so the
        // message must not depend on this object once the add has returned. The parse further down
        // confirms that the earlier values survived.
        KelStunAttributeDestruct(&a);
        ASSERT_NE(KelStunAttributeConstructPriority(&a, 0x7e0000ffu, A()), nullptr);
        EXPECT_TRUE(KelStunMessageAddAttribute(&m, &a));
        KelStunAttributeDestruct(&a);
        ASSERT_NE(KelStunAttributeConstructUseCandidate(&a, A()), nullptr);
        EXPECT_TRUE(KelStunMessageAddAttribute(&m, &a));
        KelStunAttributeDestruct(&a);
        ASSERT_NE(KelStunAttributeConstructIceControlling(&a, 0x0102030405060708ull, A()), nullptr);
        EXPECT_TRUE(KelStunMessageAddAttribute(&m, &a));
        KelStunAttributeDestruct(&a);
        // Has to come after the ordinary attributes, because the digest covers what precedes it.
        // The flag given here matches whether a fingerprint is added next, and the fingerprint
        // goes last as its checksum covers the integrity attribute too.
        ASSERT_TRUE(KelStunMessageAddMessageIntegrity(&m, "key", 3, fingerprint, A()));
        if (fingerprint) {
            ASSERT_TRUE(KelStunMessageAddFingerprint(&m, A()));
        }
        KelDataBuffer wire;
        KelDataBufferConstruct(&wire, 0, A());
        ASSERT_TRUE(KelStunMessageEncode(&m, &wire, A()));
        // In order: header 20, username 4 + 6 padded to 12, priority 4 + 4, use-candidate 4 with
        // no value, ice-controlling 4 + 8, integrity 4 + 20, and fingerprint 4 + 4 if present.
        // That gives 80 or 88 bytes.
        EXPECT_EQ(KelDataBufferGetLength(&wire), 20u + 12 + 8 + 4 + 12 + 24 + (fingerprint ? 8 : 0));

        KelStunMessage p;
        KelBool sendError;
        ASSERT_NE(KelStunMessageConstructFromBuffer(&p, &wire, true, &sendError, A()), nullptr);
        EXPECT_TRUE(KelStunMessageCheckMessageIntegrity(&p, &wire, "key", 3));
        EXPECT_FALSE(KelStunMessageCheckMessageIntegrity(&p, &wire, "kez", 3));
        // Without a fingerprint attribute the check returns false, so a missing fingerprint and a
        // wrong one look the same to the caller.
        EXPECT_EQ(KelStunMessageCheckFingerprint(&p, &wire), fingerprint);
        EXPECT_EQ(ToBytes(KelStunMessageGetTransactionId(&p)), ToBytes(KelStunMessageGetTransactionId(&m)));
        EXPECT_EQ(*KelStunAttributeGetUint64(KelStunMessageFindAttribute(&p, KEL_STUN_ATTRIBUTE_IceControlling)),
                  0x0102030405060708ull);
        EXPECT_NE(KelStunMessageFindAttribute(&p, KEL_STUN_ATTRIBUTE_UseCandidate), nullptr);
        // A flipped byte in front of the digest breaks it.
        KelDataBufferGetData(&wire)[24] ^= 1;
        // Offset 24 is the first byte of the username value: 20 bytes of header plus 4 of
        // attribute header. The message p is not parsed again, so the failure shows that the check
        // works on the current buffer contents and not on a result kept from parsing.
        EXPECT_FALSE(KelStunMessageCheckMessageIntegrity(&p, &wire, "key", 3));
        if (fingerprint) {
            EXPECT_FALSE(KelStunMessageCheckFingerprint(&p, &wire));
        }
        KelStunMessageDestruct(&p);
        KelDataBufferDestruct(&wire);
        KelStunMessageDestruct(&m);
    }
}

// An attribute other than a fingerprint behind the integrity attribute is not covered by the
// digest. Parsing such a message still succeeds, but the integrity check must fail even with the
// right key, or unprotected attributes would pass as authenticated.
TEST_F(StunMessageTest, IntegrityNeedsItToBeLast) {
    KelStunMessage m;
    ASSERT_NE(KelStunMessageConstruct(&m, KEL_STUN_METHOD_Binding, KEL_STUN_MESSAGE_CLASS_Request, A()), nullptr);
    ASSERT_TRUE(KelStunMessageAddMessageIntegrity(&m, "k", 1, false, A()));
    KelStunAttribute a;
    ASSERT_NE(KelStunAttributeConstructPriority(&a, 1, A()), nullptr);
    ASSERT_TRUE(KelStunMessageAddAttribute(&m, &a));
    KelStunAttributeDestruct(&a);
    KelDataBuffer wire;
    KelDataBufferConstruct(&wire, 0, A());
    ASSERT_TRUE(KelStunMessageEncode(&m, &wire, A()));
    KelStunMessage p;
    KelBool sendError;
    ASSERT_NE(KelStunMessageConstructFromBuffer(&p, &wire, true, &sendError, A()), nullptr);
    EXPECT_FALSE(KelStunMessageCheckMessageIntegrity(&p, &wire, "k", 1));
    KelStunMessageDestruct(&p);
    // A message without attributes has none to check.
    KelStunMessage empty;
    ASSERT_NE(KelStunMessageConstruct(&empty, KEL_STUN_METHOD_Binding, KEL_STUN_MESSAGE_CLASS_Request, A()), nullptr);
    // Encodes into the buffer that still holds the previous message. The new content has to
    // replace the old: if it were appended, the parse below would find the first message and its
    // two attributes instead of none.
    ASSERT_TRUE(KelStunMessageEncode(&empty, &wire, A()));
    ASSERT_NE(KelStunMessageConstructFromBuffer(&p, &wire, true, &sendError, A()), nullptr);
    EXPECT_FALSE(KelStunMessageCheckMessageIntegrity(&p, &wire, "k", 1));
    EXPECT_EQ(KelVectorSize(KelStunMessageGetAttributes(&p)), 0u);
    KelStunMessageDestruct(&p);
    KelStunMessageDestruct(&empty);
    KelDataBufferDestruct(&wire);
    KelStunMessageDestruct(&m);
}

TEST_F(StunMessageTest, NotStun) {
    const Bytes cases[] = {
        Bytes(19, 0),                                  // shorter than a header
        [] { Bytes b = Header(0x0001, 0); b[0] = 0x40; return b; }(),  // top bits set
        Header(0x0001, 4),                             // length beyond the bytes
        [] { Bytes b = Header(0x0001, 0); b[4] = 0; return b; }(),     // no cookie
    };
    // Input that is not recognised as STUN must be dropped silently. The flag starts as true and
    // has to come back false, so that the caller does not answer traffic belonging to some other
    // protocol on the same socket.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Buffer buf(cases[i], A());
        KelStunMessage m;
        KelBool sendError = true;
        EXPECT_FALSE(Parse(buf, &m, &sendError));
        EXPECT_FALSE(sendError);
    }
    // Without the cookie requirement an old-style id is accepted.
    Bytes old = Header(0x0001, 0);
    // Turns the cookie into 0x0012A442, giving the same bytes as the last case above. Only the
    // false passed for requireCookie makes the difference between refusal and acceptance.
    old[4] = 0;
    Buffer buf(old, A());
    KelStunMessage m;
    KelBool sendError;
    ASSERT_TRUE(Parse(buf, &m, &sendError, false));
    EXPECT_FALSE(KelStunMessageHasCookie(&m));
    KelStunMessageDestruct(&m);
}

// A packet that is recognisably STUN but has a bad body is handled by class. For a request, Parse
// succeeds and fills m with an error response ready to send back; for a response it yields
// nothing, because answering a response with an error could make two peers bounce errors between
// them.
TEST_F(StunMessageTest, MalformedRequestsGiveErrorResponsesAndResponsesNothing) {
    struct Case {
        // Attributes as type, length and value, including any padding. The first case declares 8
        // value bytes but has only 6; the second has a consistent length of 6, which is too short
        // for family 1, where 8 are needed. The last has a valid priority attribute followed by
        // two stray bytes, too few for another 4-byte attribute header.
        Bytes body;
        // The code expected in the generated response: 400 for malformed content, and 500 for the
        // attribute type that the parser recognises but does not support.
        int code;
        const char *reason;
    } cases[] = {
        {{0x00, 0x01, 0x00, 0x08, 0, 1, 0, 1, 1, 2}, 400, "Packet too short for message length"},
        {{0x00, 0x01, 0x00, 0x06, 0, 1, 0, 1, 1, 2, 0, 0}, 400, "Wrong length for IPv4 address"},
        {{0x00, 0x20, 0x00, 0x08, 0, 2, 0, 1, 1, 2, 3, 4}, 400, "Wrong length for IPv6 address"},
        {{0x00, 0x01, 0x00, 0x08, 0, 3, 0, 1, 1, 2, 3, 4}, 400, "Unknown address family"},
        {{0x80, 0x23, 0x00, 0x02, 0, 1, 0, 0}, 400, "Address attribute too short"},
        {{0x00, 0x09, 0x00, 0x02, 0, 4, 0, 0}, 400, "Error-code attribute too short"},
        {{0x00, 0x09, 0x00, 0x04, 0, 0, 7, 0}, 400, "Error code class out of range"},
        {{0x00, 0x09, 0x00, 0x04, 0, 0, 4, 100}, 400, "Error code number out of range"},
        {{0x00, 0x0A, 0x00, 0x03, 0, 1, 0, 0}, 400, "Bad attribute type list"},
        {{0x00, 0x24, 0x00, 0x02, 0, 1, 0, 0}, 400, "Unsigned 32-bit integer attribute has wrong length"},
        {{0x00, 0x25, 0x00, 0x04, 0, 1, 0, 0}, 400, "Contentless attribute has content"},
        {{0x80, 0x29, 0x00, 0x04, 0, 1, 0, 0}, 400, "Unsigned 64-bit integer attribute has wrong length"},
        {{0x80, 0x24, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 1}, 500, "Not implemented"},
        {{0x00, 0x24, 0x00, 0x04, 0, 0, 0, 1, 0x00, 0x06}, 400, "Packet too short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        {  // request (method 0x0003 so the method is carried over)
            Buffer buf(WithBody(0x0003, c.body), A());
            KelStunMessage m;
            KelBool sendError = false;
            // Success here does not mean that the request was good. The message returned is the
            // reply, and sendError is what tells the caller to send it instead of processing it.
            ASSERT_TRUE(Parse(buf, &m, &sendError));
            EXPECT_TRUE(sendError);
            EXPECT_EQ(KelStunMessageGetClass(&m), KEL_STUN_MESSAGE_CLASS_ErrorResponse);
            EXPECT_EQ(KelStunMessageGetMethod(&m), 0x0003);
            // Bytes 4 to 19 of the request are the cookie and the id. The reply has to repeat them
            // unchanged, or the sender could not match it to its request.
            EXPECT_EQ(ToBytes(KelStunMessageGetTransactionId(&m)), Bytes(buf.b.start + 4, buf.b.start + 20));
            ASSERT_EQ(KelVectorSize(KelStunMessageGetAttributes(&m)), 1u);
            const KelStunError *e = KelStunAttributeGetErrorCode(KelVectorAt(KelStunMessageGetAttributes(&m), 0));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(KelStunErrorGetCode(e), c.code);
            EXPECT_EQ(ToString(KelStunErrorGetReason(e)), c.reason);
            // It encodes and parses back as the same error.
            KelDataBuffer wire;
            KelDataBufferConstruct(&wire, 0, A());
            ASSERT_TRUE(KelStunMessageEncode(&m, &wire, A()));
            KelStunMessage back;
            KelBool again;
            ASSERT_NE(KelStunMessageConstructFromBuffer(&back, &wire, true, &again, A()), nullptr);
            EXPECT_EQ(KelStunErrorGetCode(KelStunAttributeGetErrorCode(KelVectorAt(&back.attributes, 0))), c.code);
            KelStunMessageDestruct(&back);
            KelDataBufferDestruct(&wire);
            KelStunMessageDestruct(&m);
        }
        {  // the same in a success response: not passed on
            // Type 0x0103 is method 0x0003 with the class bit 0x0100 set, which marks a success
            // response. The body is the same as in the request, so the class alone accounts for
            // the different outcome.
            Buffer buf(WithBody(0x0103, c.body), A());
            KelStunMessage m;
            KelBool sendError = true;
            EXPECT_FALSE(Parse(buf, &m, &sendError));
            EXPECT_FALSE(sendError);
        }
    }
}

// Unknown attributes do not fail the parse, even when their type is one the receiver is required
// to understand; rejecting those is left to the caller. Types from 0x8000 upward are optional, so
// 0xC001 is and 0x0030 is not. The value "abc" is kept at its length of 3, without the padding
// byte, and a zero-length attribute is kept as well.
TEST_F(StunMessageTest, UnknownTypesAreKept) {
    Buffer buf(WithBody(0x0001, {0x00, 0x30, 0x00, 0x03, 'a', 'b', 'c', 0, 0xC0, 0x01, 0x00, 0x00}), A());
    KelStunMessage m;
    KelBool sendError;
    ASSERT_TRUE(Parse(buf, &m, &sendError));
    ASSERT_EQ(KelVectorSize(&m.attributes), 2u);
    EXPECT_EQ(KelStunAttributeGetType(KelVectorAt(&m.attributes, 0)), 0x0030);
    EXPECT_FALSE(KelStunAttributeTypeIsOptional(0x0030));
    EXPECT_TRUE(KelStunAttributeTypeIsOptional(0xC001));
    EXPECT_EQ(ToString(KelStunAttributeGetData(KelVectorAt(&m.attributes, 0))), "abc");
    EXPECT_EQ(KelDataBufferGetLength(KelStunAttributeGetData(KelVectorAt(&m.attributes, 1))), 0u);
    KelStunMessageDestruct(&m);
}

TEST_F(StunMessageTest, XorMappedAddressRoundTrips) {
    for (const char *text : {"192.0.2.1:3478", "[2001:db8::1]:3478"}) {
        SCOPED_TRACE(text);
        KelStunMessage m;
        ASSERT_NE(KelStunMessageConstruct(&m, KEL_STUN_METHOD_Binding, KEL_STUN_MESSAGE_CLASS_SuccessResponse, A()),
                  nullptr);
        KelSocketAddress sa = Address(text);
        KelStunAttribute a;
        // Built with the id of the message it will be added to, since the receiver undoes the XOR
        // with the id it reads from the header. The getter returns the plain address, not the
        // XORed one.
        ASSERT_NE(KelStunAttributeConstructXorMappedAddress(&a, &sa, &m.transactionId, A()), nullptr);
        EXPECT_EQ(AddressText(KelStunAttributeGetTransportAddress(&a)), text);
        ASSERT_TRUE(KelStunMessageAddAttribute(&m, &a));
        KelStunAttributeDestruct(&a);
        KelDataBuffer wire;
        KelDataBufferConstruct(&wire, 0, A());
        ASSERT_TRUE(KelStunMessageEncode(&m, &wire, A()));
        KelStunMessage p;
        KelBool sendError;
        ASSERT_NE(KelStunMessageConstructFromBuffer(&p, &wire, true, &sendError, A()), nullptr);
        EXPECT_EQ(AddressText(KelStunAttributeGetTransportAddress(KelVectorAt(&p.attributes, 0))), text);
        KelStunMessageDestruct(&p);
        // For IPv6 the last twelve address bytes depend on the id.
        if (sa.ip.family == KEL_IPADDRESSFAMILY_IPV6) {
            // The address value starts at offset 28, after the header, the attribute header and 4
            // bytes of family and port. Its first 4 bytes are XORed with the cookie, which leaves
            // offsets 32 to 43 for the id.
            Bytes before = Bytes(wire.start + 32, wire.start + 44);
            // Offset 10 lies in the id, past the cookie, so the packet is still accepted. It masks
            // address byte 6, so 2001:db8::1 now decodes as 2001:db8:0:ff00::1.
            KelDataBufferGetData(&wire)[10] ^= 0xFF;
            ASSERT_NE(KelStunMessageConstructFromBuffer(&p, &wire, true, &sendError, A()), nullptr);
            EXPECT_NE(AddressText(KelStunAttributeGetTransportAddress(KelVectorAt(&p.attributes, 0))), text);
            KelStunMessageDestruct(&p);
            // Decoding must not undo the XOR inside the caller's buffer. Doing so would change the
            // packet and break later integrity or fingerprint checks on it.
            EXPECT_EQ(Bytes(wire.start + 32, wire.start + 44), before);
        }
        KelDataBufferDestruct(&wire);
        KelStunMessageDestruct(&m);
    }
}

TEST_F(StunMessageTest, ConstructorsRefuseBadArguments) {
    KelStunAttribute a;
    // Fixed-size values are refused at any other length: the digest takes 20 bytes and gets 19,
    // the fingerprint takes 4 and gets 3. After a refusal the attribute is not destructed, so the
    // same variable can be used for the next attempt.
    EXPECT_EQ(KelStunAttributeConstructMessageIntegrity(&a, "0123456789012345678", 19, A()), nullptr);
    EXPECT_EQ(KelStunAttributeConstructFingerprint(&a, "abc", 3, A()), nullptr);
    // A realm must carry its surrounding quotes as part of the value, so both the bare word and
    // the empty text are refused, while the three characters "r" with quotes are accepted below.
    EXPECT_EQ(KelStunAttributeConstructRealm(&a, "realm", 5, A()), nullptr);
    EXPECT_EQ(KelStunAttributeConstructRealm(&a, "", 0, A()), nullptr);
    // Error codes run from 300 to 699, and these are the nearest values outside on either side.
    EXPECT_EQ(KelStunAttributeConstructError(&a, 299, nullptr, 0, A()), nullptr);
    EXPECT_EQ(KelStunAttributeConstructError(&a, 700, nullptr, 0, A()), nullptr);
    ASSERT_NE(KelStunAttributeConstructRealm(&a, "\"r\"", 3, A()), nullptr);
    KelStunAttributeDestruct(&a);
    KelStunMessage m;
    // Method and class share the 16-bit type field, with the class in the bits of 0x0110. A method
    // that uses bit 0x0010, or a class that uses bit 0x0001, would spill into the other's bits and
    // so is refused.
    EXPECT_EQ(KelStunMessageConstruct(&m, 0x0010, KEL_STUN_MESSAGE_CLASS_Request, A()), nullptr);
    EXPECT_EQ(KelStunMessageConstruct(&m, KEL_STUN_METHOD_Binding, 0x0001, A()), nullptr);
    ASSERT_NE(KelStunMessageConstruct(&m, KEL_STUN_METHOD_Binding, KEL_STUN_MESSAGE_CLASS_Indication, A()), nullptr);
    KelStunMessage r;
    // Only a request can be answered. An indication expects no reply, so building a response to
    // one fails.
    EXPECT_EQ(KelStunMessageConstructResponse(&r, KEL_STUN_MESSAGE_CLASS_SuccessResponse, &m, A()), nullptr);
    KelStunMessageDestruct(&m);
    // A zeroed address has no IP family, so there is no wire form to write for it.
    KelSocketAddress bad{};
    EXPECT_EQ(KelStunAttributeConstructMappedAddress(&a, &bad, A()), nullptr);
}

TEST_F(StunMessageTest, ErrorReasons) {
    struct Case {
        KelUint16 code;
        const char *reason;
    } cases[] = {{300, "Try Alternate"}, {420, "Unknown Attribute"}, {487, "Role Conflict"}, {499, "Bad Request"},
                 {555, "Server Error"},  {699, "Global Failure"},    {438, "Stale Nonce"}};
    // A null reason selects a default phrase. Codes with a phrase of their own use it; others fall
    // back to their class, so 499 reads as "Bad Request" and 555 as "Server Error". The integer
    // division gives the class as a full hundred, for example 487 / 100 * 100 = 400.
    for (const Case &c : cases) {
        KelStunAttribute a;
        ASSERT_NE(KelStunAttributeConstructError(&a, c.code, nullptr, 0, A()), nullptr);
        EXPECT_EQ(ToString(KelStunErrorGetReason(KelStunAttributeGetErrorCode(&a))), c.reason) << c.code;
        EXPECT_EQ(KelStunErrorGetCodeClass(KelStunAttributeGetErrorCode(&a)), c.code / 100 * 100);
        KelStunAttributeDestruct(&a);
    }
    KelStunAttribute a;
    // A length of -1 has the text measured up to its terminating zero. The code is stored as
    // hundreds and remainder, so 401 becomes the bytes 4 and 1 after two zero bytes. The value is
    // 11 bytes long, as padding is not part of the attribute's data.
    ASSERT_NE(KelStunAttributeConstructError(&a, 401, "Go away", -1, A()), nullptr);
    EXPECT_EQ(ToBytes(KelStunAttributeGetData(&a)), (Bytes{0, 0, 4, 1, 'G', 'o', ' ', 'a', 'w', 'a', 'y'}));
    KelStunAttribute copy;
    ASSERT_NE(KelStunAttributeConstructCopy(&copy, &a), nullptr);
    // The original goes away before the copy is read, which shows that the copy's reason text does
    // not depend on the original attribute still existing.
    KelStunAttributeDestruct(&a);
    EXPECT_EQ(ToString(KelStunErrorGetReason(KelStunAttributeGetErrorCode(&copy))), "Go away");
    KelStunAttributeDestruct(&copy);
}

TEST_F(StunMessageTest, UnknownAttributesListRoundTrips) {
    KelVector_KelStunAttributeType types;
    KelVectorConstructDefault(&types, A());
    for (KelStunAttributeType t : {0x0030, 0x0031}) {
        ASSERT_TRUE(KelVectorPushBack(&types, &t));
    }
    KelStunAttribute a;
    ASSERT_NE(KelStunAttributeConstructUnknownAttributes(&a, &types, A()), nullptr);
    // The list can be released once the attribute is built. The types are stored as 16-bit values,
    // high byte first, and the typed list stays available next to the raw data.
    KelVectorDestruct(&types);
    EXPECT_EQ(ToBytes(KelStunAttributeGetData(&a)), (Bytes{0x00, 0x30, 0x00, 0x31}));
    EXPECT_EQ(KelVectorSize(KelStunAttributeGetAttributeTypeList(&a)), 2u);
    KelStunAttributeDestruct(&a);
}

TEST_F(StunMessageTest, EncodingLimit) {
    KelStunMessage m;
    ASSERT_NE(KelStunMessageConstruct(&m, KEL_STUN_METHOD_Binding, KEL_STUN_MESSAGE_CLASS_Request, A()), nullptr);
    KelStunAttribute a;
    // The body length must fit in 16 bits, and attributes take up multiples of 4 bytes, so 65,532
    // is the largest body possible. The value is given as null because only its size matters here.
    ASSERT_NE(KelStunAttributeConstructServer(&a, nullptr, 65528, A()), nullptr);  // 65,532 with the header
    ASSERT_TRUE(KelStunMessageAddAttribute(&m, &a));
    KelStunAttributeDestruct(&a);
    KelDataBuffer wire;
    KelDataBufferConstruct(&wire, 0, A());
    EXPECT_TRUE(KelStunMessageEncode(&m, &wire, A()));
    EXPECT_EQ(KelDataBufferGetLength(&wire), 65532u + 20);
    // The integrity attribute would add 24 bytes and bring the body to 65,556, so the call fails.
    // The count checked next shows that the failed call leaves the message without a half-added
    // attribute.
    EXPECT_FALSE(KelStunMessageAddMessageIntegrity(&m, "k", 1, false, A()));
    EXPECT_EQ(KelVectorSize(&m.attributes), 1u);
    ASSERT_NE(KelStunAttributeConstructUseCandidate(&a, A()), nullptr);
    // Adding an attribute does not check the total size; the limit is enforced when encoding.
    // These 4 bytes take the body to 65,536, one more than the length field can hold, so the add
    // succeeds and the encode fails.
    ASSERT_TRUE(KelStunMessageAddAttribute(&m, &a));
    KelStunAttributeDestruct(&a);
    EXPECT_FALSE(KelStunMessageEncode(&m, &wire, A()));
    KelDataBufferDestruct(&wire);
    KelStunMessageDestruct(&m);
}

// The nine digits are the customary check input for CRC-32, and 0xCBF43926 is its published
// result, so this pins the polynomial, bit order and final inversion without relying on a STUN
// packet. The class lookup returns a fixed text for an invalid class instead of null, so its
// result can be logged directly.
TEST_F(StunMessageTest, Crc32MatchesKnownValue) {
    EXPECT_EQ(KelStunCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_STREQ(KelStunMessageClassGetName(0x0110), "error response");
    EXPECT_STREQ(KelStunMessageClassGetName(0x0001), "unknown class");
}

}  // namespace
