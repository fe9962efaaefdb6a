// Shared pieces of the device-selection tests: a private configuration
// (HOME and XDG folders of its own) with the record built around each test,
// and builders of device lists and sets.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_DEVICES_TESTS_DEVICETESTSUPPORT_H
#define PRODUCTS_CLIENT_CLIENTLIB_DEVICES_TESTS_DEVICETESTSUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionDB.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManagerInternal.h"
#include "Kel/Testing/KelTestPrivateHome.h"

namespace devtest {

constexpr KelUint32 kSpk = TALVO_CLIENT_DEVICE_TYPE_SPEAKER;
constexpr KelUint32 kMic = TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
constexpr KelUint32 kCam = TALVO_CLIENT_DEVICE_TYPE_CAMERA;

// Only speakers and microphones have a kind bit here. A camera gives 0, so its properties hold
// nothing but the recommended bit, when its name earns one.
inline KelUint32 KindBit(KelUint32 kind) {
    return kind == kSpk ? static_cast<KelUint32>(kDeviceSpeaker)
           : kind == kMic ? static_cast<KelUint32>(kDeviceMicrophone)
                          : 0u;
}

// One device: name and identifier.
struct Dev {
    std::string name;
    std::string id;
};

// The device list a core device manager reports, as the logic builds it
// (kind bit, the recommended bit from the name).
inline TalvoClientRequestDevices_ Record(KelUint32 kind, const std::vector<Dev> &devices, KelInt32 selected = 30) {
    // Starts zeroed, so count begins at 0 and the entries that are not filled stay empty. Two
    // devices fill entries 0 and 1 and leave count at 2.
    TalvoClientRequestDevices_ r{};
    r.deviceType = kind;
    for (const Dev &d : devices) {
        TalvoClientDeviceEntry_ *e = &r.devices[r.count++];
        // The copies are bounded and always terminated, so a text longer than its field is cut,
        // not refused.
        snprintf(e->name, sizeof e->name, "%s", d.name.c_str());
        snprintf(e->identifier, sizeof e->identifier, "%s", d.id.c_str());
        // The recommendation is judged on the full name, even when the entry above holds a
        // shortened one.
        e->properties = KindBit(kind) |
                        (DeviceSelectionIsDeviceNameRecommended(kind, d.name.c_str(), nullptr) ? kDeviceRecommended : 0u);
    }
    // The default of 30 lies just past the indexes 0 to 29 that Selected() accepts, so it names no
    // device.
    r.selectedIndex = selected;
    return r;
}

// A vector of records that frees itself.
class Devices {
  public:
    Devices() { KelVectorConstructDefault(&v_, KelMallocAllocatorGet()); }
    // Delegating first means the vector is constructed before the first Add() pushes into it.
    Devices(KelUint32 kind, const std::vector<Dev> &devices) : Devices() {
        for (const Dev &d : devices) {
            Add(kind, d.name, d.id);
        }
    }
    ~Devices() { KelVectorDestruct(&v_); }
    // A copy would hold the same vector members, and both destructors would then tear down the
    // same storage.
    Devices(const Devices &) = delete;
    Devices &operator=(const Devices &) = delete;
    // The fatal assertions need a function returning void, which is why the constructor calls this
    // instead of asserting itself. A failure ends only this call, and the caller carries on with
    // its next device.
    void Add(KelUint32 kind, const std::string &name, const std::string &id, KelUint32 extra = 0) {
        DeviceDetail_ d;
        const KelUint32 bits = KindBit(kind) |
                               (DeviceSelectionIsDeviceNameRecommended(kind, name.c_str(), nullptr) ? kDeviceRecommended
                                                                                                    : 0u);
        ASSERT_NE(DeviceDetailConstruct(&d, id.c_str(), name.c_str(), bits | extra, KelMallocAllocatorGet()), nullptr);
        ASSERT_TRUE(KelVectorPushBack(&v_, &d));
        DeviceDetailDestruct(&d);
    }
    // The pointer refers to the member itself, so it is good only while this object lives.
    KelVector_DeviceDetail_ *get() { return &v_; }
    // An index past the end gives a readable text, so a test comparison fails with a message
    // instead of reading outside the vector.
    std::string NameAt(KelUint32 i) const {
        return i < KelVectorSize(&v_) ? KelStringGetCStr(&KelVectorAtConst(&v_, i)->name) : "<none>";
    }

  private:
    KelVector_DeviceDetail_ v_;
};

// A private configuration and the "App" log category around each test; the
// manager and the database are torn down after it.
class DeviceSelectionTest : public ::testing::Test, protected keltest::PrivateHome {
  protected:
    void SetUp() override {
        // Comes first so that everything set up below works inside the private folders. The two
        // variables are named here before the next lines change them.
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome("kel-devsel", {"DBUS_SESSION_BUS_ADDRESS", "GSETTINGS_BACKEND"}));
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The memory backend keeps GSettings values inside the process, away from the user's
        // desktop settings.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed on.
        std::ofstream(root_ + "/machine-id") << "0123456789abcdef0123456789abcdef\n";
        AppCryptographySetMachineIdPath_((root_ + "/machine-id").c_str());
        AppCryptographyResetIdentity_();
        AppConfigurationStoreSetFolder((root_ + "/config/TalvoDesktop").c_str());
        ASSERT_TRUE(KelLogInitialize());
        ASSERT_TRUE(KelMallocAllocatorInitialize());
        KelLogRegisterCategory("App", "Main Application");
        ASSERT_NE(AppConfigurationConstruct(&appConfig, "", Heap()), nullptr);
        // This preference is a global that outlives a test, so it is set to the same values both
        // before and after each one.
        DeviceSelectionManagerSelectionPreference = DeviceSelectionPreference_{false, 1, 1, false};
    }

    void TearDown() override {
        // The manager goes first, while the configuration, the allocator and the log still exist.
        // The allocator and the log go only after the configuration is destroyed.
        DeviceSelectionManagerUninitialize(Heap());
        DeviceSelectionManagerSelectionPreference = DeviceSelectionPreference_{false, 1, 1, false};
        AppConfigurationDestruct(&appConfig);
        AppConfigurationStoreSetFolder(nullptr);
        AppCryptographySetMachineIdPath_("/etc/machine-id");
        AppCryptographyResetIdentity_();
        KelMallocAllocatorUninitialize();
        KelLogUninitialize();
        LeavePrivateHome();
    }

    static KelAllocator *Heap() { return KelMallocAllocatorGet(); }

    // The manager ready without loading anything.
    static void Ready() { ASSERT_TRUE(DeviceSelectionManagerInitialize(Heap(), false)); }

    static bool SetList(const TalvoClientRequestDevices_ &r, DeviceSelectionListFlags_ flags = {},
                        void *manager = nullptr) {
        return DeviceSelectionManagerSetNewDeviceList(Heap(), &r, flags, manager);
    }

    static std::string Selected(KelUint32 kind) {
        const KelInt32 s = DeviceSelectionManagerGetSelectedDeviceIndex(kind);
        // The range is checked while the index is still signed, because a negative value would
        // turn into a huge one in the cast below.
        if (s < 0 || s >= 30) {
            return "<none>";
        }
        const char *name = DeviceSelectionManagerGetDeviceNameAtIndex(kind, static_cast<KelUint32>(s));
        return name != nullptr ? name : "<none>";
    }

    static KelUint32 SelectedProperties(KelUint32 kind) {
        DeviceDetail_ d;
        DeviceDetailConstructDefault(&d, Heap());
        KelUint32 index = 30;
        const bool ok = DeviceSelectionManagerGetSelectedDeviceDetails(kind, &d, &index);
        // All bits set marks a failed query. Zero could not, since a camera that is not
        // recommended properly has properties of 0.
        const KelUint32 p = ok ? d.properties : 0xFFFFFFFFu;
        DeviceDetailDestruct(&d);
        return p;
    }

    // The stored texts of a configuration list.
    static std::vector<std::string> Stored(KelUint32 (*count)(AppConfiguration_ *),
                                           const char *(*at)(AppConfiguration_ *, KelUint32)) {
        std::vector<std::string> out;
        for (KelUint32 i = 0; i < count(&appConfig); ++i) {
            out.emplace_back(at(&appConfig, i));
        }
        return out;
    }

};

}  // namespace devtest

#endif
