// Translation between capability descriptions and the session value types:
// a rich offer through both directions, what the wire text holds, and a
// table of peer descriptions with the part that fails or is left out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Scel/KelScel.h"
#include "Kel/Scel/KelScelTranslation.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestXmlDocuments.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelUdpTransport.h"

namespace {

// A free function, so that BuildOffer, which is outside the fixture, draws from the same allocator
// as the tests.
KelAllocator *A() { return KelMallocAllocatorGet(); }

// Runs the translation against a real UDP transport registered with the default transport manager.
// Reading an address needs this: the transport named in the description has to be found there, or
// the address is left out.
class KelScelTranslationTest : public ::testing::Test {
  protected:
    // The order follows the dependencies: both modules first, then the loop, then the UDP
    // transport on that loop's socket engine, and registration last, when the transport is
    // complete.
    void SetUp() override {
        ASSERT_TRUE(KelScelInitialize());
        ASSERT_TRUE(KelTransportInitialize());
        // Captures error lines of the translation's own log category, which is where a left-out
        // medium is reported.
        log = std::make_unique<keltest::LogCapture>("error@KelScelTranslation");
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "SCEL test loop", KelThreadGetPriorityMax(), A()), nullptr);
        ASSERT_NE(KelUdpTransportConstruct(&udp, KelSocketTimerLoopGetSocketEngine(&loop), A()), nullptr);
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelUdpTransportGetTransport(&udp));
    }
    // Undoes SetUp from the far end. The loop stops before anything it serves goes away, the
    // transport is unregistered before it is destructed so that the default manager keeps no
    // pointer to it, and the loop goes after the transport that uses its socket engine.
    void TearDown() override {
        KelSocketTimerLoopStop(&loop);
        KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelUdpTransportGetTransport(&udp));
        KelUdpTransportDestruct(&udp);
        KelSocketTimerLoopDestruct(&loop);
        log.reset();
        KelTransportUninitialize();
        KelScelUninitialize();
    }

    // The address is tied to this fixture's UDP transport. The caller owns the result and
    // destructs it within the test, before TearDown takes the transport away.
    KelTransportAddress Address(const char *text) {
        KelSocketAddress sa;
        KelSocketAddressConstructCStr(&sa, text);
        KelTransportAddress a;
        KelTransportAddressConstructFromSocketAddress(&a, KelUdpTransportGetTransport(&udp), &sa);
        return a;
    }
    std::string Text(const KelScelCapabilities *scel) {
        KelTestOutput out(A());
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a string.
        EXPECT_TRUE(KelScelCapabilitiesEncode(scel, "capabilities", "", "", false, &out.s));
        return out.Text();
    }

    // Held by pointer so that capturing can begin in SetUp and end in TearDown, while the log
    // module's users are still running.
    std::unique_ptr<keltest::LogCapture> log;
    KelSocketTimerLoop loop{};
    KelUdpTransport udp{};
};

// Session capabilities with one keyed audio connection, one source and two
// extension names.
void BuildOffer(KelSessionCapabilities *caps, KelTransportAddress *rtp, KelTransportAddress *rtcp) {
    // Constructs the caller's storage, which the caller later destructs. The two addresses are
    // changed as well (mode, priority, type, flag, related address), so each offer needs a fresh
    // pair.
    KelSessionCapabilitiesConstructDefault(caps, A());
    KelConnection c;
    KelConnectionConstruct(&c, 3, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVPF, A());
    KelConnectionSetLite(&c, true);  // does not travel
    KelConnectionSetUsername(&c, "ufrag");
    KelConnectionSetPassword(&c, "pwd");
    // Both lengths are chosen to need base64 padding: 16 bytes give 24 characters ending in "==",
    // 14 bytes give 20 ending in "=". The first three key bytes 1, 2, 3 become "AQID".
    const KelUint8 key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const KelUint8 salt[14] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};
    KelMasterKey mk;
    KelMasterKeyConstruct(&mk, salt, 14, key, 16, A());
    KelMasterKeySetMkiData(&mk, "1", 4);
    KelMasterKeySetLifeTime(&mk, 1000);
    KelSrtp srtp;
    KelSrtpConstruct(&srtp, A());
    KelSrtpInsertMasterKey(&srtp, &mk);
    KelConnectionSetSrtp(&c, &srtp);
    KelSrtpDestruct(&srtp);
    KelMasterKeyDestruct(&mk);
    KelTransportAddressSetConnectionMode(rtp, KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen);
    KelTransportAddressSetPriority(rtp, 2130706431u);
    KelTransportAddressSetType(rtp, KEL_TRANSPORT_ADDRESS_TYPE_Host);
    // Set with |= so that flags already on the address stay. Only the RTP address gets it, which
    // lets the test see both the written and the omitted attribute.
    rtp->flags |= KEL_TRANSPORT_ADDRESS_DEFAULT;
    KelSocketAddress related;
    KelSocketAddressConstructCStr(&related, "10.0.0.1:4000");
    KelTransportAddressSetRelatedAddress(rtcp, &related);
    // One component carries encryption and the other authentication, so both optional records take
    // part in the round trip.
    KelComponent one, two;
    KelComponentConstruct(&one, KEL_COMPONENT_RTP, nullptr, A());
    KelComponentAddAddress(&one, rtp);
    KelComponentSetEncryptionCStr(&one, "AES_CM", "ctr", 128);
    KelComponentConstruct(&two, KEL_COMPONENT_RTCP, nullptr, A());
    KelComponentAddAddress(&two, rtcp);
    KelComponentSetAuthenticationCStr(&two, "HMAC_SHA1", nullptr, 160, 80);
    KelConnectionAddComponent(&c, &one);
    KelConnectionAddComponent(&c, &two);
    KelComponentDestruct(&one);
    KelComponentDestruct(&two);
    KelVector_KelMedia media;
    KelVectorConstructDefault(&media, A());
    // The order matters to the peer table below, which reaches PCMU as the first medium and rtx as
    // index 2.
    KelMedia pcmu, opus, rtx;
    KelMediaConstruct(&pcmu, 0, "PCMU", A());
    KelMediaSetClockRate(&pcmu, 8000);
    KelMediaConstruct(&opus, 111, "opus", A());
    KelMediaSetClockRate(&opus, 48000);
    KelMediaSetNumberOfChannels(&opus, 2);
    KelMediaAddBinding(&opus, 7);
    KelProperty p;
    KelPropertyConstructCStr(&p, "useinbandfec", "1", A());
    KelMediaAddProperty(&opus, &p);
    KelPropertyDestruct(&p);
    // Payload type 112 retransmits 111, the opus entry; the 111 travels as the apt element.
    KelMediaConstructRtx(&rtx, 112, 48000, 111, A());
    KelVectorPushBack(&media, &pcmu);
    KelVectorPushBack(&media, &opus);
    KelVectorPushBack(&media, &rtx);
    KelConnectionSetMedia(&c, &media);
    KelMediaDestruct(&pcmu);
    KelMediaDestruct(&opus);
    KelMediaDestruct(&rtx);
    KelVectorDestruct(&media);
    KelVector_KelExtensionHeader headers;
    KelVectorConstructDefault(&headers, A());
    KelExtensionHeader h;
    KelExtensionHeaderConstruct(&h, "urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1, A());
    // Direction 0 is the one written as "sendrecv".
    KelExtensionHeaderSetDirection(&h, 0);
    KelVectorPushBack(&headers, &h);
    KelExtensionHeaderDestruct(&h);
    KelConnectionSetExtensionHeaders(&c, &headers);
    KelVectorDestruct(&headers);
    KelVectorPushBack(&caps->connections, &c);
    // The flag is separate from the list: pushing a connection does not set it, so it is set by
    // hand, as for sources and extensions below.
    caps->hasConnections = true;
    KelConnectionDestruct(&c);
    KelSource source;
    KelSourceConstruct(&source, KEL_SOURCETYPE_AUDIO, 42, A());
    KelSourceSetNameCStr(&source, "Mic");
    KelSourceSetSecondaryId(&source, 43);
    KelVectorPushBack(&caps->sources, &source);
    caps->hasSources = true;
    KelSourceDestruct(&source);
    KelString name;
    KelStringConstructCStr(&name, "chat", A());
    KelVectorPushBack(&caps->extensions, &name);
    // The same string object is reused for the second name. The first entry must not change with
    // it: the test still expects "chat" in the text.
    KelStringAssignCStr(&name, "cc");
    KelVectorPushBack(&caps->extensions, &name);
    KelStringDestruct(&name);
    caps->hasExtensions = true;
    caps->bandwidth = 512000;
}

TEST_F(KelScelTranslationTest, OfferTravelsBothWays) {
    KelTransportAddress rtp = Address("127.0.0.1:5000");
    KelTransportAddress rtcp = Address("127.0.0.1:5001");
    KelSessionCapabilities offer;
    BuildOffer(&offer, &rtp, &rtcp);
    KelScelCapabilities scel;
    ASSERT_NE(KelScelCapabilitiesConstructFromGeneric(&scel, &offer, A()), nullptr);
    const std::string text = Text(&scel);
    // Looks for fragments instead of comparing the whole text, so the test does not depend on the
    // order of attributes or on parts it has no interest in.
    for (const char *part : {
             "<salt>FRYXGBkaGxwdHh8gISI=</salt>",                           // 14 bytes, 20 characters
             "<key>AQIDBAUGBwgJCgsMDQ4PEA==</key>",                         // 16 bytes, 24 characters
             "connectionMode=\"Simultaneous Open\"", "defaultAddr=\"true\"", "related=\"10.0.0.1:4000\"",
             "type=\"RTCP/AVPF\"", "name=\"opus\"", "<channels>2</channels>", "<apt>111</apt>",
             "direction=\"sendrecv\"", "<body id=\"chat\"><command>info</command></body>",
             "<bandwidth>512000</bandwidth>", "profile=\"AVPF\""}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_EQ(text.find("lite"), std::string::npos);
    // PCMU has one channel: no element.
    EXPECT_EQ(text.find("<channels>1</channels>"), std::string::npos);
    // The RTCP address is not the default one, and that is expressed by leaving the attribute out,
    // not by writing "false".
    EXPECT_EQ(text.find("defaultAddr=\"false\""), std::string::npos);

    KelSessionCapabilities back;
    // Reads from the record itself; the text above is only inspected, never parsed.
    ASSERT_NE(KelSessionCapabilitiesConstructFromScel(&back, &scel, KelTransportManagerGetDefault(), A()), nullptr);
    // The lite flag stays behind; reading states no source limit and source
    // selection.
    KelConnectionSetLite(offer.connections.begin, false);
    // The offer is adjusted to what a read produces, so that the comparison below covers the
    // remaining fields.
    offer.maxSources = -1;
    offer.sourceSelection = true;
    // Header extensions never compare equal as values: their fields are
    // checked, then they are left out of the comparison.
    KelConnection *x = back.connections.begin;
    ASSERT_EQ(KelVectorSize(&x->extensionHeaders), 1u);
    EXPECT_STREQ(KelExtensionHeaderGetUriCStr(x->extensionHeaders.begin), "urn:ietf:params:rtp-hdrext:ssrc-audio-level");
    EXPECT_EQ(KelExtensionHeaderGetId(x->extensionHeaders.begin), 1);
    EXPECT_EQ(KelExtensionHeaderGetDirection(x->extensionHeaders.begin), 0);
    EXPECT_TRUE(x->usingExtensionHeaders);
    // Cleared on both sides, and only after the checks above, which read through pointers into
    // this list.
    KelVectorClear(&x->extensionHeaders);
    KelVectorClear(&offer.connections.begin->extensionHeaders);
    EXPECT_TRUE(KelSessionCapabilitiesEqual(&back, &offer));
    const KelConnection *c = back.connections.begin;
    const KelMasterKey *key = KelSrtpGetMasterKeyAtIndex(KelConnectionGetSrtp(c), 0);
    // Back to raw byte counts, not the 24 and 20 characters of the base64 text.
    EXPECT_EQ(KelMasterKeyGetKeyLength(key), 16);
    EXPECT_EQ(KelMasterKeyGetSaltLength(key), 14);
    const KelTransportAddress *first = KelComponentGetFirstAddress(c->components.begin);
    EXPECT_EQ(*KelTransportAddressGetConnectionMode(first), KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen);
    EXPECT_NE(first->flags & KEL_TRANSPORT_ADDRESS_DEFAULT, 0);
    // PCMU was written without a channels element, so this checks that an absent element reads as
    // one channel.
    EXPECT_EQ(KelMediaGetNumberOfChannels(&c->media.begin[0]), 1u);
    // c, key and first point into this value, so it is destructed only after the last check that
    // uses them.
    KelSessionCapabilitiesDestruct(&back);
    KelScelCapabilitiesDestruct(&scel);
    KelSessionCapabilitiesDestruct(&offer);
    KelTransportAddressDestruct(&rtp);
    KelTransportAddressDestruct(&rtcp);
}

// A peer's description, changed by one step, read back: whether the whole
// description survives, and how many connections, media and addresses.
TEST_F(KelScelTranslationTest, PeerDescriptionsFailOrLoseOnlyTheBadPart) {
    // The change is a plain function pointer, which the lambdas convert to because they capture
    // nothing. The two counts are for the first connection and its first component, and are
    // ignored when reads is false. A null logged means the log is not checked.
    struct Case {
        const char *what;
        void (*change)(KelScelCapabilities *);
        bool reads;
        size_t media;
        size_t addresses;
        const char *logged;
    };
    // Rows with reads false damage something a connection or the description cannot do without.
    // The others lose one list element: three media become two, or the single RTP address becomes
    // none while its component and connection survive.
    const Case cases[] = {
        {"unchanged", [](KelScelCapabilities *) {}, true, 3, 1, nullptr},
        // Payload types above 127 cannot be written again: left out.
        {"medium id 128", [](KelScelCapabilities *s) { KelScelMediaSetIdAttribute(s->connections.begin->receiveMedia.begin, 128); },
         true, 2, 1, "Leaving out medium PCMU of connection 3: payload type 128"},
        {"apt 300", [](KelScelCapabilities *s) { KelScelMediaSetApt(&s->connections.begin->receiveMedia.begin[2], 300); },
         true, 2, 1, "Leaving out medium rtx of connection 3: associated payload type 300"},
        {"component type without /AVPF",
         [](KelScelCapabilities *s) { KelScelComponentSetTypeAttribute(&s->connections.begin->component.begin[1], "RTCP"); },
         false, 0, 0, nullptr},
        {"unknown source type", [](KelScelCapabilities *s) { KelScelSourceSetTypeAttribute(s->sources.begin, "smell"); },
         false, 0, 0, nullptr},
        {"unknown transport",
         [](KelScelCapabilities *s) {
             // The fixture registers no transport under this name, so the address cannot be
             // resolved and is dropped.
             KelScelAddressSetTransportAttribute(s->connections.begin->component.begin->address.begin, "SCTP");
         },
         true, 3, 0, nullptr},
        {"bad related address",
         [](KelScelCapabilities *s) {
             // An unusable related address costs the whole address, not just the attribute.
             KelScelAddressSetRelatedAttribute(s->connections.begin->component.begin->address.begin, "nowhere");
         },
         true, 3, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Everything is rebuilt for each row, since a change alters the record in place and must
        // not leak into the next case.
        KelTransportAddress rtp = Address("127.0.0.1:5000");
        KelTransportAddress rtcp = Address("127.0.0.1:5001");
        KelSessionCapabilities offer;
        BuildOffer(&offer, &rtp, &rtcp);
        KelScelCapabilities scel;
        ASSERT_NE(KelScelCapabilitiesConstructFromGeneric(&scel, &offer, A()), nullptr);
        // The change is made after the conversion, on the wire record, so it can hold values that
        // the writing direction would not produce.
        c.change(&scel);
        KelSessionCapabilities back;
        const bool reads =
            KelSessionCapabilitiesConstructFromScel(&back, &scel, KelTransportManagerGetDefault(), A()) != nullptr;
        EXPECT_EQ(reads, c.reads);
        // A failed read has already undone what it built, so back is inspected and destructed only
        // on success.
        if (reads) {
            EXPECT_EQ(KelVectorSize(&back.connections.begin->media), c.media);
            EXPECT_EQ(KelVectorSize(KelComponentGetAddressList(back.connections.begin->components.begin)),
                      c.addresses);
            // Whatever was read encodes again.
            KelScelCapabilities again;
            ASSERT_NE(KelScelCapabilitiesConstructFromGeneric(&again, &back, A()), nullptr);
            KelScelCapabilitiesDestruct(&again);
            KelSessionCapabilitiesDestruct(&back);
        }
        // The capture spans all rows. Each expected line names its own medium and payload type, so
        // a line left by an earlier row cannot satisfy a later one.
        if (c.logged != nullptr) {
            EXPECT_FALSE(log->Find(c.logged).empty()) << c.logged;
        }
        KelScelCapabilitiesDestruct(&scel);
        KelSessionCapabilitiesDestruct(&offer);
        KelTransportAddressDestruct(&rtp);
        KelTransportAddressDestruct(&rtcp);
    }
}

TEST_F(KelScelTranslationTest, EmptyExtensionListWritesNoExtensionsAndAbsentSourcesReadAsNone) {
    KelSessionCapabilities caps;
    KelSessionCapabilitiesConstructDefault(&caps, A());
    // The flag claims extensions while the list stays empty. The writer goes by the list: the
    // expected text has no ext element, only the bandwidth, which is written even when it is 0.
    caps.hasExtensions = true;
    KelScelCapabilities scel;
    ASSERT_NE(KelScelCapabilitiesConstructFromGeneric(&scel, &caps, A()), nullptr);
    EXPECT_EQ(Text(&scel), "<capabilities><bandwidth>0</bandwidth></capabilities>");
    KelSessionCapabilities back;
    ASSERT_NE(KelSessionCapabilitiesConstructFromScel(&back, &scel, KelTransportManagerGetDefault(), A()), nullptr);
    // Absence reads differently for the two lists: missing sources become a stated but empty list,
    // while missing connections leave hasConnections false. Code that tells "none" from "not
    // stated" depends on this difference.
    EXPECT_TRUE(back.hasSources);
    EXPECT_EQ(KelVectorSize(&back.sources), 0u);
    EXPECT_FALSE(back.hasConnections);
    KelSessionCapabilitiesDestruct(&back);
    KelScelCapabilitiesDestruct(&scel);
    KelSessionCapabilitiesDestruct(&caps);
}

}  // namespace
