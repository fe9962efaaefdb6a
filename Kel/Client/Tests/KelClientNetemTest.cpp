// Media under real kernel loss: the test makes a network namespace, puts
// netem (loss and reordering) on its loopback device and runs both sessions
// inside it. Only when KEL_TEST_NETEM=1 asks for it (root, iproute2, a
// kernel with sch_netem); this project's machines refuse netem, so the
// seeded relay of KelClientLossTest.cpp is the default lossy path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestSessionRig.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"

namespace {

using keltest::Delivered;
using keltest::kMs;
using keltest::SessionRig;
using keltest::TestPicture;

// One namespace whose loopback carries the given netem; removed on destruction.
class NetemLoopback {
  public:
    explicit NetemLoopback(const std::vector<std::string> &netem) {
        const char *wanted = std::getenv("KEL_TEST_NETEM");
        if (wanted == nullptr || std::string(wanted) != "1") {
            why_ = "netem not asked for (KEL_TEST_NETEM=1); the seeded relay tests stand in";
            return;
        }
        if (geteuid() != 0) {
            why_ = "not root";
            return;
        }
        ip_ = KelTestFindProgram("ip");
        const std::string tc = KelTestFindProgram("tc");
        if (ip_.empty() || tc.empty()) {
            why_ = "ip or tc missing (apt-get install iproute2)";
            return;
        }
        ns_ = "kel36" + std::to_string(getpid());
        made_ = Run({ip_, "netns", "add", ns_});
        std::vector<std::string> qdisc = {tc, "-n", ns_, "qdisc", "add", "dev", "lo", "root", "netem"};
        qdisc.insert(qdisc.end(), netem.begin(), netem.end());
        ok_ = made_ && Run({ip_, "-n", ns_, "link", "set", "lo", "up"}) && Run(qdisc);
        if (!ok_) {
            why_ = "network namespace or netem refused";
        }
    }
    ~NetemLoopback() {
        Leave();
        if (made_) {
            Run({ip_, "netns", "del", ns_});
        }
    }
    NetemLoopback(const NetemLoopback &) = delete;
    NetemLoopback &operator=(const NetemLoopback &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    // The calling thread's sockets are made in the namespace until Leave.
    bool Enter() {
        home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int fd = open(("/var/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = home_ >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) {
            close(fd);
        }
        return entered;
    }
    void Leave() {
        if (home_ >= 0) {
            setns(home_, CLONE_NEWNET);
            close(home_);
            home_ = -1;
        }
    }

  private:
    static bool Run(const std::vector<std::string> &argv) {
        return keltest::RunToEnd(argv, "", keltest::PeerOptions::Quiet(), std::chrono::seconds(20)).status == 0;
    }
    bool ok_ = false;
    bool made_ = false;
    int home_ = -1;
    std::string why_, ip_, ns_;
};

struct Impairment {
    const char *name;
    std::vector<std::string> netem;
};

class ClientMediaSessionNetem : public ::testing::TestWithParam<Impairment> {};

// Every picture completes through NACK and RTX (netem also loses RTCP and
// retransmissions, which are asked for again).
TEST_P(ClientMediaSessionNetem, PicturesCompleteUnderKernelLoss) {
    NetemLoopback link(GetParam().netem);
    if (!link.ok()) {
        GTEST_SKIP() << link.why();
    }
    ASSERT_TRUE(link.Enter());
    std::printf("lossy path: netem on the loopback of a test namespace\n");
    {
        SessionRig rig(false, true);
        ASSERT_TRUE(rig.ok);
        ASSERT_TRUE(rig.Start());
        constexpr KelUint32 kPictures = 60;
        ASSERT_TRUE(rig.SendPicturesFromA(kPictures, 3000 * kMs));
        EXPECT_EQ(rig.PicturesAtB().size(), kPictures);
        EXPECT_EQ(rig.sideB.video.corrupt, 0);
        KelClientReceiveStats rs;
        ASSERT_TRUE(KelClientMediaSessionGetClientReceiveStats(&rig.sideB.session, rig.sideA.videoId, &rs));
        EXPECT_GT(KelClientReceiveStatsGetNacksSent(&rs), 0u);
    }
    link.Leave();
}

INSTANTIATE_TEST_SUITE_P(Impairments, ClientMediaSessionNetem,
                         ::testing::Values(Impairment{"TwoPercent", {"loss", "2%"}},
                                           Impairment{"TenPercentReordered",
                                                      {"loss", "10%", "delay", "5ms", "reorder", "25%", "50%"}}),
                         [](const ::testing::TestParamInfo<Impairment> &info) { return info.param.name; });

}  // namespace
