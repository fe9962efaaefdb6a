// Conversions between the conference-control documents and the signalling
// model (view policies, generations), and the result codes' texts.
#include <gtest/gtest.h>

#include <string>

#include "Kel/Cmcp/KelCmcp.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

class KelCmcpConversionsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(KelCmcpInitialize()); }
    void TearDown() override { KelCmcpUninitialize(); }

    KelAllocator *A() { return alloc.Get(); }

    KelTestAllocator alloc;
};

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
    EXPECT_STREQ(KelCmcpDynamicViewPolicyToCStr(KelCmcpDynamicViewPolicyFromDynamicViewPolicy(5)),
                 "Show Even If Statically Viewed");
}

// Generations as the focus side reads them from a show-selected command:
// the id, on only for the text "on", and the parameters present.
TEST_F(KelCmcpConversionsTest, GenerationsFromDocuments) {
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
        const std::string doc =
            std::string("<commands version=\"5\"><from>f</from><command><dialogId><local>1</local></dialogId>"
                        "<cShowSel><vid>") +
            c.generation + "</vid></cShowSel></command></commands>";
        KelCmcpCommands *commands = KelCmcpCommandsCreateFromXml(doc.c_str(), A());
        ASSERT_NE(commands, nullptr) << doc;
        const KelCmcpDynamicVideo *video = KelCmcpConferenceShowSelectedGetVideo(
            KelCmcpCommandGetConferenceShowSelected(KelCmcpCommandsGetCommandConst(commands)->begin));
        const KelCmcpGeneration *generation = KelCmcpDynamicVideoGetGenerationConst(video)->begin;
        KelGenerationParameters params;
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
    KelProtocolShowParametersConstruct(&protocol, A());
    KelProtocolResolution size;
    KelProtocolResolutionConstruct(&size, 1280, 720, A());
    KelProtocolShowParametersSetMinWindowSize(&protocol, &size);
    KelProtocolShowParametersSetBandwidth(&protocol, 512000);
    KelCmcpGeneration generation;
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
    EXPECT_STREQ(KelCmcpResultCodeToStr(-2147483647 - 1), "Unknown error");
}

}  // namespace
