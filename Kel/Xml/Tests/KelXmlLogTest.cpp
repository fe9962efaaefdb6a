// The Xml module's start and the log lines of the schema-driven reader and
// the built-in conversions, as a listener receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Xml/KelXmlParser.h"
#include "Kel/Xml/KelXsdBuiltins.h"
#include "Kel/Xml/KelXsdParser.h"
#include "Kel/Testing/KelXmlTestSchema.h"

namespace {

const keltest::LogText Error(const std::string &message) { return {"ERROR", "KelXsdParser", message}; }

// The module starts Os (and so the log module) and registers its two
// categories; nested starts only count, and the last stop takes it all down.
TEST(KelXmlModuleTest, StartRegistersCategoriesAndStartsOs) {
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(KelXmlInitialize());
        ASSERT_TRUE(KelXmlInitialize());
        const KelInt xml = KelLogGetCategoryByName("KelXmlParser");
        const KelInt xsd = KelLogGetCategoryByName("KelXsdParser");
        ASSERT_GE(xml, 0);
        ASSERT_GE(xsd, 0);
        EXPECT_STREQ(KelLogCategoryGetDescription(xml), "XML Parser");
        EXPECT_STREQ(KelLogCategoryGetDescription(xsd), "XSD Parser");
        EXPECT_GE(KelLogGetCategoryByName("KelMemory"), 0);  // registered by the Os module's memory start
        EXPECT_NE(KelMallocAllocatorGet(), nullptr);
        KelXmlUninitialize();
        EXPECT_GE(KelLogGetCategoryByName("KelXsdParser"), 0);  // still one user
        KelXmlUninitialize();
        EXPECT_EQ(KelLogGetCategoryByName("KelXsdParser"), -1);
    }
}

class KelXsdParserLogTest : public ::testing::Test {
  protected:
    // Reads the document with a headerInfo or commands schema; the root or null.
    template <typename Root>
    Root *Read(Root *(*create)(const char *, KelAllocator *), void (*destroy)(Root *), const char *doc) {
        Root *root = create(doc, alloc.Get());
        if (root != nullptr) {
            destroy(root);
        }
        return root;
    }

    KelTestAllocator alloc;
};

// A document using every construct of the test schema reads without a single
// error line, and the debug lines trace the callbacks with the names as written.
TEST_F(KelXsdParserLogTest, DebugLinesTraceTheDocument) {
    keltest::LogCapture log("debug@KelXsdParser", KelXmlInitialize, KelXmlUninitialize);
    const char *doc = "<headerInfo xmlns:p=\"u\" isFocus=\"true\"><p:dialogId><local>1</local></p:dialogId></headerInfo>";
    ASSERT_NE(Read(KelTestHeaderInfoCreateFromXml, KelTestHeaderInfoDestroy, doc), nullptr);
    std::vector<std::string> debug = log.Messages("DEBUG");
    ASSERT_EQ(log.Messages("ERROR"), std::vector<std::string>{});
    // Replace the process-wide numbers by "#", checking that each of the
    // three counters counts up by one.
    int last[3] = {0, 0, 0};
    for (std::string &line : debug) {
        const size_t dot = line.find(". Processing ");
        if (dot == std::string::npos || dot == 0) {
            continue;
        }
        const int number = std::stoi(line.substr(0, dot));
        const char kind = line[dot + std::strlen(". Processing ")];
        const int which = kind == 'B' ? 0 : kind == 'A' ? 1 : 2;
        EXPECT_GE(number, 1) << line;
        if (last[which] != 0) {
            EXPECT_EQ(number, last[which] + 1) << line;
        }
        last[which] = number;
        line = "#" + line.substr(dot);
    }
    const std::vector<std::string> expected = {
        "#. Processing B<headerInfo>",
        "Converted name = <headerInfo>",
        "#. Processing A<xmlns:p>=<u>",
        "Ignoring the namespcae attr xmlns:p=u",
        "#. Processing A<isFocus>=<true>",
        "Appended []\n",  // the empty text before each start tag
        "#. Processing B<p:dialogId>",
        "Converted name = <dialogId>",
        "Appended []\n",
        "#. Processing B<local>",
        "Converted name = <local>",
        "Appended [1]\n",
        "#. Processing E<local>",
        "#. Processing E<p:dialogId>",
        "#. Processing E<headerInfo>",
    };
    EXPECT_EQ(debug, expected);

    log.Clear();
    const char *rich =
        "<commands version=\"1\" atomic=\"2\" extra=\"x\"><from>f</from><command isFocus=\"true\"><dialogId><local>1</local>"
        "<remote>2</remote></dialogId><auth algorithm=\"a\">s</auth><sInit mode=\"RTP/AVP\"><dt>d</dt><conf>c</conf>"
        "<id><n>n</n><v>v</v></id><id><n>m</n><v>w</v></id><exp>3</exp><key>AAEC</key><width>1</width>"
        "<height>2</height><q:x xmlns:q=\"u\"><y/></q:x></sInit></command><command><dialogId><local>2</local>"
        "</dialogId><info id=\"i\"><content>a<b>c</b></content></info></command><command><dialogId><local>3"
        "</local></dialogId><terminate>4</terminate></command></commands>";
    ASSERT_NE(Read(KelTestCommandsCreateFromXml, KelTestCommandsDestroy, rich), nullptr);
    EXPECT_EQ(log.Messages("ERROR"), std::vector<std::string>{});
    EXPECT_FALSE(log.Texts().empty());
}

// Secrets stay out of the trace: the text of an element with a secret's name
// (also when written by its compact alias) and the value of such an attribute
// are masked; the names and everything else stay.
TEST_F(KelXsdParserLogTest, DebugLinesMaskSecrets) {
    keltest::LogCapture log("debug@KelXsdParser", KelXmlInitialize, KelXmlUninitialize);
    for (const char *pin : {"accessPin", "ap"}) {
        log.Clear();
        const std::string doc = std::string("<commands version=\"1\"><from>f</from><command><dialogId><local>1</local>") +
                                "</dialogId><auth algorithm=\"a\" authToken=\"tok-SECRET\">s</auth><sInit><dt>d</dt><" +
                                pin + ">9876-SECRET</" + pin + "><width>1</width><height>2</height></sInit></command>" +
                                "</commands>";
        ASSERT_NE(Read(KelTestCommandsCreateFromXml, KelTestCommandsDestroy, doc.c_str()), nullptr) << pin;
        std::string all;
        for (const std::string &line : log.Messages("DEBUG")) {
            all += line + "\n";
        }
        EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
        EXPECT_NE(all.find("Processing A<authToken>=<***>"), std::string::npos) << all;
        EXPECT_NE(all.find("Processing A<algorithm>=<a>"), std::string::npos) << all;
        EXPECT_NE(all.find("Appended [***]"), std::string::npos) << all;
        EXPECT_NE(all.find("Appended [d]"), std::string::npos) << all;
        EXPECT_NE(all.find("Appended [1]"), std::string::npos) << all;
    }
}

// Each refusal logs its reason once, at error level, in "KelXsdParser"; the
// tokenizer's message carries the same text where the parser sets one.
TEST_F(KelXsdParserLogTest, RefusalsAreLoggedAsErrors) {
    keltest::LogCapture log("error@KelXsdParser", KelXmlInitialize, KelXmlUninitialize);
    struct Case {
        const char *doc;
        std::vector<keltest::LogText> lines;
    };
    const Case headerCases[] = {
        // The required dialogId's minimum is checked on the way.
        {"<headerInfo><bogus/></headerInfo>",
         {Error("Occurrences of dialogId < 1"), Error("Could not find element bogus in schema")}},
        {"<headerInfo zz=\"1\"/>", {Error("Attribute \"zz\" NOT FOUND.")}},
        {"<headerInfo><dialogId><remote>1</remote></dialogId></headerInfo>",
         {Error("Occurrences of local < 1"), Error("Could not find element remote in schema")}},
    };
    for (const Case &c : headerCases) {
        log.Clear();
        EXPECT_EQ(Read(KelTestHeaderInfoCreateFromXml, KelTestHeaderInfoDestroy, c.doc), nullptr) << c.doc;
        EXPECT_EQ(log.Texts(), c.lines) << c.doc;
    }
    // A missing required attribute names the element as written and each missing attribute.
    log.Clear();
    EXPECT_EQ(Read(KelTestCommandsCreateFromXml, KelTestCommandsDestroy,
                   "<p:commands><from>f</from></p:commands>"),
              nullptr);
    EXPECT_EQ(log.Texts(), (std::vector<keltest::LogText>{Error("Missing attributes for element <p:commands>:"),
                                                       Error("  \"version\"")}));
    log.Clear();
    EXPECT_EQ(Read(KelTestCommandsCreateFromXml, KelTestCommandsDestroy,
                   "<commands version=\"1\"><from>f</from><command><dialogId><local>1</local></dialogId>"
                   "<info><content/></info></command></commands>"),
              nullptr);
    EXPECT_EQ(log.Texts(),
              (std::vector<keltest::LogText>{Error("Missing attributes for element <info>:"), Error("  \"id\"")}));
}

// A root callback that refuses its record (the stream reader resets and goes
// on), and a schema without a root.
TEST_F(KelXsdParserLogTest, CallbackRefusalAndMissingRoot) {
    keltest::LogCapture log("error@KelXsdParser", KelXmlInitialize, KelXmlUninitialize);
    KelXsdParser parser;
    ASSERT_NE(KelXsdParserConstruct(&parser, KelTestHeaderInfoGetSchema(), alloc.Get()), nullptr);
    KelXsdParserRegisterRootCallback(
        &parser, [](KelXsdParser *, void *, void *) -> KelBool { return false; }, nullptr);
    const char *doc = "<headerInfo><dialogId><local>1</local></dialogId></headerInfo>";
    KelXmlMemoryReader reader;
    KelUtf8Stream stream;
    KelXmlMemoryStreamConstruct_(&stream, &reader, doc, std::strlen(doc));
    KelXsdParserParse(&parser, &stream);
    EXPECT_EQ(log.Texts(), std::vector<keltest::LogText>{Error("In packet callback.")});
    KelXsdParserDestruct(&parser);

    log.Clear();
    const KelXsdSchema noRoot = {nullptr, false, "", ""};
    EXPECT_EQ(KelXsdParserConstruct(&parser, &noRoot, alloc.Get()), nullptr);
    EXPECT_EQ(log.Texts(), std::vector<keltest::LogText>{Error("No root element found in schema.")});
}

// Memory that runs out in the reader is reported, at error level, with the
// step that failed (the tokenizer's own strings fail without a log line).
TEST_F(KelXsdParserLogTest, AllocationFailuresAreLogged) {
    keltest::LogCapture log("debug@KelXsdParser", KelXmlInitialize, KelXmlUninitialize);
    const char *doc =
        "<commands version=\"1\" extra=\"x\"><from>f</from><command><dialogId><local>1</local></dialogId><sInit>"
        "<dt>d</dt><id><n>n</n><v>v</v></id></sInit></command></commands>";
    size_t calls = 0;
    {
        KelTestAllocator counting;
        KelTestCommands *whole = KelTestCommandsCreateFromXml(doc, counting.Get());
        ASSERT_NE(whole, nullptr);
        calls = counting.AllocationCalls();
        KelTestCommandsDestroy(whole);
    }
    std::set<std::string> seen;
    const size_t failures = keltest::FailEachAllocation(&alloc, [&](size_t n) {
        log.Clear();
        const bool read = Read(KelTestCommandsCreateFromXml, KelTestCommandsDestroy, doc) != nullptr;
        const std::vector<std::string> errors = log.Messages("ERROR");
        if (read) {
            EXPECT_EQ(errors, std::vector<std::string>{}) << n;
        }
        seen.insert(errors.begin(), errors.end());
        return read;
    }, {.throughSuccesses = true});
    EXPECT_LE(failures, calls);
    for (const char *message : {"Error in mem alloc.", "Error in setting XML value", "Error in data conversion to string."}) {
        EXPECT_EQ(seen.count(message), 1u) << message;
    }

    // A string value that cannot take the text, and Base64 that does not decode.
    log.Clear();
    KelTestAllocator failing;
    KelString value, text;
    KelStringConstructDefault(&value, failing.Get());
    KelStringConstructCStr(&text, "some text", alloc.Get());
    failing.FailNth(1, true);
    KelStringConvXml2C(&value, &text);
    EXPECT_EQ(value.length, 0u);
    KelStringDestruct(&text);
    KelStringDestruct(&value);
    KelDataBuffer buffer;
    KelDataBufferConstruct(&buffer, 0, alloc.Get());
    KelStringConstructCStr(&text, "AAEC!", alloc.Get());
    KelDataBufferConvXml2C(&buffer, &text);
    EXPECT_EQ(KelDataBufferGetLength(&buffer), 0u);
    KelStringDestruct(&text);
    KelDataBufferDestruct(&buffer);
    EXPECT_EQ(log.Texts(), (std::vector<keltest::LogText>{Error("Error in data conversion to string."),
                                                       Error("Error while decoding base64Binary")}));
}

}  // namespace
