// The current lists under hot-plug bursts: list updates of every kind on
// their own threads while another thread asks questions and makes choices,
// as the event thread and the user interface's bridge do.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Products/Client/ClientLib/Devices/Tests/DeviceTestSupport.h"

namespace {

using namespace devtest;

class DeviceSelectionThreadsTest : public DeviceSelectionTest {};

TEST_F(DeviceSelectionThreadsTest, ListUpdatesQueriesAndChoicesRunTogether) {
    Ready();
    constexpr int kRounds = 12;  // an even count: the last burst unplugs
    // Each burst plugs a device in and out again.
    auto burst = [](KelUint32 kind, const std::string &word) {
        const std::vector<Dev> base = {{word + " 1", word + "1"}, {word + " 2", word + "2"}};
        std::vector<Dev> more = base;
        more.push_back({word + " 3", word + "3"});
        for (int i = 0; i < kRounds; ++i) {
            const TalvoClientRequestDevices_ record = Record(kind, i % 2 == 0 ? more : base);
            EXPECT_TRUE(DeviceSelectionManagerSetNewDeviceList(KelMallocAllocatorGet(), &record,
                                                               DeviceSelectionListFlags_{}, nullptr));
        }
    };
    std::atomic<bool> done{false};
    std::thread microphones([&] { burst(kMic, "Mic"); });
    std::thread speakers([&] { burst(kSpk, "Speaker"); });
    std::thread cameras([&] { burst(kCam, "Camera"); });
    std::thread asker([&] {
        DeviceDetail_ d;
        DeviceDetailConstructDefault(&d, KelMallocAllocatorGet());
        TalvoClientRequestDevices_ all{};
        while (!done.load()) {
            for (KelUint32 kind : {kMic, kSpk, kCam}) {
                KelUint32 index = 30;
                DeviceSelectionManagerGetSelectedDeviceDetails(kind, &d, &index);
                DeviceSelectionManagerGetAllDeviceDetails(kind, &all);
                DeviceSelectionManagerGetSelectedDeviceIndex(kind);
                DeviceSelectionManagerGetDeviceIndexByName(kind, "Mic 2");
            }
            DeviceSelectionManagerSetSelectedDevice(kCam, 1, false);
            DeviceSelectionManagerSetSelectedDevice(kSpk, 1, false);
            DeviceSelectionManagerEchoCancellationEnabled();
            DeviceSelectionManagerSetAudioSetting(true, false, false);
        }
        DeviceDetailDestruct(&d);
    });
    microphones.join();
    speakers.join();
    cameras.join();
    done.store(true);
    asker.join();
    // The last bursts left two devices of each kind, one of them selected.
    for (KelUint32 kind : {kMic, kSpk, kCam}) {
        EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kind), 2u);
        const KelInt32 s = DeviceSelectionManagerGetSelectedDeviceIndex(kind);
        EXPECT_TRUE(s == 0 || s == 1) << s;
    }
}

}  // namespace
