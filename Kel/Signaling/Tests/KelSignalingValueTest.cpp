// Sources, identities, properties, persons, payload formats, feedback
// messages, extension headers, show parameters and generic data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Signaling/KelExtensionHeader.h"
#include "Kel/Signaling/KelFeedbackMessage.h"
#include "Kel/Signaling/KelGenericData.h"
#include "Kel/Signaling/KelIdentity.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Signaling/KelPerson.h"
#include "Kel/Signaling/KelShowParameters.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

// Gives the tests one allocator, with a failure switch, behind the name A(). The framework builds
// a new fixture for each test, so a failure armed in one test does not carry over to the next.
class KelSignalingValueTest : public ::testing::Test {
  protected:
    KelAllocator *A() { return alloc.Get(); }

    // A source list from (id, name) pairs, in the order given.
    KelVector_KelSource Sources(std::initializer_list<std::pair<KelUint, const char *>> items) {
        // Returned by value as a plain struct, so the caller takes over the storage and has to
        // call KelVectorDestruct on it.
        KelVector_KelSource v;
        KelVectorConstructDefault(&v, A());
        for (const auto &[id, name] : items) {
            KelSource s;
            KelSourceConstruct(&s, KEL_SOURCETYPE_VIDEO, id, A());
            KelSourceSetNameCStr(&s, name);
            KelVectorPushBack(&v, &s);
            // The push stored a copy, so the local source with its name has to be released on each
            // round.
            KelSourceDestruct(&s);
        }
        return v;
    }

    // Writes each source as "id:name", for example "3:c", in stored order. Nothing is sorted here,
    // so comparisons against the result also check the order of the list.
    static std::vector<std::string> Ids(const KelVector_KelSource *v) {
        std::vector<std::string> out;
        for (const KelSource *s = v->begin; s != v->end; ++s) {
            out.push_back(std::to_string(s->id) + ":" + KelSourceGetNameCStr(s));
        }
        return out;
    }

    KelTestAllocator alloc;
};

TEST_F(KelSignalingValueTest, SourceTypeTexts) {
    // Starts at a value that is not a real type, so a call that returned true without writing the
    // output would fail.
    KelSourceType t = KEL_SOURCETYPE_MAX;
    // The position in this array is the expected enum value, so "video" stands for 0 and "MESSAGE"
    // for 4. The mixed capitals show that the match ignores case. A new source type needs an entry
    // here, or the loop runs past the end of the array.
    const char *accepted[] = {"video", "AUDIO", "Application", "tExT", "MESSAGE"};
    for (KelUint i = 0; i < KEL_SOURCETYPE_MAX; ++i) {
        ASSERT_TRUE(KelSourceTypeGetFromCStr(accepted[i], &t)) << accepted[i];
        EXPECT_EQ(t, static_cast<KelSourceType>(i));
    }
    EXPECT_STREQ(KelSourceTypeToStr(KEL_SOURCETYPE_APPLICATION), "application");
    // Values from the first one past the end up to the largest. 0xFFFFFFFF would read as -1 in a
    // signed comparison and slip under a bare upper limit.
    for (KelUint outOfRange : {5u, 6u, 255u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(KelSourceTypeToStr(static_cast<KelSourceType>(outOfRange)), "ERROR!") << outOfRange;
    }
    // One letter too many, nothing, and one letter too few: the whole text has to match, not a
    // prefix.
    for (const char *refused : {"videos", "", "vide"}) {
        t = KEL_SOURCETYPE_AUDIO;
        EXPECT_FALSE(KelSourceTypeGetFromCStr(refused, &t)) << refused;
        EXPECT_EQ(t, KEL_SOURCETYPE_AUDIO);  // untouched
    }
}

TEST_F(KelSignalingValueTest, SourceEqualityIsByIdIdentityByContent) {
    KelSource a, b;
    KelSourceConstruct(&a, KEL_SOURCETYPE_VIDEO, 7, A());
    // The copy starts identical, and from here on one field at a time is made different and then
    // equal again, so each failed comparison has a single cause.
    KelSourceConstructCopy(&b, &a);
    EXPECT_TRUE(KelSourceIdentical(&a, &b));
    KelSourceSetNameCStr(&b, "cam");
    EXPECT_TRUE(KelSourceEqual(&a, &b));
    EXPECT_FALSE(KelSourceIdentical(&a, &b));
    // An empty name equals a name that was not set, so the next difference comes from the
    // secondary id alone.
    KelSourceSetNameCStr(&b, "");
    KelSourceSetSecondaryId(&b, 3);
    EXPECT_FALSE(KelSourceIdentical(&a, &b));
    KelSourceSetSecondaryId(&a, 3);
    EXPECT_TRUE(KelSourceIdentical(&a, &b));
    KelSourceSetMode(&a, true);
    EXPECT_FALSE(KelSourceIdentical(&a, &b));
    // Restored before the global id is set, or the mode would explain the inequality below.
    KelSourceSetMode(&a, false);
    KelString g;
    KelStringConstructCStr(&g, "global", A());
    EXPECT_TRUE(KelSourceSetGlobalId(&a, &g));
    EXPECT_FALSE(KelSourceIdentical(&a, &b));
    // The source holds its own copy of the text: it is still read as "global" after this release.
    KelStringDestruct(&g);
    // Less orders ids as unsigned numbers.
    KelSourceSetId(&b, 0x80000000u);
    // Compares 7 with 2147483648. As signed numbers the second would be negative and would sort
    // first.
    EXPECT_TRUE(KelSourceLess(&a, &b));
    // Exchanges the whole contents, owned strings included: the large id moves to a and the global
    // id to b. Both are destructed once as usual afterwards.
    KelSourceSwap(&a, &b);
    EXPECT_EQ(KelSourceGetId(&a), 0x80000000u);
    EXPECT_STREQ(KelStringGetCStr(KelSourceGetGlobalId(&b)), "global");
    KelSourceDestruct(&a);
    KelSourceDestruct(&b);
}

// Covers the two ways the comparison works: without an old list it is a plain copy, with one it
// matches the sources by id and sorts what it reports.
TEST_F(KelSignalingValueTest, SourceChangesAreSortedAndComplete) {
    KelVector_KelSource added, changed, removed;
    for (auto *v : {&added, &changed, &removed}) {
        KelVectorConstructDefault(v, A());
    }
    // A null old list copies the new list into added and leaves the others.
    KelVector_KelSource marker = Sources({{99, "x"}});
    // Content that does not belong to the comparison, so the checks below can tell an untouched
    // list from one that was cleared.
    KelVectorAssign(&changed, &marker);
    KelVectorAssign(&removed, &marker);
    KelVector_KelSource n = Sources({{3, "c"}, {1, "a"}});
    ASSERT_TRUE(KelSourceUtilParseSourceChanges(&n, nullptr, &added, &changed, &removed));
    // The order 3, 1 is that of the input; the sorting seen in the cases below does not apply to
    // the plain copy.
    EXPECT_EQ(Ids(&added), (std::vector<std::string>{"3:c", "1:a"}));
    EXPECT_EQ(Ids(&changed), (std::vector<std::string>{"99:x"}));
    EXPECT_EQ(Ids(&removed), (std::vector<std::string>{"99:x"}));

    // In the first case id 1 is only in the new list and so added, id 2 is only in the old list
    // and so removed, and id 3 is in both with another name, so it is changed and reported with
    // its new content, "3:new". In the last case 4 and 8 merely trade places, which is no change,
    // and only id 0 is removed.
    struct Case {
        std::initializer_list<std::pair<KelUint, const char *>> newList, oldList;
        std::vector<std::string> added, changed, removed;
    } cases[] = {
        {{{1, "a"}, {3, "new"}}, {{3, "old"}, {2, "b"}}, {"1:a"}, {"3:new"}, {"2:b"}},
        {{}, {{5, "e"}, {4, "d"}}, {}, {}, {"4:d", "5:e"}},
        {{{9, "i"}, {2, "b"}, {6, "f"}}, {}, {"2:b", "6:f", "9:i"}, {}, {}},
        {{{4, "same"}, {8, "h"}}, {{8, "h"}, {4, "same"}, {0, "z"}}, {}, {}, {"0:z"}},
    };
    for (const Case &c : cases) {
        KelVector_KelSource nl = Sources(c.newList), ol = Sources(c.oldList);
        // The lists still hold entries from the previous comparison, and clearing them keeps each
        // case independent of the one before.
        for (auto *v : {&added, &changed, &removed}) {
            KelVectorClear(v);
        }
        ASSERT_TRUE(KelSourceUtilParseSourceChanges(&nl, &ol, &added, &changed, &removed));
        // Results come out by ascending id whatever the input order: 9, 2, 6 is reported as 2, 6,
        // 9.
        EXPECT_EQ(Ids(&added), c.added);
        EXPECT_EQ(Ids(&changed), c.changed);
        EXPECT_EQ(Ids(&removed), c.removed);
        KelVectorDestruct(&nl);
        KelVectorDestruct(&ol);
    }

    // The same properties in another order count as a change.
    KelVector_KelSource nl = Sources({{1, "a"}}), ol = Sources({{1, "a"}});
    KelProperty p, q;
    KelPropertyConstructCStr(&p, "k1", "v1", A());
    KelPropertyConstructCStr(&q, "k2", "v2", A());
    // KelVectorAt gives a pointer into the list, so the property is added to the stored source and
    // not to a copy.
    KelSourceAddProperty(KelVectorAt(&nl, 0), &p);
    KelSourceAddProperty(KelVectorAt(&nl, 0), &q);
    KelSourceAddProperty(KelVectorAt(&ol, 0), &q);
    KelSourceAddProperty(KelVectorAt(&ol, 0), &p);
    // The list still holds the result of the last case. Only this one is cleared, as the check
    // below looks at no other.
    KelVectorClear(&changed);
    ASSERT_TRUE(KelSourceUtilParseSourceChanges(&nl, &ol, &added, &changed, &removed));
    EXPECT_EQ(KelVectorSize(&changed), 1u);
    KelPropertyDestruct(&p);
    KelPropertyDestruct(&q);

    // A failed copy reports false and leaves nothing behind.
    alloc.FailNth(1);
    EXPECT_FALSE(KelSourceUtilParseSourceChanges(&nl, &ol, &added, &changed, &removed));
    alloc.FailNone();
    // The output lists stay valid after the failed call and are released like the inputs.
    for (auto *v : {&added, &changed, &removed, &marker, &n, &nl, &ol}) {
        KelVectorDestruct(v);
    }
}

TEST_F(KelSignalingValueTest, AddingAPropertyReportsStorageFailure) {
    KelSource s;
    KelSourceConstruct(&s, KEL_SOURCETYPE_AUDIO, 1, A());
    KelMedia m;
    KelMediaConstruct(&m, 96, "H264", A());
    KelProperty p;
    KelPropertyConstructCStr(&p, "profile-level-id", "42e01f", A());
    // With the second argument set the failure lasts until FailNone: the two adds below both have
    // to fail without arming it again.
    alloc.FailNth(1, true);
    EXPECT_FALSE(KelSourceAddProperty(&s, &p));
    EXPECT_FALSE(KelMediaAddProperty(&m, &p));
    alloc.FailNone();
    // A refused property leaves the list as it was, so the same add can simply be tried again once
    // storage is available.
    EXPECT_EQ(KelVectorSize(&s.properties), 0u);
    EXPECT_TRUE(KelSourceAddProperty(&s, &p));
    EXPECT_TRUE(KelMediaAddProperty(&m, &p));
    KelVector_KelProperty out;
    KelPropertyListConstructDefault(&out, A());
    // Fills a list the caller has constructed and later destructs on its own, apart from the
    // format.
    ASSERT_TRUE(KelMediaGetProperties(&m, &out));
    ASSERT_EQ(KelPropertyListSize(&out), 1u);
    EXPECT_TRUE(KelPropertyIsEqualCStr(KelPropertyListAtConst(&out, 0), "profile-level-id"));
    // Property names are compared with case, unlike the source type texts above.
    EXPECT_FALSE(KelPropertyIsEqualCStr(KelPropertyListAtConst(&out, 0), "Profile-level-id"));
    EXPECT_STREQ(KelPropertyGetValueCStr(KelPropertyListAtConst(&out, 0)), "42e01f");
    KelPropertyListDestruct(&out);
    KelPropertyDestruct(&p);
    KelMediaDestruct(&m);
    KelSourceDestruct(&s);
}

TEST_F(KelSignalingValueTest, IdentityListsAreSets) {
    // The getters accept null and answer null, so a missing identity needs no check before the
    // call.
    EXPECT_EQ(KelIdentityGetName(nullptr), nullptr);
    EXPECT_EQ(KelIdentityGetVersion(nullptr), nullptr);
    KelVector_KelIdentity list;
    KelVectorConstructDefault(&list, A());
    KelIdentity a, b;
    KelIdentityConstruct(&a, "client", "1.0", A());
    KelIdentityConstruct(&b, "client", "2.0", A());
    // The names are equal, so the version decides: "1.0" sorts before "2.0".
    EXPECT_TRUE(KelIdentityLess(&a, &b));
    EXPECT_FALSE(KelIdentityLess(&b, &a));
    EXPECT_TRUE(KelIdentityListAddIdentity(&list, &a));
    // Adding a duplicate succeeds without storing it. True therefore means that the identity is in
    // the list now, not that the list grew.
    EXPECT_TRUE(KelIdentityListAddIdentity(&list, &a));
    EXPECT_EQ(KelVectorSize(&list), 1u);
    // The same name with another version is another identity.
    EXPECT_FALSE(KelIdentityListFindIdentity(&list, &b));
    EXPECT_TRUE(KelIdentityListAddIdentity(&list, &b));
    EXPECT_TRUE(KelIdentityListRemoveIdentity(&list, &a));
    // Removing what is no longer there succeeds as well; callers cannot learn from the result
    // whether something was taken out.
    EXPECT_TRUE(KelIdentityListRemoveIdentity(&list, &a));
    ASSERT_EQ(KelVectorSize(&list), 1u);
    EXPECT_STREQ(KelIdentityGetVersion(KelVectorAtConst(&list, 0)), "2.0");
    // Returns the stored name after the change, so the result can be tested for success.
    EXPECT_STREQ(KelIdentitySetName(&a, "other"), "other");
    KelIdentityDestruct(&a);
    KelIdentityDestruct(&b);
    KelVectorDestruct(&list);
}

TEST_F(KelSignalingValueTest, PersonSources) {
    KelUri uri;
    ASSERT_NE(KelUriConstructCStr(&uri, "scip:alice@example.net", A()), nullptr);
    KelPerson p;
    ASSERT_NE(KelPersonConstruct(&p, &uri, "Alice", A()), nullptr);
    KelVector_KelSource v = Sources({{1, "a"}, {2, "b"}, {1, "dup"}});
    // Takes a pointer and a count in place of a vector. Duplicate ids are kept, which the removals
    // below depend on.
    ASSERT_TRUE(KelPersonSetSources(&p, v.begin, KelVectorSize(&v)));
    // The result is the number of sources left, not the number removed. An unknown id gives 3, the
    // full count.
    EXPECT_EQ(KelPersonRemoveSource(&p, 42), 3u);
    // Removes the first match alone: of the two sources with id 1, "1:a" goes and "1:dup" stays,
    // so 2 are left. Clearing out an id completely takes repeated calls until the count stops
    // falling.
    EXPECT_EQ(KelPersonRemoveSource(&p, 1), 2u);
    EXPECT_EQ(Ids(KelPersonGetSources(&p)), (std::vector<std::string>{"2:b", "1:dup"}));
    KelPerson q;
    ASSERT_NE(KelPersonConstructCopy(&q, &p), nullptr);
    KelPersonSetName(&q, "Other");
    EXPECT_TRUE(KelPersonEqual(&p, &q));  // URIs only
    KelPersonDestruct(&q);
    KelPersonDestruct(&p);
    KelVectorDestruct(&v);
    KelUriDestruct(&uri);
}

TEST_F(KelSignalingValueTest, PayloadFormats) {
    KelMedia h96, h97, rtxCaps, rtxUnset, fec;
    KelMediaConstruct(&h96, 96, "H264", A());
    KelMediaConstruct(&h97, 97, "H264", A());
    for (KelMedia *m : {&h96, &h97}) {
        KelMediaSetClockRate(m, 90000);
    }
    // The payload types 96 and 97 differ, so neither equality nor the hash takes the number into
    // account. The two have to agree on this, since equal formats must give equal hashes.
    EXPECT_TRUE(KelMediaEqual(&h96, &h97));
    EXPECT_EQ(KelMediaHash(&h96), KelMediaHash(&h97));
    KelMediaConstruct(&rtxCaps, 98, "RTX", A());
    KelMediaConstruct(&rtxUnset, 99, "rtx", A());
    // Written straight to the field, which bypasses the step that marks the number as set. The
    // search for 96 below must skip this entry.
    rtxUnset.associatedPayloadType = 96;  // the number matches but was never set
    KelMediaConstructUlpFec(&fec, 100, 90000, A());
    EXPECT_FALSE(KelMediaIsRtx(&rtxCaps));
    EXPECT_TRUE(KelMediaIsUlpFec(&fec));

    // Bindings are absent until set.
    EXPECT_EQ(KelMediaGetBindings(&h96), nullptr);
    // A search in an absent list is answered with false.
    EXPECT_FALSE(KelMediaFindBinding(&h96, 0));
    EXPECT_TRUE(KelMediaAddBinding(&h96, 5));
    EXPECT_TRUE(KelMediaFindBinding(&h96, 5));
    // Clearing goes back to absent and not to an empty list, so the getter answers null again.
    KelMediaClearBinding(&h96);
    EXPECT_EQ(KelMediaGetBindings(&h96), nullptr);

    KelVector_KelMedia list;
    KelVectorConstructDefault(&list, A());
    // The two H264 formats stand first and last, so the pruning checks also show that the
    // survivors keep their order.
    for (KelMedia *m : {&h96, &rtxCaps, &rtxUnset, &fec, &h97}) {
        KelVectorPushBack(&list, m);
    }
    // Left unconstructed on purpose of the search: a successful one builds the copy, which then
    // has to be destructed, while a failed one leaves nothing to release.
    KelMedia found;
    EXPECT_FALSE(KelMediaVectorFindRtx(&list, 96, &found));
    KelMedia rtx;
    KelMediaConstructRtx(&rtx, 101, 90000, 96, A());
    KelVectorPushBack(&list, &rtx);
    ASSERT_TRUE(KelMediaVectorFindRtx(&list, 96, &found));
    EXPECT_EQ(KelMediaGetPayloadType(&found), 101u);
    KelMediaDestruct(&found);
    // A null output asks just whether such a format exists.
    ASSERT_TRUE(KelMediaVectorFindUlpFec(&list, nullptr));

    KelVector_KelMedia pruned;
    KelVectorConstructCopy(&pruned, &list);
    KelMediaVectorPruneRtx(&pruned);
    // Of the six entries the three retransmission formats go, with or without an associated
    // number, and 96, 100 and 97 stay.
    EXPECT_EQ(KelVectorSize(&pruned), 3u);  // "RTX" in capitals is removed too
    // Goes one step further and drops the error correction format too, which leaves 96 and 97.
    KelMediaVectorPruneNonCodecs(&list);
    ASSERT_EQ(KelVectorSize(&list), 2u);
    EXPECT_EQ(KelMediaGetPayloadType(KelVectorAtConst(&list, 1)), 97u);

    // Minimal copies keep the identity of the format only.
    KelMediaAddBinding(&rtx, 3);
    KelMedia minimal;
    // The associated payload type is carried over, while the binding added just before is not.
    KelMediaConstructMinimalCopy(&minimal, &rtx);
    EXPECT_TRUE(KelMediaHasAssociatedPayloadType(&minimal));
    EXPECT_EQ(KelMediaGetBindings(&minimal), nullptr);
    KelMediaDestruct(&minimal);

    for (KelMedia *m : {&h96, &h97, &rtxCaps, &rtxUnset, &fec, &rtx}) {
        KelMediaDestruct(m);
    }
    KelVectorDestruct(&pruned);
    KelVectorDestruct(&list);
}

TEST_F(KelSignalingValueTest, PayloadListDifference) {
    // Numbers the formats from 96 by position, so {"R", "Q"} becomes R/96 and Q/97.
    auto list = [&](std::initializer_list<const char *> names) {
        KelVector_KelMedia v;
        KelVectorConstructDefault(&v, A());
        KelUint pt = 96;
        for (const char *n : names) {
            KelMedia m;
            KelMediaConstruct(&m, pt++, n, A());
            KelVectorPushBack(&v, &m);
            KelMediaDestruct(&m);
        }
        return v;
    };
    // Writes each format as codec and number, such as "P/96".
    auto names = [](const KelVector_KelMedia *v) {
        std::vector<std::string> out;
        for (const KelMedia *m = v->begin; m != v->end; ++m) {
            out.push_back(std::string(KelMediaGetCodecMimeTypeCStr(m)) + "/" + std::to_string(m->payloadType));
        }
        return out;
    };
    KelVector_KelMedia a = list({"P", "Q"}), b = list({"R", "Q"});
    KelVector_KelMedia onlyB = list({}), onlyA = list({}), both = list({});
    // Mind the order of the outputs: what only the second list has comes before what only the
    // first has. P and R share the number 96 and still count as different, so the codec decides
    // and not the number.
    KelMediaVectorDiff(&a, &b, &onlyB, &onlyA, &both);
    EXPECT_EQ(names(&onlyA), (std::vector<std::string>{"P/96"}));
    EXPECT_EQ(names(&both), (std::vector<std::string>{"Q/97"}));  // the first list's copy
    EXPECT_EQ(names(&onlyB), (std::vector<std::string>{"R/96"}));
    // Null outputs are skipped. Q is found a second time, so the list grows from one entry to two.
    KelMediaVectorDiff(&a, &b, nullptr, nullptr, &both);  // appended, not cleared
    EXPECT_EQ(KelVectorSize(&both), 2u);
    for (auto *v : {&a, &b, &onlyB, &onlyA, &both}) {
        KelVectorDestruct(v);
    }
}

TEST_F(KelSignalingValueTest, ExtensionHeaderAndFeedbackMerges) {
    KelVector_KelExtensionHeader offered, supported;
    KelVectorConstructDefault(&offered, A());
    KelVectorConstructDefault(&supported, A());
    struct {
        const char *uri;
        KelInt direction;
    } offers[] = {{"urn:u1", KEL_EXTENSIONHEADER_SENDONLY}, {"urn:u2", KEL_EXTENSIONHEADER_SENDRECV},
                  {"urn:u3", KEL_EXTENSIONHEADER_RECVONLY}, {"urn:u4", KEL_EXTENSIONHEADER_INACTIVE}};
    // The offered headers get the ids 1 to 4 and the supported ones all get 9, so the checks can
    // tell whose id survives the merge.
    KelInt id = 1;
    for (const auto &o : offers) {
        KelExtensionHeader h;
        KelExtensionHeaderConstruct(&h, o.uri, id++, A());
        EXPECT_EQ(KelExtensionHeaderGetDirection(&h), KEL_EXTENSIONHEADER_INACTIVE);
        KelExtensionHeaderSetDirection(&h, o.direction);
        KelVectorPushBack(&offered, &h);
        KelExtensionHeaderDestruct(&h);
    }
    for (const char *uri : {"URN:U1", "urn:u3", "urn:u4", "urn:other"}) {
        KelExtensionHeader h;
        KelExtensionHeaderConstruct(&h, uri, 9, A());
        KelVectorPushBack(&supported, &h);
        KelExtensionHeaderDestruct(&h);
    }
    // Reduces the first list to the URIs the second also has, ignoring case, and turns the
    // directions round to the answering side. urn:u2 has no partner and goes. The kept entries
    // retain the offered spelling and id: "urn:u1" with 1, not "URN:U1" with 9.
    KelExtensionHeaderCompareAndMerge_(&offered, &supported);
    ASSERT_EQ(KelVectorSize(&offered), 3u);
    // Taken after the merge, because removing entries can shift the elements that remain.
    const KelExtensionHeader *h = offered.begin;
    EXPECT_STREQ(KelExtensionHeaderGetUriCStr(h), "urn:u1");
    EXPECT_EQ(KelExtensionHeaderGetId(h), 1);
    // The offer to send only becomes receive only, and the next entry, urn:u3, goes the other way.
    // Inactive stays inactive.
    EXPECT_EQ(h[0].direction, KEL_EXTENSIONHEADER_RECVONLY);
    EXPECT_EQ(h[1].direction, KEL_EXTENSIONHEADER_SENDONLY);
    EXPECT_EQ(h[2].direction, KEL_EXTENSIONHEADER_INACTIVE);
    // Never equal: a non-empty list differs even from its copy.
    KelVector_KelExtensionHeader copy;
    KelVectorConstructCopy(&copy, &offered);
    // Comparing two such lists can therefore not be used to find out whether the headers changed.
    EXPECT_FALSE(KelVectorEqual(&copy, &offered));
    KelVectorDestruct(&copy);

    KelVector_KelFeedbackMessage fb, fbSupported;
    KelVectorConstructDefault(&fb, A());
    KelVectorConstructDefault(&fbSupported, A());
    for (const char *n : {"nack", "ccm", "goog-remb"}) {
        KelFeedbackMessage f;
        KelFeedbackMessageConstruct(&f, n, A());
        KelVectorPushBack(&fb, &f);
        KelFeedbackMessageDestruct(&f);
    }
    KelFeedbackMessage nack;
    KelFeedbackMessageConstruct(&nack, "NACK", A());
    KelVectorPushBack(&fbSupported, &nack);
    KelFeedbackMessageDestruct(&nack);
    // Follows the same pattern by name: "nack" matches "NACK" and keeps its own spelling, and the
    // other two are dropped.
    KelFeedbackMessageCompareAndMerge_(&fb, &fbSupported);
    ASSERT_EQ(KelVectorSize(&fb), 1u);
    EXPECT_STREQ(KelFeedbackMessageGetName(fb.begin), "nack");
    KelVectorClear(&fbSupported);
    // With nothing supported, nothing is kept; an empty list does not mean that there is no
    // restriction.
    KelFeedbackMessageCompareAndMerge_(&fb, &fbSupported);
    EXPECT_TRUE(KelVectorEmpty(&fb));
    KelVectorDestruct(&fb);
    KelVectorDestruct(&fbSupported);
    KelVectorDestruct(&offered);
    KelVectorDestruct(&supported);
}

TEST_F(KelSignalingValueTest, ShowParametersMergeAndCompare) {
    KelShowParameters a, b;
    KelShowParametersConstruct(&a);
    KelShowParametersConstruct(&b);
    EXPECT_TRUE(KelShowParametersEmpty(&a));
    KelShowParametersSetFrameRate(&a, 30);
    KelShowParametersSetWindowSize(&a, 640, 360);
    KelShowParametersSetFrameRate(&b, 15);
    // Merges into the first record. Where both have a value the larger wins, so 30 beats 15; the
    // window size, which only the first has, is left alone.
    KelShowParametersMerge(&a, &b);
    EXPECT_EQ(KelShowParametersGetFrameRate(&a), 30u);
    EXPECT_EQ(KelShowParametersGetWindowWidth(&a), 640u);
    EXPECT_EQ(a.flags, static_cast<KelUint32>(KEL_SHOWPARAMETERS_FRAMERATE | KEL_SHOWPARAMETERS_WINDOWSIZE));

    // Width and height are maximised separately.
    KelShowParametersConstruct(&a);
    KelShowParametersConstruct(&b);
    KelShowParametersSetWindowSize(&a, 320, 720);
    KelShowParametersSetWindowSize(&b, 1280, 180);
    KelShowParametersSetMinWindowSize(&a, 10, 200);
    KelShowParametersSetMinWindowSize(&b, 100, 20);
    // 320x720 and 1280x180 give 1280x720, a size neither side asked for. The minimums 10x200 and
    // 100x20 give 100x200 in the same way.
    KelShowParametersMerge(&a, &b);
    EXPECT_EQ(KelShowParametersGetWindowWidth(&a), 1280u);
    EXPECT_EQ(KelShowParametersGetWindowHeight(&a), 720u);
    EXPECT_EQ(KelShowParametersGetMinWindowWidth(&a), 100u);
    EXPECT_EQ(KelShowParametersGetMinWindowHeight(&a), 200u);

    // Into an empty record every field of other is taken; unsigned compare.
    KelShowParameters all, empty;
    KelShowParametersConstruct(&all);
    KelShowParametersConstruct(&empty);
    KelShowParametersSetPreference(&all, 0xFFFFFFF0u);
    KelShowParametersSetWindowSize(&all, 1, 2);
    KelShowParametersSetFrameRate(&all, 3);
    KelShowParametersSetPixelRate(&all, 4);
    KelShowParametersSetBandwidth(&all, 5);
    KelShowParametersSetMinWindowSize(&all, 6, 7);
    KelShowParametersSetMinFrameRate(&all, 8);
    KelShowParametersSetMinPixelRate(&all, 9);
    KelShowParametersSetMinBandwidth(&all, 10);
    KelShowParametersSetTemporalSpatialTradeoff(&all, 11);
    // Ten setters, ten flag bits: a window size takes a single bit for width and height together,
    // and so does its minimum.
    EXPECT_EQ(all.flags, 0x3FFu);
    KelShowParametersMerge(&empty, &all);
    EXPECT_TRUE(KelShowParametersEqual(&empty, &all));
    KelShowParametersSetPreference(&empty, 1);
    // As a signed number 0xFFFFFFF0 would be -16 and lose to 1.
    KelShowParametersMerge(&empty, &all);
    EXPECT_EQ(KelShowParametersGetPreference(&empty), 0xFFFFFFF0u);
    // b still holds the 1280x180 from above, and its width beats the 1 taken from the full record.
    KelShowParametersMerge(&empty, &b);
    EXPECT_EQ(KelShowParametersGetWindowWidth(&empty), 1280u);

    // Absent values take no part; Get after Clear keeps the old number.
    KelShowParametersConstructCopy(&b, &all);
    KelShowParametersClearBandwidth(&all);
    KelShowParametersClearBandwidth(&b);
    // Writes the number without setting its flag, so the records hold 5 and 999 but both count as
    // having no bandwidth.
    b.bandwidth = 999;
    EXPECT_TRUE(KelShowParametersEqual(&all, &b));
    EXPECT_FALSE(KelShowParametersHasBandwidth(&all));
    // Since a cleared value still reads as 5, callers have to ask KelShowParametersHasBandwidth
    // before they rely on the getter.
    EXPECT_EQ(KelShowParametersGetBandwidth(&all), 5u);
    KelShowParametersSetBandwidth(&all, 6);
    EXPECT_EQ(KelShowParametersGetBandwidth(&all), 6u);
    EXPECT_FALSE(KelShowParametersEqual(&all, &b));

    KelShowParametersConstruct(&a);
    KelShowParametersSetTemporalSpatialTradeoff(&a, 1);
    EXPECT_FALSE(KelShowParametersEmpty(&a));
    // Emptiness depends on the flags, so clearing the last one is enough.
    KelShowParametersClearTemporalSpatialTradeoff(&a);
    EXPECT_TRUE(KelShowParametersEmpty(&a));

    KelGenerationParameters g, h;
    KelGenerationParametersConstructDefault(&g, A());
    KelGenerationParametersConstruct(&h, 0, false, &empty, A());
    EXPECT_FALSE(KelGenerationParametersEqual(&g, &h));
    // The hints were the sole difference: the 0 and false given to the other record match what the
    // default constructor sets.
    KelGenerationParametersSetHints(&g, &empty);
    EXPECT_TRUE(KelGenerationParametersEqual(&g, &h));
    KelGenerationParametersSetEnabled(&g, true);
    EXPECT_FALSE(KelGenerationParametersEqual(&g, &h));
}

// Collects what a callback was given. The texts are copied into strings, so they can be checked
// after the call has returned.
struct Received {
    std::string id, content;
    KelSizeT length = 0;
    void *userData = nullptr;
    void *extra = nullptr;
    int calls = 0;
};

// Expects userData to point to a Received, which ties each registration to its own record. The
// content is read up to its terminator and the length is stored apart from it, so the test has to
// pass terminated text.
KelBool Record(const char *id, const char *content, KelSizeT length, KelVoidPtr userData, KelVoidPtr extra) {
    Received *r = static_cast<Received *>(userData);
    r->id = id;
    r->content = content;
    r->length = length;
    r->userData = userData;
    r->extra = extra;
    ++r->calls;
    return true;
}

// Counts the call before refusing, so a refusal can be told from a callback that was not reached.
KelBool Refuse(const char *, const char *, KelSizeT, KelVoidPtr userData, KelVoidPtr) {
    ++static_cast<Received *>(userData)->calls;
    return false;
}

TEST_F(KelSignalingValueTest, GenericDataRegistry) {
    KelGenericDataMap map;
    ASSERT_NE(KelGenericDataMapConstruct(&map, A(), A()), nullptr);
    KelVector_KelString ids;
    KelVectorConstructDefault(&ids, A());
    // An empty map is no failure: the call succeeds and the list stays empty.
    EXPECT_TRUE(KelGenericDataMapGetRegisteredIds(&map, &ids));
    EXPECT_TRUE(KelVectorEmpty(&ids));

    Received first, second;
    int extra = 0;
    EXPECT_EQ(KelGenericDataMapInsert(&map, "CameraControl", Record, &first), KEL_GENERICDATA_DONE);
    // An insert does not overwrite. The first callback and its user data stay in force, as the
    // call counts below confirm.
    EXPECT_EQ(KelGenericDataMapInsert(&map, "CameraControl", Refuse, &second), KEL_GENERICDATA_EXISTS);
    // Returns the callback's own result. The user data comes from the registration, while the
    // extra pointer belongs to this one call.
    EXPECT_TRUE(KelGenericDataMapInvokeCallback(&map, "CameraControl", "pan", 3, &extra));
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(first.content, "pan");
    EXPECT_EQ(first.length, 3u);
    EXPECT_EQ(first.extra, &extra);
    // Exchanges the callback together with its user data, so later calls are counted in second.
    EXPECT_EQ(KelGenericDataMapReplace(&map, "CameraControl", Refuse, &second), KEL_GENERICDATA_DONE);
    // This false comes from Refuse. An id that is not registered gives false too, so the result
    // alone does not tell the two apart.
    EXPECT_FALSE(KelGenericDataMapInvokeCallback(&map, "CameraControl", "", 0, nullptr));
    EXPECT_EQ(second.calls, 1);
    // Exact ids; unregistered ids call nothing; a null callback accepts.
    EXPECT_FALSE(KelGenericDataMapInvokeCallback(&map, "cameracontrol", "", 0, nullptr));
    EXPECT_EQ(KelGenericDataMapInsert(&map, "Text", nullptr, nullptr), KEL_GENERICDATA_DONE);
    EXPECT_TRUE(KelGenericDataMapInvokeCallback(&map, "Text", "hi", 2, nullptr));
    EXPECT_TRUE(KelGenericDataMapGetRegisteredIds(&map, &ids));
    EXPECT_EQ(KelVectorSize(&ids), 2u);
    EXPECT_EQ(KelGenericDataMapErase(&map, "Text"), KEL_GENERICDATA_DONE);
    // Erasing an absent id is reported as a failure, unlike removal from an identity list.
    EXPECT_EQ(KelGenericDataMapErase(&map, "Text"), KEL_GENERICDATA_FAILED);
    EXPECT_FALSE(KelGenericDataMapInvokeCallback(&map, "Text", "hi", 2, nullptr));
    alloc.FailNth(1, true);
    // Storage failure has the same code as erasing an absent id, and is distinct from the code for
    // a duplicate.
    EXPECT_EQ(KelGenericDataMapInsert(&map, "Other", nullptr, nullptr), KEL_GENERICDATA_FAILED);
    alloc.FailNone();

    KelGenericData a, b;
    KelGenericDataConstruct(&a, "x", Record, &first, A());
    KelGenericDataConstructCopy(&b, &a);
    EXPECT_TRUE(KelGenericDataEqual(&a, &b));
    // The user data takes part in equality. With equal ids, the ordering still does not put a
    // before b.
    b.userData = &second;
    EXPECT_FALSE(KelGenericDataEqual(&a, &b));
    EXPECT_FALSE(KelGenericDataLess(&a, &b));
    KelGenericDataDestruct(&a);
    KelGenericDataDestruct(&b);

    // Keeps the same rules for ids alone, without callbacks: inserts refuse duplicates and the
    // match is exact to the case.
    KelRemoteGenericDataMap remote;
    ASSERT_NE(KelRemoteGenericDataMapConstruct(&remote, A(), A()), nullptr);
    EXPECT_FALSE(KelRemoteGenericDataMapExists(&remote, "CameraControl"));
    EXPECT_EQ(KelRemoteGenericDataMapInsert(&remote, "CameraControl"), KEL_GENERICDATA_DONE);
    EXPECT_EQ(KelRemoteGenericDataMapInsert(&remote, "CameraControl"), KEL_GENERICDATA_EXISTS);
    EXPECT_TRUE(KelRemoteGenericDataMapExists(&remote, "CameraControl"));
    EXPECT_FALSE(KelRemoteGenericDataMapExists(&remote, "CAMERACONTROL"));
    EXPECT_EQ(KelRemoteGenericDataMapReplace(&remote, "CameraControl"), KEL_GENERICDATA_DONE);
    EXPECT_EQ(KelRemoteGenericDataMapErase(&remote, "CameraControl"), KEL_GENERICDATA_DONE);
    EXPECT_FALSE(KelRemoteGenericDataMapExists(&remote, "CameraControl"));
    KelRemoteGenericDataMapDestruct(&remote);

    KelVectorDestruct(&ids);
    KelGenericDataMapDestruct(&map);
}

}  // namespace
