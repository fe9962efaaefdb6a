// Connections, components, their descriptions and the SRTP master keys.
#include <gtest/gtest.h>

#include <cstring>

#include "Kel/Signaling/KelConnection.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Transport/KelTransport.h"

namespace {

// A transport whose address operations are all the generic ones.
KelTransportPlugIn plainPlugIn = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, "PLAIN",  true,    false,   false};
// Brace initialisation points its first member at the table above. Being a namespace-scope object,
// it outlives the addresses the tests build on it.
KelTransport plainTransport = {&plainPlugIn};

// Records are built on the allocator from A(), so a test can make any of their allocations fail.
// Google Test creates a new fixture for each test, so a failure armed in one cannot reach the
// next.
class KelConnectionTest : public ::testing::Test {
  protected:
    KelAllocator *A() { return alloc.Get(); }

    // Builds a component from address texts, with no third argument to KelComponentConstruct. The
    // caller owns the result and must hand it to KelComponentDestruct. The checks are EXPECT
    // rather than ASSERT because ASSERT returns without a value, which does not compile in a
    // function that returns one.
    KelComponent Component(KelInt type, std::initializer_list<const char *> addresses) {
        KelComponent c;
        KelComponentConstruct(&c, type, nullptr, A());
        for (const char *text : addresses) {
            KelSocketAddress sa;
            EXPECT_NE(KelSocketAddressConstructCStr(&sa, text), nullptr);
            KelTransportAddress ta;
            EXPECT_NE(KelTransportAddressConstructFromSocketAddress(&ta, &plainTransport, &sa), nullptr);
            EXPECT_TRUE(KelComponentAddAddress(&c, &ta));
            // The temporary is destroyed on each pass while the component stays in use, so the
            // component must not depend on it.
            KelTransportAddressDestruct(&ta);
        }
        return c;
    }

    // Gives a key whose 14 salt bytes are zero and whose 16 key bytes all equal fill. Key(7) and
    // Key(7) therefore compare equal, while Key(7) and Key(8) differ in the key part alone. The
    // caller must destruct the result.
    KelMasterKey Key(KelUint8 fill) {
        KelUint8 salt[14];
        KelUint8 key[16];
        std::memset(salt, 0, sizeof salt);  // binary, zeros included
        std::memset(key, fill, sizeof key);
        KelMasterKey k;
        EXPECT_NE(KelMasterKeyConstruct(&k, salt, sizeof salt, key, sizeof key, A()), nullptr);
        return k;
    }

    KelTestAllocator alloc;
};

TEST_F(KelConnectionTest, NewConnectionAndPresenceOfItsParts) {
    KelConnection c;
    KelConnectionConstruct(&c, 3, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVPF, A());
    EXPECT_TRUE(KelConnectionIsUsingExtensionHeaders(&c));
    EXPECT_EQ(KelConnectionGetMedia(&c), nullptr);
    EXPECT_EQ(KelConnectionGetFeedbackMessages(&c), nullptr);
    EXPECT_EQ(KelConnectionGetExtensionHeaders(&c), nullptr);
    EXPECT_EQ(KelConnectionGetSrtp(&c), nullptr);
    EXPECT_STREQ(KelConnectionGetSourceTypeCStr(&c), "audio");
    EXPECT_EQ(KelConnectionGetUsername(&c), nullptr);
    // Null and empty are separate states here: the getter gives null until a username is set, and
    // setting an empty text makes it present.
    EXPECT_TRUE(KelConnectionSetUsername(&c, ""));
    ASSERT_NE(KelConnectionGetUsername(&c), nullptr);
    EXPECT_STREQ(KelConnectionGetUsername(&c), "");
    EXPECT_EQ(KelConnectionGetPassword(&c), nullptr);

    KelVector_KelMedia media;
    KelVectorConstructDefault(&media, A());
    // The same holds for lists: setting a vector with no items turns the getter from null into a
    // pointer to an empty vector.
    ASSERT_TRUE(KelConnectionSetMedia(&c, &media));
    ASSERT_NE(KelConnectionGetMediaConst(&c), nullptr);
    EXPECT_TRUE(KelVectorEmpty(KelConnectionGetMediaConst(&c)));
    KelVectorDestruct(&media);

    KelComponent rtp = Component(KEL_COMPONENT_RTP, {"10.0.0.1:5000"});
    KelComponent rtcp = Component(KEL_COMPONENT_RTCP, {"10.0.0.1:5001", "10.0.0.2:5001"});
    // The order matters for the checks below. RTCP goes in first and is then repeated after RTP,
    // so a lookup by type has to settle on the entry at index 0.
    KelConnectionAddComponent(&c, &rtcp);
    KelConnectionAddComponent(&c, &rtp);
    KelConnectionAddComponent(&c, &rtcp);
    // The two are the addresses rtcp was built with. If the repeated add joined its addresses to
    // the first entry, there would be four.
    EXPECT_EQ(KelVectorSize(KelComponentGetAddressList(KelConnectionGetComponentByType(&c, KEL_COMPONENT_RTCP))), 2u);
    EXPECT_EQ(KelConnectionGetComponentByType(&c, KEL_COMPONENT_RTCP), KelVectorAtConst(&c.components, 0));
    EXPECT_EQ(KelConnectionGetComponentByType(&c, 7), nullptr);
    KelConnectionClearComponents(&c);
    EXPECT_TRUE(KelVectorEmpty(KelConnectionGetComponentList(&c)));

    // A failed copy leaves the text and its presence as they were.
    alloc.FailNth(1, true);
    // The length matters: a text short enough to be stored without an allocation would be accepted
    // even while the allocator is set to fail, and the failure path would go untested.
    EXPECT_FALSE(KelConnectionSetPassword(&c, "a password long enough to need storage"));
    alloc.FailNone();
    EXPECT_EQ(KelConnectionGetPassword(&c), nullptr);
    KelConnectionUseOldAbaFeedback(&c);
    EXPECT_TRUE(KelConnectionGetUseOldAbaFeedback(&c));

    // The connection's component list was cleared above, yet the two originals still have to be
    // destroyed here, as adding them did not hand them over.
    KelComponentDestruct(&rtp);
    KelComponentDestruct(&rtcp);
    KelConnectionDestruct(&c);
}

// Follows one connection through copying, equality, assignment and key replacement. The objects
// are reused from step to step, so moving a step changes what the later checks see.
TEST_F(KelConnectionTest, EqualityCopiesAndSrtp) {
    KelConnection a, b;
    KelConnectionConstruct(&a, 1, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVP, A());
    KelComponent rtp = Component(KEL_COMPONENT_RTP, {"[::1]:4000"});
    // Set before the component is added, so that the component inside the connection, and later
    // the one in its copy, carries an encryption description.
    KelComponentSetEncryptionCStr(&rtp, "AES_CM", nullptr, 128);
    KelConnectionAddComponent(&a, &rtp);
    KelMasterKey k1 = Key(1), k2 = Key(2);
    KelSrtp srtp;
    KelSrtpConstruct(&srtp, A());
    ASSERT_TRUE(KelSrtpInsertMasterKey(&srtp, &k1));
    // Success returns the argument and failure returns null. The connection holds its own copy:
    // srtp gains k2 further down, and yet a still passes on one key when it is assigned to plain.
    ASSERT_EQ(KelConnectionSetSrtp(&a, &srtp), &srtp);

    // b is raw memory at this point, so it is built with ConstructCopy. KelConnectionAssign is
    // used below on connections that already exist and may hold something to release.
    ASSERT_NE(KelConnectionConstructCopy(&b, &a), nullptr);
    EXPECT_TRUE(KelConnectionEqual(&a, &b));
    ASSERT_NE(KelConnectionGetSrtp(&b), nullptr);
    EXPECT_NE(KelConnectionGetSrtp(&b), KelConnectionGetSrtp(&a));  // deep
    EXPECT_TRUE(KelMasterKeyEqual(KelSrtpGetMasterKeyAtIndex(KelConnectionGetSrtp(&b), 0), &k1));

    // The keys take no part in equality, nor the components' descriptions.
    ASSERT_TRUE(KelSrtpInsertMasterKey(&srtp, &k2));
    // This replaces the keys rather than adding to them. b already holds k1 and srtp holds k1 and
    // k2, so appending would give a list of three where two are expected.
    ASSERT_EQ(KelConnectionSetSrtp(&b, &srtp), &srtp);
    EXPECT_EQ(KelSrtpGetMasterKeyListSize(KelConnectionGetSrtp(&b)), 2u);
    KelComponentSetAuthenticationCStr(KelVectorAt(&b.components, 0), "HMAC_SHA1", "x", 160, 80);
    EXPECT_TRUE(KelConnectionEqual(&a, &b));

    // A profile, a flag or a text makes them differ.
    b.profile = KEL_PROFILE_AVPF;
    EXPECT_FALSE(KelConnectionEqual(&a, &b));
    // The profile, and then the flag, is put back before the next change, so each failed
    // comparison has a single cause. The username stays set until the assignment from plain
    // removes it.
    b.profile = KEL_PROFILE_AVP;
    KelConnectionDontUseExtensionHeaders(&b);
    EXPECT_FALSE(KelConnectionEqual(&a, &b));
    KelConnectionUseExtensionHeaders(&b);
    KelConnectionSetUsername(&b, "u");
    EXPECT_FALSE(KelConnectionEqual(&a, &b));

    // Non-empty feedback message or extension header lists never compare
    // equal, not even to their copy.
    KelConnection c;
    // Comparing c with a before the feedback list is set shows that the list alone causes the
    // mismatch between c and d below.
    KelConnectionConstructCopy(&c, &a);
    EXPECT_TRUE(KelConnectionEqual(&a, &c));
    KelVector_KelFeedbackMessage fb;
    KelVectorConstructDefault(&fb, A());
    KelFeedbackMessage nack;
    KelFeedbackMessageConstruct(&nack, "nack", A());
    KelVectorPushBack(&fb, &nack);
    KelFeedbackMessageDestruct(&nack);
    KelConnectionSetFeedbackMessages(&c, &fb);
    KelVectorDestruct(&fb);
    KelConnection d;
    KelConnectionConstructCopy(&d, &c);
    EXPECT_FALSE(KelConnectionEqual(&c, &d));

    // Assignment drops keys the source lacks and copies the rest.
    KelConnection plain;
    KelConnectionConstruct(&plain, 9, KEL_SOURCETYPE_TEXT, KEL_PROFILE_AVP, A());
    // b goes in with two keys, a username and video as its source type, and has to come out equal
    // to plain, which has none of these.
    ASSERT_NE(KelConnectionAssign(&b, &plain), nullptr);
    EXPECT_EQ(KelConnectionGetSrtp(&b), nullptr);
    EXPECT_TRUE(KelConnectionEqual(&b, &plain));
    // The opposite direction: the target has no keys and must allocate room for them. The count is
    // one because a was never given k2.
    ASSERT_NE(KelConnectionAssign(&plain, &a), nullptr);
    ASSERT_NE(KelConnectionGetSrtp(&plain), nullptr);
    EXPECT_EQ(KelSrtpGetMasterKeyListSize(KelConnectionGetSrtp(&plain)), 1u);
    KelConnectionDestruct(&plain);

    // A failed key copy is reported and leaves the connection without keys.
    KelConnection e;
    KelConnectionConstruct(&e, 2, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVP, A());
    // Armed after e is constructed, so the first allocation to fail belongs to the key copy and
    // not to the construction.
    alloc.FailNth(1);
    EXPECT_EQ(KelConnectionSetSrtp(&e, &srtp), nullptr);
    EXPECT_EQ(KelConnectionGetSrtp(&e), nullptr);
    alloc.FailNone();

    // plain is missing from this list because it was destroyed above, and a second destruct would
    // work on released contents.
    for (KelConnection *x : {&a, &b, &c, &d, &e}) {
        KelConnectionDestruct(x);
    }
    KelSrtpDestruct(&srtp);
    KelMasterKeyDestruct(&k1);
    KelMasterKeyDestruct(&k2);
    KelComponentDestruct(&rtp);
}

// Both conversions keep 1 and 2 and turn any other tested input into 1, including zero, a negative
// number and the largest 32-bit signed value. For example, 3 becomes 1 instead of being refused.
TEST_F(KelConnectionTest, ProfileValues) {
    const struct {
        KelInt in;
        KelInt out;
    } cases[] = {{1, 1}, {2, 2}, {0, 1}, {3, 1}, {-1, 1}, {0x7FFFFFFF, 1}};
    for (const auto &c : cases) {
        EXPECT_EQ(KelProfileToRtcpSessionProfile(c.in), c.out) << c.in;
        EXPECT_EQ(static_cast<KelInt>(KelProfileFromRtcpSessionProfile(c.in)), c.out) << c.in;
    }
}

TEST_F(KelConnectionTest, ComponentDescriptions) {
    KelComponent c = Component(KEL_COMPONENT_RTP, {"192.0.2.1:1000"});
    EXPECT_EQ(KelComponentGetEncryptionMethodCStr(&c), nullptr);
    EXPECT_EQ(KelComponentGetEncryptionKeyLength(&c), 0);
    EXPECT_EQ(KelComponentGetAuthenticationModeCStr(&c), nullptr);
    EXPECT_EQ(KelComponentGetAuthenticationTagLength(&c), 0);

    ASSERT_TRUE(KelComponentSetEncryptionCStr(&c, "AES_CM", nullptr, 128));
    // The numbers are the key length followed by the tag length, as the getters below confirm with
    // 160 and 80.
    ASSERT_TRUE(KelComponentSetAuthenticationCStr(&c, "HMAC_SHA1", nullptr, 160, 80));
    // An unset mode: null for encryption, empty text for authentication.
    EXPECT_EQ(KelComponentGetEncryptionModeCStr(&c), nullptr);
    EXPECT_EQ(KelComponentGetEncryptionMode(&c), nullptr);
    ASSERT_NE(KelComponentGetAuthenticationModeCStr(&c), nullptr);
    EXPECT_STREQ(KelComponentGetAuthenticationModeCStr(&c), "");
    EXPECT_EQ(KelComponentGetAuthenticationKeyLength(&c), 160);
    EXPECT_EQ(KelComponentGetAuthenticationTagLength(&c), 80);

    // A second call replaces the method and keeps the description.
    const KelEncryptDescription *before = KelComponentGetEncryptDescription(&c);
    // The unchanged pointer shows that the description is updated in place. A pointer fetched
    // earlier therefore stays valid and shows the new method, mode and length.
    ASSERT_TRUE(KelComponentSetEncryptionCStr(&c, "AES_F8", "f8", 256));
    EXPECT_EQ(KelComponentGetEncryptDescription(&c), before);
    EXPECT_STREQ(KelComponentGetEncryptionMethodCStr(&c), "AES_F8");
    EXPECT_STREQ(KelComponentGetEncryptionModeCStr(&c), "f8");
    EXPECT_EQ(KelComponentGetEncryptionKeyLength(&c), 256);

    // Copies are deep; equality ignores the descriptions.
    KelComponent copy;
    ASSERT_NE(KelComponentConstructCopy(&copy, &c), nullptr);
    EXPECT_NE(KelComponentGetEncryptDescription(&copy), KelComponentGetEncryptDescription(&c));
    EXPECT_STREQ(KelComponentGetEncryptionModeCStr(&copy), "f8");
    EXPECT_EQ(KelComponentGetAuthenticationTagLength(&copy), 80);
    // Same type and address as c but without descriptions. Equality and both orderings are checked
    // together because they must agree: two equal components may not sort before one another.
    KelComponent bare = Component(KEL_COMPONENT_RTP, {"192.0.2.1:1000"});
    EXPECT_TRUE(KelComponentEqual(&bare, &c));
    EXPECT_FALSE(KelComponentLess(&bare, &c));
    EXPECT_FALSE(KelComponentLess(&c, &bare));
    // Assignment frees what the source lacks and allocates what it has.
    ASSERT_NE(KelComponentAssign(&copy, &bare), nullptr);
    EXPECT_EQ(KelComponentGetEncryptDescription(&copy), nullptr);
    EXPECT_EQ(KelComponentGetAuthDescription(&copy), nullptr);
    ASSERT_NE(KelComponentAssign(&bare, &c), nullptr);
    EXPECT_STREQ(KelComponentGetAuthenticationMethodCStr(&bare), "HMAC_SHA1");
    // Differs from c in the port alone, 1001 against 1000, which is enough to make the two
    // unequal.
    KelComponent other = Component(KEL_COMPONENT_RTP, {"192.0.2.1:1001"});
    EXPECT_FALSE(KelComponentEqual(&other, &c));
    EXPECT_EQ(KelComponentGetFirstAddress(&other), KelVectorAtConst(&other.addressList, 0));

    // Every allocation of a copy failing in turn leaves nothing behind.
    for (size_t n = 1; n < 12; ++n) {
        // Small values of n hit an allocation inside the copy; once n exceeds the number the copy
        // makes, the copy succeeds. x is destroyed on success alone, since a failed construction
        // leaves nothing to destruct.
        alloc.FailNth(n);
        KelComponent x;
        if (KelComponentConstructCopy(&x, &c) != nullptr) {
            KelComponentDestruct(&x);
        }
        alloc.FailNone();
    }
    for (KelComponent *x : {&c, &copy, &bare, &other}) {
        KelComponentDestruct(x);
    }
    KelComponent empty;
    KelComponentConstruct(&empty, KEL_COMPONENT_RTCP, nullptr, A());
    // A component without addresses yields null here, so callers must test the result before using
    // it.
    EXPECT_EQ(KelComponentGetFirstAddress(&empty), nullptr);
    KelComponentDestruct(&empty);

    KelEncryptDescription e;
    KelEncryptDescriptionConstructCStr(&e, "AES_CM", A());
    EXPECT_EQ(KelEncryptDescriptionGetModeCStr(&e), nullptr);
    // As with the username, an empty mode counts as set, and the getter changes from null to an
    // empty text.
    EXPECT_TRUE(KelEncryptDescriptionSetModeCStr(&e, ""));
    EXPECT_STREQ(KelEncryptDescriptionGetModeCStr(&e), "");
    KelEncryptDescriptionDestruct(&e);
}

TEST_F(KelConnectionTest, MasterKeys) {
    KelMasterKey a = Key(7), b = Key(7), c = Key(8);
    EXPECT_EQ(KelMasterKeyGetSaltLength(&a), 14);
    EXPECT_EQ(KelMasterKeyGetKeyLength(&a), 16);
    // Salt and key are binary with stored lengths. A zero byte does not end them, which is why all
    // 14 salt bytes count although each is zero.
    EXPECT_EQ(KelMasterKeyGetSalt(&a)[5], 0);
    EXPECT_TRUE(KelMasterKeyEqual(&a, &b));
    EXPECT_FALSE(KelMasterKeyEqual(&a, &c));  // equal salts, different keys
    const KelUint8 shortSalt[3] = {0, 0, 1};
    // Replacing the salt with a shorter one must bring the length down from 14 to 3. The key part
    // of b still matches a, so the salt alone makes them unequal.
    EXPECT_TRUE(KelMasterKeySetSalt(&b, shortSalt, 3));
    EXPECT_FALSE(KelMasterKeyEqual(&a, &b));
    EXPECT_EQ(KelMasterKeyGetSaltLength(&b), 3);

    EXPECT_EQ(KelMasterKeyGetMki(&a), nullptr);
    EXPECT_EQ(KelMasterKeyGetMkiCStr(&a), nullptr);
    EXPECT_EQ(KelMasterKeyGetMkiLength(&a), 0);
    EXPECT_EQ(KelMasterKeyGetReplayWindowSize(&a), 0);
    EXPECT_EQ(KelMasterKeyGetLifeTime(&a), 0);
    EXPECT_EQ(KelMasterKeyGetKeyDerivationRate(&a), 0);
    EXPECT_TRUE(KelMasterKeySetMkiData(&a, "1", 4));
    EXPECT_EQ(KelMasterKeyGetMkiLength(&a), 4);
    EXPECT_STREQ(KelMasterKeyGetMkiCStr(&a), "1");
    KelMasterKeySetReplayWindowSize(&a, 128);

    KelMasterKey copy;
    ASSERT_NE(KelMasterKeyConstructCopy(&copy, &a), nullptr);
    EXPECT_EQ(KelMasterKeyGetMkiLength(&copy), 4);
    EXPECT_EQ(KelMasterKeyGetReplayWindowSize(&copy), 128);
    EXPECT_EQ(std::memcmp(KelMasterKeyGetKey(&copy), KelMasterKeyGetKey(&a), 16), 0);

    KelSrtp s, t;
    KelSrtpConstruct(&s, A());
    for (KelMasterKey *k : {&a, &b, &c}) {
        // The insertion order is kept, so index 2 of the copied list has to hold c.
        ASSERT_TRUE(KelSrtpInsertMasterKey(&s, k));
    }
    ASSERT_NE(KelSrtpConstructCopy(&t, &s), nullptr);
    ASSERT_EQ(KelSrtpGetMasterKeyListSize(&t), 3u);
    EXPECT_TRUE(KelMasterKeyEqual(KelSrtpGetMasterKeyAtIndex(&t, 2), &c));
    alloc.FailNth(1, true);
    // A failed insertion must not leave a half-made entry behind, so the size checked below is
    // still three.
    EXPECT_FALSE(KelSrtpInsertMasterKey(&s, &a));
    alloc.FailNone();
    EXPECT_EQ(KelSrtpGetMasterKeyListSize(&s), 3u);
    KelSrtpDestruct(&s);
    KelSrtpDestruct(&t);
    for (KelMasterKey *k : {&a, &b, &c, &copy}) {
        KelMasterKeyDestruct(k);
    }
}

}  // namespace
