// Conversions between the conference-control documents and the signalling
// model (view policies, generations, participant-package sources), and the
// result codes' texts.
#include <gtest/gtest.h>

#include <string>

#include "Kel/Cmcp/KelCmcp.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestXmlDocuments.h"

namespace {

using Output = KelTestOutput;

// Pushes tables of inputs through the conversion functions and compares the outcome with expected
// values, starting and stopping the module around each test. Input comes either from a parsed
// document or from records built by hand. Results are constructed in caller-supplied storage: the
// return value is the storage's address on success and null on refusal, and the tests destruct
// what succeeded. The fixture's one allocator serves the records, which lets the memory test
// inject failures and compare the number of live blocks before and after.
class KelCmcpConversionsTest : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against a module that
    // did not start.
    void SetUp() override { ASSERT_TRUE(KelCmcpInitialize()); }
    void TearDown() override { KelCmcpUninitialize(); }

    // Shorthand for the allocator handed to the calls; one test also compares this pointer with
    // the one a converted record reports.
    KelAllocator *A() { return alloc.Get(); }

    // Being a member, it is built before SetUp and destroyed after TearDown, so it outlives both
    // the test's records and the module's stop.
    KelTestAllocator alloc;
};

// One table serves both directions because the expected values are the same either way. Values
// outside the list do not fail but fall back, and the fallbacks differ: for input 7 the self view
// becomes 0, while the dynamic view becomes 1. Input 2 is kept as a self view, which has three
// values, but becomes 1 as a dynamic view, which has two.
TEST_F(KelCmcpConversionsTest, ViewPoliciesBothWays) {
    const struct {
        KelUint in;
        KelUint selfView;
        KelUint dynamicView;
    } cases[] = {
        {0, 0, 0}, {1, 1, 1}, {2, 2, 1}, {3, 0, 1}, {7, 0, 1}, {0xffffffffu, 0, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KelCmcpSelfViewPolicyToSelfViewPolicy(c.in), c.selfView) << c.in;
        EXPECT_EQ(KelCmcpSelfViewPolicyFromSelfViewPolicy(c.in), c.selfView) << c.in;
        EXPECT_EQ(KelCmcpDynamicViewPolicyToDynamicViewPolicy(c.in), c.dynamicView) << c.in;
        EXPECT_EQ(KelCmcpDynamicViewPolicyFromDynamicViewPolicy(c.in), c.dynamicView) << c.in;
    }
    // The kept values name the same texts on both sides.
    EXPECT_STREQ(KelCmcpSelfViewPolicyToCStr(KelCmcpSelfViewPolicyFromSelfViewPolicy(2)), "Show Self If No Other");
    // 5 is outside the two dynamic values, so it becomes 1 first, and the text is that of 1.
    EXPECT_STREQ(KelCmcpDynamicViewPolicyToCStr(KelCmcpDynamicViewPolicyFromDynamicViewPolicy(5)),
                 "Show Even If Statically Viewed");
}

// Generations as the focus side reads them from a show-selected command:
// the id, on only for the text "on", and the parameters present.
TEST_F(KelCmcpConversionsTest, GenerationsFromDocuments) {
    // The flags are compared as a whole, so a hint set without its element in the document fails
    // the row just as a missing one does.
    const struct {
        const char *generation;
        KelUint id;
        bool on;
        KelUint32 flags;
    } cases[] = {
        {"<gen id=\"0\" state=\"on\"></gen>", 0, true, 0},
        {"<gen id=\"95\" state=\"off\"></gen>", 95, false, 0},
        // A state outside the list is not "on".
        {"<gen id=\"3\" state=\"On\"></gen>", 3, false, 0},
        {"<gen id=\"4\" state=\"on\"><par><ws><w>640</w><h>360</h></ws><fps>15</fps><tsto>3</tsto></par></gen>", 4,
         true, KEL_SHOWPARAMETERS_WINDOWSIZE | KEL_SHOWPARAMETERS_FRAMERATE | KEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF},
        {"<gen id=\"5\" state=\"off\"><par><pref>2</pref><mbw>64000</mbw></par></gen>", 5, false,
         KEL_SHOWPARAMETERS_PREFERENCE | KEL_SHOWPARAMETERS_MINBANDWIDTH},
    };
    for (const auto &c : cases) {
        // The reader takes whole documents, so each generation is wrapped in the smallest command
        // that can carry it, with the sender and dialog id that the reader requires.
        const std::string doc =
            std::string("<commands version=\"5\"><from>f</from><command><dialogId><local>1</local></dialogId>"
                        "<cShowSel><vid>") +
            c.generation + "</vid></cShowSel></command></commands>";
        KelCmcpCommands *commands = KelCmcpCommandsCreateFromXml(doc.c_str(), A());
        ASSERT_NE(commands, nullptr) << doc;
        // The video and generation pointers lead into the parsed document, which is why it is
        // destroyed at the end of the round, after the last use of them.
        const KelCmcpDynamicVideo *video = KelCmcpConferenceShowSelectedGetVideo(
            KelCmcpCommandGetConferenceShowSelected(KelCmcpCommandsGetCommandConst(commands)->begin));
        const KelCmcpGeneration *generation = KelCmcpDynamicVideoGetGenerationConst(video)->begin;
        KelGenerationParameters params;
        // Comparing with the storage's address checks success and the returned pointer in one
        // step; a refused conversion would give null.
        ASSERT_EQ(KelGenerationParametersConstructFromProtocol(&params, generation, A()), &params);
        EXPECT_EQ(KelGenerationParametersGetId(&params), c.id) << c.generation;
        EXPECT_EQ(static_cast<bool>(KelGenerationParametersIsEnabled(&params)), c.on) << c.generation;
        EXPECT_EQ(KelGenerationParametersGetHints(&params)->flags, c.flags) << c.generation;
        EXPECT_EQ(KelGenerationParametersGetAllocator(&params), A());
        KelGenerationParametersDestruct(&params);
        KelCmcpCommandsDestroy(commands);
    }
    // The values themselves.
    KelProtocolShowParameters protocol;
    // The table above checks which hints are present; this part checks that their numbers arrive,
    // using a protocol record filled by hand instead of a document.
    KelProtocolShowParametersConstruct(&protocol, A());
    KelProtocolResolution size;
    KelProtocolResolutionConstruct(&size, 1280, 720, A());
    KelProtocolShowParametersSetMinWindowSize(&protocol, &size);
    KelProtocolShowParametersSetBandwidth(&protocol, 512000);
    KelCmcpGeneration generation;
    // Id 9, and state 0, which is the value of the text "on".
    KelCmcpGenerationConstruct(&generation, 9, 0, A());
    KelCmcpGenerationSetParams(&generation, &protocol);
    KelGenerationParameters params;
    ASSERT_NE(KelGenerationParametersConstructFromProtocol(&params, &generation, A()), nullptr);
    const KelShowParameters *hints = KelGenerationParametersGetHints(&params);
    EXPECT_EQ(KelShowParametersGetMinWindowWidth(hints), 1280u);
    EXPECT_EQ(KelShowParametersGetMinWindowHeight(hints), 720u);
    EXPECT_EQ(KelShowParametersGetBandwidth(hints), 512000u);
    EXPECT_EQ(KelGenerationParametersConstructFromProtocol(&params, nullptr, A()), nullptr);
    KelCmcpGenerationDestruct(&generation);
    KelProtocolResolutionDestruct(&size);
    KelProtocolShowParametersDestruct(&protocol);
}

// Sources as the membership reads them from a participant package: the type
// in any case or the source is skipped; absent members keep the defaults.
TEST_F(KelCmcpConversionsTest, SourcesFromParticipantPackages) {
    // Source 1 has all the members, 3 has a type outside the list, 4 has neither name nor "en",
    // and 5 has an explicitly empty name and "en" false. Sources 4 and 5 must convert to the same
    // name and enabled state.
    const char doc[] =
        "<content version=\"4\" status=\"full\"><p><uri>scip:a@x</uri><dt>A</dt><c>conf</c><dur>0</dur>"
        "<evt>join</evt>"
        "<src id=\"1\" secondaryId=\"2\" name=\"Cam\" type=\"VIDEO\" label=\"l\"><en>true</en>"
        "<prop><nm>width</nm><val>1280</val></prop><prop><nm>height</nm><val>720</val></prop><x>raw</x></src>"
        "<src id=\"3\" type=\"screen\"><en>true</en></src>"
        "<src id=\"4\" type=\"Audio\"></src>"
        "<src id=\"5\" type=\"message\" name=\"\"><en>false</en></src>"
        "</p></content>";
    KelPartPkgParticipantPackage *package = KelPartPkgParticipantPackageCreateFromXml(doc, A());
    ASSERT_NE(package, nullptr);
    const KelVector_KelPartPkgSource *sources =
        KelPartPkgParticipantGetSourceConst(KelPartPkgParticipantPackageGetParticipantConst(package)->begin);
    // The source of type "screen" is counted too: the parser keeps it, and it is the conversion
    // below that refuses it. The size must be right before the loop indexes the vector.
    ASSERT_EQ(KelVectorSize(sources), 4u);
    // In the row that does not convert, the members after the first are fillers, because the loop
    // moves on before it compares them.
    const struct {
        bool converted;
        KelSourceType type;
        KelUint id;
        const char *name;
        bool enabled;
        bool hasSecondaryId;
        KelSizeT properties;
    } expected[] = {
        {true, KEL_SOURCETYPE_VIDEO, 1, "Cam", true, true, 2},
        {false, KEL_SOURCETYPE_VIDEO, 3, "", false, false, 0},
        {true, KEL_SOURCETYPE_AUDIO, 4, "", false, false, 0},
        {true, KEL_SOURCETYPE_MESSAGE, 5, "", false, false, 0},
    };
    for (KelSizeT i = 0; i < 4; ++i) {
        const auto &e = expected[i];
        KelSource source;
        KelSource *made = KelSourceConstructFromPartPkg(&source, &sources->begin[i], A());
        // Checks both outcomes at once: a source that should be refused but converts fails here,
        // as does the reverse.
        ASSERT_EQ(made != nullptr, e.converted) << i;
        // A refused conversion left nothing constructed in the storage, so there is nothing to
        // compare or destruct.
        if (made == nullptr) {
            continue;
        }
        EXPECT_EQ(KelSourceGetType(&source), e.type) << i;
        EXPECT_EQ(KelSourceGetId(&source), e.id) << i;
        EXPECT_STREQ(KelSourceGetNameCStr(&source), e.name) << i;
        EXPECT_EQ(static_cast<bool>(KelSourceIsEnabled(&source)), e.enabled) << i;
        EXPECT_EQ(static_cast<bool>(KelSourceHasSecondaryId(&source)), e.hasSecondaryId) << i;
        ASSERT_EQ(KelPropertyListSize(&source.properties), e.properties) << i;
        // Source 1 alone has two properties, and it is also the one with a secondary id, so both
        // are checked here. Index 1 holding "height" shows that the document's order is kept.
        if (e.properties == 2) {
            EXPECT_EQ(KelSourceGetSecondaryId(&source), 2u);
            EXPECT_STREQ(KelPropertyGetNameCStr(KelPropertyListAtConst(&source.properties, 1)), "height");
            EXPECT_STREQ(KelPropertyGetValueCStr(KelPropertyListAtConst(&source.properties, 1)), "720");
        }
        KelSourceDestruct(&source);
    }
    KelPartPkgParticipantPackageDestroy(package);
}

// A source written into a package and read back is the same source, enabled
// or not; the written form has the name always and "en" only when enabled.
TEST_F(KelCmcpConversionsTest, SourcesThroughPackagesAndBack) {
    // The application row has id 0 and secondary id 0, which must still be written: presence is a
    // matter of its own and not of a value other than zero.
    const struct {
        KelSourceType type;
        KelUint id;
        const char *name;
        bool enabled;
        bool secondary;
        int properties;
        const char *written;
    } cases[] = {
        {KEL_SOURCETYPE_VIDEO, 7, "front camera", false, true, 2,
         "<src id=\"7\" secondaryId=\"70\" name=\"front camera\" type=\"video\"><prop><nm>p0</nm><val>v0</val>"
         "</prop><prop><nm>p1</nm><val>v1</val></prop></src>"},
        {KEL_SOURCETYPE_AUDIO, 8, "", true, false, 0, "<src id=\"8\" name=\"\" type=\"audio\"><en>true</en></src>"},
        {KEL_SOURCETYPE_APPLICATION, 0, "a&b", true, true, 1,
         "<src id=\"0\" secondaryId=\"0\" name=\"a&amp;b\" type=\"application\"><en>true</en><prop><nm>p0</nm>"
         "<val>v0</val></prop></src>"},
        {KEL_SOURCETYPE_TEXT, 9, "t", false, false, 0, "<src id=\"9\" name=\"t\" type=\"text\"></src>"},
    };
    for (const auto &c : cases) {
        KelSource source;
        KelSourceConstruct(&source, c.type, c.id, A());
        KelSourceSetNameCStr(&source, c.name);
        KelSourceSetMode(&source, c.enabled);
        if (c.secondary) {
            // Gives 70 for id 7, and 0 for id 0, as the expected texts show.
            KelSourceSetSecondaryId(&source, c.id * 10);
        }
        for (int i = 0; i < c.properties; ++i) {
            KelProperty p;
            // Property i gets the name "p" and value "v" followed by its index, so a changed order
            // would show in the written text.
            KelPropertyConstructCStr(&p, ("p" + std::to_string(i)).c_str(), ("v" + std::to_string(i)).c_str(), A());
            ASSERT_TRUE(KelSourceAddProperty(&source, &p));
            // The local property is released right after it was added, while the source goes on
            // being used, so the source must not depend on it.
            KelPropertyDestruct(&p);
        }
        KelPartPkgSource pkg;
        ASSERT_NE(KelPartPkgSourceConstructFromGeneric(&pkg, &source, A()), nullptr) << c.written;
        Output out(A());
        // The flag selects the compact names, hence "en", "prop", "nm" and "val" in the expected
        // texts.
        ASSERT_TRUE(KelPartPkgSourceEncode(&pkg, "src", nullptr, nullptr, true, &out.s));
        EXPECT_EQ(out.Text(), c.written);
        KelSource back;
        // The way back starts from the package record, not from the text just written, so the text
        // and the reverse conversion are checked independently.
        ASSERT_NE(KelSourceConstructFromPartPkg(&back, &pkg, A()), nullptr) << c.written;
        EXPECT_TRUE(KelSourceIdentical(&back, &source)) << c.written;
        EXPECT_EQ(KelSourceIsEnabled(&back), c.enabled) << c.written;
        EXPECT_EQ(KelSourceHasSecondaryId(&back), c.secondary) << c.written;
        KelSourceDestruct(&back);
        KelPartPkgSourceDestruct(&pkg);
        KelSourceDestruct(&source);
    }
}

// Running out of memory part way gives null and leaves nothing allocated.
TEST_F(KelCmcpConversionsTest, SourceConversionsUnderMemoryPressure) {
    KelSource source;
    KelSourceConstruct(&source, KEL_SOURCETYPE_VIDEO, 1, A());
    KelSourceSetNameCStr(&source, "a camera with a long name");
    KelSourceSetSecondaryId(&source, 2);
    for (int i = 0; i < 3; ++i) {
        KelProperty p;
        KelPropertyConstructCStr(&p, "a property name", "a property value", A());
        ASSERT_TRUE(KelSourceAddProperty(&source, &p));
        KelPropertyDestruct(&p);
    }
    // The baseline is taken once the source is complete, so it includes the source's own blocks
    // and both comparisons below measure what the conversions leave behind.
    const size_t live = alloc.BlocksLive();
    bool sawFailure = false;
    bool sawSuccess = false;
    // A higher n moves the injected failure to a later allocation, until the conversion needs
    // fewer than n and succeeds. The bound of 80 keeps the loop finite if that never happens.
    for (size_t n = 1; n < 80 && !sawSuccess; ++n) {
        KelPartPkgSource pkg;
        alloc.FailNth(n);
        KelPartPkgSource *made = KelPartPkgSourceConstructFromGeneric(&pkg, &source, A());
        // Switched off at once, so that later work with the same allocator does not meet the
        // failure.
        alloc.FailNone();
        if (made == nullptr) {
            sawFailure = true;
            // The failed conversion must have released its partial result itself, since the caller
            // has nothing to destruct.
            EXPECT_EQ(alloc.BlocksLive(), live) << n;
            continue;
        }
        // With a package record in hand, the reverse conversion gets the same sweep. Its first
        // success also ends the outer loop through sawSuccess.
        for (size_t m = 1; m < 80; ++m) {
            KelSource back;
            alloc.FailNth(m);
            KelSource *again = KelSourceConstructFromPartPkg(&back, &pkg, A());
            alloc.FailNone();
            if (again != nullptr) {
                EXPECT_TRUE(KelSourceIdentical(&back, &source));
                KelSourceDestruct(&back);
                sawSuccess = true;
                break;
            }
        }
        KelPartPkgSourceDestruct(&pkg);
        // Taken after the package record is gone, this also catches blocks left by any failed
        // attempt of the inner loop.
        EXPECT_EQ(alloc.BlocksLive(), live) << n;
    }
    // Set by failures of the first conversion only; without it the sweep could pass without having
    // interrupted anything.
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawSuccess);
    KelSourceDestruct(&source);
}

// Scans a whole range of codes instead of just the known ones, so a text given to a code outside
// the table fails as well.
TEST_F(KelCmcpConversionsTest, ResultCodeTexts) {
    const struct {
        KelInt code;
        const char *text;
    } known[] = {
        {200, "OK"},
        {400, "Misc. Client Error"},
        {401, "Version not supported"},
        {402, "Protocol violation"},
        {403, "Permission denied"},
        {404, "Unknown dialog"},
        {405, "Dialog terminating"},
        {407, "Invalid state"},
        {408, "Interval too brief"},
        {460, "Unknown conference"},
        {461, "Already in conference"},
        {462, "Unknown participant"},
        {463, "Unknown source"},
        {464, "Wrong source type"},
        {470, "Unknown package"},
        {471, "Package syntax error"},
        {472, "Unknown resource"},
        {500, "Misc. server error"},
        {501, "Not implemented"},
        {502, "Shutting down"},
        {503, "Out of resources"},
        {504, "No cryptographic support"},
        {560, "Conference full"},
    };
    // Counts the table rows the scan met. A row with a code outside -1 to 999 would otherwise go
    // untested unnoticed; a new row means a new total below.
    int listed = 0;
    for (KelInt code = -1; code < 1000; ++code) {
        const char *expected = "Unknown error";
        for (const auto &k : known) {
            if (k.code == code) {
                expected = k.text;
                ++listed;
            }
        }
        EXPECT_STREQ(KelCmcpResultCodeToStr(code), expected) << code;
    }
    EXPECT_EQ(listed, 23);
    // Codes of the session protocol that this one does not have.
    for (KelInt code : {406, 420, 421, 465, 469, 481, 520, 521}) {
        EXPECT_STREQ(KelCmcpResultCodeToStr(code), "Unknown error") << code;
    }
    // The smallest 32-bit value, written as a subtraction because 2147483648 itself does not fit
    // an int literal.
    EXPECT_STREQ(KelCmcpResultCodeToStr(-2147483647 - 1), "Unknown error");
}

}  // namespace
