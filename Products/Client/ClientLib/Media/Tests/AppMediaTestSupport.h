// What the media tests share: the modules the library's log category needs,
// a generous wait, the logic's queue emptied event by event, and a private
// home's machine identity and configuration store.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_TESTS_APPMEDIATESTSUPPORT_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_TESTS_APPMEDIATESTSUPPORT_H

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Utils/KelUtils.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

namespace apptest {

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

}  // namespace apptest

#endif
