// The fixtures of the device tests of the logic: the common ground (private
// home, configuration, event queue, reports, scripted cameras) and the
// logic's device services built on it against a private PulseAudio server.
// Each test file derives a suite of its own from them.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_TESTS_DEVICESERVICESTESTSUPPORT_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_TESTS_DEVICESERVICESTESTSUPPORT_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Kel/DeviceManager/Linux/KelVideoV4l2Capturer.h"
#include "Kel/DeviceManager/Linux/KelVideoV4l2Device.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestPrivateHome.h"
#include "Kel/Testing/KelTestPulseSuite.h"
#include "Kel/Testing/KelTestV4l2Script.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppConfigurationKeys.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Devices/AppDeviceSelect.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"
#include "Products/Client/ClientLib/Devices/TalvoClientOsDefaultDevice.h"
#include "Products/Client/ClientLib/Media/AppAudioSelect.h"
#include "Products/Client/ClientLib/Media/AppAudioSettings.h"
#include "Products/Client/ClientLib/Media/AppCameraSelect.h"
#include "Products/Client/ClientLib/Media/AppSounds.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicPrivateInEvents.h"
#include "Products/Client/ClientLib/Logic/AppLogicRequest.h"
#include "Products/Client/ClientLib/Media/AppDeviceServices.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace apptest {

inline std::atomic<KelInt32> runState{TALVO_CLIENT_RUN_STATE_STARTED};
inline KelInt32 RunState(void) { return runState.load(); }

struct Out {
    KelUint32 event;
    KelUint32 kind;
    bool operator==(const Out &) const = default;
};
inline void PrintTo(const Out &o, std::ostream *os) { *os << o.event << "/" << o.kind; }

// What every device test of the logic stands on: a private home with the
// configuration store, the logic's event queue and out-events, the
// lost-device reports (whose losses never come due here) and the scripted
// cameras. Each fixture names its home's prefix.
class DeviceLogicBase : public ::testing::Test, protected keltest::PrivateHome {
  protected:
    explicit DeviceLogicBase(const char *homePrefix) : log_("info@App", &StartApp, &StopApp), homePrefix_(homePrefix) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome(homePrefix_, {"DBUS_SESSION_BUS_ADDRESS", "GSETTINGS_BACKEND"}));
        heap_ = KelMallocAllocatorGet();
        ASSERT_TRUE(apptest::ConfigureHome(root_, heap_));
        configured_ = true;

        runState = TALVO_CLIENT_RUN_STATE_STARTED;
        logic_.allocator = heap_;
        logic_.runState = RunState;
        logic_.outEventCb = [](uint32_t event, const void *data, uint32_t length, void *self) {
            auto *t = static_cast<DeviceLogicBase *>(self);
            Out o{event, 0};
            if (length == 4) memcpy(&o.kind, data, 4);
            if (length == sizeof(AppLowMicrophoneVolume_)) {
                AppLowMicrophoneVolume_ low;
                memcpy(&low, data, sizeof low);
                o.kind = low.masterVolume;
                t->lowName_ = low.deviceName;
            }
            std::lock_guard<std::mutex> lock(t->mutex_);
            t->out_.push_back(o);
            if (length > 1024) t->lastRecord_.assign(static_cast<const char *>(data), length);
        };
        logic_.outEventCbData = this;
        ASSERT_NE(KelQueueConstruct(&logic_.eventQueue, kAppLogicQueueCapacity, heap_), nullptr);
        queueBuilt_ = true;
        logic_.started = true;
        ASSERT_NE(AppDeviceReportsConstruct(&reports_, &logic_, heap_), nullptr);
        reportsBuilt_ = true;
        // Losses are reported by the reports' own tests; here they never
        // come due, so what a test reads does not depend on its speed.
        reports_.reportTimeMs = [](void *) { return KelUint32{3600000}; };
        KelPlatformV4l2Install_(script_.Ops());
        KelVideoV4l2SetDeviceDirectory_(script_.Directory().c_str());
        KelVideoV4l2ResetChoice_();
    }
    void TearDown() override {
        runState = TALVO_CLIENT_RUN_STATE_STARTED + 1;  // report threads end
        logic_.started = false;
        if (reportsBuilt_) AppDeviceReportsDestruct(&reports_);
        if (queueBuilt_) {
            KelQueueStop(&logic_.eventQueue);
            apptest::ForEachQueued(&logic_, [](AppLogicEvent_ *) {});
            KelQueueDestruct(&logic_.eventQueue);
        }
        KelPlatformV4l2Install_(nullptr);
        KelVideoV4l2SetDeviceDirectory_(nullptr);
        KelVideoV4l2ResetChoice_();
        if (configured_) AppConfigurationDestruct(&appConfig);
        AppConfigurationStoreSetFolder(nullptr);
        AppCryptographySetMachineIdPath_("/etc/machine-id");
        AppCryptographyResetIdentity_();
        LeavePrivateHome();
    }

    void Plug(const std::string &file, const std::string &card, const std::string &bus) {
        keltest::ScriptNode n;
        n.file = file;
        n.card = card;
        n.bus = bus;
        n.formats = {{V4L2_PIX_FMT_YUYV, false, {{64, 48, {keltest::Discrete(1, 30)}}}}};
        script_.Add(n);
    }
    std::vector<Out> TakeOut() {
        std::lock_guard<std::mutex> lock(mutex_);
        auto o = out_;
        out_.clear();
        return o;
    }

    keltest::LogCapture log_;
    const char *homePrefix_;
    KelAllocator *heap_ = nullptr;
    bool configured_ = false, queueBuilt_ = false, reportsBuilt_ = false;
    AppLogic_ logic_;
    AppDeviceReports_ reports_;
    keltest::V4l2Script script_{true};
    std::mutex mutex_;
    std::vector<Out> out_;
    std::string lowName_;
    std::string lastRecord_;  // the data of the last out-event past 1 KiB
};

// The logic's device services built on it, their queued events routed as
// the event thread would.
class DeviceServicesBase : public DeviceLogicBase {
  protected:
    DeviceServicesBase() : DeviceLogicBase("kel-devsvc") {}
    void TearDown() override {
        if (built_) AppDeviceServicesDestruct(&services_);
        DeviceLogicBase::TearDown();
    }

    void Build(const TalvoClientFeatureControl_ &features = {}) {
        logic_.features = features;
        ASSERT_NE(AppDeviceServicesConstruct(&services_, &logic_, &reports_, heap_), nullptr);
        built_ = true;
        TakeOut();  // the machine's network addresses, first read
    }
    // Routes what is queued as the event thread would, until done holds.
    template <typename F>
    bool RouteUntil(F done) {
        return apptest::WaitFor([&] {
            apptest::ForEachQueued(&logic_, [this](AppLogicEvent_ *e) {
                EXPECT_TRUE(AppDeviceServicesOnEvent(&services_, e)) << e->source << "/" << e->code;
            });
            return done();
        });
    }
    std::vector<std::string> Names(KelUint32 kind) {
        AppLocalDeviceList_ list;
        EXPECT_TRUE(AppLocalDevicesGet(&services_.local, kind, &list));
        std::vector<std::string> names;
        for (KelUint32 i = 0; i < list.count; ++i) names.push_back(list.devices[i].name);
        return names;
    }
    static bool Holds(const std::vector<std::string> &names, const std::string &name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    bool built_ = false;
    AppDeviceServices_ services_;
};

}  // namespace apptest

#endif
