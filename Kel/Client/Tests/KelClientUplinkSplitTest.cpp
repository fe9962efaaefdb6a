// The uplink split between audio and video on the test clock: a G.711
// microphone keeps its fixed rate (the samples' bytes and each packet's
// headers) and video is given what remains of the uplink, not all of it.
#include <gtest/gtest.h>

#include <vector>

#include "Kel/Client/KelBandwidthReallocation.h"
#include "Kel/Testing/KelTestSessionRig.h"

namespace {

using keltest::kMs;
using keltest::SessionRig;
using keltest::TestPicture;

TEST(ClientUplinkSplit, G711KeepsItsRateAndVideoTakesTheRest) {
    constexpr KelUint32 kG711Rate = 64000 + 50 * 488;  // 20 ms packets
    const struct {
        const char *name;
        KelUint32 uplink;
        KelUint32 audio;  // expected audio allocation
    } rows[] = {
        {"room for both", 600000, kG711Rate},
        {"less room", 300000, kG711Rate},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SessionRig rig(false, false);
        ASSERT_TRUE(rig.ok);
        ASSERT_TRUE(rig.Start());
        KelClientMediaSession *a = &rig.sideA.session;
        KelClientMediaSessionSetMaxSendBandwidth(a, row.uplink);
        const std::vector<KelInt16> samples(160, 500);
        for (KelUint32 k = 0; k < 100; ++k) {  // two seconds
            ASSERT_EQ(rig.SendAudio(&rig.sideA, samples), KEL_CLIENT_SEND_OK);
            if (k % 5 == 0) {  // 10 pictures a second, within what video is given
                rig.SendVideo(&rig.sideA, TestPicture{k, false, 1000});
            }
            rig.Run(20 * kMs);
        }
        KelBandwidthReallocationCalculate(a);
        KelBandwidthManager *m = KelClientMediaSessionGetBandwidthManager(a);
        const KelUint32 audio = KelBandwidthManagerGetAvailBandwidth(m, KEL_SOURCETYPE_AUDIO);
        const KelUint32 video = KelBandwidthManagerGetAvailBandwidth(m, KEL_SOURCETYPE_VIDEO);
        EXPECT_GE(audio, row.audio);
        EXPECT_LE(audio + video, row.uplink) << audio << " + " << video;
        if (row.uplink > 2 * kG711Rate) {
            EXPECT_GT(video, 0u);
        }
    }
}

}  // namespace
