#include "Products/Client/ClientLib/Logic/AppLogic.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"

namespace {

constexpr KelTime kMsec = 1000000;
constexpr AppLogicTimings_ kDefaultTimings = {
    60000 * kMsec, 10 * kMsec, 3, 2000 * kMsec, 25 * kMsec, 30000 * kMsec,
    30000 * kMsec, 120000 * kMsec, 5000 * kMsec,  // helper server and synchronous requests
    1000 * kMsec, 1000 * kMsec, 100 * kMsec,  // manager connection and application control
    6000 * kMsec,                             // automatic sign-in
    1000 * kMsec,                             // portal requests
};
AppLogicTimings_ currentTimings = kDefaultTimings;

}  // namespace

const AppLogicTimings_ *AppLogicGetTimings(void) { return &currentTimings; }

void AppLogicSetTimings_(const AppLogicTimings_ *timings) {
    currentTimings = timings != nullptr ? *timings : kDefaultTimings;
}

KelInt AppLogicCategory(void) { return KelLogGetCategoryByName("App"); }

KelBool AppLogicLibraryStarted(const AppLogic_ *logic) {
    return logic != nullptr && logic->runState != nullptr && logic->runState() == TALVO_CLIENT_RUN_STATE_STARTED;
}

void AppLogicSendOutEvent(AppLogic_ *logic, KelUint32 event, const void *data, KelUint32 length) {
    if (logic != nullptr && logic->outEventCb != nullptr) {
        logic->outEventCb(event, length == 0 ? nullptr : data, length, logic->outEventCbData);
    }
}

void AppLogicSetCallText(AppLogic_ *logic, char *field, const char *text, KelSizeT size) {
    std::lock_guard<std::mutex> lock(logic->callTextMutex);
    KelStrLCpy(field, text != nullptr ? text : "", size);
}

void AppLogicCopyCallText(AppLogic_ *logic, const char *field, KelSizeT fieldSize, char *out, KelSizeT size) {
    if (out == nullptr || size == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(logic->callTextMutex);
    const KelSizeT length = strnlen(field, fieldSize);
    const KelSizeT copied = length < size - 1 ? length : size - 1;
    memcpy(out, field, copied);
    out[copied] = '\0';
}

void AppLogicSendUserMessage(AppLogic_ *logic, KelUint32 type) {
    TalvoClientOutEventUserMessage_ message;
    memset(&message, 0, sizeof message);
    message.messageType = type;
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, &message, sizeof message);
}

AppLogic_ *AppLogicConstruct(AppLogic_ *logic, AppLogicOutEventCallback callback, void *userData, void *parentWindow,
                             const TalvoClientVideoRectangle *videoRect, KelAllocator *allocator) {
    if (logic == nullptr || allocator == nullptr) {
        return nullptr;
    }
    // Room-system mode and the feature switches are set before construction
    // and outlive it; the run-state query belongs to the library.
    const KelBool roomSystem = logic->roomSystem;
    const TalvoClientFeatureControl_ features = logic->features;
    KelInt32 (*runState)(void) = logic->runState;
    logic->~AppLogic_();
    new (logic) AppLogic_();
    logic->roomSystem = roomSystem;
    logic->features = features;
    logic->runState = runState;

    logic->allocator = allocator;
    logic->outEventCb = callback;
    logic->outEventCbData = userData;
    logic->parentWindow = parentWindow;
    // Kept as its edges, as the requests that place the window later keep it.
    if (videoRect != nullptr) {
        logic->videoRect = {videoRect->left, videoRect->top,
                            static_cast<KelUint32>(videoRect->left) + videoRect->width,
                            static_cast<KelUint32>(videoRect->top) + videoRect->height};
    }
    logic->participantsLimit = AppConfigurationGetNumberOfTiles(&appConfig);
    const KelInt app = AppLogicCategory();
    if (KelQueueConstruct(&logic->joinQueue, 1, allocator) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "Could not construct join queue!");
        return nullptr;
    }
    if (KelQueueConstruct(&logic->leaveQueue, 1, allocator) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "Could not construct leave queue!");
        KelQueueDestruct(&logic->joinQueue);
        return nullptr;
    }
    logic->queuesBuilt = true;
    // The device managers, the network-interface manager and the screen
    // manager join the logic with their stages; a headless logic has none.
    snprintf(logic->currentDisplayName, sizeof logic->currentDisplayName, "%s",
             AppConfigurationGetUserID(&appConfig));
    logic->signInState = 1;
    logic->signInWaitState = 0;
    if (KelInterruptableSleeperConstruct(&logic->signInWait) == nullptr) {
        KEL_LOG_ERROR(app, "%s", "Could not construct sign-in sleeper!");
        KelQueueStop(&logic->leaveQueue);
        KelQueueDestruct(&logic->leaveQueue);
        KelQueueStop(&logic->joinQueue);
        KelQueueDestruct(&logic->joinQueue);
        logic->queuesBuilt = false;
        return nullptr;
    }
    logic->sleepersBuilt = true;
    return logic;
}

void AppLogicDestruct(AppLogic_ *logic) {
    if (logic == nullptr) {
        return;
    }
    if (!AppConfigurationAutoLogInEnabled(&appConfig)) {
        AppConfigurationSetServerAddress(&appConfig, "");
    }
    // A browser link still unanswered when the logic went (its request
    // thread was joined before this).
    if (TalvoClientInEventSignIn_ *kept = logic->browserLinkSignIn.exchange(nullptr)) {
        explicit_bzero(kept, sizeof *kept);
        KelAllocatorDeallocate(logic->allocator, kept, sizeof *kept);
    }
    if (logic->queuesBuilt) {
        KelQueueStop(&logic->leaveQueue);
        KelQueueDestruct(&logic->leaveQueue);
        KelQueueStop(&logic->joinQueue);
        KelQueueDestruct(&logic->joinQueue);
        logic->queuesBuilt = false;
    }
    if (logic->sleepersBuilt) {
        KelInterruptableSleeperDestruct(&logic->signInWait);
        logic->sleepersBuilt = false;
    }
}

KelBool AppLogicSetTalvoControlFeatures(AppLogic_ *logic, const TalvoClientFeatureControl_ *features) {
    if (logic != nullptr && features != nullptr) {
        logic->features = *features;
    }
    return true;
}

KelBool AppLogicIsTalvoPortalInterfaceDisabled(const AppLogic_ *logic) {
    return logic != nullptr && logic->features.disablePortalInterface;
}
