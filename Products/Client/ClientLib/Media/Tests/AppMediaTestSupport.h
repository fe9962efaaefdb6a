// What the media tests share: the modules the library's log category needs,
// a generous wait, the logic's queue emptied event by event, and a private
// home's machine identity and configuration store.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_TESTS_APPMEDIATESTSUPPORT_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_TESTS_APPMEDIATESTSUPPORT_H

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelUtils.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

namespace apptest {

// What a bare logic record raised, recorded from any thread.
struct OutEventSeen {
    uint32_t code;
    std::vector<uint8_t> data;
};

class LogicOutEvents {
  public:
    void AttachTo(AppLogic_ *logic) {
        logic->outEventCb = Callback;
        logic->outEventCbData = this;
    }
    // The events since the last call, in the order they came.
    std::vector<OutEventSeen> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<OutEventSeen> out;
        out.swap(seen_);
        return out;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.size();
    }

  private:
    static void Callback(uint32_t event, const void *data, uint32_t length, void *self) {
        auto *t = static_cast<LogicOutEvents *>(self);
        const auto *b = static_cast<const uint8_t *>(data);
        std::lock_guard<std::mutex> lock(t->mutex_);
        t->seen_.push_back({event, b != nullptr ? std::vector<uint8_t>(b, b + length) : std::vector<uint8_t>{}});
    }
    std::mutex mutex_;
    std::vector<OutEventSeen> seen_;
};

// Starts what the category "App" needs and registers it (for a log capture).
inline KelBool StartApp(void) {
    const bool ok = KelUtilsInitialize() && KelOsInitialize();
    return ok && KelLogRegisterCategory("App", "Main Application") >= 0;
}
inline void StopApp(void) {
    KelOsUninitialize();
    KelUtilsUninitialize();
}

// Polls done until it holds; false after 30 s.
template <typename F>
bool WaitFor(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Hands each event queued so far (the queue stopped or not) to each, then
// releases it.
template <typename F>
void ForEachQueued(AppLogic_ *logic, F each) {
    void *item = nullptr;
    for (;;) {
        const auto r = KelQueueTryPop(&logic->eventQueue, &item);
        if ((r != KEL_QUEUE_POP_OK && r != KEL_QUEUE_POP_STOPPED) || item == nullptr) break;
        auto *e = static_cast<AppLogicEvent_ *>(item);
        each(e);
        AppLogicReleaseEvent_(logic, e);
    }
}

// In a private home at root (no session bus, settings in memory): a fixed
// machine identity and the configuration store, whose record is built;
// false when it is not (the test destructs it otherwise).
inline bool ConfigureHome(const std::string &root, KelAllocator *heap) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("GSETTINGS_BACKEND", "memory", 1);
    std::ofstream(root + "/machine-id") << "0123456789abcdef0123456789abcdef\n";
    AppCryptographySetMachineIdPath_((root + "/machine-id").c_str());
    AppCryptographyResetIdentity_();
    AppConfigurationStoreSetFolder((root + "/config/TalvoDesktop").c_str());
    return AppConfigurationConstruct(&appConfig, "", heap) != nullptr;
}

// A WAV image of a loud 1 kHz tone at 16 kHz: sampleBytes bytes of samples (an
// odd count gets a pad byte), then the format chunk's fields as given.
inline std::vector<KelUint8> ToneImage(size_t sampleBytes, KelUint16 channels = 1, KelUint16 bits = 16,
                                       KelUint32 fmtSize = 16) {
    std::vector<KelUint8> w;
    const auto u32 = [&](KelUint32 v) {
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<KelUint8>(v >> (8 * i)));
    };
    const auto u16 = [&](KelUint32 v) {
        w.push_back(static_cast<KelUint8>(v));
        w.push_back(static_cast<KelUint8>(v >> 8));
    };
    // Byte by byte: an insert of the literal's four bytes reads to the
    // optimiser as a copy past the end of a short vector.
    const auto text = [&](const char *s) {
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<KelUint8>(s[i]));
    };
    text("RIFF");
    u32(0);
    text("WAVE");
    text("fmt ");
    u32(fmtSize);
    u16(1), u16(channels), u32(16000), u32(32000 * channels), u16(2 * channels);
    if (fmtSize >= 16) u16(bits);
    text("data");
    u32(static_cast<KelUint32>(sampleBytes));
    for (size_t i = 0; i < sampleBytes / 2; ++i) {
        u16(static_cast<KelUint16>(static_cast<KelInt16>(12000 * sin(2 * M_PI * 1000 * double(i) / 16000))));
    }
    if (sampleBytes & 1) w.push_back(0);
    const KelUint32 riff = static_cast<KelUint32>(w.size() - 8);
    memcpy(w.data() + 4, &riff, 4);
    return w;
}

}  // namespace apptest

#endif
