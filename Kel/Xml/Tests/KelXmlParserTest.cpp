/*
 * Feeds small documents to the tokenizer and compares its events, written as one compact string,
 * or its error message, with an expected string. The fixture's parser serves all runs of a test,
 * so each run also shows that a parse starts afresh after a document that ended or failed. One
 * table of documents is read whole, cut in two at each offset and byte by byte, and generated long
 * runs compare the two ways of reading down to line and column. Further tests cover length and
 * depth limits, refusing callbacks and failing allocations. The last part lets libexpat read
 * random documents and expects the same events from both.
 */
#include "Kel/Xml/KelXmlParser.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestXmllint.h"
#include "Kel/Xml/KelXsdBuiltins.h"
#include "Kel/Xml/Tests/KelXmlTestSupport.h"

namespace {

// The parser holds the address of the recorder in its userData, and its memory comes from alloc,
// so it is destructed in TearDown, which runs before any member goes away. The members are
// declared with alloc first, so it is also the last one destroyed.
class KelXmlParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Attach writes the recorder and its callbacks into the parser, so the parser must have
        // been constructed before it.
        ASSERT_NE(KelXmlParserConstruct(&parser, 4, nullptr, alloc.Get()), nullptr);
        recorder.Attach(&parser);
    }
    void TearDown() override { KelXmlParserDestruct(&parser); }

    std::string Message() const { return KelStringGetCStr(KelXmlParserGetMessage(&parser)); }

    // Parses the whole text; "ok" and the events, or the error message.
    std::string Run(const std::string &text) {
        // The recorder is shared by all runs of a test, so the events of the last document must go
        // first. The joinText flag is left as it is: a test that sets it keeps it for its later
        // runs.
        recorder.events.clear();
        // Events that came before an error are dropped, and a failing case shows just its message.
        // The table therefore can't tell how far a refused document got.
        if (!KelXmlFeed::Whole(&parser, text)) {
            return Message();
        }
        return "ok " + recorder.Joined();
    }

    KelTestAllocator alloc;
    KelXmlParser parser;
    KelXmlEventRecorder recorder;
};

// In this table a result begins with "ok " or with "XML:", so success and refusal can't be taken
// for each other.
struct Case {
    const char *document;
    const char *expected;  // "ok " and the events, or the error message
};

// Trace of the first row: the less-than of the start tag ends an empty text, T(), then come S(a)
// and E(a); the ampersand ends "x", T(x); the resolved reference opens the next piece, which the
// end tag closes as T(&y). A self-closing tag meets no second less-than, so no T() stands before
// its /(a). Of the character references, 1114111 is U+10FFFF and still accepted, 1114112 is one
// more and refused. 4294967361 is 2^32 + 65, which would read as "A" if it were kept in 32 bits.
const Case kCases[] = {
    // Text is delivered in pieces: before each less-than and ampersand.
    {"<a>x&amp;y</a>", "ok T()S(a)E(a)T(x)T(&y)/(a)"},
    {"<a/>", "ok T()S(a)E(a)/(a)"},
    {"<a />", "ok T()S(a)E(a)/(a)"},
    {"< a></ a >", "ok T()S(a)E(a)T()/(a)"},
    {"<a b=\"1\" c='2'/>", "ok T()S(a)A(b=1)A(c=2)E(a)/(a)"},
    {"<a b = \"1\"c=\"2\" >t</a>", "ok T()S(a)A(b=1)A(c=2)E(a)T(t)/(a)"},
    {"<a b=\"<'\" c='\"'/>", "ok T()S(a)A(b=<')A(c=\")E(a)/(a)"},
    {"<a b=\"x&lt;&#65;&quot;\"/>", "ok T()S(a)A(b=x<A\")E(a)/(a)"},
    {"<x:a xmlns:x=\"u\"></x:a>", "ok T()S(x:a)A(xmlns:x=u)E(x:a)T()/(x:a)"},
    {"<a.b-c_1:d/>", "ok T()S(a.b-c_1:d)E(a.b-c_1:d)/(a.b-c_1:d)"},
    {"<a b=1/>", "XML: Syntax error"},
    {"<a b/>", "XML: Syntax error"},
    {"<1a/>", "XML: Syntax error"},
    {"<a\xC3\xA9/>", "XML: Syntax error"},
    {"<!DOCTYPE a><a/>", "XML: Syntax error"},
    {"<a></b>", "XML: Expecting End-Tag a, but found End-Tag b"},
    {"</a>", "XML: No End-Tag expected, but found End-Tag a"},
    {"<a><b></b>", "XML: Missing end-tag(s)"},
    {"<a></a>trailing", "ok T()S(a)E(a)T()/(a)"},
    {"<a>&#65;&#x41;&#x0041;</a>", "ok T()S(a)E(a)T()T(A)T(A)T(A)/(a)"},
    {"<a>&#X41;</a>", "XML: Invalid Character Reference"},
    {"<a>&#x1F600;</a>", "ok T()S(a)E(a)T()T(\xF0\x9F\x98\x80)/(a)"},
    {"<a>&#;&#x;</a>", "ok T()S(a)E(a)T()T()T()/(a)"},
    {"<a>&#12a;</a>", "XML: Invalid Character Reference"},
    {"<a>&#1114111;</a>", "ok T()S(a)E(a)T()T(\xF4\x8F\xBF\xBF)/(a)"},
    {"<a>&#1114112;</a>", "XML: Invalid Character Reference"},
    // Many digits must not wrap around to a small code point.
    {"<a>&#4294967361;</a>", "XML: Invalid Character Reference"},
    {"<a>&#x100000041;</a>", "XML: Invalid Character Reference"},
    {"<a>&#00000000000000000000000000065;</a>", "ok T()S(a)E(a)T()T(A)/(a)"},
    {"<a>&lt;&gt;&apos;&quot;</a>", "ok T()S(a)E(a)T()T(<)T(>)T(')T(\")/(a)"},
    {"<a>&nbsp;</a>", "XML: Unknown entity reference nbsp"},
    {"<a b=\"&nbsp;\"/>", "XML: Unknown entity reference nbsp"},
    {"<?xml version=\"1.0\"?><a/>", "ok T()T()S(a)E(a)/(a)"},
    {"<?xml?><a/>", "XML: Invalid Processing Instruction"},
    {"<a><?pi some ?data?\?></a>", "ok T()S(a)E(a)T()P(pi|some ?data?)T()/(a)"},
    {"<a><!-- x -- y ---></a>", "ok T()S(a)E(a)T()C( x -- y -)T()/(a)"},
    {"<a><![CDATA[<b>]]]></a>", "ok T()S(a)E(a)T()T(<b>])T()/(a)"},
    {"<a><![CDATA[x]y]]z]]></a>", "ok T()S(a)E(a)T()T(x]y]]z)T()/(a)"},
    {"<a><![CDATX[x]]></a>", "XML: Syntax Error"},
    {"<a>\xC3\xA9</a>", "ok T()S(a)E(a)T(\xC3\xA9)/(a)"},
    // Only characters XML allows, in text, attribute values, comments and
    // processing instructions, also when written as references.
    {"<a b=\"\xC2\x85\t\">\xEF\xBF\xBD\xF0\x9F\x98\x80\xED\x9F\xBF</a>",
     "ok T()S(a)A(b=\xC2\x85\t)E(a)T(\xEF\xBF\xBD\xF0\x9F\x98\x80\xED\x9F\xBF)/(a)"},
    {"<a b=\"\xFF\xC3\"/>", "XML: Invalid character"},         // not UTF-8
    {"<a>\xC0\x80</a>", "XML: Invalid character"},              // an overlong NUL
    {"<a>\xE0\x80\xAF</a>", "XML: Invalid character"},          // an overlong slash
    {"<a>\xED\xA0\x80</a>", "XML: Invalid character"},          // a surrogate
    {"<a>\xEF\xBF\xBE</a>", "XML: Invalid character"},          // U+FFFE
    {"<a>\xF4\x90\x80\x80</a>", "XML: Invalid character"},      // above U+10FFFF
    {"<a>x\xC3</a>", "XML: Invalid character"},                 // cut before the tag
    {"<a>\x01</a>", "XML: Invalid character"},                  // a control character
    {"<a b=\"\x1F\"/>", "XML: Invalid character"},
    {"<a><!-- \x02 --></a>", "XML: Invalid character"},
    {"<a><?pi \xFF?></a>", "XML: Invalid character"},
    {"<a><![CDATA[\x7F\x0B]]></a>", "XML: Invalid character"},
    {"<a>&#1;</a>", "XML: Invalid character"},
    {"<a b=\"&#xFFFE;\"/>", "XML: Invalid character"},
    {"<a>&#xD800;</a>", "XML: Invalid character"},
};

// The documents are C strings, so a zero byte can't stand in one; its overlong form C0 80 is in
// the table instead.
TEST_F(KelXmlParserTest, DocumentTable) {
    for (const Case &c : kCases) {
        EXPECT_EQ(Run(c.document), c.expected) << c.document;
    }
}

// Whatever bytes a text or an attribute value holds, the escaper writes a
// document xmllint accepts: what XML cannot carry becomes U+FFFD, valid text
// reads back unchanged.
TEST_F(KelXmlParserTest, EscapedTextIsAlwaysWellFormed) {
    // The replacement goes byte by byte, not by sequence: the surrogate ED A0 80 gives three
    // U+FFFD. In EF BF BE EF BF BD the first three bytes give three, and the valid U+FFFD after
    // them passes as itself, which makes four.
    const std::string fffd = "\xEF\xBF\xBD";
    // The literal "a\x01\x1F\x0B" "b" is in two parts because a hexadecimal escape takes all hex
    // digits that follow, and "b" is one.
    const struct {
        std::string raw;
        std::string readBack;
    } cases[] = {
        {"plain & <x> \"q\" ]]> \xC3\xA9 \xF0\x9F\x98\x80 \t", "plain & <x> \"q\" ]]> \xC3\xA9 \xF0\x9F\x98\x80 \t"},
        {"\xFF\xC3", fffd + fffd},
        {"x\xC0\x80y", "x" + fffd + fffd + "y"},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"a\x01\x1F\x0B" "b", "a" + fffd + fffd + fffd + "b"},
        {"\xEF\xBF\xBE\xEF\xBF\xBD", fffd + fffd + fffd + fffd},
        {"\xF0\x9F\x98", fffd + fffd + fffd},
    };
    // Asked once before the loop. Without xmllint the cases still run against the reader, and the
    // test is marked as skipped at its end, so that the half that ran can still fail.
    const bool lint = KelTestXmllintAvailable();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        KelString doc;
        KelStringConstructCStr(&doc, "<a b=\"", alloc.Get());
        // The same escaper fills the attribute value here and the element's text below, so its
        // output must suit both places; that is why quotes are escaped in text as well.
        ASSERT_NE(KelXsdParserEscapeBytes_(c.raw.data(), c.raw.size(), &doc), nullptr);
        KelStringAppendCStr(&doc, "\">");
        ASSERT_NE(KelXsdParserEscapeBytes_(c.raw.data(), c.raw.size(), &doc), nullptr);
        KelStringAppendCStr(&doc, "</a>");
        // The text is copied out before the string is destructed, since the checks below still
        // need it.
        const std::string text(KelStringGetCStr(&doc), doc.length);
        KelStringDestruct(&doc);
        if (lint) {
            std::string report;
            EXPECT_EQ(KelTestXmllintValidate(text, "", &report), 0) << report << "\n" << text;
        }
        // Escaped characters come back as references, which cut the text into pieces. Joining them
        // gives one T event with the whole value and leaves out the empty pieces, so no T() is
        // expected before S(a).
        recorder.joinText = true;
        EXPECT_EQ(Run(text), "ok S(a)A(b=" + c.readBack + ")E(a)T(" + c.readBack + ")/(a)");
    }
    if (!lint) {
        GTEST_SKIP() << "xmllint is not installed (Debian package libxml2-utils); the reader checked alone";
    }
}

// The offsets run from 0 to the size inclusive, so the first or the last piece may be empty. A
// refused document must give the same message wherever it is cut.
TEST_F(KelXmlParserTest, EveryByteSplitGivesTheSameResult) {
    for (const Case &c : kCases) {
        const std::string doc = c.document;
        const std::string whole = Run(doc);
        for (size_t at = 0; at <= doc.size(); ++at) {
            recorder.events.clear();
            // With joining off, the T events themselves must agree, not just their joined content:
            // a cut inside a run of text may not produce an additional event.
            recorder.joinText = false;
            const bool ok = KelXmlFeed::Split(&parser, doc, at);
            // Pieces may split text content differently; compare joined text.
            std::string result = ok ? "ok " + recorder.Joined() : Message();
            EXPECT_EQ(result, whole) << doc << " split at " << at;
        }
        recorder.events.clear();
        // Byte by byte the stream has no span reader, while the whole document is read with one,
        // so this also compares the two ways of reading.
        const bool ok = KelXmlFeed::ByteByByte(&parser, doc);
        EXPECT_EQ(ok ? "ok " + recorder.Joined() : Message(), whole) << doc << " byte by byte";
    }
}

// Each limit: N accepted, N + 1 refused with the limit's text.
TEST_F(KelXmlParserTest, LimitsAtNAndNPlusOne) {
    // The limit is 64 bytes for element and attribute names. Where just the first two characters
    // of a result are compared, success is all that matters; a message would begin with "XM".
    const std::string name64(64, 'n');
    EXPECT_EQ(Run("<" + name64 + "/>").substr(0, 2), "ok");
    EXPECT_EQ(Run("<" + name64 + "n/>"), "XML: Maximum name length exceeded");
    EXPECT_EQ(Run("<a " + name64 + "=\"\"/>").substr(0, 2), "ok");
    EXPECT_EQ(Run("<a " + name64 + "n=\"\"/>"), "XML: Maximum name length exceeded");
    // The name is too long and also doesn't match the open tag. The length is reported, so the
    // limit is met before the names are compared.
    EXPECT_EQ(Run("<a></" + name64 + "n>"), "XML: Maximum name length exceeded");

    // 10240 bytes is the limit shared by text pieces, CDATA, attribute values, comments and
    // processing instructions. Each is tested apart because each has a message of its own.
    const std::string text(10240, 't');
    EXPECT_EQ(Run("<a>" + text + "</a>"), "ok T()S(a)E(a)T(" + text + ")/(a)");
    EXPECT_EQ(Run("<a>" + text + "t</a>"), "XML: Maximum content length exceeded");
    EXPECT_EQ(Run("<a>" + text.substr(1) + "&amp;</a>").substr(0, 2), "ok");
    EXPECT_EQ(Run("<a>" + text + "&amp;</a>").substr(0, 2), "ok");  // the reference starts a new piece
    EXPECT_EQ(Run("<a><![CDATA[" + text + "]]></a>").substr(0, 2), "ok");
    EXPECT_EQ(Run("<a><![CDATA[" + text + "t]]></a>"), "XML: Maximum content length exceeded");
    EXPECT_EQ(Run("<a b=\"" + text + "\"/>").substr(0, 2), "ok");
    EXPECT_EQ(Run("<a b=\"" + text + "t\"/>"), "XML: Maximum attribute value length exceeded");
    // On a full value, a character reference and a named entity are refused with different texts:
    // "attribute value length" here, "attribute length" in the next check.
    EXPECT_EQ(Run("<a b=\"" + text + "&#65;\"/>"), "XML: Maximum attribute value length exceeded");
    EXPECT_EQ(Run("<a b=\"" + text + "&lt;\"/>"), "XML: Maximum attribute length exceeded");
    EXPECT_EQ(Run("<a><!--" + text + "--></a>").substr(0, 2), "ok");
    EXPECT_EQ(Run("<a><!--" + text + "t--></a>"), "XML: Maximum comment length exceeded");
    // Dashes inside a comment count as they are appended.
    EXPECT_EQ(Run("<a><!--" + text.substr(1) + "-x--></a>"), "XML: Maximum comment length exceeded");
    // The target and the blank after it count towards the limit: "p", the blank and 10238 bytes
    // make 10240. One more byte is refused below.
    EXPECT_EQ(Run("<a><?p " + text.substr(2) + "?></a>").substr(0, 2), "ok");
    EXPECT_EQ(Run("<a><?p " + text.substr(1) + "?></a>"), "XML: Maximum processing instruction length exceeded");

    // A name of 32 bytes gets as far as the lookup and is reported as unknown; with 33 the length
    // is refused before any lookup.
    const std::string entity32(32, 'e');
    EXPECT_EQ(Run("<a>&" + entity32 + ";</a>"), "XML: Unknown entity reference " + entity32);
    EXPECT_EQ(Run("<a>&" + entity32 + "e;</a>"), "XML: Maximum reference name length exceeded");
    // 29 zeros and "65" are 31 digits, which with the "#" fill the 32 bytes of a reference name.
    // One more zero is refused, although the value would still be 65.
    const std::string digits31 = std::string(29, '0') + "65";
    EXPECT_EQ(Run("<a>&#" + digits31 + ";</a>").substr(0, 2), "ok");
    EXPECT_EQ(Run("<a>&#0" + digits31 + ";</a>"), "XML: Maximum reference name length exceeded");
    EXPECT_EQ(Run("<a b=\"&#0" + digits31 + ";\"/>"), "XML: Maximum reference name length exceeded");
}

// A start tag can end in three ways, with ">", with "/>" after a blank and with "/>" right after
// the name. The limit of 128 open elements must hold in each.
TEST_F(KelXmlParserTest, DepthLimitInEveryStartTagForm) {
    std::string open, close;
    for (int i = 0; i < 128; ++i) {
        open += "<e>";
        close += "</e>";
    }
    EXPECT_EQ(Run(open + close).substr(0, 2), "ok");
    EXPECT_EQ(Run(open + "<e>" + "</e>" + close), "XML: Maximum stack depth exceeded");
    EXPECT_EQ(Run(open + "<e " + "/>" + close), "XML: Maximum stack depth exceeded");
    EXPECT_EQ(Run(open + "<e/>" + close), "XML: Maximum stack depth exceeded");
    // Dropping one "<e>" (3 bytes) and one "</e>" (4 bytes) leaves 127 open elements, so the
    // self-closing one is the 128th and still fits.
    EXPECT_EQ(Run(open.substr(3) + "<e/>" + close.substr(4)).substr(0, 2), "ok");
}

// The end tag doesn't match, so the parse stops right after it, and the position stays readable in
// the parser. After the LF the column is 1; the TAB here adds 4, the blank and x one each and
// "</b>" 4, which makes 11. The second parse takes the same text without spans and must count
// alike.
TEST_F(KelXmlParserTest, PositionCountsTabsAndLines) {
    EXPECT_FALSE(KelXmlFeed::Whole(&parser, "<a>\n\t x</b>"));
    EXPECT_EQ(parser.line, 2u);
    EXPECT_EQ(parser.column, 1u + 4 + 1 + 1 + 4);  // TAB, blank, x and "</b>"
    EXPECT_FALSE(KelXmlFeed::Whole(&parser, "<a>\n\t x</b>", false));
    EXPECT_EQ(parser.column, 11u);
}

// Long runs of text, attribute values, comments, CDATA and processing
// instructions are scanned several bytes at a time; with each mark (a stop,
// LF, TAB, a byte XML refuses, a UTF-8 sequence) at every offset within such a
// word they give the events, the message and the position that the same
// document gives fed one byte at a time; so do end tags.
TEST_F(KelXmlParserTest, LongRunsReadAsByteByByte) {
    const std::vector<std::string> marks = {"\n", "\t", "&amp;", "&#65;", "\xC3\xA9", "\x7F", "\x01", "\xC3"};
    std::vector<std::string> docs;
    for (const std::string &m : marks) {
        // The padding moves the first mark over the offsets 0 to 16, and the 19 bytes after it let
        // the scan get going again before the second mark.
        for (size_t k = 0; k < 17; ++k) {
            const std::string pad(k, 'p');
            const std::string run = pad + m + std::string(19, 'r') + m + pad;
            // Each value also holds the quote character that does not end it, and the second
            // document puts a single "-", "]" or "?" into constructs that end with those
            // characters, so a scan must stop at them and go on.
            docs.push_back("<a>" + run + "<b c=\"" + run + "'\" d='" + run + "\"'/>" + run + "</a>");
            docs.push_back("<a><!--" + pad + "-" + run + "--><![CDATA[" + run + "]" + pad + "]]><?p " + run + "?" +
                           pad + "?></a>");
        }
    }
    // Start and end tags read whole in one go (names up to the limit, ended
    // inside the bytes at hand), and the forms that are not those.
    for (const std::string &name : {std::string(63, 'n'), std::string(64, 'n'), std::string(65, 'n')}) {
        docs.push_back("<" + name + ">t</" + name + ">");
        docs.push_back("<a><" + name + "/></a>");
    }
    for (const char *doc : {"<a\n>t</a>", "<a\t/>", "<a=>", "<a<b/>", "<a b='1'>t</a>", "<_a.b-c:d>t</_a.b-c:d>",
                            "<a\xC3\xA9>t</a\xC3\xA9>", "<ab><a>t</a ></ab>", "<a>t</ab>", "<ab>t</a>", "<a>t</a",
                            "<a>t</ a>", "<a><b/></a>", "<x:a>\n<b>\t</b>\n</x:a>", "<a>t</a>trailing</a>"}) {
        docs.push_back(doc);
    }
    for (const std::string &doc : docs) {
        const std::string whole = Run(doc);
        // Line and column are taken now because the next parse moves them.
        const KelUint line = parser.line, column = parser.column;
        recorder.events.clear();
        const bool ok = KelXmlFeed::ByteByByte(&parser, doc);
        EXPECT_EQ(ok ? "ok " + recorder.Joined() : Message(), whole) << doc;
        EXPECT_EQ(parser.line, line) << doc;
        EXPECT_EQ(parser.column, column) << doc;
    }
}

TEST_F(KelXmlParserTest, ARefusalKeepsTheCallbacksMessage) {
    // The callback is a plain function pointer, so the lambda can't capture anything; a static
    // variable carries the text to it.
    static const char *text = nullptr;
    KelXmlParserRegisterStartOfStartTagCallback(&parser, [](KelXmlParser *p, const KelString *) -> KelBool {
        if (text != nullptr) {
            KelXmlParserSetMessage(p, text);
        }
        // False stops the parse. If the callback set no message, the parser puts in its own, "XML:
        // Semantic error"; the "Mine" of the first run must not show up in the second.
        return false;
    });
    text = "Mine";
    EXPECT_EQ(Run("<a/>"), "Mine");
    text = nullptr;
    EXPECT_EQ(Run("<a/>"), "XML: Semantic error");
    // The refused start tag must not be left behind as an open element.
    EXPECT_EQ(parser.tagDepth, 0u);
}

TEST_F(KelXmlParserTest, AllocationFailuresFailCleanly) {
    const std::string doc = "<a b=\"" + std::string(600, 'v') + "\">" + std::string(3000, 't') + "<c/></a>";
    // A refusal while reading ends the document with an error, not a crash;
    // every attempt gives back what it took.
    KelTestAllocator local;
    keltest::FailEachAllocation(&local, [&](size_t) {
        KelXmlParser p;
        // A parser that could not be constructed is not destructed; the attempt just ends.
        if (KelXmlParserConstruct(&p, 4, nullptr, local.Get()) == nullptr) {
            return false;
        }
        // The result is not looked at, since the parse may fail or succeed here. What counts is
        // that the parser can be destructed after a document broken off at any point. It has no
        // callbacks, so the allocations are the tokenizer's own.
        KelXmlFeed::Whole(&p, doc);
        KelXmlParserDestruct(&p);
        return true;
    }, {.throughSuccesses = true});
}

// ---------------------------------------------------------------------------
// libexpat as an independent reader: documents of the common subset give the
// same elements, attributes and text.
// ---------------------------------------------------------------------------

struct ExpatEvents {
    std::vector<std::string> events;
    // Number of open elements; text is kept while it is above 0.
    int depth = 0;
};

// Joins neighbouring text as the recorder does with joinText: the new text goes in before the
// closing bracket, so "T(x)" and "&" become "T(x&)". No other event kind begins with "T(".
void AddText(ExpatEvents *e, const std::string &text) {
    if (text.empty()) {
        return;
    }
    if (!e->events.empty() && e->events.back().rfind("T(", 0) == 0) {
        e->events.back().insert(e->events.back().size() - 1, text);
    } else {
        e->events.push_back("T(" + text + ")");
    }
}

std::string ExpatRead(const std::string &doc, bool *ok) {
    ExpatEvents events;
    // This constructor leaves namespace processing off, so a name like "x:y" is reported as
    // written, the way the tokenizer reports it.
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, &events);
    XML_SetElementHandler(
        p,
        [](void *user, const XML_Char *name, const XML_Char **atts) {
            auto *e = static_cast<ExpatEvents *>(user);
            e->events.push_back(std::string("S(") + name + ")");
            // Expat passes names and values in turn and ends the array with a null, hence the step
            // of 2.
            for (int i = 0; atts[i] != nullptr; i += 2) {
                e->events.push_back(std::string("A(") + atts[i] + "=" + atts[i + 1] + ")");
            }
            e->events.push_back(std::string("E(") + name + ")");
            ++e->depth;
        },
        [](void *user, const XML_Char *name) {
            auto *e = static_cast<ExpatEvents *>(user);
            e->events.push_back(std::string("/(") + name + ")");
            --e->depth;
        });
    // Expat may cut text anywhere and passes it with a length, without a terminating zero.
    XML_SetCharacterDataHandler(p, [](void *user, const XML_Char *s, int len) {
        auto *e = static_cast<ExpatEvents *>(user);
        if (e->depth > 0) {
            AddText(e, std::string(s, static_cast<size_t>(len)));
        }
    });
    *ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    std::string all;
    for (const std::string &e : events.events) {
        all += e;
    }
    return all;
}

// Random documents of the subset both readers share: ASCII names, attribute
// values without TAB, CR or LF (expat normalises them), no CR in text.
std::string RandomDocument(std::mt19937 &rng) {
    // Gives 0 to n - 1. The numbers of mt19937 are fixed by the C++ standard, while those of the
    // standard distributions are not, so with the plain remainder a seed gives the same documents
    // with any library.
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char *names[] = {"a", "b1", "x:y", "long-name.z", "_u"};
    // The sizes of these tables are repeated as numbers in the pick calls below (5 names, 16
    // texts, 7 values) and must change with them. No text holds "]", so no "]]>" can arise in
    // character data, which expat would refuse.
    const char *texts[] = {"t", " ", "\n", "&amp;", "&lt;", "&#65;", "&#x263A;", "\xC3\xA9", ">", "'\"", "x y",
                           "<![CDATA[<&>]]>", "<!-- c -->", "<?pi d?>", "&quot;", "\t"};
    const char *values[] = {"", "v", "&amp;", "&lt;&#x41;>", "'", "a b", "\xE2\x82\xAC"};
    std::string doc;
    std::vector<std::string> open;
    doc += "<root>";
    open.push_back("root");
    // 20 to 49 steps. At most that many elements open below the root, which stays far below the
    // depth limit of 128.
    int budget = 20 + pick(30);
    while (budget-- > 0) {
        switch (pick(4)) {
            case 0: {
                const std::string name = names[pick(5)];
                doc += "<" + name;
                const int attributes = pick(3);
                for (int i = 0; i < attributes; ++i) {
                    const char q = pick(2) ? '"' : '\'';
                    std::string value = values[pick(7)];
                    // A plain apostrophe would end a value in single quotes, so it is written as a
                    // reference there.
                    if (value == "'" && q == '\'') {
                        value = "&apos;";
                    }
                    // Numbered names keep the attributes of a tag distinct; expat refuses a
                    // repeated one.
                    doc += std::string(" at") + std::to_string(i) + "=" + q + value + q;
                }
                if (pick(3) == 0) {
                    doc += "/>";
                } else {
                    doc += ">";
                    open.push_back(name);
                }
                break;
            }
            case 1:
                // The root stays open until the steps are used up, since text or elements after it
                // would not be well-formed.
                if (open.size() > 1) {
                    doc += "</" + open.back() + ">";
                    open.pop_back();
                }
                break;
            default:
                doc += texts[pick(16)];
                break;
        }
    }
    while (!open.empty()) {
        doc += "</" + open.back() + ">";
        open.pop_back();
    }
    return doc;
}

TEST_F(KelXmlParserTest, ReadsWhatExpatReads) {
    // The seed is fixed, so a failing document comes back on the next run.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 400; ++i) {
        const std::string doc = RandomDocument(rng);
        bool expatOk = false;
        const std::string expected = ExpatRead(doc, &expatOk);
        // If expat refuses the document, the generator has left the common subset and the
        // comparison would mean nothing.
        ASSERT_TRUE(expatOk) << doc;
        recorder.events.clear();
        recorder.joinText = true;
        ASSERT_TRUE(KelXmlFeed::Whole(&parser, doc)) << doc << "\n" << Message();
        // Drop the comment and processing-instruction events expat was not
        // asked for; the text around them is one piece for expat.
        std::vector<std::string> kept;
        for (const std::string &e : recorder.events) {
            if (e[0] == 'C' || e[0] == 'P') {
                continue;
            }
            // The recorder joins text events that are neighbours, so a comment between two of them
            // kept them apart. With the comment gone they are joined here: "T(x)" and "T(y)"
            // become "T(xy)", substr having cut off "T(" and ")".
            if (e[0] == 'T' && !kept.empty() && kept.back()[0] == 'T') {
                kept.back().insert(kept.back().size() - 1, e.substr(2, e.size() - 3));
            } else {
                kept.push_back(e);
            }
        }
        std::string merged;
        for (const std::string &e : kept) {
            merged += e;
        }
        EXPECT_EQ(merged, expected) << doc;
    }
}

}  // namespace
