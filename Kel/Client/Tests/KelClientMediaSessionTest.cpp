// Two client media sessions back to back on loopback: audio (G.711, Speex)
// and the test video codec flow both ways through senders, the rate shaper,
// the media connections (UDP or ICE, plain or SRTP) and receivers, and
// arrive as sent, in order, with the expected media times.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Kel/Audio/G711/KelG711Encode.h"
#include "Kel/Testing/KelTestSessionRig.h"
#include "Kel/Testing/KelTestSeed.h"

namespace {

using keltest::Delivered;
using keltest::kMs;
using keltest::RigSide;
using keltest::SessionRig;
using keltest::TestPicture;

// A 20 ms block of a tone with seeded noise; frame k starts where k - 1 ended.
std::vector<KelInt16> AudioBlock(std::mt19937 *random, unsigned rate, int k) {
    std::vector<KelInt16> out(rate / 50);
    std::uniform_int_distribution<int> noise(-300, 300);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(k * out.size() + i) / rate;
        out[i] = static_cast<KelInt16>(std::lround(5000 * std::sin(2 * M_PI * 440 * t)) + noise(*random));
    }
    return out;
}

// The same mu-law code; the two codes of zero (+0 and -0) count as one.
bool SameMuLaw(KelInt16 a, KelInt16 b) {
    const KelUint8 ca = KelG711MuLawCompress(a), cb = KelG711MuLawCompress(b);
    return ca == cb || ((ca & 0x7F) == 0x7F && (cb & 0x7F) == 0x7F);
}

struct Transport {
    const char *name;
    bool ice;
    bool srtp;
    KelUint32 audioPt;
};

class ClientMediaSessionEndToEnd : public ::testing::TestWithParam<Transport> {};

// Pictures of varied sizes (one to several packets), every tenth intra, and
// G.711 blocks, both ways at once; each side gets the other's media in order.
TEST_P(ClientMediaSessionEndToEnd, AudioAndVideoArriveAsSentBothWays) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    SessionRig rig(GetParam().ice, GetParam().srtp, GetParam().audioPt);
    const unsigned rate = rig.AudioRate();
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.Start());
    std::mt19937 random(seed);
    std::uniform_int_distribution<KelUint32> sizes(1, 3500);
    constexpr int kPictures = 30;
    std::vector<TestPicture> sent;
    std::vector<std::vector<KelInt16>> blocksA, blocksB;
    for (int k = 0; k < 2 * kPictures; ++k) {
        blocksA.push_back(AudioBlock(&random, rate, k));
        blocksB.push_back(AudioBlock(&random, rate, k));
        ASSERT_EQ(rig.SendAudio(&rig.sideA, blocksA.back()), KEL_CLIENT_SEND_OK) << k;
        ASSERT_EQ(rig.SendAudio(&rig.sideB, blocksB.back()), KEL_CLIENT_SEND_OK) << k;
        if (k % 2 == 0) {
            const TestPicture p{static_cast<KelUint32>(k / 2), (k / 2) % 10 == 0, sizes(random)};
            sent.push_back(p);
            ASSERT_EQ(rig.SendVideo(&rig.sideA, p), KEL_CLIENT_SEND_OK);
            ASSERT_EQ(rig.SendVideo(&rig.sideB, p), KEL_CLIENT_SEND_OK);
        }
        rig.Run(20 * kMs);
    }
    rig.Run(300 * kMs);
    for (auto [to, from, blocks] : {std::tuple{&rig.sideB, &rig.sideA, &blocksA}, std::tuple{&rig.sideA, &rig.sideB, &blocksB}}) {
        SCOPED_TRACE(to == &rig.sideA ? "at A" : "at B");
        const std::vector<Delivered> video = to->Of(from->videoId);
        ASSERT_EQ(video.size(), sent.size());
        for (size_t i = 0; i < video.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(video[i].payloadType, keltest::kVideoPt);
            EXPECT_EQ(video[i].sequence, sent[i].sequence);
            EXPECT_EQ(video[i].size, sent[i].size);
            EXPECT_EQ(video[i].intra, sent[i].intra || i == 0);  // the first picture is intra anyway
            // 3000 ticks of 90 kHz a picture, each step truncated to whole ns.
            EXPECT_EQ(video[i].elapsed, static_cast<KelTime>(i) * (3000LL * 1000000000 / 90000));
        }
        const std::vector<Delivered> audio = to->Of(from->audioId);
        ASSERT_EQ(audio.size(), blocks->size());
        for (size_t i = 0; i < audio.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(audio[i].payloadType, GetParam().audioPt);
            EXPECT_EQ(audio[i].elapsed, static_cast<KelTime>(i) * 20 * kMs);
            ASSERT_EQ(audio[i].samples.size(), (*blocks)[i].size());
            if (GetParam().audioPt != keltest::kPcmuPt) {
                continue;  // Speex is lossy: count, order and times only
            }
            for (size_t j = 0; j < audio[i].samples.size(); ++j) {
                // The far end hears the mu-law code of every sample sent.
                ASSERT_TRUE(SameMuLaw(audio[i].samples[j], (*blocks)[i][j])) << j;
            }
        }
        EXPECT_EQ(from->video.intraRequests, 0);
        EXPECT_EQ(from->video.nacks, 0);
        EXPECT_EQ(from->video.corrupt, 0);
        EXPECT_EQ(to->video.corrupt, 0);
        KelClientReceiveStats stats;
        ASSERT_TRUE(KelClientMediaSessionGetClientReceiveStats(&to->session, from->videoId, &stats));
        EXPECT_GT(KelClientReceiveStatsGetPacketsReceived(&stats), sent.size());
        EXPECT_EQ(KelClientReceiveStatsGetFrameWidth(&stats), sent.back().sequence);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, ClientMediaSessionEndToEnd,
                         ::testing::Values(Transport{"UdpPcmu", false, false, keltest::kPcmuPt},
                                           Transport{"UdpSrtpSpeex", false, true, keltest::kSpeexPt},
                                           Transport{"IceSrtpPcmu", true, true, keltest::kPcmuPt}),
                         [](const ::testing::TestParamInfo<Transport> &info) { return info.param.name; });

// A FIR from the receiving side reaches the far sender over RTCP and gives
// exactly one intra picture; the receiver and the sender count it.
TEST(ClientMediaSessionFeedback, FirGivesOneIntraPicture) {
    SessionRig rig(false, true);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.Start());
    KelUint32 n = 0;
    auto picture = [&]() {
        ASSERT_EQ(rig.SendVideo(&rig.sideA, TestPicture{n++, false, 2500}), KEL_CLIENT_SEND_OK);
        rig.Run(33 * kMs);
    };
    for (int i = 0; i < 3; ++i) {
        picture();
    }
    KelClientReceiver *r = KelClientMediaSessionGetRecvStream(&rig.sideB.session, rig.sideA.videoId);
    ASSERT_NE(r, nullptr);
    KelClientReceiverSendFir(r);
    rig.Run(100 * kMs);
    for (int i = 0; i < 3; ++i) {
        picture();
    }
    rig.Run(200 * kMs);
    const std::vector<Delivered> video = rig.sideB.Of(rig.sideA.videoId);
    ASSERT_EQ(video.size(), 6u);
    std::vector<bool> intra;
    for (const Delivered &d : video) {
        intra.push_back(d.intra);
    }
    EXPECT_EQ(intra, (std::vector<bool>{true, false, false, true, false, false}));
    EXPECT_EQ(rig.sideA.video.intraRequests, 1);
    KelClientReceiveStats rs;
    KelClientReceiverGetStats(r, &rs);
    EXPECT_EQ(KelClientReceiveStatsGetFirsSent(&rs), 1u);
    KelClientReceiverRemoveReference(r);
    KelClientSender *sender = KelClientMediaSessionGetSendStream(&rig.sideA.session, rig.sideA.videoId);
    ASSERT_NE(sender, nullptr);
    KelClientSendStats ss;
    KelClientSenderGetStats(sender, &ss);
    EXPECT_EQ(KelClientSendStatsGetFirsRcvd(&ss), 1u);
    EXPECT_EQ(KelClientSendStatsGetIFramesSent(&ss), 2u);
    KelClientSenderRemoveReference(sender);
}

}  // namespace
