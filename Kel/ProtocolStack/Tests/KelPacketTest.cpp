/*
 * Builds packets in memory, encodes them to XML, parses XML back and compares text and fields in
 * both directions. The fixture's Add helpers append requests, acks and responses to a packet's
 * content vector, and Encode turns the result into the string that the tests compare or feed to
 * the parser. Other tests read a stream in pieces, make allocations fail one after another and
 * hand the output to independent XML tools. Packets built in place end with KelPacketDestruct,
 * while those returned by the parser end with KelPacketDestroy.
 */
#include "Kel/ProtocolStack/KelPacket.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Kel/ProtocolStack/KelBufferStream.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestSourcePath.h"
#include "Kel/Testing/KelTestXmllint.h"
#include "Kel/Xml/KelXsdParser.h"

namespace {

// Copies by the stored length, so a NUL inside the string would not cut the result short.
std::string Str(const KelString *s) { return std::string(KelStringGetCStr(s), s->length); }

class KelPacketTest : public ::testing::Test {
  protected:
    KelAllocator *A() { return alloc.Get(); }

    // Returns the root element as text; ns selects the form with the namespace declaration and the
    // prefixed root. A failed encode is recorded without leaving the function, so the string is
    // still destructed.
    std::string Encode(const KelPacket *p, bool ns = false) {
        KelString out;
        KelStringConstructDefault(&out, A());
        EXPECT_TRUE(KelPacketEncodeRoot(p, ns, true, &out));
        std::string text = Str(&out);
        KelStringDestruct(&out);
        return text;
    }

    // The content vector, made present when it is not.
    KelVector<KelContent> *Items(KelPacket *p) {
        // A newly constructed packet has no content vector at all, which differs from having an
        // empty one, so there is nothing to push into until one is set.
        if (KelPacketGetContent(p) == nullptr) {
            KelVector<KelContent> empty;
            KelVectorConstructDefault(&empty, A());
            KelPacketSetContent(p, &empty);
            KelVectorDestruct(&empty);
        }
        // Asks the packet again instead of returning the local vector, which is already destructed
        // here.
        return KelPacketGetContent(p);
    }

    // Wraps the body in a request, the request in a content item, and pushes that item. The locals
    // are destructed in reverse order before returning, so the packet must not depend on them. The
    // body is XML that goes out as given, not text to be escaped.
    void AddRequest(KelPacket *p, KelUint id, const char *body) {
        KelRequest request;
        KelRequestConstruct(&request, body, id, A());
        KelContent content;
        KelContentConstructRequest(&content, &request, A());
        KelVectorPushBack(Items(p), &content);
        KelContentDestruct(&content);
        KelRequestDestruct(&request);
    }

    void AddAck(KelPacket *p, KelUint id) {
        KelContent content;
        KelContentConstructAck(&content, id, A());
        KelVectorPushBack(Items(p), &content);
        KelContentDestruct(&content);
    }

    void AddResponse(KelPacket *p, KelUint id, const char *body) {
        KelResponse response;
        KelResponseConstruct(&response, body, id, A());
        KelContent content;
        KelContentConstructResponse(&content, &response, A());
        KelVectorPushBack(Items(p), &content);
        KelContentDestruct(&content);
        KelResponseDestruct(&response);
    }

    // Google Test makes a new fixture object for each test, so no test shares an allocator with
    // another. It outlives the locals of the test body that were allocated from it.
    KelTestAllocator alloc;
};

TEST_F(KelPacketTest, WireForm) {
    KelPacket p;
    ASSERT_NE(KelPacketConstruct(&p, "sip:a\"x", "sip:b&c", KelPacketGetVersionNumber(), A()), nullptr);
    // Quotes and ampersands in attribute values are escaped, and a packet without content still
    // gets a separate end tag instead of the short empty form.
    EXPECT_EQ(Encode(&p), "<packet srcUri=\"sip:a&quot;x\" dstUri=\"sip:b&amp;c\" version=\"2\"></packet>");
    EXPECT_EQ(KelPacketGetContent(&p), nullptr);
    EXPECT_EQ(KelPacketGetViaAttribute(&p), nullptr);

    AddRequest(&p, 7, "<commands xmlns=\"urn:scip\" a=\"1\"><x>&amp;<![CDATA[<]]></x></commands>");
    AddAck(&p, 5);
    AddResponse(&p, 5, "<replies/>");
    // Set after the content and after the other attributes, yet via is expected between dstUri and
    // version: the output order is fixed and does not follow the order of the calls.
    KelPacketSetViaAttribute(&p, "sip:via");
    KelPacketSetUnparsedAttrAttribute(&p, "u<");
    const std::string body = "<request transactionId=\"7\"><commands xmlns=\"urn:scip\" a=\"1\"><x>&amp;"
                             "<![CDATA[<]]></x></commands></request><ack>5</ack>"
                             "<response transactionId=\"5\"><replies/></response>";
    EXPECT_EQ(Encode(&p), "<packet srcUri=\"sip:a&quot;x\" dstUri=\"sip:b&amp;c\" via=\"sip:via\" version=\"2\" "
                          "unparsedAttr=\"u&lt;\">" +
                              body + "</packet>");
    // Only the root takes the prefix. The request, ack and response elements stay unprefixed, so
    // the same body string serves both forms.
    EXPECT_EQ(Encode(&p, true),
              "<Kel:packet xmlns:Kel=\"http://talvo.example.net/ns/KelPacket.xsd\" srcUri=\"sip:a&quot;x\" "
              "dstUri=\"sip:b&amp;c\" via=\"sip:via\" version=\"2\" unparsedAttr=\"u&lt;\">" +
                  body + "</Kel:packet>");
    KelPacketDestruct(&p);
}

TEST_F(KelPacketTest, ReadsWhatItWrites) {
    KelPacket p;
    KelPacketConstruct(&p, "sip:a", "sip:b", 2, A());
    AddResponse(&p, 9, "<replies a=\"&lt;\"><r>x &amp; y</r></replies>");
    AddAck(&p, 9);
    AddRequest(&p, 10, "<commands><c/></commands>");
    const std::string text = Encode(&p);
    // The plain and the namespaced form must read back to the same packet.
    for (const std::string &doc : {text, Encode(&p, true)}) {
        KelPacket *back = KelPacketCreateFromXmlWithLength(doc.data(), doc.size(), A());
        ASSERT_NE(back, nullptr) << doc;
        EXPECT_TRUE(KelPacketCheckVersion(back));
        const KelVector<KelContent> *items = KelPacketGetContentConst(back);
        ASSERT_EQ(KelVectorSize(items), 3u);
        EXPECT_EQ(KelContentGetSelector(KelVectorAtConst(items, 0)), KELCONTENT_response);
        EXPECT_EQ(KelContentGetSelector(KelVectorAtConst(items, 1)), KELCONTENT_ack);
        EXPECT_EQ(*KelContentGetAck(KelVectorAtConst(items, 1)), 9u);
        // The body comes back as markup, with its entities still escaped, not as decoded text.
        EXPECT_STREQ(KelResponseGetUnparsed(KelContentGetResponse(KelVectorAtConst(items, 0))),
                     "<replies a=\"&lt;\"><r>x &amp; y</r></replies>");
        // An empty element comes back with an end tag.
        EXPECT_STREQ(KelRequestGetUnparsed(KelContentGetRequest(KelVectorAtConst(items, 2))),
                     "<commands><c></c></commands>");
        // Asking an item for an alternative it does not hold gives null, not a reinterpreted
        // member.
        EXPECT_EQ(KelContentGetRequest(KelVectorAtConst(items, 0)), nullptr);
        KelPacketDestroy(back);
    }
    KelPacketDestruct(&p);
}

// What the schema does not declare is kept, not refused: unknown elements become unparsed items at
// their place in the content, and unknown attributes go to the unparsed attribute of their
// element.
TEST_F(KelPacketTest, UndeclaredContentAndAttributes) {
    const char *doc =
        "<x:packet xmlns:x=\"urn:p\" srcUri=\"a\" dstUri=\"b\" version=\"2\" extra=\"e1\" x:more=\"e2\">"
        "<foo n=\"1\"><bar/></foo><request transactionId=\"1\" odd=\"o\"><c xmlns=\"urn:c\">t</c></request>"
        "</x:packet>";
    KelPacket *p = KelPacketCreateFromXml(doc, A());
    ASSERT_NE(p, nullptr);
    // The element has one value for undeclared attributes; of e1 and e2, the later one is
    // expected.
    EXPECT_STREQ(KelPacketGetUnparsedAttrAttribute(p), "e2");
    const KelVector<KelContent> *items = KelPacketGetContentConst(p);
    ASSERT_EQ(KelVectorSize(items), 2u);
    EXPECT_STREQ(KelContentGetUnparsed(KelVectorAtConst(items, 0)), "<foo n=\"1\"><bar></bar></foo>");
    const KelRequest *request = KelContentGetRequest(KelVectorAtConst(items, 1));
    EXPECT_STREQ(KelRequestGetUnparsedAttrAttribute(request), "o");
    // Raw text keeps its namespace declaration.
    EXPECT_STREQ(KelRequestGetUnparsed(request), "<c xmlns=\"urn:c\">t</c>");
    // Encoding again does not restore the input exactly: the undeclared attribute names are
    // replaced by unparsedAttr and the root loses its own prefix, while the order of the items is
    // kept.
    EXPECT_EQ(Encode(p), "<packet srcUri=\"a\" dstUri=\"b\" version=\"2\" unparsedAttr=\"e2\"><foo n=\"1\"><bar></bar>"
                         "</foo><request transactionId=\"1\" unparsedAttr=\"o\"><c xmlns=\"urn:c\">t</c></request>"
                         "</packet>");
    KelPacketDestroy(p);
}

TEST_F(KelPacketTest, VersionsAndRequiredAttributes) {
    // Another version number does not make parsing fail. The caller has to call
    // KelPacketCheckVersion on the result to reject it.
    for (const char *version : {"1", "3"}) {
        const std::string doc = std::string("<packet srcUri=\"a\" dstUri=\"b\" version=\"") + version + "\"/>";
        KelPacket *p = KelPacketCreateFromXml(doc.c_str(), A());
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(KelPacketCheckVersion(p));
        KelPacketDestroy(p);
    }
    EXPECT_FALSE(KelPacketCheckVersion(nullptr));
    EXPECT_EQ(KelPacketGetVersionNumber(), 2);
    // In order: no version, no srcUri, no dstUri, a request without transactionId, two root
    // elements, a root that is never closed, and an empty document.
    for (const char *doc : {"<packet srcUri=\"a\" dstUri=\"b\"/>", "<packet dstUri=\"b\" version=\"2\"/>",
                            "<packet srcUri=\"a\" version=\"2\"/>",
                            "<packet srcUri=\"a\" dstUri=\"b\" version=\"2\"><request><c/></request></packet>",
                            "<packet srcUri=\"a\" dstUri=\"b\" version=\"2\"/><packet srcUri=\"a\" dstUri=\"b\" "
                            "version=\"2\"/>",
                            "<packet srcUri=\"a\" dstUri=\"b\" version=\"2\">", ""}) {
        EXPECT_EQ(KelPacketCreateFromXml(doc, A()), nullptr) << doc;
    }
    EXPECT_EQ(KelPacketCreateFromXml(nullptr, A()), nullptr);
    EXPECT_EQ(KelPacketCreateFromXml("<packet/>", nullptr), nullptr);
    EXPECT_EQ(KelPacketGetSrcUriAttribute(nullptr), nullptr);
    // The getter returns a pointer, so a missing id can be told from an id of 0.
    EXPECT_EQ(KelRequestGetTransactionIdAttribute(nullptr), nullptr);
    EXPECT_EQ(KelRequestGetUnparsed(nullptr), nullptr);
}

TEST_F(KelPacketTest, SelectorNames) {
    // Valid selectors run from 1 to 4; 0 and 5 test the values just outside on both sides.
    EXPECT_STREQ(KelContentEnumsToCStr(0), "Unknown enum");
    EXPECT_STREQ(KelContentEnumsToCStr(1), "KELCONTENT_request");
    EXPECT_STREQ(KelContentEnumsToCStr(2), "KELCONTENT_response");
    EXPECT_STREQ(KelContentEnumsToCStr(3), "KELCONTENT_ack");
    EXPECT_STREQ(KelContentEnumsToCStr(4), "KELCONTENT_unparsed");
    EXPECT_STREQ(KelContentEnumsToCStr(5), "Unknown enum");
    // Setting another alternative replaces the member.
    KelContent c;
    KelContentConstructUnparsed(&c, "<a/>", A());
    EXPECT_STREQ(KelContentGetUnparsed(&c), "<a/>");
    KelContentSetAck(&c, 4);
    EXPECT_EQ(KelContentGetUnparsed(&c), nullptr);
    EXPECT_EQ(*KelContentGetAck(&c), 4u);
    KelContentDestruct(&c);
    // Destruction resets the selector to 0, which names no alternative.
    EXPECT_EQ(KelContentGetSelector(&c), 0u);
}

TEST_F(KelPacketTest, BufferStreamStatuses) {
    KelBufferStream b;
    KelUtf8Stream s;
    KelUint8 byte = 0;
    KelBufferStreamConstruct(&b, "", 0, true);
    KelUtf8StreamConstruct(&s, KelBufferStreamRead, &b);
    // The read status is 0 for a byte delivered, 1 for nothing left in a buffer that is not the
    // last, and 2 for the end of the input. The final constructor argument marks the last buffer.
    EXPECT_EQ(KelUtf8StreamRead(&s, &byte), 2);
    // The reader holds a pointer to the buffer stream, so constructing that stream again in place
    // gives the same reader new input.
    KelBufferStreamConstruct(&b, "", 0, false);
    EXPECT_EQ(KelUtf8StreamRead(&s, &byte), 1);
    KelBufferStreamConstruct(&b, "ab", 2, false);
    EXPECT_EQ(KelUtf8StreamRead(&s, &byte), 0);
    EXPECT_EQ(byte, 'a');
    EXPECT_EQ(KelUtf8StreamRead(&s, &byte), 0);
    EXPECT_EQ(KelUtf8StreamRead(&s, &byte), 1);
}

// A stack connection's way of reading: one parser in stream mode fed the
// pieces of two packets as they arrive, split at every byte.
TEST_F(KelPacketTest, PacketsReadInPiecesAtEveryByte) {
    KelPacket p;
    KelPacketConstruct(&p, "sip:a", "sip:b", 2, A());
    AddRequest(&p, 1, "<commands a=\"&amp;\">x<y></y></commands>");
    AddAck(&p, 2);
    const std::string first = Encode(&p);
    // Only the source URI differs between the two packets, which is enough to show one reported
    // twice or in the wrong order.
    KelPacketSetSrcUriAttribute(&p, "sip:c");
    const std::string second = Encode(&p);
    const std::string stream = first + second;
    struct Seen {
        std::vector<std::string> packets;
        KelAllocator *allocator;
    };
    // Both ends are included: at 0 the first piece is empty, and at the full size the last one is.
    for (size_t at = 0; at <= stream.size(); ++at) {
        KelXsdParser parser;
        ASSERT_NE(KelXsdParserConstruct(&parser, KelPacketGetSchema(), A()), nullptr);
        Seen seen{{}, A()};
        KelXsdParserRegisterRootCallback(
            &parser,
            [](KelXsdParser *, void *root, void *user) -> KelBool {
                Seen *s = static_cast<Seen *>(user);
                KelString out;
                KelStringConstructDefault(&out, s->allocator);
                // The root is encoded during the callback and only its text is stored, so nothing
                // refers to it afterwards.
                KelPacketEncodeRoot(static_cast<KelPacket *>(root), false, false, &out);
                s->packets.push_back(Str(&out));
                KelStringDestruct(&out);
                return true;
            },
            &seen);
        KelBufferStream piece;
        KelUtf8Stream reader;
        // Not marked as last: running out of bytes here, even in the middle of a tag, must leave
        // the parser waiting and not fail the parse.
        KelBufferStreamConstruct(&piece, stream.data(), at, false);
        KelBufferStreamConstructUtf8Stream(&piece, &reader);
        ASSERT_TRUE(KelXsdParserParse(&parser, &reader));
        // Replaces the input behind the same reader and parser, so the parse goes on where the
        // first piece stopped. This piece is marked as last and ends the stream.
        KelBufferStreamConstruct(&piece, stream.data() + at, stream.size() - at, true);
        ASSERT_TRUE(KelXsdParserParse(&parser, &reader));
        // Two roots in one stream are accepted here, while KelPacketCreateFromXml refuses a
        // document with two.
        ASSERT_EQ(seen.packets.size(), 2u) << at;
        EXPECT_EQ(seen.packets[0], first);
        EXPECT_EQ(seen.packets[1], second);
        KelXsdParserDestruct(&parser);
    }
    KelPacketDestruct(&p);
}

TEST_F(KelPacketTest, AllocationFailures) {
    KelPacket p;
    KelPacketConstruct(&p, "sip:a", "sip:b", 2, A());
    AddRequest(&p, 1, "<commands a=\"&amp;\">x<y z=\"1\"/></commands>");
    AddAck(&p, 2);
    AddResponse(&p, 3, "<r/>");
    KelPacketSetViaAttribute(&p, "v");
    const std::string text = Encode(&p);
    // The reference is parsed from the text and not taken from p, because the short empty elements
    // in the bodies read back with end tags.
    KelPacket *expected = KelPacketCreateFromXmlWithLength(text.data(), text.size(), A());
    ASSERT_NE(expected, nullptr);
    size_t calls;
    {
        // A separate allocator, so that the count covers this one parse and nothing done before
        // it.
        KelTestAllocator counting;
        KelPacket *whole = KelPacketCreateFromXmlWithLength(text.data(), text.size(), counting.Get());
        ASSERT_NE(whole, nullptr);
        calls = counting.AllocationCalls();
        KelPacketDestroy(whole);
    }
    KelTestAllocator failing;
    // A parse that runs out of memory may return null, but a packet that does come back must be
    // complete and equal to the reference.
    const size_t failures = keltest::FailEachAllocation(&failing, [&](size_t n) {
        KelPacket *r = KelPacketCreateFromXmlWithLength(text.data(), text.size(), failing.Get());
        if (r == nullptr) {
            return false;
        }
        EXPECT_TRUE(KelPacketEqual(r, expected)) << n;
        KelPacketDestroy(r);
        return true;
    }, {.throughSuccesses = true});
    EXPECT_LE(failures, calls);
    // Only the output string uses this allocator. The packet being encoded lives in the fixture's
    // allocator, out of reach of the failures.
    KelTestAllocator output;
    keltest::FailEachAllocation(&output, [&](size_t) {
        KelString out;
        KelStringConstructDefault(&out, output.Get());
        const KelBool ok = KelPacketEncodeRoot(&p, false, false, &out);
        if (ok) {
            EXPECT_EQ(Str(&out), text);
        }
        // Runs after a failed encode too, so a partly written string must still be destructible.
        KelStringDestruct(&out);
        return ok;
    }, {.failAllAfter = true});
    KelPacketDestroy(expected);
    KelPacketDestruct(&p);
}

TEST_F(KelPacketTest, EncoderOutputIsWellFormedAndValid) {
    KelPacket p;
    KelPacketConstruct(&p, "sip:a\"<&", "sip:b", 2, A());
    // The bodies bring their own namespaces, one prefixed and one default, which have to stay
    // valid inside the prefixed root.
    AddRequest(&p, 7, "<s:commands xmlns:s=\"urn:scip\" a=\"1\"><x>&amp;</x></s:commands>");
    AddAck(&p, 5);
    AddResponse(&p, 5, "<replies xmlns=\"urn:scip\"/>");
    KelContent raw;
    KelContentConstructUnparsed(&raw, "<o:other xmlns:o=\"urn:other\">t</o:other>", A());
    KelVectorPushBack(Items(&p), &raw);
    KelContentDestruct(&raw);
    KelPacketSetUnparsedAttrAttribute(&p, "x");
    const std::string doc = Encode(&p, true);
    KelPacketDestruct(&p);

    XML_Parser parser = XML_ParserCreate("UTF-8");
    // XML_TRUE marks this as the final buffer, so expat also reports an element left open at the
    // end.
    EXPECT_EQ(XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE), XML_STATUS_OK) << doc;
    XML_ParserFree(parser);

    // Placed after the expat check, so well-formedness is still tested where xmllint is absent.
    if (!KelTestXmllintAvailable()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    std::string here = KelTestSourcePath(__FILE__);
    // Cuts the path at its last "/Tests/", so Kel/ProtocolStack/Tests/KelPacketTest.cpp leads to
    // Kel/ProtocolStack/Schema/KelPacket.xsd.
    const std::string xsd = here.substr(0, here.rfind("/Tests/")) + "/Schema/KelPacket.xsd";
    std::string report;
    const int status = KelTestXmllintValidate(doc, xsd, &report);
    EXPECT_EQ(status, 0) << report << "\n" << doc;
}

}  // namespace
