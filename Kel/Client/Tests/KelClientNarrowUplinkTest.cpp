// An uplink far below what is queued: the video shaper sends a picture each
// time the link has room for it and otherwise waits on its timer. Its
// "watch" after a burst once rescheduled the timer for the very instant it
// fired when the burst's revisit time was exactly now; under the test clock
// (which moves only from one timer to the next) the rig's run then never
// returned, on a real clock it woke the loop once more for nothing.
#include <gtest/gtest.h>

#include "Kel/Testing/KelTestSessionRig.h"

namespace {

TEST(KelClientNarrowUplinkTest, QueuedPicturesTrickleOutAtTheLinksRate) {
    keltest::SessionRig rig(false, false);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(rig.Start());
    KelClientMediaSessionSetMaxSendBandwidth(&rig.sideA.session, 20000);
    // 30 pictures of 40 kbit each: a minute's worth of this uplink.
    for (KelUint32 k = 0; k < 30; ++k) {
        ASSERT_EQ(rig.SendVideo(&rig.sideA, keltest::TestPicture{k, k == 0, 5000}), KEL_CLIENT_SEND_OK);
    }
    for (int step = 0; step < 50; ++step) {
        rig.Run(100 * keltest::kMs);
    }
    const size_t shown = rig.PicturesAtB().size();
    EXPECT_GE(shown, 1u);
    EXPECT_LT(shown, 30u);
}

}  // namespace
