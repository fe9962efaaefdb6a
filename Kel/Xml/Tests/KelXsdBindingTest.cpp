// The schema-driven reader and the generated binding, over a schema that uses
// every construct the generator supports.
#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestSourcePath.h"
#include "Kel/Testing/KelTestXmllint.h"
#include "Kel/Xml/KelXmlParser.h"
#include "Kel/Xml/KelXsdParser.h"
#include "Kel/Testing/KelXmlTestSchema.h"

namespace {

std::string Str(const KelString *s) { return std::string(KelStringGetCStr(s), s->length); }

// The test schema in the source tree, for xmllint.
std::string TestSchemaPath() {
    // Cuts the path at the last "/Kel/Xml/", so "/src/Kel/Xml/Tests/X.cpp" gives "/src" and then
    // "/src/Kel/Testing/Schema/KelXmlTest.xsd". Searching from the end keeps a checkout below a
    // directory of the same name working.
    const std::string here = KelTestSourcePath(__FILE__);
    return here.substr(0, here.rfind("/Kel/Xml/")) + "/Kel/Testing/Schema/KelXmlTest.xsd";
}

// Owns a string for an encoder to write to. The destructor releases it even when a failed ASSERT
// leaves the test early, so it can be used in loops and before fatal checks.
struct Output {
    explicit Output(KelAllocator *a) { KelStringConstructDefault(&s, a); }
    ~Output() { KelStringDestruct(&s); }
    std::string Text() const { return Str(&s); }
    KelString s;
};

class KelXsdBindingTest : public ::testing::Test {
  protected:
    KelAllocator *A() { return alloc.Get(); }

    // A commands document using every member, built through the API.
    KelTestCommands *BuildCommands(KelTestCommands *c) {
        // Constructs the record in the caller's memory, so the caller has to destruct it; the
        // returned pointer is c itself. The setters below copy what they are given, which is why
        // the local values can be destructed right after they are set.
        KelTestCommandsConstructDefaultInternal_(c, A());
        KelTestCommandsSetFrom(c, "sip:me@example.net");
        KelTestCommandsSetVersionAttribute(c, 1);
        KelTestCommandsSetAtomicAttribute(c, 2);
        KelTestCommandsSetUnparsedAttrAttribute(c, "kept");

        // One command record serves for all three commands: it is pushed, changed and pushed
        // again. The vector keeps a copy each time, so later changes don't reach the commands
        // already added.
        KelTestCommand command;
        KelTestDialogId dialog;
        KelTestDialogIdConstruct(&dialog, 5, A());
        KelTestDialogIdSetRemote(&dialog, 6);
        KelTestCommandConstructDefaultInternal_(&command, A());
        KelTestHeaderInfoSetDialogId(&command.base, &dialog);
        KelTestAuthenticationInfo auth;
        KelTestAuthenticationInfoConstruct(&auth, A());
        // Quotes and ampersands here and in the texts below make the encoder escape in element
        // content as well as in attributes.
        KelTestAuthenticationInfoSetBase_(&auth, "se\"cr&et");
        KelTestAuthenticationInfoSetAlgorithmAttribute(&auth, "md5");
        KelTestHeaderInfoSetAuthinfo(&command.base, &auth);
        KelTestHeaderInfoSetIsFocusAttribute(&command.base, true);

        KelTestInitiate init;
        KelTestInitiateConstruct(&init, "Hi \"you\" & <me> > 'x'", A());
        KelVector<KelString> list;
        KelVectorConstructDefault(&list, A());
        KelStringVectorAddCStr(&list, "conf:a", false);
        KelStringVectorAddCStr(&list, "conf:b&c", false);
        KelTestInitiateSetConferenceListWithString_(&init, &list);
        KelVectorDestruct(&list);
        KelVector<KelTestIdentity> ids;
        KelVectorConstructDefault(&ids, A());
        KelTestIdentity id;
        KelTestIdentityConstruct(&id, "client", "1.2", A());
        KelVectorPushBack(&ids, &id);
        KelTestIdentityDestruct(&id);
        KelTestInitiateSetIdentity(&init, &ids);
        KelVectorDestruct(&ids);
        KelTestInitiateSetExpires(&init, 30);
        KelTestInitiateSetFocusFlag(&init, true);
        KelTestInitiateSetProfile(&init, 1);
        KelTestInitiateSetQuality(&init, 50);
        KelDataBuffer key;
        KelDataBufferConstruct(&key, 4, A());
        // These bytes are written as "AAH+/w==", so the Base64 text has both "+" and "/" and needs
        // padding.
        const KelUint8 bytes[4] = {0, 1, 0xFE, 0xFF};
        KelDataBufferWriteBytes(&key, bytes, 4);
        KelTestInitiateSetKey(&init, &key);
        KelDataBufferDestruct(&key);
        // Too large for 32 bits, so it shows that the number is kept in 64.
        KelTestInitiateSetSize(&init, -5000000000LL);
        KelTestInitiateSetPort(&init, 8080);
        // Width and height form one optional group of the schema: they are set together as one
        // value and written as two neighbouring elements.
        KelXsdSequenceKelTestInitiate size;
        KelXsdSequenceKelTestInitiateConstruct(&size, 640, 480, A());
        KelTestInitiateSetS0(&init, &size);
        KelXsdSequenceKelTestInitiateDestruct(&size);
        KelVector<KelString> raw;
        KelVectorConstructDefault(&raw, A());
        // Raw content is XML already and is written as it stands, so its own special characters
        // must be given in escaped form.
        KelStringVectorAddCStr(&raw, "<x:ext a=\"1&amp;\"><in>t&lt;</in></x:ext>", false);
        KelTestInitiateSetUnparsedWithString_(&init, &raw);
        KelVectorDestruct(&raw);
        KelTestInitiateSetModeAttribute(&init, 0);
        KelTestCommandBodySetInitiate(&command.CommandBody, &init);
        KelTestInitiateDestruct(&init);
        KelVectorPushBack(&c->command, &command);

        KelTestInfo info;
        KelTestInfoConstruct(&info, "a & <b c=\"1\">t</b>", "i1", A());
        // Setting another alternative of the choice replaces the previous one: this command holds
        // info and no initiate, and the third holds terminate alone.
        KelTestCommandBodySetInfo(&command.CommandBody, &info);
        KelTestInfoDestruct(&info);
        KelTestHeaderInfoSetIsFocusAttribute(&command.base, false);
        KelVectorPushBack(&c->command, &command);

        KelTestCommandBodySetTerminate(&command.CommandBody, -3);
        KelTestCommandSetUnparsedAttrAttribute(&command, "z");
        KelVectorPushBack(&c->command, &command);
        KelTestCommandDestruct(&command);
        KelTestAuthenticationInfoDestruct(&auth);
        KelTestDialogIdDestruct(&dialog);
        return c;
    }

    // The order of the two flags differs from that of the encoder: here compact comes first, in
    // KelTestCommandsEncodeRoot the namespace does. A failure is noted without ending the test,
    // and the text written so far is returned.
    std::string Encode(const KelTestCommands *c, bool compact, bool ns = false) {
        Output out(A());
        EXPECT_TRUE(KelTestCommandsEncodeRoot(c, ns, compact, &out.s));
        return out.Text();
    }

    KelTestAllocator alloc;
};

TEST_F(KelXsdBindingTest, HeaderIsWrittenInTheWireForm) {
    KelTestHeaderInfo h;
    KelTestDialogId d;
    KelTestDialogIdConstruct(&d, 1, A());
    KelTestDialogIdSetRemote(&d, 2);
    KelTestHeaderInfoConstruct(&h, &d, A());
    // The header has its own copy of the dialog id, so the local one can go.
    KelTestDialogIdDestruct(&d);
    Output plain(A()), compact(A()), ns(A());
    ASSERT_TRUE(KelTestHeaderInfoEncodeRoot(&h, false, false, &plain.s));
    // Optional members that are not set are not written at all.
    EXPECT_EQ(plain.Text(), "<headerInfo><dialogId><local>1</local><remote>2</remote></dialogId></headerInfo>");
    EXPECT_EQ(KelTestHeaderInfoGetAuthinfo(&h), nullptr);
    EXPECT_EQ(KelTestHeaderInfoGetIsFocusAttribute(&h), nullptr);  // the default is not applied

    KelTestAuthenticationInfo auth;
    KelTestAuthenticationInfoConstruct(&auth, A());
    KelTestAuthenticationInfoSetBase_(&auth, "x&y<z>\"'");
    KelTestAuthenticationInfoSetAlgorithmAttribute(&auth, "a\"b");
    KelTestHeaderInfoSetAuthinfo(&h, &auth);
    KelTestAuthenticationInfoDestruct(&auth);
    KelTestHeaderInfoSetIsFocusAttribute(&h, true);
    ASSERT_TRUE(KelTestHeaderInfoEncodeRoot(&h, false, true, &compact.s));
    // The ampersand, the less-than and the double quote are escaped, in text as in attributes; the
    // greater-than and the apostrophe stay. The compact form writes "auth" where the long one
    // writes "authinfo".
    EXPECT_EQ(compact.Text(),
              "<headerInfo isFocus=\"true\"><dialogId><local>1</local><remote>2</remote></dialogId>"
              "<auth algorithm=\"a&quot;b\">x&amp;y&lt;z>&quot;'</auth></headerInfo>");
    ASSERT_TRUE(KelTestHeaderInfoEncodeRoot(&h, true, false, &ns.s));
    // In the namespace form the root alone gets the prefix and the declaration. Its children stay
    // without a prefix, and the declaration stands before the other attributes.
    EXPECT_EQ(ns.Text(),
              "<KelTest:headerInfo xmlns:KelTest=\"http://talvo.example.net/ns/KelXmlTest.xsd\" isFocus=\"true\">"
              "<dialogId><local>1</local><remote>2</remote></dialogId>"
              "<authinfo algorithm=\"a&quot;b\">x&amp;y&lt;z>&quot;'</authinfo></KelTest:headerInfo>");

    // Every form reads back to the same record.
    for (const Output *o : {&compact, &ns}) {
        // The plain output is left out here: it was written before the authentication and the flag
        // were set, so it would not equal h.
        KelTestHeaderInfo *back = KelTestHeaderInfoCreateFromXml(KelStringGetCStr(&o->s), A());
        ASSERT_NE(back, nullptr) << o->Text();
        EXPECT_TRUE(KelTestHeaderInfoEqual(back, &h));
        // A record from a Create function lives on the heap and is given back with Destroy; one
        // constructed in place, like h, is ended with Destruct.
        KelTestHeaderInfoDestroy(back);
    }
    KelTestHeaderInfoDestruct(&h);
}

// Builds one document with many kinds of member and checks it in three forms: long names, compact
// names, and long names with the namespace. The first two are also checked piece by piece, so an
// error that writer and reader share can't hide behind a successful round trip.
TEST_F(KelXsdBindingTest, EveryMemberRoundTripsInBothNameForms) {
    KelTestCommands c;
    BuildCommands(&c);
    const std::string longForm = Encode(&c, false);
    const std::string compactForm = Encode(&c, true);
    EXPECT_NE(longForm.find("<displayText>Hi &quot;you&quot; &amp; &lt;me> > 'x'</displayText>"), std::string::npos);
    // The attribute value 0 is written as its schema text "RTP/AVP", and profile 1 below as
    // "RTP/AVPF".
    EXPECT_NE(compactForm.find("<sInit mode=\"RTP/AVP\"><dt>"), std::string::npos) << compactForm;
    EXPECT_NE(compactForm.find("<conf>conf:a</conf><conf>conf:b&amp;c</conf><id><n>client</n><v>1.2</v></id>"
                               "<exp>30</exp><ff>true</ff><profile>RTP/AVPF</profile><quality>50</quality>"
                               "<key>AAH+/w==</key><size>-5000000000</size><port>8080</port>"
                               "<width>640</width><height>480</height><x:ext a=\"1&amp;\"><in>t&lt;</in></x:ext>"
                               "</sInit>"),
              std::string::npos)
        << compactForm;
    // Content is a plain string as far as the record goes, so markup in it is escaped when written
    // and does not become elements.
    EXPECT_NE(longForm.find("<info id=\"i1\"><content>a &amp; &lt;b c=&quot;1&quot;>t&lt;/b></content></info>"),
              std::string::npos)
        << longForm;
    // The record keeps the value of an undeclared attribute but not its name, so it is written
    // under the name "unparsedAttr".
    EXPECT_NE(longForm.find("unparsedAttr=\"z\"><dialogId>"), std::string::npos);
    EXPECT_NE(longForm.find("<terminate>-3</terminate>"), std::string::npos);
    for (const std::string &text : {longForm, compactForm, Encode(&c, false, true)}) {
        KelTestCommands *back = KelTestCommandsCreateFromXmlWithLength(text.data(), text.size(), A());
        ASSERT_NE(back, nullptr) << text;
        // The record read back is encoded again for the failure message, so the two texts show
        // which member differs.
        EXPECT_TRUE(KelTestCommandsEqual(back, &c)) << text << "\n" << Encode(back, false);
        EXPECT_TRUE(KelTestCommandsCheckVersion(back));
        KelTestCommandsDestroy(back);
    }
    // Copies and assignments are deep and compare equal; a change compares unequal.
    KelTestCommands copy;
    ASSERT_NE(KelTestCommandsConstructCopy(&copy, &c), nullptr);
    EXPECT_TRUE(KelTestCommandsEqual(&copy, &c));
    // Changing the copy must leave the original alone, otherwise the two would still be equal.
    KelTestCommandsSetUnparsedAttrAttribute(&copy, "changed");
    EXPECT_FALSE(KelTestCommandsEqual(&copy, &c));
    // For two unequal records exactly one of them is less than the other, so the two results must
    // differ.
    EXPECT_NE(KelTestCommandsLess(&copy, &c), KelTestCommandsLess(&c, &copy));
    // Assigns to a record that already holds data, so the old members have to be replaced, not
    // just filled in.
    ASSERT_NE(KelTestCommandsAssign(&copy, &c), nullptr);
    EXPECT_TRUE(KelTestCommandsEqual(&copy, &c));
    KelTestCommandsDestruct(&copy);
    KelTestCommandsDestruct(&c);
}

TEST_F(KelXsdBindingTest, NamesAndPrefixesAsTheReaderSeesThem) {
    // Long and compact names in any mix, namespace prefixes on elements, and
    // namespace declarations in any case are all accepted.
    const char *doc =
        "<p:commands xmlns:p=\"u\" XMLNS:q=\"v\" version=\"1\" q:other=\"first\" more=\"second\">"
        "<p:from>f</p:from><command><dialogId><local> 12 </local></dialogId>"
        "<sInit><displayText>d</displayText><conf>c1</conf><conferenceList>c2</conferenceList>"
        "<ff>yes</ff><focusFlag>TRUE</focusFlag></sInit></command></p:commands>";
    KelTestCommands *c = KelTestCommandsCreateFromXml(doc, A());
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(KelTestCommandsGetFrom(c), "f");
    EXPECT_STREQ(KelTestCommandsGetUnparsedAttrAttribute(c), "second");  // the last undeclared attribute
    const KelTestCommand *command = KelVectorAtConst(KelTestCommandsGetCommandConst(c), 0);
    // Blanks around a number are ignored: " 12 " reads as 12.
    EXPECT_EQ(*KelTestDialogIdGetLocal(KelTestHeaderInfoGetDialogId(&command->base)), 12u);
    const KelTestInitiate *init = KelTestCommandBodyGetInitiate(&command->CommandBody);
    ASSERT_NE(init, nullptr);
    // The compact "conf" and the long "conferenceList" are two names of one element, so both
    // occurrences land in the same list.
    EXPECT_EQ(KelVectorSize(KelTestInitiateGetConferenceListConst(init)), 2u);
    // The second focusFlag exceeds its maxOccurs and is kept as undeclared content.
    EXPECT_FALSE(*KelTestInitiateGetFocusFlag(init));
    ASSERT_NE(KelTestInitiateGetUnparsedConst(init), nullptr);
    EXPECT_EQ(Str(KelVectorAtConst(KelTestInitiateGetUnparsedConst(init), 0)), "<focusFlag>TRUE</focusFlag>");
    EXPECT_EQ(KelTestCommandBodyEnumsToCStr(KelTestCommandBodyGetSelector(&command->CommandBody)),
              std::string("KELTESTCOMMANDBODY_initiate"));
    // The selector values 0 and 5 name no alternative and must give a fixed text, not read past
    // the names.
    EXPECT_STREQ(KelTestCommandBodyEnumsToCStr(0), "Unknown enum");
    EXPECT_STREQ(KelTestCommandBodyEnumsToCStr(5), "Unknown enum");
    KelTestCommandsDestroy(c);
}

// Shows what odd values become. None of them fails the document: a value that can't be read in
// full is cut, replaced by a start value or read in part.
TEST_F(KelXsdBindingTest, ValuesReadFromText) {
    const char *doc =
        "<commands version=\"1\" atomic=\"7\"><from>f</from><command><dialogId><local>010</local>"
        "<remote>0x10</remote></dialogId><initiate><displayText/><focusFlag>1</focusFlag>"
        "<profile>RTP/XYZ</profile><quality>12abc</quality><key>AAEC</key><size>010</size>"
        "<port>70000</port></initiate></command></commands>";
    KelTestCommands *c = KelTestCommandsCreateFromXml(doc, A());
    ASSERT_NE(c, nullptr);
    const KelTestCommand *command = KelVectorAtConst(&c->command, 0);
    const KelTestDialogId *d = KelTestHeaderInfoGetDialogId(&command->base);
    // These numbers are read with the prefix rules of C: "010" is octal and gives 8, "0x10" gives
    // 16. The same text "010" in the 64-bit size below gives 10.
    EXPECT_EQ(*KelTestDialogIdGetLocal(d), 8u);
    EXPECT_EQ(*KelTestDialogIdGetRemote(d), 16u);
    EXPECT_EQ(*KelTestCommandsGetAtomicAttribute(c), 0u);  // no text matched: the prior value stays
    const KelTestInitiate *init = KelTestCommandBodyGetInitiate(&command->CommandBody);
    EXPECT_STREQ(KelTestInitiateGetDisplayText(init), "");
    // The text "1" reads as false, as "yes" does in the test before.
    EXPECT_FALSE(*KelTestInitiateGetFocusFlag(init));
    // No text matched and the element names no default: a value outside the list.
    EXPECT_EQ(*KelTestInitiateGetProfile(init), 2u);
    // The list has the values 0 and 1, so 2 is one past its end; its text is "ERROR!".
    EXPECT_STREQ(KelTestProfileToCStr(1), "RTP/AVPF");
    EXPECT_STREQ(KelTestProfileToCStr(2), "ERROR!");
    // Reading stops at the first character that is no digit: "12abc" gives 12.
    EXPECT_EQ(*KelTestInitiateGetQuality(init), 12u);
    EXPECT_EQ(*KelTestInitiateGetSize(init), 10);  // 64-bit numbers are decimal
    // The port keeps the lower 16 bits of the number: 70000 - 65536 = 4464.
    EXPECT_EQ(*KelTestInitiateGetPort(init), 70000u & 0xFFFF);
    const KelDataBuffer *key = KelTestInitiateGetKey(init);
    // "AAEC" stands for the three bytes 0, 1, 2.
    ASSERT_EQ(KelDataBufferGetLength(key), 3u);
    EXPECT_EQ(KelDataBufferGetDataConst(key)[2], 2);
    KelTestCommandsDestroy(c);

    // Short or broken Base64 gives an empty buffer.
    KelString text;
    KelDataBuffer b;
    KelDataBufferConstruct(&b, 0, A());
    // In order: two texts whose length is no multiple of 4, padding in the middle of a group, a
    // character too many after a full group, and more groups after the padding. A broken text
    // yields no bytes, not even those that were readable before the error.
    for (const char *t : {"AA=", "AAE", "A=AA", "AAEC!", "AA==AA=="}) {
        KelStringConstructCStr(&text, t, A());
        KelDataBufferConvXml2C(&b, &text);
        EXPECT_EQ(KelDataBufferGetLength(&b), 0u) << t;
        KelStringDestruct(&text);
    }
    KelDataBufferDestruct(&b);
}

// Covers a type whose content may be missing as a whole, and what an enumeration holds when the
// text names none of its values.
TEST_F(KelXsdBindingTest, OptionalWholeContentAndEnumerationStartValues) {
    // The whole content may be absent.
    for (const char *doc : {"<status/>", "<status></status>"}) {
        KelTestStatus *st = KelTestStatusCreateFromXml(doc, A());
        ASSERT_NE(st, nullptr) << doc;
        EXPECT_EQ(KelTestStatusGetBasic(st), nullptr);
        EXPECT_EQ(KelTestStatusGetLevelConst(st), nullptr);
        EXPECT_EQ(KelTestStatusGetUnparsedConst(st), nullptr);
        EXPECT_EQ(KelTestStatusGetModeAttribute(st), nullptr);
        Output out(A());
        ASSERT_TRUE(KelTestStatusEncodeRoot(st, false, false, &out.s));
        // An empty record is written with a start and an end tag, even if it was read from the
        // self-closing form.
        EXPECT_EQ(out.Text(), "<status></status>");
        KelTestStatusDestroy(st);
    }
    // A text that matches no value leaves the schema's default, or a value
    // outside the list where the schema names none; matching is exact.
    struct {
        const char *doc;
        // Expected values in the order of the columns. In the second row no text matches, since
        // case counts: basic and mode fall back to the schema's default, 1, while level and kind
        // have none and get 2, one past their last value. The empty texts of the third row give
        // the same.
        KelUint basic, level, mode, kind;
    } cases[] = {
        {"<status mode=\"closed\" kind=\"open\"><basic>closed</basic><level>RTP/AVPF</level></status>", 0, 1, 0,
         1},
        {"<status mode=\"OPEN\" kind=\"Open\"><basic>OPEN</basic><level>rtp/avp</level></status>", 1, 2, 1, 2},
        {"<status mode=\"\" kind=\"\"><basic/><level/></status>", 1, 2, 1, 2},
    };
    for (const auto &c : cases) {
        KelTestStatus *st = KelTestStatusCreateFromXml(c.doc, A());
        ASSERT_NE(st, nullptr) << c.doc;
        // Present though its text matched nothing; an element that is missing would give null, as
        // in the loop above.
        ASSERT_NE(KelTestStatusGetBasic(st), nullptr);
        EXPECT_EQ(*KelTestStatusGetBasic(st), c.basic) << c.doc;
        ASSERT_EQ(KelVectorSize(KelTestStatusGetLevelConst(st)), 1u);
        EXPECT_EQ(*KelVectorAtConst(KelTestStatusGetLevelConst(st), 0), c.level) << c.doc;
        EXPECT_EQ(*KelTestStatusGetModeAttribute(st), c.mode) << c.doc;
        EXPECT_EQ(*KelTestStatusGetKindAttribute(st), c.kind) << c.doc;
        KelTestStatusDestroy(st);
    }
    // A value outside the list writes an empty element or attribute, which
    // reads back as the start value again.
    KelTestStatus st;
    KelTestStatusConstruct(&st, A());
    // 7 is no value of the enumeration, so there is no text for it and the element is written
    // empty. The reader then sees an empty text and takes the default 1, so the two records differ
    // until st is set to 1 as well.
    KelTestStatusSetBasic(&st, 7);
    KelTestStatusSetKindAttribute(&st, 0);
    Output out(A());
    ASSERT_TRUE(KelTestStatusEncodeRoot(&st, false, false, &out.s));
    EXPECT_EQ(out.Text(), "<status kind=\"closed\"><basic></basic></status>");
    KelTestStatus *back = KelTestStatusCreateFromXml(KelStringGetCStr(&out.s), A());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*KelTestStatusGetBasic(back), 1u);
    EXPECT_FALSE(KelTestStatusEqual(back, &st));
    KelTestStatusSetBasic(&st, 1);
    EXPECT_TRUE(KelTestStatusEqual(back, &st));
    KelTestStatusDestroy(back);
    KelTestStatusDestruct(&st);
}

// Has three kinds of undeclared or mixed content in one document: elements inside initiate, markup
// inside the text of info, and an element in place of a command's body.
TEST_F(KelXsdBindingTest, UndeclaredContentIsKeptAsRawText) {
    const char *doc =
        "<commands version=\"1\"><from>f</from><command><dialogId><local>1</local></dialogId>"
        "<initiate><displayText>d</displayText><q:ext a=\"1&amp;&quot;\" xmlns:q=\"u\"><in>t&lt;<!-- c -->"
        "<?p x?><![CDATA[<&>]]></in><e/></q:ext><expires>5</expires></initiate></command>"
        "<command><dialogId><local>2</local></dialogId><info id=\"i\"><content>a &amp; <b c=\"&lt;\">t</b>"
        "</content></info></command><command><dialogId><local>3</local></dialogId><x:raw xmlns:x=\"y\"/>"
        "</command></commands>";
    KelTestCommands *c = KelTestCommandsCreateFromXml(doc, A());
    ASSERT_NE(c, nullptr);
    const KelTestInitiate *init = KelTestCommandBodyGetInitiate(&KelVectorAtConst(&c->command, 0)->CommandBody);
    const KelVector<KelString> *raw = KelTestInitiateGetUnparsedConst(init);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(KelVectorSize(raw), 2u);
    // The raw text is written anew from the tokenizer's events, not copied from the input. So the
    // comment and the processing instruction are gone, the CDATA section has become escaped text,
    // and "<e/>" has become a start and an end tag. Attributes keep their order.
    EXPECT_EQ(Str(KelVectorAtConst(raw, 0)),
              "<q:ext a=\"1&amp;&quot;\" xmlns:q=\"u\"><in>t&lt;&lt;&amp;></in><e></e></q:ext>");
    // A declared element after a captured one is captured too.
    EXPECT_EQ(Str(KelVectorAtConst(raw, 1)), "<expires>5</expires>");
    EXPECT_EQ(KelTestInitiateGetExpires(init), nullptr);
    const KelTestInfo *info = KelTestCommandBodyGetInfo(&KelVectorAtConst(&c->command, 1)->CommandBody);
    // Text directly in the content is decoded, so "&amp;" becomes "&", while the element inside is
    // kept as markup with its attribute value still escaped.
    EXPECT_STREQ(KelTestInfoGetContent(info), "a & <b c=\"&lt;\">t</b>");
    // An element that is none of the declared bodies fills the choice's own alternative for raw
    // text.
    EXPECT_STREQ(KelTestCommandBodyGetUnparsed(&KelVectorAtConst(&c->command, 2)->CommandBody),
                 "<x:raw xmlns:x=\"y\"></x:raw>");
    // Written back unchanged, after the declared children.
    Output out(A());
    ASSERT_TRUE(KelTestCommandsEncodeRoot(c, false, false, &out.s));
    EXPECT_NE(out.Text().find("<displayText>d</displayText><q:ext a=\"1&amp;&quot;\" xmlns:q=\"u\"><in>t&lt;&lt;&amp;>"
                              "</in><e></e></q:ext><expires>5</expires></initiate>"),
              std::string::npos)
        << out.Text();
    EXPECT_NE(out.Text().find("<x:raw xmlns:x=\"y\"></x:raw></command>"), std::string::npos);
    KelTestCommandsDestroy(c);
}

// Raw text keeps the namespace declarations it needs: those on its own tags
// as written, and those made outside it for a prefix its tags use (element
// or attribute; the default namespace for an unprefixed element name), added
// to the outermost raw tag that uses them; a prefix declared again inside
// the raw text is not declared twice, xml: never. The writer's own prefix
// used undeclared is declared with the writer's namespace, which the root
// of the namespace form would give it anyway.
TEST_F(KelXsdBindingTest, RawTextKeepsTheNamespacesItUses) {
    struct Case {
        const char *name;
        // Each begins with a blank of its own, since it is put right behind the tag name or the
        // attribute before it.
        const char *rootAttrs;  // on <commands>
        const char *commandAttrs;  // on <command>
        const char *raw;
        const char *kept;
    };
    // In "used first inside" the outer e needs no prefix, and x:f and x:g are siblings, so neither
    // declaration covers the other and both tags get one. In the next case x:e encloses x:f and a
    // single declaration is enough. In "the default namespace undeclared" the empty xmlns on the
    // command hides that of the root, so nothing is added.
    const Case cases[] = {
        {"declared on the root", " xmlns:x=\"urn:x\"", "", "<x:e>t</x:e>", "<x:e xmlns:x=\"urn:x\">t</x:e>"},
        {"the innermost of two", " xmlns:x=\"urn:a\"", " xmlns:x=\"urn:b\"", "<x:e/>",
         "<x:e xmlns:x=\"urn:b\"></x:e>"},
        {"used first inside", " xmlns:x=\"urn:x\"", "", "<e><x:f/><x:g/></e>",
         "<e><x:f xmlns:x=\"urn:x\"></x:f><x:g xmlns:x=\"urn:x\"></x:g></e>"},
        {"once for the tag and its children", " xmlns:x=\"urn:x\"", "", "<x:e x:a=\"1\"><x:f/></x:e>",
         "<x:e x:a=\"1\" xmlns:x=\"urn:x\"><x:f></x:f></x:e>"},
        {"an attribute's prefix", " xmlns:y=\"urn:&amp;\"", "", "<e y:a=\"1\"/>",
         "<e y:a=\"1\" xmlns:y=\"urn:&amp;\"></e>"},
        {"declared again inside", " xmlns:x=\"urn:out\"", "", "<x:e xmlns:x=\"urn:in\"/>",
         "<x:e xmlns:x=\"urn:in\"></x:e>"},
        {"the default namespace", " xmlns=\"urn:d\"", "", "<e><f/></e>", "<e xmlns=\"urn:d\"><f></f></e>"},
        {"the default namespace undeclared", " xmlns=\"urn:d\"", " xmlns=\"\"", "<e/>", "<e></e>"},
        {"xml: and an undeclared prefix", "", "", "<e xml:lang=\"en\"><z:f/></e>",
         "<e xml:lang=\"en\"><z:f></z:f></e>"},
        {"declarations not used stay outside", " xmlns:x=\"urn:x\" xmlns:y=\"urn:y\"", "", "<x:e/>",
         "<x:e xmlns:x=\"urn:x\"></x:e>"},
        // The namespace form's root would bind it so, once written.
        {"the writer's own prefix undeclared", "", "", "<KelTest:e><KelTest:f/></KelTest:e>",
         "<KelTest:e xmlns:KelTest=\"http://talvo.example.net/ns/KelXmlTest.xsd\"><KelTest:f></KelTest:f>"
         "</KelTest:e>"},
        {"the writer's own prefix declared otherwise", " xmlns:KelTest=\"urn:other\"", "", "<KelTest:e/>",
         "<KelTest:e xmlns:KelTest=\"urn:other\"></KelTest:e>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc = std::string("<commands version=\"1\"") + c.rootAttrs + "><from>f</from><command" +
                                c.commandAttrs + "><dialogId><local>3</local></dialogId>" + c.raw +
                                "</command></commands>";
        KelTestCommands *read = KelTestCommandsCreateFromXml(doc.c_str(), A());
        ASSERT_NE(read, nullptr) << doc;
        const char *kept = KelTestCommandBodyGetUnparsed(&KelVectorAtConst(&read->command, 0)->CommandBody);
        ASSERT_NE(kept, nullptr);
        EXPECT_STREQ(kept, c.kept);
        // Written into a document without those declarations, or with the
        // writer's own on its root, it reads back to the same raw text.
        for (KelBool withNamespace : {false, true}) {
            SCOPED_TRACE(withNamespace ? "with the namespace" : "without the namespace");
            Output out(A());
            ASSERT_TRUE(KelTestCommandsEncodeRoot(read, withNamespace, false, &out.s));
            // This second read must leave the raw text as it is: the declaration it now carries
            // may not be added once more. With the namespace form, the prefix KelTest is bound on
            // the root too, and the raw text's own declaration still has to win.
            KelTestCommands *again = KelTestCommandsCreateFromXml(out.Text().c_str(), A());
            ASSERT_NE(again, nullptr) << out.Text();
            EXPECT_STREQ(KelTestCommandBodyGetUnparsed(&KelVectorAtConst(&again->command, 0)->CommandBody), c.kept);
            KelTestCommandsDestroy(again);
        }
        KelTestCommandsDestroy(read);
    }
}

// An entity splits character data, so a "]]>" can span two pieces: raw text
// keeps it escaped, and reads back to the same text.
TEST_F(KelXsdBindingTest, RawTextKeepsASplitCdataEndEscaped) {
    // A greater-than is escaped where it follows "]]"; after a single bracket, as in "c]>", it
    // stays plain.
    const std::string kept = "<raw>a]]&gt;b]]]&gt;c]></raw>";
    std::string doc = "<commands version=\"1\"><from>f</from><command><dialogId><local>3</local></dialogId>" + kept +
                      "</command></commands>";
    // The first pass reads the text written above, the second the encoder's own output, so raw
    // text must come through both reading and writing without change.
    for (int pass = 0; pass < 2; ++pass) {
        KelTestCommands *c = KelTestCommandsCreateFromXml(doc.c_str(), A());
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(KelTestCommandBodyGetUnparsed(&KelVectorAtConst(&c->command, 0)->CommandBody), kept.c_str());
        Output out(A());
        ASSERT_TRUE(KelTestCommandsEncodeRoot(c, false, false, &out.s));
        doc = out.Text();
        KelTestCommandsDestroy(c);
    }
}

TEST_F(KelXsdBindingTest, DocumentsThatAreRefused) {
    // Has a valid version and from and leaves dialogId open, so that a document built on it is
    // refused for the one flaw added after it.
    const char *header = "<commands version=\"1\"><from>f</from><command><dialogId>";
    // Besides missing or unknown parts the list has a repeated local, an attribute on an element
    // that takes none, two roots in one text, and a root without its end tag. The prefix in
    // p:isFocus keeps it from matching the declared isFocus, and headerInfo takes no undeclared
    // attributes.
    const std::string refused[] = {
        "",
        "just text",
        "<commands><from>f</from><command><dialogId><local>1</local></dialogId><terminate>1</terminate></command>"
        "</commands>",  // version is required
        std::string(header) + "<local>1</local><bogus/></dialogId><terminate>1</terminate></command></commands>",
        std::string(header) + "<local>1</local><local>2</local></dialogId><terminate>1</terminate></command>"
                              "</commands>",
        std::string(header) + "<remote>1</remote></dialogId><terminate>1</terminate></command></commands>",
        std::string(header) + "<local x=\"1\">1</local></dialogId><terminate>1</terminate></command></commands>",
        "<headerInfo p:isFocus=\"true\"><dialogId><local>1</local></dialogId></headerInfo>",
        "<headerInfo><dialogId><local>1</local></dialogId></headerInfo><headerInfo><dialogId><local>1</local>"
        "</dialogId></headerInfo>",
        "<unknown/>",
        "<headerInfo><dialogId><local>1</local></dialogId>",
    };
    for (const std::string &doc : refused) {
        // Picks the reader by the text: a document that mentions headerInfo goes to the header's
        // reader, any other, the empty one included, to that for commands.
        if (doc.find("headerInfo") != std::string::npos) {
            EXPECT_EQ(KelTestHeaderInfoCreateFromXmlWithLength(doc.data(), doc.size(), A()), nullptr) << doc;
        } else {
            EXPECT_EQ(KelTestCommandsCreateFromXmlWithLength(doc.data(), doc.size(), A()), nullptr) << doc;
        }
    }
    // Neither a null text nor a null allocator may crash the reader; both give null.
    EXPECT_EQ(KelTestCommandsCreateFromXml(nullptr, A()), nullptr);
    EXPECT_EQ(KelTestCommandsCreateFromXml("<commands/>", nullptr), nullptr);
    // A version other than the schema's parses but fails the check.
    KelTestCommands *c = KelTestCommandsCreateFromXml(
        "<commands version=\"2\"><from>f</from><command><dialogId><local>1</local></dialogId><terminate>1"
        "</terminate></command></commands>",
        A());
    ASSERT_NE(c, nullptr);
    // The version is compared in a separate step after reading, so a caller who cares has to ask
    // for it. A null record fails the check.
    EXPECT_FALSE(KelTestCommandsCheckVersion(c));
    EXPECT_FALSE(KelTestCommandsCheckVersion(nullptr));
    KelTestCommandsDestroy(c);
}

// A content model that ends (or never begins) before its required parts have
// come is refused, as xmllint refuses it; content that may be empty is not.
TEST_F(KelXsdBindingTest, RequiredPartsMissingAtTheEndAreRefused) {
    // The same document goes to the generated reader and to xmllint with the schema, and both must
    // come to the verdict in the table. The table is thereby checked against the schema as well.
    const std::string xsd = TestSchemaPath();
    const std::string ns = "xmlns:t=\"http://talvo.example.net/ns/KelXmlTest.xsd\"";
    // Leaves the command element open, so a body built on it has to close it; the end tag of the
    // root is added below.
    const std::string command = "<from>f</from><command><dialogId><local>1</local></dialogId>";
    // The body is what stands between the root's tags, and valid is the verdict expected of both
    // readers.
    const struct {
        const char *root;
        std::string body;
        bool valid;
    } cases[] = {
        {"headerInfo", "", false},                                  // no child at all
        {"headerInfo", "<dialogId></dialogId>", false},             // nor in the child
        {"headerInfo", "<dialogId><remote>2</remote></dialogId>", false},
        {"headerInfo", "<dialogId><local>1</local></dialogId>", true},
        {"commands", "<from>f</from>", false},                      // a required repeated element
        {"commands", command + "</command>", false},                // the derived type's own choice
        {"commands", command + "<terminate>1</terminate></command>", true},
        {"nested", "<first>1</first>", false},
        {"nested", "<first>1</first><a>2</a>", false},
        {"nested", "<first>1</first><a>2</a><b>3</b><c>4</c>", false},
        {"choices", "<from>f</from>", false},                       // a required choice
        {"choices", "<from>f</from><item><local>1</local></item>", true},
        {"picks", "", false},
        {"picks", "<y><local>1</local></y><x>2</x>", true},
        {"tree", "", true},
        {"tree", "<node></node><node><node></node></node>", true},
        {"status", "", true},
    };
    const bool lint = KelTestXmllintAvailable();
    for (const auto &c : cases) {
        const std::string root = c.root;
        // Of these roots commands alone gets an attribute, its required version; without it the
        // document would be refused for the wrong reason.
        const std::string doc = "<t:" + root + " " + ns + (root == "commands" ? " version=\"1\">" : ">") + c.body +
                                "</t:" + root + ">";
        bool read = false;
        // Each root has a generated reader and a record type of its own, hence the chain. For a
        // refused document Destroy is called with null, which it has to accept.
        if (root == "headerInfo") {
            KelTestHeaderInfo *r = KelTestHeaderInfoCreateFromXmlWithLength(doc.data(), doc.size(), A());
            read = r != nullptr;
            KelTestHeaderInfoDestroy(r);
        } else if (root == "commands") {
            KelTestCommands *r = KelTestCommandsCreateFromXmlWithLength(doc.data(), doc.size(), A());
            read = r != nullptr;
            KelTestCommandsDestroy(r);
        } else if (root == "nested") {
            KelTestNested *r = KelTestNestedCreateFromXmlWithLength(doc.data(), doc.size(), A());
            read = r != nullptr;
            KelTestNestedDestroy(r);
        } else if (root == "choices") {
            KelTestChoices *r = KelTestChoicesCreateFromXmlWithLength(doc.data(), doc.size(), A());
            read = r != nullptr;
            KelTestChoicesDestroy(r);
        } else if (root == "picks") {
            KelTestPicks *r = KelTestPicksCreateFromXmlWithLength(doc.data(), doc.size(), A());
            read = r != nullptr;
            KelTestPicksDestroy(r);
        } else if (root == "tree") {
            KelTestNode *r = KelTestNodeCreateFromXmlWithLength(doc.data(), doc.size(), A());
            read = r != nullptr;
            KelTestNodeDestroy(r);
        } else {
            KelTestStatus *r = KelTestStatusCreateFromXmlWithLength(doc.data(), doc.size(), A());
            read = r != nullptr;
            KelTestStatusDestroy(r);
        }
        EXPECT_EQ(read, c.valid) << doc;
        if (lint) {
            std::string report;
            // xmllint's status 0 means valid, so it is turned into a truth value before the
            // comparison. The report is shown if the two differ.
            EXPECT_EQ(KelTestXmllintValidate(doc, xsd, &report) == 0, c.valid) << doc << "\n" << report;
        }
    }
}

// An optional group that matches nothing is absent, and the search goes on
// to the parts after it, however deep such groups nest; a group begun must be
// complete. xmllint, reading the same documents against the schema, agrees
// on every one.
TEST_F(KelXsdBindingTest, OptionalGroupsThatMatchNothingAreSkipped) {
    const std::string xsd = TestSchemaPath();
    const bool lint = KelTestXmllintAvailable();
    const std::string ns = "xmlns:t=\"http://talvo.example.net/ns/KelXmlTest.xsd\"";

    // Two levels, outside any choice: first, (a, (b, c?)?)?, last.
    struct Case {
        const char *body;
        bool valid;
    };
    // The group (b, c?) stands inside the group that begins with a. So b without a, and c without
    // b, have no place and are refused, although each element is optional in a way. A second c is
    // one too many, and a after last comes too late, since the search does not go back.
    const Case nested[] = {
        {"<first>1</first><last>9</last>", true},
        {"<first>1</first><a>2</a><last>9</last>", true},
        {"<first>1</first><a>2</a><b>3</b><last>9</last>", true},
        {"<first>1</first><a>2</a><b>3</b><c>4</c><last>9</last>", true},
        {"<first>1</first><b>3</b><last>9</last>", false},
        {"<first>1</first><a>2</a><c>4</c><last>9</last>", false},
        {"<first>1</first><a>2</a><b>3</b><c>4</c><c>5</c><last>9</last>", false},
        {"<first>1</first><last>9</last><a>2</a>", false},
        {"<a>2</a><last>9</last>", false},
    };
    // Set up once for the whole loop and cleared before each document, so a message counted below
    // belongs to the document just read.
    keltest::LogCapture log("error@KelXsdParser", KelXmlInitialize, KelXmlUninitialize);
    for (const Case &c : nested) {
        const std::string doc = "<t:nested " + ns + ">" + c.body + "</t:nested>";
        log.Clear();
        KelTestNested *read = KelTestNestedCreateFromXmlWithLength(doc.data(), doc.size(), A());
        EXPECT_EQ(read != nullptr, c.valid) << c.body;
        // A skipped optional group is no error: the reader may not log one while it tries the
        // parts that follow. A refused document must have logged something.
        EXPECT_EQ(log.Messages("ERROR").empty(), c.valid) << c.body;  // a valid document reports nothing
        if (read != nullptr) {
            const std::string body = c.body;
            EXPECT_STREQ(KelTestNestedGetLast(read), "9");
            const KelXsdSequenceKelTestNested *outer = KelTestNestedGetS0(read);
            // The outer group exists exactly when the document has an a, the inner one exactly
            // when it has a b. An absent group is a null pointer, not an empty record.
            EXPECT_EQ(outer != nullptr, body.find("<a>") != std::string::npos) << c.body;
            if (outer != nullptr) {
                EXPECT_STREQ(KelXsdSequenceKelTestNestedGetA(outer), "2");
                EXPECT_EQ(KelXsdSequenceKelTestNestedGetS1(outer) != nullptr, body.find("<b>") != std::string::npos)
                    << c.body;
            }
            KelString out;
            KelStringConstructDefault(&out, A());
            EXPECT_TRUE(KelTestNestedEncodeRoot(read, false, false, &out));
            // Written without the namespace, the root has no prefix and no declaration; everything
            // inside it must come back as it was read.
            EXPECT_EQ(Str(&out), "<nested>" + body + "</nested>");
            KelStringDestruct(&out);
            KelTestNestedDestroy(read);
        }
        if (lint) {
            std::string report;
            EXPECT_EQ(KelTestXmllintValidate(doc, xsd, &report) == 0, c.valid) << c.body << "\n" << report;
        }
    }

    // Inside a choice (the initiate command): an absent width and height
    // group lets the undeclared content after it be found.
    for (const char *body : {"", "<port>5</port>", "<x:ext xmlns:x=\"urn:other\"/>",
                             "<port>5</port><x:ext xmlns:x=\"urn:other\"/>", "<width>1</width><height>2</height>",
                             "<port>5</port><width>1</width><height>2</height><x:ext xmlns:x=\"urn:other\"/>"}) {
        // The bodies are placed after the required displayText, in the order of the schema: port,
        // then the group of width and height, then undeclared content.
        const std::string doc = "<t:commands " + ns +
                                " version=\"1\"><from>f</from><command><dialogId><local>1</local></dialogId>"
                                "<initiate><displayText>d</displayText>" +
                                body + "</initiate></command></t:commands>";
        KelTestCommands *read = KelTestCommandsCreateFromXmlWithLength(doc.data(), doc.size(), A());
        ASSERT_NE(read, nullptr) << body;
        const KelTestInitiate *init =
            KelTestCommandBodyGetInitiate(&KelVectorAtConst(KelTestCommandsGetCommandConst(read), 0)->CommandBody);
        ASSERT_NE(init, nullptr);
        // The group is there just when the body names a width. The bodies give both elements or
        // neither, so half a group does not occur here.
        EXPECT_EQ(KelTestInitiateGetS0(init) != nullptr, std::strstr(body, "<width>") != nullptr) << body;
        const KelVector<KelString> *unparsed = KelTestInitiateGetUnparsedConst(init);
        // A list without items may be given as null, which counts as 0 here. If the absent group
        // ended the search, the undeclared element after it would be missed.
        EXPECT_EQ(unparsed != nullptr ? KelVectorSize(unparsed) : 0u, std::strstr(body, "x:ext") ? 1u : 0u) << body;
        KelTestCommandsDestroy(read);
        if (lint) {
            std::string report;
            EXPECT_EQ(KelTestXmllintValidate(doc, xsd, &report), 0) << body << "\n" << report;
        }
    }
}

// A repeated element that is one alternative of a choice takes all its
// occurrences, and a repeated choice takes its occurrences up to its
// maxOccurs, each with its own alternative. xmllint agrees on every document.
TEST_F(KelXsdBindingTest, RepeatedChoicesAndRepeatedAlternatives) {
    const std::string xsd = TestSchemaPath();
    const bool lint = KelTestXmllintAvailable();
    const std::string ns = "xmlns:t=\"http://talvo.example.net/ns/KelXmlTest.xsd\"";
    struct Case {
        const char *root;
        std::string body;
        bool valid;
        KelSizeT count;  // items of the choice (choices) or choice occurrences (picks)
    };
    // One item without the optional remote and one with it, so a value carried over from one
    // occurrence to the next would show in the text written back.
    const std::string i1 = "<item><local>1</local></item>", i2 = "<item><local>2</local><remote>3</remote></item>";
    const std::string y = "<y><local>7</local></y>", x = "<x>5</x>";
    // In picks, y may repeat inside one occurrence of the choice and x may not. So four y are one
    // occurrence, "y y x y" is three (two y, x, y), and three x are three. Four x, or y and x in
    // turn four times, would be four occurrences and exceed the limit of 3. In choices the
    // alternatives exclude each other: items or a single none, then an optional last.
    const Case cases[] = {
        {"choices", "<from>f</from>" + i1, true, 1},
        {"choices", "<from>f</from>" + i1 + i2, true, 2},
        {"choices", "<from>f</from>" + i2 + i1 + i2 + "<last>l</last>", true, 3},
        {"choices", "<from>f</from><none>n</none><last>l</last>", true, 0},
        {"choices", "<from>f</from>" + i1 + "<none>n</none>", false, 0},
        {"choices", "<from>f</from><none>n</none>" + i1, false, 0},
        {"choices", "<from>f</from><none>n</none><none>m</none>", false, 0},
        {"choices", "<from>f</from>" + i1 + "<last>l</last>" + i2, false, 0},
        {"picks", x, true, 1},
        {"picks", y + y + y + y, true, 1},
        {"picks", x + x + x, true, 3},
        {"picks", y + y + x + y, true, 3},
        {"picks", x + y + y + x, true, 3},
        {"picks", x + x + x + x, false, 0},
        {"picks", y + x + y + x, false, 0},
    };
    keltest::LogCapture log("error@KelXsdParser", KelXmlInitialize, KelXmlUninitialize);
    for (const Case &c : cases) {
        const std::string root = c.root;
        const std::string doc = "<t:" + root + " " + ns + ">" + c.body + "</t:" + root + ">";
        log.Clear();
        Output out(A());
        // Count and output are filled in when the document was read, and compared under the same
        // condition below.
        KelSizeT count = 0;
        bool read = false;
        if (root == "choices") {
            KelTestChoices *r = KelTestChoicesCreateFromXmlWithLength(doc.data(), doc.size(), A());
            read = r != nullptr;
            if (read) {
                const KelVector<KelTestDialogId> *items =
                    KelTestChoicesContentGetItemConst(KelTestChoicesGetChoicesContent(r));
                // With the alternative none chosen there is no item list, and the null counts as
                // 0.
                count = items != nullptr ? KelVectorSize(items) : 0;
                // The record is encoded before it is destroyed; the text outlives it in out.
                EXPECT_TRUE(KelTestChoicesEncodeRoot(r, false, false, &out.s));
                KelTestChoicesDestroy(r);
            }
        } else {
            KelTestPicks *r = KelTestPicksCreateFromXmlWithLength(doc.data(), doc.size(), A());
            read = r != nullptr;
            if (read) {
                count = KelVectorSize(KelTestPicksGetPickConst(r));
                EXPECT_TRUE(KelTestPicksEncodeRoot(r, false, false, &out.s));
                KelTestPicksDestroy(r);
            }
        }
        EXPECT_EQ(read, c.valid) << doc;
        EXPECT_EQ(log.Messages("ERROR").empty(), c.valid) << doc;
        if (read) {
            EXPECT_EQ(count, c.count) << doc;
            // Encoding must keep the order of the occurrences and the alternative chosen in each,
            // so the body has to come back exactly.
            EXPECT_EQ(out.Text(), "<" + root + ">" + c.body + "</" + root + ">");
        }
        if (lint) {
            std::string report;
            EXPECT_EQ(KelTestXmllintValidate(doc, xsd, &report) == 0, c.valid) << doc << "\n" << report;
        }
    }
}

TEST_F(KelXsdBindingTest, ParserMessages) {
    // The Create functions return just null for a refused document, so the reader is used directly
    // here to get at the message. One parser reads all the documents, so each of them also shows
    // that it recovers from the failure before it.
    KelXsdParser parser;
    ASSERT_NE(KelXsdParserConstruct(&parser, KelTestHeaderInfoGetSchema(), A()), nullptr);
    struct {
        const char *doc;
        const char *message;
    } cases[] = {
        {"<headerInfo><bogus/></headerInfo>", "Could not find element bogus in schema"},
        {"<headerInfo zz=\"1\"/>", "Attribute \"zz\" NOT FOUND."},
        {"<headerInfo><dialogId><remote>1</remote></dialogId></headerInfo>", "Could not find element remote in schema"},
    };
    for (const auto &c : cases) {
        KelXmlMemoryReader reader;
        KelUtf8Stream stream;
        // Reader and stream are made anew for each document; the parser takes nothing from them
        // once the parse call is over.
        KelXmlMemoryStreamConstruct_(&stream, &reader, c.doc, strlen(c.doc));
        EXPECT_EQ(KelXsdParserSynchronizedParse(&parser, &stream), nullptr);
        // Schema errors are put into the tokenizer's message, the same place as its syntax errors.
        // In the last document the required local is missing, and the message names the element
        // found in its place.
        EXPECT_STREQ(KelStringGetCStr(KelXmlParserGetMessage(&parser.tokenizer)), c.message);
    }
    KelXsdParserDestruct(&parser);
}

// Nests the given number of nodes below one tree element, labelled from the outside in: depth 2
// gives <tree><node label="0"><node label="1"></node></node></tree>. The form with start and end
// tags is that of the encoder, so its output can be compared with this text directly.
std::string Tree(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<node label=\"" + std::to_string(i) + "\">";
        close += "</node>";
    }
    return "<tree>" + open + close + "</tree>";
}

TEST_F(KelXsdBindingTest, DeepDocumentsAreRefusedCleanly) {
    // 45 levels are read and written back. The depths refused below start at 50, so the exact
    // bound lies between them and is not fixed by this test.
    const std::string fits = Tree(45);
    KelTestNode *t = KelTestNodeCreateFromXmlWithLength(fits.data(), fits.size(), A());
    ASSERT_NE(t, nullptr);
    Output out(A());
    ASSERT_TRUE(KelTestNodeEncodeRoot(t, false, false, &out.s));
    EXPECT_EQ(out.Text(), fits);
    KelTestNodeDestroy(t);
    // Empty occurrences of a repeated element are items too.
    const char *empty = "<tree><node/><node label=\"x\"><node></node></node></tree>";
    t = KelTestNodeCreateFromXml(empty, A());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(KelVectorSize(&t->node), 2u);
    // The inner node has no attribute and no content, and still counts as one item of its parent.
    EXPECT_EQ(KelVectorSize(&KelVectorAt(&t->node, 1)->node), 1u);
    Output again(A());
    ASSERT_TRUE(KelTestNodeEncodeRoot(t, false, false, &again.s));
    EXPECT_EQ(again.Text(), "<tree><node></node><node label=\"x\"><node></node></node></tree>");
    KelTestNodeDestroy(t);
    // Even 127 nodes and the tree element make 128 levels, which the tokenizer still takes by
    // default, so the refusal comes from the schema reader above it.
    for (int depth : {50, 60, 127}) {
        const std::string deep = Tree(depth);
        EXPECT_EQ(KelTestNodeCreateFromXmlWithLength(deep.data(), deep.size(), A()), nullptr) << depth;
    }
}

// Two documents follow each other in one stream, and each finished root goes to a callback. The
// stream is cut in two at each offset, inside a tag, between the roots or at either end, and the
// result may not depend on it.
TEST_F(KelXsdBindingTest, StreamModeDeliversEachRootAtEverySplit) {
    const std::string one = "<headerInfo isFocus=\"true\"><dialogId><local>1</local></dialogId></headerInfo>";
    const std::string two = "<headerInfo><dialogId><local>2</local></dialogId><auth>a</auth></headerInfo>";
    const std::string doc = one + "\n" + two;
    // What the callback needs, handed over as its user pointer, since a function pointer can't
    // capture.
    struct Seen {
        std::string texts;
        KelAllocator *allocator;
    };
    for (size_t at = 0; at <= doc.size(); ++at) {
        KelXsdParser parser;
        ASSERT_NE(KelXsdParserConstruct(&parser, KelTestHeaderInfoGetSchema(), A()), nullptr);
        Seen seen{"", A()};
        // The callback encodes the root at once and neither keeps nor destroys it. The bar after
        // each text shows in the result where one root ended, and so how many came.
        KelXsdParserRegisterRootCallback(
            &parser,
            [](KelXsdParser *, void *root, void *user) -> KelBool {
                Seen *s = static_cast<Seen *>(user);
                KelString out;
                KelStringConstructDefault(&out, s->allocator);
                KelTestHeaderInfoEncodeRoot(static_cast<KelTestHeaderInfo *>(root), false, false, &out);
                s->texts += Str(&out) + "|";
                KelStringDestruct(&out);
                return true;
            },
            &seen);
        for (int piece = 0; piece < 2; ++piece) {
            KelXmlMemoryReader reader;
            KelUtf8Stream stream;
            const size_t from = piece == 0 ? 0 : at;
            const size_t to = piece == 0 ? at : doc.size();
            // Each piece has a reader and a stream of its own that cover just its bytes; what was
            // begun in the first piece is kept in the parser.
            KelXmlMemoryStreamConstruct_(&stream, &reader, doc.data() + from, to - from);
            // The first piece must not end the document: it reports "no byte now".
            if (piece == 0) {
                // Replaces the read function of this one stream: it passes bytes on and turns the
                // end into "no byte now", so the parser waits for more instead of taking the
                // document as cut off.
                stream.read = [](KelUtf8Stream *s, KelUint8 *b) -> KelInt {
                    KelInt status = ReadCharFromBuffer_(s, b);
                    return status == kelUtf8StreamEnd ? kelUtf8StreamNoByte : status;
                };
                // The span reader would fetch bytes without going through the function above, so
                // its end of data would not be translated. Without it each byte is read by the
                // replaced function.
                stream.readSpan = nullptr;
            }
            // True for the first piece as well, though it may stop in the middle of a tag: running
            // out of bytes is no error.
            ASSERT_TRUE(KelXsdParserParse(&parser, &stream)) << at;
        }
        // The second root was read with the compact name "auth" and is written with the long one,
        // since the callback encodes without the compact flag.
        EXPECT_EQ(seen.texts, one + "|" +
                                  "<headerInfo><dialogId><local>2</local></dialogId><authinfo>a</authinfo></headerInfo>|")
            << at;
        KelXsdParserDestruct(&parser);
    }
}

// Lets allocations fail one after another in reading, encoding and copying. Each operation may
// fail or succeed, but a success must bring the complete result, and whatever was built before a
// failure must be given back.
TEST_F(KelXsdBindingTest, AllocationFailuresLeaveNothingBehind) {
    KelTestCommands c;
    BuildCommands(&c);
    const std::string text = Encode(&c, true);
    size_t calls;
    {
        // A first read without failures counts the allocation calls the document takes, the upper
        // bound for the number of failing attempts below.
        KelTestAllocator counting;
        KelTestCommands *whole = KelTestCommandsCreateFromXmlWithLength(text.data(), text.size(), counting.Get());
        ASSERT_NE(whole, nullptr);
        calls = counting.AllocationCalls();
        KelTestCommandsDestroy(whole);
    }
    KelTestAllocator failing;
    const size_t failures = keltest::FailEachAllocation(&failing, [&](size_t n) {
        KelTestCommands *r = KelTestCommandsCreateFromXmlWithLength(text.data(), text.size(), failing.Get());
        if (r == nullptr) {
            return false;
        }
        // An attempt that returns a record must return a complete one: a refused allocation may
        // not show up as a missing member.
        EXPECT_TRUE(KelTestCommandsEqual(r, &c)) << n;
        KelTestCommandsDestroy(r);
        return true;
    }, {.throughSuccesses = true});
    EXPECT_LE(failures, calls);
    // Encoding into an output that cannot grow fails, never claims success with a cut text.
    KelTestAllocator output;
    keltest::FailEachAllocation(&output, [&](size_t) {
        KelString out;
        KelStringConstructDefault(&out, output.Get());
        // Just the output string uses the failing allocator; the record being encoded was built
        // with another.
        const KelBool ok = KelTestCommandsEncodeRoot(&c, false, true, &out);
        if (ok) {
            EXPECT_EQ(Str(&out), text);
        }
        // The string is destructed after a failure as well, with whatever part of the text it
        // holds by then.
        KelStringDestruct(&out);
        return ok;
    }, {.failAllAfter = true});
    // Copies that fail part-way undo themselves.
    KelTestAllocator target;
    KelTestCommands copy;
    ASSERT_NE(KelTestCommandsConstructCopy(&copy, &c), nullptr);
    keltest::FailEachAllocation(&target, [&](size_t) {
        // In spite of its name src is the record assigned to; copy is the one read. Its memory
        // comes from the failing allocator.
        KelTestCommands src;
        KelTestCommandsConstructDefaultInternal_(&src, target.Get());
        const bool assigned = KelTestCommandsAssign(&src, &copy) != nullptr;
        if (assigned) {
            EXPECT_TRUE(KelTestCommandsEqual(&src, &c));
        }
        // Runs after a failed assignment too, so a record left half filled must still be fit to be
        // destructed.
        KelTestCommandsDestruct(&src);
        return assigned;
    }, {.failAllAfter = true});
    KelTestCommandsDestruct(&copy);
    KelTestCommandsDestruct(&c);
}

// The built-in vector encoders report an item that cannot be written: a
// success always comes with the whole text.
TEST_F(KelXsdBindingTest, VectorEncodersFailWhenAnItemFails) {
    KelVector<KelString> texts;
    KelVectorConstructDefault(&texts, A());
    KelVector<KelUint> numbers;
    KelVectorConstructDefault(&numbers, A());
    // Six items, the texts growing from 20 to 70 bytes, so that the output has to grow while a
    // later item is written and not just at the start.
    for (KelUint i = 0; i < 6; ++i) {
        KelString item;
        KelStringConstructCStr(&item, std::string(20 + 10 * i, 'a' + static_cast<char>(i)).c_str(), A());
        ASSERT_TRUE(KelVectorPushBack(&texts, &item));
        KelStringDestruct(&item);
        const KelUint n = 1000000 + i;
        ASSERT_TRUE(KelVectorPushBack(&numbers, &n));
    }
    using Encoder = std::function<KelBool(KelString *)>;
    // The encoders refer to the two vectors above, which are therefore destructed after the last
    // call. Wrapped like this, the three differ in nothing the loop can see.
    const Encoder encoders[] = {
        [&](KelString *o) { return KelVectorKelStringEncode(&texts, "item", nullptr, nullptr, false, o); },
        [&](KelString *o) { return KelXmlRawStringVectorEncode(&texts, "raw", nullptr, nullptr, false, o); },
        [&](KelString *o) { return KelVectorKelUintEncode(&numbers, "n", nullptr, nullptr, false, o); },
    };
    for (const Encoder &encode : encoders) {
        std::string whole;
        {
            Output out(A());
            ASSERT_TRUE(encode(&out.s));
            whole = out.Text();
        }
        size_t failures = 0;
        for (size_t n = 1; n < 12; ++n) {
            KelTestAllocator failing;
            KelString out;
            KelStringConstructDefault(&out, failing.Get());
            // Set after the string was constructed, so the count begins with the encoder's own
            // allocations. Once n is beyond what the encoder needs, it succeeds, and its text must
            // be whole.
            failing.FailNth(n, true);
            if (encode(&out)) {
                EXPECT_EQ(Str(&out), whole) << n;
            } else {
                ++failures;
            }
            KelStringDestruct(&out);
        }
        // A single failure could be that of the first allocation alone. More than one shows that a
        // refusal in the middle of the text is reported as well.
        EXPECT_GT(failures, 1u);
    }
    KelVectorDestruct(&numbers);
    KelVectorDestruct(&texts);
}

// Every document the encoder writes is well-formed for libexpat and valid for
// xmllint against the schema it was generated from.
TEST_F(KelXsdBindingTest, EncoderOutputIsWellFormedAndValid) {
    KelTestCommands c;
    BuildCommands(&c);
    // Undeclared content must come from another namespace to be valid.
    KelVector<KelString> raw;
    KelVectorConstructDefault(&raw, A());
    KelStringVectorAddCStr(&raw, "<x:ext xmlns:x=\"urn:other\" a=\"1&amp;\"><in>t&lt;</in></x:ext>", false);
    KelTestCommand *first = KelVectorAt(&c.command, 0);
    KelTestInitiate init;
    // The getter gives read access, so the initiate part is copied, changed and set again; the
    // other members stay as built.
    KelTestInitiateConstructCopy(&init, KelTestCommandBodyGetInitiate(&first->CommandBody));
    KelTestInitiateSetUnparsedWithString_(&init, &raw);
    KelTestCommandBodySetInitiate(&first->CommandBody, &init);
    KelTestInitiateDestruct(&init);
    KelVectorDestruct(&raw);
    // The third command held a terminate; the raw element takes its place in the choice. It has a
    // namespace of its own for the same reason as the content above.
    KelTestCommandBodySetUnparsed(&KelVectorAt(&c.command, 2)->CommandBody, "<y:raw xmlns:y=\"urn:other\"/>");

    // With the namespace, since the schema's root elements are declared in it and xmllint would
    // not find them otherwise.
    const std::string doc = Encode(&c, false, true);
    XML_Parser p = XML_ParserCreate("UTF-8");
    EXPECT_EQ(XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE), XML_STATUS_OK)
        << XML_ErrorString(XML_GetErrorCode(p)) << "\n" << doc;
    XML_ParserFree(p);

    if (!KelTestXmllintAvailable()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    const std::string xsd = TestSchemaPath();
    std::string report;
    const int status = KelTestXmllintValidate(doc, xsd, &report);
    EXPECT_EQ(status, 0) << report << "\n" << doc;
    KelTestCommandsDestruct(&c);

    // An optional whole content, empty and full.
    KelTestStatus st;
    KelTestStatusConstruct(&st, A());
    // The first round writes the record as constructed, with no content at all. The members set at
    // the end of that round are written in the second.
    for (int round = 0; round < 2; ++round) {
        Output out(A());
        ASSERT_TRUE(KelTestStatusEncodeRoot(&st, true, false, &out.s));
        EXPECT_EQ(KelTestXmllintValidate(out.Text(), xsd, &report), 0) << report << "\n" << out.Text();
        KelTestStatusSetBasic(&st, 0);
        KelVector<KelTestProfile> levels;
        KelVectorConstructDefault(&levels, A());
        const KelTestProfile level = 1;
        KelVectorPushBack(&levels, &level);
        KelTestStatusSetLevel(&st, &levels);
        KelVectorDestruct(&levels);
        KelTestStatusSetModeAttribute(&st, 1);
    }
    KelTestStatusDestruct(&st);
}

// Inside the content of an element that is a choice's alternative, a
// required part skipped on the way to a later one fails the document: only
// the choice's own parts may be left out. xmllint agrees on every document.
TEST_F(KelXsdBindingTest, RequiredPartsInsideAnAlternativeAreRefused) {
    const std::string xsd = TestSchemaPath();
    // Ends with command still open, after its dialogId, so that each body stands where the choice
    // begins.
    const std::string head = "<t:commands xmlns:t=\"http://talvo.example.net/ns/KelXmlTest.xsd\" version=\"1\">"
                             "<from>f</from><command><dialogId><local>1</local></dialogId>";
    // The first body leaves out displayText and goes straight to expires; the second leaves out
    // the name inside identity, one level deeper. The third has the same elements complete, so the
    // refusals are due to the missing parts and not to expires or identity. The last two show that
    // another alternative does without any of them.
    const struct {
        const char *body;
        bool valid;
    } cases[] = {
        {"<initiate><expires>1</expires></initiate>", false},
        {"<initiate><displayText>d</displayText><identity><version>1</version></identity></initiate>", false},
        {"<initiate><displayText>d</displayText><identity><name>n</name><version>1</version></identity>"
         "<expires>1</expires></initiate>",
         true},
        {"<info id=\"i\"><content>x</content></info>", true},
        {"<terminate>1</terminate>", true},
    };
    const bool lint = KelTestXmllintAvailable();
    for (const auto &c : cases) {
        const std::string doc = head + c.body + "</command></t:commands>";
        KelTestCommands *r = KelTestCommandsCreateFromXmlWithLength(doc.data(), doc.size(), A());
        EXPECT_EQ(r != nullptr, c.valid) << doc;
        // Gets null for the documents that were refused.
        KelTestCommandsDestroy(r);
        if (lint) {
            std::string report;
            EXPECT_EQ(KelTestXmllintValidate(doc, xsd, &report) == 0, c.valid) << doc << "\n" << report;
        }
    }
}

}  // namespace
