// Shared pieces of the device tests: the module started around a test, with
// the back end's null mode or a real server, and small builders.
#ifndef KEL_DEVICEMANAGER_TESTS_KELDEVICETESTSUPPORT_H
#define KEL_DEVICEMANAGER_TESTS_KELDEVICETESTSUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/DeviceManager/KelDeviceManager.h"
#include "Kel/DeviceManager/Linux/KelAudioPulseBackEnd.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelString.h"

namespace keltest {

// A KelString that frees itself.
struct Text {
    KelString s;
    explicit Text(const char *text) { KelStringConstructCStr(&s, text, KelMallocAllocatorGetDefault()); }
    ~Text() { KelStringDestruct(&s); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    const KelString *get() const { return &s; }
};

inline std::string Str(const KelString *s) { return KelStringGetCStr(s); }

// The module up around each test; nullBackEnd: devices start without a
// server and the test pushes and pulls the samples itself, on the test clock.
class DeviceModuleTest : public ::testing::Test {
  protected:
    explicit DeviceModuleTest(bool nullBackEnd = true, bool testClock = true)
        : nullBackEnd_(nullBackEnd), testClock_(testClock) {}
    void SetUp() override {
        ASSERT_TRUE(KelDeviceManagerInitialize());
        KelAudioPulseSetNullBackEnd_(nullBackEnd_);
        if (testClock_) {
            KelTimeSetTestClock_(true, KelTimeSecs(1000));
        }
    }
    void TearDown() override {
        if (testClock_) {
            KelTimeSetTestClock_(false, 0);
        }
        KelAudioPulseSetNullBackEnd_(false);
        KelDeviceManagerUninitialize();
    }
    static KelAllocator *Heap() { return KelMallocAllocatorGetDefault(); }

  private:
    bool nullBackEnd_;
    bool testClock_;
};

// A "*PCM" audio frame over a copy of samples.
struct PcmAudioFrame {
    KelAudioFrame frame;
    bool built = false;
    PcmAudioFrame(const std::vector<KelInt16> &samples, KelUint rate, KelUint channels, KelTime elapsed,
                  KelInt energy = -30) {
        KelPcmFrame pcm;
        KelPcmFrameConstruct(&pcm, 16, rate, channels, KelMallocAllocatorGetDefault());
        KelPcmFrameSetSamples(&pcm, static_cast<KelUint>(samples.size()), samples.data());
        built = KelAudioFrameConstruct(&frame, &pcm, elapsed, elapsed, KelMallocAllocatorGetDefault()) != nullptr;
        KelPcmFrameDestruct(&pcm);
        if (built) {
            KelAudioFrameSetEnergy(&frame, energy);
        }
    }
    ~PcmAudioFrame() {
        if (built) {
            KelAudioFrameDestruct(&frame);
        }
    }
    KelPcmFrame *Pcm() { return static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(&frame)); }
    std::vector<KelInt16> Samples() {
        KelPcmFrame *p = Pcm();
        const KelInt16 *s = KelPcmFrameGetSamples(p);
        return std::vector<KelInt16>(s, s + KelPcmFrameGetNumberOfSamples(p));
    }
};

}  // namespace keltest

#endif
