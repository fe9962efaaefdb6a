// Media under loss. A lossy relay in front of B's video RTP socket stands in
// for a lossy network: this machine's kernel refuses network namespaces with
// netem, so the relay (seeded, loopback only) drops the packets. Lost video
// packets are NACKed by B's RTP session and answered with RTX on A's
// secondary SSRC, or, when A no longer has the packet, with an intra picture.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "Kel/Testing/KelTestSessionRig.h"
#include "Kel/Testing/KelTestSeed.h"

namespace {

using keltest::Delivered;
using keltest::kMs;
using keltest::LossyRelay;
using keltest::SessionRig;
using keltest::TestPicture;

struct Loss {
    const char *name;
    int percent;
};

class ClientMediaSessionLoss : public ::testing::TestWithParam<Loss> {};

// Every picture arrives whole: each first transmission the relay dropped came
// back as RTX on the secondary SSRC.
TEST_P(ClientMediaSessionLoss, NackedPacketsComeBackAsRtx) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::printf("lossy path: seeded relay on loopback (no netem here), %d%% of first transmissions\n",
                GetParam().percent);
    SessionRig rig(false, true);
    ASSERT_TRUE(rig.ok);
    LossyRelay relay;
    ASSERT_NE(relay.port, 0);
    rig.videoToB = &relay;
    std::mt19937 random(seed);
    std::set<KelUint16> seen;
    std::set<KelUint16> droppedSeqs;
    relay.drop = [&](const KelUint8 *p, size_t n) {
        if (n < 12 || keltest::RtpSsrc(p) != rig.sideA.videoId) {
            return false;  // RTCP, RTX and other sources pass
        }
        const KelUint16 seq = keltest::RtpSequence(p);
        if (!seen.insert(seq).second) {
            return false;  // a plain retransmission passes
        }
        const bool lose = std::uniform_int_distribution<int>(0, 99)(random) < GetParam().percent;
        if (lose) {
            droppedSeqs.insert(seq);
        }
        return lose;
    };
    ASSERT_TRUE(rig.Start());
    constexpr KelUint32 kPictures = 40;
    ASSERT_TRUE(rig.SendPicturesFromA(kPictures, 1000 * kMs));
    ASSERT_GT(relay.dropped, 0);
    EXPECT_EQ(rig.PicturesAtB().size(), kPictures) << relay.dropped << " dropped";
    EXPECT_EQ(rig.sideB.video.corrupt, 0);
    EXPECT_EQ(rig.sideA.video.intraRequests, 0);  // every lost packet was still cached
    KelClientSender *sender = KelClientMediaSessionGetSendStream(&rig.sideA.session, rig.sideA.videoId);
    ASSERT_NE(sender, nullptr);
    KelClientSendStats ss;
    KelClientSenderGetStats(sender, &ss);
    KelClientSenderRemoveReference(sender);
    EXPECT_EQ(KelClientSendStatsGetDistinctPacketsRetransmitted(&ss), droppedSeqs.size());
    EXPECT_GE(KelClientSendStatsGetDistinctNacksRcvd(&ss), droppedSeqs.size());
    KelClientReceiveStats rs;
    ASSERT_TRUE(KelClientMediaSessionGetClientReceiveStats(&rig.sideB.session, rig.sideA.videoId, &rs));
    EXPECT_GE(KelClientReceiveStatsGetDistinctNacksSent(&rs), droppedSeqs.size());
}

// With ULP FEC over every picture, a single lost packet of a picture is
// rebuilt by B's FEC receiver from the picture's other packets and its FEC
// packet (on the secondary SSRC).
TEST(ClientMediaSessionLossFec, FecRebuildsALostPacket) {
    std::printf("lossy path: relay on loopback (no netem here), one packet of every fourth picture\n");
    SessionRig rig(false, true);
    ASSERT_TRUE(rig.ok);
    rig.fec = true;
    LossyRelay relay;
    rig.videoToB = &relay;
    std::set<KelUint16> seen;
    int primary = 0;
    relay.drop = [&](const KelUint8 *p, size_t n) {
        if (n < 12 || keltest::RtpSsrc(p) != rig.sideA.videoId || !seen.insert(keltest::RtpSequence(p)).second) {
            return false;
        }
        return ++primary % 12 == 5;  // the middle packet of every fourth three-packet picture
    };
    ASSERT_TRUE(rig.Start());
    constexpr KelUint32 kPictures = 16;
    ASSERT_TRUE(rig.SendPicturesFromA(kPictures, 500 * kMs));
    EXPECT_EQ(relay.dropped, 4);
    EXPECT_EQ(rig.PicturesAtB().size(), kPictures);
    EXPECT_EQ(rig.sideB.video.corrupt, 0);
    KelClientReceiveStats rs;
    ASSERT_TRUE(KelClientMediaSessionGetClientReceiveStats(&rig.sideB.session, rig.sideA.videoId, &rs));
    EXPECT_GE(KelClientReceiveStatsGetPacketsRecoveredWithFec(&rs), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rates, ClientMediaSessionLoss, ::testing::Values(Loss{"TwoPercent", 2}, Loss{"TenPercent", 10}),
                         [](const ::testing::TestParamInfo<Loss> &info) { return info.param.name; });

// With no packet cache every NACK finds nothing to resend: the sender asks
// its encoder for an intra picture instead.
TEST(ClientMediaSessionLossIntra, NackForAPacketGoneGivesAnIntraPicture) {
    SessionRig rig(false, false);
    ASSERT_TRUE(rig.ok);
    LossyRelay relay;
    rig.videoToB = &relay;
    rig.sideA.video.cacheSize = 0;
    std::set<KelUint16> seen;
    int primary = 0;
    relay.drop = [&](const KelUint8 *p, size_t n) {
        if (n < 12 || keltest::RtpSsrc(p) != rig.sideA.videoId || !seen.insert(keltest::RtpSequence(p)).second) {
            return false;
        }
        return ++primary == 8;  // one packet of the third picture
    };
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.SendPicturesFromA(8, 300 * kMs));
    EXPECT_EQ(relay.dropped, 1);
    EXPECT_GE(rig.sideA.video.intraRequests, 1);
    std::vector<KelUint32> intra;
    for (const Delivered &d : rig.sideB.Of(rig.sideA.videoId)) {
        EXPECT_NE(d.sequence, 2u);  // the picture that lost a packet never completes
        if (d.intra) {
            intra.push_back(d.sequence);
        }
    }
    ASSERT_GE(intra.size(), 2u);
    EXPECT_EQ(intra[0], 0u);
    EXPECT_GT(intra[1], 2u);
}

}  // namespace
