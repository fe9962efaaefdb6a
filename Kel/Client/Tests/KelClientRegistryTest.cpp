// The media session's codec registry, source registration and the
// retransmission formats it adds to its connections' descriptions.
#include <gtest/gtest.h>

#include "Kel/Testing/KelTestSessionRig.h"

namespace {

using keltest::SessionRig;

// Checks how a media session stores its codec plug-ins, adds retransmission formats to its
// connections and registers local sources. SetUp builds side A of the rig and nothing more, and
// the tests call its session directly through the pointer kept in s. A helper reads the video
// connection's local description back as number pairs, so that a test can compare what the session
// added with what it was offered.
class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ok);
        ASSERT_TRUE(rig.Build(&rig.sideA, "a@registry", 0x1000));
        s = &rig.sideA.session;
    }
    // The rtx formats of the video connection's local description: (pt, apt).
    std::vector<std::pair<KelUint, KelUint>> RtxFormats() {
        KelConnection local;
        EXPECT_TRUE(KelMediaConnectionGetLocalConnection(KelClientMediaSessionFindConnection(s, 0), &local));
        std::vector<std::pair<KelUint, KelUint>> out;
        const KelVector_KelMedia *list = KelConnectionGetMediaConst(&local);
        for (const KelMedia *m = list->begin; m != list->end; ++m) {
            if (KelMediaIsRtx(m)) {
                out.push_back({KelMediaGetPayloadType(m), KelMediaGetAssociatedPayloadType(m)});
            }
        }
        // The loop above reads the list through local, so local goes after it; out holds plain
        // numbers and outlives it.
        KelConnectionDestruct(&local);
        return out;
    }
    SessionRig rig{false, false};
    KelClientMediaSession *s = nullptr;
};

// Encoder and decoder registered under one spelling share an entry, so the count rises by one. The
// lower-case name counts as another codec: a second entry with a decoder alone, which is why its
// encoder lookup gives null.
TEST_F(Registry, OneEntryPerExactName) {
    const KelSizeT before = KelVectorSize(&s->codecs);
    KelCodecPlugInInfo *e = KelClientMediaSessionRegisterEncoderPlugIn(s, "X-ONE", keltest::TestVideoEncoderPlugIn(),
                                                                       nullptr);
    KelCodecPlugInInfo *d = KelClientMediaSessionRegisterDecoderPlugIn(s, "X-ONE", keltest::TestVideoDecoderPlugIn(),
                                                                       nullptr);
    EXPECT_EQ(e, d);
    EXPECT_EQ(KelVectorSize(&s->codecs), before + 1);
    KelClientMediaSessionRegisterDecoderPlugIn(s, "x-one", keltest::TestVideoDecoderPlugIn(), nullptr);
    EXPECT_EQ(KelVectorSize(&s->codecs), before + 2);
    EXPECT_TRUE(KelClientMediaSessionCanDecode(s, "X-ONE"));
    EXPECT_FALSE(KelClientMediaSessionCanDecode(s, "X-TWO"));
    void *user = nullptr;
    EXPECT_EQ(KelClientMediaSessionGetEncoderPlugInByMimeType(s, "x-one", &user), nullptr);  // no encoder there
}

TEST_F(Registry, RetransmissionFormatTakesTheLowestFreeDynamicType) {
    // The test video codec (96) asks for RTX; G.711 and Speex do not.
    EXPECT_EQ(RtxFormats(), (std::vector<std::pair<KelUint, KelUint>>{{97, 96}}));
    KelClientMediaSessionPrepareConnections(s);  // already covered: nothing added
    EXPECT_EQ(RtxFormats().size(), 1u);
}

TEST_F(Registry, NoFreeDynamicTypeSkipsTheRetransmissionFormat) {
    // The connection made in SetUp already has rtx type 97 for 96, so it is replaced by one whose
    // offer fills the 32 dynamic types from 96 to 127. Creating it must still succeed, without an
    // rtx format.
    KelClientMediaSessionDestroyConnection(s, KEL_SOURCETYPE_VIDEO);
    KelConnection c;
    rig.Describe(&c, KEL_SOURCETYPE_VIDEO);
    KelVector_KelMedia all;
    KelVectorConstructDefault(&all, rig.a);
    for (KelUint pt = 96; pt <= 127; ++pt) {
        SessionRig::AddMedia(&all, pt, keltest::kTestVideoName, 90000, rig.a);
    }
    KelConnectionSetMedia(&c, &all);
    KelVectorDestruct(&all);
    ASSERT_NE(KelClientMediaSessionCreateConnection(s, &c), nullptr);
    KelConnectionDestruct(&c);
    EXPECT_TRUE(RtxFormats().empty());
}

TEST_F(Registry, LocalSourceRegistrationStatuses) {
    KelSource src;
    KelSourceConstruct(&src, KEL_SOURCETYPE_VIDEO, 0x50, rig.a);
    KelSourceSetSecondaryId(&src, 0x51);
    KelInt status = -1;
    KelClientSender *first = KelClientMediaSessionRegisterLocalSource(s, &src, nullptr, &status);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(status, KEL_CLIENT_REGISTER_OK);
    EXPECT_EQ(KelClientMediaSessionRegisterLocalSource(s, &src, nullptr, &status), nullptr);
    EXPECT_EQ(status, KEL_CLIENT_REGISTER_ALREADY);
    KelBool secondary = false;
    // 0x51 is a secondary id: this lookup returns no sender but says so through the flag, while
    // the next one takes either id and hands out a reference to give back.
    EXPECT_EQ(KelClientMediaSessionGetSendStreamByPrimaryId(s, 0x51, &secondary), nullptr);
    EXPECT_TRUE(secondary);
    KelClientSender *bySecondary = KelClientMediaSessionGetSendStream(s, 0x51);
    EXPECT_EQ(bySecondary, first);
    KelClientSenderRemoveReference(bySecondary);
    KelSourceDestruct(&src);
    KelSourceConstruct(&src, KEL_SOURCETYPE_TEXT, 0x60, rig.a);
    EXPECT_EQ(KelClientMediaSessionRegisterLocalSource(s, &src, nullptr, &status), nullptr);
    EXPECT_EQ(status, KEL_CLIENT_REGISTER_NO_CONNECTION);
    KelSourceDestruct(&src);
    KelClientMediaSessionUnregisterLocalSource(s, 0x999);  // unknown: a warning, nothing else
    KelClientMediaSessionUnregisterLocalSource(s, 0x50);
    // Unregistering by the primary id ends the lookup by the secondary one too.
    EXPECT_EQ(KelClientMediaSessionGetSendStream(s, 0x51), nullptr);
    EXPECT_EQ(rig.sideA.localRemoved, 2);  // the duplicate built and released, then this one
}

}  // namespace
