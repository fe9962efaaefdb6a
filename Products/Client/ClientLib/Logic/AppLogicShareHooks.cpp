/*
 * Keeps one process-wide set of share hooks behind a mutex and forwards screen share starts and
 * stops to it. With a hook unset, a start answers false and a stop does nothing.
 */
#include "Products/Client/ClientLib/Logic/AppLogicShareHooks.h"

#include <mutex>

namespace {

std::mutex shareHooksMutex;
AppLogicShareHooks_ shareHooks{};

AppLogicShareHooks_ CurrentShareHooks() {
    // Callers get a copy and run the hook after the lock is released, so a hook may itself call
    // AppLogicSetShareHooks without deadlock.
    std::lock_guard<std::mutex> lock(shareHooksMutex);
    return shareHooks;
}

}  // namespace

void AppLogicSetShareHooks(const AppLogicShareHooks_ *hooks) {
    std::lock_guard<std::mutex> lock(shareHooksMutex);
    shareHooks = hooks != nullptr ? *hooks : AppLogicShareHooks_{};
}

KelBool AppLogicStartScreenShare(KelAppCapturer *capturer, const char *screenId) {
    const AppLogicShareHooks_ hooks = CurrentShareHooks();
    return hooks.startScreenShare != nullptr && capturer != nullptr && screenId != nullptr &&
           hooks.startScreenShare(capturer, screenId, hooks.data);
}

void AppLogicScreenShareStopped(void) {
    const AppLogicShareHooks_ hooks = CurrentShareHooks();
    if (hooks.screenShareStopped != nullptr) {
        hooks.screenShareStopped(hooks.data);
    }
}
