// The conference data context bound to the logic's conferences through the
// logic's conference hooks and the local participant's generic data.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Client/KelRemoteParticipant.h"
#include "Kel/Client/KelRemoteSource.h"
#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Logic/AppLogicConferenceHooks.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Media/AppFecc.h"

namespace {

std::atomic<AppFecc_ *> boundFecc{nullptr};

void FeccBoundGenericData(KelLocalParticipant *, const char *sender, const char *id, const char *data, void *) {
    if (AppFecc_ *f = boundFecc.load()) {
        AppFeccGenericDataReceived(f, sender, id, data);
    }
}

// The remote participant whose URI, written out, is uri: its name, layout
// place and whether it sends video, and (when firstVideo is given) a new
// handle on its first video source, constructed only when one is found.
bool FeccBoundParticipantLookup(AppFecc_ *f, const char *uri, AppFeccParticipantInfo_ *info,
                                KelRemoteSource *firstVideo, bool *videoFound) {
    std::lock_guard<std::recursive_mutex> lock(f->mutex);
    if (!f->valid || f->localParticipant == nullptr) {
        return false;
    }
    KelAllocator *allocator = f->logic->allocator;
    KelVector_KelRemoteParticipant participants;
    KelVectorConstructDefault(&participants, allocator);
    KelLocalParticipantGetRemoteParticipants(f->localParticipant, &participants);
    bool found = false;
    for (KelSizeT i = 0; i < KelVectorSize(&participants) && !found; ++i) {
        const KelRemoteParticipant *p = KelVectorAt(&participants, i);
        const KelUri *u = KelRemoteParticipantGetUri(p);
        KelString text;
        KelStringConstructDefault(&text, allocator);
        if (u != nullptr && KelUriAsString(u, &text) && strcmp(KelStringGetCStr(&text), uri) == 0) {
            found = true;
            const char *n = KelRemoteParticipantGetName(p);
            snprintf(info->name, sizeof info->name, "%s", n != nullptr ? n : "");
            info->userIndex = KelRemoteParticipantGetUserIndex_(p);
            KelVector_KelRemoteSource sources;
            KelVectorConstructDefault(&sources, allocator);
            KelRemoteParticipantGetSources(p, &sources);
            for (KelSizeT s = 0; s < KelVectorSize(&sources) && !info->hasVideo; ++s) {
                const KelRemoteSource *source = KelVectorAt(&sources, s);
                info->hasVideo = KelRemoteSourceGetType(source) == KEL_SOURCETYPE_VIDEO;
                if (info->hasVideo && firstVideo != nullptr) {
                    KelRemoteSourceConstructCopy(firstVideo, source);
                    *videoFound = true;
                }
            }
            KelVectorDestruct(&sources);
        }
        KelStringDestruct(&text);
    }
    KelVectorDestruct(&participants);
    return found;
}

KelBool FeccBoundParticipantFind(const char *uri, AppFeccParticipantInfo_ *info, void *data) {
    return FeccBoundParticipantLookup(static_cast<AppFecc_ *>(data), uri, info, nullptr, nullptr);
}

// The renderer is called without the context's mutex: its participant
// callbacks reach the context under the renderer's own locks.
KelBool FeccBoundParticipantVideoMode(const char *uri, KelUint32 action, KelUint32 mode, void *data) {
    auto *f = static_cast<AppFecc_ *>(data);
    AppFeccParticipantInfo_ info;
    KelRemoteSource source{};
    bool video = false;
    if (!FeccBoundParticipantLookup(f, uri, &info, &source, &video) || !video) {
        return false;
    }
    AppFramework_ *block = f->logic != nullptr ? AppFrameworkOf(f->logic) : nullptr;
    bool done = false;
    if (block != nullptr) {
        if (action == kAppFeccActionPin) {
            done = KelAppRendererPinVideo(&block->renderer, &source, mode) != 0;
        } else {
            KelAppRendererSetVideoMode(&block->renderer, &source, mode);
            done = true;
        }
    }
    KelRemoteSourceDestruct(&source);
    return done;
}

// The display name of the remote participant whose URI is uri.
KelBool FeccBoundParticipantName(const char *uri, char *name, void *data) {
    AppFeccParticipantInfo_ info;
    if (!FeccBoundParticipantFind(uri, &info, data) || info.name[0] == '\0') {
        return false;
    }
    snprintf(name, 128, "%s", info.name);
    return true;
}

// The local participant's generic data "Camera": KCAP for the context.
KelBool FeccBoundCameraData(const char *, const char *content, KelSizeT length, KelVoidPtr, KelVoidPtr) {
    if (AppFecc_ *f = boundFecc.load()) {
        AppFeccParticipantDataReceived(f, content, length);
    }
    return true;
}

// A participant whose video went is in privacy for the camera list, one
// whose video came is out of it.
void FeccVideoSourceChanged(AppLogic_ *, const char *uri, bool added, void *) {
    if (AppFecc_ *f = boundFecc.load(); f != nullptr && f->logic != nullptr) {
        AppFeccUpdatePrivacyModeFeccList(f, uri, !added);
    }
}
// The participant map follows the call's members.
void FeccParticipantsChanged(AppLogic_ *, void *) {
    if (AppFecc_ *f = boundFecc.load()) {
        UpdateParticipantMap(f);
    }
}

void FeccParticipantBuilt(AppLogic_ *logic, KelLocalParticipant *participant, const char *localUri, void *data) {
    auto *f = static_cast<AppFecc_ *>(data);
    {
        std::lock_guard<std::recursive_mutex> lock(f->mutex);
        f->feccController = AppConfigurationGetFeccController(&appConfig) != 0;
        f->feccEndpoint = AppConfigurationGetFeccEndpoint(&appConfig) != 0;
        KelSocketTimerLoop *loop = KelAppParticipantGetSocketTimerLoop();
        f->kcapTimers = loop != nullptr ? KelSocketTimerLoopGetTimerManager(loop) : nullptr;
    }
    if (AppFeccConfClientInit(f, logic, participant, localUri)) {
        KelLocalParticipantRegisterGenericDataReceivedCallback(participant, FeccBoundGenericData);
        KEL_LOG_INFO(AppLogicCategory(), "%s",
                     "Registering for FECC Data - KelLocalParticipantRegisterGenericDataCallback");
        if (!KelLocalParticipantRegisterGenericDataCallback(participant, "Camera", FeccBoundCameraData, nullptr)) {
            KEL_LOG_ERROR(AppLogicCategory(), "%s", "Registration for FECC KCAP events failed");
        }
    }
}

void FeccParticipantEnding(AppLogic_ *, void *data) { AppFeccEventSubscribeNotifyUninit(static_cast<AppFecc_ *>(data)); }

void FeccConferenceJoined(AppLogic_ *, void *data) { AppFeccSubscribeNotifyFeccEvent(static_cast<AppFecc_ *>(data)); }

}  // namespace

void AppFeccBind(AppFecc_ *fecc) {
    if (fecc == nullptr) {
        AppLogicSetConferenceHooks(nullptr);
        boundFecc = nullptr;
        return;
    }
    fecc->participantName = FeccBoundParticipantName;
    fecc->participantNameData = fecc;
    fecc->participantFind = FeccBoundParticipantFind;
    fecc->participantFindData = fecc;
    fecc->participantVideoMode = FeccBoundParticipantVideoMode;
    fecc->participantVideoModeData = fecc;
    boundFecc = fecc;
    const AppLogicConferenceHooks_ hooks{FeccParticipantBuilt, FeccParticipantEnding, fecc, FeccConferenceJoined,
                                         nullptr, nullptr, FeccParticipantsChanged, FeccVideoSourceChanged};
    AppLogicSetConferenceHooks(&hooks);
}
