// The common protocol and presence package bindings: wire forms, round trips
// through the reader, validation of the encoders' output against the
// schemas, and the conversions to and from the signalling value types.
#include <gtest/gtest.h>

#include <string>

#include "Kel/Signaling/KelProtocolConversions.h"
#include "Kel/Signaling/Tests/KelProtocolTestSchema.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestSourcePath.h"
#include "Kel/Testing/KelTestXmllint.h"

namespace {

// Cuts the path of this source file at its last slash, so schemas are found relative to the source
// tree and not to the working directory. If there were no slash, rfind would give npos and the
// whole name would come back.
std::string Here() {
    const std::string file = KelTestSourcePath(__FILE__);
    return file.substr(0, file.rfind('/'));
}

// Owns the string an encoder writes into and releases it at the end of the scope, so the allocator
// must outlive it. Text copies exactly s.length bytes, so the result does not rely on a terminator
// and stays valid on its own.
struct Output {
    explicit Output(KelAllocator *a) { KelStringConstructDefault(&s, a); }
    ~Output() { KelStringDestruct(&s); }
    std::string Text() const { return std::string(KelStringGetCStr(&s), s.length); }
    KelString s;
};

class KelProtocolSchemaTest : public ::testing::Test {
  protected:
    KelAllocator *A() { return alloc.Get(); }

    // Does nothing when xmllint is unavailable, so a passing test does not prove that validation
    // ran. Any check that has to hold on each machine must be made separately. On failure, the
    // validator's report and the document are printed.
    void ExpectValid(const std::string &doc, const std::string &xsd) {
        if (!KelTestXmllintAvailable()) {
            return;
        }
        std::string report;
        EXPECT_EQ(KelTestXmllintValidate(doc, xsd, &report), 0) << report << "\n" << doc;
    }

    // The remote id is always local plus one, so Header(1, false) gives the dialog 1 and 2. The
    // temporary id and authentication records are destroyed here; the caller must destruct the
    // returned header.
    KelProtocolHeaderInfo Header(KelUint local, bool withAuth) {
        KelProtocolDialogId d;
        KelProtocolDialogIdConstruct(&d, local, A());
        KelProtocolDialogIdSetRemote(&d, local + 1);
        KelProtocolHeaderInfo h;
        KelProtocolHeaderInfoConstruct(&h, &d, A());
        KelProtocolDialogIdDestruct(&d);
        if (withAuth) {
            KelProtocolAuthenticationInfo auth;
            KelProtocolAuthenticationInfoConstruct(&auth, A());
            // The text contains a less-than sign, an ampersand and a quote, so a header with
            // authentication also exercises escaping on output and its reversal on input.
            KelProtocolAuthenticationInfoSetBase_(&auth, "t<o&k\"en");
            KelProtocolAuthenticationInfoSetAlgorithmAttribute(&auth, "digest");
            KelProtocolHeaderInfoSetAuthinfo(&h, &auth);
            KelProtocolAuthenticationInfoDestruct(&auth);
        }
        return h;
    }

    // A document holding every type with every member present.
    void BuildAll(KelProtocolTestAll *all, bool foreignRaw) {
        // Constructs the target instead of assigning to it. A caller that fills the same variable
        // twice must destruct it in between, or the first contents are lost.
        KelProtocolTestAllConstructDefaultInternal_(all, A());
        KelProtocolHeaderInfo h = Header(7, true);
        KelProtocolHeaderInfoSetIsFocusAttribute(&h, true);
        KelProtocolTestAllSetHeader(all, &h);
        KelProtocolHeaderInfoDestruct(&h);

        KelVector_KelString raw;
        KelVectorConstructDefault(&raw, A());
        // The raw element is written out as it stands. The foreign form declares its prefix, which
        // a namespace-aware validator needs. The short form leaves the prefix undeclared and is
        // used for the round trips alone.
        KelStringVectorAddCStr(&raw, foreignRaw ? "<x:ext xmlns:x=\"urn:other\" a=\"1\">t</x:ext>" : "<x:ext>t</x:ext>",
                               false);
        KelVector_KelProtocolSource sources;
        KelVectorConstructDefault(&sources, A());
        KelProtocolSource s;
        // The largest unsigned 32-bit id. It must appear as 4294967295 in the output, where signed
        // formatting would give -1.
        KelProtocolSourceConstruct(&s, 0xFFFFFFFFu, "video", true, A());
        KelProtocolSourceSetName(&s, "Front & \"main\"");
        KelProtocolSourceSetLabel(&s, "urn:label:1");
        KelProtocolSourceSetUnparsedWithString_(&s, &raw);
        KelProtocolSourceSetUnparsedAttrAttribute(&s, "kept");
        KelVectorPushBack(&sources, &s);
        KelProtocolSourceDestruct(&s);
        // The second source sets none of the optional members, so the list holds one full and one
        // minimal record, and their absence has to survive the round trip too.
        KelProtocolSourceConstruct(&s, 2, "audio", false, A());
        KelVectorPushBack(&sources, &s);
        KelProtocolSourceDestruct(&s);
        KelProtocolTestAllSetSource(all, &sources);
        KelVectorDestruct(&sources);

        KelVector_KelProtocolIdentity ids;
        KelVectorConstructDefault(&ids, A());
        KelProtocolIdentity id;
        KelProtocolIdentityConstruct(&id, "TalvoDesktop", "3.1 <beta>", A());
        KelVectorPushBack(&ids, &id);
        KelProtocolIdentityDestruct(&id);
        KelProtocolTestAllSetIdentity(all, &ids);
        KelVectorDestruct(&ids);

        KelProtocolResolution r;
        KelProtocolResolutionConstruct(&r, 1280, 720, A());
        KelProtocolTestAllSetResolution(all, &r);
        KelProtocolResolutionDestruct(&r);

        KelShowParameters generic;
        KelShowParametersConstruct(&generic);
        // The numbers fit together: 640 by 360 at 30 frames gives the pixel rate 6912000, and 160
        // by 90 at 5 frames gives the minimum 72000. Each value is set so that no member of the
        // converted record is absent.
        KelShowParametersSetPreference(&generic, 1);
        KelShowParametersSetWindowSize(&generic, 640, 360);
        KelShowParametersSetFrameRate(&generic, 30);
        KelShowParametersSetPixelRate(&generic, 6912000);
        KelShowParametersSetBandwidth(&generic, 512000);
        KelShowParametersSetMinWindowSize(&generic, 160, 90);
        KelShowParametersSetMinFrameRate(&generic, 5);
        KelShowParametersSetMinPixelRate(&generic, 72000);
        KelShowParametersSetMinBandwidth(&generic, 64000);
        KelShowParametersSetTemporalSpatialTradeoff(&generic, 3);
        KelVector_KelProtocolShowParameters shows;
        KelVectorConstructDefault(&shows, A());
        KelProtocolShowParameters p;
        // An ASSERT in a helper returns from the helper alone. The calling test would carry on
        // with a partly filled document, though it would still be marked as failed.
        ASSERT_NE(KelProtocolShowParametersConstructFromGeneric(&p, &generic, A()), nullptr);
        KelProtocolShowParametersSetUnparsedWithString_(&p, &raw);
        KelProtocolShowParametersSetUnparsedAttrAttribute(&p, "x");
        KelVectorPushBack(&shows, &p);
        KelProtocolShowParametersDestruct(&p);
        KelProtocolShowParametersConstruct(&p, A());  // empty content
        KelVectorPushBack(&shows, &p);
        KelProtocolShowParametersDestruct(&p);
        KelProtocolTestAllSetShowParameters(all, &shows);
        KelVectorDestruct(&shows);

        KelProtocolVersionMismatch v;
        KelProtocolVersionMismatchConstruct(&v, "id \"1\" & <2>", 3, A());
        KelProtocolVersionMismatchSetUnparsedWithString_(&v, &raw);
        KelProtocolVersionMismatchSetUnparsedAttrAttribute(&v, "y");
        KelProtocolTestAllSetVersionMismatch(all, &v);
        KelProtocolVersionMismatchDestruct(&v);
        // Released last, because the source, the first show-parameter record and the version
        // mismatch were all filled from it.
        KelVectorDestruct(&raw);
    }

    KelTestAllocator alloc;
};

// Fixes the exact text of the header in three forms and reads two of them back. The encoder's two
// flags select the namespace and the compact names, in that order.
TEST_F(KelProtocolSchemaTest, HeaderWireForms) {
    KelProtocolHeaderInfo h = Header(1, false);
    Output plain(A()), compact(A()), ns(A());
    // Neither authentication nor isFocus was set, so the output has no trace of them, not even an
    // empty element.
    ASSERT_TRUE(KelProtocolHeaderInfoEncodeRoot(&h, false, true, &plain.s));
    EXPECT_EQ(plain.Text(), "<headerInfo><dialogId><local>1</local><remote>2</remote></dialogId></headerInfo>");
    KelProtocolHeaderInfoDestruct(&h);
    // The old header was destructed just above because this plain assignment overwrites the record
    // without releasing what it held.
    h = Header(1, true);
    ASSERT_TRUE(KelProtocolHeaderInfoEncodeRoot(&h, false, true, &compact.s));
    EXPECT_EQ(compact.Text(),
              "<headerInfo><dialogId><local>1</local><remote>2</remote></dialogId>"
              "<auth algorithm=\"digest\">t&lt;o&amp;k&quot;en</auth></headerInfo>");
    // Presence, not value, decides what is written. An explicit false appears as an attribute,
    // while the earlier forms, where it was never set, leave it out.
    KelProtocolHeaderInfoSetIsFocusAttribute(&h, false);
    ASSERT_TRUE(KelProtocolHeaderInfoEncodeRoot(&h, true, false, &ns.s));
    // Only the root element carries the prefix, and its children stay unqualified. With compact
    // names off, the authentication element is authinfo instead of auth.
    EXPECT_EQ(ns.Text(),
              "<KelProtocol:headerInfo xmlns:KelProtocol=\"http://talvo.example.net/ns/KelProtocol.xsd\" "
              "isFocus=\"false\"><dialogId><local>1</local><remote>2</remote></dialogId>"
              "<authinfo algorithm=\"digest\">t&lt;o&amp;k&quot;en</authinfo></KelProtocol:headerInfo>");
    ExpectValid(ns.Text(), Here() + "/../Schema/KelProtocol.xsd");
    KelProtocolHeaderInfo *back = KelProtocolHeaderInfoCreateFromXml(KelStringGetCStr(&ns.s), A());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(KelProtocolHeaderInfoEqual(back, &h));
    EXPECT_FALSE(*KelProtocolHeaderInfoGetIsFocusAttribute(back));
    KelProtocolHeaderInfoDestroy(back);
    // The reader needs no flag for the compact form: it accepts auth as well as authinfo and
    // undoes the escaping in both.
    back = KelProtocolHeaderInfoCreateFromXml(KelStringGetCStr(&compact.s), A());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KelProtocolHeaderInfoGetIsFocusAttribute(back), nullptr);  // the default is not applied
    EXPECT_STREQ(KelProtocolAuthenticationInfoGetBase_(KelProtocolHeaderInfoGetAuthinfo(back)), "t<o&k\"en");
    KelProtocolHeaderInfoDestroy(back);
    KelProtocolHeaderInfoDestruct(&h);
    // A dialogId without its local part makes the whole parse fail, so the caller gets null rather
    // than a partly filled header.
    EXPECT_EQ(KelProtocolHeaderInfoCreateFromXml("<headerInfo><dialogId><remote>1</remote></dialogId></headerInfo>",
                                                 A()),
              nullptr);
}

TEST_F(KelProtocolSchemaTest, CompactNamesAndSparseShowParameters) {
    KelProtocolSource s;
    KelProtocolSourceConstruct(&s, 4, "video", true, A());
    KelProtocolSourceSetName(&s, "cam");
    KelProtocolSourceSetLabel(&s, "l");
    Output compact(A()), full(A());
    // The outer name comes from the caller and is never shortened. Among the children, name, label
    // and enabled become nm, lbl and en, while id and type are the same in both forms.
    ASSERT_TRUE(KelProtocolSourceEncode(&s, "source", nullptr, nullptr, true, &compact.s));
    EXPECT_EQ(compact.Text(), "<source><id>4</id><nm>cam</nm><type>video</type><lbl>l</lbl><en>true</en></source>");
    ASSERT_TRUE(KelProtocolSourceEncode(&s, "source", nullptr, nullptr, false, &full.s));
    EXPECT_EQ(full.Text(),
              "<source><id>4</id><name>cam</name><type>video</type><label>l</label><enabled>true</enabled></source>");
    KelProtocolSourceDestruct(&s);

    KelProtocolShowParameters p;
    KelProtocolShowParametersConstruct(&p, A());
    // The bandwidth is set before the preference, and yet the preference is written first. The
    // encoder fixes the element order, not the order of the setter calls.
    KelProtocolShowParametersSetMinBandwidth(&p, 64);
    KelProtocolShowParametersSetPreference(&p, 2);
    Output sparse(A()), sparseCompact(A());
    ASSERT_TRUE(KelProtocolShowParametersEncode(&p, "showParameters", nullptr, nullptr, false, &sparse.s));
    EXPECT_EQ(sparse.Text(), "<showParameters><preference>2</preference><minBandwidth>64</minBandwidth></showParameters>");
    ASSERT_TRUE(KelProtocolShowParametersEncode(&p, "sp", nullptr, nullptr, true, &sparseCompact.s));
    EXPECT_EQ(sparseCompact.Text(), "<sp><pref>2</pref><mbw>64</mbw></sp>");
    KelProtocolShowParametersDestruct(&p);

    KelVector_KelProtocolIdentity ids;
    KelVectorConstructDefault(&ids, A());
    for (const char *n : {"a", "b"}) {
        KelProtocolIdentity id;
        KelProtocolIdentityConstruct(&id, n, "1", A());
        KelVectorPushBack(&ids, &id);
        KelProtocolIdentityDestruct(&id);
    }
    Output idOut(A());
    // A vector is written as one element per item, side by side with no enclosing element, so the
    // result is not a complete document by itself.
    ASSERT_TRUE(KelVectorKelProtocolIdentityEncode(&ids, "identity", nullptr, nullptr, true, &idOut.s));
    EXPECT_EQ(idOut.Text(), "<identity><n>a</n><v>1</v></identity><identity><n>b</n><v>1</v></identity>");
    KelVectorDestruct(&ids);
}

TEST_F(KelProtocolSchemaTest, EveryRecordRoundTripsAndValidates) {
    KelProtocolTestAll all;
    BuildAll(&all, false);
    // Runs the four combinations of namespace and compact names. The record must compare equal
    // after reading, and writing it again must give the same text byte for byte, whichever form it
    // was read from.
    for (bool compact : {false, true}) {
        for (bool ns : {false, true}) {
            Output out(A());
            ASSERT_TRUE(KelProtocolTestAllEncodeRoot(&all, ns, compact, &out.s));
            // Takes the length from the string itself, so the parse does not have to search for a
            // terminator.
            KelProtocolTestAll *back = KelProtocolTestAllCreateFromXmlWithLength(KelStringGetCStr(&out.s),
                                                                                 out.s.length, A());
            ASSERT_NE(back, nullptr) << out.Text();
            EXPECT_TRUE(KelProtocolTestAllEqual(back, &all)) << out.Text();
            Output again(A());
            ASSERT_TRUE(KelProtocolTestAllEncodeRoot(back, ns, compact, &again.s));
            EXPECT_EQ(again.Text(), out.Text());
            KelProtocolTestAllDestroy(back);
        }
    }
    Output text(A());
    ASSERT_TRUE(KelProtocolTestAllEncodeRoot(&all, false, false, &text.s));
    // In attributes the quote, the ampersand and the less-than sign are escaped, but the
    // greater-than sign is left as it is. The id ending in <2> therefore ends in &lt;2> in the
    // output.
    EXPECT_NE(text.Text().find("<versionMismatch id=\"id &quot;1&quot; &amp; &lt;2>\" currentVersion=\"3\" "
                               "unparsedAttr=\"y\"><x:ext>t</x:ext></versionMismatch>"),
              std::string::npos)
        << text.Text();
    // The record without members is written as an opening and a closing tag, not as one
    // self-closing tag.
    EXPECT_NE(text.Text().find("<showParameters></showParameters>"), std::string::npos);
    EXPECT_NE(text.Text().find("<id>4294967295</id>"), std::string::npos);

    // Copies compare equal member by member; a changed member does not.
    KelProtocolTestAll copy;
    ASSERT_NE(KelProtocolTestAllConstructCopy(&copy, &all), nullptr);
    EXPECT_TRUE(KelProtocolTestAllEqual(&copy, &all));
    KelProtocolIdentitySetVersion(KelVectorAt(KelProtocolTestAllGetIdentity(&copy), 0), "3.2");
    EXPECT_FALSE(KelProtocolTestAllEqual(&copy, &all));
    // With a single version changed, exactly one of the two comparisons may be true. Both true or
    // both false would mean that the order and the equality disagree.
    EXPECT_NE(KelProtocolIdentityLess(KelVectorAtConst(&copy.identity, 0), KelVectorAtConst(&all.identity, 0)),
              KelProtocolIdentityLess(KelVectorAtConst(&all.identity, 0), KelVectorAtConst(&copy.identity, 0)));
    KelProtocolTestAllDestruct(&copy);
    KelProtocolTestAllDestruct(&all);

    // The encoders' output is valid against the schema it came from.
    BuildAll(&all, true);
    // The list holds just false, so the body runs once, and the validator sees the namespaced
    // document with full element names.
    for (bool compact : {false}) {
        Output out(A());
        ASSERT_TRUE(KelProtocolTestAllEncodeRoot(&all, true, compact, &out.s));
        ExpectValid(out.Text(), Here() + "/Schema/KelProtocolTest.xsd");
    }
    KelProtocolTestAllDestruct(&all);
}

TEST_F(KelProtocolSchemaTest, ShowParameterAndIdentityConversions) {
    KelShowParameters all, back;
    KelShowParametersConstruct(&all);
    // The values run from 1 to 12 without a repeat, so two members swapped or mixed up in either
    // conversion cannot go unnoticed.
    KelShowParametersSetPreference(&all, 1);
    KelShowParametersSetWindowSize(&all, 2, 3);
    KelShowParametersSetFrameRate(&all, 4);
    KelShowParametersSetPixelRate(&all, 5);
    KelShowParametersSetBandwidth(&all, 6);
    KelShowParametersSetMinWindowSize(&all, 7, 8);
    KelShowParametersSetMinFrameRate(&all, 9);
    KelShowParametersSetMinPixelRate(&all, 10);
    KelShowParametersSetMinBandwidth(&all, 11);
    KelShowParametersSetTemporalSpatialTradeoff(&all, 12);
    KelProtocolShowParameters p;
    ASSERT_NE(KelProtocolShowParametersConstructFromGeneric(&p, &all, A()), nullptr);
    // Ten members are present, one bit each: eight fill the first byte, giving 0xFF, and the other
    // two give 0x03 in the second. Each window size counts as one member although it holds two
    // numbers.
    EXPECT_EQ(p.presenceBits[0], 0xFF);
    EXPECT_EQ(p.presenceBits[1], 0x03);
    back.flags = 0xFFFF;  // cleared by the conversion
    KelShowParametersConstructFromProtocol(&back, &p);
    EXPECT_TRUE(KelShowParametersEqual(&back, &all));
    // The same ten members as one mask of ten low bits. Starting from 0xFFFF, flags that were
    // merely added to would keep the upper six bits and fail here.
    EXPECT_EQ(back.flags, 0x3FFu);
    EXPECT_EQ(KelShowParametersGetMinWindowHeight(&back), 8u);
    KelProtocolShowParametersDestruct(&p);

    KelShowParameters some;
    KelShowParametersConstruct(&some);
    // Setting just the minimum window size shows that absence is carried over, and that the
    // minimum is not taken for the ordinary window size.
    KelShowParametersSetMinWindowSize(&some, 1, 1);
    ASSERT_NE(KelProtocolShowParametersConstructFromGeneric(&p, &some, A()), nullptr);
    EXPECT_EQ(KelProtocolShowParametersGetWindowSize(&p), nullptr);
    KelShowParametersConstructFromProtocol(&back, &p);
    EXPECT_TRUE(KelShowParametersEqual(&back, &some));
    KelProtocolShowParametersDestruct(&p);

    KelVector_KelIdentity generic;
    KelVectorConstructDefault(&generic, A());
    KelVector_KelProtocolIdentity protocol;
    KelVectorConstructDefault(&protocol, A());
    // A null source list is answered with null instead of being treated as empty, so a caller can
    // tell it from a successful append, which returns the destination.
    EXPECT_EQ(KelIdentityListAppendFromProtocol(&generic, nullptr), nullptr);
    EXPECT_EQ(KelProtocolIdentityListAppendFromGeneric(&protocol, nullptr), nullptr);
    KelIdentity id;
    KelIdentityConstruct(&id, "a", "1", A());
    KelVectorPushBack(&generic, &id);
    // The vector took a copy, so renaming and pushing the same record again yields two entries, a
    // and b.
    KelIdentitySetName(&id, "b");
    KelVectorPushBack(&generic, &id);
    KelIdentityDestruct(&id);
    ASSERT_EQ(KelProtocolIdentityListAppendFromGeneric(&protocol, &generic), &protocol);
    ASSERT_EQ(KelVectorSize(&protocol), 2u);
    EXPECT_STREQ(KelProtocolIdentityGetName(KelVectorAtConst(&protocol, 1)), "b");
    KelVector_KelIdentity again;
    KelVectorConstructDefault(&again, A());
    ASSERT_EQ(KelIdentityListAppendFromProtocol(&again, &protocol), &again);
    // Going to the protocol form and back must lose nothing and must keep the order of the
    // entries.
    EXPECT_TRUE(KelVectorEqual(&again, &generic));
    KelVectorDestruct(&again);
    KelVectorDestruct(&protocol);
    KelVectorDestruct(&generic);
}

TEST_F(KelProtocolSchemaTest, PresenceDocuments) {
    const std::string xsd = Here() + "/../Schema/KelPresencePackage.xsd";
    // Null comes back for a different root element name, for a null text, and for a null allocator
    // even though the root name is the right one.
    EXPECT_EQ(KelPresencePackagePresenceCreateFromXml("<presence entity=\"u\"/>", A()), nullptr);
    EXPECT_EQ(KelPresencePackagePresenceCreateFromXml(nullptr, A()), nullptr);
    EXPECT_EQ(KelPresencePackagePresenceCreateFromXml("<content entity=\"u\"/>", nullptr), nullptr);
    const char *doc =
        "<content entity=\"scip:bob@example.net\">"
        "<tuple id=\"t1\"><status><basic>OPEN</basic></status><contact>scip:bob@10.0.0.1</contact>"
        "<note lang=\"en\">away</note><note>abwesend</note><timestamp>then</timestamp></tuple>"
        "<tuple id=\"t2\"><status><basic>open</basic></status></tuple>"
        "<tuple id=\"t3\"><status/><contact priority=\"7\">scip:bob@10.0.0.3</contact></tuple>"
        "<note lang=\"de\">Notiz</note></content>";
    // The three tuples cover different gaps. The first has a contact without a priority and an
    // unrecognised basic value, the second has no contact, notes or timestamp, and the third has a
    // status without a basic element.
    KelPresencePackagePresence *p = KelPresencePackagePresenceCreateFromXml(doc, A());
    ASSERT_NE(p, nullptr);
    const KelVector_KelPresencePackageTuple *tuples = KelPresencePackagePresenceGetTupleConst(p);
    ASSERT_EQ(KelVectorSize(tuples), 3u);
    // Three states have to be told apart: a missing element gives a null pointer, open gives 1,
    // and closed gives 0. Matching is case-sensitive, so OPEN does not count as open.
    const KelPresencePackageBasic *basic = KelPresencePackageStatusGetBasic(&KelVectorAtConst(tuples, 0)->status);
    ASSERT_NE(basic, nullptr);
    EXPECT_EQ(*basic, 0u);  // "OPEN" leaves closed
    EXPECT_EQ(*KelPresencePackageStatusGetBasic(&KelVectorAtConst(tuples, 1)->status), 1u);
    EXPECT_EQ(KelPresencePackageStatusGetBasic(&KelVectorAtConst(tuples, 2)->status), nullptr);
    EXPECT_EQ(KelPresencePackageContactGetPriorityAttribute(KelPresencePackageTupleGetContact(KelVectorAtConst(tuples, 0))),
              nullptr);
    EXPECT_STREQ(KelPresencePackageBasicToCStr(1), "open");
    // Only 0 and 1 are valid here. A value beyond them yields a fixed text and not null, so the
    // result can still be printed.
    EXPECT_STREQ(KelPresencePackageBasicToCStr(2), "ERROR!");

    KelPresenceStatus status;
    KelPresenceStatusConstructDefault(&status, A());
    // Each tuple becomes one contact in the same order, and the notes outside the tuples become
    // the status's own notes.
    ASSERT_TRUE(KelPresencePackageToPresenceStatus(p, &status));
    EXPECT_STREQ(KelPresenceStatusGetEntityCStr(&status), "scip:bob@example.net");
    const KelVector_KelPresenceContact *contacts = KelPresenceStatusGetContact(&status);
    ASSERT_EQ(KelVectorSize(contacts), 3u);
    const KelPresenceContact *c0 = KelVectorAtConst(contacts, 0);
    EXPECT_FALSE(KelPresenceContactGetOnline(c0));
    EXPECT_STREQ(KelStringGetCStr(KelPresenceContactGetId(c0)), "t1");
    EXPECT_STREQ(KelStringGetCStr(KelPresenceContactGetTimeStamp(c0)), "then");
    EXPECT_STREQ(KelStringGetCStr(KelPresenceAddressGetAddress(KelPresenceContactGetAddress(c0))), "scip:bob@10.0.0.1");
    // The document reports the missing priority as null, but the status has no such state and
    // stores 0. An absent priority and a written 0 look the same after the conversion.
    EXPECT_EQ(KelPresenceAddressGetPriority(KelPresenceContactGetAddress(c0)), 0u);
    ASSERT_EQ(KelVectorSize(KelPresenceContactGetNotes(c0)), 2u);
    // The language attribute is mapped to a constant: en is recognised, and a missing attribute
    // gives NONE. The de note at document level, checked further down, ends up as NONE too.
    EXPECT_EQ(KelPresenceNoteGetLang(KelVectorAtConst(KelPresenceContactGetNotes(c0), 0)), KEL_PRESENCENOTE_LANG_EN);
    EXPECT_EQ(KelPresenceNoteGetLang(KelVectorAtConst(KelPresenceContactGetNotes(c0), 1)), KEL_PRESENCENOTE_LANG_NONE);
    const KelPresenceContact *c1 = KelVectorAtConst(contacts, 1);
    EXPECT_TRUE(KelPresenceContactGetOnline(c1));
    EXPECT_TRUE(KelVectorEmpty(KelPresenceContactGetNotes(c1)));
    // The second tuple has neither contact nor timestamp, and both read as empty text, so these
    // getters can be used without a null test.
    EXPECT_STREQ(KelStringGetCStr(KelPresenceAddressGetAddress(KelPresenceContactGetAddress(c1))), "");
    EXPECT_STREQ(KelStringGetCStr(KelPresenceContactGetTimeStamp(c1)), "");
    EXPECT_EQ(KelPresenceAddressGetPriority(KelPresenceContactGetAddress(KelVectorAtConst(contacts, 2))), 7u);
    ASSERT_EQ(KelVectorSize(&status.notes), 1u);
    EXPECT_EQ(KelPresenceNoteGetLang(KelVectorAtConst(&status.notes, 0)), KEL_PRESENCENOTE_LANG_NONE);

    // Writing it out validates and reads back to the same document.
    Output out(A());
    ASSERT_TRUE(KelPresencePackagePresenceEncodeRoot(p, true, false, &out.s));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The prefix also shows that the input OPEN is written out as closed.
    EXPECT_EQ(out.Text().rfind("<KelPresencePackage:content xmlns:KelPresencePackage=\"http://talvo.example.net/ns/"
                               "KelPresencePackage.xsd\" entity=\"scip:bob@example.net\"><tuple id=\"t1\"><status>"
                               "<basic>closed</basic></status><contact>scip:bob@10.0.0.1</contact>",
                               0),
              0u)
        << out.Text();
    ExpectValid(out.Text(), xsd);
    KelPresencePackagePresence *again = KelPresencePackagePresenceCreateFromXml(KelStringGetCStr(&out.s), A());
    ASSERT_NE(again, nullptr);
    // Compared with the parsed document, not with the input text, since the unrecognised basic
    // value has already been normalised there.
    EXPECT_TRUE(KelPresencePackagePresenceEqual(again, p));
    KelPresencePackagePresenceDestroy(again);
    KelPresencePackagePresenceDestroy(p);
    KelPresenceStatusDestruct(&status);

    // The priority's range is carried, not enforced.
    p = KelPresencePackagePresenceCreateFromXml(
        "<content entity=\"e\"><tuple id=\"x\"><status/><contact priority=\"11\">a</contact></tuple></content>", A());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*KelPresencePackageContactGetPriorityAttribute(
                  KelPresencePackageTupleGetContact(KelVectorAtConst(KelPresencePackagePresenceGetTupleConst(p), 0))),
              11u);
    KelPresencePackagePresenceDestroy(p);
}

TEST_F(KelProtocolSchemaTest, PresenceStatusToDocumentAndBack) {
    KelUri uri;
    ASSERT_NE(KelUriConstructCStr(&uri, "scip:alice@example.net", A()), nullptr);
    KelPresenceStatus status;
    ASSERT_NE(KelPresenceStatusConstruct(&status, &uri, A()), nullptr);
    KelVector_KelString texts;
    KelVectorConstructDefault(&texts, A());
    // The note list is still empty here, so c1 gets no notes. The two texts are added afterwards
    // for c2, and the check on c1 below shows that its notes were copied and do not follow the
    // list.
    ASSERT_NE(KelPresenceStatusAddContact(&status, "c1", true, "scip:alice@10.0.0.5", 9, &texts, 0), nullptr);
    KelStringVectorAddCStr(&texts, "in a meeting", false);
    KelStringVectorAddCStr(&texts, "back at 3", false);
    ASSERT_NE(KelPresenceStatusAddContact(&status, "c2", false, "scip:alice@10.0.0.6", 0, &texts,
                                          KEL_PRESENCENOTE_LANG_EN),
              nullptr);
    EXPECT_TRUE(KelVectorEmpty(KelPresenceContactGetNotes(KelVectorAtConst(&status.contacts, 0))));
    ASSERT_NE(KelPresenceStatusAddNoteCStr(&status, "entity & note", KEL_PRESENCENOTE_LANG_NONE), nullptr);

    KelPresencePackagePresence doc;
    // The target has to be constructed before the conversion, which fills an existing document and
    // reports failure through its result.
    KelPresencePackagePresenceConstructDefaultInternal_(&doc, A());
    // The conversion also writes to its source: it stamps the status's contacts, so the status
    // cannot be const here and differs from what it was before the call.
    ASSERT_TRUE(KelPresenceStatusToPresencePackage(&status, &doc));
    const KelVector_KelPresencePackageTuple *tuples = KelPresencePackagePresenceGetTupleConst(&doc);
    ASSERT_EQ(KelVectorSize(tuples), 2u);
    const std::string stamp = KelPresencePackageTupleGetTimestamp(KelVectorAtConst(tuples, 0));
    // Compares the length alone, 23 characters, because the time itself changes with each run. The
    // two tuples must carry the same stamp.
    EXPECT_EQ(stamp.size(), std::string("YYYY-MM-DD hh:mm:ss.mmm").size()) << stamp;
    EXPECT_STREQ(KelPresencePackageTupleGetTimestamp(KelVectorAtConst(tuples, 1)), stamp.c_str());
    // The status's own contacts carry the timestamp afterwards.
    for (const KelPresenceContact *c = status.contacts.begin; c != status.contacts.end; ++c) {
        EXPECT_EQ(std::string(KelStringGetCStr(KelPresenceContactGetTimeStamp(c))), stamp);
    }
    // A contact without notes leaves the tuple's note list absent, so the getter returns null
    // rather than an empty vector.
    EXPECT_EQ(KelPresencePackageTupleGetNoteConst(KelVectorAtConst(tuples, 0)), nullptr);
    ASSERT_NE(KelPresencePackageTupleGetNoteConst(KelVectorAtConst(tuples, 1)), nullptr);
    EXPECT_STREQ(KelPresencePackageNoteGetLangAttribute(KelVectorAtConst(KelPresencePackageTupleGetNoteConst(
                     KelVectorAtConst(tuples, 1)), 0)),
                 "en");
    EXPECT_EQ(*KelPresencePackageStatusGetBasic(KelPresencePackageTupleGetStatus(KelVectorAtConst(tuples, 0))), 1u);
    EXPECT_EQ(*KelPresencePackageContactGetPriorityAttribute(KelPresencePackageTupleGetContact(KelVectorAtConst(tuples, 0))),
              9u);

    Output out(A());
    ASSERT_TRUE(KelPresencePackagePresenceEncodeRoot(&doc, false, false, &out.s));
    // With no notes on c1, the timestamp follows its contact directly. The online flag appears as
    // open and the priority 9 as an attribute.
    EXPECT_NE(out.Text().find("<tuple id=\"c1\"><status><basic>open</basic></status>"
                              "<contact priority=\"9\">scip:alice@10.0.0.5</contact><timestamp>"),
              std::string::npos)
        << out.Text();
    // A note whose language is NONE is written without a lang attribute, and the ampersand in its
    // text is escaped.
    EXPECT_NE(out.Text().find("<note>entity &amp; note</note></content>"), std::string::npos) << out.Text();
    Output nsOut(A());
    ASSERT_TRUE(KelPresencePackagePresenceEncodeRoot(&doc, true, false, &nsOut.s));
    ExpectValid(nsOut.Text(), Here() + "/../Schema/KelPresencePackage.xsd");

    // Back to a status: equal to the stamped original.
    KelPresenceStatus back;
    KelPresenceStatusConstructDefault(&back, A());
    ASSERT_TRUE(KelPresencePackageToPresenceStatus(&doc, &back));
    // This holds because the status was stamped during the conversion. A copy taken before that
    // call would have no timestamps and would not match.
    EXPECT_TRUE(KelPresenceStatusEqual(&back, &status));
    // Equal content under another allocator is not equal.
    KelTestAllocator other;
    KelPresenceStatus elsewhere;
    KelPresenceStatusConstructDefault(&elsewhere, other.Get());
    ASSERT_TRUE(KelPresencePackageToPresenceStatus(&doc, &elsewhere));
    EXPECT_FALSE(KelPresenceStatusEqual(&elsewhere, &status));
    // Must be destroyed before the scope ends, while the second allocator that owns its contents
    // still exists.
    KelPresenceStatusDestruct(&elsewhere);

    // Entity notes: replaced as a whole, emptied by an empty list.
    ASSERT_NE(KelPresenceStatusSetNotes(&back, &texts, KEL_PRESENCENOTE_LANG_EN), nullptr);
    // The status came back with one note of its own, so replacing it gives two where appending
    // would give three.
    EXPECT_EQ(KelVectorSize(&back.notes), 2u);
    KelVectorClear(&texts);
    ASSERT_NE(KelPresenceStatusSetNotes(&back, &texts, 0), nullptr);
    EXPECT_TRUE(KelVectorEmpty(&back.notes));
    // A failed contact leaves the status unchanged.
    const KelSizeT before = KelVectorSize(&back.contacts);
    alloc.FailNth(1, true);
    EXPECT_EQ(KelPresenceStatusAddContact(&back, "c3", true, "scip:x@y", 1, &texts, 0), nullptr);
    alloc.FailNone();
    // The contact is either added completely or not at all, so the list still has its two entries
    // after the failure.
    EXPECT_EQ(KelVectorSize(&back.contacts), before);

    // The locals have no cleanup of their own, so each is destructed by hand while the fixture's
    // allocator is still alive.
    KelPresenceStatusDestruct(&back);
    KelPresencePackagePresenceDestruct(&doc);
    KelVectorDestruct(&texts);
    KelPresenceStatusDestruct(&status);
    KelUriDestruct(&uri);
}

}  // namespace
