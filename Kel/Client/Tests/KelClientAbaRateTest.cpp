// The receive rate the bandwidth adaptation (ABA) is given counts a packet
// as the sender's rate does: RTP header and payload plus the 28 bytes of IP
// and UDP, once, before SRTP's tag is added or after it is taken off. A
// receive rate above the send rate would read as spare room, one below it
// as a bottleneck that holds recovery back.
#include <gtest/gtest.h>

#include "Kel/RateShaper/KelMediaConnection.h"
#include "Kel/Testing/KelTestSessionRig.h"

namespace {

TEST(KelClientAbaRateTest, TheReceiveRateCountsWhatTheSenderCounts) {
    for (bool srtp : {false, true}) {
        SCOPED_TRACE(srtp ? "SRTP" : "RTP");
        keltest::SessionRig rig(false, srtp);
        ASSERT_TRUE(rig.ok);
        ASSERT_TRUE(rig.Start());
        // 50 pictures a second of one packet each, for three seconds.
        for (KelUint32 k = 0; k < 150; ++k) {
            ASSERT_EQ(rig.SendVideo(&rig.sideA, keltest::TestPicture{k, false, 800}), KEL_CLIENT_SEND_OK);
            rig.Run(20 * keltest::kMs);
        }
        ASSERT_EQ(rig.PicturesAtB().size(), 150u);
        KelMediaConnection *sent = KelClientMediaSessionFindConnection(&rig.sideA.session, KEL_SOURCETYPE_VIDEO);
        KelMediaConnection *received = KelClientMediaSessionFindConnection(&rig.sideB.session, KEL_SOURCETYPE_VIDEO);
        ASSERT_NE(sent, nullptr);
        ASSERT_NE(received, nullptr);
        const KelUint32 sendRate = KelMediaConnectionGetSendBitRate(sent);
        EXPECT_GT(sendRate, 50u * 8 * (800 + 28));
        EXPECT_EQ(KelRateTrackerGetRate(&rig.sideB.session.receiveRateTracker), sendRate);
        EXPECT_EQ(KelMediaConnectionGetRecvBitRate(received), sendRate);
    }
}

}  // namespace
